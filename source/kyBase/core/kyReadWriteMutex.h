#ifndef KYREADWRITEMUTEX_H
#define KYREADWRITEMUTEX_H

#include "kyBaseExport.h"
#include "kySemaphore.h"

/// Reader/writer lock on kySemaphore owner values: readers share the value 0,
/// shared writers the value 1, and an exclusive writer holds it for its own
/// thread (see getWriterValue), so it can lock again for writing or reading.
/// Nothing holds back new readers while a writer waits, and a reader must
/// release before it asks to write. Release every successful lock call with
/// kySemaphore::unLock.
class KYBASE_EXPORT kyReadWriteMutex : public kySemaphore
{
public:
    static constexpr unsigned int READERS = 0;
    static constexpr unsigned int SHARED_WRITERS = 1;

    kyReadWriteMutex() : kySemaphore(0, 0, 0) {}

    /// Reads; the exclusive writer on this thread reads inside its write lock.
    void waitLockRead() const;
    void waitLockWrite() const;
    void waitLockSharedWrite() const;
    /// Each gives up after 10 ms. tryLockRead asks for the readers' value
    /// only, so it fails inside this thread's own write lock.
    bool tryLockRead() const;
    bool tryLockWrite() const;
    bool tryLockSharedWrite() const;

    /// The owner value of an exclusive writer on the calling thread: its
    /// thread identifier, except that an identifier equal to one of the
    /// shared values (0 or 1; a process's main thread can be 1 in a container)
    /// is moved to a value no thread has.
    static unsigned int getWriterValue();
};

/// Holds a read lock for the lifetime of the guard.
class KYBASE_EXPORT kyBodyReadGuard
{
public:
    explicit kyBodyReadGuard(const kyReadWriteMutex& lock) : m_lock(&lock) { m_lock->waitLockRead(); }
    virtual ~kyBodyReadGuard() { m_lock->kySemaphore::unLock(); }

private:
    kyBodyReadGuard(const kyBodyReadGuard&);
    kyBodyReadGuard& operator=(const kyBodyReadGuard&);
    const kyReadWriteMutex* m_lock;
};

/// Holds the exclusive write lock for the lifetime of the guard.
class KYBASE_EXPORT kyBodyWriteGuard
{
public:
    explicit kyBodyWriteGuard(const kyReadWriteMutex& lock) : m_lock(&lock) { m_lock->waitLockWrite(); }
    virtual ~kyBodyWriteGuard() { m_lock->kySemaphore::unLock(); }

private:
    kyBodyWriteGuard(const kyBodyWriteGuard&);
    kyBodyWriteGuard& operator=(const kyBodyWriteGuard&);
    const kyReadWriteMutex* m_lock;
};

/// Holds a shared write lock for the lifetime of the guard.
class KYBASE_EXPORT kyBodySharedWriteGuard
{
public:
    explicit kyBodySharedWriteGuard(const kyReadWriteMutex& lock) : m_lock(&lock) { m_lock->waitLockSharedWrite(); }
    virtual ~kyBodySharedWriteGuard() { m_lock->kySemaphore::unLock(); }

private:
    kyBodySharedWriteGuard(const kyBodySharedWriteGuard&);
    kyBodySharedWriteGuard& operator=(const kyBodySharedWriteGuard&);
    const kyReadWriteMutex* m_lock;
};

#endif
