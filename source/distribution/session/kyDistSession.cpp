/*
 * Keeps one named session's objects, member clients, subscriptions and evaluators, and turns
 * changes into notifications queued to clients. A change is checked first; without a session
 * server it is applied at once, with one it goes out as a request and is applied when a message
 * reaches processSessionMessages, by the same insert, detach, apply and ownership methods. Objects
 * sit in a dictionary by name and in a chain in order of insertion; insertObject and detachObject
 * change both under m_lock. Members and each sort of evaluator have their own locks. The
 * subscription dictionaries have none, so calls that use them must not overlap.
 */
#include "kyDistSession.h"

#include "implementation/kyDistMutexHold.h"
#include "implementation/kyDistServerSupport.h"
#include "kyDistClientInterface.h"
#include "kyDistCurrentInstance.h"
#include "kyDistDebugNotification.h"
#include "kyDistError.h"
#include "kyDistEvent.h"
#include "kyDistManager.h"
#include "kyDistNotification.h"
#include "kyDistNotificationData.h"
#include "kyDistNotificationSet.h"
#include "kyDistNotificationSetIterator.h"
#include "kyDistObject.h"
#include "kyDistObjectAttribute.h"
#include "kyDistQueueInfo.h"
#include "kyDistSessionMessage.h"
#include "kyDistSessionServer.h"
#include "kyDistTransaction.h"
#include "kyDistTransactionIterator.h"
#include "kyReference.h"
#include "kyThread.h"
#include "kyTime.h"

#include <algorithm>
#include <cstring>

KY_DEFINE_TYPE(kyDistSession, kyReference);

namespace {

typedef kyDictIterator<kyString, kyDistObject> SessionObjectWalk;
typedef kyDictEntry<kyString, kyDistObject> SessionObjectEntry;
typedef kyDictIterator<kyString, kyDistObjectAttribute> SessionAttributeWalk;
typedef kyDictEntry<kyString, kyDistObjectAttribute> SessionAttributeEntry;

typedef kyDistMutexHold SessionLockGuard;

/// Asks the evaluators of list whose class payload is of, in list order,
/// until one refuses; then tells every one asked the answer, in the order
/// asked. The caller holds the list's lock.
template <class Ask>
bool consultEvaluators(const kyRefList<kyDistEvaluatorInterface>& list, const kyTypeInterface* payload, Ask ask)
{
    bool result = true;
    // The list holds plain pointers. They stay good until onResult has been called because the
    // caller's lock keeps other threads from unregistering an evaluator in the meantime.
    std::vector<kyDistEvaluatorInterface*> consulted;
    kyListIterator<kyDistEvaluatorInterface> walk(list);
    // The loop ends at the first refusal or at the end of the list. If three matching evaluators
    // would answer true, false and true, the third is not asked and the first two hear
    // onResult(false). If no evaluator matches the class, the result stays true and nobody is
    // told.
    while (result) {
        kyDistEvaluatorInterface* evaluator = walk.iterate();
        if (!evaluator)
            break;
        if (!payload->isOfType(evaluator->getEvaluatorClassType()))
            continue;
        consulted.push_back(evaluator);
        result = ask(evaluator);
    }
    for (kyDistEvaluatorInterface* evaluator : consulted)
        evaluator->onResult(result);
    return result;
}

} // namespace

// Makes a purely local session: without a manager no session server is started, so changes are
// applied directly by the calling method.
kyDistSession::kyDistSession(const kyString& name)
    : kyDistSession(nullptr, name, false, KY_DIST_SERVER_PRIORITY_NORMAL)
{
}

// Starts an open, empty session. m_server and m_pending stay null unless startSessionServer runs,
// and the other methods take a null m_server as the sign that changes are to be applied here at
// once.
kyDistSession::kyDistSession(kyDistManager* manager, const kyString& name, bool global,
                             kyDistServerPriority priority)
    : m_name(name), m_objects(10), m_manager(manager), m_objectEvaluatorCount(0), m_server(nullptr), m_pending(nullptr), m_debugClient(nullptr),
      m_firstObject(nullptr), m_lastObject(nullptr), m_lastNamedObject(nullptr), m_priority(priority), m_closed(false)
{
    // Lookups write nothing, so the manager thread, the only writer, may
    // read the dictionary without the session lock.
    m_objects.setNoCache(true);
    // The session holds one reference on the manager for as long as m_manager is set; close or the
    // destructor gives it back.
    if (manager)
        manager->ref();
    // A global session needs the manager's session server engine; without
    // one the session works locally.
    if (global && !(manager && manager->getSessionServerEngine()))
        kyDistSetLastError(KY_DIST_ERROR_CHANNEL_MISSING, KY_DIST_ERROR_LEVEL_DEBUG);
    else if (global)
        startSessionServer(new kyDistSessionServer(this, priority));
}

// Delegates with global false, so the other constructor neither looks for the manager's engine nor
// starts a server. The server is then made here with the engines passed in.
kyDistSession::kyDistSession(kyDistManager* manager, const kyString& name, kyDistServerPriority priority,
                             kyDistSessionServerEngine* engine, kyDistServerEngine* serverEngine)
    : kyDistSession(manager, name, false, priority)
{
    startSessionServer(new kyDistSessionServer(this, priority, engine, serverEngine));
}

// Takes ownership of server, which the destructor deletes. The argument is fully constructed
// before this method runs, so while the kyDistSessionServer is being constructed the session's
// m_server and m_pending are still null.
void kyDistSession::startSessionServer(kyDistSessionServer* server)
{
    m_pending = new kyList<kyDistSessionMessage>();
    // Swapped with the session server's incoming queue: its nodes are kept
    // for reuse like that queue's.
    m_pending->setNodeRecycling(true);
    m_server = server;
}

// The server goes first, while the objects, the waiting messages and the manager are still there
// for its shutdown. Objects are detached here only if close has not done so already, and the
// dictionary is cleared last, once no object refers to this session any more.
kyDistSession::~kyDistSession()
{
    delete m_server; // shuts it down first when close did not
    m_server = nullptr;
    if (!isClosed()) {
        SessionObjectWalk walk(m_objects);
        while (SessionObjectEntry* entry = walk.next())
            entry->getItem()->detachFromSession();
    }
    // Messages taken from the session server but not yet applied belong to the session: more than
    // one pass of processSessionMessages may be needed to empty the list, and a session can end in
    // between.
    if (m_pending) {
        while (kyDistSessionMessage* message = m_pending->removeFirst())
            delete message;
        delete m_pending;
    }
    m_eventSubscriptions.clear();
    m_objectSubscriptions.clear();
    m_objectEvaluators.clear();
    m_eventEvaluators.clear();
    // The exchange leaves null behind, so the manager's reference is given back once, by close or
    // by the destructor, whichever comes first.
    if (kyDistManager* manager = m_manager.exchange(nullptr))
        manager->unref();
    m_objects.clear();
}

// --- Lookups ------------------------------------------------------------------

kyRefPointer<kyDistObject> kyDistSession::findObject(const kyString& name) const
{
    // The reference is taken while the lock is held. detachObject removes the dictionary's entry
    // under the same lock, so the object cannot lose its last reference between the lookup and the
    // return. The const_cast is there because find is called on a const dictionary.
    SessionLockGuard guard(m_lock);
    return kyRefPointer<kyDistObject>(const_cast<kyRefDict<kyString, kyDistObject>&>(m_objects).find(name));
}

bool kyDistSession::findObject(const kyString& name, kyRefPointer<kyDistObject>& found) const
{
    found = findObject(name);
    return found.valid();
}

// Polls findObject until the object turns up, the session closes or timeout seconds have passed;
// -1 sets no time limit. The lookup comes before both tests, so there is at least one: with a
// timeout of 0 the deadline is already reached after the first miss, and an empty pointer comes
// back without any delay.
kyRefPointer<kyDistObject> kyDistSession::waitForObject(const kyString& name, int timeout) const
{
    const double deadline = kyTime::systemSeconds() + static_cast<double>(timeout);
    for (;;) {
        kyRefPointer<kyDistObject> found = findObject(name);
        if (found.valid())
            return found;
        // A closed session gains no objects: even -1 stops waiting then.
        if (isClosed())
            return kyRefPointer<kyDistObject>();
        if (timeout != -1 && kyTime::systemSeconds() >= deadline)
            return kyRefPointer<kyDistObject>();
        kyThread::kyDelayFunction(10);
    }
}

// Steps through the session's chain, which insertObject extends at its end, so objects come in the
// order they were added. A null after starts at the first object; passing each result back in
// gives the next one of the type. The lock is held for one step only, not for the whole walk, so
// objects may come and go between calls.
kyRefPointer<kyDistObject> kyDistSession::getNextObject(kyDistObject* after, kyType* type) const
{
    if (!type)
        return kyRefPointer<kyDistObject>();
    SessionLockGuard guard(m_lock);
    kyDistObject* candidate = m_firstObject;
    if (after) {
        // An object that has left the session since the last step has no place in the chain any
        // more. The walk ends here with an empty pointer, the same answer as at the end of the
        // chain.
        if (after->currentSession() != this)
            return kyRefPointer<kyDistObject>();
        candidate = after->getNextInSession();
    }
    while (candidate && !candidate->isOfType(type))
        candidate = candidate->getNextInSession();
    return kyRefPointer<kyDistObject>(candidate);
}

unsigned int kyDistSession::getNumberOfObjects() const
{
    SessionLockGuard guard(m_lock);
    return m_objects.getSize();
}

// --- Evaluators -----------------------------------------------------------------

