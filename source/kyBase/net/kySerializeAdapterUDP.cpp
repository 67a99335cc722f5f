/*
 * Carries a byte stream over UDP datagrams, with one socket for sending and another for receiving.
 * Opening reads the address and options, picks unicast, broadcast or multicast, settles the
 * destination while setting up the send socket, and then binds the receive socket to the
 * destination's port. checkPacket moves datagrams into the chunk queue under its lock and uses the
 * send socket's local address to drop the adapter's own; reads drain that queue through
 * takePacket. Writes bypass the queue and are cut into datagrams.
 */
#include "kySerializeAdapterUDP.h"

#include "implementation/kyNetAdapterSupport.h"
#include "implementation/kyNetChunkQueue.h"
#include "kyBodyGuard.h"
#include "kyHostInfo.h"
#include "kyTime.h"

#include <cmath>

KY_DEFINE_TYPE(kySerializeAdapterUDP, kySerializeAdapter);

namespace {

/// The number before the first "." (first) or after the last "." of text;
/// -1 when that part is not all digits.
long long udpAdapterAddressPart(const kyString& text, bool first)
{
    kyString part = first ? text.leftOf(".", 1) : text.rightOf(".", 1);
    // When the cut leaves nothing, the whole text is tested. "localhost" then fails the digit test
    // and gives -1, which openURL treats as neither multicast nor broadcast.
    if (part.isEmpty())
        part = text;
    for (unsigned short i = 0; i < part.length(); ++i)
        if (part.getString()[i] < '0' || part.getString()[i] > '9')
            return -1;
    return part.isEmpty() ? -1 : part.num();
}

} // namespace

kySerializeAdapterUDP::kySerializeAdapterUDP(const kyString& url, kySerializeAction /*action*/,
                                             unsigned long long /*flags*/, const kyString& /*password*/,
                                             kyString* errorText, kySerializeAdapterError* errorType)
    : kySerializeAdapter(), m_port(6800), m_blockingRead(1), m_blockingTimeout(5.0), m_maxMTU(DEFAULT_MTU),
      m_maxFetchPackets(1024), m_sendBufferSize(500000), m_receiveBufferSize(500000), m_ttl(32), m_echo(0),
      m_queue(new kyNetChunkQueue)
{
    kyNetOpenOnConstruction(url, "udp:", "UDP", errorText, errorType, [this](const kyString& u) { return openURL(u); });
    // If the open failed before the receive socket was created, this returns at once.
    checkPacket();
}

kySerializeAdapterUDP::~kySerializeAdapterUDP()
{
    flush();
    m_sendSocket.close(false);
    m_receiveSocket.close(false);
    kyBodyGuard guard(m_queue->lock);
    m_queue->clear();
}

// Lets openURL record the reason and leave in one statement. Sockets already opened stay open
// until close, the next openURL or the destructor.
bool kySerializeAdapterUDP::fail(const kyString& text)
{
    setError(text);
    return false;
}

