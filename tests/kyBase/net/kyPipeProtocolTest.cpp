/*
 * Exercises pipe commands that travel as single datagrams: the exact bytes sent, the packets' own
 * reading and writing, and the receive routine's search for the next valid command. Tests of
 * sending go from kySendPipeCommand to PipeProtocolLink::receiveRaw, tests of receiving from
 * sendRaw to kyReceivePipeCommand, and tests of packets use a queue with no socket. Each socket
 * test makes its own link, whose two sockets must both be bound before target() names a usable
 * port. The receive routine leaves the payload in a queue, from which the matching packet type
 * then reads its fields.
 */
#include "kyPipeProtocol.h"

#include "kySerializeAdapterQueue.h"
#include "kySocket.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> PipeBytes;

// Port 0 lets the system choose a free port, so the real port has to be read back from the bound
// socket.
kySocketAddress pipeProtocolLoopback(unsigned short port)
{
    return kySocketAddress(kyHostAddress(127, 0, 0, 1), port);
}

/// Two datagram sockets on 127.0.0.1: what `from` sends reaches `to`.
struct PipeProtocolLink
{
    kySocket from;
    kySocket to;

    PipeProtocolLink()
    {
        // The fatal ASSERT macros cannot be used in a constructor, so a failed setup is recorded
        // here and the test body still runs.
        EXPECT_TRUE(from.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM));
        EXPECT_TRUE(from.bind(pipeProtocolLoopback(0)));
        EXPECT_TRUE(to.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM));
        // Tests send datagrams before they start to receive, so the socket must be able to hold
        // them in the meantime.
        to.setReceiveBufferSize(65536, 0);
        EXPECT_TRUE(to.bind(pipeProtocolLoopback(0)));
    }
    kySocketAddress target() const { return to.getBindAddress(); }

    void sendRaw(const PipeBytes& bytes)
    {
        // The fatal check leaves just this helper; the calling test goes on after a failed send.
        // An empty vector is a valid datagram and must report 0 bytes sent.
        ASSERT_EQ(static_cast<int>(bytes.size()), from.sendTo(target(), bytes.data(), static_cast<unsigned int>(bytes.size())));
    }
    /// The next datagram as it arrived.
    PipeBytes receiveRaw()
    {
        EXPECT_TRUE(to.isReadyToReceive(5000));
        // Larger than the 500 bytes a command may have, so a datagram that is too long shows up
        // with its real size and is not cut to a passing one.
        unsigned char buffer[2048];
        kySocketAddress source;
        const int got = to.receiveFrom(source, buffer, sizeof(buffer));
        EXPECT_GE(got, 0);
        // A failed receive gives a negative count, which must not reach the iterator arithmetic;
        // the result is then an empty vector.
        return PipeBytes(buffer, buffer + (got > 0 ? got : 0));
    }
};

// Builds a datagram by hand, so its length can go beyond what the send routine accepts. The length
// field is big-endian and counts the command byte and the packet, but not the six bytes up to its
// own end. A packet of 599 bytes gives 600, written as 0x02 0x58, in a datagram of 606 bytes.
PipeBytes pipeDatagram(unsigned int command, const PipeBytes& packet)
{
    PipeBytes bytes = {0xAB, 0x36, 0xF3, 0xE8, static_cast<unsigned char>((packet.size() + 1) >> 8),
                       static_cast<unsigned char>(packet.size() + 1), static_cast<unsigned char>(command)};
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    return bytes;
}

/// A queue adapter holding bytes, as the receive routine leaves a payload.
struct PipePayload
{
    kySerializeAdapterQueue queue{KY_QUEUE_FIFO, 100};
    explicit PipePayload(const PipeBytes& bytes)
    {
        // The data pointer of an empty vector may be null, so an empty payload leaves the queue
        // untouched.
        if (!bytes.empty())
            queue.write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    }
};

// --- The bytes on the wire -------------------------------------------------------

struct PipeWireCase : kyTestSupport::NamedRow
{
    // A callable lets rows with different packet types share one test; the packet lives inside the
    // lambda for the length of the send.
    std::function<bool(kySocket&, const kySocketAddress&)> send;
    PipeBytes expected;
};

