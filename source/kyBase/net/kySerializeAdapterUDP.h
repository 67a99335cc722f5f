#ifndef KYSERIALIZEADAPTERUDP_H
#define KYSERIALIZEADAPTERUDP_H

#include "kyBaseExport.h"
#include "kyHostAddress.h"
#include "kySerializeAdapter.h"
#include "kySocket.h"
#include "kySocketAddress.h"

#include <memory>

class kyNetChunkQueue;

/// The byte stream of "udp:" URLs. Writes go out as datagrams of at most
/// maxMTU bytes (1,472 by default; 0 counts as 1,472) to one destination;
/// reads return the payloads of the datagrams received on the destination
/// port, in arrival order, as one stream (datagram borders are not visible).
///
/// URL: udp:[host][:port][?options], port 6800 by default. The destination
/// decides the mode: a first number 224..239 is multicast (the receive side
/// joins the group), a last number 255 or no host at all is broadcast (to the
/// broadcast address of the sending interface), anything else unicast.
/// Options: "blocking", "timeout" (as for "tcp:"), "ttl" (multicast time to
/// live, 32), "echo" (read back the adapter's own datagrams, no), "port"
/// (overrides the port after the host), "nic" (the interface to send from).
///
/// Two sockets: the send socket bound to the interface on a free port, and
/// the receive socket bound to the destination port on every interface with
/// address reuse. Datagrams from the send socket's own address are dropped
/// unless echo is set. Open failures set the texts of openURL and make the
/// constructor report "Failed to open UDP url '%s'" and error value 4.
class KYBASE_EXPORT kySerializeAdapterUDP : public kySerializeAdapter
{
    KY_DECLARE_TYPE()
public:
    kySerializeAdapterUDP(const kyString& url, kySerializeAction action, unsigned long long flags,
                          const kyString& password, kyString* errorText = nullptr,
                          kySerializeAdapterError* errorType = nullptr);
    ~kySerializeAdapterUDP() override;

    /// (Re)opens both sockets from a URL; false with one of the texts
    /// "Failed to create UDP send socket", "Failed to bind UDP send socket to
    /// interface '%s'", "Failed to bind UDP send socket", "Failed to set send
    /// buffer size %d", "Failed to set MULTICAST interface '%s'", "Failed to
    /// set TTL '%d' on MULTICAST socket", "Failed to enable BROADCAST on UDP
    /// socket", "Failed to create UDP receive socket", "Failed to enable
    /// Port/Addr reuse on UDP socket", "Failed to bind UDP receive socket to
    /// port '%d'", "Failed to set receive buffer size %d", "Failed to join
    /// MULTICAST address '%s'".
    bool openURL(const kyString& url);
    /// Flushes, then closes both sockets.
    void close();
    /// Moves received datagrams into the queue without waiting.
    void checkPacket();

    /// Both sockets are open.
    bool isActive() const override;
    /// The error text, or else a socket's error (copied into the text).
    bool hasError() const override;

    /// Where datagrams go (after the broadcast address was chosen).
    kySocketAddress getDestination() const { return m_destination; }
    /// The send socket's local address, by which own datagrams are known.
    kySocketAddress getSendLocalAddress() const { return m_sendLocalAddress; }
    /// The sender of the datagram received last.
    kySocketAddress getLastSender() const { return m_lastSender; }

    KY_PROPERTY(unsigned short, Port, m_port)
    KY_PROPERTY(kyString, AttributeString, m_attributeString)
    KY_PROPERTY(kyString, DestinationAddress, m_destinationAddress)
    KY_PROPERTY(kyString, NicAddress, m_nicAddress)
    KY_PROPERTY(unsigned char, BlockingRead, m_blockingRead)
    KY_PROPERTY(unsigned char, Echo, m_echo)
    KY_PROPERTY(double, BlockingTimeout, m_blockingTimeout)
    KY_PROPERTY(unsigned int, MaxMTU, m_maxMTU)
    KY_PROPERTY(unsigned int, MaxFetchPackets, m_maxFetchPackets)
    KY_PROPERTY(unsigned int, SendBufferSize, m_sendBufferSize)
    KY_PROPERTY(unsigned int, ReceiveBufferSize, m_receiveBufferSize)
    KY_PROPERTY(unsigned int, TTL, m_ttl)

    /// The payload of one datagram when maxMTU is 0.
    static constexpr unsigned int DEFAULT_MTU = 1472;

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;

    bool takePacket();

    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    unsigned char read_imp() override;
    unsigned int length_imp() override;
    bool hasData_imp() override;

private:
    kySerializeAdapterUDP(const kySerializeAdapterUDP&) = delete;
    bool fail(const kyString& text);

    unsigned short m_port;
    kyString m_attributeString;
    kyString m_destinationAddress;
    kyString m_nicAddress;
    unsigned char m_blockingRead;
    double m_blockingTimeout;
    unsigned int m_maxMTU;
    unsigned int m_maxFetchPackets;
    unsigned int m_sendBufferSize;
    unsigned int m_receiveBufferSize;
    unsigned int m_ttl;
    unsigned char m_echo;
    std::unique_ptr<kyNetChunkQueue> m_queue;
    kySocketAddress m_destination;
    kyHostAddress m_nicHostAddress;
    mutable kySocket m_sendSocket;
    kySocketAddress m_sendLocalAddress;
    mutable kySocket m_receiveSocket;
    kySocketAddress m_receiveLocalAddress;
    kySocketAddress m_lastSender;
};

#endif
