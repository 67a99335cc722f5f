#ifndef KYTHREAD_H
#define KYTHREAD_H

#include "kyBaseExport.h"
#include "kyMemory.h"
#include "kyMutex.h"
#include "kyProgramExecution.h"

#include <atomic>

class kyEvent;
struct kyPlatformThreadHandle;

/// The five priority levels of a thread.
enum kyThreadPriority : int
{
    KY_THREAD_PRIORITY_LOWEST = 0,
    KY_THREAD_PRIORITY_BELOW_NORMAL = 1,
    KY_THREAD_PRIORITY_NORMAL = 2,
    KY_THREAD_PRIORITY_ABOVE_NORMAL = 3,
    KY_THREAD_PRIORITY_HIGHEST = 4
};

/// The system identifier of the thread that runs a body, and its handle.
struct kyThreadInfo
{
    unsigned int threadID;
    kyPlatformThreadHandle* handle;
};

/// The thread abstraction of the system. A derived class supplies the body,
/// process(); run() starts a thread that executes it under the
/// program-execution guard, stop() asks the body to leave (and can wait for
/// it), chain() runs the body on the calling thread.
///
/// A body loops until isStopping(true) reports true; that call also keeps the
/// watchdog alive. With a tick limit set, a body that shows no sign of life
/// for longer than the limit is killed by the next thread that checks it
/// (isRunning(true), isStopping(true), tickAlive() or stop()).
///
/// kill() cancels the thread at its next cancellation point (a sleep, a
/// wait, blocking input or output); a thread spinning without reaching one
/// cannot be stopped that way. A cancelled body leaves through its
/// destructors, so locks held by plain lock()/unlock() pairs stay held: kill
/// is a last resort.
///
/// A derived class whose body uses its own members calls stop(true) in its own
/// destructor, before those members go.
class KYBASE_EXPORT kyThread : public kyMemoryCheck, public kyProgramExecution
{
public:
    explicit kyThread(kyThreadPriority priority = KY_THREAD_PRIORITY_NORMAL);
    /// Takes the settings (priority, tick limit, auto delete) of other, not
    /// its thread: the copy is not running and owns no handle.
    kyThread(const kyThread& other);
    kyThread& operator=(const kyThread& other);
    /// stop(true), then gives the handle back.
    ~kyThread() override;

    /// Asks the body to leave; with wait, polls in 1 ms steps until it has.
    /// Called by the body itself it never waits.
    virtual void stop(bool wait = false);
    /// Starts the thread unless it runs. With wait, waits (at most about a
    /// second) until the body has begun. False, with a warning message, when
    /// the system cannot make a thread; the object then stays not running.
    virtual bool run(bool wait = false);
    /// Runs the body on the calling thread; false when the thread is running.
    virtual bool chain();

    /// Cancels the thread (see the class notes).
    void kill();
    /// The running flag after asking the system whether the thread still
    /// exists; with tick, the watchdog step first. False for an object that
    /// no longer exists.
    bool isRunning(bool tick = false);
    /// The stop-asked flag, likewise; true for an object that no longer exists.
    bool isStopping(bool tick = false);
    void setAutoDelete(bool on);
    bool getAutoDelete() const;
    /// Stores the priority and applies it at once to a started thread.
    /// Values outside 0..4 are stored and not applied.
    void setThreadPriority(kyThreadPriority priority);
    kyThreadPriority getThreadPriority() const { return m_priority.load(std::memory_order_relaxed); }
    /// The watchdog step: on the body's own thread a sign of life; on any
    /// other thread, kills an overdue thread and returns false.
    bool tickAlive();
    /// Seconds without a sign of life after which the thread is killed;
    /// 0 (or any value not above 0) switches the watchdog off.
    void setTickLimit(double seconds);
    double getTickLimit() const;
    kyThreadInfo getThreadInfo() const;

    /// The calling thread's system identifier.
    static unsigned int getThreadID();
    /// A small index 0..9999 of thread id (0: the calling thread), claimed on
    /// first use; 10000 when the table has no room. Released when a body run
    /// by this class ends.
    static unsigned int getThreadEnum(unsigned int id = 0);
    /// Sleeps ms milliseconds, or less when event fires.
    static void kyDelayFunction(unsigned int ms, kyEvent* event = nullptr);
    /// Spins (never sleeps) until us microseconds have passed; 0 yields.
    static void kyMicroDelayFunction(unsigned int us);

protected:
    /// The thread body.
    virtual void process() = 0;
    void onProgramExecution() override;

    bool isRunning_unsafe(bool tick = false);
    bool isStopping_unsafe(bool tick = false);
    bool tickAlive_unsafe();
    /// kyExecuteProgram on this object on the calling thread, with no
    /// change of flags, identifier or handle.
    void wrapproc();

    enum : unsigned char { FLAG_STOP = 1, FLAG_RUNNING = 2, FLAG_AUTO_DELETE = 4 };

    kyMutex m_lock;
    /// Written under the lock; the body's own thread reads the flags, its
    /// identifier and writes its sign of life without it (isStopping,
    /// isRunning), so these three are atomic.
    std::atomic<unsigned char> m_flags;
    std::atomic<unsigned int> m_threadID;
    kyPlatformThreadHandle* m_handle;
    std::atomic<double> m_lastAlive;
    double m_tickLimit;
    std::atomic<kyThreadPriority> m_priority;

private:
    static void threadEntry(void* argument);
    /// Clears running (and sets stop asked) when the system says the thread
    /// has ended. The caller holds the lock.
    void refresh_unsafe();
    /// The watchdog step (with tick) and the refresh that isRunning and
    /// isStopping make before they read the flags. The caller holds the lock.
    void check_unsafe(bool tick);
    /// Whether the calling thread runs this object's body.
    bool onOwnThread() const { return m_threadID.load(std::memory_order_relaxed) == getThreadID(); }
    /// The watchdog step on the body's own thread: the sign of life.
    void markAlive();
    void closeHandle_unsafe();
};

#endif
