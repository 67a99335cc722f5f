// The special nodes, measured on the tests' recording graphics layer (no
// driver, calls only counted) and on Mesa:
// - 10^4 billboards turned toward the eye and culled by our render action,
//   against OpenSceneGraph's osg::Billboard (point rotation about the eye)
//   in its cull visitor, one triangle each, the same positions and camera;
// - a compile group replaying 10^4 compiled geometries each frame (baked
//   into merged geometry, and as recorded), against the same subtree
//   traversed, culled and drawn uncompiled; on the recording layer and on
//   Mesa's surfaceless EGL.
#include "kyBillboard.h"
#include "kyCompileGroup.h"
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsRecorder.h"
#include "kyMesaFrameSurface.h"
#include "kyOsgCullPeer.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyRenderBase.h"
#include "kyScene.h"
#include "kyTransform.h"

#include <benchmark/benchmark.h>
#include <osg/Billboard>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/ref_ptr>

#include <cmath>
#include <vector>

namespace {

constexpr int kSpecialBenchCount = 10000;

/// Position i, spread in front of the camera (at the origin, looking down -z).
void specialBenchPosition(int i, float& x, float& y, float& z)
{
    // Unsigned: the products pass the int range.
    const unsigned int u = static_cast<unsigned int>(i);
    // The remainder becomes an int before 100 is taken off, as an unsigned difference would wrap
    // below zero. The ranges are -50 to 49.5 in x, -37.5 to 37 in y and -20 to -219.75 in z;
    // position 1 is (9.5, -23, -147.25). Seen from the origin with the 60 degree, 4:3 camera, the
    // whole spread fits only beyond a depth of about 65, so culling has nearer nodes to drop.
    x = static_cast<float>(static_cast<int>((u * 7919u) % 200u) - 100) * 0.5f;
    y = static_cast<float>(static_cast<int>((u * 104729u) % 150u) - 75) * 0.5f;
    z = -20.0f - static_cast<float>((u * 1299709u) % 800u) * 0.25f;
}

// Makes a new geometry on each call, so no two nodes share one and 10^4 of them stay 10^4 separate
// objects. The pointer is raw: the caller hands it to a parent node at once.
kyGeometry* specialBenchTriangle()
{
    kyArray<kyVec3> coordinates(3);
    coordinates[0] = kyVec3(-0.5f, -0.5f, 0.0f);
    coordinates[1] = kyVec3(0.5f, -0.5f, 0.0f);
    coordinates[2] = kyVec3(0.0f, 0.5f, 0.0f);
    kyGeometry* geometry = new kyGeometry;
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    geometry->setCoordinateArray(coordinates);
    return geometry;
}

/// The peer's camera: 60 degrees high, 4:3, planes 1 and 5000.
kyPerspCamera* specialBenchCamera(kyContext* context, float x)
{
    kyPerspCamera* camera = new kyPerspCamera;
    camera->setPosition(x, 0, 0);
    camera->setNearClipPlane(1.0f);
    camera->setFarClipPlane(5000.0f);
    camera->setVerticalFOV(60.0f);
    // The horizontal angle follows from the tangent, not from the angle itself: tan 30° x 4/3 is
    // about 0.770, whose arctangent doubled gives about 75.2 degrees. Plain scaling to 80 degrees
    // would show a wider view than the peer's and keep other nodes.
    camera->setHorizontalFOV(static_cast<float>(2.0 * std::atan(std::tan(M_PI / 6.0) * 4.0 / 3.0) * 180.0 / M_PI));
    // No scene is set on this camera; the callers pass their root to the render action themselves,
    // after this call has been made on the same context.
    camera->render(context, 1024, 768, 1024, nullptr);
    return camera;
}

void BM_kyBillboard_Cull10k(benchmark::State& state)
{
    kyTestSupport::GraphicsRecorder nullBackend;
    nullBackend.setLogging(false);
    kyRefPointer<kyScene> root(new kyScene);
    std::vector<kyBillboard*> boards;
    for (int i = 0; i < kSpecialBenchCount; ++i) {
        kyBillboard* board = new kyBillboard;
        board->setType(KY_BILLBOARD_POINT);
        float x, y, z;
        specialBenchPosition(i, x, y, z);
        board->setTranslation(x, y, z);
        board->addNode(specialBenchTriangle());
        root->addNode(board);
        boards.push_back(board);
    }
    // Called once, when the tree is complete; the loop moves only the camera, never the nodes.
    root->updateNodeData(false);
    kyRefPointer<kyContext> context(new kyContext);
    kyRenderAction action;
    unsigned int recorded = 0;
    int frame = 0;
    for (auto _ : state) {
        // The eye moves every frame, so every billboard turns again.
        kyRefPointer<kyPerspCamera> camera(specialBenchCamera(context.get(), 0.01f * static_cast<float>(frame++ % 100)));
        context->resetTraversalIndex(&action);
        action.reset(context.get(), false);
        // Only the traversal runs here, not render() as in the recorded frames below, so the
        // figure covers turning and culling like the peer's cull.
        action.traverse(root.get(), context.get());
        recorded = context->getRenderStage(KY_ACTION_STAGE_DEFAULT).getSize();
    }
    state.counters["visible"] = recorded;
    // An empty stage would give a very fast and meaningless time, so it is reported as an error.
    if (recorded == 0)
        state.SkipWithError("culling kept no billboard");
}
BENCHMARK(BM_kyBillboard_Cull10k)->Unit(benchmark::kMillisecond);

void BM_osgBillboard_Cull10k(benchmark::State& state)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    for (int i = 0; i < kSpecialBenchCount; ++i) {
        osg::ref_ptr<osg::Geometry> triangle = new osg::Geometry;
        osg::ref_ptr<osg::Vec3Array> corners = new osg::Vec3Array;
        // osg::Billboard takes -y as the front of its drawables by default, so the triangle stands
        // in the xz plane here, while ours stands in the xy plane.
        corners->push_back(osg::Vec3(-0.5f, 0.0f, -0.5f));
        corners->push_back(osg::Vec3(0.5f, 0.0f, -0.5f));
        corners->push_back(osg::Vec3(0.0f, 0.0f, 0.5f));
        triangle->setVertexArray(corners.get());
        triangle->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
        osg::ref_ptr<osg::Billboard> board = new osg::Billboard;
        board->setMode(osg::Billboard::POINT_ROT_EYE);
        float x, y, z;
        specialBenchPosition(i, x, y, z);
        // The position belongs to the drawable, and one osg::Billboard could hold them all. Each
        // triangle still gets a billboard of its own, to match our node count.
        board->addDrawable(triangle.get(), osg::Vec3(x, y, z));
        root->addChild(board.get());
    }
    kyOsgCullPeer peer(osg::Matrixd::perspective(60.0, 4.0 / 3.0, 1.0, 5000.0));
    int frame = 0;
    for (auto _ : state) {
        // The same path as in our benchmark: the eye goes from 0 to 0.99 in x in 100 steps, then
        // starts over.
        const double x = 0.01 * (frame++ % 100);
        osg::ref_ptr<osg::RefMatrix> view =
            new osg::RefMatrix(osg::Matrixd::lookAt(osg::Vec3d(x, 0, 0), osg::Vec3d(x, 0, -1), osg::Vec3d(0, 1, 0)));
        peer.cull(root.get(), view.get());
    }
    const unsigned int leaves = peer.countLeaves();
    state.counters["visible"] = leaves;
    if (leaves == 0)
        state.SkipWithError("the cull visitor kept no billboard");
}
BENCHMARK(BM_osgBillboard_Cull10k)->Unit(benchmark::kMillisecond);

