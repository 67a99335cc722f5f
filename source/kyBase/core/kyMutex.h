#ifndef KYMUTEX_H
#define KYMUTEX_H

#include "kyBaseExport.h"

#include <atomic>

// Under ThreadSanitizer the lock word is announced as a mutex: the sanitizer
// then names the locks held in its reports and checks the order in which
// threads take them (it sees the word's atomics either way, so the holds
// order the guarded data without this). Only the outermost hold of a thread
// is announced; recursion stays inside the class.
#if defined(__SANITIZE_THREAD__)
#define KY_MUTEX_ANNOUNCED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KY_MUTEX_ANNOUNCED 1
#endif
#endif

/// Recursive mutex that records its owner thread (unless built with recording
/// off). An unbalanced unlock is ignored, and so is an unlock from a thread
/// that does not hold the mutex: it never releases another thread's hold.
/// All operations are const: the lock state is not part of the value of the
/// object it guards.
class KYBASE_EXPORT kyMutex
{
public:
    /// Inline (objects made by the thousand hold one): only the thread
    /// sanitizer's builds call out, to announce the new mutex.
    explicit kyMutex(bool recordOwner = true)
        : m_state(0), m_owner(0), m_lockCount(0), m_recordOwner(recordOwner ? 1 : 0), m_holder(0)
    {
#ifdef KY_MUTEX_ANNOUNCED
        announceCreated();
#endif
    }
    /// Copies take only the owner-recording flag; the new mutex is free.
    kyMutex(const kyMutex& other);
    kyMutex& operator=(const kyMutex& other);
    /// Destroying a held mutex warns "kyMutex (%x) deleted with unbalanced Lock/unLock".
    virtual ~kyMutex();

    /// Blocks until the mutex is held; recursive for the holder.
    void waitLock() const;
    /// Gives one hold back; ignored when the calling thread holds nothing.
    void unLock() const;
    /// Takes the mutex when that is possible without blocking.
    bool tryLock() const;
    /// True when any thread, the caller included, holds the mutex.
    bool isLocked() const;
    /// The recorded owner, 0 when free or when recording is off.
    unsigned int getOwnerThreadID() const { return m_owner.load(std::memory_order_relaxed); }
    /// The holder's recursion depth.
    unsigned int getSpinLockCount() const { return m_lockCount.load(std::memory_order_relaxed); }

protected:
    /// For condition waits (kyEvent): the calling thread, which must hold the
    /// mutex, gives up all its holds at once. Returns the depth it had.
    unsigned int detachHolds() const;
    /// Takes the mutex again with the depth detachHolds returned.
    void attachHolds(unsigned int depth) const;
    /// Whether the calling thread holds the mutex.
    bool heldByCaller() const;

private:
#ifdef KY_MUTEX_ANNOUNCED
    /// Tells the thread sanitizer of a new mutex.
    void announceCreated();
#endif
    bool enterAgain(unsigned int self) const;
    void recordHold(unsigned int self) const;
    /// The lock word's slow path: sleeps until the word can be taken.
    void takeContended() const;
    bool takeWord() const;
    void releaseWord() const;

    /// The lock word: 0 free, 1 held, 2 held with threads (possibly) asleep on
    /// it. Recursion and the holder are counted in the fields below.
    mutable std::atomic<unsigned int> m_state;
    mutable std::atomic<unsigned int> m_owner;
    mutable std::atomic<unsigned int> m_lockCount;
    unsigned char m_recordOwner;
    /// The holding thread, kept whatever the recording flag: recursion and
    /// the refusal of foreign unlocks are decided on it.
    mutable std::atomic<unsigned int> m_holder;
};

#include "kyBodyGuard.h"

#endif
