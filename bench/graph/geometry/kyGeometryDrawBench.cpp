// Drawing 10^4 indexed geometries of the same small grid mesh (16 vertices,
// 18 triangles, per-vertex normals, one state) as whole frames, warm (buffers
// built and lists compiled before timing), on Mesa's software renderer in an
// offscreen EGL context of 64 x 64 pixels, each frame ended by glFinish:
// ours through the render base and render action (cull, record, draw) from
// buffer objects, display lists and client arrays; OpenSceneGraph's viewer
// embedded in the same kind of context (osgViewer::GraphicsWindowEmbedded)
// drawing the same meshes from buffer objects. Also ours over the recording
// graphics layer as a null backend: the time and the graphics calls per
// geometry of the drawing alone.
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsRecorder.h"
#include "kyMesaFrameSurface.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include <benchmark/benchmark.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osgViewer/Viewer>

#include <cstdint>
#include <vector>

namespace {

// Draws a wall of 10 000 small meshes as complete frames and compares three ways of feeding the
// vertices with OpenSceneGraph's buffer path. Both sides read one shared mesh and one placement
// function, so they draw the same picture. A frame benchmark opens an offscreen context, builds
// scene and camera, draws two untimed frames, times the rest and then reads a pixel back to prove
// that something was drawn. The recorded benchmark needs no such context: it calls the geometries
// directly over a recording layer and derives calls and time per geometry.
constexpr int kDrawBenchSide = 100;
constexpr int kDrawBenchGrid = 4;
constexpr unsigned int kDrawBenchSize = 64;

/// The mesh: a 4 x 4 grid of vertices in the unit square, slightly domed.
struct DrawBenchMesh
{
    // Flat x, y, z triples, 48 floats for the 16 vertices; the normals run parallel to them.
    std::vector<float> coordinates;
    std::vector<float> normals;
    std::vector<unsigned int> indices;
};

const DrawBenchMesh& drawBenchMesh()
{
    // Built once, on the first call, which happens while a scene is being set up and so outside
    // the timing.
    static const DrawBenchMesh mesh = [] {
        DrawBenchMesh m;
        for (int j = 0; j < kDrawBenchGrid; ++j)
            for (int i = 0; i < kDrawBenchGrid; ++i) {
                // The cast comes before the division, so i = 0 to 3 gives -0.5, -1/6, 1/6 and 0.5
                // instead of truncated integers.
                const float x = static_cast<float>(i) / (kDrawBenchGrid - 1) - 0.5f;
                const float y = static_cast<float>(j) / (kDrawBenchGrid - 1) - 0.5f;
                // The height falls from about 0.089 at the four inner vertices to 0 at the
                // corners, where x * x + y * y is 0.5.
                m.coordinates.insert(m.coordinates.end(), {x, y, 0.1f - 0.2f * (x * x + y * y)});
                // This is the exact surface normal, since the height has slopes -0.4x and -0.4y.
                // It is not of unit length: about 1.04 at a corner.
                m.normals.insert(m.normals.end(), {0.4f * x, 0.4f * y, 1.0f});
            }
        for (int j = 0; j + 1 < kDrawBenchGrid; ++j)
            for (int i = 0; i + 1 < kDrawBenchGrid; ++i) {
                const unsigned int a = static_cast<unsigned int>(j * kDrawBenchGrid + i);
                const unsigned int b = a + kDrawBenchGrid;
                // Two triangles per cell, both counterclockwise seen from +z. The first cell has a
                // = 0 and b = 4 and gives 0, 1, 4 and 1, 5, 4; the 9 cells make 54 indices.
                m.indices.insert(m.indices.end(), {a, a + 1, b, a + 1, b + 1, b});
            }
        return m;
    }();
    return mesh;
}

/// Where geometry k stands: a 100 x 100 wall 120 units in front of the
/// camera, every mesh in view.
void drawBenchPlace(int k, float& x, float& y)
{
    // The remainder gives the column and the integer division the row: k = 205 lands at x = -45, y
    // = -48. The spacing of 1 equals the mesh width, so neighbours touch without overlapping.
    x = static_cast<float>(k % kDrawBenchSide) - kDrawBenchSide / 2.0f;
    y = static_cast<float>(k / kDrawBenchSide) - kDrawBenchSide / 2.0f;
}

// The client path is the one with neither buffers nor display lists switched on.
enum DrawBenchPath { DRAW_BENCH_BUFFERS, DRAW_BENCH_LISTS, DRAW_BENCH_CLIENT };

kyGeometry* drawBenchGeometry(DrawBenchPath path)
{
    const DrawBenchMesh& mesh = drawBenchMesh();
    const unsigned int n = static_cast<unsigned int>(mesh.coordinates.size() / 3);
    // Fresh arrays are filled for each geometry, so the scene holds 10 000 separate meshes, as the
    // peer's does.
    kyArray<kyVec3> coordinates(n);
    kyArray<kyVec3> normals(n);
    for (unsigned int i = 0; i < n; ++i) {
        coordinates[i] = kyVec3(mesh.coordinates[3 * i], mesh.coordinates[3 * i + 1], mesh.coordinates[3 * i + 2]);
        normals[i] = kyVec3(mesh.normals[3 * i], mesh.normals[3 * i + 1], mesh.normals[3 * i + 2]);
    }
    kyArray<unsigned int> indices(static_cast<unsigned int>(mesh.indices.size()));
    for (unsigned int i = 0; i < indices.getSize(); ++i)
        indices[i] = mesh.indices[i];
    kyGeometry* geometry = new kyGeometry;
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    geometry->setCoordinateArray(coordinates);
    geometry->setNormalArray(normals);
    geometry->setNormalBind(KY_BIND_PER_VERTEX);
    geometry->setIndexArray(indices);
    if (path == DRAW_BENCH_BUFFERS)
        geometry->setBind(true, KY_VBO_STATIC);
    // Called for all three paths, so lists are explicitly off for buffers and client arrays.
    geometry->useDisplayList(path == DRAW_BENCH_LISTS);
    return geometry;
}

kyScene* drawBenchScene(DrawBenchPath path)
{
    kyScene* scene = new kyScene;
    for (int k = 0; k < kDrawBenchSide * kDrawBenchSide; ++k) {
        float x = 0;
        float y = 0;
        drawBenchPlace(k, x, y);
        kyTransform* transform = new kyTransform;
        transform->setTranslation(x, y, -120.0f);
        transform->addNode(drawBenchGeometry(path));
        scene->addNode(transform);
    }
    // Brings the bounds up to date before the first cull, outside the timing.
    scene->updateNodeData(false);
    return scene;
}

class DrawBenchRenderer : public kyRenderBase
{
public:
    // Draws nothing, because the benchmark drives each frame by calling render itself.
    bool refresh() override { return true; }
};

/// An offscreen EGL context of our own, made current, with the library's
/// engine selected.
class DrawBenchContext
{
public:
    DrawBenchContext() { m_ready = m_surface.open(m_renderer->getContext(), kDrawBenchSize, 8); }
    ~DrawBenchContext() { m_surface.close(); }
    bool ready() const { return m_ready; }
    DrawBenchRenderer& renderer() { return *m_renderer; }

private:
    // Declared before the surface, so it is destroyed after it; the surface was opened with this
    // renderer's context.
    kyRefPointer<DrawBenchRenderer> m_renderer{new DrawBenchRenderer};
    kyTestSupport::MesaFrameSurface m_surface;
    bool m_ready = false;
};

kyRefPointer<kyPerspCamera> drawBenchCamera(kyScene* scene)
{
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setPosition(0, 0, 0);
    camera->setNearClipPlane(1.0f);
    camera->setFarClipPlane(1000.0f);
    // At distance 120 a half angle of 30 degrees reaches about 69 units to each side, well past
    // the wall's edge at 50.5.
    camera->setVerticalFOV(60.0f);
    camera->setHorizontalFOV(60.0f);
    camera->setScene(scene);
    return camera;
}

void drawBenchOurs(benchmark::State& state, DrawBenchPath path)
{
    // Declared first and therefore destroyed last, so the local references to scene and camera are
    // dropped while the surface is still open.
    DrawBenchContext gl;
    if (!gl.ready()) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    kyRefPointer<kyScene> scene(drawBenchScene(path));
    kyRefPointer<kyPerspCamera> camera = drawBenchCamera(scene.get());
    DrawBenchRenderer& renderer = gl.renderer();
    renderer.setCamera(kyRefPointer<kyCamera>(camera.get()));
    kyContext* context = renderer.getContext();
    // Both limits must stay above the 10 000 geometries, or the building could spread over more
    // frames than the two warm-up frames and leak into the timing.
    kyGeometry::setMaxVBOInitsPerFrame(context, 100000);
    kyGeometry::setMaxDisplayListsInitsPerFrame(context, 100000);
    kyRenderAction action;
    const auto frame = [&] {
        renderer.render(context, kDrawBenchSize, kDrawBenchSize, kDrawBenchSize, &action);
        // Waits until the drawing is complete; without it the loop could time little more than the
        // submission of commands.
        kyGraphicsAbstractionLayer::imp_kyFinish();
    };
    frame();
    frame();
    for (auto _ : state)
        frame();
    std::vector<unsigned char> pixels(kDrawBenchSize * kDrawBenchSize * 4);
    kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, kDrawBenchSize, kDrawBenchSize, 0x1908, 0x1401,
                                                 pixels.data());
    // Looks at pixel (32, 32), whose four bytes start at (32 * 64 + 32) * 4 = 8320. The run fails
    // only if the first two bytes are both zero.
    if (pixels[(kDrawBenchSize / 2 * kDrawBenchSize + kDrawBenchSize / 2) * 4 + 1] == 0 &&
        pixels[(kDrawBenchSize / 2 * kDrawBenchSize + kDrawBenchSize / 2) * 4] == 0)
        state.SkipWithError("nothing drawn in the middle of the picture");
}

