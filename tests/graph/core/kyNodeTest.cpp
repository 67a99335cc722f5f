/*
 * Checks how a single node behaves within its graph: default values, masks, update passes, dirty
 * marks, IDs, states, copying, text output, parent queries and saving. Two small subclasses count
 * update calls and record events, and a test writer stands in for a file format, so the effects
 * can be read from plain lists. Node IDs, state IDs and registered writers are shared by the whole
 * process, so fixtures or the tests themselves clear them. Several tests put a group below itself,
 * and they have to take that link apart again before they end.
 */
#include "kyDbManager.h"
#include "kyFileTestSupport.h"
#include "kyGroup.h"
#include "kyMessageCapture.h"
#include "kyNode.h"
#include "kyNodeLock.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kyState.h"
#include "kyTestSupport.h"
#include "kyUserDataAttributeContainer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Counts updateNode calls and records node events.
class NodeUpdateCounter : public kyNode
{
public:
    explicit NodeUpdateCounter(const char* name = "") : kyNode(name) {}
    // Replaces the base class's work with a counter, so a test sees how often an update pass
    // really reached the node.
    void updateNode() override { ++updates; }
    int updates = 0;
};

class NodeEventRecorder : public kyNodeActionInterface
{
public:
    void onAction(kyNodeActionEvent event, kyContext*, kyNodeActionProvider* provider, kyTraverseAction*,
                  void*) override
    {
        // Attaching or detaching the recorder itself may fire these two events; leaving them out
        // lets the tests expect an empty list right after attaching.
        if (event != KY_NODE_ACTION_ATTACHED && event != KY_NODE_ACTION_DETACHED)
            calls.push_back({event, provider});
    }
    // Event and provider in the order of arrival. The provider is a bare pointer for comparison
    // and is not kept alive.
    std::vector<std::pair<unsigned int, kyNodeActionProvider*>> calls;
};

// A new node starts dirty, so its first update pass does its work. It is culled by no bit and
// intersects with all 32.
TEST(kyNode, NewNodeDefaults)
{
    kyRefPointer<kyNode> node(new kyNode("n"));
    EXPECT_TRUE(node->hasDirtyNodeData());
    EXPECT_TRUE(node->doUpdateNodeData());
    EXPECT_EQ(node->getIntersectMask(), 0xFFFFFFFFu);
    EXPECT_EQ(node->getCullMask(), 0u);
    EXPECT_EQ(node->getState(), nullptr);
    EXPECT_EQ(node->getNumberOfParents(), 0u);
    // 42 is a marker: the getters return false without an ID and must leave the variable as it
    // was.
    unsigned int id = 42;
    EXPECT_FALSE(node->getNodeID(id));
    EXPECT_FALSE(node->getStateID(id));
    EXPECT_EQ(id, 42u);
    EXPECT_TRUE(node->isResetBoundary());
    EXPECT_STREQ(node->getType()->getName(), "kyNode");
    EXPECT_TRUE(node->isOfType(kyReference::getClassType()));
    EXPECT_FALSE(node->isGroupNode());
    EXPECT_EQ(node->useActionStage(nullptr, nullptr), -1);
}

// Two masks match when they share at least one bit: 0x6 & 0x4 is 0x4, so the node is culled, while
// 0x6 & 0x1 is 0. The same rule holds for a plain number and for a mask object.
TEST(kyNode, MasksTestSharedBits)
{
    kyNode node;
    node.setCullMask(0x6);
    EXPECT_TRUE(node.isCulled(0x4));
    EXPECT_FALSE(node.isCulled(0x1));
    kyCullMask other;
    EXPECT_FALSE(node.isCulled(&other));
    other.setCullMask(0x2);
    EXPECT_TRUE(node.isCulled(&other));
    EXPECT_TRUE(node.isIntersecting(0x80000000u));
    node.setIntersectMask(0x1);
    EXPECT_FALSE(node.isIntersecting(0x2));
    kyIntersectMask all;
    EXPECT_TRUE(node.isIntersecting(&all));
}

// The first pass runs because a new node is dirty and clears the mark, so the second does nothing.
// Passing true runs the update on a clean node as well.
TEST(kyNode, UpdatePassRunsOncePerDirtyMark)
{
    kyRefPointer<NodeUpdateCounter> node(new NodeUpdateCounter);
    node->updateNodeData(false);
    EXPECT_EQ(node->updates, 1);
    EXPECT_FALSE(node->hasDirtyNodeData());
    node->updateNodeData(false);
    EXPECT_EQ(node->updates, 1);
    node->updateNodeData(true);
    EXPECT_EQ(node->updates, 2);
}

