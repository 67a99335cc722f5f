/*
 * Ties a mutex's lock to a scope, so that leaving by return or exception unlocks it too.
 */
#ifndef KYDISTMUTEXHOLD_H
#define KYDISTMUTEXHOLD_H

#include "kyMutex.h"

/// Holds a mutex for a scope.
class kyDistMutexHold
{
public:
    explicit kyDistMutexHold(const kyMutex& mutex) : m_mutex(mutex) { m_mutex.waitLock(); }
    ~kyDistMutexHold() { m_mutex.unLock(); }
    kyDistMutexHold(const kyDistMutexHold&) = delete;
    kyDistMutexHold& operator=(const kyDistMutexHold&) = delete;

private:
    // Kept by reference, so the mutex must outlive the hold.
    const kyMutex& m_mutex;
};

#endif
