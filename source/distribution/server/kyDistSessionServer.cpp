#include "kyDistSessionServer.h"

#include "kyDistCurrentInstance.h"
#include "kyDistError.h"
#include "kyDistEvent.h"
#include "kyDistManager.h"
#include "kyDistObject.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistServerEngine.h"
#include "kyDistServerImpl.h"
#include "kyDistSession.h"
#include "kyDistSessionObjectIterator.h"
#include "kyDistSessionServerEngine.h"
#include "kyDistTransaction.h"
#include "kySerializeString.h"
#include "kyThread.h"
#include "implementation/kyDistServerSupport.h"

#include <algorithm>

using namespace kyDistServerSupport;

namespace {

/// Per step: received messages handled, channel counts of priority and of
/// ordinary sends, objects of a transfer handed over.
constexpr unsigned int RECEIVED_PER_STEP = 20;
constexpr unsigned int PRIORITY_SEND_LIMIT = 20;
constexpr unsigned int SEND_LIMIT = 10;
constexpr unsigned int OBJECTS_PER_STEP = 10;
/// Received transactions kept to be restored into again, and the largest
/// body of one kept (a larger one's values are not held on to after use).
constexpr std::size_t KEPT_TRANSACTIONS = 1024;
constexpr unsigned int KEPT_BODY_BYTES = 4096;
/// The oldest kept transactions looked at for a free one.
constexpr std::size_t FREE_LOOKS = 8;
/// Ordinary messages waiting before the engine is woken for them.
constexpr unsigned int WAKE_THRESHOLD = 100;
constexpr unsigned int HEAVY_LOAD = 10000;
/// The shut-down's waits: steps of 100 ms, at most 200 of them.
constexpr unsigned int SHUTDOWN_STEP_MS = 100;
constexpr unsigned int SHUTDOWN_STEPS = 200;

/// Takes every message of a retired list and hands each to dispose.
template <class Dispose>
void takeRetired(std::atomic<kyDistSessionMessage*>& list, Dispose&& dispose)
{
    if (!list.load(std::memory_order_relaxed))
        return;
    kyDistSessionMessage* message = list.exchange(nullptr, std::memory_order_acquire);
    while (message) {
        kyDistSessionMessage* next = message->getNextRetired();
        dispose(message);
        message = next;
    }
}

void deleteAll(kyList<kyDistSessionMessage>& list)
{
    while (kyDistSessionMessage* message = list.removeFirst())
        delete message;
}

/// The name a kind names in the session prefix: the type name of events and
/// of objects added or handed over, else the object name.
kyString typeNameOf(kyReference* value)
{
    return value && value->getType() ? kyString(value->getType()->getName()) : kyString();
}

} // namespace

kyDistSessionServer::kyDistSessionServer(kyDistSession* session, kyDistServerPriority priority)
    : kyDistSessionServer(session, priority,
                          session && session->getManager() ? session->getManager()->getSessionServerEngine() : nullptr,
                          session && session->getManager() ? session->getManager()->getServerEngine() : nullptr)
{
}

kyDistSessionServer::kyDistSessionServer(kyDistSession* session, kyDistServerPriority priority,
                                         kyDistSessionServerEngine* engine, kyDistServerEngine* serverEngine)
    : m_outgoing(new MessageList), m_sending(new MessageList), m_incoming(new MessageList), m_engine(engine),
      m_sessionName(session ? session->getName() : kyString()), m_session(session), m_implementation(nullptr),
      m_serverEngine(serverEngine), m_manager(session ? session->getManager() : nullptr), m_updateRequestCount(0),
      m_updateType(KY_DIST_UPDATE_NONE), m_transferring(false), m_installed(false), m_refused(false),
      m_isServer(false), m_active(false), m_shutDown(false), m_incomingCount(0), m_priorityIncomingCount(0),
      m_sparesBusy(false)
{
    m_sentByEngine.store(nullptr, std::memory_order_relaxed);
    m_doneBySession.store(nullptr, std::memory_order_relaxed);
    // The queues' nodes are kept for reuse: every message passes through
    // two of them, and the lists trade places between the threads with
    // their free nodes (one thread at a time works on a list).
    for (MessageList* list : {m_outgoing, m_sending, m_incoming, &m_priorityOutgoing, &m_priorityIncoming})
        list->setNodeRecycling(true);
    m_handOver.reserve(RECEIVED_PER_STEP);
    // The engine sets the header gap again on installation; a server it
    // never installs reads and writes with the channel's gap all the same.
    if (m_engine && m_engine->getChannel())
        m_adapter.setHeaderSize(m_engine->getChannel()->getProtocolHeaderSize());
    // A sent message's prefix and body are many short writes; every use of
    // the adapter ends with setStore(nullptr), which settles the lengths.
    m_adapter.setInlineWrites(true);
    if (m_engine)
        m_engine->installServer(this);
    m_implementation = new kyDistServerImpl(getServerName(), priority);
    if (m_serverEngine)
        m_implementation->install(m_serverEngine);
    m_active.store(true, std::memory_order_release);
}

