/*
 * Exercises two nodes that find a partner by node ID: kyAttach puts its own children under the
 * group carrying the ID, while kyRefNode takes the node carrying the ID as its child. The lookup
 * runs in a render traversal or through a direct attachGroup or attachNode call, and a failed one
 * leaves the node detached. The tests share a few ID constants, so an ID must be free again before
 * the next test registers it. Record tests compare written bytes and read them back, and the last
 * test writes seed files on request.
 */
#include "kyAttach.h"
#include "kyByteTestSupport.h"
#include "kyContext.h"
#include "kyLod.h"
#include "kyLodForceAction.h"
#include "kyMessageCapture.h"
#include "kyRefNode.h"
#include "kyRefPointer.h"
#include "kySwitch.h"
#include "kyTestSupport.h"

#include "kySelectTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using kySelectTest::Entered;

/// The child names of group, in order.
std::vector<std::string> attachChildren(const kyGroup* group)
{
    std::vector<std::string> names;
    for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
        names.push_back(group->getNode(i)->getName().getString());
    return names;
}

/// A render traversal of node.
void attachRender(kyNode* node)
{
    kyRefPointer<kyContext> context(new kyContext);
    // The second flag makes this a render traversal. The reference node test passes false there
    // for a query, which attaches nothing.
    kySelectTest::Walk walk(true, true);
    walk.traverse(node, context.get());
}

/// Node IDs of these tests; every node that takes one gives it back when it goes.
constexpr unsigned int kAttachTarget = 0x64A00001u;
// A second ID, for the middle link of a chain or cycle and for moving a target away from
// kAttachTarget.
constexpr unsigned int kAttachOther = 0x64A00002u;

// A failed lookup is not final. The same attach node is rendered three times: with the ID unknown,
// with a plain node on it and with a group on it. Only the third render attaches.
TEST(kyAttach, UnknownOrNonGroupTargetsStayDetachedAndAreRetried)
{
    kyRefPointer<kyAttach> attach(new kyAttach("a"));
    attach->addNode(new kyNode("c1"));
    attach->setAttachID(kAttachTarget);
    attachRender(attach.get());
    EXPECT_EQ(attach->getAttachedGroup(), nullptr);

    kyRefPointer<kyNode> plain(new kyNode("plain"));
    // Must succeed, or the next render would merely repeat the unknown ID case and pass without
    // testing a target that is no group.
    ASSERT_TRUE(plain->registerNodeID(kAttachTarget));
    attachRender(attach.get());
    EXPECT_EQ(attach->getAttachedGroup(), nullptr);
    plain->unregisterNodeID();

    kyRefPointer<kyGroup> group(new kyGroup("g"));
    group->registerNodeID(kAttachTarget);
    attachRender(attach.get());
    EXPECT_EQ(attach->getAttachedGroup(), group.get());
    // Locals are destroyed in reverse order, group before attach, so the children are taken back
    // while both still exist.
    attach->detachGroup();
}

TEST(kyAttach, ChildrenAreAppendedAfterTheGroupsOwnAndRemovedExactly)
{
    kyRefPointer<kyGroup> group(new kyGroup("g"));
    group->addNode(new kyNode("g0"));
    group->registerNodeID(kAttachTarget);
    kyRefPointer<kyAttach> attach(new kyAttach("a"));
    attach->addNode(new kyNode("c1"));
    attach->addNode(new kyNode("c2"));
    attach->setAttachID(kAttachTarget);
    attach->attachGroup();
    EXPECT_EQ(attachChildren(group.get()), (std::vector<std::string>{"g0", "c1", "c2"}));
    // Attaching also puts an action on the child. The checks after detachGroup make sure it is
    // gone again and that the group kept none.
    EXPECT_TRUE(attach->getNode(0)->hasActiveActions());
    // The attach node's own sphere stays empty and never culls it.
    EXPECT_TRUE(attach->getForceRecursiveIncludeBoundary());

    attach->detachGroup();
    EXPECT_EQ(attachChildren(group.get()), (std::vector<std::string>{"g0"}));
    EXPECT_FALSE(attach->getNode(0)->hasActiveActions());
    EXPECT_FALSE(group->hasActiveActions());
    // The attach node keeps its children throughout, so it is the one parent left. A stale link to
    // the group would show as 2.
    EXPECT_EQ(attach->getNode(0)->getNumberOfParents(), 1u);
}