// The expected bytes are written out by hand so that they do not depend on the code under test. A
// query has no packet, so its length field is 1 for the command byte alone.
const PipeWireCase kPipeWireCases[] = {
    {{"Query"},
     [](kySocket& s, const kySocketAddress& to) { return kySendPipeCommand(s, to, KY_PIPE_COMMAND_QUERY, nullptr); },
     {0xAB, 0x36, 0xF3, 0xE8, 0x00, 0x01, 0x05}},
    {{"EmptyTerminate"},
     [](kySocket& s, const kySocketAddress& to) {
         // An empty text still takes its closing zero byte, so the length is 2: the command and
         // that zero.
         kyPipeTerminate packet;
         return kySendPipeCommand(s, to, KY_PIPE_COMMAND_TERMINATE, &packet);
     },
     {0xAB, 0x36, 0xF3, 0xE8, 0x00, 0x02, 0x04, 0x00}},
    {{"OpenRequest"},
     [](kySocket& s, const kySocketAddress& to) {
         // Length 0x0B is 11: one command byte, three texts of two bytes each and a four-byte
         // big-endian counter.
         kyPipeOpen packet(kyString("a"), kyString("b"), kyString("c"), 1);
         return kySendPipeCommand(s, to, KY_PIPE_COMMAND_OPEN, &packet);
     },
     {0xAB, 0x36, 0xF3, 0xE8, 0x00, 0x0B, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00, 0x00, 0x00, 0x01}},
    {{"OpenOK"},
     [](kySocket& s, const kySocketAddress& to) {
         // Length 9 is one command byte, six bytes of text and two of port; 7999 is 0x1F3F, sent
         // high byte first.
         kyPipeOpenOK packet(kyString("n"), kyString("o"), kyString("c"), 7999);
         return kySendPipeCommand(s, to, KY_PIPE_COMMAND_OPEN_OK, &packet);
     },
     {0xAB, 0x36, 0xF3, 0xE8, 0x00, 0x09, 0x03, 0x6E, 0x00, 0x6F, 0x00, 0x63, 0x00, 0x1F, 0x3F}},
    {{"ServerInfo"},
     [](kySocket& s, const kySocketAddress& to) {
         // Length 7 is the command, two bytes for the first text and four for the second, closing
         // zeros included.
         kyPipeServerInfo packet(kyString("p"), kyString("{1}"));
         return kySendPipeCommand(s, to, KY_PIPE_COMMAND_SERVER_INFO, &packet);
     },
     {0xAB, 0x36, 0xF3, 0xE8, 0x00, 0x07, 0x06, 0x70, 0x00, 0x7B, 0x31, 0x7D, 0x00}},
};

class kyPipeProtocolWire : public ::testing::TestWithParam<PipeWireCase>
{
};

TEST_P(kyPipeProtocolWire, SendsTheDatagramOfTheTables)
{
    PipeProtocolLink link;
    // A failed send ends the test here, before receiveRaw waits for a datagram that will not come.
    ASSERT_TRUE(GetParam().send(link.from, link.target()));
    EXPECT_EQ(GetParam().expected, link.receiveRaw());
}

INSTANTIATE_TEST_SUITE_P(kyPipeProtocol, kyPipeProtocolWire, ::testing::ValuesIn(kPipeWireCases),
                         kyTestSupport::RowName());

// Checks both sides of the limit: 486 + 3 + 4 bytes of packet plus the head make exactly 500 and
// pass, while one more letter makes 501 and is refused.
TEST(kyPipeProtocol, RefusesADatagramLongerThanTheSendBuffer)
{
    PipeProtocolLink link;
    // 7 bytes of head, then the name, three zero bytes and the counter.
    kyPipeOpen fits(kyString(std::string(486, 'x').c_str()), kyString(), kyString(), 1);
    EXPECT_EQ(493u, fits.getDataSize());
    EXPECT_TRUE(kySendPipeCommand(link.from, link.target(), KY_PIPE_COMMAND_OPEN, &fits));
    EXPECT_EQ(500u, link.receiveRaw().size());

    kyPipeOpen tooLong(kyString(std::string(487, 'x').c_str()), kyString(), kyString(), 1);
    EXPECT_FALSE(kySendPipeCommand(link.from, link.target(), KY_PIPE_COMMAND_OPEN, &tooLong));
    // The first datagram was already taken out, so a readable socket would mean that some part of
    // the refused packet was sent.
    EXPECT_FALSE(link.to.isReadyToReceive(50));
}

