// The drawn paging flight: a 32 x 32 grid of tiles 100 apart, each of 20,000
// triangles (a 100 x 100 quad mesh), written by the benchmark as kyd files
// for us and osgb files (through osgDB) for the peer. A camera 120 above the
// ground looking straight down (90 degrees both ways, near 1, far 1000)
// flies one diagonal across the grid in 600 frames, at most one frame every
// 16 ms; every tile is wanted while the eye is within 200 of its centre.
// Both draw into a 256 x 256 offscreen EGL context on Mesa, each frame ended
// by glFinish, the tiles' triangles from client arrays. Each side flies the
// first 40 frames once untimed before its timed flight over fresh tiles.
//
// Ours: a kyLod per tile (centre at the tile's centre, level 0 from 0 to 200)
// over a load-on-access kyDynamicLoader, rendered by the render base under
// the render hold of the node lock; four loader threads at normal priority
// (boosted) load and attach the tiles, and drop those not traversed for 10
// renders. The peer: OpenSceneGraph's viewer embedded in the same kind of
// context (osgViewer::GraphicsWindowEmbedded), a PagedLOD per tile with the
// same centre and range, its DatabasePager with four threads merging in the
// frame's update and expiring every PagedLOD not traversed (a target of 0).
//
// Counters: frame time median, 99th percentile and maximum in milliseconds,
// spikes (frames over twice the median), request-to-attach latency median
// and 99th percentile in milliseconds (from the start of the frame in which
// a tile came within 200 to its attachment: ours as the loader thread tells
// it, the peer's at the end of the update whose merge attached it), tiles
// attached per second of flight, and the time the scene is held for
// attaching: ours the loader threads' edit holds that attached tiles (mean
// and longest per hold), the peer's the pager's updateSceneGraph calls that
// merged tiles (mean and longest per call). Ours also splits the latency:
// queued to loading (the loader thread taking the request up, which needs
// the edit hold) and loading to loaded (the load and the attach, which waits
// for the edit hold again), medians and 99th percentiles.
#include "kyContext.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderManager.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGroup.h"
#include "kyLod.h"
#include "kyMesaFrameSurface.h"
#include "kyNodeLock.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "paging/kyPagingBenchSupport.h"

#include <benchmark/benchmark.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/PagedLOD>
#include <osgDB/DatabasePager>
#include <osgDB/WriteFile>
#include <osgViewer/Viewer>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDrawnSide = 32;
constexpr int kDrawnTiles = kDrawnSide * kDrawnSide;
constexpr int kDrawnMesh = 101;  // 100 x 100 quads: 20,000 triangles
constexpr double kDrawnSpacing = 100.0;
constexpr double kDrawnRange = 200.0;
constexpr double kDrawnHeight = 120.0;
constexpr int kDrawnFrames = 600;
/// The untimed flight before the timed one, the same for both sides: the
/// first tiles paged in and drawn, so that neither pays the process's first
/// touch of tile memory nor the driver's first compilations in the timed
/// flight (whichever side runs first would pay them for both).
constexpr int kDrawnWarmUpFrames = 40;
constexpr auto kDrawnPeriod = std::chrono::milliseconds(16);
constexpr unsigned int kDrawnThreads = 4;
constexpr unsigned int kDrawnSize = 256;

typedef kyPagingBench::Clock DrawnClock;
typedef kyPagingBench::FlightRecord DrawnRecord;
typedef kyPagingBench::AttachTimes DrawnAttachTimes;

const kyPagingBench::FlightGrid kDrawnGrid{kDrawnSide, kDrawnSpacing, kDrawnRange, kDrawnHeight};

double drawnCenter(int index)
{
    return kDrawnGrid.centre(index);
}

/// The eye of frame f: a diagonal across the grid, kDrawnHeight up.
void drawnEye(int frame, double& x, double& y)
{
    const double t = static_cast<double>(frame) / (kDrawnFrames - 1);
    x = 150.0 + t * (kDrawnSide * kDrawnSpacing - 300.0);
    y = 250.0 + t * (kDrawnSide * kDrawnSpacing - 500.0);
}

const kyPagingBench::TileFiles& drawnFiles()
{
    static const kyPagingBench::TileFiles files =
        kyPagingBench::writeTiles("kypagingflight", kDrawnSide, kDrawnSpacing, kDrawnMesh, kDrawnTiles);
    return files;
}

// --- Ours ----------------------------------------------------------------------------------

