// A 100 MB file read through a "purl:" URL from a pipe URL server in another
// process, against the same bytes sent over a plain TCP connection on
// 127.0.0.1 by another process. Both sides end with the whole content in
// this process's memory. The other process is the pipe tests' peer program:
// "urlserve" serves a temporary directory holding the file, "tcpsend"
// sends the bytes to every client, and "tcpsendfile" (the floor row's peer)
// reads the file into a new buffer for every client and sends it. Rows are
// printed side by side (kyBenchPair) at the end.
#include "kyBenchPair.h"
#include "kyPipePeerProcess.h"
#include "kySerializeAdapter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const unsigned int kPurlBenchSize = 100u << 20;

/// The same read on both sides into memory new to the process: the peer's
/// buffer is allocated for each read (uninitialised, so the receive first
/// touches it), as our content is a new adapter's storage each time. The
/// other row's peer reuses one buffer across reads: on this machine the
/// first touch of 100 MB of new pages costs 0.4-1.2 s (one hypervisor trap
/// per page), far more than the copy.
const char* const kPurlFreshRow = "purl: read 100 MB, both into new memory";
/// The floor the purl read keeps: the file read for each request into one
/// buffer new to the serving process and sent from it in one piece, the
/// content received into memory new to the reading process, over plain TCP
/// ("tcpsendfile" of the peer program, the same file).
const char* const kPurlFloorRow = "purl: read 100 MB, the floor (a new buffer at both ends)";

/// A temporary directory with big.bin (the sequence i % 251), removed at the end.
class PurlBenchDirectory
{
public:
    PurlBenchDirectory()
    {
        char pattern[] = "/tmp/kyPurlBench-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        m_path = pattern;
        std::vector<char> block(kPurlBenchSize);
        for (unsigned int i = 0; i < kPurlBenchSize; ++i)
            block[i] = static_cast<char>(i % 251u);
        std::ofstream(m_path + "/big.bin", std::ios::binary).write(block.data(), kPurlBenchSize);
    }
    ~PurlBenchDirectory()
    {
        if (!m_path.empty()) {
            ::unlink((m_path + "/big.bin").c_str());
            ::rmdir(m_path.c_str());
        }
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

void BM_kySerializeAdapterPurl_Read100MB(benchmark::State& state)
{
    PurlBenchDirectory directory;
    const std::string name = "kyPurlBench-" + std::to_string(::getpid());
    PipePeerProcess server({KY_PIPE_PEER_PROGRAM, "urlserve", name, "nic=127.0.0.1", directory.path(), "-"});
    if (directory.path().empty() || server.nextLine() != "serving") {
        state.SkipWithError("the URL server did not start");
        return;
    }
    const kyString url(("purl:" + name + "?nic=127.0.0.1&retry=100,big.bin").c_str());
    bool ok = true;
    {
        kyBenchPairTimer timer(state, "purl: read 100 MB", kyBenchSide::Ours);
        kyBenchPairTimer fresh(state, kPurlFreshRow, kyBenchSide::Ours);
        kyBenchPairTimer floor(state, kPurlFloorRow, kyBenchSide::Ours);
        for (auto _ : state) {
            kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
                url, KY_SERIALIZE_INPUT, KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_NO_PROGRESS));
            ok = adapter.valid() && adapter->length() == kPurlBenchSize && ok;
            benchmark::DoNotOptimize(adapter.get());
        }
    }
    if (!ok)
        state.SkipWithError("a read went wrong");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * kPurlBenchSize);
}
BENCHMARK(BM_kySerializeAdapterPurl_Read100MB)->Iterations(5)->Unit(benchmark::kMillisecond);

void purlBenchTCPRead(benchmark::State& state, bool freshMemory, const char* row,
                      const std::vector<std::string>& peer)
{
    PipePeerProcess sender(peer);
    const std::string line = sender.nextLine();
    if (line.rfind("listening ", 0) != 0) {
        state.SkipWithError("the TCP peer did not start");
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(std::atoi(line.c_str() + 10)));
    std::vector<unsigned char> reused(freshMemory ? 0 : kPurlBenchSize);
    bool ok = true;
    unsigned char last = 0;
    {
        kyBenchPairTimer timer(state, row, kyBenchSide::Peer);
        for (auto _ : state) {
            std::unique_ptr<unsigned char[]> fresh(freshMemory ? new unsigned char[kPurlBenchSize] : nullptr);
            unsigned char* content = freshMemory ? fresh.get() : reused.data();
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            size_t got = 0;
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                for (;;) {
                    const ssize_t n = ::recv(fd, content + got, kPurlBenchSize - got, 0);
                    if (n <= 0)
                        break;
                    got += static_cast<size_t>(n);
                }
            }
            if (fd >= 0)
                ::close(fd);
            ok = got == kPurlBenchSize && ok;
            last = got ? content[got - 1] : 0;
            benchmark::DoNotOptimize(content);
        }
    }
    if (!ok || last != static_cast<unsigned char>((kPurlBenchSize - 1) % 251u))
        state.SkipWithError("a transfer went wrong");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * kPurlBenchSize);
}

std::vector<std::string> purlBenchTCPSender()
{
    return {KY_PIPE_PEER_PROGRAM, "tcpsend", std::to_string(kPurlBenchSize)};
}

void BM_kySerializeAdapterPurl_Read100MB_TCP(benchmark::State& state)
{
    purlBenchTCPRead(state, false, "purl: read 100 MB", purlBenchTCPSender());
}
BENCHMARK(BM_kySerializeAdapterPurl_Read100MB_TCP)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterPurl_Read100MB_TCPNewMemory(benchmark::State& state)
{
    purlBenchTCPRead(state, true, kPurlFreshRow, purlBenchTCPSender());
}
BENCHMARK(BM_kySerializeAdapterPurl_Read100MB_TCPNewMemory)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_kySerializeAdapterPurl_Read100MB_TCPFloor(benchmark::State& state)
{
    PurlBenchDirectory directory;
    if (directory.path().empty()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    purlBenchTCPRead(state, true, kPurlFloorRow, {KY_PIPE_PEER_PROGRAM, "tcpsendfile", directory.path() + "/big.bin"});
}
BENCHMARK(BM_kySerializeAdapterPurl_Read100MB_TCPFloor)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
