#ifndef KYSERVERTESTSUPPORT_H
#define KYSERVERTESTSUPPORT_H

// Helpers for the tests of the interpreters, the connection server and the
// command stations: a response interface that records what it is given,
// and running an outside program (curl, Python) with its output captured.

#include "kyInterpreter.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

/// Records the blocks pushed into it and the quit calls, in order.
class kyServerReplies : public kyInterpreterDataInterface
{
public:
    using kyInterpreterDataInterface::push;
    void push(unsigned char* data, unsigned int length) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.append(reinterpret_cast<const char*>(data), length);
            m_events.push_back(std::string(reinterpret_cast<const char*>(data), length));
        }
        m_changed.notify_all();
    }
    void quit() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back("<quit>");
        }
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

/// The Python interpreter the tests run: the system's own when there is
/// one (version shims in the search path start slowly).
inline std::string kyServerPython()
{
    return kyServerRunCommand("test -x /usr/bin/python3 && echo yes").output == "yes\n" ? "/usr/bin/python3" : "python3";
}

#endif
