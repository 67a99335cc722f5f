// The second process of the C# host's pipe tests and benchmark: one end of
// a base-library pipe that waits under a name (connection over 127.0.0.1).
//
//   kyBridgePipePeer echo <name>   reads a 32-bit big-endian count and that
//                                  many bytes, answers with the count and the
//                                  bytes each XOR 0x5A, then waits for the
//                                  other end to close
//   kyBridgePipePeer sink <name> <bytes>
//                                  reads that many bytes, answers with one
//                                  byte 0x06, then waits for the close
//
// Exit code 0 when the exchange was complete, 1 otherwise; 2 when no peer
// opened the name within 30 seconds.
#include "kyPipe.h"
#include "kyTime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// Reads exactly count bytes; false when the connection ends first.
bool pipePeerReadAll(kyPipe& pipe, unsigned char* data, unsigned long long count)
{
    while (count > 0) {
        const unsigned int want = count < (1u << 20) ? static_cast<unsigned int>(count) : (1u << 20);
        const unsigned int got = pipe.readPipe(data, want, true);
        if (got == 0)
            return false;
        if (data)
            data += got;
        count -= got;
    }
    return true;
}

bool pipePeerWriteAll(kyPipe& pipe, const unsigned char* data, unsigned int count)
{
    while (count > 0) {
        const unsigned int sent = pipe.writePipe(data, count);
        if (sent == 0)
            return false;
        data += sent;
        count -= sent;
    }
    return true;
}

bool pipePeerEcho(kyPipe& pipe)
{
    unsigned char head[4];
    if (!pipePeerReadAll(pipe, head, 4))
        return false;
    const unsigned int count = (unsigned(head[0]) << 24) | (unsigned(head[1]) << 16) | (unsigned(head[2]) << 8) | head[3];
    std::vector<unsigned char> bytes(count);
    if (!pipePeerReadAll(pipe, bytes.data(), count))
        return false;
    for (unsigned char& b : bytes)
        b ^= 0x5A;
    return pipePeerWriteAll(pipe, head, 4) && pipePeerWriteAll(pipe, bytes.data(), count);
}

bool pipePeerSink(kyPipe& pipe, unsigned long long total)
{
    std::vector<unsigned char> buffer(1u << 20);
    while (total > 0) {
        const unsigned int want = total < buffer.size() ? static_cast<unsigned int>(total) : static_cast<unsigned int>(buffer.size());
        const unsigned int got = pipe.readPipe(buffer.data(), want, true);
        if (got == 0)
            return false;
        total -= got;
    }
    const unsigned char ack = 0x06;
    return pipePeerWriteAll(pipe, &ack, 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "sink") == 0 && argc < 4)) {
        std::fprintf(stderr, "usage: kyBridgePipePeer echo|sink <name> [bytes]\n");
        return 1;
    }
    // A waiting connect may end without a peer; it is tried again for 30 s.
    kyRefPointer<kyPipe> pipe(new kyPipe(nullptr));
    const double deadline = kyTime::systemSeconds() + 30.0;
    while (!pipe->connect(kyString(argv[2]), true, KY_PIPE_CONNECTION_LOCAL, 300, kyString())) {
        if (kyTime::systemSeconds() > deadline)
            return 2;
    }
    const bool ok = std::strcmp(argv[1], "echo") == 0 ? pipePeerEcho(*pipe)
                                                      : pipePeerSink(*pipe, std::strtoull(argv[3], nullptr, 10));
    // The other end closes first; until then the answer is on its way.
    unsigned char rest;
    while (pipe->readPipe(&rest, 1, true) > 0) {
    }
    pipe->disconnect(false);
    return ok ? 0 : 1;
}
