// Paging: 64 tiles of 20,000 triangles each, written by the benchmark as kyd
// files (ours) and as osgb files (OpenSceneGraph's own binary format, written
// through osgDB), paged in on four loader threads: ours through dynamic
// loaders, the peer's through its DatabasePager. A run requests every tile
// at once and ends when the last one is attached (ours: the loader thread
// attaches it; the peer's: the frame loop's updateSceneGraph merges it, the
// loop turning every 0.2 ms). Counters: tiles per second, and the median and
// 99th percentile of request-to-attach latency in milliseconds. No drawing
// (the drawn flight is kyPagingFlightBench.cpp). Each side pages the tiles in
// once untimed first: the process's first touch of tile memory (page faults
// that cost several times a load's work) would otherwise fall on whichever
// side runs first, and the other would reuse the memory it freed. Our loader
// threads run at normal priority (boosted), as the peer's do.
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderInfoInterface.h"
#include "kyDynamicLoaderManager.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyRefPointer.h"
#include "paging/kyPagingBenchSupport.h"

#include <benchmark/benchmark.h>

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osgDB/DatabasePager>
#include <osgDB/WriteFile>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPagingGrid = 101;  // 100 x 100 quads: 20,000 triangles
constexpr int kPagingTiles = 64;
constexpr unsigned int kPagingThreads = 4;

typedef std::chrono::steady_clock PagingClock;

/// The tile files, written once per run into a temporary folder: 100 apart
/// on a grid 8 wide, each a 101 x 101 vertex mesh.
const kyPagingBench::TileFiles& pagingFiles()
{
    static const kyPagingBench::TileFiles files =
        kyPagingBench::writeTiles("kypagingbench", 8, 100.0, kPagingGrid, kPagingTiles);
    return files;
}

/// Notes when each loader's content is attached.
class PagingBenchSubscriber : public kyDynamicLoaderInfoInterface
{
public:
    void onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* /*node*/) override
    {
        if (state != KY_DYNAMIC_LOADED)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_attached.push_back({loader, PagingClock::now()});
        m_changed.notify_all();
    }
    void waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_attached.size() >= count; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<kyDynamicLoader*, PagingClock::time_point>> m_attached;
};

/// One page-in of every tile on our loader threads: the seconds it took;
/// the request-to-attach latencies appended to latencies.
double pagingOurPageIn(std::vector<double>& latencies)
{
    const kyPagingBench::TileFiles& files = pagingFiles();
    PagingBenchSubscriber subscriber;
    std::vector<kyRefPointer<kyDynamicLoader>> loaders;
    loaders.reserve(kPagingTiles);
    std::vector<PagingClock::time_point> requested(kPagingTiles);
    for (int tile = 0; tile < kPagingTiles; ++tile) {
        kyDynamicLoader* loader = new kyDynamicLoader(std::to_string(tile).c_str());
        loader->setNodeURL(files.kyd[static_cast<std::size_t>(tile)].c_str());
        loader->addSubscriber(&subscriber);
        loaders.emplace_back(loader);
    }
    const PagingClock::time_point start = PagingClock::now();
    for (int tile = 0; tile < kPagingTiles; ++tile) {
        requested[static_cast<std::size_t>(tile)] = PagingClock::now();
        loaders[static_cast<std::size_t>(tile)]->setLoadState(1);
    }
    subscriber.waitFor(kPagingTiles);
    const double seconds = std::chrono::duration<double>(PagingClock::now() - start).count();
    for (const auto& [loader, when] : subscriber.m_attached) {
        const int tile = std::atoi(loader->getName().getString());
        latencies.push_back(
            std::chrono::duration<double, std::milli>(when - requested[static_cast<std::size_t>(tile)]).count());
    }
    for (const kyRefPointer<kyDynamicLoader>& loader : loaders)
        loader->removeSubscriber(&subscriber);
    return seconds;
}

