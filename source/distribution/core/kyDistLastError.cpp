// The calling thread's last distribution error (declared in kyDistError.h).
#include "kyDistError.h"

#include "implementation/kyDistThreadError.h"

void kyDistSetLastError(const kyDistError& error)
{
    kyDistThreadError::threadError() = error;
}

void kyDistSetLastError(const kyDistErrorCode& code, const kyDistErrorLevel& level)
{
    // Changes the stored error in place; this form of setError also drops a text left by an
    // earlier error.
    kyDistThreadError::threadError().setError(code, level);
}

void kyDistSetLastError(const kyDistErrorCode& code, const kyDistErrorLevel& level, const kyString& text)
{
    kyDistThreadError::threadError().setError(code, level, text);
}

kyDistError kyDistGetLastError(bool clear)
{
    kyDistError& error = kyDistThreadError::threadError();
    // Copied before the reset, since error refers to the thread's own stored value and would
    // otherwise come back as no error.
    kyDistError copy(error);
    if (clear)
        error.resetError();
    return copy;
}

void kyDistClearLastError()
{
    kyDistThreadError::threadError().resetError();
}

void kyDistReportLastError(bool clear)
{
    // A copy: a message receiver may use the last error functions itself.
    const kyDistError copy(kyDistThreadError::threadError());
    if (copy.hasError())
        copy.reportError();
    // Runs after the report, so an error that a message receiver set on this thread meanwhile is
    // dropped as well.
    if (clear)
        kyDistClearLastError();
}

void kyDistClearAllErrors()
{
    kyDistThreadError::releaseAll();
}