kyDistSessionServer::~kyDistSessionServer()
{
    shutdown();
    deleteRetired(m_sentByEngine);
    deleteRetired(m_doneBySession);
    deleteAll(*m_outgoing);
    deleteAll(*m_sending);
    deleteAll(*m_incoming);
    deleteAll(m_priorityOutgoing);
    deleteAll(m_priorityIncoming);
    delete m_outgoing;
    delete m_sending;
    delete m_incoming;
}

kyDistSessionServer::SpareMessages::~SpareMessages()
{
    while (kyDistSessionMessage* spare = m_top) {
        m_top = spare->getNextRetired();
        delete spare;
    }
}

kyDistSessionMessage* kyDistSessionServer::SpareMessages::take()
{
    kyDistSessionMessage* message = m_top;
    if (message) {
        m_top = message->getNextRetired();
        --m_count;
    }
    return message;
}

bool kyDistSessionServer::SpareMessages::keep(kyDistSessionMessage* message)
{
    if (m_count >= m_limit)
        return false;
    message->setNextRetired(m_top);
    m_top = message;
    ++m_count;
    return true;
}

// --- The session's operations ------------------------------------------------------

void kyDistSessionServer::sendEvent(kyDistEvent* event, const kyDistClientID& client)
{
    kyDistSessionMessage* message = makeMessage(KY_DIST_SESSION_EVENT);
    message->setEvent(event);
    message->setClient(client);
    message->setPriority(event && event->isHighPriority());
    sendServerMessage(message);
}

void kyDistSessionServer::addObject(kyDistObject* object, const kyDistClientID& client)
{
    queueRequest(request(KY_DIST_SESSION_ADD_OBJECT, object, client, false));
}

void kyDistSessionServer::removeObject(kyDistObject* object, const kyDistClientID& client)
{
    queueRequest(request(KY_DIST_SESSION_REMOVE_OBJECT, object, client, true));
}

void kyDistSessionServer::updateObject(kyDistTransaction* transaction, kyDistObject* object,
                                       const kyDistClientID& client)
{
    kyDistSessionMessage* message = request(KY_DIST_SESSION_UPDATE_OBJECT, object, client, true);
    message->setTransaction(transaction);
    queueRequest(message);
}

void kyDistSessionServer::removeAttributes(kyDistTransaction* transaction, kyDistObject* object,
                                           const kyDistClientID& client)
{
    kyDistSessionMessage* message = request(KY_DIST_SESSION_REMOVE_ATTRIBUTES, object, client, true);
    message->setTransaction(transaction);
    queueRequest(message);
}

void kyDistSessionServer::requestOwnership(const kyString& attribute, kyDistObject* object,
                                           const kyDistClientID& client)
{
    queueRequest(ownershipRequest(KY_DIST_SESSION_REQUEST_OWNERSHIP, attribute, object, client));
}

void kyDistSessionServer::dropOwnership(const kyString& attribute, kyDistObject* object, const kyDistClientID& client)
{
    queueRequest(ownershipRequest(KY_DIST_SESSION_DROP_OWNERSHIP, attribute, object, client));
}

void kyDistSessionServer::pullOwnership(const kyString& attribute, kyDistObject* object, const kyDistClientID& client)
{
    queueRequest(ownershipRequest(KY_DIST_SESSION_PULL_OWNERSHIP, attribute, object, client));
}

kyDistSessionMessage* kyDistSessionServer::request(unsigned int kind, kyDistObject* object,
                                                   const kyDistClientID& client, bool named)
{
    kyDistSessionMessage* message = makeMessage(kind);
    message->setObject(object);
    if (named && object)
        message->setObjectName(object->getName());
    message->setClient(client);
    return message;
}

kyDistSessionMessage* kyDistSessionServer::ownershipRequest(unsigned int kind, const kyString& attribute,
                                                            kyDistObject* object, const kyDistClientID& client)
{
    kyDistSessionMessage* message = request(kind, object, client, true);
    message->setExtraName(attribute);
    return message;
}

kyDistSessionMessage* kyDistSessionServer::makeMessage(unsigned int kind)
{
    kyDistSessionMessage* message = nullptr;
    if (holdSpares()) {
        message = m_spares.take();
        releaseSpares();
    }
    if (!message)
        return new kyDistSessionMessage(kind);
    message->reset(kind);
    return message;
}

void kyDistSessionServer::recycle(kyDistSessionMessage* message)
{
    // Released here, on the thread that let go of the record, as a delete
    // would have.
    message->reset(KY_DIST_SESSION_EVENT);
    if (holdSpares()) {
        const bool kept = m_spares.keep(message);
        releaseSpares();
        if (kept)
            return;
    }
    delete message;
}

void kyDistSessionServer::queueRequest(kyDistSessionMessage* message)
{
    if (isServer())
        sendSessionMessage(message);
    else
        sendServerMessage(message);
}

