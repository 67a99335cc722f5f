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
// merged tiles (mean and longest per call).
#include "kyContext.h"
#include "kyDbLibrary.h"
#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderGlobalInfoInterface.h"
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
#include <map>
#include <mutex>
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

typedef std::chrono::steady_clock DrawnClock;

double drawnCenter(int index)
{
    return index * kDrawnSpacing + kDrawnSpacing / 2;
}

/// The eye of frame f: a diagonal across the grid, kDrawnHeight up.
void drawnEye(int frame, double& x, double& y)
{
    const double t = static_cast<double>(frame) / (kDrawnFrames - 1);
    x = 150.0 + t * (kDrawnSide * kDrawnSpacing - 300.0);
    y = 250.0 + t * (kDrawnSide * kDrawnSpacing - 500.0);
}

struct DrawnFiles
{
    std::string folder;
    std::vector<std::string> kyd;
    std::vector<std::string> osgb;
};

const DrawnFiles& drawnFiles()
{
    static const DrawnFiles files = [] {
        kyInitializeDbManagers();
        DrawnFiles made;
        std::string pattern = (std::filesystem::temp_directory_path() / "kypagingflight-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back(0);
        made.folder = ::mkdtemp(buffer.data()) ? buffer.data() : "";
        const float step = static_cast<float>(kDrawnSpacing / (kDrawnMesh - 1));
        kyArray<unsigned int> indices(static_cast<unsigned int>((kDrawnMesh - 1) * (kDrawnMesh - 1) * 6));
        osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
        unsigned int at = 0;
        for (int j = 0; j + 1 < kDrawnMesh; ++j)
            for (int i = 0; i + 1 < kDrawnMesh; ++i) {
                const unsigned int a = static_cast<unsigned int>(j * kDrawnMesh + i);
                const unsigned int b = a + kDrawnMesh;
                for (unsigned int v : {a, a + 1, b, a + 1, b + 1, b}) {
                    indices[at++] = v;
                    triangles->push_back(v);
                }
            }
        for (int tile = 0; tile < kDrawnTiles; ++tile) {
            const double ox = (tile % kDrawnSide) * kDrawnSpacing;
            const double oy = (tile / kDrawnSide) * kDrawnSpacing;
            kyArray<kyVec3> coordinates(kDrawnMesh * kDrawnMesh);
            osg::ref_ptr<osg::Vec3Array> peerCoordinates = new osg::Vec3Array;
            for (int j = 0; j < kDrawnMesh; ++j)
                for (int i = 0; i < kDrawnMesh; ++i) {
                    const float x = static_cast<float>(ox) + i * step;
                    const float y = static_cast<float>(oy) + j * step;
                    const float z = 0.5f * static_cast<float>((i * 7 + j * 13 + tile) % 11);
                    coordinates[static_cast<unsigned int>(j * kDrawnMesh + i)] = kyVec3(x, y, z);
                    peerCoordinates->push_back(osg::Vec3(x, y, z));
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
            peerGeometry->setUseDisplayList(false);
            peerGeometry->setUseVertexBufferObjects(false);
            peerGeometry->setVertexArray(peerCoordinates.get());
            peerGeometry->addPrimitiveSet(triangles.get());
            osg::ref_ptr<osg::Geode> geode = new osg::Geode;
            geode->addDrawable(peerGeometry.get());
            osgDB::writeNodeFile(*geode, base + ".osgb");
            made.kyd.push_back(base + ".kyd");
            made.osgb.push_back(base + ".osgb");
        }
        std::atexit([] { std::filesystem::remove_all(drawnFiles().folder); });
        return made;
    }();
    return files;
}

double drawnQuantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

/// Frame times and request-to-attach latencies of one flight.
struct DrawnRecord
{
    std::vector<double> frameMilliseconds;
    std::vector<double> attachMilliseconds;
    std::vector<DrawnClock::time_point> wanted = std::vector<DrawnClock::time_point>(kDrawnTiles);
    std::vector<bool> wasNear = std::vector<bool>(kDrawnTiles, false);
    std::vector<bool> pending = std::vector<bool>(kDrawnTiles, false);
    double flightSeconds = 0.0;

    /// A tile coming within range at this frame's start is wanted from now
    /// on (until attached).
    void want(double ex, double ey, DrawnClock::time_point now)
    {
        for (int tile = 0; tile < kDrawnTiles; ++tile) {
            const std::size_t k = static_cast<std::size_t>(tile);
            const double dx = drawnCenter(tile % kDrawnSide) - ex;
            const double dy = drawnCenter(tile / kDrawnSide) - ey;
            const bool near = dx * dx + dy * dy + kDrawnHeight * kDrawnHeight <= kDrawnRange * kDrawnRange;
            if (near && !wasNear[k]) {
                pending[k] = true;
                wanted[k] = now;
            }
            wasNear[k] = near;
        }
    }
    /// A wanted tile found attached: its latency, once per time it came near.
    void attached(int tile, DrawnClock::time_point when)
    {
        const std::size_t k = static_cast<std::size_t>(tile);
        if (!pending[k])
            return;
        pending[k] = false;
        // Content still attached from before it went out of range counts 0.
        attachMilliseconds.push_back(
            std::max(0.0, std::chrono::duration<double, std::milli>(when - wanted[k]).count()));
    }
    /// Waits for the frame's turn, places the eye and marks the wanted
    /// tiles; the frame's start.
    DrawnClock::time_point beginFrame(int frame, DrawnClock::time_point& next, double& ex, double& ey)
    {
        std::this_thread::sleep_until(next);
        next = std::max(next + kDrawnPeriod, DrawnClock::now());
        drawnEye(frame, ex, ey);
        const DrawnClock::time_point start = DrawnClock::now();
        want(ex, ey, start);
        return start;
    }
    void report(benchmark::State& state) const
    {
        const double median = drawnQuantile(frameMilliseconds, 0.5);
        state.counters["frame_p50_ms"] = median;
        state.counters["frame_p99_ms"] = drawnQuantile(frameMilliseconds, 0.99);
        state.counters["frame_max_ms"] = drawnQuantile(frameMilliseconds, 1.0);
        state.counters["spikes"] = static_cast<double>(
            std::count_if(frameMilliseconds.begin(), frameMilliseconds.end(), [&](double t) { return t > 2 * median; }));
        state.counters["attach_p50_ms"] = drawnQuantile(attachMilliseconds, 0.5);
        state.counters["attach_p99_ms"] = drawnQuantile(attachMilliseconds, 0.99);
        state.counters["attached"] = static_cast<double>(attachMilliseconds.size());
        state.counters["tiles_per_s"] =
            flightSeconds > 0 ? static_cast<double>(attachMilliseconds.size()) / flightSeconds : 0.0;
    }
};

// --- Ours ----------------------------------------------------------------------------------

/// When each loader's content was attached (told on the loader thread).
class DrawnAttachTimes : public kyDynamicLoaderGlobalInfoInterface
{
public:
    void onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode*) override
    {
        if (state != KY_DYNAMIC_LOADED)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_when[loader] = DrawnClock::now();
    }
    DrawnClock::time_point when(kyDynamicLoader* loader)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_when.find(loader);
        return found == m_when.end() ? DrawnClock::now() : found->second;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_when.clear();
    }

private:
    std::mutex m_mutex;
    std::map<kyDynamicLoader*, DrawnClock::time_point> m_when;
};

