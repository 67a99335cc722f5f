/*
 * Checks the error classes, the throw helpers and the system error codes by provoking each failure
 * and comparing text, code and encoding. The report test swaps in a counting handler, which a
 * reported fatal error reaches through the process-wide report function. The handler's counter and
 * pointer are file statics, so that test resets them first and puts the old handler back at the
 * end, since the default handler test relies on it.
 */
#include "kyError.h"
#include "kyMessage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

int s_fatalCalls = 0;
// Points at the exception object itself, not a copy, so it is compared inside the catch block
// where that object is alive.
const kyFatalError* s_lastFatal = nullptr;

void countFatal(const kyFatalError& error)
{
    ++s_fatalCalls;
    s_lastFatal = &error;
}

TEST(kyExceptionThrows, TemplateError)
{
    try {
        throwFatalTemplateError("kyQueue:pop out of data");
        FAIL();
    } catch (const kyFatalError& e) {
        EXPECT_STREQ(e.getErrorString().getString(), "Template-kyQueue:pop out of data");
        EXPECT_EQ(e.getErrorCode(), 0);
        EXPECT_EQ(e.getMessageEncoding(), 0x200);
    }
}

TEST(kyExceptionThrows, FormattedWarningAndEncodings)
{
    try {
        kyString name("disk");
        // A kyString goes in directly as the argument for %s. Without an explicit encoding the
        // error reports 0x200.
        kyExceptionThrows::kyThrowWarning("missing %s", name);
        FAIL();
    } catch (const kyWarningError& e) {
        EXPECT_STREQ(e.getErrorString().getString(), "missing disk");
        EXPECT_EQ(e.getErrorCode(), 0);
        EXPECT_EQ(e.getMessageEncoding(), 0x200);
    }
    try {
        kyExceptionThrows::kyThrowFatal(0x4, u"wide %d", 12);
        FAIL();
    } catch (const kyFatalError& e) {
        EXPECT_STREQ(e.getErrorString().getString(), "wide 12");
        EXPECT_EQ(e.getMessageEncoding(), 0x4);
    }
    // Both classes are caught through the base.
    EXPECT_THROW(kyExceptionThrows::kyThrowWarning(u"w"), kyBaseError);
    EXPECT_THROW(kyExceptionThrows::kyThrowFatal(KY_ENCODING_TRANSLATED, "f"), kyBaseError);
}

TEST(kyFatalError, ReportFunctionCalledOnce)
{
    s_fatalCalls = 0;
    s_lastFatal = nullptr;
    kyFatalError::ReportFunction previous = kyFatalError::getReportFunction();
    EXPECT_EQ(previous, &kyDefaultFatalHandler);
    kyFatalError::setReportFunction(countFatal);
    try {
        kyExceptionThrows::kyThrowFatal("boom");
    } catch (const kyBaseError& e) {
        e.reportError();
        EXPECT_EQ(s_lastFatal, &e);
    }
    EXPECT_EQ(s_fatalCalls, 1);
    // A null report function silences reporting: the next reportError calls nothing and the count
    // stays at 1.
    kyFatalError::setReportFunction(nullptr);
    kyFatalError("quiet", 0, 0).reportError();
    EXPECT_EQ(s_fatalCalls, 1);
    kyFatalError::setReportFunction(previous);
}

TEST(kyFatalError, DefaultHandlersWriteMessages)
{
    testing::internal::CaptureStdout();
    kyFatalError("fatal text", 0, KY_ENCODING_TRANSLATED).reportError();
    kyWarningError("warning text", 0, KY_ENCODING_TRANSLATED).reportError();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "\rTolvaneSDK Fatal::fatal text\n\rTolvaneSDK Warning::warning text\n");
}

TEST(kySysError, CodeSpace)
{
    kySetLastSysError(10005);
    EXPECT_EQ(kyGetLastSysError(), 10005);
    // Exactly 10000 does not count as a platform code. It goes to errno, as 2 does, so the stored
    // 10005 outlives both and still wins.
    kySetLastSysError(10000 + 0);
    kySetLastSysError(2);
    EXPECT_EQ(kyGetLastSysError(), 10005);
    kySetLastSysError(10000);
    EXPECT_EQ(errno, 10000);
    // Clearing the platform error lets errno through.
    kySetLastSysError(10001);
    EXPECT_EQ(kyGetLastSysError(), 10001);
}

TEST(kySysError, Descriptions)
{
    struct Row
    {
        int code;
        const char* text;
    };
    const Row rows[] = {{10001, "Invalid Function"}, {10002, "File Not Found"}, {10003, "Path Not Found"},
                        {10004, "Too Many Open Files"}, {10005, "Access Denied"}, {10006, "Invalid Handle"},
                        {10123, "Invalid Name"}};
    for (const Row& row : rows)
        EXPECT_STREQ(kyGetSysErrorDescription(row.code).getString(), row.text) << row.code;
    // 87 is 10087 less the 10000 offset. A platform code without a text of its own falls back to
    // its number.
    EXPECT_STREQ(kyGetSysErrorDescription(10087).getString(), "Windows Error:87");
    EXPECT_STREQ(kyGetSysErrorDescription(ENOENT).getString(), "No such file or directory");
}

} // namespace
