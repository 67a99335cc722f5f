// Reliable delivery of the remote channel, on a clock the tests drive over the
// in-memory transport: hand-made fragments of a peer go in through a tap,
// and what the channel sends back (resend requests, syncs, limits,
// acknowledgements, resends) comes out of the same tap.
#include "kyDistChannelTestSupport.h"
#include "kyDistCurrentInstance.h"
#include "kyDistError.h"
#include "kyDistInternals.h"
#include "kyDistRemoteChannel.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistTestTransport.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kyDistChannelTestSupport;
using kyDistTestTransportSupport::FaultPlan;
using kyDistTestTransportSupport::TestMedium;
using kyDistTestTransportSupport::TestTransport;

namespace kyDistReliableChannelTest {

const kyDistInstanceID kPeer(4242, 0x5151);
const kyMessageLevel kAll = static_cast<kyMessageLevel>(0x2800);

typedef kyDistTestTransportSupport::TestTap Tap;

/// The fields of a unit's header.
struct Unit
{
    unsigned int channel;
    unsigned int index;
    unsigned int fragment;
    unsigned int fragments;
    kyDistInstanceID destination;
    Bytes payload;
};

Unit parse(Bytes unit)
{
    kyDistProtocolMessageHeader header;
    header.setBuffer(unit.data());
    return Unit{header.getChannel(),
                header.getSenderIndex(),
                header.getFragmentIndex(),
                header.getFragments(),
                kyDistInstanceID(header.getDestinationProcessID(), header.getDestinationMachineID()),
                Bytes(unit.begin() + kyDistProtocolMessageHeader::SIZE, unit.end())};
}

std::vector<Unit> parseAll(const std::vector<Bytes>& units)
{
    std::vector<Unit> out;
    for (const Bytes& unit : units)
        out.push_back(parse(unit));
    return out;
}

std::vector<Unit> ofChannel(const std::vector<Unit>& units, unsigned int channel)
{
    std::vector<Unit> out;
    for (const Unit& unit : units)
        if (unit.channel == channel)
            out.push_back(unit);
    return out;
}

unsigned int longAt(const Bytes& bytes, size_t at = 0)
{
    return (static_cast<unsigned int>(bytes.at(at)) << 24) | (static_cast<unsigned int>(bytes.at(at + 1)) << 16) |
           (static_cast<unsigned int>(bytes.at(at + 2)) << 8) | bytes.at(at + 3);
}

Bytes longBytes(unsigned int value)
{
    return Bytes{static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                 static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
}

/// A control fragment of the peer to this process.
Bytes control(unsigned char channel, unsigned int index, const Bytes& payload = Bytes())
{
    Fragment fragment;
    fragment.channel = channel;
    fragment.type = 0;
    fragment.sender = kPeer;
    fragment.index = index;
    fragment.destination = kyDistGetCurrentInstanceID();
    fragment.payload = payload;
    return fragment.bytes();
}

Bytes resendRequest(unsigned int index, unsigned int fragment, unsigned int headerIndex = 1)
{
    Bytes payload = longBytes(index);
    payload.push_back(static_cast<unsigned char>(fragment >> 8));
    payload.push_back(static_cast<unsigned char>(fragment));
    return control(3, headerIndex, payload);
}

/// Fragment k of an n-fragment session message of the peer with index; the
/// first carries the prefix, every one a body part telling it apart.
Bytes sessionFragment(unsigned int index, unsigned short k, unsigned short n, kyDistInstanceID to = kyDistInstanceID())
{
    Fragment fragment;
    fragment.sender = kPeer;
    fragment.index = index;
    fragment.fragmentIndex = k;
    fragment.fragments = n;
    fragment.destination = to;
    fragment.payload = body(100, index * 16 + k);
    if (k == 1)
        fragment.payload = prefixBytes(fragment.payload);
    return fragment.bytes();
}

/// A reliable channel on a clock of the test, with a tap on its medium.
struct Rig
{
    std::shared_ptr<TestMedium> medium = std::make_shared<TestMedium>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    kyRefPointer<kyDistRemoteChannel> channel;
    Tap tap{medium};

    explicit Rig(unsigned int ring = 50) : channel(new kyDistRemoteChannel(ring))
    {
        channel->setClock(clock);
        EXPECT_TRUE(channel->setTransport(new TestTransport(medium), nullptr));
        EXPECT_TRUE(channel->open());
    }
    /// Hands unit to the channel and reads it: the message it completed.
    kyRefPointer<kyDistRemoteMessage> feed(const Bytes& unit)
    {
        tap.send(unit);
        kyRefPointer<kyDistRemoteMessage> message;
        EXPECT_TRUE(channel->receive(message));
        return message;
    }
    int sendSession(unsigned int seed, unsigned int fragments = 1)
    {
        return channel->send(sessionMessage(body(fragments * 995 - 200, seed)).get());
    }
    void tickAt(double time)
    {
        clock->set(time);
        channel->onTick();
    }
    /// With the peer known, fills a ring of 5 and has a sixth message held.
    void fillAndHold()
    {
        feed(control(4, 1));
        for (unsigned int k = 1; k <= 5; ++k)
            sendSession(k);
        EXPECT_EQ(sendSession(6), 0);
    }
};

} // namespace kyDistReliableChannelTest

using namespace kyDistReliableChannelTest;

// --- Receiving: order, gaps and resend requests ---------------------------------------

TEST(kyDistReliableChannel, FragmentsOneThreeTwoAskOnceForTheSecondAndCompleteOnTheResentThird)
{
    Rig rig;
    kyMessageCapture capture(kAll);
    EXPECT_FALSE(rig.feed(sessionFragment(7, 1, 3)).valid());
    EXPECT_FALSE(rig.feed(sessionFragment(7, 3, 3)).valid());
    std::vector<Unit> sent = parseAll(rig.tap.drain());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, 3u);
    EXPECT_EQ(sent[0].destination, kPeer);
    ASSERT_EQ(sent[0].payload.size(), 6u);
    EXPECT_EQ(longAt(sent[0].payload), 7u);
    EXPECT_EQ(sent[0].payload[4] * 256 + sent[0].payload[5], 2);
    EXPECT_EQ(capture.linesWith("Requesting resend from 7 : 2").size(), 1u);

