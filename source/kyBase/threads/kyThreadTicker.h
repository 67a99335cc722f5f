#ifndef KYTHREADTICKER_H
#define KYTHREADTICKER_H

#include "kyBaseExport.h"
#include "kyEvent.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyThread.h"
#include "kyThreadSafeReference.h"

/// How the next periodic tick is computed after a tick.
enum kyTickPolicy : int
{
    /// Previous due time + interval: a fixed rate; a late pool catches up
    /// with one tick per pass until it is on time again.
    KY_TICK_POLICY_FIXED_RATE = 0,
    /// The time read before onTick + interval (the default). Any value other
    /// than 0 behaves like this one.
    KY_TICK_POLICY_FROM_TICK = 1
};

class kyThreadPoolTicker;
class kyThreadTickerSlot;

/// Base of objects that want periodic or on-demand callbacks (onTick)
/// without a thread of their own. Tickers are grouped into pools by a pool
/// ID; one thread per pool ticks all of them (pool ID 0 has no thread: the
/// caller ticks it with kyThreadPoolTicker::guiTick()).
///
/// A ticker is enabled by enableThreadTicker, a non-zero setTickInterval or
/// triggerTick. The pool then calls onInitialize once, onTick whenever the
/// interval has passed or a trigger is due, and onTerminate after
/// disableThreadTicker, all on the pool's thread and while the pool holds
/// this ticker's lock (recursive: the ticker may change its own settings
/// from a hook).
///
/// After deleteThreadTicker (which the destructor calls) has returned, no
/// hook runs again. A derived class calls deleteThreadTicker() first in its
/// own destructor, so that no hook reaches a half-destroyed object; a hook
/// may also destroy its own ticker.
class KYBASE_EXPORT kyThreadTicker
{
public:
    /// The ticker of pool poolID; the pool is made when missing, with a thread
    /// of the given priority (a pool keeps the priority of whichever ticker
    /// named its ID first). Not enabled.
    explicit kyThreadTicker(unsigned int poolID, kyThreadPriority priority = KY_THREAD_PRIORITY_NORMAL);
    kyThreadTicker(const kyThreadTicker&) = delete;
    kyThreadTicker& operator=(const kyThreadTicker&) = delete;
    /// deleteThreadTicker().
    virtual ~kyThreadTicker();

    /// Called once when the ticker joins its pool's active tickers.
    virtual void onInitialize() {}
    /// Called once when a disabled ticker leaves the active tickers (not
    /// after deleteThreadTicker).
    virtual void onTerminate() {}
    /// The tick.
    virtual void onTick() {}

    /// Puts the ticker into its pool (it joins the active tickers at the
    /// pool's next pass) and starts the pool's thread. A deleted ticker
    /// cannot be enabled again.
    void enableThreadTicker();
    /// Takes the ticker out of its pool: at once when it is still waiting to
    /// join, at the next pass (with onTerminate) when it is active. Enabling
    /// it again before that pass cancels the removal.
    void disableThreadTicker();
    /// Disables the ticker for good. When this returns, no hook of this
    /// ticker runs any more (a hook in progress on another thread has ended).
    void deleteThreadTicker();
    bool isEnabled() const;

    /// Seconds between periodic ticks; a non-zero value enables the ticker
    /// first. 0 stops the periodic ticks but keeps the ticker in its pool for
    /// triggered ticks. The first tick falls due one interval from now.
    void setTickInterval(double seconds);
    double getTickInterval() const;
    void setTickPolicy(kyTickPolicy policy);
    kyTickPolicy getTickPolicy() const;
    /// Milliseconds the pool waits at least between passes while this ticker
    /// has an interval (0: no lower bound).
    void setMinPoolSleepTicks(const unsigned int& milliseconds);
    const unsigned int& getMinPoolSleepTicks() const;
    /// Asks for one tick delay seconds from now and enables the ticker. False,
    /// changing nothing, when an earlier tick is already pending; a later one
    /// moves the pending tick forward.
    bool triggerTick(double delay = 0);

