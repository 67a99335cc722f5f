#include "kyDistTransportTCP.h"

#include "implementation/kyDistFrameReader.h"
#include "kyDistError.h"
#include "kyError.h"
#include "kyHostAddress.h"
#include "kyMessage.h"
#include "kySocket.h"
#include "kyString.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {


kyString hostPort(const kySocketAddress& address)
{
    return kyString::formatString("%s:%u", address.getHostAddress().asString(),
                                  static_cast<unsigned int>(address.getPort()));
}

/// The frame reader's view of a connection socket, read ahead through the
/// transport's input buffer: the socket is looked at only when the buffer is
/// empty, and then one read without waiting takes all it has pending (up to
/// the buffer's size), so that a burst of frames costs one read; only when
/// nothing is waiting and the caller gives time is there a readiness wait
/// (and a second read after it). A read that filled less than the buffer
/// took all the socket had at that moment, and a send's readiness look that
/// saw nothing to read says the same (drained): the next look at an empty
/// buffer does not read again (a read then would most likely find nothing),
/// but answers nothing at once, or, when the caller gives time, goes straight
/// to the readiness wait. That look uses the knowledge up: the one after it
/// reads again, so a caller that never waits still gets every byte; a
/// readiness wait of the owner's clears it too (getReceiveDescriptor).
class SocketSource : public kyDistFrame::Source
{
public:
    SocketSource(kySocket* socket, std::vector<unsigned char>& buffer, unsigned int& start, unsigned int& end,
                 bool& drained)
        : m_socket(socket), m_buffer(buffer), m_start(start), m_end(end), m_drained(drained)
    {
    }

    int waitForBytes(unsigned int milliseconds) override
    {
        if (m_start < m_end)
            return 1;
        m_start = 0;
        m_end = 0;
        int got = kySocket::NOTHING_WAITING;
        if (m_drained) {
            m_drained = false;
            if (milliseconds == 0)
                return kyDistFrame::NOTHING;
        } else {
            got = readWaiting();
        }
        if (got == kySocket::NOTHING_WAITING && milliseconds > 0) {
            if (!m_socket->isReadyToReceive(milliseconds))
                return m_socket->hasSocketError() ? kyDistFrame::FAILED : kyDistFrame::NOTHING;
            got = readWaiting();
        }
        if (got == kySocket::NOTHING_WAITING)
            return kyDistFrame::NOTHING;
        // A connection the peer reset or the system gave up on reads as
        // closed, as a readable socket with nothing pending does.
        if (got < 0)
            return peerGone(m_socket->getSocketError()) ? kyDistFrame::CLOSED : kyDistFrame::FAILED;
        if (got == 0)
            return kyDistFrame::CLOSED;
        m_end = static_cast<unsigned int>(got);
        m_drained = m_end < m_buffer.size();
        return 1;
    }
    int readBytes(unsigned char* buffer, unsigned int size) override
    {
        const unsigned int count = std::min(size, m_end - m_start);
        if (count > 0)
            std::memcpy(buffer, m_buffer.data() + m_start, count);
        m_start += count;
        return static_cast<int>(count);
    }

private:
    static bool peerGone(kySocketError error)
    {
        return error == KY_SOCKET_ERROR_CONNECTION_RESET || error == KY_SOCKET_ERROR_CONNECTION_ABORTED ||
               error == KY_SOCKET_ERROR_TIMED_OUT || error == KY_SOCKET_ERROR_NOT_CONNECTED;
    }
    int readWaiting()
    {
        return m_socket->receiveNoWait(m_buffer.data(), static_cast<unsigned int>(m_buffer.size()));
    }

    kySocket* m_socket;
    std::vector<unsigned char>& m_buffer;
    unsigned int& m_start;
    unsigned int& m_end;
    bool& m_drained;
};

/// Closes without draining and deletes: a socket's own destructor would
/// wait up to a second for the peer to close.
void discard(kySocket* socket)
{
    if (!socket)
        return;
    socket->close(false);
    delete socket;
}

/// A new IPv4 stream socket, or null with error 20 set.
kySocket* newStreamSocket()
{
    kySocket* socket = new kySocket;
    if (socket->create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM))
        return socket;
    discard(socket);
    kyDistSetLastError(KY_DIST_ERROR_SOCKET_CREATE_FAILED, KY_DIST_ERROR_LEVEL_FATAL);
    return nullptr;
}

} // namespace

