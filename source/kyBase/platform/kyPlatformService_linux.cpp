#include "kyPlatformService.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string errorText(int code)
{
    char buffer[256];
    // The GNU form returns the text (in buffer or a static string).
    const char* text = strerror_r(code, buffer, sizeof buffer);
    return text ? text : "unknown error";
}

void appendHex(std::string& out, unsigned char c)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
}

/// A value that stays one line: control characters become blanks,
/// specifiers are doubled, and a backslash cannot continue the line.
std::string escapeValue(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            out += ' ';
        else if (c == '%')
            out += "%%";
        else if (c == '\\')
            out += "\\\\";
        else
            out += static_cast<char>(c);
    }
    return out;
}

/// A quoted command-line word: inside the quotes C escapes are read, '%'
/// starts a specifier and '$' a variable.
std::string quoteWord(const std::string& word)
{
    std::string out = "\"";
    for (unsigned char c : word) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '%') {
            out += "%%";
        } else if (c == '$') {
            out += "$$";
        } else if (c < 0x20 || c == 0x7f) {
            appendHex(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

bool makeDirectories(const std::string& path, std::string* error)
{
    std::string partial;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        partial = path.substr(0, slash);
        start = slash + 1;
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            if (error)
                *error = errorText(errno);
            return false;
        }
    }
    return true;
}

// --- Control signals -------------------------------------------------------
//
// While the controls are taken, the thread that took them (the service's
// main thread) blocks the three control signals, and so does every thread it
// starts from then on; the control thread takes them synchronously through a
// signal descriptor. No handler then interrupts the application's threads
// (no EINTR in their waits), and a signal that arrives while the previous
// one is dispatched stays pending in the kernel until the control thread
// reads it: nothing depends on the asynchronous delivery of a handler, which
// ThreadSanitizer's runtime, for one, can drop. Threads the program started
// before may not block the signals; for a signal the kernel hands to one of
// them, a handler writes the signal's number into a pipe that the control
// thread reads as well.

const int SIGNALS[] = {SIGTERM, SIGUSR1, SIGUSR2};

struct ControlState
{
    int pipe[2] = {-1, -1};
    int signals = -1;
    struct sigaction previous[3];
    sigset_t previousMask;
    pthread_t thread;
    // Read by the process starters of any thread.
    std::atomic<bool> active{false};
    kyPlatformServiceControlHandler handler = nullptr;
    void* context = nullptr;
};

ControlState s_control;

sigset_t controlSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : SIGNALS)
        sigaddset(&set, signal);
    return set;
}

void onSignal(int signal)
{
    // Only what is safe in a signal handler: one byte into the pipe. The
    // write end does not block; a byte that finds the pipe full (thousands
    // of controls unread) merges with those before it, as two signals of
    // one kind do.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    ssize_t written = ::write(s_control.pipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

int controlOfSignal(unsigned int signal)
{
    if (signal == SIGTERM)
        return KY_PLATFORM_SERVICE_STOP;
    if (signal == SIGUSR1)
        return KY_PLATFORM_SERVICE_PAUSE;
    if (signal == SIGUSR2)
        return KY_PLATFORM_SERVICE_CONTINUE;
    return 0;
}

void dispatchControl(unsigned int signal)
{
    if (const int control = controlOfSignal(signal))
        s_control.handler(control, s_control.context);
}

/// Dispatches the pending signals in the kernel's order; false when the
/// descriptor failed.
bool readPendingSignals()
{
    signalfd_siginfo infos[16];
    const ssize_t n = ::read(s_control.signals, infos, sizeof infos);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(signalfd_siginfo)); ++i)
        dispatchControl(infos[i].ssi_signo);
    return true;
}

/// Dispatches the signals the handler wrote, in order; false at the end
/// byte (written by kyPlatformServiceControlStop) or when the pipe failed.
bool readHandledSignals()
{
    unsigned char bytes[64];
    const ssize_t n = ::read(s_control.pipe[0], bytes, sizeof bytes);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == 0)
            return false;
        dispatchControl(bytes[i]);
    }
    return true;
}

