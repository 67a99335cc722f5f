/*
 * Joins two processes by one TCP socket arranged over UDP datagrams, then moves bytes through it.
 * A creator waits for an open request, answers it, waits for the opener's ack, announces a
 * listening port from a process-wide pool and accepts the opener; the opener plays the other half
 * and connects to that port. createPipe and openPipe skip the datagrams and use a given TCP port.
 * The socket in use is m_connection, guarded by m_pipeLock. The reader thread in process() watches
 * it, passes data to subscribers and reconnects if that is enabled.
 */
#include "kyPipe.h"

#include "implementation/kySdkSender.h"
#include "kyBodyGuard.h"
#include "kyGUID.h"
#include "kyHostAddress.h"
#include "kyMessage.h"
#include "kyPipeProtocol.h"
#include "kyQueue.h"
#include "kySerializeAdapterQueue.h"
#include "kySocket.h"
#include "kySocketAddress.h"
#include "kyTime.h"

#include <string>
#include <unordered_map>

KY_DEFINE_TYPE(kyPipe, kySerializeAdapter);
KY_DEFINE_TYPE(kyPipeWriter, kyBatchWork);

namespace {

/// The process-wide pool of TCP ports that named creators hand out.
struct PipePortPool
{
    kyMutex lock;
    unsigned short start = 7000;
    unsigned short range = 1000;
    bool allocated = false;
    // First in, first out: a port that is given back waits behind the free ones, so the port that
    // has been free longest is taken next.
    kyQueue<unsigned short> queue{KY_QUEUE_FIFO, 100};
};

PipePortPool& pipePortPool()
{
    // Never destroyed: pipes may disconnect during the process's exit.
    static PipePortPool* s_pool = new PipePortPool;
    return *s_pool;
}

/// Takes the front port, filling the pool first (highest port first); while
/// it is empty, waits in 20 ms steps. 0 when stop says so meanwhile.
template <class Stop>
unsigned short pipePortTake(const Stop& stop)
{
    PipePortPool& pool = pipePortPool();
    pool.lock.waitLock();
    if (!pool.allocated) {
        // With the defaults the queue is filled with 7999, 7998 and so on down to 7000.
        for (unsigned int i = 0; i < pool.range; ++i)
            pool.queue.push(static_cast<unsigned short>(pool.start + pool.range - 1u - i));
        pool.allocated = true;
    }
    while (pool.queue.isEmpty()) {
        // The lock is released before stop() is asked. The stop test takes the pipe's own lock,
        // and disconnect takes the pool lock while it holds the pipe's lock, so asking with the
        // pool locked could deadlock. Releasing it also lets other pipes give ports back during
        // the pause.
        pool.lock.unLock();
        if (stop())
            return 0;
        kyThread::kyDelayFunction(20);
        pool.lock.waitLock();
    }
    const unsigned short port = pool.queue.pop();
    pool.lock.unLock();
    return port;
}

void pipePortGiveBack(unsigned short port)
{
    PipePortPool& pool = pipePortPool();
    kyBodyGuard guard(pool.lock);
    pool.queue.push(port);
}

/// The highest open-request counter a creator of this process answered, per
/// opener id.
struct PipeOpenerRecord
{
    kyMutex lock;
    std::unordered_map<std::string, unsigned int> counters;
};

PipeOpenerRecord& pipeOpenerRecord()
{
    static PipeOpenerRecord* s_record = new PipeOpenerRecord;
    return *s_record;
}

/// Whether an open request with counter is answered: not below the counter
/// recorded for the opener; a higher one becomes the record.
bool pipeOpenerAccepts(const kyString& openerID, unsigned int counter)
{
    PipeOpenerRecord& record = pipeOpenerRecord();
    kyBodyGuard guard(record.lock);
    const std::string key(openerID.getString(), openerID.length());
    auto found = record.counters.find(key);
    const unsigned int recorded = found == record.counters.end() ? 0u : found->second;
    // An equal counter is accepted because an opener repeats its request with the same counter
    // until it is answered. With 3 on record, 3 passes, 2 is refused as outdated, and 4 passes and
    // becomes the record.
    if (counter < recorded)
        return false;
    if (counter > recorded)
        record.counters[key] = counter;
    return true;
}

kyHostAddress pipeLoopback()
{
    return kyHostAddress(127, 0, 0, 1);
}

kyHostAddress pipeLoopbackBroadcast()
{
    return kyHostAddress(127, 255, 255, 255);
}

bool pipeIsLoopback(const kyHostAddress& address)
{
    // The whole 127.x.x.x block counts, not just 127.0.0.1.
    return address.getHostAddressType() == KY_HOST_ADDRESS_TYPE_IPV4 && (address.asULong() >> 24) == 127u;
}

/// The broadcast address datagrams for an interface go to.
kyHostAddress pipeBroadcastOf(const kyHostAddress& interface)
{
    if (!interface.isValid() || pipeIsLoopback(interface))
        return pipeLoopbackBroadcast();
    // The probe socket is bound to the interface only to ask for its broadcast address, and it
    // ends with this function. If it cannot be created or bound, the loopback broadcast is used
    // instead.
    kySocket probe;
    if (!probe.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM) || !probe.bind(kySocketAddress(interface, 0)))
        return pipeLoopbackBroadcast();
    return probe.getBroadcastAddress();
}

/// A datagram socket with broadcast and address reuse on, a buffer that
/// takes any datagram whole, bound to address.
bool pipeOpenDatagram(kySocket& socket, const kySocketAddress& address)
{
    if (!socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM))
        return false;
    // Address reuse has to be set before the bind to have an effect on it. It is what lets several
    // waiting creators on one machine bind the same command port.
    if (!socket.setOption(KY_SOCKET_OPTION_BROADCAST, kyDynamicType(1.0)) ||
        !socket.setOption(KY_SOCKET_OPTION_REUSE_ADDRESS, kyDynamicType(1.0)))
        return false;
    socket.setReceiveBufferSize(65536, 0);
    return socket.bind(address);
}