void kyDistSessionServer::sendServerMessage(kyDistSessionMessage* message)
{
    if (!message)
        return;
    const bool priority = message->hasPriority();
    unsigned int waiting = 0;
    {
        Hold hold(m_outgoingLock);
        if (priority) {
            m_priorityOutgoing.append(message);
        } else {
            m_outgoing->append(message);
            waiting = m_outgoing->getSize();
        }
    }
    // The first message of a quiet spell wakes the engine too: an idle
    // engine would otherwise leave it waiting for up to its 10 ms pass.
    if (m_engine && (priority || waiting == 1 || waiting > WAKE_THRESHOLD))
        m_engine->getWakeTrigger().fire();
    if (waiting == HEAVY_LOAD)
        kyMessage::message(KY_MESSAGE_DEBUG, "Heavy load on kyDistSessionServer::sendServerMessage");
}

void kyDistSessionServer::sendSessionMessage(kyDistSessionMessage* message)
{
    if (!message)
        return;
    if (!message->hasPriority()) {
        queueForSession(&message, 1);
        return;
    }
    {
        Hold hold(m_incomingLock);
        m_priorityIncoming.append(message);
        m_priorityIncomingCount.store(m_priorityIncoming.getSize(), std::memory_order_seq_cst);
    }
    if (m_manager.valid())
        m_manager->trigger();
}

void kyDistSessionServer::queueForSession(kyDistSessionMessage* const* messages, std::size_t count)
{
    unsigned int waiting = 0;
    bool heavy = false;
    {
        Hold hold(m_incomingLock);
        for (std::size_t i = 0; i < count; ++i) {
            m_incoming->append(messages[i]);
            heavy |= m_incoming->getSize() == HEAVY_LOAD;
        }
        waiting = m_incoming->getSize();
        m_incomingCount.store(waiting, std::memory_order_seq_cst);
    }
    // Likewise the first messages for the session wake an idle manager
    // (only a queue that was empty: the manager's pass takes the whole queue).
    if (waiting == count && m_manager.valid())
        m_manager->trigger();
    if (heavy)
        kyMessage::message(KY_MESSAGE_DEBUG, "Heavy load on kyDistSessionServer::sendSessionMessage");
}

void kyDistSessionServer::deliver(kyDistSessionMessage* message)
{
    if (m_collecting && !message->hasPriority()) {
        m_handOver.push_back(message);
        return;
    }
    handOver();
    sendSessionMessage(message);
}

void kyDistSessionServer::handOver()
{
    if (m_handOver.empty())
        return;
    queueForSession(m_handOver.data(), m_handOver.size());
    m_handOver.clear();
}

kyDistSessionMessage* kyDistSessionServer::getPriorityMessage()
{
    // Looked at without the lock first: a message queued after the look
    // wakes the session's thread, which comes back before it waits.
    if (m_priorityIncomingCount.load(std::memory_order_seq_cst) == 0)
        return nullptr;
    Hold hold(m_incomingLock);
    kyDistSessionMessage* message = m_priorityIncoming.removeFirst();
    m_priorityIncomingCount.store(m_priorityIncoming.getSize(), std::memory_order_seq_cst);
    return message;
}

bool kyDistSessionServer::takeSessionMessages(kyList<kyDistSessionMessage>*& list)
{
    if (!list || !list->isEmpty())
        return false;
    Hold hold(m_incomingLock);
    if (m_serverInstance.isNull())
        return false;
    std::swap(list, m_incoming);
    m_incomingCount.store(0, std::memory_order_seq_cst);
    return true;
}

kyDistInstanceID kyDistSessionServer::getServerInstance() const
{
    Hold hold(m_incomingLock);
    return m_serverInstance;
}

kyString kyDistSessionServer::getServerName() const
{
    return kyString("ss_") + m_sessionName;
}

unsigned int kyDistSessionServer::getPendingCount() const
{
    unsigned int count = 0;
    {
        Hold hold(m_outgoingLock);
        count = m_outgoing->getSize() + m_priorityOutgoing.getSize() + m_sending->getSize();
    }
    if (m_engine)
        count += m_engine->getChannelPendingData();
    return count;
}

void kyDistSessionServer::retire(std::atomic<kyDistSessionMessage*>& list, kyDistSessionMessage* message)
{
    kyDistSessionMessage* first = list.load(std::memory_order_relaxed);
    do
        message->setNextRetired(first);
    while (!list.compare_exchange_weak(first, message, std::memory_order_release, std::memory_order_relaxed));
}

void kyDistSessionServer::deleteRetired(std::atomic<kyDistSessionMessage*>& list)
{
    takeRetired(list, [](kyDistSessionMessage* message) { delete message; });
}

kyDistSessionMessage* kyDistSessionServer::makeEngineMessage(unsigned int kind)
{
    kyDistSessionMessage* message = m_engineSpares.take();
    if (!message)
        message = new kyDistSessionMessage(kind);
    else
        message->reset(kind);
    message->setEngineMade(true);
    return message;
}

void kyDistSessionServer::recycleEngineMessage(kyDistSessionMessage* message)
{
    message->reset(KY_DIST_SESSION_EVENT);
    if (!m_engineSpares.keep(message))
        delete message;
}

void kyDistSessionServer::recycleRetired(std::atomic<kyDistSessionMessage*>& list)
{
    takeRetired(list, [this](kyDistSessionMessage* message) { recycleEngineMessage(message); });
}

