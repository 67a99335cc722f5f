#include "kyTcpConnectionServer.h"

#include "kyBodyGuard.h"
#include "kyDynamicType.h"
#include "kySocketAddress.h"
#include "kyThreadDeallocator.h"
#include "kyTime.h"

#include <algorithm>
#include <cstring>

KY_DEFINE_TYPE(kyTcpConnectionInterface, kyReference);

namespace {

/// Step of the receive buffer's growth.
constexpr unsigned int TCP_CONNECTION_BUFFER_STEP = 1000;
/// Longest wait of an idle connection pass for data, without boost.
constexpr unsigned int TCP_CONNECTION_IDLE_MS = 10;
/// The system receive buffer of an accepted socket.
constexpr unsigned int TCP_CONNECTION_SYSTEM_BUFFER = 1000000;
/// Pause after a failed accept, so a broken listener never spins.
constexpr unsigned int TCP_SERVER_ACCEPT_RETRY_MS = 10;
/// Default time-outs of a connection: idle, and a request not answered.
constexpr double TCP_CONNECTION_IDLE_TIMEOUT = 30.0;
constexpr double TCP_CONNECTION_REQUEST_TIMEOUT = 30.0;
/// A full server replaces only a connection idle at least this long.
constexpr double TCP_SERVER_REPLACE_IDLE = 1.0;

} // namespace

// =====================================================================================
// kyTcpConnectionInterface

kyTcpConnectionInterface::kyTcpConnectionInterface()
    : kyThreadSafeReference(), kyThread(KY_THREAD_PRIORITY_NORMAL), kyNameInterface(), m_socketLock(true),
      m_socket(nullptr), m_pollLock(true), m_boost(false), m_parentLock(true), m_dataEvent(new kyEvent),
      m_parent(nullptr), m_idleTimeout(TCP_CONNECTION_IDLE_TIMEOUT), m_requestTimeout(TCP_CONNECTION_REQUEST_TIMEOUT),
      m_lastData(kyTime::systemSeconds()), m_requestStart(-1.0)
{
}

kyTcpConnectionInterface::kyTcpConnectionInterface(const kyTcpConnectionInterface& other)
    : kyThreadSafeReference(), kyThread(other), kyNameInterface(other), m_socketLock(true), m_socket(nullptr),
      m_pollLock(true), m_boost(other.m_boost), m_parentLock(true), m_dataEvent(new kyEvent),
      m_parent(const_cast<kyTcpConnectionInterface&>(other).getParentServer()), m_idleTimeout(other.m_idleTimeout),
      m_requestTimeout(other.m_requestTimeout), m_lastData(kyTime::systemSeconds()), m_requestStart(-1.0)
{
}

kyTcpConnectionInterface::~kyTcpConnectionInterface()
{
    endConnection();
    cleanSocket();
    kyBodyGuard guard(m_parentLock);
    if (m_parent) {
        kyTcpConnectionServer* parent = m_parent;
        m_parent = nullptr;
        parent->removeConnection(this);
    }
}

void kyTcpConnectionInterface::endConnection()
{
    kyThread::stop(true);
}

void kyTcpConnectionInterface::runConnection(kySocket* socket)
{
    {
        kyBodyGuard poll(m_pollLock);
        kyBodyGuard guard(m_socketLock);
        cleanSocket();
        m_socket = socket;
        if (m_socket) {
            m_socket->setReceiveBufferSize(0, TCP_CONNECTION_SYSTEM_BUFFER);
            m_socket->setOption(KY_SOCKET_OPTION_KEEP_ALIVE, kyDynamicType(1));
            // Each send is a whole reply: it leaves at once instead of
            // waiting for the acknowledgement of the previous one.
            m_socket->setNoDelay(true);
            // A readable socket with nothing pending has been closed by the peer.
            m_socket->setCloseOnNoDataInRead(true);
        }
    }
    run(false);
}

void kyTcpConnectionInterface::cleanSocket()
{
    kyBodyGuard poll(m_pollLock);
    kyBodyGuard guard(m_socketLock);
    if (m_socket) {
        m_socket->close(false);
        delete m_socket;
        m_socket = nullptr;
    }
}

int kyTcpConnectionInterface::send(const unsigned char* data, unsigned int length)
{
    kyBodyGuard guard(m_socketLock);
    if (!m_socket)
        return -1;
    return m_socket->send(data, length);
}

void kyTcpConnectionInterface::setParentServer(kyTcpConnectionServer* server, bool remove)
{
    kyBodyGuard guard(m_parentLock);
    if (m_parent && remove)
        m_parent->removeConnection(this);
    m_parent = server;
}

kyTcpConnectionServer* kyTcpConnectionInterface::getParentServer()
{
    kyBodyGuard guard(m_parentLock);
    return m_parent;
}

