#ifndef KYBENCHPAIR_H
#define KYBENCHPAIR_H

// Ours against a peer, in two forms.
//
// Side-by-side rows: a benchmark of ours and one of its peer on the same
// input each time their timed loop with a kyBenchPairTimer under one row
// name. When the executable ends, every row whose two sides ran is printed
// with the median time per iteration of each side and the ratio ours / peer.
// Only the runs with the largest iteration count of a side are kept: those
// are the measured repetitions, not Google Benchmark's sizing runs.
// Benchmarks that pause timing inside the loop do not use this timer.
//
// Interleaved batches (kyBenchPair::run): one benchmark whose every round
// times a batch of our operation and then a batch of the peer's, back to
// back, so that both see the same machine load. Its counters give the mean
// time of one operation of each ("ours_ns", "peer_ns") and their ratio
// ("ratio", ours / peer; below 1 means ours is faster). Run with
// --benchmark_repetitions and read the medians.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

enum class kyBenchSide { Ours, Peer };

/// Adds one run of one side of a row.
void kyBenchPairRecord(const std::string& row, kyBenchSide side, double secondsPerIteration,
                       long long iterations);

/// Times the loop of one run: built just before `for (auto _ : state)`,
/// stop() (or the destructor) just after it.
class kyBenchPairTimer
{
public:
    kyBenchPairTimer(benchmark::State& state, std::string row, kyBenchSide side)
        : m_state(state), m_row(std::move(row)), m_side(side), m_start(std::chrono::steady_clock::now())
    {
    }
    ~kyBenchPairTimer() { stop(); }

    void stop()
    {
        if (m_stopped)
            return;
        m_stopped = true;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        const long long iterations = static_cast<long long>(m_state.iterations());
        if (iterations > 0 && !m_state.error_occurred())
            kyBenchPairRecord(m_row, m_side, seconds / static_cast<double>(iterations), iterations);
    }

    kyBenchPairTimer(const kyBenchPairTimer&) = delete;
    kyBenchPairTimer& operator=(const kyBenchPairTimer&) = delete;

private:
    benchmark::State& m_state;
    std::string m_row;
    kyBenchSide m_side;
    std::chrono::steady_clock::time_point m_start;
    bool m_stopped = false;
};

namespace kyBenchPair {

template <class Ours, class Peer>
void run(benchmark::State& state, long long batch, Ours&& ours, Peer&& peer)
{
    typedef std::chrono::steady_clock Clock;
    double oursNs = 0;
    double peerNs = 0;
    long long count = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        for (long long k = 0; k < batch; ++k)
            ours();
        const Clock::time_point t1 = Clock::now();
        for (long long k = 0; k < batch; ++k)
            peer();
        const Clock::time_point t2 = Clock::now();
        oursNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
        count += batch;
    }
    if (count == 0 || peerNs <= 0)
        return;
    state.counters["ours_ns"] = oursNs / static_cast<double>(count);
    state.counters["peer_ns"] = peerNs / static_cast<double>(count);
    state.counters["ratio"] = oursNs / peerNs;
}

} // namespace kyBenchPair

#endif
