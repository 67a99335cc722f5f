/*
 * Wraps one system socket in an object: opening, binding, connecting, transferring, a receive
 * buffer with push-back, broadcast and multicast set-up, options, and a tick that turns arriving
 * bytes into notifications. Platform calls report failure through the system's last error;
 * setSocketError translates that code into m_error and clears it, and m_error then stays set until
 * close resets it. The create, openDatagram and close methods decide what m_handle refers to, and
 * both opening methods close the old socket first. The buffered receives take bytes from
 * m_receiveBuffer before asking the system, while the plain receives, the readiness tests and the
 * tick look only at the system's socket.
 */
#include "kySocket.h"

#include "implementation/kyNetworkStartUp.h"
#include "kyError.h"
#include "kyHostInfo.h"
#include "kyRefPointer.h"
#include "kyThread.h"
#include "platform/kyPlatformNetwork.h"
#include "platform/kyPlatformSocket.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

KY_DEFINE_TYPE(kyNetData, kyReference);
KY_DEFINE_ROOT_TYPE(kySocket);

namespace {

/// The room every receive and accept gives a sender's address.
constexpr unsigned int kAddressRoom = 16;
// Compared with the first two bytes of an address as the system wrote them, so it is in the host's
// byte order.
constexpr unsigned short kSocketInetFamily = 2;

/// The system's error codes on the recorded errors.
kySocketError translate(int code)
{
    // Related system codes fold into one recorded error, so the exact code is lost once
    // setSocketError has run. A code without a case, including 0 when a call failed without
    // leaving one, becomes KY_SOCKET_ERROR_UNKNOWN.
    switch (code) {
    case EPFNOSUPPORT:
        return KY_SOCKET_ERROR_PROTOCOL_FAMILY_NOT_SUPPORTED;
    case EAFNOSUPPORT:
        return KY_SOCKET_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED;
    case EACCES:
    case EPERM:
        return KY_SOCKET_ERROR_PERMISSION_DENIED;
    case EPROTONOSUPPORT:
        return KY_SOCKET_ERROR_PROTOCOL_NOT_SUPPORTED;
    case EHOSTUNREACH:
        return KY_SOCKET_ERROR_HOST_UNREACHABLE;
    case ENETUNREACH:
        return KY_SOCKET_ERROR_NETWORK_UNREACHABLE;
    case ENOPROTOOPT:
        return KY_SOCKET_ERROR_OPTION_NOT_SUPPORTED;
    case EBADF:
    case ENOTSOCK:
        return KY_SOCKET_ERROR_INVALID_DESCRIPTOR;
    case EINVAL:
        return KY_SOCKET_ERROR_INVALID_ARGUMENT;
    case EADDRINUSE:
        return KY_SOCKET_ERROR_ADDRESS_IN_USE;
    case EADDRNOTAVAIL:
        return KY_SOCKET_ERROR_ADDRESS_NOT_AVAILABLE;
    case EISCONN:
        return KY_SOCKET_ERROR_ALREADY_CONNECTED;
    case ENOTCONN:
        return KY_SOCKET_ERROR_NOT_CONNECTED;
    // A send on a connection the peer has closed.
    case EPIPE:
    case ECONNRESET:
        return KY_SOCKET_ERROR_CONNECTION_RESET;
    case ECONNABORTED:
        return KY_SOCKET_ERROR_CONNECTION_ABORTED;
    case ECONNREFUSED:
        return KY_SOCKET_ERROR_CONNECTION_REFUSED;
    case ETIMEDOUT:
        return KY_SOCKET_ERROR_TIMED_OUT;
    // A non-blocking connect that goes on in the background says so.
    case EWOULDBLOCK:
    case EINPROGRESS:
        return KY_SOCKET_ERROR_WOULD_BLOCK;
    case EMSGSIZE:
        return KY_SOCKET_ERROR_MESSAGE_TRUNCATED;
    case EINTR:
        return KY_SOCKET_ERROR_INTERRUPTED;
    case ENODEV:
        return KY_SOCKET_ERROR_NO_SUCH_DEVICE;
    default:
        return KY_SOCKET_ERROR_UNKNOWN;
    }
}

/// A dynamic value's number cut toward zero; values beyond the 64-bit range
/// (and NaN) give the nearest end (0).
long long wholeNumber(const kyDynamicType& value)
{
    // Going through 64 bits lets setOption take both a signed int and an unsigned 32-bit address
    // from one number. The limits lie just inside the 64-bit range, because casting a double
    // beyond that range is undefined. NaN is tested first since it would fail both comparisons and
    // reach the cast.
    const double number = value.getNumber();
    if (std::isnan(number))
        return 0;
    if (number >= 9.2e18)
        return 9200000000000000000LL;
    if (number <= -9.2e18)
        return -9200000000000000000LL;
    return static_cast<long long>(number);
}

/// Zeroes the eight padding bytes of an IPv4 sender.
void clearPadding(unsigned char* address, unsigned int length)
{
    // An IPv4 address uses two bytes for the family, two for the port and four for the host, so
    // the padding starts at byte 8. Senders are later compared with each other and with the bind
    // address, and bytes without meaning get a fixed value for that. Shorter addresses and other
    // families are left alone.
    unsigned short family = 0;
    if (length >= kAddressRoom) {
        std::memcpy(&family, address, 2);
        if (family == kSocketInetFamily)
            std::memset(address + 8, 0, 8);
    }
}

const kyString& netDataName()
{
    // Built once on first use and never deleted, so a socket that still ticks during program exit
    // finds the name intact.
    static const kyString* name = new kyString("NetData");
    return *name;
}

} // namespace

// --- kyNetData -------------------------------------------------------------

kyNetData::kyNetData() : kyReference(), address(nullptr, 0), data()
{
    // Notifications pass their data on by reference; copies of a pointer to
    // a datagram share it.
    m_copyMode = 1;
}

kyNetData::~kyNetData() = default;

// --- kySocket ----------------------------------------------------------------

