// The paging flight: a 16 x 16 grid of tiles 100 apart (each 800 triangles,
// written by the benchmark as kyd files for us and osgb files for the peer),
// flown over in 400 frames 4 ms apart along a diagonal, tiles wanted within
// 150 of the eye. Ours: a kyRoi of 256 regions (load distance 150, purge 200,
// purge delay 0.1 s, context time forced to the frame's) traversed by a
// transform walk under the render hold each frame, four loader threads at
// normal priority (boosted) attaching under the edit hold. The peer: 256 PagedLOD nodes (range 0 to
// 150) under OpenSceneGraph's DatabasePager with four threads, a cull-type
// visitor each frame and the pager's merge (updateSceneGraph) in the frame,
// expiring everything not traversed (target of 0 PagedLODs). Counters: frame
// time 50th, 99th percentile and maximum in microseconds, spikes (frames
// over four times the median), and request-to-attach latency (from the start
// of the frame in which a tile came within 150 to its attachment: ours as a
// loader thread tells it, the peer's at the end of the frame whose merge
// attached it) 50th and 99th percentile in milliseconds. No drawing in either.
// Each side flies once untimed first, so that neither pays the process's first
// touch of tile memory in its timed flights (whichever ran first would pay it
// for both).
#include "kyContext.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderGlobalInfoInterface.h"
#include "kyDynamicLoaderManager.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyNodeLock.h"
#include "kyRefPointer.h"
#include "kyRoi.h"
#include "kyRoiNode.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include <benchmark/benchmark.h>

#include <osg/FrameStamp>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/DatabasePager>
#include <osgDB/WriteFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFlightSide = 16;
constexpr int kFlightTiles = kFlightSide * kFlightSide;
constexpr int kFlightMesh = 21;  // 20 x 20 quads: 800 triangles
constexpr double kFlightSpacing = 100.0;
constexpr double kFlightLoad = 150.0;
constexpr int kFlightFrames = 400;
constexpr auto kFlightPeriod = std::chrono::milliseconds(4);
constexpr unsigned int kFlightThreads = 4;

typedef std::chrono::steady_clock FlightClock;

double flightCenter(int index)
{
    return index * kFlightSpacing + kFlightSpacing / 2;
}

/// The eye of frame f: a diagonal across the grid.
void flightEye(int frame, double& x, double& y)
{
    const double t = static_cast<double>(frame) / (kFlightFrames - 1);
    x = 50.0 + t * (kFlightSide * kFlightSpacing - 100.0);
    y = 150.0 + t * (kFlightSide * kFlightSpacing - 300.0);
}

struct FlightFiles
{
    std::string folder;
    std::vector<std::string> kyd;
    std::vector<std::string> osgb;
};