bool kyDistSession::registerEvaluator(kyRefList<kyDistEvaluatorInterface>& list, const kyMutex& lock,
                                      const kyRefPointer<kyDistEvaluatorInterface>& evaluator,
                                      kyDistEvaluatorPrio priority)
{
    // Shared by the object and the event evaluators, which differ only in the list and lock passed
    // in; the same evaluator may therefore be in both lists. The duplicate test and the insertion
    // share one hold of the lock, so two threads cannot both insert the same evaluator.
    if (!evaluator.valid() || !evaluator->getEvaluatorClassType()) {
        kyDistSetLastError(KY_DIST_ERROR_ILLEGAL_EVALUATOR, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    SessionLockGuard guard(lock);
    if (list.contains(evaluator.get())) {
        kyDistSetLastError(KY_DIST_ERROR_EVALUATOR_ALREADY_EXISTS, KY_DIST_ERROR_LEVEL_NOTICE,
                           kyString(evaluator->getEvaluatorClassType()->getName()));
        return false;
    }
    // A priority outside 1 to 10 is a caller's mistake: refused, not
    // silently dropped.
    if (priority < 1 || priority > 10) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_WARNING,
                           kyString("Evaluator priority outside 1 to 10"));
        return false;
    }
    // The sort key runs against the priority: priority 10 gives 0.0, priority 5 gives 5.0 and
    // priority 1 gives 9.0.
    list.insertSorted(evaluator.get(), static_cast<double>(10 - priority));
    return true;
}

bool kyDistSession::unregisterEvaluator(kyRefList<kyDistEvaluatorInterface>& list, const kyMutex& lock,
                                        kyDistEvaluatorInterface* evaluator)
{
    if (!evaluator)
        return false;
    // Keeps the evaluator alive while the list gives up its reference. As held is declared before
    // guard, it is destroyed after it: if this was the last reference, the evaluator's destructor
    // runs with the lock already released.
    kyRefPointer<kyDistEvaluatorInterface> held(evaluator);
    SessionLockGuard guard(lock);
    return list.remove(evaluator) != nullptr;
}

bool kyDistSession::registerObjectEvaluator(const kyRefPointer<kyDistEvaluatorInterface>& evaluator,
                                            kyDistEvaluatorPrio priority)
{
    if (!registerEvaluator(m_objectEvaluators, m_objectEvaluatorLock, evaluator, priority))
        return false;
    // Counted only once the evaluator is in the list. evaluate and evaluateUpdate read this number
    // without the lock and skip locking altogether while it is zero, so a session without object
    // evaluators pays for one atomic load.
    m_objectEvaluatorCount.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

bool kyDistSession::registerEventEvaluator(const kyRefPointer<kyDistEvaluatorInterface>& evaluator,
                                           kyDistEvaluatorPrio priority)
{
    return registerEvaluator(m_eventEvaluators, m_eventEvaluatorLock, evaluator, priority);
}

bool kyDistSession::unregisterObjectEvaluator(kyDistEvaluatorInterface* evaluator)
{
    if (!unregisterEvaluator(m_objectEvaluators, m_objectEvaluatorLock, evaluator))
        return false;
    // Only a removal that found the evaluator lowers the count, so unregistering it twice does not
    // subtract twice.
    m_objectEvaluatorCount.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

bool kyDistSession::unregisterEventEvaluator(kyDistEvaluatorInterface* evaluator)
{
    return unregisterEvaluator(m_eventEvaluators, m_eventEvaluatorLock, evaluator);
}

// Asks the object evaluators about one change and, when they accept, marks the object for this
// session. With no evaluator registered, or none for the object's class, the change is accepted
// and the mark is still set. A null object is refused.
bool kyDistSession::evaluate(kyDistObject* object, kyDistEvaluatorType kind, kyDistTransaction* transaction)
{
    if (!object)
        return false;
    bool result = true;
    if (m_objectEvaluatorCount.load(std::memory_order_acquire) != 0) {
        SessionLockGuard guard(m_objectEvaluatorLock);
        result = consultEvaluators(m_objectEvaluators, object, [&](kyDistEvaluatorInterface* evaluator) {
            switch (kind) {
            case KY_DIST_EVALUATE_NEW_OBJECT:
                return evaluator->onNewObject(object, this);
            case KY_DIST_EVALUATE_REMOVE_OBJECT:
                return evaluator->onRemoveObject(object);
            case KY_DIST_EVALUATE_UPDATE_OBJECT:
                // Without a transaction the evaluator is not called and counts as accepting. It
                // still belongs to those asked, so it hears the final answer through onResult.
                return !transaction || evaluator->onUpdateObject(transaction, object);
            case KY_DIST_EVALUATE_REMOVE_ATTRIBUTES:
                return !transaction || evaluator->onRemoveAttributes(transaction, object);
            }
            // Reached for a kind outside the four cases, which counts as accepted.
            return true;
        });
    }
    // canAddObject compares this mark with the hash of its own session's name. An object that was
    // accepted for one session is therefore not taken by a session whose name hashes differently
    // until it has been evaluated there too.
    if (result)
        object->setEvaluationMark(m_name.hash());
    return result;
}

bool kyDistSession::evaluateUpdate(kyDistObject* object, const kyString& name, const kyDynamicType& value,
                                   kyRefPointer<kyDistTransaction>& transaction)
{
    // Works like evaluate for an update of a single attribute, but builds the transaction itself
    // and only when there is somebody to show it to. The caller finds it in transaction
    // afterwards, even after a refusal; without evaluators the caller's pointer is left as it was
    // and no transaction is allocated.
    if (!object)
        return false;
    bool result = true;
    if (m_objectEvaluatorCount.load(std::memory_order_acquire) != 0) {
        SessionLockGuard guard(m_objectEvaluatorLock);
        // Asked again under the lock: the last evaluator may have been unregistered after the
        // count was read.
        if (!m_objectEvaluators.isEmpty()) {
            transaction = new kyDistTransaction(name, value);
            result = consultEvaluators(m_objectEvaluators, object, [&](kyDistEvaluatorInterface* evaluator) {
                return evaluator->onUpdateObject(transaction.get(), object);
            });
        }
    }
    if (result)
        object->setEvaluationMark(m_name.hash());
    return result;
}

bool kyDistSession::evaluate(kyDistEvent* event)
{
    if (!event)
        return false;
    // Events carry no mark, so acceptance is told by the return value alone. There is no counter
    // for this list either: the lock is taken even when no event evaluator is registered.
    SessionLockGuard guard(m_eventEvaluatorLock);
    if (m_eventEvaluators.isEmpty())
        return true;
    return consultEvaluators(m_eventEvaluators, event,
                             [&](kyDistEvaluatorInterface* evaluator) { return evaluator->onEvent(event, this); });
}

// --- Members ------------------------------------------------------------------

bool kyDistSession::joinClient(kyDistClientInterface* client)
{
    // Members are stored as an ID and pointer pair and told apart by the ID: a second client
    // object with the ID of a member is refused. The client must not be null; its lifetime is up
    // to the caller, as the list takes no reference.
    SessionLockGuard guard(m_clientLock);
    for (const auto& joined : m_clients) {
        if (joined.first == client->getID()) {
            kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_EXISTS, KY_DIST_ERROR_LEVEL_DEBUG, client->getName());
            return false;
        }
    }
    m_clients.emplace_back(client->getID(), client);
    return true;
}

// Takes the client out of the member list, then out of the type subscriptions, then off each
// object. The member list comes first so that findJoinedClient no longer returns the client while
// its ownerships are passed on: the notifications then go to the next owner and not to the one
// that is leaving.
bool kyDistSession::resignClient(kyDistClientInterface* client)
{
    {
        SessionLockGuard guard(m_clientLock);
        const auto found = std::find_if(m_clients.begin(), m_clients.end(),
                                        [client](const auto& joined) { return joined.first == client->getID(); });
        if (found == m_clients.end()) {
            kyDistSetLastError(KY_DIST_ERROR_CLIENT_NOT_JOINED, KY_DIST_ERROR_LEVEL_DEBUG, client->getName());
            return false;
        }
        m_clients.erase(found);
    }
    for (auto& entry : m_eventSubscriptions)
        removeFrom(entry.second, client);
    for (auto& entry : m_objectSubscriptions)
        removeFrom(entry.second, client);
    // The manager thread is the only writer of the objects: it walks them
    // without the session lock, which an object iterator may hold.
    SessionObjectWalk walk(m_objects);
    while (SessionObjectEntry* entry = walk.next()) {
        kyDistObject* object = entry->getItem();
        if (m_server) {
            // Ownership changes for every instance alike: the client's
            // ownerships and requests go as drops through the server.
            object->unsubscribeClient(client);
            kyList<kyDistObjectAttribute>* held = object->getClientAttributes(client);
            if (!held)
                continue;
            kyListIterator<kyDistObjectAttribute> drops(*held);
            while (kyDistObjectAttribute* attribute = drops.iterate())
                m_server->dropOwnership(attribute->getName(), object, client->getID());
            delete held;
            continue;
        }
        // In a local session the ownerships move at once. The list returned holds the attributes
        // whose new owner has to be told; the list itself is the caller's to delete, the
        // attributes stay with the object. A null list means there is nothing to report.
        kyList<kyDistObjectAttribute>* owned = object->removeClient(client);
        if (!owned)
            continue;
        kyListIterator<kyDistObjectAttribute> passed(*owned);
        while (kyDistObjectAttribute* attribute = passed.iterate()) {
            notifyOwnershipGained(attribute, object);
            reportOwnership(attribute, object);
        }
        delete owned;
    }
    return true;
}

unsigned int kyDistSession::getNumberOfClients() const
{
    SessionLockGuard guard(m_clientLock);
    return static_cast<unsigned int>(m_clients.size());
}

bool kyDistSession::isJoined(const kyDistClientID& client) const
{
    SessionLockGuard guard(m_clientLock);
    return std::any_of(m_clients.begin(), m_clients.end(),
                       [&client](const auto& joined) { return joined.first == client; });
}

kyDistClientInterface* kyDistSession::findJoinedClient(const kyDistClientID& client) const
{
    // Notifications can only be queued to client objects in this process, so a client ID of
    // another instance gives null without a search. The ownership methods take null to mean that
    // there is nobody to tell here; the same change, applied on the client's own instance, finds
    // it there.
    if (!(client.getInstance() == kyDistGetCurrentInstanceID()))
        return nullptr;
    SessionLockGuard guard(m_clientLock);
    for (const auto& joined : m_clients)
        if (joined.first == client)
            return joined.second;
    return nullptr;
}

// Guards the subscribe methods. A null client fails like one that has not joined, and the error
// then carries an empty name.
bool kyDistSession::checkJoined(kyDistClientInterface* client) const
{
    if (client && isJoined(client->getID()))
        return true;
    kyDistSetLastError(KY_DIST_ERROR_CLIENT_NOT_JOINED, KY_DIST_ERROR_LEVEL_WARNING,
                       client ? client->getName() : kyString());
    return false;
}

std::vector<kyDistClientInterface*> kyDistSession::joinedClients() const
{
    // Returns a copy, so callers can call into the clients with the member lock released. A client
    // may resign after the copy was made; the pointers are plain and do not keep it alive.
    SessionLockGuard guard(m_clientLock);
    std::vector<kyDistClientInterface*> clients;
    clients.reserve(m_clients.size());
    for (const auto& joined : m_clients)
        clients.push_back(joined.second);
    return clients;
}

// Answers true at the first sign of waiting work: messages in the session server, then data in the
// queue of some joined client.
bool kyDistSession::hasPendingData() const
{
    if (m_server && m_server->getPendingCount() != 0)
        return true;
    // The clients' counts take their own locks: ask outside the member lock.
    for (kyDistClientInterface* client : joinedClients())
        if (client->getQueuedCount(true, 0) != 0)
            return true;
    return false;
}

// Adds to rows rather than filling it anew: a client whose name is already listed, for instance
// because it has joined another session that was asked before, gets no second row. The row of the
// session server is added without that test.
void kyDistSession::getQueueInfo(kyRefList<kyDistQueueInfo>& rows, unsigned int callerThread) const
{
    if (m_server)
        rows.append(new kyDistQueueInfo(m_server->getServerName(), m_server->getPendingCount(), 0));
    for (kyDistClientInterface* client : joinedClients()) {
        bool listed = false;
        kyListIterator<kyDistQueueInfo> walk(rows);
        while (kyDistQueueInfo* row = walk.iterate())
            listed = listed || row->getName() == client->getName();
        if (!listed)
            rows.append(new kyDistQueueInfo(client->getName(), client->getQueuedCount(false, callerThread),
                                            client->getQueuedCount(true, callerThread)));
    }
}

void kyDistSession::setDebugClient(kyDistClientInterface* client)
{
    m_debugClient.store(client, std::memory_order_release);
}

// Shuts the session down while the object itself lives on for those who still hold it. m_closed is
// set only after the objects are detached and the members gone, so whoever reads it as true finds
// that work done. m_server is shut down but stays set until the destructor deletes it.
void kyDistSession::close()
{
    // The session server waits for its outstanding traffic and leaves its
    // engines before the objects go.
    if (m_server)
        m_server->shutdown();
    {
        SessionLockGuard guard(m_lock);
        // The walk detaches the objects and leaves the dictionary's entries in place; the
        // destructor clears them.
        SessionObjectWalk walk(m_objects);
        while (SessionObjectEntry* entry = walk.next())
            entry->getItem()->detachFromSession();
    }
    // A closed session has no members: nobody may reach a client through it
    // once the client is gone.
    {
        SessionLockGuard guard(m_clientLock);
        m_clients.clear();
    }
    m_eventSubscriptions.clear();
    m_objectSubscriptions.clear();
    m_debugClient.store(nullptr, std::memory_order_release);
    m_closed.store(true, std::memory_order_release);
    if (kyDistManager* manager = m_manager.exchange(nullptr))
        manager->unref();
}

// --- Type subscriptions ---------------------------------------------------------

void kyDistSession::fanOut(const SubscriptionDictionary& subscriptions, kyType* type,
                           kyDistNotification* notification) const
{
    // Climbs from the notification's class towards the root and stops before kyReference, so a
    // subscription to a base class also covers its subclasses. All clients share the one
    // notification. No client gets it twice, because subscribedInChain and widen keep a client on
    // at most one class of each such chain.
    for (kyType* walk = type; walk && walk != &kyReference::s_type; walk = walk->getParent()) {
        const auto found = subscriptions.find(walk);
        if (found == subscriptions.end())
            continue;
        for (kyDistClientInterface* client : found->second)
            client->queueNotification(notification);
    }
}

bool kyDistSession::subscribedInChain(const SubscriptionDictionary& subscriptions, kyType* type,
                                      kyDistClientInterface* client)
{
    // Tells whether the client already hears of type through the class itself or one of its bases,
    // climbing the same way as fanOut. For a client subscribed to a base class, asking about a
    // subclass answers true and no second entry is made.
    for (kyType* walk = type; walk && walk != &kyReference::s_type; walk = walk->getParent()) {
        const auto found = subscriptions.find(walk);
        if (found != subscriptions.end() &&
            std::find(found->second.begin(), found->second.end(), client) != found->second.end())
            return true;
    }
    return false;
}

bool kyDistSession::removeFrom(ClientList& list, kyDistClientInterface* client)
{
    const auto found = std::find(list.begin(), list.end(), client);
    if (found == list.end())
        return false;
    list.erase(found);
    return true;
}

// Subscribes client to type and drops its subscriptions to classes derived from type, which the
// wider one now covers. A client on a subclass D that subscribes to its base B ends up on B alone;
// left on both, it would get two notifications for each D. The dropped entry is not restored when
// B is unsubscribed later.
void kyDistSession::widen(SubscriptionDictionary& subscriptions, kyType* type, kyDistClientInterface* client)
{
    for (auto& entry : subscriptions)
        if (entry.first->isDerivedFrom(type))
            removeFrom(entry.second, client);
    // The list for type is made only after the loop, as inserting into the dictionary during the
    // walk could disturb it. The search keeps the client from being listed twice.
    ClientList& list = subscriptions[type];
    if (std::find(list.begin(), list.end(), client) == list.end())
        list.push_back(client);
}

bool kyDistSession::unsubscribeType(SubscriptionDictionary& subscriptions, kyDistClientInterface* client,
                                    kyType* type)
{
    // Looks only at the list of exactly this class. A client that subscribed to a base class
    // cannot leave out one subclass this way: the result is false and it goes on hearing of both.
    // An error is set when the class has no list at all, not when the client is missing from an
    // existing list.
    const auto found = subscriptions.find(type);
    if (found == subscriptions.end()) {
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_NOT_SUBSCRIBER, KY_DIST_ERROR_LEVEL_DEBUG,
                           client ? client->getName() : kyString());
        return false;
    }
    return removeFrom(found->second, client);
}

