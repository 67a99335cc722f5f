// Resampling and flipping images, ours and a peer in alternating batches
// ("ratio" = our time over the peer's, below 1 means ours is faster):
// - the box path of reSample, 1024 x 1024 -> 512 x 512 RGBA 8 (the mip-map
//   step), against stb_image_resize (Debian libstb-dev) with its
//   Catmull-Rom filter and with its box filter;
// - the separable cubic path, 1000 x 750 -> 1024 x 1024 RGBA 8 (fitting to
//   a power of two), against stb_image_resize with Catmull-Rom;
// - flipVertical of 1024 x 1024 RGBA 8 against one memcpy of its bytes.
// stb weights by alpha as reSample does (alpha channel 3, linear colours).
#include "kyImage.h"
#include "../kyBenchPair.h"
#include "kyRefPointer.h"

#include <benchmark/benchmark.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

/// A smooth, opaque RGBA 8 picture of width x height.
kyRefPointer<kyImage> resampleBenchPicture(unsigned int width, unsigned int height)
{
    kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    image->setSize(width, height, 1);
    kyImage::PixelArray& array = image->createArray(false);
    unsigned char* p = reinterpret_cast<unsigned char*>(array.getData());
    for (unsigned int y = 0; y < height; ++y) {
        for (unsigned int x = 0; x < width; ++x, p += 4) {
            p[0] = static_cast<unsigned char>(128 + 100 * std::sin(x * 0.02));
            p[1] = static_cast<unsigned char>(128 + 100 * std::cos(y * 0.03));
            p[2] = static_cast<unsigned char>((x + y) / 8);
            p[3] = 255;
        }
    }
    return image;
}

const unsigned char* resampleBenchBytes(const kyImage& image)
{
    return reinterpret_cast<const unsigned char*>(image.getArray().getData());
}

int resampleBenchStb(const kyImage& source, std::vector<unsigned char>& out, int width, int height,
                     stbir_filter filter)
{
    out.resize(static_cast<std::size_t>(width) * height * 4);
    return stbir_resize_uint8_generic(resampleBenchBytes(source), static_cast<int>(source.getWidth()),
                                      static_cast<int>(source.getHeight()), 0, out.data(), width, height, 0, 4, 3, 0,
                                      STBIR_EDGE_CLAMP, filter, STBIR_COLORSPACE_LINEAR, nullptr);
}

/// The mean absolute difference of two RGBA byte pictures of the same size.
double resampleBenchDifference(const kyImage& ours, const std::vector<unsigned char>& theirs)
{
    const unsigned char* p = resampleBenchBytes(ours);
    double total = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i)
        total += std::abs(static_cast<int>(p[i]) - static_cast<int>(theirs[i]));
    return theirs.empty() ? 0 : total / static_cast<double>(theirs.size());
}

void resampleBenchPair(benchmark::State& state, unsigned int fromWidth, unsigned int fromHeight, unsigned int width,
                       unsigned int height, stbir_filter filter)
{
    kyRefPointer<kyImage> source = resampleBenchPicture(fromWidth, fromHeight);
    kyRefPointer<kyImage> last;
    std::vector<unsigned char> theirs;
    int stbResult = 1;
    kyBenchPair::run(
        state, 1,
        [&] {
            last = source->reSample(width, height, source.get(), true, 2, false);
            benchmark::DoNotOptimize(last.get());
        },
        [&] {
            stbResult &= resampleBenchStb(*source, theirs, static_cast<int>(width), static_cast<int>(height), filter);
            benchmark::DoNotOptimize(theirs.data());
        });
    if (!last || last->getWidth() != width || last->getHeight() != height ||
        last->getArray().getSize() != theirs.size() || !stbResult) {
        state.SkipWithError("a resampled picture has the wrong size");
        return;
    }
    // Both see the same smooth picture: their results differ only by filter details.
    state.counters["mean_diff"] = resampleBenchDifference(*last, theirs);
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * width * height);
}

void BM_kyImage_ReSampleBox_vs_StbCatmullRom(benchmark::State& state)
{
    resampleBenchPair(state, 1024, 1024, 512, 512, STBIR_FILTER_CATMULLROM);
}
BENCHMARK(BM_kyImage_ReSampleBox_vs_StbCatmullRom)->Unit(benchmark::kMillisecond);

void BM_kyImage_ReSampleBox_vs_StbBox(benchmark::State& state)
{
    resampleBenchPair(state, 1024, 1024, 512, 512, STBIR_FILTER_BOX);
}
BENCHMARK(BM_kyImage_ReSampleBox_vs_StbBox)->Unit(benchmark::kMillisecond);

void BM_kyImage_ReSampleCubic_vs_StbCatmullRom(benchmark::State& state)
{
    resampleBenchPair(state, 1000, 750, 1024, 1024, STBIR_FILTER_CATMULLROM);
}
BENCHMARK(BM_kyImage_ReSampleCubic_vs_StbCatmullRom)->Unit(benchmark::kMillisecond);

void BM_kyImage_FlipVertical_vs_Memcpy(benchmark::State& state)
{
    kyRefPointer<kyImage> image = resampleBenchPicture(1024, 1024);
    const std::vector<unsigned char> original(resampleBenchBytes(*image),
                                              resampleBenchBytes(*image) + image->getArray().getSize());
    std::vector<unsigned char> copy(original.size());
    long long flips = 0;
    kyBenchPair::run(
        state, 4,
        [&] {
            image->flipVertical();
            ++flips;
        },
        [&] {
            std::memcpy(copy.data(), original.data(), original.size());
            benchmark::DoNotOptimize(copy.data());
        });
    // An even number of flips gives the picture back; an odd one its last row first.
    const std::size_t row = 1024 * 4;
    const unsigned char* now = resampleBenchBytes(*image);
    const bool same = flips % 2 == 0 ? std::memcmp(now, original.data(), original.size()) == 0
                                     : std::memcmp(now, original.data() + original.size() - row, row) == 0;
    if (!same || copy != original)
        state.SkipWithError("the flipped picture is wrong");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * 4 * static_cast<long long>(original.size()));
}
BENCHMARK(BM_kyImage_FlipVertical_vs_Memcpy)->Unit(benchmark::kMicrosecond);

} // namespace
