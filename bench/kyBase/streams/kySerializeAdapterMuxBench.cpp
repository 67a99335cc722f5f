/*
 * Pushes 262144 bytes per pass from a new thread to the calling thread over three kinds of
 * channel. muxBenchRun() holds the loop, the threads and the check; each benchmark supplies two
 * callables that wrap its channel, of which write runs on the new thread and read on the caller's.
 * The channel outlives the passes, so each pass has to take out exactly what it put in, or
 * leftovers would reach the next one.
 */
#include "kySerializeAdapterMux.h"
#include "kySerializeAdapterPacket.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Bytes per second from one writer thread to one reader thread: through the
// mux (blocking reads), through the packet adapter (the reader polls) and
// through the peer, a byte deque guarded by std::mutex and
// std::condition_variable. The argument is the piece size of every write
// and read (1: byte by byte).

namespace {

constexpr unsigned int kMuxBenchBytes = 256 * 1024;

/// The peer: a blocking byte queue.
class MuxBenchQueue
{
public:
    void write(const unsigned char* data, unsigned int len)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bytes.insert(m_bytes.end(), data, data + len);
        }
        // Notifies after the lock is released, so the woken reader need not wait for this thread
        // to let go of the mutex.
        m_ready.notify_one();
    }
    /// Waits until len bytes have come.
    unsigned int read(unsigned char* data, unsigned int len)
    {
        unsigned int count = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (count < len) {
            // The test covers bytes that came before the wait as well as wake-ups without cause,
            // and waiting gives up the lock so that write() can append. With len 256 and 100 bytes
            // queued, 100 are taken and the next turn takes at most 156.
            m_ready.wait(lock, [this] { return !m_bytes.empty(); });
            const unsigned int n = std::min<unsigned int>(len - count, static_cast<unsigned int>(m_bytes.size()));
            std::copy(m_bytes.begin(), m_bytes.begin() + n, data + count);
            m_bytes.erase(m_bytes.begin(), m_bytes.begin() + n);
            count += n;
        }
        return count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<unsigned char> m_bytes;
};

template <class Write, class Read>
void muxBenchRun(benchmark::State& state, Write write, Read read)
{
    const unsigned int piece = static_cast<unsigned int>(state.range(0));
    std::vector<unsigned char> source(piece);
    for (unsigned int i = 0; i < piece; ++i)
        source[i] = static_cast<unsigned char>(i * 7 + 1);
    std::vector<unsigned char> target(piece);
    long long moved = 0;
    std::uint64_t sum = 0;
    for (auto _ : state) {
        std::thread writer([&] {
            for (unsigned int sent = 0; sent < kMuxBenchBytes; sent += piece)
                write(source.data(), piece);
        });
        // Both loops step in whole pieces, so the reader asks for as many bytes as the writer
        // sends and is not left waiting. This needs read to fill the piece before it returns.
        for (unsigned int got = 0; got < kMuxBenchBytes;) {
            const unsigned int n = read(target.data(), piece);
            for (unsigned int i = 0; i < n; ++i)
                sum += target[i];
            got += n;
            moved += n;
        }
        writer.join();
    }
    std::uint64_t pieceSum = 0;
    for (unsigned char b : source)
        pieceSum += b;
    // Each piece carries the same bytes, so the total is the piece's sum times the number of
    // pieces. A piece of 256 holds every value once and sums to 32640, with 1024 pieces a pass.
    if (sum != pieceSum * (moved / piece))
        state.SkipWithError("bytes were lost or changed");
    state.SetBytesProcessed(moved);
}

void BM_kySerializeAdapterMux_WriterToReader(benchmark::State& state)
{
    kySerializeAdapterMux mux;
    muxBenchRun(
        state,
        [&](const unsigned char* data, unsigned int len) {
            if (len == 1)
                mux.write(*data);
            else
                mux.write(data, len);
        },
        [&](unsigned char* data, unsigned int len) {
            if (len == 1) {
                *data = mux.read();
                return 1u;
            }
            return mux.read(data, len);
        });
}
// Rates use wall time, as the work is split over two threads and the CPU time of the calling
// thread would miss the writer and the waits.
BENCHMARK(BM_kySerializeAdapterMux_WriterToReader)->Arg(1)->Arg(256)->UseRealTime();

void BM_kySerializeAdapterPacket_WriterToReader(benchmark::State& state)
{
    kySerializeAdapterPacket packet(4096);
    muxBenchRun(
        state,
        [&](const unsigned char* data, unsigned int len) {
            if (len == 1)
                packet.write(*data);
            else
                packet.write(data, len);
        },
        [&](unsigned char* data, unsigned int len) {
            // A read never waits: take what is there, or let the writer run.
            unsigned int n = packet.read(data, len);
            // Partial reads add up here until the piece is whole, as muxBenchRun() expects.
            while (n < len) {
                std::this_thread::yield();
                n += packet.read(data + n, len - n);
            }
            return n;
        });
}
BENCHMARK(BM_kySerializeAdapterPacket_WriterToReader)->Arg(1)->Arg(256)->UseRealTime();

void BM_MutexConditionQueue_WriterToReader(benchmark::State& state)
{
    MuxBenchQueue queue;
    muxBenchRun(
        state, [&](const unsigned char* data, unsigned int len) { queue.write(data, len); },
        [&](unsigned char* data, unsigned int len) { return queue.read(data, len); });
}
BENCHMARK(BM_MutexConditionQueue_WriterToReader)->Arg(1)->Arg(256)->UseRealTime();

} // namespace
