#ifndef KYPLATFORMSOCKET_H
#define KYPLATFORMSOCKET_H

/// The socket calls of kySocket. Addresses are raw socket-address bytes
/// (family in host order, then port and address in network order, as the
/// system takes them). Every call that fails returns false, -1 or the invalid
/// handle and leaves the system's error code as the calling thread's last
/// socket error (kyPlatformSocketGetLastError, which is errno and so also
/// what kyGetLastSysError answers), where kySocket translates it. An invalid
/// handle is passed on to the system like any other and fails there (EBADF).

/// A socket handle: 64 bits wide, all bits set when invalid.
typedef unsigned long long kyPlatformSocketHandle;
constexpr kyPlatformSocketHandle KY_PLATFORM_INVALID_SOCKET = ~0ull;

/// The largest backlog the system takes (listen with 0 asks for it).
constexpr unsigned int KY_PLATFORM_SOCKET_MAX_BACKLOG = 0x7fffffffu;

/// The calling thread's last socket error (an errno value); 0 when none.
int kyPlatformSocketGetLastError();
void kyPlatformSocketSetLastError(int code);

enum kyPlatformSocketFamily : int
{
    KY_PLATFORM_SOCKET_INET = 0,
    /// Infrared sockets: the family number they had; Linux has dropped the
    /// family, so opening one fails with EAFNOSUPPORT.
    KY_PLATFORM_SOCKET_IRDA = 1,
    KY_PLATFORM_SOCKET_INET6 = 2
};

/// Opens a socket of the family (protocol 0), a datagram socket when
/// datagram is set, otherwise a stream socket. Not inherited by programs the
/// process starts.
kyPlatformSocketHandle kyPlatformSocketOpen(kyPlatformSocketFamily family, bool datagram);
bool kyPlatformSocketClose(kyPlatformSocketHandle handle);
/// Shuts the sending (send true) or the receiving direction down.
bool kyPlatformSocketShutdown(kyPlatformSocketHandle handle, bool send);

bool kyPlatformSocketBind(kyPlatformSocketHandle handle, const unsigned char* address, unsigned int length);
bool kyPlatformSocketConnect(kyPlatformSocketHandle handle, const unsigned char* address, unsigned int length);
bool kyPlatformSocketListen(kyPlatformSocketHandle handle, unsigned int backlog);
/// Accepts a connection; the peer's address goes to address (at most
/// *length bytes; *length becomes the bytes written).
kyPlatformSocketHandle kyPlatformSocketAccept(kyPlatformSocketHandle handle, unsigned char* address,
                                              unsigned int* length);
/// Whether the socket is connected to a peer (a listening or unconnected
/// socket is not); false also for an invalid handle.
bool kyPlatformSocketHasPeer(kyPlatformSocketHandle handle);
/// The local address (getsockname), with the same length rule.
bool kyPlatformSocketLocalAddress(kyPlatformSocketHandle handle, unsigned char* address, unsigned int* length);

/// Sends never raise a signal: a send on a connection the peer has closed
/// fails with EPIPE or ECONNRESET.
long long kyPlatformSocketSend(kyPlatformSocketHandle handle, const unsigned char* data, unsigned int length);
long long kyPlatformSocketSendTo(kyPlatformSocketHandle handle, const unsigned char* address,
                                 unsigned int addressLength, const unsigned char* data, unsigned int length);
/// Receives at most size bytes. With datagram set, a datagram longer than
/// size is consumed and the call fails with EMSGSIZE instead of returning a
/// silently cut datagram.
long long kyPlatformSocketReceive(kyPlatformSocketHandle handle, unsigned char* buffer, unsigned int size,
                                  bool datagram);
/// The same, with the sender's address (recvfrom; *addressLength in and out).
long long kyPlatformSocketReceiveFrom(kyPlatformSocketHandle handle, unsigned char* address,
                                      unsigned int* addressLength, unsigned char* buffer, unsigned int size,
                                      bool datagram);