bool kySerializeAdapterUDP::openURL(const kyString& url)
{
    kyString path, name;
    getURLBaseEncoding(url, nullptr, &path, &name, &m_attributeString, nullptr);
    m_destinationAddress = kyNetStripSlashes(path + name);
    if (m_destinationAddress.find(':') < m_destinationAddress.length()) {
        m_port = static_cast<unsigned short>(m_destinationAddress.rightOf(":", 0).num());
        m_destinationAddress = m_destinationAddress.leftOf(":");
    }
    // m_destination still holds the previous target here, so anything the flush writes goes there
    // over the old send socket.
    flush();
    m_sendSocket.close(false);
    m_receiveSocket.close(false);
    {
        kyBodyGuard guard(m_queue->lock);
        m_queue->clear();
    }

    const kyString& options = m_attributeString;
    // The current value is passed as the default, so an absent option changes nothing and a
    // property set before the open survives. The same holds for the options below.
    m_blockingRead =
        getURLAttributeValue(kyString("blocking"), options, kyString(m_blockingRead ? "yes" : "no")).yesNo() ? 1 : 0;
    m_blockingTimeout = getURLAttributeValue(kyString("timeout"), options, kyString(m_blockingTimeout, "")).real();
    m_ttl = static_cast<unsigned int>(
        getURLAttributeValue(kyString("ttl"), options, kyString(static_cast<long long>(m_ttl), 10, 0)).num());
    m_echo = getURLAttributeValue(kyString("echo"), options, kyString(m_echo ? "yes" : "no")).yesNo() ? 1 : 0;
    // Read after the host part, so the option wins: with 7000 after the host and 7100 as the
    // option, 7100 is used. It must be final before the destination is built from it.
    m_port = static_cast<unsigned short>(
        getURLAttributeValue(kyString("port"), options, kyString(static_cast<long long>(m_port), 10, 0)).num());

    const kyString nic = getURLAttributeValue(kyString("nic"), options, kyString());
    // No interface named: none is chosen (a name look-up of an empty text
    // finds nothing).
    m_nicHostAddress = nic.isEmpty() ? kyHostAddress() : kyHostAddress(nic);
    m_nicAddress = m_nicHostAddress.asString();

    // The starting value stands when the URL names no host.
    enum { UNICAST, BROADCAST, MULTICAST } mode = BROADCAST;
    if (!m_destinationAddress.isEmpty()) {
        m_destination = kySocketAddress(m_destinationAddress, m_port);
        const long long first = udpAdapterAddressPart(m_destinationAddress, true);
        const long long last = udpAdapterAddressPart(m_destinationAddress, false);
        if (first >= 224 && first <= 239)
            mode = MULTICAST;
        else if (last == 255)
            mode = BROADCAST;
        else
            mode = UNICAST;
    } else {
        // Only the port matters here, because the broadcast branch below replaces the address.
        m_destination = kySocketAddress(kyHostAddress(0, 0, 0, 0), m_port);
    }

    if (!m_sendSocket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM))
        return fail(kyString("Failed to create UDP send socket"));
    if (m_nicHostAddress.isValid()) {
        // Port 0 lets the system choose a free port, which is read back below.
        if (!m_sendSocket.bind(kySocketAddress(m_nicHostAddress, 0)))
            return fail(kyString::formatString("Failed to bind UDP send socket to interface '%s'", m_nicAddress));
    } else if (!m_sendSocket.bind(kySocketAddress(kyHostAddress(0, 0, 0, 0), 0))) {
        return fail(kyString("Failed to bind UDP send socket"));
    }
    m_sendLocalAddress = m_sendSocket.getBindAddress();
    if (m_sendLocalAddress.getHostAddress() == kyHostAddress(0, 0, 0, 0))
        m_sendLocalAddress = kySocketAddress(getLocalHostAddress(), m_sendLocalAddress.getPort());
    if (!m_sendSocket.setOption(KY_SOCKET_OPTION_SEND_BUFFER, kyDynamicType(static_cast<double>(m_sendBufferSize))))
        return fail(kyString::formatString("Failed to set send buffer size %d", m_sendBufferSize));

    if (mode == MULTICAST) {
        const kyHostAddress local = m_sendLocalAddress.getHostAddress();
        // The option value travels as a double, which holds every 32-bit address exactly.
        if (!m_sendSocket.setOption(KY_SOCKET_OPTION_MULTICAST_INTERFACE,
                                    kyDynamicType(static_cast<double>(local.asULong()))))
            return fail(kyString::formatString("Failed to set MULTICAST interface '%s'", local.asString()));
        if (!m_sendSocket.setOption(KY_SOCKET_OPTION_MULTICAST_TTL, kyDynamicType(static_cast<double>(m_ttl))))
            return fail(kyString::formatString("Failed to set TTL '%d' on MULTICAST socket", m_ttl));
    } else if (mode == BROADCAST) {
        // Replaces even a broadcast address given in the URL by that of the sending interface, and
        // keeps the port.
        m_destination = kySocketAddress(m_sendSocket.getBroadcastAddress(), m_destination.getPort());
        // Without this option the system refuses sends to a broadcast address.
        if (!m_sendSocket.setOption(KY_SOCKET_OPTION_BROADCAST, kyDynamicType(1.0)))
            return fail(kyString("Failed to enable BROADCAST on UDP socket"));
    }

    if (!m_receiveSocket.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_DATAGRAM))
        return fail(kyString("Failed to create UDP receive socket"));
    // Has to be set before the bind to have an effect on it; it lets several receivers share the
    // port.
    if (!m_receiveSocket.setOption(KY_SOCKET_OPTION_REUSE_ADDRESS, kyDynamicType(1.0)))
        return fail(kyString("Failed to enable Port/Addr reuse on UDP socket"));
    // Binding to all addresses lets unicast, broadcast and group datagrams for this port arrive on
    // the one socket.
    if (!m_receiveSocket.bind(kySocketAddress(kyHostAddress(0, 0, 0, 0), m_destination.getPort())))
        return fail(kyString::formatString("Failed to bind UDP receive socket to port '%d'",
                                           static_cast<int>(m_destination.getPort())));
    m_receiveLocalAddress = m_receiveSocket.getBindAddress();
    if (!m_receiveSocket.setOption(KY_SOCKET_OPTION_RECEIVE_BUFFER,
                                   kyDynamicType(static_cast<double>(m_receiveBufferSize))))
        return fail(kyString::formatString("Failed to set receive buffer size %d", m_receiveBufferSize));

    if (mode == MULTICAST) {
        if (m_nicHostAddress.isValid() &&
            !m_receiveSocket.setOption(KY_SOCKET_OPTION_MULTICAST_INTERFACE,
                                       kyDynamicType(static_cast<double>(m_nicHostAddress.asULong()))))
            return fail(kyString::formatString("Failed to set MULTICAST interface '%s'", m_nicAddress));
        const kyHostAddress group = m_destination.getHostAddress();
        // Until the socket joins, it has not asked the system for the group's datagrams.
        if (!m_receiveSocket.setOption(KY_SOCKET_OPTION_ADD_MEMBERSHIP,
                                       kyDynamicType(static_cast<double>(group.asULong()))))
            return fail(kyString::formatString("Failed to join MULTICAST address '%s'", group.asString()));
    }
    return true;
}

