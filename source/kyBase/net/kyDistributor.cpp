#include "kyDistributor.h"

#include "kyBodyGuard.h"
#include "kyDistributorWork.h"
#include "kyError.h"
#include "kyHostAddress.h"
#include "kyHostInfo.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kyModule.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterTCP.h"
#include "kyThread.h"
#include "kyThreadData.h"
#include "kyTime.h"

#include "implementation/kySdkSender.h"

#include <cstring>

KY_DEFINE_TYPE(kyDistributor, kyReference);

namespace {

constexpr unsigned int kDistributorDefaultMaxPayload = 512u * 1024u * 1024u;
/// The pause between two passes of the service loop, in milliseconds.
constexpr unsigned int kDistributorPassMs = 10;
/// Records without byte block and value hold at most a few strings of at
/// most 65,535 bytes: a longer payload of theirs is not a frame.
constexpr unsigned int kDistributorPlainRecordMax = 4u * 65536u;

unsigned long long distributorBigEndian64(const unsigned char* bytes)
{
    unsigned long long value = 0;
    for (unsigned int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

unsigned int distributorBigEndian32(const unsigned char* bytes)
{
    return (static_cast<unsigned int>(bytes[0]) << 24) | (static_cast<unsigned int>(bytes[1]) << 16) |
           (static_cast<unsigned int>(bytes[2]) << 8) | bytes[3];
}

/// Codes whose payload carries neither a byte block nor a value (and the
/// codes without record): a frame mark inside such a payload means the frame
/// was cut short and the next one starts there.
bool distributorPlainRecord(unsigned int command)
{
    switch (command) {
    case KY_DISTRIBUTOR_SERVER_ID:
    case KY_DISTRIBUTOR_PING_REQUEST:
    case KY_DISTRIBUTOR_PING_REPLY:
    case KY_DISTRIBUTOR_FILE_INFO:
    case KY_DISTRIBUTOR_FILE_REQUEST:
    case KY_DISTRIBUTOR_QUERY_CAPABILITY:
    case KY_DISTRIBUTOR_TIME:
    case KY_DISTRIBUTOR_ALIVE:
    case KY_DISTRIBUTOR_CONFIGURATION:
    case KY_DISTRIBUTOR_START_WORKING:
    case KY_DISTRIBUTOR_WORKING_STARTED:
        return true;
    default:
        return false;
    }
}

/// The offset of the first frame mark in bytes, or count when there is none.
unsigned int distributorFindMark(const unsigned char* bytes, unsigned int count)
{
    const unsigned char first = static_cast<unsigned char>(KY_DISTRIBUTOR_FRAME_MARK >> 56);
    for (unsigned int i = 0; i + 8 <= count; ++i)
        if (bytes[i] == first && distributorBigEndian64(bytes + i) == KY_DISTRIBUTOR_FRAME_MARK)
            return i;
    return count;
}

kyString distributorUserKey(const kyString& key, const kyString& defaultValue)
{
    return kyKeyDatabase::getDefaultUserKey(key, defaultValue, kyString(), 0, 1);
}

/// The payload of one frame over the adapter it arrives on: reads pass
/// through to that adapter and stop at the payload's end, so a large
/// payload is read once, straight into its record. Every byte of the
/// payload is readable when the window is made.
class kyDistributorPayloadWindow : public kySerializeAdapter
{
public:
    kyDistributorPayloadWindow(kySerializeAdapter* inner, unsigned int length) : m_inner(inner), m_left(length) {}

    /// Drops what the handler left of the payload.
    void skipRest()
    {
        while (m_left) {
            const unsigned int skipped = m_inner->read(nullptr, m_left);
            if (!skipped)
                break;
            m_left -= skipped;
        }
    }

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;
    void write_imp(unsigned char /*value*/) override {}
    unsigned char read_imp() override
    {
        if (!m_left) {
            setError("Read past the end of a frame");
            return 0;
        }
        --m_left;
        return m_inner->read();
    }
    unsigned int read_imp(unsigned char* data, unsigned int len) override
    {
        const unsigned int n = len < m_left ? len : m_left;
        const unsigned int got = n ? m_inner->read(data, n) : 0;
        m_left -= got;
        return got;
    }
    unsigned int length_imp() override { return m_left; }

private:
    kySerializeAdapter* m_inner;
    unsigned int m_left;
};

} // namespace

// --- Received files ----------------------------------------------------------------

kyDistributorFileData::kyDistributorFileData() : m_arrival(0.0) {}

kyDistributorFileData::~kyDistributorFileData() = default;

// --- Construction ---------------------------------------------------------------------

kyDistributor::kyDistributor(const kyString& name, const kyString& comment)
    : kyService(name, comment),
      kySerializeURLManagerInterface(),
      m_serviceId(kyGUID::generateGUID()),
      m_boostStart(0.0),
      m_boostDuration(0.0),
      m_maxPayload(kDistributorDefaultMaxPayload),
      m_pendingLifetime(60.0),
      m_registered(false),
      m_serviceThread(0),
      m_payload(4096)
{
}

kyDistributor::~kyDistributor()
{
    // Work items keep a plain pointer to the node: they end first.
    if (m_workers.valid())
        m_workers->stop(true);
    unregisterURLManager();
    m_workers = nullptr;
    setConnection(nullptr);
    setChannel(nullptr);
    kyBodyGuard guard(m_fileLock);
    m_pendingFiles.clear();
}

kyRefPointer<kySerializeAdapter> kyDistributor::getConnection() const
{
    // Built from the pointer: a copy of the holder would clone an adapter
    // that asks for deep copies.
    kyBodyGuard guard(m_connectionLock);
    return kyRefPointer<kySerializeAdapter>(m_connection.get());
}

kyRefPointer<kySerializeAdapter> kyDistributor::getChannel() const
{
    // Built from the pointer: a copy of the holder would clone an adapter
    // that asks for deep copies.
    kyBodyGuard guard(m_connectionLock);
    return kyRefPointer<kySerializeAdapter>(m_channel.get());
}

kyRefPointer<kyBatchManager> kyDistributor::getWorkers() const
{
    kyBodyGuard guard(m_connectionLock);
    return kyRefPointer<kyBatchManager>(m_workers.get());
}

void kyDistributor::setConnection(kySerializeAdapter* connection)
{
    kyRefPointer<kySerializeAdapter> old;
    {
        kyBodyGuard guard(m_connectionLock);
        old = m_connection;
        m_connection = connection;
    }
    // The old adapter is released outside the lock.
}

void kyDistributor::setChannel(kySerializeAdapter* channel)
{
    kyRefPointer<kySerializeAdapter> old;
    kyBodyGuard guard(m_connectionLock);
    old = m_channel;
    m_channel = channel;
}

kyString kyDistributor::getServiceDirectory() const
{
    return getPath();
}

// --- The loop ----------------------------------------------------------------------------

void kyDistributor::process(const kyArgumentParser& arguments, bool asService)
{
    if (arguments.hasOption("debug"))
        kyMessage::setMessageLevel(KY_MESSAGE_DEBUG);
    m_configURL = arguments.getOptionValue("config", m_configURL, 0, 1);
    if (!m_configURL.isEmpty() && !kyKeyDatabase::setLocalRegistry(m_configURL))
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Failed to set config file '%s'", m_configURL);
    // Dynamic values that carry the node (work arguments) count references
    // on it; the hold keeps a node that lives on the stack from being
    // deleted by them.
    ref();
    m_serviceThread.store(kyThreadDataImplementation::currentThreadID());
    if (onInitialize(arguments, asService)) {
        registerURLManager();
        unsigned int counter = 0;
        // The pass counter paces the alive and ping frames and the expiry of
        // pending files: it counts 10 ms pauses. A pause that received data
        // ends early counts only once 10 ms have passed since the last one
        // counted; the passes in between do not repeat the paced work.
        double counted = kyTime::systemSeconds();
        bool due = true;
        while (isRunning()) {
            if (!pollCommands(getChannel().get()))
                break;
            const bool boost = getResponseBoostDuration() > 0.0;
            kyRefPointer<kySerializeAdapter> connection = getConnection();
            if (connection.valid()) {
                bool result;
                if (connection->hasError()) {
                    kyMessage::message(kySdkSender(), KY_MESSAGE_NOTICE, "%s", connection->getError());
                    setConnection(nullptr);
                    result = onLostConnection();
                } else {
                    result = pollCommands(connection.get());
                    // A connection at the end of its stream (the server
                    // closed it, or a read timed out) is lost as well.
                    if (result && !connection->isActive() && getConnection().get() == connection.get()) {
                        kyMessage::message(kySdkSender(), KY_MESSAGE_NOTICE, "Connection closed: %s",
                                           connection->getURL());
                        setConnection(nullptr);
                        result = onLostConnection();
                    }
                }
                if (!result)
                    break;
                if (boost)
                    continue;
                if (due && counter % 100 == 0)
                    sendAlive();
                if (due && counter % 1000 == 0)
                    sendPing();
            } else if (boost) {
                continue;
            }
            if (due && counter % 100 == 0)
                expirePendingFiles();
            // The pause ends early when a "tcp:" connection has bytes to take.
            kySerializeAdapterTCP* tcp = connection.valid() && connection->isActive()
                                             ? dynamic_cast<kySerializeAdapterTCP*>(connection.get())
                                             : nullptr;
            if (!tcp)
                kyThread::kyDelayFunction(kDistributorPassMs);
            const bool early = tcp && tcp->waitForData(kDistributorPassMs);
            const double now = kyTime::systemSeconds();
            due = !early || now - counted >= kDistributorPassMs / 1000.0;
            if (due) {
                ++counter;
                counted = now;
            }
        }
        unregisterURLManager();
        onUninitialize();
    }
    // No work item may run on after the body.
    kyRefPointer<kyBatchManager> workers = getWorkers();
    if (workers.valid())
        workers->stop(true);
    m_serviceThread.store(0);
    unrefNoDelete();
}

bool kyDistributor::onInitialize(const kyArgumentParser& arguments, bool /*asService*/)
{
    const kyString channelURL = arguments.getOptionValue(
        "communication_url", distributorUserKey("distributor/communication/url", "udp::65432?blocking=no"), 0, 1);
    kySerializeAdapter* channel = kySerializeAdapter::getURLAdapter(channelURL, KY_SERIALIZE_INPUT, 0, kyString());
    setChannel(channel);
    if (!channel) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Failed to open communication channel (%s)", channelURL);
        return false;
    }
    long long count =
        arguments.getOptionValue("workers", distributorUserKey("distributor/capabilities/workers", "1"), 0, 1).num();
    // Without a thread received work would never run.
    if (count < 1)
        count = 1;
    if (count > 1024)
        count = 1024;
    kyRefPointer<kyBatchManager> workers(new kyBatchManager(static_cast<unsigned int>(count)));
    {
        kyBodyGuard guard(m_connectionLock);
        m_workers = workers;
    }
    if (!workers.valid()) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Failed to create batch manager");
        return false;
    }
    return true;
}

