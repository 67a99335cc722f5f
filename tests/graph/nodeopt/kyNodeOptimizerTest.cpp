/*
 * Checks the node optimizer rule by rule on small trees built by hand: which nodes it removes,
 * folds, combines, regroups, wraps or leaves alone, and what it reports meanwhile. A typical test
 * builds a tree, runs optimize or subOptimize at a chosen level and then looks both at the
 * returned node and at the tree, which is changed in place. The roots are held by reference
 * pointers across the call, because the result can be a different node and the input may lose its
 * children. Two tests need no tree and check the mapping of database flags and the test for
 * transparent states. The last one replaces the graphics engine, which is global, and therefore
 * has to put it back.
 */
#include "kyCompileGroup.h"
#include "kyCrossboard.h"
#include "kyGeometry.h"
#include "kyGraphicsEngine.h"
#include "kyGroup.h"
#include "kyNodeOptimizer.h"
#include "kyProgress.h"
#include "kyRefPointer.h"
#include "kyState.h"
#include "kySwitch.h"
#include "kyTransform.h"

#include "kyMesaFrameSurface.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

/// A square of half size h at centre (radius h * sqrt 2) as two
/// triangles (drawn by every engine), with state.
kyGeometry* optSquare(const kyVec3& centre, float h, kyState* state = nullptr, const char* name = "square")
{
    kyGeometry* square = kyTestSupport::frameSquare(centre, h, kyVec4(1, 1, 1, 1));
    // May refer to the square's own array, so the six vertices are copied out before
    // setCoordinateArray replaces it.
    const kyArray<kyVec3>& quad = square->getCoordinateArray();
    kyArray<kyVec3> triangles(6);
    // Splits the quad along the diagonal from corner 0 to corner 2 and keeps its winding. The six
    // vertices are the number that the combining test counts.
    const unsigned int order[] = {0, 1, 2, 0, 2, 3};
    for (unsigned int i = 0; i < 6; ++i)
        triangles[i] = quad.get(order[i]);
    square->setCoordinateArray(triangles);
    square->setGeoPrimType(KY_PRIM_TRIS);
    square->setName(name);
    if (state)
        square->setState(state);
    // Brings the bounds in line with the new arrays; CombinesSiblingsWithinTheLimitsOnly reads the
    // boundary radius straight after this call.
    square->updateNodeData(false);
    return square;
}

/// Collects the progress reports of the calling thread.
class OptProgressSink : public kyProgressInterface
{
public:
    // Installs itself and remembers the interface it displaces, which the destructor puts back.
    // Sinks must therefore end in the reverse order of their creation.
    OptProgressSink() : m_previous(kyProgress::setProgressInterface(this)) {}
    ~OptProgressSink() override { kyProgress::setProgressInterface(m_previous); }
    void onProgress(unsigned char percentage, const char* text) override
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        // Null text is stored as an empty string, so a report without text would still fail the
        // comparison of texts.
        m_reports.emplace_back(percentage, text ? text : "");
    }
    std::vector<std::pair<int, std::string>> m_reports;

private:
    kyProgressInterface* m_previous;
    std::mutex m_mutex;
};

TEST(kyNodeOptimizer, NullGivesNullAndKeepsTheExclusionsForTheNextCall)
{
    kyNodeOptimizer optimizer;
    optimizer.exclude(kyString("keep"));
    // A null root must not use up the exclusion set above, which the next call still needs.
    EXPECT_EQ(optimizer.optimize(nullptr, 0), nullptr);

    kyRefPointer<kyGroup> root(new kyGroup("root"));
    root->addNode(new kyGroup("keep"));
    root->addNode(new kyGroup("drop"));
    root->addNode(optSquare(kyVec3(0, 0, 0), 1));
    kyRefPointer<kyNode> result(optimizer.optimize(root.get(), 0));
    ASSERT_EQ(result.get(), root.get());
    // The empty group "drop" is gone, while "keep", just as empty, stays because of its name:
    // three children become two.
    ASSERT_EQ(root->getNumberOfNodes(), 2u);
    EXPECT_EQ(root->getNode(0)->getName(), kyString("keep"));
    // The exclusions applied to that call only.
    kyRefPointer<kyGroup> again(new kyGroup("root"));
    // The same empty "keep" is not excluded any more. It goes, the root is left with one child,
    // and that square takes the root's place as the result.
    again->addNode(new kyGroup("keep"));
    again->addNode(optSquare(kyVec3(0, 0, 0), 1));
    kyRefPointer<kyNode> second(optimizer.optimize(again.get(), 0));
    EXPECT_EQ(second->getType(), kyGeometry::getClassType());
}

