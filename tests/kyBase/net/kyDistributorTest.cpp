/*
 * Checks the distributor node's command handling: cutting frames out of a byte stream, the answers
 * and side effects of its handlers, its service loop, and the keys that decide which server it
 * connects to. Most tests build frames as bytes, put them in a FIFO queue and let pollCommands
 * dispatch them; a probe node lists what it was given, while two captures stand for the connection
 * and the channel and keep what the node sends. Sending goes through a queue, so the tests call
 * settle before they count captured frames. The clock offset and the key registry outlast a node,
 * so the fixture puts them back after each test.
 */
#include "kyDistributor.h"

#include "kyDistributorTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyKeyDatabase.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace {

// Without a payload the result is the bare header of 16 bytes, a number that the queue lengths
// expected further down rely on.
std::vector<unsigned char> nodeTestFrame(unsigned int code, const std::vector<unsigned char>& payload = {})
{
    return kyTestSupport::distributorFrameBytes(code, payload);
}

// Code and record are independent, so a test may send one kind of record under the code of
// another.
std::vector<unsigned char> nodeTestRecordFrame(unsigned int code, kySerializeData& record)
{
    return nodeTestFrame(code, kyTestSupport::distributorRecordBytes(record));
}

// An empty vector is skipped because its data() may be null.
void nodeTestPush(kySerializeAdapterQueue& queue, const std::vector<unsigned char>& bytes)
{
    if (!bytes.empty())
        queue.write(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Keeps the order of the frames, so one comparison checks which were seen, how many and in what
// sequence.
std::vector<unsigned int> nodeTestCodes(const std::vector<kyTestSupport::DistributorFrame>& frames)
{
    std::vector<unsigned int> codes;
    for (const kyTestSupport::DistributorFrame& f : frames)
        codes.push_back(f.code);
    return codes;
}

/// A node with its own temporary service directory; the key hives point into
/// it for the test's lifetime.
class kyDistributorNode : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Time commands shift the clock of the whole process, so the offset is saved here and
        // restored in TearDown.
        m_timeOffset = kyTime::getSystemTimeOffset();
        // Neither the connection nor the channel is attached yet; tests choose that through
        // connect and initialize.
        m_node = new kyTestSupport::DistributorProbe(m_directory.path());
        m_connection = new kyTestSupport::DistributorCapture;
        m_channel = new kyTestSupport::DistributorCapture;
    }
    void TearDown() override
    {
        // The node goes first and the flush follows, while both captures still exist to take
        // frames that were queued.
        m_node = nullptr;
        kyFlushDistributorCommands(20000);
        kyKeyDatabase::setLocalRegistry("");
        kyTime::setSystemTimeOffset(m_timeOffset);
    }

    /// Workers and a channel as onInitialize makes them (the channel then
    /// replaced by a capture).
    void initialize(unsigned int workers)
    {
        const std::string options = "-communication_url null:channel -workers " + std::to_string(workers);
        // A failed ASSERT leaves only this helper, not the test that called it. "null:channel"
        // lets the node open a channel without any network.
        ASSERT_TRUE(m_node->onInitialize(kyArgumentParser(options.c_str()), false));
        m_node->setChannel(m_channel.get());
    }
    void connect() { m_node->setConnection(m_connection.get()); }

    /// Dispatches frames given as bytes through pollCommands.
    bool feed(const std::vector<unsigned char>& bytes)
    {
        // Each call has a queue of its own, so an incomplete frame at the end of bytes is lost
        // with it. Tests that deliver a frame in parts keep their own queue instead.
        kyRefPointer<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
        nodeTestPush(*queue, bytes);
        return m_node->pollCommands(queue.get());
    }

    /// Waits until every frame the node queued has been written.
    void settle() { ASSERT_TRUE(kyFlushDistributorCommands(20000)); }

    // Must come before m_hives, which is initialized from its path.
    kyTempDirectory m_directory;
    kyTestSupport::DistributorHives m_hives{m_directory.path()};
    double m_timeOffset = 0.0;
    kyRefPointer<kyTestSupport::DistributorProbe> m_node;
    kyRefPointer<kyTestSupport::DistributorCapture> m_connection;
    kyRefPointer<kyTestSupport::DistributorCapture> m_channel;
};

// --- Frame reading -----------------------------------------------------------------------

