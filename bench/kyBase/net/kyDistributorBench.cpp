// The distributor node's frame path and its "remote:" file reads.
//
// Frames: bursts of 1,000 ping-request frames through kySendDistributorCommand
// (encoded into the pending batch's byte array, written on the one writer
// thread) against the same frames encoded by hand and handed to a plain
// std::thread worker through a mutex-guarded std::deque; both write into a
// counting adapter. The floor row adds to that peer what the node's frame
// path did per frame before small frames shared one byte array: its bytes in
// a buffer taken from a mutex-guarded pool and given back by the writer
// thread once written.
//
// Files: 100 MB read through "remote:" (a file request to a server thread on
// 127.0.0.1, its file-data frame received by the node's "tcp:" connection,
// polled by the node's own service loop) against the same 100 MB sent over a
// plain TCP connection on 127.0.0.1 and read with recv.
#include "kyBenchPair.h"
#include "kyDistributor.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDistributorBurst = 1000;
constexpr unsigned int kDistributorFileSize = 100u * 1000u * 1000u;
/// The 100 MB row with the peer also receiving into memory new to the
/// process and copying it out, as the node's file record is new memory for
/// each file; the other row's peer receives into one reused buffer. On this
/// machine the first touch of 100 MB of new pages costs 0.4-1.2 s (one
/// hypervisor trap per page), far more than the copies.
const char* const kDistributorNewMemoryRow = "Distributor100MB, both into new memory";
/// The frames row against the peer with each frame's buffer taken from a
/// mutex-guarded pool by the sender and given back by the writer thread (the
/// frame path's cost per frame before small frames shared one byte array).
const char* const kDistributorFloorRow = "DistributorFrames, the floor (pooled buffers)";

/// Counts the bytes written to it.
class kyDistributorBenchSink : public kySerializeAdapter
{
public:
    std::atomic<unsigned long long> m_bytes{0};

protected:
    void write_imp(const unsigned char* /*data*/, unsigned int len) override { m_bytes += len; }
    void write_imp(unsigned char /*value*/) override { ++m_bytes; }
    unsigned char read_imp() override { return 0; }
};

void BM_kyDistributor_FramesThroughWriter(benchmark::State& state)
{
    kyRefPointer<kyDistributorBenchSink> sink(new kyDistributorBenchSink);
    kyDistributorCommandPingRequest record;
    record.senderId = kyGUID::generateGUID();
    kyBenchPairTimer timer(state, "DistributorFrames", kyBenchSide::Ours);
    kyBenchPairTimer floor(state, kDistributorFloorRow, kyBenchSide::Ours);
    for (auto _ : state) {
        for (int i = 0; i < kDistributorBurst; ++i) {
            record.protocol = static_cast<unsigned int>(i);
            kySendDistributorCommand(sink.get(), KY_DISTRIBUTOR_PING_REQUEST, &record);
        }
        kyFlushDistributorCommands(60000);
    }
    timer.stop();
    floor.stop();
    if (sink->m_bytes != static_cast<unsigned long long>(state.iterations()) * kDistributorBurst * 36)
        state.SkipWithError("frames were lost");
    state.SetItemsProcessed(state.iterations() * kDistributorBurst);
}
BENCHMARK(BM_kyDistributor_FramesThroughWriter)->UseRealTime();

/// A stack of byte buffers guarded by a mutex: the floor's frame buffers.
class kyDistributorBenchPool
{
public:
    std::vector<unsigned char> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_free.empty())
            return {};
        std::vector<unsigned char> buffer = std::move(m_free.back());
        m_free.pop_back();
        return buffer;
    }
    void give(std::vector<unsigned char>&& buffer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(std::move(buffer));
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<unsigned char>> m_free;
};

/// The peer: frames encoded by hand, queued to one std::thread. With a pool,
/// the writer gives each written frame's buffer back to it.
class kyDistributorBenchQueue
{
public:
    explicit kyDistributorBenchQueue(kySerializeAdapter* sink, kyDistributorBenchPool* pool = nullptr)
        : m_sink(sink), m_pool(pool), m_thread([this] { run(); })
    {
    }
    ~kyDistributorBenchQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    void push(std::vector<unsigned char>&& frame)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(std::move(frame));
            ++m_queued;
        }
        m_changed.notify_one();
    }
    void flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] { return m_written == m_queued; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            std::vector<unsigned char> frame = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            m_sink->write(frame.data(), static_cast<unsigned int>(frame.size()));
            if (m_pool)
                m_pool->give(std::move(frame));
            lock.lock();
            ++m_written;
            m_done.notify_all();
        }
    }

    kySerializeAdapter* m_sink;
    kyDistributorBenchPool* m_pool;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable m_done;
    std::deque<std::vector<unsigned char>> m_queue;
    unsigned long long m_queued = 0;
    unsigned long long m_written = 0;
    bool m_stop = false;
    std::thread m_thread;
};

