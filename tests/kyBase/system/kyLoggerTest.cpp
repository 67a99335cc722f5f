/*
 * Checks the lines kyLogger writes, both those passed to it directly and those it receives as a
 * registered kyMessage receiver. The output goes to files in temporary directories, to in-memory
 * streams served for a test URL scheme, or to a local datagram socket, and is then read back and
 * compared. A kyMessageCapture created before the logger records what the logger reports about
 * itself, since those reports go to the other receivers and not into its own output. Order of
 * construction matters throughout: the scheme, capture or listener comes before the logger and so
 * outlives it.
 */
#include "kyLogger.h"

#include "kyFileTestSupport.h"
#include "kyGUID.h"
#include "kyKeyDatabase.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapter.h"
#include "kySerializeURLFactory.h"
#include "kySocket.h"
#include "kyTestSupport.h"
#include "kyTime.h"
#include "kyUdpPortLock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads the file as raw bytes, so line ends are compared exactly as the logger wrote them.
std::string loggerFileText(const std::string& path)
{
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Uses the layout of the logger's own time stamp, so the two can be compared as text.
std::string loggerNow()
{
    return kyTestSupport::text(kyTime::now(false).asString("%4d-%02d-%02d %02d:%02d:%02d"));
}

/// An output stream in memory whose writes can be held at a gate: the
/// first write waits until the test opens it, so that a logger is caught in
/// the middle of a line.
class LoggerTestStream : public kySerializeAdapter
{
public:
    // Returns a copy made under the lock, because a logger on another thread may be appending at
    // the same time.
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    // Affects one write only. Call it after the logger is constructed, or a write made during
    // construction could be the one that is held.
    void holdNextWrite() { m_hold = true; }
    // The two signals run in opposite directions: the writing thread raises "writing" once it has
    // reached the gate, and the test raises "release" to let it go on.
    kyTestSupport::Signal writing;
    kyTestSupport::Signal release;

protected:
    void write_imp(const unsigned char* data, unsigned int len) override
    {
        // exchange tests and clears the flag in one step, so exactly one write stops here even if
        // several threads arrive together. The wait comes before the mutex is taken; otherwise
        // text() would block for as long as the gate is closed.
        if (m_hold.exchange(false)) {
            writing.raise();
            release.waitFor();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(reinterpret_cast<const char*>(data), len);
    }
    // Single bytes go through the buffer version, so the gate and the lock apply to them too.
    void write_imp(unsigned char value) override { write_imp(&value, 1); }
    // The stream is for output only; this override just satisfies the interface.
    unsigned char read_imp() override { return 0; }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
    std::atomic<bool> m_hold{false};
};

/// Serves "kylogtest:" URLs with LoggerTestStream objects and keeps each one.
class LoggerTestStreams : public kySerializeURLManagerInterface
{
public:
    // Gives back the reference taken for each stream in getURLAdapter.
    ~LoggerTestStreams() override
    {
        for (LoggerTestStream* stream : m_streams)
            stream->unref();
    }

    // Each call makes a new stream, whatever the URL, so count() tells how often loggers have
    // opened one and the index follows the order of opening. The extra reference keeps a stream
    // readable after its logger has dropped it for a new one.
    kySerializeAdapter* getURLAdapter(const kyString&, kySerializeAction, unsigned long long, const kyString&,
                                      kyString*, kySerializeAdapterError*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_streams.push_back(new LoggerTestStream());
        m_streams.back()->ref();
        return m_streams.back();
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_streams.size();
    }
    // The reference stays valid after the lock is released: the vector holds pointers, and the
    // streams keep their reference until this object is destroyed. An index that was never opened
    // makes at() throw.
    LoggerTestStream& stream(std::size_t index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return *m_streams.at(index);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LoggerTestStream*> m_streams;
};

/// Registers a LoggerTestStreams for "kylogtest:" while it lives.
class LoggerTestScheme
{
public:
    // Takes its own reference before registering, so the manager stays alive for operator-> until
    // the destructor.
    LoggerTestScheme() : m_streams(new LoggerTestStreams())
    {
        m_streams->ref();
        kySerializeAdapter::registerURLManager("kylogtest:", m_streams);
    }
    // Unregisters first, so that no URL can be sent to the manager once this reference is gone.
    ~LoggerTestScheme()
    {
        kySerializeAdapter::unregisterURLManager("kylogtest:", m_streams);
        m_streams->unref();
    }
    // A copy would unregister the manager and give up the same reference a second time.
    LoggerTestScheme(const LoggerTestScheme&) = delete;
    LoggerTestScheme& operator=(const LoggerTestScheme&) = delete;
    LoggerTestStreams* operator->() const { return m_streams; }

private:
    LoggerTestStreams* m_streams;
};

// --- Line format --------------------------------------------------------------------------

struct LoggerLineRow : kyTestSupport::NamedRow
{
    // One message and the line it must produce; machine is passed to the logger and adds the
    // machine number after the time.
    kyMessageLevel level;
    const char* text;
    bool machine;
    const char* expected; ///< everything after the time (and machine number)
};

// Levels with a name give two spaces, the name and "::". Others give one space and the level in
// decimal directly before the text: 0x4200 is 16896 and 0x3001 is 12289, so a sub-level of a named
// level does not inherit its name.
const LoggerLineRow kLoggerLineCases[] = {
    {{"Notice"}, KY_MESSAGE_NOTICE, "hello", false, " TolvaneSDK  Notice::hello\n"},
    {{"NoticeWithMachine"}, KY_MESSAGE_NOTICE, "hello", true, " TolvaneSDK  Notice::hello\n"},
    {{"Perf"}, KY_MESSAGE_PERFORMANCE, "fast", false, " TolvaneSDK  Perf::fast\n"},
    {{"Always"}, KY_MESSAGE_ALWAYS, "x", false, " TolvaneSDK  Always::x\n"},
    {{"WarningNotTranslated"}, 0x4200, "text", false, " TolvaneSDK Level(16896)text\n"},
    {{"NoticeSubLevel"}, 0x3001, "sub", false, " TolvaneSDK Level(12289)sub\n"},
};

class kyLoggerLine : public ::testing::TestWithParam<LoggerLineRow>
{
};

TEST_P(kyLoggerLine, IsByteExact)
{
    const LoggerLineRow& row = GetParam();
    kyTempDirectory directory;
    kyMessageCapture capture(KY_MESSAGE_MEMORY);
    // The clock may move to the next second during the test, so the stamp is compared with the
    // time before and the time after.
    const std::string before = loggerNow();
    {
        // The inner scope destroys the logger before the file is read.
        kyLogger logger(kyString((directory / "log.txt").c_str()), row.machine, 0.0);
        kyMessage::message(row.level, row.text);
    }
    const std::string after = loggerNow();
    const std::string line = loggerFileText(directory / "log.txt");
    // The stamp is 19 characters long, ten for the date, a space and eight for the time. The check
    // must be fatal because substr(19) throws on a shorter line.
    ASSERT_GE(line.size(), 19u) << line;
    const std::string time = line.substr(0, 19);
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << time;
    EXPECT_TRUE(time == before || time == after) << time;
    std::string rest = line.substr(19);
    if (row.machine) {
        const std::string machine =
            " [" + std::to_string(static_cast<long long>(kyGUID::getMachineNumber())) + "]";
        // Fatal as well, so the machine part is cut off only when it is really there.
        ASSERT_EQ(rest.compare(0, machine.size(), machine), 0) << rest;
        rest = rest.substr(machine.size());
    }
    EXPECT_EQ(rest, row.expected);
}

INSTANTIATE_TEST_SUITE_P(kyLogger, kyLoggerLine, ::testing::ValuesIn(kLoggerLineCases), kyTestSupport::RowName());

TEST(kyLogger, DirectLinesAndEnable)
{
    kyTempDirectory directory;
    kyMessageCapture capture;
    kyLogger logger(kyString((directory / "log.txt").c_str()));
    // A line passed directly gets the time stamp but no module name and no level.
    logger.message("plain line");
    // Disabling has to silence both ways in, the direct call and the message system.
    logger.enable(false);
    logger.message("not written");
    kyMessage::message(KY_MESSAGE_NOTICE, "not written either");
    logger.enable(true);
    logger.message("again");
    const std::string text = loggerFileText(directory / "log.txt");
    // regex_match covers the whole file, so any line beyond these two would fail the test.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d plain line\n)"
                                                  R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d again\n)")))
        << text;
    // The disabled logger stayed registered: the capture saw the notice too.
    EXPECT_EQ(capture.linesWith("not written either").size(), 1u);
}

TEST(kyLogger, LinesFollowWhatOtherWritersAppendToTheFile)
{
    // Another program appending to the logger's file between its lines
    // keeps its lines, and each of the logger's lines follows them.
    kyTempDirectory directory;
    const std::string path = directory / "shared.log";
    kyLogger logger(kyString(path.c_str()));
    for (const char* line : {"first", "second", "third"}) {
        logger.message(line);
        // Opened for appending and closed on each pass, so these bytes are in the file before the
        // logger writes again. A logger writing at an offset it remembered would overwrite them.
        std::FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::fprintf(file, "other writer after %s\n", line);
        std::fclose(file);
    }
    logger.message("last");
    const std::string text = loggerFileText(path);
    // Only the logger's lines carry a stamp, which lets the pattern check both the content and the
    // alternating order.
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )";
    EXPECT_TRUE(std::regex_match(text, std::regex(stamp + "first\n" + "other writer after first\n" + stamp +
                                                  "second\n" + "other writer after second\n" + stamp + "third\n" +
                                                  "other writer after third\n" + stamp + "last\n")))
        << text;
}

TEST(kyLogger, RegistersReportsAndUnregisters)
{
    kyTempDirectory directory;
    // The activation report is sent at debug level, so the capture has to be opened for that level
    // to see it.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    const std::string path = directory / "log.txt";
    {
        kyLogger logger(kyString(path.c_str()));
        // Reported to the receivers registered before it, not written.
        EXPECT_EQ(capture.linesWith("Activated Logger on '" + path + "'").size(), 1u);
        // The report is the latest message, so nothing else was sent while the logger was set up.
        EXPECT_EQ(capture.lines().back().level, KY_MESSAGE_DEBUG);
        kyMessage::message(KY_MESSAGE_NOTICE, "while alive");
    }
    // Sent after the logger is gone. It must not reach the file, which shows that the destructor
    // took the logger off the list of receivers.
    kyMessage::message(KY_MESSAGE_NOTICE, "after");
    const std::string text = loggerFileText(path);
    EXPECT_NE(text.find("while alive"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
    EXPECT_EQ(text.find("Activated"), std::string::npos);
}

TEST(kyLogger, ExpandsKeysInItsURL)
{
    kyTempDirectory directory;
    // The value goes into the key database's environment cache, where the expansion of $(...)
    // finds it.
    kySetEnvironmentVariable("KYLOGGERTEST_DIR", kyString(directory.path().c_str()));
    kyMessageCapture capture;
    {
        kyLogger logger("$(KYLOGGERTEST_DIR)/expanded.log");
        // getURL returns the text as it was given; the expansion is used only for opening the
        // file.
        EXPECT_EQ(kyTestSupport::text(logger.getURL()), "$(KYLOGGERTEST_DIR)/expanded.log");
        logger.message("in the expanded file");
    }
    // The cache lasts as long as the process, so the directory of this test is cleared from it for
    // later tests.
    kySetEnvironmentVariable("KYLOGGERTEST_DIR", "");
    EXPECT_NE(loggerFileText(directory / "expanded.log").find("in the expanded file"), std::string::npos);
}

// --- Re-opening ---------------------------------------------------------------------------

TEST(kyLogger, ReopensAfterStreamError)
{
    // Declared before the logger so that the scheme is still registered when the logger re-opens,
    // and the streams outlive it.
    LoggerTestScheme streams;
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyLogger logger("kylogtest:one");
    // The constructor opens the stream itself and does not wait for the first line.
    ASSERT_EQ(streams->count(), 1u);
    logger.message("first");
    // An error on the stream is noticed with the next message, which opens a new stream before it
    // writes. "second" therefore goes to stream 1 and is not lost.
    streams->stream(0).setError("broken");
    logger.message("second");
    ASSERT_EQ(streams->count(), 2u);
    EXPECT_NE(streams->stream(0).text().find("first"), std::string::npos);
    EXPECT_EQ(streams->stream(0).text().find("second"), std::string::npos);
    EXPECT_NE(streams->stream(1).text().find("second"), std::string::npos);
    // The re-open is reported to the others, not written by the logger.
    EXPECT_EQ(capture.linesWith("Reconnect Adapter kylogtest:one").size(), 1u);
    EXPECT_EQ(streams->stream(1).text().find("Reconnect"), std::string::npos);
    // A healthy stream is kept.
    logger.message("third");
    EXPECT_EQ(streams->count(), 2u);
}

TEST(kyLogger, ReopensAfterReconnectTime)
{
    LoggerTestScheme streams;
    kyMessageCapture capture;
    // The third argument is the reconnect time in seconds, here 50 ms, so the pause of 80 ms below
    // is long enough to pass it.
    kyLogger logger("kylogtest:timed", false, 0.05);
    logger.message("early");
    EXPECT_EQ(streams->count(), 1u);
    // The behaviour under test is the delay itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    logger.message("late");
    ASSERT_EQ(streams->count(), 2u);
    EXPECT_NE(streams->stream(1).text().find("late"), std::string::npos);
    // The time starts anew with each re-opening, so a line directly after one stays on the same
    // stream.
    logger.message("soon after");
    EXPECT_EQ(streams->count(), 2u);
}

TEST(kyLogger, RetriesAStreamThatDidNotOpen)
{
    kyTempDirectory directory;
    // The directory "later" does not exist yet, so the constructor cannot open the file. The
    // logger remains usable and tries again with each message.
    const std::string path = directory / "later/log.txt";
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyLogger logger(kyString(path.c_str()));
    EXPECT_EQ(capture.linesWith("Failed to activate Logger on '" + path + "'").size(), 1u);
    // The attempt made for this line fails too. The line is dropped and not queued, as the file
    // later shows.
    logger.message("lost");
    EXPECT_EQ(capture.linesWith("Failed to reconnect Adapter " + path).size(), 1u);
    // Takes away the cause of the failure; the next message then opens the file without a new
    // logger being made.
    std::filesystem::create_directory(directory / "later");
    logger.message("kept");
    const std::string text = loggerFileText(path);
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_NE(text.find("kept"), std::string::npos);
}

TEST(kyLogger, LineOfAnotherThreadIsNotDroppedWhileOneWrites)
{
    LoggerTestScheme streams;
    kyMessageCapture capture;
    // The order of construction decides the indexes: the first logger writes to stream 0, the
    // second to stream 1.
    kyLogger first("kylogtest:first");
    kyLogger second("kylogtest:second");
    ASSERT_EQ(streams->count(), 2u);
    streams->stream(0).holdNextWrite();
    std::thread writer([&] { first.message("held line"); });
    // Returns once the writer thread is inside write_imp. Without this wait the lines below might
    // be logged before the first one had started.
    ASSERT_TRUE(streams->stream(0).writing.waitFor());
    // The first logger is in the middle of a line on the other thread.
    second.message("other logger");
    // This thread may reach the logger before or after the gate opens, so no order is checked,
    // only that its line is not dropped in either case.
    std::thread sameLogger([&] { first.message("same logger"); });
    streams->stream(0).release.raise();
    // Both threads use the loggers and signals of this scope, so they must end before the texts
    // are read and those objects go away.
    writer.join();
    sameLogger.join();
    EXPECT_NE(streams->stream(1).text().find("other logger"), std::string::npos);
    EXPECT_NE(streams->stream(0).text().find("held line"), std::string::npos);
    EXPECT_NE(streams->stream(0).text().find("same logger"), std::string::npos);
}

// --- UDP ----------------------------------------------------------------------------------

/// A datagram socket bound to address:port with address reuse, waiting at
/// most five seconds for each datagram.
struct LoggerDatagramListener
{
    kySocket socket;
    LoggerDatagramListener(const kyHostAddress& address, unsigned short port)
    {
        // These are EXPECT checks because the ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM));
        // Address reuse has an effect only if it is set before bind.
        socket.setOption(KY_SOCKET_OPTION_REUSE_ADDRESS, kyDynamicType(1.0));
        socket.setOption(KY_SOCKET_OPTION_RECEIVE_TIMEOUT, kyDynamicType(5000.0));
        EXPECT_TRUE(socket.bind(kySocketAddress(address, port)));
    }
    /// The next datagram, or "" after the time-out.
    std::string next()
    {
        unsigned char buffer[2048];
        kySocketAddress from;
        const int got = socket.receiveFrom(from, buffer, sizeof(buffer));
        // A time-out, an error and an empty datagram all give "", so callers treat an empty string
        // as nothing received.
        return got > 0 ? std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got)) : std::string();
    }
    /// The next datagram that contains part, skipping others (up to 50).
    std::string nextWith(const std::string& part)
    {
        for (int i = 0; i < 50; ++i) {
            const std::string datagram = next();
            // An empty result ends the search at once, so a line that never comes costs one
            // time-out and not fifty.
            if (datagram.empty() || datagram.find(part) != std::string::npos)
                return datagram;
        }
        return std::string();
    }
};

TEST(kyLogger, PlatformLoggingSendsEachLineAsOneDatagram)
{
    // The test uses a fixed port, so the lock is declared first: it is taken before the listener
    // binds and released after the listener has closed.
    kyUdpLoggerPortLock lock;
    kyMessageCapture capture;
    // Bound before logging starts, because a datagram sent to a port without a listener is lost.
    LoggerDatagramListener listener(kyHostAddress(0, 0, 0, 0), 45455);
    kyInitializePlatformLogging();
    kyMessage::message(KY_MESSAGE_NOTICE, "platform line %d", 1);
    kyMessage::message(KY_MESSAGE_WARNING, "platform line %d", 2);
    const std::string machine = " [" + std::to_string(static_cast<long long>(kyGUID::getMachineNumber())) + "] ";
    const std::string first = listener.nextWith("platform line 1");
    const std::string second = listener.nextWith("platform line 2");
    // Switched off before the fatal checks, so that an early return cannot leave platform logging
    // active for later tests.
    kyUninitializePlatformLogging();
    ASSERT_GT(first.size(), 19u) << first;
    EXPECT_TRUE(std::regex_match(first.substr(0, 19), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << first;
    EXPECT_EQ(first.substr(19), machine + "TolvaneSDK  Notice::platform line 1\n");
    ASSERT_GT(second.size(), 19u) << second;
    EXPECT_EQ(second.substr(19), machine + "TolvaneSDK  Warning::platform line 2\n");
}

TEST(kyLogger, UdpLinesFromSeveralThreadsArriveWhole)
{
    // Binding to port 0 lets the system choose a free port. The probe is closed once the number is
    // known, so that the listener can bind to it.
    kySocket probe;
    probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM);
    probe.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
    const unsigned short port = probe.getBindAddress().getPort();
    probe.close(false);
    LoggerDatagramListener listener(kyHostAddress(127, 0, 0, 1), port);
    kyMessageCapture capture;
    kyLogger logger(kyString(("udp:127.0.0.1:" + std::to_string(port)).c_str()));
    // All 4 * 25 = 100 datagrams are sent before the first is read, so they have to fit into the
    // socket's receive buffer. The pattern below accepts a single digit for the thread, which
    // limits this to ten threads.
    constexpr int threads = 4;
    constexpr int lines = 25;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([t] {
            for (int i = 0; i < lines; ++i)
                kyMessage::message(KY_MESSAGE_NOTICE, "thread %d line %d", t, i);
        });
    for (std::thread& sender : senders)
        sender.join();
    std::vector<int> seen(threads, 0);
    // Reads exactly as many datagrams as there were messages. Two lines in one datagram, or one
    // line split in two, would fail the pattern.
    for (int n = 0; n < threads * lines; ++n) {
        const std::string datagram = listener.next();
        std::smatch match;
        ASSERT_TRUE(std::regex_match(datagram, match,
                                     std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d TolvaneSDK  Notice::thread (\d) line (\d+)\n)")))
            << datagram;
        EXPECT_EQ(std::stoi(match[2]), seen[std::stoi(match[1])]++);
    }
    EXPECT_EQ(seen, std::vector<int>(threads, lines));
}

} // namespace
