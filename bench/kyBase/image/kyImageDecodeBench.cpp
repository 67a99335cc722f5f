// Decoding compressed images: kyImage::uncompress against libsquish's
// decoder for DXT1 and DXT5 (megapixels per second, and our rate over
// squish's). The DXT blocks are squish's own encoding of a 256 x 256 picture
// with smooth gradients, hard edges and an alpha ramp; ETC2 has no peer here
// and decodes random blocks of every mode. Debian's libsquish decodes with
// OpenMP threads: run with OMP_NUM_THREADS=1 to compare one thread with one.
#include "kyImage.h"

#include <benchmark/benchmark.h>
#include <squish.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kSize = 256;
constexpr double kPixels = static_cast<double>(kSize) * kSize;

/// The picture: RGBA bytes, row by row.
const std::vector<unsigned char>& benchPicture()
{
    static const std::vector<unsigned char> rgba = [] {
        std::vector<unsigned char> p(static_cast<std::size_t>(kSize) * kSize * 4);
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                unsigned char* q = &p[(static_cast<std::size_t>(y) * kSize + x) * 4];
                q[0] = static_cast<unsigned char>(x);
                q[1] = static_cast<unsigned char>(128 + 127 * std::sin(0.05 * (x + 2 * y)));
                q[2] = ((x / 32 + y / 32) & 1) ? 230 : 20;
                q[3] = static_cast<unsigned char>(y);
            }
        }
        return p;
    }();
    return rgba;
}

const std::vector<unsigned char>& squishBlocks(int flags)
{
    static std::vector<unsigned char> dxt1;
    static std::vector<unsigned char> dxt5;
    std::vector<unsigned char>& blocks = flags == squish::kDxt1 ? dxt1 : dxt5;
    if (blocks.empty()) {
        blocks.resize(static_cast<std::size_t>(squish::GetStorageRequirements(kSize, kSize, flags)));
        squish::CompressImage(benchPicture().data(), kSize, kSize, blocks.data(), flags | squish::kColourRangeFit);
    }
    return blocks;
}

/// Random ETC2 colour blocks (every mode occurs).
const std::vector<unsigned char>& etcBlocks()
{
    static const std::vector<unsigned char> blocks = [] {
        std::vector<unsigned char> b(static_cast<std::size_t>(kSize / 4) * (kSize / 4) * 8);
        std::mt19937 engine(7);
        for (unsigned char& c : b)
            c = static_cast<unsigned char>(engine());
        return b;
    }();
    return blocks;
}

/// Squish's megapixels per second per format, for the ratio on our rows.
double g_squishRate[2] = {0, 0};

double benchFinish(benchmark::State& state, std::chrono::steady_clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? static_cast<double>(state.iterations()) * kPixels / seconds / 1e6 : 0;
    state.SetItemsProcessed(static_cast<long long>(state.iterations() * kPixels));
    state.counters["MP_per_s"] = rate;
    return rate;
}

void BM_Squish_Decode(benchmark::State& state)
{
    const int flags = state.range(0) == 1 ? squish::kDxt1 : squish::kDxt5;
    const std::vector<unsigned char>& blocks = squishBlocks(flags);
    std::vector<unsigned char> rgba(static_cast<std::size_t>(kSize) * kSize * 4);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        squish::DecompressImage(rgba.data(), kSize, kSize, blocks.data(), flags);
        benchmark::DoNotOptimize(rgba.data());
    }
    g_squishRate[flags == squish::kDxt1 ? 0 : 1] = benchFinish(state, std::chrono::steady_clock::now() - start);
}

/// One decode per iteration: a fresh image over the blocks, then uncompress.
void benchDecode(benchmark::State& state, kyImageType type, const std::vector<unsigned char>& blocks)
{
    bool decoded = true;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        kyRefPointer<kyImage> image = kyImage::createImage(type);
        image->setSize(kSize, kSize, 1);
        image->setArray(blocks.data(), static_cast<unsigned int>(blocks.size()));
        decoded = image->uncompress() && decoded;
        benchmark::DoNotOptimize(image->getArray().getData());
    }
    const double rate = benchFinish(state, std::chrono::steady_clock::now() - start);
    if (!decoded)
        state.SkipWithError("uncompress failed");
    if (type == KY_IMAGE_TYPE_RGBA_DXT1 && g_squishRate[0] > 0)
        state.counters["vs_squish"] = rate / g_squishRate[0];
    if (type == KY_IMAGE_TYPE_RGBA_DXT5 && g_squishRate[1] > 0)
        state.counters["vs_squish"] = rate / g_squishRate[1];
}

void BM_kyImage_Decode(benchmark::State& state)
{
    switch (state.range(0)) {
    case 1:
        benchDecode(state, KY_IMAGE_TYPE_RGBA_DXT1, squishBlocks(squish::kDxt1));
        break;
    case 5:
        benchDecode(state, KY_IMAGE_TYPE_RGBA_DXT5, squishBlocks(squish::kDxt5));
        break;
    default:
        benchDecode(state, KY_IMAGE_TYPE_RGB8_ETC2, etcBlocks());
        break;
    }
}

// Squish first, so that each of our rows can be compared with the row above it.
// Argument: 1 DXT1 (decoded as RGBA, as squish does), 5 DXT5, 2 ETC2 RGB.
BENCHMARK(BM_Squish_Decode)->Arg(1)->ArgName("dxt")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kyImage_Decode)->Arg(1)->ArgName("dxt")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Squish_Decode)->Arg(5)->ArgName("dxt")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kyImage_Decode)->Arg(5)->ArgName("dxt")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_kyImage_Decode)->Arg(2)->ArgName("etc2")->Unit(benchmark::kMicrosecond);

} // namespace
