/*
 * Exercises the bridge's flat functions for nodes, groups, node iterators, transforms and states,
 * which take opaque handles and plain C types. The tests typically change an object on one side of
 * the bridge and read it on the other, with nodeOf turning a handle back into its C++ node.
 * Created objects start without a reference: a test wraps the handle in Held, counts by hand with
 * Reference_ref and Reference_unref, or gives it to a parent or node that then holds it. Reference
 * counts are checked along the way to show which calls take a reference and which only lend the
 * object.
 */
#include "kyBridgeGroup.h"
#include "kyBridgeNode.h"
#include "kyBridgeReference.h"
#include "kyBridgeState.h"
#include "kyBridgeTestSupport.h"
#include "kyGroup.h"
#include "kyMessageCapture.h"
#include "kyNode.h"
#include "kyState.h"
#include "kyTexture.h"
#include "kyTestSupport.h"
#include "kyTransform.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::u16;
using kyBridgeTestSupport::u16utf8;
using kyBridgeTestSupport::utf8;

namespace {

// The cast yields null for a handle that is no node, such as a state. The tests use the result
// unchecked, so pass only handles of nodes or of kinds derived from them.
kyNode* nodeOf(kyBridgeHandle handle)
{
    return dynamic_cast<kyNode*>(handle);
}

/// The names of a group's children in the node iterator's order.
std::vector<std::string> childNames(kyBridgeHandle group)
{
    // Held takes the iterator's first reference and releases it on return. A new iterator stands
    // before the first child, so each step has to come before the read of the current node.
    Held walk(NodeIterator_create(group));
    std::vector<std::string> names;
    while (NodeIterator_iterate(walk))
        names.push_back(utf8(Node_getName(NodeIterator_current(walk))));
    return names;
}

} // namespace

TEST(kyGraphBridgeNode, NameCullMaskAndBoundaryReachTheNode)
{
    // The name mixes a two-byte and a four-byte UTF-8 sequence. The second needs a surrogate pair
    // in UTF-16, so a conversion that handles single units only would fail the round trip.
    Held node(Node_create(u16utf8("Kn\xC3\xB6tchen \xF0\x9F\x8C\xB3").c_str()));
    EXPECT_EQ(utf8(Node_getName(node)), "Kn\xC3\xB6tchen \xF0\x9F\x8C\xB3");
    // A null text is accepted and leaves an empty name, not a null one.
    Node_setName(node, nullptr);
    EXPECT_EQ(utf8(Node_getName(node)), "");
    Node_setName(node, u16("leaf").c_str());
    EXPECT_EQ(nodeOf(node)->getName().getString(), std::string("leaf"));

    // Masks cross the bridge as signed int. Setting bit 31 makes the value negative, which shows
    // that the bits arrive unchanged in the node's unsigned mask.
    Node_setCullMask(node, static_cast<int>(0x80000005u));
    EXPECT_EQ(nodeOf(node)->getCullMask(), 0x80000005u);
    EXPECT_EQ(Node_getCullMask(node), static_cast<int>(0x80000005u));
    struct Case
    {
        int mask;
        int culled;
    };
    // The node's mask has bits 0, 2 and 31. Mask 2 shares none of them and gives 0, while 4 shares
    // bit 2, INT_MIN shares bit 31 and -1 shares all three, so each of those gives 1.
    for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{4, 1}, Case{INT_MIN, 1}, Case{-1, 1}})
        EXPECT_EQ(Node_isCulled(node, c.mask), c.culled) << c.mask;

    EXPECT_EQ(Node_getForceLocalIncludeBoundary(node), 0);
    // Any nonzero int counts as true, and the flag reads back as 1 rather than the 7 passed in.
    Node_setForceLocalIncludeBoundary(node, 7);
    EXPECT_TRUE(nodeOf(node)->getForceLocalIncludeBoundary());
    EXPECT_EQ(Node_getForceLocalIncludeBoundary(node), 1);
    Node_setForceLocalIncludeBoundary(node, 0);
    EXPECT_FALSE(nodeOf(node)->getForceLocalIncludeBoundary());

    nodeOf(node)->setBoundaryCenter(kyVec3(1.5f, -2.0f, 3.25f));
    nodeOf(node)->setBoundaryRadius(4.5f);
    float center[3] = {0, 0, 0};
    Node_getBoundaryCenter(node, center);
    EXPECT_EQ(center[0], 1.5f);
    EXPECT_EQ(center[1], -2.0f);
    EXPECT_EQ(center[2], 3.25f);
    EXPECT_EQ(Node_getBoundaryRadius(node), 4.5f);

    // The node's own debug output, with the sphere for flag 0x02.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    Node_debug(node, 0x02);
    EXPECT_EQ(capture.linesWith("+-(kyNode):leaf").size(), 1u) << capture.text();
    EXPECT_EQ(capture.linesWith("Radius  :    4.5000").size(), 1u) << capture.text();
}

