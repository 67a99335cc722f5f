#ifndef KYDISTPEERLINES_H
#define KYDISTPEERLINES_H

// A peer program of the cross-process tests, driven by lines on its standard
// input, whose output lines a thread collects as they come: a test sends
// commands, waits until the lines hold what it expects, and can kill the
// program outright. Started as a process of this machine, or as another
// machine (kyDistStartPeerProcess).

#include "kyDistPeerProcess.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class kyDistPeerLines
{
public:
    /// program as a process of this machine.
    explicit kyDistPeerLines(const char* program)
    {
        m_pid = kyDistStartLocalProcess(program, m_in, m_out);
        m_reader = std::thread([this] { read(); });
    }
    /// program in netns with machineIdFile as its /etc/machine-id.
    kyDistPeerLines(const std::string& netns, const std::string& machineIdFile, const char* program)
    {
        m_pid = kyDistStartPeerProcess(netns, machineIdFile, program, m_in, m_out);
        m_reader = std::thread([this] { read(); });
    }
    /// Says "quit" and waits for the program to end.
    ~kyDistPeerLines()
    {
        if (m_in) {
            std::fputs("quit\n", m_in);
            std::fclose(m_in);
        }
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_out)
            std::fclose(m_out);
    }
    kyDistPeerLines(const kyDistPeerLines&) = delete;
    kyDistPeerLines& operator=(const kyDistPeerLines&) = delete;

    void send(const std::string& line)
    {
        if (!m_in)
            return;
        std::fputs((line + "\n").c_str(), m_in);
        std::fflush(m_in);
    }
    /// Waits up to seconds until done(lines) holds; with untilEnd also
    /// stops once the program's output has ended.
    bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& done, double seconds,
                   bool untilEnd = false)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return done(m_lines) || (untilEnd && m_ended); });
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    /// Ends the program at once with SIGKILL and reaps it.
    void kill()
    {
        if (m_in) {
            std::fclose(m_in);
            m_in = nullptr;
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    void read()
    {
        char buffer[4096];
        while (m_out && std::fgets(buffer, sizeof(buffer), m_out)) {
            std::string line(buffer);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_ended = false;
};

#endif