const FlightFiles& flightFiles()
{
    static const FlightFiles files = [] {
        kyInitializeDbManagers();
        FlightFiles made;
        std::string pattern = (std::filesystem::temp_directory_path() / "kyroiflight-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        made.folder = ::mkdtemp(buffer.data()) ? buffer.data() : "";
        for (int tile = 0; tile < kFlightTiles; ++tile) {
            const double ox = (tile % kFlightSide) * kFlightSpacing;
            const double oy = (tile / kFlightSide) * kFlightSpacing;
            const float step = static_cast<float>(kFlightSpacing / (kFlightMesh - 1));
            kyArray<kyVec3> coordinates(kFlightMesh * kFlightMesh);
            osg::ref_ptr<osg::Vec3Array> peerCoordinates = new osg::Vec3Array;
            for (int j = 0; j < kFlightMesh; ++j)
                for (int i = 0; i < kFlightMesh; ++i) {
                    const float x = static_cast<float>(ox) + i * step;
                    const float y = static_cast<float>(oy) + j * step;
                    const float z = 0.5f * static_cast<float>((i * 7 + j * 13 + tile) % 11);
                    coordinates[static_cast<unsigned int>(j * kFlightMesh + i)] = kyVec3(x, y, z);
                    peerCoordinates->push_back(osg::Vec3(x, y, z));
                }
            kyArray<unsigned int> indices(static_cast<unsigned int>((kFlightMesh - 1) * (kFlightMesh - 1) * 6));
            osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
            unsigned int at = 0;
            for (int j = 0; j + 1 < kFlightMesh; ++j)
                for (int i = 0; i + 1 < kFlightMesh; ++i) {
                    const unsigned int a = static_cast<unsigned int>(j * kFlightMesh + i);
                    const unsigned int b = a + kFlightMesh;
                    for (unsigned int v : {a, a + 1, b, a + 1, b + 1, b}) {
                        indices[at++] = v;
                        triangles->push_back(v);
                    }
                }
            const std::string base = made.folder + "/tile" + std::to_string(tile);
            kyGeometry* geometry = new kyGeometry;
            geometry->setGeoPrimType(KY_PRIM_TRIS);
            geometry->setCoordinateArray(coordinates);
            geometry->setIndexArray(indices);
            kyRefPointer<kyGroup> ours(new kyGroup(("tile" + std::to_string(tile)).c_str()));
            ours->addNode(geometry);
            kyDbManager::saveDB(ours.get(), (base + ".kyd").c_str(), kyString(), 0x8, 0, kyString());
            osg::ref_ptr<osg::Geometry> peerGeometry = new osg::Geometry;
            peerGeometry->setVertexArray(peerCoordinates.get());
            peerGeometry->addPrimitiveSet(triangles.get());
            osg::ref_ptr<osg::Geode> geode = new osg::Geode;
            geode->addDrawable(peerGeometry.get());
            osgDB::writeNodeFile(*geode, base + ".osgb");
            made.kyd.push_back(base + ".kyd");
            made.osgb.push_back(base + ".osgb");
        }
        std::atexit([] { std::filesystem::remove_all(flightFiles().folder); });
        return made;
    }();
    return files;
}

double flightQuantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

/// Frame times and request-to-attach latencies of one flight.
struct FlightRecord
{
    std::vector<double> frameMicroseconds;
    std::vector<double> attachMilliseconds;
    std::vector<FlightClock::time_point> wanted = std::vector<FlightClock::time_point>(kFlightTiles);
    std::vector<bool> wasNear = std::vector<bool>(kFlightTiles, false);
    std::vector<bool> pending = std::vector<bool>(kFlightTiles, false);

    /// A tile coming within the load distance at this frame's start is
    /// wanted from now on (until attached).
    void want(double ex, double ey, FlightClock::time_point now)
    {
        for (int tile = 0; tile < kFlightTiles; ++tile) {
            const std::size_t k = static_cast<std::size_t>(tile);
            const double dx = flightCenter(tile % kFlightSide) - ex;
            const double dy = flightCenter(tile / kFlightSide) - ey;
            const bool near = dx * dx + dy * dy <= kFlightLoad * kFlightLoad;
            if (near && !wasNear[k]) {
                pending[k] = true;
                wanted[k] = now;
            }
            wasNear[k] = near;
        }
    }
    /// A wanted tile found attached: its latency, once per time it came near.
    void attached(int tile, FlightClock::time_point now)
    {
        const std::size_t k = static_cast<std::size_t>(tile);
        if (!pending[k])
            return;
        pending[k] = false;
        // Content still attached from before it went out of range counts 0.
        attachMilliseconds.push_back(
            std::max(0.0, std::chrono::duration<double, std::milli>(now - wanted[k]).count()));
    }
    /// Waits for the frame's turn (next moves one period on), places the eye
    /// and marks the wanted tiles; the frame's start.
    FlightClock::time_point beginFrame(int frame, FlightClock::time_point& next, double& ex, double& ey)
    {
        std::this_thread::sleep_until(next);
        next += kFlightPeriod;
        flightEye(frame, ex, ey);
        const FlightClock::time_point start = FlightClock::now();
        want(ex, ey, start);
        return start;
    }
    /// A new flight starts with nothing near.
    void restart()
    {
        std::fill(wasNear.begin(), wasNear.end(), false);
        std::fill(pending.begin(), pending.end(), false);
    }
    void report(benchmark::State& state) const
    {
        const double median = flightQuantile(frameMicroseconds, 0.5);
        state.counters["frame_p50_us"] = median;
        state.counters["frame_p99_us"] = flightQuantile(frameMicroseconds, 0.99);
        state.counters["frame_max_us"] = flightQuantile(frameMicroseconds, 1.0);
        state.counters["spikes"] = static_cast<double>(
            std::count_if(frameMicroseconds.begin(), frameMicroseconds.end(), [&](double t) { return t > 4 * median; }));
        state.counters["attach_p50_ms"] = flightQuantile(attachMilliseconds, 0.5);
        state.counters["attach_p99_ms"] = flightQuantile(attachMilliseconds, 0.99);
        state.counters["attached"] = static_cast<double>(attachMilliseconds.size());
    }
};

/// When each loader's content was attached (told on the loader thread).
class FlightAttachTimes : public kyDynamicLoaderGlobalInfoInterface
{
public:
    void onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode*) override
    {
        if (state != KY_DYNAMIC_LOADED)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_when[loader] = FlightClock::now();
    }
    FlightClock::time_point when(kyDynamicLoader* loader)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_when.find(loader);
        return found == m_when.end() ? FlightClock::now() : found->second;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_when.clear();
    }

