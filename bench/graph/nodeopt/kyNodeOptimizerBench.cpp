// One generated scene (10^4 geometries of two triangles under 10^3 groups
// and transforms, 100 states each held by two objects of equal value)
// optimized by our node optimizer at level 0 and by OpenSceneGraph's
// osgUtil::Optimizer with its default optimizations, the same scene built in
// each. Counters after the run: nodes, drawables (one draw call each) and
// state holders (nodes or drawables carrying a state, each a possible state
// change).
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyNodeOptimizer.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kyTransform.h"

#include <osg/AlphaFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/NodeVisitor>
#include <osgUtil/Optimizer>

#include <benchmark/benchmark.h>

#include <set>
#include <vector>

namespace {

// Times two scene optimizers on equal generated scenes and counts what each leaves behind. Each
// iteration builds a new scene, counts it, optimizes it and counts the outcome, with the timer
// stopped around building, counting and releasing. The two scene builders must stay in step, shape
// for shape and state for state, or the ratio of the two times means nothing. The counting
// functions fill the same figures structure, which is reported once after the loop.
constexpr int kNodeOptParents = 1000;
constexpr int kNodeOptChildren = 10;
// Number of distinct state values. The builders make twice as many state objects, so object i and
// object i + 100 are equal in value but separate in memory.
constexpr int kNodeOptStates = 100;

// Plain totals for one walk over a scene. They are doubles because benchmark counters take
// doubles.
struct NodeOptFigures
{
    double nodes = 0;
    double drawables = 0;
    double stateHolders = 0;
};

// Recurses over the graph and adds to the figures, so the caller passes in a zeroed structure and
// a node that is not null. A node reachable by several paths is counted once per path. The built
// scene gives 1 + 1000 + 10000 = 11001 nodes.
void nodeOptCount(const kyNode* node, NodeOptFigures& figures)
{
    figures.nodes += 1;
    figures.stateHolders += node->getState() ? 1 : 0;
    if (node->isOfType(kyGeometry::getClassType()))
        figures.drawables += 1;
    if (node->isGroupNode()) {
        const kyGroup* group = static_cast<const kyGroup*>(node);
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            nodeOptCount(group->getNode(i), figures);
    }
}

// Returns a raw pointer to a new root, so the caller has to take hold of it; the benchmark wraps
// it in a kyRefPointer at once.
kyNode* nodeOptOurScene()
{
    std::vector<kyRefPointer<kyState>> states;
    for (int i = 0; i < kNodeOptStates * 2; ++i) {
        kyRefPointer<kyState> state(new kyState);
        state->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
        // The modulo makes the equal pairs: i = 34 and i = 134 both get the reference value 0.034.
        state->setAlphaFunc(0x204, float(i % kNodeOptStates) / 1000.0f);
        states.push_back(state);
    }
    kyGroup* root = new kyGroup("root");
    int made = 0;
    for (int p = 0; p < kNodeOptParents; ++p) {
        kyGroup* parent = nullptr;
        // Odd parents are transforms and even ones plain groups, 500 of each, so half of the
        // geometries lie under a translation.
        if (p % 2) {
            kyTransform* transform = new kyTransform;
            transform->setTranslation(float(p % 37), float(p % 11), 0);
            parent = transform;
        } else {
            parent = new kyGroup;
        }
        root->addNode(parent);
        // made runs on across the parents and places the quads on a 100 by 100 grid. For made =
        // 1234 the parent is 123, a transform moved by (12, 2, 0), the quad starts at (34, 12) and
        // the state is number 34.
        for (int c = 0; c < kNodeOptChildren; ++c, ++made) {
            const float x = float(made % 100);
            const float y = float(made / 100);
            kyArray<kyVec3> coords(6);
            coords[0] = kyVec3(x, y, 0);
            coords[1] = kyVec3(x + 1, y, 0);
            coords[2] = kyVec3(x + 1, y + 1, 0);
            coords[3] = kyVec3(x, y, 0);
            coords[4] = kyVec3(x + 1, y + 1, 0);
            coords[5] = kyVec3(x, y + 1, 0);
            kyGeometry* geometry = new kyGeometry;
            geometry->setGeoPrimType(KY_PRIM_TRIS);
            geometry->setCoordinateArray(coords);
            // With 200 state objects, each is used by 50 geometries. The ten children of one
            // parent have ten different values, so equal states are found only under different
            // parents.
            geometry->setState(states[static_cast<size_t>(made) % states.size()].get());
            parent->addNode(geometry);
        }
    }
    return root;
}

class NodeOptOsgCounter : public osg::NodeVisitor
{
public:
    NodeOptOsgCounter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    // Groups and transforms both arrive here, because the visitor's default overloads pass a node
    // on to its base type. Without the traverse call the walk would stop at the root.
    void apply(osg::Node& node) override
    {
        m_figures.nodes += 1;
        m_figures.stateHolders += node.getStateSet() ? 1 : 0;
        traverse(node);
    }
    // Does not traverse further; the drawables are read directly, so they add to the draw count
    // and not to the node count.
    void apply(osg::Geode& geode) override
    {
        m_figures.nodes += 1;
        m_figures.stateHolders += geode.getStateSet() ? 1 : 0;
        for (unsigned int i = 0; i < geode.getNumDrawables(); ++i) {
            m_figures.drawables += 1;
            m_figures.stateHolders += geode.getDrawable(i)->getStateSet() ? 1 : 0;
        }
    }
    NodeOptFigures m_figures;
};

osg::ref_ptr<osg::Group> nodeOptOsgScene()
{
    std::vector<osg::ref_ptr<osg::StateSet>> states;
    for (int i = 0; i < kNodeOptStates * 2; ++i) {
        osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
        state->setAttributeAndModes(new osg::AlphaFunc(osg::AlphaFunc::GREATER, float(i % kNodeOptStates) / 1000.0f),
                                    osg::StateAttribute::ON);
        states.push_back(state);
    }
    osg::ref_ptr<osg::Group> root = new osg::Group;
    int made = 0;
    for (int p = 0; p < kNodeOptParents; ++p) {
        osg::ref_ptr<osg::Group> parent;
        if (p % 2)
            parent = new osg::MatrixTransform(osg::Matrix::translate(float(p % 37), float(p % 11), 0));
        else
            parent = new osg::Group;
        root->addChild(parent);
        for (int c = 0; c < kNodeOptChildren; ++c, ++made) {
            const float x = float(made % 100);
            const float y = float(made / 100);
            osg::ref_ptr<osg::Vec3Array> coords = new osg::Vec3Array;
            coords->push_back(osg::Vec3(x, y, 0));
            coords->push_back(osg::Vec3(x + 1, y, 0));
            coords->push_back(osg::Vec3(x + 1, y + 1, 0));
            coords->push_back(osg::Vec3(x, y, 0));
            coords->push_back(osg::Vec3(x + 1, y + 1, 0));
            coords->push_back(osg::Vec3(x, y + 1, 0));
            osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
            geometry->setVertexArray(coords);
            geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 6));
            osg::ref_ptr<osg::Geode> geode = new osg::Geode;
            geode->addDrawable(geometry);
            // The state sits on the geode, not on the drawable, so each leaf counts as one state
            // holder, as a geometry does in our scene.
            geode->setStateSet(states[static_cast<size_t>(made) % states.size()]);
            parent->addChild(geode);
        }
    }
    return root;
}

