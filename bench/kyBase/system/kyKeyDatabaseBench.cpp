// The key database's cached environment lookup against getenv, and a value
// read from a hive file against reading the same file with std::ifstream.
#include "kyKeyDatabase.h"

#include "platform/kyPlatformRegistry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

/// Points every hive at a directory of this process, so that the benchmark
/// never touches a real user's keys.
const std::string& hiveDirectory()
{
    // The initializer runs once, on the first call. Benchmarks that use the registry call this
    // function before their first key access, so that the hive variables are already set by then.
    static const std::string directory = [] {
        std::string path = "/tmp/kyKeyDatabaseBench." + std::to_string(::getpid());
        ::setenv(KY_REGISTRY_USER_HIVE_VARIABLE, (path + "/user.reg").c_str(), 1);
        ::setenv(KY_REGISTRY_MACHINE_HIVE_VARIABLE, (path + "/machine.reg").c_str(), 1);
        ::setenv(KY_REGISTRY_CLASSES_HIVE_VARIABLE, (path + "/classes.reg").c_str(), 1);
        return path;
    }();
    // Removed again when the program ends.
    static const struct Cleanup
    {
        // This object is constructed after the path and therefore destroyed before it, so the path
        // is still valid here.
        ~Cleanup()
        {
            // Passing an error code keeps a failed removal from throwing out of a destructor,
            // which would end the program.
            std::error_code error;
            std::filesystem::remove_all(directory, error);
        }
    } cleanup;
    return directory;
}

void BM_kyKeyDatabase_GetEnvironmentVariable(benchmark::State& state)
{
    ::setenv("KYBENCH_VARIABLE", "some/value", 1);
    // Built once outside the loop, so that only the lookup and its result are timed.
    kyString name("KYBENCH_VARIABLE");
    unsigned long long total = 0;
    for (auto _ : state) {
        kyString value = kyGetEnvironmentVariable(name);
        total += value.length();
        benchmark::DoNotOptimize(value);
    }
    // "some/value" has 10 characters, so 1000 iterations must add up to 10,000.
    if (total != 10ull * state.iterations())
        state.SkipWithError("wrong value");
}
BENCHMARK(BM_kyKeyDatabase_GetEnvironmentVariable);

void BM_std_getenv(benchmark::State& state)
{
    ::setenv("KYBENCH_VARIABLE", "some/value", 1);
    unsigned long long total = 0;
    for (auto _ : state) {
        // Copies the text into a string, so that the peer also pays for an owned result.
        std::string value = std::getenv("KYBENCH_VARIABLE");
        total += value.size();
        benchmark::DoNotOptimize(value);
    }
    if (total != 10ull * state.iterations())
        state.SkipWithError("wrong value");
}
BENCHMARK(BM_std_getenv);

void BM_kyKeyDatabase_GetRegKey(benchmark::State& state)
{
    hiveDirectory();
    // The key must exist before the loop, or each lookup would miss and the length check would
    // fail.
    kyKeyDatabase::setRegKey(KY_REGKEY_USER, "software/Bench", "value", "some/value");
    unsigned long long total = 0;
    for (auto _ : state) {
        kyString value = kyKeyDatabase::getRegKey(KY_REGKEY_USER, "software/Bench", "value");
        total += value.length();
        benchmark::DoNotOptimize(value);
    }
    if (total != 10ull * state.iterations())
        state.SkipWithError("wrong value");
}
BENCHMARK(BM_kyKeyDatabase_GetRegKey);

void BM_std_ifstreamReadHive(benchmark::State& state)
{
    hiveDirectory();
    // Writing a key first makes sure that there is a hive file to read.
    kyKeyDatabase::setRegKey(KY_REGKEY_USER, "software/Bench", "value", "some/value");
    const std::string file = kyPlatformRegistryHiveFile(KY_PLATFORM_HIVE_USER);
    unsigned long long total = 0;
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. The bytes
        // are read but not interpreted, so the peer stands for file access alone.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A missing or empty file adds 0, so the total matches the iterations only if every read
        // returned something.
        total += bytes.empty() ? 0 : 1;
        benchmark::DoNotOptimize(bytes);
    }
    if (total != static_cast<unsigned long long>(state.iterations()))
        state.SkipWithError("no file");
}
BENCHMARK(BM_std_ifstreamReadHive);

void BM_kyKeyDatabase_SetRegKey(benchmark::State& state)
{
    hiveDirectory();
    // Counts successes, which relies on setRegKey giving 1 for each completed write. The same key
    // is set each time, so the hive does not grow with the iterations.
    unsigned long long written = 0;
    for (auto _ : state)
        written += kyKeyDatabase::setRegKey(KY_REGKEY_USER, "software/Bench", "written", "some/value");
    if (written != static_cast<unsigned long long>(state.iterations()))
        state.SkipWithError("write failed");
}
BENCHMARK(BM_kyKeyDatabase_SetRegKey);

} // namespace
