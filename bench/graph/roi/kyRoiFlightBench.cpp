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
#include "kyDynamicLoaderManager.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyNodeLock.h"
#include "kyRefPointer.h"
#include "kyRoi.h"
#include "kyRoiNode.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"
#include "paging/kyPagingBenchSupport.h"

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

typedef kyPagingBench::Clock FlightClock;
typedef kyPagingBench::FlightRecord FlightRecord;
typedef kyPagingBench::AttachTimes FlightAttachTimes;

/// The grid, tiles wanted within the load distance (the eye on the ground).
const kyPagingBench::FlightGrid kFlightGrid{kFlightSide, kFlightSpacing, kFlightLoad, 0.0};

double flightCenter(int index)
{
    return kFlightGrid.centre(index);
}

/// The eye of frame f: a diagonal across the grid.
void flightEye(int frame, double& x, double& y)
{
    const double t = static_cast<double>(frame) / (kFlightFrames - 1);
    x = 50.0 + t * (kFlightSide * kFlightSpacing - 100.0);
    y = 150.0 + t * (kFlightSide * kFlightSpacing - 300.0);
}

const kyPagingBench::TileFiles& flightFiles()
{
    static const kyPagingBench::TileFiles files =
        kyPagingBench::writeTiles("kyroiflight", kFlightSide, kFlightSpacing, kFlightMesh, kFlightTiles);
    return files;
}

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
    const kyPagingBench::TileFiles& files = flightFiles();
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
    kyPagingBench::fly(record, kFlightFrames, kFlightPeriod, flightEye, [&](int frame, double ex, double ey) {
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
    });
}

void BM_kyRoi_Flight16x16(benchmark::State& state)
{
    kyDynamicLoaderManager::setNumberOfActiveLoaders(kFlightThreads);
    kyDynamicLoaderManager::startManager(0, true);
    // At normal priority, as the peer's threads run.
    kyDynamicLoader::boostLoaderWork();
    FlightAttachTimes attachTimes;
    {
        FlightRecord warmUp(kFlightGrid);
        roiOurFlight(warmUp, attachTimes);
    }
    FlightRecord record(kFlightGrid);
    for (auto _ : state)
        roiOurFlight(record, attachTimes);
    kyDynamicLoaderManager::stopManager(0, true);
    kyDynamicLoader::unBoostLoaderWork();
    kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
    record.report(state, "us", 1.0, 4.0);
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
    const kyPagingBench::TileFiles& files = flightFiles();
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
    kyPagingBench::fly(record, kFlightFrames, kFlightPeriod, flightEye, [&](int frame, double ex, double ey) {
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
    });
    pager->cancel();
}

void BM_osgPagedLOD_Flight16x16(benchmark::State& state)
{
    {
        FlightRecord warmUp(kFlightGrid);
        roiPeerFlight(warmUp);
    }
    FlightRecord record(kFlightGrid);
    for (auto _ : state)
        roiPeerFlight(record);
    record.report(state, "us", 1.0, 4.0);
}
BENCHMARK(BM_osgPagedLOD_Flight16x16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