bool kyDistSession::subscribeEvents(kyDistClientInterface* client, kyType* type)
{
    if (!checkJoined(client))
        return false;
    // A client that already hears of this class through it or a base gets true and no error;
    // subscribeObjects answers the same situation with false and a notice.
    if (subscribedInChain(m_eventSubscriptions, type, client))
        return true;
    widen(m_eventSubscriptions, type, client);
    return true;
}

bool kyDistSession::unsubscribeEvents(kyDistClientInterface* client, kyType* type)
{
    return unsubscribeType(m_eventSubscriptions, client, type);
}

// Subscribes the client to new and removed objects of type. With sendExisting the objects already
// present are announced as new ones, to this client alone and in dictionary order. A client that
// widens from a subclass to its base is told again of the subclass objects it already knew.
bool kyDistSession::subscribeObjects(kyDistClientInterface* client, kyType* type, bool sendExisting)
{
    if (!checkJoined(client))
        return false;
    if (subscribedInChain(m_objectSubscriptions, type, client)) {
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_SUBSCRIBER, KY_DIST_ERROR_LEVEL_NOTICE, client->getName());
        return false;
    }
    widen(m_objectSubscriptions, type, client);
    if (sendExisting) {
        // Walked without the session lock, which is possible because only the manager thread
        // changes the dictionary; this method therefore belongs on that thread.
        SessionObjectWalk walk(m_objects);
        while (SessionObjectEntry* entry = walk.next()) {
            kyDistObject* object = entry->getItem();
            if (!object->isOfType(type))
                continue;
            kyRefPointer<kyDistNotification> notification(new kyDistNotification(KY_DIST_NOTIFY_NEW_OBJECT, object));
            notification->setSession(this);
            client->queueNotification(notification.get());
        }
    }
    return true;
}

bool kyDistSession::unsubscribeObjects(kyDistClientInterface* client, kyType* type)
{
    return unsubscribeType(m_objectSubscriptions, client, type);
}

// --- Events -------------------------------------------------------------------

bool kyDistSession::sendEvent(kyDistEvent* event, const kyDistClientID& client)
{
    // Delivers the event here, sends it to other instances, or both. A null destination means
    // everybody and does both; this instance alone stays local; process id 0 with this machine's
    // id does both; another instance only goes out. The result true means the event was taken, not
    // that somebody received it: without a session server an event for another instance goes
    // nowhere.
    if (!event || isClosed())
        return false;
    const kyDistInstanceID& destination = event->getDestination();
    const kyDistInstanceID& here = kyDistGetCurrentInstanceID();
    // An event for every process of this machine (process id 0) is this
    // process's too: channels do not hand a process its own messages.
    if (destination.isNull() || destination == here ||
        (destination.getProcessID() == 0 && destination.getMachineID() == here.getMachineID()))
        deliverEvent(event, client);
    // Every event not for this instance alone goes to the other instances.
    if (m_server && destination != here)
        m_server->sendEvent(event, client);
    return true;
}

// Used for events sent here and for those that arrive as session messages, so both reach the same
// subscribers. The priority has to be set before fanOut, since a client's queue may act on the
// notification as soon as it gets it.
void kyDistSession::deliverEvent(kyDistEvent* event, const kyDistClientID&)
{
    event->setSession(this);
    kyRefPointer<kyDistNotification> notification(new kyDistNotification(KY_DIST_NOTIFY_EVENT, event));
    if (event->isHighPriority())
        notification->setHighPriority();
    fanOut(m_eventSubscriptions, event->getType(), notification.get());
}

// --- Attribute subscriptions ------------------------------------------------------

bool kyDistSession::subscribeAttributes(kyDistObject* object, kyDistClientInterface* client, bool sendCurrent)
{
    // Subscribes the client to attributes being added and removed. With sendCurrent the present
    // attributes go out first as one notification of new attributes, so they are in the client's
    // queue before changes made after the subscription. An object without attributes sends nothing
    // rather than an empty set.
    if (!checkJoined(client))
        return false;
    if (sendCurrent && object->getNumberOfAttributes() != 0) {
        kyDistNotificationSet* set = new kyDistNotificationSet();
        // Names and values are read under the object's lock so that the set shows one state of the
        // object; queueing waits until the lock is released.
        object->lock();
        SessionAttributeWalk walk(object->getAttributes());
        while (SessionAttributeEntry* entry = walk.next())
            set->append(new kyDistNotificationData(entry->getItem()->getName(), entry->getItem()->getValue()));
        object->unLock();
        kyRefPointer<kyDistNotification> notification(new kyDistNotification(KY_DIST_NOTIFY_NEW_ATTRIBUTES, object));
        notification->setSession(this);
        notification->setNotificationSet(set);
        client->queueNotification(notification.get());
    }
    return object->subscribe(client);
}

