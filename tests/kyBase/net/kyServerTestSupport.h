#ifndef KYSERVERTESTSUPPORT_H
#define KYSERVERTESTSUPPORT_H

// Helpers for the tests of the interpreters, the connection server and the
// command stations: a response interface that records what it is given,
// and running an outside program (curl, Python) with its output captured.

#include "kyDynamicType.h"
#include "kyInterpreter.h"
#include "kySocket.h"
#include "kySocketAddress.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

/// Records the blocks pushed into it and the quit calls, in order.
class kyServerReplies : public kyInterpreterDataInterface
{
public:
    using kyInterpreterDataInterface::push;
    // Both notify under the lock: a waiter that sees the change may destroy
    // this object at once.
    void push(unsigned char* data, unsigned int length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(reinterpret_cast<const char*>(data), length);
        m_events.push_back(std::string(reinterpret_cast<const char*>(data), length));
        m_changed.notify_all();
    }
    void quit() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("<quit>");
        m_changed.notify_all();
    }
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    /// Waits (at most 20 s) until at least size bytes have been pushed.
    bool waitForBytes(std::size_t size)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_text.size() >= size; });
    }
    /// Waits (at most 20 s) until at least count events (blocks and quits) came.
    bool waitForEvents(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_events.size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    std::vector<std::string> m_events;
};

/// Runs command through the shell; its standard output (and standard error,
/// with 2>&1 in command) and its exit status.
struct kyServerCommandResult
{
    int status = -1;
    std::string output;
};

inline kyServerCommandResult kyServerRunCommand(const std::string& command)
{
    kyServerCommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, got);
    result.status = ::pclose(pipe);
    return result;
}

/// Whether program answers "command -v".
inline bool kyServerHasProgram(const std::string& program)
{
    return kyServerRunCommand("command -v " + program + " >/dev/null 2>&1 && echo yes").output == "yes\n";
}

/// A listener on 127.0.0.1 that plays the terminal of a command station
/// opened on url(): it accepts the station's connection, types lines and
/// reads what the station writes.
class kyServerTerminal
{
public:
    kyServerTerminal()
    {
        m_listener.create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM);
        m_listener.bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0));
        m_listener.listen(0);
    }
    ~kyServerTerminal()
    {
        if (m_peer) {
            m_peer->close(false);
            delete m_peer;
        }
        m_listener.close(false);
    }
    std::string url() const
    {
        return "tcp:127.0.0.1:" + std::to_string(m_listener.getBindAddress().getPort()) + "?blocking=no";
    }
    /// Accepts the station's connection (made when the station opened url()).
    bool accept()
    {
        m_peer = m_listener.accept();
        if (m_peer)
            m_peer->setOption(KY_SOCKET_OPTION_RECEIVE_TIMEOUT, kyDynamicType(100));
        return m_peer != nullptr;
    }
    void send(const std::string& text)
    {
        m_peer->send(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
    }
    /// Everything received so far that no read took yet, after waiting at
    /// most milliseconds for more (stops early once until is part of it).
    std::string read(unsigned int milliseconds, const std::string& until = std::string())
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (until.empty() || m_pending.find(until) == std::string::npos) {
            unsigned char buffer[4096];
            const int got = m_peer->receive(buffer, sizeof(buffer));
            if (got > 0)
                m_pending.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
            else
                m_peer->clearSocketError();
            if (got == 0 || std::chrono::steady_clock::now() >= end)
                break;
        }
        std::string out;
        out.swap(m_pending);
        return out;
    }
    /// Waits for the prompt "\n> " (everything up to it is dropped).
    bool waitForPrompt()
    {
        const std::string text = read(20000, "\n> ");
        const std::size_t at = text.find("\n> ");
        if (at == std::string::npos)
            return false;
        m_pending = text.substr(at + 3);
        outputSeen();
        return true;
    }
    /// Types text (echo on) in one send, again until the station echoes
    /// it: input is taken again only at the station's first pass (200 ms
    /// apart) after its last output, and a send that comes before is lost.
    /// then is sent with the text and is not echoed (a carriage return).
    /// True when the echo came.
    bool type(const std::string& text, const std::string& then = std::string())
    {
        if (text.empty())
            return true;
        std::this_thread::sleep_until(m_lastOutput + std::chrono::milliseconds(220));
        for (int attempt = 0; attempt < 50; ++attempt) {
            send(text + then);
            const std::string echo = read(450, text);
            if (echo.find(text) != std::string::npos) {
                m_pending = echo.substr(echo.find(text) + text.size());
                return true;
            }
        }
        return false;
    }
    /// Marks the moment the station last wrote something the test waited for.
    void outputSeen() { m_lastOutput = std::chrono::steady_clock::now(); }

private:
    kySocket m_listener;
    kySocket* m_peer = nullptr;
    std::string m_pending;
    std::chrono::steady_clock::time_point m_lastOutput;
};

/// The Python interpreter the tests run: the system's own when there is
/// one (version shims in the search path start slowly).
inline std::string kyServerPython()
{
    return kyServerRunCommand("test -x /usr/bin/python3 && echo yes").output == "yes\n" ? "/usr/bin/python3" : "python3";
}

/// A client of a server on 127.0.0.1 for the time-out tests: a plain
/// socket whose sends never raise SIGPIPE and never wait long.
class kyServerTestClient
{
public:
    explicit kyServerTestClient(unsigned short port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_open = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~kyServerTestClient() { close(); }
    kyServerTestClient(const kyServerTestClient&) = delete;
    kyServerTestClient& operator=(const kyServerTestClient&) = delete;

    /// Connected, and not closed by the server as far as seen.
    bool open() const { return m_open; }
    int descriptor() const { return m_fd; }
    /// Sends text without waiting for room; a failed send means the server
    /// has closed the connection.
    void send(const std::string& text)
    {
        if (m_open && ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
            m_open = false;
    }
    /// Reads what has arrived without waiting (a greeting, say); the end of
    /// the stream or an error means the server has closed the connection.
    void drain()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                m_open = false;
            return;
        }
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_open = false;
    }

private:
    int m_fd;
    bool m_open = false;
};

/// Sends each open client one byte of text (in turn; nothing when text is
/// empty) per round and waits
/// for the server's side at most paceMs between rounds, until the server
/// has closed every client (true) or seconds have passed (false). round is
/// called before each round with its number.
inline bool kyServerTrickle(std::vector<std::unique_ptr<kyServerTestClient>>& clients, const std::string& text,
                            int paceMs, double seconds, const std::function<void(int)>& round = nullptr)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
        if (round)
            round(n);
        std::vector<pollfd> waiting;
        for (const std::unique_ptr<kyServerTestClient>& client : clients) {
            if (!text.empty())
                client->send(text.substr(static_cast<std::size_t>(n) % text.size(), 1));
            if (client->open())
                waiting.push_back({client->descriptor(), POLLIN, 0});
        }
        if (waiting.empty())
            return true;
        // The wait ends early when a server closes or writes to a client.
        ::poll(waiting.data(), waiting.size(), paceMs);
        for (const std::unique_ptr<kyServerTestClient>& client : clients)
            if (client->open())
                client->drain();
    }
    return false;
}

/// Entries of a folder of /proc/self: open descriptors ("fd") or threads ("task").
inline std::size_t kyServerProcEntries(const char* folder)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string("/proc/self/") + folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

#endif