    EXPECT_FALSE(rig.feed(sessionFragment(7, 2, 3)).valid());
    // A duplicate of the second changes nothing and asks for nothing.
    EXPECT_FALSE(rig.feed(sessionFragment(7, 2, 3)).valid());
    kyRefPointer<kyDistRemoteMessage> message = rig.feed(sessionFragment(7, 3, 3));
    ASSERT_TRUE(message.valid());
    EXPECT_EQ(message->getFragments().getSize(), 3u);
    EXPECT_TRUE(rig.tap.drain().empty());
    kyDistRemoteInstanceIndex state;
    ASSERT_TRUE(rig.channel->getInstanceIndex(kPeer, state));
    EXPECT_EQ(state.lastIndex, 7u);
    EXPECT_EQ(state.lastFragment, 3u);
    EXPECT_EQ(state.resendTries, 0u);
    EXPECT_EQ(capture.linesWith("New instance 20817 : 4242, Idx = 7").size(), 1u);
}

namespace kyDistReliableChannelTest {

struct OrderCase : kyTestSupport::NamedRow
{
    std::vector<Bytes> units;
    std::vector<unsigned int> delivered; ///< indices of the messages delivered, in order
    unsigned int requests;               ///< resend requests sent
};

const kyDistInstanceID kOther(99, 0x7777);

/// A server ping (type 1) of the peer with index: it passes the sender's
/// queue with the index of the last message sent.
Bytes ping(unsigned int index)
{
    Fragment fragment;
    fragment.channel = 1;
    fragment.type = 1;
    fragment.sender = kPeer;
    fragment.index = index;
    fragment.payload = {1, 2, 0, 0, 0, 9, 0, 0, 0, 8, 's', 0};
    return fragment.bytes();
}

/// Fragment k of message index cut short: its header's length is the whole.
Bytes truncated(unsigned int index, unsigned short k, unsigned short n)
{
    Bytes unit = sessionFragment(index, k, n);
    unit.resize(unit.size() - 10);
    return unit;
}

const OrderCase kOrderCases[] = {
    {"InOrder", {sessionFragment(1, 1, 1), sessionFragment(2, 1, 1), sessionFragment(3, 1, 1)}, {1, 2, 3}, 0},
    {"OldDuplicates",
     {sessionFragment(1, 1, 1), sessionFragment(2, 1, 1), sessionFragment(1, 1, 1), sessionFragment(2, 1, 1)},
     {1, 2},
     0},
    {"AGapAsksOnceAndWaits",
     {sessionFragment(1, 1, 1), sessionFragment(3, 1, 1), sessionFragment(4, 1, 1), sessionFragment(2, 1, 1),
      sessionFragment(3, 1, 1)},
     {1, 2, 3},
     1},
    // The peer's message for another process counts as received in order.
    {"AnotherProcesssMessageCountsAsReceived",
     {sessionFragment(1, 1, 1), sessionFragment(2, 1, 2, kOther), sessionFragment(2, 2, 2, kOther),
      sessionFragment(3, 1, 1)},
     {1, 3},
     0},
    // ... and so does one whose first fragment was lost.
    {"AnotherProcesssMessageIsNeverAskedFor",
     {sessionFragment(1, 1, 1), sessionFragment(2, 2, 2, kOther), sessionFragment(2, 1, 2, kOther),
      sessionFragment(3, 1, 1)},
     {1, 3},
     0},
    // A first fragment other than 1 from an unknown sender is dropped.
    {"AnUnknownSenderStartsAtAFirstFragment",
     {sessionFragment(5, 2, 2), sessionFragment(6, 1, 1), sessionFragment(7, 1, 1)},
     {6, 7},
     0},
    // A sync the newer messages overtook is old news; a second one below the
    // last index means that the sender started over.
    // A ping tells nothing about what arrived: message 2 is still awaited.
    {"APingDoesNotMoveTheLastIndex",
     {sessionFragment(1, 1, 1), ping(3), sessionFragment(2, 1, 1), sessionFragment(3, 1, 1)},
     {1, 2, 3},
     0},
    // A damaged first fragment neither creates the sender's state nor counts
    // as received.
    {"ADamagedFragmentDoesNotCount",
     {truncated(1, 1, 2), sessionFragment(1, 1, 2), truncated(1, 2, 2), sessionFragment(1, 2, 2),
      sessionFragment(2, 1, 1)},
     {1, 2},
     0},
    {"AnOvertakenSyncIsIgnoredTwoStartOver",
     {sessionFragment(3, 1, 1), control(4, 2), sessionFragment(4, 1, 1), control(4, 1), control(4, 1),
      sessionFragment(2, 1, 1)},
     {3, 4, 2},
     0},
};

} // namespace kyDistReliableChannelTest