void BM_kyDynamicLoader_PageIn64Tiles(benchmark::State& state)
{
    kyDynamicLoaderManager::setNumberOfActiveLoaders(kPagingThreads);
    kyDynamicLoaderManager::startManager(0, true);
    kyDynamicLoader::boostLoaderWork();
    {
        std::vector<double> warmUp;
        pagingOurPageIn(warmUp);
    }
    std::vector<double> latencies;
    double seconds = 0.0;
    for (auto _ : state)
        seconds += pagingOurPageIn(latencies);
    kyDynamicLoaderManager::stopManager(0, true);
    kyDynamicLoader::unBoostLoaderWork();
    kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
    state.counters["tiles_per_s"] = seconds > 0 ? kPagingTiles * static_cast<double>(state.iterations()) / seconds : 0;
    state.counters["latency_median_ms"] = kyPagingBench::quantile(latencies, 0.5);
    state.counters["latency_p99_ms"] = kyPagingBench::quantile(latencies, 0.99);
}
BENCHMARK(BM_kyDynamicLoader_PageIn64Tiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

/// One page-in of every tile through a fresh DatabasePager: the seconds it
/// took; the request-to-attach latencies appended to latencies.
double pagingPeerPageIn(std::vector<double>& latencies)
{
    const kyPagingBench::TileFiles& files = pagingFiles();
    osg::ref_ptr<osgDB::DatabasePager> pager = new osgDB::DatabasePager;
    pager->setUpThreads(kPagingThreads, 0);
    osg::ref_ptr<osg::Group> root = new osg::Group;
    std::vector<osg::ref_ptr<osg::Group>> parents;
    std::vector<osg::ref_ptr<osg::Referenced>> requests(kPagingTiles);
    std::vector<PagingClock::time_point> requested(kPagingTiles);
    std::vector<bool> done(kPagingTiles, false);
    for (int tile = 0; tile < kPagingTiles; ++tile) {
        parents.push_back(new osg::Group);
        root->addChild(parents.back().get());
    }
    osg::ref_ptr<osg::FrameStamp> frame = new osg::FrameStamp;
    unsigned int frameNumber = 0;
    int attached = 0;
    const PagingClock::time_point start = PagingClock::now();
    while (attached < kPagingTiles) {
        frame->setFrameNumber(frameNumber++);
        frame->setReferenceTime(std::chrono::duration<double>(PagingClock::now() - start).count());
        pager->signalBeginFrame(frame.get());
        for (int tile = 0; tile < kPagingTiles; ++tile) {
            if (done[static_cast<std::size_t>(tile)])
                continue;
            osg::NodePath path{root.get(), parents[static_cast<std::size_t>(tile)].get()};
            if (frameNumber == 1)
                requested[static_cast<std::size_t>(tile)] = PagingClock::now();
            pager->requestNodeFile(files.osgb[static_cast<std::size_t>(tile)], path, 0.0f, frame.get(),
                                   requests[static_cast<std::size_t>(tile)], nullptr);
        }
        pager->signalEndFrame();
        pager->updateSceneGraph(*frame);
        const PagingClock::time_point now = PagingClock::now();
        for (int tile = 0; tile < kPagingTiles; ++tile) {
            if (done[static_cast<std::size_t>(tile)] || parents[static_cast<std::size_t>(tile)]->getNumChildren() == 0)
                continue;
            done[static_cast<std::size_t>(tile)] = true;
            ++attached;
            latencies.push_back(
                std::chrono::duration<double, std::milli>(now - requested[static_cast<std::size_t>(tile)]).count());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = std::chrono::duration<double>(PagingClock::now() - start).count();
    pager->cancel();
    return seconds;
}

void BM_osgDatabasePager_PageIn64Tiles(benchmark::State& state)
{
    {
        std::vector<double> warmUp;
        pagingPeerPageIn(warmUp);
    }
    std::vector<double> latencies;
    double seconds = 0.0;
    for (auto _ : state)
        seconds += pagingPeerPageIn(latencies);
    state.counters["tiles_per_s"] = seconds > 0 ? kPagingTiles * static_cast<double>(state.iterations()) / seconds : 0;
    state.counters["latency_median_ms"] = kyPagingBench::quantile(latencies, 0.5);
    state.counters["latency_p99_ms"] = kyPagingBench::quantile(latencies, 0.99);
}
BENCHMARK(BM_osgDatabasePager_PageIn64Tiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
