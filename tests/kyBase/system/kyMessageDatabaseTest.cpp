/*
 * Sends messages through the hub with a database registered and checks what the database stores,
 * returns and dumps. Queries go from sender to exact level to index, and out-of-range questions
 * are expected to give zero or empty answers. Dump tests write to a temporary file and compare its
 * bytes with text rebuilt from the stored times. The last two tests work without the fixture: one
 * lets messages through to the console, the other stores from four threads while a fifth queries.
 */
#include "kyMessageDatabase.h"

#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapter.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A database that does not pass messages on to the console, inside a
/// capture that restores the hub afterwards (the capture sees nothing once
/// the database is registered after it... both receive every message).
class kyMessageDatabaseFixture : public ::testing::Test
{
protected:
    // Declared first, so it is destroyed last and the database goes away while the capture still
    // stands. The low threshold lets the debug, notice and warning messages of these tests
    // through.
    kyMessageCapture m_capture{KY_MESSAGE_MEMORY};
    kyMessageDatabase m_database{false};
};

// Returns the dump as raw bytes, zeros included. An empty sender or a level of 0 selects
// everything, as DumpBytes shows.
std::string messageDatabaseDump(kyMessageDatabase& database, const kyString& sender, kyMessageLevel level)
{
    kyTempDirectory directory;
    const std::string path = directory / "dump.bin";
    {
        // The inner block drops this reference to the adapter before the file is read back below.
        kyRefPointer<kySerializeAdapter> stream(kySerializeAdapter::getURLAdapter(kyString(path.c_str()), KY_SERIALIZE_OUTPUT));
        database.dumpMessages(sender, level, stream.get());
    }
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The dump ends its headers and entries with a zero byte, so expected pieces need one too.
std::string messageDatabasePiece(const std::string& text)
{
    // Appending the literal "\0" would add nothing, because it reads as an empty C string; the
    // count constructor adds a real zero.
    return text + std::string(1, '\0');
}

TEST_F(kyMessageDatabaseFixture, StoresBySenderAndExactLevel)
{
    // The two clock readings bracket the sends, so a stored time can be checked without knowing it
    // exactly.
    const double before = kyTime::systemSeconds();
    kyMessage::message("A", KY_MESSAGE_NOTICE, "a%d", 1);
    kyMessage::message("A", KY_MESSAGE_NOTICE, "a%d", 2);
    // The flag stays part of the stored level: 0x3000 with 0x200 gives 0x3200, a level apart from
    // the plain notices.
    kyMessage::message("A", KY_MESSAGE_NOTICE | KY_MESSAGE_NO_TRANSLATION, "a3");
    kyMessage::message("B", KY_MESSAGE_WARNING, "b1");
    // A text given straight to the database is filed under the sender "-MDB-" at debug level.
    m_database.message("direct");
    const double after = kyTime::systemSeconds();

    EXPECT_EQ(m_database.getNumberOfSenders(), 3u);
    std::vector<std::string> senders;
    for (unsigned int i = 0; i < 3; ++i)
        senders.push_back(kyTestSupport::text(m_database.getSender(i)));
    // Sorted because the test does not rely on the order in which senders are listed; the levels
    // below are treated likewise.
    std::sort(senders.begin(), senders.end());
    EXPECT_EQ(senders, (std::vector<std::string>{"-MDB-", "A", "B"}));

    EXPECT_EQ(m_database.getNumberOfLevels("A"), 2u);
    std::vector<kyMessageLevel> levels = {m_database.getMessageLevel("A", 0), m_database.getMessageLevel("A", 1)};
    std::sort(levels.begin(), levels.end());
    EXPECT_EQ(levels, (std::vector<kyMessageLevel>{0x3000, 0x3200}));
    EXPECT_EQ(m_database.getNumberOfMessages("A", KY_MESSAGE_NOTICE), 2u);
    EXPECT_EQ(kyTestSupport::text(m_database.getMessage("A", KY_MESSAGE_NOTICE, 0)), "a1");
    EXPECT_EQ(kyTestSupport::text(m_database.getMessage("A", KY_MESSAGE_NOTICE, 1)), "a2");
    EXPECT_EQ(kyTestSupport::text(m_database.getMessage("A", 0x3200, 0)), "a3");
    EXPECT_EQ(kyTestSupport::text(m_database.getMessage("-MDB-", KY_MESSAGE_DEBUG, 0)), "direct");
    const double time = m_database.getMessageTime("B", KY_MESSAGE_WARNING, 0);
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
}

TEST_F(kyMessageDatabaseFixture, AnswersZeroOrEmptyOutOfRange)
{
    // With one sender, one level and one message stored, index 1 is the first invalid index in
    // each list.
    kyMessage::message("A", KY_MESSAGE_NOTICE, "only");
    EXPECT_EQ(kyTestSupport::text(m_database.getSender(1)), "");
    EXPECT_EQ(m_database.getNumberOfLevels("nobody"), 0u);
    // Level 0 is the answer for "no such level", whether the index or the sender is unknown.
    EXPECT_EQ(m_database.getMessageLevel("A", 1), 0);
    EXPECT_EQ(m_database.getMessageLevel("nobody", 0), 0);
    EXPECT_EQ(m_database.getNumberOfMessages("A", KY_MESSAGE_WARNING), 0u);
    EXPECT_EQ(kyTestSupport::text(m_database.getMessage("A", KY_MESSAGE_NOTICE, 1)), "");
    EXPECT_EQ(m_database.getMessageTime("A", KY_MESSAGE_NOTICE, 1), 0.0);
    EXPECT_EQ(kyTestSupport::text(m_database.getMessage("nobody", KY_MESSAGE_NOTICE, 0)), "");
    EXPECT_EQ(m_database.getMessageTime("A", KY_MESSAGE_WARNING, 0), 0.0);
}

TEST_F(kyMessageDatabaseFixture, EnableAndClear)
{
    m_database.enable(false);
    kyMessage::message("A", KY_MESSAGE_NOTICE, "dropped");
    // A message sent while disabled leaves no trace, not even an entry for its sender.
    EXPECT_EQ(m_database.getNumberOfSenders(), 0u);
    m_database.enable(true);
    kyMessage::message("A", KY_MESSAGE_NOTICE, "kept");
    EXPECT_EQ(m_database.getNumberOfMessages("A", KY_MESSAGE_NOTICE), 1u);
    m_database.clearMessages();
    // Clearing removes the senders as well as their texts, so the count falls from 1 to 0.
    EXPECT_EQ(m_database.getNumberOfSenders(), 0u);
    EXPECT_EQ(kyTestSupport::text(m_database.getMessage("A", KY_MESSAGE_NOTICE, 0)), "");
}

TEST_F(kyMessageDatabaseFixture, DumpBytes)
{
    kyMessage::message("A", KY_MESSAGE_NOTICE, "first");
    kyMessage::message("A", KY_MESSAGE_NOTICE, "second");
    const std::string format = "%4d-%02d-%02d %02d:%02d:%02d";
    // Builds an expected entry from the stored time, not from the current clock, so a second that
    // passes between sending and dumping cannot break the comparison.
    auto entry = [&](const char* text, unsigned int index) {
        const double time = m_database.getMessageTime("A", KY_MESSAGE_NOTICE, index);
        return messageDatabasePiece(kyTestSupport::text(kyTime(time).asString(format.c_str())) + " - " + text + "\n");
    };
    const std::string sender = messageDatabasePiece("\n--- Sender: A --------------------------------\n");
    // The number in parentheses is the count of messages at that level, here "first" and "second".
    const std::string level = messageDatabasePiece("\n--- Level: 0x3000 (2) -------------------------\n\n");
    const std::string expected = sender + level + entry("first", 0) + entry("second", 1);
    EXPECT_EQ(messageDatabaseDump(m_database, "A", 0), expected);
    EXPECT_EQ(messageDatabaseDump(m_database, "", KY_MESSAGE_NOTICE), expected);
    EXPECT_EQ(messageDatabaseDump(m_database, "", 0), expected);
    // A level the sender lacks: its sender piece alone.
    EXPECT_EQ(messageDatabaseDump(m_database, "A", KY_MESSAGE_WARNING), sender);
    EXPECT_EQ(messageDatabaseDump(m_database, "nobody", 0), "");
    // A null stream has nothing to compare; the call merely has to return.
    m_database.dumpMessages("", 0, nullptr);
}

TEST_F(kyMessageDatabaseFixture, DumpOfSeveralSendersAndLevels)
{
    kyMessage::message("A", KY_MESSAGE_NOTICE, "n");
    kyMessage::message("A", KY_MESSAGE_WARNING, "w");
    kyMessage::message("B", KY_MESSAGE_WARNING, "b");
    const std::string all = messageDatabaseDump(m_database, "", 0);
    // Sizes are compared instead of bytes, since the order of the two senders is left open. Equal
    // sums show that a full dump adds nothing around the parts.
    EXPECT_EQ(all.size(), messageDatabaseDump(m_database, "A", 0).size() + messageDatabaseDump(m_database, "B", 0).size());
    // The explicit length 51 keeps the final zero byte in the searched text; without it the string
    // would end before that zero.
    EXPECT_NE(all.find(std::string("\n--- Level: 0x4000 (1) -------------------------\n\n\0", 51)), std::string::npos);
    EXPECT_NE(all.find(" - w\n"), std::string::npos);
    EXPECT_NE(all.find(" - b\n"), std::string::npos);
}

TEST(kyMessageDatabase, PassesEveryMessageToTheConsoleReceiver)
{
    kyMessageCapture capture;
    ::testing::internal::CaptureStdout();
    {
        // Built without the false argument, this database hands messages on to the console as well
        // as storing them.
        kyMessageDatabase database;
        kyMessage::message(KY_MESSAGE_NOTICE, "shown on the console");
        // A message sent without a sender is filed under "TolvaneSDK".
        EXPECT_EQ(database.getNumberOfMessages("TolvaneSDK", KY_MESSAGE_NOTICE), 1u);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\rTolvaneSDK Notice::shown on the console\n"), std::string::npos) << out;
}

TEST(kyMessageDatabase, StoresFromThreadsWhileQueried)
{
    kyMessageCapture capture;
    kyMessageDatabase database(false);
    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load()) {
            // The count is read again in each round because writers may add senders meanwhile.
            // Nothing is cleared here, so an index once valid stays valid.
            for (unsigned int i = 0; i < database.getNumberOfSenders(); ++i) {
                const kyString sender = database.getSender(i);
                const unsigned int count = database.getNumberOfMessages(sender, KY_MESSAGE_NOTICE);
                if (count > 0) {
                    // Messages are only added during this test, so count - 1 still names a stored
                    // message even if more have arrived since.
                    EXPECT_FALSE(database.getMessage(sender, KY_MESSAGE_NOTICE, count - 1).isEmpty());
                }
            }
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            // One sender per thread keeps that thread's messages in their own sequence, which the
            // final check of the last text needs.
            const kyString sender = kyString::formatString("T%d", t);
            for (int i = 0; i < perThread; ++i)
                kyMessage::message(sender, KY_MESSAGE_NOTICE, "m%d", i);
        });
    for (std::thread& writer : writers)
        writer.join();
    // Set after the writers have been joined, so the reader keeps querying for as long as they
    // store.
    done = true;
    reader.join();
    EXPECT_EQ(database.getNumberOfSenders(), static_cast<unsigned int>(threads));
    for (int t = 0; t < threads; ++t) {
        const kyString sender = kyString::formatString("T%d", t);
        ASSERT_EQ(database.getNumberOfMessages(sender, KY_MESSAGE_NOTICE), static_cast<unsigned int>(perThread));
        // Index 499 must hold "m499": nothing was lost, and the last text sent is the last one
        // stored.
        EXPECT_EQ(database.getMessage(sender, KY_MESSAGE_NOTICE, perThread - 1),
                  kyString::formatString("m%d", perThread - 1));
    }
}

} // namespace
