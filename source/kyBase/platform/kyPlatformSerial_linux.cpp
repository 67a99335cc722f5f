#include "kyPlatformSerial.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// A serial line is a terminal device in raw mode, opened non-blocking: every
// wait happens in poll, on the line and on an eventfd through which an abort
// from another thread ends the wait at once. Reads and writes are bounded by
// the port's time-outs, measured on the monotonic clock. The driver queue
// sizes a caller asks for have no counterpart here.

struct kyPlatformSerialPort
{
    int fd;
    /// Becomes readable when the port is aborted, and stays so.
    int abortFd;
    std::atomic<bool> aborted;
    kyPlatformSerialTimeouts timeouts;
};

namespace {

const unsigned int SERIAL_NO_WAIT = 0xffffffffu;

std::int64_t serialNowMs()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

struct SerialSpeed
{
    unsigned int rate;
    speed_t code;
};

const SerialSpeed s_serialSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool serialSpeedCode(unsigned int rate, speed_t& code)
{
    for (const SerialSpeed& speed : s_serialSpeeds) {
        if (speed.rate == rate) {
            code = speed.code;
            return true;
        }
    }
    return false;
}

/// Waits until fd is ready for events or the port is aborted; milliseconds
/// -1 waits without limit. Returns 1 ready, 0 time-out, -ECANCELED aborted,
/// -errno on failure.
int serialWait(kyPlatformSerialPort* port, short events, int milliseconds)
{
    struct pollfd fds[2];
    fds[0].fd = port->fd;
    fds[0].events = events;
    fds[0].revents = 0;
    fds[1].fd = port->abortFd;
    fds[1].events = POLLIN;
    fds[1].revents = 0;
    for (;;) {
        const int ready = ::poll(fds, 2, milliseconds);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (fds[1].revents || port->aborted.load(std::memory_order_acquire))
            return -ECANCELED;
        return ready > 0 ? 1 : 0;
    }
}

/// Milliseconds until deadline, cut to what poll takes; -1 without a deadline.
int serialRemaining(std::int64_t deadline)
{
    if (deadline < 0)
        return -1;
    const std::int64_t left = deadline - serialNowMs();
    if (left <= 0)
        return 0;
    return left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
}

} // namespace

kyPlatformSerialPort* kyPlatformSerialOpen(const char* path, int& error)
{
    error = 0;
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct termios settings;
    if (::tcgetattr(fd, &settings) != 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    // Bytes pass unchanged. With VMIN 1 a non-blocking read of an empty
    // line fails with EAGAIN (VMIN 0 would answer 0, which reads as a
    // hang-up); the waiting is done in poll.
    ::cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &settings) != 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    const int abortFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (abortFd < 0) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    kyPlatformSerialPort* port = new kyPlatformSerialPort;
    port->fd = fd;
    port->abortFd = abortFd;
    port->aborted.store(false, std::memory_order_relaxed);
    port->timeouts = kyPlatformSerialTimeouts{0, 0, 0, 0, 0};
    return port;
}

void kyPlatformSerialAbort(kyPlatformSerialPort* port)
{
    port->aborted.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    if (::write(port->abortFd, &one, sizeof(one)) < 0) {
        // The counter cannot overflow from a few aborts; the flag stays set anyway.
    }
}

void kyPlatformSerialClose(kyPlatformSerialPort* port)
{
    ::close(port->fd);
    ::close(port->abortFd);
    delete port;
}

bool kyPlatformSerialLineFlags(unsigned int byteSize, unsigned int parity, unsigned int stopBits,
                               unsigned int& cflag)
{
    tcflag_t size;
    switch (byteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
    }
    tcflag_t parityBits;
    switch (parity) {
    case 0: parityBits = 0; break;
    case 1: parityBits = PARENB | PARODD; break;
    case 2: parityBits = PARENB; break;
    case 3: parityBits = PARENB | CMSPAR | PARODD; break;
    case 4: parityBits = PARENB | CMSPAR; break;
    default: return false;
    }
    tcflag_t stopBitsFlag;
    switch (stopBits) {
    case 0: stopBitsFlag = 0; break;
    case 1:
        // The line's two-stop-bits setting gives one and a half with 5 data bits.
        if (byteSize != 5)
            return false;
        stopBitsFlag = CSTOPB;
        break;
    case 2: stopBitsFlag = CSTOPB; break;
    default: return false;
    }
    tcflag_t flags = cflag;
    flags &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    flags |= size | parityBits | stopBitsFlag;
    cflag = static_cast<unsigned int>(flags);
    return true;
}

