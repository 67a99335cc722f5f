// A full traversal of 10^5 transforms under 1000 groups, each transform with
// a small leaf, in our graph and in OpenSceneGraph, culled against the same
// view frustum. Ours: kyTransform nodes push their matrix on the context's
// transform stack (one matrix product and the per-index records of a
// transform traversal), and the action tests every sphere against the
// frustum's six planes through the current model-view matrix and lists the
// visible leaves with their transform index, as a render action hands them
// on. OpenSceneGraph's cull visitor does its own culling, matrix stack and
// render-bin sorting of the visible leaves. Also writing and reading our
// scene as an object stream (no peer).
//
// The render pair culls the same scene with the real render action: our
// transforms on the context's transform stack, the perspective camera's
// sphere test and every visible leaf (a geometry holding the peer's
// triangle) recorded into its render stage, over
// the recording graphics layer as a null backend (drawing excluded), against
// OpenSceneGraph's cull visitor filling its render bins.
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGraphicsRecorder.h"
#include "kyGroup.h"
#include "kyNode.h"
#include "kyObject.h"
#include "kyOsgCullPeer.h"
#include "kyPerspCamera.h"
#include "kyRefPointer.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"
#include "kyTraverseBenchScene.h"

#include <benchmark/benchmark.h>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/Polytope>
#include <osg/ref_ptr>

#include <cmath>
#include <vector>

namespace {

// --- Ours ---------------------------------------------------------------------------

/// Culls against six world-space planes through the model-view matrix the
/// transforms keep on the context, listing the visible leaves.
class TraverseBenchAction : public kyTraverseAction
{
public:
    struct Visible
    {
        kyNode* node;
        int transformIndex;
    };