TEST(kyPipeProtocol, SendFailsOnASocketWithAnError)
{
    PipeProtocolLink link;
    // The error is set on the sender alone, so the receiving end can still show whether anything
    // went out.
    link.from.setSocketError(KY_SOCKET_ERROR_UNKNOWN);
    EXPECT_FALSE(kySendPipeCommand(link.from, link.target(), KY_PIPE_COMMAND_QUERY, nullptr));
    EXPECT_FALSE(link.to.isReadyToReceive(50));
}

// --- Packets -------------------------------------------------------------------------

TEST(kyPipeProtocol, PacketsReadWhatTheyWroteAndPushBackInOrder)
{
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO, 100);
    kyPipeOpen open(kyString("name"), kyString("{id}"), kyString("retry=5"), 0x01020304u);
    kyPipeOpenOK ok(kyString("name"), kyString("{o}"), kyString("{c}"), 7001);
    open.write(&queue);
    ok.write(&queue);
    // The declared sizes must match the bytes written, because the length field depends on them: 5
    // + 5 + 8 + 4 for the open and 5 + 4 + 4 + 2 for the open ok, 37 in all.
    EXPECT_EQ(open.getDataSize() + ok.getDataSize(), queue.length());

    kyPipeOpen openRead;
    openRead.read(&queue);
    EXPECT_EQ("name", kyTestSupport::text(openRead.m_pipeName));
    EXPECT_EQ("{id}", kyTestSupport::text(openRead.m_openerID));
    EXPECT_EQ("retry=5", kyTestSupport::text(openRead.m_openerOptions));
    EXPECT_EQ(0x01020304u, openRead.m_counter);
    // Pushed back, the packet is read again before what follows it.
    openRead.pushBack(&queue);
    kyPipeOpen again;
    again.read(&queue);
    EXPECT_EQ(0x01020304u, again.m_counter);
    EXPECT_EQ("retry=5", kyTestSupport::text(again.m_openerOptions));

    kyPipeOpenOK okRead;
    okRead.read(&queue);
    EXPECT_TRUE(okRead.hasPort());
    EXPECT_EQ(7001, okRead.m_port);
    EXPECT_EQ("{c}", kyTestSupport::text(okRead.m_creatorID));
    // An empty queue shows that no read left bytes behind and that the pushed back packet was
    // counted once.
    EXPECT_EQ(0u, queue.length());
}

// Reading a short packet reports no failure. A missing text becomes empty, while a missing number
// keeps the value it had, so a caller has to look at the fields.
TEST(kyPipeProtocol, ShortPacketsKeepWhatIsMissing)
{
    {
        // The last text has no zero byte: it runs to the end of the data; the
        // counter is missing and keeps its value.
        PipePayload payload({'n', 0, 'i', 'd'});
        kyPipeOpen open;
        // Differs from the 0 a new packet starts with, so a counter that is reset would not pass
        // for one that is kept.
        open.m_counter = 77;
        open.read(&payload.queue);
        EXPECT_EQ("n", kyTestSupport::text(open.m_pipeName));
        EXPECT_EQ("id", kyTestSupport::text(open.m_openerID));
        EXPECT_EQ("", kyTestSupport::text(open.m_openerOptions));
        EXPECT_EQ(77u, open.m_counter);
    }
    {
        // Three counter bytes are not a counter.
        PipePayload payload({'n', 0, 'i', 0, 'o', 0, 0, 0, 9});
        // The incomplete counter ends in 9, so using the partial bytes would give a value other
        // than the initial 0.
        kyPipeOpen open;
        open.read(&payload.queue);
        EXPECT_EQ(0u, open.m_counter);
    }
    {
        // An open ok with one port byte has no port.
        PipePayload payload({'n', 0, 'o', 0, 'c', 0, 0x1F});
        kyPipeOpenOK ok;
        ok.read(&payload.queue);
        EXPECT_EQ("c", kyTestSupport::text(ok.m_creatorID));
        EXPECT_FALSE(ok.hasPort());
    }
    {
        PipePayload payload({});
        // The fields start out filled, which proves that reading nothing clears the texts and does
        // not skip them.
        kyPipeAckServer ack(kyString("x"), kyString("y"), kyString("z"), kyString("w"));
        ack.read(&payload.queue);
        EXPECT_EQ("", kyTestSupport::text(ack.m_pipeName));
        EXPECT_EQ("", kyTestSupport::text(ack.m_creatorOptions));
    }
}

