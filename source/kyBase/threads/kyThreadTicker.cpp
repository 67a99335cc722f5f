#include "kyThreadTicker.h"

#include "kyCleanupReference.h"
#include "kyRefList.h"
#include "kyTime.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

/// A ticker's entry in the lists of its pool. The ticker holds one
/// reference and each list another, so a pool can still read the entry
/// after the ticker is gone.
///
/// Every field is guarded by the registry lock. Handing a ticker over safely
/// rests on two rules: deleteThreadTicker marks the entry deleted under the
/// registry lock while it holds the ticker's lock, and a pass tests that mark
/// and tries the ticker's lock under the registry lock. So a pass either sees
/// the mark and leaves the ticker alone, or holds the ticker's lock, which the
/// deletion then waits for.
class kyThreadTickerSlot : public kyThreadSafeReference
{
public:
    enum State : unsigned char { NONE, PENDING, ACTIVE };

    explicit kyThreadTickerSlot(kyThreadTicker* ticker) : m_ticker(ticker) { setCopyMode(1); }

    kyThreadTicker* m_ticker;
    /// The pool whose lists hold the entry; null when none does.
    kyThreadPoolTicker* m_pool = nullptr;
    State m_state = NONE;
    /// Disabled while active: onTerminate and removal at the next pass.
    bool m_removeRequested = false;
    /// deleteThreadTicker was called: no hook is called again.
    bool m_deleted = false;
    /// The ticker object is gone.
    bool m_destroyed = false;
    /// The ticker's interval, for the pool's period.
    double m_interval = 0;
};

struct kyThreadPoolTicker::Lists
{
    kyRefList<kyThreadTickerSlot> active;
    kyRefList<kyThreadTickerSlot> pending;
    /// Entries to take out of the active list at the next pass.
    kyRefList<kyThreadTickerSlot> removed;
};

struct kyThreadPoolTicker::PassResult
{
    double start = 0;
    /// The earliest periodic or triggered due time seen.
    double earliest = DBL_MAX;
    /// The largest minimum pool sleep of the tickers with an interval.
    unsigned int minSleep = 0;
    /// A ticker was busy (its lock taken elsewhere): look again soon.
    bool retry = false;
};

namespace {

/// The registry of pools and the lock that guards it together with every
/// pool's lists and every ticker entry. Never destroyed: pool threads and
/// tickers held by other libraries' statics may use it while the process
/// unloads.
struct TickerRegistry
{
    kyMutex lock{true};
    kyRefList<kyThreadPoolTicker> pools;
};

TickerRegistry& registry()
{
    static TickerRegistry* s_registry = new TickerRegistry;
    return *s_registry;
}

/// False once this library's statics are being destroyed: no new pool is made.
std::atomic<bool> s_registryOpen{true};

struct RegistryClose
{
    ~RegistryClose() { s_registryOpen.store(false); }
} s_registryClose;

/// Closes every pool when the level-0 cleanup references are released.
class kyThreadPoolCloser : public kyReference
{
public:
    ~kyThreadPoolCloser() override { kyThreadPoolTicker::closeAll(); }
};

kyCleanupReference s_poolCloser(new kyThreadPoolCloser, 0);

bool isDestroyed(kyThreadTickerSlot* slot)
{
    kyBodyGuard guard(registry().lock);
    return slot->m_destroyed;
}

/// Gives back the ticker lock a pass took for a hook, unless the hook
/// destroyed the ticker (its destructor released the lock then).
void endHook(kyThreadTickerSlot* slot, kyMutex& lock)
{
    if (!isDestroyed(slot))
        lock.unLock();
}

} // namespace

// ---------------------------------------------------------------------------
// kyThreadTicker

