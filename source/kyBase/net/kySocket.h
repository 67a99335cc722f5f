#ifndef KYSOCKET_H
#define KYSOCKET_H

#include "kyBaseExport.h"
#include "kyDynamicArray.h"
#include "kyDynamicType.h"
#include "kyHostAddress.h"
#include "kyNotifyManager.h"
#include "kyRecycledBuffer.h"
#include "kyReference.h"
#include "kySocketAddress.h"
#include "kyThreadTicker.h"

/// The family of kySocket::create.
enum kySocketFamily
{
    KY_SOCKET_FAMILY_INET = 0,
    /// Infrared. Linux no longer has the family: create fails with error 4.
    KY_SOCKET_FAMILY_IRDA = 1,
    KY_SOCKET_FAMILY_INET6 = 2
};

enum kySocketType
{
    KY_SOCKET_TYPE_STREAM = 0,
    KY_SOCKET_TYPE_DATAGRAM = 1,
    /// No socket has been created yet.
    KY_SOCKET_TYPE_NONE = 2
};

/// The recorded error of a socket. kySocket::getSocketErrorText gives each
/// its fixed text. The underlying type is fixed so that any number read
/// from outside (a stored error, a script) is a valid value and gets the
/// "Unknown socket error" text.
enum kySocketError : int
{
    KY_SOCKET_ERROR_NONE = 0,
    /// Never stored: setSocketError with this value translates the last
    /// system error.
    KY_SOCKET_ERROR_FROM_SYSTEM = 1,
    KY_SOCKET_ERROR_UNKNOWN = 2,
    KY_SOCKET_ERROR_PROTOCOL_FAMILY_NOT_SUPPORTED = 3,
    KY_SOCKET_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED = 4,
    KY_SOCKET_ERROR_PERMISSION_DENIED = 5,
    KY_SOCKET_ERROR_PROTOCOL_NOT_SUPPORTED = 6,
    KY_SOCKET_ERROR_NOT_INITIALISED = 7,
    /// A stream socket is readable with nothing pending (the peer closed)
    /// while close-on-no-data-in-read is set.
    KY_SOCKET_ERROR_NO_DATA_IN_READ = 8,
    KY_SOCKET_ERROR_UNKNOWN_OPTION = 9,
    KY_SOCKET_ERROR_NOT_ACTIVE = 10,
    KY_SOCKET_ERROR_HOST_UNREACHABLE = 11,
    KY_SOCKET_ERROR_NETWORK_UNREACHABLE = 12,
    KY_SOCKET_ERROR_OPTION_NOT_SUPPORTED = 13,
    KY_SOCKET_ERROR_INVALID_DESCRIPTOR = 14,
    KY_SOCKET_ERROR_INVALID_ARGUMENT = 15,
    KY_SOCKET_ERROR_ADDRESS_IN_USE = 16,
    KY_SOCKET_ERROR_ADDRESS_NOT_AVAILABLE = 17,
    KY_SOCKET_ERROR_ALREADY_CONNECTED = 18,
    KY_SOCKET_ERROR_NOT_CONNECTED = 19,
    KY_SOCKET_ERROR_CONNECTION_RESET = 20,
    KY_SOCKET_ERROR_CONNECTION_ABORTED = 21,
    KY_SOCKET_ERROR_CONNECTION_REFUSED = 22,
    KY_SOCKET_ERROR_TIMED_OUT = 23,
    KY_SOCKET_ERROR_WOULD_BLOCK = 24,
    KY_SOCKET_ERROR_MESSAGE_TRUNCATED = 25,
    KY_SOCKET_ERROR_INTERRUPTED = 26,
    KY_SOCKET_ERROR_NO_SUCH_DEVICE = 27
};