// Disabling skips updateNode alone: the events before and after still fire and the dirty mark is
// still cleared. A later unforced pass therefore would not make up for the skipped work; here true
// brings it about.
TEST(kyNode, DisabledUpdateStillFiresItsEventsAndForceOverrides)
{
    kyRefPointer<NodeUpdateCounter> node(new NodeUpdateCounter);
    kyRefPointer<NodeEventRecorder> events(new NodeEventRecorder);
    node->addActionInterface(events.get(), KY_NODE_ACTION_PRE_UPDATE, nullptr);
    node->addActionInterface(events.get(), KY_NODE_ACTION_POST_UPDATE, nullptr);
    node->enableNodeDataUpdate(false);
    node->updateNodeData(false);
    EXPECT_EQ(node->updates, 0);
    ASSERT_EQ(events->calls.size(), 2u);
    // The events are compared by number, which also pins the values behind the two names, with the
    // one before the update coming first.
    EXPECT_EQ(events->calls[0].first, 11u);
    EXPECT_EQ(events->calls[1].first, 12u);
    EXPECT_FALSE(node->hasDirtyNodeData());
    node->updateNodeData(true);
    EXPECT_EQ(node->updates, 1);
    // Two events for each of the two passes.
    EXPECT_EQ(events->calls.size(), 4u);
    node->removeAllActionInterfaces(nullptr);
}

// A mark climbs through the parents and stops at one that is already dirty, on the assumption that
// the nodes above it are dirty too. This keeps repeated marking cheap, but cleaning an ancestor by
// hand breaks the assumption.
TEST(kyNode, DirtyMarksStopAtDirtyAncestors)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyRefPointer<kyGroup> child(new kyGroup("child"));
    kyRefPointer<kyNode> leaf(new kyNode("leaf"));
    root->addNode(child.get());
    child->addNode(leaf.get());
    // One pass from the root cleans the whole subtree, which gives the marks below a known start.
    root->updateNodeData(false);
    EXPECT_FALSE(root->hasDirtyNodeData());
    EXPECT_FALSE(child->hasDirtyNodeData());
    EXPECT_FALSE(leaf->hasDirtyNodeData());

    leaf->setDirtyNodeData(true);
    EXPECT_TRUE(child->hasDirtyNodeData());
    EXPECT_TRUE(root->hasDirtyNodeData());

    // child stays dirty while root is cleaned by hand: a new mark below
    // child does not travel past it.
    leaf->setDirtyNodeData(false);
    root->setDirtyNodeData(false);
    leaf->setDirtyNodeData(true);
    EXPECT_TRUE(child->hasDirtyNodeData());
    EXPECT_FALSE(root->hasDirtyNodeData());
    // false cleans the node only.
    child->setDirtyNodeData(false);
    EXPECT_TRUE(leaf->hasDirtyNodeData());
    root->removeAllNodes();
    child->removeAllNodes();
}

// IDs left by other tests would change return values and the highest used ID, so the registry is
// emptied on both sides of a test. With true, nodes still alive lose their IDs and the highest ID
// returns to 0.
class kyNodeIDs : public ::testing::Test
{
protected:
    void SetUp() override { kyNode::clearAllNodeID(true); }
    void TearDown() override { kyNode::clearAllNodeID(true); }
};

