// Image loading through the manager registry: a cached loadImage (a hash
// lookup of the bare file name), and an uncached load through the registry
// against the straight path (open the same file with the URL factory and
// hand the adapter to the same manager), timed in alternating batches:
// "ratio" is the registry's time over the straight path's.
#include "kyImage.h"
#include "kyImageManager.h"
#include "../kyBenchPair.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

/// A raw 64 x 64 RGBA file: the manager reads the bytes into an image.
class BenchRawManager : public kyImageManager
{
public:
    kyImage* loadImage(kySerializeAdapter* adapter) override
    {
        kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
        image->setSize(64, 64, 1);
        kyImage::PixelArray& array = image->createArray(false);
        adapter->read(reinterpret_cast<unsigned char*>(array.getData()), array.getSize());
        return image;
    }
    kyString getExtensions() override { return kyString("braw"); }
    unsigned int getVersion(const kyString&) override { return 1; }
    bool canSave() override { return false; }
};

/// The bench file and the registered manager, made once.
struct BenchImageSetup
{
    BenchImageSetup()
    {
        path = (std::filesystem::temp_directory_path() / "kyImageManagerBench.braw").string();
        std::vector<char> bytes(64 * 64 * 4, 7);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        manager = new BenchRawManager();
        kyImageManager::registerManager(manager.get());
    }
    ~BenchImageSetup()
    {
        kyImageManager::unregisterManagers();
        kyImageManager::clearCachedImages(false);
        std::remove(path.c_str());
    }
    std::string path;
    kyRefPointer<BenchRawManager> manager;
};

BenchImageSetup& benchImageSetup()
{
    static BenchImageSetup s_setup;
    return s_setup;
}

void BM_kyImageManager_LoadCached(benchmark::State& state)
{
    const kyString url(benchImageSetup().path.c_str());
    kyImage* first = kyImageManager::loadImage(url);
    for (auto _ : state)
        benchmark::DoNotOptimize(kyImageManager::loadImage(url));
    if (!first || kyImageManager::loadImage(url) != first)
        state.SkipWithError("the cache did not answer");
    kyImageManager::clearCachedImages(false);
}
BENCHMARK(BM_kyImageManager_LoadCached);

/// One straight load: the URL factory and the manager, no registry.
bool benchDirectLoad(const kyString& url, kyImageManager* manager)
{
    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(url, KY_SERIALIZE_INPUT));
    kyRefPointer<kyImage> image(manager->loadImage(adapter.get()));
    return image.get() && image->getArray().getSize() == 64 * 64 * 4;
}

void BM_kyImageManager_LoadDirect(benchmark::State& state)
{
    const kyString url(benchImageSetup().path.c_str());
    bool ok = true;
    for (auto _ : state)
        ok = benchDirectLoad(url, benchImageSetup().manager.get()) && ok;
    if (!ok)
        state.SkipWithError("load failed");
}
BENCHMARK(BM_kyImageManager_LoadDirect);

void BM_kyImageManager_LoadRegistry(benchmark::State& state)
{
    const kyString url(benchImageSetup().path.c_str());
    bool ok = true;
    kyBenchPair::run(
        state, 16,
        [&] {
            kyRefPointer<kyImage> image(kyImageManager::loadImage(url, kyString(), KY_IMAGE_LOAD_NO_CACHE));
            ok = image.get() && image->getArray().getSize() == 64 * 64 * 4 && ok;
        },
        [&] { ok = benchDirectLoad(url, benchImageSetup().manager.get()) && ok; });
    if (!ok)
        state.SkipWithError("load failed");
}
BENCHMARK(BM_kyImageManager_LoadRegistry);

} // namespace