TEST_F(kyDistributorNode, GarbageInFrontIsSkippedAndTwoFramesGoInOnePoll)
{
    m_node->m_record = true;
    // This run is longer than a whole header, so the reader cannot get past it by discarding a
    // single header's worth of bytes.
    std::vector<unsigned char> bytes = {1, 2, 3, 0xab, 0xde, 0xf1, 0x85, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    const std::vector<unsigned char> first = nodeTestFrame(18);
    const std::vector<unsigned char> second = nodeTestFrame(13, {'a', 0, 1, 2});
    bytes.insert(bytes.end(), first.begin(), first.end());
    bytes.insert(bytes.end(), second.begin(), second.end());
    EXPECT_TRUE(feed(bytes));
    ASSERT_EQ(nodeTestCodes(m_node->m_seen), (std::vector<unsigned int>{18, 13}));
    // The zero byte in the payload must come through: payloads are counted bytes, not text.
    EXPECT_EQ(m_node->m_seen[1].payload, (std::vector<unsigned char>{'a', 0, 1, 2}));
}

TEST_F(kyDistributorNode, AFrameInPiecesIsDispatchedOnceWhenComplete)
{
    m_node->m_record = true;
    kyDistributorCommandTime time;
    time.referenceTime = 5.0;
    // A time record under the work code: the probe only records the frame here, so what matters is
    // its size, 16 header bytes and 32 of payload.
    const std::vector<unsigned char> frame = nodeTestRecordFrame(KY_DISTRIBUTOR_WORK, time);
    kyRefPointer<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    // Byte by byte: no handler runs before the last byte, the partial
    // header stays in the adapter.
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        // The loop stops one byte short, so 47 of the 48 bytes go in one at a time with a poll
        // after each. An incomplete frame is no error: pollCommands keeps answering true.
        queue->write(frame[i]);
        ASSERT_TRUE(m_node->pollCommands(queue.get()));
        ASSERT_TRUE(m_node->m_seen.empty()) << i;
    }
    queue->write(frame.back());
    ASSERT_TRUE(m_node->pollCommands(queue.get()));
    ASSERT_EQ(m_node->m_seen.size(), 1u);
    EXPECT_EQ(m_node->m_seen[0].payload.size(), 32u);
    // Nothing is left over, so the frame was taken once and completely.
    EXPECT_EQ(queue->length(), 0u);
}

TEST_F(kyDistributorNode, ALongPayloadStillOnItsWayHoldsBackLaterFrames)
{
    m_node->m_record = true;
    kyRefPointer<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    std::vector<unsigned char> header = nodeTestFrame(KY_DISTRIBUTOR_WORK, std::vector<unsigned char>(100, 7));
    // The header still announces 100 payload bytes, but only 40 of them are kept.
    header.resize(16 + 40);
    nodeTestPush(*queue, header);
    nodeTestPush(*queue, nodeTestFrame(18));
    EXPECT_TRUE(m_node->pollCommands(queue.get()));
    EXPECT_TRUE(m_node->m_seen.empty());
    // The second frame's 16 bytes count towards the missing payload: 40 + 16 = 56 of 100, so the
    // reader goes on waiting. All 72 bytes stay in the queue, header included.
    EXPECT_EQ(queue->length(), 16u + 40u + 16u);
}

