#include "kyDistError.h"
#include "kyDistTestSupport.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

/// Starts every case from the no-error value and leaves none behind.
class kyDistLastError : public ::testing::Test
{
protected:
    void SetUp() override { kyDistClearLastError(); }
    void TearDown() override { kyDistClearLastError(); }
};

/// Whether error is the no-error value.
bool isNoDistError(const kyDistError& error)
{
    return error.getErrorCode() == KY_DIST_ERROR_NONE && error.getErrorLevel() == KY_DIST_ERROR_LEVEL_NOTICE &&
           !error.hasAdditionalString() && !error.hasError();
}

TEST_F(kyDistLastError, NewThreadStartsWithoutError)
{
    kyDistSetLastError(KY_DIST_ERROR_MANAGER_NOT_RUNNING, KY_DIST_ERROR_LEVEL_WARNING, "main");
    bool clean = false;
    std::thread([&] { clean = isNoDistError(kyDistGetLastError(false)); }).join();
    EXPECT_TRUE(clean);
    // The other thread's read left this thread's error alone.
    EXPECT_EQ(kyDistGetLastError(false).getErrorCode(), KY_DIST_ERROR_MANAGER_NOT_RUNNING);
}

TEST_F(kyDistLastError, GetWithClearHandsOutTheErrorOnce)
{
    kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, "X");
    const kyDistError first = kyDistGetLastError(true);
    EXPECT_EQ(first.getErrorCode(), KY_DIST_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(first.getErrorLevel(), KY_DIST_ERROR_LEVEL_WARNING);
    EXPECT_EQ(kyTestSupport::text(first.getAdditionalString()), "X");
    EXPECT_TRUE(isNoDistError(kyDistGetLastError(false)));

    // The three setters, and a read without clear that leaves the error.
    kyDistSetLastError(kyDistError(KY_DIST_ERROR_NO_MANAGER, KY_DIST_ERROR_LEVEL_FATAL, "m"));
    EXPECT_EQ(kyDistGetLastError().getErrorCode(), KY_DIST_ERROR_NO_MANAGER);
    EXPECT_EQ(kyTestSupport::text(kyDistGetLastError().getAdditionalString()), "m");
    kyDistSetLastError(KY_DIST_ERROR_OBJECT_NOT_FOUND, KY_DIST_ERROR_LEVEL_DEBUG);
    EXPECT_EQ(kyDistGetLastError().getErrorCode(), KY_DIST_ERROR_OBJECT_NOT_FOUND);
    EXPECT_FALSE(kyDistGetLastError().hasAdditionalString());
    kyDistClearLastError();
    EXPECT_TRUE(isNoDistError(kyDistGetLastError()));
}

TEST_F(kyDistLastError, ReportSendsOnlyRealErrors)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    kyDistReportLastError(true);
    EXPECT_EQ(capture.size(), 0u);
    EXPECT_TRUE(isNoDistError(kyDistGetLastError()));

    kyDistSetLastError(KY_DIST_ERROR_CLIENT_NOT_INITIALIZED, KY_DIST_ERROR_LEVEL_WARNING, "client A");
    kyDistReportLastError(false);
    kyDistReportLastError(true);
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    for (const kyMessageCapture::Line& line : lines) {
        EXPECT_EQ(line.sender, "TolvaneDistribution");
        EXPECT_EQ(line.level, 0x4800);
        EXPECT_EQ(line.text, "Client not initialized. (client A)");
    }
    EXPECT_TRUE(isNoDistError(kyDistGetLastError()));
    kyDistReportLastError(true);
    EXPECT_EQ(capture.size(), 2u);
}