kyThreadTicker::kyThreadTicker(unsigned int poolID, kyThreadPriority priority)
    : m_minPoolSleep(0), m_interval(0), m_nextTick(0), m_triggerTime(0), m_poolID(poolID),
      m_policy(KY_TICK_POLICY_FROM_TICK), m_priority(priority), m_lock(true), m_triggerLock(true), m_enabled(false),
      m_slot(new kyThreadTickerSlot(this))
{
    m_slot->ref();
    kyBodyGuard guard(m_lock);
    kyThreadPoolTicker::getPool(m_poolID, m_priority);
}

kyThreadTicker::~kyThreadTicker()
{
    deleteThreadTicker();
    {
        kyBodyGuard guard(registry().lock);
        m_slot->m_destroyed = true;
        m_slot->m_ticker = nullptr;
    }
    // Destroyed from inside one of its own hooks: the pass holds the lock and
    // will not touch this ticker again, so the holds are given back here.
    const unsigned int self = kyThread::getThreadID();
    while (m_lock.getOwnerThreadID() == self && m_lock.getSpinLockCount() != 0)
        m_lock.unLock();
    m_slot->unref();
}

void kyThreadTicker::enableThreadTicker()
{
    kyRefPointer<kyThreadPoolTicker> pool;
    {
        kyBodyGuard guard(m_lock);
        bool listed;
        {
            kyBodyGuard registryGuard(registry().lock);
            listed = m_slot->m_state != kyThreadTickerSlot::NONE;
        }
        // Enabled but listed nowhere: its pool was closed; it joins the new one.
        if (m_enabled && listed)
            return;
        pool = kyThreadPoolTicker::getPool(m_poolID, m_priority);
        if (pool && !pool->addTicker(m_slot))
            return;
        m_enabled = true;
    }
    if (pool)
        pool->ensureRunning();
}

void kyThreadTicker::disableThreadTicker()
{
    kyRefPointer<kyThreadPoolTicker> pool;
    {
        kyBodyGuard guard(m_lock);
        if (!m_enabled)
            return;
        m_enabled = false;
        pool = kyThreadPoolTicker::getPool(m_poolID, m_priority);
        if (pool)
            pool->removeTicker(m_slot);
    }
    if (pool)
        pool->wake();
}

void kyThreadTicker::deleteThreadTicker()
{
    kyRefPointer<kyThreadPoolTicker> pool;
    {
        kyBodyGuard guard(m_lock);
        disableThreadTicker();
        kyBodyGuard registryGuard(registry().lock);
        if (m_slot->m_deleted)
            return;
        m_slot->m_deleted = true;
        kyThreadPoolTicker* listing = m_slot->m_pool;
        // An active entry leaves at the next pass, through the removed list.
        if (listing && m_slot->m_state == kyThreadTickerSlot::ACTIVE) {
            if (!listing->m_lists->removed.contains(m_slot))
                listing->m_lists->removed.append(m_slot);
            pool = listing;
        }
    }
    if (pool)
        pool->wake();
}

bool kyThreadTicker::isEnabled() const
{
    kyBodyGuard guard(m_lock);
    return m_enabled;
}

void kyThreadTicker::setTickInterval(double seconds)
{
    if (seconds != 0)
        enableThreadTicker();
    kyRefPointer<kyThreadPoolTicker> pool;
    {
        kyBodyGuard guard(m_lock);
        if (seconds != 0) {
            m_interval = seconds;
            m_nextTick = kyTime::systemSeconds() + seconds;
        } else {
            m_interval = 0;
            m_nextTick = 0;
        }
        pool = kyThreadPoolTicker::getPool(m_poolID, m_priority);
        if (pool) {
            kyBodyGuard registryGuard(registry().lock);
            m_slot->m_interval = m_interval;
            pool->recomputePeriod();
        }
    }
    if (pool)
        pool->wake();
}

double kyThreadTicker::getTickInterval() const
{
    kyBodyGuard guard(m_lock);
    return m_interval;
}

void kyThreadTicker::setTickPolicy(kyTickPolicy policy)
{
    kyBodyGuard guard(m_lock);
    m_policy = policy;
}