kySocket::kySocket()
    : kyThreadTicker(TICKER_POOL_ID, KY_THREAD_PRIORITY_NORMAL), kyNotifyManager(), kyTypeInterface(),
      m_stopTickerOnFirstReceive(false), m_closeOnNoDataInRead(false), m_handle(KY_PLATFORM_INVALID_SOCKET),
      m_error(KY_SOCKET_ERROR_NONE), m_bindAddress(), m_connectAddress(), m_exceptions(false), m_blocking(true),
      m_type(KY_SOCKET_TYPE_NONE), m_receiveBuffer(100), m_scratchBuffer(100), m_bufferedSender(),
      m_multicastInterface(0), m_deferredError(0)
{
    // Comes before any socket call this object can make; accept relies on it too, since it builds
    // the new socket with this constructor.
    kyStartUpNetwork();
    // The capacity is more than a storage hint: bufferedReceive uses it as the most bytes it asks
    // the system for in one call.
    m_receiveBuffer.setCapacity(DEFAULT_RECEIVE_BUFFER);
}

// Destroying a connected stream can block for up to DRAIN_TIMEOUT_MS, because close drains it.
kySocket::~kySocket()
{
    // No tick may reach the socket while it goes, and a destructor throws nothing.
    deleteThreadTicker();
    m_exceptions = false;
    close(true);
}

bool kySocket::create(kySocketFamily family, kySocketType type)
{
    // Also clears m_error, so an error found after create comes from this open and not from the
    // previous socket.
    close(true);
    kyPlatformSocketFamily native = KY_PLATFORM_SOCKET_INET;
    if (family == KY_SOCKET_FAMILY_IRDA)
        native = KY_PLATFORM_SOCKET_IRDA;
    else if (family == KY_SOCKET_FAMILY_INET6)
        native = KY_PLATFORM_SOCKET_INET6;
    // Families other than IRDA and INET6 open as INET, and types other than datagram ask for a
    // non-datagram socket.
    m_handle = kyPlatformSocketOpen(native, type == KY_SOCKET_TYPE_DATAGRAM);
    m_blocking = true;
    if (m_handle == KY_PLATFORM_INVALID_SOCKET) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    // Set only on success; a failed open keeps the earlier type while the handle is invalid.
    m_type = type;
    return true;
}

void kySocket::close(bool drain)
{
    // Ends a connection in order: stop sending so that the peer sees the end, wait for the peer's
    // own end while dropping what still arrives, then release the handle. Closing with unread
    // bytes waiting can make the system reset the connection, and the peer could lose data sent
    // just before. Calling it on a closed socket only resets the state fields.
    const bool open = m_handle != KY_PLATFORM_INVALID_SOCKET;
    // Only a connection has a peer to wait for: a listening or unconnected
    // socket closes at once.
    const bool connected = open && drain && m_type != KY_SOCKET_TYPE_DATAGRAM && kyPlatformSocketHasPeer(m_handle);
    // A failed shutdown is no error for the caller here, so its code is wiped before it can be
    // taken for that of a later call.
    if (open && !kyPlatformSocketShutdown(m_handle, true))
        kyPlatformSocketSetLastError(0);
    if (connected) {
        typedef std::chrono::steady_clock Clock;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(DRAIN_TIMEOUT_MS);
        // A socket that already has an error recorded is not waited for. An error set inside the
        // loop ends it the same way.
        while (m_error == KY_SOCKET_ERROR_NONE) {
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                break;
            // Waits in slices of at most 10 ms and never past the deadline: with 25 ms left and a
            // silent peer the waits are 10, 10 and about 5 ms.
            const int ready = kyPlatformSocketWait(m_handle, false, left < 10 ? static_cast<unsigned int>(left) : 10);
            if (ready < 0) {
                setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
                break;
            }
            if (ready == 0)
                continue;
            unsigned int pending = 0;
            if (!kyPlatformSocketPendingBytes(m_handle, &pending)) {
                setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
                break;
            }
            // Readable with no bytes pending is how the end of a stream shows itself, so there is
            // nothing left to wait for.
            if (pending == 0) {
                // The peer has closed (or the connection failed).
                if (m_closeOnNoDataInRead)
                    m_error = KY_SOCKET_ERROR_NO_DATA_IN_READ;
                break;
            }
            // Bytes nobody will read any more: dropped, so that the peer's
            // end behind them can arrive.
            unsigned char discard[4096];
            // Takes the announced bytes in pieces of the array's size: 10000 pending bytes go as
            // 4096, 4096 and 1808 if each receive fills its piece. A failed or empty receive
            // leaves only this inner loop; the outer one looks again until the time is up.
            while (pending > 0) {
                const unsigned int chunk = pending < sizeof(discard) ? pending : sizeof(discard);
                const long long got = kyPlatformSocketReceive(m_handle, discard, chunk, false);
                if (got <= 0)
                    break;
                pending -= static_cast<unsigned int>(got);
            }
        }
    }
    // Failures while releasing are not recorded, and the system's code is cleared so that the next
    // call starts without it.
    if (open) {
        kyPlatformSocketShutdown(m_handle, false);
        kyPlatformSocketClose(m_handle);
        kyPlatformSocketSetLastError(0);
    }
    // The object is ready for another create. Bytes already in m_receiveBuffer stay and can still
    // be read, whereas a deferred error belongs to the old handle and is dropped.
    m_handle = KY_PLATFORM_INVALID_SOCKET;
    m_error = KY_SOCKET_ERROR_NONE;
    m_blocking = true;
    m_deferredError = 0;
}

bool kySocket::bind(const kySocketAddress& address)
{
    // Emptied first, so that after a failed bind the object does not claim the previous address.
    m_bindAddress = kySocketAddress();
    if (!kyPlatformSocketBind(m_handle, address.getData(), address.getLength())) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    m_bindAddress = address;
    // Port 0 lets the system choose, so the address is read back over the stored bytes and getPort
    // then gives the real number. The length goes in as the room available. If the reading fails
    // the error is recorded but the result stays true, because the bind itself has worked.
    if (address.getPort() == 0 && m_bindAddress.getLength() > 0) {
        unsigned int length = m_bindAddress.getLength();
        if (!kyPlatformSocketLocalAddress(m_handle, m_bindAddress.getData(), &length))
            setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
    }
    return true;
}