void kyTcpConnectionInterface::setTimeouts(double idle, double request)
{
    m_idleTimeout = idle > 0.0 ? idle : 0.0;
    m_requestTimeout = request > 0.0 ? request : 0.0;
}

double kyTcpConnectionInterface::getIdleSeconds() const
{
    return kyTime::systemSeconds() - m_lastData.load();
}

void kyTcpConnectionInterface::requestDone()
{
    m_requestStart.store(-1.0);
}

void kyTcpConnectionInterface::triggerGotData()
{
    // An event fire is lost when nobody waits yet. A waiter takes the event's
    // lock (lockTrigger) before it looks at its condition and gives it up only
    // inside waitForData, so firing under that lock cannot fall between the
    // two.
    m_dataEvent->waitLock();
    m_dataEvent->fire();
    m_dataEvent->unLock();
}

void kyTcpConnectionInterface::lockTrigger()
{
    m_dataEvent->waitLock();
}

bool kyTcpConnectionInterface::waitForData(unsigned int milliseconds, bool locked)
{
    return m_dataEvent->wait(milliseconds, locked);
}

void kyTcpConnectionInterface::process()
{
    m_lastData.store(kyTime::systemSeconds());
    m_requestStart.store(-1.0);
    onInitialize();
    std::vector<unsigned char> buffer;
    // Whether the socket may have bytes, or have been closed or failed, since
    // the last look: cleared when a wait found it quiet, set otherwise (an
    // end of stream or an error reads as readable). A pass counts the pending
    // bytes, and with none asks whether the socket is still open, only when
    // it is set: a quiet open socket needs neither question.
    bool readable = true;
    if (!isStopping(false)) {
        for (;;) {
            kySocketAddress from;
            unsigned int pending = 0;
            int received = 0;
            {
                kyBodyGuard guard(m_socketLock);
                if (!m_socket || m_socket->hasSocketError())
                    break;
                // A wait that found the socket quiet leaves nothing to count.
                pending = readable ? m_socket->getPendingBytes() : 0;
                if (pending == 0 && (readable || m_socket->hasSocketError()) && !m_socket->isActive())
                    break;
                if (pending > 0) {
                    if (buffer.size() < pending) {
                        const unsigned int size =
                            (pending + TCP_CONNECTION_BUFFER_STEP - 1) / TCP_CONNECTION_BUFFER_STEP *
                            TCP_CONNECTION_BUFFER_STEP;
                        buffer.resize(size);
                    }
                    received = m_socket->receiveFrom(from, buffer.data(), pending);
                    if (received < 0)
                        received = 0;
                    if (m_socket->isBindTo(from))
                        received = 0;
                }
            }
            onProcess();
            // A pass that took every pending byte waits for the next ones
            // right away, like a pass that found none: asking the socket for
            // a count that is almost always 0 first would cost a system call
            // per block received.
            bool wait = pending == 0;
            if (received > 0) {
                const double now = kyTime::systemSeconds();
                m_lastData.store(now);
                if (m_requestStart.load() < 0.0)
                    m_requestStart.store(now);
                triggerGotData();
                onData(from, buffer.data(), static_cast<unsigned int>(received));
                wait = static_cast<unsigned int>(received) == pending;
            }
            if (wait && !m_boost && !isStopping(false)) {
                kyBodyGuard poll(m_pollLock);
                readable = m_socket && m_socket->isReadyToReceive(TCP_CONNECTION_IDLE_MS);
            } else {
                readable = true;
            }
            if (isStopping(false))
                break;
            // A client that sends nothing, or a request that never ends,
            // holds the connection (and a place in the server's list) no
            // longer than its time-out.
            const double now = kyTime::systemSeconds();
            if (m_idleTimeout > 0.0 && now - m_lastData.load() > m_idleTimeout)
                break;
            const double requestStart = m_requestStart.load();
            if (m_requestTimeout > 0.0 && requestStart >= 0.0 && now - requestStart > m_requestTimeout)
                break;
        }
    }
    onFinalize();
    kyBodyGuard guard(m_parentLock);
    if (m_parent) {
        kyTcpConnectionServer* parent = m_parent;
        m_parent = nullptr;
        parent->removeConnection(this);
    }
}

// =====================================================================================
// kyTcpConnectionWriter

kyTcpConnectionWriter::kyTcpConnectionWriter(kyTcpConnectionInterface* connection, const unsigned char* data,
                                             unsigned int length)
    : kyBatchWork(), m_buffer(), m_connection(connection)
{
    m_buffer->setSize(length);
    if (length)
        std::memcpy(m_buffer->getData(), data, length);
}

kyTcpConnectionWriter::~kyTcpConnectionWriter() = default;