// registerNodeID returns false when the ID had to be taken from another node, although the caller
// does get it. The result tells whether the ID was free, not whether the node now has one.
TEST_F(kyNodeIDs, TakeoverTellsOnlyTheLoser)
{
    kyRefPointer<kyNode> a(new kyNode("a"));
    kyRefPointer<kyNode> b(new kyNode("b"));
    kyRefPointer<NodeEventRecorder> events(new NodeEventRecorder);
    a->addActionInterface(events.get(), KY_NODE_ACTION_NODE_ID, nullptr);
    b->addActionInterface(events.get(), KY_NODE_ACTION_NODE_ID, nullptr);

    EXPECT_TRUE(a->registerNodeID(7));
    EXPECT_TRUE(events->calls.empty()); // a first ID: no event
    EXPECT_TRUE(a->registerNodeID(7));  // its own ID: nothing changes
    EXPECT_TRUE(events->calls.empty());

    EXPECT_FALSE(b->registerNodeID(7));
    unsigned int id = 0;
    EXPECT_TRUE(b->getNodeID(id));
    EXPECT_EQ(id, 7u);
    EXPECT_FALSE(a->getNodeID(id));
    EXPECT_EQ(kyNode::findNode(7), b.get());
    // The recorder listens on both nodes, so a single entry shows that the winner, for which 7 is
    // a first ID, gets no event.
    ASSERT_EQ(events->calls.size(), 1u);
    EXPECT_EQ(events->calls[0].second, a.get());

    // A changed ID: event on the node, old ID free, highest ID raised.
    EXPECT_TRUE(b->registerNodeID(9));
    ASSERT_EQ(events->calls.size(), 2u);
    EXPECT_EQ(events->calls[1].second, b.get());
    EXPECT_EQ(kyNode::findNode(7), nullptr);
    EXPECT_EQ(kyNode::findNode(9), b.get());
    EXPECT_GE(kyNode::getMaxUsedNodeID(), 9u);

    // 0xFFFFFFFF is refused, being the value that stands for no ID in a record. b keeps its 9: the
    // next call still finds an ID to remove, and the count of 3 events has no entry for the
    // refusal.
    EXPECT_FALSE(b->registerNodeID(0xFFFFFFFFu));
    EXPECT_TRUE(b->unregisterNodeID());
    EXPECT_EQ(events->calls.size(), 3u);
    EXPECT_EQ(kyNode::findNode(9), nullptr);
    EXPECT_FALSE(b->unregisterNodeID());
    EXPECT_GE(kyNode::getMaxUsedNodeID(), 9u); // never lowered
    a->removeAllActionInterfaces(nullptr);
    b->removeAllActionInterfaces(nullptr);
}

// Events are fired from within registry calls, so a handler may call back into the registry. A
// lock that could not be taken twice by one thread would hang here.
TEST_F(kyNodeIDs, HandlerMayCallTheRegistryAndDestructionUnregisters)
{
    kyRefPointer<kyNode> a(new kyNode("a"));
    kyRefPointer<kyNode> b(new kyNode("b"));
    // On losing its ID, a takes another one: the registry is re-entered on
    // the same thread while it is held.
    class Retaker : public kyNodeActionInterface
    {
    public:
        void onAction(kyNodeActionEvent event, kyContext*, kyNodeActionProvider* provider, kyTraverseAction*,
                      void*) override
        {
            kyNode* node = static_cast<kyNode*>(provider);
            unsigned int id;
            // Acts on a lost ID alone. The ID taken next is a first one again and fires no event,
            // so the handler does not call itself without end.
            if (event == KY_NODE_ACTION_NODE_ID && !node->getNodeID(id))
                node->registerNodeID(kyNode::getMaxUsedNodeID() + 1);
        }
    };
    kyRefPointer<Retaker> retaker(new Retaker);
    a->registerNodeID(3);
    a->addActionInterface(retaker.get(), KY_NODE_ACTION_NODE_ID, nullptr);
    // b takes 3 from a. The handler then gives a the highest used ID plus one, 3 + 1 = 4, before
    // this call returns.
    b->registerNodeID(3);
    unsigned int id = 0;
    ASSERT_TRUE(a->getNodeID(id));
    EXPECT_EQ(id, 4u);
    EXPECT_EQ(kyNode::findNode(4), a.get());
    a->removeAllActionInterfaces(nullptr);

    // Drops the last reference to b, and its destructor has to take 3 out of the registry;
    // otherwise findNode would return a dangling pointer.
    b = nullptr;
    EXPECT_EQ(kyNode::findNode(3), nullptr);
    // Reserving raises the highest used ID from 4 to 100 without registering a node.
    kyNode::preAllocateNodeID(100);
    EXPECT_EQ(kyNode::getMaxUsedNodeID(), 100u);
    // With false, the entries of living nodes stay, so a is still found under 4.
    kyNode::clearAllNodeID(false);
    EXPECT_EQ(kyNode::findNode(4), a.get());
    kyNode::clearAllNodeID(true);
    EXPECT_FALSE(a->getNodeID(id));
    EXPECT_EQ(kyNode::findNode(4), nullptr);
    EXPECT_EQ(kyNode::getMaxUsedNodeID(), 0u);
}