/// The options of kySocket::setOption and kySocket::getOption. The value is
/// the number of a kyDynamicType, cut toward zero to an integer. Every int
/// is a value of the type: numbers off the list are refused as unknown.
enum kySocketOption : int
{
    KY_SOCKET_OPTION_BROADCAST = 0,
    /// No option: refused with error 9.
    KY_SOCKET_OPTION_RESERVED = 1,
    /// Linger on close for value seconds.
    KY_SOCKET_OPTION_LINGER_ON = 2,
    KY_SOCKET_OPTION_LINGER_OFF = 3,
    KY_SOCKET_OPTION_KEEP_ALIVE = 4,
    KY_SOCKET_OPTION_REUSE_ADDRESS = 5,
    /// One byte; readable.
    KY_SOCKET_OPTION_MULTICAST_TTL = 6,
    /// An IPv4 value in host order; also kept as the multicast interface.
    KY_SOCKET_OPTION_MULTICAST_INTERFACE = 7,
    /// 0 switches the loop-back of sent multicast datagrams off.
    KY_SOCKET_OPTION_MULTICAST_LOOP = 8,
    /// Joins (leaves) the group whose IPv4 value is given, on the multicast
    /// interface, or on the bound address while none is chosen.
    KY_SOCKET_OPTION_ADD_MEMBERSHIP = 9,
    KY_SOCKET_OPTION_DROP_MEMBERSHIP = 10,
    /// The system's buffer sizes in bytes; readable.
    KY_SOCKET_OPTION_RECEIVE_BUFFER = 11,
    KY_SOCKET_OPTION_SEND_BUFFER = 12,
    /// The longest wait of a blocking receive, in milliseconds (0: none).
    /// A receive that waits that long fails with error 23.
    KY_SOCKET_OPTION_RECEIVE_TIMEOUT = 13
};

/// One received datagram (or the bytes a stream socket had waiting), as the
/// data of a "NetData" notification: the sender and the bytes, whose count
/// is the datagram's length. The notification's reference keeps it alive; a
/// subscriber that keeps it takes a reference of its own. Copies of a
/// reference pointer share it. Its byte array goes back to the recycling
/// pool when it is destroyed.
class KYBASE_EXPORT kyNetData : public kyReference
{
    KY_DECLARE_TYPE()
public:
    /// No sender (an empty address) and the bytes of a pooled array.
    kyNetData();
    ~kyNetData() override;

    kySocketAddress address;
    kyRecycledBuffer data;

private:
    kyNetData(const kyNetData&) = delete;
    kyNetData& operator=(const kyNetData&) = delete;
};

/// A system socket that is also a ticker (of the pool 678064) and a
/// notification manager.
///
/// It creates stream and datagram sockets, binds, connects, listens and
/// accepts, sends and receives with and without sender addresses, sets
/// options and sets up broadcast and multicast sockets. A buffered receive
/// turns datagrams into per-sender byte streams.
///
/// Failures are recorded, not thrown: the failing call returns false, -1,
/// null or a fallback value and the socket keeps a kySocketError until
/// clearSocketError, setSocketError(0) or close. With useExceptions(true) a
/// translated system error also throws a kyWarningError with the error's
/// text, after it is stored.
///
/// When ticked (by its pool while it has an interval or a trigger, or by
/// poll on the caller's thread), it reads the datagrams that are waiting, at
/// most 100 a tick, and notifies each as a kyNetData named "NetData" to the
/// subscribers of its kyNotifyManager part; the sender of the notifications
/// is its kyTypeInterface part. A datagram from its own bound address ends
/// the tick without a notification. A stream socket notifies the bytes its
/// connection has waiting the same way, with the peer as sender.
///
/// A socket has no lock: while a tick may run, the owner neither closes it
/// nor uses its receive operations from another thread. It is not reference
/// counted; its owner deletes it. Deleting it stops its ticks first (a tick
/// in progress on the pool's thread ends before the destruction goes on).
class KYBASE_EXPORT kySocket : public kyThreadTicker, public kyNotifyManager, public kyTypeInterface
{
    KY_DECLARE_TYPE()
public:
    /// The ticker pool of every socket.
    static constexpr unsigned int TICKER_POOL_ID = 678064;
    /// The most datagrams one tick notifies.
    static constexpr unsigned int MAX_TICK_DATAGRAMS = 100;
    /// The longest close with drain waits for the peer to close, in
    /// milliseconds.
    static constexpr unsigned int DRAIN_TIMEOUT_MS = 1000;
    /// The receive-buffer storage of a new socket.
    static constexpr unsigned int DEFAULT_RECEIVE_BUFFER = 1000;