/// Calls the handler once per control signal, one at a time, until the end
/// byte arrives.
void* controlThread(void*)
{
    pollfd sources[2] = {{s_control.signals, POLLIN, 0}, {s_control.pipe[0], POLLIN, 0}};
    for (;;) {
        const int n = ::poll(sources, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return nullptr;
        if (sources[0].revents && !readPendingSignals())
            return nullptr;
        if (sources[1].revents && !readHandledSignals())
            return nullptr;
    }
}

/// Writes the byte that ends the control thread, waiting for room if the
/// pipe is full.
void writeEndOfControls()
{
    const unsigned char end = 0;
    for (;;) {
        if (::write(s_control.pipe[1], &end, 1) == 1)
            return;
        if (errno == EAGAIN) {
            pollfd writable{s_control.pipe[1], POLLOUT, 0};
            ::poll(&writable, 1, -1);
        } else if (errno != EINTR) {
            return;
        }
    }
}

void closeControlDescriptors()
{
    for (int* fd : {&s_control.pipe[0], &s_control.pipe[1], &s_control.signals}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

/// Takes the control signals still pending off the process, so that giving
/// the caller its mask back does not deliver them to the previous (often
/// the default, ending) action.
void discardPendingControls()
{
    const sigset_t set = controlSignalSet();
    const timespec now{0, 0};
    while (::sigtimedwait(&set, nullptr, &now) > 0) {
    }
}

} // namespace

bool kyPlatformServiceSystemScope()
{
    return ::geteuid() == 0;
}

std::string kyPlatformServiceDefaultUnitDirectory(bool system)
{
    if (system)
        return "/etc/systemd/system";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return std::string(config) + "/systemd/user";
    const char* home = std::getenv("HOME");
    std::string base;
    if (home && home[0])
        base = home;
    else if (const passwd* entry = ::getpwuid(::getuid()))
        base = entry->pw_dir;
    return base + "/.config/systemd/user";
}

std::string kyPlatformServiceUnitName(const std::string& name)
{
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
                           c == '_' || c == '-' || (c == '.' && i != 0);
        if (plain)
            out += static_cast<char>(c);
        else
            appendHex(out, c);
    }
    if (out.empty())
        out.push_back('_');
    return out + ".service";
}

std::string kyPlatformServiceUnitText(const std::string& description, const std::string& program,
                                      const std::string& user, bool system)
{
    std::string text;
    text += "[Unit]\n";
    text += "Description=" + escapeValue(description) + "\n";
    text += "\n[Service]\n";
    text += "Type=simple\n";
    text += "ExecStart=" + quoteWord(program) + "\n";
    if (system) {
        // Never root unless asked for by name.
        if (user.empty())
            text += "DynamicUser=yes\n";
        else
            text += "User=" + escapeValue(user) + "\n";
    }
    text += "\n[Install]\n";
    text += system ? "WantedBy=multi-user.target\n" : "WantedBy=default.target\n";
    return text;
}

int kyPlatformRunProgram(const std::vector<std::string>& arguments, std::string* error)
{
    if (arguments.empty()) {
        if (error)
            *error = "no program";
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    kyPlatformServiceChildSpawnAttributes(&attributes);
    const int spawned = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        if (error)
            *error = arguments[0] + ": " + errorText(spawned);
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            if (error)
                *error = errorText(errno);
            return -1;
        }
    }
    if (!WIFEXITED(status)) {
        if (error)
            *error = arguments[0] + " ended abnormally";
        return -1;
    }
    return WEXITSTATUS(status);
}

bool kyPlatformServiceWriteUnit(const std::string& path, const std::string& text, std::string* error)
{
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash != 0 && !makeDirectories(path.substr(0, slash), error))
        return false;
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        if (error)
            *error = errorText(errno);
        return false;
    }
    ::fchmod(fd, 0644);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            if (error)
                *error = errorText(code);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        if (error)
            *error = errorText(code);
        return false;
    }
    return true;
}

bool kyPlatformServiceRemoveUnit(const std::string& path, std::string* error)
{
    if (::unlink(path.c_str()) == 0)
        return true;
    if (error)
        *error = errorText(errno);
    return false;
}

bool kyPlatformServiceUnitExists(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool kyPlatformServiceStartedByManager()
{
    // The manager gives each unit start an invocation ID; recent versions
    // also name the process they started, which rules out children of a
    // service (and programs run from a shell inside one).
    const char* invocation = std::getenv("INVOCATION_ID");
    if (!invocation || !invocation[0])
        return false;
    const char* started = std::getenv("SYSTEMD_EXEC_PID");
    if (started && started[0])
        return std::strtol(started, nullptr, 10) == static_cast<long>(::getpid());
    return true;
}

bool kyPlatformServiceControlStart(kyPlatformServiceControlHandler handler, void* context)
{
    if (s_control.active || !handler)
        return false;
    if (::pipe2(s_control.pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    const sigset_t set = controlSignalSet();
    // Blocked first, so that the descriptor sees every signal from here on
    // and the control thread starts with them blocked.
    ::pthread_sigmask(SIG_BLOCK, &set, &s_control.previousMask);
    s_control.signals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (s_control.signals < 0) {
        ::pthread_sigmask(SIG_SETMASK, &s_control.previousMask, nullptr);
        closeControlDescriptors();
        return false;
    }
    s_control.handler = handler;
    s_control.context = context;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(SIGNALS[i], &action, &s_control.previous[i]);
    if (::pthread_create(&s_control.thread, nullptr, &controlThread, nullptr) != 0) {
        for (int i = 0; i < 3; ++i)
            ::sigaction(SIGNALS[i], &s_control.previous[i], nullptr);
        discardPendingControls();
        ::pthread_sigmask(SIG_SETMASK, &s_control.previousMask, nullptr);
        closeControlDescriptors();
        return false;
    }
    s_control.active = true;
    return true;
}

void kyPlatformServiceControlStop()
{
    if (!s_control.active)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(SIGNALS[i], &s_control.previous[i], nullptr);
    writeEndOfControls();
    ::pthread_join(s_control.thread, nullptr);
    discardPendingControls();
    ::pthread_sigmask(SIG_SETMASK, &s_control.previousMask, nullptr);
    closeControlDescriptors();
    s_control.active = false;
}

void kyPlatformServiceChildSpawnAttributes(posix_spawnattr_t* attributes)
{
    if (!s_control.active.load() || !attributes)
        return;
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    for (int signal : SIGNALS)
        sigdelset(&mask, signal);
    posix_spawnattr_setsigmask(attributes, &mask);
    short flags = 0;
    posix_spawnattr_getflags(attributes, &flags);
    posix_spawnattr_setflags(attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK));
}

const char* kyPlatformServiceControlSignal(int control)
{
    switch (control) {
    case KY_PLATFORM_SERVICE_STOP:
        return "SIGTERM";
    case KY_PLATFORM_SERVICE_PAUSE:
        return "SIGUSR1";
    case KY_PLATFORM_SERVICE_CONTINUE:
        return "SIGUSR2";
    default:
        return "";
    }
}
