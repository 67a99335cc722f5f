#ifndef KYAPPLICATION_H
#define KYAPPLICATION_H

#include "kySystemExport.h"
#include "kyMutex.h"
#include "kyNotifyManager.h"
#include "kyProgramExecution.h"
#include "kyRefPointer.h"
#include "kyReference.h"
#include "kyString.h"

#include <atomic>

/// The two handles of an application: the process's executable and its
/// display connection (null when no display opened). Neither is owned.
struct kyAppContext
{
    void* instance;
    void* display;
};

/// The process's application: it runs the message loop of the thread that
/// calls run, poll or refresh (kyMessageQueue holds that thread's messages),
/// calls onTick once per tick interval and onIdle whenever the queue is
/// empty, and delivers the notifications queued on it (it is a notify
/// manager) on the loop's thread, before each message it takes.
///
/// One application is registered process-wide: the last one constructed, or
/// the one getTolvaneApplication makes on first use. The registry holds one
/// reference to it; constructing another application releases that
/// reference (deleting the previous one when it was the last) and registers
/// the new one. clearTolvaneApplication stops and releases it.
///
/// The loop never blocks on an empty queue: it calls onIdle on every pass,
/// so an application that wants to sleep does so in onIdle. It ends when
/// stop is called (from any thread, or from a handler) or when a KY_WM_QUIT
/// message is taken; a quit leaves the flags as they are, so isRunning stays
/// true and a second run returns at once until stop.
///
/// Ticks run on the loop's thread: the next tick is due one interval after
/// the previous due time, so a loop held up for several intervals catches
/// up with one tick per check. An interval of 0 (the default) never ticks,
/// nor does a NaN one. onTick and onIdle are called without the
/// application's lock.
class KYSYSTEM_EXPORT kyApplication : public kyNotifyManager, public kyReference, public kyProgramExecution
{
    KY_DECLARE_TYPE()
public:
    /// Registers the new application (see the class notes). argc and argv
    /// are not used. display is kept in the application context; null takes
    /// the process's default display connection.
    explicit kyApplication(const kyString& name = kyString("TOLVANE APPLICATION"), int argc = 0,
                           char** argv = nullptr, void* display = nullptr);
    /// A registered application destroyed directly (not through its last
    /// reference) leaves the registry empty.
    ~kyApplication() override;

    /// The registered application, made with the default arguments when
    /// there is none.
    static kyRefPointer<kyApplication> getTolvaneApplication();
    /// Stops the registered application, releases the registry's reference
    /// and leaves the registry empty. Nothing when none is registered.
    static void clearTolvaneApplication();
    /// Stops the registered application, if any.
    static void stopTolvaneApplication();
    /// One step of the registered application's loop (made when missing):
    /// poll(true). False once the application is stopping. The registry's
    /// lock is held meanwhile, so a handler may call the static operations
    /// again, and the application is referenced until the step returns, so a
    /// handler that clears it does not delete it under the running step.
    static bool refresh();

    /// One step of the loop: delivers the queued notifications, then takes
    /// one message. 0: the queue was empty; -1: it was KY_WM_QUIT, or the
    /// application is not running and evenWhenStopped is false (the message
    /// is dropped); 1: it was dispatched (after a tick check).
    int poll(bool evenWhenStopped);
    /// Runs the loop on the calling thread until stop or KY_WM_QUIT (see the
    /// class notes). Returns at once when the loop already runs. The flag has
    /// no effect.
    void run(bool flag = false);
    /// Ends the loop: running false, stopping true for good.
    void stop();
    bool isRunning() const { return m_running.load(std::memory_order_acquire); }
    bool isStopping() const { return m_stopping.load(std::memory_order_acquire); }
    /// Seconds between ticks (0: none); the next tick falls due one interval
    /// from now.
    void setTickInterval(double seconds);
    double getTickInterval() const;
    /// A copy of the application context.
    kyAppContext getAppContext() const;
    const kyString& getName() const { return m_name; }

    /// Called on the loop's thread once per tick interval; the default
    /// gives up the rest of the thread's time slice.
    virtual void onTick();
    /// Called on the loop's thread on every pass that found the queue empty;
    /// the default does nothing.
    virtual void onIdle();

    /// Applications are shared, never copied; the count is atomic, as the
    /// application is referenced from any thread.
    bool useDeepCopy() const override { return false; }
    void ref() override { atomicRef(); }
    void unref() override { atomicUnref(); }
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }

protected:
    /// The clock of the ticks: kyTime::systemSeconds(). Subclasses (and
    /// tests) may tick on a clock of their own.
    virtual double now() const;

private:
    /// Runs run(false) under the program-execution guard.
    void onProgramExecution() override;
    /// Fires one tick when one is due.
    void tickCheck();
    /// The inner pump of run: false when run must return.
    bool pumpMessages();

    kyString m_name;
    double m_tickInterval;
    double m_nextTick;
    /// Whether the interval is not 0 (NaN counts as set): read without the
    /// lock, so that a loop without ticks costs no lock and no clock.
    std::atomic<int> m_tickIntervalSet;
    std::atomic<bool> m_running;
    std::atomic<bool> m_stopping;
    kyAppContext m_context;
    /// Guards the name, the tick fields and the context, and orders the
    /// flag changes; re-entrant.
    kyMutex m_lock;
};

#endif
