#ifndef KYDISTCHANNELTESTSUPPORT_H
#define KYDISTCHANNELTESTSUPPORT_H

// Helpers of the remote channel's tests: session messages of a chosen size
// with a body that tells messages apart, hand-made fragments (every header
// field chosen by the test) and a loop that reads a channel until it gives
// a message or runs dry.

#include "kyDistCurrentInstance.h"
#include "kyDistProtocolMessageHeader.h"
#include "kyDistRemoteChannel.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyRefPointer.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kyDistChannelTestSupport {

typedef std::vector<unsigned char> Bytes;

/// body bytes that differ from message to message (seed) and by place.
inline Bytes body(unsigned int length, unsigned int seed)
{
    Bytes bytes(length);
    unsigned int state = seed * 2654435761u + 12345u;
    for (unsigned int i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

/// A session message of type 7: prefix ("session", name, "client", client
/// 11/12) and bodyBytes, written as the session server writes it.
inline kyRefPointer<kyDistRemoteMessageSession> sessionMessage(const Bytes& bodyBytes, const std::string& name = "obj")
{
    kyRefPointer<kyDistRemoteMessageSession> message(new kyDistRemoteMessageSession(kyString("session"), 2, 7));
    message->setName(kyString(name.c_str()));
    message->setClient(kyDistClientID(kyString("client"), kyDistInstanceID(11, 12)));
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kyDistProtocolMessageHeader::SIZE);
    adapter.setStore(&message->getFragments());
    message->writePrefix(adapter);
    if (!bodyBytes.empty())
        adapter.write(bodyBytes.data(), static_cast<unsigned int>(bodyBytes.size()));
    adapter.setStore(nullptr);
    return message;
}

/// The body of a received session message (from its body position on).
inline Bytes bodyOf(kyDistRemoteMessageSession& message)
{
    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kyDistProtocolMessageHeader::SIZE);
    adapter.setStore(&message.getFragments());
    Bytes out;
    if (!adapter.setPosition(message.getBodyPosition()))
        return out;
    while (adapter.hasData(1))
        out.push_back(adapter.read());
    return out;
}

/// Every header field of a hand-made fragment.
struct Fragment
{
    unsigned char version = kyDistProtocolMessageHeader::VERSION;
    unsigned char channel = 2;
    unsigned char prio = 0;
    unsigned char type = 7;
    kyDistInstanceID sender = kyDistInstanceID(4242, 0x5151);
    unsigned int index = 1;
    kyDistInstanceID destination;
    unsigned short fragmentIndex = 1;
    unsigned short fragments = 1;
    Bytes payload;
    /// The header's fragment length: -1 for the true one.
    int length = -1;

    Bytes bytes() const
    {
        Bytes out(kyDistProtocolMessageHeader::SIZE, 0);
        out.insert(out.end(), payload.begin(), payload.end());
        kyDistProtocolMessageHeader header;
        header.setBuffer(out.data());
        header.setVersion(version);
        header.setPrio(prio);
        header.setChannel(channel);
        header.setMessageType(type);
        header.setSenderProcessID(sender.getProcessID());
        header.setSenderMachineID(sender.getMachineID());
        header.setSenderIndex(index);
        header.setFragmentLength(static_cast<unsigned short>(length < 0 ? out.size() : length));
        header.setDestinationProcessID(destination.getProcessID());
        header.setDestinationMachineID(destination.getMachineID());
        header.setFragmentIndex(fragmentIndex);
        header.setFragments(fragments);
        return out;
    }
};

/// The bytes of a session prefix ("s", "n", "c", client 1/2) and then extra.
inline Bytes prefixBytes(const Bytes& extra = Bytes())
{
    Bytes out = {'s', 0, 'n', 0, 'c', 0, 0, 0, 0, 1, 0, 0, 0, 2};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

/// Calls receive until a message comes, receive answers false twice after
/// the deadline, or timeoutMs pass; the message or null.
inline kyRefPointer<kyDistRemoteMessage> receiveOne(kyDistRemoteChannel& channel, unsigned int timeoutMs = 10000)
{
    kyRefPointer<kyDistRemoteMessage> message;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (channel.receive(message)) {
            if (message.valid())
                return message;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return kyRefPointer<kyDistRemoteMessage>();
}

/// A channel clock the test drives: time stands still until set or
/// advanced, and a wait advances it (calling onWait first, so a test can see
/// what was sent between two waits).
class ManualClock : public kyDistChannelClock
{
public:
    explicit ManualClock(double start = 100.0) : m_time(start) {}
    double seconds() override { return m_time; }
    void wait(unsigned int milliseconds) override
    {
        if (onWait)
            onWait();
        m_time += milliseconds / 1000.0;
        ++waits;
    }
    void set(double time) { m_time = time; }
    void advance(double seconds) { m_time += seconds; }

    std::function<void()> onWait;
    unsigned int waits = 0;

private:
    double m_time;
};

} // namespace kyDistChannelTestSupport

#endif
