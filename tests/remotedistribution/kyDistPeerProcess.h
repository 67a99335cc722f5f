#ifndef KYDISTPEERPROCESS_H
#define KYDISTPEERPROCESS_H

// Starting a peer program of the cross-machine tests as another machine: in
// a network namespace, and in a mount namespace of its own where
// /etc/machine-id is a file the test wrote.

#include <cstdio>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

/// Starts program inside netns with machineIdFile bound over /etc/machine-id,
/// its standard input and output on pipes (in: to write to it, out: to read
/// from it). Every step execs, so the answer is the program's own process id;
/// -1 (and both streams null) when no process could be made.
inline pid_t kyDistStartPeerProcess(const std::string& netns, const std::string& machineIdFile, const char* program,
                                    FILE*& in, FILE*& out)
{
    in = nullptr;
    out = nullptr;
    int toPeer[2];
    int fromPeer[2];
    if (::pipe(toPeer) != 0)
        return -1;
    if (::pipe(fromPeer) != 0) {
        ::close(toPeer[0]);
        ::close(toPeer[1]);
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toPeer[0], 0);
        ::dup2(fromPeer[1], 1);
        ::close(toPeer[1]);
        ::close(fromPeer[0]);
        const std::string script =
            "mount --bind '" + machineIdFile + "' /etc/machine-id && exec '" + std::string(program) + "'";
        ::execlp("ip", "ip", "netns", "exec", netns.c_str(), "unshare", "-m", "--propagation", "private", "sh", "-c",
                 script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    if (pid < 0) {
        ::close(toPeer[1]);
        ::close(fromPeer[0]);
        return -1;
    }
    in = ::fdopen(toPeer[1], "w");
    out = ::fdopen(fromPeer[0], "r");
    return pid;
}

/// Starts program with arguments as a process of this machine, its
/// standard input and output on pipes as above; -1 when no process could be
/// made.
inline pid_t kyDistStartLocalProcess(const char* program, FILE*& in, FILE*& out,
                                     const std::vector<std::string>& arguments = {})
{
    in = nullptr;
    out = nullptr;
    int toPeer[2];
    int fromPeer[2];
    if (::pipe(toPeer) != 0)
        return -1;
    if (::pipe(fromPeer) != 0) {
        ::close(toPeer[0]);
        ::close(toPeer[1]);
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(toPeer[0], 0);
        ::dup2(fromPeer[1], 1);
        ::close(toPeer[1]);
        ::close(fromPeer[0]);
        std::vector<char*> argv{const_cast<char*>(program)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program, argv.data());
        ::_exit(127);
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    if (pid < 0) {
        ::close(toPeer[1]);
        ::close(fromPeer[0]);
        return -1;
    }
    in = ::fdopen(toPeer[1], "w");
    out = ::fdopen(fromPeer[0], "r");
    return pid;
}

#endif
