// DDS loading from memory: a 4096 x 4096 DXT5 file with its 13 levels, ours
// (kyImageManager_dds over a memory adapter) against OpenSceneGraph's dds
// plugin (from a stream) and against a plain read of the levels' bytes.
#include "kyImageManager_dds.h"
#include "kyTextureBenchInputs.h"

#include <benchmark/benchmark.h>

namespace {

void ddsBenchPut(std::string& out, unsigned int value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

const kyTextureBench::File& ddsBenchFile()
{
    static kyTextureBench::File s_file;
    if (!s_file.bytes.empty())
        return s_file;
    const unsigned int side = kyTextureBench::kSide;
    unsigned int count = 1;
    while ((side >> (count - 1)) > 1)
        ++count;
    std::string& out = s_file.bytes;
    out = "DDS ";
    // size, flags (caps, height, width, pixel format, mipmap count, linear size), height, width, linear size.
    for (unsigned int value : {124u, 0xA1007u, side, side, static_cast<unsigned int>(side * side), 0u, count})
        ddsBenchPut(out, value);
    out.append(44, '\0');
    for (unsigned int value : {32u, 0x4u, 0x35545844u, 0u, 0u, 0u, 0u, 0u})
        ddsBenchPut(out, value);
    ddsBenchPut(out, 0x401008); // complex, texture, mipmap
    out.append(16, '\0');
    for (unsigned int level = 0; level < count; ++level) {
        const std::size_t size = kyTextureBench::blockBytes(side >> level, 16);
        s_file.levels.push_back({out.size(), size});
        kyTextureBench::appendBlocks(out, size, level);
    }
    return s_file;
}

void BM_kyImage_Dds4096Dxt5(benchmark::State& state)
{
    kyRefPointer<kyImageManager_dds> manager(new kyImageManager_dds);
    kyTextureBench::runOurs(state, ddsBenchFile(), *manager);
}

void BM_osg_Dds4096Dxt5(benchmark::State& state)
{
    kyTextureBench::runOsg(state, ddsBenchFile(), "dds");
}

void BM_plain_Dds4096Dxt5(benchmark::State& state)
{
    kyTextureBench::runPlain(state, ddsBenchFile());
}

BENCHMARK(BM_kyImage_Dds4096Dxt5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_osg_Dds4096Dxt5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_Dds4096Dxt5)->Unit(benchmark::kMillisecond);

} // namespace