bool kySocket::connect(const kySocketAddress& address)
{
    // Filled in only when the platform call succeeds. A non-blocking connect that goes on in the
    // background takes the failure path: the result is false, m_error is
    // KY_SOCKET_ERROR_WOULD_BLOCK and the address stays empty.
    m_connectAddress = kySocketAddress();
    if (!kyPlatformSocketConnect(m_handle, address.getData(), address.getLength())) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    m_connectAddress = address;
    return true;
}

bool kySocket::listen(unsigned int backlog)
{
    // A backlog of 0 asks for the platform's maximum and not for an empty queue.
    if (!kyPlatformSocketListen(m_handle, backlog ? backlog : KY_PLATFORM_SOCKET_MAX_BACKLOG)) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    return true;
}

bool kySocket::shutdownReceive()
{
    // The false selects the receiving direction; close passes true to end sending. A failure is
    // returned but not recorded in m_error.
    return m_handle != KY_PLATFORM_INVALID_SOCKET && kyPlatformSocketShutdown(m_handle, false);
}

kySocket* kySocket::accept()
{
    unsigned char address[kAddressRoom] = {};
    unsigned int length = sizeof(address);
    // The length carries the room in and the size of the peer's address out. On a non-blocking
    // listener with nobody waiting the call fails too, so a null result is not always a broken
    // socket; m_error tells which it is.
    const kyPlatformSocketHandle handle = kyPlatformSocketAccept(m_handle, address, &length);
    if (handle == KY_PLATFORM_INVALID_SOCKET) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return nullptr;
    }
    // The caller owns the new object, as nothing here keeps a pointer to it. It takes over the
    // listener's bind address and type, and the peer's address becomes its connect address, which
    // receiveFrom reports when the system names no sender. Other settings, such as m_exceptions,
    // start at the constructor's defaults.
    kySocket* socket = new kySocket;
    socket->m_handle = handle;
    socket->m_bindAddress = m_bindAddress;
    socket->m_connectAddress = kySocketAddress(address, length);
    socket->m_type = m_type;
    return socket;
}

// --- Transfer --------------------------------------------------------------

int kySocket::send(const unsigned char* data, unsigned int length)
{
    // The platform's count is passed on as it is. Nothing here sends a remainder, so a count below
    // length is the caller's to continue.
    const long long sent = kyPlatformSocketSend(m_handle, data, length);
    if (sent < 0) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return -1;
    }
    return static_cast<int>(sent);
}

int kySocket::receive(unsigned char* buffer, unsigned int size)
{
    // Bypasses m_receiveBuffer: bytes that a buffered receive left there or that were pushed back
    // are not seen by this call, so mixing the two styles can deliver bytes out of order.
    const long long got = kyPlatformSocketReceive(m_handle, buffer, size, m_type == KY_SOCKET_TYPE_DATAGRAM);
    if (got < 0) {
        recordReceiveError();
        return -1;
    }
    return static_cast<int>(got);
}

int kySocket::receiveNoWait(unsigned char* buffer, unsigned int size)
{
    // Nothing waiting is an ordinary result and leaves m_error alone. Its marker is tested before
    // the sign, so that it is neither recorded as a failure nor returned as a byte count.
    const long long got = kyPlatformSocketReceiveNoWait(m_handle, buffer, size);
    if (got == KY_PLATFORM_SOCKET_NOTHING_WAITING)
        return NOTHING_WAITING;
    if (got < 0) {
        recordReceiveError();
        return -1;
    }
    return static_cast<int>(got);
}

int kySocket::sendTo(const kySocketAddress& to, const unsigned char* data, unsigned int length)
{
    const long long sent = kyPlatformSocketSendTo(m_handle, to.getData(), to.getLength(), data, length);
    if (sent < 0) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return -1;
    }
    return static_cast<int>(sent);
}

int kySocket::receiveFrom(kySocketAddress& from, unsigned char* buffer, unsigned int size)
{
    unsigned char address[kAddressRoom] = {};
    unsigned int length = sizeof(address);
    const long long got =
        kyPlatformSocketReceiveFrom(m_handle, address, &length, buffer, size, m_type == KY_SOCKET_TYPE_DATAGRAM);
    // A failure returns before from is written, so the caller's address keeps its old value.
    if (got < 0) {
        recordReceiveError();
        return -1;
    }
    // Must come before the bytes are copied into from, on either of the two paths below.
    clearPadding(address, length);
    // Reusing the caller's bytes when the length matches saves an allocation
    // per datagram.
    if (from.getLength() == length && length > 0)
        std::memcpy(from.getData(), address, length);
    else
        from = kySocketAddress(address, length);
    // A connection names no sender: its peer is the connect address.
    if (from.isNull())
        from = m_connectAddress;
    return static_cast<int>(got);
}

int kySocket::receiveErrorCode() const
{
    // Only reads the code and changes nothing, so bufferedReceive can also use it to keep a
    // failure for later. Both names are tested because a system may give EAGAIN and EWOULDBLOCK
    // different values.
    const int code = kyPlatformSocketGetLastError();
    // A blocking receive fails with "would block" only when its receive
    // time-out has run out.
    if (m_blocking && (code == EAGAIN || code == EWOULDBLOCK))
        return ETIMEDOUT;
    return code;
}

void kySocket::recordReceiveError()
{
    // Writes the adjusted code back as the system's last error, since setSocketError reads it from
    // there. A blocking socket whose receive ends with EWOULDBLOCK is therefore recorded as timed
    // out, and a non-blocking one as would block.
    kyPlatformSocketSetLastError(receiveErrorCode());
    setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
}

// --- Buffered receive --------------------------------------------------------

void kySocket::dropBuffered(unsigned int count)
{
    // Removes bytes from the front and moves the rest down: dropping 4 of 10 moves 6 bytes to the
    // start. The ranges can overlap, which calls for memmove, and the size shrinks only after the
    // move so that the tail is still there to be copied.
    const unsigned int total = m_receiveBuffer.getSize();
    if (count >= total) {
        m_receiveBuffer.setSize(0);
        return;
    }
    unsigned char* bytes = m_receiveBuffer.getData();
    std::memmove(bytes, bytes + count, total - count);
    m_receiveBuffer.setSize(total - count);
}

