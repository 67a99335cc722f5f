#ifndef KYPAIRRATIO_H
#define KYPAIRRATIO_H

// Ours against a peer in one benchmark: each round times a batch of our
// operation and then a batch of the peer's, back to back, so that both see
// the same machine load. The counters give the mean time of one operation of
// each ("ours_ns", "peer_ns") and their ratio ("ratio", ours / peer; below 1
// means ours is faster). Run with --benchmark_repetitions and read the medians.

#include <benchmark/benchmark.h>

#include <chrono>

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
