#include "implementation/kyDistThreadError.h"

#include "kyMutex.h"

#include <atomic>

namespace {

/// One thread's last error and the serial of the holder it belongs to (0:
/// none yet).
struct DistThreadErrorSlot
{
    unsigned long long serial = 0;
    kyDistError error;
};

thread_local DistThreadErrorSlot t_distThreadError;

std::atomic<unsigned long long> s_distThreadErrorSerials{0};

kyMutex& distThreadErrorLock()
{
    static kyMutex lock(true);
    return lock;
}

/// The process's holder; guarded by distThreadErrorLock.
kyDistThreadError* s_distThreadErrorHolder = nullptr;

} // namespace

kyDistThreadError::kyDistThreadError() : m_serial(s_distThreadErrorSerials.fetch_add(1) + 1)
{
}

kyDistThreadError::~kyDistThreadError()
{
}

kyDistError& kyDistThreadError::getThreadError() const
{
    DistThreadErrorSlot& slot = t_distThreadError;
    if (slot.serial != m_serial) {
        slot.error.resetError();
        slot.serial = m_serial;
    }
    return slot.error;
}

kyDistThreadError* kyDistThreadError::acquire()
{
    kyBodyGuard guard(distThreadErrorLock());
    if (!s_distThreadErrorHolder) {
        s_distThreadErrorHolder = new kyDistThreadError;
        s_distThreadErrorHolder->ref();
    }
    s_distThreadErrorHolder->ref();
    return s_distThreadErrorHolder;
}

void kyDistThreadError::releaseAll()
{
    kyDistThreadError* holder;
    {
        kyBodyGuard guard(distThreadErrorLock());
        holder = s_distThreadErrorHolder;
        s_distThreadErrorHolder = nullptr;
    }
    // Outside the lock: the deletion (when no call holds the holder) takes
    // the holder's own lock.
    if (holder)
        holder->unref();
}
