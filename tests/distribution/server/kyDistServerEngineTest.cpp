#include "kyDistInternals.h"
#include "kyDistServerTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace kyDistServerTestSupport;

typedef std::vector<std::string> Texts;

/// A copy named "srv" installed in the rig's engine.
struct Installed
{
    Installed(Rig& rig, int priority, const char* name = "srv")
        : implementation(kyString(name), static_cast<kyDistServerPriority>(priority))
    {
        EXPECT_TRUE(implementation.install(&rig.engine()));
    }
    kyDistServerImpl implementation;
};

/// A lone copy of priority 1 brought to the active role.
void becomeActive(Rig& rig, kyDistServerImpl& implementation)
{
    rig.advance(4.0);
    ASSERT_EQ(KY_DIST_SERVER_STATUS_ACTIVE, implementation.getStatus());
    takeNotifications(implementation);
    rig.channel().clearSent();
}

TEST(kyDistServerEngine, LoneCopyBecomesActiveAtItsFirstEvaluationAfterFourSeconds)
{
    kyMessageCapture capture(kAll);
    Rig rig;
    kyDistServerImpl implementation(kyString("srv"), KY_DIST_SERVER_PRIORITY_HIGH);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_NOT_INSTALLED, implementation.getStatus());
    ASSERT_TRUE(implementation.install(&rig.engine()));
    EXPECT_TRUE(implementation.isInstalled());
    EXPECT_EQ(KY_DIST_SERVER_STATUS_STARTING, implementation.getStatus());
    // The installation pings status 2 to every instance.
    const std::vector<Sent> first = rig.channel().sent();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(1u, first[0].type);
    EXPECT_TRUE(first[0].destination.isNull());
    EXPECT_EQ(2u, first[0].status);
    EXPECT_EQ(1, first[0].priority);
    EXPECT_EQ("srv", first[0].name);

    rig.advance(3.5);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_STARTING, implementation.getStatus());
    rig.advance(0.5);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_ACTIVE, implementation.getStatus());
    EXPECT_EQ(kyDistGetCurrentInstanceID(), implementation.getActiveInstance());
    // Status 2, then 3 and 4 in the same evaluation; it records itself
    // active (still in standby) before it takes the new status.
    EXPECT_EQ((Texts{"5:2", "5:3", "4:3", "5:4"}), takeNotifications(implementation));
    EXPECT_EQ(1u, capture.linesWith("'srv' server initialized").size());
    EXPECT_EQ(1u, capture.linesWith("'srv' server activated.").size());
    // Pings every 2 seconds carry the new status.
    rig.channel().clearSent();
    rig.advance(2.0);
    const std::vector<Sent> pings = sentOfType(rig.channel().sent(), 1);
    ASSERT_EQ(1u, pings.size());
    EXPECT_EQ(4u, pings[0].status);
}

TEST(kyDistServerEngine, PriorityZeroNeverBecomesActiveAndWarnsOnceWithoutAnActiveCopy)
{
    kyMessageCapture capture(kAll);
    Rig rig;
    Installed copy(rig, 0);
    rig.advance(20.0);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_STANDBY, copy.implementation.getStatus());
    EXPECT_TRUE(copy.implementation.getActiveInstance().isNull());
    EXPECT_EQ(1u, capture.linesWith("There is no active 'srv' server instance").size());

    // An active copy seen re-arms the warning; once it is gone for 15 s the
    // warning comes again, once.
    const kyDistInstanceID other = neighbour(1);
    rig.deliver(1, other, 4, 1);
    EXPECT_EQ(other, copy.implementation.getActiveInstance());
    rig.advance(1.0);
    rig.advance(13.0);
    EXPECT_EQ(1u, capture.linesWith("There is no active 'srv' server instance").size());
    rig.advance(16.0);
    EXPECT_EQ(2u, capture.linesWith("There is no active 'srv' server instance").size());
}

TEST(kyDistServerEngine, PriorityZeroPeerIsNoCandidateForAHandover)
{
    kyMessageCapture capture(kAll);
    Rig rig;
    Installed copy(rig, 1);
    becomeActive(rig, copy.implementation);
    // A better-ranked instance of priority 0 (a higher machine id) neither
    // takes over nor keeps the shut-down pending.
    rig.deliver(1, neighbour(1), 3, 0);
    rig.advance(1.0);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_ACTIVE, copy.implementation.getStatus());
    takeNotifications(copy.implementation);
    copy.implementation.beginShutdown();
    rig.settle();
    EXPECT_EQ(KY_DIST_SERVER_STATUS_LEAVING, copy.implementation.getStatus());
    EXPECT_TRUE(capture.linesWith("Shutdown is pending").empty());
    EXPECT_EQ((Texts{"4:0", "5:5"}), takeNotifications(copy.implementation));
}

