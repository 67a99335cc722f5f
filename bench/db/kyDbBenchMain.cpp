// Runs the benchmarks and then prints, for every row (the part of a name
// after "BM_<who>_"), the ratio of our real time (who "kyDb") to the peer's
// (osg; kyBenchRatioReporter), and the peak memory of each operation
// measured in a fresh process of this executable:
// "--ky-peak=<who>:<operation>" prepares the operation,
// takes the resident size, resets the peak (/proc/self/clear_refs), runs it
// and prints the rise of the peak over the resident size in bytes.
#include "kyBenchRatioReporter.h"
#include "kyDbBenchPeak.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

/// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
long long benchStatusBytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::atoll(line.c_str() + prefix.size()) * 1024;
    return -1;
}

int benchPeakChild(const std::string& spec)
{
    const std::size_t colon = spec.find(':');
    long long base = 0;
    const bool worked = kyDbBenchPeakWork(spec.substr(0, colon), spec.substr(colon + 1), [&] {
        std::ofstream("/proc/self/clear_refs") << "5";
        base = benchStatusBytes("VmRSS");
    });
    if (!worked)
        return 1;
    std::printf("%lld\n", benchStatusBytes("VmHWM") - base);
    return 0;
}

/// The peak rise of one operation in a fresh process; negative on failure.
double benchPeakMegabytes(const std::string& self, const std::string& who, const std::string& operation)
{
    const std::string command = "KY_DB_BENCH_DIR='" + kyDbBenchFolder() + "' '" + self + "' --ky-peak=" + who +
                                ":" + operation;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1.0;
    long long bytes = -1;
    if (std::fscanf(pipe, "%lld", &bytes) != 1)
        bytes = -1;
    const int status = ::pclose(pipe);
    return status == 0 && bytes >= 0 ? static_cast<double>(bytes) / 1.0e6 : -1.0;
}

void printPeaks(const std::string& self)
{
    std::printf("\npeak memory above the resident size before the operation (MB; fresh process each)\n");
    for (int i = 0; kDbBenchPeakCases[i]; ++i) {
        // "Operation/peer" names a peer other than OpenSceneGraph.
        const std::string entry = kDbBenchPeakCases[i];
        const std::size_t slash = entry.find('/');
        const std::string operation = entry.substr(0, slash);
        const std::string who = slash == std::string::npos ? "osg" : entry.substr(slash + 1);
        const double ours = benchPeakMegabytes(self, "kyDb", operation);
        const double peer = benchPeakMegabytes(self, who, operation);
        std::printf("  %-16s kyDb %9.1f  %-6s %9.1f  ratio %6.3f\n", operation.c_str(), ours, who.c_str(), peer,
                    peer > 0.0 ? ours / peer : 0.0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--ky-peak=", 0) == 0)
            return benchPeakChild(argument.substr(10));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kyBenchRatioReporter reporter("kyDb");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length > 0) {
        self[length] = 0;
        printPeaks(self);
    }
    benchmark::Shutdown();
    kyDbBenchRemoveFolder();
    return 0;
}