void kyDistributor::onUninitialize()
{
    kyModule::unLoadModules();
}

// --- Frames ------------------------------------------------------------------------------------

bool kyDistributor::pollCommands(kySerializeAdapter* adapter)
{
    if (!adapter || adapter->hasError())
        return false;
    const unsigned int maxPayload = m_maxPayload.load();
    // A frame comes from a peer: one whose record cannot be read (a value
    // of a kind no reader knows, say) or whose handler fails with the
    // system's error is dropped with that error's text, never thrown past
    // the service thread and with it the process.
    auto dispatch = [this](unsigned int command, unsigned int length, kySerializeAdapter* payload) {
        try {
            return onCommand(command, length, payload);
        } catch (const kyBaseError& error) {
            kyMessage::message(kySdkSender(), KY_MESSAGE_NOTICE, "Dropped command %d: %s", command,
                               error.getErrorString());
            return true;
        }
    };
    while (adapter->length() >= KY_DISTRIBUTOR_HEADER_SIZE) {
        unsigned char header[KY_DISTRIBUTOR_HEADER_SIZE];
        if (adapter->read(header, KY_DISTRIBUTOR_HEADER_SIZE) != KY_DISTRIBUTOR_HEADER_SIZE)
            return true;
        if (distributorBigEndian64(header) != KY_DISTRIBUTOR_FRAME_MARK) {
            // Not a frame here: slide on by one byte.
            adapter->pushBack(header + 1, KY_DISTRIBUTOR_HEADER_SIZE - 1);
            continue;
        }
        const unsigned int command = distributorBigEndian32(header + 8);
        const unsigned int length = distributorBigEndian32(header + 12);
        const bool plain = distributorPlainRecord(command);
        if (length > maxPayload || (plain && length > kDistributorPlainRecordMax)) {
            // A length no frame has: this mark is not the start of a frame.
            adapter->pushBack(header + 1, KY_DISTRIBUTOR_HEADER_SIZE - 1);
            continue;
        }
        const unsigned int available = adapter->length();
        if (plain) {
            const unsigned int n = available < length ? available : length;
            m_payload.setSize(n);
            if (n && adapter->read(m_payload.getData(), n) != n)
                return true;
            const unsigned int mark = distributorFindMark(m_payload.getData(), n);
            if (mark < n) {
                // The frame was cut short: drop it and go on at the next mark.
                adapter->pushBack(m_payload.getData() + mark, n - mark);
                continue;
            }
            if (n < length) {
                if (n)
                    adapter->pushBack(m_payload.getData(), n);
                adapter->pushBack(header, KY_DISTRIBUTOR_HEADER_SIZE);
                return true;
            }
        } else {
            if (available < length) {
                adapter->pushBack(header, KY_DISTRIBUTOR_HEADER_SIZE);
                return true;
            }
            // The handler reads the payload where it arrived, and no further.
            kyDistributorPayloadWindow window(adapter, length);
            const bool result = dispatch(command, length, &window);
            window.skipRest();
            if (!result)
                return false;
            continue;
        }
        bool result;
        {
            // The handler sees the payload alone.
            kySerializeAdapterMemory payload(length ? m_payload.getData() : nullptr, length);
            result = dispatch(command, length, &payload);
        }
        if (!result)
            return false;
    }
    return true;
}