/// One flight of frames over a fresh scene of loaders, drawn by renderer,
/// into record.
void drawnOurFlight(kyTestSupport::MesaFrameRenderer* renderer, int frames, DrawnRecord& record,
                    DrawnAttachTimes& attachTimes)
{
    const DrawnFiles& files = drawnFiles();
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
    const DrawnClock::time_point begin = DrawnClock::now();
    DrawnClock::time_point next = begin;
    for (int frame = 0; frame < frames; ++frame) {
        double ex = 0;
        double ey = 0;
        const DrawnClock::time_point start = record.beginFrame(frame, next, ex, ey);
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
        record.frameMilliseconds.push_back(std::chrono::duration<double, std::milli>(DrawnClock::now() - start).count());
    }
    record.flightSeconds += std::chrono::duration<double>(DrawnClock::now() - begin).count();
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
        DrawnRecord warmUp;
        drawnOurFlight(renderer.get(), kDrawnWarmUpFrames, warmUp, attachTimes);
    }
    DrawnRecord record;
    for (auto _ : state)
        drawnOurFlight(renderer.get(), kDrawnFrames, record, attachTimes);
    state.counters["hold_count"] = kyDynamicLoader::getAttachHoldCount();
    state.counters["hold_mean_us"] = kyDynamicLoader::getAvgAttachHold() * 1e6;
    state.counters["hold_max_us"] = kyDynamicLoader::getMaxAttachHold() * 1e6;
    kyDynamicLoaderManager::stopManager(0, true);
    kyDynamicLoader::unBoostLoaderWork();
    kyDynamicLoaderManager::setNumberOfActiveLoaders(1);
    record.report(state);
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
    const DrawnFiles& files = drawnFiles();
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
    const DrawnClock::time_point begin = DrawnClock::now();
    DrawnClock::time_point next = begin;
    for (int frame = 0; frame < frames; ++frame) {
        double ex = 0;
        double ey = 0;
        const DrawnClock::time_point start = record.beginFrame(frame, next, ex, ey);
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
        record.frameMilliseconds.push_back(std::chrono::duration<double, std::milli>(DrawnClock::now() - start).count());
    }
    record.flightSeconds += std::chrono::duration<double>(DrawnClock::now() - begin).count();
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
        DrawnRecord warmUp;
        std::vector<double> merges;
        drawnPeerFlight(kDrawnWarmUpFrames, warmUp, merges);
    }
    DrawnRecord record;
    std::vector<double> merges;
    for (auto _ : state)
        drawnPeerFlight(kDrawnFrames, record, merges);
    record.report(state);
    double sum = 0.0;
    for (double merge : merges)
        sum += merge;
    state.counters["hold_count"] = static_cast<double>(merges.size());
    state.counters["hold_mean_us"] = merges.empty() ? 0.0 : sum / static_cast<double>(merges.size());
    state.counters["hold_max_us"] = drawnQuantile(merges, 1.0);
    surface.close();
}
BENCHMARK(BM_osgDatabasePager_DrawnFlight32x32)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