void distributorBenchPeerFrames(benchmark::State& state, bool pooled)
{
    kyRefPointer<kyDistributorBenchSink> sink(new kyDistributorBenchSink);
    unsigned char sender[16] = {};
    {
        kyDistributorBenchPool pool;
        kyDistributorBenchQueue queue(sink.get(), pooled ? &pool : nullptr);
        kyBenchPairTimer timer(state, pooled ? kDistributorFloorRow : "DistributorFrames", kyBenchSide::Peer);
        for (auto _ : state) {
            for (int i = 0; i < kDistributorBurst; ++i) {
                std::vector<unsigned char> frame = pooled ? pool.take() : std::vector<unsigned char>();
                frame.resize(36);
                const unsigned long long mark = KY_DISTRIBUTOR_FRAME_MARK;
                for (int b = 0; b < 8; ++b)
                    frame[b] = static_cast<unsigned char>(mark >> (56 - 8 * b));
                const unsigned int header[2] = {KY_DISTRIBUTOR_PING_REQUEST, 20};
                for (int w = 0; w < 2; ++w)
                    for (int b = 0; b < 4; ++b)
                        frame[8 + 4 * w + b] = static_cast<unsigned char>(header[w] >> (24 - 8 * b));
                std::memcpy(frame.data() + 16, sender, 16);
                for (int b = 0; b < 4; ++b)
                    frame[32 + b] = static_cast<unsigned char>(static_cast<unsigned int>(i) >> (24 - 8 * b));
                queue.push(std::move(frame));
            }
            queue.flush();
        }
        timer.stop();
    }
    if (sink->m_bytes != static_cast<unsigned long long>(state.iterations()) * kDistributorBurst * 36)
        state.SkipWithError("frames were lost");
    state.SetItemsProcessed(state.iterations() * kDistributorBurst);
}

void BM_kyDistributor_FramesThroughWriterPeer(benchmark::State& state)
{
    distributorBenchPeerFrames(state, false);
}
BENCHMARK(BM_kyDistributor_FramesThroughWriterPeer)->UseRealTime();

void BM_kyDistributor_FramesThroughWriterFloor(benchmark::State& state)
{
    distributorBenchPeerFrames(state, true);
}
BENCHMARK(BM_kyDistributor_FramesThroughWriterFloor)->UseRealTime();

// --- 100 MB through "remote:" and through plain TCP --------------------------------------