TEST(kyNodeOptimizer, SharedStateIsHoistedIntoAStatelessGroup)
{
    kyRefPointer<kyState> state(new kyState);
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    for (int i = 0; i < 3; ++i)
        root->addNode(optSquare(kyVec3(float(i) * 3, 0, 0), 1, state.get()));
    kyNodeOptimizer optimizer;
    kyRefPointer<kyNode> result(optimizer.optimize(root.get(), KY_NODE_OPTIMIZE_KEEP_NODES));
    ASSERT_EQ(result.get(), root.get());
    // The very object the squares shared moves up to the root, and the squares are left without a
    // state of their own.
    EXPECT_EQ(root->getState(), state.get());
    for (unsigned int i = 0; i < root->getNumberOfNodes(); ++i)
        EXPECT_EQ(root->getNode(i)->getState(), nullptr);
}

TEST(kyNodeOptimizer, ValueEqualStatesShareOneInstanceAcrossCalls)
{
    kyRefPointer<kyState> first(new kyState);
    first->setTransparency(0.5f, 0);
    kyRefPointer<kyState> second(new kyState);
    second->setTransparency(0.5f, 0);
    kyNodeOptimizer optimizer;
    kyRefPointer<kyGeometry> a(optSquare(kyVec3(0, 0, 0), 1, first.get()));
    kyRefPointer<kyGeometry> b(optSquare(kyVec3(0, 0, 0), 1, second.get()));
    // This call makes first the known instance of its value, so the next one swaps the equal
    // second for it. The order of the two calls decides which object survives.
    optimizer.optimizeState(a.get());
    optimizer.optimizeState(b.get());
    EXPECT_EQ(b->getState(), first.get());
    // With the known states forgotten, second is the first of its value to be seen again, so c
    // keeps it although first still exists.
    optimizer.clearStateOptims();
    kyRefPointer<kyGeometry> c(optSquare(kyVec3(0, 0, 0), 1, second.get()));
    optimizer.optimizeState(c.get());
    EXPECT_EQ(c->getState(), second.get());
}

TEST(kyNodeOptimizer, RegroupsByStateOnlyWhenThreeTimesTheStatesIsBelowTheChildren)
{
    // Two states times three is 6. That is below 7 children, so they are regrouped, but not below
    // 6, so those stay as they are.
    for (const unsigned int children : {7u, 6u}) {
        SCOPED_TRACE(children);
        kyRefPointer<kyState> red(new kyState);
        kyRefPointer<kyState> blue(new kyState);
        // Without a difference in value the two states would count as equal and be unified, which
        // would leave nothing to group by.
        blue->setTransparency(0.25f, 0);
        kyRefPointer<kyGroup> root(new kyGroup("root"));
        for (unsigned int i = 0; i < children; ++i)
            root->addNode(optSquare(kyVec3(float(i) * 3, 0, 0), 1, i % 2 ? blue.get() : red.get()));
        kyNodeOptimizer optimizer;
        kyRefPointer<kyNode> result(optimizer.optimize(root.get(), KY_NODE_OPTIMIZE_KEEP_NODES));
        ASSERT_EQ(result.get(), root.get());
        if (children == 7) {
            // Even indices are red and odd ones blue. Of seven children, 0, 2, 4 and 6 make the
            // first group of four and 1, 3 and 5 the second of three, in the order in which the
            // states first appear.
            ASSERT_EQ(root->getNumberOfNodes(), 2u);
            const kyGroup* first = static_cast<const kyGroup*>(root->getNode(0));
            const kyGroup* second = static_cast<const kyGroup*>(root->getNode(1));
            EXPECT_EQ(first->getState(), red.get());
            EXPECT_EQ(first->getNumberOfNodes(), 4u);
            EXPECT_EQ(second->getState(), blue.get());
            EXPECT_EQ(second->getNumberOfNodes(), 3u);
            // The group now carries the state, so its children no longer need it.
            EXPECT_EQ(first->getNode(0)->getState(), nullptr);
        } else {
            EXPECT_EQ(root->getNumberOfNodes(), 6u);
        }
    }
}

