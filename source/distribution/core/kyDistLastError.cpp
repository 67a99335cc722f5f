// The calling thread's last distribution error (declared in kyDistError.h).
#include "kyDistError.h"

#include "implementation/kyDistThreadError.h"

namespace {

/// The current holder, referenced for the length of one call.
class DistLastErrorAccess
{
public:
    DistLastErrorAccess() : m_holder(kyDistThreadError::acquire()) {}
    ~DistLastErrorAccess() { m_holder->unref(); }
    kyDistError& error() const { return m_holder->getThreadError(); }

private:
    DistLastErrorAccess(const DistLastErrorAccess&) = delete;
    DistLastErrorAccess& operator=(const DistLastErrorAccess&) = delete;

    kyDistThreadError* m_holder;
};

} // namespace

void kyDistSetLastError(const kyDistError& error)
{
    DistLastErrorAccess access;
    access.error() = error;
}

void kyDistSetLastError(const kyDistErrorCode& code, const kyDistErrorLevel& level)
{
    DistLastErrorAccess access;
    access.error().setError(code, level);
}

void kyDistSetLastError(const kyDistErrorCode& code, const kyDistErrorLevel& level, const kyString& text)
{
    DistLastErrorAccess access;
    access.error().setError(code, level, text);
}

kyDistError kyDistGetLastError(bool clear)
{
    DistLastErrorAccess access;
    kyDistError copy(access.error());
    if (clear)
        access.error().resetError();
    return copy;
}

void kyDistClearLastError()
{
    DistLastErrorAccess access;
    access.error().resetError();
}

void kyDistReportLastError(bool clear)
{
    kyDistError copy;
    {
        DistLastErrorAccess access;
        copy = access.error();
    }
    // Reported outside the call's hold: a message receiver may use the last
    // error functions itself.
    if (copy.hasError())
        copy.reportError();
    if (clear)
        kyDistClearLastError();
}

void kyDistClearAllErrors()
{
    kyDistThreadError::releaseAll();
}
