/*
 * Drives kyDistRemoteChannel over a shared TestMedium and checks what it sends, what it accepts
 * and which errors or messages it raises. An Endpoint is an opened channel with its TestTransport;
 * a Tap on the same medium collects the datagrams a channel sends and injects chosen ones.
 * Receiving tests get datagrams from sentFragments or build them as a Fragment, then play them
 * through feed, which pairs one receive call with each unit. A receive that returns true has
 * consumed a datagram, but hands over a message only when that datagram completed one. The last
 * error outlives the call that set it, so checks read it directly after that call.
 */
#include "kyDistChannelTestSupport.h"
#include "kyDistCurrentInstance.h"
#include "kyDistDefaultCompressor.h"
#include "kyDistDefaultEncoder.h"
#include "kyDistEncoderInterface.h"
#include "kyDistError.h"
#include "kyDistRemoteChannel.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistTestTransport.h"
#include "kyDistTransportPipe.h"
#include "kyDistTransportTCP.h"
#include "kyHostInfo.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kyDistChannelTestSupport;
using kyDistTestTransportSupport::FaultPlan;
using kyDistTestTransportSupport::TestMedium;
using kyDistTestTransportSupport::TestTransport;

namespace {

// Passing true also resets the stored error: the truncated-payload test makes the same call and
// throws the result away to start clean. Each check therefore sees the code of the step just
// before it, and a second read would not give the same code again.
kyDistErrorCode lastCode()
{
    return kyDistGetLastError(true).getErrorCode();
}

/// A channel on an endpoint of medium, opened.
struct Endpoint
{
    kyRefPointer<kyDistRemoteChannel> channel;
    // Not owned here: the constructor hands the transport to the channel and nothing in this
    // struct deletes it, so the pointer is good only as long as the channel keeps its transport.
    TestTransport* transport = nullptr;

    // A resend of 0 gives a best-effort channel; a positive value is the ring size of a reliable
    // one, as 50 is in the shutdown test.
    Endpoint(const std::shared_ptr<TestMedium>& medium, kyDistEncoderInterface* encoder = nullptr,
             unsigned int resend = 0)
        : channel(new kyDistRemoteChannel(resend)), transport(new TestTransport(medium))
    {
        // EXPECT, not ASSERT: a fatal assertion returns from its function with a value that a
        // constructor cannot give. A failed setup is thus reported and the test runs on.
        EXPECT_TRUE(channel->setTransport(transport, encoder));
        EXPECT_TRUE(channel->open());
    }
};

typedef kyDistTestTransportSupport::TestTap Tap;

/// The header of a unit.
kyDistProtocolMessageHeader headerOf(Bytes& unit)
{
    kyDistProtocolMessageHeader header;
    // The header is a view of the unit's bytes, not a copy. Setters called on it write into the
    // unit, which the field-by-field test relies on, and the unit must stay alive and unresized
    // while the header is used.
    header.setBuffer(unit.data());
    return header;
}

/// The results of receive calls, one per unit fed to channel.
struct Feed
{
    // Entry i belongs to unit i. True says the datagram was consumed, which is also the result for
    // one that is dropped or that leaves its message unfinished.
    std::vector<bool> results;
    // Entry i is the message that unit i completed, and is invalid when the unit was dropped or
    // more fragments were still needed.
    std::vector<kyRefPointer<kyDistRemoteMessage>> messages;
};

// Sending and receiving alternate strictly, so a result can be pinned to the datagram that caused
// it. The units need their headers already in place, because they do not pass through a sending
// channel here.
Feed feed(Tap& tap, kyDistRemoteChannel& channel, const std::vector<Bytes>& units)
{
    Feed out;
    for (const Bytes& unit : units) {
        tap.send(unit);
        kyRefPointer<kyDistRemoteMessage> message;
        out.results.push_back(channel.receive(message));
        out.messages.push_back(message);
    }
    return out;
}

/// The fragments a channel sends for message, in order.
std::vector<Bytes> sentFragments(kyDistRemoteMessage* message, unsigned int presetIndex = 0)
{
    // A medium of its own keeps these datagrams away from the channel under test, which meets them
    // only when the caller feeds them in.
    auto medium = std::make_shared<TestMedium>();
    Endpoint sender(medium);
    // The send takes the index after the preset one: 41 puts 42 into the headers. Messages that
    // should look consecutive to one receiver are made with presets 0, 1 and 2.
    sender.channel->setSendIndex(presetIndex);
    Tap tap(medium);
    // send returns how many fragments went out. There is no encoder here that could refuse one, so
    // the count must be the whole message.
    EXPECT_EQ(sender.channel->send(message), static_cast<int>(message->getFragments().getSize()));
    return tap.drain();
}

} // namespace

// --- Lifecycle and errors ------------------------------------------------------------

TEST(kyDistRemoteChannel, LifecycleErrorsFollowTheCallingOrder)
{
    auto medium = std::make_shared<TestMedium>();
    kyRefPointer<kyDistRemoteChannel> channel(new kyDistRemoteChannel);
    kyRefPointer<kyDistRemoteMessage> message(new kyDistRemoteMessage(2, 6));
    EXPECT_EQ(channel->send(message), 0);
    EXPECT_EQ(lastCode(), KY_DIST_ERROR_CHANNEL_NOT_OPEN);
    // The pointer still holds the message from the failed send. A receive that fails must clear
    // it, or a caller could take the old content for a new arrival.
    EXPECT_FALSE(channel->receive(message));
    EXPECT_FALSE(message.valid());
    EXPECT_EQ(lastCode(), KY_DIST_ERROR_CHANNEL_NOT_OPEN);
    EXPECT_FALSE(channel->open());
    EXPECT_EQ(lastCode(), KY_DIST_ERROR_CHANNEL_NO_TRANSPORT);
    EXPECT_FALSE(channel->setTransport(nullptr, nullptr));
    EXPECT_EQ(lastCode(), KY_DIST_ERROR_INVALID_PARAMETER);

    TestTransport* transport = new TestTransport(medium);
    ASSERT_TRUE(channel->setTransport(transport, nullptr));
    // Both attempts to install this transport are refused, so it can live on the stack while the
    // installed one is handed to the channel from the heap.
    TestTransport second(medium);
    EXPECT_FALSE(channel->setTransport(&second, nullptr));
    EXPECT_EQ(lastCode(), KY_DIST_ERROR_TRANSPORT_ALREADY_INSTALLED);

    // A transport that fails to open stays installed and leaves the channel closed: once the
    // refusal is lifted, open succeeds without another setTransport.
    transport->refuseOpen = true;
    EXPECT_FALSE(channel->open());
    EXPECT_EQ(lastCode(), KY_DIST_ERROR_TRANSPORT_OPEN_FAILED);
    EXPECT_FALSE(channel->isOpen());
    transport->refuseOpen = false;
    ASSERT_TRUE(channel->open());
    EXPECT_TRUE(channel->isOpen());
    EXPECT_FALSE(channel->open());
    EXPECT_EQ(lastCode(), KY_DIST_ERROR_CHANNEL_ALREADY_OPEN);
    // The same call gave the already-installed error while the channel was closed. On an open
    // channel the open state is checked first, so the code differs.
    EXPECT_FALSE(channel->setTransport(&second, nullptr));
    EXPECT_EQ(lastCode(), KY_DIST_ERROR_CHANNEL_ALREADY_OPEN);

    kyRefPointer<kyDistRemoteMessage> received;
    // On an open channel with nothing waiting, receive returns false and gives no message. This is
    // the false that ends a draining loop, as opposed to true without a message for a consumed
    // datagram.
    EXPECT_FALSE(channel->receive(received));
    EXPECT_FALSE(received.valid());
    EXPECT_EQ(channel->getProtocolHeaderSize(), 29u);
    EXPECT_EQ(channel->getPendingData(), 0u);
    channel->close();
    EXPECT_FALSE(channel->isOpen());
    EXPECT_FALSE(transport->isOpen());
    // Closing a closed channel must do no harm, and must not keep it from being opened again
    // below.
    channel->close();
    // The transport stays installed: the channel opens again.
    EXPECT_TRUE(channel->open());
}