int kyPlatformSerialSetLine(kyPlatformSerialPort* port, unsigned int baudRate, unsigned int byteSize,
                            unsigned int parity, unsigned int stopBits)
{
    struct termios settings;
    if (::tcgetattr(port->fd, &settings) != 0)
        return errno;
    speed_t speed;
    unsigned int cflag = static_cast<unsigned int>(settings.c_cflag);
    if (!serialSpeedCode(baudRate, speed) || !kyPlatformSerialLineFlags(byteSize, parity, stopBits, cflag))
        return EINVAL;
    settings.c_cflag = static_cast<tcflag_t>(cflag);
    if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0)
        return errno;
    if (::tcsetattr(port->fd, TCSANOW, &settings) != 0)
        return errno;
    return 0;
}

void kyPlatformSerialSetTimeouts(kyPlatformSerialPort* port, const kyPlatformSerialTimeouts& timeouts)
{
    port->timeouts = timeouts;
}

kyPlatformSerialTimeouts kyPlatformSerialGetTimeouts(const kyPlatformSerialPort* port)
{
    return port->timeouts;
}

int kyPlatformSerialRead(kyPlatformSerialPort* port, unsigned char* data, unsigned int len, unsigned int& count)
{
    count = 0;
    if (port->aborted.load(std::memory_order_acquire))
        return ECANCELED;
    if (len == 0)
        return 0;
    const kyPlatformSerialTimeouts t = port->timeouts;
    const bool returnAtOnce = t.readInterval == SERIAL_NO_WAIT && t.readPerByte == 0 && t.readConstant == 0;
    const bool gapLimit = t.readInterval != 0 && !returnAtOnce;
    std::int64_t deadline = -1;
    if (t.readPerByte != 0 || t.readConstant != 0)
        deadline = serialNowMs() + static_cast<std::int64_t>(t.readPerByte) * len + t.readConstant;
    std::int64_t lastByte = 0;
    for (;;) {
        const ssize_t got = ::read(port->fd, data + count, len - count);
        if (got > 0) {
            count += static_cast<unsigned int>(got);
            if (count == len)
                return 0;
            lastByte = serialNowMs();
            continue;
        }
        if (got == 0)
            return EIO; // the line has hung up
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        if (returnAtOnce)
            return 0;
        // Nothing there now: wait for the next byte, at most until the gap
        // after the last byte or the whole read's time has passed.
        int wait = serialRemaining(deadline);
        if (gapLimit && count > 0) {
            const int gap = serialRemaining(lastByte + t.readInterval);
            if (wait < 0 || gap < wait)
                wait = gap;
        }
        if (wait == 0)
            return 0;
        const int ready = serialWait(port, POLLIN, wait);
        if (ready < 0)
            return -ready;
        // Ready or timed out: the next read tells which.
    }
}

int kyPlatformSerialWrite(kyPlatformSerialPort* port, const unsigned char* data, unsigned int len,
                          unsigned int& count)
{
    count = 0;
    const kyPlatformSerialTimeouts t = port->timeouts;
    std::int64_t deadline = -1;
    if (t.writePerByte != 0 || t.writeConstant != 0)
        deadline = serialNowMs() + static_cast<std::int64_t>(t.writePerByte) * len + t.writeConstant;
    while (count < len) {
        const ssize_t written = ::write(port->fd, data + count, len - count);
        if (written > 0) {
            count += static_cast<unsigned int>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        const int wait = serialRemaining(deadline);
        if (wait == 0)
            return ETIMEDOUT;
        const int ready = serialWait(port, POLLOUT, wait);
        if (ready < 0)
            return -ready;
    }
    return 0;
}

int kyPlatformSerialPending(kyPlatformSerialPort* port, unsigned int& count)
{
    int waiting = 0;
    count = 0;
    if (::ioctl(port->fd, FIONREAD, &waiting) != 0)
        return errno;
    count = waiting > 0 ? static_cast<unsigned int>(waiting) : 0u;
    return 0;
}

int kyPlatformSerialPurge(kyPlatformSerialPort* port)
{
    return ::tcflush(port->fd, TCIOFLUSH) == 0 ? 0 : errno;
}
