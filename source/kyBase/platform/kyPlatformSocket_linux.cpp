/*
 * Wraps the Linux socket calls in functions that take a handle, answer failure with false, -1 or
 * the invalid handle, and leave the reason in errno. Each handle is turned into a descriptor by
 * one helper before it reaches the system, and option codes go through one lookup that yields the
 * level and name. Where a length is passed by pointer, it carries the buffer's capacity in and the
 * bytes filled out, never more than that capacity. No state is kept between calls apart from
 * errno, so a caller has to read the error before anything else overwrites it.
 */
#include "kyPlatformSocket.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

/// The descriptor of a handle; handles that cannot be one become -1, which
/// the system refuses with EBADF.
int descriptor(kyPlatformSocketHandle handle)
{
    // INT_MAX itself still passes. If the handle type is wider than int, a bare cast could cut a
    // large value down to the number of some other open descriptor, hence the range test first.
    return handle > static_cast<kyPlatformSocketHandle>(INT_MAX) ? -1 : static_cast<int>(handle);
}

// The failing calls leave their code in errno, which is the last socket
// error; nothing below touches errno after a failure.
bool check(int result)
{
    return result >= 0;
}

// Folds a negative result into -1 and passes 0 on as a success, since a stream receive answers 0
// once the peer has finished sending.
long long checkCount(ssize_t result)
{
    return result < 0 ? -1 : static_cast<long long>(result);
}

// The infrared family's number; the headers may no longer name it.
constexpr int kInfraredFamily = 23;

// Both outputs are written only when the option is known, so callers must test the result before
// using them.
bool optionName(kyPlatformSocketOption option, int* level, int* name)
{
    switch (option) {
    case KY_PLATFORM_SOCKET_OPTION_BROADCAST:
        *level = SOL_SOCKET;
        *name = SO_BROADCAST;
        return true;
    case KY_PLATFORM_SOCKET_OPTION_KEEP_ALIVE:
        *level = SOL_SOCKET;
        *name = SO_KEEPALIVE;
        return true;
    case KY_PLATFORM_SOCKET_OPTION_REUSE_ADDRESS:
        *level = SOL_SOCKET;
        *name = SO_REUSEADDR;
        return true;
    case KY_PLATFORM_SOCKET_OPTION_MULTICAST_TTL:
        *level = IPPROTO_IP;
        *name = IP_MULTICAST_TTL;
        return true;
    case KY_PLATFORM_SOCKET_OPTION_MULTICAST_INTERFACE:
        *level = IPPROTO_IP;
        *name = IP_MULTICAST_IF;
        return true;
    case KY_PLATFORM_SOCKET_OPTION_MULTICAST_LOOP:
        *level = IPPROTO_IP;
        *name = IP_MULTICAST_LOOP;
        return true;
    case KY_PLATFORM_SOCKET_OPTION_ADD_MEMBERSHIP:
        *level = IPPROTO_IP;
        *name = IP_ADD_MEMBERSHIP;
        return true;
    case KY_PLATFORM_SOCKET_OPTION_DROP_MEMBERSHIP:
        *level = IPPROTO_IP;
        *name = IP_DROP_MEMBERSHIP;
        return true;
    // Linux doubles the buffer size it is given to cover its own bookkeeping, so within the
    // system's limits a value set as 8192 reads back as 16384.
    case KY_PLATFORM_SOCKET_OPTION_RECEIVE_BUFFER:
        *level = SOL_SOCKET;
        *name = SO_RCVBUF;
        return true;
    case KY_PLATFORM_SOCKET_OPTION_SEND_BUFFER:
        *level = SOL_SOCKET;
        *name = SO_SNDBUF;
        return true;
    }
    // Both callers turn this false into ENOPROTOOPT without asking the system.
    return false;
}

} // namespace

// errno is kept per thread, so this has to be called on the thread whose call failed.
int kyPlatformSocketGetLastError()
{
    return errno;
}

void kyPlatformSocketSetLastError(int code)
{
    errno = code;
}