/// The local address a pipe of kind binds its ephemeral sockets (openers'
/// datagrams, TCP sockets) to.
kyHostAddress pipeLocalAddress(unsigned char kind, const kyString& interface)
{
    if (kind == KY_PIPE_CONNECTION_BROADCAST)
        return kyHostAddress(0u);
    // The interface text goes through the address constructor, so a host name is resolved here as
    // well.
    if (kind == KY_PIPE_CONNECTION_NIC)
        return kyHostAddress(interface);
    return pipeLoopback();
}

kySocketAddress pipeBindAddress(unsigned char kind, const kyString& interface, unsigned short port)
{
    if (kind == KY_PIPE_CONNECTION_BROADCAST)
        return kySocketAddress(port);
    return kySocketAddress(pipeLocalAddress(kind, interface), port);
}

/// Where a waiting creator's port-8101 socket is bound (see kyPipeConnection).
kySocketAddress pipeCreatorDatagramAddress(unsigned char kind, const kyString& interface)
{
    if (kind == KY_PIPE_CONNECTION_BROADCAST)
        return kySocketAddress(KY_PIPE_COMMAND_PORT);
    if (kind == KY_PIPE_CONNECTION_NIC)
        return kySocketAddress(pipeBroadcastOf(kyHostAddress(interface)), KY_PIPE_COMMAND_PORT);
    return kySocketAddress(pipeLoopbackBroadcast(), KY_PIPE_COMMAND_PORT);
}

/// The broadcast target of a socket's datagrams, port 8101.
kySocketAddress pipeBroadcastTarget(kySocket& socket)
{
    const kyHostAddress bound = socket.getBindAddress().getHostAddress();
    if (pipeIsLoopback(bound))
        return kySocketAddress(pipeLoopbackBroadcast(), KY_PIPE_COMMAND_PORT);
    return kySocketAddress(socket.getBroadcastAddress(), KY_PIPE_COMMAND_PORT);
}

unsigned int pipeMilliseconds(double seconds)
{
    // Rounds to the nearest millisecond: 0.0126 s gives 13 and 0.0004 s gives 0. Negative times
    // become 0 first, because converting a negative double to unsigned is undefined.
    return seconds <= 0 ? 0u : static_cast<unsigned int>(seconds * 1000.0 + 0.5);
}

} // namespace

// --- Interfaces ----------------------------------------------------------------

kyPipeRecieveDataInterface::~kyPipeRecieveDataInterface() = default;

void kyPipeRecieveDataInterface::onNotify(kyPipe* pipe, kyPipeData*& data, unsigned long long)
{
    // A null data pointer is the end mark that the reader thread posts when it leaves its loop;
    // everything else is received data.
    if (data)
        onPipeRecieveData(pipe, data->m_data, data->m_count);
    else
        onPipeTerminate(pipe);
}

void kyPipeRecieveDataInterface::onNotifyStatus(kyPipe*, kyPipeRecieveDataInterface*, kyNotifyState) {}

void kyPipeRecieveDataInterface::onPipeTerminate(kyPipe*) {}

bool kyPipeControlInterface::onPipeOpenRequest(const kyString&, const kyString&)
{
    return true;
}

bool kyPipeControlInterface::onPipeOpenAck(const kyString&, const kyString&)
{
    return true;
}

// --- Construction --------------------------------------------------------------

kyPipe::kyPipe(kyPipeControlInterface* control)
    : kyThread(KY_THREAD_PRIORITY_NORMAL), m_pipeID(kyGUID::generateGUID().asString()), m_pipePort(0),
      m_directConnect(false), m_autoReConnect(false), m_retry(0), m_allocReceiveData(true), m_connection(nullptr),
      m_creator(false), m_connectionKind(0), m_control(control), m_openCounter(0), m_stopConnecting(false),
      m_pipeLock(true), m_readerSocket(nullptr), m_readerOrphan(false), m_readerOrphanGraceful(false),
      m_readerThreadID(0)
{
}

// The order matters. The flag ends a wait for a connection, disconnect closes the socket or leaves
// it to the reader thread if that is waiting on it, and stop(true) then waits for the thread,
// which still uses the members of this object.
kyPipe::~kyPipe()
{
    {
        kyBodyGuard guard(m_pipeLock);
        m_stopConnecting = true;
    }
    disconnect(false);
    stop(true);
}

bool kyPipe::isStopConnecting() const
{
    kyBodyGuard guard(m_pipeLock);
    return m_stopConnecting;
}

void kyPipe::stopConnecting()
{
    kyBodyGuard guard(m_pipeLock);
    m_stopConnecting = true;
}

// Stores the pointer without closing an earlier socket. The connecting methods therefore call
// disconnect before they get here; a new caller must do the same or the old socket is lost. From
// here on the pipe owns the socket.
void kyPipe::setConnection(kySocket* connection)
{
    kyBodyGuard guard(m_pipeLock);
    m_connection = connection;
}

// --- The port pool ---------------------------------------------------------------

unsigned short kyPipe::getPortStart()
{
    kyBodyGuard guard(pipePortPool().lock);
    return pipePortPool().start;
}

unsigned short kyPipe::getPortRange()
{
    kyBodyGuard guard(pipePortPool().lock);
    return pipePortPool().range;
}

bool kyPipe::setPortStart(unsigned short start)
{
    PipePortPool& pool = pipePortPool();
    kyBodyGuard guard(pool.lock);
    // Once the queue is filled, a new start would no longer match the ports in it, so the setting
    // is refused. The range follows the same rule.
    if (pool.allocated)
        return false;
    pool.start = start;
    return true;
}