TEST(kyGraphBridgeNode, GroupSphereComesFromTheUpdatePass)
{
    Held group(Group_create(u16("g").c_str()));
    // The children are not wrapped in Held: the group takes their only reference when they are
    // added and releases them with itself.
    kyBridgeHandle a = Node_create(u16("a").c_str());
    kyBridgeHandle b = Node_create(u16("b").c_str());
    // The spheres reach from x = -4 to -2 and from 2 to 4. The smallest sphere around both spans
    // -4 to 4, which gives the centre 0 and radius 4 expected below.
    nodeOf(a)->includeBoundary(kyVec3(-3, 0, 0), 1.0f);
    nodeOf(b)->includeBoundary(kyVec3(3, 0, 0), 1.0f);
    Group_addNode(group, a, -1);
    Group_addNode(group, b, -1);
    // The group's sphere is built from its children by this pass, so it has to run after both are
    // added and before the sphere is read.
    nodeOf(group)->updateNodeData(false);
    // The expected centre is 0, so the array starts at 9 to tell a written zero from one that was
    // never written.
    float center[3] = {9, 9, 9};
    Node_getBoundaryCenter(group, center);
    EXPECT_NEAR(center[0], 0.0f, 1e-6f);
    EXPECT_NEAR(Node_getBoundaryRadius(group), 4.0f, 1e-5f);
}

TEST(kyGraphBridgeNode, StateIsHeldByTheNode)
{
    Held node(Node_create(nullptr));
    EXPECT_EQ(Node_hasState(node), 0);
    EXPECT_EQ(Node_getState(node), nullptr);
    // The state is left unheld at first so that its count shows exactly what Node_setState adds: 0
    // before, 1 after.
    kyBridgeHandle state = State_create();
    EXPECT_EQ(Reference_getRef(state), 0u);
    Node_setState(node, state);
    EXPECT_EQ(Node_hasState(node), 1);
    EXPECT_EQ(Node_getState(node), state);
    EXPECT_EQ(Reference_getRef(state), 1u) << "the node's reference only; getState adds none";
    // This second reference must be taken before the node lets go. Without it the state would be
    // deleted with the node's reference, and the count read below would touch freed memory.
    Held kept(state);
    Node_setState(node, nullptr);
    EXPECT_EQ(Node_hasState(node), 0);
    EXPECT_EQ(Reference_getRef(state), 1u);
}

TEST(kyGraphBridgeNode, DirtySaveDataMarksTheRoot)
{
    Held root(Group_create(u16("root").c_str()));
    kyBridgeHandle leaf = Node_create(u16("leaf").c_str());
    Group_addNode(root, leaf, -1);
    EXPECT_EQ(Node_hasDirtySaveData(root), 0);
    // Only the leaf is marked and cleared, yet the root's answer follows both times. The leaf has
    // to be in the group already for the root to know of it.
    Node_setDirtySaveData(leaf, 1);
    EXPECT_EQ(Node_hasDirtySaveData(root), 1);
    Node_setDirtySaveData(leaf, 0);
    EXPECT_EQ(Node_hasDirtySaveData(root), 0);
    // Nothing marked: nothing to save is a success.
    EXPECT_EQ(Node_saveDirtyData(root, nullptr), 1);
}

TEST(kyGraphBridgeNode, KindsAnswerTheirTypeNames)
{
    struct Case
    {
        // The named create functions share this signature, which lets one loop run them all.
        // State_create takes no name and is checked separately after the loop.
        kyBridgeHandle (*create)(kyBridgeText);
        const char* type;
    };
    for (const Case& c : {Case{Node_create, "kyNode"}, Case{Group_create, "kyGroup"},
                          Case{Transform_create, "kyTransform"}, Case{Lod_create, "kyLod"},
                          Case{Scene_create, "kyScene"}}) {
        // Held lives for one pass, so each object is released before the next is made. Its count
        // of 1 is Held's own reference, which shows that the create function kept none.
        Held made(c.create(u16("named").c_str()));
        EXPECT_EQ(utf8(Reference_getReferenceTypeName(made)), c.type);
        EXPECT_EQ(Reference_getRef(made), 1u);
        EXPECT_EQ(utf8(Node_getName(made)), "named") << c.type;
    }
    Held state(State_create());
    EXPECT_EQ(utf8(Reference_getReferenceTypeName(state)), "kyState");
}

