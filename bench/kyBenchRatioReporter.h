#ifndef KYBENCHRATIOREPORTER_H
#define KYBENCHRATIOREPORTER_H

// The console reporter of benchmark executables that measure a peer beside
// us: runs named "BM_<who>_<row>" are collected by row, and printRatios
// prints, for every row, our real time (who = ours) over each peer's: of the
// medians when repetitions are asked for, else of the single runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class kyBenchRatioReporter : public benchmark::ConsoleReporter
{
public:
    explicit kyBenchRatioReporter(std::string ours) : m_ours(std::move(ours)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name != "median" : run.repetitions > 1)
                continue;
            const std::string name = run.run_name.function_name;
            const std::size_t first = name.find('_');
            const std::size_t second = first == std::string::npos ? first : name.find('_', first + 1);
            if (second == std::string::npos)
                continue;
            const std::size_t end = name.find('/', second);
            m_rows[name.substr(second + 1, end == std::string::npos ? end : end - second - 1)]
                  [name.substr(first + 1, second - first - 1)] = run.GetAdjustedRealTime();
        }
    }

    void printRatios() const
    {
        std::printf("\nours / peer (real time; below 1 is faster than the peer)\n");
        for (const auto& [row, times] : m_rows) {
            const auto ours = times.find(m_ours);
            if (ours == times.end())
                continue;
            for (const auto& [who, time] : times)
                if (who != m_ours)
                    std::printf("  %-24s against %-8s %8.3f\n", row.c_str(), who.c_str(), ours->second / time);
        }
    }

private:
    std::string m_ours;
    std::map<std::string, std::map<std::string, double>> m_rows;
};

/// The main of a benchmark executable whose runs print through the reporter:
/// runs the benchmarks the arguments select, then the ratios.
inline int kyBenchRatioMain(int argc, char** argv, const char* ours)
{
    benchmark::Initialize(&argc, argv);
    kyBenchRatioReporter reporter(ours);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

#endif