    /// A closed socket (type none, no error, blocking). Starts the network
    /// (the first time in the process).
    kySocket();
    /// Stops the ticks, then closes with drain (never throwing).
    ~kySocket() override;

    // --- Life cycle ------------------------------------------------------------

    /// Closes an open socket (with drain), then opens one of the family: a
    /// datagram socket for type 1, a stream socket otherwise. Records the
    /// type on success; on failure records the error and keeps the type.
    /// Either way the socket is blocking afterwards.
    bool create(kySocketFamily family, kySocketType type);
    /// Shuts the sending side down; with drain, on a connected stream
    /// socket without a recorded error, waits until the peer closes (the
    /// bytes still arriving are dropped), an error occurs, or
    /// DRAIN_TIMEOUT_MS has passed. A socket that is readable with nothing
    /// pending while close-on-no-data-in-read is set ends the wait with
    /// error 8. Then closes the handle. Always, also on a closed socket: the
    /// handle is invalid, the error 0 and the socket blocking; type,
    /// addresses and buffered bytes stay.
    void close(bool drain);
    /// Shuts the receiving direction down and leaves the handle open: an
    /// accept or receive blocked on another thread returns (failing). The
    /// only operation that may be called while another thread is inside
    /// accept; nothing of the socket's state is changed. False when closed.
    bool shutdownReceive();
    /// Binds; the bind address becomes address (with the port the system
    /// chose when its port is 0). On failure it is the default address.
    bool bind(const kySocketAddress& address);
    /// Connects; the connect address becomes address (the default on failure).
    bool connect(const kySocketAddress& address);
    /// Listens, with the largest backlog the system takes when backlog is 0.
    bool listen(unsigned int backlog);
    /// A new socket for the next connection (the caller deletes it), holding
    /// this socket's bind address and type and the peer as connect address;
    /// null on failure.
    kySocket* accept();

    // --- Transfer --------------------------------------------------------------

    /// Each returns the system's count, or -1 on failure (recorded). A
    /// receive of 0 on a stream socket means the peer closed. A datagram
    /// longer than the receive's size is consumed and fails with error 25.
    /// Sends never raise a signal: a send on a connection the peer closed
    /// fails with error 20.
    int send(const unsigned char* data, unsigned int length);
    int receive(unsigned char* buffer, unsigned int size);
    int sendTo(const kySocketAddress& to, const unsigned char* data, unsigned int length);
    /// The sender goes to from (unchanged on failure); a receive that names
    /// no sender (a connected stream) reports the connect address.
    int receiveFrom(kySocketAddress& from, unsigned char* buffer, unsigned int size);

    /// What receiveNoWait answers when nothing is waiting.
    static constexpr int NOTHING_WAITING = -2;
    /// Receives at most size bytes of a stream without waiting, whatever the
    /// blocking mode: the count, 0 when the peer has closed, NOTHING_WAITING
    /// (nothing recorded) when nothing is waiting, or -1 on failure
    /// (recorded). One system call where a readiness wait, a pending count
    /// and a receive would be three.
    int receiveNoWait(unsigned char* buffer, unsigned int size);

    // --- Buffered receive --------------------------------------------------------

