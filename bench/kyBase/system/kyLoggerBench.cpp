// Translation of a known text by the default translator, and logger lines
// written to a file. Each pair measures ours against a peer in one run: a
// hash-map lookup of the same key for the translation, and fwrite plus
// fflush of the same line bytes for the logger (the logger flushes every
// line, so the peer does too).
#include "kyDefaultMessageTranslator.h"
#include "kyKeyDatabase.h"
#include "kyLogger.h"
#include "kyMessage.h"

#include "../kyBenchPair.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <random>
#include <unordered_map>

namespace {

/// A directory of its own under the system's temporary directory.
std::string loggerBenchDirectory()
{
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("kyLoggerBench." + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(directory);
    return directory.string();
}

/// A receiver that only counts, so that the hub's console output stays out.
class LoggerBenchSilence : public kyMessageReceiverInterface
{
public:
    LoggerBenchSilence() { kyMessage::addMessageReceiver(this); }
    ~LoggerBenchSilence() override
    {
        kyMessage::removeMessageReceiver(this);
        kyMessage::addMessageReceiver(kyMessage::getDefaultMessageReceiver());
    }
    void onMessage(const kyString&, kyMessageLevel, const char*) override { ++count; }
    long long count = 0;
};

void BM_Pair_TranslateKnownText(benchmark::State& state)
{
    const std::string directory = loggerBenchDirectory();
    kyKeyDatabase::enableSystemRegistry(0);
    kySetEnvironmentVariable("TOLVANE_LANGUAGE_FILE", kyString(("file:" + directory + "/bench.lng").c_str()));
    kyMessageTranslatorInterface::useDefaultTranslator(true);
    const kyString sender("TolvaneSDK");
    const kyString text("Loaded %d nodes from '%s'");
    kyMessage::translate(sender, text); // learned once, known from then on
    std::unordered_map<std::string, std::string> peerTable;
    for (int i = 0; i < 50; ++i)
        peerTable["TolvaneSDK::text " + std::to_string(i)] = "text " + std::to_string(i);
    peerTable["TolvaneSDK::Loaded %d nodes from '%s'"] = "Loaded %d nodes from '%s'";
    const std::string peerSender = "TolvaneSDK";
    const std::string peerText = "Loaded %d nodes from '%s'";
    long long ours = 0;
    long long peer = 0;
    kyBenchPair::run(
        state, 1000,
        [&] {
            const kyString translated = kyMessage::translate(sender, text);
            ours += translated.length();
        },
        [&] {
            const auto found = peerTable.find(peerSender + "::" + peerText);
            peer += static_cast<long long>(found->second.size());
        });
    if (ours != peer)
        state.SkipWithError("the translation differs from the text");
    kyMessageTranslatorInterface::useDefaultTranslator(false);
    kySetEnvironmentVariable("TOLVANE_LANGUAGE_FILE", "");
    kyKeyDatabase::enableSystemRegistry(1);
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_Pair_TranslateKnownText);

void BM_Pair_LoggerFileLines(benchmark::State& state)
{
    const std::string directory = loggerBenchDirectory();
    LoggerBenchSilence silence;
    const std::string ourPath = directory + "/ours.log";
    const std::string peerPath = directory + "/peer.log";
    const kyString line("TolvaneSDK  Notice::a logged line of some fifty characters");
    // The peer writes what the logger writes: the time, a blank, the line, LF.
    const std::string peerLine = "2026-01-01 12:00:00 " + std::string(line.getString()) + "\n";
    long long lines = 0;
    {
        kyLogger logger(kyString(ourPath.c_str()));
        std::FILE* peerFile = std::fopen(peerPath.c_str(), "wb");
        kyBenchPair::run(
            state, 200,
            [&] {
                logger.message(line);
                ++lines;
            },
            [&] {
                std::fwrite(peerLine.data(), 1, peerLine.size(), peerFile);
                std::fflush(peerFile);
            });
        std::fclose(peerFile);
    }
    if (std::filesystem::file_size(ourPath) != std::filesystem::file_size(peerPath))
        state.SkipWithError("the logger's file differs in size from the peer's");
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_Pair_LoggerFileLines);

} // namespace