class kyDistReliableChannelOrder : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P(kyDistReliableChannelOrder, DeliversOnlyTheNextMessageOfEachSender)
{
    Rig rig;
    std::vector<unsigned int> delivered;
    for (const Bytes& unit : GetParam().units) {
        kyRefPointer<kyDistRemoteMessage> message = rig.feed(unit);
        // Session messages only (a ping is a server message).
        kyDistRemoteMessageSession* session = dynamic_cast<kyDistRemoteMessageSession*>(message.get());
        if (!session)
            continue;
        const Bytes bytes = bodyOf(*session);
        // The body part of fragment 1 tells the index (seed index * 16 + 1).
        for (unsigned int index = 1; index < 10; ++index)
            if (bytes.size() >= 100 && Bytes(bytes.begin(), bytes.begin() + 100) == body(100, index * 16 + 1))
                delivered.push_back(index);
    }
    EXPECT_EQ(delivered, GetParam().delivered);
    EXPECT_EQ(ofChannel(parseAll(rig.tap.drain()), 3).size(), GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(kyDistReliableChannel, kyDistReliableChannelOrder, ::testing::ValuesIn(kOrderCases),
                         kyTestSupport::RowName());

TEST(kyDistReliableChannel, AMissedLastMessageIsAskedForAtTheFirstHousekeepingAfterTheSync)
{
    Rig rig;
    rig.tickAt(100.0);
    for (unsigned int index = 1; index <= 3; ++index)
        rig.feed(sessionFragment(index, 1, 1));
    // Message 4 is lost; nothing tells the receiver until the sync.
    for (double time : {101.0, 102.0})
        rig.tickAt(time);
    EXPECT_TRUE(ofChannel(parseAll(rig.tap.drain()), 3).empty());
    rig.clock->set(102.5);
    rig.feed(control(4, 4));
    rig.tickAt(102.9);
    EXPECT_TRUE(ofChannel(parseAll(rig.tap.drain()), 3).empty());
    rig.tickAt(103.0);
    std::vector<Unit> requests = ofChannel(parseAll(rig.tap.drain()), 3);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(longAt(requests[0].payload), 4u);
    // Unanswered, it is asked again each second.
    rig.tickAt(104.0);
    EXPECT_EQ(ofChannel(parseAll(rig.tap.drain()), 3).size(), 1u);
    kyDistRemoteInstanceIndex state;
    ASSERT_TRUE(rig.channel->getInstanceIndex(kPeer, state));
    EXPECT_EQ(state.resendTries, 2u);
    rig.feed(sessionFragment(4, 1, 1));
    rig.tickAt(105.0);
    EXPECT_TRUE(ofChannel(parseAll(rig.tap.drain()), 3).empty());
}

TEST(kyDistReliableChannel, ABufferIndexLimitReportsDataLostAndGoesOnAfterIt)
{
    Rig rig;
    kyMessageCapture capture(kAll);
    rig.feed(sessionFragment(1, 1, 1));
    rig.feed(sessionFragment(2, 1, 2));
    // The sender can no longer serve the rest of 2 nor 3 to 5.
    rig.feed(control(5, 9, longBytes(5)));
    EXPECT_EQ(capture.linesWith("Data lost from instance").size(), 1u);
    EXPECT_FALSE(rig.feed(sessionFragment(5, 1, 1)).valid());
    EXPECT_TRUE(rig.feed(sessionFragment(6, 1, 1)).valid());
    // A limit at or below what arrived changes nothing.
    rig.feed(control(5, 9, longBytes(6)));
    EXPECT_EQ(capture.linesWith("Data lost from instance").size(), 1u);
    EXPECT_TRUE(rig.feed(sessionFragment(7, 1, 1)).valid());
}

TEST(kyDistReliableChannel, AcknowledgementRequestsAreAnsweredOnBothKindsOfChannel)
{
    for (unsigned int ring : {0u, 50u}) {
        SCOPED_TRACE(ring);
        Rig rig(ring);
        if (ring)
            rig.feed(sessionFragment(3, 1, 1));
        rig.feed(control(6, 8));
        std::vector<Unit> acks = ofChannel(parseAll(rig.tap.drain()), 7);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(acks[0].destination, kPeer);
        // The last index accepted, or the request's own without a state.
        EXPECT_EQ(longAt(acks[0].payload), ring ? 3u : 8u);
        if (!ring)
            continue;
        // Half of message 4 is not message 4: the answer stays at 3.
        rig.feed(sessionFragment(4, 1, 2));
        rig.feed(control(6, 8));
        acks = ofChannel(parseAll(rig.tap.drain()), 7);
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(longAt(acks[0].payload), 3u);
    }
}

// --- Sending: the ring, the hold and the queue ----------------------------------------

TEST(kyDistReliableChannel, AFullRingHoldsSendingUntilTheKnownPeerAcknowledges)
{
    Rig rig(5);
    rig.feed(control(4, 1)); // the peer is known from its traffic
    for (unsigned int k = 1; k <= 5; ++k)
        EXPECT_EQ(rig.sendSession(k), 1);
    std::vector<Unit> sent = parseAll(rig.tap.drain());
    ASSERT_EQ(ofChannel(sent, 6).size(), 1u);
    EXPECT_EQ(ofChannel(sent, 6)[0].destination, kPeer);
    EXPECT_EQ(rig.channel->getPendingCount(), 1u);

    EXPECT_EQ(rig.sendSession(6), 0);
    EXPECT_EQ(rig.channel->getOutgoingCount(), 1u);
    EXPECT_EQ(rig.channel->getPendingData(), 2u);
    // A server ping passes the queue with the last index again.
    kyRefPointer<kyDistRemoteMessageServer> ping(new kyDistRemoteMessageServer(1));
    EXPECT_EQ(rig.channel->send(ping.get()), 1);
    sent = parseAll(rig.tap.drain());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, 1u);
    EXPECT_EQ(sent[0].index, 5u);
    EXPECT_EQ(rig.channel->getSendIndex(), 5u);

    // An acknowledgement of an older index does not release.
    rig.feed(control(7, 1, longBytes(4)));
    EXPECT_EQ(rig.channel->getPendingCount(), 1u);
    rig.feed(control(7, 1, longBytes(5)));
    EXPECT_EQ(rig.channel->getPendingCount(), 0u);
    rig.tickAt(100.0);
    sent = ofChannel(parseAll(rig.tap.drain()), 2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].index, 6u);
    EXPECT_EQ(rig.channel->getPendingData(), 0u);
    EXPECT_EQ(rig.sendSession(7), 1);
}