TEST(kyNodeOptimizer, IdentityTransformGivesWayToItsChildWhichTakesTheNameOnlyWhenItHasNone)
{
    for (const char* own : {"", "own"}) {
        SCOPED_TRACE(own);
        kyRefPointer<kyTransform> transform(new kyTransform("T"));
        // The transform holds the child at first; once the transform gives way, the result pointer
        // keeps it alive.
        kyGeometry* child = optSquare(kyVec3(0, 0, 0), 1, nullptr, own);
        transform->addNode(child);
        kyNodeOptimizer optimizer;
        kyRefPointer<kyNode> result(optimizer.optimize(transform.get(), 0));
        ASSERT_EQ(result.get(), child);
        EXPECT_EQ(result->getName(), kyString(*own ? own : "T"));
        // The transform still exists, held by this test, so the child must have been taken out of
        // it and not merely returned.
        EXPECT_EQ(child->getNumberOfParents(), 0u);
    }
}

TEST(kyNodeOptimizer, FoldsOnlyTransformsThatKeepTheWinding)
{
    struct Case
    {
        // Doubling x keeps the determinant positive, so the scale can go into the vertices.
        // Negating x would mirror the triangles and turn their winding round, so that transform
        // has to stay.
        float sx;
        bool folded;
    } cases[] = {{2.0f, true}, {-1.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sx);
        kyRefPointer<kyTransform> transform(new kyTransform("T"));
        transform->setScale(c.sx, 1.0f, 1.0f);
        kyGeometry* child = optSquare(kyVec3(1, 0, 0), 1);
        transform->addNode(child);
        kyNodeOptimizer optimizer;
        kyRefPointer<kyNode> result(optimizer.optimize(transform.get(), 0));
        // Vertex 1 of a square with half size 1 at x = 1 lies at x = 2. Folding the scale of 2
        // into it gives 4; an unfolded transform leaves the stored 2 untouched.
        const float x = child->getCoordinateArray().get(1).x;
        if (c.folded) {
            EXPECT_EQ(result.get(), child);
            EXPECT_FLOAT_EQ(x, 4.0f);
        } else {
            EXPECT_EQ(result.get(), transform.get());
            EXPECT_FLOAT_EQ(x, 2.0f);
        }
    }
}

TEST(kyNodeOptimizer, SwitchBecomesItsTraversableChildrenUnlessNodesAreKept)
{
    // The same switch goes through twice: at level 0 it may be replaced, while at the other level
    // the node has to be kept.
    for (const kyNodeOptimizeLevel level : {0u, 0x0001u}) {
        SCOPED_TRACE(level);
        kyRefPointer<kySwitch> choice(new kySwitch("choice"));
        kyGeometry* wanted = nullptr;
        for (int i = 0; i < 3; ++i) {
            kyGeometry* square = optSquare(kyVec3(float(i) * 10, 0, 0), 1);
            choice->addNode(square);
            if (i == 1)
                wanted = square;
        }
        // Selects the square at x = 10. When the switch is dissolved, this child alone remains and
        // becomes the result; when it is kept, the two hidden squares must survive as well.
        choice->setSwitchVal(1);
        kyNodeOptimizer optimizer;
        kyRefPointer<kyNode> result(optimizer.optimize(choice.get(), level));
        if (level) {
            EXPECT_EQ(result.get(), choice.get());
            EXPECT_EQ(choice->getNumberOfNodes(), 3u);
        } else {
            EXPECT_EQ(result.get(), wanted);
        }
    }
}

