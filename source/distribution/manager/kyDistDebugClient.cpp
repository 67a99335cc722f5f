/*
 * Reports what a manager's sessions, objects and events do to a monitor program over a local pipe.
 * The periodic tick drives the connection: it connects, announces the process and, from then on,
 * reads control messages. A start message leads to the session subscription, from which the
 * callbacks go on to subscribe to objects, attributes and events. Callbacks and replies share one
 * buffer and adapter, so a frame has to be finished by sendMessage before the next beginMessage. A
 * stop message or a lost monitor ends this client for good and asks the manager for a new one,
 * which begins unconnected.
 */
#include "kyDistDebugClient.h"

#include "kyDistBuiltInNames.h"
#include "kyDistCurrentInstance.h"
#include "kyDistDebugNotification.h"
#include "kyDistEvent.h"
#include "kyDistInstanceID.h"
#include "kyDistManager.h"
#include "kyDistNotificationSetIterator.h"
#include "kyDistObject.h"
#include "kyDistObjectAttribute.h"
#include "kyDistTransaction.h"
#include "kyHostInfo.h"
#include "kyMessage.h"
#include "kyPipe.h"
#include "kySerializeAdapterMemory.h"
#include "kyUniqueString.h"
#include "platform/kyPlatformDistProcess.h"

#include <algorithm>

namespace {

const kyString& debugClientSender()
{
    static const kyString sender("TolvaneDistribution");
    return sender;
}

constexpr kyMessageLevel kDebugClientWarning = static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);

// Message types of the monitor protocol that are not debug reports.
constexpr unsigned char kTypeConnected = 0;
// Debug reports travel in the same type byte, as the low eight bits of their
// kyDistDebugMessageType. A new number here must differ from those, or the monitor cannot tell the
// two apart.
constexpr unsigned char kTypeClient = 3;
constexpr unsigned char kTypeNewSession = 5;
constexpr unsigned char kTypeRemoveSession = 6;
constexpr unsigned char kTypeEvent = 9;
constexpr unsigned char kTypeNewObject = 10;
constexpr unsigned char kTypeRemoveObject = 11;
constexpr unsigned char kTypeAttributes = 13;
constexpr unsigned char kTypeRemoveAttributes = 14;
constexpr unsigned char kTypeUniqueStrings = 25;
// Control messages of the monitor.
constexpr unsigned char kControlStart = 1;
constexpr unsigned char kControlStop = 2;
constexpr unsigned int kHeaderSize = 5;
// Identifiers below are the base library's built-in unique strings.
constexpr unsigned int kFirstSharedUniqueId = 500;

} // namespace

const kyString& kyDistDebugClient::getPipeName()
{
    static const kyString name("ky_dist_dbg");
    return name;
}

// The adapter writes straight into m_buffer, so the buffer has to be declared, and thereby built,
// before it. initialize comes last because ticks and callbacks may begin on the client's thread
// before the constructor returns; by then the members must be ready.
kyDistDebugClient::kyDistDebugClient(kyDistManager* manager)
    : kyDistClientInterface(kyUniqueString(KY_DIST_ID_DEBUG_CLIENT)), m_pipe(new kyPipe()), m_started(false),
      m_running(false), m_ended(false), m_buffer(new unsigned char[kBufferSize]),
      m_adapter(new kySerializeAdapterMemory(m_buffer.get(), kBufferSize)), m_processID(kyPlatformDistProcessID()),
      m_skip(0)
{
    initialize(1.0, kPoolIdentifier, false, manager);
}

// The client leaves the manager while its overrides and its buffer still exist; once this body
// ends, a late callback would reach the base class only. The pipe is closed after that, when no
// report can be under way.
kyDistDebugClient::~kyDistDebugClient()
{
    uninitialize(false);
    if (m_pipe->isConnected())
        m_pipe->disconnect(false);
}

