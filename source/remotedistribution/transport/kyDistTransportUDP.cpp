#include "kyDistTransportUDP.h"

#include "implementation/kyDistFrameReader.h"
#include "kyDistError.h"
#include "kyHostInfo.h"
#include "kyMessage.h"
#include "kyString.h"
#include "kyTime.h"

#include <cmath>
#include <cstring>

namespace {

constexpr kyMessageLevel kUdpWarning = static_cast<kyMessageLevel>(KY_MESSAGE_WARNING | KY_MESSAGE_INTERNAL);
constexpr unsigned char kMulticastTtl = 32;

bool optionFailed(const char* name)
{
    kyDistSetLastError(KY_DIST_ERROR_SOCKET_OPTION_INVALID, KY_DIST_ERROR_LEVEL_FATAL, kyString(name));
    return false;
}

kyDynamicType number(double value)
{
    return kyDynamicType(value);
}

} // namespace

kyDistTransportUDP::kyDistTransportUDP(unsigned int sendBufferSize, unsigned int receiveBufferSize)
    : kyDistTransportInterface(), m_mode(0), m_open(false), m_sendBufferSize(sendBufferSize),
      m_receiveBufferSize(receiveBufferSize), m_destination(), m_interface(), m_sendSocket(), m_sendBound(),
      m_receiveSocket(), m_receiveBound(), m_lastSender(), m_ownPortHost()
{
}

kyDistTransportUDP::~kyDistTransportUDP()
{
    close();
}

bool kyDistTransportUDP::setUp(int mode, const kySocketAddress& destination, const kyHostAddress& interface)
{
    if (m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_ALREADY_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    m_mode = mode;
    m_destination = destination;
    m_interface = interface;
    return true;
}

bool kyDistTransportUDP::createMulticast(const kySocketAddress& group, const kyHostAddress& interface)
{
    return setUp(2, group, interface);
}

bool kyDistTransportUDP::createBroadcast(unsigned short port, const kyHostAddress& interface)
{
    return setUp(3, kySocketAddress(kyHostAddress(0, 0, 0, 0), port), interface);
}

bool kyDistTransportUDP::createUnicast(const kyHostAddress& peer, unsigned short port, const kyHostAddress& interface)
{
    return setUp(1, kySocketAddress(peer, port), interface);
}

bool kyDistTransportUDP::open()
{
    if (m_open)
        return true;
    if (!m_sendSocket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM)) {
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_CREATE_FAILED, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    const bool bound = m_interface.isValid() ? m_sendSocket.bind(kySocketAddress(m_interface, 0))
                                             : m_sendSocket.bind(kySocketAddress());
    if (!bound) {
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_BIND_FAILED, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    m_sendBound = m_sendSocket.getBindAddress();
    if (m_sendBound.getHostAddress().asULong() == 0)
        m_sendBound = kySocketAddress(getLocalHostAddress(), m_sendBound.getPort());
    // Own datagrams are told by the raw port and host bytes of the sender,
    // compared without building address objects per datagram.
    std::memset(m_ownPortHost, 0, sizeof(m_ownPortHost));
    if (m_sendBound.getLength() >= 8)
        std::memcpy(m_ownPortHost, m_sendBound.getData() + 2, sizeof(m_ownPortHost));
    if (!m_sendSocket.setOption(KY_SOCKET_OPTION_SEND_BUFFER, number(m_sendBufferSize)))
        return optionFailed("SEND_BUFFER");

    if (m_mode == 3) {
        m_destination = kySocketAddress(m_sendSocket.getBroadcastAddress(), m_destination.getPort());
        if (!m_sendSocket.setOption(KY_SOCKET_OPTION_BROADCAST, number(1)))
            return optionFailed("BROADCAST");
    } else if (m_mode == 2) {
        if (!m_sendSocket.setOption(KY_SOCKET_OPTION_MULTICAST_INTERFACE,
                                    number(m_sendBound.getHostAddress().asULong())))
            return optionFailed("MULTICAST_INTERFACE");
        if (!m_sendSocket.setOption(KY_SOCKET_OPTION_MULTICAST_TTL, number(kMulticastTtl)))
            return optionFailed("MULTICAST_TTL");
    }

    if (!m_receiveSocket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM)) {
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_CREATE_FAILED, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    if (!m_receiveSocket.setOption(KY_SOCKET_OPTION_REUSE_ADDRESS, number(1)))
        return optionFailed("REUSE_ADDR_PORT");
    if (!m_receiveSocket.bind(kySocketAddress(kyHostAddress(0, 0, 0, 0), m_destination.getPort()))) {
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_BIND_FAILED, KY_DIST_ERROR_LEVEL_FATAL);
        return false;
    }
    m_receiveBound = m_receiveSocket.getBindAddress();
    if (!m_receiveSocket.setOption(KY_SOCKET_OPTION_RECEIVE_BUFFER, number(m_receiveBufferSize)))
        return optionFailed("RECEIVE_BUFFER");
    // A non-blocking receive socket reads first and asks the system about
    // readiness only when nothing is waiting: one system call a datagram.
    // Should the switch fail, receive asks before every read instead.
    m_receiveSocket.setBlocking(false);
    m_receiveSocket.clearSocketError();

    if (m_mode == 2) {
        if (m_interface.isValid()) {
            // Without it the join below goes to the system's choice.
            if (!m_receiveSocket.setOption(KY_SOCKET_OPTION_MULTICAST_INTERFACE, number(m_interface.asULong())))
                m_receiveSocket.clearSocketError();
        }
        if (!m_receiveSocket.setOption(KY_SOCKET_OPTION_ADD_MEMBERSHIP,
                                       number(m_destination.getHostAddress().asULong())))
            return optionFailed("ADD_MULTICAST_MEMBERSHIP");
    }

    // The kernel cuts sizes above net.core.wmem_max and rmem_max: the sizes
    // in force are logged, not the ones asked for.
    kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "UDP transport socket buffers: send %u, receive %u bytes.",
                       static_cast<unsigned int>(m_sendSocket.getOption(KY_SOCKET_OPTION_SEND_BUFFER).getNumber()),
                       static_cast<unsigned int>(
                           m_receiveSocket.getOption(KY_SOCKET_OPTION_RECEIVE_BUFFER).getNumber()));
    kyMessage::message(kyDistFrame::sender(), kyDistFrame::DEBUG_LEVEL, "UDP transport %s:%u is open.",
                       m_destination.getHostAddress().asString(), static_cast<unsigned int>(m_destination.getPort()));
    m_open = true;
    return true;
}

