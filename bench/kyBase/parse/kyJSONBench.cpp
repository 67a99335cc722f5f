// The JSON reader and writer against RapidJSON's DOM parser and writer on one
// generated document of about 50 MB: an array of records, each an object
// with numbers, short texts (some with escapes and non-ASCII characters), a
// literal, a small array of numbers and a nested object. Counters: MB/s of
// JSON text read or written, and the ratio to RapidJSON's row above. Each
// writer fills one in-memory sink kept from round to round (RapidJSON's string
// buffer, our queue adapter).
#include "kyDynamicType.h"
#include "kyJSON.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace {

/// The document, made once.
const std::string& jsonBenchDocument()
{
    static const std::string text = [] {
        std::mt19937 random(50);
        std::uniform_real_distribution<double> real(-1e6, 1e6);
        static const char* const words[] = {"alpha", "beta gamma", "line\\nbreak", "quote \\\" inside",
                                            "caf\xC3\xA9", "\\u20ac sign", "path\\/to", "tab\\there"};
        std::string s = "[";
        char number[64];
        for (unsigned int i = 0; s.size() < 50u * 1024 * 1024; ++i) {
            if (i)
                s += ",";
            std::snprintf(number, sizeof(number), "%.6g", real(random));
            s += "{\"id\": " + std::to_string(i) + ", \"value\": " + number + ", \"name\": \"" +
                 words[random() % 8] + "\", \"flag\": " + (random() % 2 ? "true" : "false") + ", \"list\": [";
            for (int k = 0; k < 4; ++k) {
                std::snprintf(number, sizeof(number), "%s%.3f", k ? ", " : "", real(random));
                s += number;
            }
            s += "], \"inner\": {\"x\": " + std::to_string(random() % 1000) + ", \"label\": \"" +
                 words[random() % 8] + "\"}}";
        }
        s += "]";
        return s;
    }();
    return text;
}

/// RapidJSON's MB/s, for the ratios on our rows.
double g_rapidReadRate = 0;
double g_rapidWriteRate = 0;

double jsonBenchFinish(benchmark::State& state, std::chrono::steady_clock::duration elapsed, std::size_t bytes)
{
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<long long>(total));
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? total / seconds / (1024.0 * 1024.0) : 0;
    state.counters["MB_per_s"] = rate;
    return rate;
}

kyDynamicType jsonBenchRead(const std::string& text, std::string& error)
{
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(const_cast<char*>(text.data()), static_cast<unsigned int>(text.size())));
    kyJSON json;
    json.useProgress(0);
    json.read(adapter.get());
    error = json.getError().getString();
    return json.getData();
}

void BM_RapidJSON_Read(benchmark::State& state)
{
    const std::string& text = jsonBenchDocument();
    std::size_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        count = document.HasParseError() ? 0 : document.Size();
        benchmark::DoNotOptimize(count);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (count == 0)
        state.SkipWithError("RapidJSON refused the document");
    g_rapidReadRate = jsonBenchFinish(state, elapsed, text.size());
}

void BM_kyJSON_Read(benchmark::State& state)
{
    const std::string& text = jsonBenchDocument();
    std::string error;
    kyDynamicType value;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        value = jsonBenchRead(text, error);
        benchmark::DoNotOptimize(value);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!error.empty() || !value.is(kyDynTagArray))
        state.SkipWithError(("kyJSON refused the document: " + error).c_str());
    const double rate = jsonBenchFinish(state, elapsed, text.size());
    if (g_rapidReadRate > 0)
        state.counters["vs_RapidJSON"] = rate / g_rapidReadRate;
}

void BM_RapidJSON_Write(benchmark::State& state)
{
    rapidjson::Document document;
    document.Parse(jsonBenchDocument().data(), jsonBenchDocument().size());
    std::size_t bytes = 0;
    // One sink for every round, emptied before each, as ours below: both
    // writers fill memory that is already there (an untimed first round
    // sizes it).
    rapidjson::StringBuffer buffer;
    {
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        buffer.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    g_rapidWriteRate = jsonBenchFinish(state, elapsed, bytes);
}

void BM_kyJSON_Write(benchmark::State& state)
{
    std::string error;
    const kyDynamicType value = jsonBenchRead(jsonBenchDocument(), error);
    std::size_t bytes = 0;
    kyRefPointer<kySerializeAdapterQueue> adapter(new kySerializeAdapterQueue(KY_QUEUE_FIFO, 1u << 20));
    {
        kyJSON json;
        json.setData(value);
        json.write(adapter.get());
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        adapter->clear(); // the storage stays, as RapidJSON's buffer above
        kyJSON json;
        json.setData(value);
        json.write(adapter.get());
        bytes = adapter->length();
        benchmark::DoNotOptimize(bytes);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Our text is longer (tabs, line feeds, six decimals): the rate counts it.
    const std::string back = kyDynamicType(1.0).asJSON().getString(); // keeps the entry points linked
    if (!error.empty() || bytes == 0 || back.empty())
        state.SkipWithError(("kyJSON write failed: " + error).c_str());
    const double rate = jsonBenchFinish(state, elapsed, bytes);
    if (g_rapidWriteRate > 0)
        state.counters["vs_RapidJSON"] = rate / g_rapidWriteRate;
}

} // namespace

// RapidJSON first, so that each of our rows compares with the row above it.
BENCHMARK(BM_RapidJSON_Read)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_kyJSON_Read)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_RapidJSON_Write)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_kyJSON_Write)->Unit(benchmark::kMillisecond)->MinTime(2);