TEST(kyNodeOptimizer, TagsAreExcludedOnlyWhenAskedAndOnlyWhenTheBracketEndsTheName)
{
    struct Case
    {
        const char* name;
        kyNodeOptimizeLevel level;
        bool excluded;
    } cases[] = {
        {"[S1]", KY_NODE_OPTIMIZE_EXCLUDE_TAGGED, true},
        {"[S1]x", KY_NODE_OPTIMIZE_EXCLUDE_TAGGED, false},
        {"x[S1]", KY_NODE_OPTIMIZE_EXCLUDE_TAGGED, false},
        {"[S1]", 0, false},
        {"", KY_NODE_OPTIMIZE_EXCLUDE_TAGGED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kyNodeOptimizer optimizer;
        kyRefPointer<kyGroup> root(new kyGroup("root"));
        kyGroup* tagged = new kyGroup(c.name);
        root->addNode(tagged);
        root->addNode(optSquare(kyVec3(0, 0, 0), 1));
        // Asked before optimize(), since a group that is not excluded is removed there and the
        // pointer may then be dangling.
        EXPECT_EQ(optimizer.isExcluded(tagged, c.level) != 0, c.excluded);
        // An empty group survives only when it is excluded.
        kyRefPointer<kyNode> result(optimizer.optimize(root.get(), c.level));
        // With the tagged group kept, the root has two children and remains. Without it the square
        // is the single child and is returned in place of the root.
        EXPECT_EQ(result.get() == root.get(), c.excluded);
    }
}

TEST(kyNodeOptimizer, CombinesSiblingsWithinTheLimitsOnly)
{
    struct Case
    {
        const char* what;
        unsigned int maxCombinations;
        float radius;
        float distance;
        bool combined;
    } cases[] = {
        {"default", 0xFFFFFFFFu, 3.4028235e38f, 50.0f, true},
        {"no combinations", 0, 3.4028235e38f, 2.0f, false},
        {"outside the radius", 0xFFFFFFFFu, 10.0f, 12.0f, false},
        {"inside the radius", 0xFFFFFFFFu, 10.0f, 9.0f, true},
    };
    // The radius of a square is h times the root of 2, so this h gives a radius of 3, which the
    // assertion below confirms.
    const float h = 3.0f / std::sqrt(2.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kyRefPointer<kyGroup> root(new kyGroup("root"));
        kyGeometry* a = optSquare(kyVec3(0, 0, 0), h);
        ASSERT_NEAR(a->getBoundaryRadius(), 3.0f, 1e-5f);
        root->addNode(a);
        // This square has a radius of about 0.71. Seen from the centre of the first, its far side
        // is at 9.71 for a distance of 9, within the limit of 10, and at 12.71 for a distance of
        // 12. The tightest sphere around both would be about 7.85 in that last case, so the limit
        // is not measured on that sphere.
        root->addNode(optSquare(kyVec3(c.distance, 0, 0), 0.5f));
        kyNodeOptimizer optimizer;
        optimizer.setMaxCombinations(c.maxCombinations);
        optimizer.setMaxCombineRadius(c.radius);
        kyRefPointer<kyNode> result(optimizer.optimize(root.get(), 0));
        if (c.combined) {
            // The first square takes in the second, 6 + 6 = 12 vertices, and as the single child
            // left it also replaces the root.
            ASSERT_EQ(result.get(), a);
            EXPECT_EQ(a->getCoordinateArray().getSize(), 12u);
        } else {
            ASSERT_EQ(result.get(), root.get());
            EXPECT_EQ(root->getNumberOfNodes(), 2u);
            EXPECT_EQ(a->getCoordinateArray().getSize(), 6u);
        }
    }
}

TEST(kyNodeOptimizer, CompileCandidateIsWrappedWithItsOptimizedClone)
{
    kyRefPointer<kyGroup> tree(new kyGroup("Tree"));
    tree->addNode(optSquare(kyVec3(0, 0, 0), 1));
    kyNodeOptimizer optimizer;
    optimizer.addCompileCandidate(kyString("Tree"));
    EXPECT_TRUE(optimizer.isCompileCandidate(kyString("Tree")));
    // Names are matched with regard to case.
    EXPECT_FALSE(optimizer.isCompileCandidate(kyString("tree")));
    kyRefPointer<kyNode> result(optimizer.optimize(tree.get(), KY_NODE_OPTIMIZE_KEEP_NODES));
    ASSERT_NE(result.get(), nullptr);
    ASSERT_EQ(result->getType(), kyCompileGroup::getClassType());
    EXPECT_EQ(result->getName(), kyString("Compiled-Tree"));
    const kyGroup* compiled = static_cast<const kyGroup*>(result.get());
    ASSERT_EQ(compiled->getNumberOfNodes(), 1u);
    // The wrapper holds a clone, so the tree passed in is not the node that ends up below it. The
    // clone bears the same prefixed name as the wrapper.
    EXPECT_NE(compiled->getNode(0), tree.get());
    EXPECT_EQ(compiled->getNode(0)->getName(), kyString("Compiled-Tree"));
    optimizer.removeCompileCandidate(kyString("Tree"));
    EXPECT_FALSE(optimizer.isCompileCandidate(kyString("Tree")));
}

TEST(kyNodeOptimizer, HiddenGeometryStaysOnlyWithAStateID)
{
    // An ID for this test alone; the crossboard test uses another, so the two cannot meet.
    const unsigned int id = 0x7A7A0001u;
    for (const bool withID : {false, true}) {
        SCOPED_TRACE(withID);
        // The ID belongs to this state, so the state has to outlive the optimizer run. It is
        // unregistered at the end of the pass, which leaves nothing behind for later tests.
        kyRefPointer<kyState> registered(new kyState);
        if (withID) {
            ASSERT_TRUE(registered->registerStateID(id));
        }
        kyRefPointer<kyGroup> root(new kyGroup("root"));
        kyGeometry* hidden = optSquare(kyVec3(0, 0, 0), 1, nullptr, "hidden");
        hidden->setGeoPrimType(KY_PRIM_HIDDEN);
        if (withID)
            hidden->setStateID(id);
        root->addNode(hidden);
        // The second square has a state of its own, and combining is switched off below, so if
        // "hidden" is missing it was dropped and not merged into its neighbour.
        root->addNode(optSquare(kyVec3(5, 0, 0), 1, new kyState, "shown"));
        kyNodeOptimizer optimizer;
        kyRefPointer<kyNode> result(optimizer.optimize(root.get(), KY_NODE_OPTIMIZE_NO_GEOMETRY_COMBINE));
        ASSERT_NE(result.get(), nullptr);
        EXPECT_EQ(result->find(kyString("hidden"), true) != nullptr, withID);
        if (withID)
            registered->unregisterStateID();
    }
}

TEST(kyNodeOptimizer, EmptyCrossboardsGoUnlessTheirStateHasAnID)
{
    const unsigned int id = 0x7A7A0002u;
    // (objects, state ID): kept?
    const struct {
        // Without objects the boards draw nothing and go, unless a state ID marks them as still
        // wanted. With three objects they stay, and no ID is needed.
        unsigned int objects;
        bool withID;
        bool kept;
    } rows[] = {{0, false, false}, {0, true, true}, {3, false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.objects << " objects, ID " << row.withID);
        kyRefPointer<kyState> registered(new kyState);
        if (row.withID) {
            ASSERT_TRUE(registered->registerStateID(id));
        }
        kyRefPointer<kyGroup> root(new kyGroup("root"));
        kyCrossboard* boards = new kyCrossboard(kyString("boards"));
        boards->setNumberOfObjects(row.objects);
        if (row.withID)
            boards->setStateID(id);
        root->addNode(boards);
        root->addNode(optSquare(kyVec3(5, 0, 0), 1, new kyState, "shown"));
        kyNodeOptimizer optimizer;
        kyRefPointer<kyNode> result(optimizer.optimize(root.get(), KY_NODE_OPTIMIZE_NO_GEOMETRY_COMBINE));
        ASSERT_NE(result.get(), nullptr);
        EXPECT_EQ(result->find(kyString("boards"), true) != nullptr, row.kept);
        if (row.withID)
            registered->unregisterStateID();
    }
}

TEST(kyNodeOptimizer, SubOptimizeOfANodeThatGoesAwayDetachesIt)
{
    kyRefPointer<kyGroup> first(new kyGroup("first"));
    kyRefPointer<kyGroup> second(new kyGroup("second"));
    // This pointer keeps the group alive after both parents have let go of it, so that its parent
    // count can still be read.
    kyRefPointer<kyGroup> empty(new kyGroup("empty"));
    first->addNode(empty.get());
    second->addNode(empty.get());
    kyNodeOptimizer optimizer;
    // The node sits in two parents and must leave both, not just the first. A return value of 1 is
    // also what the next test expects when a node is replaced.
    EXPECT_EQ(optimizer.subOptimize(empty.get(), 0), 1);
    EXPECT_EQ(empty->getNumberOfParents(), 0u);
    EXPECT_EQ(first->getNumberOfNodes(), 0u);
    EXPECT_EQ(second->getNumberOfNodes(), 0u);
}

TEST(kyNodeOptimizer, SubOptimizeKeepsTheSlotInAParentWhoseOrderMatters)
{
    // A switch showing child 1: the replaced child must stay child 1, and a
    // child that goes away leaves a stand-in, so that the switch value still
    // selects what it selected.
    for (const bool vanishes : {false, true}) {
        SCOPED_TRACE(vanishes);
        kyRefPointer<kySwitch> choice(new kySwitch("choice"));
        kyRefPointer<kyGroup> plain(new kyGroup("plain"));
        choice->addNode(optSquare(kyVec3(0, 0, 0), 1, nullptr, "zero"));
        // Held just by its two parents, choice and plain. After subOptimize it may be gone, so the
        // test does not touch it again.
        kyGroup* wrapper = new kyGroup("wrapper");
        // When the wrapper is to vanish it stays empty and the square gets no parent, so the test
        // takes a reference by hand and gives it back further down.
        kyGeometry* inner = optSquare(kyVec3(1, 0, 0), 1, nullptr, "one");
        if (!vanishes)
            wrapper->addNode(inner);
        else
            inner->ref();
        choice->addNode(wrapper);
        choice->addNode(optSquare(kyVec3(2, 0, 0), 1, nullptr, "two"));
        // Here the wrapper comes before "other". Once replaced, its child is appended, so the
        // order turns from wrapper, other into other, one.
        plain->addNode(wrapper);
        plain->addNode(optSquare(kyVec3(3, 0, 0), 1, nullptr, "other"));
        choice->setSwitchVal(1);
        kyNodeOptimizer optimizer;
        EXPECT_EQ(optimizer.subOptimize(wrapper, 0), 1);
        ASSERT_EQ(choice->getNumberOfNodes(), 3u);
        EXPECT_EQ(choice->getNode(2)->getName(), kyString("two"));
        if (vanishes) {
            EXPECT_EQ(choice->getNode(1)->getType(), kyNode::getClassType());
            EXPECT_EQ(plain->getNumberOfNodes(), 1u);
            inner->unref();
        } else {
            EXPECT_EQ(choice->getNode(1), inner);
            // A parent without order gets the result at its end.
            ASSERT_EQ(plain->getNumberOfNodes(), 2u);
            EXPECT_EQ(plain->getNode(1), inner);
        }
    }
}

TEST(kyNodeOptimizer, ExcludedNodeStaysAliveUntilTheRunEnds)
{
    // The optimizer holds the node: released by its owner meanwhile, its
    // address cannot pass to a new node that would then count as excluded.
    kyNodeOptimizer optimizer;
    kyNode* node = new kyNode("excluded");
    node->ref();
    optimizer.exclude(node);
    // The cast picks the overload that takes a node rather than a name. A null node must be
    // accepted.
    optimizer.exclude(static_cast<kyNode*>(nullptr));
    // Gives up the test's own reference. The reads below work because the optimizer took one in
    // exclude().
    node->unref();
    EXPECT_EQ(node->getName(), kyString("excluded"));
    EXPECT_TRUE(optimizer.isExcluded(node, 0));
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    root->addNode(optSquare(kyVec3(0, 0, 0), 1));
    // The exclusions end with this run and the node may go with them, so it is not read after this
    // call.
    kyRefPointer<kyNode> result(optimizer.optimize(root.get(), 0));
    ASSERT_NE(result.get(), nullptr);
}

TEST(kyNodeOptimizer, ProgressIsReportedOnceEachAndEndsAtOneHundred)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    // Eight branches with two squares each make 25 nodes with the root, enough work for several
    // reports.
    for (int i = 0; i < 8; ++i) {
        kyGroup* branch = new kyGroup;
        branch->addNode(optSquare(kyVec3(float(i) * 5, 0, 0), 1, new kyState));
        branch->addNode(optSquare(kyVec3(float(i) * 5, 3, 0), 1, new kyState));
        root->addNode(branch);
    }
    std::vector<std::pair<int, std::string>> reports;
    {
        OptProgressSink sink;
        kyNodeOptimizer optimizer;
        kyRefPointer<kyNode> result(optimizer.optimize(root.get(), 0));
        // Copied before the block ends, since the sink takes its list with it.
        reports = sink.m_reports;
    }
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, 100);
    int hundreds = 0;
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].second, "Optimizing Scene Graph");
        hundreds += reports[i].first == 100 ? 1 : 0;
        if (i > 0) {
            // Compares neighbours, so a percentage may not be reported twice in a row. That 100
            // comes up once in the whole run is counted separately.
            EXPECT_NE(reports[i].first, reports[i - 1].first);
        }
    }
    EXPECT_EQ(hundreds, 1);

    // Created after the first sink has restored the former interface. It must stay empty, as this
    // run is asked not to report.
    OptProgressSink silent;
    kyNodeOptimizer optimizer;
    kyRefPointer<kyGroup> other(new kyGroup("other"));
    other->addNode(optSquare(kyVec3(0, 0, 0), 1));
    kyRefPointer<kyNode> result(optimizer.optimize(other.get(), KY_NODE_OPTIMIZE_NO_PROGRESS));
    EXPECT_TRUE(silent.m_reports.empty());
}