void kyDistTransportUDP::close()
{
    m_sendSocket.close(false);
    if (m_open && m_mode == 2)
        m_receiveSocket.setOption(KY_SOCKET_OPTION_DROP_MEMBERSHIP, number(m_destination.getHostAddress().asULong()));
    m_receiveSocket.close(false);
    m_open = false;
}

bool kyDistTransportUDP::isOpen() const
{
    return m_open;
}

bool kyDistTransportUDP::isConnected(bool)
{
    return m_open;
}

bool kyDistTransportUDP::send(const unsigned char* data, unsigned int length)
{
    if (!m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    unsigned int sent = 0;
    while (sent < length) {
        const int count = m_sendSocket.sendTo(m_destination, data + sent, length - sent);
        if (count < 0)
            break;
        sent += static_cast<unsigned int>(count);
    }
    if (sent < length || m_sendSocket.hasSocketError()) {
        // Reported once: the next send starts clean.
        m_sendSocket.clearSocketError();
        kyDistSetLastError(KY_DIST_ERROR_SOCKET_SEND_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
        return false;
    }
    return true;
}

bool kyDistTransportUDP::isOwnDatagram() const
{
    // Bytes 2 and 3 are the port, 4 to 7 the IPv4 host, both in network
    // order, as in every address the receive socket reports.
    static const unsigned char loopback[4] = {127, 0, 0, 1};
    if (m_lastSender.getLength() < 8)
        return false;
    const unsigned char* sender = m_lastSender.getData();
    if (std::memcmp(sender + 2, m_ownPortHost, 2) != 0)
        return false;
    return std::memcmp(sender + 4, m_ownPortHost + 2, 4) == 0 || std::memcmp(sender + 4, loopback, 4) == 0;
}

int kyDistTransportUDP::receive(unsigned char* buffer, unsigned int length, unsigned int timeoutMs)
{
    if (!m_open) {
        kyDistSetLastError(KY_DIST_ERROR_TRANSPORT_NOT_OPEN, KY_DIST_ERROR_LEVEL_WARNING);
        return -1;
    }
    // The owner's idle wait just saw the socket stay unreadable: a read now
    // would most likely end in "would block". The next one reads again.
    if (m_receiveDrained) {
        m_receiveDrained = false;
        if (timeoutMs == 0)
            return 0;
    }
    const double deadline = timeoutMs != 0 ? kyTime::systemSeconds() + timeoutMs / 1000.0 : 0;
    // A blocking socket (its non-blocking switch failed) is asked about
    // readiness before each read, so that a read never waits.
    const bool askFirst = m_receiveSocket.isBlocking();
    unsigned int failures = 0;
    for (;;) {
        unsigned int dropped = 0;
        bool lastFailed = false;
        // Readiness, not the pending count, ends the pass: the count of a
        // waiting empty datagram is 0 too.
        while (dropped < MAX_DROPPED_PER_PASS) {
            if (askFirst && !m_receiveSocket.isReadyToReceive(0))
                break;
            const int got = m_receiveSocket.receiveFrom(m_lastSender, buffer, length);
            if (got < 0 || m_receiveSocket.hasSocketError()) {
                const kySocketError error = m_receiveSocket.getSocketError();
                m_receiveSocket.clearSocketError();
                // Nothing waiting: the pass is over.
                if (error == KY_SOCKET_ERROR_WOULD_BLOCK)
                    break;
                if (++failures >= 2) {
                    if (error != KY_SOCKET_ERROR_NONE)
                        kyMessage::message(kyDistFrame::sender(), kUdpWarning, "%s", kySocket::getSocketErrorText(error));
                    kyDistSetLastError(KY_DIST_ERROR_SOCKET_RECEIVE_FAILED, KY_DIST_ERROR_LEVEL_WARNING);
                    return -1;
                }
                if (error != KY_SOCKET_ERROR_NONE)
                    kyMessage::message(KY_MESSAGE_DEBUG, "%s", kySocket::getSocketErrorText(error));
                if (length > 0)
                    std::memset(buffer, 0, length);
                lastFailed = true;
                continue;
            }
            lastFailed = false;
            if (isOwnDatagram()) {
                ++dropped;
                continue;
            }
            if (got == 0)
                continue;
            return got;
        }
        if (lastFailed)
            return -1;
        if (timeoutMs == 0)
            return 0;
        const double left = deadline - kyTime::systemSeconds();
        if (left <= 0)
            return 0;
        m_receiveSocket.isReadyToReceive(static_cast<unsigned int>(std::ceil(left * 1000.0)));
    }
}

int kyDistTransportUDP::getReceiveDescriptor()
{
    // A readiness wait follows: once it reports the socket readable, the
    // next receive must read.
    m_receiveDrained = false;
    return isOpen() ? m_receiveSocket.getDescriptor() : -1;
}

void kyDistTransportUDP::noteNothingReadable()
{
    m_receiveDrained = true;
}
