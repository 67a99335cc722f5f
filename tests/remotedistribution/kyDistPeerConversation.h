#ifndef KYDISTPEERCONVERSATION_H
#define KYDISTPEERCONVERSATION_H

// A peer program of the cross-machine tests as another machine (started by
// kyDistStartPeerProcess), talked to by lines: a command line goes to its
// standard input, its answer comes as one line from its standard output.
// Answers can be awaited later (post, then answer with a deadline), and the
// program can be killed outright.

#include "kyDistPeerProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

class kyDistPeerConversation
{
public:
    kyDistPeerConversation(const std::string& netns, const std::string& machineIdFile, const char* program)
    {
        m_pid = kyDistStartPeerProcess(netns, machineIdFile, program, m_in, m_out);
    }
    /// The program with arguments as a process of this machine.
    explicit kyDistPeerConversation(const char* program, const std::vector<std::string>& arguments = {})
    {
        m_pid = kyDistStartLocalProcess(program, m_in, m_out, arguments);
    }
    /// Waits for the program's end; its exit status (-1 when it did not
    /// exit normally or was not started).
    int wait()
    {
        if (m_in) {
            std::fclose(m_in);
            m_in = nullptr;
        }
        if (m_pid <= 0)
            return -1;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~kyDistPeerConversation()
    {
        if (m_in) {
            std::fputs("quit\n", m_in);
            std::fclose(m_in);
        }
        if (m_out)
            std::fclose(m_out);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    /// The program's process id (-1 when it was not started or has ended).
    pid_t pid() const { return m_pid; }
    kyDistPeerConversation(const kyDistPeerConversation&) = delete;
    kyDistPeerConversation& operator=(const kyDistPeerConversation&) = delete;

    /// Sends a command line and returns the answer's words.
    std::vector<std::string> ask(const std::string& line)
    {
        post(line);
        return answer();
    }
    /// Sends a command line without waiting for its answer.
    void post(const std::string& line)
    {
        if (!m_in)
            return;
        std::fputs((line + "\n").c_str(), m_in);
        std::fflush(m_in);
    }
    /// The words of the next answer; none when timeoutMs (0: no limit)
    /// passed first or the program ended.
    std::vector<std::string> answer(unsigned int timeoutMs = 0)
    {
        std::vector<std::string> words;
        if (!m_out)
            return words;
        if (timeoutMs != 0) {
            pollfd fd = {::fileno(m_out), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(timeoutMs)) <= 0)
                return words;
        }
        char buffer[1024];
        if (!std::fgets(buffer, sizeof(buffer), m_out))
            return words;
        std::istringstream answer(buffer);
        std::string word;
        while (answer >> word)
            words.push_back(word);
        return words;
    }
    /// Kills the program with SIGKILL and reaps it (every step of its start
    /// execs, so the process id is the program's own).
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (m_in) {
            std::fclose(m_in);
            m_in = nullptr;
        }
    }

private:
    pid_t m_pid = -1;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
};

#endif
