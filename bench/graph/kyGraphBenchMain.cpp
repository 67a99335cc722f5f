// Runs the benchmarks and then prints, for every pair of runs whose names
// differ only in their second part (BM_kyGroup_X against BM_osgGroup_X), the
// ratio of our real time to the peer's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Prints the usual console table and also files each accepted run by the part of its name after
// the second underscore, the "ky" side in one map and the rest in the other. main passes a single
// reporter to the benchmark run and calls printRatios only afterwards, since both maps are filled
// while the benchmarks report. printRatios then joins the maps by key and leaves out a key that
// has no peer.
class kyGraphBenchRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Failed runs and aggregates such as mean or median are passed over. With repetitions,
            // a later run overwrites an earlier one under the same key.
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const std::string name = run.benchmark_name();
            // "BM_<who>_<rest>": ours when <who> starts with "ky".
            const std::size_t first = name.find('_');
            const std::size_t second = first == std::string::npos ? first : name.find('_', first + 1);
            if (second == std::string::npos)
                continue;
            const std::string who = name.substr(first + 1, second - first - 1);
            // The argument suffix stays in the key: BM_kyGroup_X/64 gives who "kyGroup" and key
            // "X/64", which pairs only with a peer run of the same arguments.
            const std::string key = name.substr(second + 1);
            const double time = run.GetAdjustedRealTime();
            if (who.rfind("ky", 0) == 0)
                m_ours[key] = {who, time};
            else
                m_peers[key] = {who, time};
        }
    }
    void printRatios() const
    {
        std::printf("\nours / peer (real time; below 1 is faster than the peer)\n");
        for (const auto& [key, ours] : m_ours) {
            const auto peer = m_peers.find(key);
            if (peer == m_peers.end())
                continue;
            std::printf("  %-40s %-16s / %-16s %8.3f\n", key.c_str(), ours.first.c_str(), peer->second.first.c_str(),
                        ours.second / peer->second.second);
        }
    }

private:
    std::map<std::string, std::pair<std::string, double>> m_ours;
    std::map<std::string, std::pair<std::string, double>> m_peers;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kyGraphBenchRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