TEST(kyNodeOptimizer, DatabaseFlagsAskOnlyForIndexedGeometryDisplayListsAndBuffers)
{
    // The three accepted bits sit 15 places lower in the result: 0x1C0000 gives 0x38, and 0x40000
    // alone gives 0x8. The other bits tried, 0x200000 and 0x8000000, must be dropped and not
    // shifted along.
    const std::pair<unsigned long long, kyNodeOptimizeLevel> cases[] = {
        {0x1C0000ull, 0x38u}, {0x200000ull, 0u}, {0x40000ull, 0x8u}, {0x8000000ull, 0u}, {0ull, 0u}};
    for (const auto& c : cases)
        EXPECT_EQ(getNodeOptimizerFlagsFromDbFlags(c.first), c.second) << std::hex << c.first;
}

TEST(kyNodeOptimizer, TransparentStatesFollowBlendingAndTheAlphaTest)
{
    struct Case
    {
        // A transparency of 1 is opaque. Blending makes a state transparent by itself, and of the
        // three rows that add an alpha test just the one cutting at 0.5 turns it opaque again; the
        // lower cut and the other comparison do not.
        const char* what;
        float transparency;
        bool blend;
        bool alphaTest;
        unsigned int function;
        float reference;
        bool transparent;
    } cases[] = {
        {"opaque", 1.0f, false, false, 0, 0.0f, false},
        {"see-through", 0.5f, false, false, 0, 0.0f, true},
        {"blended", 1.0f, true, false, 0, 0.0f, true},
        {"blended, cut at 0.5", 1.0f, true, true, 0x204, 0.5f, false},
        {"blended, cut at 0.25", 1.0f, true, true, 0x206, 0.25f, true},
        {"blended, cut by less", 1.0f, true, true, 0x201, 0.75f, true},
    };
    // No state at all counts as opaque.
    EXPECT_FALSE(kyNodeOptimizer::isTransparentState(nullptr));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh state for each row, so that no mode carries over. The alpha function is set just
        // where the test is on; in the other rows its zeros are unused.
        kyRefPointer<kyState> state(new kyState);
        state->setTransparency(c.transparency, 0);
        if (c.blend)
            state->setMode(KY_STATE_BLENDING, KY_STATE_ON);
        if (c.alphaTest) {
            state->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
            state->setAlphaFunc(c.function, c.reference);
        }
        EXPECT_EQ(kyNodeOptimizer::isTransparentState(state.get()), c.transparent);
    }
}