struct RankCase : kyTestSupport::NamedRow
{
    int machineDelta;
    int processDelta;
    int peerPriority;
    bool ownWins;
};

const RankCase kRankCases[] = {
    {"HigherMachineWins", 1, 0, 1, false},
    {"LowerMachineLoses", -1, 0, 1, true},
    {"MachineBeforeProcess", -1, 5, 1, true},
    {"HigherProcessOnSameMachineWins", 0, 1, 1, false},
    {"LowerProcessOnSameMachineLoses", 0, -1, 1, true},
    {"HigherPriorityWinsOverInstance", -1, 0, 2, false},
    {"NegativePriorityIsBelowZero", 1, 0, -1, true},
};

class kyDistServerRank : public ::testing::TestWithParam<RankCase>
{
};

TEST_P(kyDistServerRank, TheBetterRankedStandbyCopyBecomesActive)
{
    const RankCase& row = GetParam();
    Rig rig;
    Installed copy(rig, 1);
    const kyDistInstanceID other = neighbour(row.machineDelta, row.processDelta);
    // The other copy pings status 3 throughout, as a standby copy does.
    for (int i = 0; i < 6; ++i) {
        rig.feed(1, other, 3, row.peerPriority);
        rig.advance(1.0);
    }
    EXPECT_EQ(row.ownWins ? KY_DIST_SERVER_STATUS_ACTIVE : KY_DIST_SERVER_STATUS_STANDBY,
              copy.implementation.getStatus());
    if (row.ownWins)
        EXPECT_EQ(kyDistGetCurrentInstanceID(), copy.implementation.getActiveInstance());
}

INSTANTIATE_TEST_SUITE_P(kyDistServerEngine, kyDistServerRank, ::testing::ValuesIn(kRankCases),
                         kyTestSupport::RowName());

TEST(kyDistServerEngine, ActiveCopyStepsDownForABetterRankedActiveCopy)
{
    kyMessageCapture capture(kAll);
    Rig rig;
    Installed copy(rig, 1);
    becomeActive(rig, copy.implementation);
    // A copy of higher priority joins in standby (this one stays active),
    // then announces itself active.
    const kyDistInstanceID better = neighbour(-1);
    rig.deliver(1, better, 3, 2);
    rig.advance(1.0);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_ACTIVE, copy.implementation.getStatus());
    rig.deliver(1, better, 4, 2);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_STANDBY, copy.implementation.getStatus());
    EXPECT_EQ(better, copy.implementation.getActiveInstance());
    const Texts notes = takeNotifications(copy.implementation);
    ASSERT_FALSE(notes.empty());
    EXPECT_NE(notes.end(), std::find(notes.begin(), notes.end(), "5:3"));
    EXPECT_EQ("4:4", notes.back());
    EXPECT_EQ(1u, capture.linesWith("'srv' server deactivated.").size());
}

TEST(kyDistServerEngine, NewcomerThatIsActiveGetsARequestSynchronizeOrARequestUpdate)
{
    Rig rig;
    Installed copy(rig, 1);
    becomeActive(rig, copy.implementation);
    // A lower-ranked copy that claims the active role is asked for an update
    // and this copy stays active.
    const kyDistInstanceID lower = neighbour(-1);
    rig.deliver(1, lower, 4, 1);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_ACTIVE, copy.implementation.getStatus());
    std::vector<Sent> requests = sentOfType(rig.channel().sent(), 4);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(lower, requests[0].destination);
    rig.deliver(5, lower, 3, 1);
    // A second end update was not asked for.
    kyMessageCapture capture(kAll);
    rig.deliver(5, lower, 3, 1);
    EXPECT_EQ(1u, capture.linesWith("Unexpected end update received from").size());

    // A better-ranked active newcomer: this copy steps down, records it and
    // asks it for a synchronize; after its end synchronize this copy, ranked
    // below it, stays in standby.
    const kyDistInstanceID better = neighbour(2);
    rig.channel().clearSent();
    rig.deliver(1, better, 4, 1);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_STANDBY, copy.implementation.getStatus());
    EXPECT_EQ(better, copy.implementation.getActiveInstance());
    requests = sentOfType(rig.channel().sent(), 2);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(better, requests[0].destination);
    rig.deliver(3, better, 4, 1);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_STANDBY, copy.implementation.getStatus());
}