/// What kyPlatformSocketReceiveNoWait answers when nothing is waiting
/// (no error is set).
constexpr long long KY_PLATFORM_SOCKET_NOTHING_WAITING = -2;
/// Receives at most size bytes of a stream socket without waiting, whatever
/// the socket's blocking mode: the count, 0 when the peer has closed,
/// KY_PLATFORM_SOCKET_NOTHING_WAITING when nothing is waiting, -1 failed.
long long kyPlatformSocketReceiveNoWait(kyPlatformSocketHandle handle, unsigned char* buffer, unsigned int size);

/// Bytes that a receive can take now (FIONREAD): for a datagram socket the
/// size of the next datagram (0 for an empty one, or none).
bool kyPlatformSocketPendingBytes(kyPlatformSocketHandle handle, unsigned int* count);
/// Waits at most milliseconds until the socket is readable (write false:
/// data, end of stream or an error is waiting) or writable. 1 ready, 0 not,
/// -1 failed.
int kyPlatformSocketWait(kyPlatformSocketHandle handle, bool write, unsigned int milliseconds);
/// The readiness bits of kyPlatformSocketReadiness.
constexpr int KY_PLATFORM_SOCKET_READABLE = 1;
constexpr int KY_PLATFORM_SOCKET_WRITABLE = 2;
constexpr int KY_PLATFORM_SOCKET_DATA = 4;
/// One look at both directions without waiting: READABLE when data, end of
/// stream or an error is waiting, WRITABLE when a send would not block;
/// -1 failed. DATA besides READABLE when bytes are waiting with no end of
/// stream and no error (a platform that cannot tell leaves it clear).
int kyPlatformSocketReadiness(kyPlatformSocketHandle handle);
bool kyPlatformSocketSetBlocking(kyPlatformSocketHandle handle, bool blocking);

/// Options set with plain values (an int, one byte for the multicast time to
/// live, four bytes already in network order for the multicast interface
/// and loop, eight for a group membership: group and interface).
enum kyPlatformSocketOption : int
{
    KY_PLATFORM_SOCKET_OPTION_BROADCAST,
    KY_PLATFORM_SOCKET_OPTION_KEEP_ALIVE,
    KY_PLATFORM_SOCKET_OPTION_REUSE_ADDRESS,
    KY_PLATFORM_SOCKET_OPTION_MULTICAST_TTL,
    KY_PLATFORM_SOCKET_OPTION_MULTICAST_INTERFACE,
    KY_PLATFORM_SOCKET_OPTION_MULTICAST_LOOP,
    KY_PLATFORM_SOCKET_OPTION_ADD_MEMBERSHIP,
    KY_PLATFORM_SOCKET_OPTION_DROP_MEMBERSHIP,
    KY_PLATFORM_SOCKET_OPTION_RECEIVE_BUFFER,
    KY_PLATFORM_SOCKET_OPTION_SEND_BUFFER
};
bool kyPlatformSocketSetOption(kyPlatformSocketHandle handle, kyPlatformSocketOption option, const void* value,
                               unsigned int size);
/// Reads an option into value (at most *size bytes; *size becomes the bytes read).
bool kyPlatformSocketGetOption(kyPlatformSocketHandle handle, kyPlatformSocketOption option, void* value,
                               unsigned int* size);
/// Lingering on close (on, seconds), in the system's own record.
bool kyPlatformSocketSetLinger(kyPlatformSocketHandle handle, bool on, int seconds);
/// The longest wait of a blocking receive, in milliseconds (0: no limit).
bool kyPlatformSocketSetReceiveTimeout(kyPlatformSocketHandle handle, int milliseconds);
/// Sends small writes of a stream socket at once (on) instead of holding
/// them until earlier data is acknowledged (TCP_NODELAY).
bool kyPlatformSocketSetNoDelay(kyPlatformSocketHandle handle, bool on);

#endif
