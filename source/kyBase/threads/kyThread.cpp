/*
 * Runs a derived class's body on a thread of its own or on the calling one, and tracks its life in
 * a few flag bits. run() starts threadEntry, which passes through kyExecuteProgram and
 * onProgramExecution to process(); chain() takes the same way without a new thread. Stopping is
 * cooperative: stop() sets a bit that the body has to poll, while kill() cancels the thread.
 * Changes to the flags are made under m_lock, and the methods ending in _unsafe expect the caller
 * to hold it.
 */
#include "kyThread.h"

#include "kyError.h"
#include "kyEvent.h"
#include "kyMessage.h"
#include "kyPerformanceSection.h"
#include "kyTime.h"
#include "platform/kyPlatformThread.h"
#include "platform/kyPlatformThreadControl.h"

namespace {

// Also the "no room" result of getThreadEnum, so a slot has to be compared with it before it is
// used as an index.
const unsigned int ENUM_SLOTS = 10000;
/// The thread enumeration: system identifiers by slot, 0 = free.
std::atomic<unsigned int> s_threadEnum[ENUM_SLOTS];

/// Ends a synchronous run (chain) also when an exception leaves the body,
/// so that the object never stays "running" without a thread.
class ChainEnd
{
public:
    ChainEnd(kyMutex& lock, std::atomic<unsigned char>& flags) : m_lock(lock), m_flags(flags) {}
    ~ChainEnd()
    {
        kyBodyGuard guard(m_lock);
        // The literals are FLAG_RUNNING (2) and FLAG_STOP (1), which are protected in kyThread.
        // The auto-delete bit survives: flags of 6 become 5.
        m_flags = static_cast<unsigned char>((m_flags & ~2u) | 1u);
    }

private:
    kyMutex& m_lock;
    std::atomic<unsigned char>& m_flags;
};

} // namespace

kyThread::kyThread(kyThreadPriority priority)
    : m_lock(true), m_flags(0), m_threadID(0), m_handle(nullptr), m_lastAlive(0), m_tickLimit(0), m_priority(priority)
{
}

kyThread::kyThread(const kyThread& other)
    : kyMemoryCheck(other), kyProgramExecution(other), m_lock(other.m_lock), m_flags(0), m_threadID(0),
      m_handle(nullptr), m_lastAlive(0), m_tickLimit(other.getTickLimit()), m_priority(other.getThreadPriority())
{
    if (other.getAutoDelete())
        m_flags = FLAG_AUTO_DELETE;
}

kyThread& kyThread::operator=(const kyThread& other)
{
    if (&other == this)
        return *this;
    // The other object's settings are read before m_lock is taken, so the two locks are not held
    // together and crossing assignments cannot block each other.
    const double limit = other.getTickLimit();
    const bool autoDelete = other.getAutoDelete();
    m_priority.store(other.getThreadPriority(), std::memory_order_relaxed);
    kyBodyGuard guard(m_lock);
    m_tickLimit = limit;
    // Replaces the auto-delete bit alone; a thread this object is running keeps its running and
    // stop bits.
    m_flags = static_cast<unsigned char>(autoDelete ? (m_flags | FLAG_AUTO_DELETE) : (m_flags & ~FLAG_AUTO_DELETE));
    return *this;
}

kyThread::~kyThread()
{
    kyThread::stop(true);
    kyPlatformSleep(1);
    kyPlatformThreadHandle* handle;
    bool own;
    {
        kyBodyGuard guard(m_lock);
        handle = m_handle;
        m_handle = nullptr;
        // True when the body's own thread destroys the object, as threadEntry does with auto
        // delete. Waiting for that thread would then never end.
        own = m_threadID == getThreadID();
    }
    // A killed body may still be unwinding through frames that use this
    // object: wait until its thread has really left before the object goes.
    while (handle && !own && kyPlatformThreadIsActive(handle))
        kyPlatformSleep(1);
    kyPlatformThreadRelease(handle);
}