    explicit TraverseBenchAction(const osg::Matrixd& viewProjection)
    {
        // Planes of the combined matrix (its storage is the column-vector
        // layout): row 3 plus or minus rows 0, 1, 2, normalised.
        const double* m = viewProjection.ptr();
        for (int i = 0; i < 6; ++i) {
            const int row = i / 2;
            const double sign = (i % 2) ? -1.0 : 1.0;
            double p[4];
            for (int c = 0; c < 4; ++c)
                p[c] = m[4 * c + 3] + sign * m[4 * c + row];
            const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            for (int c = 0; c < 4; ++c)
                m_planes[i][c] = static_cast<float>(p[c] / length);
        }
        m_visible.reserve(100000);
    }
    bool isTransformTraverser() override { return true; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
    void initTraversal(kyContext* context) override
    {
        context->resetTraversalIndex(this);
        m_visible.clear();
    }
    std::vector<Visible> m_visible;

protected:
    bool checkBoundary(kyContext* context, kyNode* node) override
    {
        const kyMatrix4& top = context->getTransforms().m_modelView;
        const kyVec3& c = node->getBoundaryCenter();
        const float x = top.m[0] * c.x + top.m[4] * c.y + top.m[8] * c.z + top.m[12];
        const float y = top.m[1] * c.x + top.m[5] * c.y + top.m[9] * c.z + top.m[13];
        const float z = top.m[2] * c.x + top.m[6] * c.y + top.m[10] * c.z + top.m[14];
        const float r = node->getBoundaryRadius();
        for (const float* p : m_planes) {
            if (p[0] * x + p[1] * y + p[2] * z + p[3] < -r)
                return false;
        }
        if (!node->isGroupNode())
            m_visible.push_back({node, context->getTransformIndex()});
        return true;
    }

private:
    float m_planes[6][4];
};

kyGroup* traverseBenchBuildOurs()
{
    kyGroup* root = new kyGroup("root");
    for (int g = 0; g < kTraverseBenchGroups; ++g) {
        kyGroup* group = new kyGroup;
        root->addNode(group);
        for (int t = 0; t < kTraverseBenchTransforms; ++t) {
            kyMatrix4 local;
            local.m[12] = traverseBenchCoordinate(g, t, 0);
            local.m[13] = traverseBenchCoordinate(g, t, 1);
            local.m[14] = traverseBenchCoordinate(g, t, 2);
            kyTransform* transform = new kyTransform;
            transform->setTransform(local);
            kyNode* leaf = new kyNode;
            leaf->includeBoundary(kyVec3(0.0f, 0.0f, 0.0f), 1.0f);
            transform->addNode(leaf);
            group->addNode(transform);
        }
    }
    root->updateNodeData(false);
    return root;
}

void BM_kyTraverse_Cull100kTransforms(benchmark::State& state)
{
    kyRefPointer<kyGroup> root(traverseBenchBuildOurs());
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<TraverseBenchAction> action(
        new TraverseBenchAction(traverseBenchView() * traverseBenchProjection()));
    for (auto _ : state) {
        action->initTraversal(context.get());
        action->traverse(root.get(), context.get());
    }
    const std::size_t visible = action->m_visible.size();
    state.counters["visible"] = static_cast<double>(visible);
    if (visible == 0 || visible >= 100000u)
        state.SkipWithError("culling kept no leaf or every leaf");
}
BENCHMARK(BM_kyTraverse_Cull100kTransforms)->Unit(benchmark::kMillisecond);

// --- OpenSceneGraph ----------------------------------------------------------------

void BM_osgTraverse_Cull100kTransforms(benchmark::State& state)
{
    osg::ref_ptr<osg::Group> root = traverseBenchBuildPeer();
    kyOsgCullPeer peer(traverseBenchProjection());
    osg::ref_ptr<osg::RefMatrix> view = new osg::RefMatrix(traverseBenchView());
    for (auto _ : state)
        peer.cull(root.get(), view.get());
    const unsigned int leaves = peer.countLeaves();
    state.counters["visible"] = leaves;
    if (leaves == 0)
        state.SkipWithError("the cull visitor kept no leaf");
}
BENCHMARK(BM_osgTraverse_Cull100kTransforms)->Unit(benchmark::kMillisecond);

// --- Ours, with the render action -------------------------------------------------------

void BM_kyRenderAction_RenderCull100kTransforms(benchmark::State& state)
{
    kyTestSupport::GraphicsRecorder nullBackend;
    nullBackend.setLogging(false);
    kyRefPointer<kyScene> root(traverseBenchBuildScene());
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<kyPerspCamera> camera(traverseBenchCamera());
    camera->render(context.get(), 1024, 768, 1024, nullptr);
    kyRenderAction action;
    unsigned int recorded = 0;
    for (auto _ : state) {
        context->resetTraversalIndex(&action);
        action.reset(context.get(), false);
        action.traverse(root.get(), context.get());
        recorded = context->getRenderStage(KY_ACTION_STAGE_DEFAULT).getSize();
    }
    state.counters["visible"] = recorded;
    if (recorded == 0 || recorded >= 100000u)
        state.SkipWithError("culling kept no leaf or every leaf");
}
BENCHMARK(BM_kyRenderAction_RenderCull100kTransforms)->Unit(benchmark::kMillisecond);

void BM_osgCullVisitor_RenderCull100kTransforms(benchmark::State& state)
{
    BM_osgTraverse_Cull100kTransforms(state);
}
BENCHMARK(BM_osgCullVisitor_RenderCull100kTransforms)->Unit(benchmark::kMillisecond);

// --- Our object stream ---------------------------------------------------------------

void BM_kyTraverse_WriteStream100kTransforms(benchmark::State& state)
{
    kyRefPointer<kyGroup> root(traverseBenchBuildOurs());
    std::size_t bytes = 0;
    for (auto _ : state) {
        kySerializeAdapterQueue out(KY_QUEUE_FIFO);
        kyObject::writeObject(root.get(), &out, 0, kyString(), true);
        bytes = out.length();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    if (bytes == 0)
        state.SkipWithError("nothing written");
}
BENCHMARK(BM_kyTraverse_WriteStream100kTransforms)->Unit(benchmark::kMillisecond);

void BM_kyTraverse_ReadStream100kTransforms(benchmark::State& state)
{
    kyRefPointer<kyGroup> root(traverseBenchBuildOurs());
    kySerializeAdapterQueue out(KY_QUEUE_FIFO);
    kyObject::writeObject(root.get(), &out, 0, kyString(), true);
    std::vector<unsigned char> bytes(out.length());
    out.read(bytes.data(), static_cast<unsigned int>(bytes.size()));
    unsigned int children = 0;
    for (auto _ : state) {
        kySerializeAdapterMemory in(bytes.data(), static_cast<unsigned int>(bytes.size()));
        kyRefPointer<kyObject> read(kyObject::readObject(&in, 0, kyString(), true));
        children = read.valid() ? static_cast<kyGroup*>(read.get())->getNumberOfNodes() : 0;
    }
    if (children != static_cast<unsigned int>(kTraverseBenchGroups))
        state.SkipWithError("the scene did not read back");
}
BENCHMARK(BM_kyTraverse_ReadStream100kTransforms)->Unit(benchmark::kMillisecond);

} // namespace