TEST(kyDistServerEngine, HigherPriorityNewcomerTakesOverOnlyAfterTheSynchronize)
{
    // Answered at once, the newcomer takes over at its first evaluation;
    // while the synchronize is not answered it stays in standby for as long
    // as the active copy keeps pinging.
    for (bool answered : {true, false}) {
        kyMessageCapture capture(kAll);
        Rig rig;
        Installed copy(rig, 2);
        const kyDistInstanceID active = neighbour(1);
        rig.deliver(1, active, 4, 1);
        EXPECT_EQ(active, copy.implementation.getActiveInstance());
        const std::vector<Sent> requests = sentOfType(rig.channel().sent(), 2);
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(active, requests[0].destination);
        if (answered)
            rig.deliver(3, active, 4, 1);
        double elapsed = 0;
        while (copy.implementation.getStatus() != KY_DIST_SERVER_STATUS_ACTIVE && elapsed < 30) {
            rig.feed(1, active, 4, 1);
            rig.advance(0.5);
            elapsed += 0.5;
        }
        if (!answered) {
            EXPECT_EQ(KY_DIST_SERVER_STATUS_STANDBY, copy.implementation.getStatus());
            EXPECT_EQ(active, copy.implementation.getActiveInstance());
            EXPECT_TRUE(capture.linesWith("There is no active").empty());
            continue;
        }
        EXPECT_EQ(4.0, elapsed);
        EXPECT_EQ(kyDistGetCurrentInstanceID(), copy.implementation.getActiveInstance());
        // The old active copy steps down; this one stays active.
        rig.deliver(1, active, 3, 1);
        rig.advance(1.0);
        EXPECT_EQ(KY_DIST_SERVER_STATUS_ACTIVE, copy.implementation.getStatus());
        EXPECT_EQ(kyDistGetCurrentInstanceID(), copy.implementation.getActiveInstance());
    }
}

TEST(kyDistServerEngine, ActiveCopyPassesRequestSynchronizeToItsOwnerAndSendsTheEnd)
{
    kyMessageCapture capture(kAll);
    Rig rig;
    Installed copy(rig, 1);
    becomeActive(rig, copy.implementation);
    const kyDistInstanceID other = neighbour(-1);
    rig.deliver(1, other, 3, 1);
    rig.deliver(2, other, 3, 1);
    const std::vector<kyDistServerMessage> notes = takeMessages(copy.implementation);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(KY_DIST_SERVER_SYNCHRONIZE_REQUESTED, notes.back().getType());
    EXPECT_EQ(other, notes.back().getInstance());
    copy.implementation.endSynchronize(other);
    copy.implementation.endUpdate(other);
    rig.settle();
    const std::vector<Sent> ends = rig.channel().sent();
    ASSERT_EQ(1u, sentOfType(ends, 3).size());
    EXPECT_EQ(other, sentOfType(ends, 3)[0].destination);
    ASSERT_EQ(1u, sentOfType(ends, 5).size());
    // From an instance it does not know, and when not active, it only warns.
    rig.deliver(2, neighbour(-7), 3, 1);
    EXPECT_EQ(1u, capture.linesWith("Received request synchronize from unknown instance").size());
    rig.deliver(4, neighbour(-8), 3, 1);
    EXPECT_EQ(1u, capture.linesWith("Received request update from unknown instance").size());
    rig.deliver(3, other, 3, 1);
    EXPECT_EQ(1u, capture.linesWith("Unexpected end synchronize received from").size());
}

struct SilentCase : kyTestSupport::NamedRow
{
    unsigned int status;
    const char* message;
};

const SilentCase kSilentCases[] = {
    {"Standby", 3, "'srv' server instance '%s' is not responding or crashed"},
    {"Active", 4, "'srv' active server instance '%s' is not responding or crashed"},
};

class kyDistServerSilent : public ::testing::TestWithParam<SilentCase>
{
};

