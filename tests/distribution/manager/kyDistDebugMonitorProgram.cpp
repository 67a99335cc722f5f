// A stand-in for the debug monitor, run as a process of its own by the debug
// client tests:
//
//   kyDistDebugMonitorProgram <record file>
//
// It waits under the pipe name "ky_dist_dbg" on loopback, appends every
// frame it receives to the record file and prints "connected" when a debug
// client connected, "frame <type> <length>" for every frame and "lost"
// when the connection ended, then waits again. Standard input takes one
// command a line:
//   send <hex>    writes the bytes to the pipe (a control frame)
//   quit          ends the program
// Frames are cut by their u32 length (most significant byte first).

#include "kyPipe.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

std::vector<unsigned char> monitorHex(const std::string& text)
{
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

/// Handles the commands waiting on standard input; false on quit or end.
bool monitorCommands(kyPipe* pipe, std::string& pending)
{
    pollfd fd{0, POLLIN, 0};
    if (::poll(&fd, 1, 10) <= 0)
        return true;
    char chunk[4096];
    const ssize_t got = ::read(0, chunk, sizeof(chunk));
    if (got <= 0)
        return false;
    pending.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line == "quit")
            return false;
        if (line.rfind("send ", 0) == 0 && pipe) {
            const std::vector<unsigned char> bytes = monitorHex(line.substr(5));
            pipe->writePipe(bytes.data(), static_cast<unsigned int>(bytes.size()));
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    FILE* record = std::fopen(argv[1], "ab");
    if (!record)
        return 2;
    std::string commands;
    for (;;) {
        kyRefPointer<kyPipe> pipe(new kyPipe());
        if (!pipe->connect(kyString("ky_dist_dbg"), true, KY_PIPE_CONNECTION_LOCAL, 20, kyString()))
            continue;
        std::printf("connected\n");
        std::fflush(stdout);
        std::vector<unsigned char> stream;
        std::vector<unsigned char> buffer(1 << 16);
        while (pipe->isConnected()) {
            if (!monitorCommands(pipe.get(), commands)) {
                std::fclose(record);
                return 0;
            }
            while (pipe->pendingBytes() > 0) {
                const unsigned int got = pipe->readPipe(buffer.data(), static_cast<unsigned int>(buffer.size()), false);
                if (got == 0)
                    break;
                stream.insert(stream.end(), buffer.begin(), buffer.begin() + got);
            }
            while (stream.size() >= 5) {
                const unsigned int length = (static_cast<unsigned int>(stream[0]) << 24) |
                                            (static_cast<unsigned int>(stream[1]) << 16) |
                                            (static_cast<unsigned int>(stream[2]) << 8) | stream[3];
                if (length < 5 || stream.size() < length)
                    break;
                std::fwrite(stream.data(), 1, length, record);
                std::fflush(record);
                std::printf("frame %u %u\n", static_cast<unsigned int>(stream[4]), length);
                std::fflush(stdout);
                stream.erase(stream.begin(), stream.begin() + length);
            }
        }
        std::printf("lost\n");
        std::fflush(stdout);
    }
}