bool kyDistributor::onCommand(unsigned int command, unsigned int length, kySerializeAdapter* adapter)
{
    switch (command) {
    case KY_DISTRIBUTOR_SERVER_ID: {
        kyDistributorCommandServerId record;
        record.read(adapter);
        return onServerId(&record);
    }
    case KY_DISTRIBUTOR_PING_REQUEST: {
        kyDistributorCommandPingRequest record;
        record.read(adapter);
        return onPingRequest(&record);
    }
    case KY_DISTRIBUTOR_PING_REPLY: {
        kyDistributorCommandPingReply record;
        record.read(adapter);
        return onPingReply(&record);
    }
    case KY_DISTRIBUTOR_FILE_INFO: {
        kyDistributorCommandFileInfo record;
        record.read(adapter);
        return onFileInfo(&record);
    }
    case KY_DISTRIBUTOR_FILE_DATA: {
        kyDistributorCommandFileData record;
        record.read(adapter);
        return onFileData(&record);
    }
    case KY_DISTRIBUTOR_QUERY_CAPABILITY: {
        kyDistributorCommandQueryCapability record;
        record.read(adapter);
        return onQueryCapability(&record);
    }
    case KY_DISTRIBUTOR_TIME: {
        kyDistributorCommandTime record;
        record.read(adapter);
        return onTime(&record);
    }
    case KY_DISTRIBUTOR_WORK: {
        kyDistributorCommandWork record;
        record.read(adapter);
        return onWork(&record);
    }
    case KY_DISTRIBUTOR_CONFIGURATION: {
        kyDistributorCommandConfiguration record;
        record.read(adapter);
        return onConfiguration(&record);
    }
    case KY_DISTRIBUTOR_DATA_REQUEST: {
        kyDistributorCommandDataRequest record;
        record.read(adapter);
        return onDataRequest(&record);
    }
    case KY_DISTRIBUTOR_DATA: {
        kyDistributorCommandData record;
        record.read(adapter);
        return onData(&record);
    }
    case KY_DISTRIBUTOR_START_WORKING:
        return onStartWorking();
    default:
        kyMessage::message(kySdkSender(), KY_MESSAGE_NOTICE, "Unknown command (len:%d)", length);
        adapter->seek(static_cast<long long>(length), KY_ORIGIN_CURRENT);
        return true;
    }
}