void kyThread::closeHandle_unsafe()
{
    if (m_handle) {
        kyPlatformThreadRelease(m_handle);
        m_handle = nullptr;
    }
}

void kyThread::refresh_unsafe()
{
    // Without a handle, as during chain(), there is no thread to ask about and the flags stand as
    // they are.
    if (m_handle && !kyPlatformThreadIsActive(m_handle)) {
        m_flags &= ~FLAG_RUNNING;
        m_flags |= FLAG_STOP;
    }
}

bool kyThread::run(bool wait)
{
    kyBodyGuard guard(m_lock);
    if (m_flags & FLAG_RUNNING)
        return true;
    m_flags &= ~FLAG_STOP;
    // The handle of an earlier, ended thread is given back here, before the new one overwrites it.
    closeHandle_unsafe();
    unsigned int id = 0;
    int error = 0;
    // The new thread publishes its identifier first; its body then waits for
    // this lock, so it finds identifier and handle stored.
    m_handle = kyPlatformThreadStart(&kyThread::threadEntry, this, id, error);
    if (!m_handle) {
        m_flags |= FLAG_STOP;
        const kyString reason = kyGetSysErrorDescription(error);
        kyMessage::message(KY_MESSAGE_WARNING, "kyThread could not start a thread (%s)", reason);
        return false;
    }
    m_threadID = id;
    if (wait) {
        for (int i = 0; i < 1000; ++i) {
            if ((m_flags & FLAG_RUNNING) || !kyPlatformThreadIsActive(m_handle))
                break;
            // Gives the lock up during the sleep. The new thread needs it in onProgramExecution to
            // set the running bit, so holding it would use up all 1000 passes.
            kyBodyGuardPause pause(m_lock);
            kyPlatformSleep(1);
        }
    }
    // Set here as well, so that callers see a running thread before the body has obtained the
    // lock. If the body has already ended, the next refresh_unsafe clears the bit.
    m_flags |= FLAG_RUNNING;
    return true;
}

void kyThread::threadEntry(void* argument)
{
    kyThread* thread = static_cast<kyThread*>(argument);
    kyExecuteProgram(thread);
    if (!thread->isValidMemory())
        return;
    // Copied out under the lock, because the delete below destroys the lock too and must come
    // after the guard has let go.
    bool autoDelete;
    {
        kyBodyGuard guard(thread->m_lock);
        thread->m_flags &= ~FLAG_RUNNING;
        autoDelete = (thread->m_flags & FLAG_AUTO_DELETE) != 0;
    }
    if (autoDelete)
        delete thread;
}

void kyThread::onProgramExecution()
{
    kyPlatformThreadHandle* handle;
    {
        kyBodyGuard guard(m_lock);
        m_flags |= FLAG_RUNNING;
        // Records the first sign of life. Otherwise m_lastAlive would be 0 or date from an earlier
        // run, and a check from another thread would find the body overdue.
        tickAlive_unsafe();
        handle = m_handle;
    }
    if (handle)
        kyPlatformThreadSetPriority(handle, getThreadPriority());
    kyStartPerformanceThread();
    process();
    // Finds the slot this thread holds, or claims one if it has none, and then frees it for other
    // threads.
    const unsigned int slot = getThreadEnum(0);
    if (slot < ENUM_SLOTS)
        s_threadEnum[slot].store(0, std::memory_order_relaxed);
    kyStopPerformanceThread();
}

