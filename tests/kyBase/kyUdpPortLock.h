#ifndef KYUDPPORTLOCK_H
#define KYUDPPORTLOCK_H

// The lock that keeps apart the test processes using the platform logger's
// UDP port 45455 on the loopback interface, so that parallel test processes
// do not read each other's broadcasts. Held for the lifetime of the object.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class kyUdpLoggerPortLock
{
public:
    kyUdpLoggerPortLock() : m_fd(::open("/tmp/kyBaseTests-udp-45455.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~kyUdpLoggerPortLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    kyUdpLoggerPortLock(const kyUdpLoggerPortLock&) = delete;
    kyUdpLoggerPortLock& operator=(const kyUdpLoggerPortLock&) = delete;

private:
    int m_fd;
};

#endif
