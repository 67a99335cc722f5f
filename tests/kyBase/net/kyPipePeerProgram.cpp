// The other end of the pipe tests and benchmarks, run as a process of its
// own. Its role and pipe name come from the command line:
//
//   kyPipePeerProgram open <name> <options>    opener, then echo
//   kyPipePeerProgram create <name> <options>  creator, then echo
//   kyPipePeerProgram stream <name> <count> <options>
//       opener that writes count bytes of the sequence i % 251, then waits
//       (to be killed)
//   kyPipePeerProgram sink <name> <options>    opener that never reads
//   kyPipePeerProgram serve <name> <options>   creator, echo, and again, for
//                                              as long as it lives
//   kyPipePeerProgram urlserve <name> <options> <root> <permissions>
//       a pipe URL server under name, serving from the directory root
//       (its working directory); permissions is a word of letters: w
//       allows writing, a absolute URLs, b "..", r "$("; prints "serving"
//   kyPipePeerProgram tcpsend <size>           plain TCP server on 127.0.0.1
//                                              that sends size bytes of the
//                                              sequence i % 251 to every
//                                              client (prints "listening
//                                              <port>")
//   kyPipePeerProgram tcpsendfile <path>       plain TCP server on 127.0.0.1
//                                              that, for every client, reads
//                                              the file into a buffer new for
//                                              the client and sends it
//                                              (prints "listening <port>")
//   kyPipePeerProgram tcpecho -                plain TCP echo server on
//                                              127.0.0.1 (prints "listening
//                                              <port>"), one client at a time
//
// It prints "connected <remote pipe id> <port>" once connected, "written"
// after a stream, "failed <error>" when it cannot connect. The echo ends
// when the connection does, or after a block that holds "QUIT", which makes
// this end close first.

#include "kyPipe.h"
#include "kyPipeURLServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int peerFail(kyPipe& pipe)
{
    std::printf("failed %s\n", pipe.getError().getString());
    std::fflush(stdout);
    return 1;
}

void peerConnected(kyPipe& pipe)
{
    std::printf("connected %s %u\n", pipe.getRemotePipeID().getString(), static_cast<unsigned int>(pipe.getPipePort()));
    std::fflush(stdout);
}

void peerEcho(kyPipe& pipe)
{
    std::vector<unsigned char> buffer(65536);
    std::string window;
    for (;;) {
        const unsigned int got = pipe.readPipe(buffer.data(), static_cast<unsigned int>(buffer.size()), true);
        if (got == 0) {
            if (!pipe.isConnected())
                return;
            continue;
        }
        window.append(reinterpret_cast<const char*>(buffer.data()), got);
        if (window.find("QUIT") != std::string::npos) {
            pipe.disconnect(false);
            return;
        }
        if (window.size() > 8)
            window.erase(0, window.size() - 8);
        unsigned int sent = 0;
        while (sent < got) {
            const unsigned int n = pipe.writePipe(buffer.data() + sent, got - sent);
            if (n == 0)
                return;
            sent += n;
        }
    }
}

/// A listening TCP socket on 127.0.0.1 on a free port, announced as
/// "listening <port>"; -1 when it cannot be made.
int peerTcpListen()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 128) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    std::printf("listening %u\n", static_cast<unsigned int>(ntohs(address.sin_port)));
    std::fflush(stdout);
    return listener;
}

/// The plain-socket echo the benchmarks compare pipes with.
int peerTcpEcho()
{
    const int listener = peerTcpListen();
    if (listener < 0)
        return 1;
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            return 1;
        for (;;) {
            const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            if (::send(connection, buffer.data(), static_cast<size_t>(got), MSG_NOSIGNAL) != got)
                break;
        }
        ::close(connection);
    }
}

