/*
 * Carries an application's requests to a kyDistManager and brings the manager's notifications back
 * as callbacks. Most request methods check their arguments on the calling thread, pack them into a
 * kyDistClientMessage and append it to the incoming requests, which takeMessageBatch later moves
 * into a batch to be worked through. Notifications take the opposite way: they collect in an
 * incoming list, dispatch moves them to an active list, and deliverNotification turns each into
 * its callback. Value updates use records that circulate: pending, queued, delivered, returned,
 * spare, then pending again. Requests need a successful initialize first; uninitialize refuses new
 * ones before it clears the lists.
 */
#include "kyDistClientInterface.h"

#include "implementation/kyDistCast.h"
#include "implementation/kyDistHeldReference.h"
#include "kyDistDebugNotification.h"

#include "kyDistClientMessage.h"
#include "kyDistCurrentInstance.h"
#include "kyDistError.h"
#include "kyDistEvent.h"
#include "kyDistInvokeData.h"
#include "kyDistNotification.h"
#include "kyDistNotificationData.h"
#include "kyDistManager.h"
#include "kyDistNotificationSet.h"
#include "kyDistObject.h"
#include "kyDistObjectAttributeIterator.h"
#include "kyDistThreadInterface.h"
#include "kyDistTransaction.h"
#include "kyDistTransactionIterator.h"
#include "kyMessage.h"
#include "kyThread.h"
#include "kyTime.h"

namespace {

/// The most delivered value records a client keeps for reuse, and the most
/// that wait as spares for the thread that fills them. On a busy machine a
/// subscriber falls a few thousand values behind the manager thread; each
/// record (with its set, node and one entry) is about 340 bytes, so a client
/// keeps at most about 1.4 MB of them, plus the last name and value each
/// carried.
constexpr unsigned int kSpareValueRecords = 4096;
/// The most update requests a client makes reusable (about 160 bytes each,
/// at most about 160 kB a client): a posting thread only yields once 100
/// wait for the manager thread, so a backlog passes a few hundred.
constexpr unsigned int kSpareRequests = 1024;

/// The value batch of the calling thread, null outside one (every thread
/// but the manager thread inside a batch). The library may be loaded at run
/// time, so this is dynamic TLS, not the static kind.
thread_local kyDistClientInterface::ValueBatch* t_valueBatch = nullptr;
/// Whether this thread is a manager thread, which releases the references
/// its spare value records keep (releaseSpareReferences).
thread_local bool t_keepsSpareReferences = false;

/// Polls of a waiting caller: the first five yield, later ones sleep 10 ms.
void clientWaitStep(int& polls)
{
    // The counter belongs to the caller and has to start at 0 for each wait. It stops at 5, so
    // from the sixth step on every step sleeps.
    if (polls < 5) {
        ++polls;
        kyThread::kyDelayFunction(0);
    } else
        kyThread::kyDelayFunction(10);
}

/// Stores in slot what the reference pointer's copy rule gives for object:
/// a clone of a deep-copy object, else the object itself, with one count
/// change for the usual shared object.
void clientCopyInto(kyRefPointer<kyReference>& slot, kyReference* object)
{
    // The clone comes from copying one reference pointer to another. The slot takes its own
    // reference before the two local pointers give theirs up, so the clone survives the return.
    if (object && object->useDeepCopy()) {
        const kyRefPointer<kyReference> held(object);
        const kyRefPointer<kyReference> copy(held);
        slot = copy.get();
        return;
    }
    slot = object;
}

} // namespace

// A new client holds no manager and no value records. Both may-wait flags start true, so the first
// request or notification of an immediate client triggers its thread, and a dispatching thread of
// 0 means that no dispatch is running.
kyDistClientInterface::kyDistClientInterface(const kyString& name)
    : m_id(name), m_manager(nullptr), m_tickInterval(0.0), m_nextTick(0.0), m_lastTick(0.0), m_poolIdentifier(0),
      m_dispatchThread(nullptr), m_pendingValues(nullptr), m_spareValues(nullptr), m_valueRecordsMade(0),
      m_finishedValues(nullptr), m_lastFinishedValues(nullptr), m_readyValues(nullptr),
      m_lastReadyValues(nullptr), m_returnedValues(nullptr), m_referenceEpoch(0), m_spareReferencesHeld(false),
      m_spareValuesReleased(true), m_finishedKeptReferences(false), m_finishedEpoch(0), m_requestRecordsMade(0),
      m_managerMayWait(true), m_dispatchMayWait(true), m_skipMissedTicks(true), m_initialized(false),
      m_immediate(false), m_dispatching(false), m_shutDown(false), m_dispatchingThread(0)
{
}

// Copies the identity and the manager but not the queues, the tick state or the initialized flag.
// The copy starts uninitialized and needs its own initialize before it can post requests.
kyDistClientInterface::kyDistClientInterface(const kyDistClientInterface& other)
    : kyDistClientInterface(other.getName())
{
    // The delegated constructor made an id from the name alone; the source's whole id replaces it
    // here.
    m_id = other.m_id;
    kyDistManager* manager = other.getManager();
    // The copy counts its own reference before it publishes the pointer, because the destructor or
    // a later initialize will release one.
    if (manager)
        manager->ref();
    m_manager.store(manager, std::memory_order_release);
}

// Leaves the manager first, so that nothing new is queued, then waits for a running dispatch, and
// only then frees the record lists that such a dispatch may still be using.
kyDistClientInterface::~kyDistClientInterface()
{
    uninitialize(false);
    // A dispatch still running on another thread finishes first: a shutdown
    // delivered inside the client's own callback leaves it uninitialized
    // while that dispatch unwinds through its locks and value lists.
    const unsigned int self = kyThread::getThreadID();
    int polls = 0;
    for (;;) {
        // The own thread does not count as a dispatch to wait for: a client deleted from inside
        // its own dispatch would otherwise wait for itself forever.
        const unsigned int dispatching = m_dispatchingThread.load(std::memory_order_acquire);
        if (dispatching == 0 || dispatching == self)
            break;
        clientWaitStep(polls);
    }
    // Each list owns one reference for each of its records, and the records are linked through
    // their spare pointer; the pending record is a chain of one.
    for (kyDistNotification* chain :
         {m_pendingValues, m_spareValues, m_finishedValues, m_readyValues, m_returnedValues.exchange(nullptr)}) {
        while (chain) {
            // Read before the unref, which may free the record together with its link.
            kyDistNotification* next = chain->getNextSpare();
            chain->unref();
            chain = next;
        }
    }
    // uninitialize has already cleared the pointer of an initialized client. It is still set for a
    // copy that was never initialized, or after an initialize that failed.
    if (kyDistManager* manager = m_manager.exchange(nullptr))
        manager->unref();
}

// The base answer is the number 0. invoke gives the same value when the client has no dispatch
// thread or is not initialized, so a caller cannot tell the two cases apart by the value.
kyDynamicType kyDistClientInterface::onInvoke(const kyDistInvokeMessage&)
{
    return kyDynamicType(0.0);
}

// Sets the last error itself, so that the request methods can simply return false after it.
bool kyDistClientInterface::checkInitialized() const
{
    if (isInitialized())
        return true;
    kyDistSetLastError(KY_DIST_ERROR_CLIENT_NOT_INITIALIZED, KY_DIST_ERROR_LEVEL_WARNING, getName());
    return false;
}

// Requests are queued for this client's own manager, so callers use this to refuse a session that
// belongs to another one. A null session gives false as well.
bool kyDistClientInterface::ownManager(kyDistSession* session) const
{
    return session && session->getManager() == getManager();
}

// A null object and an object outside any session both give null. Callers that report the two
// differently test the object before they ask.
kyDistSession* kyDistClientInterface::sessionOf(const kyRefPointer<kyDistObject>& object) const
{
    return object.valid() ? object->currentSession() : nullptr;
}

// Puts the thread and timing state back to that of a new client. Setting the next tick to 0
// matters: tick takes it as "not started", so a client initialized again gets its first tick at
// once.
void kyDistClientInterface::resetThreadFields()
{
    m_tickInterval.store(0.0, std::memory_order_release);
    m_nextTick = 0.0;
    m_lastTick = 0.0;
    m_poolIdentifier.store(0, std::memory_order_release);
    m_dispatchThread.store(nullptr, std::memory_order_release);
    m_immediate.store(false, std::memory_order_release);
    m_skipMissedTicks.store(true, std::memory_order_release);
}