TEST(kyDistReliableChannel, TheAcknowledgementReleasesTheQueueAtTheNextTickAndThePassesStayPaced)
{
    Rig rig(30);
    rig.feed(control(4, 1));
    for (unsigned int k = 1; k <= 30; ++k)
        EXPECT_EQ(rig.sendSession(k), 1);
    for (unsigned int k = 31; k <= 42; ++k)
        EXPECT_EQ(rig.sendSession(k), 0);
    rig.tap.drain();
    // Ticks while held send none of the queue.
    rig.tickAt(100.0);
    rig.tickAt(100.004);
    EXPECT_TRUE(ofChannel(parseAll(rig.tap.drain()), 2).empty());
    rig.feed(control(7, 1, longBytes(30)));
    EXPECT_EQ(rig.channel->getPendingCount(), 0u);
    // The tick after the acknowledgement releases the queue budget (10
    // messages of one fragment) without waiting for a 10 ms step, and the
    // rest goes out one pass interval later.
    rig.tickAt(100.005);
    std::vector<Unit> sent = ofChannel(parseAll(rig.tap.drain()), 2);
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent.front().index, 31u);
    EXPECT_EQ(sent.back().index, 40u);
    rig.tickAt(100.014);
    EXPECT_TRUE(ofChannel(parseAll(rig.tap.drain()), 2).empty());
    rig.tickAt(100.016);
    sent = ofChannel(parseAll(rig.tap.drain()), 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back().index, 42u);
    EXPECT_EQ(rig.channel->getPendingData(), 0u);
}