    unsigned int getPoolID() const { return m_poolID; }

private:
    friend class kyThreadPoolTicker;

    unsigned int m_minPoolSleep;
    double m_interval;
    double m_nextTick;
    /// When a requested single tick is due; 0: none pending.
    double m_triggerTime;
    unsigned int m_poolID;
    kyTickPolicy m_policy;
    kyThreadPriority m_priority;
    /// Guards the fields above except the trigger time; held by the pool
    /// while a hook runs.
    kyMutex m_lock;
    /// Guards the trigger time.
    kyMutex m_triggerLock;
    bool m_enabled;
    /// This ticker's place in the pool lists; it outlives the ticker while a
    /// pool still lists it, so that the pool can tell the ticker is gone.
    kyThreadTickerSlot* m_slot;
};

/// The pool of the tickers of one pool ID, with the thread that ticks them.
/// Pools are made on demand (see getPool) and live in a process-wide
/// registry until closeAll, which runs when the base library's level-0
/// cleanup references are released.
///
/// The thread passes over the active tickers, ticks those that are due, and
/// sleeps until the earliest due time (periodic or triggered), at most one
/// period (0.334 x the shortest interval / the number of active tickers; 10 s
/// x 0.334 without intervals), or until a trigger, an interval change or an
/// enable wakes it. It ends when no ticker is left and starts again with the
/// next enable.
class KYBASE_EXPORT kyThreadPoolTicker : public kyThreadSafeReference, public kyThread
{
public:
    /// Stops the thread (its last pass calls onTerminate of the tickers still
    /// active), then forgets every ticker.
    ~kyThreadPoolTicker() override;

    /// Pools are shared, never copied.
    bool useDeepCopy() const override { return false; }
    /// Destroys the pool once unreferenced; on the pool's own thread the
    /// destruction waits until the body has ended.
    bool checkDelete() override;

    /// The pool of poolID, made when missing (its thread is not started).
    /// Null once the library is unloading.
    static kyRefPointer<kyThreadPoolTicker> getPool(unsigned int poolID,
                                                    kyThreadPriority priority = KY_THREAD_PRIORITY_NORMAL);
    /// One pass over the tickers of pool 0 on the calling thread; never waits.
    static void guiTick();
    /// Drops every pool from the registry; a pool nobody else holds is
    /// destroyed (its thread stopped). A later lookup makes a new pool.
    static void closeAll();

    unsigned int getPoolID() const { return m_poolID; }
    /// Target time of one pass, in seconds.
    double getPeriod() const;
    /// Tickers being ticked, and tickers waiting to join them.
    unsigned int getActiveCount() const;
    unsigned int getPendingCount() const;

protected:
    void process() override;

private:
    friend class kyThreadTicker;
    struct Lists;
    struct PassResult;

    kyThreadPoolTicker(unsigned int poolID, kyThreadPriority priority);

    /// One pass; false when the pool has no ticker left.
    bool pass(PassResult& result);
    void removalPass(PassResult& result);
    /// Waits until the pass result asks for the next pass, or a wake-up.
    void waitForNextPass(const PassResult& result);
    /// Wakes a waiting pass (or makes the next wait return at once).
    void wake();
    /// Starts the thread when its body is not active (waiting for an
    /// earlier body that is just leaving its thread).
    void ensureRunning();
    bool addTicker(kyThreadTickerSlot* slot);
    void removeTicker(kyThreadTickerSlot* slot);
    /// The caller holds the registry lock.
    void recomputePeriod();

    unsigned int m_poolID;
    Lists* m_lists;
    double m_period;
    kyEvent m_wake;
    /// A wake-up that no wait has seen yet (guarded by the event's lock).
    bool m_wakeRequested;
    /// Whether a body runs or is about to (guarded by the registry lock): the
    /// decision to end and an enable meet under that lock.
    bool m_bodyActive;
};

#endif