// Only a is told to attach. Its child lands in b under kAttachOther, and b, being an attach node
// itself, hands it on to the group under kAttachTarget without a call of its own. Detaching a has
// to empty both again.
TEST(kyAttach, ChainPassesTheChildrenOnToTheLastGroup)
{
    kyRefPointer<kyGroup> group(new kyGroup("g"));
    group->registerNodeID(kAttachTarget);
    kyRefPointer<kyAttach> b(new kyAttach("b"));
    b->registerNodeID(kAttachOther);
    b->setAttachID(kAttachTarget);
    kyRefPointer<kyAttach> a(new kyAttach("a"));
    a->addNode(new kyNode("c1"));
    a->setAttachID(kAttachOther);
    a->attachGroup();
    EXPECT_EQ(attachChildren(b.get()), (std::vector<std::string>{"c1"}));
    EXPECT_EQ(attachChildren(group.get()), (std::vector<std::string>{"c1"}));
    a->detachGroup();
    EXPECT_TRUE(attachChildren(b.get()).empty());
    EXPECT_TRUE(attachChildren(group.get()).empty());
}

TEST(kyAttach, FollowsTheTargetsNodeId)
{
    kyRefPointer<kyGroup> group(new kyGroup("g"));
    group->registerNodeID(kAttachTarget);
    kyRefPointer<kyAttach> attach(new kyAttach("a"));
    attach->addNode(new kyNode("c1"));
    attach->setAttachID(kAttachTarget);
    attach->attachGroup();
    ASSERT_EQ(group->getNumberOfNodes(), 1u);

    // Another group takes the ID: the children move there.
    kyRefPointer<kyGroup> other(new kyGroup("other"));
    // Taking over the ID is enough to move the child at once; no render and no attachGroup call
    // comes between.
    other->registerNodeID(kAttachTarget);
    EXPECT_EQ(group->getNumberOfNodes(), 0u);
    EXPECT_EQ(attachChildren(other.get()), (std::vector<std::string>{"c1"}));

    // The ID changes away: nothing carries it, the children leave.
    other->registerNodeID(kAttachOther);
    // The child does not fall back to group, the earlier holder of the ID, either: the attached
    // group ends up null.
    EXPECT_EQ(other->getNumberOfNodes(), 0u);
    EXPECT_EQ(attach->getAttachedGroup(), nullptr);
}

/// Notes the force LOD mask in force when it is entered.
class AttachMaskProbe : public kyNode
{
public:
    explicit AttachMaskProbe(const char* name) : kyNode(name) {}
    void preTraverseAction(kyTraverseAction*, kyContext* context) override { seen = context->getForceLodMask(); }
    // Differs from both 0 (no mask) and 8 (the expected mask), so a probe that was never entered
    // cannot pass for one that saw either.
    unsigned int seen = 0xFFFFFFFFu;
};

