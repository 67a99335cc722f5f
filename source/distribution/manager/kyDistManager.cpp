/*
 * Runs a distribution manager: one thread that owns the lists of clients, sessions and session
 * subscribers and carries out all changes to them in turn. Other threads queue a
 * kyDistManagerMessage and poll until it is completed, while clients hand over batches of their
 * own messages; process() works through requests, sessions and batches, then waits on a trigger.
 * start() builds the network engines before the thread, and shutDown() ends the thread before the
 * engines and takes the manager out of the process-wide registry. The event and object factories
 * have locks of their own and do not go through the thread.
 */
#include "kyDistManager.h"

#include "implementation/kyDistCast.h"
#include "implementation/kyDistHeldReference.h"
#include "kyDistAttribute.h"
#include "kyDistClientInterface.h"
#include "kyDistClientMessage.h"
#include "kyDistCurrentInstance.h"
#include "kyDistDebugClient.h"
#include "kyDistDebugNotification.h"
#include "kyDistError.h"
#include "kyDistEvent.h"
#include "kyDistEventAttribute.h"
#include "kyDistInstanceID.h"
#include "kyDistInternals.h"
#include "kyDistManagerMessage.h"
#include "kyDistNotification.h"
#include "kyDistNotificationData.h"
#include "kyDistObject.h"
#include "kyDistQueueInfo.h"
#include "kyDistServerEngine.h"
#include "kyDistSessionServerEngine.h"
#include "kyDistSessionMessage.h"
#include "kyDistTransaction.h"
#include "kyDistTransactionIterator.h"
#include "kyDistUnknownObjectType.h"
#include "kyMessage.h"
#include "kyTime.h"

#include <algorithm>
#include <cmath>

KY_DEFINE_TYPE(kyDistManager, kyReference);

namespace {

const kyString& managerSender()
{
    static const kyString sender("TolvaneDistribution");
    return sender;
}

constexpr kyMessageLevel kManagerNotice = static_cast<kyMessageLevel>(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
constexpr kyMessageLevel kManagerWarning = static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);

/// The process-wide registry of managers, in creation order.
struct ManagerRegistry
{
    // The list holds counted references, so a manager stays alive without other owners until
    // shutDown takes it out.
    kyMutex lock;
    std::vector<kyRefPointer<kyDistManager>> managers;
};

// The registry is allocated once and never deleted, so it can still be used while static objects
// are destroyed at process exit.
ManagerRegistry& managerRegistry()
{
    static ManagerRegistry* registry = new ManagerRegistry();
    return *registry;
}

kyString managerInstanceText()
{
    return kyDistGetCurrentInstanceID().asString(false);
}

} // namespace

// Only the record is made here; the thread starts with start(). The two base classes are
// registered at once, so their names resolve to a factory from the beginning.
kyDistManager::kyDistManager(const kyString& name)
    : kyThread(KY_THREAD_PRIORITY_NORMAL), m_name(name), m_stop(false), m_running(false), m_debugClient(nullptr),
      m_errorPending(false), m_remoteStarted(false), m_globalWarningGiven(false), m_clientExitLimit(30.0), m_takenRequests(0),
      m_queuedRequests(0), m_sessionServerEngine(nullptr), m_serverEngine(nullptr)
{
    registerFactory(kyRefPointer<kyDistEvent>(new kyDistEvent()), false);
    registerFactory(kyRefPointer<kyDistObject>(new kyDistObject(kyString())), false);
}

// The thread has to be gone before the lists are taken apart, since it uses them without a lock.
// Sessions are closed before the engines are deleted, because global sessions have their servers
// there.
kyDistManager::~kyDistManager()
{
    m_stop.store(true, std::memory_order_release);
    stop(true);
    m_pool.releaseThreads();
    // Gives back the one reference that updateTransaction holds for each transaction in the queue.
    for (kyDistTransaction* transaction : m_updateTransactions)
        transaction->unref();
    m_updateTransactions.clear();
    m_sessionLock.waitLock();
    for (auto& entry : m_sessions)
        entry.second->close();
    m_sessions.clear();
    m_sessionLock.unLock();
    // The thread no longer runs, so this also deletes debug clients that are still initialized.
    deleteRetiredDebugClients(true);
    delete m_sessionServerEngine;
    delete m_serverEngine;
}

// Search and creation happen under one lock, so two threads asking for the same new name get the
// same manager. The result is null when the name is unknown and create is false. A new manager is
// registered but not started.
kyRefPointer<kyDistManager> kyDistManager::getManager(bool create, const kyString& name)
{
    ManagerRegistry& registry = managerRegistry();
    registry.lock.waitLock();
    kyRefPointer<kyDistManager> found;
    for (const kyRefPointer<kyDistManager>& manager : registry.managers)
        if (manager.valid() && manager->getName() == name)
            found = manager.get();
    if (!found.valid() && create) {
        found = new kyDistManager(name);
        registry.managers.push_back(found);
    }
    registry.lock.unLock();
    return found;
}

// Returns a snapshot: its references keep the managers alive even when one of them is shut down
// and leaves the registry meanwhile.
kyArray<kyRefPointer<kyDistManager>> kyDistManager::getManagers()
{
    ManagerRegistry& registry = managerRegistry();
    registry.lock.waitLock();
    kyArray<kyRefPointer<kyDistManager>> copy(static_cast<unsigned int>(registry.managers.size()));
    for (unsigned int i = 0; i < copy.getSize(); ++i)
        copy[i] = registry.managers[i].get();
    registry.lock.unLock();
    return copy;
}

std::vector<unsigned int> kyDistManager::fastMemoryBlockCounts(unsigned int megabytes)
{
    // In 64 bits: 4,096 MiB and more must not wrap to 0.
    const unsigned long long bytes = static_cast<unsigned long long>(megabytes) * 1048576ull;
    // The budget is divided into n units, which the shares below split in 24ths (10+1+1+5+1+1+5 =
    // 24). One megabyte gives 1048576 / 137.67, rounded down to 7616 units, and so 3173, 317, 317,
    // 1586, 317, 317 and 1586 blocks.
    const double n = std::floor(static_cast<double>(bytes) / (3304.0 / 24.0));
    const double shares[] = {10, 1, 1, 5, 1, 1, 5};
    std::vector<unsigned int> counts;
    // Capping at the largest 32-bit value keeps the conversion defined; a double beyond the range
    // of unsigned int must not be cast to it.
    for (double share : shares)
        counts.push_back(static_cast<unsigned int>(std::min(n * share / 24.0, 4294967295.0)));
    return counts;
}

// Works only while no manager is registered; otherwise nothing is resized and an allocation error
// is reported.
bool kyDistManager::enableFastMemory(unsigned int megabytes)
{
    ManagerRegistry& registry = managerRegistry();
    registry.lock.waitLock();
    const bool any = !registry.managers.empty();
    registry.lock.unLock();
    if (any) {
        kyDistSetLastError(KY_DIST_ERROR_ALLOCATION_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
        kyDistReportLastError(true);
        return false;
    }
    const std::vector<unsigned int> counts = fastMemoryBlockCounts(megabytes);
    // The order must match the shares in fastMemoryBlockCounts: counts[0], the share of 10, goes
    // to the attributes, counts[3], a share of 5, to the notification data.
    kyMemOptimizer* pools[] = {&kyMemBaseAlloc_kyDistAttribute::s_allocator_kyDistAttribute,
                               &kyMemBaseAlloc_kyDistClientMessage::s_allocator_kyDistClientMessage,
                               &kyMemBaseAlloc_kyDistNotification::s_allocator_kyDistNotification,
                               &kyMemBaseAlloc_kyDistNotificationData::s_allocator_kyDistNotificationData,
                               &kyMemBaseAlloc_kyDistTransaction::s_allocator_kyDistTransaction,
                               &kyMemBaseAlloc_kyDistSessionMessage::s_allocator_kyDistSessionMessage,
                               &kyMemBaseAlloc_kyDistEventAttribute::s_allocator_kyDistEventAttribute};
    bool failed = false;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (!pools[i])
            continue;
        // Each pool is out of use while it is resized and is enabled again even if that failed.
        // One failure does not stop the loop, so the other pools still get their new size although
        // the result is false.
        pools[i]->disable(false);
        if (!pools[i]->tryResize(counts[i]))
            failed = true;
        pools[i]->enable();
    }
    if (failed) {
        kyDistSetLastError(KY_DIST_ERROR_OPTIMIZED_MEMORY_DISABLED, KY_DIST_ERROR_LEVEL_WARNING);
        kyDistReportLastError(true);
        return false;
    }
    return true;
}

