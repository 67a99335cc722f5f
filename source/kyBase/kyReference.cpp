#include "kyReference.h"

#include "kyError.h"
#include "kyThreadSafeReference.h"

KY_DEFINE_ROOT_TYPE(kyReference);
KY_DEFINE_ROOT_TYPE(kyRefListData);

namespace {
const char* const DELETED_REFERENCED = "REFERENCE MISMATCH ! Deleted referenced object with nonzero reference count";
const char* const UNREF_ZERO = "REFERENCE MISMATCH ! Unref an object with zero reference count.";
// The misspelt form is the text of the no-delete and thread-safe paths.
const char* const UNREF_ZERO_NO_DELETE = "REFRENCE MISMATCH ! Unref an object with zero reference count.";
} // namespace

void kyReference::throwFatalException(const char* message, const char* text)
{
    kyString textString(text);
    kyExceptionThrows::kyThrowFatal(message, kyArgument(textString));
}

void kyReference::checkNoReferences() const
{
    if (m_count != 0)
        throwFatalException(DELETED_REFERENCED, "");
}

kyReference::~kyReference()
{
    // Raising from a destructor ends the process: deleting a referenced object
    // leaves dangling references that nothing can repair.
    checkNoReferences();
}

kyReference* kyReference::clone() const
{
    kyString typeName(getTypeName());
    kyExceptionThrows::kyThrowFatal("Unimplemented clone called for type '%s'", kyArgument(typeName));
}

void kyReference::unref()
{
    if (m_count == 0)
        throwFatalException(UNREF_ZERO, "");
    if (--m_count == 0)
        delete this;
}

unsigned int kyReference::unrefNoDelete()
{
    if (m_count == 0)
        throwFatalException(UNREF_ZERO_NO_DELETE, "");
    return --m_count;
}

bool kyReference::checkDelete()
{
    if (m_count != 0)
        return false;
    delete this;
    return true;
}

// ---------------------------------------------------------------------------

kyThreadSafeReference::~kyThreadSafeReference()
{
    // The mutex member is destroyed after this body; the count check is the
    // base destructor's.
}

void kyThreadSafeReference::ref()
{
    kyBodyGuard guard(m_mutex);
    ++m_count;
}

void kyThreadSafeReference::unref()
{
    unsigned int count;
    {
        kyBodyGuard guard(m_mutex);
        if (m_count == 0)
            throwFatalException(UNREF_ZERO_NO_DELETE, "");
        count = --m_count;
    }
    // Another thread may have taken a reference in the meantime: checkDelete
    // reads the count again under the mutex.
    if (count == 0)
        checkDelete();
}

unsigned int kyThreadSafeReference::unrefNoDelete()
{
    kyBodyGuard guard(m_mutex);
    if (m_count == 0)
        throwFatalException(UNREF_ZERO_NO_DELETE, "");
    return --m_count;
}

bool kyThreadSafeReference::checkDelete()
{
    bool unreferenced;
    {
        kyBodyGuard guard(m_mutex);
        unreferenced = m_count == 0;
    }
    if (unreferenced)
        delete this;
    return unreferenced;
}

unsigned int kyThreadSafeReference::getRef() const
{
    kyBodyGuard guard(m_mutex);
    return m_count;
}