void kyThread::stop(bool wait)
{
    bool running;
    unsigned int bodyThread;
    {
        kyBodyGuard guard(m_lock);
        m_flags |= FLAG_STOP;
        tickAlive_unsafe();
        refresh_unsafe();
        running = (m_flags & FLAG_RUNNING) != 0;
        bodyThread = m_threadID;
    }
    if (!running) {
        kyPlatformSleep(1);
        return;
    }
    // A body that stops itself cannot wait for its own end.
    if (!wait || bodyThread == getThreadID())
        return;
    // The lock is taken only briefly in each pass, since threadEntry needs it to clear the running
    // bit. There is no watchdog step and no time limit here: the wait lasts as long as the body
    // does.
    for (;;) {
        {
            kyBodyGuard guard(m_lock);
            m_flags |= FLAG_STOP;
        }
        // With auto delete on, the thread may have destroyed the object in the meantime; the wait
        // then ends.
        if (!isValidMemory()) {
            kyPlatformSleep(1);
            return;
        }
        {
            kyBodyGuard guard(m_lock);
            refresh_unsafe();
            running = (m_flags & FLAG_RUNNING) != 0;
        }
        kyPlatformSleep(1);
        if (!running)
            return;
    }
}

bool kyThread::chain()
{
    {
        kyBodyGuard guard(m_lock);
        if (m_flags & FLAG_RUNNING)
            return false;
        m_flags &= ~FLAG_STOP;
        m_flags |= FLAG_RUNNING;
        // With the old handle gone, refresh_unsafe cannot take the end of an earlier thread for
        // the end of this run. The identifier stored next makes the caller count as the body's own
        // thread.
        closeHandle_unsafe();
        m_threadID = getThreadID();
    }
    ChainEnd end(m_lock, m_flags);
    kyExecuteProgram(this);
    return true;
}

void kyThread::kill()
{
    kyBodyGuard guard(m_lock);
    m_flags &= ~FLAG_RUNNING;
    m_flags |= FLAG_STOP;
    // Holding the message lock ensures that the target does not hold it itself at the moment of
    // the cancel request. The order is m_lock first, then the message lock.
    kyMessage::waitLock();
    if (m_handle)
        kyPlatformThreadCancel(m_handle);
    kyMessage::unLock();
}

bool kyThread::isRunning(bool tick)
{
    if (!isValidMemory())
        return false;
    // The body asking about itself takes no lock: the flags are read as
    // they stand (the refresh has nothing to find, see check_unsafe).
    if (onOwnThread()) {
        if (tick)
            markAlive();
        return (m_flags.load(std::memory_order_acquire) & FLAG_RUNNING) != 0;
    }
    kyBodyGuard guard(m_lock);
    return isRunning_unsafe(tick);
}

bool kyThread::isStopping(bool tick)
{
    // True rather than false, so that a loop polling this call ends.
    if (!isValidMemory())
        return true;
    if (onOwnThread()) {
        if (tick)
            markAlive();
        return (m_flags.load(std::memory_order_acquire) & FLAG_STOP) != 0;
    }
    kyBodyGuard guard(m_lock);
    return isStopping_unsafe(tick);
}

bool kyThread::isRunning_unsafe(bool tick)
{
    // Comes first, because the check can clear the bit that is read next.
    check_unsafe(tick);
    return (m_flags & FLAG_RUNNING) != 0;
}

bool kyThread::isStopping_unsafe(bool tick)
{
    check_unsafe(tick);
    return (m_flags & FLAG_STOP) != 0;
}

void kyThread::markAlive()
{
    m_lastAlive.store(kyTime::systemSeconds(), std::memory_order_relaxed);
}

void kyThread::check_unsafe(bool tick)
{
    // The body's own thread is alive while it asks: the system need not be
    // asked about it (a lock and an unlock of the handle's), and the
    // watchdog step there is the sign of life. A body polls this once or
    // twice a pass.
    if (onOwnThread()) {
        if (tick)
            markAlive();
        return;
    }
    if (tick)
        tickAlive_unsafe();
    refresh_unsafe();
}

// threadEntry reads the bit once, after the body has ended, so a change counts up to that point.
// The object must come from new, since it is removed with delete.
void kyThread::setAutoDelete(bool on)
{
    kyBodyGuard guard(m_lock);
    if (on)
        m_flags |= FLAG_AUTO_DELETE;
    else
        m_flags &= ~FLAG_AUTO_DELETE;
}

