#include "kyPlatformTerminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// The console is the controlling terminal, opened once as /dev/tty (so that
// redirected standard streams do not matter). Key mode switches off echo,
// canonical input and the CR-to-LF translation of input, so that keys
// arrive one by one as typed (Enter as 13); output processing stays on.
//
// Key mode lasts from the first keyboard operation until the process ends:
// keys typed ahead between two reads must neither be echoed nor wait for a
// line end. The settings found before are put back at exit and from signal
// handlers: for the termination signals whose handler is the default (the
// handler puts the settings back and ends the process the default way) and
// for faults, whose handler puts them back and hands the fault on to the
// handler that was there before (the crash report, or the default). A crash
// guard installed later hands faults on to this handler after its report.

namespace {

struct kyTerminalState
{
    std::once_flag opened;
    std::once_flag keyMode;
    /// The terminal, or -1 when the process has none.
    int fd = -1;
    /// The settings found before key mode.
    struct termios saved;
    /// Set once key mode is on; read by the signal handlers.
    volatile std::sig_atomic_t raw = 0;
};

kyTerminalState s_terminal;

const int s_terminalEndSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGALRM, SIGTERM};
const int s_terminalFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
const unsigned int s_terminalFaultCount = sizeof(s_terminalFaultSignals) / sizeof(s_terminalFaultSignals[0]);
/// The fault handlers that were installed before ours.
struct sigaction s_terminalPreviousFault[s_terminalFaultCount];

int terminalFd()
{
    std::call_once(s_terminal.opened, [] { s_terminal.fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); });
    return s_terminal.fd;
}

/// Async-signal-safe: puts the settings found before key mode back.
void terminalRestore()
{
    if (s_terminal.raw)
        ::tcsetattr(s_terminal.fd, TCSANOW, &s_terminal.saved);
}

void terminalRestoreAtExit()
{
    terminalRestore();
    s_terminal.raw = 0;
}

void terminalEndHandler(int signal)
{
    const int savedErrno = errno;
    terminalRestore();
    // The signal is blocked while the handler runs; with the default action
    // back it ends the process as soon as the handler returns.
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

void terminalFaultHandler(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    terminalRestore();
    for (unsigned int i = 0; i < s_terminalFaultCount; ++i) {
        if (s_terminalFaultSignals[i] != signal)
            continue;
        struct sigaction previous = s_terminalPreviousFault[i];
        // An ignored fault would repeat for ever: the default then.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
            previous.sa_handler = SIG_DFL;
        ::sigaction(signal, &previous, nullptr);
    }
    // A hardware fault repeats under the previous handler when this one
    // returns; a signal somebody sent is sent once more.
    if (info->si_code <= 0)
        ::raise(signal);
    errno = savedErrno;
}

void terminalInstallRestorers()
{
    std::atexit(terminalRestoreAtExit);
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    for (int signal : s_terminalEndSignals) {
        struct sigaction current;
        if (::sigaction(signal, nullptr, &current) != 0)
            continue;
        // A handler of the program's own stays: the program may go on.
        if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)
            continue;
        action.sa_handler = terminalEndHandler;
        action.sa_flags = SA_ONSTACK;
        ::sigaction(signal, &action, nullptr);
    }
    action.sa_handler = nullptr;
    action.sa_sigaction = terminalFaultHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (unsigned int i = 0; i < s_terminalFaultCount; ++i)
        ::sigaction(s_terminalFaultSignals[i], &action, &s_terminalPreviousFault[i]);
}

/// Puts the terminal into key mode on the first keyboard operation.
int terminalKeyModeFd()
{
    const int fd = terminalFd();
    if (fd < 0)
        return -1;
    std::call_once(s_terminal.keyMode, [fd] {
        struct termios settings;
        if (::tcgetattr(fd, &settings) != 0)
            return;
        s_terminal.saved = settings;
        settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL);
        settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        terminalInstallRestorers();
        s_terminal.raw = 1;
        if (::tcsetattr(fd, TCSANOW, &settings) != 0)
            s_terminal.raw = 0;
    });
    return fd;
}

void terminalWriteAll(int fd, const unsigned char* data, unsigned int count)
{
    while (count) {
        const ssize_t written = ::write(fd, data, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // a console that cannot be written to swallows the text
        }
        data += written;
        count -= static_cast<unsigned int>(written);
    }
}

} // namespace

bool kyPlatformTerminalPresent()
{
    return terminalFd() >= 0;
}

bool kyPlatformTerminalKeyWaiting()
{
    const int fd = terminalKeyModeFd();
    if (fd < 0)
        return false;
    struct pollfd waiting;
    waiting.fd = fd;
    waiting.events = POLLIN;
    waiting.revents = 0;
    return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN);
}

int kyPlatformTerminalReadKey()
{
    const int fd = terminalKeyModeFd();
    if (fd < 0)
        return -1;
    for (;;) {
        unsigned char key;
        const ssize_t got = ::read(fd, &key, 1);
        if (got == 1)
            return key;
        if (got < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

void kyPlatformTerminalWrite(const unsigned char* data, unsigned int count)
{
    if (count == 0)
        return;
    const int fd = terminalFd();
    if (fd < 0) {
        std::fwrite(data, 1, count, stdout);
        std::fflush(stdout);
        return;
    }
    std::fflush(stdout);
    terminalWriteAll(fd, data, count);
}

void kyPlatformTerminalClearScreen()
{
    const int fd = terminalFd();
    if (fd < 0)
        return;
    static const char clear[] = "\x1b[2J\x1b[H";
    std::fflush(stdout);
    terminalWriteAll(fd, reinterpret_cast<const unsigned char*>(clear), sizeof(clear) - 1);
}

void kyPlatformTerminalMoveCursor(int x, int y)
{
    const int fd = terminalFd();
    if (fd < 0 || x < 0 || y < 0)
        return;
    char text[32];
    const int length = std::snprintf(text, sizeof(text), "\x1b[%d;%dH", y + 1, x + 1);
    std::fflush(stdout);
    terminalWriteAll(fd, reinterpret_cast<const unsigned char*>(text), static_cast<unsigned int>(length));
}