// --- Receiving -----------------------------------------------------------------------

TEST(kyPipeProtocol, ReceivesTheCommandThePacketAndTheSource)
{
    PipeProtocolLink link;
    kyPipeAckClient packet(kyString("pipe"), kyString("{c}"), kyString("{o}"));
    ASSERT_TRUE(kySendPipeCommand(link.from, link.target(), KY_PIPE_COMMAND_ACK_CLIENT, &packet));
    kySerializeAdapterQueue payload(KY_QUEUE_FIFO, 100);
    // The receive has to empty the payload first; otherwise the name would be read as "stalepipe".
    payload.write(reinterpret_cast<const unsigned char*>("stale"), 5);
    kySocketAddress from;
    // Starts as a different command, so the check below passes only if the receive stores the one
    // it found.
    kyPipeCommand command = KY_PIPE_COMMAND_OPEN;
    ASSERT_TRUE(kyReceivePipeCommand(link.to, from, command, 20, &payload));
    EXPECT_EQ(KY_PIPE_COMMAND_ACK_CLIENT, command);
    // The reported source is the sender's bound address, the one a reply has to go to.
    EXPECT_TRUE(from == link.from.getBindAddress());
    kyPipeAckClient read;
    read.read(&payload);
    EXPECT_EQ("pipe", kyTestSupport::text(read.m_pipeName));
    EXPECT_EQ("{c}", kyTestSupport::text(read.m_creatorID));
    EXPECT_EQ("{o}", kyTestSupport::text(read.m_openerID));
    EXPECT_EQ(0u, payload.length());
}

struct PipeSkipCase : kyTestSupport::NamedRow
{
    PipeBytes before;
};

// Each row must be skipped without harm to the datagram behind it. JunkBeforeSync holds a repeated
// first byte, a broken start and a start cut off by the end of the datagram. OverLongTail is a
// whole query of length 1 followed by six surplus bytes. LengthZero leaves no room even for the
// command, and LengthAbove512 claims 0x0201, which is 513.
const PipeSkipCase kPipeSkipCases[] = {
    {{"JunkDatagram"}, {0x01, 0x02, 0x03, 0xAB, 0x36}},
    {{"JunkBeforeSync"}, {0x00, 0xAB, 0xAB, 0x36, 0xF3, 0x00, 0xAB, 0x36, 0xF3}},
    {{"OverLongTail"}, {0xAB, 0x36, 0xF3, 0xE8, 0x00, 0x01, 0x05, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00}},
    {{"LengthZero"}, {0xAB, 0x36, 0xF3, 0xE8, 0x00, 0x00, 0x05, 0x05}},
    {{"LengthAbove512"}, {0xAB, 0x36, 0xF3, 0xE8, 0x02, 0x01, 0x05}},
    {{"EmptyDatagram"}, {}},
};

class kyPipeProtocolSkip : public ::testing::TestWithParam<PipeSkipCase>
{
};