TEST_P(kyDistServerSilent, CopySilentForThirteenSecondsIsRemoved)
{
    const SilentCase& row = GetParam();
    kyMessageCapture capture(kAll);
    kyDistInternals::kyDistClearPendingInstances();
    Rig rig;
    Installed copy(rig, 1);
    const kyDistInstanceID other = neighbour(1);
    rig.deliver(1, other, row.status, 1);
    // An active newcomer was asked for a synchronize; its owner answers.
    if (row.status == 4)
        rig.deliver(3, other, row.status, 1);
    rig.advance(12.0);
    EXPECT_EQ(0u, kyDistInternals::kyDistGetPendingInstanceCount());
    takeNotifications(copy.implementation);
    rig.advance(1.0);
    const std::vector<kyDistServerMessage> notes = takeMessages(copy.implementation);
    const auto timeout = std::find_if(notes.begin(), notes.end(), [](const kyDistServerMessage& m) {
        return m.getType() == KY_DIST_SERVER_INSTANCE_TIMEOUT;
    });
    ASSERT_NE(notes.end(), timeout);
    EXPECT_EQ(other, timeout->getInstance());
    EXPECT_EQ(row.status, timeout->getStatus());
    char expected[200];
    std::snprintf(expected, sizeof(expected), row.message, other.asString().getString());
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const kyMessageCapture::Line& l) { return l.text == expected; });
    ASSERT_NE(lines.end(), line) << capture.text();
    EXPECT_EQ(row.status == 4 ? KY_MESSAGE_WARNING : KY_MESSAGE_NOTICE, line->level & 0xF000);
    EXPECT_TRUE(kyDistInternals::kyDistProcessPendingInstance(other, this));
    kyDistInternals::kyDistClearPendingInstances();
    // With the other copy gone this one takes the active role.
    rig.advance(1.0);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_ACTIVE, copy.implementation.getStatus());
}

INSTANTIATE_TEST_SUITE_P(kyDistServerEngine, kyDistServerSilent, ::testing::ValuesIn(kSilentCases),
                         kyTestSupport::RowName());

TEST(kyDistServerEngine, ShutdownOfTheActiveCopyHandsOverToAnotherCandidate)
{
    kyMessageCapture capture(kAll);
    Rig rig;
    Installed copy(rig, 1);
    const kyDistInstanceID other = neighbour(-1);
    rig.deliver(1, other, 3, 1);
    becomeActive(rig, copy.implementation);
    copy.implementation.beginShutdown();
    rig.settle();
    // The shut-down waits for the other copy: status 5 is pinged so that it
    // takes over, but the owner hears nothing yet and the active stays.
    EXPECT_EQ(1u, capture.linesWith("Shutdown is pending on server 'srv'").size());
    EXPECT_EQ(KY_DIST_SERVER_STATUS_LEAVING, copy.implementation.getStatus());
    const std::vector<Sent> pings = sentOfType(rig.channel().sent(), 1);
    ASSERT_FALSE(pings.empty());
    EXPECT_EQ(5u, pings.back().status);
    EXPECT_TRUE(takeNotifications(copy.implementation).empty());
    EXPECT_EQ(kyDistGetCurrentInstanceID(), copy.implementation.getActiveInstance());
    // The other copy announces itself active: the shut-down completes.
    rig.deliver(1, other, 4, 1);
    EXPECT_EQ(other, copy.implementation.getActiveInstance());
    EXPECT_EQ((Texts{"4:0", "5:5", "4:4"}), takeNotifications(copy.implementation));
    EXPECT_EQ(1u, capture.linesWith("'srv' server deactivated.").size());
}

TEST(kyDistServerEngine, ShutdownCompletesWhenTheLastOtherCandidateLeaves)
{
    Rig rig;
    Installed copy(rig, 1);
    const kyDistInstanceID other = neighbour(-1);
    rig.deliver(1, other, 3, 1);
    becomeActive(rig, copy.implementation);
    copy.implementation.beginShutdown();
    rig.settle();
    EXPECT_TRUE(takeNotifications(copy.implementation).empty());
    rig.deliver(1, other, 5, 1);
    EXPECT_EQ((Texts{"2:5", "4:0", "5:5"}), takeNotifications(copy.implementation));
}

TEST(kyDistServerEngine, LeavingPeerIsRemovedAndAStandbyCopyTakesOver)
{
    Rig rig;
    Installed copy(rig, 1);
    const kyDistInstanceID better = neighbour(1);
    rig.deliver(1, better, 4, 1);
    EXPECT_EQ(better, copy.implementation.getActiveInstance());
    // Answer the synchronize the newcomer asked for.
    rig.deliver(3, better, 4, 1);
    rig.advance(4.0);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_STANDBY, copy.implementation.getStatus());
    takeNotifications(copy.implementation);
    rig.deliver(1, better, 5, 1);
    rig.advance(0.5);
    EXPECT_EQ(KY_DIST_SERVER_STATUS_ACTIVE, copy.implementation.getStatus());
    const Texts notes = takeNotifications(copy.implementation);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ("2:5", notes.front());
    EXPECT_EQ("5:4", notes.back());
    // A copy that pings status 5 without being known is ignored.
    rig.deliver(1, neighbour(3), 5, 1);
    EXPECT_TRUE(takeNotifications(copy.implementation).empty());
}