// Starts with both channels (global sessions reach other processes) or with neither (local only);
// one alone is an error. Returns false when the manager already runs.
bool kyDistManager::start(kyDistRemoteChannelInterface* sessionChannel, kyDistRemoteChannelInterface* serverChannel)
{
    // m_stop stays set until the last line of shutDown, so this waits for a shut-down in progress
    // to finish its clean-up before anything is built anew.
    while (m_stop.load(std::memory_order_acquire))
        kyThread::kyDelayFunction(100);
    if (isRunning())
        return false;
    kyMessage::message(managerSender(), kManagerNotice, "TolvaneDistribution startup (id %s)",
                       managerInstanceText());
    if (!sessionChannel && serverChannel) {
        kyDistSetLastError(KY_DIST_ERROR_CHANNEL_MISSING, KY_DIST_ERROR_LEVEL_FATAL, kyString("No session channel."));
        return false;
    }
    if (sessionChannel && !serverChannel) {
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_FATAL, kyString("No server channel."));
        return false;
    }
    const bool remote = sessionChannel && serverChannel;
    // The missing-channel warning is meant for local runs, where it is given at most once per
    // start. With channels it counts as given from the outset.
    m_remoteStarted = remote;
    m_globalWarningGiven = remote;
    if (remote) {
        m_serverEngine = new kyDistServerEngine(serverChannel);
        if (!m_serverEngine->run(false)) {
            delete m_serverEngine;
            m_serverEngine = nullptr;
            kyDistSetLastError(KY_DIST_ERROR_SERVER_ENGINE_NOT_STARTED, KY_DIST_ERROR_LEVEL_FATAL);
            return false;
        }
        // Global sessions install their session servers into this engine.
        m_sessionServerEngine = new kyDistSessionServerEngine(sessionChannel);
        // If the second engine fails, the first is already running and has to be stopped and
        // deleted, so that a failed start leaves no engine behind.
        if (!m_sessionServerEngine->run(false)) {
            delete m_sessionServerEngine;
            m_sessionServerEngine = nullptr;
            m_serverEngine->stop(true);
            delete m_serverEngine;
            m_serverEngine = nullptr;
            kyDistSetLastError(KY_DIST_ERROR_SERVER_ENGINE_NOT_STARTED, KY_DIST_ERROR_LEVEL_FATAL);
            return false;
        }
    }
    // The previous run's thread may still be leaving its body.
    stop(true);
    // process() leaves its loop as soon as it sees m_stop, so the flag must be down before the
    // thread runs.
    m_stop.store(false, std::memory_order_release);
    if (!run(false)) {
        if (m_sessionServerEngine)
            m_sessionServerEngine->stop(true);
        if (m_serverEngine)
            m_serverEngine->stop(true);
        return false;
    }
    // Returning only once the thread has reported itself keeps an immediate getSession from being
    // refused with "not running". A shut-down begun meanwhile ends the wait too.
    while (!isRunning() && !m_stop.load(std::memory_order_acquire))
        kyThread::kyDelayFunction(10);
    return true;
}

// The first caller does the work; a later one only waits until the thread has ended. The manager
// leaves the registry here, so a caller that wants to use it afterwards must hold a reference of
// its own.
void kyDistManager::shutDown(bool waitForPendingData)
{
    if (m_stop.load(std::memory_order_acquire)) {
        while (isRunning()) {
            // The calling thread may be the one that dispatches the custom clients. If it merely
            // waited, they would not see the shut-down notification, and exitProcedure would wait
            // for them until its time limit.
            m_pool.processCallingThreadClients();
            kyThread::kyDelayFunction(100);
        }
        return;
    }
    if (waitForPendingData) {
        kyMessage::message(managerSender(), kManagerNotice, "Waiting for pending data...");
        // Each check is a full request to the manager thread, which goes on delivering data
        // between the checks.
        while (hasPendingData()) {
            kyThread::kyDelayFunction(100);
            m_pool.processCallingThreadClients();
        }
    }
    // exchange decides which of several threads shuts down: the one that finds false continues
    // below, the others find true and wait.
    if (m_stop.exchange(true)) {
        // Another thread began its shut-down meanwhile.
        while (isRunning()) {
            m_pool.processCallingThreadClients();
            kyThread::kyDelayFunction(100);
        }
        return;
    }
    kyMessage::message(managerSender(), kManagerNotice, "TolvaneDistribution shutdown (id %s)",
                       managerInstanceText());
    // Wakes the thread from its wait, so that it sees m_stop without delay.
    m_trigger.fire();
    while (isRunning()) {
        m_pool.processCallingThreadClients();
        kyThread::kyDelayFunction(50);
    }
    stop(true);
    // The session servers left with their sessions; the engine's thread
    // clears what is still entered as it ends.
    if (m_sessionServerEngine)
        m_sessionServerEngine->stop(true);
    delete m_sessionServerEngine;
    m_sessionServerEngine = nullptr;
    // The engine's thread uninstalls every copy as it ends.
    if (m_serverEngine)
        m_serverEngine->stop(true);
    delete m_serverEngine;
    m_serverEngine = nullptr;
    kyDistClearAllErrors();
    kyDistInternals::kyDistClearPendingInstances();
    // Keeps this record alive until the flag is cleared, whoever held it.
    kyRefPointer<kyDistManager> self(this);
    ManagerRegistry& registry = managerRegistry();
    registry.lock.waitLock();
    const auto entry = std::find_if(registry.managers.begin(), registry.managers.end(),
                                    [this](const kyRefPointer<kyDistManager>& m) { return m.get() == this; });
    // Takes over the registry's reference, so that erasing the entry cannot destroy the manager
    // while the registry is locked.
    kyRefPointer<kyDistManager> removed;
    if (entry != registry.managers.end()) {
        removed = *entry;
        registry.managers.erase(entry);
    }
    registry.lock.unLock();
    // From here a waiting start() may go on. This must come after the engines are gone, because
    // start() assigns new ones to the same pointers.
    m_stop.store(false, std::memory_order_release);
}

// An existing session is found under the lock without involving the manager thread. Creation goes
// through a request; global and priority matter only then and are ignored for a session that
// exists. Null means not found without create, or a manager that is not running or ended
// meanwhile.
kyRefPointer<kyDistSession> kyDistManager::getSession(const kyString& name, bool create, bool global,
                                                      kyDistServerPriority priority)
{
    if (!isRunning()) {
        kyDistSetLastError(KY_DIST_ERROR_MANAGER_NOT_RUNNING, KY_DIST_ERROR_LEVEL_WARNING, kyString("Cannot 'getSession'"));
        return kyRefPointer<kyDistSession>();
    }
    m_sessionLock.waitLock();
    const auto found = m_sessions.find(name);
    kyRefPointer<kyDistSession> session = found != m_sessions.end() ? found->second.get() : nullptr;
    m_sessionLock.unLock();
    if (session.valid() || !create)
        return session;
    kyRefPointer<kyDistManagerMessage> request(new kyDistManagerMessage(KY_DIST_REQUEST_GET_SESSION));
    request->m_name = name;
    request->m_global = global;
    request->m_priority = priority;
    queueRequest(request.get());
    waitWhilePending(request.get());
    // A request still pending was abandoned because the manager stopped, so its session field is
    // not read.
    return request->isPending() ? kyRefPointer<kyDistSession>() : request->m_session;
}

// Asks the manager thread, since only there can the sessions be walked without them changing
// underneath.
bool kyDistManager::hasPendingData()
{
    kyRefPointer<kyDistManagerMessage> request(new kyDistManagerMessage(KY_DIST_REQUEST_HAS_PENDING_DATA));
    queueRequest(request.get());
    waitWhilePending(request.get());
    return request->getResult();
}