kyDistTransportTCP::kyDistTransportTCP(unsigned int sendBufferSize, unsigned int receiveBufferSize)
    : kyDistTransportInterface(), kyThread(KY_THREAD_PRIORITY_NORMAL), m_open(false), m_server(false),
      m_sendBufferSize(sendBufferSize), m_receiveBufferSize(receiveBufferSize), m_connectAddress(),
      m_connection(nullptr), m_listening(nullptr), m_listenAddress(),
      m_reader(new kyDistFrame::Reader(kyDistFrame::TCP_MAGIC)), m_framing(true), m_sendBuffer(), m_input(INPUT_BUFFER_SIZE), m_inputStart(0), m_inputEnd(0)
{
}

kyDistTransportTCP::~kyDistTransportTCP()
{
    if (m_server)
        stopAccepting(true);
    // The thread base waits again in its own destructor; the body is over here.
    kyThread::stop(true);
    discard(m_connection.exchange(nullptr));
    discard(m_listening.exchange(nullptr));
}

bool kyDistTransportTCP::createServer(unsigned short port, const kyHostAddress& interface)
{
    if (m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_ALREADY_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    m_server = true;
    m_listenAddress = interface.isValid() ? kySocketAddress(interface, port)
                                          : kySocketAddress(kyHostAddress(0, 0, 0, 0), port);
    return true;
}

bool kyDistTransportTCP::createClient(const kySocketAddress& address)
{
    if (m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_ALREADY_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    m_server = false;
    m_connectAddress = address;
    return true;
}

bool kyDistTransportTCP::createClient(kySocket* socket)
{
    if (m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_ALREADY_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    // A former server's thread and sockets go first.
    stopAccepting(true);
    discard(m_connection.exchange(nullptr));
    m_server = false;
    resetStream();
    if (!socket)
        return false;
    socket->setCloseOnNoDataInRead(true);
    if (!socket->isActive()) {
        discard(socket);
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_CONNECTION_CLOSED, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    if (const char* failed = setConnectionOptions(socket)) {
        discard(socket);
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_OPTION_INVALID, KY_DIST_ERROR_LEVEL_FATAL, kyString(failed));
        return false;
    }
    m_connectAddress = socket->getConnectAddress();
    m_connection.store(socket);
    m_open = true;
    return true;
}

const char* kyDistTransportTCP::setConnectionOptions(kySocket* socket)
{
    if (!socket->setOption(KY_SOCKET_OPTION_KEEP_ALIVE, kyDynamicType(1.0)))
        return "KEEPALIVE";
    if (!socket->setOption(KY_SOCKET_OPTION_RECEIVE_BUFFER, kyDynamicType(static_cast<double>(m_receiveBufferSize))))
        return "RECEIVE_BUFFER";
    if (!socket->setOption(KY_SOCKET_OPTION_SEND_BUFFER, kyDynamicType(static_cast<double>(m_sendBufferSize))))
        return "SEND_BUFFER";
    // Frames are whole writes: none waits for the peer's acknowledgement.
    socket->setNoDelay(true);
    // The kernel may cut the sizes (net.core.rmem_max, wmem_max): the size
    // in force is logged, not assumed.
    kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "TCP transport socket buffers: receive %u, send %u bytes.",
                       static_cast<unsigned int>(socket->getOption(KY_SOCKET_OPTION_RECEIVE_BUFFER).getNumber()),
                       static_cast<unsigned int>(socket->getOption(KY_SOCKET_OPTION_SEND_BUFFER).getNumber()));
    return nullptr;
}

bool kyDistTransportTCP::open()
{
    if (m_open)
        return true;
    resetStream();
    m_open = m_server ? serverStart() : clientConnect();
    return m_open;
}

bool kyDistTransportTCP::clientConnect()
{
    if (m_connection.load()) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_ALREADY_CONNECTED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    kySocket* socket = newStreamSocket();
    if (!socket)
        return false;
    if (const char* failed = setConnectionOptions(socket)) {
        discard(socket);
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_OPTION_INVALID, KY_DIST_ERROR_LEVEL_FATAL, kyString(failed));
        return false;
    }
    const kyHostAddress host = m_connectAddress.getHostAddress();
    const unsigned int port = m_connectAddress.getPort();
    if (!socket->connect(m_connectAddress)) {
        discard(socket);
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_CONNECTION_REFUSED, KY_DIST_ERROR_LEVEL_WARNING,
                           hostPort(m_connectAddress));
        kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "TCP transport connection to %s:%u failed.", host.asString(),
                           port);
        return false;
    }
    socket->setCloseOnNoDataInRead(true);
    m_connection.store(socket);
    kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "TCP transport connected to %s:%u.", host.asString(), port);
    return true;
}