// A reliable channel tells its peers when it closes. The tap is drained after the endpoint's block
// has ended, so the single unit also shows that destroying the closed channel does not announce
// the shutdown a second time.
TEST(kyDistRemoteChannel, ReliableChannelHasItsRingAndAnnouncesItsShutdown)
{
    auto medium = std::make_shared<TestMedium>();
    Tap tap(medium);
    {
        Endpoint reliable(medium, nullptr, 50);
        EXPECT_TRUE(reliable.channel->isReliable());
        EXPECT_EQ(reliable.channel->getResendBufferSize(), 50u);
        EXPECT_EQ(reliable.channel->getPendingData(), 0u);
        kyMessageCapture capture(static_cast<kyMessageLevel>(0x2800));
        reliable.channel->close();
        EXPECT_EQ(capture.linesWith("Sending shutdown message").size(), 1u);
    }
    std::vector<Bytes> units = tap.drain();
    ASSERT_EQ(units.size(), 1u);
    kyDistProtocolMessageHeader header = headerOf(units[0]);
    EXPECT_EQ(header.getChannel(), 8);
    // 29 is the header alone: a shutdown carries no payload. Destination process 0 below addresses
    // it to no process in particular.
    EXPECT_EQ(header.getFragmentLength(), 29);
    EXPECT_EQ(header.getDestinationProcessID(), 0u);
    EXPECT_EQ(header.getSenderProcessID(), kyDistGetCurrentProcessID());
}

// --- Sending -------------------------------------------------------------------------

TEST(kyDistRemoteChannel, SendWritesAHeaderIntoEveryFragment)
{
    // A body of 2500 bytes needs three fragments: each datagram holds 1024 bytes, of which 29 are
    // header, so 995 are left and two fragments take 1990 bytes of prefix and body.
    kyRefPointer<kyDistRemoteMessageSession> message = sessionMessage(body(2500, 1));
    message->setDestination(kyDistInstanceID(77, 88));
    message->setPriority(1);
    std::vector<Bytes> units = sentFragments(message.get(), 41);
    ASSERT_EQ(units.size(), 3u);
    for (unsigned int k = 0; k < 3; ++k) {
        kyDistProtocolMessageHeader header = headerOf(units[k]);
        SCOPED_TRACE(k);
        EXPECT_EQ(header.getVersion(), 20);
        // Priority and class share this byte: priority 1 is the top bit, 0x80, and session class 2
        // fills the low bits, which gives 0x82.
        EXPECT_EQ(units[k][1], 0x82);
        EXPECT_EQ(header.getMessageType(), 7);
        EXPECT_EQ(header.getSenderProcessID(), kyDistGetCurrentProcessID());
        EXPECT_EQ(header.getSenderMachineID(), kyDistGetCurrentMachineID());
        // The whole message takes one index, here 41 + 1, and its fragments share it. They are
        // told apart by the fragment index, which counts from 1.
        EXPECT_EQ(header.getSenderIndex(), 42u);
        EXPECT_EQ(header.getFragmentLength(), units[k].size());
        EXPECT_EQ(header.getDestinationProcessID(), 77u);
        EXPECT_EQ(header.getDestinationMachineID(), 88u);
        EXPECT_EQ(header.getFragmentIndex(), k + 1);
        EXPECT_EQ(header.getFragments(), 3);
    }
    EXPECT_EQ(units[0].size(), 1024u);
    EXPECT_EQ(units[1].size(), 1024u);
}

TEST(kyDistRemoteChannel, SentDatagramsMatchHeadersWrittenFieldByField)
{
    // The channel puts a message's header together once and copies it into
    // each fragment: every datagram must be the fragment's bytes under the
    // header that the header's own setters write field by field.
    struct Row
    {
        unsigned int bodySize;
        unsigned char priority;
        kyDistInstanceID destination;
        unsigned int presetIndex;
    };
    const Row rows[] = {
        {0, 0, kyDistInstanceID(), 0},
        {40, 1, kyDistInstanceID(0x01020304, 0xA0B0C0D0), 41},
        {960, 0, kyDistInstanceID(77, 88), 0xFFFE},
        {975, 1, kyDistInstanceID(0xFFFFFFFF, 1), 0x12345678},
        {1100, 0, kyDistInstanceID(5, 0), 7},
        {2500, 1, kyDistInstanceID(9, 9), 0xFFFFFFF0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bodySize);
        kyRefPointer<kyDistRemoteMessageSession> message = sessionMessage(body(row.bodySize, 5));
        message->setPriority(row.priority);
        message->setDestination(row.destination);
        std::vector<Bytes> expected;
        // Fragment indexes start at 1 on the wire; a received index of 0 is dropped, as the
        // FragmentIndexZero case shows.
        unsigned short k = 1;
        const unsigned short count = static_cast<unsigned short>(message->getFragments().getSize());
        for (auto* node = message->getFragments().getFirstNode(); node; node = node->m_next, ++k) {
            // The used length includes the room reserved for the header, so the copy is a full
            // datagram whose first 29 bytes are still to be written. The copy is taken before
            // sentFragments runs, so the expected header comes from the setters below and not from
            // the channel.
            Bytes unit(node->m_item->getData(), node->m_item->getData() + node->m_item->getUsedLength());
            kyDistProtocolMessageHeader header = headerOf(unit);
            // This byte holds both priority and class, so it is cleared before two separate
            // setters each fill in their part of it.
            unit[1] = 0;
            header.setVersion(kyDistProtocolMessageHeader::VERSION);
            header.setPrio(row.priority);
            header.setChannel(message->getMessageClass());
            header.setMessageType(message->getMessageType());
            header.setSenderProcessID(kyDistGetCurrentProcessID());
            header.setSenderMachineID(kyDistGetCurrentMachineID());
            header.setSenderIndex(row.presetIndex + 1);
            header.setFragmentLength(static_cast<unsigned short>(unit.size()));
            header.setDestinationProcessID(row.destination.getProcessID());
            header.setDestinationMachineID(row.destination.getMachineID());
            header.setFragmentIndex(k);
            header.setFragments(count);
            expected.push_back(unit);
        }
        const std::vector<Bytes> units = sentFragments(message.get(), row.presetIndex);
        EXPECT_EQ(units, expected);
    }
}

