/*
 * Attaches recording interfaces to kyNode objects and checks what each is sent. A node keeps a
 * handle per event with the interface and its user data, and the interface lists its providers in
 * return. An interface's first handle on a node sends it event 19, and losing the last sends 20
 * unless the interface withdraws itself with releaseRefs(). The recorder logs a call before
 * running its hook, so a hook can read the call it is in. The tests compare raw numbers: 0 is
 * KY_NODE_ACTION_PRE_TRAVERSE, 7 KY_NODE_ACTION_PRE_SCENE_RENDER, 13 KY_NODE_ACTION_REF and 14
 * KY_NODE_ACTION_UNREF.
 */
#include "kyNode.h"
#include "kyNodeActionInterface.h"
#include "kyNodeActionProvider.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct NodeActionCall
{
    unsigned int event;
    // May outlive what it points to; after a provider is destroyed the tests compare the address
    // and do not dereference it.
    kyNodeActionProvider* provider;
    void* userData;
    unsigned int countSeen; ///< the provider's reference count during the call
    bool operator==(const NodeActionCall& o) const
    {
        return event == o.event && provider == o.provider && userData == o.userData;
    }
};

/// Records every call; an optional hook runs inside onAction.
class NodeActionRecorder : public kyNodeActionInterface
{
public:
    // The provider's count is read here, inside the call, because it may differ by the time a test
    // looks. The provider must not be null.
    void onAction(kyNodeActionEvent event, kyContext*, kyNodeActionProvider* provider, kyTraverseAction*,
                  void* userData) override
    {
        calls.push_back({event, provider, userData, provider->getRef()});
        if (hook)
            hook(event);
    }
    std::vector<unsigned int> events() const
    {
        std::vector<unsigned int> e;
        for (const NodeActionCall& c : calls)
            e.push_back(c.event);
        return e;
    }
    std::vector<NodeActionCall> calls;
    std::function<void(unsigned int)> hook;
};

class NodeActionOtherRecorder : public NodeActionRecorder
{
    KY_DECLARE_TYPE()
};
// NodeActionRecorder declares no type of its own, so the parent named here is
// kyNodeActionInterface. The separate type lets removal by type tell this recorder from a plain
// one.
KY_DEFINE_TYPE(NodeActionOtherRecorder, kyNodeActionInterface);

// Their addresses serve as two distinct user data values; the ints are never read.
int g_nodeActionA = 0;
int g_nodeActionB = 0;

TEST(kyNodeAction, AttachingForTwoEventsSendsOneAttachEvent)
{
    kyRefPointer<kyNode> node(new kyNode("n"));
    kyRefPointer<NodeActionRecorder> iface(new NodeActionRecorder);
    EXPECT_FALSE(node->hasActiveActions());
    node->addActionInterface(iface.get(), KY_NODE_ACTION_PRE_TRAVERSE, &g_nodeActionA);
    node->addActionInterface(iface.get(), KY_NODE_ACTION_POST_TRAVERSE, &g_nodeActionA);
    EXPECT_EQ(iface->events(), std::vector<unsigned int>{19});
    EXPECT_TRUE(node->hasActiveActions());
    EXPECT_TRUE(node->hasActiveAction(KY_NODE_ACTION_PRE_TRAVERSE));
    EXPECT_TRUE(node->hasActiveAction(KY_NODE_ACTION_POST_TRAVERSE));
    EXPECT_FALSE(node->hasActiveAction(KY_NODE_ACTION_POST_PRE_TRAVERSE));
    ASSERT_EQ(iface->getActionProviderInterfaces().getSize(), 1u);
    EXPECT_EQ(iface->getActionProviderInterfaces().getFirst(), node.get());
    // The provider holds one reference per handle.
    EXPECT_EQ(iface->getRef(), 3u);

    // Detaching from both: event 20 once, with the user data, and no table.
    node->removeActionInterface(iface.get(), KY_NODE_ACTION_PRE_TRAVERSE);
    // The first removal sent nothing because this event still held the interface; this one takes
    // the last handle and sends event 20.
    node->removeActionInterface(iface.get(), KY_NODE_ACTION_POST_TRAVERSE);
    EXPECT_EQ(iface->events(), (std::vector<unsigned int>{19, 20}));
    EXPECT_EQ(iface->calls.back().userData, &g_nodeActionA);
    EXPECT_FALSE(node->hasActiveActions());
    EXPECT_EQ(iface->getRef(), 1u);
}

