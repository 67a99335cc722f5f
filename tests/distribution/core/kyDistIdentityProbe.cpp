// This process's distribution identity, for the tests that need several
// processes. Modes:
//   identity [--hold] [--children N]
//                      prints "PROCESSID MACHINEID OSPID" (decimal); with
//                      --children it then forks N children that print their
//                      own lines (processes started within a moment, each
//                      computing its identity afresh); with --hold every
//                      process then waits until its standard input ends
//   thread-reuse       in a process of its own PID namespace: a thread sets
//                      a last error and ends; a new thread is given the same
//                      system thread id (through ns_last_pid) and reads its
//                      last error. Prints "tid-reused yes|no" and
//                      "error CODE", the code the new thread read.
#include "kyDistCurrentInstance.h"
#include "kyDistError.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void printIdentity()
{
    const kyDistInstanceID& instance = kyDistGetCurrentInstanceID();
    if (instance.getProcessID() != kyDistGetCurrentProcessID() ||
        instance.getMachineID() != kyDistGetCurrentMachineID())
        std::printf("instance mismatch\n");
    std::printf("%u %u %u\n", kyDistGetCurrentProcessID(), kyDistGetCurrentMachineID(),
                static_cast<unsigned int>(getpid()));
    std::fflush(stdout);
}

unsigned int currentTid()
{
    return static_cast<unsigned int>(syscall(SYS_gettid));
}

bool setNextPid(unsigned int pid)
{
    const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
    if (fd < 0)
        return false;
    const std::string text = std::to_string(pid - 1);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

int threadReuse()
{
    unsigned int ended = 0;
    std::thread first([&] {
        ended = currentTid();
        kyDistSetLastError(KY_DIST_ERROR_UNKNOWN, KY_DIST_ERROR_LEVEL_FATAL, "ended thread");
    });
    first.join();
    // The ended thread's id is free once the system has released the thread,
    // which may come a little after the join: try again until it is reused.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        if (!setNextPid(ended)) {
            std::printf("tid-reused no (ns_last_pid: %s)\n", std::strerror(errno));
            return 0;
        }
        unsigned int tid = 0;
        int code = -1;
        std::thread second([&] {
            tid = currentTid();
            if (tid == ended)
                code = kyDistGetLastError().getErrorCode();
        });
        second.join();
        if (tid == ended) {
            std::printf("tid-reused yes\nerror %d\n", code);
            return 0;
        }
        sched_yield();
    }
    std::printf("tid-reused no\n");
    return 0;
}

void waitForEndOfInput()
{
    char buffer[64];
    while (read(0, buffer, sizeof(buffer)) > 0) {
    }
}

int identity(int argc, char** argv)
{
    bool hold = false;
    int children = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--hold")
            hold = true;
        else if (option == "--children" && i + 1 < argc)
            children = std::atoi(argv[++i]);
    }
    printIdentity();
    std::vector<pid_t> pids;
    for (int i = 0; i < children; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            printIdentity();
            if (hold)
                waitForEndOfInput();
            _exit(0);
        }
        if (child > 0)
            pids.push_back(child);
    }
    if (hold)
        waitForEndOfInput();
    bool clean = static_cast<int>(pids.size()) == children;
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        clean = clean && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return clean ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "identity")
        return identity(argc, argv);
    if (mode == "thread-reuse")
        return threadReuse();
    std::fprintf(stderr, "usage: %s identity [--hold] [--children N] | thread-reuse\n", argv[0]);
    return 2;
}