kyTickPolicy kyThreadTicker::getTickPolicy() const
{
    kyBodyGuard guard(m_lock);
    return m_policy;
}

void kyThreadTicker::setMinPoolSleepTicks(const unsigned int& milliseconds)
{
    kyBodyGuard guard(m_lock);
    m_minPoolSleep = milliseconds;
}

const unsigned int& kyThreadTicker::getMinPoolSleepTicks() const
{
    kyBodyGuard guard(m_lock);
    return m_minPoolSleep;
}

bool kyThreadTicker::triggerTick(double delay)
{
    const double due = kyTime::systemSeconds() + delay;
    {
        kyBodyGuard guard(m_triggerLock);
        if (m_triggerTime != 0 && due > m_triggerTime)
            return false;
        m_triggerTime = due;
    }
    // Once enabled, the pool may tick this ticker at once, and a hook may
    // delete its own ticker: nothing of this object is read after enabling.
    const unsigned int poolID = m_poolID;
    const kyThreadPriority priority = m_priority;
    enableThreadTicker();
    kyRefPointer<kyThreadPoolTicker> pool = kyThreadPoolTicker::getPool(poolID, priority);
    if (pool) {
        pool->wake();
        pool->ensureRunning();
    }
    return true;
}

// ---------------------------------------------------------------------------
// kyThreadPoolTicker

kyThreadPoolTicker::kyThreadPoolTicker(unsigned int poolID, kyThreadPriority priority)
    : kyThread(priority), m_poolID(poolID), m_lists(new Lists), m_period(0.001), m_wakeRequested(false),
      m_bodyActive(false)
{
    setCopyMode(1);
}

kyThreadPoolTicker::~kyThreadPoolTicker()
{
    kyThread::stop(false);
    wake();
    kyThread::stop(true);
    {
        kyBodyGuard guard(registry().lock);
        kyRefList<kyThreadTickerSlot>* lists[] = {&m_lists->active, &m_lists->pending, &m_lists->removed};
        for (kyRefList<kyThreadTickerSlot>* list : lists) {
            for (kyListNode<kyThreadTickerSlot>* n = list->getFirstNode(); n; n = n->m_next) {
                kyThreadTickerSlot* slot = n->m_item;
                if (slot->m_pool == this) {
                    slot->m_pool = nullptr;
                    slot->m_state = kyThreadTickerSlot::NONE;
                    slot->m_removeRequested = false;
                }
            }
            list->clear();
        }
    }
    delete m_lists;
}

kyRefPointer<kyThreadPoolTicker> kyThreadPoolTicker::getPool(unsigned int poolID, kyThreadPriority priority)
{
    kyRefPointer<kyThreadPoolTicker> pool;
    if (!s_registryOpen.load())
        return pool;
    TickerRegistry& r = registry();
    kyBodyGuard guard(r.lock);
    for (kyListNode<kyThreadPoolTicker>* n = r.pools.getFirstNode(); n; n = n->m_next) {
        if (n->m_item->m_poolID == poolID) {
            pool = n->m_item;
            return pool;
        }
    }
    pool = new kyThreadPoolTicker(poolID, priority);
    r.pools.append(pool.get());
    return pool;
}

void kyThreadPoolTicker::guiTick()
{
    kyRefPointer<kyThreadPoolTicker> pool = getPool(0, KY_THREAD_PRIORITY_NORMAL);
    if (pool) {
        PassResult result;
        pool->pass(result);
    }
}

void kyThreadPoolTicker::closeAll()
{
    // The pools are released after the lock: a pool's destruction waits for
    // its thread, whose last pass needs the lock.
    kyRefList<kyThreadPoolTicker> closing;
    {
        TickerRegistry& r = registry();
        kyBodyGuard guard(r.lock);
        while (kyThreadPoolTicker* pool = r.pools.getFirst()) {
            closing.append(pool);
            r.pools.removeFirst();
        }
    }
    closing.clear();
}

double kyThreadPoolTicker::getPeriod() const
{
    kyBodyGuard guard(registry().lock);
    return m_period;
}