// The mask 8 applies below holder, and group is its sibling, outside that reach. A child drawn
// under group must still see 8, because its attach node sits under holder, and the mask must be
// taken back afterwards.
TEST(kyAttach, ChildrenDrawnUnderTheGroupSeeTheMaskOfTheAttachNode)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyGroup* holder = new kyGroup("holder");
    kyRefPointer<kyLodForceAction> force(new kyLodForceAction("f"));
    force->setForceLodMask(8);
    force->attach(holder);
    kyAttach* attach = new kyAttach("a");
    AttachMaskProbe* probe = new AttachMaskProbe("probe");
    attach->addNode(probe);
    attach->setAttachID(kAttachTarget);
    holder->addNode(attach);
    kyGroup* group = new kyGroup("g");
    group->registerNodeID(kAttachTarget);
    // holder goes in before group, so the attach node can hand over its child before the same walk
    // comes to group.
    root->addNode(holder);
    root->addNode(group);

    kyRefPointer<kyContext> context(new kyContext);
    kySelectTest::Walk walk(true, true);
    walk.traverse(root.get(), context.get());
    EXPECT_EQ(probe->seen, 8u);
    // Mask and stack must both be back at their start values; a push without its pop would leak
    // the mask into nodes drawn later.
    EXPECT_EQ(context->getForceLodMask(), 0u);
    EXPECT_TRUE(context->getForceLodMaskStack().isEmpty());
    attach->detachGroup();
    force->deattach(holder);
}

// Three shapes of cycle, each refused with one warning: a node targeting itself, two attach nodes
// targeting each other, and a target below the attach node's own child.
TEST(kyAttach, CyclesAreRefusedWithAWarning)
{
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // Its own ID.
    {
        kyRefPointer<kyAttach> a(new kyAttach("self"));
        a->addNode(new kyNode("c"));
        a->registerNodeID(kAttachTarget);
        a->setAttachID(kAttachTarget);
        a->attachGroup();
        EXPECT_EQ(a->getAttachedGroup(), nullptr);
    }
    // A to B to A.
    {
        kyRefPointer<kyAttach> a(new kyAttach("a"));
        kyRefPointer<kyAttach> b(new kyAttach("b"));
        a->addNode(new kyNode("c"));
        a->registerNodeID(kAttachTarget);
        b->registerNodeID(kAttachOther);
        a->setAttachID(kAttachOther);
        b->setAttachID(kAttachTarget);
        a->attachGroup();
        // The first link, a to b, is legal and stays. Only the step from b back to a would close
        // the ring, so c reaches b, b stays detached and a still has its single child.
        EXPECT_EQ(attachChildren(b.get()), (std::vector<std::string>{"c"}));
        EXPECT_EQ(b->getAttachedGroup(), nullptr);
        EXPECT_EQ(a->getNumberOfNodes(), 1u);
        a->detachGroup();
    }
    // A group inside one of the children.
    {
        kyRefPointer<kyAttach> a(new kyAttach("a"));
        kyGroup* child = new kyGroup("child");
        kyGroup* inner = new kyGroup("inner");
        child->addNode(inner);
        a->addNode(child);
        // The target is a grandchild of a, so comparing it with a or its direct children would not
        // find the cycle. Attaching would put child under inner, which is already inside child.
        inner->registerNodeID(kAttachTarget);
        a->setAttachID(kAttachTarget);
        a->attachGroup();
        EXPECT_EQ(a->getAttachedGroup(), nullptr);
        EXPECT_EQ(inner->getNumberOfNodes(), 0u);
    }
    // One warning for each block; the capture spans all three, so a repeated warning in any of
    // them would also fail here.
    EXPECT_EQ(capture.linesWith("would make a cycle").size(), 3u);
}

TEST(kyAttach, CopyStartsDetachedWithItsOwnActions)
{
    kyRefPointer<kyGroup> group(new kyGroup("g"));
    group->registerNodeID(kAttachTarget);
    kyRefPointer<kyAttach> attach(new kyAttach("a"));
    attach->addNode(new kyNode("c1"));
    attach->setAttachID(kAttachTarget);
    attach->attachGroup();
    // Cloned while attached, so that there is an attachment the copy could wrongly take over. The
    // ID is copied, the attached group is not.
    kyRefPointer<kyAttach> copy(static_cast<kyAttach*>(attach->clone()));
    EXPECT_EQ(copy->getAttachedGroup(), nullptr);
    EXPECT_EQ(copy->getAttachID(), kAttachTarget);
    EXPECT_NE(copy->getForceAction(), attach->getForceAction());
    // The original leaves first, so the final count of 0 rests on the copy's own attach and
    // detach.
    attach->detachGroup();
    copy->attachGroup();
    EXPECT_EQ(copy->getAttachedGroup(), group.get());
    copy->detachGroup();
    EXPECT_EQ(group->getNumberOfNodes(), 0u);
}