// Until this flag is set onClientTick returns at once, so a client the manager has not installed
// opens no connection.
void kyDistDebugClient::run()
{
    m_running.store(true, std::memory_order_release);
}

// --- Writing messages ------------------------------------------------------------

void kyDistDebugClient::beginMessage()
{
    // An overflow in the previous message leaves the adapter in its error state, which would make
    // sendMessage drop this one too.
    m_adapter->setError(kyString());
    m_adapter->reset(nullptr, 0);
    m_adapter->move(kHeaderSize);
}

void kyDistDebugClient::sendMessage(unsigned char type)
{
    if (m_adapter->hasError()) {
        // Sent cut short, the monitor would read the next frame from inside
        // this one.
        kyMessage::message(debugClientSender(), kDebugClientWarning,
                           "Debug message of type %d does not fit into the debug buffer and is dropped",
                           static_cast<int>(type));
        m_adapter->setError(kyString());
        return;
    }
    // The position is also the frame length, because the body started behind the header. It has to
    // be read before the adapter is rewound to fill in the header. A body holding one string of
    // three characters ends at 5 + 4 = 9, so the header becomes 0, 0, 0, 9 and the type.
    const unsigned int length = m_adapter->getCurrentPos();
    m_adapter->reset(nullptr, 0);
    writeU32(length);
    writeByte(type);
    m_pipe->writePipe(m_buffer.get(), length);
}

void kyDistDebugClient::writeByte(unsigned char value)
{
    m_adapter->write(value);
}

// Only the low 16 bits are written, high byte first: 500 (0x01F4) becomes 01 F4.
void kyDistDebugClient::writeU16(unsigned int value)
{
    const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    m_adapter->write(bytes, 2);
}

void kyDistDebugClient::writeU32(unsigned int value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    m_adapter->write(bytes, 4);
}

