// Waiting works with one record per waiting call, linked into the event's
// waiter list in arrival order under a small leaf lock (m_waiterLock):
//
// - A waiter links its record while it still holds the event's own lock, and
//   only then gives that lock up. A thread that changes the awaited state
//   under the event's lock and fires afterwards can therefore never slip its
//   fire in between the waiter's test and its sleep.
// - A fire marks records under the leaf lock and signals each marked waiter.
//   A waiter of one event sleeps on a word in its own record, without the
//   leaf lock: the fire marks and unlinks the record under the lock, and
//   only after giving the lock up sets the word and wakes the waiter with one
//   futex wake; the waiter, seeing the word set, returns without taking the
//   leaf lock again. (A condition variable costs a second wake, since its
//   wait takes the lock back marked as contended, and a woken waiter that
//   finds the firer still holding the lock sleeps once more.) A waiter whose
//   time runs out while its record is marked but its word not yet set waits
//   for the word, so a record never goes before its firer has set it. The
//   wake itself may reach a record whose waiter has already returned: the
//   kernel then wakes nobody, or a later sleep on the same address, which
//   tests its word again like any spurious wake-up. A waiter reports a fire
//   only when its record was marked, so spurious wake-ups, time-outs and
//   other threads' activity never read as a fire; fireOnlyOne marks exactly
//   one record.
// - The static wait on several events links one record into each event; a
//   mark on any of them wakes the single waiting thread through a shared
//   state. No helper threads are needed, ending the wait only unlinks its
//   records, and other waiters of the same events are left undisturbed.
#include "kyEvent.h"

#include "kyRefList.h"
#include "platform/kyPlatformMutex.h"
#include "implementation/kyReferenceTexts.h"

#include <atomic>
#include <vector>

namespace {

const unsigned int NONE_FIRED = 0xffffffffu;

/// Sets the words of the marked single-event records chained through next
/// and wakes their waiters; called without the leaf lock.
template <class Record> void signalMarked(Record* chain)
{
    while (Record* record = chain) {
        // Read before the word is set: from then on the record may go.
        chain = record->next;
        std::atomic<unsigned int>& word = record->signal;
        word.store(1, std::memory_order_release);
        kyPlatformWakeOneOnWord(word);
    }
}

/// One sleep on the condition; false when the deadline (null: none) has passed.
/// Time-outs are measured on the monotonic clock of the platform layer; when
/// the system clock service exists, they are to be measured with
/// kyTime::systemSeconds.
bool sleepOn(kyPlatformCondition& condition, kyNativeMutex& mutex, const kyPlatformDeadline* deadline)
{
    if (!deadline) {
        kyPlatformConditionWait(condition, mutex);
        return true;
    }
    return kyPlatformConditionWaitUntil(condition, mutex, *deadline);
}

} // namespace

/// The state one static wait on several events shares with their waiter records.
struct kyEvent::MultiWait
{
    kyNativeMutex lock;
    kyPlatformCondition condition;
    /// The list position of the earliest event that fired, NONE_FIRED until one does.
    unsigned int first;
    /// Set when the wait has taken its result; later marks change nothing.
    bool done;
};

/// One waiting call on one event.
struct kyEvent::WaitNode
{
    WaitNode* prev = nullptr;
    WaitNode* next = nullptr;
    /// Set by a fire; guarded by the event's waiter lock.
    bool fired = false;
    /// Null for a thread sleeping on this event alone.
    MultiWait* multi = nullptr;
    /// The event's position in the list of a static wait.
    unsigned int index = 0;
    /// The word a single-event waiter sleeps on: 0, and 1 once a fire has
    /// marked and unlinked the record and given the leaf lock up.
    std::atomic<unsigned int> signal{0};
};

kyEvent::kyEvent() : kyReference(), kyMutex(true), m_first(nullptr), m_last(nullptr)
{
    kyPlatformMutexInit(m_waiterLock);
}