void kyDistSessionServer::releaseMessage(kyDistSessionMessage* message)
{
    if (!message)
        return;
    if (message->isEngineMade())
        retire(m_doneBySession, message);
    else
        recycle(message);
}

void kyDistSessionServer::deleteSentMessages()
{
    takeRetired(m_sentByEngine, [this](kyDistSessionMessage* message) { recycle(message); });
}

void kyDistSessionServer::deleteReleasedMessages()
{
    recycleRetired(m_doneBySession);
}

void kyDistSessionServer::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // Steps run only while the engine has this server: without them nothing
    // waited for here can change.
    const auto stepping = [this] { return m_engine && m_engine->isRunning() && isInstalled(); };
    if (m_implementation) {
        m_implementation->beginShutdown();
        kyThread::kyDelayFunction(SHUTDOWN_STEP_MS);
        unsigned int steps = 0;
        const auto waiting = [this] {
            return isServer() || m_transferring.load(std::memory_order_acquire) ||
                   m_updateRequestCount.load(std::memory_order_acquire) != 0;
        };
        for (; steps < SHUTDOWN_STEPS && waiting() && stepping(); ++steps)
            kyThread::kyDelayFunction(SHUTDOWN_STEP_MS);
        if (steps == SHUTDOWN_STEPS)
            kyMessage::message(sender(), WARNING_LEVEL,
                               "Session server shutdown timeout (m_active = %d, updating process ID = %d, entries = %d)",
                               static_cast<int>(isServer()), static_cast<int>(m_updatingInstance.getProcessID()),
                               static_cast<int>(m_updateRequestCount.load()));
    }
    kyThread::kyDelayFunction(SHUTDOWN_STEP_MS);
    if (m_engine)
        m_engine->uninstallServer(this);
    m_active.store(false, std::memory_order_release);
    if (m_implementation) {
        m_implementation->uninstall();
        delete m_implementation;
        m_implementation = nullptr;
    }
}

// --- Engine thread --------------------------------------------------------------------

void kyDistSessionServer::appendReceived(kyDistRemoteMessageSession* message)
{
    m_received.emplace_back(message);
}

bool kyDistSessionServer::step()
{
    if (!m_active.load(std::memory_order_acquire))
        return false;
    bool more = false;
    const std::size_t n = std::min<std::size_t>(RECEIVED_PER_STEP, m_received.size());
    {
        // The session gets this step's messages together when the step
        // ends, however it ends.
        struct Collecting
        {
            kyDistSessionServer* server;
            explicit Collecting(kyDistSessionServer* s) : server(s) { server->m_collecting = true; }
            ~Collecting()
            {
                server->m_collecting = false;
                server->handOver();
            }
        } collecting(this);
        for (std::size_t i = 0; i < n; ++i) {
            // The list's reference holds it: a message handling appends
            // (a retyped one) moves no element of the deque.
            kyDistRemoteMessageSession* first = m_received.front().get();
            if (!handleReceived(first))
                break; // it stays first: nothing that lets it through changes in this step
            m_received.pop_front();
        }
    }
    more |= !m_received.empty();

    bool known = false;
    {
        Hold hold(m_incomingLock);
        known = !m_serverInstance.isNull();
    }
    if (known) {
        more |= sendQueue(m_priorityOutgoing, true, PRIORITY_SEND_LIMIT);
        if (m_sending->isEmpty()) {
            Hold hold(m_outgoingLock);
            std::swap(m_sending, m_outgoing);
        }
        more |= sendQueue(*m_sending, false, SEND_LIMIT);
    }

    if (m_implementation) {
        m_notifications.clear();
        m_implementation->takeNotifications(m_notifications);
        for (const kyDistServerMessage& notification : m_notifications)
            handleNotification(notification);
        m_notifications.clear();
    }
    more |= transferStep();
    return more;
}

bool kyDistSessionServer::sendQueue(MessageList& queue, bool locked, unsigned int limit)
{
    unsigned int sum = 0;
    for (;;) {
        kyDistSessionMessage* message = nullptr;
        if (locked) {
            Hold hold(m_outgoingLock);
            message = queue.removeFirst();
        } else {
            message = queue.removeFirst();
        }
        if (!message)
            return false;
        const int sent = sendLocal(message);
        if (sent >= 0) {
            if (message->isEngineMade())
                recycleEngineMessage(message);
            else
                retire(m_sentByEngine, message);
            sum += static_cast<unsigned int>(sent);
        }
        if (sum >= limit)
            return true;
    }
}