TEST(kyGraphBridgeNode, ForeignAndNullHandlesAnswerNeutrally)
{
    Held state(State_create());
    Held node(Node_create(nullptr));
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // One pass uses null and one a live object of the wrong kind. Each call below should warn once
    // per pass, hence the expected count of 2 for the messages from this loop.
    for (kyBridgeHandle wrong : {kyBridgeHandle(nullptr), state.get()}) {
        EXPECT_EQ(Node_getName(wrong), nullptr);
        EXPECT_EQ(Node_getCullMask(wrong), 0);
        EXPECT_EQ(Node_getBoundaryRadius(wrong), 0.0f);
        Node_setName(wrong, u16("x").c_str());
        EXPECT_EQ(NodeIterator_create(wrong), nullptr);
        EXPECT_EQ(Transform_hasTranslation(wrong), 0);
    }
    // The handle is a valid node but neither a group nor a state, so these three calls are refused
    // for its kind. Each runs once and so warns once.
    Group_addNode(node, node, -1);
    EXPECT_EQ(State_hasTexture(node, 0), 0);
    Node_setState(node, node);
    EXPECT_EQ(Node_hasState(node), 0);
    EXPECT_EQ(capture.linesWith("Node_getName: invalid node handle").size(), 2u);
    EXPECT_EQ(capture.linesWith("NodeIterator_create: invalid group handle").size(), 2u);
    EXPECT_EQ(capture.linesWith("Transform_hasTranslation: invalid transform handle").size(), 2u);
    EXPECT_EQ(capture.linesWith("Group_addNode: invalid group handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("State_hasTexture: invalid state handle").size(), 1u);
    EXPECT_EQ(capture.linesWith("Node_setState: invalid state handle").size(), 1u);
}

TEST(kyGraphBridgeGroup, AddNodeInsertsAtTheIndexOrAppends)
{
    Held group(Group_create(u16("g").c_str()));
    struct Step
    {
        const char* name;
        int index;
    };
    // -1 and indices past the end append, 0 goes in front, 2 before the third.
    for (const Step& s : {Step{"a", -1}, Step{"b", -1}, Step{"front", 0}, Step{"end", 99}, Step{"mid", 2},
                          Step{"last", INT_MIN}})
        Group_addNode(group, Node_create(u16(s.name).c_str()), s.index);
    // The list grows as a; a b; front a b; front a b end; front a mid b end; and last goes to the
    // back, since any negative index appends, not just -1.
    EXPECT_EQ(childNames(group), (std::vector<std::string>{"front", "a", "mid", "b", "end", "last"}));
    // A null child is ignored even at a valid index, so the count stays at six.
    Group_addNode(group, nullptr, 0);
    EXPECT_EQ(static_cast<kyGroup*>(nodeOf(group))->getNumberOfNodes(), 6u);
    // The group holds one reference to each child.
    EXPECT_EQ(Reference_getRef(static_cast<kyGroup*>(nodeOf(group))->getNode(0)), 1u);
}

TEST(kyGraphBridgeGroup, IteratorStepsResetsAndEnds)
{
    Held group(Group_create(u16("g").c_str()));
    Held empty(Group_create(u16("empty").c_str()));
    // These are plain handles without a reference of their own. They stay valid for the
    // comparisons below because the group holds the children.
    std::vector<kyBridgeHandle> children;
    for (const char* name : {"one", "two", "three"}) {
        children.push_back(Node_create(u16(name).c_str()));
        Group_addNode(group, children.back(), -1);
    }
    Held walk(NodeIterator_create(group));
    EXPECT_EQ(Reference_getRef(walk), 1u);
    EXPECT_EQ(utf8(Reference_getReferenceTypeName(walk)), "kyReference");
    EXPECT_EQ(NodeIterator_current(walk), nullptr) << "before the first step";
    for (kyBridgeHandle child : children) {
        EXPECT_EQ(NodeIterator_iterate(walk), 1);
        EXPECT_EQ(NodeIterator_current(walk), child);
    }
    EXPECT_EQ(NodeIterator_iterate(walk), 0);
    EXPECT_EQ(NodeIterator_current(walk), nullptr) << "past the end";
    // A further step starts over, as does a reset from the middle.
    EXPECT_EQ(NodeIterator_iterate(walk), 1);
    EXPECT_EQ(NodeIterator_current(walk), children[0]);
    // This moves on to the second child, so the reset below really starts from the middle of the
    // list.
    EXPECT_EQ(NodeIterator_iterate(walk), 1);
    NodeIteratorreset(walk);
    EXPECT_EQ(NodeIterator_current(walk), nullptr);
    EXPECT_EQ(NodeIterator_iterate(walk), 1);
    EXPECT_EQ(NodeIterator_current(walk), children[0]);

    // An iterator over an empty group is still a valid object; its first step already reports the
    // end.
    Held none(NodeIterator_create(empty));
    EXPECT_EQ(NodeIterator_iterate(none), 0);
    EXPECT_EQ(NodeIterator_current(none), nullptr);
}

TEST(kyGraphBridgeGroup, IteratorKeepsItsGroupAlive)
{
    kyBridgeHandle group = Group_create(u16("g").c_str());
    // Counted by hand instead of with Held because the test has to drop this reference at a chosen
    // point, while the iterator is still in use.
    Reference_ref(group);
    // The child needs its own reference to outlive the group. Its number of parents then tells
    // whether the group still exists, without touching the group's handle.
    Held child(Node_create(u16("child").c_str()));
    Group_addNode(group, child, -1);
    kyBridgeHandle walk = NodeIterator_create(group);
    Reference_ref(walk);
    EXPECT_EQ(Reference_getRef(group), 2u);
    Reference_unref(group);
    // The host's reference is gone; the iterator's keeps the list.
    EXPECT_EQ(nodeOf(child)->getNumberOfParents(), 1u);
    EXPECT_EQ(NodeIterator_iterate(walk), 1);
    EXPECT_EQ(NodeIterator_current(walk), child.get());

    // A clone walks on from the same place and holds the group too.
    kyBridgeHandle copy = Reference_clone(walk);
    ASSERT_NE(copy, nullptr);
    Reference_ref(copy);
    EXPECT_EQ(NodeIterator_current(copy), child.get());
    // Only the copy's reference to the group is left now. Had the clone shared the original's
    // reference instead of taking its own, the parent count would drop to 0 here.
    Reference_unref(walk);
    EXPECT_EQ(nodeOf(child)->getNumberOfParents(), 1u);
    // The copy already stood on the only child, so its next step is the end; after the reset the
    // same child is found again.
    EXPECT_EQ(NodeIterator_iterate(copy), 0);
    NodeIteratorreset(copy);
    EXPECT_EQ(NodeIterator_iterate(copy), 1);
    Reference_unref(copy);
    EXPECT_EQ(nodeOf(child)->getNumberOfParents(), 0u) << "the last iterator took the group with it";
}

TEST(kyGraphBridgeGroup, TenThousandNodesBuiltWalkedAndReleased)
{
    // 99 groups of 100 nodes under one root, walked back through iterators.
    Held root(Group_create(u16("root").c_str()));
    for (int g = 0; g < 99; ++g) {
        kyBridgeHandle group = Group_create(u16(("g" + std::to_string(g)).c_str()).c_str());
        Group_addNode(root, group, -1);
        for (int n = 0; n < 100; ++n)
            Group_addNode(group, Node_create(u16(("n" + std::to_string(n)).c_str()).c_str()), -1);
    }
    // Starts at 1 for the root. Adding 99 groups and 99 * 100 children gives 1 + 99 + 9900 =
    // 10000.
    unsigned int nodes = 1;
    Held outer(NodeIterator_create(root));
    int groupIndex = 0;
    while (NodeIterator_iterate(outer)) {
        kyBridgeHandle group = NodeIterator_current(outer);
        EXPECT_EQ(utf8(Node_getName(group)), "g" + std::to_string(groupIndex++));
        ++nodes;
        // Each inner iterator is released at the end of its pass, which also drops its reference
        // to the group it walked.
        Held inner(NodeIterator_create(group));
        int index = 0;
        while (NodeIterator_iterate(inner)) {
            ++nodes;
            // The index is advanced within the comparison, so the failure text subtracts 1 to name
            // the child that was just checked. The same holds for groupIndex.
            if (utf8(Node_getName(NodeIterator_current(inner))) != "n" + std::to_string(index++))
                ADD_FAILURE() << "child " << index - 1 << " of group " << groupIndex - 1;
        }
    }
    EXPECT_EQ(nodes, 10000u);
}

TEST(kyGraphBridgeTransform, TranslationIsReadIntoTheCallersVector)
{
    Held transform(Transform_create(u16("t").c_str()));
    // The vector starts at 7, which differs from each value expected later, so leftovers cannot
    // pass for a translation.
    float out[3] = {7, 7, 7};
    EXPECT_EQ(Transform_hasTranslation(transform), 0);
    EXPECT_EQ(Transform_getTranslation(transform, out), 0);
    static_cast<kyTransform*>(nodeOf(transform))->setTranslation(1.0f, -2.5f, 30.0f);
    EXPECT_EQ(Transform_hasTranslation(transform), 1);
    EXPECT_EQ(Transform_getTranslation(transform, out), 1);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], -2.5f);
    EXPECT_EQ(out[2], 30.0f);
    // A translation is set by now, so the 0 comes from the null output vector alone.
    EXPECT_EQ(Transform_getTranslation(transform, nullptr), 0);
}