TEST(kyAttachRecord, AttachIdIsBigEndianAfterTheGroup)
{
    kyRefPointer<kyAttach> attach(new kyAttach("a"));
    // Four different bytes make the order visible: the most significant, 1, has to come first.
    attach->setAttachID(0x01020304u);
    kyTestSupport::ByteStream out;
    attach->write(&out);
    const kyTestSupport::Bytes bytes = out.rest();
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(kyTestSupport::Bytes(bytes.end() - 4, bytes.end()), (kyTestSupport::Bytes{1, 2, 3, 4}));
    // getDataSize has to agree with what write really produced, to the byte.
    EXPECT_EQ(attach->getDataSize(nullptr), bytes.size());
    kyRefPointer<kyAttach> read(new kyAttach);
    kyTestSupport::ByteStream in(bytes);
    read->read(&in);
    EXPECT_EQ(read->getAttachID(), 0x01020304u);
}

// --- Reference node ---------------------------------------------------------------

constexpr unsigned int kRefId = 12;

TEST(kyRefNode, AttachesWhenANodeTakesTheIdAndSwitchesItsSphereFlags)
{
    kyRefPointer<kyRefNode> ref(new kyRefNode("r"));
    ref->setNodeID(kRefId);
    // Without a child there is no useful sphere. The include flags keep the node from being
    // culled, as it must be entered by a render for the lookup to happen at all.
    EXPECT_TRUE(ref->getForceRecursiveIncludeBoundary());
    EXPECT_TRUE(ref->getForceIncludeBoundary());
    EXPECT_FALSE(ref->useRadius());

    // A query before the first render finds nothing, and leaves it so.
    Entered journal;
    kyRefPointer<kySelectTest::Leaf> target(new kySelectTest::Leaf("t", journal));
    target->registerNodeID(kRefId);
    kyRefPointer<kyContext> context(new kyContext);
    kySelectTest::Walk query(true, false);
    EXPECT_TRUE(kySelectTest::enter(ref.get(), context.get(), query, journal).empty());
    EXPECT_EQ(ref->getNumberOfNodes(), 0u);

    kySelectTest::Walk render(true, true);
    // The render that finds the target also enters it in the same pass, not just from the next
    // frame on.
    EXPECT_EQ(kySelectTest::enter(ref.get(), context.get(), render, journal), Entered{"t"});
    EXPECT_EQ(ref->getAttachedNode(), target.get());
    // With a child in place the node goes back to ordinary sphere handling; dropping the child
    // below restores the forced inclusion.
    EXPECT_FALSE(ref->getForceRecursiveIncludeBoundary());
    EXPECT_TRUE(ref->useRadius());

    // setNodeID drops the child at once; the new ID is looked up later.
    ref->setNodeID(kRefId + 1);
    EXPECT_EQ(ref->getNumberOfNodes(), 0u);
    EXPECT_TRUE(ref->getForceRecursiveIncludeBoundary());
    // No node carries kRefId + 1, so even a render leaves the node empty.
    EXPECT_TRUE(kySelectTest::enter(ref.get(), context.get(), render, journal).empty());
    target->unregisterNodeID();
}

TEST(kyRefNode, AnAncestorIsNotAttachedUnderItself)
{
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyGroup> top(new kyGroup("top"));
    kyRefNode* ref = new kyRefNode("r");
    top->addNode(ref);
    top->registerNodeID(kRefId);
    // The ID belongs to the parent of ref. Attaching it would make top a child of its own child,
    // and a traversal would never end.
    ref->setNodeID(kRefId);
    ref->attachNode();
    EXPECT_EQ(ref->getNumberOfNodes(), 0u);
    EXPECT_EQ(capture.linesWith("not attached").size(), 1u);
    top->unregisterNodeID();
}