TEST_F(kyDistLastError, ClearAllWhileEightThreadsSetAndRead)
{
    // Eight threads set and read their own errors in a loop while the main
    // thread clears all errors again and again: a thread only ever reads its
    // own error or the no-error value (and the run is clean under the thread
    // sanitizer). Then each sets its error once more, and after one last
    // clear every thread reads the no-error value.
    constexpr int threads = 8;
    std::atomic<bool> stop{false};
    std::atomic<int> foreign{0};
    std::atomic<int> clean{0};
    kyTestSupport::Signal looping;
    kyTestSupport::Signal set;
    kyTestSupport::Signal cleared;
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back([&, i] {
            const kyString mine(std::to_string(i).c_str());
            const kyDistErrorCode code = static_cast<kyDistErrorCode>(10 + i);
            looping.raise();
            for (int k = 0; !stop.load(); ++k) {
                kyDistSetLastError(code, KY_DIST_ERROR_LEVEL_WARNING, mine);
                const kyDistError read = kyDistGetLastError(k % 3 == 0);
                if (read.hasError() ? read.getErrorCode() != code || read.getAdditionalString() != mine
                                    : !isNoDistError(read))
                    ++foreign;
            }
            kyDistSetLastError(code, KY_DIST_ERROR_LEVEL_WARNING, mine);
            set.raise();
            cleared.waitFor();
            if (isNoDistError(kyDistGetLastError()))
                ++clean;
        });
    ASSERT_TRUE(looping.waitFor(threads));
    kyDistSetLastError(KY_DIST_ERROR_UNKNOWN, KY_DIST_ERROR_LEVEL_FATAL);
    for (int round = 0; round < 2000; ++round)
        kyDistClearAllErrors();
    stop = true;
    ASSERT_TRUE(set.waitFor(threads));
    kyDistClearAllErrors();
    cleared.raise();
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_EQ(clean.load(), threads);
    EXPECT_TRUE(isNoDistError(kyDistGetLastError()));
    // A later error is kept again.
    kyDistSetLastError(KY_DIST_ERROR_UNKNOWN, KY_DIST_ERROR_LEVEL_FATAL);
    EXPECT_EQ(kyDistGetLastError().getErrorCode(), KY_DIST_ERROR_UNKNOWN);
}

TEST_F(kyDistLastError, ReceiverMayUseTheLastErrorWhileReporting)
{
    // A receiver that reads and sets the reporting thread's last error.
    class ErrorReadingReceiver : public kyMessageReceiverInterface
    {
    public:
        void onMessage(const kyString&, kyMessageLevel, const char*) override
        {
            seen = kyDistGetLastError().getErrorCode();
            kyDistSetLastError(KY_DIST_ERROR_UNKNOWN, KY_DIST_ERROR_LEVEL_DEBUG);
        }
        int seen = -1;
    };
    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    ErrorReadingReceiver receiver;
    kyMessage::addMessageReceiver(&receiver);
    kyDistSetLastError(KY_DIST_ERROR_SESSION_NOT_FOUND, KY_DIST_ERROR_LEVEL_NOTICE, "s");
    kyDistReportLastError(true);
    kyMessage::removeMessageReceiver(&receiver);
    EXPECT_EQ(receiver.seen, KY_DIST_ERROR_SESSION_NOT_FOUND);
    // With clear, the error is reset after the report.
    EXPECT_TRUE(isNoDistError(kyDistGetLastError()));
    EXPECT_EQ(capture.size(), 1u);
}

TEST(kyDistLastErrorThreads, ErrorEndsWithItsThread)
{
    // In a PID namespace of its own, the probe hands a new thread the system
    // identifier of a thread that set an error and ended: the new thread
    // starts with no error.
    int status = 0;
    const std::vector<std::string> lines = kyDistTestSupport::runLines(
        std::string("unshare --pid --fork --mount-proc ") + KY_DIST_IDENTITY_PROBE + " thread-reuse 2>&1", "", &status);
    if (status != 0 || lines.empty() || lines[0].rfind("tid-reused", 0) != 0)
        GTEST_SKIP() << "no PID namespace: " << (lines.empty() ? std::string() : lines[0]);
    ASSERT_EQ(lines[0], "tid-reused yes");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "error 0");
}

} // namespace
