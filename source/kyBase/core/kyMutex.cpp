#include "kyMutex.h"

#include "kyMessage.h"
#include "platform/kyPlatformMutex.h"
#include "platform/kyPlatformThread.h"

// KY_MUTEX_ANNOUNCED (kyMutex.h): the thread sanitizer is told of the lock word.
#ifdef KY_MUTEX_ANNOUNCED
#include <sanitizer/tsan_interface.h>
#define KY_MUTEX_ANNOUNCE(call) __tsan_mutex_##call
#else
#define KY_MUTEX_ANNOUNCE(call) static_cast<void>(0)
#endif

namespace {

/// The calling thread's identifier, asked of the platform once per thread.
/// Every lock operation needs it, so it sits in static TLS (a single load)
/// rather than behind the general dynamic TLS lookup of a shared library.
__attribute__((tls_model("initial-exec"))) thread_local unsigned int t_threadId = 0;

inline unsigned int currentThreadId()
{
    unsigned int id = t_threadId;
    if (__builtin_expect(id == 0, 0))
        t_threadId = id = kyPlatformCurrentThreadId();
    return id;
}

/// The runtime's single-thread flag, set when the library is loaded; null
/// before that, which counts as "maybe several threads".
const char* s_singleThreaded = kyPlatformSingleThreadedFlag();

/// True only while the process has one thread: then nobody else can take,
/// hold or wait for a lock word, and plain loads and stores do the work of
/// the atomic instructions (the C library's own locks do the same).
inline bool singleThreaded()
{
    const char* flag = s_singleThreaded;
    return flag && *flag;
}

} // namespace

#ifdef KY_MUTEX_ANNOUNCED
void kyMutex::announceCreated()
{
    KY_MUTEX_ANNOUNCE(create(this, 0));
}
#endif

kyMutex::kyMutex(const kyMutex& other)
    : m_state(0), m_owner(0), m_lockCount(0), m_recordOwner(other.m_recordOwner), m_holder(0)
{
    KY_MUTEX_ANNOUNCE(create(this, 0));
}

kyMutex& kyMutex::operator=(const kyMutex& other)
{
    m_recordOwner = other.m_recordOwner;
    return *this;
}

kyMutex::~kyMutex()
{
    // The lock word needs no teardown, so a held mutex only warns.
    if (m_lockCount.load(std::memory_order_relaxed) != 0)
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION,
                           "kyMutex (%x) deleted with unbalanced Lock/unLock",
                           kyArgument(static_cast<const void*>(this)));
#ifdef KY_MUTEX_ANNOUNCED
    // A mutex its holder destroys has warned above; the sanitizer is told
    // of the release, so that it reports nothing more.
    if (heldByCaller())
        __tsan_mutex_pre_unlock(this, 0), __tsan_mutex_post_unlock(this, 0);
#endif
    KY_MUTEX_ANNOUNCE(destroy(this, 0));
}

// The lock word is taken with one compare-and-swap and given back with one
// exchange; only a thread that finds it held goes to the platform to sleep,
// and only a release that finds sleepers (value 2) goes to the platform to
// wake one. A woken thread marks the word 2 again when it takes it, so the
// next release wakes the next sleeper.

void kyMutex::takeContended() const
{
    unsigned int state = m_state.exchange(2, std::memory_order_acquire);
    while (state != 0) {
        kyPlatformWaitOnWord(m_state, 2);
        state = m_state.exchange(2, std::memory_order_acquire);
    }
}

inline void kyMutex::releaseWord() const
{
    if (singleThreaded()) {
        m_state.store(0, std::memory_order_release);
        return;
    }
    if (m_state.exchange(0, std::memory_order_release) == 2)
        kyPlatformWakeOneOnWord(m_state);
}