/// A pipe URL server that lives until the process is killed.
int peerURLServe(const kyString& name, const kyString& options, const char* root, const std::string& permissions)
{
    if (::chdir(root) != 0)
        return 1;
    kyRefPointer<kyPipeURLServer> server(new kyPipeURLServer(name, options));
    server->setAllowWrite(permissions.find('w') != std::string::npos);
    server->setAllowAbsoluteURL(permissions.find('a') != std::string::npos);
    server->setAllowBackstepURL(permissions.find('b') != std::string::npos);
    server->setAllowRegistryURL(permissions.find('r') != std::string::npos);
    server->run(false);
    std::printf("serving\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

/// The plain-TCP peer of the purl benchmark: every client gets size bytes.
int peerTcpSend(unsigned long long size)
{
    const int listener = peerTcpListen();
    if (listener < 0)
        return 1;
    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i % 251u);
    for (;;) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            return 1;
        unsigned long long sent = 0;
        while (sent < size) {
            // The block holds the sequence from 0; starting at sent % 251
            // continues it across blocks.
            const size_t offset = static_cast<size_t>(sent % 251u);
            size_t n = block.size() - offset;
            if (n > size - sent)
                n = static_cast<size_t>(size - sent);
            const ssize_t done = ::send(connection, block.data() + offset, n, MSG_NOSIGNAL);
            if (done <= 0)
                break;
            sent += static_cast<unsigned long long>(done);
        }
        ::close(connection);
    }
}

/// The purl benchmark's floor: every client gets the file, read for it into
/// a buffer new to the process and sent from there.
int peerTcpSendFile(const char* path)
{
    const int listener = peerTcpListen();
    if (listener < 0)
        return 1;
    for (;;) {
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            return 1;
        const int file = ::open(path, O_RDONLY);
        struct stat info{};
        if (file >= 0 && ::fstat(file, &info) == 0) {
            const size_t size = static_cast<size_t>(info.st_size);
            std::unique_ptr<unsigned char[]> content(new unsigned char[size ? size : 1]);
            size_t got = 0;
            while (got < size) {
                const ssize_t n = ::read(file, content.get() + got, size - got);
                if (n <= 0)
                    break;
                got += static_cast<size_t>(n);
            }
            size_t sent = 0;
            while (sent < got) {
                const ssize_t done = ::send(connection, content.get() + sent, got - sent, MSG_NOSIGNAL);
                if (done <= 0)
                    break;
                sent += static_cast<size_t>(done);
            }
        }
        if (file >= 0)
            ::close(file);
        ::close(connection);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string role = argv[1];
    const kyString name(argv[2]);
    if (role == "tcpecho")
        return peerTcpEcho();
    if (role == "tcpsend")
        return peerTcpSend(std::strtoull(argv[2], nullptr, 10));
    if (role == "tcpsendfile")
        return peerTcpSendFile(argv[2]);
    if (role == "urlserve" && argc > 5)
        return peerURLServe(name, kyString(argv[3]), argv[4], argv[5]);
    kyRefPointer<kyPipe> pipe(new kyPipe());
    if (role == "serve") {
        const kyString options(argc > 3 ? argv[3] : "");
        for (;;) {
            if (pipe->connect(name, true, KY_PIPE_CONNECTION_LOCAL, 50, options)) {
                peerEcho(*pipe);
                pipe->disconnect(false);
            }
        }
    }
    if (role == "open" || role == "create" || role == "sink") {
        const kyString options(argc > 3 ? argv[3] : "");
        if (!pipe->connect(name, role == "create", KY_PIPE_CONNECTION_LOCAL, 50, options))
            return peerFail(*pipe);
        peerConnected(*pipe);
        if (role == "sink") {
            for (;;)
                ::pause();
        }
        peerEcho(*pipe);
        return 0;
    }
    if (role == "stream" && argc > 3) {
        const unsigned long long count = std::strtoull(argv[3], nullptr, 10);
        const kyString options(argc > 4 ? argv[4] : "");
        if (!pipe->connect(name, false, KY_PIPE_CONNECTION_LOCAL, 50, options))
            return peerFail(*pipe);
        peerConnected(*pipe);
        std::vector<unsigned char> block(65536);
        unsigned long long written = 0;
        while (written < count) {
            const unsigned int n =
                static_cast<unsigned int>(count - written < block.size() ? count - written : block.size());
            for (unsigned int i = 0; i < n; ++i)
                block[i] = static_cast<unsigned char>((written + i) % 251u);
            unsigned int sent = 0;
            while (sent < n) {
                const unsigned int m = pipe->writePipe(block.data() + sent, n - sent);
                if (m == 0)
                    return peerFail(*pipe);
                sent += m;
            }
            written += n;
        }
        std::printf("written\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    return 2;
}