void kySerializeAdapterUDP::close()
{
    flush();
    m_sendSocket.close(false);
    m_receiveSocket.close(false);
}

void kySerializeAdapterUDP::checkPacket()
{
    // Held from receiving to appending, so that the queue keeps the arrival order when several
    // threads check.
    kyBodyGuard guard(m_queue->lock);
    if (!m_receiveSocket.isActive())
        return;
    const kyHostAddress loopback(127, 0, 0, 1);
    // Dropped datagrams count towards the limit too, so a flood of own traffic cannot keep the
    // loop running.
    for (unsigned int i = 0; i < m_maxFetchPackets; ++i) {
        // The pending count is the size of the first datagram, so an empty
        // datagram reads as nothing pending; a readable socket with no
        // bytes pending holds one, and it is taken (as an empty block) so
        // that the datagrams behind it are not held up.
        unsigned int pending = m_receiveSocket.getPendingBytes();
        if (pending == 0) {
            if (!m_receiveSocket.isReadyToReceive(0))
                break;
            // Asked again because a datagram may have arrived between the first count and the
            // readiness test; a count of 0 now stands for an empty one.
            pending = m_receiveSocket.getPendingBytes();
        }
        kyRefPointer<kyNetData> datagram(m_queue->newChunk());
        datagram->unref();
        kyDynamicArray<unsigned char>& bytes = datagram->data.getData();
        // m_lastSender is overwritten for each datagram received, including those dropped below.
        const int got =
            m_receiveSocket.receiveFrom(m_lastSender, kyNetChunkQueue::sizeChunk(datagram.get(), pending), pending);
        // Unlike on a TCP stream, 0 is no end here but an empty datagram, so only a negative
        // result stops the loop.
        if (got < 0)
            break;
        bytes.setSize(static_cast<unsigned int>(got));
        const kyHostAddress senderHost = m_lastSender.getHostAddress();
        // Port and host must both match, so another adapter on this machine, sending from a
        // different port, is still heard. Loopback is accepted as well, since own datagrams may
        // arrive with that sender address.
        const bool own = m_lastSender.getPort() == m_sendLocalAddress.getPort() &&
                         (senderHost == m_sendLocalAddress.getHostAddress() || senderHost == loopback);
        if (!own || m_echo) {
            datagram->address = m_lastSender;
            m_queue->append(datagram.get());
        }
    }
}

bool kySerializeAdapterUDP::takePacket()
{
    return kyNetChunkTake(*m_queue, m_receiveSocket, m_blockingRead, m_blockingTimeout, [this] { checkPacket(); });
}

unsigned int kySerializeAdapterUDP::read_imp(unsigned char* data, unsigned int len)
{
    return kyNetChunkRead(*m_queue, data, len, [this] { return takePacket(); });
}

unsigned char kySerializeAdapterUDP::read_imp()
{
    // Stays 0 when no byte arrives.
    unsigned char value = 0;
    read_imp(&value, 1);
    return value;
}

unsigned int kySerializeAdapterUDP::length_imp()
{
    return kyNetChunkLength(*m_queue, [this] { checkPacket(); }, [this] { takePacket(); });
}

bool kySerializeAdapterUDP::hasData_imp()
{
    // Reading needs only the receive socket, whereas isActive asks for both.
    return m_receiveSocket.isActive();
}

bool kySerializeAdapterUDP::isActive() const
{
    return m_sendSocket.isActive() && m_receiveSocket.isActive();
}

bool kySerializeAdapterUDP::hasError() const
{
    if (kySerializeAdapter::hasError())
        return true;
    // The send socket's error takes precedence when both sockets have one.
    kySocket* socket = m_sendSocket.hasSocketError() ? &m_sendSocket
                       : m_receiveSocket.hasSocketError() ? &m_receiveSocket
                                                          : nullptr;
    if (!socket)
        return false;
    const_cast<kySerializeAdapterUDP*>(this)->setError(kySocket::getSocketErrorText(socket->getSocketError()));
    return true;
}

void kySerializeAdapterUDP::write_imp(const unsigned char* data, unsigned int len)
{
    // Taken literally, a limit of 0 would make every part empty and no data would go out.
    const unsigned int mtu = m_maxMTU ? m_maxMTU : DEFAULT_MTU;
    // A long write is a series of full datagrams and a shorter last one.
    while (len > 0) {
        // With the default limit, 3000 bytes go out as datagrams of 1472, 1472 and 56 bytes.
        const unsigned int part = len < mtu ? len : mtu;
        const int sent = m_sendSocket.sendTo(m_destination, data, part);
        // Datagrams sent before a failure are not taken back, and the rest of the data is dropped.
        if (sent <= 0)
            return; // the socket keeps the error; hasError shows it
        data += sent;
        len -= static_cast<unsigned int>(sent);
    }
}

void kySerializeAdapterUDP::write_imp(unsigned char value)
{
    // Each call sends a datagram with a one-byte payload.
    write_imp(&value, 1);
}
