// Render state on the recording layer as a null graphics backend.
//
// UnchangedTree: a traversal of an unchanged tree of 111 states (a root, 10
// groups of 10 leaves, each with settings of its own) as the render action
// makes it (push, make current, record the resolved set; pop and record the
// parent's), against OpenSceneGraph's state stack pushing and
// popping the same tree's state sets (osg::State::pushStateSet/popStateSet,
// which merge the modes and attributes on every push). The figure is per
// state change. With argument 2 the root also holds a vertex and a fragment
// program, so that every recorded set counts two program references (their
// counts are atomic: several threads make states sharing the built-in ones).
//
// ReplayFrame: a frame of 100,000 drawables over 100 recorded states,
// replayed by index in stage order (drawables grouped by state, as the
// stages sort them) and in traversal order (state changing every drawable);
// the counter "calls" is the graphics-library calls of one frame.
#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsEngine.h"
#include "kyMaterial.h"
#include "kyRefPointer.h"
#include "kyState.h"

#include "kyGraphicsRecorder.h"

#include <benchmark/benchmark.h>
#include <osg/BlendFunc>
#include <osg/Material>
#include <osg/PolygonMode>
#include <osg/State>
#include <osg/StateSet>

#include <random>
#include <vector>

namespace {

/// 10 groups of 10 leaves; every state sets something of its own.
struct StateBenchTree
{
    kyRefPointer<kyState> root = new kyState();
    std::vector<kyRefPointer<kyState>> groups;
    std::vector<kyRefPointer<kyState>> leaves;
    std::vector<kyRefPointer<kyMaterial>> materials;
    kyRefPointer<kyGFXProgram> vertexProgram = new kyGFXProgram(kyString("vertex"));
    kyRefPointer<kyGFXProgram> fragmentProgram = new kyGFXProgram(kyString("fragment"));

    explicit StateBenchTree(bool withPrograms = false)
    {
        root->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
        if (withPrograms) {
            root->setGFXProgram(KY_GFX_VERTEX_PROGRAM, vertexProgram.get());
            root->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, fragmentProgram.get());
            root->setMode(KY_STATE_GFX_PROGRAM, KY_STATE_ON);
        }
        materials.push_back(new kyMaterial());
        root->setMaterial(materials.back().get());
        for (int g = 0; g < 10; ++g) {
            kyRefPointer<kyState> group = new kyState();
            group->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
            group->setFrontPolygonMode(static_cast<kyPolygonModeType>(g % 3));
            groups.push_back(group);
            for (int l = 0; l < 10; ++l) {
                kyRefPointer<kyState> leaf = new kyState();
                if (l % 2) {
                    leaf->setMode(KY_STATE_BLENDING, KY_STATE_ON);
                    leaf->setBlendFunction(0x302, 0x303);
                } else {
                    leaf->setMode(KY_STATE_MATERIAL, KY_STATE_ON);
                    materials.push_back(new kyMaterial());
                    leaf->setMaterial(materials.back().get());
                }
                if (l % 3 == 0)
                    leaf->setTransparency(0.5f, 1);
                leaves.push_back(leaf);
            }
        }
    }

    /// One traversal as the render action makes it: push, make the node's
    /// state current (and with record, record its resolved set), pop back. Returns the state changes.
    unsigned int traverse(kyContext* context, bool record)
    {
        unsigned int changes = 0;
        const auto enter = [&](kyState* state) {
            kyState::push(context);
            kyState::setCurrentState(context, state);
            if (record)
                kyState::activateCurrentState(context);
        };
        const auto leave = [&]() {
            kyState::pop(context);
            if (record)
                kyState::activateCurrentState(context);
        };
        kyStateAttribute::resetIndex(context);
        enter(root.get());
        for (int g = 0; g < 10; ++g) {
            enter(groups[g].get());
            for (int l = 0; l < 10; ++l) {
                enter(leaves[g * 10 + l].get());
                leave();
                changes += 2;
            }
            leave();
            changes += 2;
        }
        leave();
        return changes + 2;
    }
};