TEST(kyDistRemoteChannel, AReusedSentRecordSendsTheBytesOfANewOne)
{
    // A sent record from make keeps the lone fragment of its last message
    // for the next one, written over, not cleared: a shorter message with
    // other fields must go out byte for byte as from a record made new. On
    // a thread of its own, so that its records are this test's alone.
    std::thread([] {
        // The 29 header bytes are set aside in each fragment through setHeaderSize; the prefix
        // with the names and the client follows, then the body. The adapter is detached from the
        // fragments before the message is used.
        const auto fill = [](kyDistRemoteMessageSession& message, const char* name, unsigned char priority,
                             const kyDistInstanceID& destination, const Bytes& bodyBytes) {
            message.setName(kyString(name));
            message.setClient(kyDistClientID(kyString(name), kyDistInstanceID(3, 4)));
            message.setPriority(priority);
            message.setDestination(destination);
            kyDistSerializeAdapterMemory adapter;
            adapter.setHeaderSize(kyDistProtocolMessageHeader::SIZE);
            adapter.setInlineWrites(true);
            adapter.setStore(&message.getFragments());
            message.writePrefix(adapter);
            adapter.write(bodyBytes.data(), static_cast<unsigned int>(bodyBytes.size()));
            adapter.setStore(nullptr);
        };
        kyRefPointer<kyDistRemoteMessageSession> first(
            kyDistRemoteMessageSession::make(kyString("session"), KY_DIST_REMOTE_MESSAGE_SESSION, 9));
        fill(*first, "a longer object name", 1, kyDistInstanceID(77, 88), body(900, 3));
        // The prefix takes 58 bytes here, so the datagram is 29 + 58 + 900 = 987 bytes and fits
        // one fragment. That matters because a lone fragment is what the record keeps for reuse.
        ASSERT_EQ(sentFragments(first.get(), 5).size(), 1u);
        // Kept only to compare addresses after the reference is dropped; it is not dereferenced.
        kyDistRemoteMessageSession* kept = first.get();
        first = nullptr;

        kyRefPointer<kyDistRemoteMessageSession> again(
            kyDistRemoteMessageSession::make(kyString("session"), KY_DIST_REMOTE_MESSAGE_SESSION, 7));
        // The same address proves that make handed out the released record again. Without this the
        // comparison below would pass without testing any reuse.
        ASSERT_EQ(again.get(), kept);
        ASSERT_EQ(again->getFragments().getSize(), 1u);
        EXPECT_EQ(again->getFragments().getFirst()->getUsedLength(), 0u);
        // Name, priority, destination, type and body all differ from the first use and the body is
        // much shorter, so anything left of the old message would show up in the sent bytes.
        fill(*again, "obj", 0, kyDistInstanceID(), body(40, 4));
        kyRefPointer<kyDistRemoteMessageSession> fresh(
            new kyDistRemoteMessageSession(kyString("session"), KY_DIST_REMOTE_MESSAGE_SESSION, 7));
        fill(*fresh, "obj", 0, kyDistInstanceID(), body(40, 4));
        const std::vector<Bytes> sent = sentFragments(again.get(), 5);
        ASSERT_EQ(sent.size(), 1u);
        // Both sends start from preset index 5, so their headers carry the same sender index 6 and
        // the datagrams can be compared whole.
        EXPECT_EQ(sent, sentFragments(fresh.get(), 5));

        // A fragment the ring or a copy still holds is not written over.
        kyRefPointer<kyDistSerializeMemoryData> held(again->getFragments().getFirst());
        again = nullptr;
        kyRefPointer<kyDistRemoteMessageSession> third(
            kyDistRemoteMessageSession::make(kyString("session"), KY_DIST_REMOTE_MESSAGE_SESSION, 7));
        ASSERT_EQ(third.get(), kept);
        // The record itself is reused, but its fragment has another holder and is left behind, so
        // the third message starts without one. The held bytes must still be the datagram that was
        // sent, header included.
        EXPECT_TRUE(third->getFragments().isEmpty());
        EXPECT_EQ(Bytes(held->getData(), held->getData() + held->getUsedLength()), sent[0]);
    }).join();
}

TEST(kyDistRemoteChannel, ARenewedSentRecordSendsTheBytesOfANewOne)
{
    // A sender that keeps its record writes every message into it again
    // once the channel has let go: each message, after longer, shorter,
    // prioritised and multi-fragment ones, must go out byte for byte as
    // from a record made new. The sender sets destination, sender and
    // client; renewSent clears the priority.
    struct Row
    {
        const char* name;
        unsigned char type;
        unsigned char priority;
        kyDistInstanceID destination;
        unsigned int bodySize;
        /// The datagrams' lengths.
        std::vector<std::size_t> lengths;
    };
    // Lengths add up as 29 for the header, 8 for the session name, the name twice with its
    // terminator (once as the client's name), 8 for the client's instance, and the body. For "obj"
    // with 40 bytes that is 29 + 8 + 4 + 4 + 8 + 40 = 93. For "three fragments" prefix and body
    // make 48 + 2500 = 2548 bytes, split into 995, 995 and 558; the last datagram is 558 + 29 =
    // 587.
    const Row rows[] = {
        {"a longer object name", 9, 1, kyDistInstanceID(77, 88), 900, {987}},
        {"obj", 7, 0, kyDistInstanceID(), 40, {93}},
        {"three fragments", 10, 1, kyDistInstanceID(5, 6), 2500, {1024, 1024, 587}},
        {"o", 10, 0, kyDistInstanceID(), 0, {49}},
        // Prefix 8 + 18 + 18 + 8 bytes: the fragment's 1,024 bytes exactly.
        {"one full fragment", 7, 0, kyDistInstanceID(1, 2), 1024 - kyDistProtocolMessageHeader::SIZE - 52, {1024}},
        {"obj", 6, 0, kyDistInstanceID(), 3, {56}},
    };
    const auto fill = [](kyDistRemoteMessageSession& message, const Row& row, unsigned int seed) {
        message.setName(kyString(row.name));
        message.setClient(kyDistClientID(kyString(row.name), kyDistInstanceID(3, seed)));
        message.setDestination(row.destination);
        // The priority is set only when the row has one, so a row with 0 shows whether renewSent
        // cleared what the row before it left.
        if (row.priority)
            message.setPriority(row.priority);
        kyDistSerializeAdapterMemory adapter;
        adapter.setHeaderSize(kyDistProtocolMessageHeader::SIZE);
        adapter.setInlineWrites(true);
        adapter.setStore(&message.getFragments());
        message.writePrefix(adapter);
        const Bytes bytes = body(row.bodySize, seed);
        adapter.write(bytes.data(), static_cast<unsigned int>(bytes.size()));
        adapter.setStore(nullptr);
    };
    // One record serves all rows, so their order matters: each message is written over the remains
    // of the previous one, and a short row after a long one is the telling case.
    kyRefPointer<kyDistRemoteMessageSession> kept(
        kyDistRemoteMessageSession::make(kyString("session"), KY_DIST_REMOTE_MESSAGE_SESSION, 1));
    kyDistRemoteMessageSession* const record = kept.get();
    unsigned int seed = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++seed;
        // Renewing works here because kept is the only reference: sentFragments uses a best-effort
        // channel that is gone when it returns.
        ASSERT_TRUE(kept->renewSent(row.type));
        EXPECT_EQ(kept->getMessageType(), row.type);
        EXPECT_EQ(kept->getPriority(), 0);
        // Only a lone full-size fragment stays, emptied.
        ASSERT_LE(kept->getFragments().getSize(), 1u);
        if (!kept->getFragments().isEmpty())
            EXPECT_EQ(kept->getFragments().getFirst()->getUsedLength(), 0u);
        fill(*kept, row, seed);
        kyRefPointer<kyDistRemoteMessageSession> fresh(
            new kyDistRemoteMessageSession(kyString("session"), KY_DIST_REMOTE_MESSAGE_SESSION, row.type));
        fill(*fresh, row, seed);
        const std::vector<Bytes> sent = sentFragments(kept.get(), 5);
        EXPECT_EQ(sent, sentFragments(fresh.get(), 5));
        std::vector<std::size_t> lengths;
        for (const Bytes& unit : sent)
            lengths.push_back(unit.size());
        EXPECT_EQ(lengths, row.lengths);
    }
    EXPECT_EQ(kept.get(), record);

    // Held elsewhere (a reliable channel's ring keeps what it sent), or not
    // a sent record from make: refused, and nothing changes.
    kyRefPointer<kyDistRemoteMessageSession> ring(kept);
    const std::vector<Bytes> before = sentFragments(kept.get(), 5);
    EXPECT_FALSE(kept->renewSent(7));
    // 6 is the type of the last row. The refused call must leave type, fields and fragments as
    // they were, or the datagram held elsewhere would change.
    EXPECT_EQ(kept->getMessageType(), 6);
    EXPECT_EQ(sentFragments(kept.get(), 5), before);
    ring = nullptr;
    // Both records have a single holder, so it is their origin that gets them refused: one was
    // made with new, the other through the make overload that takes just a type.
    kyRefPointer<kyDistRemoteMessageSession> made(
        new kyDistRemoteMessageSession(kyString("session"), KY_DIST_REMOTE_MESSAGE_SESSION, 7));
    kyRefPointer<kyDistRemoteMessageSession> received(kyDistRemoteMessageSession::make(7));
    EXPECT_FALSE(made->renewSent(9));
    EXPECT_FALSE(received->renewSent(9));
    EXPECT_EQ(made->getMessageType(), 7);
    EXPECT_EQ(received->getMessageType(), 7);
}