TEST_F(kyDistributorNode, OneBadFrameCostsOnlyThatFrame)
{
    m_node->m_record = true;
    const std::vector<unsigned char> good = nodeTestFrame(18);
    std::vector<unsigned char> damaged = good;
    // With this header byte inverted the frame is no longer recognised; it has no entry among the
    // expected codes.
    damaged[3] ^= 0xff;
    std::vector<unsigned char> unknownPayload = {'x', 'x'};
    // Writes the 64-bit frame mark, highest byte first, into the middle of a payload. The reader
    // must pass over it as data and not start a new frame there.
    for (int i = 7; i >= 0; --i)
        unknownPayload.push_back(static_cast<unsigned char>(KY_DISTRIBUTOR_FRAME_MARK >> (8 * i)));
    unknownPayload.push_back('y');
    std::vector<unsigned char> above = nodeTestFrame(18);
    // The last four header bytes become 0xfffffff0, a length far beyond the stream. The reader
    // must reject it; waiting for so much would block the good frames behind it.
    above[12] = 0xff;
    above[13] = 0xff;
    above[14] = 0xff;
    above[15] = 0xf0;
    std::vector<unsigned char> cut = nodeTestFrame(KY_DISTRIBUTOR_FILE_INFO, std::vector<unsigned char>(60, 'a'));
    // Announces 60 payload bytes and delivers 5. The missing 55 would be made up from the 16 bytes
    // of the next good frame and 39 of the time frame, yet both of those must still be seen.
    cut.resize(16 + 5);
    // A time record with 8 bytes more than it reads: the rest is dropped exactly.
    std::vector<unsigned char> longer(40, 0);

    // A good frame, code 18, follows every doubtful piece, so each recovery shows as an 18 of its
    // own in the result.
    std::vector<std::vector<unsigned char>> pieces = {
        {0, 1, 'g', 'a', 'r', 0xab, 0xde, 0xf1}, good, damaged, good,
        nodeTestFrame(KY_DISTRIBUTOR_PING_REQUEST, std::vector<unsigned char>(20, 0x5a)), good,
        nodeTestFrame(16, unknownPayload), good, above, good, cut, good,
        nodeTestFrame(KY_DISTRIBUTOR_TIME, longer), good};
    std::vector<unsigned char> stream;
    for (const auto& p : pieces)
        stream.insert(stream.end(), p.begin(), p.end());
    EXPECT_TRUE(feed(stream));
    // Seven good frames give the 18s; 1, 16 and 8 are the ping request, the frame with the mark in
    // its payload and the overlong time record. The damaged, oversized and cut frames are absent.
    EXPECT_EQ(nodeTestCodes(m_node->m_seen), (std::vector<unsigned int>{18, 18, 1, 18, 16, 18, 18, 18, 8, 18}));
}

TEST_F(kyDistributorNode, AHandlerThatFailsStopsThePollWithTheRestLeft)
{
    m_node->m_record = true;
    // Makes the probe's handler report failure for what it is given.
    m_node->m_answer = false;
    kyRefPointer<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    nodeTestPush(*queue, nodeTestFrame(18));
    nodeTestPush(*queue, nodeTestFrame(19));
    EXPECT_FALSE(m_node->pollCommands(queue.get()));
    EXPECT_EQ(m_node->m_seen.size(), 1u);
    // The first frame was consumed although its handler failed; the second, a bare header of 16
    // bytes, was not touched.
    EXPECT_EQ(queue->length(), 16u);
    EXPECT_FALSE(m_node->pollCommands(nullptr));
    // A whole frame is still waiting in the queue, so it is the adapter's error alone that makes
    // the poll fail.
    queue->setError("broken");
    EXPECT_FALSE(m_node->pollCommands(queue.get()));
}

// --- Handlers ----------------------------------------------------------------------------------