// Stores everything the manager's threads may read, attaches to the manager last, and takes the
// initialized state back if that fails. A client that is already initialized returns true at once
// and ignores the new arguments.
bool kyDistClientInterface::initialize(const double& tickInterval, unsigned int poolIdentifier, bool immediate,
                                       kyDistManager* manager)
{
    if (isInitialized())
        return true;
    if (getName().isEmpty()) {
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_FAULTY, KY_DIST_ERROR_LEVEL_WARNING, kyString("No name"));
        return false;
    }
    // A null manager means the one registered under the name "Def"; without it the call fails and
    // the client keeps whatever manager pointer it had.
    kyRefPointer<kyDistManager> found(manager);
    if (!found.valid()) {
        found = kyDistManager::getManager(false, kyString("Def"));
        if (!found.valid()) {
            kyDistSetLastError(KY_DIST_ERROR_NO_MANAGER, KY_DIST_ERROR_LEVEL_FATAL, kyString("During initialize"));
            return false;
        }
    }
    // This is the client's own reference, beside the local one that ends with this method. The
    // pointer it replaces may come from a copied client or an earlier failed attempt, and that
    // reference is released here.
    found->ref();
    if (kyDistManager* previous = m_manager.exchange(found.get()))
        previous->unref();
    // Tested after the pointer was stored, so a failed attempt leaves the client holding this
    // manager. The next initialize or the destructor releases it.
    if (!found->isRunning()) {
        kyDistSetLastError(KY_DIST_ERROR_MANAGER_NOT_RUNNING, KY_DIST_ERROR_LEVEL_FATAL, kyString("During initialize"));
        return false;
    }
    m_tickInterval.store(tickInterval, std::memory_order_release);
    m_poolIdentifier.store(poolIdentifier, std::memory_order_release);
    // A client initialized again wakes its (maybe new) threads with its
    // first request and notification.
    dispatchMayWait();
    // The flag belongs to the request lock: requestQueued and takeMessageBatch also touch it with
    // this lock held.
    m_incomingRequestLock.waitLock();
    m_managerMayWait = true;
    m_incomingRequestLock.unLock();
    // Initialized before the manager can queue anything: the manager thread
    // may deliver the first notifications as soon as the client is listed.
    m_initialized.store(true, std::memory_order_release);
    m_immediate.store(immediate, std::memory_order_release);
    // Filled in by initializeClient. Until it is stored below, a notification that arrives finds
    // no dispatch thread and is queued without waking anyone.
    kyDistThreadInterface* thread = nullptr;
    const bool attached = found->initializeClient(this, poolIdentifier, thread);
    if (attached) {
        m_dispatchThread.store(thread, std::memory_order_release);
        return true;
    }
    // The flag goes down before the fields are reset, so requests are refused before the interval,
    // pool and thread disappear.
    m_initialized.store(false, std::memory_order_release);
    resetThreadFields();
    return false;
}

// Marks each request as dropped instead of just clearing the list: waitForMessage reads that mark
// and reports the client as not initialized to a caller that still waits.
void kyDistClientInterface::dropRequests(kyRefList<kyDistClientMessage>& list, const kyMutex& lock)
{
    lock.waitLock();
    while (kyDistClientMessage* first = list.getFirst()) {
        // A reference of its own keeps the record alive between leaving the list and being marked.
        kyRefPointer<kyDistClientMessage> record(first);
        list.removeFirst();
        record->drop();
    }
    lock.unLock();
}

// The senders are not told about the notifications thrown away. A thread waiting in invoke notices
// the cleared initialized flag instead.
void kyDistClientInterface::dropNotifications(kyRefList<kyDistNotification>& list, const kyMutex& lock)
{
    lock.waitLock();
    list.clear();
    lock.unLock();
}

// Turns the client off, empties its queues and takes it off the manager. With drain it first
// waits, without a time limit, until the queued requests are gone or another thread has
// uninitialized the client. A client that is not initialized returns true; otherwise the result is
// the manager's, or false without a manager.
bool kyDistClientInterface::uninitialize(bool drain)
{
    if (!isInitialized())
        return true;
    if (drain) {
        while (isInitialized()) {
            m_batchLock.waitLock();
            m_incomingRequestLock.waitLock();
            // Both locks are held for the count because takeMessageBatch moves requests between
            // the two lists under them. It also keeps the batch lock while the batch is worked
            // through, so a count of 0 is read only after that work has ended.
            const unsigned int count = m_batch.getSize() + m_incomingRequests.getSize();
            m_incomingRequestLock.unLock();
            m_batchLock.unLock();
            if (count == 0)
                break;
            kyThread::kyDelayFunction(10);
        }
    }
    // Only the caller that turns the flag off does the rest. A second thread, or a callback that
    // calls in again, gets true at once.
    if (!m_initialized.exchange(false))
        return true;
    // Emptied after the flag went down, since checkInitialized now refuses new requests. Taking
    // the batch lock waits for a batch that is still being worked through.
    dropRequests(m_batch, m_batchLock);
    dropRequests(m_incomingRequests, m_incomingRequestLock);
    // When this runs inside a callback, the same thread already holds the active lock in dispatch,
    // so that lock has to let its owner in again.
    dropNotifications(m_activeNotifications, m_activeLock);
    dropNotifications(m_incomingNotifications, m_incomingLock);
    bool result = false;
    kyDistManager* manager = getManager();
    if (manager)
        result = manager->uninitializeClient(this, getPoolIdentifier());
    else
        kyDistSetLastError(KY_DIST_ERROR_NO_MANAGER, KY_DIST_ERROR_LEVEL_WARNING, kyString("During uninitialize"));
    // Comes after uninitializeClient, which is given the pool identifier that this sets back to 0.
    resetThreadFields();
    if (kyDistManager* previous = m_manager.exchange(nullptr))
        previous->unref();
    return result;
}

// Takes the request lock and leaves it held for requestQueued, which releases it. A return placed
// between the two would leave the lock held.
void kyDistClientInterface::queueMessage(kyDistClientMessage* record, bool urgent)
{
    kyDistManager* manager = getManager();
    m_incomingRequestLock.waitLock();
    m_incomingRequests.append(record);
    requestQueued(manager, urgent);
}

// Expects the request lock held and the request already appended, and releases the lock before it
// triggers, so the woken thread does not run straight into it. For a client that is not immediate,
// a normal request that makes the queue 99 long triggers nothing; the next one makes it 100,
// triggers the manager and yields the calling thread once.
void kyDistClientInterface::requestQueued(kyDistManager* manager, bool urgent)
{
    const bool crowded = m_incomingRequests.getSize() >= 100;
    // An immediate client's request wakes the manager thread only when the
    // thread may be waiting (it found the requests empty last time); a busy
    // one looks at them again before it waits.
    const bool wake = manager && (urgent || (m_immediate.load(std::memory_order_acquire) && m_managerMayWait));
    // Lowered together with the trigger, under the lock. Further requests of an immediate client
    // then cause no wake-up of their own until takeMessageBatch finds the queue empty and raises
    // the flag again.
    if (wake || (manager && crowded))
        m_managerMayWait = false;
    m_incomingRequestLock.unLock();
    if (crowded) {
        if (manager)
            manager->trigger();
        kyThread::kyDelayFunction(0);
    }
    if (wake)
        manager->trigger();
}

// A timeout of 0 does not wait, and true then only means that the request was queued. A negative
// one waits as long as the manager runs, and a positive one is a limit in seconds.
bool kyDistClientInterface::waitForMessage(kyDistClientMessage* record, int timeout)
{
    if (timeout == 0)
        return true;
    kyDistManager* manager = getManager();
    // The request of a client that is not immediate has probably woken nobody yet, so a caller
    // that waits triggers the manager itself.
    if (manager)
        manager->trigger();
    int polls = 0;
    if (timeout < 0) {
        while (record->isWaiting()) {
            // A record that can no longer run ends the wait: the manager
            // thread ended without executing it.
            if (!manager || !manager->isRunning()) {
                // The record may have been carried out between the loop's test and the manager's
                // end, so it is looked at once more before an error is reported.
                if (record->isWaiting()) {
                    kyDistSetLastError(KY_DIST_ERROR_MANAGER_NOT_RUNNING, KY_DIST_ERROR_LEVEL_WARNING);
                    return false;
                }
                break;
            }
            clientWaitStep(polls);
        }
    } else {
        // The first five polls only yield and do not look at the clock; after them it is read
        // every 10 ms. A call that times out returns false, but its request stays in the queue and
        // may still be carried out.
        const double deadline = kyTime::systemSeconds() + static_cast<double>(timeout);
        while (record->isWaiting()) {
            if (polls < 5) {
                clientWaitStep(polls);
                continue;
            }
            kyThread::kyDelayFunction(10);
            if (kyTime::systemSeconds() >= deadline) {
                // Finishing during the last sleep still counts as success, even when the deadline
                // has passed by then.
                if (!record->isWaiting())
                    break;
                kyDistSetLastError(KY_DIST_ERROR_MESSAGE_TIMEOUT, KY_DIST_ERROR_LEVEL_WARNING);
                return false;
            }
        }
    }
    // Reached only once the record no longer waits, so the result is final. A record dropped by
    // uninitialize ends up here too and sets the error besides giving its result.
    const bool result = record->getResult();
    if (record->wasDropped())
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_NOT_INITIALIZED, KY_DIST_ERROR_LEVEL_WARNING, getName());
    return result;
}

// Takes over a freshly made record. The local reference keeps it alive for reading the result
// after the manager's side has let go of it.
bool kyDistClientInterface::post(kyDistClientMessage* record, int timeout)
{
    kyRefPointer<kyDistClientMessage> held(record);
    queueMessage(record, false);
    return waitForMessage(record, timeout);
}

// Queues a request to join the session. The session must be valid and belong to this client's
// manager, both checked before a record is made.
bool kyDistClientInterface::joinSession(const kyRefPointer<kyDistSession>& session, int timeout)
{
    if (!checkInitialized())
        return false;
    if (!session.valid()) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, kyString("To 'joinSession'"));
        return false;
    }
    if (!ownManager(session.get())) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    // The second argument is true when this call is going to wait for the record.
    kyDistClientMessage* record = new kyDistClientMessage(KY_DIST_MESSAGE_JOIN, timeout != 0);
    record->m_second = session.get();
    return post(record, timeout);
}

// Takes the same path as joinSession, but an invalid session is the only argument refused here.
bool kyDistClientInterface::resignSession(const kyRefPointer<kyDistSession>& session, int timeout)
{
    if (!checkInitialized())
        return false;
    if (!session.valid()) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    kyDistClientMessage* record = new kyDistClientMessage(KY_DIST_MESSAGE_RESIGN, timeout != 0);
    record->m_second = session.get();
    return post(record, timeout);
}