// One row for each way in which setState can affect the node's remembered state ID.
struct StateIDCase : kyTestSupport::NamedRow
{
    bool registered;   ///< the state is registered under the node's state ID
    bool setOther;     ///< set a second, unregistered state
    bool setNull;      ///< then set null
    bool keepsStateID; ///< the node's state ID afterwards
};

// The first string in a row fills the NamedRow base and names the test; the flags follow in the
// order of the struct's fields.
const StateIDCase kStateIDCases[] = {
    {"RegisteredUnderTheNodesID", true, false, false, true},
    {"UnregisteredState", false, false, false, false},
    {"OtherStateAfterwards", true, true, false, false},
    {"NullKeepsTheID", true, false, true, true},
};

class kyNodeSetState : public ::testing::TestWithParam<StateIDCase>
{
protected:
    // The state registry outlives a test, and the next row uses the same ID 21.
    void TearDown() override { kyState::clearAllStateID(1); }
};

TEST_P(kyNodeSetState, StateIDFollowsTheState)
{
    const StateIDCase& c = GetParam();
    kyRefPointer<kyNode> node(new kyNode);
    kyRefPointer<kyState> state(new kyState);
    if (c.registered) {
        ASSERT_TRUE(state->registerStateID(21));
    }
    // The node remembers 21 even if no state carries it; its state is then null until setState.
    node->setStateID(21);
    EXPECT_EQ(node->getState(), c.registered ? state.get() : nullptr);
    // The remembered ID survives if the given state is registered under it, as in the first row. A
    // state without that ID clears it, since node and ID would otherwise point to different
    // states.
    node->setState(state.get());
    if (c.setOther) {
        kyRefPointer<kyState> other(new kyState);
        node->setState(other.get());
        EXPECT_EQ(node->getState(), other.get());
    }
    if (c.setNull) {
        // Null removes the state but not the ID, so the node still knows which state it belongs
        // to.
        node->setState(nullptr);
        EXPECT_EQ(node->getState(), nullptr);
    }
    EXPECT_EQ(node->hasStateID(), c.keepsStateID);
    // setState must not return with the node lock still held, whichever path it took.
    EXPECT_EQ(kyNodeLock::isLocked(), false);
}

INSTANTIATE_TEST_SUITE_P(kyNode, kyNodeSetState, ::testing::ValuesIn(kStateIDCases), kyTestSupport::RowName());

// Setting an ID replaces the current state by whatever is registered under that ID. With nothing
// registered the node's own state goes, and the ID is kept.
TEST(kyNode, SetStateIDDropsTheStateWhenNoneCarriesIt)
{
    kyRefPointer<kyNode> node(new kyNode);
    node->initializeState();
    ASSERT_NE(node->getState(), nullptr);
    EXPECT_EQ(node->getState()->getRef(), 1u);
    node->setStateID(0x7777);
    EXPECT_EQ(node->getState(), nullptr);
    unsigned int id = 0;
    EXPECT_TRUE(node->getStateID(id));
    EXPECT_EQ(id, 0x7777u);
}

// deep is the expected answer of useDeepCopy for the mode, which is a separate matter from whether
// the state is cloned.
struct DeepCopyCase : kyTestSupport::NamedRow
{
    kyCopyMode mode;
    bool deep;
};

const DeepCopyCase kDeepCopyCases[] = {
    {"ModeZero", 0, true},
    {"ModeOne", 1, true},
    {"AllBits", 0xFFFFFFFFu, false},
};

class kyNodeDeepCopy : public ::testing::TestWithParam<DeepCopyCase>
{
};