bool kyPipe::setPortRange(unsigned short range)
{
    PipePortPool& pool = pipePortPool();
    kyBodyGuard guard(pool.lock);
    if (pool.allocated)
        return false;
    pool.range = range;
    return true;
}

bool kyPipe::hasAllocatedPorts()
{
    kyBodyGuard guard(pipePortPool().lock);
    return pipePortPool().allocated;
}

// --- Connecting --------------------------------------------------------------------

bool kyPipe::connect(const kyString& name, const kyString& interfaceAddress, bool wait, unsigned int retry,
                     const kyString& options)
{
    // An address that cannot be resolved is refused before anything changes, so an existing
    // connection stays open.
    if (!kyHostAddress(interfaceAddress).isValid())
        return false;
    return connectNamed(name, wait, KY_PIPE_CONNECTION_NIC, retry, options, interfaceAddress);
}

bool kyPipe::connect(const kyString& name, bool wait, kyPipeConnection kind, unsigned int retry,
                     const kyString& options)
{
    return connectNamed(name, wait, kind, retry, options, kyString());
}

bool kyPipe::connectNamed(const kyString& name, bool wait, kyPipeConnection kind, unsigned int retry,
                          const kyString& options, const kyString& interfaceDefault)
{
    setError(kyString());
    // Must come before the fields below are set: disconnect uses the old role and port number to
    // decide whether a port goes back to the pool.
    disconnect(true);
    m_pipeName = name;
    m_creator = wait;
    m_options = options;
    m_directConnect = false;
    m_pipePort = 0;
    setName(name);

    // The retry count is in tenths of a second and is at least 2 unless the "retry" option says
    // otherwise: an argument of 1 gives 0.2 s, one of 50 gives 5 s. It limits the TCP phase; the
    // datagram phase counts its own tries.
    const kyString retryDefault = kyString::formatString("%u", retry > 2 ? retry : 2u);
    m_retry = static_cast<unsigned int>(getURLAttributeValue(kyString("retry"), options, retryDefault).num());
    m_autoReConnect.store(getURLAttributeValue(kyString("auto"), options, kyString()).yesNo(),
                          std::memory_order_relaxed);
    m_interface = getURLAttributeValue(kyString("nic"), options, interfaceDefault);
    unsigned int chosen = kind;
    // Naming an interface narrows a broadcast pipe to that interface. A LOCAL pipe stays local
    // even if "nic" is given.
    if (!m_interface.isEmpty() && chosen == KY_PIPE_CONNECTION_BROADCAST)
        chosen = KY_PIPE_CONNECTION_NIC;
    // Other values behave as LOCAL.
    if (chosen > KY_PIPE_CONNECTION_NIC)
        chosen = KY_PIPE_CONNECTION_LOCAL;
    m_connectionKind = static_cast<unsigned char>(chosen);
    m_destination = getURLAttributeValue(kyString("dest"), options, kyString());
    return wait ? waitForConnection() : requestConnection();
}

bool kyPipe::waitForConnection()
{
    disconnect(false);
    setError(kyString());
    kySocket udp;
    if (!pipeOpenDatagram(udp, pipeCreatorDatagramAddress(m_connectionKind, m_interface))) {
        setError(kySdkTranslated("Failed to create pipe"));
        return false;
    }
    kySerializeAdapterQueue payload(KY_QUEUE_FIFO, 100);
    // An opener that asks but never acknowledges the answer is forgotten:
    // the wait goes on for the next request.
    kySocketAddress clientAddress;
    // Both helpers return false when the wait is over for good. A true result with acknowledged
    // still false means that this opener went silent, and the loop takes the next request.
    for (bool acknowledged = false; !acknowledged;) {
        kySocketAddress openerAddress;
        if (!receiveOpenRequest(udp, payload, openerAddress) ||
            !awaitAckClient(udp, payload, openerAddress, clientAddress, acknowledged))
            return false;
    }

    kySocket listener;
    unsigned short port = 0;
    if (!listenOnPoolPort(listener, port))
        return false;
    kyPipeOpenOK ok(m_pipeName, m_remotePipeID, m_pipeID, port);
    // Until m_pipePort is set below, disconnect does not know about the port, so a failed send has
    // to return it here.
    if (!kySendPipeCommand(udp, clientAddress, KY_PIPE_COMMAND_OPEN_OK, &ok)) {
        listener.close(false);
        pipePortGiveBack(port);
        return false;
    }
    m_pipePort = port;
    // Only the host whose ack client was answered may connect.
    return acceptOpener(listener, port, clientAddress.getHostAddress());
}

// Handles the commands that may arrive at any stage of a wait and tells whether the wait must end.
// A terminate ends it if it names this pipe or no pipe at all. A query is answered with this
// pipe's name and id and the wait goes on, unless the answer cannot be sent.
bool kyPipe::endsWait(kySocket& udp, kySerializeAdapterQueue& payload, kyPipeCommand command,
                      const kySocketAddress& from, bool reportFailure)
{
    if (command == KY_PIPE_COMMAND_TERMINATE) {
        kyPipeTerminate packet;
        packet.read(&payload);
        return packet.m_pipeName.isEmpty() || packet.m_pipeName == m_pipeName;
    }
    if (command == KY_PIPE_COMMAND_QUERY) {
        kyPipeServerInfo info(m_pipeName, m_pipeID);
        if (!kySendPipeCommand(udp, from, KY_PIPE_COMMAND_SERVER_INFO, &info)) {
            if (reportFailure)
                setError(kySdkTranslated("Failed to send pipe command"));
            return true;
        }
    }
    return false;
}