/// 10^4 geometries below transforms of their own, under group.
void specialBenchSubtree(kyGroup* group)
{
    for (int i = 0; i < kSpecialBenchCount; ++i) {
        // A transform for each geometry gives the group 20,000 nodes below it, and merging the
        // geometry has to take 10^4 different translations into account.
        kyTransform* transform = new kyTransform;
        float x, y, z;
        specialBenchPosition(i, x, y, z);
        transform->setTranslation(x, y, z);
        transform->addNode(specialBenchTriangle());
        group->addNode(transform);
    }
}

/// Frames of subtree on the recording layer: traversal and stage execution;
/// the counter is the graphics calls of one frame.
void specialBenchRecordedFrames(benchmark::State& state, kyGroup* subtree)
{
    kyTestSupport::GraphicsRecorder nullBackend;
    nullBackend.setLogging(false);
    kyRefPointer<kyScene> root(new kyScene);
    // The callers pass a raw pointer and do not touch the group again; from here on it lives under
    // the root.
    root->addNode(subtree);
    root->updateNodeData(false);
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyPerspCamera> camera(specialBenchCamera(context.get(), 0.0f));
    kyRenderAction action;
    // The first frame compiles; the loop measures the frames after it.
    for (int i = 0; i < 2; ++i) {
        context->resetTraversalIndex(&action);
        action.render(root.get(), context.get(), false);
    }
    unsigned long long calls = 0;
    for (auto _ : state) {
        // The recorder's count keeps running, so the difference leaves out the setup and the
        // warm-up frames. Each pass overwrites the result, and the counter shows the last frame.
        const unsigned long long before = nullBackend.count();
        context->resetTraversalIndex(&action);
        action.render(root.get(), context.get(), false);
        calls = nullBackend.count() - before;
    }
    state.counters["calls"] = static_cast<double>(calls);
    if (calls == 0)
        state.SkipWithError("nothing drawn");
}