void BM_kyGeometry_DrawBuffers10k(benchmark::State& state)
{
    drawBenchOurs(state, DRAW_BENCH_BUFFERS);
}
BENCHMARK(BM_kyGeometry_DrawBuffers10k)->Unit(benchmark::kMillisecond);

void BM_kyGeometry_DrawLists10k(benchmark::State& state)
{
    drawBenchOurs(state, DRAW_BENCH_LISTS);
}
BENCHMARK(BM_kyGeometry_DrawLists10k)->Unit(benchmark::kMillisecond);

void BM_kyGeometry_DrawClientArrays10k(benchmark::State& state)
{
    drawBenchOurs(state, DRAW_BENCH_CLIENT);
}
BENCHMARK(BM_kyGeometry_DrawClientArrays10k)->Unit(benchmark::kMillisecond);

/// The draw calls alone over the recording layer: every geometry drawn from
/// its (named) buffers in one context; the counters give the calls per
/// geometry.
void BM_kyGeometry_DrawRecorded10k(benchmark::State& state)
{
    kyTestSupport::GraphicsRecorder nullBackend;
    nullBackend.setLogging(false);
    // Static, so that the lambda below can count on without a capture. Names start at 1 because
    // OpenGL reserves buffer name 0 for no buffer.
    static unsigned int nextName = 0;
    kyGraphicsAbstractionLayer::imp_kyGenBuffers = [](int n, unsigned int* names) {
        for (int i = 0; i < n; ++i)
            names[i] = ++nextName;
    };
    // These switches are static and outlive this benchmark, so their values are kept here and put
    // back at the end. An early return added in between would leave them changed for whatever runs
    // next.
    const unsigned char vertexArray = kyGraphicsEngine::s_vertex_array;
    const unsigned char multitexture = kyGraphicsEngine::s_multitexture;
    const unsigned char buffers = kyGraphicsEngine::s_vertex_buffer_object;
    kyGraphicsEngine::s_vertex_array = 1;
    kyGraphicsEngine::s_multitexture = 1;
    kyGraphicsEngine::s_vertex_buffer_object = 1;
    std::vector<kyRefPointer<kyGeometry>> geometries(kDrawBenchSide * kDrawBenchSide);
    for (auto& g : geometries)
        g = drawBenchGeometry(DRAW_BENCH_BUFFERS);
    kyRefPointer<kyContext> context(new kyContext);
    kyGeometry::setMaxVBOInitsPerFrame(context.get(), 100000);
    struct RenderTraversal : kyTraverseAction
    {
        bool isTransformTraverser() override { return false; }
        bool isRenderTraverser() override { return true; }
        bool isIntersectorTraverser() override { return false; }
    };
    kyRefPointer<RenderTraversal> action(new RenderTraversal);
    // An untimed pass draws each geometry once, so that first-time buffer setup stays out of the
    // call count, which is read only afterwards.
    for (auto& g : geometries)
        g->preTraverseAction(action.get(), context.get());
    const unsigned long long before = nullBackend.count();
    for (auto _ : state)
        for (auto& g : geometries)
            g->preTraverseAction(action.get(), context.get());
    const double calls = static_cast<double>(nullBackend.count() - before);
    const double draws = static_cast<double>(state.iterations()) * geometries.size();
    state.counters["calls_per_geometry"] = draws > 0 ? calls / draws : 0;
    // A rate would be geometries per second; inverted it becomes seconds per geometry, which the
    // library prints with a unit prefix such as n for nano.
    state.counters["ns_per_geometry"] =
        benchmark::Counter(draws, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    kyGraphicsEngine::s_vertex_array = vertexArray;
    kyGraphicsEngine::s_multitexture = multitexture;
    kyGraphicsEngine::s_vertex_buffer_object = buffers;
    if (calls == 0)
        state.SkipWithError("nothing drawn");
}
BENCHMARK(BM_kyGeometry_DrawRecorded10k)->Unit(benchmark::kMillisecond);

// --- The peer ---------------------------------------------------------------------------

osg::Node* drawBenchPeerScene()
{
    const DrawBenchMesh& mesh = drawBenchMesh();
    osg::Group* root = new osg::Group;
    for (int k = 0; k < kDrawBenchSide * kDrawBenchSide; ++k) {
        // Each geometry gets its own arrays here too, since sharing them would spare the peer
        // buffers and binds that ours has to pay for.
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
        osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
        for (size_t i = 0; i < mesh.coordinates.size(); i += 3) {
            vertices->push_back(osg::Vec3(mesh.coordinates[i], mesh.coordinates[i + 1], mesh.coordinates[i + 2]));
            normals->push_back(osg::Vec3(mesh.normals[i], mesh.normals[i + 1], mesh.normals[i + 2]));
        }
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setVertexArray(vertices.get());
        geometry->setNormalArray(normals.get(), osg::Array::BIND_PER_VERTEX);
        geometry->addPrimitiveSet(
            new osg::DrawElementsUInt(GL_TRIANGLES, mesh.indices.begin(), mesh.indices.end()));
        // Both switches are set so that the peer draws by the same route as DRAW_BENCH_BUFFERS.
        geometry->setUseDisplayList(false);
        geometry->setUseVertexBufferObjects(true);
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(geometry.get());
        float x = 0;
        float y = 0;
        drawBenchPlace(k, x, y);
        osg::MatrixTransform* transform = new osg::MatrixTransform(osg::Matrix::translate(x, y, -120.0f));
        transform->addChild(geode.get());
        root->addChild(transform);
    }
    // Returned without a reference held; the caller must hand it to an owner, as setSceneData is
    // here.
    return root;
}

void BM_osgGeometry_DrawBuffers10k(benchmark::State& state)
{
    DrawBenchContext gl;
    if (!gl.ready()) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    // Embedded mode makes no window or context of its own, so the viewer draws into the one that
    // gl has made current.
    viewer->setUpViewerAsEmbeddedInWindow(0, 0, kDrawBenchSize, kDrawBenchSize);
    viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    // Realize would pin this thread to processor 0; the peer runs unpinned like ours.
    viewer->setUseConfigureAffinity(false);
    viewer->setSceneData(drawBenchPeerScene());
    viewer->getCamera()->setProjectionMatrixAsPerspective(60.0, 1.0, 1.0, 1000.0);
    viewer->getCamera()->setViewMatrix(osg::Matrix::identity());
    // Keeps the near and far planes at the 1 and 1000 set above instead of fitting them to the
    // scene in each frame.
    viewer->getCamera()->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    // Ours culls by the frustum alone: so does the peer here (its small-feature
    // culling would drop these meshes of less than a pixel).
    viewer->getCamera()->setCullingMode(osg::CullSettings::VIEW_FRUSTUM_CULLING);
    // The check at the end relies on this black: with another background the middle pixel would
    // pass even if no mesh was drawn.
    viewer->getCamera()->setClearColor(osg::Vec4(0, 0, 0, 1));
    viewer->realize();
    const auto frame = [&] {
        viewer->frame();
        // Ends the frame with the same wait as ours, so that both times include the rasterising.
        kyGraphicsAbstractionLayer::imp_kyFinish();
    };
    frame();
    frame();
    for (auto _ : state)
        frame();
    std::vector<unsigned char> pixels(kDrawBenchSize * kDrawBenchSize * 4);
    kyGraphicsAbstractionLayer::imp_kyReadPixels(0, 0, kDrawBenchSize, kDrawBenchSize, 0x1908, 0x1401,
                                                 pixels.data());
    const unsigned char* middle = &pixels[(kDrawBenchSize / 2 * kDrawBenchSize + kDrawBenchSize / 2) * 4];
    if (middle[0] == 0 && middle[1] == 0 && middle[2] == 0)
        state.SkipWithError("nothing drawn in the middle of the picture");
}
BENCHMARK(BM_osgGeometry_DrawBuffers10k)->Unit(benchmark::kMillisecond);

} // namespace