bool kyDistTransportTCP::serverStart()
{
    // An accept thread that has taken its peer ends by itself within one
    // step; it must be over before a new one can start.
    kyThread::stop(true);
    if (m_listening.load()) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_ALREADY_OPEN, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    kySocket* socket = newStreamSocket();
    if (!socket)
        return false;
    if (!socket->setOption(KY_SOCKET_OPTION_REUSE_ADDRESS, kyDynamicType(1.0))) {
        discard(socket);
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_OPTION_INVALID, KY_DIST_ERROR_LEVEL_FATAL,
                           kyString("REUSE_ADDR_PORT"));
        return false;
    }
    if (!socket->bind(m_listenAddress)) {
        discard(socket);
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_BIND_FAILED, KY_DIST_ERROR_LEVEL_FATAL, hostPort(m_listenAddress));
        return false;
    }
    // Listening starts here, so that a peer may connect as soon as open
    // returns; the accept thread takes the connection.
    if (!socket->listen(1)) {
        discard(socket);
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_BIND_FAILED, KY_DIST_ERROR_LEVEL_FATAL, hostPort(m_listenAddress));
        return false;
    }
    m_listenAddress = socket->getBindAddress();
    m_listening.store(socket);
    if (!kyThread::run(false)) {
        discard(m_listening.exchange(nullptr));
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_OPEN_FAILED, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    return true;
}

void kyDistTransportTCP::process()
{
    try {
        const kyHostAddress host = m_listenAddress.getHostAddress();
        const unsigned int port = m_listenAddress.getPort();
        if (host.asULong() != 0)
            kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "TCP transport waiting for connection to port %u on interface %s.",
                               port, host.asString());
        else
            kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "TCP transport waiting for connection to port %u.", port);
        while (!isStopping(true)) {
            kySocket* listening = m_listening.load();
            // Closing a listening socket does not wake a pending accept on
            // this platform: the accept waits only once a peer is there.
            if (!m_connection.load() && listening && listening->isReadyToReceive(kyDistFrame::WAIT_STEP_MS)) {
                kySocket* socket = listening->accept();
                if (socket) {
                    kyThread::stop(false);
                    discard(m_listening.exchange(nullptr));
                    m_connectAddress = socket->getConnectAddress();
                    kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "TCP transport connection to %u from %s:%u accepted.",
                                       port, m_connectAddress.getHostAddress().asString(),
                                       static_cast<unsigned int>(m_connectAddress.getPort()));
                    if (!socket->setOption(KY_SOCKET_OPTION_KEEP_ALIVE, kyDynamicType(1.0)))
                        kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "Failed to set TCP client keep-alive option.");
                    if (!socket->setOption(KY_SOCKET_OPTION_RECEIVE_BUFFER,
                                           kyDynamicType(static_cast<double>(m_receiveBufferSize))) ||
                        !socket->setOption(KY_SOCKET_OPTION_SEND_BUFFER,
                                           kyDynamicType(static_cast<double>(m_sendBufferSize))))
                        kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "Failed to set TCP client socket buffer size.");
                    socket->setNoDelay(true);
                    socket->clearSocketError();
                    socket->setCloseOnNoDataInRead(true);
                    m_connection.store(socket);
                    onConnect(socket);
                    break;
                }
                listening->clearSocketError();
            }
            kyThread::kyDelayFunction(kyDistFrame::WAIT_STEP_MS);
        }
    } catch (const kyBaseError& error) {
        kyMessage::message(kyDistFrame::sender(), KY_MESSAGE_FATAL, "Exception in TCP transport server thread. %s",
                           error.getErrorString());
    } catch (...) {
        kyMessage::message(kyDistFrame::sender(), KY_MESSAGE_FATAL, "Exception in TCP transport server thread.");
    }
}

void kyDistTransportTCP::onConnect(kySocket*)
{
}

