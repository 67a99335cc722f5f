/*
 * Checks the order in which a traversal calls node hooks, sends events to attached actions and
 * splits the selection path value among children. Probe nodes and an event log write into one
 * journal, whose text form is compared with the expected sequence. The traversal probe accepts
 * every boundary, so a node is left out only by its cull mask or by its parent's refusal. The
 * later tests attach the debug and performance actions and look at their messages, section names
 * and section nesting.
 */
#include "kyContext.h"
#include "kyDummyBoundary.h"
#include "kyGroup.h"
#include "kyMessageCapture.h"
#include "kyNode.h"
#include "kyNodeAction.h"
#include "kyPerformanceSection.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"
#include "kyThread.h"
#include "kyTraverseAction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// What a traversal showed: node name, event (or "pre"/"post" for the
/// node's own hooks) and the selection path value at that moment.
struct TraverseStep
{
    std::string node;
    std::string what;
    double pathValue;
};

class TraverseJournal
{
public:
    void add(const kyString& node, const std::string& what, kyContext* context)
    {
        // A missing context is written as -1, apart from the path values of 0 and above that these
        // tests expect.
        m_steps.push_back({node.getString(), what, context ? context->getSelectionPathValue() : -1.0});
    }
    /// "node:what" of every step, joined by spaces.
    std::string text() const
    {
        std::string all;
        for (const TraverseStep& step : m_steps)
            all += (all.empty() ? "" : " ") + step.node + ":" + step.what;
        return all;
    }
    const std::vector<TraverseStep>& steps() const { return m_steps; }
    void clear() { m_steps.clear(); }

private:
    std::vector<TraverseStep> m_steps;
};

/// A node that writes its own hooks into the journal.
class TraverseLeaf : public kyNode
{
public:
    TraverseLeaf(const char* name, TraverseJournal& journal) : kyNode(name), m_journal(journal) {}
    void preTraverseAction(kyTraverseAction*, kyContext* context) override { m_journal.add(getName(), "pre", context); }
    void postTraverseAction(kyTraverseAction*, kyContext* context) override
    {
        m_journal.add(getName(), "post", context);
    }

private:
    TraverseJournal& m_journal;
};

/// A group that refuses one child index.
class TraverseRefusingGroup : public kyGroup
{
public:
    TraverseRefusingGroup(const char* name, unsigned int refused) : kyGroup(name), m_refused(refused) {}
    // Goes by position and not by node, so a child that moves to the refused index is refused from
    // then on.
    bool isTraversable(kyTraverseAction*, kyNode*, unsigned int index, kyContext*) override
    {
        return index != m_refused;
    }

private:
    unsigned int m_refused;
};

/// Writes every attachable event into the journal as its number.
class TraverseEventLog : public kyNodeActionInterface
{
public:
    explicit TraverseEventLog(TraverseJournal& journal) : m_journal(journal) {}
    void onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* provider, kyTraverseAction*,
                  void*) override
    {
        // Numbers above 17, such as those of the update events, are left out so that the journal
        // holds only traversal steps.
        if (event > KY_NODE_ACTION_SKIP_CHILD)
            return;
        // The cast needs the provider to be a node, which holds because watch attaches this log to
        // nodes only.
        m_journal.add(static_cast<kyNode*>(provider)->getName(), std::to_string(event), context);
    }
    /// Attaches this log to node for the traversal events 0-3, 16 and 17.
    void watch(kyNode* node)
    {
        for (kyNodeActionEvent event : {KY_NODE_ACTION_PRE_TRAVERSE, KY_NODE_ACTION_POST_PRE_TRAVERSE,
                                        KY_NODE_ACTION_PRE_POST_TRAVERSE, KY_NODE_ACTION_POST_TRAVERSE,
                                        KY_NODE_ACTION_TRAVERSE_CHILD, KY_NODE_ACTION_SKIP_CHILD})
            node->addActionInterface(this, event, nullptr);
    }

private:
    TraverseJournal& m_journal;
};