TEST(kyDistReliableChannel, WithNoPeerKnownNothingIsHeld)
{
    Rig rig(5);
    for (unsigned int k = 1; k <= 12; ++k)
        EXPECT_EQ(rig.sendSession(k), 1) << k;
    EXPECT_EQ(rig.channel->getPendingData(), 0u);
    EXPECT_TRUE(ofChannel(parseAll(rig.tap.drain()), 6).empty());
}

TEST(kyDistReliableChannel, ASilentPendingPeerIsDroppedAtThe22ndHousekeepingAndSendingResumes)
{
    Rig rig(5);
    kyMessageCapture capture(kAll);
    rig.tickAt(100.0);
    rig.fillAndHold();
    rig.tap.drain();
    for (unsigned int pass = 1; pass <= 22; ++pass) {
        SCOPED_TRACE(pass);
        rig.tickAt(100.0 + pass);
        const std::vector<Unit> sent = parseAll(rig.tap.drain());
        if (pass < 22) {
            EXPECT_EQ(ofChannel(sent, 6).size(), 1u);
            EXPECT_EQ(rig.channel->getPendingCount(), 1u);
            EXPECT_TRUE(capture.linesWith("Could not get data (timeout)").empty());
        } else {
            EXPECT_TRUE(ofChannel(sent, 6).empty());
            EXPECT_EQ(capture.linesWith("Could not get data (timeout) from instance").size(), 1u);
            EXPECT_EQ(capture.linesWith("Time from last accept = ").size(), 1u);
            EXPECT_EQ(rig.channel->getKnownInstanceCount(), 0u);
            // The queued message went out in the same tick.
            ASSERT_EQ(ofChannel(sent, 2).size(), 1u);
            EXPECT_EQ(ofChannel(sent, 2)[0].index, 6u);
        }
    }
    EXPECT_EQ(rig.channel->getPendingData(), 0u);
}

TEST(kyDistReliableChannel, AShutdownOfThePendingPeerReleasesTheSenderAtOnce)
{
    Rig rig(5);
    kyMessageCapture capture(kAll);
    rig.fillAndHold();
    rig.feed(control(8, 1));
    EXPECT_EQ(rig.channel->getPendingCount(), 0u);
    EXPECT_EQ(capture.linesWith("Instance ").size(), 1u);
    // The next send releases the queue in order.
    EXPECT_EQ(rig.sendSession(7), 1);
    const std::vector<Unit> sent = ofChannel(parseAll(rig.tap.drain()), 2);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[5].index, 6u);
}

TEST(kyDistReliableChannel, APeerTheServerEngineGaveUpIsRemoved)
{
    Rig rig(5);
    kyMessageCapture capture(kAll);
    rig.tickAt(100.0);
    rig.fillAndHold();
    EXPECT_EQ(rig.channel->getPendingCount(), 1u);
    kyDistInternals::kyDistAddPendingInstance(kPeer);
    rig.tickAt(101.0);
    // Asked a second time by another handler, the entry goes.
    kyDistInternals::kyDistProcessPendingInstance(kPeer, nullptr);
    EXPECT_EQ(capture.linesWith("Removing channel instance").size(), 1u);
    EXPECT_EQ(rig.channel->getPendingCount(), 0u);
    EXPECT_EQ(rig.channel->getKnownInstanceCount(), 0u);
}

// --- Serving resends ------------------------------------------------------------------

TEST(kyDistReliableChannel, TheReducerDoublesUnderRequestsAndHalvesWhenQuiet)
{
    Rig rig(50);
    rig.sendSession(1);
    rig.tickAt(100.0);
    EXPECT_EQ(rig.channel->getRequestResendReducer(), 1u);
    struct Step
    {
        unsigned int reducer, resend, queue;
    };
    const Step busy[] = {{2, 16, 5}, {4, 8, 3}, {8, 4, 2}, {16, 2, 1}, {30, 2, 1}, {30, 2, 1}};
    EXPECT_EQ(rig.channel->getResendBudget(), 31u);
    EXPECT_EQ(rig.channel->getQueueBudget(), 10u);
    double time = 100.0;
    for (const Step& step : busy) {
        rig.feed(resendRequest(1, 1));
        time += 0.5;
        rig.tickAt(time);
        EXPECT_EQ(rig.channel->getRequestResendReducer(), step.reducer);
        EXPECT_EQ(rig.channel->getResendBudget(), step.resend);
        EXPECT_EQ(rig.channel->getQueueBudget(), step.queue);
    }
    for (unsigned int reducer : {15u, 7u, 3u, 1u, 1u}) {
        time += 0.5;
        rig.tickAt(time);
        EXPECT_EQ(rig.channel->getRequestResendReducer(), reducer);
    }
}