inline bool kyMutex::takeWord() const
{
    if (singleThreaded()) {
        if (m_state.load(std::memory_order_relaxed) != 0)
            return false;
        m_state.store(1, std::memory_order_relaxed);
        return true;
    }
    unsigned int expected = 0;
    return m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

// The holder field is written only by the holding thread (its id on taking
// the mutex, 0 before giving it back), so a thread that reads its own id
// there holds the mutex, and any other thread reads 0 or the holder's id.
// That makes the recursion and ownership tests safe without the lock word.

// Defined inline (and used only here), so the hot paths do not call through
// the library's exported symbol table.
inline bool kyMutex::enterAgain(unsigned int self) const
{
    if (m_holder.load(std::memory_order_relaxed) != self)
        return false;
    m_lockCount.store(m_lockCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return true;
}

inline void kyMutex::recordHold(unsigned int self) const
{
    m_holder.store(self, std::memory_order_relaxed);
    if (m_recordOwner)
        m_owner.store(self, std::memory_order_relaxed);
    m_lockCount.store(1, std::memory_order_relaxed);
}

void kyMutex::waitLock() const
{
    const unsigned int self = currentThreadId();
    if (enterAgain(self))
        return;
    KY_MUTEX_ANNOUNCE(pre_lock(const_cast<kyMutex*>(this), 0));
    if (__builtin_expect(!takeWord(), 0))
        takeContended();
    KY_MUTEX_ANNOUNCE(post_lock(const_cast<kyMutex*>(this), 0, 0));
    recordHold(self);
}

bool kyMutex::tryLock() const
{
    const unsigned int self = currentThreadId();
    if (enterAgain(self))
        return true;
    KY_MUTEX_ANNOUNCE(pre_lock(const_cast<kyMutex*>(this), __tsan_mutex_try_lock));
    if (!takeWord()) {
        KY_MUTEX_ANNOUNCE(post_lock(const_cast<kyMutex*>(this), __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0));
        return false;
    }
    KY_MUTEX_ANNOUNCE(post_lock(const_cast<kyMutex*>(this), __tsan_mutex_try_lock, 0));
    recordHold(self);
    return true;
}

void kyMutex::unLock() const
{
    // Unbalanced unlocks and unlocks from threads that do not hold the mutex
    // are ignored.
    if (m_holder.load(std::memory_order_relaxed) != currentThreadId())
        return;
    const unsigned int count = m_lockCount.load(std::memory_order_relaxed) - 1;
    m_lockCount.store(count, std::memory_order_relaxed);
    if (count != 0)
        return;
    m_holder.store(0, std::memory_order_relaxed);
    m_owner.store(0, std::memory_order_relaxed);
    KY_MUTEX_ANNOUNCE(pre_unlock(const_cast<kyMutex*>(this), 0));
    releaseWord();
    KY_MUTEX_ANNOUNCE(post_unlock(const_cast<kyMutex*>(this), 0));
}

bool kyMutex::isLocked() const
{
    // Held by the caller, or the word shows another thread's hold.
    return heldByCaller() || m_state.load(std::memory_order_acquire) != 0;
}

bool kyMutex::heldByCaller() const
{
    return m_holder.load(std::memory_order_relaxed) == currentThreadId();
}

unsigned int kyMutex::detachHolds() const
{
    const unsigned int depth = m_lockCount.load(std::memory_order_relaxed);
    m_lockCount.store(0, std::memory_order_relaxed);
    m_holder.store(0, std::memory_order_relaxed);
    m_owner.store(0, std::memory_order_relaxed);
    KY_MUTEX_ANNOUNCE(pre_unlock(const_cast<kyMutex*>(this), 0));
    releaseWord();
    KY_MUTEX_ANNOUNCE(post_unlock(const_cast<kyMutex*>(this), 0));
    return depth;
}

void kyMutex::attachHolds(unsigned int depth) const
{
    const unsigned int self = currentThreadId();
    KY_MUTEX_ANNOUNCE(pre_lock(const_cast<kyMutex*>(this), 0));
    if (!takeWord())
        takeContended();
    KY_MUTEX_ANNOUNCE(post_lock(const_cast<kyMutex*>(this), 0, 0));
    recordHold(self);
    m_lockCount.store(depth, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------

kyRecursiveBodyGuard::~kyRecursiveBodyGuard()
{
    if (*m_counter == 0) {
        kyMessage::message(KY_MESSAGE_WARNING, "RECURSIVE MISMATCH ! Left recursion with zero recursion count.");
        return;
    }
    *m_counter = *m_counter - 1;
}