// The request carries a bare pointer to the caller's list, which the manager thread fills. The
// call therefore waits without a timeout; returning early would leave the thread writing to a list
// that may be gone.
bool kyDistManager::getQueueInfo(kyRefList<kyDistQueueInfo>& rows)
{
    kyRefPointer<kyDistManagerMessage> request(new kyDistManagerMessage(KY_DIST_REQUEST_QUEUE_INFO));
    request->m_object = &rows;
    request->m_callerThread = kyThread::getThreadID();
    queueRequest(request.get());
    waitWhilePending(request.get());
    return request->getResult();
}

// True means that the mode is already as wanted or that the change is queued, not that it has
// taken effect.
bool kyDistManager::enableDebug(bool enable)
{
    if (isDebugEnabled() == enable)
        return true;
    if (!isRunning())
        return false;
    kyRefPointer<kyDistManagerMessage> request(new kyDistManagerMessage(KY_DIST_REQUEST_DEBUG_MODE));
    // The client has to be made on the calling thread: its initialization is itself a request that
    // the manager thread must answer, so that thread would wait for itself. The pointer travels
    // uncounted, and the manager takes over ownership with the request.
    request->m_value = enable ? 1 : 0;
    // The new client initializes itself here, on the calling thread.
    if (enable)
        request->m_object = new kyDistDebugClient(this);
    queueRequest(request.get());
    return true;
}

// Refused once a shut-down has begun; from then on shutDown dispatches the custom clients of its
// calling thread itself.
bool kyDistManager::processCustomThreadClients(bool wait)
{
    if (m_stop.load(std::memory_order_acquire))
        return false;
    return m_pool.processCustomClients(wait);
}

// Files a factory under the type name and returns whether it was stored. A name already taken
// keeps its first factory; a different class of that name brings a warning unless quiet, the same
// class is passed over silently.
bool kyDistManager::registerFactory(const kyRefPointer<kyDistEvent>& prototype, bool quiet)
{
    if (!prototype.valid())
        return false;
    m_eventFactoryLock.waitLock();
    const kyString key(prototype->getType()->getName());
    bool stored = false;
    const auto found = m_eventFactories.find(key);
    if (found != m_eventFactories.end()) {
        if (found->second->getType() != prototype->getType() && !quiet)
            kyMessage::message(managerSender(), kManagerWarning,
                               "Two different event classes with same type name '%s'", key);
    } else {
        // A clone is stored, so later changes to the caller's prototype do not reach events made
        // from it. The clone's type is compared as well: a derived class that inherits clone()
        // would produce its parent, and each event made by name would have the wrong class.
        kyRefPointer<kyReference> clone(prototype->clone());
        kyDistEvent* event = dynamic_cast<kyDistEvent*>(clone.get());
        if (!event || event->getType() != prototype->getType())
            kyMessage::message(managerSender(), kManagerWarning,
                               "Clone operator has no proper implementation in class '%s'", key);
        else {
            m_eventFactories[key] = event;
            stored = true;
        }
    }
    m_eventFactoryLock.unLock();
    return stored;
}

// Works like the event version, including the test clone, but with its own map and lock, so an
// event and an object class may share a name.
bool kyDistManager::registerFactory(const kyRefPointer<kyDistObject>& prototype, bool quiet)
{
    if (!prototype.valid())
        return false;
    m_objectFactoryLock.waitLock();
    const kyString key(prototype->getType()->getName());
    bool stored = false;
    const auto found = m_objectFactories.find(key);
    if (found != m_objectFactories.end()) {
        if (found->second->getType() != prototype->getType() && !quiet)
            kyMessage::message(managerSender(), kManagerWarning,
                               "Two different object classes with same type name '%s'", key);
    } else {
        kyRefPointer<kyReference> clone(prototype->clone());
        kyDistObject* object = dynamic_cast<kyDistObject*>(clone.get());
        if (!object || object->getType() != prototype->getType())
            kyMessage::message(managerSender(), kManagerWarning,
                               "Clone operator has no proper implementation in class '%s'", key);
        else {
            m_objectFactories[key] = object;
            stored = true;
        }
    }
    m_objectFactoryLock.unLock();
    return stored;
}

// The base class of the type decides which map is searched; a type that is neither event nor
// object is ignored. The entry is erased by name alone.
void kyDistManager::unregisterFactory(kyType* type)
{
    if (!type)
        return;
    const kyString key(type->getName());
    if (type->isDerivedFrom(kyDistEvent::getClassType())) {
        m_eventFactoryLock.waitLock();
        m_eventFactories.erase(key);
        m_eventFactoryLock.unLock();
    } else if (type->isDerivedFrom(kyDistObject::getClassType())) {
        m_objectFactoryLock.waitLock();
        m_objectFactories.erase(key);
        m_objectFactoryLock.unLock();
    }
}

// Also removes the base class registered by the constructor. getEvent still works afterwards, as
// its fallback builds a plain kyDistEvent without a factory.
void kyDistManager::clearEventFactories()
{
    m_eventFactoryLock.waitLock();
    m_eventFactories.clear();
    m_eventFactoryLock.unLock();
}

void kyDistManager::clearObjectFactories()
{
    m_objectFactoryLock.waitLock();
    m_objectFactories.clear();
    m_objectFactoryLock.unLock();
}

// Clones the registered prototype. An unknown class yields a plain kyDistEvent, so an event from a
// process with more classes can still be passed on.
kyDistEvent* kyDistManager::getEvent(const kyString& className)
{
    m_eventFactoryLock.waitLock();
    kyDistEvent* event = nullptr;
    const auto found = m_eventFactories.find(className);
    if (found != m_eventFactories.end())
        event = dynamic_cast<kyDistEvent*>(found->second->clone());
    else {
        // insert tells whether the name is new, so the message appears once per class and not for
        // each event. The set is guarded by the factory lock as well.
        if (m_unknownEventClasses.insert(className).second)
            kyMessage::message(KY_MESSAGE_DEBUG, "No factory registered for event class: %s", className);
        event = new kyDistEvent();
    }
    m_eventFactoryLock.unLock();
    return event;
}

// An unknown class yields a kyDistUnknownObjectType, which is given the class name as well as the
// object name. For a known class an empty objectName leaves the name the clone came with.
kyDistObject* kyDistManager::getObject(const kyString& className, const kyString& objectName)
{
    m_objectFactoryLock.waitLock();
    kyDistObject* object = nullptr;
    const auto found = m_objectFactories.find(className);
    if (found != m_objectFactories.end()) {
        object = dynamic_cast<kyDistObject*>(found->second->clone());
        if (object && !objectName.isEmpty())
            object->setName(objectName);
    } else {
        if (m_unknownObjectClasses.insert(className).second)
            kyMessage::message(KY_MESSAGE_DEBUG, "No factory registered for object class: %s", className);
        object = new kyDistUnknownObjectType(className, objectName);
    }
    m_objectFactoryLock.unLock();
    return object;
}

// Unlike getEvent this has no fallback: an unregistered class gives null.
kyType* kyDistManager::getEventType(const kyString& className)
{
    m_eventFactoryLock.waitLock();
    const auto found = m_eventFactories.find(className);
    kyType* type = found != m_eventFactories.end() ? found->second->getType() : nullptr;
    m_eventFactoryLock.unLock();
    return type;
}

kyType* kyDistManager::getObjectType(const kyString& className)
{
    m_objectFactoryLock.waitLock();
    const auto found = m_objectFactories.find(className);
    kyType* type = found != m_objectFactories.end() ? found->second->getType() : nullptr;
    m_objectFactoryLock.unLock();
    return type;
}

// Requests and the manager thread.

void kyDistManager::queueRequest(kyDistManagerMessage* request)
{
    m_requestLock.waitLock();
    m_requests.append(request);
    // The count is raised under the same lock as the append. processRequests compares it with the
    // taken count to see without locking whether anything is queued.
    m_queuedRequests.fetch_add(1, std::memory_order_seq_cst);
    m_requestLock.unLock();
    // A debug-mode request does not wake the thread. It is picked up on the next pass, at the
    // latest when the bounded wait in process() runs out.
    if (request->m_kind != KY_DIST_REQUEST_DEBUG_MODE)
        m_trigger.fire();
}