int kyDistSessionServer::sendLocal(kyDistSessionMessage* message)
{
    const unsigned int kind = message->getKind();
    const bool server = isServer();
    // At the server, changes the session has not applied yet go back to it
    // (kinds 1 to 8, 10, 12 and 13); what it applied goes out to all.
    const bool toSession = (kind >= KY_DIST_SESSION_OBJECT_ADDED && kind <= KY_DIST_SESSION_REMOVE_ATTRIBUTES) ||
                           kind == KY_DIST_SESSION_REQUEST_OWNERSHIP || kind == KY_DIST_SESSION_DROP_OWNERSHIP ||
                           kind == KY_DIST_SESSION_PULL_OWNERSHIP;
    if (server && !message->isApplied() && toSession) {
        sendSessionMessage(message);
        return -1;
    }
    const unsigned char type = kyDistSessionMessage::getSentType(kind);
    if (type == 0)
        return 0;
    kyDistInstanceID destination;
    if (kind == KY_DIST_SESSION_EVENT) {
        if (message->getEvent())
            destination = message->getEvent()->getDestination();
    } else if (type == KY_DIST_SESSION_TYPE_DROP_OWNERSHIP || (!server && type != KY_DIST_SESSION_TYPE_OWNERSHIP_CHANGED)) {
        destination = getServerInstance();
    }
    return sendRemote(message, type, destination, message->getClient());
}

int kyDistSessionServer::sendRemote(kyDistSessionMessage* message, unsigned char type,
                                    const kyDistInstanceID& destination, const kyDistClientID& client)
{
    // The record of the last message is written again once the channel has
    // let go of it (a reliable channel keeps it for resends: a new one then).
    kyDistRemoteMessageSession* remote = m_sentRecord.get();
    if (!remote || !remote->renewSent(type)) {
        m_sentRecord = kyDistRemoteMessageSession::make(m_sessionName, KY_DIST_REMOTE_MESSAGE_SESSION, type);
        remote = m_sentRecord.get();
    }
    remote->setDestination(destination);
    remote->setSender(kyDistGetCurrentInstanceID());
    remote->setClient(client);
    kyDistObject* object = message->getObject();
    kyDistEvent* event = message->getEvent();
    switch (type) {
    case KY_DIST_SESSION_TYPE_EVENT:
        remote->setName(typeNameOf(event));
        remote->setPriority(event && event->isHighPriority() ? 1 : 0);
        break;
    case KY_DIST_SESSION_TYPE_OBJECT_ADDED:
    case KY_DIST_SESSION_TYPE_ADD_OBJECT:
    case KY_DIST_SESSION_TYPE_SYNCHRONIZE_OBJECT:
        remote->setName(typeNameOf(object));
        break;
    default:
        // Set from the name itself (a conditional between two strings would
        // copy it once more on the way), and only when it differs.
        if (const kyString* name = message->getObjectName() ? message->getObjectName()
                                   : object                   ? &object->getName()
                                                              : nullptr) {
            if (remote->getName() != *name)
                remote->setName(*name);
        } else {
            remote->setName(kyString());
        }
        break;
    }
    m_adapter.setStore(&remote->getFragments());
    remote->writePrefix(m_adapter);
    bool written = true;
    switch (type) {
    case KY_DIST_SESSION_TYPE_EVENT:
        written = event && event->store(&m_adapter);
        break;
    case KY_DIST_SESSION_TYPE_OBJECT_ADDED:
    case KY_DIST_SESSION_TYPE_ADD_OBJECT:
    case KY_DIST_SESSION_TYPE_SYNCHRONIZE_OBJECT:
        // store holds the object's lock: the manager thread may change it meanwhile.
        written = object && object->store(&m_adapter);
        break;
    case KY_DIST_SESSION_TYPE_OBJECT_UPDATED:
    case KY_DIST_SESSION_TYPE_UPDATE_OBJECT:
    case KY_DIST_SESSION_TYPE_ATTRIBUTES_REMOVED:
    case KY_DIST_SESSION_TYPE_REMOVE_ATTRIBUTES:
        written = message->getTransaction() && message->getTransaction()->store(&m_adapter);
        break;
    case KY_DIST_SESSION_TYPE_REQUEST_OWNERSHIP:
    case KY_DIST_SESSION_TYPE_DROP_OWNERSHIP:
    case KY_DIST_SESSION_TYPE_OWNERSHIP_CHANGED:
    case KY_DIST_SESSION_TYPE_PULL_OWNERSHIP:
        kySerializeString(message->getExtraName() ? *message->getExtraName() : kyString()).write(&m_adapter);
        break;
    default:
        break;
    }
    if (!written || m_adapter.hasError()) {
        const kyString error = m_adapter.hasError() ? m_adapter.getError() : kyString();
        m_adapter.setStore(nullptr);
        kyDistSetLastError(KY_DIST_ERROR_REMOTE_MESSAGE_SERIALIZE_FAILED, KY_DIST_ERROR_LEVEL_WARNING, error);
        kyDistReportLastError(true);
        return 0;
    }
    m_adapter.setStore(nullptr);
    return m_engine ? m_engine->send(remote) : 0;
}