/// A generic traversal that counts its boundary tests.
class TraverseProbe : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
    bool useNodeActions() override { return m_useNodeActions; }
    void initTraversal(kyContext*) override { ++m_initCalls; }
    // Returning true lets the walk go on into the node, so the count is the number of nodes that
    // got past the cull mask test.
    bool checkBoundary(kyContext*, kyNode* node) override
    {
        ++m_boundaryCalls;
        m_radii.push_back(node->getBoundaryRadius());
        return true;
    }

    bool m_useNodeActions = true;
    int m_initCalls = 0;
    int m_boundaryCalls = 0;
    std::vector<float> m_radii;
};

class kyTraverseActionTest : public ::testing::Test
{
protected:
    kyRefPointer<kyContext> m_context{new kyContext};
    kyRefPointer<TraverseProbe> m_action{new TraverseProbe};
    // Declared before the log that refers to it, so it is destroyed after that log. Nodes local to
    // a test are gone before either, unless something else holds them.
    TraverseJournal m_journal;
    kyRefPointer<TraverseEventLog> m_log{new TraverseEventLog(m_journal)};
};

// The name in the base part becomes the suffix of the generated test; the masks follow it in the
// braces.
struct CullMaskCase : kyTestSupport::NamedRow
{
    unsigned int contextMask;
    unsigned int nodeMask;
    bool skipped;
};

// A node is skipped when the two masks share a bit: 0x4 and 0x6 share 0x4, while 0x1 and 0x6 share
// none. A mask of zero on either side shares nothing and so cannot skip.
const CullMaskCase kCullMaskCases[] = {
    {{"SharedBitSkips"}, 0x4, 0x6, true},
    {{"NodeMaskZeroNeverSkips"}, 0x4, 0x0, false},
    {{"ContextMaskZeroNeverSkips"}, 0x0, 0x6, false},
    {{"DisjointMasks"}, 0x1, 0x6, false},
};

class kyTraverseActionCullMask : public kyTraverseActionTest, public ::testing::WithParamInterface<CullMaskCase>
{
};

