// The graph bridge's cull traversal against OpenSceneGraph's cull visitor on
// the traversal benchmarks' scene (10^5 transforms under 1000 groups, each
// with a one-triangle leaf): ours is a CullTraverseAction made through the
// bridge and run by Camera_render (the node render lock, the camera's
// render), one frame per iteration (the
// update pass over the clean scene, the traversal reset, the render count,
// the transforms' matrices and the perspective camera's sphere test, no
// drawing); the peer culls the same tree into its render bins. Prints
// ours / peer when it ends.
#include "kyBenchRatioReporter.h"
#include "kyBridgeCamera.h"
#include "kyBridgeCullTraverseAction.h"
#include "kyBridgeNodeAction.h"
#include "kyBridgeReference.h"
#include "kyContext.h"
#include "kyOsgCullPeer.h"
#include "kyRefPointer.h"
#include "kyTraverseBenchScene.h"

#include <benchmark/benchmark.h>

namespace {

unsigned int g_entered = 0;

void countEntered(kyBridgeHandle, unsigned int event, kyBridgeHandle, kyBridgeHandle, kyBridgeHandle, void*)
{
    if (event == 0)
        ++g_entered;
}

/// The leaves one more frame enters, counted by a node action on every leaf.
unsigned int enteredLeaves(kyScene* scene, kyPerspCamera* camera, kyContext* context, kyTraverseAction* action)
{
    kyBridgeHandle counter = NodeAction_create(nullptr);
    Reference_ref(counter);
    for (unsigned int g = 0; g < scene->getNumberOfNodes(); ++g) {
        kyGroup* group = static_cast<kyGroup*>(scene->getNode(g));
        for (unsigned int t = 0; t < group->getNumberOfNodes(); ++t)
            NodeAction_attach(counter, static_cast<kyGroup*>(group->getNode(t))->getNode(0));
    }
    g_entered = 0;
    NodeAction_SetCallback_OnAction(countEntered);
    camera->render(context, 1024, 768, 1024, action);
    NodeAction_SetCallback_OnAction(nullptr);
    Reference_unref(counter);
    return g_entered;
}

void BM_kyGraphBridge_CullTraverse100kTransforms(benchmark::State& state)
{
    kyRefPointer<kyScene> scene(traverseBenchBuildScene());
    kyRefPointer<kyPerspCamera> camera(traverseBenchCamera());
    camera->setScene(scene.get());
    kyRefPointer<kyContext> context(new kyContext);
    context->setUpdateRenderCount(true);
    kyBridgeHandle handle = CullTraverseAction_create();
    Reference_ref(handle);
    kyTraverseAction* action = dynamic_cast<kyTraverseAction*>(handle);
    const unsigned long long before = kyContext::getCurrentRenderCount();
    kyBridgeHandle cameraHandle = camera.get();
    kyBridgeHandle contextHandle = context.get();
    for (auto _ : state)
        Camera_render(cameraHandle, contextHandle, 1024, 768, 1024, handle);
    if (kyContext::getCurrentRenderCount() == before)
        state.SkipWithError("the cull traversal counted no render");
    const unsigned int visible = enteredLeaves(scene.get(), camera.get(), context.get(), action);
    state.counters["visible"] = visible;
    if (visible == 0 || visible >= 100000u)
        state.SkipWithError("culling kept no leaf or every leaf");
    Reference_unref(handle);
}
BENCHMARK(BM_kyGraphBridge_CullTraverse100kTransforms)->Unit(benchmark::kMillisecond);

void BM_osgCullVisitor_CullTraverse100kTransforms(benchmark::State& state)
{
    osg::ref_ptr<osg::Group> root = traverseBenchBuildPeer();
    kyOsgCullPeer peer(traverseBenchProjection());
    osg::ref_ptr<osg::RefMatrix> view = new osg::RefMatrix(traverseBenchView());
    for (auto _ : state)
        peer.cull(root.get(), view.get());
    state.counters["visible"] = peer.countLeaves();
    if (peer.countLeaves() == 0)
        state.SkipWithError("the cull visitor kept no leaf");
}
BENCHMARK(BM_osgCullVisitor_CullTraverse100kTransforms)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    kyBenchRatioReporter reporter("kyGraphBridge");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