bool kyPipe::receiveOpenRequest(kySocket& udp, kySerializeAdapterQueue& payload, kySocketAddress& openerAddress)
{
    kyPipeCommand command = KY_PIPE_COMMAND_OPEN;
    for (;;) {
        // Wait cycle: the stop flag is seen before every receive of a tenth
        // of a second, whatever the retry time.
        if (isStopConnecting())
            return false;
        // No command within the time is the normal case here. The socket error is cleared so that
        // the same socket can be used for the next receive.
        if (!kyReceivePipeCommand(udp, openerAddress, command, 1, &payload)) {
            udp.clearSocketError();
            continue;
        }
        if (command != KY_PIPE_COMMAND_OPEN) {
            if (endsWait(udp, payload, command, openerAddress, false))
                return false;
            continue;
        }
        kyPipeOpen request;
        request.read(&payload);
        if (request.m_pipeName != m_pipeName)
            continue;
        // Stored before the control is asked. A refused opener's id therefore stays here until the
        // next matching request replaces it.
        m_remotePipeID = request.m_openerID;
        if (m_control && !m_control->onPipeOpenRequest(m_remotePipeID, request.m_openerOptions))
            continue;
        if (pipeOpenerAccepts(request.m_openerID, request.m_counter))
            return true;
    }
}

bool kyPipe::awaitAckClient(kySocket& udp, kySerializeAdapterQueue& payload, const kySocketAddress& openerAddress,
                            kySocketAddress& clientAddress, bool& acknowledged)
{
    kyPipeAckServer ack(m_pipeName, m_remotePipeID, m_pipeID, m_options);
    if (!kySendPipeCommand(udp, openerAddress, KY_PIPE_COMMAND_ACK_SERVER, &ack)) {
        setError(kySdkTranslated("Failed to send pipe command"));
        return false;
    }
    kyThread::kyDelayFunction(20);
    acknowledged = false;
    kyPipeCommand command = KY_PIPE_COMMAND_OPEN;
    // Up to 11 receives for one opener. Datagrams that are neither the ack nor a reason to end the
    // wait use up a try, so a busy network cannot hold the creator on a silent opener.
    for (int i = 0; i < 11 && !acknowledged; ++i) {
        if (isStopConnecting())
            return false;
        if (!kyReceivePipeCommand(udp, clientAddress, command, 1, &payload)) {
            udp.clearSocketError();
            continue;
        }
        if (command == KY_PIPE_COMMAND_ACK_CLIENT) {
            kyPipeAckClient client;
            client.read(&payload);
            // All three values must match, since the ack may arrive by broadcast and can be meant
            // for another creator with the same pipe name. On a match, clientAddress holds the
            // sender whose host is later allowed to connect.
            acknowledged = client.m_pipeName == m_pipeName && client.m_creatorID == m_pipeID &&
                           client.m_openerID == m_remotePipeID;
        } else if (endsWait(udp, payload, command, clientAddress, true)) {
            return false;
        }
    }
    return true;
}

bool kyPipe::listenOnPoolPort(kySocket& listener, unsigned short& port)
{
    // The port is bound and listened on before it is announced; a port
    // that another socket holds goes back and the next one is taken.
    const unsigned int attempts = getPortRange() ? getPortRange() : 1u;
    for (unsigned int attempt = 0; attempt < attempts; ++attempt) {
        // On success the caller owns the port and must return it. A refused port goes to the back
        // of the queue, so the next attempt gets a different one as long as others are free, and
        // the attempts cover about one round of the range.
        port = pipePortTake([this] { return isStopConnecting(); });
        if (port == 0)
            return false;
        // The steps run from left to right and stop at the first failure. setBlocking is joined by
        // a comma to an error test, so its outcome is judged by the socket's error state. The
        // listener must not block, because acceptOpener polls it.
        if (listener.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM) &&
            listener.setOption(KY_SOCKET_OPTION_LINGER_ON, kyDynamicType(1.0)) &&
            listener.bind(pipeBindAddress(m_connectionKind, m_interface, port)) &&
            (listener.setBlocking(false), !listener.hasSocketError()) && listener.listen(0))
            return true;
        listener.close(false);
        pipePortGiveBack(port);
    }
    m_pipePort = 0;
    setError(kySdkTranslated("Pipe was created but connect failed"));
    return false;
}

bool kyPipe::acceptOpener(kySocket& listener, unsigned short port, const kyHostAddress& expected)
{
    const double start = kyTime::systemSeconds();
    const double limit = m_retry * 0.1;
    for (;;) {
        kySocket* accepted = listener.accept();
        if (accepted) {
            // A connection from another host is closed and deleted, and the listener goes on
            // waiting for the expected one.
            if (!(accepted->getConnectAddress().getHostAddress() == expected)) {
                accepted->close(false);
                delete accepted;
                continue;
            }
            accepted->setOption(KY_SOCKET_OPTION_KEEP_ALIVE, kyDynamicType(1.0));
            accepted->setCloseOnNoDataInRead(true);
            // The listener is non-blocking, so the accepted socket is set to blocking explicitly
            // for the data path.
            accepted->setBlocking(true);
            accepted->setReceiveBufferSize(0, 102400);
            listener.close(false);
            setConnection(accepted);
            return true;
        }
        listener.clearSocketError();
        if (isStopConnecting()) {
            listener.close(false);
            // The port goes back and the number is cleared together; otherwise a later disconnect
            // could put the same port into the pool twice.
            pipePortGiveBack(port);
            m_pipePort = 0;
            return false;
        }
        const double passed = kyTime::systemSeconds() - start;
        if (passed >= limit)
            break;
        const unsigned int left = pipeMilliseconds(limit - passed);
        // Waits for at most 20 ms, so that the stop flag and the time limit are checked often, and
        // for at least 1 ms: 150 left waits 20, 7 waits 7, and 0 waits 1.
        listener.isReadyToReceive(left < 20 ? (left ? left : 1) : 20);
    }
    listener.close(false);
    pipePortGiveBack(port);
    m_pipePort = 0;
    setError(kySdkTranslated("Pipe was created but connect failed"));
    return false;
}

