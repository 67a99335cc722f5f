#ifndef KYDISTTRANSPORTTESTSUPPORT_H
#define KYDISTTRANSPORTTESTSUPPORT_H

// Plain POSIX peers for the transport tests on 127.0.0.1: a listening
// socket and connected streams that the tests drive byte by byte, so that
// what a transport writes and reads is checked by code that shares nothing
// with it. Also the frame header as the tests write it by hand.

#include "kyDistError.h"
#include "kyDistTransportInterface.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace kyDistTransportTestSupport {

typedef std::vector<unsigned char> Bytes;

/// The calling thread's last distribution error code, cleared.
inline kyDistErrorCode lastCode()
{
    return kyDistGetLastError(true).getErrorCode();
}

/// Receives with a time-out of 200 ms until a unit (or an error) comes, for
/// at most 20 s.
inline int receiveSome(kyDistTransportInterface& transport, unsigned char* buffer, unsigned int length)
{
    for (int i = 0; i < 100; ++i) {
        const int n = transport.receive(buffer, length, 200);
        if (n != 0)
            return n;
    }
    return 0;
}

/// 127.0.0.1 with port.
inline sockaddr_in loopbackAddress(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

/// The port a socket is bound to.
inline unsigned short boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

inline Bytes frameHeader(unsigned int magic, unsigned int length)
{
    return {static_cast<unsigned char>(magic >> 24), static_cast<unsigned char>(magic >> 16),
            static_cast<unsigned char>(magic >> 8), static_cast<unsigned char>(magic),
            static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
}

inline Bytes frame(unsigned int magic, const Bytes& payload)
{
    Bytes bytes = frameHeader(magic, static_cast<unsigned int>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

/// count bytes of a pattern that shows misplaced offsets.
inline Bytes pattern(unsigned int count, unsigned int seed = 0)
{
    Bytes bytes(count);
    for (unsigned int i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + seed) ^ (i >> 8));
    return bytes;
}

/// A connected TCP stream (or nothing, fd -1); closed with the object.
class Stream
{
public:
    Stream() = default;
    explicit Stream(int fd) : m_fd(fd) {}
    ~Stream() { close(); }
    Stream(Stream&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Stream& operator=(Stream&& other) noexcept
    {
        if (this != &other) {
            close();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    /// Connects to 127.0.0.1:port; an invalid stream when refused.
    static Stream connectTo(unsigned short port, int receiveBuffer = 0)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in address = loopbackAddress(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return Stream();
        }
        return Stream(fd);
    }

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    bool write(const Bytes& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    /// Exactly count bytes (fewer when the peer closes first or 20 s pass).
    Bytes read(size_t count)
    {
        Bytes bytes;
        while (bytes.size() < count) {
            pollfd entry{m_fd, POLLIN, 0};
            if (::poll(&entry, 1, 20000) <= 0)
                break;
            unsigned char chunk[4096];
            const size_t want = count - bytes.size() < sizeof(chunk) ? count - bytes.size() : sizeof(chunk);
            const ssize_t n = ::recv(m_fd, chunk, want, 0);
            if (n <= 0)
                break;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
        return bytes;
    }
    /// Whether the peer has closed (waits up to 20 s for the end).
    bool peerClosed()
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, 20000) <= 0)
            return false;
        unsigned char byte;
        return ::recv(m_fd, &byte, 1, MSG_PEEK) == 0;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

/// A listening socket on 127.0.0.1 with a port the system chose.
class Listener
{
public:
    explicit Listener(int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
        sockaddr_in address = loopbackAddress(0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(m_fd, 8);
        m_port = boundPort(m_fd);
    }
    ~Listener() { ::close(m_fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    unsigned short port() const { return m_port; }
    /// The next connection (an invalid stream after 20 s).
    Stream accept()
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, 20000) <= 0)
            return Stream();
        return Stream(::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

/// A port on 127.0.0.1 that nothing listens on (bound, so nobody takes it,
/// but not listening: a connect is refused).
class ClosedPort
{
public:
    ClosedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopbackAddress(0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        m_port = boundPort(m_fd);
    }
    ~ClosedPort() { ::close(m_fd); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    unsigned short port() const { return m_port; }

private:
    int m_fd = -1;
    unsigned short m_port = 0;
};

} // namespace kyDistTransportTestSupport

#endif