bool kyDistSession::unsubscribeAttributes(kyDistObject* object, kyDistClientInterface* client)
{
    return object->unsubscribe(client);
}

bool kyDistSession::subscribeAttributeValue(const kyString& name, kyDistObject* object,
                                            kyDistClientInterface* client, bool sendCurrent)
{
    if (!checkJoined(client))
        return false;
    // The current value goes out only for a subscription that was really added, so repeating the
    // call does not repeat the value. It travels as an update, the same path a later change takes
    // through applyUpdate, and the client needs no separate code for the first value.
    const bool added = object->subscribeAttribute(name, client);
    if (sendCurrent && added) {
        client->addPendingNotificationData(new kyDistNotificationData(name, object->getAttributeValue(name)));
        client->flushPendingNotifications(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES, object);
    }
    return added;
}

bool kyDistSession::subscribeAttributeValue(kyDistTransaction* names, kyDistObject* object,
                                            kyDistClientInterface* client, bool sendCurrent)
{
    if (!checkJoined(client))
        return false;
    // One name that cannot be added makes the result false but does not stop the walk: the others
    // are still subscribed. Their values gather in the client's pending set and are flushed once
    // after the loop, so they arrive together. Null names subscribe nothing and return true.
    bool all = true;
    if (names) {
        kyDistTransactionIterator walk(*names);
        while (walk()) {
            const kyString& name = walk.current().getName();
            const bool added = object->subscribeAttribute(name, client);
            all = all && added;
            if (sendCurrent && added)
                client->addPendingNotificationData(new kyDistNotificationData(name, object->getAttributeValue(name)));
        }
    }
    client->flushPendingNotifications(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES, object);
    return all;
}

bool kyDistSession::unsubscribeAttributeValue(const kyString& name, kyDistObject* object,
                                              kyDistClientInterface* client)
{
    return object->unsubscribeAttribute(name, client);
}

// --- Objects ------------------------------------------------------------------

bool kyDistSession::addObject(kyDistObject* object, const kyDistClientID& client)
{
    // For a local session the result tells whether the object was inserted. For a global one true
    // only means that the request was handed to the session server; the object appears later, when
    // the message is applied.
    if (!object || !canAddObject(object))
        return false;
    // A global session adds the object when the session's server accepted it.
    if (m_server) {
        m_server->addObject(object, client);
        return true;
    }
    return insertObject(object);
}

bool kyDistSession::canAddObject(kyDistObject* object)
{
    // Three conditions must hold: the evaluators of this session accepted the object, it is in no
    // session yet, and its name is free here. The mark is a hash of the session's name, set by
    // evaluate or, for objects that arrive in messages, by applySessionMessage.
    if (object->getEvaluationMark() != m_name.hash()) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_NOT_EVALUATED, KY_DIST_ERROR_LEVEL_DEBUG, object->getName());
        return false;
    }
    // Without the session lock: an object iterator may hold it, and the
    // insertion is where the manager thread waits for it.
    if (object->inSession() || m_objects.find(object->getName())) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_ALREADY_IN_SESSION, KY_DIST_ERROR_LEVEL_DEBUG, object->getName());
        return false;
    }
    return true;
}

// Puts the object into the dictionary and at the end of the chain, then announces it to the
// subscribers of its class. It does not test for a name already in use: callers must have done so,
// through canAddObject or, in mergeObject, a failed findObject. An empty name is refused before
// anything is changed.
bool kyDistSession::insertObject(kyDistObject* object)
{
    if (object->getName().isEmpty())
        return false;
    // The session is set before the object becomes visible. getNextObject and messageObject
    // compare currentSession with this session, and would turn away an object that was found a
    // moment too early.
    object->setSession(this);
    {
        SessionLockGuard guard(m_lock);
        m_objects.enter(object->getName(), object);
        // Appending to an empty chain makes the object both first and last. With A as the only
        // member, adding B links A to B in both directions and moves m_lastObject to B.
        object->setPreviousInSession(m_lastObject);
        object->setNextInSession(nullptr);
        if (m_lastObject)
            m_lastObject->setNextInSession(object);
        else
            m_firstObject = object;
        m_lastObject = object;
    }
    kyRefPointer<kyDistNotification> notification(new kyDistNotification(KY_DIST_NOTIFY_NEW_OBJECT, object));
    notification->setSession(this);
    fanOut(m_objectSubscriptions, object->getType(), notification.get());
    return true;
}

bool kyDistSession::removeObject(kyDistObject* object, const kyDistClientID& client)
{
    // As with addObject, true from a global session means that the request went to the session
    // server; the object stays in the session until the removal is applied.
    if (!holds(object))
        return false;
    if (m_server) {
        m_server->removeObject(object, client);
        return true;
    }
    detachObject(object);
    return true;
}

void kyDistSession::detachObject(kyDistObject* object)
{
    // The notification keeps the object alive past the dictionary's reference.
    kyRefPointer<kyDistNotification> notification(new kyDistNotification(KY_DIST_NOTIFY_REMOVE_OBJECT, object));
    notification->setSession(this);
    {
        SessionLockGuard guard(m_lock);
        // The ends of the chain are moved before the object is unlinked, while its neighbours can
        // still be read from it. Removing C from A, B, C sets m_lastObject to B; removing the only
        // object leaves both ends null.
        if (m_firstObject == object)
            m_firstObject = object->getNextInSession();
        if (m_lastObject == object)
            m_lastObject = object->getPreviousInSession();
        object->unlinkFromSessionChain();
        m_objects.remove(object->getName(), object);
    }
    // m_lastNamedObject is a plain pointer without a reference, so it must not outlive the
    // object's stay in the session.
    if (m_lastNamedObject == object)
        m_lastNamedObject = nullptr;
    // Detached outside the lock and before the subscribers are told: a client that handles the
    // notification finds an object that has already left the session.
    object->detachFromSession();
    fanOut(m_objectSubscriptions, object->getType(), notification.get());
}

bool kyDistSession::holds(kyDistObject* object) const
{
    // Checks by the object's own session pointer, without a lookup by name, so another object of
    // the same name does not pass for this one.
    if (object && object->currentSession() == this)
        return true;
    kyDistSetLastError(KY_DIST_ERROR_OBJECT_NOT_FOUND, KY_DIST_ERROR_LEVEL_WARNING,
                       object ? object->getName() : kyString());
    return false;
}

// --- Updates ------------------------------------------------------------------

bool kyDistSession::updateObject(kyDistObject* object, kyDistTransaction* transaction, const kyDistClientID& client)
{
    // Checks here so that the caller learns of a refusal at once. In a global session the
    // ownership is checked again when the server applies the request, as it may have changed on
    // the way. A null transaction is refused by checkOwnership.
    if (!holds(object))
        return false;
    // An attribute another client owns refuses the whole update, silently:
    // the caller asked for something it may not do, not for something wrong.
    if (!checkOwnership(transaction, object, client))
        return false;
    if (m_server) {
        m_server->updateObject(transaction, object, client);
        return true;
    }
    return applyUpdate(object, transaction);
}

bool kyDistSession::applyUpdate(kyDistObject* object, kyDistTransaction* transaction)
{
    // Applies a transaction to the object and informs two groups. A changed value goes to the
    // subscribers of that attribute; an attribute that did not exist is created and goes to the
    // object's attribute subscribers. For {x=1, y=2} on an object that has only x, the subscribers
    // of x get an update and the attribute subscribers get one set with y.
    kyDistNotificationSet* added = nullptr;
    // The clients given values, each once, flushed after the walk (outside
    // the object's lock: a queue takes its own locks). An object's values
    // have few subscribers; past this room every joined client flushes.
    constexpr std::size_t kFlushRoom = 8;
    // Remembers up to eight different clients that were given values. If a ninth turns up,
    // flushAll is set and the search is skipped from then on: all joined clients are flushed
    // instead, which covers the eight and the rest.
    kyDistClientInterface* given[kFlushRoom];
    std::size_t givenCount = 0;
    bool flushAll = false;
    object->lock();
    kyDistTransactionIterator walk(*transaction);
    // The walk stops at the last attribute rather than the last bucket (the
    // transaction is read-only: its count holds).
    for (unsigned int left = transaction->getNumberOfAttributes(); left != 0 && walk(); --left) {
        const kyDistAttribute& change = walk.current();
        if (kyDistObjectAttribute* attribute = object->findAttribute(change.getName())) {
            attribute->setValue(change.getValue());
            const kyList<kyDistClientInterface>& subscribers = attribute->getSubscribers();
            if (subscribers.isEmpty())
                continue;
            // One entry shared by every subscriber's pending set, reused
            // from the first subscriber's delivered ones when it can be; the
            // first set takes the entry's reference, the others their own.
            kyDistNotificationData* data =
                subscribers.getFirst()->takeNotificationData(change.getName(), change.getValue());
            for (const auto* node = subscribers.getFirstNode(); node; node = node->m_next) {
                kyDistClientInterface* client = node->m_item;
                if (node == subscribers.getFirstNode())
                    client->addPendingNotificationHeld(data);
                else
                    client->addPendingNotificationData(data);
                if (flushAll || std::find(given, given + givenCount, client) != given + givenCount)
                    continue;
                if (givenCount < kFlushRoom)
                    given[givenCount++] = client;
                else
                    flushAll = true;
            }
            continue;
        }
        // A new attribute has no value subscribers yet, so only the attribute subscribers need to
        // hear of it; the set is not built when there are none.
        object->addAttribute(new kyDistObjectAttribute(change.getName(), change.getValue(), object));
        if (object->getSubscribers().isEmpty())
            continue;
        if (!added)
            added = new kyDistNotificationSet();
        added->append(new kyDistNotificationData(change.getName(), change.getValue()));
    }
    object->unLock();
    if (flushAll)
        flushAttributeUpdates(object);
    else
        for (std::size_t i = 0; i < givenCount; ++i)
            given[i]->flushPendingNotifications(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES, object);
    // Sent after the flush, so a client that subscribes to both kinds gets the changed values
    // first and the new attributes second.
    if (added) {
        kyRefPointer<kyDistNotification> notification(new kyDistNotification(KY_DIST_NOTIFY_NEW_ATTRIBUTES, object));
        notification->setSession(this);
        notification->setNotificationSet(added);
        queueToAttributeSubscribers(object, notification.get());
    }
    return true;
}