void kyTcpConnectionWriter::work()
{
    if (!m_connection.valid())
        return;
    m_connection->send(m_buffer->getData(), m_buffer->getSize());
    // The last reference of a connection must not drop on the worker that
    // sends its replies (its destruction stops that worker). Handed over and
    // dropped in one hold of the deallocator's lock, so that its thread never
    // finds the connection queued and still held by this writer.
    kyThreadDeallocator::waitLock();
    kyThreadDeallocator::deallocObject(m_connection.get(), true);
    m_connection = nullptr;
    kyThreadDeallocator::unLock();
}

// =====================================================================================
// kyTcpConnectionServer

kyTcpConnectionServer::kyTcpConnectionServer(unsigned short port, const kyHostAddress& iface)
    : kyThreadSafeReference(), kyThread(KY_THREAD_PRIORITY_NORMAL), m_port(port), m_interface(iface),
      m_listLock(true), m_maxConnections(1000), m_idleTimeout(TCP_CONNECTION_IDLE_TIMEOUT),
      m_requestTimeout(TCP_CONNECTION_REQUEST_TIMEOUT), m_listenerLock(true), m_listener(nullptr),
      m_listenEvent(new kyEvent), m_listenState(LISTEN_NONE), m_listenError(KY_SOCKET_ERROR_NONE), m_listenPort(0)
{
}

kyTcpConnectionServer::~kyTcpConnectionServer()
{
    stop(true);
    // Detach first, without the list lock: a connection that is ending holds
    // its parent lock while it waits for the list lock.
    std::vector<kyTcpConnectionInterface*> held;
    {
        kyBodyGuard guard(m_listLock);
        for (kyTcpConnectionInterface* connection : m_connections) {
            connection->ref();
            held.push_back(connection);
        }
    }
    for (kyTcpConnectionInterface* connection : held)
        connection->setParentServer(nullptr, false);
    for (kyTcpConnectionInterface* connection : held)
        connection->kyThread::stop(true);
    // Each hand-over and the drop that follows it happen in one hold of the
    // deallocator's lock (the queue's reference keeps the drop from being
    // the last).
    {
        kyBodyGuard guard(m_listLock);
        kyThreadDeallocator::waitLock();
        for (kyTcpConnectionInterface* connection : m_connections) {
            kyThreadDeallocator::deallocObject(connection, true);
            connection->unref();
        }
        kyThreadDeallocator::unLock();
        m_connections.clear();
    }
    kyThreadDeallocator::waitLock();
    for (kyTcpConnectionInterface* connection : held) {
        kyThreadDeallocator::deallocObject(connection, true);
        connection->unref();
    }
    kyThreadDeallocator::unLock();
}

bool kyTcpConnectionServer::open(unsigned short port, const kyHostAddress& iface)
{
    kyBodyGuard guard(m_listLock);
    m_port = port;
    m_interface = iface;
    return true;
}

void kyTcpConnectionServer::stop(bool /*wait*/)
{
    if (!isRunning())
        return;
    kyThread::stop(false);
    {
        kyBodyGuard guard(m_listenerLock);
        if (m_listener)
            m_listener->shutdownReceive();
    }
    kyThread::stop(true);
}

void kyTcpConnectionServer::setConnection(const kyRefPointer<kyTcpConnectionInterface>& prototype)
{
    kyBodyGuard guard(m_listLock);
    m_prototype = prototype.get();
}

unsigned int kyTcpConnectionServer::getActiveConnections()
{
    kyBodyGuard guard(m_listLock);
    return static_cast<unsigned int>(m_connections.size());
}

bool kyTcpConnectionServer::removeConnection(kyTcpConnectionInterface* connection)
{
    kyBodyGuard guard(m_listLock);
    auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    if (!connection || it == m_connections.end())
        return false;
    // The deallocator takes its reference first, so that the final release,
    // when it is the last, happens on its thread (the usual caller is the
    // connection's own thread); the list's reference drops in the same hold
    // of the deallocator's lock.
    kyThreadDeallocator::waitLock();
    kyThreadDeallocator::deallocObject(connection, true);
    m_connections.erase(it);
    connection->unref();
    kyThreadDeallocator::unLock();
    return true;
}

void kyTcpConnectionServer::setMaxConnections(unsigned int maximum)
{
    kyBodyGuard guard(m_listLock);
    m_maxConnections = maximum;
}

unsigned int kyTcpConnectionServer::getMaxConnections()
{
    kyBodyGuard guard(m_listLock);
    return m_maxConnections;
}

void kyTcpConnectionServer::setConnectionTimeouts(double idle, double request)
{
    kyBodyGuard guard(m_listLock);
    m_idleTimeout = idle;
    m_requestTimeout = request;
}