// The node's deep copy and the state's clone follow different rules. Mode 0 is deep and clones the
// state; mode 1 is deep as well, but its bit 0 makes the copy share the state; with all bits set
// neither holds.
TEST_P(kyNodeDeepCopy, CopyHasNoIDNoParentsAndClonesOrSharesTheState)
{
    const DeepCopyCase& c = GetParam();
    kyNode::clearAllNodeID(true);
    kyRefPointer<kyGroup> parent(new kyGroup);
    kyRefPointer<kyNode> node(new kyNode("orig"));
    parent->addNode(node.get());
    node->registerNodeID(5);
    kyRefPointer<kyState> state(new kyState);
    ASSERT_TRUE(state->registerStateID(0x55));
    node->setStateID(0x55);
    ASSERT_EQ(node->getState(), state.get());
    node->setCullMask(0x30);
    node->setIntersectMask(0x3);
    node->setCopyMode(c.mode);
    // Cleans the original, so the dirty mark expected on the copy cannot have been copied from it.
    node->updateNodeData(false);
    EXPECT_EQ(node->useDeepCopy(), c.deep);
    // The mode reaches the state, which clones unless bit 0 is set.
    EXPECT_EQ(state->getCopyMode(), c.mode);
    const bool stateDeep = (c.mode & 1u) == 0;

    kyRefPointer<kyNode> copy(static_cast<kyNode*>(node->clone()));
    unsigned int id = 0;
    EXPECT_FALSE(copy->getNodeID(id));
    EXPECT_EQ(copy->getNumberOfParents(), 0u);
    EXPECT_TRUE(copy->hasDirtyNodeData());
    EXPECT_EQ(copy->getName(), kyString("orig"));
    EXPECT_EQ(copy->getCullMask(), 0x30u);
    EXPECT_EQ(copy->getIntersectMask(), 0x3u);
    // The copy keeps the node's state ID in both cases, even when its cloned state is not
    // registered under it.
    EXPECT_TRUE(copy->hasStateID());
    ASSERT_NE(copy->getState(), nullptr);
    EXPECT_EQ(copy->getState() == state.get(), !stateDeep);
    // A cloned state carries no ID of its own.
    EXPECT_EQ(copy->getState()->hasStateID(), !stateDeep);
    parent->removeAllNodes();
    kyNode::clearAllNodeID(true);
    kyState::clearAllStateID(1);
}

INSTANTIATE_TEST_SUITE_P(kyNode, kyNodeDeepCopy, ::testing::ValuesIn(kDeepCopyCases), kyTestSupport::RowName());

// Assignment differs from cloning. The state is shared, the name and the clean mark come from
// source, and what ties target to its place, its ID and its parent, stays.
TEST(kyNode, AssignmentSharesTheStateAndKeepsIDAndParents)
{
    kyNode::clearAllNodeID(true);
    kyRefPointer<kyGroup> parent(new kyGroup);
    kyRefPointer<kyNode> target(new kyNode("target"));
    parent->addNode(target.get());
    target->registerNodeID(11);
    kyRefPointer<kyNode> source(new kyNode);
    source->initializeState();
    source->updateNodeData(false);
    *target = *source;
    EXPECT_EQ(target->getState(), source->getState());
    EXPECT_FALSE(target->hasName());
    EXPECT_FALSE(target->hasDirtyNodeData());
    unsigned int id = 0;
    EXPECT_TRUE(target->getNodeID(id));
    EXPECT_EQ(target->getNumberOfParents(), 1u);
    parent->removeAllNodes();
    kyNode::clearAllNodeID(true);
}

TEST(kyNode, FindMatchesTheOwnNameOnly)
{
    kyRefPointer<kyNode> x(new kyNode("x"));
    EXPECT_EQ(x->find("x", true), x.get());
    EXPECT_EQ(x->find("x", false), x.get());
    EXPECT_EQ(x->find("X", true), nullptr);
    EXPECT_EQ(x->find("y", true), nullptr);
}

// releaseRefs lets go of a state that others can reach and keeps one that belongs to this node
// alone. It also detaches action interfaces.
TEST(kyNode, ReleaseRefsDropsSharedAndRegisteredStates)
{
    kyRefPointer<kyNode> own(new kyNode);
    own->initializeState();
    EXPECT_TRUE(own->releaseRefs());
    EXPECT_NE(own->getState(), nullptr); // only this node holds it

    kyRefPointer<kyState> shared(new kyState);
    kyRefPointer<kyNode> sharing(new kyNode);
    sharing->setState(shared.get());
    kyRefPointer<NodeEventRecorder> events(new NodeEventRecorder);
    sharing->addActionInterface(events.get(), KY_NODE_ACTION_PRE_TRAVERSE, nullptr);
    EXPECT_TRUE(sharing->releaseRefs());
    EXPECT_EQ(sharing->getState(), nullptr);
    // The count falls from 2 to 1, which leaves the test's own pointer as the last holder.
    EXPECT_EQ(shared->getRef(), 1u);
    EXPECT_FALSE(sharing->hasActiveActions());

    kyRefPointer<kyNode> registered(new kyNode);
    registered->initializeState();
    registered->getState()->registerStateID(0x4242);
    kyState* registeredState = registered->getState();
    // A second holder keeps the state alive past releaseRefs. Once keep is cleared the state is
    // destroyed, and the failed lookup shows that its ID went with it.
    kyRefPointer<kyState> keep(registeredState);
    EXPECT_TRUE(registered->releaseRefs());
    EXPECT_EQ(registered->getState(), nullptr);
    keep = nullptr;
    EXPECT_EQ(kyState::findState(0x4242), nullptr);
}