// The class is checked before an index is assigned. An index used up by a message that never
// leaves would look like a loss to receivers.
TEST(kyDistRemoteChannel, AnUnknownClassFailsWith11WithoutTakingAnIndex)
{
    auto medium = std::make_shared<TestMedium>();
    Endpoint sender(medium);
    kyRefPointer<kyDistRemoteMessage> message(new kyDistRemoteMessage(5, 0));
    EXPECT_EQ(sender.channel->send(message), 0);
    // Read once and kept, since reading resets the error: code and text must come from the same
    // copy. The text is compared at its start only, so more may follow it.
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_UNKNOWN_REMOTE_MESSAGE_CLASS);
    EXPECT_EQ(kyTestSupport::text(error.getErrorString()).find("Unknown remote message class"), 0u);
    EXPECT_EQ(sender.channel->getSendIndex(), 0u);
}

// Index 0 is skipped at the roll-over, and each message class reports it with its own text, which
// is why both classes are run.
TEST(kyDistRemoteChannel, TheIndexRollsOverToOneWithItsMessage)
{
    struct Row
    {
        unsigned char messageClass;
        const char* text;
    };
    for (const Row& row : {Row{1, "Index roll over for server messages."}, Row{2, "Index roll over for session messages."}}) {
        SCOPED_TRACE(row.text);
        auto medium = std::make_shared<TestMedium>();
        Endpoint sender(medium);
        Tap tap(medium);
        // One below the largest 32-bit value, so the three sends take 4294967295, then 1, then 2.
        // Only the second send wraps, hence one report in three sends.
        sender.channel->setSendIndex(4294967294u);
        kyMessageCapture capture(static_cast<kyMessageLevel>(0x2800));
        for (int i = 0; i < 3; ++i) {
            kyRefPointer<kyDistRemoteMessage> message;
            if (row.messageClass == 1)
                message = new kyDistRemoteMessageServer(2);
            else
                message = sessionMessage(body(10, i)).get();
            EXPECT_EQ(sender.channel->send(message), 1);
        }
        std::vector<Bytes> units = tap.drain();
        ASSERT_EQ(units.size(), 3u);
        EXPECT_EQ(headerOf(units[0]).getSenderIndex(), 4294967295u);
        EXPECT_EQ(headerOf(units[1]).getSenderIndex(), 1u);
        EXPECT_EQ(headerOf(units[2]).getSenderIndex(), 2u);
        EXPECT_EQ(capture.linesWith(row.text).size(), 1u);
    }
}

// --- Receiving -------------------------------------------------------------------------

TEST(kyDistRemoteChannel, ServerPayloadRoundTrips)
{
    auto medium = std::make_shared<TestMedium>();
    Endpoint a(medium);
    Endpoint b(medium);
    kyRefPointer<kyDistRemoteMessageServer> message(new kyDistRemoteMessageServer(3));
    message->setStatus(4);
    message->setServerPriority(0xC8);
    message->setInstance(kyDistInstanceID(0xA1B2C3D4u, 0x01020304u));
    message->setName(kyString("navigation"));
    ASSERT_EQ(a.channel->send(message.get()), 1);
    kyRefPointer<kyDistRemoteMessage> received = receiveOne(*b.channel, 1000);
    ASSERT_TRUE(received.valid());
    kyDistRemoteMessageServer* server = dynamic_cast<kyDistRemoteMessageServer*>(received.get());
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->getMessageClass(), 1);
    EXPECT_EQ(server->getMessageType(), 3);
    EXPECT_EQ(server->getStatus(), 4);
    EXPECT_EQ(server->getServerPriority(), 0xC8);
    EXPECT_EQ(server->getInstance(), kyDistInstanceID(0xA1B2C3D4u, 0x01020304u));
    EXPECT_EQ(kyTestSupport::text(server->getName()), "navigation");
    EXPECT_EQ(server->getSender(), kyDistGetCurrentInstanceID());
    EXPECT_TRUE(server->getDestination().isNull());
}

// A server message has to fit one fragment, which leaves 995 bytes after the header; a name of
// 1200 cannot. Unlike an unknown class, this failure comes after the index was taken, so the send
// index moves to 1 although nothing reaches the medium.
TEST(kyDistRemoteChannel, AServerNameTooLongForOneFragmentFailsWith9AndTakesTheIndex)
{
    auto medium = std::make_shared<TestMedium>();
    Endpoint a(medium);
    Tap tap(medium);
    kyRefPointer<kyDistRemoteMessageServer> message(new kyDistRemoteMessageServer(3));
    message->setName(kyString(std::string(1200, 'n').c_str()));
    EXPECT_EQ(a.channel->send(message.get()), 0);
    EXPECT_EQ(lastCode(), KY_DIST_ERROR_REMOTE_MESSAGE_SERIALIZE_FAILED);
    EXPECT_EQ(a.channel->getSendIndex(), 1u);
    EXPECT_TRUE(tap.drain().empty());
}