/// An engine that draws what its two flags say (and nothing else is set).
class OptFlagEngine : public kyGraphicsEngine
{
public:
    OptFlagEngine(unsigned char quadsAndPolys, unsigned char indexed) : m_quads(quadsAndPolys), m_indexed(indexed) {}
    // The flags and the current engine are static members shared by all engines, so activating one
    // replaces what the engine before it had announced.
    void activate() override
    {
        s_has_quad_and_poly = m_quads;
        s_has_indexed_geometry = m_indexed;
        s_currentEngine = this;
    }

private:
    unsigned char m_quads;
    unsigned char m_indexed;
};

/// A unit square at x of the given primitive type as a reader builds it:
/// arrays set, the node data (bounds included) not updated yet.
kyGeometry* optFreshSquare(float x, kyGeoPrimType type, bool indexed, const char* name)
{
    kyGeometry* geometry = new kyGeometry(name);
    geometry->setGeoPrimType(type);
    kyArray<kyVec3> coords(4);
    coords[0] = kyVec3(x, 0, 0);
    coords[1] = kyVec3(x + 1, 0, 0);
    coords[2] = kyVec3(x + 1, 1, 0);
    coords[3] = kyVec3(x, 1, 0);
    geometry->setCoordinateArray(coords);
    kyArray<unsigned int> lengths(1);
    lengths[0] = 4;
    // One primitive of four vertices, whatever the type. The test reads this length back to see
    // that a kept geometry was not converted.
    geometry->setPrimLengthArray(lengths);
    if (indexed) {
        // The indices name the vertices in their own order, so the indexed square has the same
        // shape and differs just in having an index array.
        kyArray<unsigned int> indices(4);
        for (unsigned int i = 0; i < 4; ++i)
            indices[i] = i;
        geometry->setIndexArray(indices);
    }
    return geometry;
}