// Pins the text exactly, since spacing and order are what a reader of the log relies on. The
// second line of nodeInfo appears once the node has a state and user data.
TEST(kyNode, InfoAndDebugOutputNameTheNodeStateAndUserData)
{
    kyRefPointer<kyNode> node(new kyNode("tree"));
    EXPECT_EQ(kyTestSupport::text(node->nodeInfo()), "Name:tree");
    node->initializeState();
    node->setAttribute("info", "height", kyDynamicType(12.0));
    EXPECT_EQ(kyTestSupport::text(node->nodeInfo()), "Name:tree\n(S)(U)");
    kyRefPointer<kyNode> unnamed(new kyNode);
    EXPECT_EQ(kyTestSupport::text(unnamed->nodeInfo()), "");

    kyRefPointer<NodeEventRecorder> events(new NodeEventRecorder);
    node->addActionInterface(events.get(), KY_NODE_ACTION_PRE_TRAVERSE, nullptr);
    node->setBoundaryRadius(2.5f);
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // The first string opens each line and the second is added to the lines below the node's own,
    // so "B" and "I" show up as "B+-" and then "BI".
    node->debugOutput("B", "I", 0x02 | 0x08 | 0x10 | 0x20);
    const std::vector<kyMessageCapture::Line> lines = capture.lines();
    std::vector<std::string> texts;
    for (const kyMessageCapture::Line& line : lines) {
        EXPECT_EQ(line.level, KY_MESSAGE_DEBUG);
        texts.push_back(line.text);
    }
    // Asserted first, because the indexes below reach up to 7 and back() needs a line to return.
    ASSERT_GE(texts.size(), 8u);
    EXPECT_EQ(texts[0], "B+-(kyNode):tree (S)(U)");
    EXPECT_EQ(texts[1], "BIRadius  :    2.5000");
    EXPECT_EQ(texts[2], "BICenter  :(    0.0000,    0.0000,    0.0000)");
    // rfind with position 0 tests for a prefix; the hexadecimal number after it differs from run
    // to run.
    EXPECT_EQ(texts[3].rfind("BI- State:0x", 0), 0u) << texts[3];
    EXPECT_EQ(texts[4], "BI[Attrib]:99");
    EXPECT_EQ(texts[5], "BI-- Userdata --");
    EXPECT_EQ(texts[6], "BI[Name]:info [Type]:kyUserDataAttributeContainer");
    EXPECT_EQ(texts[7].rfind("BI  [Attrib]:height \t[Type]:", 0), 0u) << texts[7];
    EXPECT_EQ(texts.back(), "BI- Node Actions -");
    node->removeAllActionInterfaces(nullptr);
}

// Queries walk up through the parents, so a group below itself would send a plain walk round for
// ever. Searching for stranger, which is not there, forces the walk through the whole loop.
TEST(kyNode, HierarchyQueriesEndOnCycles)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyRefPointer<kyGroup> a(new kyGroup("a"));
    kyRefPointer<kyGroup> b(new kyGroup("b"));
    kyRefPointer<kyNode> leaf(new kyNode("leaf"));
    kyRefPointer<kyGroup> stranger(new kyGroup("stranger"));
    root->addNode(a.get());
    a->addNode(leaf.get());
    EXPECT_TRUE(leaf->isHierarchicalChildOf(root.get()));
    EXPECT_FALSE(leaf->isHierarchicalChildOf(stranger.get()));
    EXPECT_FALSE(leaf->isHierarchicalChildOf(nullptr));
    EXPECT_FALSE(leaf->isShared());
    EXPECT_FALSE(root->isShared());
    // A second parent makes the leaf shared, and removing it undoes this before the loop is built.
    b->addNode(leaf.get());
    EXPECT_TRUE(leaf->isShared());
    b->removeNode(leaf.get());

    // a group added into its own subtree
    a->addNode(root.get());
    EXPECT_FALSE(leaf->isHierarchicalChildOf(stranger.get()));
    EXPECT_TRUE(leaf->isHierarchicalChildOf(a.get()));
    EXPECT_FALSE(leaf->isShared());
    // The mark belongs on nodes without a parent. In the loop root and a are each other's parents,
    // so no node takes it, and saving has nothing to do and reports success.
    root->setDirtySaveData(true);
    EXPECT_FALSE(root->hasDirtySaveData());
    EXPECT_TRUE(root->saveDirtyData(""));
    // The two groups hold references to each other, so the loop has to be opened or neither would
    // be freed.
    a->removeNode(root.get());
    root->removeAllNodes();
    a->removeAllNodes();
}