bool kyPipe::requestConnection()
{
    // Runs while m_creator still has its old value, so that a former creator's port returns to the
    // pool before the role changes.
    disconnect(false);
    // From here on this end is an opener (also a creator that re-connects
    // from its reader thread): the port it learns belongs to the other
    // process and never goes into this process's pool.
    m_creator = false;
    setError(kyString());
    kySocket udp;
    if (!pipeOpenDatagram(udp, pipeBindAddress(m_connectionKind, m_interface, 0))) {
        setError(kySdkTranslated("Failed to create pipe"));
        return false;
    }
    kySocketAddress target = pipeBroadcastTarget(udp);
    if (!m_destination.isEmpty()) {
        const kyHostAddress destination(m_destination);
        // A loopback destination is reached through the loopback broadcast,
        // which every waiting creator on this machine receives.
        target = pipeIsLoopback(destination) ? kySocketAddress(pipeLoopbackBroadcast(), KY_PIPE_COMMAND_PORT)
                                             : kySocketAddress(destination, KY_PIPE_COMMAND_PORT);
    }
    // True when process() is reconnecting on its own thread. Only then do the steps below watch
    // the thread's stop request; a call from another thread ends through its limits on tries and
    // time.
    const bool onReader = m_readerThreadID.load(std::memory_order_relaxed) == kyThread::getThreadID();
    kySocketAddress creatorAddress;
    bool opened = false;
    if (!askCreator(udp, target, onReader, creatorAddress, opened))
        return false;
    if (!opened) {
        setError(kySdkTranslated("Failed to connect to server pipe"));
        return false;
    }
    return connectToCreator(creatorAddress, onReader);
}

bool kyPipe::askCreator(kySocket& udp, const kySocketAddress& target, bool onReader, kySocketAddress& creatorAddress,
                        bool& opened)
{
    // Raised once for each connection attempt, not for each datagram: the repeats below carry the
    // same number, which the creator accepts, while requests from earlier attempts count as
    // outdated.
    ++m_openCounter;
    kyPipeOpen request(m_pipeName, m_pipeID, m_options, m_openCounter);
    kySerializeAdapterQueue payload(KY_QUEUE_FIFO, 100);
    // A control that keeps refusing answers is given this many free tries;
    // later refusals count like any other try.
    const unsigned int freeRefusals = 3;
    unsigned int refusals = 0;
    unsigned int counted = 0;
    opened = false;
    // Ends after 11 counted tries. With a control that refuses every answer, the first three
    // refusals are free, so the 14th ends the loop. Returning true with opened still false means
    // that no creator was found; false means that the attempt was stopped or a send failed.
    while (counted < 11 && !opened) {
        if (onReader && (isStopping() || isStopConnecting()))
            return false;
        if (!kySendPipeCommand(udp, target, KY_PIPE_COMMAND_OPEN, &request)) {
            setError(kySdkTranslated("Failed to send pipe command"));
            return false;
        }
        kyPipeCommand command = KY_PIPE_COMMAND_OPEN;
        kySocketAddress ackAddress;
        if (!kyReceivePipeCommand(udp, ackAddress, command, 3, &payload)) {
            udp.clearSocketError();
            ++counted;
            continue;
        }
        if (command != KY_PIPE_COMMAND_ACK_SERVER) {
            ++counted;
            continue;
        }
        kyPipeAckServer ack;
        ack.read(&payload);
        // Answers reach this socket for its own requests, but the name and the opener id are still
        // compared, so that a reply meant for another pipe only costs a try.
        if (ack.m_pipeName != m_pipeName || ack.m_openerID != m_pipeID) {
            ++counted;
            continue;
        }
        m_remotePipeID = ack.m_creatorID;
        if (m_control && !m_control->onPipeOpenAck(m_remotePipeID, ack.m_creatorOptions)) {
            if (++refusals > freeRefusals)
                ++counted;
            continue;
        }
        kyPipeAckClient client(m_pipeName, m_remotePipeID, m_pipeID);
        // Sent to the same target as the request, which may be a broadcast. The creator id inside
        // tells the waiting creators which of them was chosen.
        if (!kySendPipeCommand(udp, target, KY_PIPE_COMMAND_ACK_CLIENT, &client)) {
            setError(kySdkTranslated("Failed to send pipe command"));
            return false;
        }
        // Only the host that sent the ack may supply the port. If no usable answer comes, the
        // whole exchange starts again with a new open request.
        opened = receiveOpenOK(udp, payload, ackAddress.getHostAddress(), creatorAddress);
        if (!opened)
            ++counted;
    }
    return true;
}

bool kyPipe::receiveOpenOK(kySocket& udp, kySerializeAdapterQueue& payload, const kyHostAddress& creatorHost,
                           kySocketAddress& creatorAddress)
{
    kyPipeCommand command = KY_PIPE_COMMAND_OPEN;
    for (int i = 0; i < 11; ++i) {
        kySocketAddress okAddress;
        if (!kyReceivePipeCommand(udp, okAddress, command, 1, &payload)) {
            udp.clearSocketError();
            continue;
        }
        if (command != KY_PIPE_COMMAND_OPEN_OK)
            continue;
        kyPipeOpenOK ok;
        ok.read(&payload);
        // An open ok without its port, or from another host than the
        // one that answered the request, is not taken.
        if (!ok.hasPort() || ok.m_pipeName != m_pipeName || ok.m_openerID != m_pipeID ||
            !(okAddress.getHostAddress() == creatorHost))
            continue;
        m_remotePipeID = ok.m_creatorID;
        m_pipePort = ok.m_port;
        // The datagram gives the host and the packet gives the port; together they are the TCP
        // address to connect to.
        creatorAddress = kySocketAddress(okAddress.getHostAddress(), ok.m_port);
        return true;
    }
    return false;
}

