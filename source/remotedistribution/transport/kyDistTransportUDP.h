#ifndef KYDISTTRANSPORTUDP_H
#define KYDISTTRANSPORTUDP_H

#include "kyDistTransportInterface.h"
#include "kyHostAddress.h"
#include "kySocket.h"
#include "kySocketAddress.h"

/// A remote channel's transport over UDP: one fragment per datagram, to a
/// multicast group, to the broadcast address of the local interface, or to
/// one peer (unicast).
///
/// It has two sockets: the send socket, bound to the interface (the local
/// host address when none is given) with a port the system chooses, and the
/// receive socket, bound to the destination port on every interface with
/// address reuse, so that several processes of one machine can listen to
/// one group or port. A datagram that comes back from the transport's own
/// send socket (its bound port, from its bound host or 127.0.0.1) is
/// dropped by receive.
///
/// The receive socket is non-blocking: receive reads at once and waits for
/// readiness only when nothing is waiting and a time-out is given, so a
/// datagram costs one system call. The sender stays as raw address bytes
/// until getLastSender asks for it.
///
/// Calling order: one create operation, then open; send and receive while
/// open; close. open on an open transport, and close on a closed one, do
/// nothing; every open makes fresh sockets (a new send port).
///
/// Failures return false (or -1 from receive) and set the calling thread's
/// last distribution error: 13 "Transport is already open." (a create
/// operation on an open transport, level 2), 15 "Transport is not open."
/// (level 2), 20 "Failed to create socket.", 21 "Socket option is invalid or
/// not supported." with the option's name ("SEND_BUFFER", "BROADCAST",
/// "MULTICAST_INTERFACE", "MULTICAST_TTL", "REUSE_ADDR_PORT",
/// "RECEIVE_BUFFER", "ADD_MULTICAST_MEMBERSHIP"), 22 "Failed to bind socket
/// (interface address or port is invalid)." (these three level 3), 23
/// "Failed to send on socket." and 24 "Failed to receive on socket." (level
/// 2). A failed open leaves the sockets made so far to the next open or
/// close.
///
/// A failed send is reported once: the send socket's error is cleared with
/// it, so a full buffer or a missing route does not fail every later send.
///
/// No lock: send and receive may run on two threads (they share nothing);
/// open, close and the create operations run alone.
class KYREMOTEDISTRIBUTION_EXPORT kyDistTransportUDP : public kyDistTransportInterface
{
public:
    /// How many own datagrams one pass of receive drops before it ends.
    static constexpr unsigned int MAX_DROPPED_PER_PASS = 5000;

    explicit kyDistTransportUDP(unsigned int sendBufferSize = 0x3FFFF, unsigned int receiveBufferSize = 0xFFFFF);
    ~kyDistTransportUDP() override;

    /// To the group address and port, sending on interface (not set: the
    /// system's choice for the receive side, the local host for sending).
    bool createMulticast(const kySocketAddress& group, const kyHostAddress& interface);
    /// To the broadcast address of the send socket's interface (filled in by
    /// every open) and port.
    bool createBroadcast(unsigned short port, const kyHostAddress& interface);
    /// To peer and port.
    bool createUnicast(const kyHostAddress& peer, unsigned short port, const kyHostAddress& interface);

    bool open() override;
    void close() override;
    bool isOpen() const override;
    /// The open flag.
    bool isConnected(bool reconnect) override;
    /// One datagram to the destination.
    bool send(const unsigned char* data, unsigned int length) override;
    /// At most one datagram from a peer: its length, 0 when none came
    /// within timeoutMs (0: no wait), -1 on a failed read. A datagram longer
    /// than the buffer is a failed read (it is consumed).
    int receive(unsigned char* buffer, unsigned int length, unsigned int timeoutMs) override;
    /// The receive socket; -1 while closed.
    int getReceiveDescriptor() override;
    /// The next receive without a wait answers 0 without a read.
    void noteNothingReadable() override;

    /// 0 not set up, 1 unicast, 2 multicast, 3 broadcast.
    int getMode() const { return m_mode; }
    kySocketAddress getDestination() const { return m_destination; }
    /// The addresses recorded by the last open.
    kySocketAddress getSendBoundAddress() const { return m_sendBound; }
    kySocketAddress getReceiveBoundAddress() const { return m_receiveBound; }
    /// The sender of the last datagram receive read.
    kySocketAddress getLastSender() const { return m_lastSender; }

private:
    kyDistTransportUDP(const kyDistTransportUDP&) = delete;
    kyDistTransportUDP& operator=(const kyDistTransportUDP&) = delete;

    bool setUp(int mode, const kySocketAddress& destination, const kyHostAddress& interface);
    bool isOwnDatagram() const;

    int m_mode;
    bool m_open;
    /// Set by noteNothingReadable; used up by the next receive.
    bool m_receiveDrained = false;
    unsigned int m_sendBufferSize;
    unsigned int m_receiveBufferSize;
    kySocketAddress m_destination;
    kyHostAddress m_interface;
    kySocket m_sendSocket;
    kySocketAddress m_sendBound;
    kySocket m_receiveSocket;
    kySocketAddress m_receiveBound;
    kySocketAddress m_lastSender;
    /// Port and host bytes (network order) of the send socket's address.
    unsigned char m_ownPortHost[6];
};

#endif