TEST(kyNodeAction, ReattachingReplacesTheUserData)
{
    kyRefPointer<kyNode> node(new kyNode);
    kyRefPointer<NodeActionRecorder> iface(new NodeActionRecorder);
    node->addActionInterface(iface.get(), KY_NODE_ACTION_PRE_TRAVERSE, &g_nodeActionA);
    node->addActionInterface(iface.get(), KY_NODE_ACTION_PRE_TRAVERSE, &g_nodeActionB);
    // Replacing the user data is a detach followed by an attach: 20 still carries the address of
    // g_nodeActionA, the second 19 that of g_nodeActionB.
    EXPECT_EQ(iface->events(), (std::vector<unsigned int>{19, 20, 19}));
    EXPECT_EQ(iface->calls[1].userData, &g_nodeActionA);
    EXPECT_EQ(iface->calls[2].userData, &g_nodeActionB);
    const kyArray<kyNodeActionInterfaceHandle> handles = node->getActionInterfaces(KY_NODE_ACTION_PRE_TRAVERSE);
    ASSERT_EQ(handles.getSize(), 1u);
    EXPECT_EQ(handles.get(0).m_userData, &g_nodeActionB);
    node->removeAllActionInterfaces(nullptr);
}

TEST(kyNodeAction, FiringCallsEachHandleInAttachOrderWithItsUserData)
{
    kyRefPointer<kyNode> node(new kyNode);
    kyRefPointer<NodeActionRecorder> first(new NodeActionRecorder);
    kyRefPointer<NodeActionRecorder> second(new NodeActionRecorder);
    std::vector<std::pair<NodeActionRecorder*, void*>> order;
    // The hooks filter on 7 because attaching also calls them, with 19. They read calls.back(),
    // which is the current call.
    first->hook = [&](unsigned int e) { if (e == 7) order.push_back({first.get(), first->calls.back().userData}); };
    second->hook = [&](unsigned int e) { if (e == 7) order.push_back({second.get(), second->calls.back().userData}); };
    node->addActionInterface(first.get(), KY_NODE_ACTION_PRE_SCENE_RENDER, &g_nodeActionA);
    node->addActionInterface(second.get(), KY_NODE_ACTION_PRE_SCENE_RENDER, &g_nodeActionB);
    node->action(KY_NODE_ACTION_PRE_SCENE_RENDER, nullptr, nullptr);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0], (std::pair<NodeActionRecorder*, void*>{first.get(), &g_nodeActionA}));
    EXPECT_EQ(order[1], (std::pair<NodeActionRecorder*, void*>{second.get(), &g_nodeActionB}));
    // An event nobody is attached to calls nobody.
    node->action(KY_NODE_ACTION_POST_SCENE_RENDER, nullptr, nullptr);
    EXPECT_EQ(order.size(), 2u);
    node->removeAllActionInterfaces(nullptr);
}

TEST(kyNodeAction, ReleasedInterfaceLeavesAllProvidersWithoutDetachEvents)
{
    kyRefPointer<kyNode> n1(new kyNode);
    kyRefPointer<kyNode> n2(new kyNode);
    kyRefPointer<NodeActionRecorder> iface(new NodeActionRecorder);
    n1->addActionInterface(iface.get(), KY_NODE_ACTION_PRE_TRAVERSE, nullptr);
    n1->addActionInterface(iface.get(), KY_NODE_ACTION_POST_UPDATE, nullptr);
    n2->addActionInterface(iface.get(), KY_NODE_ACTION_PRE_UPDATE, nullptr);
    // n1 has the interface on two events yet sent a single 19, and n2 sent the other.
    EXPECT_EQ(iface->events(), (std::vector<unsigned int>{19, 19}));
    // Three handles and iface make four references; releasing gives back the three, and iface
    // keeps the recorder alive for the checks below.
    EXPECT_TRUE(iface->releaseRefs());
    EXPECT_EQ(iface->events(), (std::vector<unsigned int>{19, 19}));
    EXPECT_FALSE(n1->hasActiveActions());
    EXPECT_FALSE(n2->hasActiveActions());
    EXPECT_EQ(iface->getActionProviderInterfaces().getSize(), 0u);
    EXPECT_EQ(iface->getRef(), 1u);
}

TEST(kyNodeAction, RefEventFollowsTheRaiseAndUnrefEventPrecedesTheDrop)
{
    kyRefPointer<kyNode> node(new kyNode);
    kyRefPointer<NodeActionRecorder> iface(new NodeActionRecorder);
    node->addActionInterface(iface.get(), KY_NODE_ACTION_REF, nullptr);
    node->addActionInterface(iface.get(), KY_NODE_ACTION_UNREF, nullptr);
    // Drops the attach event, so that the log holds just the pair sent by ref() and unref().
    iface->calls.clear();
    node->ref();
    node->unref();
    ASSERT_EQ(iface->events(), (std::vector<unsigned int>{13, 14}));
    // The count goes from 1 to 2 before event 13 and from 2 to 1 after event 14, so both calls see
    // 2.
    EXPECT_EQ(iface->calls[0].countSeen, 2u);
    EXPECT_EQ(iface->calls[1].countSeen, 2u);
    // Attaching adds no reference to the node; just the interface is held.
    EXPECT_EQ(node->getRef(), 1u);
    node->removeAllActionInterfaces(nullptr);
}