TEST(kyDistServerEngine, SecondCopyOfANameIsRefusedWithStatusSix)
{
    Rig rig;
    Installed first(rig, 1);
    kyDistServerImpl second(kyString("srv"), KY_DIST_SERVER_PRIORITY_HIGH);
    kyDistClearLastError();
    EXPECT_FALSE(second.install(&rig.engine()));
    EXPECT_EQ(KY_DIST_ERROR_SERVER_INSTALL_FAILED, kyDistGetLastError().getErrorCode());
    EXPECT_EQ(KY_DIST_SERVER_STATUS_REFUSED, second.getStatus());
    EXPECT_FALSE(second.isInstalled());
    EXPECT_TRUE(first.implementation.isInstalled());
    // Another name is fine; the engine counts both.
    Installed other(rig, 1, "other");
    EXPECT_EQ(2u, rig.engine().getInstalledCount());
    // A copy runs in one engine at a time.
    Rig elsewhere;
    kyDistClearLastError();
    EXPECT_FALSE(first.implementation.install(&elsewhere.engine()));
    EXPECT_EQ(KY_DIST_ERROR_SERVER_ALREADY_INSTALLED, kyDistGetLastError().getErrorCode());
    EXPECT_EQ(&rig.engine(), first.implementation.getEngine());
    EXPECT_EQ(0u, elsewhere.engine().getInstalledCount());
    // Once the first copy is gone the second may take its place.
    ASSERT_TRUE(first.implementation.uninstall());
    EXPECT_EQ(KY_DIST_SERVER_STATUS_NOT_INSTALLED, first.implementation.getStatus());
    EXPECT_TRUE(second.install(&rig.engine()));
    EXPECT_EQ(KY_DIST_SERVER_STATUS_STARTING, second.getStatus());
}

TEST(kyDistServerEngine, UninstallPingsLeavingThenStatusOne)
{
    kyMessageCapture capture(kAll);
    Rig rig;
    Installed copy(rig, 1);
    becomeActive(rig, copy.implementation);
    ASSERT_TRUE(copy.implementation.uninstall());
    EXPECT_FALSE(copy.implementation.isInstalled());
    EXPECT_EQ(nullptr, copy.implementation.getEngine());
    EXPECT_EQ(KY_DIST_SERVER_STATUS_NOT_INSTALLED, copy.implementation.getStatus());
    const std::vector<Sent> pings = sentOfType(rig.channel().sent(), 1);
    ASSERT_EQ(1u, pings.size());
    EXPECT_EQ(5u, pings[0].status);
    EXPECT_EQ((Texts{"4:0", "5:5", "5:1"}), takeNotifications(copy.implementation));
    EXPECT_EQ(1u, capture.linesWith("Uninstalling 'srv' server.").size());
    // Uninstalling what is not installed answers true.
    EXPECT_TRUE(copy.implementation.uninstall());
}

TEST(kyDistServerEngine, StoppedEngineRefusesWithError55)
{
    kyRefPointer<TestChannel> channel(new TestChannel);
    kyDistServerEngine engine(channel.get());
    kyDistServerImpl implementation(kyString("srv"), KY_DIST_SERVER_PRIORITY_HIGH);
    kyDistClearLastError();
    EXPECT_FALSE(implementation.install(&engine));
    EXPECT_EQ(KY_DIST_ERROR_SERVER_ENGINE_NOT_STARTED, kyDistGetLastError().getErrorCode());
    EXPECT_FALSE(implementation.install(nullptr));
    EXPECT_EQ(KY_DIST_ERROR_SERVER_INSTALL_FAILED, kyDistGetLastError().getErrorCode());

    // Stopping the engine uninstalls its copies and closes the channel.
    engine.run(false);
    ASSERT_TRUE(implementation.install(&engine));
    EXPECT_TRUE(channel->isOpen());
    engine.stop(true);
    EXPECT_FALSE(implementation.isInstalled());
    EXPECT_EQ(KY_DIST_SERVER_STATUS_NOT_INSTALLED, implementation.getStatus());
    EXPECT_FALSE(channel->isOpen());
    EXPECT_TRUE(implementation.uninstall());
}