TEST(kyDistRemoteChannel, ThreeFragmentsInOrderDeliverOnceOnTheLast)
{
    auto medium = std::make_shared<TestMedium>();
    Endpoint b(medium);
    Tap tap(medium);
    // The prefix is 8 + 6 + 7 + 8 = 29 bytes, so 2229 bytes are split into 995, 995 and 239, which
    // makes three fragments.
    const Bytes payload = body(2200, 9);
    kyRefPointer<kyDistRemoteMessageSession> message = sessionMessage(payload, "thing");
    message->setPriority(1);
    const std::vector<Bytes> units = sentFragments(message.get());
    ASSERT_EQ(units.size(), 3u);
    Feed result = feed(tap, *b.channel, units);
    // Each fragment counts as consumed, yet the first two yield no message. A caller must test the
    // pointer as well as the result.
    EXPECT_EQ(result.results, std::vector<bool>({true, true, true}));
    EXPECT_FALSE(result.messages[0].valid());
    EXPECT_FALSE(result.messages[1].valid());
    ASSERT_TRUE(result.messages[2].valid());
    kyDistRemoteMessageSession* session = dynamic_cast<kyDistRemoteMessageSession*>(result.messages[2].get());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->getFragments().getSize(), 3u);
    EXPECT_EQ(kyTestSupport::text(session->getSessionName()), "session");
    EXPECT_EQ(kyTestSupport::text(session->getName()), "thing");
    EXPECT_EQ(kyTestSupport::text(session->getClient().getName()), "client");
    EXPECT_EQ(session->getClient().getInstance(), kyDistInstanceID(11, 12));
    EXPECT_EQ(session->getPriority(), 1);
    EXPECT_EQ(session->getMessageType(), 7);
    EXPECT_EQ(session->getSender(), kyDistGetCurrentInstanceID());
    EXPECT_EQ(bodyOf(*session), payload);
    // The full fragments are kept as they came; the short last one keeps
    // only its own length.
    unsigned int k = 0;
    for (auto* node = session->getFragments().getFirstNode(); node; node = node->m_next, ++k)
        EXPECT_EQ(node->m_item->getCapacity(),
                  k < 2 ? kyDistSerializeMemoryData::SIZE : node->m_item->getUsedLength());
    kyRefPointer<kyDistRemoteMessage> none;
    // Nothing may be left over: no second delivery of the message and no partial entry for it.
    EXPECT_FALSE(b.channel->receive(none));
    EXPECT_EQ(b.channel->getPartialMessageCount(), 0u);
}

TEST(kyDistRemoteChannel, ShortMessagesReceivedInARowKeepTheirOwnBytes)
{
    // Short datagrams are copied out of the channel's receive fragment,
    // which the next datagram overwrites: each message keeps its own bytes.
    auto medium = std::make_shared<TestMedium>();
    Endpoint b(medium);
    Tap tap(medium);
    std::vector<Bytes> units;
    std::vector<Bytes> payloads;
    for (unsigned int i = 0; i < 3; ++i) {
        payloads.push_back(body(40 + 30 * i, i + 1));
        const std::vector<Bytes> sent =
            sentFragments(sessionMessage(payloads.back(), "m" + std::to_string(i)).get(), i);
        ASSERT_EQ(sent.size(), 1u);
        units.push_back(sent[0]);
    }
    const Feed result = feed(tap, *b.channel, units);
    // Checked after all three units were fed, not in between: a message that still pointed into
    // the receive fragment would by now show the bytes of the last datagram.
    for (unsigned int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(result.messages[i].valid());
        auto* session = dynamic_cast<kyDistRemoteMessageSession*>(result.messages[i].get());
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(kyTestSupport::text(session->getName()), "m" + std::to_string(i));
        EXPECT_EQ(bodyOf(*session), payloads[i]);
        ASSERT_EQ(session->getFragments().getSize(), 1u);
        // The capacity equals the datagram's size, so the message owns an exact copy and not a
        // full 1024-byte fragment.
        EXPECT_EQ(session->getFragments().getFirst()->getCapacity(), units[i].size());
    }
}

// Fragments are accepted strictly in sequence and nothing is held back for later. After fragment 1
// comes 3, which breaks the sequence; fragment 2 then has no message to continue. The first unit
// is in order, so the two warnings belong to the other two.
TEST(kyDistRemoteChannel, FragmentsOutOfOrderLoseTheMessageWithTwoWarnings)
{
    auto medium = std::make_shared<TestMedium>();
    Endpoint b(medium);
    Tap tap(medium);
    std::vector<Bytes> units = sentFragments(sessionMessage(body(2200, 3)).get());
    ASSERT_EQ(units.size(), 3u);
    kyMessageCapture capture(static_cast<kyMessageLevel>(0x2800));
    Feed result = feed(tap, *b.channel, {units[0], units[2], units[1]});
    EXPECT_EQ(result.results, std::vector<bool>({true, true, true}));
    for (const auto& message : result.messages)
        EXPECT_FALSE(message.valid());
    EXPECT_EQ(capture.linesWith("One or more messages were lost!").size(), 2u);
    EXPECT_EQ(b.channel->getPartialMessageCount(), 0u);
}

// One sender has at most one unfinished message at a receiver. The two messages are interleaved,
// so neither completes, but the state must recover: the third, sent in order, is delivered on its
// second fragment, the sixth unit.
TEST(kyDistRemoteChannel, AFirstFragmentOfAnotherMessageLosesBothWhileTheNextMessageArrives)
{
    auto medium = std::make_shared<TestMedium>();
    Endpoint b(medium);
    Tap tap(medium);
    std::vector<Bytes> first = sentFragments(sessionMessage(body(1500, 1)).get(), 0);
    std::vector<Bytes> second = sentFragments(sessionMessage(body(1500, 2)).get(), 1);
    const Bytes third = body(1500, 3);
    std::vector<Bytes> next = sentFragments(sessionMessage(third).get(), 2);
    Feed result = feed(tap, *b.channel, {first[0], second[0], first[1], second[1], next[0], next[1]});
    for (unsigned int i = 0; i < 5; ++i)
        EXPECT_FALSE(result.messages[i].valid()) << i;
    ASSERT_TRUE(result.messages[5].valid());
    EXPECT_EQ(bodyOf(*dynamic_cast<kyDistRemoteMessageSession*>(result.messages[5].get())), third);
}

struct DestinationCase : kyTestSupport::NamedRow
{
    // A selector, not a real process ID: 1 stands for this process, 2 for another one on this
    // machine, 0 for process 0. The test works out the real destination from it.
    unsigned int processID;
    // Consulted only when processID is 0, to choose between this machine and the remaining two
    // cases.
    bool thisMachine;
    // Whether the message must come out of receive. The datagram is consumed either way.
    bool delivered;
};

const DestinationCase kDestinationCases[] = {
    {"Everybody", 0, false, true},
    {"ThisProcess", 1, true, true},
    {"EveryProcessOfThisMachine", 0, true, true},
    {"AnotherProcessOfThisMachine", 2, true, false},
    {"ProcessZeroOfAnotherMachine", 0, false, false},
};