int kySocket::bufferedReceive(kySocketAddress* from, unsigned char* destination, unsigned int size)
{
    // Serves the caller from the buffer first and makes at most one system receive for the
    // remainder. With 30 bytes buffered, a request for 100 and 200 bytes arriving, the caller gets
    // 30 + 70 and 130 stay buffered. A null from means the sender is neither reported nor
    // compared.
    const unsigned int buffered = m_receiveBuffer.getSize();
    const unsigned int taken = size < buffered ? size : buffered;
    if (taken > 0) {
        std::memcpy(destination, m_receiveBuffer.getData(), taken);
        dropBuffered(taken);
        if (from)
            *from = m_bufferedSender;
    }
    // Satisfied from the buffer alone, without a system call. A request for 0 bytes also ends
    // here.
    if (taken == size)
        return static_cast<int>(taken);
    // An error kept back earlier is reported before the system is asked again. It is put back as
    // the last error so that setSocketError translates it in the usual way.
    if (m_deferredError != 0) {
        // The failure of an earlier call comes once its bytes are delivered.
        if (taken > 0)
            return static_cast<int>(taken);
        kyPlatformSocketSetLastError(m_deferredError);
        m_deferredError = 0;
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return -1;
    }

    // One receive of at most the buffer's storage size, into the scratch array.
    const unsigned int limit = m_receiveBuffer.getCapacity();
    // The scratch array must hold a full receive; it lags behind when setReceiveBufferSize has
    // raised the capacity since the last call.
    if (m_scratchBuffer.getCapacity() < limit)
        m_scratchBuffer.setCapacity(limit);
    unsigned char address[kAddressRoom] = {};
    unsigned int length = sizeof(address);
    const bool datagram = m_type == KY_SOCKET_TYPE_DATAGRAM;
    const long long got =
        from ? kyPlatformSocketReceiveFrom(m_handle, address, &length, m_scratchBuffer.getData(), limit, datagram)
             : kyPlatformSocketReceive(m_handle, m_scratchBuffer.getData(), limit, datagram);
    // Bytes already copied to the caller cannot be returned together with an error. They are
    // returned now, and the code waits in m_deferredError for a call that has no buffered bytes
    // left to give.
    if (got < 0) {
        if (taken > 0) {
            m_deferredError = receiveErrorCode();
            kyPlatformSocketSetLastError(0);
            return static_cast<int>(taken);
        }
        recordReceiveError();
        return -1;
    }
    const unsigned int received = static_cast<unsigned int>(got);
    m_scratchBuffer.setSize(received);
    // Stays empty when the caller asked for no sender.
    kySocketAddress sender;
    if (from) {
        clearPadding(address, length);
        sender = kySocketAddress(address, length);
    }
    unsigned int moved = 0;
    // Bytes of two senders are not joined in one result when the caller wants to know the sender.
    // The new bytes are added if nothing was taken from the buffer or if they come from the same
    // address; otherwise the result holds only the buffered part.
    if (!from || taken == 0 || sender == m_bufferedSender) {
        moved = received < size - taken ? received : size - taken;
        std::memcpy(destination + taken, m_scratchBuffer.getData(), moved);
        // The rest stays buffered (the buffer is empty here).
        m_receiveBuffer.setSize(received - moved);
        // After the move, the receive buffer holds exactly what the caller had no room for, and it
        // is empty when everything fitted.
        if (received > moved)
            std::memcpy(m_receiveBuffer.getData(), m_scratchBuffer.getData() + moved, received - moved);
        if (from)
            *from = sender;
    } else {
        // Another sender: its datagram waits whole for the next call.
        m_receiveBuffer.swap(m_scratchBuffer);
    }
    // Names the sender of whatever is now buffered. It has to follow the comparison above, which
    // still needs the previous sender.
    if (from)
        m_bufferedSender = sender;
    // A result of 0 for a non-zero size means that the buffer was empty and the receive brought no
    // bytes, which on a stream is the peer's end.
    return static_cast<int>(taken + moved);
}

int kySocket::bufferReceiveFrom(kySocketAddress& from, unsigned char* destination, unsigned int size)
{
    return bufferedReceive(&from, destination, size);
}

int kySocket::bufferReceive(unsigned char* destination, unsigned int size)
{
    // Without a sender to compare, leftover bytes of one datagram and the start of the next can
    // end up in one result.
    return bufferedReceive(nullptr, destination, size);
}

void kySocket::bufferPushBack(const unsigned char* data, unsigned int length)
{
    if (length == 0)
        return;
    // Puts bytes in front of the buffered ones: pushing back AB before CD makes the next buffered
    // read start with ABCD. The buffer grows before the old bytes move up, so there is room for
    // them. The data must lie outside this buffer, whose contents shift before the copy. The
    // recorded sender is not changed, so pushed-back bytes are reported as coming from it.
    const unsigned int buffered = m_receiveBuffer.getSize();
    m_receiveBuffer.setSize(buffered + length);
    unsigned char* bytes = m_receiveBuffer.getData();
    std::memmove(bytes + length, bytes, buffered);
    std::memcpy(bytes, data, length);
}

unsigned int kySocket::bufferGetPendingBytes()
{
    // Counts both places where bytes can wait. Buffered bytes are reported even when the socket is
    // closed or the system's count cannot be read.
    const unsigned int buffered = m_receiveBuffer.getSize();
    if (m_handle == KY_PLATFORM_INVALID_SOCKET)
        return buffered;
    unsigned int pending = 0;
    if (!kyPlatformSocketPendingBytes(m_handle, &pending)) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return buffered;
    }
    return buffered + pending;
}

void kySocket::setReceiveBufferSize(unsigned int length, unsigned int systemSize)
{
    // Sets two separate sizes: length is this object's buffer and the limit of one buffered
    // receive, systemSize the system's own buffer, which 0 leaves as it is.
    m_receiveBuffer.setCapacity(length);
    if (systemSize != 0 && m_handle != KY_PLATFORM_INVALID_SOCKET) {
        // The option takes a signed int, so larger values are capped; 0x80000000 would otherwise
        // turn negative.
        const int value = systemSize > 0x7fffffffu ? 0x7fffffff : static_cast<int>(systemSize);
        if (!kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_RECEIVE_BUFFER, &value, sizeof(value)))
            setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
    }
}