bool kyPipe::connectToCreator(const kySocketAddress& creatorAddress, bool onReader)
{
    const double start = kyTime::systemSeconds();
    const double limit = m_retry * 0.1;
    for (;;) {
        // Each try uses a new socket, since one whose connect failed cannot be relied on for
        // another. It belongs to this loop until setConnection takes it.
        kySocket* socket = new kySocket;
        if (socket->create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM) &&
            socket->bind(pipeBindAddress(m_connectionKind, m_interface, 0)) && socket->connect(creatorAddress)) {
            socket->setCloseOnNoDataInRead(true);
            socket->setReceiveBufferSize(0, 102400);
            setConnection(socket);
            return true;
        }
        delete socket;
        // The limit is tested after the try, so at least one connect is made even with a retry of
        // 0.
        if (kyTime::systemSeconds() - start >= limit || (onReader && isStopping()))
            break;
        kyThread::kyDelayFunction(20);
    }
    // With automatic reconnecting a failure is not final, so no error is recorded and the next
    // attempt can follow.
    if (!getAutoReConnect())
        setError(kySdkTranslated("Pipe could not connect"));
    return false;
}

// Listens on the caller's own port without the datagram exchange. Disconnecting comes first, while
// the old flags still tell whether the old port belongs to the pool. Setting m_directConnect
// afterwards keeps this port, which was never taken from the pool, from being put there later.
bool kyPipe::createPipe(unsigned short port, unsigned int retry)
{
    // A connection left from before is closed, not leaked.
    disconnect(false);
    m_pipeName.clear();
    setError(kyString());
    m_autoReConnect.store(false, std::memory_order_relaxed);
    m_remotePipeID = "Remote Port";
    m_directConnect = true;
    m_pipePort = port;
    m_creator = true;
    m_retry = retry;

    kySocket listener;
    const bool listening = listener.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM) &&
                           listener.setOption(KY_SOCKET_OPTION_REUSE_ADDRESS, kyDynamicType(1.0)) &&
                           listener.setOption(KY_SOCKET_OPTION_KEEP_ALIVE, kyDynamicType(1.0)) &&
                           listener.bind(kySocketAddress(port)) &&
                           (listener.setBlocking(false), !listener.hasSocketError()) && listener.listen(0);
    const double start = kyTime::systemSeconds();
    const double limit = retry * 0.1;
    while (listening) {
        const double passed = kyTime::systemSeconds() - start;
        // Tested before the accept, unlike in openPipe: with a retry of 0 the loop ends without
        // accepting anyone.
        if (passed >= limit)
            break;
        kySocket* accepted = listener.accept();
        if (accepted) {
            accepted->setOption(KY_SOCKET_OPTION_KEEP_ALIVE, kyDynamicType(1.0));
            accepted->setBlocking(true);
            listener.close(false);
            setConnection(accepted);
            return true;
        }
        listener.clearSocketError();
        if (isStopConnecting()) {
            listener.close(false);
            return false;
        }
        const unsigned int left = pipeMilliseconds(limit - passed);
        listener.isReadyToReceive(left < 20 ? (left ? left : 1) : 20);
    }
    listener.close(false);
    setError(kySdkTranslated("Pipe was created but connect failed"));
    return false;
}

bool kyPipe::openPipe(const kyString& host, unsigned short port, unsigned int retry, const kyString& interfaceAddress)
{
    disconnect(false);
    m_pipeName.clear();
    setError(kyString());
    m_remotePipeID = "Remote Port";
    m_pipePort = port;
    m_directConnect = true;
    m_creator = false;
    m_retry = retry;
    m_interface = interfaceAddress;

    const kySocketAddress local =
        interfaceAddress.isEmpty() ? kySocketAddress(static_cast<unsigned short>(0))
                                   : kySocketAddress(kyHostAddress(interfaceAddress), 0);
    // The host is resolved once, before the first try; the tries that follow use the same address.
    const kySocketAddress remote(kyHostAddress(host), port);
    const double start = kyTime::systemSeconds();
    const double limit = retry * 0.1;
    for (;;) {
        kySocket* socket = new kySocket;
        if (socket->create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM) && socket->bind(local) &&
            socket->connect(remote)) {
            socket->setOption(KY_SOCKET_OPTION_KEEP_ALIVE, kyDynamicType(1.0));
            setConnection(socket);
            return true;
        }
        delete socket;
        // The time is checked after a try, so a retry of 0 still makes one. Failure is reported by
        // the return value alone.
        if (kyTime::systemSeconds() - start >= limit)
            return false;
        kyThread::kyDelayFunction(20);
    }
}

// Drops the connection and does nothing if there is none, so it can be called repeatedly. Several
// methods call it while they hold m_pipeLock, which must therefore allow its holder to lock it
// again.
void kyPipe::disconnect(bool graceful)
{
    kyBodyGuard guard(m_pipeLock);
    if (!m_connection)
        return;
    // Only a creator's port from the pool goes back. An opener's port belongs to the other
    // process, and a direct connection's port was chosen by the caller.
    if (m_creator && !m_directConnect && m_pipePort != 0) {
        pipePortGiveBack(m_pipePort);
        m_pipePort = 0;
    }
    kySocket* connection = m_connection;
    m_connection = nullptr;
    // Deleting the socket now would pull it from under the thread in waitForData, which uses it
    // without the lock. The flags pass the close and the delete to that thread; m_connection is
    // already null, so nobody else can start using the socket.
    if (connection == m_readerSocket) {
        // The reader thread waits on it right now: it closes it afterwards.
        m_readerOrphan = true;
        m_readerOrphanGraceful = graceful;
        return;
    }
    connection->close(graceful);
    delete connection;
}