unsigned int kyThreadPoolTicker::getActiveCount() const
{
    kyBodyGuard guard(registry().lock);
    return m_lists->active.getSize();
}

unsigned int kyThreadPoolTicker::getPendingCount() const
{
    kyBodyGuard guard(registry().lock);
    return m_lists->pending.getSize();
}

bool kyThreadPoolTicker::checkDelete()
{
    if (getRef() != 0)
        return false;
    // The last reference went on the pool's own thread (a hook let go of a
    // pool that closeAll had dropped): the body cannot wait for itself, so
    // the thread destroys the pool once the body has ended.
    if (getThreadInfo().threadID == getThreadID() && isRunning(false)) {
        setAutoDelete(true);
        kyThread::stop(false);
        return false;
    }
    delete this;
    return true;
}

bool kyThreadPoolTicker::addTicker(kyThreadTickerSlot* slot)
{
    kyBodyGuard guard(registry().lock);
    if (slot->m_deleted)
        return false;
    if (slot->m_pool && slot->m_pool != this) {
        // Still listed by a pool that closeAll dropped: it leaves that one.
        kyThreadPoolTicker* old = slot->m_pool;
        old->m_lists->active.remove(slot);
        old->m_lists->pending.remove(slot);
        old->m_lists->removed.remove(slot);
        slot->m_state = kyThreadTickerSlot::NONE;
        slot->m_removeRequested = false;
    }
    slot->m_pool = this;
    if (slot->m_state == kyThreadTickerSlot::ACTIVE) {
        // Re-enabled before its removal was processed: it simply stays.
        slot->m_removeRequested = false;
    } else if (slot->m_state == kyThreadTickerSlot::NONE) {
        m_lists->pending.append(slot);
        slot->m_state = kyThreadTickerSlot::PENDING;
    }
    return true;
}

void kyThreadPoolTicker::removeTicker(kyThreadTickerSlot* slot)
{
    kyBodyGuard guard(registry().lock);
    if (slot->m_pool != this)
        return;
    if (slot->m_state == kyThreadTickerSlot::PENDING) {
        m_lists->pending.remove(slot);
        slot->m_state = kyThreadTickerSlot::NONE;
        slot->m_pool = nullptr;
    } else if (slot->m_state == kyThreadTickerSlot::ACTIVE) {
        slot->m_removeRequested = true;
        if (!m_lists->removed.contains(slot))
            m_lists->removed.append(slot);
    }
}

void kyThreadPoolTicker::recomputePeriod()
{
    double value = 10.0;
    unsigned int count = 0;
    for (kyListNode<kyThreadTickerSlot>* n = m_lists->active.getFirstNode(); n; n = n->m_next) {
        const kyThreadTickerSlot* slot = n->m_item;
        ++count;
        if (!slot->m_deleted && slot->m_interval != 0 && slot->m_interval < value)
            value = slot->m_interval;
    }
    m_period = value * 0.334 / std::max(count, 1u);
}

void kyThreadPoolTicker::wake()
{
    m_wake.waitLock();
    m_wakeRequested = true;
    m_wake.unLock();
    m_wake.fire();
}

void kyThreadPoolTicker::ensureRunning()
{
    if (m_poolID == 0)
        return;
    {
        kyBodyGuard guard(registry().lock);
        if (m_bodyActive)
            return;
        m_bodyActive = true;
    }
    // A body that has just decided to end may not have left its thread yet;
    // it does no more work by then, so this wait is short.
    while (isRunning(false))
        kyDelayFunction(1);
    if (!run(false)) {
        kyBodyGuard guard(registry().lock);
        m_bodyActive = false;
    }
}