kyEvent::kyEvent(const kyEvent& other) : kyReference(other), kyMutex(true), m_first(nullptr), m_last(nullptr)
{
    kyPlatformMutexInit(m_waiterLock);
}

kyEvent& kyEvent::operator=(const kyEvent& other)
{
    kyReference::operator=(other);
    return *this;
}

kyEvent::~kyEvent()
{
    {
        kyBodyGuard guard(*this);
        checkNoReferences();
    }
    kyPlatformMutexDestroy(m_waiterLock);
}

// ---------------------------------------------------------------------------
// Reference counting under the event's own lock.

void kyEvent::ref()
{
    kyBodyGuard guard(*this);
    ++m_count;
}

void kyEvent::unref()
{
    unsigned int count;
    {
        kyBodyGuard guard(*this);
        if (m_count == 0)
            throwFatalException(kyReferenceTexts::UNREF_ZERO_NO_DELETE, "");
        count = --m_count;
    }
    // Another thread may have taken a reference meanwhile: checkDelete reads
    // the count again under the lock.
    if (count == 0)
        checkDelete();
}

unsigned int kyEvent::unrefNoDelete()
{
    kyBodyGuard guard(*this);
    if (m_count == 0)
        throwFatalException(kyReferenceTexts::UNREF_ZERO_NO_DELETE, "");
    return --m_count;
}

bool kyEvent::checkDelete()
{
    bool unreferenced;
    {
        kyBodyGuard guard(*this);
        unreferenced = m_count == 0;
    }
    if (unreferenced)
        delete this;
    return unreferenced;
}

unsigned int kyEvent::getRef() const
{
    kyBodyGuard guard(*this);
    return m_count;
}

// ---------------------------------------------------------------------------
// Waiter list (m_waiterLock held).

void kyEvent::link(WaitNode* node)
{
    node->prev = m_last;
    node->next = nullptr;
    if (m_last)
        m_last->next = node;
    else
        m_first = node;
    m_last = node;
}

void kyEvent::unlink(WaitNode* node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        m_first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        m_last = node->prev;
    node->prev = node->next = nullptr;
}

void kyEvent::wake(WaitNode* node)
{
    node->fired = true;
    // A single-event waiter is signalled by the caller (signalMarked), once
    // the leaf lock is gone.
    if (!node->multi)
        return;
    MultiWait* multi = node->multi;
    kyPlatformMutexLock(multi->lock);
    if (node->index < multi->first)
        multi->first = node->index;
    kyPlatformConditionSignal(multi->condition);
    kyPlatformMutexUnlock(multi->lock);
}

void kyEvent::fire()
{
    WaitNode* marked = nullptr;
    kyPlatformMutexLock(m_waiterLock);
    WaitNode* next = m_first;
    while (WaitNode* node = next) {
        next = node->next;
        if (node->fired)
            continue;
        if (!node->multi) {
            unlink(node);
            node->next = marked;
            marked = node;
        }
        wake(node);
    }
    kyPlatformMutexUnlock(m_waiterLock);
    signalMarked(marked);
}

void kyEvent::fireOnlyOne()
{
    WaitNode* marked = nullptr;
    kyPlatformMutexLock(m_waiterLock);
    for (WaitNode* node = m_first; node; node = node->next) {
        if (node->fired)
            continue;
        if (node->multi) {
            // A static wait that already has its result cannot use the wake-up.
            kyPlatformMutexLock(node->multi->lock);
            const bool finished = node->multi->done;
            kyPlatformMutexUnlock(node->multi->lock);
            if (finished)
                continue;
        } else {
            unlink(node);
            marked = node;
        }
        wake(node);
        break;
    }
    kyPlatformMutexUnlock(m_waiterLock);
    signalMarked(marked);
}

// ---------------------------------------------------------------------------

bool kyEvent::wait(unsigned int milliseconds, bool alreadyLocked)
{
    return sleep(milliseconds, alreadyLocked, false);
}

bool kyEvent::waitAndLock(unsigned int milliseconds, bool alreadyLocked)
{
    return sleep(milliseconds, alreadyLocked, true);
}