class kyDistRemoteChannelDestination : public ::testing::TestWithParam<DestinationCase>
{
};

TEST_P(kyDistRemoteChannelDestination, FilterKeepsOnlyThisProcesssTraffic)
{
    const DestinationCase& row = GetParam();
    const unsigned int machine = kyDistGetCurrentMachineID();
    // Stays null for "Everybody". That row has the same processID and thisMachine as the one for
    // another machine and is told apart by its name alone, so renaming it would silently turn it
    // into the other case.
    kyDistInstanceID destination;
    if (row.processID == 1)
        destination = kyDistGetCurrentInstanceID();
    else if (row.processID == 2)
        destination = kyDistInstanceID(kyDistGetCurrentProcessID() + 1, machine);
    else if (row.thisMachine)
        destination = kyDistInstanceID(0, machine);
    else if (std::string(row.name) != "Everybody")
        destination = kyDistInstanceID(0, machine + 1);
    auto medium = std::make_shared<TestMedium>();
    Endpoint b(medium);
    Tap tap(medium);
    // The filter must act alike for server messages (1) and session messages (2). Each class needs
    // a payload that parses, otherwise a missing message could come from the parser and not from
    // the filter.
    for (unsigned char channel : {1, 2}) {
        Fragment fragment;
        fragment.channel = channel;
        fragment.destination = destination;
        // The server payload is two single bytes, a process ID of 3 and a machine ID of 4 in four
        // bytes each with the high byte first, and the name "x" with its terminator.
        fragment.payload = channel == 1 ? Bytes{1, 2, 0, 0, 0, 3, 0, 0, 0, 4, 'x', 0} : prefixBytes({9});
        Feed result = feed(tap, *b.channel, {fragment.bytes()});
        EXPECT_TRUE(result.results[0]);
        EXPECT_EQ(result.messages[0].valid(), row.delivered) << int(channel);
        if (row.delivered)
            EXPECT_EQ(result.messages[0]->getDestination(), destination);
    }
}

INSTANTIATE_TEST_SUITE_P(kyDistRemoteChannel, kyDistRemoteChannelDestination, ::testing::ValuesIn(kDestinationCases),
                         kyTestSupport::RowName());

struct DropCase : kyTestSupport::NamedRow
{
    Fragment fragment;
    const char* message; ///< the message the drop shows, or ""
};

// Starts from a fragment that would be delivered and lets the row spoil it, so a drop can be
// traced to that one change. The parameter is a plain function pointer, so the lambdas in the
// table cannot capture anything.
Fragment with(void (*change)(Fragment&))
{
    Fragment fragment;
    fragment.payload = prefixBytes({1, 2, 3});
    change(fragment);
    return fragment;
}

// An empty text means the drop must be silent. The rows for channels 0 and 9 also set a type,
// because the message names the type and not the channel. Channels 3 to 5 are refused with the
// mode mismatch because the receiver is a best-effort endpoint.
const DropCase kDropCases[] = {
    {"LengthTooShort", with([](Fragment& f) { f.length = 40; }), ""},
    {"LengthTooLong", with([](Fragment& f) { f.length = 50; }), ""},
    {"Version19", with([](Fragment& f) { f.version = 19; }), ""},
    {"Version21", with([](Fragment& f) { f.version = 21; }), ""},
    {"NoFragments", with([](Fragment& f) { f.fragments = 0; }), ""},
    {"FragmentIndexZero", with([](Fragment& f) { f.fragmentIndex = 0; }), ""},
    {"Channel0", with([](Fragment& f) { f.channel = 0, f.type = 5; }), "Invalid message type (5)"},
    {"Channel9", with([](Fragment& f) { f.channel = 9, f.type = 6; }), "Invalid message type (6)"},
    {"Channel3", with([](Fragment& f) { f.channel = 3; }), "Channel transfer mode mismatch (reliable/best-effort). Reconfigure your system!"},
    {"Channel4", with([](Fragment& f) { f.channel = 4; }), "Channel transfer mode mismatch (reliable/best-effort). Reconfigure your system!"},
    {"Channel5", with([](Fragment& f) { f.channel = 5; }), "Channel transfer mode mismatch (reliable/best-effort). Reconfigure your system!"},
    {"Channel11", with([](Fragment& f) { f.channel = 11; }), ""},
    {"Channel127", with([](Fragment& f) { f.channel = 127; }), ""},
    {"Shutdown", with([](Fragment& f) { f.channel = 8; }), "Shutdown message received from 4242."},
};

class kyDistRemoteChannelDrops : public ::testing::TestWithParam<DropCase>
{
};

TEST_P(kyDistRemoteChannelDrops, AreConsumedWithoutAMessage)
{
    auto medium = std::make_shared<TestMedium>();
    Endpoint b(medium);
    Tap tap(medium);
    kyMessageCapture capture(static_cast<kyMessageLevel>(0x2800));
    // Being dropped still counts as consumed: receive returns true, so a loop draining the channel
    // goes on to the next datagram.
    Feed result = feed(tap, *b.channel, {GetParam().fragment.bytes()});
    EXPECT_TRUE(result.results[0]);
    EXPECT_FALSE(result.messages[0].valid());
    const std::string expected = GetParam().message;
    // For a silent drop nothing at all may be captured, not merely none of the known texts.
    if (expected.empty())
        EXPECT_EQ(capture.size(), 0u) << capture.text();
    else
        EXPECT_EQ(capture.linesWith(expected).size(), 1u) << capture.text();
    // Nothing answers on the medium.
    EXPECT_TRUE(tap.drain().empty());
    // The channel still works.
    Fragment good;
    good.payload = prefixBytes();
    result = feed(tap, *b.channel, {good.bytes()});
    EXPECT_TRUE(result.messages[0].valid());
}

INSTANTIATE_TEST_SUITE_P(kyDistRemoteChannel, kyDistRemoteChannelDrops, ::testing::ValuesIn(kDropCases),
                         kyTestSupport::RowName());

// A datagram with a sound header whose payload stops early, so that it passes the header checks
// and fails in the parser.
struct TruncatedCase : kyTestSupport::NamedRow
{
    unsigned char channel;
    Bytes payload;
};

// Each row ends inside a different field. {1, 2, 0, 0} gives the two single bytes and half of the
// four-byte process ID. The last session row has its three strings and a process ID of 1, then a
// single byte of the machine ID.
const TruncatedCase kTruncatedCases[] = {
    {"ServerEmpty", 1, {}},
    {"ServerInsideStatus", 1, {1}},
    {"ServerInsideProcessID", 1, {1, 2, 0, 0}},
    {"ServerInsideMachineID", 1, {1, 2, 0, 0, 0, 3, 0, 0}},
    {"SessionEmpty", 2, {}},
    {"SessionInsideStrings", 2, {'s', 0, 'n'}},
    {"SessionInsideClientID", 2, {'s', 0, 'n', 0, 'c', 0, 0, 0, 0, 1, 0}},
};

class kyDistRemoteChannelTruncated : public ::testing::TestWithParam<TruncatedCase>
{
};