void kyTcpConnectionServer::onNewConnection(kyTcpConnectionInterface* /*connection*/) {}

void kyTcpConnectionServer::setListenState(ListenState state, kySocketError error, unsigned short port)
{
    m_listenEvent->waitLock();
    m_listenState = state;
    m_listenError = error;
    m_listenPort = port;
    m_listenEvent->unLock();
    m_listenEvent->fire();
}

bool kyTcpConnectionServer::waitForListening(unsigned int milliseconds)
{
    kyEvent& event = *m_listenEvent;
    unsigned int waited = 0;
    event.waitLock();
    while (m_listenState == LISTEN_NONE && waited < milliseconds) {
        event.waitAndLock(10, true);
        waited += 10;
    }
    const bool on = m_listenState == LISTEN_ON;
    event.unLock();
    return on;
}

unsigned short kyTcpConnectionServer::getListenPort()
{
    m_listenEvent->waitLock();
    const unsigned short port = m_listenState == LISTEN_ON ? m_listenPort : 0;
    m_listenEvent->unLock();
    return port;
}

kySocketError kyTcpConnectionServer::getListenError()
{
    m_listenEvent->waitLock();
    const kySocketError error = m_listenError;
    m_listenEvent->unLock();
    return error;
}

void kyTcpConnectionServer::process()
{
    setListenState(LISTEN_NONE, KY_SOCKET_ERROR_NONE, 0);
    unsigned short port;
    kyHostAddress iface;
    {
        kyBodyGuard guard(m_listLock);
        port = m_port;
        iface = m_interface;
    }
    kySocket* listener = new kySocket;
    bool ok = listener->create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
    if (ok) {
        listener->setOption(KY_SOCKET_OPTION_REUSE_ADDRESS, kyDynamicType(1));
        listener->setOption(KY_SOCKET_OPTION_KEEP_ALIVE, kyDynamicType(1));
        ok = listener->bind(kySocketAddress(iface, port)) && listener->listen(0);
    }
    if (!ok) {
        // Reported, not spun on: the server ends with the error kept.
        const kySocketError error =
            listener->hasSocketError() ? listener->getSocketError() : KY_SOCKET_ERROR_UNKNOWN;
        listener->close(false);
        delete listener;
        setListenState(LISTEN_FAILED, error, 0);
        return;
    }
    {
        kyBodyGuard guard(m_listenerLock);
        m_listener = listener;
    }
    setListenState(LISTEN_ON, KY_SOCKET_ERROR_NONE, listener->getBindAddress().getPort());

    while (!isStopping(false)) {
        kySocket* socket = listener->accept();
        if (!socket) {
            if (isStopping(false))
                break;
            listener->clearSocketError();
            kyThread::kyDelayFunction(TCP_SERVER_ACCEPT_RETRY_MS);
            continue;
        }
        kyRefPointer<kyTcpConnectionInterface> connection;
        {
            kyBodyGuard guard(m_listLock);
            if (!isStopping(false) && m_connections.size() >= m_maxConnections) {
                // Full: the connection idle longest makes room when it has been
                // idle long enough; it ends at its next pass and leaves the list.
                kyTcpConnectionInterface* idlest = nullptr;
                double longest = TCP_SERVER_REPLACE_IDLE;
                for (kyTcpConnectionInterface* listed : m_connections) {
                    const double idle = listed->getIdleSeconds();
                    if (idle >= longest && listed->isRunning(false) && !listed->isStopping(false)) {
                        longest = idle;
                        idlest = listed;
                    }
                }
                if (!idlest) {
                    socket->close(false);
                    delete socket;
                    continue;
                }
                idlest->kyThread::stop(false);
            }
            if (isStopping(false) || !m_prototype.valid()) {
                socket->close(false);
                delete socket;
                continue;
            }
            connection = static_cast<kyTcpConnectionInterface*>(m_prototype->clone());
            if (!connection.valid()) {
                socket->close(false);
                delete socket;
                continue;
            }
            connection->setTimeouts(m_idleTimeout, m_requestTimeout);
        }
        // The parent is set outside the list lock: an ending connection
        // takes its parent lock and then the list lock, never the reverse.
        connection->setName(socket->getConnectAddress().getHostAddress().asString());
        connection->setParentServer(this, true);
        kyBodyGuard guard(m_listLock);
        m_connections.push_back(connection.get());
        connection->ref();
        connection->runConnection(socket);
        onNewConnection(connection.get());
    }

    {
        kyBodyGuard guard(m_listenerLock);
        m_listener = nullptr;
    }
    listener->close(false);
    delete listener;
    setListenState(LISTEN_NONE, KY_SOCKET_ERROR_NONE, 0);
}
