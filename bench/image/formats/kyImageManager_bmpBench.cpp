// BMP decoding from memory, 2048 x 2048 at 24 and 32 bits: ours
// (kyImageManager_bmp over a memory adapter, into a kyImage) against
// OpenSceneGraph's bmp plugin (from a stream).
#include "kyImage.h"
#include "kyImageBenchInputs.h"
#include "kyImageManager_bmp.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

/// The picture written by our BMP writer (24 bits for RGB, 32 for RGBA).
const std::string& bmpBenchFile(unsigned int bits)
{
    // One cached file per depth: slot 1 holds 32 bits, slot 0 anything else. The first caller of a
    // depth pays for the encoding and later callers get a reference to the same static string, so
    // both decoders of a depth read identical bytes.
    static std::string s_files[2];
    std::string& file = s_files[bits == 32 ? 1 : 0];
    if (!file.empty())
        return file;
    kyRefPointer<kyImage> image(kyImage::createImage(bits == 32 ? KY_IMAGE_TYPE_RGBA_8 : KY_IMAGE_TYPE_RGB_8));
    const unsigned int side = kyImageBench::kSide;
    image->setSize(side, side, 1);
    image->createArray(false);
    unsigned char* pixels = reinterpret_cast<unsigned char*>(image->getArray().getData());
    // Whole bytes per pixel: 24 / 8 = 3 for RGB, 32 / 8 = 4 for RGBA.
    const unsigned int channels = bits / 8;
    // Rows are stepped by the image's own row size rather than by side * channels, so the fill
    // stays right if the image pads its rows.
    const unsigned int rowSize = image->getRowSize(side);
    // The row offset is computed in std::size_t, so y * rowSize cannot wrap in 32 bits.
    for (unsigned int y = 0; y < side; ++y)
        for (unsigned int x = 0; x < side; ++x)
            for (unsigned int c = 0; c < channels; ++c)
                pixels[static_cast<std::size_t>(y) * rowSize + x * channels + c] =
                    static_cast<unsigned char>(kyImageBench::sample(x, y, c, 255));
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    kyRefPointer<kyImageManager_bmp> manager(new kyImageManager_bmp);
    manager->saveImage(image.get(), out.get());
    // The string is sized from the queue before the read, which then fills it in place. If the
    // save wrote nothing, the string stays empty and the next call encodes again.
    file.resize(out->length());
    out->read(reinterpret_cast<unsigned char*>(file.data()), static_cast<unsigned int>(file.size()));
    return file;
}

void bmpBenchOurs(benchmark::State& state, unsigned int bits)
{
    // Fetched before the decode helper is entered, so building the file is not part of the
    // decoding.
    const std::string& file = bmpBenchFile(bits);
    kyRefPointer<kyImageManager_bmp> manager(new kyImageManager_bmp);
    kyImageBench::decodeFromMemory(state, *manager, file);
}

void bmpBenchPeerOsg(benchmark::State& state, unsigned int bits)
{
    const std::string& file = bmpBenchFile(bits);
    kyImageBench::osgDecodeFromMemory(state, "bmp", file);
}

void BM_kyImage_Bmp24(benchmark::State& state)
{
    bmpBenchOurs(state, 24);
}
void BM_osg_Bmp24(benchmark::State& state)
{
    bmpBenchPeerOsg(state, 24);
}
void BM_kyImage_Bmp32(benchmark::State& state)
{
    bmpBenchOurs(state, 32);
}
void BM_osg_Bmp32(benchmark::State& state)
{
    bmpBenchPeerOsg(state, 32);
}
BENCHMARK(BM_kyImage_Bmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_osg_Bmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kyImage_Bmp32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_osg_Bmp32)->Unit(benchmark::kMillisecond);

} // namespace