// --- State -----------------------------------------------------------------

unsigned int kySocket::getPendingBytes()
{
    // Covers the system's bytes only; bufferGetPendingBytes adds those held in m_receiveBuffer. A
    // result of 0 can also mean a closed socket or a failed query, and the latter shows in
    // m_error.
    if (m_handle == KY_PLATFORM_INVALID_SOCKET)
        return 0;
    unsigned int pending = 0;
    if (!kyPlatformSocketPendingBytes(m_handle, &pending)) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return 0;
    }
    return pending;
}

bool kySocket::isActive()
{
    // An earlier error counts as inactive even if the handle is still open, until m_error is
    // reset.
    if (m_handle == KY_PLATFORM_INVALID_SOCKET || m_error != KY_SOCKET_ERROR_NONE)
        return false;
    // A datagram socket has no connection that could end, so an open one without an error is
    // active.
    if (m_type == KY_SOCKET_TYPE_DATAGRAM)
        return true;
    // A wait of 0 ms only polls. A stream that is not readable has neither data nor an end to
    // report and counts as active; a readable one needs the closer look of isActiveWhenReadable.
    const int ready = kyPlatformSocketWait(m_handle, false, 0);
    if (ready < 0) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    return ready == 0 || isActiveWhenReadable();
}

int kySocket::getSendReadiness(bool* readable)
{
    // Combines the tests of isActive with a test for sending in one system query. The result is -1
    // for a socket that is closed or failed, 0 when it cannot send yet and 1 when it can; readable
    // is written only for 0 and 1.
    if (m_handle == KY_PLATFORM_INVALID_SOCKET || m_error != KY_SOCKET_ERROR_NONE)
        return -1;
    const int ready = kyPlatformSocketReadiness(m_handle);
    if (ready < 0) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return -1;
    }
    // Bytes waiting with no end seen make the pending count's look needless.
    if (m_type != KY_SOCKET_TYPE_DATAGRAM && (ready & KY_PLATFORM_SOCKET_READABLE) &&
        !(ready & KY_PLATFORM_SOCKET_DATA) && !isActiveWhenReadable())
        return -1;
    if (readable)
        *readable = (ready & KY_PLATFORM_SOCKET_READABLE) != 0;
    return (ready & KY_PLATFORM_SOCKET_WRITABLE) ? 1 : 0;
}

bool kySocket::isActiveWhenReadable()
{
    // Expects a socket already found readable, since only then does an empty pending count hint at
    // the peer's end. That hint is acted on only with m_closeOnNoDataInRead set, which records the
    // error so that later calls find the socket inactive; without it the socket still counts as
    // active.
    unsigned int pending = 0;
    if (!kyPlatformSocketPendingBytes(m_handle, &pending)) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    if (pending > 0)
        return true;
    if (m_closeOnNoDataInRead) {
        m_error = KY_SOCKET_ERROR_NO_DATA_IN_READ;
        return false;
    }
    return true;
}

bool kySocket::isReadyToReceive(unsigned int milliseconds)
{
    // Looks at the system's socket only, so bytes in m_receiveBuffer do not make it ready. False
    // stands for a time-out as well as a failure; the failure is recorded in m_error.
    const int ready = kyPlatformSocketWait(m_handle, false, milliseconds);
    if (ready < 0) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    return ready > 0;
}

bool kySocket::isReadyToSend(unsigned int milliseconds)
{
    // The true asks about writing, where the receive test passes false.
    const int ready = kyPlatformSocketWait(m_handle, true, milliseconds);
    if (ready < 0) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    return ready > 0;
}

int kySocket::getDescriptor() const
{
    return m_handle == KY_PLATFORM_INVALID_SOCKET ? -1 : static_cast<int>(m_handle);
}

void kySocket::setBlocking(bool blocking)
{
    // The flag follows the system only after the change has worked, because receiveErrorCode uses
    // it to tell a time-out from an ordinary would-block.
    if (!kyPlatformSocketSetBlocking(m_handle, blocking)) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return;
    }
    m_blocking = blocking;
}

// --- Broadcast and multicast -------------------------------------------------

bool kySocket::openDatagram()
{
    // Shared start of the broadcast and multicast set-ups. Whatever socket was open is closed
    // first, so an enable call replaces it even if the set-up then fails.
    close(true);
    m_handle = kyPlatformSocketOpen(KY_PLATFORM_SOCKET_INET, true);
    m_blocking = true;
    if (m_handle == KY_PLATFORM_INVALID_SOCKET) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    m_type = KY_SOCKET_TYPE_DATAGRAM;
    return true;
}

bool kySocket::bindInterface(const kyHostAddress& interface, unsigned short port)
{
    // An unspecified address, or one that is not IPv4, is bound directly and skips the probe.
    const kySocketAddress wanted(interface, port);
    if (interface.getHostAddressType() != KY_HOST_ADDRESS_TYPE_IPV4 || interface.asULong() == 0)
        return bind(wanted);
    // The interface's address must be one of the host's, as a bind to it
    // would require: a socket of its own tries that bind.
    const kyPlatformSocketHandle probe = kyPlatformSocketOpen(KY_PLATFORM_SOCKET_INET, true);
    if (probe == KY_PLATFORM_INVALID_SOCKET) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    // Port 0 keeps the probe from clashing with a port in use, so a failure concerns the address
    // itself.
    const kySocketAddress probeAddress(interface, 0);
    const bool present = kyPlatformSocketBind(probe, probeAddress.getData(), probeAddress.getLength());
    // Read before the probe is closed, as closing can overwrite the system's last error; it is put
    // back below for setSocketError.
    const int code = kyPlatformSocketGetLastError();
    kyPlatformSocketClose(probe);
    if (!present) {
        m_bindAddress = kySocketAddress();
        kyPlatformSocketSetLastError(code);
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    // Names only the port, since on many systems a socket bound to one interface's address gets no
    // broadcast or multicast datagrams. When port is 0, bind has read back the chosen number, and
    // the address recorded below takes it over.
    if (!bind(kySocketAddress(port)))
        return false;
    // Recorded as bound to the interface: the own-datagram test of the tick,
    // the membership's interface and the interface lookup all read it.
    m_bindAddress = kySocketAddress(interface, m_bindAddress.getPort());
    return true;
}

bool kySocket::enableBroadcast(unsigned short port)
{
    if (!openDatagram())
        return false;
    const int on = 1;
    // Address reuse has to be set before the bind, where the system checks it. If an option or the
    // bind fails, the socket stays open until the next close.
    if (!kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_BROADCAST, &on, sizeof(on)) ||
        !kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_REUSE_ADDRESS, &on, sizeof(on))) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    return port != 0 ? bind(kySocketAddress(port)) : bind(kySocketAddress());
}

