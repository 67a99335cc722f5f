// libFuzzer target: what a remote channel reads from the network.
//
// The input is a run of datagrams that a transport in memory hands to a
// channel's receive, each one a length byte pair (most significant first)
// and its bytes. The first byte sets the channel up:
// - bit 0: the datagrams pass the keyed scrambler (the channel decodes them);
// - bit 1: not used (the channel is best effort: a reliable one's close
//   waits 100 ms behind its shutdown message, far too slow for a fuzzer);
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

    kyRefPointer<kyDistRemoteChannel> channel(new kyDistRemoteChannel(0));
    channel->setReassemblyLimits(64, 8, 5.0);
    check(channel->setTransport(transport, encoded ? encoder.get() : nullptr));
    check(channel->open());
    kyRefPointer<kyDistRemoteMessage> message;
    for (unsigned int i = 0; i < count; ++i) {
        const bool read = channel->receive(message);
        // Only an empty datagram (or, decoded, one above a fragment) reads as nothing.
        if (read && message.valid())
            checkMessage(*message);
        check(channel->getPartialMessageCount() <= 8);
    }
    check(!channel->receive(message));
    check(!message.valid());
    channel->close();
    return 0;
}
