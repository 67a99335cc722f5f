// pfi decoding from memory, 2048 x 2048 RGBA: ours (kyImageManager_pfi over
// a memory adapter, into a kyImage) against a plain read of the same pixel
// bytes from the same kind of adapter into a new std::vector (which, like
// the image's array, starts zeroed): what the reader costs beyond the copy.
#include "kyImage.h"
#include "kyImageBenchInputs.h"
#include "kyImageManager_pfi.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const unsigned int kPfiBenchHeader = 52;

/// The picture as a pfi file: the header, then the RGBA array.
const std::string& pfiBenchFile()
{
    static std::string s_file;
    if (!s_file.empty())
        return s_file;
    const unsigned int side = kyImageBench::kSide;
    const unsigned int dataSize = side * side * 4;
    for (unsigned int field : {0xDB0FDB00u, 0u, kPfiBenchHeader, dataSize, side, side, 1u, 4u, 1u, 0u, 0u, 0u, 0u})
        for (int shift = 24; shift >= 0; shift -= 8)
            s_file.push_back(static_cast<char>(field >> shift));
    for (unsigned int y = 0; y < side; ++y)
        for (unsigned int x = 0; x < side; ++x)
            for (unsigned int c = 0; c < 4; ++c)
                s_file.push_back(static_cast<char>(kyImageBench::sample(x, y, c, 255)));
    return s_file;
}

void BM_kyImage_Pfi(benchmark::State& state)
{
    const std::string& file = pfiBenchFile();
    kyRefPointer<kyImageManager_pfi> manager(new kyImageManager_pfi);
    kyImageBench::decodeFromMemory(state, *manager, file);
}

void BM_plainRead_Pfi(benchmark::State& state)
{
    const std::string& file = pfiBenchFile();
    const unsigned int dataSize = static_cast<unsigned int>(file.size()) - kPfiBenchHeader;
    unsigned int got = 0;
    for (auto _ : state) {
        kyRefPointer<kySerializeAdapterMemory> adapter(
            new kySerializeAdapterMemory(const_cast<char*>(file.data()), static_cast<unsigned int>(file.size())));
        adapter->read(nullptr, kPfiBenchHeader);
        std::vector<unsigned char> buffer(dataSize);
        got = adapter->read(buffer.data(), dataSize);
        benchmark::DoNotOptimize(buffer.data());
    }
    if (got != dataSize)
        state.SkipWithError("not read");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * file.size());
}
BENCHMARK(BM_kyImage_Pfi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plainRead_Pfi)->Unit(benchmark::kMillisecond);

} // namespace