kyPlatformSocketHandle kyPlatformSocketOpen(kyPlatformSocketFamily family, bool datagram)
{
    int domain = AF_INET;
    int type = datagram ? SOCK_DGRAM : SOCK_STREAM;
    if (family == KY_PLATFORM_SOCKET_INET6) {
        domain = AF_INET6;
    } else if (family == KY_PLATFORM_SOCKET_IRDA) {
        domain = kInfraredFamily;
        // The datagram argument has no effect for this family; the socket is a stream either way.
        type = SOCK_STREAM;
    }
    // Protocol 0 selects the default for the family and type, TCP or UDP for the internet
    // families. Setting close-on-exec in the same call leaves no gap in which another thread could
    // fork and run a program that inherits the socket.
    const int fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return KY_PLATFORM_INVALID_SOCKET;
    return static_cast<kyPlatformSocketHandle>(fd);
}

// Do not repeat a close that failed with EINTR: Linux has released the descriptor by then, and its
// number may already belong to a file another thread opened.
bool kyPlatformSocketClose(kyPlatformSocketHandle handle)
{
    return check(::close(descriptor(handle)));
}

bool kyPlatformSocketShutdown(kyPlatformSocketHandle handle, bool send)
{
    return check(::shutdown(descriptor(handle), send ? SHUT_WR : SHUT_RD));
}

bool kyPlatformSocketBind(kyPlatformSocketHandle handle, const unsigned char* address, unsigned int length)
{
    return check(::bind(descriptor(handle), reinterpret_cast<const struct sockaddr*>(address), length));
}

bool kyPlatformSocketConnect(kyPlatformSocketHandle handle, const unsigned char* address, unsigned int length)
{
    // A connect interrupted by a signal goes on in the background; waiting
    // for it to finish gives the result the caller asked for.
    const int fd = descriptor(handle);
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(address), length) == 0)
        return true;
    // Other errors are final here, including the EINPROGRESS of a non-blocking socket, whose
    // caller has to wait for the outcome itself.
    if (errno != EINTR)
        return false;
    // The socket turns writable when the attempt ends, whether it succeeded or failed, so the wait
    // alone does not tell the result.
    struct pollfd entry = {fd, POLLOUT, 0};
    while (::poll(&entry, 1, -1) < 0) {
        if (errno != EINTR)
            return false;
    }
    int error = 0;
    socklen_t size = sizeof(error);
    // SO_ERROR holds the outcome of the background attempt, and reading it clears it.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
        return false;
    if (error != 0) {
        // getsockopt itself succeeded and set no errno, so a refusal such as ECONNREFUSED must be
        // copied there for the caller to find.
        errno = error;
        return false;
    }
    return true;
}

bool kyPlatformSocketListen(kyPlatformSocketHandle handle, unsigned int backlog)
{
    // Without the limit, a backlog of 4294967295 would turn into -1.
    const int value = backlog > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(backlog);
    return check(::listen(descriptor(handle), value));
}

kyPlatformSocketHandle kyPlatformSocketAccept(kyPlatformSocketHandle handle, unsigned char* address,
                                              unsigned int* length)
{
    // The system may answer an address longer than the buffer, having written only what fits. With
    // a capacity of 16 and a 28-byte address, size becomes 28 and *length stays 16.
    socklen_t size = *length;
    // An accepted socket inherits neither close-on-exec nor non-blocking mode from the listener on
    // Linux, so the first is asked for here and the new socket starts out blocking.
    const int fd = ::accept4(descriptor(handle), reinterpret_cast<struct sockaddr*>(address), &size, SOCK_CLOEXEC);
    if (fd < 0)
        return KY_PLATFORM_INVALID_SOCKET;
    *length = size < *length ? static_cast<unsigned int>(size) : *length;
    return static_cast<kyPlatformSocketHandle>(fd);
}

bool kyPlatformSocketHasPeer(kyPlatformSocketHandle handle)
{
    struct sockaddr_storage peer;
    socklen_t size = sizeof(peer);
    // Having no peer is an answer and not a failure, so the caller's last error is kept.
    const int saved = errno;
    const bool connected = ::getpeername(descriptor(handle), reinterpret_cast<struct sockaddr*>(&peer), &size) == 0;
    errno = saved;
    return connected;
}

bool kyPlatformSocketLocalAddress(kyPlatformSocketHandle handle, unsigned char* address, unsigned int* length)
{
    socklen_t size = *length;
    if (!check(::getsockname(descriptor(handle), reinterpret_cast<struct sockaddr*>(address), &size)))
        return false;
    *length = size < *length ? static_cast<unsigned int>(size) : *length;
    return true;
}

long long kyPlatformSocketSend(kyPlatformSocketHandle handle, const unsigned char* data, unsigned int length)
{
    // MSG_NOSIGNAL makes a send on a broken stream fail with EPIPE; otherwise SIGPIPE would by
    // default end the process. The count returned may be smaller than length, and the caller then
    // has to send the rest.
    return checkCount(::send(descriptor(handle), data, length, MSG_NOSIGNAL));
}