// Sends a terminate datagram to the waiting creators that this pipe's connection kind can reach.
// An empty name ends the wait of each creator that receives it. Connections already made are not
// affected.
bool kyPipe::terminate(const kyString& name, const kyString& interfaceAddress)
{
    kySocket udp;
    kySocketAddress local;
    if (m_connectionKind == KY_PIPE_CONNECTION_BROADCAST)
        local = kySocketAddress(static_cast<unsigned short>(0));
    else if (m_connectionKind == KY_PIPE_CONNECTION_NIC)
        local = kySocketAddress(kyHostAddress(interfaceAddress), 0);
    else
        local = kySocketAddress(pipeLoopback(), 0);
    if (!pipeOpenDatagram(udp, local)) {
        setError(kySdkTranslated("Failed to create termination pipe"));
        return false;
    }
    kyPipeTerminate packet(name);
    return kySendPipeCommand(udp, pipeBroadcastTarget(udp), KY_PIPE_COMMAND_TERMINATE, &packet);
}

kyString kyPipe::queryNamedPipe(const kyString& interfaceAddress, unsigned int timeout)
{
    kySocket udp;
    const kySocketAddress local = interfaceAddress.isEmpty()
                                      ? kySocketAddress(static_cast<unsigned short>(0))
                                      : kySocketAddress(kyHostAddress(interfaceAddress), 0);
    if (!pipeOpenDatagram(udp, local))
        return kySdkTranslated("Failed to create termination pipe");
    kyString result;
    if (!kySendPipeCommand(udp, pipeBroadcastTarget(udp), KY_PIPE_COMMAND_QUERY, nullptr))
        return result;
    kySerializeAdapterQueue payload(KY_QUEUE_FIFO, 100);
    kySocketAddress from;
    kyPipeCommand command = KY_PIPE_COMMAND_QUERY;
    // The timeout starts anew with each receive, so the total time grows with the number of
    // answers; the loop ends at the first receive without a command. Two creators give a text such
    // as "a:id1;b:id2;".
    while (kyReceivePipeCommand(udp, from, command, timeout, &payload)) {
        if (command != KY_PIPE_COMMAND_SERVER_INFO)
            continue;
        kyPipeServerInfo info;
        info.read(&payload);
        result = kyString::formatString("%s%s:%s;", result, info.m_pipeName, info.m_pipeID);
    }
    return result;
}

// --- Data path -----------------------------------------------------------------------

bool kyPipe::isConnected() const
{
    kyBodyGuard guard(m_pipeLock);
    if (!m_connection)
        return false;
    if (!m_connection->isActive()) {
        // Asking is not free of effects: a connection found inactive is closed here, and a pool
        // port is returned. The cast is needed because the method is const.
        const_cast<kyPipe*>(this)->disconnect(true);
        return false;
    }
    return true;
}

unsigned int kyPipe::pendingBytes()
{
    kyBodyGuard guard(m_pipeLock);
    if (!m_connection)
        return 0;
    const unsigned int pending = m_connection->getPendingBytes();
    // The count was taken before this check, so a caller can get a number above 0 although the
    // connection has just been dropped. Callers look at m_connection again before they read.
    if (m_connection->hasSocketError() || !m_connection->isActive())
        disconnect(true);
    return pending;
}

unsigned int kyPipe::readPipe(unsigned char* buffer, unsigned int size, bool wait)
{
    kyBodyGuard guard(m_pipeLock);
    if (!m_connection)
        return 0;
    // Without wait, an empty connection returns 0 at once instead of going into receive. The call
    // to pendingBytes may drop the connection, hence the second null test below.
    if (!wait && pendingBytes() == 0)
        return 0;
    if (!m_connection)
        return 0;
    const int got = m_connection->receive(buffer, size);
    // Only a negative result drops the connection here; 0 is passed on as no bytes read.
    if (got < 0) {
        disconnect(false);
        return 0;
    }
    return static_cast<unsigned int>(got);
}

unsigned int kyPipe::writePipe(const unsigned char* data, unsigned int count)
{
    // Held for the whole send, so that the blocks of two writing threads go to the socket one
    // after the other.
    kyBodyGuard guard(m_pipeLock);
    if (!m_connection)
        return 0;
    const int sent = m_connection->send(data, count);
    if (sent < 0) {
        disconnect(false);
        return 0;
    }
    return static_cast<unsigned int>(sent);
}

void kyPipe::write_imp(const unsigned char* data, unsigned int len)
{
    // A short count also covers a missing connection, for which writePipe returns 0. The caller
    // gets no result, so the message is the only sign.
    if (writePipe(data, len) < len)
        kyMessage::message(0x4000, "Not all data was written in pipe");
}

void kyPipe::write_imp(unsigned char value)
{
    writePipe(&value, 1);
}

unsigned int kyPipe::read_imp(unsigned char* data, unsigned int len)
{
    if (!data) {
        // Skipping: the bytes are read into a scratch block and dropped.
        unsigned char scratch[256];
        unsigned int skipped = 0;
        while (skipped < len) {
            // Takes the smaller of the rest and the scratch size: skipping 600 bytes asks for 256,
            // 256 and 88 if each read is filled. A read of 0 bytes ends the skip early, and the
            // true count is returned.
            const unsigned int want = len - skipped < sizeof(scratch) ? len - skipped : sizeof(scratch);
            const unsigned int got = readPipe(scratch, want, true);
            if (got == 0)
                break;
            skipped += got;
        }
        return skipped;
    }
    return readPipe(data, len, true);
}

unsigned char kyPipe::read_imp()
{
    kyBodyGuard guard(m_pipeLock);
    if (!m_connection)
        return 0;
    unsigned char value = 0;
    const int got = m_connection->receive(&value, 1);
    if (got < 0) {
        disconnect(false);
        return 0;
    }
    // A result of 0 can be a received zero byte or mean that nothing was read; the caller cannot
    // tell them apart from the value.
    return got == 1 ? value : 0;
}

