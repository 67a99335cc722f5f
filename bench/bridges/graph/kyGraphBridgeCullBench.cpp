// The graph bridge's cull traversal against OpenSceneGraph's cull visitor on
// the traversal benchmarks' scene (10^5 transforms under 1000 groups, each
// with a one-triangle leaf): ours is a CullTraverseAction made through the
// bridge and run by the camera's render, one frame per iteration (the
// update pass over the clean scene, the traversal reset, the render count,
// the transforms' matrices and the perspective camera's sphere test, no
// drawing); the peer culls the same tree into its render bins. Prints
// ours / peer when it ends.
#include "kyBenchRatioReporter.h"
#include "kyBridgeCullTraverseAction.h"
#include "kyBridgeReference.h"
#include "kyContext.h"
#include "kyOsgCullPeer.h"
#include "kyRefPointer.h"
#include "kyTraverseBenchScene.h"

#include <benchmark/benchmark.h>

namespace {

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
    for (auto _ : state)
        camera->render(context.get(), 1024, 768, 1024, action);
    if (kyContext::getCurrentRenderCount() == before)
        state.SkipWithError("the cull traversal counted no render");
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
