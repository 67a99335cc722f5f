// libFuzzer target: the framed receivers of the stream transports.
//
// The first byte chooses the path and the caller's buffer, the second the
// frame limit; the rest is the byte stream a peer sends.
// - even: the TCP transport, adopted over a fresh connection on 127.0.0.1
//   whose other end writes the stream and then closes. receive is called
//   until it fails; every result must fit the buffer, and all results
//   together can never exceed the stream.
// - odd: the same frame reader with the pipe transport's magic, over the
//   stream in memory, with the same checks.
// A frame length is checked against the limit before anything is allocated
// for it: a length taken from the data unchecked would show as an
// allocation far beyond the input (run with -malloc_limit_mb=64).
#include "implementation/kyDistFrameReader.h"
#include "kyDistTransportTCP.h"
#include "kyFuzzSupport.h"
#include "kySocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using kyFuzzSupport::check;

/// The stream in memory; it ends as a closed peer would.
class MemorySource : public kyDistFrame::Source
{
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int waitForBytes(unsigned int) override { return m_position < m_size ? 1 : kyDistFrame::CLOSED; }
    int readBytes(unsigned char* buffer, unsigned int size) override
    {
        if (m_position >= m_size)
            return kyDistFrame::CLOSED;
        // Short reads, as a stream gives them.
        size_t count = m_size - m_position;
        if (count > size)
            count = size;
        if (count > 7)
            count = count / 2 + 1;
        std::memcpy(buffer, m_data + m_position, count);
        m_position += count;
        return static_cast<int>(count);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

kySocket* listener()
{
    static kySocket* socket = [] {
        kySocket* s = new kySocket;
        check(s->create(KY_SOCKET_FAMILY_INET, KY_SOCKET_TYPE_STREAM));
        check(s->bind(kySocketAddress(kyHostAddress(127, 0, 0, 1), 0)));
        check(s->listen(0));
        return s;
    }();
    return socket;
}

void overTcp(const uint8_t* data, size_t size, unsigned int length, unsigned int limit)
{
    const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(peer >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener()->getBindAddress().getPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
    kySocket* accepted = listener()->accept();
    check(accepted != nullptr);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        check(n > 0);
        sent += static_cast<size_t>(n);
    }
    ::close(peer);

    kyDistTransportTCP transport;
    transport.setMaxFrameLength(limit);
    if (!transport.createClient(accepted))
        return;
    std::vector<unsigned char> buffer(length);
    size_t total = 0;
    for (;;) {
        const int n = transport.receive(buffer.data(), length, 0);
        if (n < 0)
            break;
        check(static_cast<unsigned int>(n) <= length);
        total += static_cast<size_t>(n);
        check(total <= size);
    }
    check(!transport.isOpen());
}

void inMemory(const uint8_t* data, size_t size, unsigned int length, unsigned int limit)
{
    MemorySource source(data, size);
    kyDistFrame::Reader reader(kyDistFrame::PIPE_MAGIC);
    reader.setMaxFrameLength(limit);
    std::vector<unsigned char> buffer(length);
    size_t total = 0;
    for (;;) {
        const int n = reader.receive(source, buffer.data(), length, 0);
        if (n < 0)
            break;
        check(static_cast<unsigned int>(n) <= length);
        total += static_cast<size_t>(n);
        check(total <= size);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] { listener(); });
    if (size < 2)
        return 0;
    const unsigned int length = 1u + (static_cast<unsigned int>(data[0] >> 1) * 17u) % 2048u;
    // The default limit, or a small one the data can reach.
    const unsigned int limit = data[1] == 0 ? kyDistFrame::DEFAULT_MAX_FRAME_LENGTH : data[1] * 16u;
    if (data[0] & 1)
        inMemory(data + 2, size - 2, length, limit);
    else
        overTcp(data + 2, size - 2, length, limit);
    return 0;
}