bool kySocket::enableBroadcast(unsigned short port, const kyHostAddress& interface)
{
    if (!openDatagram())
        return false;
    const int on = 1;
    if (!kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_BROADCAST, &on, sizeof(on)) ||
        !kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_REUSE_ADDRESS, &on, sizeof(on))) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    // Unlike the version without an interface, this one fails if the given IPv4 address is not one
    // of the host's.
    return bindInterface(interface, port);
}

bool kySocket::enableMulticast(const kyHostAddress& group, unsigned short port, const kyHostAddress& interface,
                               unsigned int ttl)
{
    if (!openDatagram())
        return false;
    // The option takes a single byte, so ttl has to lie between 0 and 255; 257 would arrive as 1.
    const unsigned char hops = static_cast<unsigned char>(ttl);
    const int on = 1;
    if (!kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_MULTICAST_TTL, &hops, 1) ||
        !kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_REUSE_ADDRESS, &on, sizeof(on))) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    if (!bindInterface(interface, port))
        return false;
    // Stored before the membership is added, because setOption reads it to choose the interface
    // for joining. The field keeps the unswapped number, and only the copy given to the system is
    // swapped.
    m_multicastInterface = interface.asULong();
    const unsigned int network = kySwapNetworkBytesL(m_multicastInterface);
    if (!kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_MULTICAST_INTERFACE, &network, 4)) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    // A double holds every 32-bit number exactly, so the group address survives the trip through
    // the dynamic value.
    return setOption(KY_SOCKET_OPTION_ADD_MEMBERSHIP, kyDynamicType(static_cast<double>(group.asULong())));
}

bool kySocket::enableMulticast(const kyHostAddress& group, unsigned short port, unsigned int ttl)
{
    if (!openDatagram())
        return false;
    const unsigned char hops = static_cast<unsigned char>(ttl);
    const int on = 1;
    if (!kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_MULTICAST_TTL, &hops, 1) ||
        !kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_REUSE_ADDRESS, &on, sizeof(on))) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    // Binds by port alone; the interface for multicast then comes from the local host address
    // instead of the caller.
    if (!bind(kySocketAddress(port)))
        return false;
    m_multicastInterface = getLocalHostAddress().asULong();
    const unsigned int network = kySwapNetworkBytesL(m_multicastInterface);
    if (!kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_MULTICAST_INTERFACE, &network, 4)) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    return setOption(KY_SOCKET_OPTION_ADD_MEMBERSHIP, kyDynamicType(static_cast<double>(group.asULong())));
}

bool kySocket::findInterface(bool broadcast, unsigned int* value)
{
    // Finds the broadcast address or netmask of the interface this socket is bound to. False
    // covers a failed listing, which records an error, and a search without a match, which does
    // not; value is written only on success.
    const kyHostAddress bound = m_bindAddress.getHostAddress();
    std::vector<kyPlatformInterface> interfaces;
    if (!kyPlatformListInterfaces(&interfaces)) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    // A socket bound to the unspecified IPv4 address matches no single interface, so the first
    // acceptable entry of the list is taken.
    const bool any = bound.getHostAddressType() == KY_HOST_ADDRESS_TYPE_IPV4 && bound.asULong() == 0;
    for (const kyPlatformInterface& entry : interfaces) {
        // Loopback entries are skipped in both searches, while an interface that is down is
        // skipped only for broadcast; its netmask can still be reported.
        if (entry.loopback || (broadcast && !entry.up))
            continue;
        if (any || kyHostAddress(entry.address) == bound) {
            *value = broadcast ? entry.broadcast : entry.netmask;
            return true;
        }
    }
    return false;
}

kyHostAddress kySocket::getBroadcastAddress()
{
    unsigned int value = 0;
    if (findInterface(true, &value))
        return kyHostAddress(value);
    // The fallback is the broadcast address of the loopback network, so a datagram sent there
    // stays on this host.
    return kyHostAddress(127, 255, 255, 255);
}

kyHostAddress kySocket::getNetworkMask()
{
    unsigned int value = 0;
    if (findInterface(false, &value))
        return kyHostAddress(value);
    // A mask of all zeros is the answer when no interface was found; callers that must tell a
    // failed listing from no match have to look at m_error.
    return kyHostAddress(0, 0, 0, 0);
}

// --- Options ---------------------------------------------------------------

bool kySocket::setNoDelay(bool on)
{
    // Applies to streams only. Neither this refusal nor a failing platform call is recorded in
    // m_error.
    if (m_handle == KY_PLATFORM_INVALID_SOCKET || m_type != KY_SOCKET_TYPE_STREAM)
        return false;
    return kyPlatformSocketSetNoDelay(m_handle, on);
}

