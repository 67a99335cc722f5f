#ifndef KYDISTPEERPROCESS_H
#define KYDISTPEERPROCESS_H

// The channel tests' peer program (channel/kyDistChannelPeer.cpp) as a child
// process: inside a network namespace and a mount namespace of its own where
// /etc/machine-id is the given file, so that it is another machine. Command
// lines go to its standard input, answers come from its standard output.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

class kyDistPeerProcess
{
public:
    kyDistPeerProcess(const std::string& netns, const std::string& machineIdFile)
    {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            const std::string script =
                "mount --bind '" + machineIdFile + "' /etc/machine-id && exec '" KY_DIST_CHANNEL_PEER "'";
            ::execlp("ip", "ip", "netns", "exec", netns.c_str(), "unshare", "-m", "--propagation", "private", "sh",
                     "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = ::fdopen(in[1], "w");
        m_out = ::fdopen(out[0], "r");
    }
    ~kyDistPeerProcess()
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
    kyDistPeerProcess(const kyDistPeerProcess&) = delete;
    kyDistPeerProcess& operator=(const kyDistPeerProcess&) = delete;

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
    /// Kills the whole process chain (ip, unshare and the program share the
    /// pid through exec) with SIGKILL and reaps it.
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