TEST_P(kyTraverseActionCullMask, SkipsWithoutEventOrBoundaryTest)
{
    const CullMaskCase& row = GetParam();
    kyRefPointer<kyGroup> node(new kyGroup("node"));
    // The child is not watched and shows only its own hooks, which makes plain whether the walk
    // got below the masked group.
    node->addNode(new TraverseLeaf("child", m_journal));
    node->setCullMask(row.nodeMask);
    m_log->watch(node.get());
    m_context->setCullMask(row.contextMask);
    m_action->traverse(node.get(), m_context.get());
    if (row.skipped) {
        // The mask is tested before anything else can be seen: no event, no boundary test, and the
        // child is not reached either.
        EXPECT_EQ(m_journal.text(), "");
        EXPECT_EQ(m_action->m_boundaryCalls, 0);
    } else {
        EXPECT_EQ(m_journal.text(), "node:0 node:1 child:pre child:post node:2 node:3");
        // One boundary test for the group and one for its child.
        EXPECT_EQ(m_action->m_boundaryCalls, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(kyTraverseAction, kyTraverseActionCullMask, ::testing::ValuesIn(kCullMaskCases),
                         kyTestSupport::RowName());

TEST_F(kyTraverseActionTest, EventsInOrderAroundParentAndChild)
{
    // The group has a single child at index 0, so refusing index 99 refuses nothing.
    kyRefPointer<kyGroup> root(new TraverseRefusingGroup("root", 99));
    kyNode* child = new TraverseLeaf("child", m_journal);
    root->addNode(child);
    m_log->watch(root.get());
    m_log->watch(child);
    m_action->traverse(root.get(), m_context.get());
    // Event 16 is reported on the child before the child's own event 0. The node's hooks lie
    // inside its events: "pre" between 0 and 1, "post" between 2 and 3.
    EXPECT_EQ(m_journal.text(), "root:0 root:1 child:16 child:0 child:pre child:1 child:2 child:post child:3 "
                                "root:2 root:3");
}

TEST_F(kyTraverseActionTest, NoNodeActionsMeansNoEvents)
{
    kyRefPointer<kyGroup> root(new TraverseRefusingGroup("root", 1));
    for (const char* name : {"a", "b"}) {
        kyNode* child = new TraverseLeaf(name, m_journal);
        m_log->watch(child);
        root->addNode(child);
    }
    m_log->watch(root.get());
    // Each node is watched, yet the action switches events off for the whole walk. Hooks still
    // run, and child "b" at index 1 is still refused, now without its skip event.
    m_action->m_useNodeActions = false;
    m_action->traverse(root.get(), m_context.get());
    EXPECT_EQ(m_journal.text(), "a:pre a:post");
}

TEST_F(kyTraverseActionTest, RefusedChildGetsSkipEventAndThePathStillAdvances)
{
    kyRefPointer<kyGroup> root(new TraverseRefusingGroup("root", 1));
    for (const char* name : {"c0", "c1", "c2"}) {
        kyNode* child = new TraverseLeaf(name, m_journal);
        m_log->watch(child);
        root->addNode(child);
    }
    kyList<kyNode> path;
    path.append(root.get());
    // A selected path makes the context track path values. The step of 1 is shared by three
    // children, so they start at 0, 1/3 and 2/3.
    m_context->setSelectedNode(path);
    m_context->setSelectionPathValue(0.0);
    m_context->setSelectionPathStep(1.0);
    m_action->traverse(root.get(), m_context.get());
    EXPECT_EQ(m_journal.text(), "c0:16 c0:0 c0:pre c0:1 c0:2 c0:post c0:3 c1:17 "
                                "c2:16 c2:0 c2:pre c2:1 c2:2 c2:post c2:3");
    // Index 10 is the "pre" of c2: seven steps for c0, one for the refused c1, then 16 and 0 of
    // c2. The assertion below guards the index against a changed sequence.
    const TraverseStep& lastPre = m_journal.steps()[10];
    ASSERT_EQ(lastPre.node + lastPre.what, "c2pre");
    // Had the refused child not used up its share, c2 would stand at 1/3.
    EXPECT_DOUBLE_EQ(lastPre.pathValue, 2.0 / 3.0);
    // Both values come back after the group.
    EXPECT_EQ(m_context->getSelectionPathValue(), 0.0);
    EXPECT_EQ(m_context->getSelectionPathStep(), 1.0);
}

TEST_F(kyTraverseActionTest, PathValuesMatchThePathIDOfEachInstance)
{
    // root: c0, c1, g2 (leaf x, shared), c3; c0 is a group holding the
    // shared node too, so it is reached along two paths.
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyGroup* c0 = new kyGroup("c0");
    kyNode* c1 = new TraverseLeaf("c1", m_journal);
    kyGroup* g2 = new kyGroup("g2");
    kyNode* c3 = new TraverseLeaf("c3", m_journal);
    kyNode* x = new TraverseLeaf("x", m_journal);
    kyNode* shared = new TraverseLeaf("shared", m_journal);
    root->addNode(c0);
    root->addNode(c1);
    root->addNode(g2);
    root->addNode(c3);
    g2->addNode(x);
    g2->addNode(shared);
    // Added to a second parent, so the walk enters the same node twice, and only the path value
    // tells the two visits apart.
    c0->addNode(shared);

    kyList<kyNode> selected;
    selected.append(root.get());
    m_context->setSelectedNode(selected);
    m_context->resetFrame(); // value 0, step 1
    m_action->traverse(root.get(), m_context.get());

    // Only the "pre" steps are kept, one per leaf visit: shared, c1, x, shared and c3.
    std::vector<std::pair<std::string, double>> pres;
    for (const TraverseStep& step : m_journal.steps())
        if (step.what == "pre")
            pres.emplace_back(step.node, step.pathValue);
    ASSERT_EQ(pres.size(), 5u);
    EXPECT_EQ(pres[0].first, "shared");
    EXPECT_DOUBLE_EQ(pres[0].second, 0.0); // c0 has one child: no split
    // The root splits 1 into four parts of 0.25, giving c1 0.25, g2 0.5 and c3 0.75. Inside g2 the
    // 0.25 is split again into 0.125 each, so x starts at 0.5 and shared at 0.625.
    EXPECT_DOUBLE_EQ(pres[1].second, 0.25);
    EXPECT_DOUBLE_EQ(pres[2].second, 0.5);
    EXPECT_EQ(pres[3].first, "shared");
    EXPECT_DOUBLE_EQ(pres[3].second, 0.5 + 0.125);
    EXPECT_DOUBLE_EQ(pres[4].second, 0.75);

    kyList<kyNode> viaC0;
    // The casts give all the elements one type, without which the braced list has no deducible
    // element type.
    for (kyNode* node : {static_cast<kyNode*>(root.get()), static_cast<kyNode*>(c0), shared})
        viaC0.append(node);
    kyList<kyNode> viaG2;
    for (kyNode* node : {static_cast<kyNode*>(root.get()), static_cast<kyNode*>(g2), shared})
        viaG2.append(node);
    // getPathID works out the value from a list of nodes alone. It must match what the walk gave
    // to that visit, so that a visit can be identified by its number.
    EXPECT_DOUBLE_EQ(kyContext::getPathID(viaC0), pres[0].second);
    EXPECT_DOUBLE_EQ(kyContext::getPathID(viaG2), pres[3].second);
}

TEST_F(kyTraverseActionTest, WithoutPathTrackingNothingSplits)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    root->addNode(new TraverseLeaf("a", m_journal));
    root->addNode(new TraverseLeaf("b", m_journal));
    // Without a selected node the value is not divided. With tracking on, "b" would have been
    // visited at 0.5.
    m_context->setNoSelectedNode();
    m_context->setSelectionPathValue(0.0);
    m_context->setSelectionPathStep(1.0);
    m_action->traverse(root.get(), m_context.get());
    for (const TraverseStep& step : m_journal.steps())
        EXPECT_EQ(step.pathValue, 0.0) << step.node;
}

TEST_F(kyTraverseActionTest, DummyBoundarySkipsEveryChild)
{
    kyRefPointer<kyGroup> root(new kyDummyBoundary("dummy"));
    for (const char* name : {"a", "b", "c"}) {
        kyNode* child = new TraverseLeaf(name, m_journal);
        m_log->watch(child);
        root->addNode(child);
    }
    m_action->traverse(root.get(), m_context.get());
    // Each child gets the skip event 17 in place of being entered, so not one "pre" or "post"
    // appears.
    EXPECT_EQ(m_journal.text(), "a:17 b:17 c:17");
}

/// Adds leaves to its parent group while it is being entered, the first time.
class TraverseGrowingLeaf : public TraverseLeaf
{
public:
    TraverseGrowingLeaf(const char* name, TraverseJournal& journal) : TraverseLeaf(name, journal), m_journal(journal) {}
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override
    {
        // Journals the visit first, so that a second visit to this node shows up although it
        // changes nothing more.
        TraverseLeaf::preTraverseAction(action, context);
        kyGroup* parent = getParentGroupList().getFirst();
        // The changes below move this leaf to an index that the walk has yet to reach, so it is
        // entered again. The flag keeps that second visit from adding more children.
        if (m_grown || !parent)
            return;
        m_grown = true;
        for (const char* name : {"c", "d", "e", "f"})
            parent->addNode(new TraverseLeaf(name, m_journal));
        // The children are now a b c d e f, so index 1 is b, which is dropped before the walk gets
        // to it.
        parent->removeNode(parent->getNode(1));
        // Inserting at the front shifts the rest by one. The walk is already at index 0, so x is
        // not visited.
        parent->addNode(new TraverseLeaf("x", m_journal), 0);
    }

private:
    TraverseJournal& m_journal;
    bool m_grown = false;
};

// The walk reads the group's children by position afresh for every child:
// children a hook adds (moving the group's child storage) and removes while
// the walk is inside the group are met where they stand now.
TEST_F(kyTraverseActionTest, ChildrenChangedDuringTheWalkAreMetWhereTheyStand)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    root->addNode(new TraverseGrowingLeaf("a", m_journal));
    root->addNode(new TraverseLeaf("b", m_journal));
    m_action->traverse(root.get(), m_context.get());
    // After a (index 0) the children are x a c d e f: index 1 is a again.
    EXPECT_EQ(m_journal.text(), "a:pre a:post a:pre a:post c:pre c:post d:pre d:post e:pre e:post f:pre f:post");
    root->removeAllNodes();
}

/// Attaches the log to itself while it is being entered.
class TraverseSelfAttaching : public kyNode
{
public:
    TraverseSelfAttaching(TraverseEventLog* log) : kyNode("late"), m_log(log) {}
    // Runs after the point where event 0 would have been sent, so the log arrives when the node is
    // already half entered.
    void preTraverseAction(kyTraverseAction*, kyContext*) override { m_log->watch(this); }

private:
    TraverseEventLog* m_log;
};

TEST_F(kyTraverseActionTest, FireDecisionHoldsForLeaving)
{
    kyRefPointer<kyNode> node(new TraverseSelfAttaching(m_log.get()));
    m_action->traverse(node.get(), m_context.get());
    // Whether a node's events are sent is decided once, on entering. The log attached in between
    // gets none of 1, 2 and 3, so leaving matches entering.
    EXPECT_EQ(m_journal.text(), "");
    m_action->traverse(node.get(), m_context.get());
    // The hook attaches the log again during this walk, yet each event is expected once.
    EXPECT_EQ(m_journal.text(), "late:0 late:1 late:2 late:3");
}

// --- Node actions -------------------------------------------------------------------

/// A node action that counts its calls.
class TraverseCountingAction : public kyNodeAction
{
public:
    void onAction(kyNodeActionEvent, kyContext*, kyNodeActionProvider*, kyTraverseAction*, void*) override
    {
        ++calls;
    }
    int calls = 0;
};

TEST(kyNodeAction, AttachSurvivesWithoutOtherHolders)
{
    kyRefPointer<kyNode> node(new kyNode("n"));
    // Kept as a plain pointer on purpose: the node's hold is then the only one and accounts for
    // the count of 1.
    TraverseCountingAction* action = new TraverseCountingAction;
    action->attach(node.get());
    ASSERT_EQ(action->getRef(), 1u);
    EXPECT_TRUE(node->hasActiveAction(KY_NODE_ACTION_PRE_TRAVERSE));
    EXPECT_FALSE(node->hasActiveAction(KY_NODE_ACTION_POST_TRAVERSE));
    EXPECT_TRUE(action->isOfType(kyObject::getClassType()));

    // Taken before the detach, which gives back the node's reference. Without it the action would
    // be destroyed there and the count read from a dead object.
    kyRefPointer<kyNodeAction> hold(action);
    action->deattach(node.get());
    EXPECT_FALSE(node->hasActiveActions());
    EXPECT_EQ(action->getRef(), 1u);
}

TEST(kyNodeAction, DebugAndPerformanceActionsServeTheirSixEvents)
{
    kyRefPointer<kyNode> node(new kyNode("n"));
    kyRefPointer<kyNodeAction> debug(new kyDebugAction);
    kyRefPointer<kyNodeAction> performance(new kyPerformanceAction);
    for (kyNodeAction* action : {debug.get(), performance.get()}) {
        action->attach(node.get());
        for (unsigned int event = 0; event < KY_NODE_ACTION_TABLE_SIZE; ++event) {
            // The two traversal events 0 and 3 and the pairs 5, 6 and 11, 12. Testing the whole
            // table also catches an action attached to an event it should not have.
            const bool served = event == 0 || event == 3 || event == 5 || event == 6 || event == 11 || event == 12;
            EXPECT_EQ(node->getActionInterfaces(static_cast<kyNodeActionEvent>(event)).getSize(), served ? 1u : 0u)
                << action->getType()->getName() << " event " << event;
        }
        // Clears the node before the next action, whose count would otherwise be 2 for each event
        // they share.
        action->deattach(node.get());
        EXPECT_FALSE(node->hasActiveActions());
    }
}

TEST_F(kyTraverseActionTest, DebugBreakWithoutDebuggerLogsAndGoesOn)
{
    kyRefPointer<kyNode> node(new TraverseLeaf("watched", m_journal));
    kyRefPointer<kyDebugAction> debug(new kyDebugAction);
    EXPECT_FALSE(debug->getBreakOnTraverse());
    EXPECT_FALSE(debug->getBreakOnRender());
    EXPECT_FALSE(debug->getBreakOnUpdate());
    // Attached while its switches are still off, so the first walk shows that being attached alone
    // logs nothing.
    debug->attach(node.get());

    kyMessageCapture capture;
    m_action->traverse(node.get(), m_context.get());
    EXPECT_EQ(capture.size(), 0u);

    debug->setBreakOnTraverse(true);
    debug->setBreakOnUpdate(true);
    m_action->traverse(node.get(), m_context.get());
    // A walk sends no update events, so the update break needs an update of its own. It adds
    // nothing to the journal, which holds the hooks of the two walks only.
    node->updateNodeData(true);
    EXPECT_EQ(m_journal.text(), "watched:pre watched:post watched:pre watched:post");
    const std::vector<std::string> lines = capture.linesWith("kyDebugAction: break at event");
    // Filtered by its opening words, so other messages do not disturb the count. One line comes
    // from the walk and one from the update: the break is reported at events 0 and 11, and not
    // again at 3 and 12.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "kyDebugAction: break at event 0 of node 'watched'");
    EXPECT_EQ(lines[1], "kyDebugAction: break at event 11 of node 'watched'");
}

TEST(kyPerformanceAction, SectionNamesFromActionNodeOrAddress)
{
    kyRefPointer<kyNode> terrain(new kyNode("terrain"));
    kyRefPointer<kyNode> unnamed(new kyNode);
    kyRefPointer<kyPerformanceAction> action(new kyPerformanceAction);
    // An action made without a name has no section names until it is attached to a node.
    EXPECT_TRUE(action->getTraverseSection().isEmpty());

    action->attach(terrain.get());
    EXPECT_EQ(action->getUpdateSection(), kyString("terrain:update"));
    EXPECT_EQ(action->getTraverseSection(), kyString("terrain:traverse"));
    EXPECT_EQ(action->getRenderSection(), kyString("terrain:render"));

    // Attaching to another node builds the names anew, so they follow the latest node. This one
    // has no name, and its address takes the place.
    action->attach(unnamed.get());
    kyString expected;
    // The address is cut to an unsigned int to suit the %x format, so on a 64-bit platform only
    // its lower half appears.
    expected.format("[ 0x%x ]:traverse", static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(unnamed.get())));
    EXPECT_EQ(action->getTraverseSection(), expected);

    kyRefPointer<kyPerformanceAction> named(new kyPerformanceAction("mine"));
    named->attach(terrain.get());
    // A name given to the action itself goes before that of the node.
    EXPECT_EQ(named->getRenderSection(), kyString("mine:render"));
}