// Has no timeout: true means that the event passed the checks and was queued, not that anyone
// received it. The session's evaluator runs here, on the calling thread, and its refusal is
// reported at notice level.
bool kyDistClientInterface::sendEvent(kyDistEvent* event, const kyRefPointer<kyDistSession>& session)
{
    if (!checkInitialized())
        return false;
    if (!session.valid() || !event) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    // An event that already belongs to a session is refused rather than queued a second time.
    if (event->getSession()) {
        kyDistSetLastError(KY_DIST_ERROR_EVENT_ALREADY_IN_SESSION, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    if (!session->evaluate(event)) {
        kyDistSetLastError(KY_DIST_ERROR_EVENT_REJECTED, KY_DIST_ERROR_LEVEL_NOTICE);
        return false;
    }
    if (!ownManager(session.get())) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    // Stamped after the checks, so a refused event does not get a source here.
    event->setSource(kyDistGetCurrentInstanceID());
    kyRefPointer<kyDistClientMessage> record(new kyDistClientMessage(KY_DIST_MESSAGE_SEND_EVENT, false));
    record->m_first = event;
    record->m_second = session.get();
    // High priority affects only the wake-up: the manager is triggered at once even for a client
    // that is not immediate, while the record still goes to the end of the queue.
    queueMessage(record.get(), event->isHighPriority());
    return true;
}

// The object needs a name and must not be in a session yet. The session's evaluator may still
// refuse it, and it runs before the request is queued.
bool kyDistClientInterface::addObject(const kyRefPointer<kyDistObject>& object,
                                      const kyRefPointer<kyDistSession>& session, int timeout)
{
    if (!checkInitialized())
        return false;
    if (!object.valid() || !session.valid() || object->getName().isEmpty()) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_DEBUG);
        return false;
    }
    if (object->inSession()) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_ALREADY_IN_SESSION, KY_DIST_ERROR_LEVEL_DEBUG);
        return false;
    }
    if (!session->evaluate(object.get(), KY_DIST_EVALUATE_NEW_OBJECT, nullptr)) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_REJECTED, KY_DIST_ERROR_LEVEL_NOTICE);
        return false;
    }
    if (!ownManager(session.get())) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    kyDistClientMessage* record = new kyDistClientMessage(KY_DIST_MESSAGE_ADD_OBJECT, timeout != 0);
    // An object that asks for deep copies travels as a clone, so the caller's later changes do not
    // reach the queued request. Any other object is shared with the manager's side.
    clientCopyInto(record->m_first, object.get());
    record->m_second = session.get();
    return post(record, timeout);
}

// The record carries only the object, not its session; the session is looked up here for the
// checks and for the evaluator, which can refuse the removal.
bool kyDistClientInterface::removeObject(const kyRefPointer<kyDistObject>& object, int timeout)
{
    if (!checkInitialized())
        return false;
    if (!object.valid()) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    kyDistSession* session = sessionOf(object);
    if (!session) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_NOT_IN_SESSION, KY_DIST_ERROR_LEVEL_DEBUG);
        return false;
    }
    if (!ownManager(session)) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    if (!session->evaluate(object.get(), KY_DIST_EVALUATE_REMOVE_OBJECT, nullptr)) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_REJECTED, KY_DIST_ERROR_LEVEL_NOTICE);
        return false;
    }
    kyDistClientMessage* record = new kyDistClientMessage(KY_DIST_MESSAGE_REMOVE_OBJECT, timeout != 0);
    clientCopyInto(record->m_first, object.get());
    return post(record, timeout);
}

// Common path of the four type subscriptions. The object requests pass sameManager as false and
// accept a session of another manager, while the event requests pass true and refuse one. The flag
// carries sendExisting for subscribeObjects and is false for the other three.
bool kyDistClientInterface::postTypeRequest(unsigned int kind, kyType* type, const kyRefPointer<kyDistSession>& session,
                                            bool sameManager, bool flag, int timeout)
{
    if (!checkInitialized())
        return false;
    if (!session.valid() || !type || (sameManager && !ownManager(session.get()))) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    kyDistClientMessage* record = new kyDistClientMessage(kind, timeout != 0);
    record->m_type = type;
    record->m_flag = flag;
    record->m_second = session.get();
    return post(record, timeout);
}

bool kyDistClientInterface::subscribeObjects(kyType* type, const kyRefPointer<kyDistSession>& session,
                                             bool sendExisting, int timeout)
{
    return postTypeRequest(KY_DIST_MESSAGE_SUBSCRIBE_OBJECTS, type, session, false, sendExisting, timeout);
}

bool kyDistClientInterface::unsubscribeObjects(kyType* type, const kyRefPointer<kyDistSession>& session, int timeout)
{
    return postTypeRequest(KY_DIST_MESSAGE_UNSUBSCRIBE_OBJECTS, type, session, false, false, timeout);
}

bool kyDistClientInterface::subscribeEvents(kyType* type, const kyRefPointer<kyDistSession>& session, int timeout)
{
    return postTypeRequest(KY_DIST_MESSAGE_SUBSCRIBE_EVENTS, type, session, true, false, timeout);
}

bool kyDistClientInterface::unsubscribeEvents(kyType* type, const kyRefPointer<kyDistSession>& session, int timeout)
{
    return postTypeRequest(KY_DIST_MESSAGE_UNSUBSCRIBE_EVENTS, type, session, true, false, timeout);
}

// The object must be in a session at the time of the call; sendCurrent travels with the request as
// its flag.
bool kyDistClientInterface::subscribeAttributes(const kyRefPointer<kyDistObject>& object, bool sendCurrent,
                                                int timeout)
{
    if (!checkInitialized())
        return false;
    if (!object.valid()) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    if (!object->inSession()) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_NOT_IN_SESSION, KY_DIST_ERROR_LEVEL_DEBUG, object->getName());
        return false;
    }
    kyDistClientMessage* record = new kyDistClientMessage(KY_DIST_MESSAGE_SUBSCRIBE_ATTRIBUTES, timeout != 0);
    clientCopyInto(record->m_first, object.get());
    record->m_flag = sendCurrent;
    return post(record, timeout);
}

// Does not ask whether the object is still in a session, so a subscription can be given up after
// the object has left.
bool kyDistClientInterface::unsubscribeAttributes(const kyRefPointer<kyDistObject>& object, int timeout)
{
    if (!checkInitialized())
        return false;
    if (!object.valid()) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    kyDistClientMessage* record = new kyDistClientMessage(KY_DIST_MESSAGE_UNSUBSCRIBE_ATTRIBUTES, timeout != 0);
    clientCopyInto(record->m_first, object.get());
    return post(record, timeout);
}

// Common path for subscribing to and unsubscribing from single values. Either one name or a
// transaction of names is needed, and when a name is given the transaction is not used.
bool kyDistClientInterface::attributeValueRequest(unsigned int kind, const kyRefPointer<kyDistTransaction>& names,
                                                  const kyString* name, const kyRefPointer<kyDistObject>& object,
                                                  bool sendCurrent, int timeout)
{
    if (!checkInitialized())
        return false;
    if (!object.valid() || (!name && !names.valid())) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    if (!object->inSession()) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_NOT_IN_SESSION, KY_DIST_ERROR_LEVEL_DEBUG);
        return false;
    }
    kyDistClientMessage* record = new kyDistClientMessage(kind, timeout != 0);
    record->m_flag = sendCurrent;
    // The single name travels inside the record, without a transaction, and the object is stored
    // as it is. The other form applies the copy rule to both the object and the names.
    if (name) {
        record->setAttributeName(*name);
        record->m_first = object.get();
    } else {
        clientCopyInto(record->m_first, object.get());
        clientCopyInto(record->m_second, names.get());
    }
    return post(record, timeout);
}

namespace {

// Collects the names, without values, that the object has at this moment. An invalid object gives
// an empty transaction, not a null one; the object itself is refused later in
// attributeValueRequest.
kyRefPointer<kyDistTransaction> clientNamesOfObject(const kyRefPointer<kyDistObject>& object)
{
    kyRefPointer<kyDistTransaction> names(new kyDistTransaction());
    if (object.valid()) {
        kyDistObjectAttributeIterator walk(object);
        while (walk())
            names->setAttributeName(walk.current().getName());
    }
    return names;
}

// Takes just the attribute names of the entries; their values play no part in a subscription.
kyRefPointer<kyDistTransaction> clientNamesOfSet(const kyDistNotificationSet& set)
{
    kyRefPointer<kyDistTransaction> names(new kyDistTransaction());
    kyListIterator<kyDistNotificationData> walk(set.getEntries());
    while (kyDistNotificationData* entry = walk.iterate())
        names->setAttributeName(entry->getAttributeName());
    return names;
}

} // namespace

bool kyDistClientInterface::subscribeAttributeValue(const kyRefPointer<kyDistTransaction>& names,
                                                    const kyRefPointer<kyDistObject>& object, bool sendCurrent,
                                                    int timeout)
{
    return attributeValueRequest(KY_DIST_MESSAGE_SUBSCRIBE_ATTRIBUTE_VALUE, names, nullptr, object, sendCurrent,
                                 timeout);
}

// Passes an empty transaction pointer, which attributeValueRequest accepts because the name is
// there.
bool kyDistClientInterface::subscribeAttributeValue(const kyString& name, const kyRefPointer<kyDistObject>& object,
                                                    bool sendCurrent, int timeout)
{
    return attributeValueRequest(KY_DIST_MESSAGE_SUBSCRIBE_ATTRIBUTE_VALUE, kyRefPointer<kyDistTransaction>(), &name,
                                 object, sendCurrent, timeout);
}