void kyDistSession::flushAttributeUpdates(kyDistObject* object)
{
    for (kyDistClientInterface* client : joinedClients())
        client->flushPendingNotifications(KY_DIST_NOTIFY_UPDATE_ATTRIBUTES, object);
}

void kyDistSession::queueToAttributeSubscribers(kyDistObject* object, kyDistNotification* notification) const
{
    // Copied under the object's lock: a queue takes its own locks.
    std::vector<kyDistClientInterface*> subscribers;
    object->lock();
    for (const auto* node = object->getSubscribers().getFirstNode(); node; node = node->m_next)
        subscribers.push_back(node->m_item);
    object->unLock();
    for (kyDistClientInterface* subscriber : subscribers)
        subscriber->queueNotification(notification);
}

bool kyDistSession::removeAttributes(kyDistTransaction* names, kyDistObject* object, const kyDistClientID& client)
{
    // Takes the same steps as updateObject: the object must be held here, one attribute owned by
    // another client refuses the whole removal, and a global session passes it on as a request.
    if (!holds(object))
        return false;
    if (!checkOwnership(names, object, client))
        return false;
    if (m_server) {
        m_server->removeAttributes(names, object, client);
        return true;
    }
    return applyRemoveAttributes(names, object, client);
}

bool kyDistSession::checkOwnership(kyDistTransaction* names, kyDistObject* object, const kyDistClientID& client) const
{
    // Tells whether client may change all the named attributes. A single refusal ends the walk, so
    // callers never apply part of a transaction. When no attribute of the object is owned the walk
    // is skipped; a null object or transaction counts as refused.
    if (!object || !names)
        return false;
    if (object->getOwnedAttributeCount() == 0)
        return true;
    kyDistTransactionIterator walk(*names);
    while (walk())
        if (!object->canChangeAttribute(walk.current().getName(), client))
            return false;
    return true;
}

bool kyDistSession::applyRemoveAttributes(kyDistTransaction* names, kyDistObject* object, const kyDistClientID&)
{
    // Removes in two passes under one hold of the object's lock. The first copies name and last
    // value of the attributes that exist, because the notification has to carry them after the
    // attributes are gone; the second detaches by the copied names. Names the object does not have
    // are skipped, and if none is left the result is true without a notification. Ownership is the
    // callers' business.
    kyDistNotificationSet* removed = nullptr;
    kyDistTransactionIterator walk(*names);
    object->lock();
    while (walk()) {
        const kyDistObjectAttribute* attribute = object->findAttribute(walk.current().getName());
        if (!attribute)
            continue;
        if (!removed)
            removed = new kyDistNotificationSet();
        removed->append(new kyDistNotificationData(attribute->getName(), attribute->getValue()));
    }
    if (!removed) {
        object->unLock();
        return true;
    }
    kyRefPointer<kyDistNotification> notification(new kyDistNotification(KY_DIST_NOTIFY_REMOVE_ATTRIBUTES, object));
    notification->setSession(this);
    notification->setNotificationSet(removed);
    kyDistNotificationSetIterator entries(*removed);
    while (kyDistNotificationData* entry = entries())
        object->detachAttribute(entry->getAttributeName());
    object->unLock();
    // Owners and value subscribers of the removed attributes hear nothing:
    // the attribute subscribers learn that the attributes are gone.
    queueToAttributeSubscribers(object, notification.get());
    return true;
}

// --- Ownership ------------------------------------------------------------------

kyDistNotification* kyDistSession::ownershipNotification(unsigned int kind, kyDistObjectAttribute* attribute,
                                                         kyDistObject* object)
{
    // Builds the common part of the gained, lost and request notifications: the object and a set
    // with the attribute's name. The entry's value is a fixed 0.0, not the attribute's value. The
    // result is a new object without a holder, so the callers put it into a kyRefPointer straight
    // away.
    kyDistNotificationSet* set = new kyDistNotificationSet();
    set->append(new kyDistNotificationData(attribute->getName(), kyDynamicType(0.0)));
    kyDistNotification* notification = new kyDistNotification(kind, object);
    notification->setSession(this);
    notification->setNotificationSet(set);
    return notification;
}

// Sends the debug client the state after a change of ownership: the owner and the clients waiting
// in line. It has to be called after the change, as it reads both from the attribute. Without a
// debug client it costs one atomic load.
void kyDistSession::reportOwnership(kyDistObjectAttribute* attribute, kyDistObject* object)
{
    kyDistClientInterface* debugClient = m_debugClient.load(std::memory_order_acquire);
    if (!debugClient)
        return;
    kyRefPointer<kyDistDebugNotification> report(new kyDistDebugNotification(KY_DIST_DEBUG_OWNERSHIP));
    report->setDebugSessionName(m_name);
    if (object)
        report->setDebugObjectName(object->getName());
    report->setDebugAttributeName(attribute->getName());
    // Without an owner the report names an empty client.
    report->setClientID(attribute->getOwner());
    const kyList<kyDistClientID>* waiting = attribute->getOwnershipRequests();
    if (waiting && !waiting->isEmpty()) {
        kyDistDebugClientList* clients = new kyDistDebugClientList();
        for (const auto* node = waiting->getFirstNode(); node; node = node->m_next)
            clients->append(new kyRefData<kyDistClientID, kyReference>(*node->m_item));
        report->setDebugClients(clients);
    }
    debugClient->queueNotification(report.get());
}

// Tells the attribute's present owner that it has the attribute, so it must be called after the
// ownership moved. It does nothing when nobody owns the attribute or the owner is on another
// instance. The owner also hears of the clients still waiting, whose requests went to the previous
// owner.
void kyDistSession::notifyOwnershipGained(kyDistObjectAttribute* attribute, kyDistObject* object)
{
    if (!attribute->hasOwner())
        return;
    kyDistClientInterface* owner = findJoinedClient(attribute->getOwner());
    if (!owner)
        return;
    kyRefPointer<kyDistNotification> notification(
        ownershipNotification(KY_DIST_NOTIFY_OWNERSHIP_GAINED, attribute, object));
    owner->queueNotification(notification.get());
    notifyOwnershipRequests(attribute, object, owner);
}

void kyDistSession::notifyOwnershipRequests(kyDistObjectAttribute* attribute, kyDistObject* object,
                                            kyDistClientInterface* owner)
{
    const kyList<kyDistClientID>* waiting = attribute->getOwnershipRequests();
    if (!waiting)
        return;
    // One notification for each waiting client, in the order of the queue, with the client that
    // asks in its client ID.
    for (const auto* node = waiting->getFirstNode(); node; node = node->m_next) {
        kyRefPointer<kyDistNotification> notification(
            ownershipNotification(KY_DIST_NOTIFY_OWNERSHIP_REQUEST, attribute, object));
        notification->setClientID(*node->m_item);
        owner->queueNotification(notification.get());
    }
}

// Tells client that it no longer owns the attribute or that its request for it is gone;
// mergeOwnership uses it for both. Null, the answer of findJoinedClient for a client of another
// instance, is skipped.
void kyDistSession::notifyOwnershipLost(kyDistObjectAttribute* attribute, kyDistObject* object,
                                        kyDistClientInterface* client)
{
    if (!client)
        return;
    kyRefPointer<kyDistNotification> notification(
        ownershipNotification(KY_DIST_NOTIFY_OWNERSHIP_LOST, attribute, object));
    client->queueNotification(notification.get());
}

bool kyDistSession::requestOwnership(const kyString& name, kyDistObject* object, kyDistClientInterface* client)
{
    // Asks for an attribute without taking it from its owner. The checks refuse a client that has
    // not joined, an unknown attribute and a client that owns it already. In a global session true
    // only means that the request is on its way.
    if (!client || !isJoined(client->getID())) {
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_NOT_JOINED, KY_DIST_ERROR_LEVEL_WARNING,
                           (client ? client->getName() : kyString()) + ", <requestOwnership>");
        return false;
    }
    kyDistObjectAttribute* attribute = object ? object->findAttribute(name) : nullptr;
    if (!attribute) {
        kyDistSetLastError(KY_DIST_ERROR_ATTRIBUTE_NOT_FOUND, KY_DIST_ERROR_LEVEL_WARNING,
                           name + client->getName() + ", <requestOwnership>");
        return false;
    }
    if (attribute->isOwner(client->getID())) {
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_OWNER, KY_DIST_ERROR_LEVEL_NOTICE,
                           client->getName() + ", " + name);
        return false;
    }
    if (m_server) {
        m_server->requestOwnership(name, object, client->getID());
        return true;
    }
    return grantRequest(attribute, client->getID());
}

bool kyDistSession::grantRequest(kyDistObjectAttribute* attribute, const kyDistClientID& client)
{
    kyDistObject* object = attribute->getObject();
    // The attribute answers with its owner after the request. If that is the client itself, the
    // attribute was free and is now its own; otherwise the client waits and the owner is asked to
    // give it up. With A as owner, a request by B leaves A the owner, and A gets a request
    // notification that names B.
    const kyDistClientID owner = attribute->requestOwnership(client);
    if (kyDistClientInterface* ownerClient = findJoinedClient(owner)) {
        if (owner == client) {
            notifyOwnershipGained(attribute, object);
        } else {
            kyRefPointer<kyDistNotification> notification(
                ownershipNotification(KY_DIST_NOTIFY_OWNERSHIP_REQUEST, attribute, object));
            notification->setClientID(client);
            ownerClient->queueNotification(notification.get());
        }
    }
    reportOwnership(attribute, object);
    return true;
}