TEST_P(kyDistRemoteChannelTruncated, PayloadEndingInsideAFieldIsDroppedWithError10)
{
    auto medium = std::make_shared<TestMedium>();
    Endpoint b(medium);
    Tap tap(medium);
    Fragment fragment;
    fragment.channel = GetParam().channel;
    fragment.payload = GetParam().payload;
    // Clears whatever an earlier step left, so that the code read below can only come from this
    // datagram.
    kyDistGetLastError(true);
    Feed result = feed(tap, *b.channel, {fragment.bytes()});
    EXPECT_TRUE(result.results[0]);
    EXPECT_FALSE(result.messages[0].valid());
    const kyDistError error = kyDistGetLastError(true);
    EXPECT_EQ(error.getErrorCode(), KY_DIST_ERROR_REMOTE_MESSAGE_PARSE_FAILED);
    EXPECT_EQ(kyTestSupport::text(error.getErrorString()).find("Failed to parse buffer to remote message."), 0u);
}

INSTANTIATE_TEST_SUITE_P(kyDistRemoteChannel, kyDistRemoteChannelTruncated, ::testing::ValuesIn(kTruncatedCases),
                         kyTestSupport::RowName());

// The datagram is cut but its length field still gives the full size. Lengths 1, 10 and 28 end
// inside the 29-byte header, 29 is the bare header, and 30 leaves one payload byte. Each is
// consumed without a message.
TEST(kyDistRemoteChannel, ShortDatagramsAreConsumedAndNothingIsReadPastThem)
{
    auto medium = std::make_shared<TestMedium>();
    Endpoint b(medium);
    Tap tap(medium);
    Fragment fragment;
    fragment.payload = prefixBytes();
    const Bytes whole = fragment.bytes();
    for (unsigned int length : {1u, 10u, 28u, 29u, 30u}) {
        Feed result = feed(tap, *b.channel, {Bytes(whole.begin(), whole.begin() + length)});
        EXPECT_TRUE(result.results[0]) << length;
        EXPECT_FALSE(result.messages[0].valid()) << length;
    }
}

TEST(kyDistRemoteChannel, HostInformationRequestsToEverybodyAreAnswered)
{
    struct Row
    {
        const char* name;
        kyDistInstanceID destination;
        bool answered;
    };
    // Process 0 of this machine gets no answer, although ordinary messages to that destination are
    // delivered: requests follow a narrower rule, null or exactly this process.
    const Row rows[] = {
        {"everybody", kyDistInstanceID(), true},
        {"this process", kyDistGetCurrentInstanceID(), true},
        {"process 0 of this machine", kyDistInstanceID(0, kyDistGetCurrentMachineID()), false},
        {"another process", kyDistInstanceID(kyDistGetCurrentProcessID() + 1, kyDistGetCurrentMachineID()), false},
    };
    const std::string hostName = kyTestSupport::text(getHostInfo().name);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto medium = std::make_shared<TestMedium>();
        Endpoint b(medium);
        Tap tap(medium);
        Fragment request;
        request.channel = 10;
        request.type = 0;
        request.destination = row.destination;
        kyMessageCapture capture(static_cast<kyMessageLevel>(0x2800));
        Feed result = feed(tap, *b.channel, {request.bytes()});
        EXPECT_TRUE(result.results[0]);
        // The channel deals with the request itself inside receive; the caller sees a consumed
        // datagram and no message, whether or not it was answered.
        EXPECT_FALSE(result.messages[0].valid());
        std::vector<Bytes> replies = tap.drain();
        if (!row.answered) {
            EXPECT_TRUE(replies.empty());
            EXPECT_EQ(capture.size(), 0u);
            continue;
        }
        ASSERT_EQ(replies.size(), 1u);
        kyDistProtocolMessageHeader header = headerOf(replies[0]);
        EXPECT_EQ(header.getChannel(), 11);
        EXPECT_EQ(header.getMessageType(), 0);
        // The reply goes back to the requester alone: 4242 and 0x5151 are the sender that a
        // Fragment carries unless told otherwise.
        EXPECT_EQ(header.getDestinationProcessID(), 4242u);
        EXPECT_EQ(header.getDestinationMachineID(), 0x5151u);
        EXPECT_EQ(header.getFragments(), 1);
        // 29 header bytes, the host name and its terminating zero, hence 30 plus the name's
        // length.
        EXPECT_EQ(header.getFragmentLength(), 30 + hostName.size());
        EXPECT_EQ(std::string(replies[0].begin() + 29, replies[0].end()), hostName + std::string(1, '\0'));
        EXPECT_EQ(capture.linesWith("Replying host information.").size(), 1u);
    }
}

// --- Encoders and stream transports ------------------------------------------------------

TEST(kyDistRemoteChannel, MessagesCrossAnEncoderChain)
{
    kyRefPointer<kyDistDefaultEncoder> scrambler(new kyDistDefaultEncoder(0x1234567u));
    kyRefPointer<kyDistDefaultCompressor> compressor(new kyDistDefaultCompressor(scrambler.get()));
    // The first pass uses the scrambler alone, the second the compressor in front of it. Both
    // endpoints get the same chain, since the receiver has to undo what the sender applied.
    for (kyDistEncoderInterface* chain : {static_cast<kyDistEncoderInterface*>(scrambler.get()),
                                          static_cast<kyDistEncoderInterface*>(compressor.get())}) {
        auto medium = std::make_shared<TestMedium>();
        Endpoint a(medium, chain);
        Endpoint b(medium, chain);
        Tap tap(medium);
        // Compressible body, so that the compressor passes every fragment.
        const Bytes payload(3000, 0x41);
        // Three fragments hold 3 * 995 = 2985 bytes, less than the 3000 of the body alone, so a
        // fourth is needed. A lower result would mean that the encoder had refused a fragment.
        ASSERT_EQ(a.channel->send(sessionMessage(payload).get()), 4);
        // What travels is not the plain header.
        for (const Bytes& unit : tap.drain())
            EXPECT_FALSE(unit.size() > 0 && unit[0] == 20 && unit.size() >= 29 && unit[1] == 2);
        kyRefPointer<kyDistRemoteMessage> received = receiveOne(*b.channel, 1000);
        ASSERT_TRUE(received.valid());
        EXPECT_EQ(bodyOf(*dynamic_cast<kyDistRemoteMessageSession*>(received.get())), payload);
    }
    // The chain's head is referenced while a channel uses it.
    EXPECT_EQ(scrambler->getRef(), 1u);
}

namespace {

/// An encoder that gives nothing for fragments of more than limit bytes.
class LimitedEncoder : public kyDistEncoderInterface
{
public:
    explicit LimitedEncoder(int limit) : m_limit(limit) {}

protected:
    // Returning 0 tells the caller that there is no encoded result, and out is left untouched.
    // Otherwise the bytes are copied unchanged, with out resized first so that there is room to
    // copy into.
    unsigned int encode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out) override
    {
        if (length > m_limit)
            return 0;
        out.setSize(static_cast<unsigned int>(length));
        std::copy(data, data + length, &out[0]);
        return static_cast<unsigned int>(length);
    }
    // The encoding is a plain copy, so decoding is the same copy under the same limit.
    unsigned int decode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out) override
    {
        return encode_imp(data, length, out);
    }

private:
    // The largest length still encoded: with 1000, a unit of 1000 bytes passes and one of 1001
    // does not.
    int m_limit;
};

} // namespace