unsigned int kyDistManager::getRequestCount() const
{
    m_requestLock.waitLock();
    const unsigned int count = m_requests.getSize();
    m_requestLock.unLock();
    return count;
}

// Polls until the request is completed or the manager has ended, so callers must look at isPending
// afterwards. It must not be called on the manager thread: that thread completes the requests and
// would wait for itself.
void kyDistManager::waitWhilePending(kyDistManagerMessage* request)
{
    while (request->isPending() && isRunning())
        kyThread::kyDelayFunction(10);
}

// The manager thread assigns the client to a pool thread, whose interface comes back through
// thread. An answer may take several passes, because a busy pool defers the request.
bool kyDistManager::initializeClient(kyDistClientInterface* client, unsigned int poolIdentifier,
                                     kyDistThreadInterface*& thread)
{
    if (!client || client->getName().isEmpty()) {
        kyDistSetLastError(KY_DIST_ERROR_CLIENT_FAULTY, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    kyRefPointer<kyDistManagerMessage> request(new kyDistManagerMessage(KY_DIST_REQUEST_INITIALIZE_CLIENT));
    request->m_client = client;
    // The identifier passes through an int and is cast back unchanged: 0xFFFFFFFF, the custom
    // thread, travels as -1.
    request->m_value = static_cast<int>(poolIdentifier);
    request->m_callerThread = kyThread::getThreadID();
    queueRequest(request.get());
    waitWhilePending(request.get());
    thread = static_cast<kyDistThreadInterface*>(request->m_object);
    return !request->isPending() && request->getResult();
}

// poolIdentifier must be the one given to initializeClient, because the pool looks for the client
// on that thread only. False also covers a client that was not listed and a manager that ended
// first.
bool kyDistManager::uninitializeClient(kyDistClientInterface* client, unsigned int poolIdentifier)
{
    kyRefPointer<kyDistManagerMessage> request(new kyDistManagerMessage(KY_DIST_REQUEST_UNINITIALIZE_CLIENT));
    request->m_client = client;
    request->m_value = static_cast<int>(poolIdentifier);
    request->m_callerThread = kyThread::getThreadID();
    queueRequest(request.get());
    waitWhilePending(request.get());
    return !request->isPending() && request->getResult();
}

// The request is appended here and not through queueRequest, so that the trigger fires only if the
// caller waits. With timeout 0 the request is left for the thread's next pass.
bool kyDistManager::subscribeSessions(kyDistClientInterface* client, bool sendExisting, int timeout)
{
    kyRefPointer<kyDistManagerMessage> request(new kyDistManagerMessage(KY_DIST_REQUEST_SUBSCRIBE_SESSIONS));
    request->m_client = client;
    request->m_sendExisting = sendExisting;
    m_requestLock.waitLock();
    m_requests.append(request.get());
    m_queuedRequests.fetch_add(1, std::memory_order_seq_cst);
    m_requestLock.unLock();
    return waitForRequest(request.get(), timeout);
}

// Queued in the same way as the subscription, so the two are carried out in the order they were
// asked for. Once answered, false means that the client was not subscribed.
bool kyDistManager::unsubscribeSessions(kyDistClientInterface* client, int timeout)
{
    kyRefPointer<kyDistManagerMessage> request(new kyDistManagerMessage(KY_DIST_REQUEST_UNSUBSCRIBE_SESSIONS));
    request->m_client = client;
    m_requestLock.waitLock();
    m_requests.append(request.get());
    m_queuedRequests.fetch_add(1, std::memory_order_seq_cst);
    m_requestLock.unLock();
    return waitForRequest(request.get(), timeout);
}

// Timeout 0 returns true at once, which says only that the request is queued; a negative one waits
// for the answer; a positive one waits that many seconds. After a timeout the request stays queued
// and may still be carried out, so false does not mean that nothing will happen.
bool kyDistManager::waitForRequest(kyDistManagerMessage* request, int timeout)
{
    if (timeout == 0)
        return true;
    m_trigger.fire();
    if (timeout < 0) {
        waitWhilePending(request);
        return !request->isPending() && request->getResult();
    }
    const double start = kyTime::systemSeconds();
    while (request->isPending() && isRunning()) {
        kyThread::kyDelayFunction(10);
        if (start + timeout <= kyTime::systemSeconds()) {
            // The answer may have come during the last delay. It then counts, although the time is
            // up.
            if (!request->isPending())
                break;
            kyDistSetLastError(KY_DIST_ERROR_MESSAGE_TIMEOUT, KY_DIST_ERROR_LEVEL_WARNING);
            return false;
        }
    }
    return !request->isPending() && request->getResult();
}

// The body of the manager thread. Requests come first in a pass, so a session or client created by
// one can take part in the same pass. Raising m_running is what start() waits for.
void kyDistManager::process()
{
    m_running.store(true, std::memory_order_release);
    kyDistClientInterface::keepSpareReferencesOnThisThread();
    while (!m_stop.load(std::memory_order_acquire)) {
        const bool didRequests = processRequests();
        bool didSessions = false;
        for (auto& entry : m_sessions)
            didSessions |= entry.second->processSessionMessages();
        const bool didClients = processClientMessages();
        if (!m_retiredDebugClients.empty())
            deleteRetiredDebugClients(false);
        // Handlers only note that an error occurred. It is reported here, once per pass, on the
        // thread that set it.
        if (m_errorPending) {
            kyDistReportLastError(true);
            m_errorPending = false;
        }
        // After any work the next pass follows at once, since the work may have produced more; the
        // thread waits only after a pass with nothing to do.
        if (didRequests || didSessions || didClients)
            continue;
        // No work: spare value records keep no object or session alive
        // while this thread waits.
        for (std::size_t i = 0; i < m_clients.size(); ++i)
            m_clients[i]->releaseSpareReferences();
        // The wait is bounded, so work queued without firing the trigger and deferred requests
        // still get their turn.
        if (m_trigger.wait(10))
            m_trigger.clear();
    }
    // The manager counts as running until the exit procedure is done. Callers polling for an
    // answer are thus released by a completed request, and shutDown does not delete the engines
    // too early.
    exitProcedure();
    m_running.store(false, std::memory_order_release);
}

// Runs the messages queued by each client and returns whether there were any.
bool kyDistManager::processClientMessages()
{
    bool did = false;
    // Clients may leave while their batch runs (a request of a callback):
    // walk a copy and skip those no longer listed. The copy's storage is
    // taken out of the member for the walk, so a nested pass makes its own.
    std::vector<kyDistClientInterface*> clients;
    clients.swap(m_clientWalk);
    clients.assign(m_clients.begin(), m_clients.end());
    for (kyDistClientInterface* client : clients) {
        if (std::find(m_clients.begin(), m_clients.end(), client) == m_clients.end())
            continue;
        kyRefList<kyDistClientMessage>* batch = client->takeMessageBatch();
        if (!batch)
            continue;
        // The values the batch gives clients enter their queues together.
        kyDistClientInterface::ValueBatch values;
        // At most 51 messages of one client run in a pass; then the next client has its turn, and
        // requests and sessions follow. A client that sends without pause cannot hold up the
        // others.
        for (int executed = 0; executed < 51; ++executed) {
            if (!batch->getFirst())
                break;
            // The batch's reference passes to the walk.
            kyDistHeldReference<kyDistClientMessage> message(client->takeBatchRecord());
            const bool result = executeClientMessage(client, message.get());
            // A waiting caller finds the values of its request queued.
            if (message->isWaiting())
                values.publish();
            // Completing releases a waiting caller, so it comes after the values have been
            // published. A failed message also leads to an error report at the end of the pass.
            message->complete(result);
            if (!result)
                m_errorPending = true;
            // A reusable record goes back to its client. When the client keeps it, release() stops
            // the walk from giving it up as well.
            if (message->m_reusable && client->keepRequest(message.get()))
                message.release();
        }
        client->releaseMessageBatch();
        did = true;
    }
    // Returns the storage to the member, so that the next pass can reuse its capacity.
    clients.swap(m_clientWalk);
    return did;
}

// Runs deferred requests and then the queued ones. Only the latter count as work done: with
// nothing but deferred requests the thread still waits between the attempts instead of spinning.
bool kyDistManager::processRequests()
{
    // The number is fixed beforehand because a request that fails again goes to the back. With A,
    // B and C deferred and B still blocked, each is tried once and B alone remains for the next
    // pass.
    const std::size_t deferred = m_deferred.size();
    for (std::size_t i = 0; i < deferred; ++i) {
        kyRefPointer<kyDistManagerMessage> request = m_deferred.front();
        m_deferred.erase(m_deferred.begin());
        if (!executeRequest(request.get()))
            m_deferred.push_back(request);
    }
    bool did = false;
    // Every request queued was taken here: the queue is empty, and its lock
    // is not taken for a look. A request queued after this look fires the
    // trigger, so the thread comes back before it waits.
    if (m_queuedRequests.load(std::memory_order_seq_cst) == m_takenRequests.load(std::memory_order_seq_cst))
        return false;
    for (;;) {
        m_requestLock.waitLock();
        kyDistManagerMessage* first = m_requests.getFirst();
        // The reference is taken before removal from the list, which may hold the last one. The
        // lock is released before execution, so others can queue meanwhile; the loop picks those
        // requests up too.
        kyRefPointer<kyDistManagerMessage> request(first);
        if (first) {
            m_requests.removeFirst();
            m_takenRequests.fetch_add(1, std::memory_order_acq_rel);
        }
        m_requestLock.unLock();
        if (!request.valid())
            break;
        if (!executeRequest(request.get()))
            m_deferred.push_back(request);
        did = true;
    }
    return did;
}

void kyDistManager::notifySessionSubscribers(kyDistSession* session, bool created)
{
    if (m_sessionSubscribers.empty())
        return;
    // A single notification is shared by all subscribers, each of which queues it for its own
    // dispatch.
    kyRefPointer<kyDistNotification> notification(
        new kyDistNotification(created ? KY_DIST_NOTIFY_NEW_SESSION : KY_DIST_NOTIFY_REMOVE_SESSION, nullptr));
    notification->setSession(session);
    for (kyDistClientInterface* subscriber : m_sessionSubscribers)
        subscriber->queueNotification(notification.get());
}

// Name and pointer are both compared, because a session that was removed may have been replaced by
// a new one of the same name.
bool kyDistManager::isRegistered(kyDistSession* session)
{
    const auto found = m_sessions.find(session->getName());
    return found != m_sessions.end() && found->second.get() == session;
}

// The local reference keeps the session alive after the map lets go of it. It leaves the map
// first, so getSession no longer hands it out, then the subscribers are told, and it is closed
// last.
void kyDistManager::removeSession(kyDistSession* session)
{
    kyRefPointer<kyDistSession> held(session);
    m_sessionLock.waitLock();
    const auto found = m_sessions.find(session->getName());
    if (found != m_sessions.end() && found->second.get() == session)
        m_sessions.erase(found);
    m_sessionLock.unLock();
    notifySessionSubscribers(session, false);
    session->close();
}

// Carries out one request. True means that it was completed, with whatever result; false means
// that a pool thread was busy, and the request stays pending and is tried again on a later pass. A
// new case must complete its request on each path that returns true, or its caller keeps waiting.
bool kyDistManager::executeRequest(kyDistManagerMessage* request)
{
    switch (request->m_kind) {
    case KY_DIST_REQUEST_GET_SESSION: {
        m_sessionLock.waitLock();
        const auto found = m_sessions.find(request->m_name);
        // The name is looked up again because two threads may both have missed it and queued a
        // request. The second gets the session made for the first; the result false only says that
        // nothing was created.
        if (found != m_sessions.end()) {
            request->m_session = found->second;
            m_sessionLock.unLock();
            request->complete(false);
            return true;
        }
        if (request->m_global && !m_remoteStarted && !m_globalWarningGiven) {
            m_globalWarningGiven = true;
            kyMessage::message(managerSender(), kManagerWarning,
                               "There is no channel for remote distribution on global sessions.");
        }
        kyRefPointer<kyDistSession> session(
            new kyDistSession(this, request->m_name, request->m_global, request->m_priority));
        request->m_session = session;
        m_sessions[request->m_name] = session;
        m_sessionLock.unLock();
        // The session is stored in the request before completing it, as the waiting caller reads
        // it right after. Subscribers and debug client follow, so the creator need not wait for
        // them.
        request->complete(true);
        notifySessionSubscribers(session.get(), true);
        // installDebugClient reaches only the sessions existing at that time; later ones get the
        // debug client here.
        session->setDebugClient(m_debugClient.load(std::memory_order_acquire));
        return true;
    }
    case KY_DIST_REQUEST_SUBSCRIBE_SESSIONS: {
        kyDistClientInterface* client = request->m_client;
        if (!client) {
            kyDistSetLastError(KY_DIST_ERROR_CLIENT_FAULTY, KY_DIST_ERROR_LEVEL_WARNING);
            request->complete(false);
            return true;
        }
        if (std::find(m_sessionSubscribers.begin(), m_sessionSubscribers.end(), client) !=
            m_sessionSubscribers.end()) {
            kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_SUBSCRIBER, KY_DIST_ERROR_LEVEL_NOTICE);
            request->complete(false);
            return true;
        }
        m_sessionSubscribers.push_back(client);
        const bool sendExisting = request->m_sendExisting;
        request->complete(true);
        // Existing sessions are announced to this client alone, in the form of new ones. Sessions
        // are created on this same thread, so none can appear between the subscription and this
        // loop and be missed or announced twice.
        if (sendExisting) {
            for (auto& entry : m_sessions) {
                kyRefPointer<kyDistNotification> notification(
                    new kyDistNotification(KY_DIST_NOTIFY_NEW_SESSION, nullptr));
                notification->setSession(entry.second.get());
                client->queueNotification(notification.get());
            }
        }
        // When the debug client itself subscribes, the present subscribers are reported to it,
        // because their own subscriptions may date from before debug mode.
        if (client == m_debugClient.load(std::memory_order_acquire)) {
            for (kyDistClientInterface* subscriber : m_sessionSubscribers)
                debugReport(KY_DIST_DEBUG_SUBSCRIBE_SESSIONS, subscriber);
        } else
            debugReport(KY_DIST_DEBUG_SUBSCRIBE_SESSIONS, client);
        return true;
    }
    case KY_DIST_REQUEST_UNSUBSCRIBE_SESSIONS: {
        const auto found =
            std::find(m_sessionSubscribers.begin(), m_sessionSubscribers.end(), request->m_client);
        const bool was = found != m_sessionSubscribers.end();
        if (was)
            m_sessionSubscribers.erase(found);
        request->complete(was);
        if (was)
            debugReport(KY_DIST_DEBUG_UNSUBSCRIBE_SESSIONS, request->m_client);
        return true;
    }
    case KY_DIST_REQUEST_INITIALIZE_CLIENT: {
        kyDistClientInterface* client = request->m_client;
        // Client names are unique within a manager. Initializing the same client again brings a
        // warning but succeeds; a different client with a name in use is refused.
        for (kyDistClientInterface* listed : m_clients) {
            if (listed->getName() != client->getName())
                continue;
            m_errorPending = true;
            if (listed == client) {
                kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_EXISTS, KY_DIST_ERROR_LEVEL_WARNING);
                request->complete(true);
            } else {
                kyDistSetLastError(KY_DIST_ERROR_CLIENT_ALREADY_EXISTS, KY_DIST_ERROR_LEVEL_WARNING,
                                   kyString("Clients with same name (") + client->getName() + ")");
                request->complete(false);
            }
            return true;
        }
        kyDistThreadInterface* thread =
            m_pool.addClient(client, static_cast<unsigned int>(request->m_value), request->m_callerThread);
        // The pool could not get the thread's lock. Nothing has been entered yet, so the whole
        // request can be repeated.
        if (!thread)
            return false;
        request->m_object = thread;
        m_clients.push_back(client);
        request->complete(true);
        debugReport(KY_DIST_DEBUG_CLIENT_INITIALIZED, client, static_cast<unsigned int>(request->m_value));
        return true;
    }
    case KY_DIST_REQUEST_UNINITIALIZE_CLIENT: {
        kyDistClientInterface* client = request->m_client;
        const auto listed = std::find(m_clients.begin(), m_clients.end(), client);
        if (listed == m_clients.end()) {
            request->complete(false);
            return true;
        }
        const unsigned int pool = static_cast<unsigned int>(request->m_value);
        // False with the client's thread still there: its lock stayed busy.
        if (!m_pool.removeClient(client, pool, request->m_callerThread) && m_pool.hasThread(pool))
            return false;
        // The client is off its thread now, so the remaining traces go: the client list, its spare
        // references, the session subscription and, if it is the debug client, debug mode itself.
        m_clients.erase(listed);
        client->releaseSpareReferences();
        const auto subscriber = std::find(m_sessionSubscribers.begin(), m_sessionSubscribers.end(), client);
        if (subscriber != m_sessionSubscribers.end())
            m_sessionSubscribers.erase(subscriber);
        if (client == m_debugClient.load(std::memory_order_acquire))
            removeDebugClient();
        // Sessions are sorted first and treated afterwards: removeSession erases from m_sessions,
        // which must not happen while the loop above it walks that map.
        std::vector<kyDistSession*> emptied;
        std::vector<kyDistSession*> resigned;
        for (auto& entry : m_sessions) {
            if (!entry.second->resignClient(client))
                continue;
            entry.second->reportResign(client);
            if (entry.second->getNumberOfClients() == 0)
                emptied.push_back(entry.second.get());
            else
                resigned.push_back(entry.second.get());
        }
        // The client need not have joined each session that was asked, so an error left by those
        // attempts is no failure of this request.
        kyDistClearLastError();
        for (kyDistSession* session : emptied)
            removeSession(session);
        for (kyDistSession* session : resigned)
            resignDebugClientIfAlone(session, client);
        request->complete(true);
        debugReport(KY_DIST_DEBUG_CLIENT_UNINITIALIZED, client);
        return true;
    }
    case KY_DIST_REQUEST_DEBUG_MODE: {
        kyDistDebugClient* client = static_cast<kyDistDebugClient*>(request->m_object);
        // Clearing the field marks that the manager now owns the client; exitProcedure disposes
        // only of those still attached to a request.
        request->m_object = nullptr;
        if (request->m_value != 0) {
            if (client)
                installDebugClient(client);
        } else if (m_debugClient.load(std::memory_order_acquire))
            removeDebugClient();
        request->complete(true);
        return true;
    }
    case KY_DIST_REQUEST_HAS_PENDING_DATA: {
        m_requestLock.waitLock();
        // Waiting requests count as pending data. The walk over the sessions stops at the first
        // one that has some.
        bool pending = !m_requests.isEmpty();
        m_requestLock.unLock();
        for (auto entry = m_sessions.begin(); !pending && entry != m_sessions.end(); ++entry)
            pending = entry->second->hasPendingData();
        request->complete(pending);
        return true;
    }
    case KY_DIST_REQUEST_QUEUE_INFO: {
        kyRefList<kyDistQueueInfo>* rows = static_cast<kyRefList<kyDistQueueInfo>*>(request->m_object);
        m_requestLock.waitLock();
        // The request being answered has already left the queue and is not counted in its own row.
        const unsigned int queued = m_requests.getSize();
        m_requestLock.unLock();
        rows->append(new kyDistQueueInfo(kyString("Tolvane Distribution Manager"), queued, 0));
        for (auto& entry : m_sessions)
            entry.second->getQueueInfo(*rows, request->m_callerThread);
        request->complete(true);
        return true;
    }
    default:
        request->complete(false);
        return true;
    }
}