    /// Takes up to size bytes: first those buffered from earlier receives
    /// (with their sender), then from one further receive when more are
    /// wanted. The receive reads at most the buffer's storage size (see
    /// setReceiveBufferSize); what the call does not take stays buffered for
    /// the next one. One call never mixes the bytes of two senders: a
    /// datagram from another sender than the buffered bytes' is kept whole
    /// for the next call. Returns the bytes taken, or -1 on failure.
    ///
    /// A receive that fails after buffered bytes were taken returns those
    /// bytes; the failure is reported (recorded, -1) by the next buffered
    /// call that finds nothing buffered.
    int bufferReceiveFrom(kySocketAddress& from, unsigned char* destination, unsigned int size);
    /// The same without sender addresses: the bytes of every receive are
    /// one stream.
    int bufferReceive(unsigned char* destination, unsigned int size);
    /// Puts bytes in front of the buffered ones; the buffered sender stays.
    void bufferPushBack(const unsigned char* data, unsigned int length);
    /// Buffered bytes plus getPendingBytes (only the buffered ones when the
    /// socket is closed or the system count fails, which is recorded).
    unsigned int bufferGetPendingBytes();
    /// Sets the buffer's storage to exactly length bytes (keeping up to
    /// length buffered bytes) and, when systemSize is not 0 and the socket
    /// is open, the system's receive buffer to systemSize bytes.
    void setReceiveBufferSize(unsigned int length, unsigned int systemSize);

    // --- State -----------------------------------------------------------------

    /// The bytes a receive can take now (for a datagram socket the size of
    /// the next datagram); 0 when closed or on failure (recorded).
    unsigned int getPendingBytes();
    /// False when closed or with a recorded error; true for a datagram
    /// socket; a stream socket is active unless it is readable with nothing
    /// pending while close-on-no-data-in-read is set (error 8).
    bool isActive();
    /// Whether the socket becomes readable (writable) within milliseconds.
    bool isReadyToReceive(unsigned int milliseconds);
    bool isReadyToSend(unsigned int milliseconds);
    /// isActive and isReadyToSend(0) in one look at both directions: 1 when
    /// active and a send would not block, 0 when active but a send would
    /// block, -1 when not active (recorded as isActive records it). The
    /// pending count is read only when the socket is readable and the look
    /// cannot tell bytes waiting from an end or an error. When the
    /// answer is not -1, readable (if given) tells whether the same look saw
    /// bytes or the end waiting to be read.
    int getSendReadiness(bool* readable = nullptr);
    /// On success the recorded blocking mode becomes blocking.
    void setBlocking(bool blocking);
    bool isBlocking() const { return m_blocking; }
    /// The system's descriptor, for waiting on readiness together with other
    /// descriptors (-1 when the socket is not open). Not to be closed or
    /// read through: the socket keeps owning it.
    int getDescriptor() const;
    kySocketAddress getBindAddress() const { return m_bindAddress; }
    kySocketAddress getConnectAddress() const { return m_connectAddress; }
    bool isBindTo(const kySocketAddress& address) const { return m_bindAddress == address; }
    bool isConnectedTo(const kySocketAddress& address) const { return m_connectAddress == address; }
    kySocketType getSocketType() const { return m_type; }
    /// The receive buffer's storage size.
    unsigned int getReceiveBufferSize() const { return m_receiveBuffer.getCapacity(); }

    KY_PROPERTY(bool, StopTickerOnFirstRecieve, m_stopTickerOnFirstReceive)
    KY_PROPERTY(bool, CloseOnNoDataInRead, m_closeOnNoDataInRead)

    // --- Broadcast and multicast -------------------------------------------------

    /// Closes (with drain) and opens a datagram socket with broadcast and
    /// address reuse on, bound to (interface, port), to the any address and
    /// port, or (port 0, no interface) to the default address.
    ///
    /// A socket bound to one interface's address receives no broadcast or
    /// multicast datagrams on this platform, so the interface forms bind to
    /// the any address and port and record (interface, port) as the bind
    /// address; an interface address the host does not have fails as its
    /// bind would (error 17).
    bool enableBroadcast(unsigned short port);
    bool enableBroadcast(unsigned short port, const kyHostAddress& interface);
    /// Closes (with drain) and opens a datagram socket with the multicast
    /// time to live and address reuse, bound to (interface, port) as for
    /// broadcast (the any address without an interface), sending on the
    /// interface (the local host address without one), and joins group.
    bool enableMulticast(const kyHostAddress& group, unsigned short port, const kyHostAddress& interface,
                         unsigned int ttl);
    bool enableMulticast(const kyHostAddress& group, unsigned short port, unsigned int ttl);
    /// The broadcast address (network mask) of the interface whose address
    /// is the bound one, or of the first interface when bound to the any
    /// address; loopback interfaces never count, and for the broadcast
    /// address only interfaces that are up. 127.255.255.255 (0.0.0.0) when
    /// none matches.
    kyHostAddress getBroadcastAddress();
    kyHostAddress getNetworkMask();

