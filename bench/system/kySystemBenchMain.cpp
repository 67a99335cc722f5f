// Runs the benchmarks and then prints, for every row (the part of a name
// after "BM_<who>_"), the ratio of our real time (who "kySystem") to each
// peer's (egl, glx): of the medians when repetitions are asked for, else of
// the single runs.
#include "kyBenchRatioReporter.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    kyBenchRatioReporter reporter("kySystem");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