TEST_P(kyPipeProtocolSkip, FindsTheNextWholeDatagram)
{
    PipeProtocolLink link;
    link.sendRaw(GetParam().before);
    kyPipeTerminate packet(kyString("next"));
    ASSERT_TRUE(kySendPipeCommand(link.from, link.target(), KY_PIPE_COMMAND_TERMINATE, &packet));

    kySerializeAdapterQueue payload(KY_QUEUE_FIFO, 100);
    kySocketAddress from;
    kyPipeCommand command = KY_PIPE_COMMAND_OPEN;
    // A datagram whose head came before is taken as the first command only
    // when it is whole: the over-long tail's query is.
    ASSERT_TRUE(kyReceivePipeCommand(link.to, from, command, 20, &payload));
    // LengthZero and LengthAbove512 also carry the query's command byte, so the name check makes
    // sure that neither of them was accepted. After the over-long row, the second receive must
    // drop the tail and reach the terminate.
    if (command == KY_PIPE_COMMAND_QUERY) {
        EXPECT_STREQ("OverLongTail", GetParam().name);
        ASSERT_TRUE(kyReceivePipeCommand(link.to, from, command, 20, &payload));
    }
    ASSERT_EQ(KY_PIPE_COMMAND_TERMINATE, command);
    kyPipeTerminate read;
    read.read(&payload);
    EXPECT_EQ("next", kyTestSupport::text(read.m_pipeName));
}

INSTANTIATE_TEST_SUITE_P(kyPipeProtocol, kyPipeProtocolSkip, ::testing::ValuesIn(kPipeSkipCases),
                         kyTestSupport::RowName());

TEST(kyPipeProtocol, ALengthAboveTheStagingBufferNeverReadsPastItsDatagram)
{
    // The datagram claims 600 bytes and carries 600: it is slid over, and the
    // receive does not wait for 600 more bytes from the datagrams behind it.
    PipeProtocolLink link;
    // The filler byte differs from the first byte of a datagram head, so no new start can be found
    // inside the 599 bytes.
    PipeBytes big = pipeDatagram(KY_PIPE_COMMAND_QUERY, PipeBytes(599, 0x11));
    link.sendRaw(big);
    kySerializeAdapterQueue payload(KY_QUEUE_FIFO, 100);
    kySocketAddress from;
    kyPipeCommand command = KY_PIPE_COMMAND_OPEN;
    // Nothing valid is waiting, so this ends at its limit of 0.2 s, having used up the big
    // datagram before the query is sent.
    EXPECT_FALSE(kyReceivePipeCommand(link.to, from, command, 2, &payload));
    EXPECT_TRUE(kySendPipeCommand(link.from, link.target(), KY_PIPE_COMMAND_QUERY, nullptr));
    ASSERT_TRUE(kyReceivePipeCommand(link.to, from, command, 20, &payload));
    EXPECT_EQ(KY_PIPE_COMMAND_QUERY, command);
    EXPECT_EQ(0u, payload.length());
}

TEST(kyPipeProtocol, ReceiveEndsAfterItsLimit)
{
    PipeProtocolLink link;
    kySocketAddress from;
    kyPipeCommand command = KY_PIPE_COMMAND_OPEN;
    const double start = kyTime::systemSeconds();
    EXPECT_FALSE(kyReceivePipeCommand(link.to, from, command, 2, nullptr));
    const double passed = kyTime::systemSeconds() - start;
    // The limit counts tenths of a second, so 2 must wait at least 0.2 s; the upper bound is wide
    // to allow for a busy machine.
    EXPECT_GE(passed, 0.2);
    EXPECT_LT(passed, 2.0);

    // The limit ends only a wait: a datagram that is already there is taken
    // whole even with no time left.
    EXPECT_TRUE(kySendPipeCommand(link.from, link.target(), KY_PIPE_COMMAND_QUERY, nullptr));
    // Makes sure the datagram has arrived, since a receive with limit 0 would not wait for it.
    ASSERT_TRUE(link.to.isReadyToReceive(5000));
    EXPECT_TRUE(kyReceivePipeCommand(link.to, from, command, 0, nullptr));
    EXPECT_EQ(KY_PIPE_COMMAND_QUERY, command);

    // With an error set on the receiving socket, even a datagram that was sent to it is not
    // returned.
    link.to.setSocketError(KY_SOCKET_ERROR_UNKNOWN);
    EXPECT_TRUE(kySendPipeCommand(link.from, link.target(), KY_PIPE_COMMAND_QUERY, nullptr));
    EXPECT_FALSE(kyReceivePipeCommand(link.to, from, command, 20, nullptr));
}

} // namespace