bool kyDistSessionServer::handleReceived(kyDistRemoteMessageSession* message)
{
    const bool server = isServer();
    const bool toAll = message->getDestination().isNull();
    switch (message->getMessageType()) {
    case KY_DIST_SESSION_TYPE_EVENT:
        return receiveEvent(message);
    case KY_DIST_SESSION_TYPE_OBJECT_ADDED:
        return server ? retype(message, KY_DIST_SESSION_TYPE_ADD_OBJECT)
                      : receiveObject(message, KY_DIST_SESSION_OBJECT_ADDED);
    case KY_DIST_SESSION_TYPE_ADD_OBJECT:
        if (server)
            return receiveObject(message, KY_DIST_SESSION_ADD_OBJECT);
        return toAll || forward(message);
    case KY_DIST_SESSION_TYPE_OBJECT_UPDATED:
        return server ? retype(message, KY_DIST_SESSION_TYPE_UPDATE_OBJECT)
                      : receiveTransaction(message, KY_DIST_SESSION_OBJECT_UPDATED);
    case KY_DIST_SESSION_TYPE_UPDATE_OBJECT:
        if (server)
            return receiveTransaction(message, KY_DIST_SESSION_UPDATE_OBJECT);
        return toAll || forward(message);
    case KY_DIST_SESSION_TYPE_OBJECT_REMOVED:
        return server ? retype(message, KY_DIST_SESSION_TYPE_REMOVE_OBJECT)
                      : receiveName(message, KY_DIST_SESSION_OBJECT_REMOVED);
    case KY_DIST_SESSION_TYPE_REMOVE_OBJECT:
        if (server)
            return receiveName(message, KY_DIST_SESSION_REMOVE_OBJECT);
        return toAll || forward(message);
    case KY_DIST_SESSION_TYPE_ATTRIBUTES_REMOVED:
        return server ? retype(message, KY_DIST_SESSION_TYPE_REMOVE_ATTRIBUTES)
                      : receiveTransaction(message, KY_DIST_SESSION_ATTRIBUTES_REMOVED);
    case KY_DIST_SESSION_TYPE_REMOVE_ATTRIBUTES:
        if (server)
            return receiveTransaction(message, KY_DIST_SESSION_REMOVE_ATTRIBUTES);
        return toAll || forward(message);
    case KY_DIST_SESSION_TYPE_REQUEST_OWNERSHIP:
        if (server || toAll)
            return receiveOwnership(message, KY_DIST_SESSION_REQUEST_OWNERSHIP);
        return forward(message);
    case KY_DIST_SESSION_TYPE_DROP_OWNERSHIP:
        return receiveOwnership(message, KY_DIST_SESSION_DROP_OWNERSHIP);
    case KY_DIST_SESSION_TYPE_OWNERSHIP_CHANGED:
        return receiveOwnership(message, KY_DIST_SESSION_OWNERSHIP_CHANGED);
    case KY_DIST_SESSION_TYPE_PULL_OWNERSHIP:
        if (server || toAll)
            return receiveOwnership(message, KY_DIST_SESSION_PULL_OWNERSHIP);
        return forward(message);
    case KY_DIST_SESSION_TYPE_SYNCHRONIZE_OBJECT:
        return server ? retype(message, KY_DIST_SESSION_TYPE_ADD_OBJECT)
                      : receiveObject(message, KY_DIST_SESSION_OBJECT_TRANSFERRED);
    default:
        return true;
    }
}

bool kyDistSessionServer::retype(kyDistRemoteMessageSession* message, unsigned char type)
{
    message->setMessageType(type);
    if (!message->getPriority() || !handleReceived(message))
        appendReceived(message);
    return true;
}

bool kyDistSessionServer::forward(kyDistRemoteMessageSession* message)
{
    const kyDistInstanceID server = getServerInstance();
    if (server.isNull())
        return false;
    message->setDestination(server);
    if (m_engine)
        m_engine->send(message);
    return true;
}

bool kyDistSessionServer::openBody(kyDistRemoteMessageSession* message)
{
    m_adapter.setStore(&message->getFragments());
    return m_adapter.setPosition(message->getBodyPosition());
}

bool kyDistSessionServer::dropUnparsed(kyDistRemoteMessageSession* message)
{
    const kyString error = m_adapter.hasError() ? m_adapter.getError() : kyString("Session message body is incomplete");
    m_adapter.setStore(nullptr);
    kyDistSetLastError(KY_DIST_ERROR_REMOTE_MESSAGE_PARSE_FAILED, KY_DIST_ERROR_LEVEL_WARNING,
                       kyString::str("Session '%s', type %d: %s", m_sessionName,
                                     static_cast<int>(message->getMessageType()), error));
    kyDistReportLastError(true);
    return true;
}

kyDistSessionMessage* kyDistSessionServer::receivedMessage(kyDistRemoteMessageSession* message, unsigned int kind)
{
    kyDistSessionMessage* local = makeEngineMessage(kind);
    local->setClient(message->getClient());
    return local;
}

bool kyDistSessionServer::receiveEvent(kyDistRemoteMessageSession* message)
{
    // Events of a class this process has no factory for are dropped.
    if (!m_manager.valid() || !m_manager->getEventType(message->getName()))
        return true;
    kyRefPointer<kyDistEvent> event(m_manager->getEvent(message->getName()));
    if (!event.valid())
        return true;
    event->clear();
    if (!openBody(message) || !event->restore(&m_adapter) || m_adapter.hasError())
        return dropUnparsed(message);
    m_adapter.setStore(nullptr);
    event->setDestination(message->getDestination());
    event->setSource(message->getSender());
    kyDistSessionMessage* local = receivedMessage(message, KY_DIST_SESSION_EVENT);
    if (message->getPriority()) {
        event->setHighPriority();
        local->setPriority(true);
    }
    local->setEvent(event.get());
    deliver(local);
    return true;
}