// --- Handlers --------------------------------------------------------------------------------------

bool kyDistributor::onServerId(kyDistributorCommandServerId* record)
{
    if (!record)
        return false;
    if (getConnection().valid())
        return true;
    // A key file a server named is dropped before anyone is admitted again:
    // the keys that admit servers come from local files only.
    if (!m_serverConfigURL.isEmpty()) {
        m_serverConfigURL.clear();
        kyKeyDatabase::setLocalRegistry(m_configURL);
    }
    if (!distributorUserKey(kyString("distributor/connection/") + record->serverName, "no").yesNo())
        return true;
    if (record->protocol != KY_DISTRIBUTOR_PROTOCOL)
        return true;
    bool authorized = false;
    for (int i = 1; i <= 9 && !authorized; ++i) {
        const kyString key = kyString::formatString("connection/authorized/url[%d]", i);
        if (kyKeyDatabase::getUserKey(key, kyString(), 0, 1) == record->serverURL)
            authorized = true;
    }
    if (!authorized || record->serverURL.isEmpty())
        return true;
    if (!kyKeyDatabase::getUserKey(kyString("connection/") + record->serverName, kyString(), 0, 1).yesNo())
        return true;
    kySerializeAdapter* connection =
        kySerializeAdapter::getURLAdapter(record->serverURL, KY_SERIALIZE_INPUT, 0, kyString());
    if (!connection)
        return true;
    kyRefPointer<kySerializeAdapter> hold(connection);
    setConnection(connection);
    if (!onNewConnection())
        return false;
    kyMessage::message(kySdkSender(), KY_MESSAGE_NOTICE, "Connected with %s", record->serverURL);
    if (connection->hasError()) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_NOTICE, "%s", connection->getError());
        setConnection(nullptr);
        return onLostConnection();
    }
    return true;
}

