// Building and updating a graph of 10^5 leaves under 100 groups, and
// updating it again after one leaf changed, against OpenSceneGraph: addChild
// and getBound, dirtyBound on the leaf and getBound at the root.
#include "kyGroup.h"
#include "kyRefPointer.h"

#include <benchmark/benchmark.h>
#include <osg/Group>
#include <osg/Node>
#include <osg/ref_ptr>

namespace {

// Builds the same two-level tree in both libraries and times two jobs: construction with the first
// bounding-sphere update, and a renewed update after a single leaf was marked dirty. Both builders
// take their positions from groupBenchCoordinate, so the two sides enclose identical unit spheres,
// and they can hand back one leaf from the middle of the tree. The one-leaf benchmarks bring all
// bounds up to date before the loop, so the timed part starts from a settled tree. Each benchmark
// checks the root sphere after its loop, which turns a run that did no real work into an error.
constexpr int kGroupBenchGroups = 100;
constexpr int kGroupBenchLeaves = 1000;

/// A leaf with a fixed sphere, as geometry has after its first update.
class GroupBenchOsgLeaf : public osg::Node
{
public:
    explicit GroupBenchOsgLeaf(const osg::Vec3& centre) : m_centre(centre) {}
    // Gives the same sphere on each call, so a recomputation after dirtyBound must lead back to
    // the old root radius.
    osg::BoundingSphere computeBound() const override { return osg::BoundingSphere(m_centre, 1.0f); }

private:
    osg::Vec3 m_centre;
};

float groupBenchCoordinate(int g, int l, int axis)
{
    // Yields whole numbers from -1000 to 999 that depend only on the arguments. For g = 1, l = 2,
    // axis = 0 the sum is 217377, the remainder 1377 and the result 377. The largest sum in use,
    // about 108 million, still fits an int; much larger counts would need a wider type.
    return static_cast<float>(((g * 7919 + l * 104729 + axis * 1299709) % 2000) - 1000);
}

kyGroup* groupBenchBuildOurs(kyNode** someLeaf)
{
    kyGroup* root = new kyGroup("root");
    for (int g = 0; g < kGroupBenchGroups; ++g) {
        kyGroup* group = new kyGroup;
        root->addNode(group);
        for (int l = 0; l < kGroupBenchLeaves; ++l) {
            kyNode* leaf = new kyNode;
            leaf->includeBoundary(
                kyVec3(groupBenchCoordinate(g, l, 0), groupBenchCoordinate(g, l, 1), groupBenchCoordinate(g, l, 2)),
                1.0f);
            group->addNode(leaf);
            // Picks leaf 500 of group 50. The pointer handed out holds no reference, so it is good
            // only while the tree lives.
            if (someLeaf && g == kGroupBenchGroups / 2 && l == kGroupBenchLeaves / 2)
                *someLeaf = leaf;
        }
    }
    return root;
}

osg::Group* groupBenchBuildPeer(osg::Node** someLeaf)
{
    osg::Group* root = new osg::Group;
    for (int g = 0; g < kGroupBenchGroups; ++g) {
        osg::Group* group = new osg::Group;
        root->addChild(group);
        for (int l = 0; l < kGroupBenchLeaves; ++l) {
            osg::Node* leaf = new GroupBenchOsgLeaf(
                osg::Vec3(groupBenchCoordinate(g, l, 0), groupBenchCoordinate(g, l, 1), groupBenchCoordinate(g, l, 2)));
            group->addChild(leaf);
            if (someLeaf && g == kGroupBenchGroups / 2 && l == kGroupBenchLeaves / 2)
                *someLeaf = leaf;
        }
    }
    return root;
}

void BM_kyGroup_BuildAndUpdate100kLeaves(benchmark::State& state)
{
    float radius = 0;
    for (auto _ : state) {
        kyRefPointer<kyGroup> root(groupBenchBuildOurs(nullptr));
        root->updateNodeData(false);
        radius = root->getBoundaryRadius();
        // Taking the tree down is part of its life.
        for (unsigned int i = 0; i < root->getNumberOfNodes(); ++i)
            static_cast<kyGroup*>(root->getNode(i))->removeAllNodes(false);
    }
    // Written as a negated comparison so that a NaN radius fails as well.
    if (!(radius > 1000.0f))
        state.SkipWithError("the root sphere does not enclose the leaves");
    state.SetItemsProcessed(state.iterations() * kGroupBenchGroups * kGroupBenchLeaves);
}
BENCHMARK(BM_kyGroup_BuildAndUpdate100kLeaves)->Unit(benchmark::kMillisecond);

void BM_osgGroup_BuildAndUpdate100kLeaves(benchmark::State& state)
{
    float radius = 0;
    for (auto _ : state) {
        osg::ref_ptr<osg::Group> root(groupBenchBuildPeer(nullptr));
        // OpenSceneGraph computes bounds lazily, so this call does the whole update. The tree is
        // released at the end of the same pass, inside the timing.
        radius = root->getBound().radius();
    }
    if (!(radius > 1000.0f))
        state.SkipWithError("the root sphere does not enclose the leaves");
    state.SetItemsProcessed(state.iterations() * kGroupBenchGroups * kGroupBenchLeaves);
}
BENCHMARK(BM_osgGroup_BuildAndUpdate100kLeaves)->Unit(benchmark::kMillisecond);

void BM_kyGroup_UpdateAfterOneDirtyLeaf(benchmark::State& state)
{
    kyNode* leaf = nullptr;
    kyRefPointer<kyGroup> root(groupBenchBuildOurs(&leaf));
    root->updateNodeData(false);
    const float before = root->getBoundaryRadius();
    for (auto _ : state) {
        // Marked anew in each pass, since the update is expected to clear the mark; the check
        // below tests that on the root.
        leaf->setDirtyNodeData(true);
        root->updateNodeData(false);
    }
    if (root->getBoundaryRadius() != before || root->hasDirtyNodeData())
        state.SkipWithError("the update changed the sphere or left the root dirty");
    for (unsigned int i = 0; i < root->getNumberOfNodes(); ++i)
        static_cast<kyGroup*>(root->getNode(i))->removeAllNodes(false);
}
BENCHMARK(BM_kyGroup_UpdateAfterOneDirtyLeaf)->Unit(benchmark::kMicrosecond);

void BM_osgGroup_UpdateAfterOneDirtyLeaf(benchmark::State& state)
{
    osg::Node* leaf = nullptr;
    osg::ref_ptr<osg::Group> root(groupBenchBuildPeer(&leaf));
    const float before = root->getBound().radius();
    for (auto _ : state) {
        // Invalidates the cached bounds of the leaf and its ancestors, so getBound goes over the
        // 1000 leaves of one group and the 100 groups of the root.
        leaf->dirtyBound();
        benchmark::DoNotOptimize(root->getBound());
    }
    if (root->getBound().radius() != before)
        state.SkipWithError("the update changed the sphere");
}
BENCHMARK(BM_osgGroup_UpdateAfterOneDirtyLeaf)->Unit(benchmark::kMicrosecond);

} // namespace
