// libFuzzer target: what a remote channel reads from the network.
//
// The input is a run of datagrams that a transport in memory hands to a
// channel's receive, each one a length byte pair (most significant first)
// and its bytes. The first byte sets the channel up:
// - bit 0: the datagrams pass the keyed scrambler (the channel decodes them);
// - bit 1: the channel is reliable, with a ring of 8 that has gone round
//   once (12 messages sent before the datagrams come), on a clock that
//   moves a tenth of a second per datagram and on every wait, and it ticks
//   after each datagram: requests, limits, syncs and acknowledgements
//   reach the resend paths;
// - bit 2: every datagram is mended to pass the first checks (version 20,
//   the fragment length its own length, addressed to everybody), so that
//   the fuzzer spends its time behind them.
// Each datagram is taken by one receive call, which never throws; a message
// it gives must have sound fragments (29 to 1,024 used bytes each) and a
// body position inside them, and nothing is left to read afterwards.
// The reassembly limits bound what the channel holds: at most 8 senders
// with a message under way, each of at most 64 fragments
// (run with -malloc_limit_mb=64).
#include "kyDistDefaultEncoder.h"
#include "kyDistProtocolMessageHeader.h"
#include "kyDistRemoteChannel.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistTransportInterface.h"
#include "kyFuzzSupport.h"
#include "kyMessage.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using kyFuzzSupport::check;

/// Hands out the datagrams it was given, one per receive; sends are counted.
class MemoryTransport : public kyDistTransportInterface
{
public:
    std::deque<std::vector<unsigned char>> datagrams;
    unsigned int sent = 0;

    bool open() override { return true; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool isConnected(bool) override { return true; }
    bool send(const unsigned char*, unsigned int length) override
    {
        check(length >= kyDistProtocolMessageHeader::SIZE);
        ++sent;
        return true;
    }
    int receive(unsigned char* buffer, unsigned int length, unsigned int) override
    {
        if (datagrams.empty())
            return 0;
        std::vector<unsigned char> datagram = std::move(datagrams.front());
        datagrams.pop_front();
        if (datagram.size() > length)
            return -1;
        if (!datagram.empty())
            std::memcpy(buffer, datagram.data(), datagram.size());
        return static_cast<int>(datagram.size());
    }
};

/// Time that only moves when told: waits cost nothing.
class FuzzClock : public kyDistChannelClock
{
public:
    double time = 100.0;
    double seconds() override { return time; }
    void wait(unsigned int milliseconds) override { time += milliseconds / 1000.0; }
};

void checkMessage(kyDistRemoteMessage& message)
{
    unsigned int fragments = 0;
    for (auto* node = message.getFragments().getFirstNode(); node; node = node->m_next) {
        check(node->m_item != nullptr);
        check(node->m_item->getUsedLength() >= kyDistProtocolMessageHeader::SIZE);
        check(node->m_item->getUsedLength() <= kyDistSerializeMemoryData::SIZE);
        ++fragments;
    }
    check(fragments <= 64);
    if (kyDistRemoteMessageSession* session = dynamic_cast<kyDistRemoteMessageSession*>(&message)) {
        check(fragments >= 1);
        check(session->getBodyPosition() <= fragments * kyDistSerializeMemoryData::SIZE);
    } else {
        check(message.getMessageClass() == 1);
        check(fragments == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The channel's warnings about the fuzzer's garbage are not the subject.
    static const bool quiet = (kyMessage::setMessageLevel(KY_MESSAGE_ALWAYS), true);
    (void)quiet;
    const unsigned char mode = data[0];
    const bool encoded = (mode & 1) != 0;
    const bool reliable = (mode & 2) != 0;
    const bool mend = (mode & 4) != 0;
    kyRefPointer<kyDistDefaultEncoder> encoder(new kyDistDefaultEncoder(0x5EEDu));

    MemoryTransport* transport = new MemoryTransport;
    size_t position = 1;
    while (position + 2 <= size) {
        const size_t length = (static_cast<size_t>(data[position]) << 8) | data[position + 1];
        position += 2;
        const size_t take = length < size - position ? length : size - position;
        std::vector<unsigned char> datagram(data + position, data + position + take);
        position += take;
        if (mend && datagram.size() >= kyDistProtocolMessageHeader::SIZE && datagram.size() <= 1024) {
            kyDistProtocolMessageHeader header;
            header.setBuffer(datagram.data());
            header.setVersion(kyDistProtocolMessageHeader::VERSION);
            header.setFragmentLength(static_cast<unsigned short>(datagram.size()));
            header.setDestinationProcessID(0);
            header.setDestinationMachineID(0);
        }
        if (encoded && !datagram.empty()) {
            kyArray<unsigned char> out;
            const unsigned int n = encoder->encode(datagram.data(), static_cast<int>(datagram.size()), out);
            datagram.assign(&out[0], &out[0] + n);
        }
        transport->datagrams.push_back(std::move(datagram));
    }
    const unsigned int count = static_cast<unsigned int>(transport->datagrams.size());

    kyRefPointer<kyDistRemoteChannel> channel(new kyDistRemoteChannel(reliable ? 8 : 0));
    std::shared_ptr<FuzzClock> clock = std::make_shared<FuzzClock>();
    channel->setClock(clock);
    channel->setReassemblyLimits(64, 8, 5.0);
    check(channel->setTransport(transport, encoded ? encoder.get() : nullptr));
    check(channel->open());
    if (reliable)
        for (unsigned int k = 0; k < 12; ++k) {
            kyRefPointer<kyDistRemoteMessageServer> sent(new kyDistRemoteMessageServer(2));
            channel->send(sent.get());
        }
    kyRefPointer<kyDistRemoteMessage> message;
    unsigned int taken = 0;
    while (!transport->datagrams.empty() && taken < count) {
        const bool read = channel->receive(message);
        ++taken;
        // Only an empty datagram (or, decoded, one above a fragment) reads as nothing.
        if (read && message.valid())
            checkMessage(*message);
        check(channel->getPartialMessageCount() <= 8);
        if (reliable) {
            // The resend loop may read datagrams too; what it completes
            // waits for receive.
            clock->time += 0.1;
            channel->onTick();
            check(channel->getOutgoingCount() == 0);
            check(channel->getRequestResendReducer() >= 1 && channel->getRequestResendReducer() <= 30);
        }
    }
    while (channel->receive(message))
        if (message.valid())
            checkMessage(*message);
    check(!message.valid());
    channel->close();
    return 0;
}