// Covers the attributes the object has when this is called. One that is added later is not part of
// the subscription.
bool kyDistClientInterface::subscribeAttributeValue(const kyRefPointer<kyDistObject>& object, bool sendCurrent,
                                                    int timeout)
{
    return subscribeAttributeValue(clientNamesOfObject(object), object, sendCurrent, timeout);
}

bool kyDistClientInterface::subscribeAttributeValue(const kyDistNotificationSet& names,
                                                    const kyRefPointer<kyDistObject>& object, bool sendCurrent,
                                                    int timeout)
{
    return subscribeAttributeValue(clientNamesOfSet(names), object, sendCurrent, timeout);
}

bool kyDistClientInterface::unsubscribeAttributeValue(const kyRefPointer<kyDistTransaction>& names,
                                                      const kyRefPointer<kyDistObject>& object, int timeout)
{
    return attributeValueRequest(KY_DIST_MESSAGE_UNSUBSCRIBE_ATTRIBUTE_VALUE, names, nullptr, object, false, timeout);
}

bool kyDistClientInterface::unsubscribeAttributeValue(const kyString& name, const kyRefPointer<kyDistObject>& object,
                                                      int timeout)
{
    return attributeValueRequest(KY_DIST_MESSAGE_UNSUBSCRIBE_ATTRIBUTE_VALUE, kyRefPointer<kyDistTransaction>(),
                                 &name, object, false, timeout);
}

// Again uses the object's present attributes: a name that was subscribed earlier but has since
// been removed from the object is not in the request.
bool kyDistClientInterface::unsubscribeAttributeValue(const kyRefPointer<kyDistObject>& object, int timeout)
{
    return unsubscribeAttributeValue(clientNamesOfObject(object), object, timeout);
}

bool kyDistClientInterface::unsubscribeAttributeValue(const kyDistNotificationSet& names,
                                                      const kyRefPointer<kyDistObject>& object, int timeout)
{
    return unsubscribeAttributeValue(clientNamesOfSet(names), object, timeout);
}

// For an object in a session the change is queued and the manager's side applies it. For an object
// in no session it is applied right here, on the calling thread.
bool kyDistClientInterface::updateObject(const kyRefPointer<kyDistTransaction>& transaction,
                                         const kyRefPointer<kyDistObject>& object, int timeout)
{
    if (!checkInitialized())
        return false;
    if (!transaction.valid() || !object.valid()) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    kyDistSession* session = sessionOf(object);
    if (!session) {
        // There is no manager to go through, so the values are written directly and no evaluator
        // is asked.
        kyDistTransactionIterator walk(transaction);
        while (walk())
            object->setAttributeValue(walk.current().getName(), walk.current().getValue());
        return true;
    }
    // An empty transaction counts as done: no evaluator runs and nothing is queued.
    if (transaction->getNumberOfAttributes() == 0)
        return true;
    if (!ownManager(session)) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    if (!session->evaluate(object.get(), KY_DIST_EVALUATE_UPDATE_OBJECT, transaction.get())) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_REJECTED, KY_DIST_ERROR_LEVEL_NOTICE);
        return false;
    }
    // Locked only after the evaluator has run, since it may edit the transaction, and before the
    // record is queued, since the caller may still hold the same transaction afterwards.
    transaction->setReadOnly();
    kyDistClientMessage* record = new kyDistClientMessage(KY_DIST_MESSAGE_UPDATE_OBJECT, timeout != 0);
    clientCopyInto(record->m_first, object.get());
    clientCopyInto(record->m_second, transaction.get());
    return post(record, timeout);
}

// Does the same for one attribute and avoids a transaction where it can. Without an evaluator, a
// call with timeout 0 goes through postUpdate and its recycled records; with timeout 2 it makes a
// new record and waits up to about two seconds for the result.
bool kyDistClientInterface::updateObject(const kyString& name, const kyDynamicType& value,
                                         const kyRefPointer<kyDistObject>& object, int timeout)
{
    if (!checkInitialized())
        return false;
    if (!object.valid()) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    kyDistSession* session = sessionOf(object);
    if (!session) {
        object->setAttributeValue(name, value);
        return true;
    }
    if (!ownManager(session)) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    // The name and value travel in the request itself unless an evaluator
    // was shown (and may have edited) a transaction.
    kyRefPointer<kyDistTransaction> transaction;
    // Leaves the transaction null when there was none to show to an evaluator. The tests below
    // depend on that to choose how the value travels.
    if (!session->evaluateUpdate(object.get(), name, value, transaction)) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_REJECTED, KY_DIST_ERROR_LEVEL_NOTICE);
        return false;
    }
    // Recycled records suit only calls that do not wait, because keepRequest takes back a record
    // only when nobody else holds a reference to it.
    if (!transaction.valid() && timeout == 0)
        return postUpdate(object.get(), name, value);
    kyDistClientMessage* record = new kyDistClientMessage(KY_DIST_MESSAGE_UPDATE_OBJECT, timeout != 0);
    clientCopyInto(record->m_first, object.get());
    if (transaction.valid()) {
        transaction->setReadOnly();
        // This transaction came from evaluateUpdate and not from the caller, so it is stored
        // without the copy rule.
        record->m_second = transaction.get();
    } else {
        record->setUpdate(name, value);
    }
    return post(record, timeout);
}

// Unlike updateObject, an object outside a session is an error here; nothing is removed locally.
bool kyDistClientInterface::removeAttributes(const kyRefPointer<kyDistTransaction>& names,
                                             const kyRefPointer<kyDistObject>& object, int timeout)
{
    if (!checkInitialized())
        return false;
    if (!names.valid() || !object.valid()) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    kyDistSession* session = sessionOf(object);
    if (!session) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_NOT_IN_SESSION, KY_DIST_ERROR_LEVEL_DEBUG);
        return false;
    }
    if (!ownManager(session)) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    // Locked before the evaluator runs, so it can accept or refuse the names but not edit them.
    // updateObject locks its transaction afterwards for the opposite reason.
    names->setReadOnly();
    if (!session->evaluate(object.get(), KY_DIST_EVALUATE_REMOVE_ATTRIBUTES, names.get())) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_REJECTED, KY_DIST_ERROR_LEVEL_NOTICE);
        return false;
    }
    kyDistClientMessage* record = new kyDistClientMessage(KY_DIST_MESSAGE_REMOVE_ATTRIBUTES, timeout != 0);
    clientCopyInto(record->m_first, object.get());
    clientCopyInto(record->m_second, names.get());
    return post(record, timeout);
}

// Wraps the name in a transaction; the checks are all made by removeAttributes.
bool kyDistClientInterface::removeAttribute(const kyString& name, const kyRefPointer<kyDistObject>& object,
                                            int timeout)
{
    kyRefPointer<kyDistTransaction> names(new kyDistTransaction());
    names->setAttributeName(name);
    return removeAttributes(names, object, timeout);
}

// Common path of the three ownership calls. An invalid object and an object outside any session
// give the same invalid-parameter error. The object is stored as it is, without the copy rule.
bool kyDistClientInterface::ownershipRequest(unsigned int kind, const kyString& name,
                                             const kyRefPointer<kyDistObject>& object, int timeout)
{
    if (!checkInitialized())
        return false;
    kyDistSession* session = sessionOf(object);
    if (!session) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    if (!ownManager(session)) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING, getName());
        return false;
    }
    kyDistClientMessage* record = new kyDistClientMessage(kind, timeout != 0);
    record->setAttributeName(name);
    record->m_first = object.get();
    return post(record, timeout);
}

// With timeout 0, true means only that the request was queued. Changes of ownership reach the
// application through onOwnershipGained and onOwnershipLost.
bool kyDistClientInterface::requestOwnership(const kyString& attributeName, const kyRefPointer<kyDistObject>& object,
                                             int timeout)
{
    return ownershipRequest(KY_DIST_MESSAGE_REQUEST_OWNERSHIP, attributeName, object, timeout);
}

bool kyDistClientInterface::dropOwnership(const kyString& attributeName, const kyRefPointer<kyDistObject>& object,
                                          int timeout)
{
    return ownershipRequest(KY_DIST_MESSAGE_DROP_OWNERSHIP, attributeName, object, timeout);
}

bool kyDistClientInterface::pullOwnership(const kyString& attributeName, const kyRefPointer<kyDistObject>& object,
                                          int timeout)
{
    return ownershipRequest(KY_DIST_MESSAGE_PULL_OWNERSHIP, attributeName, object, timeout);
}