TEST(kyGraphBridgeState, TexturesByUnitAndNegativeUnitsGrowNothing)
{
    Held state(State_create());
    kyState* s = dynamic_cast<kyState*>(state.get());
    // The texture starts without a reference, so the count of 1 below belongs to the state.
    kyTexture* texture = new kyTexture();
    kyBridgeHandle textureHandle = texture;
    // The list is indexed by unit, so setting unit 2 makes it three long, with units 0 and 1
    // empty.
    State_setTexture(state, textureHandle, 2);
    EXPECT_EQ(Reference_getRef(textureHandle), 1u) << "the state holds the texture";
    EXPECT_EQ(s->getNumberOfTextures(), 3u);
    EXPECT_EQ(State_hasTexture(state, 2), 1);
    EXPECT_EQ(State_getTexture(state, 2), textureHandle);
    EXPECT_EQ(Reference_getRef(textureHandle), 1u) << "getTexture adds no reference";
    EXPECT_EQ(State_hasTexture(state, 0), 0);

    // A unit past the list answers false; the list grows to it, as the state's own query does.
    EXPECT_EQ(State_hasTexture(state, 5), 0);
    EXPECT_EQ(s->getNumberOfTextures(), 6u);

    kyMessageCapture capture(KY_MESSAGE_WARNING);
    for (int unit : {-1, -2, INT_MIN}) {
        EXPECT_EQ(State_hasTexture(state, unit), 0) << unit;
        EXPECT_EQ(State_getTexture(state, unit), nullptr) << unit;
        State_setTexture(state, textureHandle, unit);
    }
    EXPECT_EQ(s->getNumberOfTextures(), 6u) << "a negative unit grows nothing";
    EXPECT_EQ(Reference_getRef(textureHandle), 1u);
    EXPECT_EQ(capture.linesWith("State_setTexture: no texture unit").size(), 3u);

    // A null texture empties the unit. The state's reference was the only one, so textureHandle
    // must not be used after this line.
    State_setTexture(state, nullptr, 2);
    EXPECT_EQ(State_hasTexture(state, 2), 0);
}

TEST(kyGraphBridgeState, ModeIsTheStatesActivation)
{
    Held state(State_create());
    kyState* s = dynamic_cast<kyState*>(state.get());
    // A mode that was never set answers inherit, not off.
    EXPECT_EQ(State_getMode(state, KY_STATE_BLENDING), static_cast<unsigned int>(KY_STATE_INHERIT));
    s->setMode(KY_STATE_BLENDING, KY_STATE_ON);
    s->setMode(KY_STATE_MATERIAL, KY_STATE_OFF);
    EXPECT_EQ(State_getMode(state, KY_STATE_BLENDING), static_cast<unsigned int>(KY_STATE_ON));
    EXPECT_EQ(State_getMode(state, KY_STATE_MATERIAL), static_cast<unsigned int>(KY_STATE_OFF));
    // With several mode bits in one query, one that is on is enough here: blending is on and
    // material off, and the answer is on.
    EXPECT_EQ(State_getMode(state, KY_STATE_BLENDING | KY_STATE_MATERIAL),
              static_cast<unsigned int>(KY_STATE_ON));
}
