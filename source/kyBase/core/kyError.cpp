/*
 * Carries an error from its throw to its report, and turns system error codes into text. A throw
 * helper translates the format, fills in the arguments and throws an object holding the finished
 * text; nothing is reported at that point. Code that catches it can call reportError, which passes
 * it to the current report function for fatal errors or for warnings, by default one that sends
 * the text to kyMessage. Separately, errno and the platform's error share one number range, split
 * at 10000 both when a code is set and when it is described.
 */
#include "kyError.h"

#include "kyMessage.h"
#include "platform/kyPlatformError.h"

#include <cerrno>

namespace {

// Both pointers start from constant addresses, so they are set before any constructor of a static
// object runs.
kyFatalError::ReportFunction s_fatalReport = kyDefaultFatalHandler;
kyWarningError::ReportFunction s_warningReport = kyDefaultWarningHandler;

/// Clears the report functions when the library unloads, so that errors
/// reported by code that outlives it do nothing.
struct StaticInitialiserExceptions
{
    ~StaticInitialiserExceptions()
    {
        s_fatalReport = nullptr;
        s_warningReport = nullptr;
    }
} s_staticInitialiserExceptions;

/// Translates (unless the encoding says the text is translated) and formats.
kyString buildText(kyMessageEncoding encoding, bool translate, const kyString& format, KY_ARGUMENTS_16_DEF)
{
    // Translation comes before formatting, so the lookup key is the bare pattern and one entry
    // serves every set of arguments. An encoding with 0x200 set skips the lookup and the format is
    // used as given.
    kyString text = translate && !(encoding & KY_ENCODING_TRANSLATED) ? kyMessage::translate("Exception", format) : format;
    return kyString::formatString(text, KY_ARGUMENTS_16_PASS);
}

} // namespace

kyBaseError::kyBaseError(const char* text, int code, kyMessageEncoding encoding)
    : m_code(code), m_text(text), m_encoding(encoding)
{
}

kyBaseError::~kyBaseError() = default;
kyFatalError::~kyFatalError() = default;
kyWarningError::~kyWarningError() = default;

void kyFatalError::reportError() const
{
    // Null after unloading or after setReportFunction(nullptr); the error is then dropped
    // silently.
    if (s_fatalReport)
        s_fatalReport(*this);
}

void kyFatalError::setReportFunction(ReportFunction fn) { s_fatalReport = fn; }
kyFatalError::ReportFunction kyFatalError::getReportFunction() { return s_fatalReport; }

void kyWarningError::reportError() const
{
    if (s_warningReport)
        s_warningReport(*this);
}

void kyWarningError::setReportFunction(ReportFunction fn) { s_warningReport = fn; }
kyWarningError::ReportFunction kyWarningError::getReportFunction() { return s_warningReport; }

void kyDefaultFatalHandler(const kyFatalError& error)
{
    kyString text = error.getErrorString();
    kyMessage::message(KY_MESSAGE_FATAL + error.getMessageEncoding(), text.getString());
}

void kyDefaultWarningHandler(const kyWarningError& error)
{
    kyString text = error.getErrorString();
    kyMessage::message(KY_MESSAGE_WARNING + error.getMessageEncoding(), text.getString());
}

// ---------------------------------------------------------------------------
// Throw helpers

void kyExceptionThrows::kyThrowFatal(const char* format, KY_ARGUMENTS_16_DEF)
{
    kyString text = buildText(KY_ENCODING_NONE, true, kyString(format), KY_ARGUMENTS_16_PASS);
    // The text is final here, so the error is marked translated.
    throw kyFatalError(text.getString(), 0, KY_ENCODING_TRANSLATED);
}

void kyExceptionThrows::kyThrowFatal(const char16_t* format, KY_ARGUMENTS_16_DEF)
{
    kyString text = buildText(KY_ENCODING_NONE, true, kyString(format), KY_ARGUMENTS_16_PASS);
    throw kyFatalError(text.getString(), 0, KY_ENCODING_TRANSLATED);
}

void kyExceptionThrows::kyThrowFatal(kyMessageEncoding encoding, const char* format, KY_ARGUMENTS_16_DEF)
{
    kyString text = buildText(encoding, true, kyString(format), KY_ARGUMENTS_16_PASS);
    // The caller's encoding goes into the error unchanged, and the default handler later adds it
    // to the message level.
    throw kyFatalError(text.getString(), 0, encoding);
}

