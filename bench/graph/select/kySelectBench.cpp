// Cull and record of a scene of 10^5 selection groups over small geometry
// leaves: 1000 groups of 100 translated nodes, every other one a level of
// detail of three bands (0 to 40, 40 to 150, 150 to 5000), the others a
// switch showing one of three children. The eye moves between three places
// from frame to frame. Ours: the render action over the recording layer as
// a null backend; the peer: OpenSceneGraph's cull visitor over osg::LOD and
// osg::Switch, in the same run (the ratio is printed by the main).

#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGraphicsRecorder.h"
#include "kyGroup.h"
#include "kyLod.h"
#include "kyOsgCullPeer.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kySwitch.h"
#include "kyTransform.h"

#include <benchmark/benchmark.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/LOD>
#include <osg/MatrixTransform>
#include <osg/Switch>
#include <osg/ref_ptr>

#include <cmath>

namespace {

// Builds the same field of selection nodes twice, once for each library, and times one cull
// traversal per iteration over it. Both builders draw on the shared constants and
// selectBenchCoordinate, so positions, triangle sizes, distance bands and switch choices match,
// and a change to any of these shared values reaches both sides. Scene construction stays outside
// the timed loops, and a running frame counter picks the eye. Each benchmark then publishes a
// "visible" counter and reports an error if it is zero, so the two counts can be compared beside
// the times.
constexpr int kSelectBenchGroups = 1000;
constexpr int kSelectBenchNodes = 100;
// Four edges make three adjoining bands: band b runs from entry b to entry b + 1, which leaves no
// gap between levels.
constexpr float kSelectBenchBands[4] = {0.0f, 40.0f, 150.0f, 5000.0f};
/// The eye's places, one per frame in turn.
constexpr float kSelectBenchEyes[3][3] = {{0, 0, 0}, {30, 10, -200}, {-40, -20, -500}};

// Scatters nodes deterministically by multiplying the running index and taking a remainder, so
// both scenes get identical places without storing them. For g = 2, n = 5 the index is 205, giving
// x = 385 - 200 = 185, y = 65 - 150 = -85 and z = -10 - 555 = -565. The pattern repeats every 6000
// nodes, the least common multiple of 400, 300 and 1000. The largest product, 99999 * 71, still
// fits an int.
float selectBenchCoordinate(int g, int n, int axis)
{
    // A block 400 wide, 300 high and 1000 deep in front of the first eye.
    const int i = g * kSelectBenchNodes + n;
    switch (axis) {
    case 0:
        return static_cast<float>((i * 37) % 400) - 200.0f;
    case 1:
        return static_cast<float>((i * 53) % 300) - 150.0f;
    default:
        return -10.0f - static_cast<float>((i * 71) % 1000);
    }
}

// --- Ours --------------------------------------------------------------------------

kyGeometry* selectBenchTriangle(float size)
{
    kyArray<kyVec3> coordinates(3);
    coordinates[0] = kyVec3(-size, -size, 0.0f);
    coordinates[1] = kyVec3(size, -size, 0.0f);
    coordinates[2] = kyVec3(0.0f, size, 0.0f);
    kyGeometry* geometry = new kyGeometry;
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    geometry->setCoordinateArray(coordinates);
    return geometry;
}

// Returns a raw pointer, which the caller puts into a kyRefPointer.
kyScene* selectBenchBuildScene()
{
    kyScene* root = new kyScene;
    for (int g = 0; g < kSelectBenchGroups; ++g) {
        kyGroup* group = new kyGroup;
        root->addNode(group);
        for (int n = 0; n < kSelectBenchNodes; ++n) {
            kyTransform* transform = new kyTransform;
            transform->setTranslation(selectBenchCoordinate(g, n, 0), selectBenchCoordinate(g, n, 1),
                                      selectBenchCoordinate(g, n, 2));
            kyGroup* select;
            if (n % 2 == 0) {
                kyLod* lod = new kyLod;
                for (unsigned int b = 0; b < 3; ++b)
                    lod->setLOD(b, 1, kSelectBenchBands[b], kSelectBenchBands[b + 1], 0, 0);
                select = lod;
            } else {
                kySwitch* choice = new kySwitch;
                // The choice varies with group and node: g = 0, n = 1 shows child 1, while g = 1,
                // n = 1 shows child 2.
                choice->setSwitchVal(static_cast<unsigned int>((g + n) % 3));
                select = choice;
            }
            // Sizes are 0.5, 0.75 and 1.0, so in a level of detail the farther bands hold the
            // larger triangles.
            for (int c = 0; c < 3; ++c)
                select->addNode(selectBenchTriangle(0.5f + 0.25f * c));
            transform->addNode(select);
            group->addNode(transform);
        }
    }
    root->updateNodeData(false);
    return root;
}

void BM_kyRenderAction_RenderCull100kSelections(benchmark::State& state)
{
    kyTestSupport::GraphicsRecorder nullBackend;
    nullBackend.setLogging(false);
    kyRefPointer<kyScene> root(selectBenchBuildScene());
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyPerspCamera> camera(new kyPerspCamera);
    camera->setNearClipPlane(1.0f);
    camera->setFarClipPlane(5000.0f);
    camera->setVerticalFOV(60.0f);
    // Derives the horizontal angle from the vertical 60 degrees and the 4:3 viewport: tan(30°) * 4
    // / 3 is about 0.770, whose arc tangent doubled is about 75.2 degrees. This matches the peer's
    // projection; change both together.
    camera->setHorizontalFOV(static_cast<float>(2.0 * std::atan(std::tan(M_PI / 6.0) * 4.0 / 3.0) * 180.0 / M_PI));
    kyRenderAction action;
    unsigned int recorded = 0;
    unsigned int frame = 0;
    for (auto _ : state) {
        // The view direction stays along -z, so moving the eye to z = -500 puts about half the
        // block behind it.
        const float* eye = kSelectBenchEyes[frame++ % 3];
        camera->setPosition(eye[0], eye[1], eye[2]);
        camera->render(context.get(), 1024, 768, 1024, nullptr);
        context->resetTraversalIndex(&action);
        action.reset(context.get(), false);
        action.traverse(root.get(), context.get());
        // Overwritten each frame, so the counter describes the last eye only: after 10 iterations
        // that is frame 9, the first eye.
        recorded = context->getRenderStage(KY_ACTION_STAGE_DEFAULT).getSize();
    }
    state.counters["visible"] = recorded;
    if (recorded == 0)
        state.SkipWithError("culling kept no leaf");
}
BENCHMARK(BM_kyRenderAction_RenderCull100kSelections)->Unit(benchmark::kMillisecond);

// --- OpenSceneGraph ----------------------------------------------------------------

osg::Geode* selectBenchPeerTriangle(float size)
{
    // The returned geode has no reference yet, so the caller must attach it to a parent, which
    // then owns it.
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    vertices->push_back(osg::Vec3(-size, -size, 0.0f));
    vertices->push_back(osg::Vec3(size, -size, 0.0f));
    vertices->push_back(osg::Vec3(0.0f, size, 0.0f));
    osg::Geometry* geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(geometry);
    return geode;
}

osg::Group* selectBenchBuildPeer()
{
    osg::Group* root = new osg::Group;
    for (int g = 0; g < kSelectBenchGroups; ++g) {
        osg::Group* group = new osg::Group;
        root->addChild(group);
        for (int n = 0; n < kSelectBenchNodes; ++n) {
            osg::MatrixTransform* transform = new osg::MatrixTransform(
                osg::Matrix::translate(selectBenchCoordinate(g, n, 0), selectBenchCoordinate(g, n, 1),
                                       selectBenchCoordinate(g, n, 2)));
            if (n % 2 == 0) {
                osg::LOD* lod = new osg::LOD;
                // Distances are measured from the local origin, that is, the node's translation,
                // and not from a centre computed from the children's bounds.
                lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
                lod->setCenter(osg::Vec3(0, 0, 0));
                for (unsigned int b = 0; b < 3; ++b)
                    lod->addChild(selectBenchPeerTriangle(0.5f + 0.25f * b), kSelectBenchBands[b],
                                  kSelectBenchBands[b + 1]);
                transform->addChild(lod);
            } else {
                osg::Switch* choice = new osg::Switch;
                for (int c = 0; c < 3; ++c)
                    choice->addChild(selectBenchPeerTriangle(0.5f + 0.25f * c));
                // Must follow the addChild calls: a switch turns newly added children on by
                // default, so choosing earlier could leave several showing.
                choice->setSingleChildOn(static_cast<unsigned int>((g + n) % 3));
                transform->addChild(choice);
            }
            group->addChild(transform);
        }
    }
    // Bounds are computed lazily and cached; asking for them here keeps that cost out of the first
    // timed cull.
    root->getBound();
    return root;
}

void BM_osgCullVisitor_RenderCull100kSelections(benchmark::State& state)
{
    osg::ref_ptr<osg::Group> root = selectBenchBuildPeer();
    kyOsgCullPeer peer(osg::Matrixd::perspective(60.0, 1024.0 / 768.0, 1.0, 5000.0));
    unsigned int frame = 0;
    for (auto _ : state) {
        const float* eye = kSelectBenchEyes[frame++ % 3];
        // The view matrix is the inverse of the eye's translation: for the eye at z = -200, a node
        // at z = -565 lands at -365.
        osg::ref_ptr<osg::RefMatrix> view = new osg::RefMatrix(osg::Matrixd::translate(-eye[0], -eye[1], -eye[2]));
        peer.cull(root.get(), view.get());
    }
    // Counted after the loop, so the counting adds nothing to the measured time.
    const unsigned int leaves = peer.countLeaves();
    state.counters["visible"] = leaves;
    if (leaves == 0)
        state.SkipWithError("the cull visitor kept no leaf");
}
BENCHMARK(BM_osgCullVisitor_RenderCull100kSelections)->Unit(benchmark::kMillisecond);

} // namespace