void kyDistributor::fillPingReply(kyDistributorCommandPingReply& reply)
{
    reply.protocol = KY_DISTRIBUTOR_PROTOCOL;
    reply.typeName = kyString(getType()->getName());
    reply.hostAddress = getLocalHostAddress().asString();
    reply.hostName = getHostInfo().name;
    reply.senderId = m_serviceId;
}

bool kyDistributor::onPingRequest(kyDistributorCommandPingRequest* record)
{
    if (!record)
        return false;
    if (record->senderId == m_serviceId)
        return true;
    kyDistributorCommandPingReply reply;
    fillPingReply(reply);
    sendDistributorCommand(KY_DISTRIBUTOR_PING_REPLY, &reply, false);
    return true;
}

bool kyDistributor::onPingReply(kyDistributorCommandPingReply* record)
{
    if (!record)
        return false;
    if (record->senderId == m_serviceId)
        return true;
    kyMessage::message(kySdkSender(), KY_MESSAGE_DEBUG, "Reply from a '%s' at %s (%s) : protocol %d",
                       record->typeName, record->hostAddress, record->hostName, record->protocol);
    return true;
}

bool kyDistributor::onQueryCapability(kyDistributorCommandQueryCapability* record)
{
    if (!record)
        return false;
    // An answer that cannot go out (no connection) does not end the node.
    if (record->capability == KY_CAPS_ALL || record->capability == KY_CAPS_WORKERS)
        sendCapsWorkers();
    return true;
}

bool kyDistributor::onTime(kyDistributorCommandTime* record)
{
    if (!record)
        return false;
    const double now = kyTime::systemSeconds();
    double newTime;
    if (record->echoTime == 0.0)
        newTime = record->referenceTime + record->firstOffset + record->secondOffset;
    else
        newTime = record->referenceTime + (now - record->echoTime);
    kyTime::setTime(newTime, false);
    record->echoTime = now;
    {
        kyBodyGuard guard(m_boostLock);
        m_boostDuration = 0.1;
        m_boostStart = kyTime::systemSeconds();
    }
    sendDistributorCommand(KY_DISTRIBUTOR_TIME, record, true);
    return true;
}