bool kySocket::setOption(kySocketOption option, kyDynamicType value)
{
    if (m_handle == KY_PLATFORM_INVALID_SOCKET)
        return false;
    const long long whole = wholeNumber(value);
    const int number = static_cast<int>(whole);
    const unsigned int word = static_cast<unsigned int>(whole);
    bool done = false;
    switch (static_cast<unsigned int>(option)) {
    case KY_SOCKET_OPTION_BROADCAST:
        done = kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_BROADCAST, &number, sizeof(number));
        break;
    case KY_SOCKET_OPTION_LINGER_ON:
        done = kyPlatformSocketSetLinger(m_handle, true, number);
        break;
    case KY_SOCKET_OPTION_LINGER_OFF:
        done = kyPlatformSocketSetLinger(m_handle, false, number);
        break;
    case KY_SOCKET_OPTION_KEEP_ALIVE:
        done = kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_KEEP_ALIVE, &number, sizeof(number));
        break;
    case KY_SOCKET_OPTION_REUSE_ADDRESS:
        done =
            kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_REUSE_ADDRESS, &number, sizeof(number));
        break;
    case KY_SOCKET_OPTION_MULTICAST_TTL: {
        const unsigned char hops = static_cast<unsigned char>(word);
        done = kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_MULTICAST_TTL, &hops, 1);
        break;
    }
    case KY_SOCKET_OPTION_MULTICAST_INTERFACE: {
        const unsigned int network = kySwapNetworkBytesL(word);
        done = kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_MULTICAST_INTERFACE, &network, 4);
        // Remembered only once the system has accepted it, and unswapped, since the membership
        // options swap it themselves.
        if (done)
            m_multicastInterface = word;
        break;
    }
    case KY_SOCKET_OPTION_MULTICAST_LOOP: {
        const unsigned int network = kySwapNetworkBytesL(word);
        done = kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_MULTICAST_LOOP, &network, 4);
        break;
    }
    case KY_SOCKET_OPTION_ADD_MEMBERSHIP:
    case KY_SOCKET_OPTION_DROP_MEMBERSHIP: {
        // An interface chosen for multicast has priority over the bound address. If both are 0,
        // the system picks the interface.
        const unsigned int interface =
            m_multicastInterface != 0 ? m_multicastInterface : m_bindAddress.getHostAddress().asULong();
        // The system expects the group first and the interface second, both in network byte order.
        const unsigned int request[2] = {kySwapNetworkBytesL(word), kySwapNetworkBytesL(interface)};
        done = kyPlatformSocketSetOption(m_handle,
                                         option == KY_SOCKET_OPTION_ADD_MEMBERSHIP
                                             ? KY_PLATFORM_SOCKET_OPTION_ADD_MEMBERSHIP
                                             : KY_PLATFORM_SOCKET_OPTION_DROP_MEMBERSHIP,
                                         request, sizeof(request));
        break;
    }
    case KY_SOCKET_OPTION_RECEIVE_BUFFER:
        done =
            kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_RECEIVE_BUFFER, &number, sizeof(number));
        break;
    case KY_SOCKET_OPTION_SEND_BUFFER:
        done = kyPlatformSocketSetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_SEND_BUFFER, &number, sizeof(number));
        break;
    // On a blocking socket, a receive that runs into this limit is recorded as
    // KY_SOCKET_ERROR_TIMED_OUT through receiveErrorCode.
    case KY_SOCKET_OPTION_RECEIVE_TIMEOUT:
        done = kyPlatformSocketSetReceiveTimeout(m_handle, number);
        break;
    default:
        // Option 1 has nothing behind it; others are unknown.
        m_error = KY_SOCKET_ERROR_UNKNOWN_OPTION;
        return false;
    }
    if (!done) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return false;
    }
    return true;
}

kyDynamicType kySocket::getOption(kySocketOption option)
{
    if (m_handle == KY_PLATFORM_INVALID_SOCKET)
        return kyDynamicTypeError("kySocket not created");
    const unsigned int which = static_cast<unsigned int>(option);
    // Relies on the order of the enumeration: numbers above KY_SOCKET_OPTION_SEND_BUFFER are
    // reported as unknown, so moving or inserting an option changes what this test lets through.
    if (which > KY_SOCKET_OPTION_SEND_BUFFER) {
        m_error = KY_SOCKET_ERROR_UNKNOWN_OPTION;
        return kyDynamicTypeError("Unknown socket option");
    }
    bool done = false;
    double number = 0;
    // Only the multicast TTL and the two buffer sizes can be read back. The TTL is read as one
    // byte and the sizes as an int, matching the way setOption writes them.
    if (which == KY_SOCKET_OPTION_MULTICAST_TTL) {
        unsigned char hops = 0;
        unsigned int size = 1;
        done = kyPlatformSocketGetOption(m_handle, KY_PLATFORM_SOCKET_OPTION_MULTICAST_TTL, &hops, &size);
        number = hops;
    } else if (which == KY_SOCKET_OPTION_RECEIVE_BUFFER || which == KY_SOCKET_OPTION_SEND_BUFFER) {
        int bytes = 0;
        unsigned int size = sizeof(bytes);
        done = kyPlatformSocketGetOption(m_handle,
                                         which == KY_SOCKET_OPTION_RECEIVE_BUFFER
                                             ? KY_PLATFORM_SOCKET_OPTION_RECEIVE_BUFFER
                                             : KY_PLATFORM_SOCKET_OPTION_SEND_BUFFER,
                                         &bytes, &size);
        number = bytes;
    } else {
        m_error = KY_SOCKET_ERROR_OPTION_NOT_SUPPORTED;
        return kyDynamicTypeError("Socket option not supported");
    }
    if (!done) {
        setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
        return kyDynamicTypeError("Failed to get socket option");
    }
    return kyDynamicType(number);
}

// --- Errors ------------------------------------------------------------------

void kySocket::setSocketError(kySocketError error)
{
    // An error given by name is stored as it is and throws nothing, even with m_exceptions set.
    if (error != KY_SOCKET_ERROR_FROM_SYSTEM) {
        m_error = error;
        return;
    }
    // Has to run before another system call can overwrite the code it reads. The error is stored
    // and the system's code cleared before the warning is raised, so a handler finds the socket's
    // state complete. With m_exceptions set, callers cannot count on the lines after this call
    // being reached.
    m_error = translate(kyPlatformSocketGetLastError());
    kyPlatformSocketSetLastError(0);
    if (m_exceptions)
        kyExceptionThrows::kyThrowWarning(getSocketErrorText(m_error).getString());
}