TEST(kyDistReliableChannel, ResendsArePacedByTheBudgetPerPass)
{
    for (unsigned int requests : {1u, 3u}) {
        SCOPED_TRACE(requests);
        Rig rig(50);
        // A message of 40 fragments.
        EXPECT_EQ(rig.sendSession(1, 40), 40);
        rig.tickAt(100.0);
        rig.tap.drain();
        // requests - 1 requests in the half second before make the reducer 2.
        for (unsigned int k = 1; k < requests; ++k)
            rig.feed(resendRequest(2, 1));
        rig.tickAt(100.5);
        rig.feed(resendRequest(1, 3));
        std::vector<size_t> passes;
        rig.clock->onWait = [&] { passes.push_back(rig.tap.drain().size()); };
        rig.tickAt(100.6);
        rig.clock->onWait = nullptr;
        passes.push_back(rig.tap.drain().size());
        const unsigned int budget = requests == 1 ? 31 : 16;
        // Fragments 3 to 40 in passes of the budget, one pass every 10 ms.
        std::vector<size_t> expected;
        for (unsigned int left = 38; left > 0; left -= std::min(left, budget))
            expected.push_back(std::min(left, budget));
        EXPECT_EQ(passes, expected);
        EXPECT_EQ(rig.channel->getResendListLength(), 0u);
    }
}

TEST(kyDistReliableChannel, AResendFromTheRingCarriesTheBytesSentFirst)
{
    // The ring keeps the short last fragment at its own length: resent, both
    // fragments are the units that went out first.
    Rig rig(50);
    kyRefPointer<kyDistRemoteMessageSession> message = sessionMessage(body(1200, 5));
    EXPECT_EQ(rig.channel->send(message.get()), 2);
    const std::vector<Bytes> sent = rig.tap.drain();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_LE(sent[1].size(), kyDistSerializeMemoryData::SIZE / 2);
    EXPECT_EQ(message->getFragments().getLast()->getCapacity(), sent[1].size());
    message = nullptr;
    rig.tickAt(100.0);
    rig.tap.drain();
    rig.feed(resendRequest(1, 1));
    rig.tickAt(100.5);
    EXPECT_EQ(rig.tap.drain(), sent);
}

TEST(kyDistReliableChannel, ARequestOlderThanTheRingYieldsTheBufferIndexLimit)
{
    Rig rig(5);
    kyMessageCapture capture(kAll);
    for (unsigned int k = 1; k <= 12; ++k)
        rig.sendSession(k);
    rig.tickAt(100.0);
    rig.tap.drain();
    rig.feed(resendRequest(3, 1));
    rig.tickAt(100.1);
    const std::vector<Unit> sent = parseAll(rig.tap.drain());
    EXPECT_EQ(capture.linesWith("Resend request outside resend buffer. (5 entries, size = 5)").size(), 1u);
    EXPECT_EQ(capture.linesWith("Buffer index limit 8 transmitted").size(), 1u);
    const std::vector<Unit> limits = ofChannel(sent, 5);
    ASSERT_EQ(limits.size(), 1u);
    EXPECT_EQ(longAt(limits[0].payload), 8u);
    EXPECT_EQ(limits[0].destination, kPeer);
    std::vector<unsigned int> resent;
    for (const Unit& unit : ofChannel(sent, 2))
        resent.push_back(unit.index);
    EXPECT_EQ(resent, std::vector<unsigned int>({8, 9, 10, 11, 12}));
}

TEST(kyDistReliableChannel, RequestsBeyondTheSendIndexAreRefusedWithAWarning)
{
    Rig rig(5);
    kyMessageCapture capture(kAll);
    rig.sendSession(1);
    rig.feed(resendRequest(4, 1));
    rig.tickAt(100.0);
    EXPECT_EQ(capture.linesWith("Request of -2 messages from ").size(), 1u);
    EXPECT_EQ(rig.channel->getResendListLength(), 0u);
}