bool kyDistSession::dropOwnership(const kyString& name, kyDistObject* object, kyDistClientInterface* client)
{
    kyDistObjectAttribute* attribute = object ? object->findAttribute(name) : nullptr;
    if (!attribute) {
        kyDistSetLastError(KY_DIST_ERROR_ATTRIBUTE_NOT_FOUND, KY_DIST_ERROR_LEVEL_WARNING,
                           name + (client ? client->getName() : kyString()) + ", <dropOwnership>");
        return false;
    }
    // A client that merely waits may drop too: its request is then withdrawn instead of an
    // ownership being released.
    if (!client || !(attribute->isOwner(client->getID()) || attribute->hasOwnershipRequest(client->getID()))) {
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_OWNER, KY_DIST_ERROR_LEVEL_NOTICE,
                           client ? client->getName() : kyString());
        return false;
    }
    if (m_server) {
        m_server->dropOwnership(name, object, client->getID());
        return true;
    }
    return releaseOwnership(attribute, client->getID());
}

// Returns true only if the owner changed. A client that is not the owner just loses its place in
// line and gets false, which also tells applySessionMessage that there is no change of owner to
// pass on.
bool kyDistSession::releaseOwnership(kyDistObjectAttribute* attribute, const kyDistClientID& client)
{
    kyDistObject* object = attribute->getObject();
    if (!attribute->isOwner(client)) {
        attribute->dropOwnershipRequest(client);
        reportOwnership(attribute, object);
        return false;
    }
    attribute->releaseOwnership();
    // The former owner is told first, then the one that got the attribute from the release, if
    // there is one; notifyOwnershipGained does nothing when the attribute is free now.
    notifyOwnershipLost(attribute, object, findJoinedClient(client));
    notifyOwnershipGained(attribute, object);
    reportOwnership(attribute, object);
    return true;
}

bool kyDistSession::pullOwnership(const kyString& name, kyDistObject* object, kyDistClientInterface* client)
{
    // Unlike requestOwnership this does not wait for the owner's consent: takeOwnership moves the
    // attribute at once in a local session, or the session server is asked to do it. A client that
    // already owns the attribute is refused with a notice.
    if (!client || !isJoined(client->getID())) {
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_NOT_JOINED, KY_DIST_ERROR_LEVEL_WARNING,
                           client ? client->getName() : kyString());
        return false;
    }
    kyDistObjectAttribute* attribute = object ? object->findAttribute(name) : nullptr;
    if (!attribute) {
        kyDistSetLastError(KY_DIST_ERROR_ATTRIBUTE_NOT_FOUND, KY_DIST_ERROR_LEVEL_WARNING, name);
        return false;
    }
    if (attribute->isOwner(client->getID())) {
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_OWNER, KY_DIST_ERROR_LEVEL_NOTICE, client->getName());
        return false;
    }
    if (m_server) {
        m_server->pullOwnership(name, object, client->getID());
        return true;
    }
    return takeOwnership(attribute, client->getID());
}

// Makes client the owner, whoever held the attribute before. It serves pullOwnership as well as
// messages that announce a new owner. A client that owns the attribute already changes nothing and
// gets false, so no notification is repeated.
bool kyDistSession::takeOwnership(kyDistObjectAttribute* attribute, const kyDistClientID& client)
{
    if (!attribute)
        return false;
    kyDistObject* object = attribute->getObject();
    if (attribute->hasOwner()) {
        if (attribute->isOwner(client))
            return false;
        // The owner must be read before pullOwnership replaces it.
        notifyOwnershipLost(attribute, object, findJoinedClient(attribute->getOwner()));
    }
    attribute->pullOwnership(client);
    notifyOwnershipGained(attribute, object);
    reportOwnership(attribute, object);
    return true;
}

// --- Replicated session messages --------------------------------------------------

namespace {

/// Applied messages of a taken batch per pass of the manager loop: the rest
/// waits for the next pass so that client requests are served in between.
constexpr unsigned int BATCH_PER_PASS = 16;

// Copies the queue, in order, because mergeOwnership needs it after the attribute's own queue has
// been cleared. An attribute without a queue gives an empty vector, so no caller has to test for
// null.
std::vector<kyDistClientID> waitingClients(const kyDistObjectAttribute* attribute)
{
    std::vector<kyDistClientID> waiting;
    if (const kyList<kyDistClientID>* queue = attribute->getOwnershipRequests())
        for (const auto* node = queue->getFirstNode(); node; node = node->m_next)
            waiting.push_back(*node->m_item);
    return waiting;
}

/// Requests that only the session's server applies: adding and removing
/// objects, updates and attribute removal.
bool isServerRequest(unsigned int kind)
{
    return kind == KY_DIST_SESSION_ADD_OBJECT || kind == KY_DIST_SESSION_REMOVE_OBJECT ||
           kind == KY_DIST_SESSION_UPDATE_OBJECT || kind == KY_DIST_SESSION_REMOVE_ATTRIBUTES;
}

// Linear search, as the vectors hold just the clients waiting for one attribute.
bool holdsClient(const std::vector<kyDistClientID>& clients, const kyDistClientID& client)
{
    return std::find(clients.begin(), clients.end(), client) != clients.end();
}

} // namespace

// Applies waiting session messages, one limited pass per call, on the manager thread. Priority
// messages come first and are all handled; then up to BATCH_PER_PASS of the batch. A batch of 40
// takes three passes of 16, 16 and 8, and a new one is fetched only when m_pending is empty, which
// keeps the messages in order. The result is true if the batch had messages, so priority messages
// alone give false.
bool kyDistSession::processSessionMessages()
{
    if (!m_server)
        return false;
    // The session server hands over a batch only while it knows the server
    // instance; until then requests wait there.
    if (m_pending->isEmpty() && m_server->hasSessionMessages())
        m_server->takeSessionMessages(m_pending);
    // The values the pass gives clients enter their queues together (one
    // hold of each client's lock a pass instead of one a value); the last
    // message's are queued as soon as it is applied, before its result goes
    // on, so that a lone value (a round trip) waits no longer than before.
    // Each client keeps its order: anything else queued to a client sends
    // its waiting values first.
    kyDistClientInterface::ValueBatch values;
    // Each message leaves the session one way: forwarded unapplied, sent on as a result, or
    // released. After any of these it belongs to the session server and must not be touched again.
    // last asks for the gathered values to be queued before the result goes out.
    auto work = [this, &values](kyDistSessionMessage* message, bool last) {
        // A request for the server that reaches the session after the server
        // moved to another instance goes on to it unapplied: applied here,
        // its result would come back from the server as a request and change
        // this copy twice.
        if (isServerRequest(message->getKind()) && !m_server->isServer()) {
            m_server->sendServerMessage(message);
            return;
        }
        const bool applied = applySessionMessage(message);
        if (last)
            values.publish();
        if (applied) {
            message->setApplied(true);
            m_server->sendServerMessage(message);
        } else {
            m_server->releaseMessage(message);
        }
    };
    // Priority messages are few: each one's values are queued at once.
    while (kyDistSessionMessage* message = m_server->getPriorityMessage())
        work(message, true);
    const bool any = !m_pending->isEmpty();
    for (unsigned int applied = 0; any && applied < BATCH_PER_PASS; ++applied) {
        kyDistSessionMessage* message = m_pending->removeFirst();
        if (!message)
            break;
        // The message is the last of the pass if it is the sixteenth (applied is 15) or if
        // removing it emptied the list.
        work(message, applied + 1 == BATCH_PER_PASS || m_pending->isEmpty());
    }
    // Needed although the last message publishes: if that message was forwarded to the server
    // unapplied, the work returned before publishing and the values of the earlier messages would
    // still be waiting.
    values.publish();
    // After this pass's hand-overs: the messages the engine has sent are
    // deleted on this thread, which made them.
    m_server->deleteSentMessages();
    return any;
}

bool kyDistSession::isServerHere() const
{
    return m_server && m_server->isServer();
}

// Finds the object a message is about: the one it carries if that is in this session, otherwise
// the one of that name. The result holds a reference, so callers can go on using the object after
// they have detached it. It is empty if the message has neither or the name is unknown here.
kyRefPointer<kyDistObject> kyDistSession::messageObject(const kyDistSessionMessage* message) const
{
    kyDistObject* own = message->getObject();
    if (own && own->currentSession() == this)
        return kyRefPointer<kyDistObject>(own);
    // A request from another instance names its object only; an object of
    // the message that left the session meanwhile is no longer the one meant.
    const kyString* name = message->getObjectName();
    if (!name)
        return kyRefPointer<kyDistObject>();
    // Messages of a burst mostly name the object the last one named: while
    // that object is in this session under the name, it is the one the
    // dictionary holds for it.
    // The texts are compared as bytes: a received name's hash, which a
    // string comparison would work out first, is not needed.
    kyDistObject* last = m_lastNamedObject;
    // The length is compared first, which makes the byte comparison well defined and turns most
    // other names away early. A hit needs neither the session lock nor a dictionary search.
    if (last && last->currentSession() == this && last->getName().length() == name->length() &&
        std::memcmp(last->getName().getString(), name->getString(), name->length()) == 0)
        return kyRefPointer<kyDistObject>(last);
    // The object found is remembered for the next message. detachObject clears the pointer again
    // when that object leaves.
    kyRefPointer<kyDistObject> found = findObject(*name);
    if (found.valid() && found->currentSession() == this)
        m_lastNamedObject = found.get();
    return found;
}

kyDistObjectAttribute* kyDistSession::messageAttribute(const kyDistSessionMessage* message, kyDistObject* object)
{
    // Looks the attribute up by the message's extra name; a missing object, name or attribute all
    // give null, so callers need only one test.
    const kyString* name = message->getExtraName();
    return (object && name) ? object->findAttribute(*name) : nullptr;
}