void BM_kyCompileGroup_Replay10k(benchmark::State& state)
{
    kyCompileGroup* group = new kyCompileGroup;
    specialBenchSubtree(group);
    specialBenchRecordedFrames(state, group);
}
BENCHMARK(BM_kyCompileGroup_Replay10k)->Unit(benchmark::kMillisecond);

void BM_kyCompileGroup_ReplayNoExpand10k(benchmark::State& state)
{
    kyCompileGroup* group = new kyCompileGroup;
    // Turns off the baking into merged geometry. It has to come before the first frame, since that
    // is when the group compiles.
    group->expandGeometry(0);
    specialBenchSubtree(group);
    specialBenchRecordedFrames(state, group);
}
BENCHMARK(BM_kyCompileGroup_ReplayNoExpand10k)->Unit(benchmark::kMillisecond);

void BM_kyGroup_Uncompiled10k(benchmark::State& state)
{
    // The baseline: the same subtree and the same frames as the compile groups, under a plain
    // group.
    kyGroup* group = new kyGroup;
    specialBenchSubtree(group);
    specialBenchRecordedFrames(state, group);
}
BENCHMARK(BM_kyGroup_Uncompiled10k)->Unit(benchmark::kMillisecond);

// --- On Mesa ---------------------------------------------------------------------

constexpr int kSpecialBenchSize = 256;

// There is no window to update, so refresh() does nothing; the picture is read back from the
// surface instead.
class SpecialBenchRenderer : public kyRenderBase
{
public:
    bool refresh() override { return true; }
};

/// Frames of subtree through a renderer on Mesa's surfaceless EGL, each
/// finished; the picture is checked once after the loop.
void specialBenchMesaFrames(benchmark::State& state, kyGroup* subtree)
{
    kyRefPointer<SpecialBenchRenderer> renderer(new SpecialBenchRenderer);
    kyTestSupport::MesaFrameSurface surface;
    if (!surface.open(renderer->getContext(), kSpecialBenchSize)) {
        state.SkipWithError("no offscreen OpenGL context");
        return;
    }
    {
        // The scene and the action live in a block of their own, so that they are gone before
        // surface.close() ends the OpenGL context.
        kyRefPointer<kyScene> root(new kyScene);
        root->addNode(subtree);
        root->updateNodeData(false);
        kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
        camera->setPosition(0, 0, 0);
        camera->setNearClipPlane(1.0f);
        camera->setFarClipPlane(5000.0f);
        camera->setVerticalFOV(60.0f);
        camera->setHorizontalFOV(60.0f);
        camera->setScene(root.get());
        renderer->setCamera(kyRefPointer<kyCamera>(camera.get()));
        kyContext* context = renderer->getContext();
        // Both limits lie well above the 10^4 geometries, so that the untimed frames can do all
        // the setup instead of spreading it over the timed ones.
        kyGeometry::setMaxVBOInitsPerFrame(context, 100000);
        kyGeometry::setMaxDisplayListsInitsPerFrame(context, 100000);
        kyRenderAction action;
        // glFinish returns only when the drawing is complete; without it the time could cover
        // little more than issuing the commands.
        const auto frame = [&] {
            renderer->render(context, kSpecialBenchSize, kSpecialBenchSize, kSpecialBenchSize, &action);
            kyGraphicsAbstractionLayer::imp_kyFinish();
        };
        frame();
        frame();
        for (auto _ : state)
            frame();
        const std::vector<unsigned char> pixels = surface.read();
        unsigned int lit = 0;
        // Four bytes a pixel, of which the first three are tested: (0, 0, 5, 255) counts as lit,
        // (0, 0, 0, 255) does not. The fourth is left out, as it can be set in a blank picture.
        for (size_t i = 0; i < pixels.size(); i += 4)
            lit += pixels[i] | pixels[i + 1] | pixels[i + 2] ? 1u : 0u;
        state.counters["lit"] = lit;
        if (lit == 0)
            state.SkipWithError("nothing drawn");
        // The renderer outlives this block and has been given the camera, so the nodes are taken
        // out by hand while the context is still open.
        root->removeAllNodes();
    }
    surface.close();
}

void BM_kyCompileGroup_MesaReplay10k(benchmark::State& state)
{
    kyCompileGroup* group = new kyCompileGroup;
    specialBenchSubtree(group);
    specialBenchMesaFrames(state, group);
}
BENCHMARK(BM_kyCompileGroup_MesaReplay10k)->Unit(benchmark::kMillisecond);

void BM_kyGroup_MesaUncompiled10k(benchmark::State& state)
{
    kyGroup* group = new kyGroup;
    specialBenchSubtree(group);
    specialBenchMesaFrames(state, group);
}
BENCHMARK(BM_kyGroup_MesaUncompiled10k)->Unit(benchmark::kMillisecond);

} // namespace
