#include "kyPlatformConsole.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// A process started from a terminal already shares it through descriptors 0,
// 1 and 2. Attaching means: there must be a controlling terminal; a standard
// descriptor that is closed is connected to it; output becomes unbuffered.

bool kyPlatformAttachConsole()
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        return false;
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1)
            ::dup2(tty, fd);
    ::close(tty);
    std::fflush(stdout);
    std::fflush(stderr);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

void kyPlatformBeep(int type)
{
    // A terminal has one sound: the bell, for every type. Nothing is written
    // when neither error nor standard output is a terminal, so that redirected
    // output stays clean.
    (void)type;
    const int fd = ::isatty(STDERR_FILENO) ? STDERR_FILENO : ::isatty(STDOUT_FILENO) ? STDOUT_FILENO : -1;
    if (fd < 0)
        return;
    const char bell = '\a';
    if (::write(fd, &bell, 1) < 0) {
        // Nothing to report: a beep that cannot sound is silent.
    }
}
