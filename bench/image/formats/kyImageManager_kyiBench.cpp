// kyi save and load of a 4096 x 4096 RGBA image, against the base
// library's image stream form (kyImage::write and read) on the same kind of
// adapter: the kyi header and the object chunk around the same pixels.
#include "kyImage.h"
#include "kyImageBenchInputs.h"
#include "kyImageManager_kyi.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const unsigned int kKyiBenchSide = 4096;

kyImage* kyiBenchImage()
{
    // Built on the first call and then shared by all the rows. The static pointer keeps its
    // reference, so callers borrow the raw pointer and must not release it.
    static kyRefPointer<kyImage> s_image;
    if (s_image.valid())
        return s_image.get();
    s_image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8, kyString("bench"));
    s_image->setSize(kKyiBenchSide, kKyiBenchSide, 1);
    // The fill treats the array as tightly packed, four bytes a pixel: sample c of (x, y) is at (y
    // * 4096 + x) * 4 + c, which makes the last byte 67,108,863.
    unsigned char* pixels = reinterpret_cast<unsigned char*>(s_image->createArray(false).getData());
    for (unsigned int y = 0; y < kKyiBenchSide; ++y)
        for (unsigned int x = 0; x < kKyiBenchSide; ++x)
            for (unsigned int c = 0; c < 4; ++c)
                pixels[(static_cast<std::size_t>(y) * kKyiBenchSide + x) * 4 + c] =
                    static_cast<unsigned char>(kyImageBench::sample(x, y, c, 255));
    return s_image.get();
}

/// The bytes of one save: by the kyi manager, or the image's stream form.
std::string kyiBenchSave(bool kyi)
{
    // A new queue for each save, so its length is the size of this save alone.
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    if (kyi)
        kyImageManager_kyi().saveImage(kyiBenchImage(), out.get());
    else
        kyiBenchImage()->write(out.get());
    // Draining the queue into a string belongs to the save as timed, equally for both forms.
    std::string bytes(out->length(), '\0');
    out->read(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
    return bytes;
}

void kyiBenchSaveRow(benchmark::State& state, bool kyi)
{
    // Called for its side effect: the picture is filled here, outside the loop, and not within the
    // first timed save.
    kyiBenchImage();
    // Kept outside the loop because the byte rate after it needs the size of the last save.
    std::size_t size = 0;
    for (auto _ : state) {
        size = kyiBenchSave(kyi).size();
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * size);
}

void kyiBenchLoadRow(benchmark::State& state, bool kyi)
{
    // Done once ahead of the loop, so no timed load includes the registration.
    kyImageManager::registerImageFactoryObjects();
    // Saved in the same form that the loop reads back, since the two forms are not interchangeable
    // here: the flag picks both the writer and the reader.
    const std::string file = kyiBenchSave(kyi);
    unsigned int width = 0;
    for (auto _ : state) {
        // A new adapter per iteration starts each load at the first byte. It is handed the
        // string's own buffer, so the string has to outlive the loop.
        kyRefPointer<kySerializeAdapterMemory> in(
            new kySerializeAdapterMemory(const_cast<char*>(file.data()), static_cast<unsigned int>(file.size())));
        kyRefPointer<kyImage> image;
        if (kyi) {
            image = kyImageManager_kyi().loadImage(in.get());
        } else {
            // The stream form reads into an existing image, so the pointer is valid on this path
            // whatever the read does; a failed read can only show in the width.
            image = new kyImage;
            image->read(in.get());
        }
        width = image.valid() ? image->getWidth() : 0;
        benchmark::DoNotOptimize(width);
    }
    // Checks the width left by the last iteration; zero stands for a load that gave no image.
    if (width != kKyiBenchSide)
        state.SkipWithError("not read");
    // Counts the whole file, header included, and not just the pixels.
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * file.size());
}

void BM_kyImage_KyiSave4096(benchmark::State& state)
{
    kyiBenchSaveRow(state, true);
}
void BM_stream_KyiSave4096(benchmark::State& state)
{
    kyiBenchSaveRow(state, false);
}
void BM_kyImage_KyiLoad4096(benchmark::State& state)
{
    kyiBenchLoadRow(state, true);
}
void BM_stream_KyiLoad4096(benchmark::State& state)
{
    kyiBenchLoadRow(state, false);
}
BENCHMARK(BM_kyImage_KyiSave4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_KyiSave4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_kyImage_KyiLoad4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stream_KyiLoad4096)->Unit(benchmark::kMillisecond);

} // namespace