bool kyEvent::sleep(unsigned int milliseconds, bool alreadyLocked, bool keepLock)
{
    // A caller that claims to hold the lock but does not gets it taken for it,
    // so that the lock never ends up released on someone else's behalf.
    if (!alreadyLocked || !heldByCaller())
        waitLock();
    bool fired = false;
    if (milliseconds != 0) {
        WaitNode node;
        kyPlatformDeadline deadline;
        const kyPlatformDeadline* until = nullptr;
        if (milliseconds != INFINITE_WAIT) {
            deadline = kyPlatformDeadlineAfter(milliseconds);
            until = &deadline;
        }
        kyPlatformMutexLock(m_waiterLock);
        link(&node);
        // Every fire from now on reaches the record, so the event's lock can go.
        const unsigned int depth = detachHolds();
        kyPlatformMutexUnlock(m_waiterLock);
        // A fire between the unlock and the sleep has set the word already,
        // and the sleep returns at once; other returns test it again.
        bool timedOut = false;
        while (node.signal.load(std::memory_order_acquire) == 0)
            if (!kyPlatformWaitOnWordUntil(node.signal, 0, until)) {
                timedOut = true;
                break;
            }
        if (timedOut) {
            // Unless a fire came first, which has marked and unlinked the
            // record, the record is still linked and goes now.
            kyPlatformMutexLock(m_waiterLock);
            if (!node.fired)
                unlink(&node);
            fired = node.fired;
            kyPlatformMutexUnlock(m_waiterLock);
            // A marked record is about to have its word set by its firer,
            // which still needs the record until then.
            if (fired)
                while (node.signal.load(std::memory_order_acquire) == 0)
                    kyPlatformWaitOnWord(node.signal, 0);
        } else {
            fired = true;
        }
        attachHolds(depth);
    }
    if (!keepLock)
        unLock();
    return fired;
}

kyEvent* kyEvent::wait(const kyRefList<kyEvent>& events, unsigned int milliseconds)
{
    std::vector<kyEvent*> list;
    list.reserve(events.getSize());
    kyListIterator<kyEvent> it(events);
    while (kyEvent* event = it.iterate())
        list.push_back(event);
    // The list holds a reference to every event for the length of the call.
    return waitForAny(list.data(), static_cast<unsigned int>(list.size()), milliseconds);
}

kyEvent* kyEvent::waitForAny(kyEvent* const* events, unsigned int count, unsigned int milliseconds)
{
    MultiWait state;
    kyPlatformMutexInit(state.lock);
    kyPlatformConditionInit(state.condition);
    state.first = NONE_FIRED;
    state.done = false;

    std::vector<WaitNode> nodes(count);
    for (unsigned int i = 0; i < count; ++i) {
        nodes[i].multi = &state;
        nodes[i].index = i;
        kyPlatformMutexLock(events[i]->m_waiterLock);
        events[i]->link(&nodes[i]);
        kyPlatformMutexUnlock(events[i]->m_waiterLock);
    }

    kyPlatformDeadline deadline;
    const kyPlatformDeadline* until = nullptr;
    if (milliseconds != INFINITE_WAIT) {
        deadline = kyPlatformDeadlineAfter(milliseconds);
        until = &deadline;
    }
    kyPlatformMutexLock(state.lock);
    while (state.first == NONE_FIRED && milliseconds != 0)
        if (!sleepOn(state.condition, state.lock, until))
            break;
    state.done = true;
    const unsigned int first = state.first;
    kyPlatformMutexUnlock(state.lock);

    for (unsigned int i = 0; i < count; ++i) {
        kyPlatformMutexLock(events[i]->m_waiterLock);
        events[i]->unlink(&nodes[i]);
        kyPlatformMutexUnlock(events[i]->m_waiterLock);
    }
    kyPlatformConditionDestroy(state.condition);
    kyPlatformMutexDestroy(state.lock);
    return first == NONE_FIRED ? nullptr : events[first];
}