// Strings carry no length; the zero byte ends them, so a text of three characters takes four
// bytes.
void kyDistDebugClient::writeString(const kyString& text)
{
    m_adapter->write(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
    m_adapter->write(static_cast<unsigned char>(0));
}

void kyDistDebugClient::writeClientID(const kyDistClientID& client)
{
    writeString(client.getName());
    writeU32(client.getInstance().getProcessID());
    writeU32(client.getInstance().getMachineID());
}

// Layout: a two-byte count, then a name for each entry, followed by its value when values is set.
void kyDistDebugClient::writeSet(const kyDistNotificationSet& set, bool values)
{
    // The count is written over its place once the entries are written.
    const unsigned int countAt = m_adapter->getCurrentPos();
    writeU16(0);
    unsigned int count = 0;
    kyDistNotificationSetIterator walk(set);
    while (kyDistNotificationData* entry = walk()) {
        writeString(entry->getAttributeName());
        if (values)
            kyDynamicType(entry->getAttributeValue()).write(m_adapter.get());
        ++count;
    }
    // After an overflow the count does not matter, as sendMessage drops the frame. A count above
    // 65,535 does not fit the field, which then stays 0.
    if (count > 0xFFFF || m_adapter->hasError())
        return;
    m_buffer[countAt] = static_cast<unsigned char>(count >> 8);
    m_buffer[countAt + 1] = static_cast<unsigned char>(count);
}

// Layout of a table: a two-byte count, then identifier and text of each entry. The count sits
// directly behind the header, so it can be patched in the buffer just before the message goes out.
void kyDistDebugClient::sendUniqueStrings()
{
    unsigned int count = 0;
    beginMessage();
    writeU16(0);
    // The counter is wider than the identifiers: a 16-bit one would wrap from 65,535 to 0 and the
    // loop would not end.
    for (unsigned int id = kFirstSharedUniqueId; id <= 0xFFFF; ++id) {
        const unsigned short shortId = static_cast<unsigned short>(id);
        if (kyUniqueString::isFreeId(shortId))
            continue;
        const kyUniqueString text(shortId);
        // Two bytes of identifier, the text and its zero byte: a text of 10 characters needs 13.
        // With count still 0 the message is not split, since a text too long for an empty message
        // would not fit the next one either; sendMessage then drops it.
        const unsigned int entrySize = 2 + text.length() + 1;
        if (count > 0 && m_adapter->getCurrentPos() + entrySize > kBufferSize) {
            m_buffer[kHeaderSize] = static_cast<unsigned char>(count >> 8);
            m_buffer[kHeaderSize + 1] = static_cast<unsigned char>(count);
            sendMessage(kTypeUniqueStrings);
            count = 0;
            beginMessage();
            writeU16(0);
        }
        writeU16(id);
        writeString(text);
        ++count;
    }
    if (count == 0)
        return;
    m_buffer[kHeaderSize] = static_cast<unsigned char>(count >> 8);
    m_buffer[kHeaderSize + 1] = static_cast<unsigned char>(count);
    sendMessage(kTypeUniqueStrings);
}

// Sends the clients collected by onDebugMessage, which gathers them even before a monitor has
// asked for reports.
void kyDistDebugClient::sendReplay()
{
    for (const auto* node = m_clients.getFirstNode(); node; node = node->m_next) {
        beginMessage();
        writeClientID(node->m_item->getClientID());
        writeU32(node->m_item->getPoolId());
        sendMessage(kTypeClient);
    }
}

// --- The monitor's control messages ----------------------------------------------

void kyDistDebugClient::readControl()
{
    // The remainder of an overlong message may arrive over several ticks. With 12 bytes to skip
    // and 5 pending, 5 are read and thrown away, m_skip becomes 7 and the method returns, so that
    // body bytes are not taken for a header.
    if (m_skip > 0) {
        const unsigned int pending = m_pipe->pendingBytes();
        unsigned int skipped = 0;
        while (skipped < std::min(pending, m_skip)) {
            const unsigned int got =
                m_pipe->readPipe(m_buffer.get(), std::min<unsigned int>(std::min(pending, m_skip) - skipped, kBufferSize), false);
            if (got == 0)
                break;
            skipped += got;
        }
        m_skip -= skipped;
        if (m_skip > 0)
            return;
    }
    // Waiting for a whole header keeps the tick from starting on a message that has only partly
    // arrived.
    if (m_pipe->pendingBytes() < kHeaderSize)
        return;
    unsigned char header[kHeaderSize];
    unsigned int got = 0;
    // A read may deliver fewer bytes than asked for, so the header is gathered piece by piece.
    while (got < kHeaderSize) {
        const unsigned int n = m_pipe->readPipe(header + got, kHeaderSize - got, true);
        if (n == 0)
            return;
        got += n;
    }
    const unsigned int length = (static_cast<unsigned int>(header[0]) << 24) |
                                (static_cast<unsigned int>(header[1]) << 16) |
                                (static_cast<unsigned int>(header[2]) << 8) | header[3];
    if (length != kHeaderSize) {
        kyMessage::message(debugClientSender(), kDebugClientWarning, "Unexpected debug message length");
        // The rest of the frame is skipped (within the buffer's size), so
        // that the next read starts at the next frame.
        if (length > kHeaderSize)
            m_skip = std::min<unsigned int>(length - kHeaderSize, kBufferSize);
    }
    handleControl(header[4]);
}

// Start is ignored when already started and stop when not, so a repeated message neither
// subscribes twice nor replaces the client twice.
void kyDistDebugClient::handleControl(unsigned char type)
{
    if (type == kControlStart) {
        if (!isStarted())
            start();
        return;
    }
    if (type == kControlStop) {
        if (isStarted())
            handOver();
        return;
    }
    kyMessage::message(debugClientSender(), kDebugClientWarning, "Unexpected debug message type");
}

// Session callbacks run on this same thread, after this tick has returned. The string tables and
// the known clients therefore reach the monitor before the first session report.
void kyDistDebugClient::start()
{
    subscribeSessions(true, 0);
    m_started.store(true, std::memory_order_release);
    sendUniqueStrings();
    sendReplay();
}

// The manager reference is taken before uninitialize and held for the call after it.
// Uninitializing makes the manager drop this client as its debug client; were it still installed,
// debug mode would count as enabled and enableDebug would return without a new client.
void kyDistDebugClient::handOver()
{
    m_started.store(false, std::memory_order_release);
    kyRefPointer<kyDistManager> manager(getManager());
    uninitialize(false);
    m_ended.store(true, std::memory_order_release);
    if (manager.valid())
        manager->enableDebug(true);
}

void kyDistDebugClient::onClientTick()
{
    if (!isRunning() || hasEnded())
        return;
    if (m_pipe->isConnected())
        readControl();
    // readControl may just have handled a stop message. An ended client must not go on to connect,
    // because its successor will.
    if (hasEnded() || m_pipe->isConnected())
        return;
    if (isStarted()) {
        // The monitor went away.
        handOver();
        return;
    }
    if (!m_pipe->connect(getPipeName(), false, KY_PIPE_CONNECTION_LOCAL, 1, kyString()))
        return;
    // The greeting is sent once per connection and lets the monitor identify the process. No
    // report follows until a start message is read, on a later tick at the earliest.
    const kyDistInstanceID& instance = kyDistGetCurrentInstanceID();
    kyDistManager* manager = getManager();
    beginMessage();
    writeU32(instance.getProcessID());
    writeU32(instance.getMachineID());
    writeString(getHostInfo().name);
    writeU32(m_processID);
    writeString(manager ? manager->getName() : kyString());
    sendMessage(kTypeConnected);
}

// --- Notifications -----------------------------------------------------------------

void kyDistDebugClient::onDebugMessage(kyDistDebugNotification* report)
{
    const kyDistDebugMessageType type = report->getDebugMessageType();
    const kyDistClientID* client = report->getClientID();
    // The list is kept up to date whether or not a monitor is listening, so that sendReplay can
    // name clients that came earlier.
    if (type == KY_DIST_DEBUG_CLIENT_INITIALIZED && client)
        m_clients.append(new kyDistDebugManagerClient(*client, static_cast<int>(report->getDebugPoolId())));
    else if (type == KY_DIST_DEBUG_CLIENT_UNINITIALIZED && client) {
        for (auto* node = m_clients.getFirstNode(); node; node = node->m_next) {
            if (node->m_item->getClientID() == *client) {
                m_clients.remove(node->m_item);
                break;
            }
        }
    }
    if (!isStarted())
        return;
    // Absent fields are left out without a marker. The monitor has to know from the message type
    // which ones to expect, and their order here is part of the protocol.
    beginMessage();
    if (!report->getDebugSessionName().isEmpty())
        writeString(report->getDebugSessionName());
    if (kyType* classType = report->getDebugClassType())
        writeString(kyString(classType->getName()));
    if (!report->getDebugObjectName().isEmpty())
        writeString(report->getDebugObjectName());
    if (!report->getDebugAttributeName().isEmpty())
        writeString(report->getDebugAttributeName());
    if (client)
        writeClientID(*client);
    if (const kyDistDebugClientList* clients = report->getDebugClients()) {
        writeU16(clients->getSize());
        for (const auto* node = clients->getFirstNode(); node; node = node->m_next)
            writeClientID(*node->m_item);
    }
    sendMessage(static_cast<unsigned char>(type & 0xFF));
}

// The join is queued ahead of the subscriptions, which concern a session this client must belong
// to. From here on objects and events of the session arrive through the other callbacks.
void kyDistDebugClient::onNewSession(kyDistSession* session)
{
    if (!session)
        return;
    kyRefPointer<kyDistSession> held(session);
    joinSession(held, 0);
    subscribeEvents(kyDistEvent::getClassType(), held, 0);
    subscribeObjects(kyDistObject::getClassType(), held, true, 0);
    beginMessage();
    writeString(session->getName());
    writeByte(session->isGlobal() ? 1 : 0);
    sendMessage(kTypeNewSession);
}

void kyDistDebugClient::onRemoveSession(kyDistSession* session)
{
    if (!session)
        return;
    beginMessage();
    writeString(session->getName());
    sendMessage(kTypeRemoveSession);
}

void kyDistDebugClient::onNewObject(kyDistObject* object, kyDistSession* session)
{
    if (!object || !session)
        return;
    kyRefPointer<kyDistObject> held(object);
    // Attribute changes are subscribed before the present names are collected. An attribute added
    // in between is then announced through onNewAttributes instead of being missed.
    subscribeAttributes(held, false, -1);
    // The transaction only carries names for the subscription; 0.0 fills the value each entry
    // needs. The object's lock covers the walk alone and is released before the request is made.
    kyRefPointer<kyDistTransaction> names(new kyDistTransaction());
    object->lock();
    kyDictIterator<kyString, kyDistObjectAttribute> walk(object->getAttributes());
    while (kyDictEntry<kyString, kyDistObjectAttribute>* entry = walk.next())
        names->setAttributeValue(entry->getItem()->getName(), kyDynamicType(0.0));
    object->unLock();
    subscribeAttributeValue(names, held, false, 0);
    beginMessage();
    writeString(session->getName());
    writeString(kyString(object->getType()->getName()));
    object->store(m_adapter.get());
    sendMessage(kTypeNewObject);
}

void kyDistDebugClient::onRemoveObject(kyDistObject* object, kyDistSession* session)
{
    if (!object || !session)
        return;
    beginMessage();
    writeString(session->getName());
    writeString(object->getName());
    sendMessage(kTypeRemoveObject);
}

// Type 13 carries names and values, type 14 names only, so the type also decides what writeSet
// puts into the body.
void kyDistDebugClient::sendSet(unsigned char type, const kyDistNotificationSet& set, kyDistObject* object,
                                kyDistSession* session)
{
    if (!object || !session)
        return;
    beginMessage();
    writeString(session->getName());
    writeString(object->getName());
    writeSet(set, type == kTypeAttributes);
    sendMessage(type);
}

void kyDistDebugClient::onUpdateAttributes(const kyDistNotificationSet& set, kyDistObject* object,
                                           kyDistSession* session)
{
    sendSet(kTypeAttributes, set, object, session);
}

// New attributes are subscribed first, so that later changes arrive as well, and are then sent as
// an ordinary type 13 update.
void kyDistDebugClient::onNewAttributes(const kyDistNotificationSet& set, kyDistObject* object,
                                        kyDistSession* session)
{
    if (!object || !session)
        return;
    subscribeAttributeValue(set, kyRefPointer<kyDistObject>(object), false, 0);
    onUpdateAttributes(set, object, session);
}

void kyDistDebugClient::onRemoveAttributes(const kyDistNotificationSet& set, kyDistObject* object,
                                           kyDistSession* session)
{
    sendSet(kTypeRemoveAttributes, set, object, session);
}

void kyDistDebugClient::onEvent(kyDistEvent* event)
{
    if (!event)
        return;
    kyDistSession* session = event->getSession();
    beginMessage();
    writeString(session ? session->getName() : kyString());
    writeString(kyString(event->getType()->getName()));
    event->store(m_adapter.get());
    sendMessage(kTypeEvent);
}

void kyDistDebugClient::onSystemShutdown()
{
    m_clients.clear();
    m_started.store(false, std::memory_order_release);
    // The manager deletes the client once this dispatch has returned:
    // deleting it here would leave the dispatch running on freed memory.
    m_ended.store(true, std::memory_order_release);
}