// The figures come from the last iteration. They are plain values, neither summed over the
// iterations nor divided by time.
void nodeOptReport(benchmark::State& state, const NodeOptFigures& before, const NodeOptFigures& after)
{
    state.counters["nodes before"] = before.nodes;
    state.counters["nodes after"] = after.nodes;
    state.counters["draws before"] = before.drawables;
    state.counters["draws after"] = after.drawables;
    state.counters["states before"] = before.stateHolders;
    state.counters["states after"] = after.stateHolders;
}

void BM_kyNodeOptimizer_OptimizeScene(benchmark::State& state)
{
    NodeOptFigures before;
    NodeOptFigures after;
    for (auto _ : state) {
        state.PauseTiming();
        kyRefPointer<kyNode> scene(nodeOptOurScene());
        before = NodeOptFigures();
        nodeOptCount(scene.get(), before);
        state.ResumeTiming();
        kyNodeOptimizer optimizer;
        kyRefPointer<kyNode> result(optimizer.optimize(scene.get(), KY_NODE_OPTIMIZE_NO_PROGRESS));
        state.PauseTiming();
        after = NodeOptFigures();
        // Without a result, the figures after the run stay at zero.
        if (result)
            nodeOptCount(result.get(), after);
        // Both references are dropped while the timer is stopped, so tearing down the graph is not
        // measured.
        result = nullptr;
        scene = nullptr;
        state.ResumeTiming();
    }
    nodeOptReport(state, before, after);
}

void BM_osgOptimizer_OptimizeScene(benchmark::State& state)
{
    NodeOptFigures before;
    NodeOptFigures after;
    for (auto _ : state) {
        state.PauseTiming();
        osg::ref_ptr<osg::Group> scene = nodeOptOsgScene();
        NodeOptOsgCounter counted;
        scene->accept(counted);
        before = counted.m_figures;
        state.ResumeTiming();
        osgUtil::Optimizer optimizer;
        // Works on the scene in place, so the same root is counted again afterwards.
        optimizer.optimize(scene.get());
        state.PauseTiming();
        NodeOptOsgCounter optimized;
        scene->accept(optimized);
        after = optimized.m_figures;
        scene = nullptr;
        state.ResumeTiming();
    }
    nodeOptReport(state, before, after);
}

// A fixed iteration count becomes part of the run's name, so both rows need the same count to be
// paired by the ratio table.
BENCHMARK(BM_kyNodeOptimizer_OptimizeScene)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_osgOptimizer_OptimizeScene)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