long long kyPlatformSocketSendTo(kyPlatformSocketHandle handle, const unsigned char* address,
                                 unsigned int addressLength, const unsigned char* data, unsigned int length)
{
    return checkCount(::sendto(descriptor(handle), data, length, MSG_NOSIGNAL,
                               reinterpret_cast<const struct sockaddr*>(address), addressLength));
}

long long kyPlatformSocketReceive(kyPlatformSocketHandle handle, unsigned char* buffer, unsigned int size,
                                  bool datagram)
{
    // MSG_TRUNC makes a datagram receive answer the datagram's full length,
    // which tells a cut datagram apart; on a stream it would drop bytes.
    const ssize_t result = ::recv(descriptor(handle), buffer, size, datagram ? MSG_TRUNC : 0);
    // With a size of 512 and a datagram of 700 bytes, the receive answers 700: the first 512 bytes
    // are in the buffer, the rest is lost, and the caller gets -1 with EMSGSIZE.
    if (result > static_cast<ssize_t>(size)) {
        errno = EMSGSIZE;
        return -1;
    }
    return checkCount(result);
}

long long kyPlatformSocketReceiveFrom(kyPlatformSocketHandle handle, unsigned char* address,
                                      unsigned int* addressLength, unsigned char* buffer, unsigned int size,
                                      bool datagram)
{
    socklen_t length = *addressLength;
    const ssize_t result = ::recvfrom(descriptor(handle), buffer, size, datagram ? MSG_TRUNC : 0,
                                      reinterpret_cast<struct sockaddr*>(address), &length);
    // This comes before the size test, so the sender's address length is set even when the
    // datagram turns out to be cut.
    if (result >= 0)
        *addressLength = length < *addressLength ? static_cast<unsigned int>(length) : *addressLength;
    if (result > static_cast<ssize_t>(size)) {
        errno = EMSGSIZE;
        return -1;
    }
    return checkCount(result);
}

long long kyPlatformSocketReceiveNoWait(kyPlatformSocketHandle handle, unsigned char* buffer, unsigned int size)
{
    // MSG_DONTWAIT applies to this one call and leaves the socket's blocking mode alone.
    const ssize_t result = ::recv(descriptor(handle), buffer, size, MSG_DONTWAIT);
    // An empty queue gets its own return value, apart from both an error and the 0 of an ended
    // stream.
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return KY_PLATFORM_SOCKET_NOTHING_WAITING;
    return checkCount(result);
}

bool kyPlatformSocketPendingBytes(kyPlatformSocketHandle handle, unsigned int* count)
{
    int value = 0;
    // On a stream this counts the unread bytes, on a UDP socket the size of the next datagram.
    // *count is left alone on failure.
    if (!check(::ioctl(descriptor(handle), FIONREAD, &value)))
        return false;
    *count = value < 0 ? 0u : static_cast<unsigned int>(value);
    return true;
}