bool kyDistSessionServer::receiveObject(kyDistRemoteMessageSession* message, unsigned int kind)
{
    if (!m_manager.valid())
        return true;
    kyRefPointer<kyDistObject> object(m_manager->getObject(message->getName(), kyString()));
    if (!object.valid())
        return true;
    object->clear();
    if (!openBody(message) || !object->restore(&m_adapter) || m_adapter.hasError() || object->getName().isEmpty())
        return dropUnparsed(message);
    m_adapter.setStore(nullptr);
    kyDistSessionMessage* local = receivedMessage(message, kind);
    local->setObject(object.get());
    deliver(local);
    return true;
}

kyDistSessionServer::KeptTransactions::~KeptTransactions()
{
    for (kyDistTransaction* transaction : m_ring)
        transaction->unref();
}

void kyDistSessionServer::KeptTransactions::renew(std::size_t i)
{
    if (i != 0)
        std::swap(m_ring[index(i)], m_ring[m_start]);
    m_start = index(1);
}

void kyDistSessionServer::KeptTransactions::add(kyDistTransaction* transaction)
{
    // The newest sits just before the start: inserted there, the start
    // moves one on with the elements behind it.
    transaction->ref();
    m_ring.insert(m_ring.begin() + static_cast<std::ptrdiff_t>(m_start), transaction);
    m_start = m_ring.size() == 1 ? 0 : m_start + 1;
}

void kyDistSessionServer::KeptTransactions::replaceOldest(kyDistTransaction* transaction)
{
    transaction->ref();
    m_ring[m_start]->unref();
    m_ring[m_start] = transaction;
    m_start = index(1);
}

void kyDistSessionServer::KeptTransactions::dropNewest()
{
    const std::size_t newest = index(m_ring.size() - 1);
    m_ring[newest]->unref();
    m_ring.erase(m_ring.begin() + static_cast<std::ptrdiff_t>(newest));
    if (newest < m_start)
        --m_start;
    if (m_start == m_ring.size())
        m_start = 0;
}

kyDistTransaction* kyDistSessionServer::receivedTransaction()
{
    // The session applies the messages in the order they came, so the
    // oldest transaction is the first to be free again; the count's acquire
    // load orders the other threads' last uses before the restore here.
    // A few behind it are looked at too: one the application or a
    // notification still holds would otherwise keep every later one from
    // being reused until the kept ones are all taken.
    const std::size_t looked = std::min<std::size_t>(m_receivedTransactions.size(), FREE_LOOKS);
    for (std::size_t i = 0; i < looked; ++i) {
        kyDistTransaction* transaction = m_receivedTransactions.at(i);
        if (transaction->getRef() != 1)
            continue;
        // The oldest takes its place: the free one goes to the back.
        m_receivedTransactions.renew(i);
        return transaction;
    }
    // One still held (a notification or the application may keep it) is let
    // go once the others would wait behind it.
    kyDistTransaction* transaction = new kyDistTransaction();
    if (m_receivedTransactions.size() >= KEPT_TRANSACTIONS)
        m_receivedTransactions.replaceOldest(transaction);
    else
        m_receivedTransactions.add(transaction);
    return transaction;
}

bool kyDistSessionServer::receiveTransaction(kyDistRemoteMessageSession* message, unsigned int kind)
{
    if (message->getName().isEmpty() || !openBody(message))
        return dropUnparsed(message);
    kyDistTransaction* transaction = receivedTransaction();
    if (!transaction->restoreReplacing(&m_adapter) || m_adapter.hasError())
        return dropUnparsed(message);
    const bool large = m_adapter.getPosition() > message->getBodyPosition() + KEPT_BODY_BYTES;
    m_adapter.setStore(nullptr);
    kyDistSessionMessage* local = receivedMessage(message, kind);
    local->setObjectName(message->getName());
    local->setTransaction(transaction);
    // A large one goes once the session is done with it (the message
    // holds it now).
    if (large)
        m_receivedTransactions.dropNewest();
    deliver(local);
    return true;
}

bool kyDistSessionServer::receiveName(kyDistRemoteMessageSession* message, unsigned int kind)
{
    if (message->getName().isEmpty())
        return dropUnparsed(message);
    kyDistSessionMessage* local = receivedMessage(message, kind);
    local->setObjectName(message->getName());
    deliver(local);
    return true;
}

bool kyDistSessionServer::receiveOwnership(kyDistRemoteMessageSession* message, unsigned int kind)
{
    if (message->getName().isEmpty() || !openBody(message))
        return dropUnparsed(message);
    kySerializeString text;
    text.read(&m_adapter);
    const kyString& attribute = text;
    if (m_adapter.hasError() || attribute.isEmpty())
        return dropUnparsed(message);
    m_adapter.setStore(nullptr);
    kyDistSessionMessage* local = receivedMessage(message, kind);
    local->setObjectName(message->getName());
    local->setExtraName(attribute);
    deliver(local);
    return true;
}