bool kyThread::getAutoDelete() const
{
    kyBodyGuard guard(m_lock);
    return (m_flags & FLAG_AUTO_DELETE) != 0;
}

void kyThread::setThreadPriority(kyThreadPriority priority)
{
    m_priority.store(priority, std::memory_order_relaxed);
    kyPlatformThreadHandle* handle;
    {
        kyBodyGuard guard(m_lock);
        handle = m_handle;
        // The extra reference keeps the handle valid after the lock is released, even if run() or
        // the destructor gives up the object's own.
        kyPlatformThreadRetain(handle);
    }
    if (handle) {
        kyPlatformThreadSetPriority(handle, priority);
        kyPlatformThreadRelease(handle);
    }
}

bool kyThread::tickAlive()
{
    kyBodyGuard guard(m_lock);
    return tickAlive_unsafe();
}

bool kyThread::tickAlive_unsafe()
{
    const double now = kyTime::systemSeconds();
    if (onOwnThread()) {
        m_lastAlive.store(now, std::memory_order_relaxed);
        return true;
    }
    if (m_tickLimit == 0)
        return true;
    // With a limit of 5 and a last sign of life at 100, a check at 104 passes (99 is not above
    // 100) and one at 106 kills (101 is). kill() takes m_lock again while the caller holds it, so
    // the lock has to be re-entrant.
    if (now - m_tickLimit > m_lastAlive.load(std::memory_order_relaxed)) {
        kill();
        return false;
    }
    return true;
}

void kyThread::setTickLimit(double seconds)
{
    kyBodyGuard guard(m_lock);
    // Negative values and NaN also become 0, the one value tickAlive_unsafe treats as off.
    m_tickLimit = seconds > 0 ? seconds : 0;
}

double kyThread::getTickLimit() const
{
    kyBodyGuard guard(m_lock);
    return m_tickLimit;
}

kyThreadInfo kyThread::getThreadInfo() const
{
    kyBodyGuard guard(m_lock);
    // The handle is not retained for the caller; it is good only until this object releases it in
    // run(), chain() or the destructor.
    return kyThreadInfo{m_threadID, m_handle};
}

void kyThread::wrapproc()
{
    kyExecuteProgram(this);
}

unsigned int kyThread::getThreadID()
{
    return kyPlatformCurrentThreadId();
}

unsigned int kyThread::getThreadEnum(unsigned int id)
{
    if (id == 0)
        id = getThreadID();
    for (unsigned int k = 0; k < ENUM_SLOTS; ++k) {
        // Identifier 12345 tries slot 2345, then 2444, and so on. 99 and 10000 share no factor, so
        // the 10000 steps visit every slot once.
        const unsigned int slot = (id + 99u * k) % ENUM_SLOTS;
        unsigned int held = s_threadEnum[slot].load(std::memory_order_relaxed);
        if (held == id)
            return slot;
        // A failed exchange loads the slot's new owner into held; if that is the same id, claimed
        // by a concurrent call, the slot is still the right one.
        if (held == 0) {
            // Two threads claiming at once: one wins the slot, the other probes on.
            if (s_threadEnum[slot].compare_exchange_strong(held, id, std::memory_order_relaxed) || held == id)
                return slot;
        }
    }
    return ENUM_SLOTS;
}

void kyThread::kyDelayFunction(unsigned int ms, kyEvent* event)
{
    if (event)
        event->wait(ms, false);
    else
        kyPlatformSleep(ms);
}

void kyThread::kyMicroDelayFunction(unsigned int us)
{
    if (us == 0) {
        kyPlatformSleep(0);
        return;
    }
    const double start = kyTime::systemSeconds();
    // Busy-waits for precision and keeps the processor occupied throughout; the seconds are scaled
    // to microseconds, so 250 ends after 0.00025 s.
    while ((kyTime::systemSeconds() - start) * 1000000.0 < us) {
    }
}
