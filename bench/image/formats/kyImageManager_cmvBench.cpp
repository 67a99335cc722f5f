// cmv streams of 10, 100 and 1,000 grey 16 x 16 frames: ours lays the
// frames side by side once, so the time per frame stays flat; the peer row
// "pairwise" combines the same frames one at a time through
// kyImage::addImage (each new frame's copy receiving the image built so
// far), whose time grows with the square of the frames (10 and 100 only).
#include "kyImage.h"
#include "kyImageManager_cmv.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

const unsigned int kCmvBenchSide = 16;

void cmvBenchPut32(std::string& out, unsigned int value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

std::string cmvBenchStream(unsigned int frames)
{
    std::string out;
    const unsigned int pixels = kCmvBenchSide * kCmvBenchSide;
    for (unsigned int f = 0; f < frames; ++f) {
        cmvBenchPut32(out, 4);
        cmvBenchPut32(out, pixels + 16);
        const double stamp = f;
        unsigned long long bits;
        std::memcpy(&bits, &stamp, 8);
        cmvBenchPut32(out, static_cast<unsigned int>(bits >> 32));
        cmvBenchPut32(out, static_cast<unsigned int>(bits));
        cmvBenchPut32(out, kCmvBenchSide);
        cmvBenchPut32(out, kCmvBenchSide);
        for (unsigned int i = 0; i < pixels; ++i)
            out.push_back(static_cast<char>(f * 7 + i));
    }
    return out;
}

void BM_kyImage_CmvFrames(benchmark::State& state)
{
    const unsigned int frames = static_cast<unsigned int>(state.range(0));
    const std::string stream = cmvBenchStream(frames);
    kyImageManager_cmv manager;
    unsigned int width = 0;
    for (auto _ : state) {
        kyRefPointer<kySerializeAdapterMemory> in(
            new kySerializeAdapterMemory(const_cast<char*>(stream.data()), static_cast<unsigned int>(stream.size())));
        kyRefPointer<kyImage> image(manager.loadImage(in.get()));
        width = image.valid() ? image->getWidth() : 0;
        benchmark::DoNotOptimize(width);
    }
    if (width != frames * kCmvBenchSide)
        state.SkipWithError("not read");
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * frames);
}

void BM_pairwise_CmvFrames(benchmark::State& state)
{
    const unsigned int frames = static_cast<unsigned int>(state.range(0));
    const std::string stream = cmvBenchStream(frames);
    kyImageManager_cmv manager;
    unsigned int width = 0;
    for (auto _ : state) {
        // The frames one by one (single), then combined pair by pair.
        kyRefPointer<kyImage> built;
        const std::size_t record = stream.size() / frames;
        for (unsigned int f = 0; f < frames; ++f) {
            kyRefPointer<kySerializeAdapterMemory> in(new kySerializeAdapterMemory(
                const_cast<char*>(stream.data() + f * record), static_cast<unsigned int>(record)));
            kyRefPointer<kyImage> frame(manager.loadImage(in.get()));
            if (!built.valid()) {
                built = frame;
                continue;
            }
            kyRefPointer<kyImage> copy(static_cast<kyImage*>(frame->clone()));
            copy->addImage(built.get(), frame.get(), 0, 0, -static_cast<int>(built->getWidth()), 0);
            built = copy;
        }
        width = built.valid() ? built->getWidth() : 0;
        benchmark::DoNotOptimize(width);
    }
    if (width != frames * kCmvBenchSide)
        state.SkipWithError("not read");
    state.SetItemsProcessed(static_cast<long long>(state.iterations()) * frames);
}

BENCHMARK(BM_kyImage_CmvFrames)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pairwise_CmvFrames)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