/// A writer for the tests: writes the node's name, or refuses.
class NodeTestWriter : public kyDbManager
{
public:
    kyString getExtensions() const override { return "tst"; }
    unsigned int getVersion(const kyString&) const override { return 1; }
    bool saveDB(kyNode* node, kySerializeAdapter* adapter) override
    {
        // Noted before the refusal, so a test can tell a writer that was asked and refused from
        // one that was not asked.
        saved.push_back(kyTestSupport::text(node->getName()));
        if (!accept)
            return false;
        const std::string name = kyTestSupport::text(node->getName());
        // The content is the node's name, so the file shows which node was written, wherever it
        // was written to.
        adapter->write(reinterpret_cast<const unsigned char*>(name.data()), static_cast<unsigned int>(name.size()));
        return true;
    }
    std::vector<std::string> saved;
    bool accept = true;
};

// The fixture keeps its own reference to the writer, so a test can still look at the saved names
// after the managers are unregistered.
class kyNodeSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writer = new NodeTestWriter;
        kyDbManager::registerManager(writer.get());
    }
    void TearDown() override { kyDbManager::unregisterManagers(); }
    kyRefPointer<NodeTestWriter> writer;
    kyTempDirectory directory;
};

// A mark climbs to the topmost nodes, those that stand for whole files: both g1 and g2 are marked
// and the node below them is not. Clearing it from below takes the same way up.
TEST_F(kyNodeSave, MarkLandsOnTheRootMostNodes)
{
    kyRefPointer<kyGroup> g1(new kyGroup("g1"));
    kyRefPointer<kyGroup> g2(new kyGroup("g2"));
    kyRefPointer<kyNode> node(new kyNode("n"));
    g1->addNode(node.get());
    g2->addNode(node.get());
    node->setDirtySaveData(true);
    EXPECT_FALSE(node->hasDirtySaveData());
    EXPECT_TRUE(g1->hasDirtySaveData());
    EXPECT_TRUE(g2->hasDirtySaveData());
    EXPECT_EQ(g1->getAttribute("UserDataDbInfo", "_dirty").getNumber(), 1.0);
    node->setDirtySaveData(false);
    EXPECT_FALSE(g1->hasDirtySaveData());
    EXPECT_FALSE(g1->existUserData("UserDataDbInfo")); // the empty container goes
    g1->removeAllNodes();
    g2->removeAllNodes();
}

// The mark is an attribute in a container under a fixed key. An object of another class there
// counts as unmarked and gives way once a mark is set.
TEST_F(kyNodeSave, ForeignUserDataUnderTheKeyIsReplaced)
{
    kyRefPointer<kyNode> node(new kyNode("n"));
    node->addUserData("UserDataDbInfo", new kyNode("not a container"));
    EXPECT_FALSE(node->hasDirtySaveData());
    node->setDirtySaveData(true);
    EXPECT_TRUE(node->hasDirtySaveData());
    node->setAttribute("UserDataDbInfo", "other", kyDynamicType(2.0));
    node->setDirtySaveData(false);
    EXPECT_FALSE(node->hasDirtySaveData());
    EXPECT_TRUE(node->existUserData("UserDataDbInfo")); // other attributes keep it
}

TEST_F(kyNodeSave, SavesMarkedNodesUnderTheirNames)
{
    const std::string file = directory / "model.tst";
    kyRefPointer<kyGroup> root(new kyGroup(file.c_str()));
    kyRefPointer<kyGroup> clean(new kyGroup("clean"));
    root->addNode(clean.get());
    // Nothing is marked, so the call succeeds without asking the writer.
    EXPECT_TRUE(root->saveDirtyData(""));
    EXPECT_TRUE(writer->saved.empty());

    root->setDirtySaveData(true);
    EXPECT_TRUE(root->saveDirtyData(""));
    // root's name is the target path and clean has no mark, so there is one save. Success also
    // clears the mark.
    EXPECT_EQ(writer->saved, std::vector<std::string>{file});
    EXPECT_FALSE(root->hasDirtySaveData());
    const std::vector<unsigned char> bytes = kyReadWholeFile(file);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), file);

    // An explicit URL wins over the name.
    const std::string other = directory / "other.tst";
    root->setDirtySaveData(true);
    EXPECT_TRUE(root->saveDirtyData(other.c_str()));
    // The content is still the node's name, so its length is that of file, not of other.
    EXPECT_EQ(kyReadWholeFile(other).size(), file.size());
    root->removeAllNodes();
}