// Returns 1 when ready, 0 when the time ran out and -1 on an error. A signal ends the wait early
// with -1 and EINTR.
int kyPlatformSocketWait(kyPlatformSocketHandle handle, bool write, unsigned int milliseconds)
{
    const int fd = descriptor(handle);
    if (fd < 0) {
        // poll skips negative descriptors; the caller asked about a socket.
        errno = EBADF;
        return -1;
    }
    struct pollfd entry = {fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    // A negative timeout makes poll wait for ever, which 4294967295 would become if merely cast;
    // it is held to INT_MAX milliseconds instead, nearly 25 days.
    const int timeout = milliseconds > static_cast<unsigned int>(INT_MAX) ? INT_MAX : static_cast<int>(milliseconds);
    const int result = ::poll(&entry, 1, timeout);
    if (result < 0)
        return -1;
    if (result == 0)
        return 0;
    // poll reports a descriptor that is not open as an event, not as a failure, so the error code
    // is supplied here.
    if (entry.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    // An end of stream or a pending error counts as readable, as a receive
    // then returns at once.
    const short ready = write ? POLLOUT : static_cast<short>(POLLIN | POLLHUP | POLLERR);
    return (entry.revents & ready) ? 1 : 0;
}

int kyPlatformSocketReadiness(kyPlatformSocketHandle handle)
{
    const int fd = descriptor(handle);
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    // POLLRDHUP is reported only when asked for, while POLLHUP, POLLERR and POLLNVAL arrive
    // unasked. The timeout of 0 makes this a snapshot that does not wait.
    struct pollfd entry = {fd, static_cast<short>(POLLIN | POLLOUT | POLLRDHUP), 0};
    const int result = ::poll(&entry, 1, 0);
    if (result < 0)
        return -1;
    if (entry.revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    // An open stream with bytes waiting and room to send gets all three flags. Once the peer has
    // ended its side, the data flag is left out even if bytes remain unread.
    int ready = 0;
    if (entry.revents & (POLLIN | POLLHUP | POLLERR))
        ready |= KY_PLATFORM_SOCKET_READABLE;
    // Without the peer's end (POLLRDHUP), a hang-up or an error, a stream
    // is readable only for bytes waiting.
    if ((entry.revents & POLLIN) && !(entry.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        ready |= KY_PLATFORM_SOCKET_DATA;
    if (entry.revents & POLLOUT)
        ready |= KY_PLATFORM_SOCKET_WRITABLE;
    return ready;
}

bool kyPlatformSocketSetBlocking(kyPlatformSocketHandle handle, bool blocking)
{
    const int fd = descriptor(handle);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    // Only the O_NONBLOCK bit changes; the other status flags are written back as read, and the
    // second call is skipped when the mode is already right.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || check(::fcntl(fd, F_SETFL, wanted));
}

bool kyPlatformSocketSetOption(kyPlatformSocketHandle handle, kyPlatformSocketOption option, const void* value,
                               unsigned int size)
{
    int level = 0;
    int name = 0;
    if (!optionName(option, &level, &name)) {
        errno = ENOPROTOOPT;
        return false;
    }
    const int fd = descriptor(handle);
    if (!check(::setsockopt(fd, level, name, value, size)))
        return false;
    if (option == KY_PLATFORM_SOCKET_OPTION_ADD_MEMBERSHIP) {
        // A socket bound to the any address would otherwise also receive the
        // groups that other sockets of the host joined on its port.
        const int saved = errno;
        // The option is on by default in Linux. Its result is ignored because the join has already
        // succeeded, and errno is restored so that a refusal here leaves no trace.
        const int all = 0;
        ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof(all));
        errno = saved;
    }
    return true;
}

bool kyPlatformSocketGetOption(kyPlatformSocketHandle handle, kyPlatformSocketOption option, void* value,
                               unsigned int* size)
{
    int level = 0;
    int name = 0;
    if (!optionName(option, &level, &name)) {
        errno = ENOPROTOOPT;
        return false;
    }
    // As with addresses, *size goes in as the capacity of value and changes only on success.
    socklen_t length = *size;
    if (!check(::getsockopt(descriptor(handle), level, name, value, &length)))
        return false;
    *size = length < *size ? static_cast<unsigned int>(length) : *size;
    return true;
}

bool kyPlatformSocketSetLinger(kyPlatformSocketHandle handle, bool on, int seconds)
{
    struct linger value;
    value.l_onoff = on ? 1 : 0;
    // A negative time counts as 0. With lingering on, 0 makes closing a TCP connection discard
    // unsent data and reset it instead of waiting.
    value.l_linger = seconds < 0 ? 0 : seconds;
    return check(::setsockopt(descriptor(handle), SOL_SOCKET, SO_LINGER, &value, sizeof(value)));
}

bool kyPlatformSocketSetReceiveTimeout(kyPlatformSocketHandle handle, int milliseconds)
{
    struct timeval value;
    // A zero timeout means no limit to the system, so 0 and negative values both let a receive
    // wait for ever.
    const int ms = milliseconds < 0 ? 0 : milliseconds;
    value.tv_sec = ms / 1000;
    // The microseconds must stay below one million, hence the split: 2500 ms gives 2 seconds and
    // 500000 microseconds. A blocking receive that runs out of time fails with EAGAIN.
    value.tv_usec = (ms % 1000) * 1000;
    return check(::setsockopt(descriptor(handle), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)));
}

bool kyPlatformSocketSetNoDelay(kyPlatformSocketHandle handle, bool on)
{
    // The system reads this option as an int, so the bool is widened first. When on, small writes
    // go out at once instead of being held back to be joined with later ones.
    const int value = on ? 1 : 0;
    return check(::setsockopt(descriptor(handle), IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)));
}