// Answers what is left with false, so that no caller keeps waiting. Deferred requests are covered
// too; the draining loop in exitProcedure does not see those.
void kyDistManager::dropRequests()
{
    for (kyRefPointer<kyDistManagerMessage>& request : m_deferred)
        request->complete(false);
    m_deferred.clear();
    m_requestLock.waitLock();
    while (kyDistManagerMessage* first = m_requests.getFirst()) {
        kyRefPointer<kyDistManagerMessage> request(first);
        m_requests.removeFirst();
        request->complete(false);
    }
    m_requestLock.unLock();
}

// Takes everything down on the manager thread: clients are asked to leave, then the pool's threads
// end, then the sessions close, and finally the requests still open are answered.
void kyDistManager::exitProcedure()
{
    if (!m_clients.empty()) {
        kyRefPointer<kyDistNotification> shutdown(new kyDistNotification(KY_DIST_NOTIFY_SYSTEM_SHUTDOWN, nullptr));
        for (kyDistClientInterface* client : m_clients)
            client->queueNotification(shutdown.get());
    }
    const double limit = m_clientExitLimit.load(std::memory_order_acquire);
    const double start = kyTime::systemSeconds();
    while (m_pool.hasClients()) {
        // Leaving clients send uninitialize requests, which only this thread can answer. Without
        // this call they would wait for it while it waits for them.
        processRequests();
        // A client that does not leave holds the shut-down up for m_clientExitLimit seconds, 30 by
        // default. Its name then goes into the warning, and the exit continues without it.
        if (kyTime::systemSeconds() - start >= limit) {
            kyString names;
            for (kyDistClientInterface* client : m_clients) {
                if (!names.isEmpty())
                    names += ", ";
                names += client->getName();
            }
            kyMessage::message(managerSender(), kManagerWarning,
                               "Shutting down with clients still attached: %s", names);
            break;
        }
        kyThread::kyDelayFunction(20);
    }
    // This comes before the sessions close, so no pool thread is still dispatching while they are
    // taken down.
    m_pool.releaseThreads();
    m_clients.clear();
    m_sessionSubscribers.clear();
    m_sessionLock.waitLock();
    for (auto& entry : m_sessions)
        entry.second->close();
    m_sessions.clear();
    m_sessionLock.unLock();
    // Requests that can no longer run release their waiting callers; a
    // debug client still queued is disposed of.
    for (;;) {
        m_requestLock.waitLock();
        kyRefPointer<kyDistManagerMessage> request(m_requests.getFirst());
        if (request.valid())
            m_requests.removeFirst();
        m_requestLock.unLock();
        if (!request.valid())
            break;
        if (request->m_kind == KY_DIST_REQUEST_DEBUG_MODE && request->m_object) {
            retireDebugClient(static_cast<kyDistDebugClient*>(request->m_object));
            request->m_object = nullptr;
        }
        request->complete(false);
    }
    dropRequests();
    // Taking the pointer out with exchange leaves no installed debug client behind for a later
    // report to use.
    if (kyDistDebugClient* client = m_debugClient.exchange(nullptr))
        retireDebugClient(client);
    // The manager still counts as running here, so a debug client that is still initialized is
    // kept and left to the destructor.
    deleteRetiredDebugClients(true);
}