void kyDistTransportTCP::stopAccepting(bool wait)
{
    kyThread::stop(wait);
    if (!wait && isRunning())
        return;
    discard(m_listening.exchange(nullptr));
}

void kyDistTransportTCP::connectionLost()
{
    if (kySocket* socket = m_connection.exchange(nullptr)) {
        discard(socket);
        kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "TCP transport connection to %s:%u was closed.",
                           m_connectAddress.getHostAddress().asString(),
                           static_cast<unsigned int>(m_connectAddress.getPort()));
    }
    resetStream();
    if (!m_server) {
        m_open = false;
        return;
    }
    if (m_open && !serverStart()) {
        // The error of the failed restart would hide the loss's own.
        const kyDistError restart = kyDistGetLastError(true);
        restart.reportError();
    }
}

void kyDistTransportTCP::close()
{
    if (m_server)
        stopAccepting(true);
    // Closed first, so that a server does not listen again.
    m_open = false;
    connectionLost();
}

bool kyDistTransportTCP::isOpen() const
{
    return m_open;
}

bool kyDistTransportTCP::isConnected(bool reconnect)
{
    kySocket* socket = m_connection.load();
    if (!m_open || !socket)
        return false;
    if (socket->isActive())
        return true;
    if (reconnect)
        connectionLost();
    return false;
}

bool kyDistTransportTCP::send(const unsigned char* data, unsigned int length)
{
    if (!m_framing || !m_gathering)
        return writeFrame(data, length);
    if (!m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    const unsigned int total = kyDistFrame::HEADER_SIZE + length;
    if (m_gathered + total > GATHER_LIMIT && m_gathered > 0)
        flushSends();
    if (m_sendBuffer.size() < m_gathered + total)
        m_sendBuffer.resize(m_gathered + total);
    kyDistFrame::writeHeader(m_sendBuffer.data() + m_gathered, kyDistFrame::TCP_MAGIC, length);
    if (length > 0)
        std::memcpy(m_sendBuffer.data() + m_gathered + kyDistFrame::HEADER_SIZE, data, length);
    m_gathered += total;
    if (m_gathered >= GATHER_LIMIT)
        flushSends();
    return true;
}

void kyDistTransportTCP::gatherSends(bool on)
{
    if (!on)
        flushSends();
    m_gathering = on;
}

void kyDistTransportTCP::flushSends()
{
    if (m_gathered == 0)
        return;
    const unsigned int size = m_gathered;
    m_gathered = 0;
    writeOut(size);
}

bool kyDistTransportTCP::writeFrame(const unsigned char* data, unsigned int length)
{
    if (!m_framing) {
        kySocket* socket = readySocket();
        return socket && length > 0 && socket->send(data, length) > 0;
    }
    // Header and payload go out in one write: with no delay on, two writes
    // would be two segments.
    const unsigned int total = kyDistFrame::HEADER_SIZE + length;
    if (m_sendBuffer.size() < total)
        m_sendBuffer.resize(total);
    kyDistFrame::writeHeader(m_sendBuffer.data(), kyDistFrame::TCP_MAGIC, length);
    if (length > 0)
        std::memcpy(m_sendBuffer.data() + kyDistFrame::HEADER_SIZE, data, length);
    return writeOut(total);
}

kySocket* kyDistTransportTCP::readySocket()
{
    if (!m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return nullptr;
    }
    kySocket* socket = m_connection.load();
    if (!socket) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED, KY_DIST_ERROR_LEVEL_WARNING);
        return nullptr;
    }
    bool readable = true;
    const int ready = socket->getSendReadiness(&readable);
    // The same look saw nothing waiting to be read: a read before the next
    // readiness wait would most likely find nothing either (see SocketSource).
    if (ready >= 0 && !readable)
        m_inputDrained = true;
    if (ready < 0) {
        connectionLost();
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED, KY_DIST_ERROR_LEVEL_WARNING);
        return nullptr;
    }
    if (ready == 0) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_WOULD_BLOCK, KY_DIST_ERROR_LEVEL_NOTICE);
        return nullptr;
    }
    return socket;
}