TEST_F(kyDistributorNode, PingsOfItsOwnAreIgnored)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    initialize(1);
    kyDistributorCommandPingRequest own;
    // The node tells its own pings by the sender id, so this request and ownReply below carry the
    // node's service id while the others carry a generated one.
    own.senderId = m_node->getServiceId();
    kyDistributorCommandPingRequest other;
    other.senderId = kyGUID::generateGUID();
    kyDistributorCommandPingReply ownReply;
    ownReply.senderId = m_node->getServiceId();
    ownReply.typeName = "own";
    kyDistributorCommandPingReply otherReply;
    otherReply.senderId = other.senderId;
    otherReply.typeName = "peer";
    otherReply.hostAddress = "10.0.0.1";
    otherReply.hostName = "far";
    otherReply.protocol = 127;
    std::vector<unsigned char> bytes = nodeTestRecordFrame(KY_DISTRIBUTOR_PING_REQUEST, own);
    for (auto* frame : {&other}) {
        const auto f = nodeTestRecordFrame(KY_DISTRIBUTOR_PING_REQUEST, *frame);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    for (auto* reply : {&ownReply, &otherReply}) {
        const auto f = nodeTestRecordFrame(KY_DISTRIBUTOR_PING_REPLY, *reply);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    EXPECT_TRUE(feed(bytes));
    settle();

    const auto replies = m_channel->framesOf(KY_DISTRIBUTOR_PING_REPLY);
    // Two requests went in and one reply came out, on the channel: the node's own request is not
    // answered.
    ASSERT_EQ(replies.size(), 1u);
    const auto reply = kyTestSupport::distributorReadRecord<kyDistributorCommandPingReply>(replies[0]);
    EXPECT_EQ(reply.protocol, 127u);
    EXPECT_EQ(kyTestSupport::text(reply.typeName), "kyDistributor");
    EXPECT_TRUE(reply.senderId == m_node->getServiceId());
    EXPECT_FALSE(reply.hostAddress.isEmpty());
    EXPECT_TRUE(m_connection->frames().empty());

    // The peer's reply is logged with type, address, host name and protocol, while the node's own
    // reply leaves no line.
    EXPECT_EQ(capture.linesWith("Reply from a 'peer' at 10.0.0.1 (far) : protocol 127").size(), 1u);
    EXPECT_TRUE(capture.linesWith("'own'").empty());
}

TEST_F(kyDistributorNode, TimeSetsTheClockEchoesAndBoosts)
{
    initialize(1);
    connect();
    kyDistributorCommandTime first;
    first.firstOffset = 1.5;
    first.referenceTime = 1000.0;
    first.secondOffset = 0.25;
    EXPECT_TRUE(feed(nodeTestRecordFrame(KY_DISTRIBUTOR_TIME, first)));
    // Without an echo time the new time is the reference plus both offsets: 1000 + 1.5 + 0.25 =
    // 1001.75. The tolerance covers the time that passes between dispatch and check.
    EXPECT_NEAR(kyTime::now().seconds(), 1001.75, 0.5);
    // A time command also starts a short response boost of at most 0.1 seconds, which runs out
    // without further calls.
    const double boost = m_node->getResponseBoostDuration();
    EXPECT_GT(boost, 0.0);
    EXPECT_LE(boost, 0.1);
    EXPECT_TRUE(kyTestSupport::eventually([&] { return m_node->getResponseBoostDuration() == 0.0; }));
    settle();
    auto echoes = m_connection->framesOf(KY_DISTRIBUTOR_TIME);
    ASSERT_EQ(echoes.size(), 1u);
    auto echo = kyTestSupport::distributorReadRecord<kyDistributorCommandTime>(echoes[0]);
    // The echo returns the server's reference time unchanged and adds the node's own system time,
    // so the server can send that back as echoTime.
    EXPECT_EQ(echo.referenceTime, 1000.0);
    EXPECT_NEAR(echo.echoTime, kyTime::systemSeconds(), 5.0);

    // With echoTime e the new time is referenceTime plus the seconds since e.
    kyDistributorCommandTime second;
    second.referenceTime = 5000.0;
    // Pretends the echo left two seconds ago, so the clock should read 5000 + 2 = 5002.
    second.echoTime = kyTime::systemSeconds() - 2.0;
    EXPECT_TRUE(feed(nodeTestRecordFrame(KY_DISTRIBUTOR_TIME, second)));
    EXPECT_NEAR(kyTime::now().seconds(), 5002.0, 0.5);

    m_node->setResponseBoostDuration(5.0);
    // The getter gives the time remaining, not the value set, so shortly after setting 5 it is
    // only checked to be above 4.
    EXPECT_GT(m_node->getResponseBoostDuration(), 4.0);
    m_node->setResponseBoostDuration(0.0);
    EXPECT_EQ(m_node->getResponseBoostDuration(), 0.0);
}

TEST_F(kyDistributorNode, CapabilitiesAllWorkersAndUnknown)
{
    initialize(3);
    connect();
    std::vector<unsigned char> bytes;
    // Capability 0 asks for all, 1 for the workers and 7 is unknown.
    for (unsigned int capability : {0u, 1u, 7u}) {
        kyDistributorCommandQueryCapability query;
        query.capability = capability;
        const auto f = nodeTestRecordFrame(KY_DISTRIBUTOR_QUERY_CAPABILITY, query);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    EXPECT_TRUE(feed(bytes));
    settle();
    const auto answers = m_connection->framesOf(KY_DISTRIBUTOR_CAPABILITY);
    // Three queries give two answers. The one for all consists of the worker count only, and the
    // unknown one is passed over without ending the poll.
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& frame : answers) {
        const auto answer = kyTestSupport::distributorReadRecord<kyDistributorCommandCapability>(frame);
        EXPECT_EQ(answer.capability, 1u);
        // The value is the worker count given to initialize.
        EXPECT_EQ(answer.value.getNumber(), 3.0);
    }
}

TEST_F(kyDistributorNode, AFrameWhoseRecordCannotBeReadIsDroppedAndTheNextOneServed)
{
    kyMessageCapture capture;
    initialize(1);
    connect();
    // A work record whose first value is of a kind no reader knows (0x7f):
    // reading it fails with the system's error, which once ended the process.
    std::vector<unsigned char> bytes = nodeTestFrame(
        KY_DISTRIBUTOR_WORK, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0x7f});
    // A proper query right behind the unreadable record shows that the reader finds the start of
    // the next frame after dropping one.
    kyDistributorCommandQueryCapability query;
    query.capability = KY_CAPS_WORKERS;
    const std::vector<unsigned char> next = nodeTestRecordFrame(KY_DISTRIBUTOR_QUERY_CAPABILITY, query);
    bytes.insert(bytes.end(), next.begin(), next.end());
    // A record that cannot be read counts as handled, so the poll still answers true.
    EXPECT_TRUE(feed(bytes));
    settle();
    EXPECT_EQ(m_connection->framesOf(KY_DISTRIBUTOR_CAPABILITY).size(), 1u);
    EXPECT_EQ(capture.linesWith("Dropped command 9: ").size(), 1u) << capture.text();
}

