#ifndef KYIMAGEBENCHINPUTS_H
#define KYIMAGEBENCHINPUTS_H

// The pictures the image benchmarks encode and decode: 2048 x 2048, smooth
// ramps with a little noise, so that files compress as photographs do.

#include "kyImage.h"
#include "kyImageManager.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <benchmark/benchmark.h>

#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <sstream>
#include <string>
#include <vector>

namespace kyImageBench {

const unsigned int kSide = 2048;

/// Sample c of pixel (x, y) in 0..top.
inline unsigned int sample(unsigned int x, unsigned int y, unsigned int c, unsigned int top)
{
    const unsigned int noise = ((x * 2654435761u) ^ (y * 40503u) ^ (c * 977u)) >> 27;
    const unsigned int ramp = (x * (3 + c) + y * (5 - c)) % 2048;
    return static_cast<unsigned int>((static_cast<unsigned long long>(ramp * 16 + noise) * top) / (2048 * 16 + 31));
}

/// OpenSceneGraph's plugin for extension (png, bmp, rgb) reading the bytes
/// from a stream; the picture's width, 0 when it read none.
inline unsigned int osgDecode(const std::string& extension, const std::string& bytes)
{
    static osgDB::ReaderWriter* s_png = osgDB::Registry::instance()->getReaderWriterForExtension("png");
    static osgDB::ReaderWriter* s_bmp = osgDB::Registry::instance()->getReaderWriterForExtension("bmp");
    static osgDB::ReaderWriter* s_rgb = osgDB::Registry::instance()->getReaderWriterForExtension("rgb");
    osgDB::ReaderWriter* reader = extension == "png" ? s_png : extension == "bmp" ? s_bmp : s_rgb;
    std::istringstream in(bytes);
    osgDB::ReaderWriter::ReadResult result = reader->readImage(in);
    const osg::Image* image = result.getImage();
    return image ? static_cast<unsigned int>(image->s()) : 0;
}

/// Times manager's decode of file from a memory adapter into a kyImage;
/// the run is an error unless the picture read is kSide wide.
inline void decodeFromMemory(benchmark::State& state, kyImageManager& manager, const std::string& file)
{
    unsigned int width = 0;
    for (auto _ : state) {
        kyRefPointer<kySerializeAdapterMemory> adapter(
            new kySerializeAdapterMemory(const_cast<char*>(file.data()), static_cast<unsigned int>(file.size())));
        kyRefPointer<kyImage> image(manager.loadImage(adapter.get()));
        width = image.valid() ? image->getWidth() : 0;
        benchmark::DoNotOptimize(width);
    }
    if (width != kSide)
        state.SkipWithError("not decoded");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * file.size());
}

/// Times OpenSceneGraph's plugin for extension decoding file from a stream.
inline void osgDecodeFromMemory(benchmark::State& state, const std::string& extension, const std::string& file)
{
    unsigned int width = 0;
    for (auto _ : state) {
        width = osgDecode(extension, file);
        benchmark::DoNotOptimize(width);
    }
    if (width != kSide)
        state.SkipWithError("not decoded");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * file.size());
}

} // namespace kyImageBench

#endif