bool kyDistTransportTCP::writeOut(unsigned int total)
{
    kySocket* socket = readySocket();
    if (!socket)
        return false;
    unsigned int sent = 0;
    while (sent < total) {
        const int count = socket->send(m_sendBuffer.data() + sent, total - sent);
        if (count < 0)
            break;
        sent += static_cast<unsigned int>(count);
    }
    const bool complete = sent == total;
    if (!complete || socket->hasSocketError()) {
        connectionLost();
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_SEND_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    return true;
}

int kyDistTransportTCP::receive(unsigned char* buffer, unsigned int length, unsigned int timeoutMs)
{
    if (!m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return -1;
    }
    kySocket* socket = m_connection.load();
    if (!socket) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_CONNECTED, KY_DIST_ERROR_LEVEL_WARNING);
        return -1;
    }
    if (!m_framing) {
        // Bytes read ahead while frames were on come out first.
        if (m_inputStart < m_inputEnd) {
            const unsigned int count = std::min(length, m_inputEnd - m_inputStart);
            std::memcpy(buffer, m_input.data() + m_inputStart, count);
            m_inputStart += count;
            return static_cast<int>(count);
        }
        unsigned int got = 0;
        bool secondPass = false;
        while (got < length && socket->isReadyToReceive(timeoutMs)) {
            const unsigned int pending = socket->getPendingBytes();
            if (pending == 0) {
                if (got == 0) {
                    // Readable with nothing to read: the peer has closed.
                    connectionLost();
                    kyDistSetLastError(KY_DIST_ERROR_SOCKET_CONNECTION_CLOSED, KY_DIST_ERROR_LEVEL_WARNING);
                    return -1;
                }
                break;
            }
            const int count = socket->receive(buffer + got, std::min(pending, length - got));
            if (count < 0)
                return -1;
            got += static_cast<unsigned int>(count);
            if (secondPass)
                break;
            // A second look after a short wait takes what followed at once.
            if (got < length && socket->getPendingBytes() == 0) {
                kyThread::kyDelayFunction(kyDistFrame::WAIT_STEP_MS);
                secondPass = true;
            }
        }
        return static_cast<int>(got);
    }

    SocketSource source(socket, m_input, m_inputStart, m_inputEnd, m_inputDrained);
    const int result = m_reader->receive(source, buffer, length, timeoutMs);
    if (result >= 0)
        return result;
    connectionLost();
    switch (result) {
    case kyDistFrame::CLOSED:
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_CONNECTION_CLOSED, KY_DIST_ERROR_LEVEL_WARNING);
        break;
    case kyDistFrame::FAULTY:
        kyDistSetLastError(KY_DIST_ERROR_FAULTY_MESSAGE, KY_DIST_ERROR_LEVEL_FATAL);
        break;
    default:
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_RECEIVE_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
        break;
    }
    return -1;
}

kySocketAddress kyDistTransportTCP::getClientConnectAddress() const
{
    return m_connectAddress;
}

kySocketAddress kyDistTransportTCP::getServerListenAddress() const
{
    return m_listenAddress;
}

void kyDistTransportTCP::useDistributionFraming(bool on)
{
    m_framing = on;
}

void kyDistTransportTCP::setMaxFrameLength(unsigned int length)
{
    m_reader->setMaxFrameLength(length);
}

unsigned int kyDistTransportTCP::getMaxFrameLength() const
{
    return m_reader->getMaxFrameLength();
}

bool kyDistTransportTCP::hasBufferedData()
{
    return m_inputStart < m_inputEnd || m_reader->hasRemainder();
}

void kyDistTransportTCP::noteNothingReadable()
{
    m_inputDrained = true;
}

bool kyDistTransportTCP::readAhead()
{
    if (hasBufferedData())
        return true;
    kySocket* socket = m_connection.load();
    if (!m_open || !m_framing || !socket)
        return false;
    SocketSource source(socket, m_input, m_inputStart, m_inputEnd, m_inputDrained);
    return source.waitForBytes(0) != kyDistFrame::NOTHING;
}

void kyDistTransportTCP::resetStream()
{
    m_reader->clear();
    m_inputStart = 0;
    m_inputEnd = 0;
    m_inputDrained = false;
    m_gathered = 0;
}

int kyDistTransportTCP::getReceiveDescriptor()
{
    // Only this thread replaces an existing connection (the accept thread
    // fills an empty one), so the descriptor stays valid until its next call.
    // A readiness wait follows: once it reports the socket readable, the
    // next look at an empty buffer must read.
    m_inputDrained = false;
    kySocket* socket = m_connection.load();
    return m_open && socket ? socket->getDescriptor() : -1;
}