/// A listening socket on 127.0.0.1 and its port.
int distributorBenchListen(unsigned short& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

bool distributorBenchReadAll(int fd, unsigned char* data, size_t count)
{
    while (count) {
        const ssize_t got = ::recv(fd, data, count, 0);
        if (got <= 0)
            return false;
        data += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

bool distributorBenchWriteAll(int fd, const unsigned char* data, size_t count)
{
    while (count) {
        const ssize_t sent = ::send(fd, data, count, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        count -= static_cast<size_t>(sent);
    }
    return true;
}

/// The node of the benchmark: connected to the server by hand.
class kyDistributorBenchNode : public kyDistributor
{
public:
    kyDistributorBenchNode() : kyDistributor("kyDistributorBenchNode", "benchmark node") {}
    using kyDistributor::setConnection;
};

void BM_kyDistributor_RemoteRead100MB(benchmark::State& state)
{
    // The file-data frame the server answers every request with.
    kyDistributorCommandFileData record;
    record.url = "big.bin";
    record.data.setSize(kDistributorFileSize);
    for (unsigned int i = 0; i < kDistributorFileSize; ++i)
        record.data[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> answer(16 + record.getDataSize(nullptr));
    {
        const unsigned long long mark = KY_DISTRIBUTOR_FRAME_MARK;
        for (int b = 0; b < 8; ++b)
            answer[b] = static_cast<unsigned char>(mark >> (56 - 8 * b));
        const unsigned int header[2] = {KY_DISTRIBUTOR_FILE_DATA, record.getDataSize(nullptr)};
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b)
                answer[8 + 4 * w + b] = static_cast<unsigned char>(header[w] >> (24 - 8 * b));
        kySerializeAdapterMemory memory(answer.data() + 16, static_cast<unsigned int>(answer.size() - 16));
        record.write(&memory);
    }
    record.data.setSize(0);

    unsigned short port = 0;
    const int listener = distributorBenchListen(port);
    std::atomic<bool> stop{false};
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<unsigned char> request;
        unsigned char header[16];
        while (!stop && distributorBenchReadAll(fd, header, 16)) {
            const unsigned int length = (static_cast<unsigned int>(header[12]) << 24) |
                                        (static_cast<unsigned int>(header[13]) << 16) |
                                        (static_cast<unsigned int>(header[14]) << 8) | header[15];
            request.resize(length);
            if (length && !distributorBenchReadAll(fd, request.data(), length))
                break;
            if (header[11] == KY_DISTRIBUTOR_FILE_REQUEST)
                distributorBenchWriteAll(fd, answer.data(), answer.size());
        }
        ::close(fd);
    });

    kyRefPointer<kyDistributorBenchNode> node(new kyDistributorBenchNode);
    kyRefPointer<kySerializeAdapter> connection(kySerializeAdapter::getURLAdapter(
        kyString::formatString("tcp:127.0.0.1:%d?blocking=no", static_cast<int>(port)), KY_SERIALIZE_INPUT));
    node->setConnection(connection.get());
    // The service loop itself (10 ms pauses between passes) polls the
    // connection and is the "remote:" manager while it runs.
    node->setStatus(KY_SERVICE_RUNNING);
    std::thread service([&] { node->process(kyArgumentParser("-communication_url null:bench -workers 1"), false); });
    while (!kySerializeAdapter::hasRegisteredURLManager("remote:"))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::vector<unsigned char> target(kDistributorFileSize);
    unsigned long long total = 0;
    {
        kyBenchPairTimer timer(state, "Distributor100MB", kyBenchSide::Ours);
        kyBenchPairTimer fresh(state, kDistributorNewMemoryRow, kyBenchSide::Ours);
        for (auto _ : state) {
            kyRefPointer<kySerializeAdapter> file(
                kySerializeAdapter::getURLAdapter("remote:big.bin", KY_SERIALIZE_INPUT));
            if (!file.valid()) {
                state.SkipWithError("no remote file");
                break;
            }
            total += file->read(target.data(), kDistributorFileSize);
        }
    }
    stop = true;
    node->setStatus(KY_SERVICE_STOPPED);
    service.join();
    node->setConnection(nullptr);
    connection = nullptr;
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);
    if (total != static_cast<unsigned long long>(state.iterations()) * kDistributorFileSize ||
        target[12345] != static_cast<unsigned char>(12345 * 7))
        state.SkipWithError("the file did not arrive whole");
    state.SetBytesProcessed(static_cast<long long>(total));
}
BENCHMARK(BM_kyDistributor_RemoteRead100MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void distributorBenchPeerRead(benchmark::State& state, bool newMemory)
{
    std::vector<unsigned char> source(kDistributorFileSize);
    for (unsigned int i = 0; i < kDistributorFileSize; ++i)
        source[i] = static_cast<unsigned char>(i * 7);
    unsigned short port = 0;
    const int listener = distributorBenchListen(port);
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        unsigned char ask = 0;
        while (distributorBenchReadAll(fd, &ask, 1))
            distributorBenchWriteAll(fd, source.data(), source.size());
        ::close(fd);
    });
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::vector<unsigned char> target(kDistributorFileSize);
    unsigned long long total = 0;
    {
        kyBenchPairTimer timer(state, newMemory ? kDistributorNewMemoryRow : "Distributor100MB", kyBenchSide::Peer);
        for (auto _ : state) {
            const unsigned char ask = 1;
            distributorBenchWriteAll(client, &ask, 1);
            if (newMemory) {
                // Received into a buffer new to the process, then copied out
                // to the caller's, as the file's record is.
                std::unique_ptr<unsigned char[]> record(new unsigned char[kDistributorFileSize]);
                if (distributorBenchReadAll(client, record.get(), kDistributorFileSize)) {
                    std::memcpy(target.data(), record.get(), kDistributorFileSize);
                    total += target.size();
                }
            } else if (distributorBenchReadAll(client, target.data(), target.size())) {
                total += target.size();
            }
        }
    }
    ::close(client);
    server.join();
    ::close(listener);
    if (total != static_cast<unsigned long long>(state.iterations()) * kDistributorFileSize ||
        target[12345] != static_cast<unsigned char>(12345 * 7))
        state.SkipWithError("the file did not arrive whole");
    state.SetBytesProcessed(static_cast<long long>(total));
}
void BM_kyDistributor_RemoteRead100MBPeer(benchmark::State& state)
{
    distributorBenchPeerRead(state, false);
}
BENCHMARK(BM_kyDistributor_RemoteRead100MBPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_kyDistributor_RemoteRead100MBPeerNewMemory(benchmark::State& state)
{
    distributorBenchPeerRead(state, true);
}
BENCHMARK(BM_kyDistributor_RemoteRead100MBPeerNewMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

} // namespace