// Applies one message to this copy of the session. True means that the message has been turned
// into the result the other instances must hear of, so the caller sends it on. False means there
// is nothing to send, which is the normal case for events and results and also covers refused
// requests. A request such as ADD_OBJECT becomes OBJECT_ADDED; a message that arrives as
// OBJECT_ADDED is applied and ends here.
bool kyDistSession::applySessionMessage(kyDistSessionMessage* message)
{
    if (!message)
        return false;
    const kyDistClientID& client = message->getClient();
    const bool atServer = isServerHere();
    switch (message->getKind()) {
    case KY_DIST_SESSION_EVENT:
        if (kyDistEvent* event = message->getEvent())
            deliverEvent(event, client);
        return false;

    case KY_DIST_SESSION_OBJECT_ADDED:
    case KY_DIST_SESSION_ADD_OBJECT: {
        kyDistObject* object = message->getObject();
        if (!object)
            return false;
        // Evaluators are asked where the client makes its request, not here. The mark is therefore
        // set directly, since canAddObject would refuse the object without it.
        object->setEvaluationMark(m_name.hash());
        if (!canAddObject(object) || !insertObject(object))
            return false;
        if (message->getKind() == KY_DIST_SESSION_OBJECT_ADDED)
            return false;
        message->setKind(KY_DIST_SESSION_OBJECT_ADDED);
        return true;
    }

    case KY_DIST_SESSION_OBJECT_REMOVED:
    case KY_DIST_SESSION_REMOVE_OBJECT: {
        kyRefPointer<kyDistObject> object = messageObject(message);
        if (!object.valid())
            return false;
        // The reference held by object keeps it alive through the detaching, so its name can still
        // be put into the result.
        detachObject(object.get());
        if (message->getKind() == KY_DIST_SESSION_OBJECT_REMOVED)
            return false;
        message->setKind(KY_DIST_SESSION_OBJECT_REMOVED);
        message->setObjectName(object->getName());
        return true;
    }

    case KY_DIST_SESSION_OBJECT_UPDATED: {
        kyRefPointer<kyDistObject> object = messageObject(message);
        if (object.valid() && message->getTransaction())
            applyUpdate(object.get(), message->getTransaction());
        return false;
    }

    case KY_DIST_SESSION_UPDATE_OBJECT: {
        // The request is checked against the state at the time it is applied: the object may have
        // been removed, or an attribute may have got another owner, since the client sent it. In
        // both cases the update is dropped whole and nothing goes to the other instances.
        kyRefPointer<kyDistObject> object = messageObject(message);
        if (!object.valid()) {
            const kyString* name = message->getObjectName();
            kyMessage::message(kyDistServerSupport::sender(), kyDistServerSupport::DEBUG_LEVEL,
                               "Update on an non-session object (%s)", name ? name->getString() : "");
            return false;
        }
        kyDistTransaction* transaction = message->getTransaction();
        // An attribute owned by another client refuses the whole update.
        if (!transaction || !checkOwnership(transaction, object.get(), client))
            return false;
        applyUpdate(object.get(), transaction);
        message->setKind(KY_DIST_SESSION_OBJECT_UPDATED);
        // The result names its object so that an instance with its own copy can find it through
        // messageObject.
        message->setObjectName(object->getName());
        transaction->setReadOnly();
        return true;
    }

    case KY_DIST_SESSION_ATTRIBUTES_REMOVED: {
        // Results are applied without an ownership check, as the server made that decision before
        // it sent them; a second check here could leave the copies different.
        kyRefPointer<kyDistObject> object = messageObject(message);
        if (object.valid() && message->getTransaction())
            applyRemoveAttributes(message->getTransaction(), object.get(), client);
        return false;
    }

    case KY_DIST_SESSION_REMOVE_ATTRIBUTES: {
        kyRefPointer<kyDistObject> object = messageObject(message);
        kyDistTransaction* transaction = message->getTransaction();
        if (!object.valid() || !transaction || !checkOwnership(transaction, object.get(), client) ||
            !applyRemoveAttributes(transaction, object.get(), client))
            return false;
        message->setKind(KY_DIST_SESSION_ATTRIBUTES_REMOVED);
        message->setObjectName(object->getName());
        return true;
    }

    case KY_DIST_SESSION_OBJECT_TRANSFERRED:
        if (kyDistObject* object = message->getObject()) {
            // An object handed over in a transfer was already part of the session elsewhere, so it
            // is marked rather than evaluated, and merged because this instance may have a copy
            // under the same name.
            object->setEvaluationMark(m_name.hash());
            mergeObject(object);
        }
        return false;

    case KY_DIST_SESSION_REQUEST_OWNERSHIP: {
        kyRefPointer<kyDistObject> object = messageObject(message);
        kyDistObjectAttribute* attribute = messageAttribute(message, object.get());
        // A request repeated by the network, or made again before the first
        // was answered, changes nothing: the owner hears of it once.
        if (!attribute || attribute->isOwner(client) || attribute->hasOwnershipRequest(client))
            return false;
        // Each instance that gets the request enters it in its own copy, and only the server sends
        // something on. If the attribute was free, the client is now its owner and the message
        // becomes a change of owner; otherwise it goes on as a request, so that the other copies
        // put the client in line too.
        grantRequest(attribute, client);
        if (!atServer)
            return false;
        if (attribute->isOwner(client))
            message->setKind(KY_DIST_SESSION_OWNERSHIP_CHANGED);
        message->setObjectName(object->getName());
        return true;
    }

    case KY_DIST_SESSION_OWNERSHIP_CHANGED: {
        kyRefPointer<kyDistObject> object = messageObject(message);
        if (kyDistObjectAttribute* attribute = messageAttribute(message, object.get()))
            takeOwnership(attribute, client);
        return false;
    }

    case KY_DIST_SESSION_DROP_OWNERSHIP: {
        kyRefPointer<kyDistObject> object = messageObject(message);
        if (!object.valid()) {
            const kyString* name = message->getObjectName();
            kyDistSetLastError(KY_DIST_ERROR_OBJECT_NOT_IN_SESSION, KY_DIST_ERROR_LEVEL_DEBUG,
                               name ? *name : kyString());
            return false;
        }
        kyDistObjectAttribute* attribute = messageAttribute(message, object.get());
        // releaseOwnership answers true only when the client was the owner. The message then stops
        // naming the client that dropped the attribute and names the attribute's owner after the
        // release.
        if (!attribute || !releaseOwnership(attribute, client))
            return false;
        message->setKind(KY_DIST_SESSION_OWNERSHIP_CHANGED);
        message->setClient(attribute->getOwner());
        message->setObjectName(object->getName());
        return true;
    }

    case KY_DIST_SESSION_PULL_OWNERSHIP: {
        kyRefPointer<kyDistObject> object = messageObject(message);
        kyDistObjectAttribute* attribute = messageAttribute(message, object.get());
        if (!attribute)
            return false;
        // The result is not looked at: even if the client owned the attribute already, the server
        // announces it as owner, and copies that agree ignore that in takeOwnership.
        takeOwnership(attribute, client);
        if (!atServer)
            return false;
        message->setKind(KY_DIST_SESSION_OWNERSHIP_CHANGED);
        message->setObjectName(object->getName());
        return true;
    }

    case KY_DIST_SESSION_INSTANCE_GONE:
        dropInstance(client.getInstance());
        return false;

    default:
        return false;
    }
}

// Clears ownerships and requests of the clients of an instance that is gone, object by object, and
// tells the new owners. The object's lock covers only the change; the notifications follow outside
// it.
void kyDistSession::dropInstance(const kyDistInstanceID& instance)
{
    // The manager thread is the only writer of the objects: it walks them
    // without the session lock, which an object iterator may hold.
    SessionObjectWalk walk(m_objects);
    while (SessionObjectEntry* entry = walk.next()) {
        kyDistObject* object = entry->getItem();
        object->lock();
        // Null means that nothing on this object needs reporting. Otherwise the list, but not the
        // attributes in it, is the caller's to delete.
        kyList<kyDistObjectAttribute>* changed = object->dropInstance(instance);
        object->unLock();
        if (!changed)
            continue;
        kyListIterator<kyDistObjectAttribute> passed(*changed);
        while (kyDistObjectAttribute* attribute = passed.iterate()) {
            notifyOwnershipGained(attribute, object);
            reportOwnership(attribute, object);
        }
        delete changed;
    }
}

// Brings the local copy in line with a received one. Without a local object the received one is
// inserted as it is. Otherwise the local object stays, with its subscribers, and takes over the
// contents: local {a=1, b=2} and received {a=5, c=3} give {a=5, c=3}, with an update for a, a new
// attribute c and a removed attribute b.
void kyDistSession::mergeObject(kyDistObject* received)
{
    if (!received)
        return;
    kyRefPointer<kyDistObject> local = findObject(received->getName());
    if (!local.valid()) {
        insertObject(received);
        return;
    }
    if (local.get() == received)
        return;
    kyDistNotificationSet* added = nullptr;
    kyDistNotificationSet* removed = nullptr;
    local->lock();
    received->lock();
    // Read once under the lock; the sets of added and removed attributes are built only if
    // somebody will get them.
    const bool attributeSubscribers = !local->getSubscribers().isEmpty();
    SessionAttributeWalk walk(received->getAttributes());
    while (SessionAttributeEntry* entry = walk.next()) {
        kyDistObjectAttribute* theirs = entry->getItem();
        kyDistObjectAttribute* ours = local->findAttribute(theirs->getName());
        if (!ours) {
            ours = new kyDistObjectAttribute(theirs->getName(), theirs->getValue(), local.get());
            local->addAttribute(ours);
            if (attributeSubscribers) {
                if (!added)
                    added = new kyDistNotificationSet();
                added->append(new kyDistNotificationData(theirs->getName(), theirs->getValue()));
            }
        }
        // Done for new attributes as well, which start without an owner here and take over the
        // received one. The value comparison that follows skips them, as they were created with
        // the received value.
        mergeOwnership(ours, theirs);
        if (ours->getValue() == theirs->getValue())
            continue;
        ours->setValue(theirs->getValue());
        const kyList<kyDistClientInterface>& subscribers = ours->getSubscribers();
        if (subscribers.isEmpty())
            continue;
        kyRefPointer<kyDistNotificationData> data(new kyDistNotificationData(theirs->getName(), theirs->getValue()));
        // The values only gather in the clients' pending sets here; flushAttributeUpdates sends
        // them after both locks are released.
        for (const auto* node = subscribers.getFirstNode(); node; node = node->m_next)
            node->m_item->addPendingNotificationData(data.get());
    }
    // The names are collected first and detached after the walk, because removing entries while
    // walking the same dictionary could upset the walk.
    std::vector<kyString> gone;
    SessionAttributeWalk own(local->getAttributes());
    while (SessionAttributeEntry* entry = own.next()) {
        const kyDistObjectAttribute* ours = entry->getItem();
        if (received->findAttribute(ours->getName()))
            continue;
        gone.push_back(ours->getName());
        if (attributeSubscribers) {
            if (!removed)
                removed = new kyDistNotificationSet();
            removed->append(new kyDistNotificationData(ours->getName(), ours->getValue()));
        }
    }
    for (const kyString& name : gone)
        local->detachAttribute(name);
    received->unLock();
    local->unLock();
    // Told outside the lock, in the order the changes were made: changed
    // values, added attributes, removed attributes.
    flushAttributeUpdates(local.get());
    if (added) {
        kyRefPointer<kyDistNotification> notification(
            new kyDistNotification(KY_DIST_NOTIFY_NEW_ATTRIBUTES, local.get()));
        notification->setSession(this);
        notification->setNotificationSet(added);
        queueToAttributeSubscribers(local.get(), notification.get());
    }
    if (removed) {
        kyRefPointer<kyDistNotification> notification(
            new kyDistNotification(KY_DIST_NOTIFY_REMOVE_ATTRIBUTES, local.get()));
        notification->setSession(this);
        notification->setNotificationSet(removed);
        queueToAttributeSubscribers(local.get(), notification.get());
    }
}