/// One flight of frames over a fresh scene of loaders, drawn by renderer,
/// into record.
void drawnOurFlight(kyTestSupport::MesaFrameRenderer* renderer, int frames, DrawnRecord& record,
                    DrawnAttachTimes& attachTimes)
{
    const kyPagingBench::TileFiles& files = drawnFiles();
    attachTimes.clear();
    kyRefPointer<kyScene> scene(new kyScene);
    std::vector<kyDynamicLoader*> loaders;
    for (int tile = 0; tile < kDrawnTiles; ++tile) {
        const float cx = static_cast<float>(drawnCenter(tile % kDrawnSide));
        const float cy = static_cast<float>(drawnCenter(tile / kDrawnSide));
        kyLod* lod = new kyLod;
        lod->setCenter(cx, cy, 0.0f);
        lod->setGenericLOD(1, 0.0f, static_cast<float>(kDrawnRange), 0.0f, 0.0f);
        kyDynamicLoader* loader = new kyDynamicLoader(std::to_string(tile).c_str());
        loader->setNodeURL(files.kyd[static_cast<std::size_t>(tile)].c_str());
        loader->setLoadOnAccess(true);
        // Entered whatever its (empty) sphere until its content brings a
        // sphere of its own; every tile in range is in view anyway.
        loader->setForceLocalIncludeBoundary(true);
        loader->setClearForceLocalInclude(true);
        lod->setForceLocalIncludeBoundary(true);
        lod->addNode(loader);
        scene->addNode(lod);
        loaders.push_back(loader);
    }
    // The scene's sphere grows with the loaded tiles: entered whatever it is.
    scene->setForceLocalIncludeBoundary(true);
    scene->updateNodeData(false);
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setNearClipPlane(1.0f);
    camera->setFarClipPlane(1000.0f);
    camera->setVerticalFOV(90.0f);
    camera->setHorizontalFOV(90.0f);
    camera->setScene(scene.get());
    renderer->setCamera(kyRefPointer<kyCamera>(camera.get()));
    kyContext* context = renderer->getContext();
    kyRenderAction action;
    kyDynamicLoader::resetAttachHold();
    kyPagingBench::fly(record, frames, kDrawnPeriod, drawnEye, [&](int, double ex, double ey) {
        camera->setPosition(ex, ey, kDrawnHeight);
        kyNodeLock::waitLockRender();
        renderer->render(context, kDrawnSize, kDrawnSize, kDrawnSize, &action);
        kyNodeLock::unLock();
        kyGraphicsAbstractionLayer::imp_kyFinish();
        // Attached on a loader thread: the time it was told.
        for (int tile = 0; tile < kDrawnTiles; ++tile) {
            kyDynamicLoader* loader = loaders[static_cast<std::size_t>(tile)];
            if (record.pending[static_cast<std::size_t>(tile)] && loader->isLoaded())
                record.attached(tile, attachTimes.when(loader));
        }
    });
    renderer->setCamera(kyRefPointer<kyCamera>());
}

