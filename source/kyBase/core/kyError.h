#ifndef KYERROR_H
#define KYERROR_H

#include "kyArgument.h"
#include "kyBaseExport.h"
#include "kyString.h"

/// Message-level flags added to the level when an error is reported; 0x200
/// marks a text that is already translated.
enum : kyMessageEncoding { KY_ENCODING_NONE = 0, KY_ENCODING_TRANSLATED = 0x200 };

/// Base of the system's exceptions: an error code, the final formatted text and
/// the message encoding used when the error is reported.
class KYBASE_EXPORT kyBaseError
{
public:
    kyBaseError(const char* text, int code = 0, kyMessageEncoding encoding = KY_ENCODING_NONE);
    kyBaseError(const kyBaseError& other) = default;
    kyBaseError& operator=(const kyBaseError& other) = default;
    virtual ~kyBaseError();
    /// Hands the error to its class's process-wide report function.
    virtual void reportError() const = 0;

    kyString getErrorString() const { return m_text; }
    int getErrorCode() const { return m_code; }
    kyMessageEncoding getMessageEncoding() const { return m_encoding; }

private:
    int m_code;
    kyString m_text;
    kyMessageEncoding m_encoding;
};

class KYBASE_EXPORT kyFatalError : public kyBaseError
{
public:
    typedef void (*ReportFunction)(const kyFatalError&);
    using kyBaseError::kyBaseError;
    ~kyFatalError() override;
    void reportError() const override;
    static void setReportFunction(ReportFunction fn);
    static ReportFunction getReportFunction();
};

class KYBASE_EXPORT kyWarningError : public kyBaseError
{
public:
    typedef void (*ReportFunction)(const kyWarningError&);
    using kyBaseError::kyBaseError;
    ~kyWarningError() override;
    void reportError() const override;
    static void setReportFunction(ReportFunction fn);
    static ReportFunction getReportFunction();
};

/// Default report functions: one message at fatal (warning) level plus the
/// error's encoding, with the error text as the format.
KYBASE_EXPORT void kyDefaultFatalHandler(const kyFatalError& error);
KYBASE_EXPORT void kyDefaultWarningHandler(const kyWarningError& error);

/// The throw helpers of every library: translate the format in the domain
/// "Exception" (unless the encoding carries 0x200), format it with the
/// arguments and throw.
class KYBASE_EXPORT kyExceptionThrows
{
public:
    [[noreturn]] static void kyThrowFatal(const char* format, KY_ARGUMENTS_16_DECL);
    [[noreturn]] static void kyThrowFatal(const char16_t* format, KY_ARGUMENTS_16_DECL);
    [[noreturn]] static void kyThrowFatal(kyMessageEncoding encoding, const char* format, KY_ARGUMENTS_16_DECL);
    [[noreturn]] static void kyThrowFatal(kyMessageEncoding encoding, const char16_t* format, KY_ARGUMENTS_16_DECL);
    [[noreturn]] static void kyThrowWarning(const char* format, KY_ARGUMENTS_16_DECL);
    [[noreturn]] static void kyThrowWarning(const char16_t* format, KY_ARGUMENTS_16_DECL);
    [[noreturn]] static void kyThrowWarning(kyMessageEncoding encoding, const char* format, KY_ARGUMENTS_16_DECL);
    [[noreturn]] static void kyThrowWarning(kyMessageEncoding encoding, const char16_t* format, KY_ARGUMENTS_16_DECL);
};

/// Misuse of a container template: throws kyFatalError "Template-" + message.
[[noreturn]] KYBASE_EXPORT void throwFatalTemplateError(const char* message);

/// The system error space: 1..10000 are C runtime errno values, values above
/// 10000 are a platform error code plus 10000. Both are kept per thread.
KYBASE_EXPORT int kyGetLastSysError();
KYBASE_EXPORT void kySetLastSysError(int code);
KYBASE_EXPORT kyString kyGetSysErrorDescription(int code);

#endif