// Makes owner and waiting queue of a local attribute equal to the received ones and tells the
// clients here what changed for them. Both sides without an owner, or the same owner and queue in
// the same order, mean there is nothing to do and no notification.
void kyDistSession::mergeOwnership(kyDistObjectAttribute* local, kyDistObjectAttribute* received)
{
    kyDistObject* object = local->getObject();
    if (!received->hasOwner()) {
        if (!local->hasOwner())
            return;
        // Nobody owns the attribute any more: its waiting clients and its
        // owner here hear that it is gone.
        for (const kyDistClientID& waiting : waitingClients(local))
            notifyOwnershipLost(local, object, findJoinedClient(waiting));
        // The queue is emptied before the release, so that the ownership has no waiting client
        // left to pass to: the received state says that nobody owns the attribute. The owner is
        // read for the notification before it is released too.
        local->clearOwnershipRequests(true);
        notifyOwnershipLost(local, object, findJoinedClient(local->getOwner()));
        local->releaseOwnership();
        reportOwnership(local, object);
        return;
    }
    const bool hadOwner = local->hasOwner();
    // Kept as copies because the attribute is changed before the clients are told. Example: A owns
    // locally with B and C waiting; received is owner B with C waiting. A hears that it lost the
    // attribute, B that it gained it and that C asks for it, and C hears nothing, as it still
    // waits.
    const kyDistClientID previous = hadOwner ? local->getOwner() : kyDistClientID();
    const kyDistClientID owner = received->getOwner();
    const std::vector<kyDistClientID> before = waitingClients(local);
    const std::vector<kyDistClientID> after = waitingClients(received);
    if (before == after && hadOwner && previous == owner)
        return;
    // The received owner and queue first, then the clients are told: a new
    // owner hears of the clients that wait now, not of those that waited
    // before.
    if (!hadOwner)
        local->requestOwnership(owner);
    else if (previous != owner)
        local->pullOwnership(owner);
    // The queue is rebuilt after the owner is set. With an owner in place each requestOwnership
    // puts its client in line; on a free attribute the first one would become the owner.
    local->clearOwnershipRequests(true);
    for (const kyDistClientID& waiting : after)
        local->requestOwnership(waiting);
    const bool ownerChanged = !hadOwner || previous != owner;
    if (hadOwner && previous != owner)
        notifyOwnershipLost(local, object, findJoinedClient(previous));
    if (ownerChanged)
        notifyOwnershipGained(local, object);
    // A request that the received state no longer holds is gone.
    for (const kyDistClientID& waiting : before)
        if (waiting != owner && !holdsClient(after, waiting))
            notifyOwnershipLost(local, object, findJoinedClient(waiting));
    reportOwnership(local, object);
}

// --- Debug reports ----------------------------------------------------------------

kyRefPointer<kyDistDebugNotification> kyDistSession::debugReport(kyDistDebugMessageType report,
                                                                 const kyDistClientID& client) const
{
    // Fills in what most reports share: kind, client and session name. The callers add the class
    // or object and queue the result themselves.
    kyRefPointer<kyDistDebugNotification> notification(new kyDistDebugNotification(report));
    notification->setClientID(client);
    notification->setDebugSessionName(m_name);
    return notification;
}

// Reports a client that joined. When it is the debug client itself that joined, it gets one report
// for each member instead, so that it starts with the full picture and not only with later
// changes.
void kyDistSession::reportJoin(kyDistClientInterface* client)
{
    kyDistClientInterface* debugClient = m_debugClient.load(std::memory_order_acquire);
    if (!debugClient || !client)
        return;
    if (client != debugClient) {
        debugClient->queueNotification(debugReport(KY_DIST_DEBUG_CLIENT_JOINED, client->getID()).get());
        return;
    }
    // The IDs are copied so that the member lock is free again when the debug client's queue is
    // used.
    std::vector<kyDistClientID> joined;
    {
        SessionLockGuard guard(m_clientLock);
        for (const auto& entry : m_clients)
            joined.push_back(entry.first);
    }
    for (const kyDistClientID& id : joined)
        debugClient->queueNotification(debugReport(KY_DIST_DEBUG_CLIENT_JOINED, id).get());
}

void kyDistSession::reportResign(kyDistClientInterface* client)
{
    kyDistClientInterface* debugClient = m_debugClient.load(std::memory_order_acquire);
    // The debug client is not told of its own leaving.
    if (!debugClient || !client || client == debugClient)
        return;
    debugClient->queueNotification(debugReport(KY_DIST_DEBUG_CLIENT_RESIGNED, client->getID()).get());
}

// Reports that a client subscribed to a class or gave that up. For a subscription made by the
// debug client itself, the answer is the present list instead: one report for each pair of class
// and subscriber, from the event or the object subscriptions according to report. Its own
// unsubscribing is not reported.
void kyDistSession::reportTypeSubscription(kyDistDebugMessageType report, kyDistClientInterface* client, kyType* type)
{
    kyDistClientInterface* debugClient = m_debugClient.load(std::memory_order_acquire);
    if (!debugClient || !client)
        return;
    if (client != debugClient) {
        kyRefPointer<kyDistDebugNotification> notification(debugReport(report, client->getID()));
        notification->setDebugClassType(type);
        debugClient->queueNotification(notification.get());
        return;
    }
    if (report != KY_DIST_DEBUG_SUBSCRIBE_EVENTS && report != KY_DIST_DEBUG_SUBSCRIBE_OBJECTS)
        return;
    const SubscriptionDictionary& subscriptions =
        report == KY_DIST_DEBUG_SUBSCRIBE_EVENTS ? m_eventSubscriptions : m_objectSubscriptions;
    for (const auto& entry : subscriptions) {
        for (kyDistClientInterface* subscriber : entry.second) {
            kyRefPointer<kyDistDebugNotification> notification(debugReport(report, subscriber->getID()));
            notification->setDebugClassType(entry.first);
            debugClient->queueNotification(notification.get());
        }
    }
}

void kyDistSession::reportAttributeSubscription(kyDistDebugMessageType report, kyDistObject* object,
                                                kyDistClientInterface* client, const kyString& name)
{
    kyDistClientInterface* debugClient = m_debugClient.load(std::memory_order_acquire);
    if (!debugClient || !client || !object)
        return;
    // Two questions shape the report: whether the debug client itself acted, which asks for a list
    // of the present subscribers, and whether one attribute's value is meant, which adds the
    // attribute's name. Its own unsubscribing has no list to show and ends here.
    const bool self = client == debugClient;
    const bool value = report == KY_DIST_DEBUG_SUBSCRIBE_ATTRIBUTE_VALUE ||
                       report == KY_DIST_DEBUG_UNSUBSCRIBE_ATTRIBUTE_VALUE;
    if (self && report != KY_DIST_DEBUG_SUBSCRIBE_ATTRIBUTES && report != KY_DIST_DEBUG_SUBSCRIBE_ATTRIBUTE_VALUE)
        return;
    if (report == KY_DIST_DEBUG_SUBSCRIBE_ATTRIBUTES && self) {
        // One report goes out for each attribute subscriber. The IDs are gathered under the
        // object's lock and the reports queued after it is released.
        std::vector<kyDistClientID> subscribers;
        object->lock();
        for (const auto* node = object->getSubscribers().getFirstNode(); node; node = node->m_next)
            subscribers.push_back(node->m_item->getID());
        object->unLock();
        for (const kyDistClientID& id : subscribers) {
            kyRefPointer<kyDistDebugNotification> notification(debugReport(report, id));
            notification->setDebugObjectName(object->getName());
            debugClient->queueNotification(notification.get());
        }
        return;
    }
    kyRefPointer<kyDistDebugNotification> notification(new kyDistDebugNotification(report));
    notification->setDebugSessionName(m_name);
    notification->setDebugObjectName(object->getName());
    if (value)
        notification->setDebugAttributeName(name);
    // Three of the four kinds name the acting client in the client ID. The subscription to a value
    // uses the client list and leaves the client ID unset, so a receiver has to read the list for
    // that kind.
    if (report != KY_DIST_DEBUG_SUBSCRIBE_ATTRIBUTE_VALUE) {
        notification->setClientID(client->getID());
    } else {
        // The subscribers travel in the client list: the one that subscribed,
        // or, for the debug client, every subscriber of the value.
        kyDistDebugClientList* clients = new kyDistDebugClientList();
        if (!self)
            clients->append(new kyRefData<kyDistClientID, kyReference>(client->getID()));
        else {
            object->lock();
            // If the object has no attribute of that name the list stays empty, and the report is
            // sent all the same.
            if (kyDistObjectAttribute* attribute = object->findAttribute(name))
                for (const auto* node = attribute->getSubscribers().getFirstNode(); node; node = node->m_next)
                    clients->append(new kyRefData<kyDistClientID, kyReference>(node->m_item->getID()));
            object->unLock();
        }
        notification->setDebugClients(clients);
    }
    debugClient->queueNotification(notification.get());
}