unsigned int kyPipe::length_imp()
{
    return pendingBytes();
}

bool kyPipe::isActive() const
{
    return isConnected();
}

bool kyPipe::hasError() const
{
    // A lost connection counts as an error by itself, except with automatic reconnecting, where
    // only an error recorded in the base class counts.
    if (isConnected() || getAutoReConnect())
        return kySerializeAdapter::hasError();
    return true;
}

kyString kyPipe::getError() const
{
    if (isConnected())
        return kySerializeAdapter::getError();
    return kyString("Lost Pipe Connection");
}

void kyPipe::sub_process() {}

// Waits for input without holding m_pipeLock, so other threads can write or disconnect meanwhile.
// Returns false without waiting if there is no connection or another thread is already waiting on
// it.
bool kyPipe::waitForData(unsigned int milliseconds)
{
    kySocket* socket;
    {
        kyBodyGuard guard(m_pipeLock);
        socket = m_connection;
        if (!socket || m_readerSocket)
            return false;
        // This mark keeps the socket alive during the wait: disconnect compares against it and
        // leaves the delete to this method.
        m_readerSocket = socket;
    }
    socket->isReadyToReceive(milliseconds);
    kyBodyGuard guard(m_pipeLock);
    m_readerSocket = nullptr;
    // The connection was dropped during the wait. The local pointer is now the last one to the
    // socket, so it is closed here in the manner that disconnect asked for.
    if (m_readerOrphan) {
        m_readerOrphan = false;
        socket->close(m_readerOrphanGraceful);
        delete socket;
    }
    return true;
}

void kyPipe::readerSleep(unsigned int milliseconds)
{
    const double end = kyTime::systemSeconds() + milliseconds / 1000.0;
    // Sleeps in steps of at most 20 ms, so that a stop request does not have to wait for the full
    // time.
    while (!isStopping()) {
        const unsigned int left = pipeMilliseconds(end - kyTime::systemSeconds());
        if (left == 0)
            return;
        kyThread::kyDelayFunction(left < 20 ? left : 20);
    }
}

// The reader thread. Each pass either reconnects, waits briefly for input, or delivers what is
// pending, and looks for a stop request first. Without automatic reconnecting the loop ends when
// the connection is lost. Subscribers are called on this thread, so a slow one delays the next
// read.
void kyPipe::process()
{
    m_readerThreadID.store(kyThread::getThreadID(), std::memory_order_relaxed);
    kyDynamicArray<unsigned char> buffer;
    unsigned int passes = 0;
    while (!isStopping()) {
        if (!isConnected()) {
            if (!getAutoReConnect())
                break;
            disconnect(true);
            // A failed attempt is followed by a pause of one second; after a success the loop goes
            // straight on to the new connection.
            if (!requestConnection())
                readerSleep(1000);
            sub_process();
            continue;
        }
        const unsigned int pending = pendingBytes();
        if (pending == 0) {
            // Sleeps in poll until bytes arrive (or the peer closes), at
            // most 10 ms so that a stop is seen soon; a short pause while
            // another thread waits on the connection.
            if (!waitForData(10) && isConnected())
                readerSleep(1);
            sub_process();
            continue;
        }
        if (getAllocReceiveData()) {
            // The capacity grows in steps of 100 bytes, so that small differences do not cause a
            // new allocation: 130 pending gives 200, and exactly 100 gives 100. It never shrinks.
            if (pending > buffer.getCapacity())
                buffer.setCapacity((pending + 99u) / 100u * 100u);
            int got = 0;
            {
                kyBodyGuard guard(m_pipeLock);
                // The lock was free since pendingBytes, so another thread may have disconnected or
                // read the bytes in between. In both cases got can stay 0 and nothing is posted.
                if (m_connection) {
                    got = m_connection->receive(buffer.getData(), pending);
                    if (got < 0) {
                        disconnect(false);
                        got = 0;
                    }
                }
            }
            if (got > 0) {
                // Points into the reader's buffer, which the next pass overwrites, so a subscriber
                // that wants to keep the bytes has to copy them. The notification goes out after
                // the lock is released.
                kyPipeData data{buffer.getData(), static_cast<unsigned int>(got)};
                postNotify(&data, 0);
            }
        } else {
            // The null pointer tells the subscriber that the bytes are still in the connection and
            // that it has to read them itself; the count says how many were pending.
            kyPipeData data{nullptr, pending};
            postNotify(&data, 0);
            // A subscriber that leaves the bytes where they are is asked
            // again, after a short pause rather than at once.
            if (pendingBytes() >= pending)
                readerSleep(1);
        }
        // Only passes that found data are counted. After every hundredth one the thread calls for
        // a delay of 0 ms, since a steady stream of data would otherwise never reach one of the
        // pauses above.
        if (++passes % 100 == 0)
            kyThread::kyDelayFunction(0);
        sub_process();
    }
    kyPipeData* none = nullptr;
    // Posted on every way out of the loop, after a stop as well as after a lost connection;
    // subscribers receive it as onPipeTerminate.
    postNotify(none, 0);
    // Cleared at the end so that a later thread with the same identifier is not taken for the
    // reader in requestConnection.
    m_readerThreadID.store(0, std::memory_order_relaxed);
}

// --- kyPipeWriter ------------------------------------------------------------------------

kyPipeWriter::kyPipeWriter() = default;

kyPipeWriter::~kyPipeWriter() = default;

void kyPipeWriter::work()
{
    // Without a pipe the buffered bytes are not written. Otherwise they go out in a single call,
    // so that other writers cannot get between them.
    if (kyPipe* pipe = m_pipe.get()) {
        kyDynamicArray<unsigned char>& bytes = m_buffer.getData();
        pipe->writePipe(bytes.getData(), bytes.getSize());
    }
}