bool kyThreadPoolTicker::pass(PassResult& result)
{
    TickerRegistry& r = registry();

    // Waiting tickers join the active ones, each with its onInitialize.
    {
        kyRefList<kyThreadTickerSlot> joined;
        {
            kyBodyGuard guard(r.lock);
            kyListIterator<kyThreadTickerSlot> it(m_lists->pending);
            while (kyThreadTickerSlot* slot = it.iterate()) {
                if (slot->m_deleted) {
                    slot->m_state = kyThreadTickerSlot::NONE;
                    slot->m_pool = nullptr;
                    it.removeCurrent();
                    continue;
                }
                if (!slot->m_ticker->m_lock.tryLock()) {
                    result.retry = true;
                    continue;
                }
                joined.append(slot);
                m_lists->active.append(slot);
                slot->m_state = kyThreadTickerSlot::ACTIVE;
                slot->m_removeRequested = false;
                it.removeCurrent();
            }
            if (!joined.isEmpty())
                recomputePeriod();
        }
        for (kyListNode<kyThreadTickerSlot>* n = joined.getFirstNode(); n; n = n->m_next) {
            kyThreadTicker* ticker = n->m_item->m_ticker;
            kyMutex& lock = ticker->m_lock;
            ticker->onInitialize();
            endHook(n->m_item, lock);
        }
    }

    result.start = kyTime::systemSeconds();

    // The tick pass, over a copy of the active list: hooks may enable,
    // disable or delete tickers of this pool.
    kyRefList<kyThreadTickerSlot> active;
    {
        kyBodyGuard guard(r.lock);
        for (kyListNode<kyThreadTickerSlot>* n = m_lists->active.getFirstNode(); n; n = n->m_next)
            active.append(n->m_item);
    }
    for (kyListNode<kyThreadTickerSlot>* n = active.getFirstNode(); n; n = n->m_next) {
        kyThreadTickerSlot* slot = n->m_item;
        kyThreadTicker* ticker;
        {
            kyBodyGuard guard(r.lock);
            if (slot->m_deleted || slot->m_pool != this || slot->m_state != kyThreadTickerSlot::ACTIVE)
                continue;
            ticker = slot->m_ticker;
            if (!ticker->m_lock.tryLock()) {
                // Being reconfigured elsewhere: skipped this time.
                result.retry = true;
                continue;
            }
        }
        kyMutex& lock = ticker->m_lock;
        const double now = kyTime::systemSeconds();
        bool due = false;
        if (ticker->m_interval != 0) {
            result.minSleep = std::max(result.minSleep, ticker->m_minPoolSleep);
            due = now >= ticker->m_nextTick;
        }
        if (due) {
            {
                kyBodyGuard trigger(ticker->m_triggerLock);
                ticker->m_triggerTime = 0;
            }
            ticker->onTick();
            if (isDestroyed(slot))
                continue;
            if (ticker->m_policy != KY_TICK_POLICY_FIXED_RATE)
                ticker->m_nextTick = now + ticker->m_interval;
            else
                ticker->m_nextTick += ticker->m_interval;
        } else {
            bool fire = false;
            {
                kyBodyGuard trigger(ticker->m_triggerLock);
                if (ticker->m_triggerTime != 0 && now >= ticker->m_triggerTime) {
                    ticker->m_triggerTime = 0;
                    fire = true;
                }
            }
            if (fire) {
                ticker->onTick();
                if (isDestroyed(slot))
                    continue;
            }
        }
        if (ticker->m_interval != 0)
            result.earliest = std::min(result.earliest, ticker->m_nextTick);
        {
            kyBodyGuard trigger(ticker->m_triggerLock);
            if (ticker->m_triggerTime != 0)
                result.earliest = std::min(result.earliest, ticker->m_triggerTime);
        }
        endHook(slot, lock);
    }
    active.clear();

    removalPass(result);

    if (m_poolID == 0)
        return true;
    kyBodyGuard guard(r.lock);
    if (m_lists->active.isEmpty() && m_lists->pending.isEmpty() && m_lists->removed.isEmpty()) {
        // Decided under the lock an enable takes, so an enable from now on
        // finds the body inactive and starts a new one.
        m_bodyActive = false;
        return false;
    }
    return true;
}

