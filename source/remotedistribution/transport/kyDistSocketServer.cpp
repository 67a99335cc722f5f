/*
 * Accepts TCP connections on a thread of its own and passes each one to the derived class. run
 * prepares the listening socket on the caller's thread and starts the thread last; process then
 * alternates short waits for a peer with checks of the stop flag. Both sides share the socket, so
 * stop closes it only after the thread is seen to have ended.
 */
#include "kyDistSocketServer.h"

#include "implementation/kyDistFrameReader.h"
#include "kyDistError.h"
#include "kyError.h"
#include "kyHostAddress.h"
#include "kyMessage.h"

namespace {


} // namespace

kyDistSocketServer::kyDistSocketServer() : kyThread(KY_THREAD_PRIORITY_NORMAL), m_socket(), m_backlog(0), m_listenAddress()
{
}

kyDistSocketServer::~kyDistSocketServer()
{
    // The derived part is already destroyed here, so this wait cannot protect a handler that is
    // still running.
    kyDistSocketServer::stop(true);
}

void kyDistSocketServer::stop(bool wait)
{
    // The thread polls its stop flag between short waits for a peer; the
    // socket is closed once it has gone, never under a thread waiting on it.
    if (isRunning()) {
        kyThread::stop(false);
        if (!wait)
            return;
        // Not for use from onAccept: the server's thread would be waiting for its own end.
        while (isRunning())
            kyThread::kyDelayFunction(kyDistFrame::WAIT_STEP_MS);
    }
    m_socket.close(false);
}

bool kyDistSocketServer::run(unsigned short port, unsigned int, const kyHostAddress& interface)
{
    if (isRunning()) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_ALREADY_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    if (!m_socket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM)) {
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_CREATE_FAILED, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    if (!m_socket.setOption(KY_SOCKET_OPTION_REUSE_ADDRESS, kyDynamicType(1.0))) {
        m_socket.close(false);
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_OPTION_INVALID, KY_DIST_ERROR_LEVEL_FATAL, kyString("REUSE_ADDR_PORT"));
        return false;
    }
    // listen is tried only after a successful bind, and a failure of either gives the same error.
    if (!m_socket.bind(kySocketAddress(interface, port)) || !m_socket.listen(m_backlog)) {
        m_socket.close(false);
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_BIND_FAILED, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    // Read back after binding, since a requested port 0 has by now become a real one, and before
    // the thread starts, since process takes its port from here.
    m_listenAddress = m_socket.getBindAddress();
    if (!kyThread::run(false)) {
        m_socket.close(false);
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_CREATE_FAILED, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    return true;
}

void kyDistSocketServer::process()
{
    // The try block encloses the whole loop, so an exception, including one thrown by onAccept,
    // ends accepting altogether instead of skipping one connection.
    try {
        const unsigned int port = m_listenAddress.getPort();
        kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "Waiting for connetions on port %u", port);
        while (!isStopping(true)) {
            // Closing a listening socket does not wake a pending accept on
            // this platform: the accept runs only once a peer waits.
            if (m_socket.isReadyToReceive(kyDistFrame::WAIT_STEP_MS)) {
                if (kySocket* socket = m_socket.accept()) {
                    const kySocketAddress peer = socket->getConnectAddress();
                    kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "Connection to port %u from %s:%u accepted.",
                                       port, peer.getHostAddress().asString(),
                                       static_cast<unsigned int>(peer.getPort()));
                    onAccept(socket);
                    // Goes straight back to the stop check and the next peer; the error handling
                    // below is for rounds that accepted nothing.
                    continue;
                }
            }
            if (m_socket.hasSocketError() && !isStopping())
                m_socket.clearSocketError();
        }
    } catch (const kyBaseError& error) {
        kyMessage::message(kyDistFrame::sender(), KY_MESSAGE_FATAL, "Exception in socket server thread. %s",
                           error.getErrorString());
    } catch (...) {
        kyMessage::message(kyDistFrame::sender(), KY_MESSAGE_FATAL, "Exception in socket server thread.");
    }
}