private:
    std::mutex m_mutex;
    std::map<kyDynamicLoader*, FlightClock::time_point> m_when;
};

class FlightWalk : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
};

/// One flight over a fresh region of interest into record.
void roiOurFlight(FlightRecord& record, FlightAttachTimes& attachTimes)
{
    const FlightFiles& files = flightFiles();
    record.restart();
    attachTimes.clear();
    kyRefPointer<kyRoi> roi(new kyRoi("flight"));
    roi->setPurgeDelayTime(0.1);
    std::vector<kyRoiNode*> regions;
    for (int tile = 0; tile < kFlightTiles; ++tile)
        regions.push_back(roi->addRoiNode(
            kyVec3_<double>(flightCenter(tile % kFlightSide), flightCenter(tile / kFlightSide), 0.0), kFlightLoad,
            kFlightLoad + 50.0, files.kyd[static_cast<std::size_t>(tile)].c_str(), 1));
    kyRefPointer<kyContext> context(new kyContext);
    FlightWalk walk;
    FlightClock::time_point next = FlightClock::now();
    for (int frame = 0; frame < kFlightFrames; ++frame) {
        double ex = 0;
        double ey = 0;
        const FlightClock::time_point start = record.beginFrame(frame, next, ex, ey);
        kyMatrix4& scene = context->getSceneTransform();
        scene.makeIdentity();
        scene[12] = static_cast<float>(-ex);
        scene[13] = static_cast<float>(-ey);
        kyTransform::resetIndex(context.get());
        context->setFrameTime(frame * 0.004);
        kyNodeLock::waitLockRender();
        walk.traverse(roi.get(), context.get());
        kyNodeLock::unLock();
        // Attached on a loader thread: the time it was told.
        for (int tile = 0; tile < kFlightTiles; ++tile) {
            kyDynamicLoader* loader = regions[static_cast<std::size_t>(tile)]->getLoader();
            if (loader->isLoaded())
                record.attached(tile, attachTimes.when(loader));
        }
        record.frameMicroseconds.push_back(std::chrono::duration<double, std::micro>(FlightClock::now() - start).count());
    }
}