void kyThreadPoolTicker::removalPass(PassResult& result)
{
    TickerRegistry& r = registry();
    kyRefList<kyThreadTickerSlot> terminated;
    {
        kyBodyGuard guard(r.lock);
        if (m_lists->removed.isEmpty())
            return;
        bool changed = false;
        kyListIterator<kyThreadTickerSlot> it(m_lists->removed);
        while (kyThreadTickerSlot* slot = it.iterate()) {
            if (slot->m_pool != this) {
                it.removeCurrent();
                continue;
            }
            if (slot->m_deleted) {
                m_lists->active.remove(slot);
                slot->m_state = kyThreadTickerSlot::NONE;
                slot->m_pool = nullptr;
                changed = true;
                it.removeCurrent();
                continue;
            }
            if (!slot->m_removeRequested || slot->m_state != kyThreadTickerSlot::ACTIVE) {
                // Enabled again before this pass: the removal is cancelled.
                it.removeCurrent();
                continue;
            }
            if (!slot->m_ticker->m_lock.tryLock()) {
                result.retry = true;
                continue;
            }
            m_lists->active.remove(slot);
            slot->m_state = kyThreadTickerSlot::NONE;
            slot->m_pool = nullptr;
            slot->m_removeRequested = false;
            terminated.append(slot);
            changed = true;
            it.removeCurrent();
        }
        if (changed)
            recomputePeriod();
    }
    for (kyListNode<kyThreadTickerSlot>* n = terminated.getFirstNode(); n; n = n->m_next) {
        kyThreadTicker* ticker = n->m_item->m_ticker;
        kyMutex& lock = ticker->m_lock;
        ticker->onTerminate();
        endHook(n->m_item, lock);
    }
}

void kyThreadPoolTicker::waitForNextPass(const PassResult& result)
{
    double period;
    {
        kyBodyGuard guard(registry().lock);
        period = m_period;
    }
    const double now = kyTime::systemSeconds();
    double seconds = period - (now - result.start);
    if (result.earliest != DBL_MAX)
        seconds = std::min(seconds, result.earliest - now);
    if (result.retry)
        seconds = std::min(seconds, 0.001);
    // Rounded up: a tick is never early, and a wait never ends in a pass that
    // finds nothing due.
    unsigned int ms = seconds > 0 ? static_cast<unsigned int>(std::min(std::ceil(seconds * 1000.0), 3.6e6)) : 0;
    if (result.minSleep != 0 && ms < result.minSleep)
        ms = result.minSleep;
    m_wake.waitLock();
    if (!m_wakeRequested && ms != 0)
        m_wake.waitAndLock(ms, true);
    m_wakeRequested = false;
    m_wake.unLock();
}

void kyThreadPoolTicker::process()
{
    while (isValidMemory()) {
        if (isStopping(true))
            break;
        PassResult result;
        if (!pass(result))
            return;
        waitForNextPass(result);
    }
    // Asked to stop: the last removals, then every ticker still active hears
    // onTerminate (and stays listed).
    PassResult result;
    removalPass(result);
    TickerRegistry& r = registry();
    kyRefList<kyThreadTickerSlot> remaining;
    {
        kyBodyGuard guard(r.lock);
        for (kyListNode<kyThreadTickerSlot>* n = m_lists->active.getFirstNode(); n; n = n->m_next) {
            kyThreadTickerSlot* slot = n->m_item;
            if (!slot->m_deleted && slot->m_ticker->m_lock.tryLock())
                remaining.append(slot);
        }
    }
    for (kyListNode<kyThreadTickerSlot>* n = remaining.getFirstNode(); n; n = n->m_next) {
        kyThreadTicker* ticker = n->m_item->m_ticker;
        kyMutex& lock = ticker->m_lock;
        ticker->onTerminate();
        endHook(n->m_item, lock);
    }
    kyBodyGuard guard(r.lock);
    m_bodyActive = false;
}