kyString kySocket::getSocketErrorText(kySocketError error)
{
    // Errors without a case of their own, such as KY_SOCKET_ERROR_NO_DATA_IN_READ and
    // KY_SOCKET_ERROR_UNKNOWN_OPTION, get the general text.
    switch (error) {
    case KY_SOCKET_ERROR_NONE:
    case KY_SOCKET_ERROR_INTERRUPTED:
        return kyString("kySocket error: Operation aborted");
    case KY_SOCKET_ERROR_PROTOCOL_FAMILY_NOT_SUPPORTED:
        return kyString("kySocket error: Protocol family is not supported");
    case KY_SOCKET_ERROR_ADDRESS_FAMILY_NOT_SUPPORTED:
        return kyString("kySocket error: Address family is not supported");
    case KY_SOCKET_ERROR_PERMISSION_DENIED:
        return kyString("kySocket error: Permission denied");
    case KY_SOCKET_ERROR_PROTOCOL_NOT_SUPPORTED:
        return kyString("kySocket error: Protocol not supported in domain");
    case KY_SOCKET_ERROR_NOT_ACTIVE:
        return kyString("kySocket error: Socket not configured or active");
    case KY_SOCKET_ERROR_HOST_UNREACHABLE:
        return kyString("kySocket error: Host not reachable");
    case KY_SOCKET_ERROR_NETWORK_UNREACHABLE:
        return kyString("kySocket error: Network not reachable");
    case KY_SOCKET_ERROR_OPTION_NOT_SUPPORTED:
        return kyString("kySocket error: Option unknown at the level indicated");
    case KY_SOCKET_ERROR_INVALID_DESCRIPTOR:
        return kyString("kySocket error: Invalid descriptor");
    case KY_SOCKET_ERROR_INVALID_ARGUMENT:
        return kyString("kySocket error: Invalid argument");
    case KY_SOCKET_ERROR_ADDRESS_IN_USE:
        return kyString("kySocket error: Address already in use");
    case KY_SOCKET_ERROR_ADDRESS_NOT_AVAILABLE:
        return kyString("kySocket error: Cannot assign requested address");
    case KY_SOCKET_ERROR_ALREADY_CONNECTED:
        return kyString("kySocket error: Is already connected");
    case KY_SOCKET_ERROR_NOT_CONNECTED:
        return kyString("kySocket error: Is not connected");
    case KY_SOCKET_ERROR_CONNECTION_RESET:
        return kyString("kySocket error: Connection was reset");
    case KY_SOCKET_ERROR_CONNECTION_ABORTED:
        return kyString("kySocket error: Connection was aborted");
    case KY_SOCKET_ERROR_CONNECTION_REFUSED:
        return kyString("kySocket error: Connection was refused");
    case KY_SOCKET_ERROR_TIMED_OUT:
        return kyString("kySocket error: Connection timed out");
    case KY_SOCKET_ERROR_WOULD_BLOCK:
        return kyString("kySocket error: Operation would block");
    case KY_SOCKET_ERROR_MESSAGE_TRUNCATED:
        return kyString("kySocket error: Message was truncated");
    case KY_SOCKET_ERROR_NO_SUCH_DEVICE:
        return kyString("kySocket error: No such device");
    default:
        return kyString("kySocket error: Unknown socket error");
    }
}

// --- Ticks -----------------------------------------------------------------

void kySocket::onTick()
{
    // Takes what is waiting, hands each piece to notify as a kyNetData, and calls triggerNotify
    // once for the whole batch. For a stream one piece is whatever was pending at that moment, so
    // piece boundaries carry no meaning.
    if (m_type != KY_SOCKET_TYPE_STREAM && m_type != KY_SOCKET_TYPE_DATAGRAM)
        return;
    const bool datagram = m_type == KY_SOCKET_TYPE_DATAGRAM;
    unsigned int queued = 0;
    unsigned int received = 0;
    while (m_handle != KY_PLATFORM_INVALID_SOCKET) {
        unsigned int pending = 0;
        if (!kyPlatformSocketPendingBytes(m_handle, &pending)) {
            setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
            break;
        }
        if (pending == 0) {
            // Nothing, the end of a stream, or an empty datagram: a readable
            // datagram socket with no bytes holds an empty datagram, which
            // is taken so that it cannot hold up the ones behind it.
            if (!datagram)
                break;
            // Polls without waiting, to tell an empty datagram from an empty queue.
            const int ready = kyPlatformSocketWait(m_handle, false, 0);
            if (ready < 0)
                setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
            if (ready <= 0)
                break;
            // A datagram may have arrived after the count was read.
            if (!kyPlatformSocketPendingBytes(m_handle, &pending)) {
                setSocketError(KY_SOCKET_ERROR_FROM_SYSTEM);
                break;
            }
            // Goes back to the top so that the datagram is received into a buffer of its size; the
            // zero-length receive below would lose its bytes.
            if (pending > 0)
                continue;
            unsigned char address[kAddressRoom] = {};
            unsigned int length = sizeof(address);
            unsigned char none = 0;
            if (kyPlatformSocketReceiveFrom(m_handle, address, &length, &none, 0, true) < 0) {
                recordReceiveError();
                break;
            }
            // Empty datagrams count towards the limit although they notify nobody, so a stream of
            // them cannot keep the tick going for ever.
            if (++received >= MAX_TICK_DATAGRAMS)
                break;
            continue;
        }
        kyRefPointer<kyNetData> item(new kyNetData);
        kyDynamicArray<unsigned char>& bytes = item->data.getData();
        // Sized from the pending count, then cut below to what the receive really delivered.
        bytes.setSize(pending);
        const int got = receiveFrom(item->address, bytes.getData(), pending);
        if (got < 0)
            break;
        // A datagram this socket sent to itself.
        if (item->address == m_bindAddress)
            break;
        bytes.setSize(static_cast<unsigned int>(got));
        notify(netDataName(), 0, 0.0, static_cast<kyTypeInterface*>(this), item.get(), 0, false);
        ++queued;
        // Works once: the flag clears itself and the tick interval is set to 0. The first piece is
        // still delivered, and anything behind it stays in the system's socket for the caller to
        // receive.
        if (m_stopTickerOnFirstReceive) {
            m_stopTickerOnFirstReceive = false;
            setTickInterval(0.0);
            triggerNotify();
            return;
        }
        // Bounds the work of one tick; what is left waits for a later one.
        if (++received >= MAX_TICK_DATAGRAMS) {
            triggerNotify();
            return;
        }
    }
    // Reached when nothing more is waiting or a call failed. Pieces passed to notify before a
    // failure are still triggered, and only a tick without any ends in the zero delay.
    if (queued > 0)
        triggerNotify();
    else
        kyThread::kyDelayFunction(0);
}