void kyExceptionThrows::kyThrowFatal(kyMessageEncoding encoding, const char16_t* format, KY_ARGUMENTS_16_DEF)
{
    kyString text = buildText(encoding, true, kyString(format), KY_ARGUMENTS_16_PASS);
    throw kyFatalError(text.getString(), 0, encoding);
}

void kyExceptionThrows::kyThrowWarning(const char* format, KY_ARGUMENTS_16_DEF)
{
    kyString text = buildText(KY_ENCODING_NONE, true, kyString(format), KY_ARGUMENTS_16_PASS);
    throw kyWarningError(text.getString(), 0, KY_ENCODING_TRANSLATED);
}

void kyExceptionThrows::kyThrowWarning(const char16_t* format, KY_ARGUMENTS_16_DEF)
{
    kyString text = buildText(KY_ENCODING_NONE, true, kyString(format), KY_ARGUMENTS_16_PASS);
    throw kyWarningError(text.getString(), 0, KY_ENCODING_TRANSLATED);
}

void kyExceptionThrows::kyThrowWarning(kyMessageEncoding encoding, const char* format, KY_ARGUMENTS_16_DEF)
{
    kyString text = buildText(encoding, true, kyString(format), KY_ARGUMENTS_16_PASS);
    throw kyWarningError(text.getString(), 0, encoding);
}

void kyExceptionThrows::kyThrowWarning(kyMessageEncoding encoding, const char16_t* format, KY_ARGUMENTS_16_DEF)
{
    kyString text = buildText(encoding, true, kyString(format), KY_ARGUMENTS_16_PASS);
    throw kyWarningError(text.getString(), 0, encoding);
}

void throwFatalTemplateError(const char* message)
{
    // The prefix is joined on before translation, so it is part of the lookup key.
    kyString format = kyString("Template-") + message;
    kyExceptionThrows::kyThrowFatal(format.getString());
}

// ---------------------------------------------------------------------------
// System errors

int kyGetLastSysError()
{
    // The platform's error takes precedence: 2 is returned as 10002, and errno is read only when
    // the platform reports 0.
    unsigned int platformError = kyPlatformGetLastError();
    if (platformError != 0)
        return static_cast<int>(platformError) + 10000;
    return errno;
}

void kySetLastSysError(int code)
{
    // Exactly 10000 still goes to errno; 10005 sets platform error 5.
    if (code > 10000)
        kyPlatformSetLastError(static_cast<unsigned int>(code - 10000));
    else
        errno = code;
}

namespace {

kyString trimmed(const kyString& text)
{
    const char* s = text.getString();
    unsigned int begin = 0, end = text.length();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    // Text that is all blank ends with begin equal to end, which yields length 0.
    while (begin < end && blank(s[begin]))
        ++begin;
    while (end > begin && blank(s[end - 1]))
        --end;
    return kyString(s + begin, static_cast<unsigned short>(end - begin));
}

} // namespace

kyString kyGetSysErrorDescription(int code)
{
    if (code <= 10000) {
        char buffer[256];
        // The text is read through the returned pointer, while buffer is still in scope.
        return trimmed(kyString(kyPlatformErrnoText(code, buffer, sizeof(buffer))));
    }
    const char* fixed = nullptr;
    switch (code) {
    case 10001: fixed = "Invalid Function"; break;
    case 10002: fixed = "File Not Found"; break;
    case 10003: fixed = "Path Not Found"; break;
    case 10004: fixed = "Too Many Open Files"; break;
    case 10005: fixed = "Access Denied"; break;
    case 10006: fixed = "Invalid Handle"; break;
    case 10123: fixed = "Invalid Name"; break;
    default: break;
    }
    if (fixed)
        return trimmed(kyMessage::translate("TolvaneSDK", fixed));
    // A code without fixed wording shows its platform number: 10032 gives 32 after the translated
    // prefix.
    kyString number(static_cast<double>(code - 10000), kyString());
    return trimmed(kyMessage::translate("TolvaneSDK", "Windows Error:") + number);
}