TEST(kyNodeAction, HandlerDetachingTheNextInterfaceFreesNoHandleStillToBeCalled)
{
    kyRefPointer<kyNode> node(new kyNode);
    auto* first = new NodeActionRecorder;
    auto* second = new NodeActionRecorder;
    kyRefPointer<NodeActionRecorder> keepFirst(first);
    // A local flag rather than second's own log, since second may be deleted as soon as action()
    // lets go of it.
    bool secondCalled = false;
    // Only the node holds second: detaching it drops its last reference
    // unless the firing snapshot still holds one.
    second->hook = [&](unsigned int e) { if (e == 0) secondCalled = true; };
    kyRefPointer<NodeActionRecorder> late(new NodeActionRecorder);
    first->hook = [&](unsigned int e) {
        if (e != 0)
            return;
        // Removes the handle that is next in line and sends second event 20, which its hook
        // ignores. The snapshot taken by action() then still delivers event 0 to it.
        node->removeActionInterface(second, KY_NODE_ACTION_PRE_TRAVERSE);
        node->addActionInterface(late.get(), KY_NODE_ACTION_PRE_TRAVERSE, nullptr);
    };
    node->addActionInterface(first, KY_NODE_ACTION_PRE_TRAVERSE, nullptr);
    node->addActionInterface(second, KY_NODE_ACTION_PRE_TRAVERSE, nullptr);
    node->action(KY_NODE_ACTION_PRE_TRAVERSE, nullptr, nullptr);
    EXPECT_TRUE(secondCalled);
    // Attached during the call: not called this time.
    EXPECT_EQ(late->events(), std::vector<unsigned int>{19});
    node->removeAllActionInterfaces(nullptr);
}

TEST(kyNodeAction, RemovingByTypeKeepsOtherInterfaces)
{
    kyRefPointer<kyNode> node(new kyNode);
    kyRefPointer<NodeActionRecorder> plain(new NodeActionRecorder);
    kyRefPointer<NodeActionOtherRecorder> other(new NodeActionOtherRecorder);
    node->addActionInterface(plain.get(), KY_NODE_ACTION_PRE_TRAVERSE, nullptr);
    node->addActionInterface(other.get(), KY_NODE_ACTION_POST_TRAVERSE, nullptr);
    EXPECT_TRUE(node->hasActionInterfaceType(NodeActionOtherRecorder::getClassType()));
    // Takes off interfaces of the given type; passing nullptr, as below, takes off all of them.
    node->removeAllActionInterfaces(NodeActionOtherRecorder::getClassType());
    EXPECT_FALSE(node->hasActionInterfaceType(NodeActionOtherRecorder::getClassType()));
    EXPECT_TRUE(node->hasActiveAction(KY_NODE_ACTION_PRE_TRAVERSE));
    EXPECT_EQ(other->events(), (std::vector<unsigned int>{19, 20}));
    EXPECT_EQ(plain->events(), std::vector<unsigned int>{19});
    node->removeAllActionInterfaces(nullptr);
    EXPECT_FALSE(node->hasActiveActions());
}

TEST(kyNodeAction, DestroyedProviderDetachesAndCopiesShareAttachments)
{
    kyRefPointer<NodeActionRecorder> iface(new NodeActionRecorder);
    kyNodeActionProvider* copyAddress = nullptr;
    {
        kyRefPointer<kyNode> node(new kyNode("a"));
        node->addActionInterface(iface.get(), KY_NODE_ACTION_PRE_UPDATE, &g_nodeActionA);
        node->addActionInterface(iface.get(), KY_NODE_ACTION_POST_UPDATE, &g_nodeActionB);
        kyRefPointer<kyNode> copy(static_cast<kyNode*>(node->clone()));
        // Kept as kyNodeActionProvider*, so the comparison uses the same base address that
        // onAction logs.
        copyAddress = copy.get();
        // Cloning registered the copy as a second provider with the same events and user data.
        EXPECT_EQ(iface->getActionProviderInterfaces().getSize(), 2u);
        ASSERT_EQ(copy->getActionInterfaces(KY_NODE_ACTION_POST_UPDATE).getSize(), 1u);
        EXPECT_EQ(copy->getActionInterfaces(KY_NODE_ACTION_POST_UPDATE).get(0).m_userData, &g_nodeActionB);
        // Leaves the log to the events sent while copy and node are destroyed at the closing
        // brace.
        iface->calls.clear();
    }
    // Each provider, when destroyed, sent event 20 once.
    ASSERT_EQ(iface->events(), (std::vector<unsigned int>{20, 20}));
    EXPECT_TRUE(iface->calls[0].provider == copyAddress || iface->calls[1].provider == copyAddress);
    EXPECT_EQ(iface->getActionProviderInterfaces().getSize(), 0u);
    EXPECT_EQ(iface->getRef(), 1u);
}

} // namespace