void kyDistSessionServer::handleNotification(const kyDistServerMessage& notification)
{
    switch (notification.getType()) {
    case KY_DIST_SERVER_INSTANCE_LEFT:
    case KY_DIST_SERVER_INSTANCE_TIMEOUT: {
        kyDistSessionMessage* gone = makeEngineMessage(KY_DIST_SESSION_INSTANCE_GONE);
        kyDistClientID client;
        client.setInstance(notification.getInstance());
        gone->setClient(client);
        sendSessionMessage(gone);
        break;
    }
    case KY_DIST_SERVER_ACTIVE_INSTANCE: {
        const kyDistInstanceID& instance = notification.getInstance();
        const bool server = !instance.isNull() && instance == kyDistGetCurrentInstanceID();
        {
            Hold hold(m_incomingLock);
            m_serverInstance = instance;
            m_isServer.store(server, std::memory_order_release);
        }
        if (server)
            kyMessage::message(sender(), DEBUG_LEVEL, "I'm the server of session %s", m_sessionName.getString());
        else if (!instance.isNull())
            kyMessage::message(sender(), DEBUG_LEVEL, "%s is the server of session %s",
                               instance.asString().getString(), m_sessionName.getString());
        else
            kyMessage::message(sender(), DEBUG_LEVEL, "There is no server of session %s", m_sessionName.getString());
        break;
    }
    case KY_DIST_SERVER_SYNCHRONIZE_REQUESTED:
        requestUpdate(notification.getInstance(), KY_DIST_UPDATE_SYNCHRONIZE);
        break;
    case KY_DIST_SERVER_UPDATE_REQUESTED:
        requestUpdate(notification.getInstance(), KY_DIST_UPDATE_UPDATE);
        break;
    default:
        break;
    }
}

void kyDistSessionServer::requestUpdate(const kyDistInstanceID& instance, unsigned int type)
{
    kyMessage::message(sender(), DEBUG_LEVEL, "Update (type %d) requested to (%d)", static_cast<int>(type),
                       static_cast<int>(instance.getProcessID()));
    const kyDistInstanceUpdate request(instance, type);
    if (std::find(m_updateRequests.begin(), m_updateRequests.end(), request) != m_updateRequests.end())
        return;
    if (m_transferring.load(std::memory_order_acquire) &&
        request == kyDistInstanceUpdate(m_updatingInstance, m_updateType))
        return;
    m_updateRequests.push_back(request);
    m_updateRequestCount.store(static_cast<unsigned int>(m_updateRequests.size()), std::memory_order_release);
}

bool kyDistSessionServer::transferStep()
{
    if (!m_objectsToSend.empty()) {
        const unsigned char type = m_updateType == KY_DIST_UPDATE_SYNCHRONIZE ? KY_DIST_SESSION_TYPE_SYNCHRONIZE_OBJECT
                                                                              : KY_DIST_SESSION_TYPE_ADD_OBJECT;
        unsigned int sent = 0;
        kyDistSessionMessage carrier(KY_DIST_SESSION_OBJECT_TRANSFERRED);
        while (sent < OBJECTS_PER_STEP && !m_objectsToSend.empty()) {
            carrier.setObject(m_objectsToSend.front().get());
            m_objectsToSend.pop_front();
            sendRemote(&carrier, type, m_updatingInstance, kyDistClientID());
            ++sent;
        }
        carrier.setObject(nullptr);
        if (m_objectsToSend.empty())
            endTransfer();
        return sent == OBJECTS_PER_STEP;
    }
    if (m_updateRequests.empty())
        return false;
    const kyDistInstanceUpdate request = m_updateRequests.front();
    m_updateRequests.pop_front();
    m_updatingInstance = request.getInstance();
    m_updateType = request.getType();
    m_transferring.store(true, std::memory_order_release);
    m_updateRequestCount.store(static_cast<unsigned int>(m_updateRequests.size()), std::memory_order_release);
    kyMessage::message(sender(), DEBUG_LEVEL, "Start update (type %d) to (%d)", static_cast<int>(m_updateType),
                       static_cast<int>(m_updatingInstance.getProcessID()));
    if (m_session) {
        kyDistSessionObjectIterator walk{kyRefPointer<kyDistSession>(m_session)};
        while (kyDistObject* object = walk())
            m_objectsToSend.emplace_back(object);
    }
    if (m_objectsToSend.empty())
        endTransfer();
    return !m_objectsToSend.empty() || !m_updateRequests.empty();
}

void kyDistSessionServer::endTransfer()
{
    if (m_implementation) {
        if (m_updateType == KY_DIST_UPDATE_SYNCHRONIZE)
            m_implementation->endSynchronize(m_updatingInstance);
        else
            m_implementation->endUpdate(m_updatingInstance);
    }
    kyMessage::message(sender(), DEBUG_LEVEL, "End update (type %d) to (%d)", static_cast<int>(m_updateType),
                       static_cast<int>(m_updatingInstance.getProcessID()));
    m_updatingInstance.setNull();
    m_updateType = KY_DIST_UPDATE_NONE;
    m_transferring.store(false, std::memory_order_release);
}