/// The section tree of the calling thread: does "outer" hold "inner"?
struct TraverseSectionQuery
{
    unsigned int threadID;
    const char* outer;
    const char* inner;
    bool found = false;
};

// Called for each thread's record, with the query passed through the untyped user pointer. Records
// of stopped threads and of other threads are passed over, so found keeps its false unless the
// calling thread has the pair.
void traverseSectionVisitor(kyPerformanceThreadData& record, bool stopped, void* user)
{
    TraverseSectionQuery& query = *static_cast<TraverseSectionQuery*>(user);
    if (stopped || record.m_threadID != query.threadID)
        return;
    // Looks for the outer section at the top level only, and for the inner one among its direct
    // children. If the outer is missing, the second search is not made.
    kyPerformanceData* outer = record.m_rootSections.find(query.outer);
    query.found = outer && outer->m_children.find(query.inner) != nullptr;
}

TEST_F(kyTraverseActionTest, PerformanceSectionsNestAsTheEvents)
{
    kyRefPointer<kyGroup> root(new kyGroup("traverseOuter"));
    kyNode* leaf = new kyNode("traverseInner");
    root->addNode(leaf);
    kyRefPointer<kyPerformanceAction> outer(new kyPerformanceAction);
    kyRefPointer<kyPerformanceAction> inner(new kyPerformanceAction);
    outer->attach(root.get());
    inner->attach(leaf);
    // Comes before the walk, so that the sections opened during it are recorded for this thread.
    kyStartPerformanceThread();
    m_action->traverse(root.get(), m_context.get());

    TraverseSectionQuery query{kyThread::getThreadID(), "traverseOuter:traverse", "traverseInner:traverse"};
    kyVisitPerformanceThreads(traverseSectionVisitor, &query);
    EXPECT_TRUE(query.found);
    // The same pair the other way round. The inner section is not at the top level, so the search
    // ends at its first step; a tree that lost the nesting direction would fail here.
    TraverseSectionQuery reversed{kyThread::getThreadID(), "traverseInner:traverse", "traverseOuter:traverse"};
    kyVisitPerformanceThreads(traverseSectionVisitor, &reversed);
    EXPECT_FALSE(reversed.found);
}

} // namespace
