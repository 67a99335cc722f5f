/*
 * Keeps one error slot per thread and makes them all stale at once through a process-wide serial.
 * A request compares its slot's serial with the current one and resets the error when they differ;
 * a release sets the current serial to 0, so the next request makes a holder with a new serial.
 */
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

/// The process's holder, and its serial for the lock-free path (0 while
/// there is none); both changed under distThreadErrorLock.
kyDistThreadError* s_distThreadErrorHolder = nullptr;
std::atomic<unsigned long long> s_distThreadErrorCurrent{0};

} // namespace

// fetch_add returns the old value, so the first holder gets 1 and 0 stays free to mean none.
kyDistThreadError::kyDistThreadError() : m_serial(s_distThreadErrorSerials.fetch_add(1) + 1)
{
}

kyDistThreadError::~kyDistThreadError()
{
}

unsigned long long kyDistThreadError::currentSerial()
{
    const unsigned long long serial = s_distThreadErrorCurrent.load(std::memory_order_acquire);
    if (serial != 0) [[likely]]
        return serial;
    kyBodyGuard guard(distThreadErrorLock());
    // Looked at again under the lock, since another thread may have made the holder after the load
    // above.
    if (!s_distThreadErrorHolder) {
        s_distThreadErrorHolder = new kyDistThreadError;
        s_distThreadErrorHolder->ref();
        s_distThreadErrorCurrent.store(s_distThreadErrorHolder->getSerial(), std::memory_order_release);
    }
    return s_distThreadErrorHolder->getSerial();
}

kyDistError& kyDistThreadError::threadError()
{
    const unsigned long long serial = currentSerial();
    DistThreadErrorSlot& slot = t_distThreadError;
    if (slot.serial != serial) {
        slot.error.resetError();
        slot.serial = serial;
    }
    return slot.error;
}

void kyDistThreadError::releaseAll()
{
    kyDistThreadError* holder;
    {
        kyBodyGuard guard(distThreadErrorLock());
        holder = s_distThreadErrorHolder;
        s_distThreadErrorHolder = nullptr;
        s_distThreadErrorCurrent.store(0, std::memory_order_release);
    }
    // Dropped outside the lock, so a destructor that runs here does not keep other threads
    // waiting.
    if (holder)
        holder->unref();
}