bool kyDistributor::onWork(kyDistributorCommandWork* record)
{
    if (!record)
        return false;
    kyRefPointer<kyBatchManager> workers = getWorkers();
    kyRefPointer<kyDistributorWork> work(new kyDistributorWork(*record));
    work->m_service = this;
    if (workers.valid())
        workers->addWork(work.get(), true, KY_BATCH_WORK_ROUND_ROBIN, nullptr);
    return true;
}

bool kyDistributor::onConfiguration(kyDistributorCommandConfiguration* record)
{
    if (!record)
        return false;
    // The file must lie under the service directory, whatever "relative" says.
    kyString path;
    if (!getLocalFilePath(record->url, false, path))
        return true;
    if (!kyKeyDatabase::setLocalRegistry(path)) {
        kyMessage::message(kySdkSender(), KY_MESSAGE_WARNING, "Failed to set config file '%s'", path);
        return true;
    }
    m_serverConfigURL = path;
    return true;
}

bool kyDistributor::onStartWorking()
{
    sendDistributorCommand(KY_DISTRIBUTOR_WORKING_STARTED, nullptr, true);
    return true;
}

bool kyDistributor::onDataRequest(kyDistributorCommandDataRequest* /*record*/)
{
    return true;
}

bool kyDistributor::onData(kyDistributorCommandData* /*record*/)
{
    return true;
}

bool kyDistributor::onNewConnection()
{
    return true;
}

bool kyDistributor::onLostConnection()
{
    return true;
}

// --- Sending ---------------------------------------------------------------------------------------------

bool kyDistributor::sendDistributorCommand(kyDistributorCommand command, kySerializeData* record, bool onConnection)
{
    kyRefPointer<kySerializeAdapter> adapter = onConnection ? getConnection() : getChannel();
    return kySendDistributorCommand(adapter.get(), command, record);
}

bool kyDistributor::sendAlive()
{
    return sendDistributorCommand(KY_DISTRIBUTOR_ALIVE, nullptr, true);
}

bool kyDistributor::sendPing()
{
    kyDistributorCommandPingReply reply;
    fillPingReply(reply);
    return sendDistributorCommand(KY_DISTRIBUTOR_PING_REPLY, &reply, true);
}

bool kyDistributor::sendCapsWorkers()
{
    kyRefPointer<kyBatchManager> workers = getWorkers();
    if (!workers.valid())
        return false;
    kyDistributorCommandCapability record;
    record.capability = KY_CAPS_WORKERS;
    record.value = kyDynamicType(static_cast<double>(workers->getThreadCount()));
    return sendDistributorCommand(KY_DISTRIBUTOR_CAPABILITY, &record, true);
}

bool kyDistributor::sendData(const kyString& name, const kyGUID& id, const kyDynamicType& value)
{
    kyDistributorCommandData record;
    record.name = name;
    record.id = id;
    record.value = value;
    sendDistributorCommand(KY_DISTRIBUTOR_DATA, &record, true);
    return true;
}

bool kyDistributor::sendDataRequest(const kyString& name, const kyGUID& id, const kyDynamicType& value)
{
    kyDistributorCommandDataRequest record;
    record.name = name;
    record.id = id;
    record.value = value;
    sendDistributorCommand(KY_DISTRIBUTOR_DATA_REQUEST, &record, true);
    return true;
}

// --- Response boost ----------------------------------------------------------------------------------------

double kyDistributor::getResponseBoostDuration()
{
    kyBodyGuard guard(m_boostLock);
    const double left = m_boostStart + m_boostDuration - kyTime::systemSeconds();
    return left > 0.0 ? left : 0.0;
}

void kyDistributor::setResponseBoostDuration(const double& seconds)
{
    kyBodyGuard guard(m_boostLock);
    m_boostDuration = seconds;
    m_boostStart = seconds == 0.0 ? 0.0 : kyTime::systemSeconds();
}