TEST_F(kyDistributorNode, CodesTheNodeDoesNotTakeAreLoggedAsUnknown)
{
    kyMessageCapture capture;
    initialize(1);
    connect();
    std::vector<unsigned char> bytes;
    for (unsigned int code : {4u, 7u, 10u, 11u, 19u}) {
        // The message names the payload length and not the code, so each frame gets a payload as
        // long as its code: code 7 carries 7 bytes and is found as "(len:7)".
        const auto f = nodeTestFrame(code, std::vector<unsigned char>(code, 1));
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    const auto marker = nodeTestFrame(18);
    bytes.insert(bytes.end(), marker.begin(), marker.end());
    EXPECT_TRUE(feed(bytes));
    for (unsigned int code : {4u, 7u, 10u, 11u, 19u})
        EXPECT_EQ(capture.linesWith("Unknown command (len:" + std::to_string(code) + ")").size(), 1u) << code;
    // The start-working marker behind them is answered.
    settle();
    EXPECT_EQ(m_connection->framesOf(KY_DISTRIBUTOR_WORKING_STARTED).size(), 1u);
}

TEST_F(kyDistributorNode, SendsWithoutConnection)
{
    initialize(2);
    // Alive, ping and worker count report that they could not be sent, whereas sendData and
    // sendDataRequest answer true even without a connection.
    EXPECT_FALSE(m_node->sendAlive());
    EXPECT_FALSE(m_node->sendPing());
    EXPECT_FALSE(m_node->sendCapsWorkers());
    EXPECT_TRUE(m_node->sendData("d", kyGUID(), kyDynamicType(1.0)));
    EXPECT_TRUE(m_node->sendDataRequest("r", kyGUID(), kyDynamicType()));
    // Handlers whose answer cannot go out leave the node running.
    kyDistributorCommandQueryCapability query;
    EXPECT_TRUE(feed(nodeTestRecordFrame(KY_DISTRIBUTOR_QUERY_CAPABILITY, query)));
    EXPECT_TRUE(feed(nodeTestFrame(18)));
    settle();
    EXPECT_TRUE(m_channel->frames().empty());

    connect();
    EXPECT_TRUE(m_node->sendAlive());
    EXPECT_TRUE(m_node->sendPing());
    EXPECT_TRUE(m_node->sendData("d", kyGUID(), kyDynamicType(1.0)));
    settle();
    // Only the three sends made after connecting appear, so the earlier data was not kept for
    // later delivery. sendPing puts out code 2, while a ping request is code 1.
    EXPECT_EQ(nodeTestCodes(m_connection->frames()), (std::vector<unsigned int>{11, 2, 14}));
}

TEST_F(kyDistributorNode, TheLoopPollsSendsAliveAndDropsALostConnection)
{
    connect();
    // The status is set before the thread starts, because the loop runs only while the service is
    // running.
    m_node->setStatus(KY_SERVICE_RUNNING);
    std::thread service([&] {
        m_node->process(kyArgumentParser("-communication_url null:channel -workers 1"), false);
    });
    // Alive frames every 100 passes, the first at once.
    EXPECT_TRUE(m_connection->waitFor(KY_DISTRIBUTOR_ALIVE, 2));
    // A remote read opened on the service thread gives null at once.
    kyDistributorCommandData record;
    // The probe opens a remote read while handling this data record, on the service thread. That
    // thread is also the one that would receive the answer, so waiting there could never succeed.
    m_connection->feed(nodeTestRecordFrame(KY_DISTRIBUTOR_DATA, record));
    m_connection->feed(nodeTestFrame(KY_DISTRIBUTOR_START_WORKING));
    // Frames are handled in order, so this answer proves that the data record before it is done
    // and the probe's results can be read.
    EXPECT_TRUE(m_connection->waitFor(KY_DISTRIBUTOR_WORKING_STARTED, 1));
    EXPECT_FALSE(m_node->m_ownReadOpened);
    EXPECT_GE(m_node->m_ownReadSeconds, 0.0);
    EXPECT_LT(m_node->m_ownReadSeconds, 5.0);
    // A connection at the end of its stream is lost.
    m_connection->setActive(false);
    // The loss is noticed by the loop on a later pass, so the test has to wait for it. The count
    // of 1 shows that it is reported once.
    EXPECT_TRUE(kyTestSupport::eventually([&] { return m_node->m_lost == 1; }));
    EXPECT_FALSE(m_node->getConnection().valid());
    // Lets process return; without it the join would wait forever.
    m_node->setStatus(KY_SERVICE_STOPPED);
    service.join();
}

TEST_F(kyDistributorNode, AChannelThatDoesNotOpenEndsTheBodyWithItsWarnings)
{
    kyMessageCapture capture;
    const std::string config = m_directory / "absent.xml";
    m_node->setStatus(KY_SERVICE_RUNNING);
    // Runs on the test's own thread, since process is expected to return by itself when the
    // channel cannot be opened.
    m_node->process(kyArgumentParser(("-config " + config + " -communication_url tcp:127.0.0.1:1").c_str()), false);
    m_node->setStatus(KY_SERVICE_STOPPED);
    EXPECT_EQ(capture.linesWith("Failed to set config file '" + config + "'").size(), 1u);
    // Both warnings appear, so a missing configuration file alone does not stop the start; the
    // channel does. The configured path is kept all the same, and no workers exist.
    EXPECT_EQ(capture.linesWith("Failed to open communication channel (tcp:127.0.0.1:1)").size(), 1u);
    EXPECT_EQ(kyTestSupport::text(m_node->getConfigURL()), config);
    EXPECT_FALSE(m_node->getWorkers().valid());
}

// --- Admission ----------------------------------------------------------------------------------

struct AdmissionCase : kyTestSupport::NamedRow
{
    const char* nameKey;       // "distributor/connection/<name>", null for absent
    // Text rather than a number, since it is pasted into the key name as it stands.
    const char* urlIndex;      // "connection/authorized/url[...]" holding the URL
    const char* connectionKey; // "connection/<name>", null for absent
    unsigned int protocol;
    bool connects;
};

// Each refused row breaks one condition: a name key that is missing or "no", an authorized URL at
// index 10, a missing connection key, or protocol 126 instead of the node's 127.
const AdmissionCase kAdmissionCases[] = {
    {"Admitted", "yes", "3", "yes", 127, true},
    {"NameKeyAbsent", nullptr, "1", "yes", 127, false},
    {"NameKeyNo", "no", "1", "yes", 127, false},
    {"UrlOnlyAboveNine", "yes", "10", "yes", 127, false},
    {"ConnectionKeyAbsent", "yes", "1", nullptr, 127, false},
    {"OlderProtocol", "yes", "1", "yes", 126, false},
};

class kyDistributorAdmission : public kyDistributorNode, public ::testing::WithParamInterface<AdmissionCase>
{
};

TEST_P(kyDistributorAdmission, KeysDecide)
{
    const AdmissionCase& row = GetParam();
    // Puts a different URL at index 1. The admitted row has its URL at index 3, so the search must
    // go on past an entry that does not match; rows using index 1 overwrite this one.
    kyKeyDatabase::setUserKey("connection/authorized/url[1]", "null:other", kyString(), 0);
    if (row.nameKey)
        kyKeyDatabase::setUserKey("distributor/connection/srv", row.nameKey, kyString(), 0);
    kyKeyDatabase::setUserKey(kyString::formatString("connection/authorized/url[%s]", row.urlIndex), "null:srv",
                              kyString(), 0);
    if (row.connectionKey)
        kyKeyDatabase::setUserKey("connection/srv", row.connectionKey, kyString(), 0);

    kyDistributorCommandServerId id;
    id.serverName = "srv";
    id.serverURL = "null:srv";
    id.protocol = row.protocol;
    // A refused server is no error, so the poll answers true in every row.
    EXPECT_TRUE(feed(nodeTestRecordFrame(KY_DISTRIBUTOR_SERVER_ID, id)));
    EXPECT_EQ(m_node->getConnection().valid(), row.connects);

    if (row.connects) {
        // A second server while connected is ignored.
        kyRefPointer<kySerializeAdapter> first = m_node->getConnection();
        // The second server gets all the keys it needs, leaving the existing connection as the
        // only reason to ignore it.
        kyKeyDatabase::setUserKey("distributor/connection/two", "yes", kyString(), 0);
        kyKeyDatabase::setUserKey("connection/authorized/url[2]", "null:two", kyString(), 0);
        kyKeyDatabase::setUserKey("connection/two", "yes", kyString(), 0);
        id.serverName = "two";
        id.serverURL = "null:two";
        EXPECT_TRUE(feed(nodeTestRecordFrame(KY_DISTRIBUTOR_SERVER_ID, id)));
        EXPECT_EQ(m_node->getConnection().get(), first.get());
    }
}

INSTANTIATE_TEST_SUITE_P(kyDistributor, kyDistributorAdmission, ::testing::ValuesIn(kAdmissionCases),
                         kyTestSupport::RowName());

TEST_F(kyDistributorNode, AKeyFileTheServerNamedAdmitsNoServer)
{
    kyMessageCapture capture;
    // Two of the three keys are set locally. The missing one, the name key, is what the served
    // file tries to supply.
    kyKeyDatabase::setUserKey("connection/authorized/url[1]", "null:evil", kyString(), 0);
    kyKeyDatabase::setUserKey("connection/evil", "yes", kyString(), 0);
    // The file gives the name key that the local keys leave out.
    std::ofstream(m_directory / "served.xml", std::ios::binary)
        << "<?xml version='1.0'?><config><TolvaneSDK><distributor><connection><evil>yes</evil>"
           "</connection></distributor></TolvaneSDK></config>";
    connect();
    kyDistributorCommandConfiguration configuration;
    configuration.url = "served.xml";
    configuration.relative = 1;
    EXPECT_TRUE(feed(nodeTestRecordFrame(KY_DISTRIBUTOR_CONFIGURATION, configuration)));
    // Proves that the file was loaded and its key is visible; otherwise the refusal below could
    // simply mean that nothing had been read.
    EXPECT_EQ(kyTestSupport::text(kyKeyDatabase::getUserKey("distributor/connection/evil")), "yes");

    // The server is lost; the next server id must not be admitted through
    // the file.
    m_node->setConnection(nullptr);
    kyDistributorCommandServerId id;
    id.serverName = "evil";
    id.serverURL = "null:evil";
    id.protocol = 127;
    EXPECT_TRUE(feed(nodeTestRecordFrame(KY_DISTRIBUTOR_SERVER_ID, id)));
    EXPECT_FALSE(m_node->getConnection().valid());

    // Key files outside the service directory are refused.
    for (const char* url : {"../keys.xml", "/etc/keys.xml", "file:/tmp/keys.xml"}) {
        configuration.url = url;
        EXPECT_TRUE(feed(nodeTestRecordFrame(KY_DISTRIBUTOR_CONFIGURATION, configuration)));
        EXPECT_EQ(capture.linesWith(std::string("Refused file url:") + url).size(), 1u) << url;
    }
    // A plain name inside the service directory passes the check and fails only on loading, hence
    // the other message with the full path.
    configuration.url = "missing.xml";
    EXPECT_TRUE(feed(nodeTestRecordFrame(KY_DISTRIBUTOR_CONFIGURATION, configuration)));
    EXPECT_EQ(capture.linesWith("Failed to set config file '" + (m_directory / "missing.xml") + "'").size(), 1u);
}

} // namespace