TEST_F(kyNodeSave, WalksEndOnAGroupInsideItsOwnSubtree)
{
    const std::string file = directory / "inner.tst";
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyRefPointer<kyGroup> inner(new kyGroup(file.c_str()));
    root->addNode(inner.get());
    inner->addNode(root.get());
    // Every node has a parent: the mark is set where a loader would keep it.
    inner->setAttribute("UserDataDbInfo", "_dirty", kyDynamicType(1.0));
    // The question looks down through the subtree, so root answers for the mark on inner, and
    // saving writes inner under its own name. Both walks pass through the loop and have to end.
    EXPECT_TRUE(root->hasDirtySaveData());
    EXPECT_TRUE(root->saveDirtyData(""));
    EXPECT_EQ(writer->saved, std::vector<std::string>{file});
    EXPECT_FALSE(root->hasDirtySaveData());
    inner->removeNode(root.get());
    root->removeAllNodes();
}

// The mark stays until a save succeeds, so a later call can try again. This holds when the writer
// refuses and when none is registered for the extension.
TEST_F(kyNodeSave, FailedSaveKeepsTheMark)
{
    writer->accept = false;
    const std::string file = directory / "model.tst";
    kyRefPointer<kyNode> node(new kyNode(file.c_str()));
    node->setDirtySaveData(true);
    EXPECT_FALSE(node->saveDirtyData(""));
    EXPECT_EQ(writer->saved.size(), 1u);
    EXPECT_TRUE(node->hasDirtySaveData());

    kyDbManager::unregisterManagers();
    kyMessageCapture capture;
    EXPECT_FALSE(node->saveDirtyData(""));
    EXPECT_EQ(capture.linesWith("No registered writer for 'tst' DB format").size(), 1u);
    EXPECT_TRUE(node->hasDirtySaveData());
}

// saved is the expected result of saveDirtyData, and the mark is expected to remain when it is
// false.
struct SaveNameCase : kyTestSupport::NamedRow
{
    const char* file; ///< relative to the temporary directory unless it has a scheme
    bool inDirectory;
    bool saved;
};

const SaveNameCase kSaveNameCases[] = {
    {"PlainPath", "a.tst", true, true},
    {"FileScheme", "b.tst", true, true},
    {"ParentSegment", "sub/../c.tst", true, false},
    {"OtherScheme", "mem:1234", false, false},
    {"EmptyName", "", false, false},
};

class kyNodeSaveName : public ::testing::TestWithParam<SaveNameCase>
{
protected:
    void TearDown() override { kyDbManager::unregisterManagers(); }
};

// A name that is refused must not reach the writer at all, so the log stays empty and the mark
// remains.
TEST_P(kyNodeSaveName, OnlyLocalFileNamesAreWrittenTo)
{
    const SaveNameCase& c = GetParam();
    kyTempDirectory directory;
    kyRefPointer<NodeTestWriter> writer(new NodeTestWriter);
    kyDbManager::registerManager(writer.get());
    std::string name = c.inDirectory ? directory / c.file : std::string(c.file);
    if (std::string(c.file) == "sub/../c.tst")
        std::filesystem::create_directory(directory / "sub");
    if (std::string(c.file) == "b.tst")
        name = "file:" + name;
    kyRefPointer<kyNode> node(new kyNode(name.c_str()));
    node->setDirtySaveData(true);
    kyMessageCapture capture;
    EXPECT_EQ(node->saveDirtyData(""), c.saved);
    EXPECT_EQ(writer->saved.size(), c.saved ? 1u : 0u);
    EXPECT_EQ(node->hasDirtySaveData(), !c.saved);
    if (!c.saved) {
        // One message for the one refused node, so the refusal is neither silent nor repeated.
        EXPECT_EQ(capture.linesWith("its name is no local file name").size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(kyNode, kyNodeSaveName, ::testing::ValuesIn(kSaveNameCases), kyTestSupport::RowName());

} // namespace