TEST(kyDistReliableChannel, AMessageWhoseNumberingFailedLeavesAnEmptySlotAnsweredWithALimit)
{
    Rig rig(5);
    kyMessageCapture capture(kAll);
    rig.sendSession(1);
    kyRefPointer<kyDistRemoteMessageServer> tooLong(new kyDistRemoteMessageServer(2));
    tooLong->setName(kyString(std::string(2000, 'n').c_str()));
    EXPECT_EQ(rig.channel->send(tooLong.get()), 0);
    EXPECT_EQ(rig.channel->getSendIndex(), 2u);
    rig.sendSession(3);
    rig.tap.drain();
    rig.tickAt(100.0);
    rig.tap.drain();
    rig.feed(resendRequest(1, 1));
    rig.tickAt(100.1);
    const std::vector<Unit> sent = parseAll(rig.tap.drain());
    // 1 is resent, 2 answered with a limit of 2, and 3 is 3 (not shifted).
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].channel, 2u);
    EXPECT_EQ(sent[0].index, 1u);
    EXPECT_EQ(sent[1].channel, 5u);
    EXPECT_EQ(longAt(sent[1].payload), 2u);
    EXPECT_EQ(sent[2].channel, 2u);
    EXPECT_EQ(sent[2].index, 3u);
}

// --- Two channels ---------------------------------------------------------------------

namespace kyDistReliableChannelTest {

/// A sender and a receiver on separate media: the test carries each unit
/// across, so it decides what is lost.
struct Link
{
    Rig from{5};
    Rig to{5};

    /// Carries every unit the sender sent to the receiver, except those
    /// drop answers true for; the messages the receiver completed.
    std::vector<kyRefPointer<kyDistRemoteMessage>> carry(const std::function<bool(const Unit&)>& drop = nullptr)
    {
        std::vector<kyRefPointer<kyDistRemoteMessage>> messages;
        for (const Bytes& unit : from.tap.drain()) {
            if (drop && drop(parse(unit)))
                continue;
            kyRefPointer<kyDistRemoteMessage> message = to.feed(unit);
            if (message.valid())
                messages.push_back(message);
        }
        return messages;
    }
    /// Carries the receiver's answers back.
    void answer()
    {
        for (const Bytes& unit : to.tap.drain())
            from.feed(unit);
    }
};

} // namespace kyDistReliableChannelTest

TEST(kyDistReliableChannel, TheReceiverGoesOnAfterTheLimitOfARequestOlderThanTheRing)
{
    Link link;
    kyMessageCapture capture(kAll);
    for (unsigned int k = 1; k <= 12; ++k)
        link.from.sendSession(k);
    // Only 1 and 2 arrive until 12, which shows the gap.
    EXPECT_EQ(link.carry([](const Unit& unit) { return unit.index > 2 && unit.index < 12; }).size(), 2u);
    // The receiver has sent nothing: its first request, with index 0, only
    // makes it known; the housekeeping asks again a second later.
    link.answer();
    EXPECT_EQ(link.from.channel->getResendListLength(), 0u);
    link.to.tickAt(101.5);
    link.answer();
    EXPECT_EQ(link.from.channel->getResendListLength(), 1u);
    link.from.tickAt(100.0);
    const std::vector<kyRefPointer<kyDistRemoteMessage>> messages = link.carry();
    EXPECT_EQ(capture.linesWith("Data lost from instance").size(), 1u);
    ASSERT_EQ(messages.size(), 4u);
    for (unsigned int k = 0; k < 4; ++k) {
        kyDistRemoteMessageSession* session = dynamic_cast<kyDistRemoteMessageSession*>(messages[k].get());
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(bodyOf(*session), body(995 - 200, 9 + k));
    }
}

TEST(kyDistReliableChannel, AWrappingIndexSendsASyncWithZeroAndGoesOnWithoutARequest)
{
    Link link;
    link.from.channel->setSendIndex(4294967294u);
    for (unsigned int k = 1; k <= 3; ++k)
        link.from.sendSession(k);
    const std::vector<Bytes> units = link.from.tap.drain();
    const std::vector<Unit> sent = parseAll(units);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].index, 4294967295u);
    EXPECT_EQ(sent[1].channel, 4u);
    EXPECT_EQ(sent[1].index, 0u);
    EXPECT_EQ(sent[2].index, 1u);
    EXPECT_EQ(sent[3].index, 2u);
    unsigned int delivered = 0;
    for (const Bytes& unit : units)
        delivered += link.to.feed(unit).valid();
    EXPECT_EQ(delivered, 3u);
    EXPECT_TRUE(ofChannel(parseAll(link.to.tap.drain()), 3).empty());

    // With the sync lost, message 1 still follows 4294967295.
    Link lossy;
    lossy.from.channel->setSendIndex(4294967294u);
    for (unsigned int k = 1; k <= 3; ++k)
        lossy.from.sendSession(k);
    EXPECT_EQ(lossy.carry([](const Unit& unit) { return unit.channel == 4; }).size(), 3u);
    EXPECT_TRUE(ofChannel(parseAll(lossy.to.tap.drain()), 3).empty());
}