TEST(kyRefNodeRecord, NodeIdBigEndianAfterTheNodeRecord)
{
    kyRefPointer<kyRefNode> ref(new kyRefNode("r"));
    ref->setNodeID(0x0A0B0C0Du);
    ref->addNode(new kyNode("child")); // children are not written
    kyTestSupport::ByteStream out;
    ref->write(&out);
    const kyTestSupport::Bytes bytes = out.rest();
    kyTestSupport::ByteStream nodeOut;
    kyRefPointer<kyNode> plain(new kyNode("r"));
    // The qualified call bypasses the override in kyRefNode and yields just the base part of the
    // same node. The full record must equal these bytes plus the four ID bytes, which also proves
    // that no child was written.
    static_cast<kyNode*>(ref.get())->kyNode::write(&nodeOut);
    const kyTestSupport::Bytes nodeBytes = nodeOut.rest();
    kyTestSupport::Bytes expected = nodeBytes;
    for (unsigned char b : {0x0A, 0x0B, 0x0C, 0x0D})
        expected.push_back(b);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(ref->getDataSize(nullptr), bytes.size());

    kyRefPointer<kyRefNode> read(new kyRefNode);
    kyTestSupport::ByteStream in(bytes);
    read->read(&in);
    EXPECT_EQ(read->getNodeID(), 0x0A0B0C0Du);
    EXPECT_EQ(read->getNumberOfNodes(), 0u);

    kyRefPointer<kyRefNode> skipped(new kyRefNode);
    kyTestSupport::ByteStream baseOnly(bytes);
    // With this flag on the stream the read ends at NO_NODE_ID, although the same bytes still
    // carry the ID at their end.
    baseOnly.setAdapterFlags(0x80000000ull);
    skipped->read(&baseOnly);
    EXPECT_EQ(skipped->getNodeID(), kyRefNode::NO_NODE_ID);
}

} // namespace

namespace {

/// With KY_FUZZ_SEED_DIR set, leaves switch, level-of-detail, attach and
/// reference records as seeds of the object-stream fuzz target.
TEST(kySelectRecord, FuzzSeeds)
{
    const char* folder = std::getenv("KY_FUZZ_SEED_DIR");
    if (!folder)
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    std::filesystem::create_directories(folder);
    kyRefPointer<kyGroup> root(new kyGroup("seed"));
    kySwitch* switches = new kySwitch("switch");
    switches->setMaskValue(1, 5, 0);
    switches->setActive("a", 1);
    switches->addNode(new kyNode("a"));
    root->addNode(switches);
    kyLod* lod = new kyLod("lod");
    lod->setLOD(0, 1, 1, 10, 1, 2);
    lod->addNode(new kyNode("near"));
    root->addNode(lod);
    kyAttach* attach = new kyAttach("attach");
    // The IDs 7 and 12 need no registered node: the tree is only written, never traversed, so no
    // lookup takes place.
    attach->setAttachID(7);
    attach->addNode(new kyNode("c"));
    root->addNode(attach);
    kyRefNode* ref = new kyRefNode("ref");
    ref->setNodeID(12);
    root->addNode(ref);
    // The same tree is written once for each version with a fresh stream, giving select_v3.bin and
    // select_v7.bin.
    for (const unsigned int version : {3u, 7u}) {
        kyTestSupport::ByteStream out;
        out.setAdapterVersion(version);
        kyObject::writeObject(root.get(), &out, 0, kyString(), true);
        const kyTestSupport::Bytes bytes = out.rest();
        // The fuzz target takes the version from the first byte.
        std::ofstream file(std::string(folder) + "/select_v" + std::to_string(version) + ".bin", std::ios::binary);
        // Makes each file one byte longer than its record, the record itself starting at offset 1.
        file.put(static_cast<char>(version));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
}

} // namespace
