// KTX loading from memory: a 4096 x 4096 COMPRESSED_RGB8_ETC2 file with its
// 13 levels, ours (kyImageManager_ktx over a memory adapter) against
// OpenSceneGraph's ktx plugin (from a stream) and against a plain read of
// the levels' bytes.
#include "kyImageManager_ktx.h"
#include "kyTextureBenchInputs.h"

#include <benchmark/benchmark.h>

namespace {

void ktxBenchPut(std::string& out, unsigned int value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

const kyTextureBench::File& ktxBenchFile()
{
    static kyTextureBench::File s_file;
    if (!s_file.bytes.empty())
        return s_file;
    const unsigned int side = kyTextureBench::kSide;
    unsigned int count = 1;
    while ((side >> (count - 1)) > 1)
        ++count;
    std::string& out = s_file.bytes;
    out = std::string("\xABKTX 11\xBB\r\n\x1A\n", 12);
    // endianness, glType, glTypeSize, glFormat, glInternalFormat, glBaseInternalFormat,
    // width, height, depth, array elements, faces, levels, key/value bytes.
    for (unsigned int value : {0x04030201u, 0u, 1u, 0u, 0x9274u, 0x1907u, side, side, 0u, 0u, 1u, count, 0u})
        ktxBenchPut(out, value);
    for (unsigned int level = 0; level < count; ++level) {
        const std::size_t size = kyTextureBench::blockBytes(side >> level, 8);
        ktxBenchPut(out, static_cast<unsigned int>(size));
        s_file.levels.push_back({out.size(), size});
        kyTextureBench::appendBlocks(out, size, level);
    }
    return s_file;
}

void BM_kyImage_Ktx4096Etc2(benchmark::State& state)
{
    kyRefPointer<kyImageManager_ktx> manager(new kyImageManager_ktx);
    kyTextureBench::runOurs(state, ktxBenchFile(), *manager);
}

void BM_osg_Ktx4096Etc2(benchmark::State& state)
{
    kyTextureBench::runOsg(state, ktxBenchFile(), "ktx");
}

void BM_plain_Ktx4096Etc2(benchmark::State& state)
{
    kyTextureBench::runPlain(state, ktxBenchFile());
}

BENCHMARK(BM_kyImage_Ktx4096Etc2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_osg_Ktx4096Etc2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_Ktx4096Etc2)->Unit(benchmark::kMillisecond);

} // namespace
