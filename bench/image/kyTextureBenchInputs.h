#ifndef KYTEXTUREBENCHINPUTS_H
#define KYTEXTUREBENCHINPUTS_H

// What the texture-container benchmarks share: files of 4096 x 4096 blocks
// with their whole chain (the blocks are fixed pseudo-random bytes, since no
// reader decodes them), and the three ways of loading one from memory that
// are measured side by side: our manager over a memory adapter, an
// OpenSceneGraph plugin from a stream, and a plain read of the same bytes
// (every level's bytes copied into a buffer of its own).

#include "kyImage.h"
#include "kyImageManager.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <benchmark/benchmark.h>

#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kyTextureBench {

const unsigned int kSide = 4096;

/// A file and where each of its levels lies in it.
struct File
{
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> levels; // offset, size
};

/// Pseudo-random bytes appended to out.
inline void appendBlocks(std::string& out, std::size_t count, unsigned int seed)
{
    unsigned long long state = seed * 2654435761ull + 1;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        out.push_back(static_cast<char>(state >> 56));
    }
}

/// Bytes of the blocks of a side x side level.
inline std::size_t blockBytes(unsigned int side, unsigned int bytesPerBlock)
{
    return static_cast<std::size_t>((side + 3) / 4) * ((side + 3) / 4) * bytesPerBlock;
}

/// Our manager's load; answers the number of levels (0 when refused).
inline unsigned int loadOurs(kyImageManager& manager, const File& file)
{
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(
        const_cast<char*>(file.bytes.data()), static_cast<unsigned int>(file.bytes.size())));
    kyRefPointer<kyImage> image(manager.loadImage(adapter.get()));
    return image.valid() ? image->getNumberOfSubImages() + 1 : 0;
}

/// OpenSceneGraph's plugin for extension from a stream; the number of levels.
inline unsigned int loadOsg(const std::string& extension, const File& file)
{
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    std::istringstream in(file.bytes);
    osgDB::ReaderWriter::ReadResult result = reader->readImage(in);
    const osg::Image* image = result.getImage();
    return image ? image->getNumMipmapLevels() : 0;
}

/// Every level's bytes copied into a new buffer of its own; the number of levels.
inline unsigned int loadPlain(const File& file)
{
    std::vector<std::unique_ptr<unsigned char[]>> buffers;
    for (const auto& [offset, size] : file.levels) {
        buffers.emplace_back(new unsigned char[size]);
        std::memcpy(buffers.back().get(), file.bytes.data() + offset, size);
        benchmark::DoNotOptimize(buffers.back().get());
    }
    return static_cast<unsigned int>(buffers.size());
}

/// Times load(file), which answers the number of levels it loaded, and
/// checks after the loop that it loaded them all.
template <class Load>
void run(benchmark::State& state, const File& file, Load load)
{
    unsigned int levels = 0;
    for (auto _ : state) {
        levels = load(file);
        benchmark::DoNotOptimize(levels);
    }
    if (levels != file.levels.size())
        state.SkipWithError("not loaded");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * static_cast<long long>(file.bytes.size()));
}

/// The three rows of a file: our manager, the OpenSceneGraph plugin of
/// extension, the plain read.
inline void runOurs(benchmark::State& state, const File& file, kyImageManager& manager)
{
    run(state, file, [&manager](const File& f) { return loadOurs(manager, f); });
}
inline void runOsg(benchmark::State& state, const File& file, const std::string& extension)
{
    run(state, file, [&extension](const File& f) { return loadOsg(extension, f); });
}
inline void runPlain(benchmark::State& state, const File& file)
{
    run(state, file, [](const File& f) { return loadPlain(f); });
}

} // namespace kyTextureBench

#endif