// Carries out one message of a client; the result goes to a waiting caller, and false leads to an
// error report. Join and resign messages carry their session in m_second, whereas object messages
// use that field for a transaction and are passed on.
bool kyDistManager::executeClientMessage(kyDistClientInterface* client, kyDistClientMessage* message)
{
    kyDistSession* session = dynamic_cast<kyDistSession*>(message->m_second.get());
    switch (message->getKind()) {
    case KY_DIST_MESSAGE_JOIN:
        if (!session) {
            kyDistSetLastError(KY_DIST_ERROR_SESSION_NOT_FOUND, KY_DIST_ERROR_LEVEL_DEBUG, kyString("During Join Session"));
            m_errorPending = true;
            return false;
        }
        // The client may hold a session that was removed after it obtained it. Joining must fail
        // then, since the manager no longer processes it.
        if (!isRegistered(session)) {
            kyDistSetLastError(KY_DIST_ERROR_SESSION_NOT_FOUND, KY_DIST_ERROR_LEVEL_WARNING);
            return false;
        }
        if (!session->joinClient(client))
            return false;
        session->reportJoin(client);
        return true;
    case KY_DIST_MESSAGE_RESIGN: {
        if (!session) {
            kyDistSetLastError(KY_DIST_ERROR_SESSION_NOT_FOUND, KY_DIST_ERROR_LEVEL_DEBUG,
                               kyString("During resign session"));
            m_errorPending = true;
            return false;
        }
        const bool resigned = session->resignClient(client);
        if (!resigned)
            return false;
        session->reportResign(client);
        // A session ends with its last client. If others remain, one of them may be the debug
        // client, which must not keep the session alive by itself.
        if (session->getNumberOfClients() == 0 && isRegistered(session))
            removeSession(session);
        else
            resignDebugClientIfAlone(session, client);
        return true;
    }
    case KY_DIST_MESSAGE_SEND_EVENT: {
        kyDistEvent* event = dynamic_cast<kyDistEvent*>(message->m_first.get());
        // An event belongs to a session once it has been sent, so the same event cannot be sent a
        // second time.
        if (!event || event->getSession()) {
            kyDistSetLastError(KY_DIST_ERROR_EVENT_ALREADY_IN_SESSION, KY_DIST_ERROR_LEVEL_WARNING, client->getName());
            m_errorPending = true;
            return false;
        }
        session->sendEvent(event, client->getID());
        return true;
    }
    case KY_DIST_MESSAGE_ADD_OBJECT:
        return session->addObject(dynamic_cast<kyDistObject*>(message->m_first.get()), client->getID());
    case KY_DIST_MESSAGE_SUBSCRIBE_OBJECTS:
    case KY_DIST_MESSAGE_UNSUBSCRIBE_OBJECTS:
    case KY_DIST_MESSAGE_SUBSCRIBE_EVENTS:
    case KY_DIST_MESSAGE_UNSUBSCRIBE_EVENTS: {
        // Indexed by the distance from KY_DIST_MESSAGE_SUBSCRIBE_OBJECTS, so the four message
        // kinds must stay consecutive and in this order. Only successful changes are reported.
        static const kyDistDebugMessageType reports[] = {KY_DIST_DEBUG_SUBSCRIBE_OBJECTS,
                                                         KY_DIST_DEBUG_UNSUBSCRIBE_OBJECTS,
                                                         KY_DIST_DEBUG_SUBSCRIBE_EVENTS,
                                                         KY_DIST_DEBUG_UNSUBSCRIBE_EVENTS};
        const unsigned int kind = message->getKind();
        bool done = false;
        if (kind == KY_DIST_MESSAGE_SUBSCRIBE_OBJECTS)
            done = session->subscribeObjects(client, message->m_type, message->m_flag);
        else if (kind == KY_DIST_MESSAGE_UNSUBSCRIBE_OBJECTS)
            done = session->unsubscribeObjects(client, message->m_type);
        else if (kind == KY_DIST_MESSAGE_SUBSCRIBE_EVENTS)
            done = session->subscribeEvents(client, message->m_type);
        else
            done = session->unsubscribeEvents(client, message->m_type);
        if (done)
            session->reportTypeSubscription(reports[kind - KY_DIST_MESSAGE_SUBSCRIBE_OBJECTS], client, message->m_type);
        return done;
    }
    case KY_DIST_MESSAGE_REMOVE_OBJECT:
    case KY_DIST_MESSAGE_SUBSCRIBE_ATTRIBUTES:
    case KY_DIST_MESSAGE_UNSUBSCRIBE_ATTRIBUTES:
    case KY_DIST_MESSAGE_SUBSCRIBE_ATTRIBUTE_VALUE:
    case KY_DIST_MESSAGE_UNSUBSCRIBE_ATTRIBUTE_VALUE:
    case KY_DIST_MESSAGE_UPDATE_OBJECT:
    case KY_DIST_MESSAGE_REMOVE_ATTRIBUTES:
    case KY_DIST_MESSAGE_REQUEST_OWNERSHIP:
    case KY_DIST_MESSAGE_DROP_OWNERSHIP:
    case KY_DIST_MESSAGE_PULL_OWNERSHIP:
        // The cast gives null when the message holds no object; executeObjectMessage turns that
        // into an error.
        return executeObjectMessage(client, message, kyDistCast<kyDistObject>(message->m_first.get()));
    default:
        kyDistSetLastError(KY_DIST_ERROR_UNHANDLED_CLIENT_MESSAGE, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
}

// Gives a read-only transaction with one attribute for an update that carries name and value
// directly. If the oldest kept one holds "x", is no longer used elsewhere and the update is for
// "x", it gets the new value and moves to the back without an allocation. For "y" it is dropped
// and a new one is made. The returned pointer is uncounted; the queue's reference keeps it alive
// until the caller takes its own.
kyDistTransaction* kyDistManager::updateTransaction(const kyDistClientMessage* message)
{
    // The transactions wait in the order they were used: the oldest is the
    // one most likely let go of by now. Held only here (the session's apply,
    // its server and the session message let go of it; the count's acquire
    // load orders their reads before the new value) and holding only this
    // attribute, it is taken again: the value is all that changes. Held only
    // here but for another attribute, it is dropped for a new one. While it
    // is still in use (a burst waiting to be sent), a new one joins the
    // queue, up to the bound (as many as the value records a client keeps);
    // past that the oldest leaves it.
    constexpr std::size_t kKeptTransactions = 4096;
    std::deque<kyDistTransaction*>& kept = m_updateTransactions;
    if (!kept.empty()) {
        kyDistTransaction* oldest = kept.front();
        if (oldest->getRef() == 1) {
            kept.pop_front();
            if (oldest->getNumberOfAttributes() == 1) {
                kyDictIterator<kyString, kyDistAttribute> walk(oldest->getAttributes());
                kyDictEntry<kyString, kyDistAttribute>* entry = walk.next();
                kyDistAttribute* only = entry ? entry->getItem() : nullptr;
                if (only && message->isUpdateOf(only->getName())) {
                    try {
                        only->setValue(message->getUpdateValue());
                        kept.push_back(oldest);
                    } catch (...) {
                        // The transaction has already left the queue, so on an exception its
                        // reference must be given back here or it would leak.
                        oldest->unref();
                        throw;
                    }
                    return oldest;
                }
            }
            oldest->unref();
        }
    }
    kyRefPointer<kyDistTransaction> made(new kyDistTransaction(message->getUpdateName(), message->getUpdateValue()));
    made->setReadOnly();
    kept.push_back(made.get());
    // This reference belongs to the queue, while made gives up its own on return. getRef() == 1
    // above therefore means that only the queue still holds the transaction.
    made->ref();
    // The 4097th entry pushes out the oldest, leaving 4096. One that is still in use elsewhere
    // lives on through those references.
    if (kept.size() > kKeptTransactions) {
        kyDistTransaction* dropped = kept.front();
        kept.pop_front();
        dropped->unref();
    }
    return made.get();
}

bool kyDistManager::executeObjectMessage(kyDistClientInterface* client, kyDistClientMessage* message,
                                         kyDistObject* object)
{
    const unsigned int kind = message->getKind();
    const kyString* name = message->getAttributeName();
    // Relies on the ownership kinds being the highest numbers handled here, with request, drop and
    // pull in that order; the texts below are indexed the same way.
    const bool ownership = kind >= KY_DIST_MESSAGE_REQUEST_OWNERSHIP;
    if (ownership && !name) {
        static const char* const texts[] = {"Missing attribute name", "Missing attribute name in 'Drop ownership'",
                                            "Missing attribute name in 'Pull ownership'"};
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_DEBUG,
                           kyString(texts[kind - KY_DIST_MESSAGE_REQUEST_OWNERSHIP]));
        m_errorPending = true;
        return false;
    }
    // The session comes from the object itself. It is null if the object was never added or has
    // been removed since the message was queued, which is reported as an error.
    kyDistSession* session = object ? object->currentSession() : nullptr;
    if (!session) {
        kyDistSetLastError(KY_DIST_ERROR_OBJECT_NOT_IN_SESSION, KY_DIST_ERROR_LEVEL_DEBUG,
                           object ? object->getName() : kyString());
        m_errorPending = true;
        return false;
    }
    kyDistTransaction* transaction = dynamic_cast<kyDistTransaction*>(message->m_second.get());
    kyRefPointer<kyDistTransaction> made;
    // An update without a transaction object carries its single value in the message. The local
    // reference keeps the transaction alive until the session call returns.
    if (!transaction && message->hasUpdate()) {
        made = updateTransaction(message);
        transaction = made.get();
    }
    switch (kind) {
    case KY_DIST_MESSAGE_REMOVE_OBJECT:
        return session->removeObject(object, client->getID());
    case KY_DIST_MESSAGE_SUBSCRIBE_ATTRIBUTES:
        if (!session->subscribeAttributes(object, client, message->m_flag))
            return false;
        session->reportAttributeSubscription(KY_DIST_DEBUG_SUBSCRIBE_ATTRIBUTES, object, client, kyString());
        return true;
    case KY_DIST_MESSAGE_UNSUBSCRIBE_ATTRIBUTES:
        if (!session->unsubscribeAttributes(object, client))
            return false;
        session->reportAttributeSubscription(KY_DIST_DEBUG_UNSUBSCRIBE_ATTRIBUTES, object, client, kyString());
        return true;
    case KY_DIST_MESSAGE_SUBSCRIBE_ATTRIBUTE_VALUE:
        if (name) {
            if (!session->subscribeAttributeValue(*name, object, client, message->m_flag))
                return false;
            session->reportAttributeSubscription(KY_DIST_DEBUG_SUBSCRIBE_ATTRIBUTE_VALUE, object, client, *name);
            return true;
        }
        // Several attributes are subscribed in one call that succeeds or fails as a whole, but the
        // debug client gets a report for each name.
        if (transaction) {
            if (!session->subscribeAttributeValue(transaction, object, client, message->m_flag))
                return false;
            kyDistTransactionIterator walk(*transaction);
            while (walk())
                session->reportAttributeSubscription(KY_DIST_DEBUG_SUBSCRIBE_ATTRIBUTE_VALUE, object, client,
                                                     walk.current().getName());
            return true;
        }
        kyDistSetLastError(KY_DIST_ERROR_INVALID_PARAMETER, KY_DIST_ERROR_LEVEL_DEBUG,
                           kyString("Subscribe attribute value"));
        m_errorPending = true;
        return false;
    case KY_DIST_MESSAGE_UNSUBSCRIBE_ATTRIBUTE_VALUE: {
        if (name) {
            if (!session->unsubscribeAttributeValue(*name, object, client))
                return false;
            session->reportAttributeSubscription(KY_DIST_DEBUG_UNSUBSCRIBE_ATTRIBUTE_VALUE, object, client, *name);
            return true;
        }
        // Here each name is handled separately and a failure does not stop the walk. If the second
        // of three fails, the first and third are still unsubscribed and reported, and the result
        // is false.
        bool all = true;
        if (transaction) {
            kyDistTransactionIterator walk(*transaction);
            while (walk()) {
                const kyString& attribute = walk.current().getName();
                const bool removed = session->unsubscribeAttributeValue(attribute, object, client);
                if (removed)
                    session->reportAttributeSubscription(KY_DIST_DEBUG_UNSUBSCRIBE_ATTRIBUTE_VALUE, object, client,
                                                         attribute);
                all = removed && all;
            }
        }
        return all;
    }
    case KY_DIST_MESSAGE_UPDATE_OBJECT:
        return session->updateObject(object, transaction, client->getID());
    case KY_DIST_MESSAGE_REMOVE_ATTRIBUTES:
        return session->removeAttributes(transaction, object, client->getID());
    case KY_DIST_MESSAGE_REQUEST_OWNERSHIP:
        return session->requestOwnership(*name, object, client);
    // Drop and pull answer true whatever the session decided; an error it
    // set is still reported.
    case KY_DIST_MESSAGE_DROP_OWNERSHIP:
        if (!session->dropOwnership(*name, object, client))
            m_errorPending = true;
        return true;
    default:
        if (!session->pullOwnership(*name, object, client))
            m_errorPending = true;
        return true;
    }
}

// Debug mode.

void kyDistManager::debugReport(kyDistDebugMessageType type, kyDistClientInterface* client, unsigned int poolId)
{
    // Does nothing without debug mode, so callers need not check. The report is only queued; the
    // debug client writes it to the pipe on its own thread.
    kyDistDebugClient* debugClient = m_debugClient.load(std::memory_order_acquire);
    if (!debugClient || !client)
        return;
    kyRefPointer<kyDistDebugNotification> report(new kyDistDebugNotification(type));
    report->setClientID(client->getID());
    report->setDebugPoolId(poolId);
    debugClient->queueNotification(report.get());
}

void kyDistManager::installDebugClient(kyDistDebugClient* client)
{
    if (m_debugClient.load(std::memory_order_acquire)) {
        // A second enable reached the thread before the first took effect.
        retireDebugClient(client);
        return;
    }
    kyMessage::message(managerSender(), kManagerNotice, "Debug mode enabled.");
    m_debugClient.store(client, std::memory_order_release);
    client->run();
    // Sessions get the pointer so that they can report on their own. Clients initialized before
    // debug mode are then reported one by one, which fills the list the debug client later replays
    // to a monitor.
    for (auto& entry : m_sessions)
        entry.second->setDebugClient(client);
    for (kyDistClientInterface* initialized : m_clients)
        debugReport(KY_DIST_DEBUG_CLIENT_INITIALIZED, initialized, initialized->getPoolIdentifier());
}

// Sessions and manager let go of the pointer before the client is retired, because a report queued
// afterwards might reach a deleted client.
void kyDistManager::removeDebugClient()
{
    kyDistDebugClient* client = m_debugClient.load(std::memory_order_acquire);
    if (!client)
        return;
    for (auto& entry : m_sessions)
        entry.second->setDebugClient(nullptr);
    m_debugClient.store(nullptr, std::memory_order_release);
    retireDebugClient(client);
    kyMessage::message(managerSender(), kManagerNotice, "Debug mode disabled.");
}

// Queues the shut-down notification that makes the client end itself and lists it for deletion. A
// client can get here by more than one route, and the search keeps it from being entered, and
// later deleted, twice.
void kyDistManager::retireDebugClient(kyDistDebugClient* client)
{
    if (!client ||
        std::find(m_retiredDebugClients.begin(), m_retiredDebugClients.end(), client) != m_retiredDebugClients.end())
        return;
    kyRefPointer<kyDistNotification> shutdown(new kyDistNotification(KY_DIST_NOTIFY_SYSTEM_SHUTDOWN, nullptr));
    client->queueNotification(shutdown.get());
    m_retiredDebugClients.push_back(client);
}

// With wait false, a client that is busy dispatching is left for a later pass, so the manager loop
// is not held up. With wait true, the call stays until that dispatch has returned.
void kyDistManager::deleteRetiredDebugClients(bool wait)
{
    // While the thread runs, a client still initialized waits for its
    // shut-down (its destructor would wait for this thread); once stopped,
    // every one goes.
    const bool all = !isRunning();
    for (auto entry = m_retiredDebugClients.begin(); entry != m_retiredDebugClients.end();) {
        kyDistDebugClient* client = *entry;
        // A client inside its dispatch (its own hand-over or shut-down) is
        // deleted once that dispatch has returned.
        if ((!all && client->isInitialized()) || (!wait && client->isDispatching())) {
            ++entry;
            continue;
        }
        while (client->isDispatching())
            kyThread::kyDelayFunction(1);
        delete client;
        entry = m_retiredDebugClients.erase(entry);
    }
}

// The debug client joins the sessions it is told about and would otherwise keep them alive. When
// an application client leaves and the count drops to 1, the debug client is made to resign; its
// own message then brings the count to 0 and the session is removed.
void kyDistManager::resignDebugClientIfAlone(kyDistSession* session, kyDistClientInterface* client)
{
    kyDistDebugClient* debugClient = m_debugClient.load(std::memory_order_acquire);
    if (!debugClient || client == debugClient || session->getNumberOfClients() != 1 ||
        !session->isJoined(debugClient->getID()))
        return;
    // Timeout 0, because this runs on the manager thread, which has to carry out the resign
    // message itself and cannot wait for it.
    debugClient->resignSession(kyRefPointer<kyDistSession>(session), 0);
}
