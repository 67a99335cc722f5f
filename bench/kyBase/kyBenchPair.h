#ifndef KYBENCHPAIR_H
#define KYBENCHPAIR_H

// Side-by-side rows: a benchmark of ours and one of its peer on the same
// input each time their timed loop with a kyBenchPairTimer under one row
// name. When the executable ends, every row whose two sides ran is printed
// with the median time per iteration of each side and the ratio ours / peer.
// Only the runs with the largest iteration count of a side are kept: those
// are the measured repetitions, not Google Benchmark's sizing runs.
// Benchmarks that pause timing inside the loop do not use this timer.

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

#endif