// The limit of 1000 lies below the 1024 bytes of a full fragment, so fragments 1 and 2 are refused
// and the short third goes out. send counts what was sent, not what the message has, and the third
// keeps its index 3. A result above 0 is therefore no proof that the whole message left.
TEST(kyDistRemoteChannel, AFragmentTheEncoderCannotEncodeIsNotSent)
{
    kyRefPointer<LimitedEncoder> encoder(new LimitedEncoder(1000));
    auto medium = std::make_shared<TestMedium>();
    Endpoint a(medium, encoder.get());
    Tap tap(medium);
    // Two full fragments fail, the short last one goes out; no empty unit.
    EXPECT_EQ(a.channel->send(sessionMessage(body(2500, 5)).get()), 1);
    std::vector<Bytes> units = tap.drain();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(headerOf(units[0]).getFragmentIndex(), 3);
}

// setTransport passes the frame limit on before anything is opened. Without an encoder it is one
// fragment, 1024 bytes; with one it is twice that, which leaves room for units that grow when
// encoded.
TEST(kyDistRemoteChannel, StreamTransportsTakeTheChannelsBufferAsFrameLimit)
{
    kyRefPointer<kyDistDefaultEncoder> encoder(new kyDistDefaultEncoder(7));
    kyRefPointer<kyDistRemoteChannel> plain(new kyDistRemoteChannel);
    kyDistTransportTCP* tcp = new kyDistTransportTCP;
    ASSERT_TRUE(plain->setTransport(tcp, nullptr));
    EXPECT_EQ(tcp->getMaxFrameLength(), 1024u);
    kyRefPointer<kyDistRemoteChannel> encoded(new kyDistRemoteChannel);
    kyDistTransportPipe* pipe = new kyDistTransportPipe(kyString("ky_chan_limit"), false, KY_PIPE_CONNECTION_LOCAL);
    ASSERT_TRUE(encoded->setTransport(pipe, encoder.get()));
    EXPECT_EQ(pipe->getMaxFrameLength(), 2048u);
}

// --- Reassembly limits and faults ---------------------------------------------------------

TEST(kyDistRemoteChannel, AMessageAnnouncingTooManyFragmentsIsRefusedAtItsFirst)
{
    auto medium = std::make_shared<TestMedium>();
    Endpoint b(medium);
    Tap tap(medium);
    // At most 2 fragments per message, 4 unfinished messages, and 5 seconds of silence from a
    // sender.
    b.channel->setReassemblyLimits(2, 4, 5.0);
    std::vector<Bytes> units = sentFragments(sessionMessage(body(2200, 1)).get());
    ASSERT_EQ(units.size(), 3u);
    Feed result = feed(tap, *b.channel, {units[0]});
    // Refused on the announced count alone: the first fragment already says 3, so no partial entry
    // is made that would have to be cleaned up later.
    EXPECT_EQ(b.channel->getPartialMessageCount(), 0u);
    // Two fragments are within the limit.
    units = sentFragments(sessionMessage(body(1500, 1)).get());
    result = feed(tap, *b.channel, units);
    EXPECT_TRUE(result.messages[1].valid());
}

TEST(kyDistRemoteChannel, PartialMessagesAreBoundedInNumberAndDroppedWhenTheirSenderIsSilent)
{
    auto medium = std::make_shared<TestMedium>();
    Endpoint b(medium);
    Tap tap(medium);
    b.channel->setReassemblyLimits(16, 2, 5.0);
    // Each process ID is a sender of its own, so these first fragments do not displace one another
    // as two from one sender would.
    auto firstOfTwo = [](unsigned int processID) {
        Fragment fragment;
        fragment.sender = kyDistInstanceID(processID, 9);
        fragment.fragments = 2;
        fragment.payload = prefixBytes();
        return fragment;
    };
    // Three senders each start a message while the limit is 2. The test fixes the number held and
    // leaves open which of the three gives way.
    feed(tap, *b.channel, {firstOfTwo(1).bytes(), firstOfTwo(2).bytes(), firstOfTwo(3).bytes()});
    EXPECT_EQ(b.channel->getPartialMessageCount(), 2u);
    // The current time is passed in, so the test can look ahead without waiting: 1 second on is
    // within the 5-second limit and both stay, 6 seconds on is past it and both go.
    b.channel->dropSilentPartials(kyDistRemoteChannel::now() + 1.0);
    EXPECT_EQ(b.channel->getPartialMessageCount(), 2u);
    b.channel->dropSilentPartials(kyDistRemoteChannel::now() + 6.0);
    EXPECT_EQ(b.channel->getPartialMessageCount(), 0u);
    // The second fragment of a dropped message finds nothing to finish.
    Fragment second = firstOfTwo(1);
    second.fragmentIndex = 2;
    Feed result = feed(tap, *b.channel, {second.bytes()});
    EXPECT_FALSE(result.messages[0].valid());
}

TEST(kyDistRemoteChannel, BestEffortUnderFaultsDeliversOnlyMessagesAsSent)
{
    // The first four plans each apply one kind of fault alone, the fifth mixes all four. The last
    // number is the seed, which also labels the plan in a failure.
    const FaultPlan plans[] = {
        {0.05, 0, 0, 0, 11}, {0, 0.1, 0, 0, 12}, {0, 0, 0.1, 0, 13}, {0, 0, 0, 0.05, 14}, {0.03, 0.05, 0.05, 0.03, 15},
    };
    for (const FaultPlan& plan : plans) {
        SCOPED_TRACE(plan.seed);
        auto medium = std::make_shared<TestMedium>(plan);
        Endpoint a(medium);
        Endpoint b(medium);
        std::map<Bytes, int> sent;
        unsigned int delivered = 0;
        for (unsigned int i = 0; i < 150; ++i) {
            // Sizes spread over 1 to 4000 bytes, so single and multi-fragment messages alternate:
            // i = 0 gives 1 byte, i = 5 gives 1 + 3985 = 3986 bytes in five fragments, i = 6 gives
            // 783 bytes in one.
            const Bytes payload = body(1 + (i * 797) % 4000, i);
            sent[payload] = 1;
            // Faults happen on the medium, out of the sender's sight, so the send must succeed
            // even when its datagrams are lost.
            ASSERT_GT(a.channel->send(sessionMessage(payload).get()), 0);
            kyRefPointer<kyDistRemoteMessage> message;
            // Drained after each send. Datagrams that complete nothing return true without a
            // message and are passed over; the loop ends when nothing is waiting.
            while (b.channel->receive(message)) {
                if (!message.valid())
                    continue;
                kyDistRemoteMessageSession* session = dynamic_cast<kyDistRemoteMessageSession*>(message.get());
                ASSERT_NE(session, nullptr);
                // Checks that the body is one that was sent, so no mixture of two messages gets
                // through. It does not check that a body arrives just once, which best effort does
                // not promise.
                EXPECT_EQ(sent.count(bodyOf(*session)), 1u);
                ++delivered;
            }
        }
        // Guards against passing with nothing received, in which case the check on the bodies
        // would never have run.
        EXPECT_GT(delivered, 0u);
        // There is one sender, so at most one message can be left unfinished, however many
        // fragments were lost.
        EXPECT_LE(b.channel->getPartialMessageCount(), 1u);
    }
}
