#include "kyReference.h"

#include "kyError.h"
#include "kyThreadSafeReference.h"
#include "implementation/kyReferenceTexts.h"
#include "platform/kyPlatformThread.h"

KY_DEFINE_ROOT_TYPE(kyReference);
KY_DEFINE_ROOT_TYPE(kyRefListData);

void kyReference::throwFatalException(const char* message, const char* text)
{
    kyString textString(text);
    kyExceptionThrows::kyThrowFatal(message, kyArgument(textString));
}

void kyReference::checkNoReferences() const
{
    if (m_count != 0)
        throwFatalException(kyReferenceTexts::DELETED_REFERENCED, "");
}

kyReference* kyReference::clone() const
{
    kyString typeName(getTypeName());
    kyExceptionThrows::kyThrowFatal("Unimplemented clone called for type '%s'", kyArgument(typeName));
}

void kyReference::unref()
{
    if (m_count == 0)
        throwFatalException(kyReferenceTexts::UNREF_ZERO, "");
    if (--m_count == 0)
        delete this;
}

unsigned int kyReference::unrefNoDelete()
{
    if (m_count == 0)
        throwFatalException(kyReferenceTexts::UNREF_ZERO_NO_DELETE, "");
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
    // The count check is the base destructor's.
}

void kyReference::lockedRef(const kyMutex& mutex)
{
    kyBodyGuard guard(mutex);
    ++m_count;
}

void kyReference::lockedUnref(const kyMutex& mutex)
{
    unsigned int count;
    {
        kyBodyGuard guard(mutex);
        if (m_count == 0)
            throwFatalException(kyReferenceTexts::UNREF_ZERO_NO_DELETE, "");
        count = --m_count;
    }
    // Another thread may have taken a reference in the meantime: checkDelete
    // reads the count again under the mutex.
    if (count == 0)
        checkDelete();
}

unsigned int kyReference::lockedUnrefNoDelete(const kyMutex& mutex)
{
    kyBodyGuard guard(mutex);
    if (m_count == 0)
        throwFatalException(kyReferenceTexts::UNREF_ZERO_NO_DELETE, "");
    return --m_count;
}

bool kyReference::lockedCheckDelete(const kyMutex& mutex)
{
    bool unreferenced;
    {
        kyBodyGuard guard(mutex);
        unreferenced = m_count == 0;
    }
    if (unreferenced)
        delete this;
    return unreferenced;
}

unsigned int kyReference::lockedGetRef(const kyMutex& mutex) const
{
    kyBodyGuard guard(mutex);
    return m_count;
}

void kyReference::atomicUnref()
{
    std::atomic_ref<unsigned int> count(m_count);
    const unsigned int before = count.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 0) {
        count.fetch_add(1, std::memory_order_relaxed);
        throwFatalException(kyReferenceTexts::UNREF_ZERO, "");
    }
    // The release half orders this thread's use of the object before the
    // deletion on whichever thread drops the last reference; the acquire
    // half makes the other threads' uses visible to the deleting one.
    if (before == 1)
        delete this;
}

unsigned int kyReference::atomicUnrefNoDelete()
{
    std::atomic_ref<unsigned int> count(m_count);
    const unsigned int before = count.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 0) {
        count.fetch_add(1, std::memory_order_relaxed);
        throwFatalException(kyReferenceTexts::UNREF_ZERO_NO_DELETE, "");
    }
    return before - 1;
}

bool kyReference::atomicCheckDelete()
{
    if (std::atomic_ref<unsigned int>(m_count).load(std::memory_order_acquire) != 0)
        return false;
    delete this;
    return true;
}

namespace {

/// The runtime's single-thread flag (see kyMutex): while it is set no other
/// thread can take or release a reference, and plain operations on the
/// count do the work of the atomic ones.
const char* s_referenceSingleThreaded = kyPlatformSingleThreadedFlag();

inline bool referenceSingleThreaded()
{
    const char* flag = s_referenceSingleThreaded;
    return flag && *flag;
}

} // namespace

void kyThreadSafeReference::ref()
{
    if (referenceSingleThreaded())
        ++m_count;
    else
        atomicRef();
}

void kyThreadSafeReference::unref()
{
    unsigned int before;
    if (referenceSingleThreaded()) {
        before = m_count;
        if (before == 0)
            throwFatalException(kyReferenceTexts::UNREF_ZERO_NO_DELETE, "");
        m_count = before - 1;
    } else {
        std::atomic_ref<unsigned int> count(m_count);
        before = count.fetch_sub(1, std::memory_order_acq_rel);
        if (before == 0) {
            count.fetch_add(1, std::memory_order_relaxed);
            throwFatalException(kyReferenceTexts::UNREF_ZERO_NO_DELETE, "");
        }
    }
    // The last reference goes through checkDelete, which reads the count
    // again (another thread may have taken a reference in the meantime) and
    // which classes override to defer their deletion.
    if (before == 1)
        checkDelete();
}

unsigned int kyThreadSafeReference::unrefNoDelete()
{
    if (referenceSingleThreaded()) {
        if (m_count == 0)
            throwFatalException(kyReferenceTexts::UNREF_ZERO_NO_DELETE, "");
        return --m_count;
    }
    return atomicUnrefNoDelete();
}

bool kyThreadSafeReference::checkDelete()
{
    return atomicCheckDelete();
}

unsigned int kyThreadSafeReference::getRef() const
{
    return atomicGetRef();
}