TEST(kyNodeOptimizer, GeometriesAreCheckedAgainstTheActiveEngineOnly)
{
    // (engine: none, one without quads, polygons and indices, one with
    // them) -> the fresh geometries kept by an in-place optimization at the
    // level a reader uses below a mesh.
    struct Case {
        // 0 leaves no engine active, 1 activates the one without the abilities, 2 the one with
        // them. With no engine there is nothing to check against, so that row keeps all five.
        int engine;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {0, {"polys", "quadstrip", "quads", "indexed", "strip"}},
        {1, {"strip"}},
        {2, {"polys", "quadstrip", "quads", "indexed", "strip"}},
    };
    OptFlagEngine without(0, 0);
    OptFlagEngine with(1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        // Starts without a current engine, whichever one was active before, so that row 0 really
        // runs with none.
        kyGraphicsEngine::useEngine(-2);
        // For row 0 the slot is filled too, but that engine is not activated, which the assertion
        // below confirms.
        kyGraphicsEngine::s_engine[2] = c.engine == 1 ? &without : &with;
        if (c.engine)
            kyGraphicsEngine::useEngine(2);
        ASSERT_EQ(kyGraphicsEngine::hasValidEngine(), c.engine != 0);

        kyRefPointer<kyGroup> root(new kyGroup("root"));
        kyGroup* mesh = new kyGroup("mesh");
        root->addNode(mesh);
        mesh->addNode(optFreshSquare(0, KY_PRIM_POLYS, false, "polys"));
        mesh->addNode(optFreshSquare(2, KY_PRIM_QUAD_STRIPS, false, "quadstrip"));
        mesh->addNode(optFreshSquare(4, KY_PRIM_QUADS, false, "quads"));
        mesh->addNode(optFreshSquare(6, KY_PRIM_TRI_STRIPS, true, "indexed"));
        mesh->addNode(optFreshSquare(8, KY_PRIM_TRI_STRIPS, false, "strip"));
        kyNodeOptimizer optimizer;
        // The squares have no bounds yet, which matches the flag against boundary updates.
        // Combining is off so that each one can still be found by its name.
        optimizer.subOptimize(mesh, KY_NODE_OPTIMIZE_NO_PROGRESS | KY_NODE_OPTIMIZE_NO_BOUNDARY_UPDATE |
                                        KY_NODE_OPTIMIZE_NO_GEOMETRY_COMBINE);
        std::vector<std::string> kept;
        // The names are looked up in the order in which the expected lists give them, because the
        // vectors are compared element by element.
        for (const char* name : {"polys", "quadstrip", "quads", "indexed", "strip"}) {
            kyNode* found = root->find(kyString(name), true);
            if (!found)
                continue;
            kept.push_back(name);
            // Kept as they were: type, lengths, vertices.
            ASSERT_TRUE(found->isOfType(kyGeometry::getClassType()));
            const kyGeometry* geometry = static_cast<const kyGeometry*>(found);
            EXPECT_EQ(geometry->getCoordinateArray().getSize(), 4u);
            ASSERT_EQ(geometry->getPrimLengthArray().getSize(), 1u);
            EXPECT_EQ(geometry->getPrimLengthArray().get(0), 4u);
        }
        EXPECT_EQ(kept, c.kept);
        // The engines are local to this test, so the slot must not keep pointing at them. The
        // engine is deselected first and its slot cleared after.
        kyGraphicsEngine::useEngine(-2);
        kyGraphicsEngine::s_engine[2] = nullptr;
    }
}

} // namespace
