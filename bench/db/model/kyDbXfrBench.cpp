// Validating generated xfr documents of 1, 10 and 50 MB with the xfr manager
// (no other reader of the format exists to run beside it). Each run reports
// MB/s of the document and the share of one load spent compiling the
// grammar (the reader compiles its 98 rules for every load). The documents
// are derived from the grammar's rule listing by the tests' generator
// (tests/db/model/xfrDocuments.py) into the benchmark folder.
#include "kyDbBenchPeak.h"
#include "kyDbManager_xfr.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyXfrReader.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

/// Counts the messages of at least warning level while it lives.
class XfrBenchWarnings : public kyMessageReceiverInterface
{
public:
    XfrBenchWarnings() { kyMessage::addMessageReceiver(this); }
    ~XfrBenchWarnings() override { kyMessage::removeMessageReceiver(this); }
    void onMessage(const kyString&, kyMessageLevel level, const char*) override
    {
        if (level >= KY_MESSAGE_WARNING)
            ++count;
    }
    std::atomic<int> count{0};
};

/// The generated document of at least megabytes MB, made once per run.
const std::string& xfrBenchDocument(int megabytes)
{
    static std::map<int, std::string> documents;
    std::string& document = documents[megabytes];
    if (!document.empty())
        return document;
    const std::string folder = kyDbBenchFolder() + "/xfr-" + std::to_string(megabytes);
    std::filesystem::create_directories(folder);
    const std::string command = "python3 " KY_XFR_GENERATOR " " KY_XFR_GRAMMAR " '" + folder + "' 1 " +
                                std::to_string(megabytes) + " --size " + std::to_string(megabytes * 1000000);
    if (std::system(command.c_str()) != 0)
        return document;
    std::ifstream in(folder + "/big.xfr", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    document = text.str();
    return document;
}

/// Seconds to construct one reader (compile the grammar, register the
/// functions), the mean of count constructions.
double xfrBenchCompileSeconds(int count)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        kyXfrReader reader;
        benchmark::DoNotOptimize(&reader);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

void BM_kyDb_XfrValidate(benchmark::State& state)
{
    const int megabytes = static_cast<int>(state.range(0));
    std::string document = xfrBenchDocument(megabytes);
    if (document.empty()) {
        state.SkipWithError("the generator wrote no document");
        return;
    }
    kyRefPointer<kyDbManager_xfr> manager(new kyDbManager_xfr());
    XfrBenchWarnings warnings;
    double seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        kyRefPointer<kySerializeAdapterMemory> adapter(
            new kySerializeAdapterMemory(document.data(), static_cast<unsigned int>(document.size())));
        benchmark::DoNotOptimize(manager->loadDB(adapter.get()));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // A document that did not validate was not read to its end.
    if (warnings.count != 0) {
        state.SkipWithError("the generated document did not validate");
        return;
    }
    const double perLoad = seconds / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(document.size()));
    state.counters["MB"] = static_cast<double>(document.size()) / 1.0e6;
    state.counters["compile_share"] = xfrBenchCompileSeconds(50) / perLoad;
}
BENCHMARK(BM_kyDb_XfrValidate)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// One grammar compilation on its own.
void BM_kyDb_XfrCompileGrammar(benchmark::State& state)
{
    for (auto _ : state) {
        kyXfrReader reader;
        benchmark::DoNotOptimize(&reader);
    }
}
BENCHMARK(BM_kyDb_XfrCompileGrammar)->Unit(benchmark::kMicrosecond);

} // namespace