void BM_kyDynamicLoader_DrawnFlight32x32(benchmark::State& state)
{
    kyRefPointer<kyTestSupport::MesaFrameRenderer> renderer(new kyTestSupport::MesaFrameRenderer);
    kyTestSupport::MesaFrameSurface surface;
    if (!surface.open(renderer->getContext(), kDrawnSize)) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    kyDynamicLoaderManager::setNumberOfActiveLoaders(kDrawnThreads);
    kyDynamicLoaderManager::startManager(0, true);
    // At normal priority, as the peer's threads run.
    kyDynamicLoader::boostLoaderWork();
    DrawnAttachTimes attachTimes;
    {
        DrawnRecord warmUp(kDrawnGrid);
        drawnOurFlight(renderer.get(), kDrawnWarmUpFrames, warmUp, attachTimes);
    }
    attachTimes.clear(true);
    DrawnRecord record(kDrawnGrid);
    for (auto _ : state)
        drawnOurFlight(renderer.get(), kDrawnFrames, record, attachTimes);
    attachTimes.report(state);
    state.counters["hold_count"] = kyDynamicLoader::getAttachHoldCount();
    state.counters["hold_mean_us"] = kyDynamicLoader::getAvgAttachHold() * 1e6;
    state.counters["hold_max_us"] = kyDynamicLoader::getMaxAttachHold() * 1e6;
    kyDynamicLoaderManager::stopManager(0, true);
    kyDynamicLoader::unBoostLoaderWork();
    kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
    record.report(state, "ms", 1e-3, 2.0);
    surface.close();
}
BENCHMARK(BM_kyDynamicLoader_DrawnFlight32x32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// --- The peer ---------------------------------------------------------------------------

/// The pager with its merges timed: the updateSceneGraph calls that found
/// loaded tiles waiting.
class DrawnTimedPager : public osgDB::DatabasePager
{
public:
    void updateSceneGraph(const osg::FrameStamp& frameStamp) override
    {
        const unsigned int waiting = getDataToMergeListSize();
        const DrawnClock::time_point start = DrawnClock::now();
        osgDB::DatabasePager::updateSceneGraph(frameStamp);
        if (waiting > 0)
            m_merges.push_back(std::chrono::duration<double, std::micro>(DrawnClock::now() - start).count());
    }

    std::vector<double> m_merges;
};

/// One flight of frames over a fresh PagedLOD scene under a fresh viewer
/// and pager, drawn in the current context, into record; the merge times
/// into merges.
void drawnPeerFlight(int frames, DrawnRecord& record, std::vector<double>& merges)
{
    const kyPagingBench::TileFiles& files = drawnFiles();
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    std::vector<osg::ref_ptr<osg::PagedLOD>> tiles;
    for (int tile = 0; tile < kDrawnTiles; ++tile) {
        osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
        lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
        lod->setCenter(osg::Vec3(static_cast<float>(drawnCenter(tile % kDrawnSide)),
                                 static_cast<float>(drawnCenter(tile / kDrawnSide)), 0.0f));
        lod->setRadius(75.0f);
        lod->setFileName(0, files.osgb[static_cast<std::size_t>(tile)]);
        lod->setRange(0, 0.0f, static_cast<float>(kDrawnRange));
        root->addChild(lod.get());
        tiles.push_back(lod);
    }
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setUpViewerAsEmbeddedInWindow(0, 0, kDrawnSize, kDrawnSize);
    viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    // Realize would pin this thread to processor 0; the peer runs unpinned like ours.
    viewer->setUseConfigureAffinity(false);
    osg::ref_ptr<DrawnTimedPager> pager = new DrawnTimedPager;
    pager->setUpThreads(kDrawnThreads, 0);
    pager->setTargetMaximumNumberOfPageLOD(0);
    viewer->setDatabasePager(pager.get());
    viewer->setSceneData(root.get());
    viewer->getCamera()->setProjectionMatrixAsPerspective(90.0, 1.0, 1.0, 1000.0);
    viewer->getCamera()->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    // Ours culls by the frustum alone: so does the peer here.
    viewer->getCamera()->setCullingMode(osg::CullSettings::VIEW_FRUSTUM_CULLING);
    viewer->getCamera()->setClearColor(osg::Vec4(0, 0, 0, 1));
    viewer->realize();
    kyPagingBench::fly(record, frames, kDrawnPeriod, drawnEye, [&](int, double ex, double ey) {
        viewer->getCamera()->setViewMatrix(osg::Matrix::translate(-ex, -ey, -kDrawnHeight));
        viewer->advance();
        viewer->eventTraversal();
        viewer->updateTraversal();
        const DrawnClock::time_point merged = DrawnClock::now();
        for (int tile = 0; tile < kDrawnTiles; ++tile)
            if (record.pending[static_cast<std::size_t>(tile)] &&
                tiles[static_cast<std::size_t>(tile)]->getNumChildren() > 0)
                record.attached(tile, merged);
        viewer->renderingTraversals();
        kyGraphicsAbstractionLayer::imp_kyFinish();
    });
    pager->cancel();
    merges.insert(merges.end(), pager->m_merges.begin(), pager->m_merges.end());
}

void BM_osgDatabasePager_DrawnFlight32x32(benchmark::State& state)
{
    kyRefPointer<kyTestSupport::MesaFrameRenderer> renderer(new kyTestSupport::MesaFrameRenderer);
    kyTestSupport::MesaFrameSurface surface;
    if (!surface.open(renderer->getContext(), kDrawnSize)) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    {
        DrawnRecord warmUp(kDrawnGrid);
        std::vector<double> merges;
        drawnPeerFlight(kDrawnWarmUpFrames, warmUp, merges);
    }
    DrawnRecord record(kDrawnGrid);
    std::vector<double> merges;
    for (auto _ : state)
        drawnPeerFlight(kDrawnFrames, record, merges);
    record.report(state, "ms", 1e-3, 2.0);
    double sum = 0.0;
    for (double merge : merges)
        sum += merge;
    state.counters["hold_count"] = static_cast<double>(merges.size());
    state.counters["hold_mean_us"] = merges.empty() ? 0.0 : sum / static_cast<double>(merges.size());
    state.counters["hold_max_us"] = kyPagingBench::quantile(merges, 1.0);
    surface.close();
}
BENCHMARK(BM_osgDatabasePager_DrawnFlight32x32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