    // --- Options ---------------------------------------------------------------

    /// False without an open socket (nothing recorded); option 1 and options
    /// above 13 store error 9.
    bool setOption(kySocketOption option, kyDynamicType value);
    /// Sends each write of a stream socket at once (on) instead of holding a
    /// small one until the peer acknowledges earlier data. For servers and
    /// adapters whose writes are whole replies or frames. False without an
    /// open stream socket (nothing recorded).
    bool setNoDelay(bool on);
    /// Options 6, 11 and 12 give their number. Failures are error values:
    /// "kySocket not created" (closed, nothing recorded), "Unknown socket
    /// option" (above 12, error 9), "Socket option not supported" (an option
    /// that cannot be read, error 13), "Failed to get socket option" (the
    /// system failed, recorded).
    kyDynamicType getOption(kySocketOption option);

    // --- Errors ------------------------------------------------------------------

    kySocketError getSocketError() const { return m_error; }
    bool hasSocketError() const { return m_error != KY_SOCKET_ERROR_NONE; }
    void clearSocketError() { m_error = KY_SOCKET_ERROR_NONE; }
    /// Stores error; KY_SOCKET_ERROR_FROM_SYSTEM stores the translation of
    /// the last system error, clears that, and throws a kyWarningError with
    /// the text when exceptions are on.
    void setSocketError(kySocketError error);
    void useExceptions(bool on) { m_exceptions = on; }
    /// The fixed text of an error ("kySocket error: Unknown socket error"
    /// for values outside the table).
    static kyString getSocketErrorText(kySocketError error);

    // --- Ticks -----------------------------------------------------------------

    /// One tick on the calling thread.
    void poll() { onTick(); }

private:
    kySocket(const kySocket&) = delete;
    kySocket& operator=(const kySocket&) = delete;

    void onTick() override;

    /// Opens the IPv4 datagram socket of the broadcast and multicast set-ups.
    bool openDatagram();
    /// Binds a broadcast or multicast socket for interface (see enableBroadcast).
    bool bindInterface(const kyHostAddress& interface, unsigned short port);
    /// The rest of isActive for a readable stream socket: active unless
    /// nothing is pending while close-on-no-data-in-read is set (error 8).
    bool isActiveWhenReadable();
    /// Records a failed receive; a blocking receive that ran out of time
    /// counts as timed out.
    void recordReceiveError();
    /// The error a failed receive leaves, with that adjustment.
    int receiveErrorCode() const;
    /// Moves the buffered bytes after the first count to the front.
    void dropBuffered(unsigned int count);
    /// The interface entry getBroadcastAddress and getNetworkMask choose.
    bool findInterface(bool broadcast, unsigned int* value);
    int bufferedReceive(kySocketAddress* from, unsigned char* destination, unsigned int size);

    bool m_stopTickerOnFirstReceive;
    bool m_closeOnNoDataInRead;
    unsigned long long m_handle;
    kySocketError m_error;
    kySocketAddress m_bindAddress;
    kySocketAddress m_connectAddress;
    bool m_exceptions;
    bool m_blocking;
    kySocketType m_type;
    kyDynamicArray<unsigned char> m_receiveBuffer;
    kyDynamicArray<unsigned char> m_scratchBuffer;
    kySocketAddress m_bufferedSender;
    unsigned int m_multicastInterface;
    /// The system error of a buffered receive that failed after it had
    /// taken buffered bytes, reported by the next buffered call; 0: none.
    int m_deferredError;
};

#endif