void BM_kyState_UnchangedTree(benchmark::State& state)
{
    kyTestSupport::GraphicsRecorder recorder;
    recorder.setLogging(false);
    StateBenchTree tree(state.range(0) == 2);
    kyRefPointer<kyContext> context = new kyContext();
    const bool record = state.range(0) != 0;
    tree.traverse(context.get(), true); // resolves once
    unsigned long long changes = 0;
    for (auto _ : state)
        changes += tree.traverse(context.get(), record);
    state.SetItemsProcessed(static_cast<long long>(changes));
    state.counters["ns_per_change"] =
        benchmark::Counter(static_cast<double>(changes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (tree.leaves[5]->getCurrentStateAttribute(context.get()).m_enabled == 0)
        state.SkipWithError("the tree did not resolve");
}
// 0: resolution only (the peer does as much); 1: each set also recorded;
// 2: recorded, with programs.
BENCHMARK(BM_kyState_UnchangedTree)->Arg(0)->Arg(1)->Arg(2);

void BM_osgState_UnchangedTree(benchmark::State& state)
{
    osg::ref_ptr<osg::State> osgState = new osg::State();
    osg::ref_ptr<osg::StateSet> root = new osg::StateSet();
    root->setAttributeAndModes(new osg::Material(), osg::StateAttribute::ON);
    std::vector<osg::ref_ptr<osg::StateSet>> groups;
    std::vector<osg::ref_ptr<osg::StateSet>> leaves;
    for (int g = 0; g < 10; ++g) {
        osg::ref_ptr<osg::StateSet> group = new osg::StateSet();
        group->setAttribute(new osg::PolygonMode(osg::PolygonMode::FRONT,
                                                 g % 3 == 0   ? osg::PolygonMode::FILL
                                                 : g % 3 == 1 ? osg::PolygonMode::LINE
                                                              : osg::PolygonMode::POINT));
        groups.push_back(group);
        for (int l = 0; l < 10; ++l) {
            osg::ref_ptr<osg::StateSet> leaf = new osg::StateSet();
            if (l % 2)
                leaf->setAttributeAndModes(new osg::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA),
                                           osg::StateAttribute::ON);
            else
                leaf->setAttributeAndModes(new osg::Material(), osg::StateAttribute::ON);
            leaves.push_back(leaf);
        }
    }
    unsigned long long changes = 0;
    for (auto _ : state) {
        changes += 2;
        osgState->pushStateSet(root.get());
        for (int g = 0; g < 10; ++g) {
            osgState->pushStateSet(groups[g].get());
            for (int l = 0; l < 10; ++l) {
                osgState->pushStateSet(leaves[g * 10 + l].get());
                osgState->popStateSet();
                changes += 2;
            }
            osgState->popStateSet();
            changes += 2;
        }
        osgState->popStateSet();
    }
    state.SetItemsProcessed(static_cast<long long>(changes));
    state.counters["ns_per_change"] =
        benchmark::Counter(static_cast<double>(changes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    benchmark::DoNotOptimize(osgState->getStateSetStackSize());
}
BENCHMARK(BM_osgState_UnchangedTree)->Arg(0);

/// Records the tree's 100 leaves once, then replays 100,000 drawables a
/// frame; range(0): 0 grouped by state, 1 a new state every drawable.
void BM_kyState_ReplayFrame(benchmark::State& state)
{
    kyTestSupport::GraphicsRecorder recorder;
    recorder.setLogging(false);
    const unsigned int savedUnits = kyGraphicsEngine::s_numberOfTextureUnits;
    kyGraphicsEngine::s_numberOfTextureUnits = 4;
    StateBenchTree tree;
    kyRefPointer<kyContext> context = new kyContext();
    kyContext* c = context.get();
    kyState::resetIndex(c);
    std::vector<unsigned int> indices;
    kyState::setCurrentState(c, tree.root.get());
    for (int g = 0; g < 10; ++g)
        for (int l = 0; l < 10; ++l) {
            kyState::setCurrentState(c, tree.groups[g].get());
            kyState::setCurrentState(c, tree.leaves[g * 10 + l].get());
            kyState::activateCurrentState(c);
            indices.push_back(static_cast<unsigned int>(c->getStateIndex()));
        }
    std::vector<unsigned int> frame(100000);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = state.range(0) == 0 ? indices[i * indices.size() / frame.size()] : indices[random() % 100];
    unsigned long long changes = 0;
    unsigned long long callsBefore = recorder.count();
    unsigned long long frames = 0;
    for (auto _ : state) {
        kyStateAttribute::invalidateActiveState(c);
        for (unsigned int index : frame)
            changes += kyStateAttribute::activateIndex(c, index) ? 1 : 0;
        ++frames;
    }
    state.counters["calls_per_frame"] = static_cast<double>(recorder.count() - callsBefore) / static_cast<double>(frames);
    state.counters["changes_per_frame"] = static_cast<double>(changes) / static_cast<double>(frames);
    state.counters["ns_per_drawable"] = benchmark::Counter(static_cast<double>(frames * frame.size()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    kyGraphicsEngine::s_numberOfTextureUnits = savedUnits;
}
BENCHMARK(BM_kyState_ReplayFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