TEST(kyDistReliableChannel, ServerPingsBetweenMessagesLeaveNoGapForAReceiverJoiningLate)
{
    // The receiver starts listening after the sender has sent some messages
    // (none: it first hears the sender's sync with index 0); the sender then
    // mixes server pings (type 1) into its messages, as the replicated
    // server engine does. Every message arrives and nothing is asked for.
    for (const unsigned int before : {0u, 3u, 7u}) {
        SCOPED_TRACE(before);
        Link link;
        kyMessageCapture capture(kAll);
        for (unsigned int k = 1; k <= before; ++k)
            link.from.sendSession(k);
        link.from.tap.drain();
        link.from.tickAt(100.0); // the index sync the receiver hears first
        EXPECT_TRUE(link.carry().empty());
        std::vector<unsigned int> classes;
        for (unsigned int k = 1; k <= 3; ++k) {
            kyRefPointer<kyDistRemoteMessageServer> ping(new kyDistRemoteMessageServer(1));
            EXPECT_EQ(link.from.channel->send(ping.get()), 1);
            link.from.sendSession(100 + k);
            for (const kyRefPointer<kyDistRemoteMessage>& message : link.carry())
                classes.push_back(message->getMessageClass());
        }
        EXPECT_EQ(classes, (std::vector<unsigned int>{1, 2, 1, 2, 1, 2}));
        link.to.tickAt(101.5);
        link.to.tickAt(103.0);
        EXPECT_TRUE(ofChannel(parseAll(link.to.tap.drain()), 3).empty());
        EXPECT_TRUE(capture.linesWith("Requesting resend").empty());
        kyDistRemoteInstanceIndex state;
        ASSERT_TRUE(link.to.channel->getInstanceIndex(kyDistGetCurrentInstanceID(), state));
        EXPECT_EQ(state.lastIndex, link.from.channel->getSendIndex());
        EXPECT_EQ(state.highestIndex, state.lastIndex);
    }
}

TEST(kyDistReliableChannel, UnderSeededFaultsEveryMessageArrivesOnceInOrder)
{
    struct Row
    {
        double loss, duplicate, reorder;
        unsigned int seed;
    };
    for (const Row& row : {Row{0.01, 0.01, 0.01, 1}, Row{0.05, 0.05, 0.05, 2}, Row{0.2, 0.05, 0.1, 3}, Row{0.05, 0.05, 0.05, 4}}) {
        SCOPED_TRACE(row.loss);
        auto medium = std::make_shared<TestMedium>();
        auto clock = std::make_shared<ManualClock>();
        kyRefPointer<kyDistRemoteChannel> sender(new kyDistRemoteChannel(20));
        kyRefPointer<kyDistRemoteChannel> receiver(new kyDistRemoteChannel(20));
        for (kyDistRemoteChannel* channel : {sender.get(), receiver.get()}) {
            channel->setClock(clock);
            ASSERT_TRUE(channel->setTransport(new TestTransport(medium), nullptr));
            ASSERT_TRUE(channel->open());
        }
        // The receiver makes itself known, so that the sender waits for it.
        receiver->onTick();
        sender->onTick();
        FaultPlan plan;
        plan.loss = row.loss;
        plan.duplicate = row.duplicate;
        plan.reorder = row.reorder;
        plan.seed = row.seed;
        // The last row damages datagrams too.
        plan.truncate = row.seed == 4 ? 0.05 : 0;
        medium->setPlan(plan);
        const unsigned int count = 300;
        unsigned int next = 0;
        std::vector<unsigned int> got;
        unsigned int rounds = 0;
        while (got.size() < count && rounds < 200000) {
            ++rounds;
            if (next < count && sender->getOutgoingCount() < 4) {
                const unsigned int fragments = 1 + next % 5;
                sender->send(sessionMessage(body(fragments * 995 - 200, next), std::to_string(next)).get());
                ++next;
            }
            kyRefPointer<kyDistRemoteMessage> message;
            while (receiver->receive(message))
                if (message.valid()) {
                    kyDistRemoteMessageSession* session = dynamic_cast<kyDistRemoteMessageSession*>(message.get());
                    ASSERT_NE(session, nullptr);
                    const unsigned int seed = static_cast<unsigned int>(std::stoul(session->getName().getString()));
                    ASSERT_EQ(bodyOf(*session), body((1 + seed % 5) * 995 - 200, seed));
                    got.push_back(seed);
                }
            while (sender->receive(message)) {
            }
            clock->advance(0.01);
            sender->onTick();
            receiver->onTick();
        }
        ASSERT_EQ(got.size(), count);
        for (unsigned int k = 0; k < count; ++k)
            ASSERT_EQ(got[k], k);
    }
}