// Makes no record here: the manager does the work and the waiting, and its answer is returned.
bool kyDistClientInterface::subscribeSessions(bool sendExisting, int timeout)
{
    if (!checkInitialized())
        return false;
    // Another thread may uninitialize the client after the check above, so the pointer is tested
    // on its own.
    kyDistManager* manager = getManager();
    if (!manager) {
        kyDistSetLastError(KY_DIST_ERROR_NO_MANAGER, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    return manager->subscribeSessions(this, sendExisting, timeout);
}

bool kyDistClientInterface::unsubscribeSessions(int timeout)
{
    if (!checkInitialized())
        return false;
    kyDistManager* manager = getManager();
    if (!manager) {
        kyDistSetLastError(KY_DIST_ERROR_NO_MANAGER, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    return manager->unsubscribeSessions(this, timeout);
}

// Asks the session directly and queues nothing, so the client does not have to be initialized.
kyRefPointer<kyDistObject> kyDistClientInterface::findObject(const kyString& name,
                                                             const kyRefPointer<kyDistSession>& session)
{
    if (!session.valid()) {
        kyDistSetLastError(KY_DIST_ERROR_SESSION_NOT_FOUND, KY_DIST_ERROR_LEVEL_WARNING);
        return kyRefPointer<kyDistObject>();
    }
    return session->findObject(name);
}

// A timeout of 0 looks once and -1 goes on until the object is found. Any other value is a limit
// in seconds that also ends early when the client is uninitialized. A value such as -5 puts the
// deadline in the past and so makes a single attempt.
kyRefPointer<kyDistObject> kyDistClientInterface::waitForObject(const kyString& name,
                                                                const kyRefPointer<kyDistSession>& session,
                                                                int timeout)
{
    if (!session.valid()) {
        kyDistSetLastError(KY_DIST_ERROR_SESSION_NOT_FOUND, KY_DIST_ERROR_LEVEL_WARNING);
        return kyRefPointer<kyDistObject>();
    }
    if (timeout == 0)
        return session->findObject(name);
    const double deadline = kyTime::systemSeconds() + static_cast<double>(timeout);
    for (;;) {
        // Waits in short slices so that the deadline and the initialized flag are looked at in
        // between. A call may therefore run somewhat past its timeout.
        kyRefPointer<kyDistObject> found = session->waitForObject(name, 1);
        if (found.valid()) {
            const kyRefPointer<kyDistObject> result(found);
            return result;
        }
        if (timeout != -1 && (kyTime::systemSeconds() >= deadline || !isInitialized()))
            return kyRefPointer<kyDistObject>();
        kyThread::kyDelayFunction(100);
    }
}

// Needs a manager pointer, not an initialized client, so a copy made from an initialized client
// can use it too. An empty name gives a null session without setting an error.
kyRefPointer<kyDistSession> kyDistClientInterface::getSession(const kyString& name, bool create, bool global,
                                                              kyDistServerPriority priority)
{
    kyDistManager* manager = getManager();
    if (!manager) {
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_NOT_INITIALIZED, KY_DIST_ERROR_LEVEL_WARNING);
        return kyRefPointer<kyDistSession>();
    }
    if (name.isEmpty())
        return kyRefPointer<kyDistSession>();
    return manager->getSession(name, create, global, priority);
}

// Passes 0 as the thread, which makes getQueuedCount take the active lock. That can wait for a
// running dispatch, which holds this lock during its callbacks.
unsigned int kyDistClientInterface::getPendingData(bool requests)
{
    if (!isInitialized())
        return 0;
    return getQueuedCount(requests, 0);
}

// Counts queued requests or notifications. A nonzero threadID must be the calling thread's own: if
// that thread already owns the active lock the lock is not taken again, and with another thread's
// id the active list would be read without it.
unsigned int kyDistClientInterface::getQueuedCount(bool requests, unsigned int threadID)
{
    unsigned int count = 0;
    if (requests) {
        m_batchLock.waitLock();
        m_incomingRequestLock.waitLock();
        count = m_batch.getSize() + m_incomingRequests.getSize();
        m_incomingRequestLock.unLock();
        m_batchLock.unLock();
        return count;
    }
    m_incomingLock.waitLock();
    const bool takeActive = !(threadID != 0 && m_activeLock.getOwnerThreadID() == threadID);
    if (takeActive)
        m_activeLock.waitLock();
    // Both lists are read under both locks, since dispatch moves notifications from one to the
    // other. The notification being delivered has already left the active list and is not counted.
    count = m_incomingNotifications.getSize() + m_activeNotifications.getSize();
    if (takeActive)
        m_activeLock.unLock();
    m_incomingLock.unLock();
    return count;
}

// Returns with the batch lock held when there is work, and the caller must then call
// releaseMessageBatch. On null the lock is already released. Requests left over from an earlier
// batch come before newer ones.
kyRefList<kyDistClientMessage>* kyDistClientInterface::takeMessageBatch()
{
    m_batchLock.waitLock();
    if (!m_batch.isEmpty())
        return &m_batch;
    m_incomingRequestLock.waitLock();
    // Finished records are collected under the batch lock and handed over here under the request
    // lock, where postUpdate looks for spares. Keeping two lists spares keepRequest from taking
    // the request lock for each record.
    if (!m_finishedRequests.isEmpty())
        m_spareRequests.takeAll(m_finishedRequests);
    if (m_incomingRequests.isEmpty()) {
        // The manager thread may wait before it comes back: the next
        // request wakes it.
        m_managerMayWait = true;
        m_incomingRequestLock.unLock();
        m_batchLock.unLock();
        return nullptr;
    }
    // The whole queue moves in one step, so posting threads can fill the incoming list again while
    // the batch is worked through.
    m_batch.takeAll(m_incomingRequests);
    m_incomingRequestLock.unLock();
    return &m_batch;
}

// Call it between takeMessageBatch and releaseMessageBatch, since it relies on their lock. The
// list's reference passes to the caller, who then has to release the record or give it to
// keepRequest.
kyDistClientMessage* kyDistClientInterface::takeBatchRecord()
{
    return m_batch.takeFirstHeld();
}

// On true the finished list has taken over the caller's reference; on false the caller still owns
// it and must release it. It relies on the batch lock being held.
bool kyDistClientInterface::keepRequest(kyDistClientMessage* record)
{
    // The walk's reference only: no caller waits on the record.
    if (!record->m_reusable || record->getRef() != 1)
        return false;
    record->clearForReuse();
    // Appending may fail for lack of memory. The record is then just not kept, and the caller
    // releases it as usual.
    try {
        m_finishedRequests.appendHeld(record);
    } catch (...) {
        return false;
    }
    return true;
}

// Posts an update nobody waits for, with a spare record if there is one, so a steady stream of
// updates need not allocate a record each time. The copying is done with the request lock held.
bool kyDistClientInterface::postUpdate(kyDistObject* object, const kyString& name, const kyDynamicType& value)
{
    kyDistManager* manager = getManager();
    m_incomingRequestLock.waitLock();
    // One reference, the spare list's or the new record's, which the queue
    // takes over.
    kyDistClientMessage* record = m_spareRequests.takeFirstHeld();
    try {
        if (!record) {
            kyRefPointer<kyDistClientMessage> made(new kyDistClientMessage(KY_DIST_MESSAGE_UPDATE_OBJECT, false));
            // The first 1024 records made are marked reusable. Later ones serve a single update
            // and are then released, which bounds what a burst leaves behind.
            if (m_requestRecordsMade < kSpareRequests) {
                ++m_requestRecordsMade;
                made->m_reusable = true;
            }
            // The local pointer gives up its reference at the end of this block; this extra one is
            // what the plain pointer stands for from here on.
            made->ref();
            record = made.get();
        }
        clientCopyInto(record->m_first, object);
        record->setUpdate(name, value);
        m_incomingRequests.appendHeld(record);
    } catch (...) {
        // The queue has not taken the record if any of these steps throws, so its one reference is
        // released here.
        m_incomingRequestLock.unLock();
        if (record)
            record->unref();
        throw;
    }
    // The lock is still held at this point; requestQueued releases it.
    requestQueued(manager, false);
    return true;
}

// Ends what a takeMessageBatch that returned a list has begun. After a null answer the lock is
// already free and this must not be called.
void kyDistClientInterface::releaseMessageBatch()
{
    m_batchLock.unLock();
}

// Notification side.

void kyDistClientInterface::queueNotification(kyDistNotification* notification)
{
    // A null notification, or one for a client that has left, is ignored, so senders get no error
    // for it.
    if (!notification || !isInitialized())
        return;
    // Values waiting in this thread's batch go first.
    if (t_valueBatch && m_readyValues)
        publishValues();
    kyDistThreadInterface* thread = getDispatchThread();
    const bool immediate = m_immediate.load(std::memory_order_acquire);
    m_incomingLock.waitLock();
    if (notification->isHighPriority()) {
        // High priority uses insert instead of append and triggers the thread whether or not the
        // client is immediate and whether or not it may be waiting.
        m_incomingNotifications.insert(notification);
        m_incomingLock.unLock();
        if (thread)
            thread->trigger();
        return;
    }
    // The size before the append lets notificationQueued see whether this addition crossed the
    // heavy-load mark.
    const unsigned int before = m_incomingNotifications.getSize();
    m_incomingNotifications.append(notification);
    notificationQueued(thread, immediate, before);
}

// Expects the incoming lock held and releases it. A client that is not immediate triggers its
// thread only once 250 or more notifications wait. The load message appears when the mark is
// crossed: growing from 9980 to 10030 reports it, while the next addition, starting at 10030, does
// not.
void kyDistClientInterface::notificationQueued(kyDistThreadInterface* thread, bool immediate, unsigned int before)
{
    const unsigned int count = m_incomingNotifications.getSize();
    if (count >= 250) {
        if (!immediate && thread)
            thread->trigger();
        if (before < 10000 && count >= 10000)
            kyMessage::message(KY_MESSAGE_DEBUG, "Heavy load on client (%s) buffer", getName());
    }
    // A thread that waits only when idle is woken only when this client's
    // last dispatch found nothing; otherwise it dispatches the client again
    // before it waits.
    const bool wake = immediate && thread && (m_dispatchMayWait || !thread->waitsOnlyWhenIdle());
    // While the flag stays down, later notifications cause no further trigger for a thread that
    // waits only when idle. dispatch raises it again when it finds nothing to deliver.
    if (wake)
        m_dispatchMayWait = false;
    m_incomingLock.unLock();
    if (wake)
        thread->trigger();
}

// Makes the next notification of an immediate client wake its thread. initialize uses it, and so
// do the error paths of dispatch, which leave before the queue was found empty.
void kyDistClientInterface::dispatchMayWait()
{
    m_incomingLock.waitLock();
    m_dispatchMayWait = true;
    m_incomingLock.unLock();
}

// Does one pass: takes the waiting notifications, delivers a limited number of them, then ticks.
// True means that notifications were handled. A pass that only ticked, was held back or ended in a
// shutdown gives false.
bool kyDistClientInterface::dispatch()
{
    if (m_shutDown.load(std::memory_order_acquire) || !isInitialized())
        return false;
    if (!onDispatch()) {
        // Held back by the application: the thread may wait, and the next
        // notification wakes it. This may run inside a callback holding the
        // active lock, so the incoming lock is only tried; when it is busy
        // the thread looks again at once instead of waiting.
        if (m_incomingLock.tryLock()) {
            m_dispatchMayWait = true;
            m_incomingLock.unLock();
        } else if (kyDistThreadInterface* thread = getDispatchThread()) {
            thread->trigger();
        }
        return false;
    }
    // Inside its own callback: the outer dispatch comes back delivering.
    if (m_dispatching.exchange(true)) {
        // The same thread here means a callback that called dispatch again; any other thread just
        // leaves the client to the one already working. Only the nested call looks for a shutdown,
        // because the outer pass cannot reach it until the callback returns.
        if (m_dispatchingThread.load(std::memory_order_acquire) == kyThread::getThreadID())
            deliverShutdownInside();
        return false;
    }
    m_dispatchingThread.store(kyThread::getThreadID(), std::memory_order_release);
    bool result = false;
    m_activeLock.waitLock();
    // Notifications left over from the last pass are delivered before the incoming list is
    // touched, which keeps them in order.
    const bool activeEmpty = m_activeNotifications.isEmpty();
    m_activeLock.unLock();
    bool any = !activeEmpty;
    if (activeEmpty) {
        m_incomingLock.waitLock();
        if (!m_incomingNotifications.isEmpty()) {
            m_activeLock.waitLock();
            // Moved with both locks held, so getQueuedCount cannot miss notifications on their way
            // between the lists.
            m_activeNotifications.takeAll(m_incomingNotifications);
            m_incomingLock.unLock();
            m_activeLock.unLock();
            any = true;
        } else {
            // Nothing to deliver: the dispatching thread may wait now.
            m_dispatchMayWait = true;
            m_incomingLock.unLock();
        }
    }
    if (any) {
        // Held through the callbacks as well. Another thread that uninitializes the client
        // therefore waits here for the pass to end before it can clear the list.
        m_activeLock.waitLock();
        try {
            unsigned int count = 0;
            while (m_activeNotifications.getFirst()) {
                // The queue's reference passes to the dispatch.
                kyDistHeldReference<kyDistNotification> current(m_activeNotifications.takeFirstHeld());
                if (current->getNotificationType() == KY_DIST_NOTIFY_SYSTEM_SHUTDOWN) {
                    // The dispatching flag stays set: this client never
                    // dispatches again.
                    m_shutDown.store(true, std::memory_order_release);
                    m_activeNotifications.clear();
                    // Other notifications are delivered with this lock held. The shutdown releases
                    // it first, because after its callback nothing but the thread field may be
                    // touched.
                    m_activeLock.unLock();
                    dropNotifications(m_incomingNotifications, m_incomingLock);
                    deliverNotification(current.get());
                    // The last touch: the owner may delete the client now.
                    m_dispatchingThread.store(0, std::memory_order_release);
                    return false;
                }
                deliverNotification(current.get());
                // On true keepForReuse has taken over the reference, so the holder must let go of
                // it without releasing the record.
                if (current->isReusable() && keepForReuse(current.get()))
                    current.release();
                // A pass ends after 151 notifications, so one busy client does not keep the thread
                // from others: 400 waiting ones take passes of 151, 151 and 98. The shutdown test
                // stops the loop after a callback in which a nested dispatch found one.
                if (++count > 150 || m_shutDown.load(std::memory_order_acquire))
                    break;
            }
        } catch (...) {
            // A callback threw: the lock and the dispatching state are given back so that the
            // client can be dispatched again, and the rest of the active list waits for the next
            // pass.
            m_activeLock.unLock();
            dispatchMayWait();
            m_dispatching.store(false, std::memory_order_release);
            m_dispatchingThread.store(0, std::memory_order_release);
            throw;
        }
        // Done once for the whole pass, so the applying thread's list is touched once and not for
        // each record.
        returnFinishedValues();
        m_activeLock.unLock();
        result = true;
    }
    try {
        // Ticks also come in passes that delivered nothing, and without the active lock. After a
        // shutdown there are none.
        if (!m_shutDown.load(std::memory_order_acquire))
            tick();
    } catch (...) {
        dispatchMayWait();
        m_dispatching.store(false, std::memory_order_release);
        m_dispatchingThread.store(0, std::memory_order_release);
        throw;
    }
    // Cleared last: nothing touches the client after it.
    m_dispatching.store(false, std::memory_order_release);
    // The destructor waits for this to become 0, so the client may be gone right after it.
    m_dispatchingThread.store(0, std::memory_order_release);
    return result;
}

namespace {

// The caller holds the lock of the list during the walk.
bool clientHoldsShutdown(const kyRefList<kyDistNotification>& list)
{
    kyListIterator<kyDistNotification> walk(list);
    while (kyDistNotification* notification = walk.iterate())
        if (notification->getNotificationType() == KY_DIST_NOTIFY_SYSTEM_SHUTDOWN)
            return true;
    return false;
}

} // namespace

// Runs inside a callback of the dispatching thread. If a shutdown waits in either list, everything
// still queued is discarded and the shutdown is delivered now. The callback may itself be looping
// until it sees one, and the outer pass could not deliver it before that loop ends.
void kyDistClientInterface::deliverShutdownInside()
{
    m_incomingLock.waitLock();
    m_activeLock.waitLock();
    const bool found = clientHoldsShutdown(m_incomingNotifications) || clientHoldsShutdown(m_activeNotifications);
    if (found) {
        // Makes the outer pass leave its loop and skip its tick once the callback has returned.
        m_shutDown.store(true, std::memory_order_release);
        // The outer dispatch finds nothing more to deliver.
        m_activeNotifications.clear();
        m_incomingNotifications.clear();
    }
    m_activeLock.unLock();
    m_incomingLock.unLock();
    if (found) {
        // The same two calls in the same order as deliverNotification makes for a shutdown, here
        // with this method's own hold on both locks released.
        uninitialize(false);
        onSystemShutdown();
    }
}

// Calls onClientTick when the interval has passed and keeps the ticks on a fixed grid. An interval
// of 0 means no ticks, and the first call with another interval ticks at once.
void kyDistClientInterface::tick()
{
    const double interval = m_tickInterval.load(std::memory_order_acquire);
    if (interval == 0.0)
        return;
    const double now = kyTime::systemSeconds();
    if (m_nextTick == 0.0) {
        m_lastTick = now;
        m_nextTick = now + interval;
        onClientTick();
        return;
    }
    if (now < m_nextTick)
        return;
    // With an interval of 1, a last tick at 10 and the time now 11.3, late is 0.3. The next tick
    // is then due at 12 and the last one is recorded as 11, so the delay does not add up.
    const double late = now - m_lastTick - interval;
    m_nextTick = now + interval - late;
    m_lastTick = now - late;
    // At 13.5 in the same example late is 2.5 and the next tick would be due at 12, already past.
    // With skipping on, the grid restarts: the next tick is at 14.5. With it off, the following
    // passes tick without delay until they have caught up.
    if (m_skipMissedTicks.load(std::memory_order_acquire) && now >= m_nextTick) {
        m_nextTick = now + interval;
        m_lastTick = now;
    }
    onClientTick();
}

namespace {

// Answers a reference, so a notification without a set or without entries gets a static empty name
// that outlives the call.
const kyString& clientFirstAttributeName(const kyDistNotification* notification)
{
    static const kyString none;
    const kyDistNotificationSet* set = notification->getNotificationSet();
    const kyDistNotificationData* first = set ? set->getFirst() : nullptr;
    return first ? first->getAttributeName() : none;
}

// Stands in for a missing set in the same way, so the attribute callbacks can take a reference and
// need no null test.
const kyDistNotificationSet& clientSetOf(const kyDistNotification* notification)
{
    static const kyDistNotificationSet empty;
    const kyDistNotificationSet* set = notification->getNotificationSet();
    return set ? *set : empty;
}

} // namespace

// Turns one notification into its callback on the dispatching thread. The pointers passed on are
// borrowed from the notification, which dispatch keeps alive until the callback returns; a client
// that needs an object longer has to take its own reference.
void kyDistClientInterface::deliverNotification(kyDistNotification* notification)
{
    kyDistThreadSafeReference* object = notification->getObject();
    kyDistSession* session = notification->getSession();
    kyDistObject* distObject = kyDistCast<kyDistObject>(object);
    switch (notification->getNotificationType()) {
    case KY_DIST_NOTIFY_EVENT:
        // The event is null when the notification carries no object or one that is not an event.
        onEvent(dynamic_cast<kyDistEvent*>(object));
        break;
    case KY_DIST_NOTIFY_NEW_OBJECT:
        onNewObject(distObject, session);
        break;
    case KY_DIST_NOTIFY_REMOVE_OBJECT:
        onRemoveObject(distObject, session);
        break;
    case KY_DIST_NOTIFY_UPDATE_ATTRIBUTES:
        onUpdateAttributes(clientSetOf(notification), distObject, session);
        break;
    case KY_DIST_NOTIFY_NEW_ATTRIBUTES:
        onNewAttributes(clientSetOf(notification), distObject, session);
        break;
    case KY_DIST_NOTIFY_REMOVE_ATTRIBUTES:
        onRemoveAttributes(clientSetOf(notification), distObject, session);
        break;
    case KY_DIST_NOTIFY_OWNERSHIP_REQUEST: {
        // Used when the notification names no requester, so the callback still gets a valid
        // reference.
        static const kyDistClientID nobody;
        const kyDistClientID* requester = notification->getClientID();
        onOwnershipRequest(clientFirstAttributeName(notification), distObject, requester ? *requester : nobody,
                           session);
        break;
    }
    case KY_DIST_NOTIFY_OWNERSHIP_GAINED:
        onOwnershipGained(clientFirstAttributeName(notification), distObject, session);
        break;
    case KY_DIST_NOTIFY_OWNERSHIP_LOST:
        onOwnershipLost(clientFirstAttributeName(notification), distObject, session);
        break;
    case KY_DIST_NOTIFY_NEW_SESSION:
        onNewSession(session);
        break;
    case KY_DIST_NOTIFY_REMOVE_SESSION:
        onRemoveSession(session);
        break;
    case KY_DIST_NOTIFY_SYSTEM_SHUTDOWN:
        // The client has already left its manager when onSystemShutdown runs, so requests made
        // from that callback are refused.
        uninitialize(false);
        onSystemShutdown();
        break;
    case KY_DIST_NOTIFY_DEBUG:
        if (kyDistDebugNotification* report = dynamic_cast<kyDistDebugNotification*>(notification))
            onDebugMessage(report);
        break;
    case KY_DIST_NOTIFY_INVOKE:
        if (kyDistInvokeData* data = dynamic_cast<kyDistInvokeData*>(object)) {
            // The answer is stored before the data is marked done, because the thread waiting in
            // invoke reads it as soon as it sees the mark.
            data->m_message.m_value = onInvoke(data->m_message);
            data->setDone();
        }
        break;
    case KY_DIST_NOTIFY_SET_TICK_INTERVAL:
        if (kyDistInvokeData* data = dynamic_cast<kyDistInvokeData*>(object)) {
            // The id 1 is the one setTickInterval sends. With any other id the interval stays as
            // it is, but the data is still marked done.
            if (data->m_message.getInvokeID() == 1)
                m_tickInterval.store(data->m_message.getValue().getNumber(), std::memory_order_release);
            data->setDone();
        }
        break;
    default:
        break;
    }
}

// Offers a delivered record for another use. On true the finished list has taken over the caller's
// reference; on false nothing has changed. It runs within a dispatch, under the active lock.
bool kyDistClientInterface::keepForReuse(kyDistNotification* delivered)
{
    // Only the dispatch's own reference left: no queue, flush or callback
    // holds the record, and none can take it again.
    if (delivered->getRef() != 1)
        return false;
    // The object and session stay for the next value while the record's
    // references are of the current age.
    const unsigned int epoch = delivered->getReferenceEpoch();
    // A record stamped 7 keeps its object and session while the age is still 7. Once
    // releaseSpareReferences has moved it to 8, the record gives them up here.
    const bool keep = epoch == m_referenceEpoch.load(std::memory_order_acquire);
    delivered->clearForReuse(keep);
    // Remembering the age of the first kept record is enough: if that one is still current when
    // the chain is returned, the age has not moved since, and the later ones are current too.
    if (keep && !m_finishedKeptReferences) {
        m_finishedKeptReferences = true;
        m_finishedEpoch = epoch;
    }
    delivered->setNextSpare(nullptr);
    // Added at the end, so the list stays in the order of delivery.
    if (m_lastFinishedValues)
        m_lastFinishedValues->setNextSpare(delivered);
    else
        m_finishedValues = delivered;
    m_lastFinishedValues = delivered;
    return true;
}

// Pushes the finished records onto the shared returned list in one step and without a lock. Only
// if the reference age moved on in the meantime does it take the list back to release the
// references.
void kyDistClientInterface::returnFinishedValues()
{
    if (!m_finishedValues)
        return;
    // If the exchange below fails, it puts the present head into top and the link is written
    // again. The list is taken off only as a whole, by an exchange with null, so a stale link
    // inside it cannot be followed.
    kyDistNotification* top = m_returnedValues.load(std::memory_order_relaxed);
    do
        m_lastFinishedValues->setNextSpare(top);
    while (!m_returnedValues.compare_exchange_weak(top, m_finishedValues, std::memory_order_seq_cst,
                                                   std::memory_order_relaxed));
    m_finishedValues = nullptr;
    m_lastFinishedValues = nullptr;
    if (!m_finishedKeptReferences)
        return;
    m_finishedKeptReferences = false;
    // The applying thread moves the age on before it takes the returned
    // records: an age still current here means it takes these records
    // after the move and releases their references itself; otherwise the
    // records may have come too late for it, and their references go here.
    if (m_referenceEpoch.load(std::memory_order_seq_cst) == m_finishedEpoch)
        return;
    // Takes everything that is there, which may include records of earlier passes; releasing those
    // as well does no harm.
    kyDistNotification* chain = m_returnedValues.exchange(nullptr, std::memory_order_seq_cst);
    // Null means that the applying thread has them already. pendingValues marks what it takes as
    // not yet released, so a later releaseSpareReferences still reaches them.
    if (!chain)
        return;
    kyDistNotification* last = releaseChainReferences(chain);
    top = m_returnedValues.load(std::memory_order_relaxed);
    do
        last->setNextSpare(top);
    while (!m_returnedValues.compare_exchange_weak(top, chain, std::memory_order_release, std::memory_order_relaxed));
}

// Returns the last record, so that callers can link the chain to another one without a second
// walk. Both callers that use the answer pass a chain that is not empty.
kyDistNotification* kyDistClientInterface::releaseChainReferences(kyDistNotification* chain)
{
    kyDistNotification* last = chain;
    for (kyDistNotification* record = chain; record; record = record->getNextSpare()) {
        record->releaseReferences();
        last = record;
    }
    return last;
}

// Must be called on the manager thread itself, since the mark is per thread.
// flushPendingNotifications reads it to decide which age to stamp.
void kyDistClientInterface::keepSpareReferencesOnThisThread()
{
    t_keepsSpareReferences = true;
}

void kyDistClientInterface::releaseSpareReferences()
{
    // Only values flushed on a marked thread since the last call set this, so repeated calls
    // without new values cost nothing.
    if (!m_spareReferencesHeld)
        return;
    m_spareReferencesHeld = false;
    // Moved on first: records the dispatch returns from now on release
    // their references themselves (see returnFinishedValues).
    m_referenceEpoch.fetch_add(1, std::memory_order_seq_cst);
    // The record being filled is in neither the spare nor the returned list, so it is released
    // separately.
    if (m_pendingValues)
        m_pendingValues->releaseReferences();
    // A chain already released here holds none: after a burst it is
    // thousands of records, which this thread would otherwise walk (a cache
    // miss each) every time it runs out of work.
    if (m_spareValues && !m_spareValuesReleased)
        releaseChainReferences(m_spareValues);
    if (kyDistNotification* returned = m_returnedValues.exchange(nullptr, std::memory_order_seq_cst)) {
        // The returned records go in front of the spares. Neither part holds references any more,
        // which is what the flag set below records.
        releaseChainReferences(returned)->setNextSpare(m_spareValues);
        m_spareValues = returned;
    }
    m_spareValuesReleased = true;
}

void kyDistClientInterface::queueValues()
{
    // Expects a pending record and gives its reference away: released if the client has left, to
    // the ready list inside a batch, and to the incoming queue otherwise.
    kyDistNotification* notification = m_pendingValues;
    if (!isInitialized()) {
        m_pendingValues = nullptr;
        notification->unref();
        return;
    }
    // Inside a value batch the record waits with the client's others.
    ValueBatch* batch = t_valueBatch;
    // A client with ready values is already known to a batch, so it is noted only for its first
    // one. If the batch has no room left the record is queued directly, and no earlier value is
    // overtaken because none is waiting.
    if (batch && (m_readyValues || batch->note(this))) {
        if (m_lastReadyValues)
            m_lastReadyValues->setNextSpare(notification);
        else
            m_readyValues = notification;
        m_lastReadyValues = notification;
        m_pendingValues = nullptr;
        return;
    }
    kyDistThreadInterface* thread = getDispatchThread();
    const bool immediate = m_immediate.load(std::memory_order_acquire);
    m_incomingLock.waitLock();
    const unsigned int before = m_incomingNotifications.getSize();
    try {
        // If this throws, the record is still the pending one and keeps its reference.
        m_incomingNotifications.appendHeld(notification);
    } catch (...) {
        m_incomingLock.unLock();
        throw;
    }
    // The queue holds the record's reference now: the dispatch may take the
    // record back as soon as the lock is released.
    m_pendingValues = nullptr;
    notificationQueued(thread, immediate, before);
}

void kyDistClientInterface::publishValues()
{
    // The list is detached first, so that values added from here on start a new one.
    kyDistNotification* chain = m_readyValues;
    m_readyValues = nullptr;
    m_lastReadyValues = nullptr;
    if (!chain)
        return;
    kyDistThreadInterface* thread = getDispatchThread();
    const bool immediate = m_immediate.load(std::memory_order_acquire);
    // Read once, so that taking the lock, queueing and releasing it all follow the same answer
    // even if the client is uninitialized meanwhile.
    const bool initialized = isInitialized();
    if (initialized)
        m_incomingLock.waitLock();
    const unsigned int before = initialized ? m_incomingNotifications.getSize() : 0;
    try {
        while (chain) {
            kyDistNotification* next = chain->getNextSpare();
            chain->setNextSpare(nullptr);
            // A client that left meanwhile drops its values, as queueValues does.
            if (initialized)
                m_incomingNotifications.appendHeld(chain);
            else
                chain->unref();
            chain = next;
        }
    } catch (...) {
        if (initialized)
            m_incomingLock.unLock();
        while (chain) {
            kyDistNotification* next = chain->getNextSpare();
            chain->setNextSpare(nullptr);
            chain->unref();
            chain = next;
        }
        throw;
    }
    // One call for the whole chain: the thread is triggered for the group and not for each record.
    if (initialized)
        notificationQueued(thread, immediate, before);
}

// Batches may nest on a thread; the inner one takes over and remembers the outer. A client that
// already has values waiting from the outer batch adds to that same list, which the outer batch
// publishes if nothing does so earlier.
kyDistClientInterface::ValueBatch::ValueBatch() : m_outer(t_valueBatch), m_count(0)
{
    t_valueBatch = this;
}

// Publishes what has collected and then makes the outer batch current again. Errors stop here,
// since a destructor must not throw.
kyDistClientInterface::ValueBatch::~ValueBatch()
{
    try {
        publish();
    } catch (...) {
        // Out of memory for a queue node: the rest are dropped, as a
        // failed queueing drops a record.
        for (unsigned int i = 0; i < m_count; ++i) {
            kyDistClientInterface* client = m_clients[i];
            // The head moves on before the record is released, so the list does not point at a
            // freed record.
            while (kyDistNotification* record = client->m_readyValues) {
                client->m_readyValues = record->getNextSpare();
                record->setNextSpare(nullptr);
                record->unref();
            }
            client->m_lastReadyValues = nullptr;
        }
    }
    t_valueBatch = m_outer;
}

// False when the batch is full; queueValues then queues the record directly. A client can be noted
// twice if queueNotification published its values early, which is harmless: publishing an empty
// list does nothing.
bool kyDistClientInterface::ValueBatch::note(kyDistClientInterface* client)
{
    if (m_count == kRoom)
        return false;
    m_clients[m_count++] = client;
    return true;
}

void kyDistClientInterface::ValueBatch::publish()
{
    while (m_count != 0) {
        kyDistClientInterface* client = m_clients[m_count - 1];
        // The count goes down only after this has succeeded, so a client whose publishing throws
        // is still among those the destructor clears.
        client->publishValues();
        --m_count;
    }
}

// Gives the record that collects the next values: the one already pending, else a spare, else one
// taken from the returned list, else a new one. It must run on the thread that applies the values,
// because the pending and spare lists have no lock.
kyDistNotification* kyDistClientInterface::pendingValues()
{
    if (m_pendingValues)
        return m_pendingValues;
    // The returned list is taken over as a whole and only when the own spares have run out, so the
    // list shared with the dispatching thread is touched rarely.
    if (!m_spareValues) {
        m_spareValues = m_returnedValues.exchange(nullptr, std::memory_order_acquire);
        // Records delivered with kept references may be among them.
        m_spareValuesReleased = false;
    }
    if (kyDistNotification* spare = m_spareValues) {
        // The chain's reference becomes the pending record's.
        m_spareValues = spare->getNextSpare();
        // The next spare was last written on the dispatching thread: start
        // fetching it now, while this update is applied.
        if (m_spareValues)
            __builtin_prefetch(m_spareValues, 1);
        // The link is cleared because the ready and finished lists use the same one.
        spare->setNextSpare(nullptr);
        m_pendingValues = spare;
        return spare;
    }
    // New records get their set here; a reused one brings its set and entries along.
    kyRefPointer<kyDistNotification> made(new kyDistNotification());
    made->setNotificationSet(new kyDistNotificationSet());
    // Past the bound a burst's records are freed after delivery.
    if (m_valueRecordsMade < kSpareValueRecords) {
        // The first 4096 records are marked reusable. One made after that is not, so dispatch lets
        // it go once it is delivered.
        ++m_valueRecordsMade;
        made->setReusable();
    }
    // Keeps one reference for the pending pointer when the local one ends.
    made->ref();
    m_pendingValues = made.get();
    return m_pendingValues;
}

// Gives an entry for one changed value, reusing one that the pending record carries if it can. The
// caller receives one reference and passes it on, for instance with addPendingNotificationHeld.
kyDistNotificationData* kyDistClientInterface::takeNotificationData(const kyString& name, const kyDynamicType& value)
{
    if (kyDistNotificationData* spare = pendingValues()->takeSpareData()) {
        try {
            spare->reuse(name, value);
        } catch (...) {
            // The entry has left the record's spares, so its reference would be lost if it were
            // not released here.
            spare->unref();
            throw;
        }
        return spare;
    }
    kyDistNotificationData* made = new kyDistNotificationData(name, value);
    made->ref();
    return made;
}

void kyDistClientInterface::addPendingNotificationData(kyDistNotificationData* data)
{
    // The caller keeps its own reference here, while addPendingNotificationHeld gives the caller's
    // away.
    pendingValues()->getNotificationSet()->append(data);
}

void kyDistClientInterface::addPendingNotificationHeld(kyDistNotificationData* data)
{
    kyDistNotification* pending;
    // The caller has handed over its reference with the call, so it is released here when no
    // record can be had.
    try {
        pending = pendingValues();
    } catch (...) {
        data->unref();
        throw;
    }
    pending->getNotificationSet()->appendHeld(data);
}

void kyDistClientInterface::flushPendingNotifications(unsigned int kind, kyDistObject* object)
{
    // Nothing was collected, so nothing is sent; callers need not check this themselves.
    if (!m_pendingValues)
        return;
    // The values were collected without saying what they mean; the kind, the object and its
    // session are set here for the whole record just before it is queued.
    m_pendingValues->setNotificationType(kind);
    // A spare record that kept this object and session takes no new
    // references (the same pointers are not counted again).
    m_pendingValues->setObject(object);
    m_pendingValues->setSession(object ? object->currentSession() : nullptr);
    // Only a manager thread releases kept references when it finds no
    // work: values applied on any other thread are stamped with an age that
    // is never current, so their record releases its references on
    // delivery as before.
    const unsigned int epoch = m_referenceEpoch.load(std::memory_order_relaxed);
    if (t_keepsSpareReferences) {
        m_pendingValues->setReferenceEpoch(epoch);
        m_spareReferencesHeld = true;
    } else {
        // At age 7 such a record is stamped 6. At age 0 the unsigned subtraction wraps to the
        // largest value, which also differs from the current age.
        m_pendingValues->setReferenceEpoch(epoch - 1);
    }
    queueValues();
}

// Runs onInvoke on the client's dispatch thread. It answers the number 0 without a thread or when
// the client is not initialized, and 1 when it only queued the call. With wait it gives the
// callback's own answer, or the message's value if the client left first.
kyDynamicType kyDistClientInterface::invoke(const kyDistInvokeMessage& message, bool wait)
{
    kyDistThreadInterface* thread = getDispatchThread();
    if (!thread || !isInitialized())
        return kyDynamicType(0.0);
    const bool own = thread->getThreadID() == kyThread::getThreadID();
    // Called directly, because this thread would otherwise wait for a notification that only it
    // can deliver. Without wait the call is queued even here and runs in a later delivery.
    if (own && wait)
        return onInvoke(message);
    kyRefPointer<kyDistInvokeData> data(new kyDistInvokeData(message));
    kyRefPointer<kyDistNotification> notification(new kyDistNotification(KY_DIST_NOTIFY_INVOKE, data.get()));
    queueNotification(notification.get());
    if (!wait)
        return kyDynamicType(1.0);
    // Queueing may not have woken the thread, for example for a client that is not immediate, and
    // this caller is about to wait.
    thread->trigger();
    // The second test ends the wait when the client is uninitialized and its queue thrown away.
    // The data is counted by reference, so a late delivery can still write to it after this method
    // has returned.
    while (!data->isDone() && isInitialized())
        kyThread::kyDelayFunction(10);
    // The answer once done; the message's own value when the client left first.
    if (data->isDone())
        return data->m_message.getValue();
    return message.getValue();
}

// From another thread the change travels as a notification, takes effect when it is delivered, and
// is not waited for. On the dispatch thread, or before the client is initialized, it is stored at
// once; a later initialize replaces it with its own argument.
void kyDistClientInterface::setTickInterval(double seconds)
{
    kyDistThreadInterface* thread = getDispatchThread();
    if (thread && isInitialized() && thread->getThreadID() != kyThread::getThreadID()) {
        kyRefPointer<kyDistInvokeData> data(new kyDistInvokeData(kyDistInvokeMessage(1, kyDynamicType(seconds))));
        kyRefPointer<kyDistNotification> notification(
            new kyDistNotification(KY_DIST_NOTIFY_SET_TICK_INTERVAL, data.get()));
        queueNotification(notification.get());
        return;
    }
    m_tickInterval.store(seconds, std::memory_order_release);
}