void BM_kyRoi_Flight16x16(benchmark::State& state)
{
    kyDynamicLoaderManager::setNumberOfActiveLoaders(kFlightThreads);
    kyDynamicLoaderManager::startManager(0, true);
    // At normal priority, as the peer's threads run.
    kyDynamicLoader::boostLoaderWork();
    FlightAttachTimes attachTimes;
    {
        FlightRecord warmUp;
        roiOurFlight(warmUp, attachTimes);
    }
    FlightRecord record;
    for (auto _ : state)
        roiOurFlight(record, attachTimes);
    kyDynamicLoaderManager::stopManager(0, true);
    kyDynamicLoader::unBoostLoaderWork();
    kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
    record.report(state);
}
BENCHMARK(BM_kyRoi_Flight16x16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/// A cull-type visitor at the eye: PagedLOD asks it for distances and hands
/// its requests to the pager.
class FlightPeerVisitor : public osg::NodeVisitor
{
public:
    FlightPeerVisitor() : osg::NodeVisitor(CULL_VISITOR, TRAVERSE_ACTIVE_CHILDREN) {}
    osg::Vec3 getEyePoint() const override { return m_eye; }
    float getDistanceToViewPoint(const osg::Vec3& position, bool) const override { return (position - m_eye).length(); }
    osg::Vec3 m_eye;
};

/// One flight over a fresh PagedLOD scene under a fresh pager into record.
void roiPeerFlight(FlightRecord& record)
{
    const FlightFiles& files = flightFiles();
    record.restart();
    osg::ref_ptr<osgDB::DatabasePager> pager = new osgDB::DatabasePager;
    pager->setUpThreads(kFlightThreads, 0);
    pager->setTargetMaximumNumberOfPageLOD(0);
    osg::ref_ptr<osg::Group> root = new osg::Group;
    std::vector<osg::ref_ptr<osg::PagedLOD>> tiles;
    for (int tile = 0; tile < kFlightTiles; ++tile) {
        osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
        lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
        lod->setCenter(osg::Vec3(static_cast<float>(flightCenter(tile % kFlightSide)),
                                 static_cast<float>(flightCenter(tile / kFlightSide)), 0.0f));
        lod->setRadius(75.0f);
        lod->setFileName(0, files.osgb[static_cast<std::size_t>(tile)]);
        lod->setRange(0, 0.0f, static_cast<float>(kFlightLoad));
        root->addChild(lod.get());
        tiles.push_back(lod);
    }
    pager->registerPagedLODs(root.get());
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    FlightPeerVisitor visitor;
    visitor.setDatabaseRequestHandler(pager.get());
    visitor.setFrameStamp(stamp.get());
    FlightClock::time_point next = FlightClock::now();
    for (int frame = 0; frame < kFlightFrames; ++frame) {
        double ex = 0;
        double ey = 0;
        const FlightClock::time_point start = record.beginFrame(frame, next, ex, ey);
        stamp->setFrameNumber(static_cast<unsigned int>(frame));
        stamp->setReferenceTime(frame * 0.004);
        stamp->setSimulationTime(frame * 0.004);
        visitor.m_eye = osg::Vec3(static_cast<float>(ex), static_cast<float>(ey), 0.0f);
        pager->signalBeginFrame(stamp.get());
        root->accept(visitor);
        pager->signalEndFrame();
        pager->updateSceneGraph(*stamp);
        for (int tile = 0; tile < kFlightTiles; ++tile)
            if (tiles[static_cast<std::size_t>(tile)]->getNumChildren() > 0)
                record.attached(tile, FlightClock::now());
        record.frameMicroseconds.push_back(std::chrono::duration<double, std::micro>(FlightClock::now() - start).count());
    }
    pager->cancel();
}

void BM_osgPagedLOD_Flight16x16(benchmark::State& state)
{
    {
        FlightRecord warmUp;
        roiPeerFlight(warmUp);
    }
    FlightRecord record;
    for (auto _ : state)
        roiPeerFlight(record);
    record.report(state);
}
BENCHMARK(BM_osgPagedLOD_Flight16x16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