TEST(kyDistServerEngine, UnknownTypesAndStrayMessagesAreReported)
{
    kyMessageCapture capture(kAll);
    Rig rig;
    Installed copy(rig, 1);
    copy.implementation.postRequest(kyDistServerMessage(77, kyDistInstanceID(), 0));
    rig.settle();
    EXPECT_EQ(1u, capture.linesWith("Unknown server message type: 77.").size());
    rig.deliver(9, neighbour(1), 3, 1);
    EXPECT_EQ(1u, capture.linesWith("Unknown remote message type: 9.").size());
    // A session message on the server channel is dropped with a warning; a
    // server message for a name nobody installed is dropped silently.
    rig.channel().push(new kyDistRemoteMessage(KY_DIST_REMOTE_MESSAGE_SESSION, 1));
    rig.settle();
    EXPECT_EQ(1u, capture.linesWith("Server engine received a non-server message.").size());
    rig.deliver(1, neighbour(1), 3, 1, "nobody");
    EXPECT_TRUE(takeNotifications(copy.implementation).size() <= 1u);
    // The copy's own pings looped back by the transport are no other copy.
    rig.deliver(1, kyDistGetCurrentInstanceID(), 3, 1);
    EXPECT_TRUE(takeNotifications(copy.implementation).empty());
}

TEST(kyDistServerEngine, RefusedPingsWarnAfterTwelveSeconds)
{
    kyMessageCapture capture(kAll);
    Rig rig;
    Installed copy(rig, 1);
    rig.channel().setRefuse(true);
    rig.advance(11.5);
    EXPECT_TRUE(capture.linesWith("server ping on time").empty());
    rig.advance(1.0);
    const std::vector<std::string> late = capture.linesWith("Failed to send 'srv' server ping on time");
    ASSERT_FALSE(late.empty());
    EXPECT_NE(std::string::npos, late[0].find("(12.0 seconds since the last ping)")) << late[0];
    // Each refusal reports the channel's error: the periodic pings are tried
    // once in each ping period (at 2, 4, ... 12 s), not in every pass of the
    // engine, besides the two status changes at 4 s.
    EXPECT_EQ(8u, capture.linesWith("Channel is not open").size());
    EXPECT_EQ(1u, late.size());
    // Sending again, the next periodic ping (at 14 s) goes out and the
    // warnings stop.
    rig.channel().setRefuse(false);
    rig.advance(1.5);
    capture.clear();
    rig.advance(4.0);
    EXPECT_TRUE(capture.linesWith("server ping on time").empty());
    EXPECT_TRUE(capture.linesWith("Channel is not open").empty());
}

TEST(kyDistServerEngine, LongStallSkipsOneEvaluationInsteadOfTimingEveryoneOut)
{
    Rig rig;
    Installed copy(rig, 1);
    const kyDistInstanceID other = neighbour(1);
    rig.deliver(1, other, 3, 1);
    rig.advance(4.0);
    takeNotifications(copy.implementation);
    // The engine was held up for 20 s: its first evaluation afterwards is
    // skipped, so the peer's ping that waited in the channel counts first.
    rig.jump(20.0);
    EXPECT_TRUE(takeNotifications(copy.implementation).empty());
    rig.deliver(1, other, 3, 1);
    rig.advance(1.0);
    EXPECT_TRUE(takeNotifications(copy.implementation).empty());
}

TEST(kyDistServerEngine, DefaultClockIsMonotonicNotTheWallClock)
{
    // Seconds of the steady clock, not of the calendar: a step of the wall
    // clock must not silence or time out any copy.
    kyDistServerEngine engine(nullptr);
    const double steady =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(steady, engine.now(), 1.0);
    const double later = engine.now();
    EXPECT_LE(later - steady, 1.0);
}

TEST(kyDistServerEngine, WithoutAChannelCopiesAreLocal)
{
    kyMessageCapture capture(kAll);
    kyDistServerEngine engine(nullptr);
    engine.run(false);
    kyDistServerImpl implementation(kyString("local"), KY_DIST_SERVER_PRIORITY_HIGH);
    ASSERT_TRUE(implementation.install(&engine));
    EXPECT_EQ(KY_DIST_SERVER_STATUS_STARTING, implementation.getStatus());
    EXPECT_TRUE(kyTestSupport::eventually(
        [&] { return !capture.linesWith("Server engine has no remote channel. All servers will be local.").empty(); }));
    EXPECT_TRUE(implementation.uninstall());
    engine.stop(true);
}

} // namespace
