/*
 * Drives node actions through real frames and checks which events reach the host callback, in what
 * order, on which thread and with which arguments. The callback appends every call to a global
 * list under a mutex; a test renders some frames, takes the list, which empties it, and compares
 * the events of one node. Events 16 (traversed) and 17 (refused) are passed on when a node's state
 * changes, while event 0 comes with every traversal. The last tests run the same scene with the
 * cull traverse action, which visits nodes without drawing.
 */
#include "kyBridgeCullTraverseAction.h"
#include "kyBridgeGroup.h"
#include "kyBridgeNode.h"
#include "kyBridgeNodeAction.h"
#include "kyBridgeReference.h"
#include "kyBridgeTestSupport.h"
#include "kyGraphBridgeFrames.h"
#include "kyGraphicsRecorder.h"
#include "kyHeadlessGL.h"
#include "kyThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using kyBridgeTestSupport::GraphFrames;
using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::u16;
using kyBridgeTestSupport::utf8;

namespace {

/// One call of the host callback as it arrived.
struct Call
{
    kyBridgeHandle action;
    unsigned int event;
    kyBridgeHandle context;
    kyBridgeHandle node;
    kyBridgeHandle traverseAction;
    // The pointer given at registration, handed back unchanged; null for nodes registered through
    // NodeAction_attach.
    void* userData;
    // Taken inside the callback, so it names the thread that ran the traversal and not the one
    // that reads the list.
    unsigned int thread;
};

// Needed because one test traverses on a second thread, where the callback then writes to the
// list.
std::mutex g_callsMutex;
std::vector<Call> g_calls;

void recordCall(kyBridgeHandle action, unsigned int event, kyBridgeHandle context, kyBridgeHandle node,
                kyBridgeHandle traverseAction, void* userData)
{
    std::lock_guard<std::mutex> guard(g_callsMutex);
    g_calls.push_back({action, event, context, node, traverseAction, userData, kyThread::getThreadID()});
}

/// The calls since the last take, emptied.
std::vector<Call> takeCalls()
{
    std::lock_guard<std::mutex> guard(g_callsMutex);
    std::vector<Call> calls;
    // Swapping under the lock copies and empties in one step, so no call can slip in between and
    // be lost.
    calls.swap(g_calls);
    return calls;
}

/// The events of calls for one node, in order.
std::vector<unsigned int> eventsOf(const std::vector<Call>& calls, kyBridgeHandle node)
{
    std::vector<unsigned int> events;
    for (const Call& call : calls)
        if (call.node == node)
            events.push_back(call.event);
    return events;
}

// A named type lets the checks write Events{0, 0}; the extra parentheses around it there keep the
// macro from splitting the list at its commas.
typedef std::vector<unsigned int> Events;

} // namespace

/// Frames on the headless Mesa context through kyCamera::render; the host
/// callback records every call.
class kyGraphBridgeActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KY_REQUIRE_HEADLESS_GL();
        m_frames = std::make_unique<GraphFrames>();
        ASSERT_TRUE(m_frames->open()) << m_frames->failure();
        NodeAction_SetCallback_OnAction(recordCall);
        // The list is global and outlives a fixture, so anything recorded while setting up is
        // thrown away before the test starts.
        takeCalls();
    }
    void TearDown() override
    {
        // Unhooked before the scene is destroyed, so that events raised by the teardown do not
        // reach the recorder.
        NodeAction_SetCallback_OnAction(nullptr);
        m_frames.reset();
        takeCalls();
    }

    /// A visible child of the switch, as a handle.
    kyBridgeHandle child(const char* name, float x = 0.0f)
    {
        kyNode* node = GraphFrames::visibleNode(name, x);
        m_frames->selector()->addNode(node);
        // The handle is borrowed from the scene graph, which holds the node; the tests do not
        // release it.
        return node;
    }

    std::unique_ptr<GraphFrames> m_frames;
};

TEST_F(kyGraphBridgeActions, TraversedAndRefusedArePassedOnAtTransitionsOnly)
{
    Held action(NodeAction_create(u16("watch").c_str()));
    kyBridgeHandle node = child("watched");
    int marker = 0;
    NodeActionProvider_addActionInterface(node, action, 16, &marker);
    NodeActionProvider_addActionInterface(node, action, 17, &marker);
    EXPECT_TRUE(takeCalls().empty()) << "19 is kept to the action";

    struct Step
    {
        bool show;
        int frames;
        Events events;
    };
    // The state carries over from step to step. Three shown frames give a single 16, two refused
    // ones a single 17, then 16 again; the fourth step is empty because the third already left the
    // node traversed.
    for (const Step& step : {Step{true, 3, {16}}, Step{false, 2, {17}}, Step{true, 2, {16}}, Step{true, 1, {}},
                             Step{false, 1, {17}}}) {
        for (int frame = 0; frame < step.frames; ++frame)
            m_frames->frame(step.show);
        const std::vector<Call> calls = takeCalls();
        EXPECT_EQ(eventsOf(calls, node), step.events) << (step.show ? "shown" : "refused") << " x" << step.frames;
        for (const Call& call : calls) {
            EXPECT_EQ(call.action, action.get());
            // Handles are compared as pointers to the common base class, so the context and the
            // action are cast to it first.
            EXPECT_EQ(call.context, static_cast<kyReference*>(m_frames->context()));
            EXPECT_EQ(call.traverseAction, static_cast<kyReference*>(&m_frames->renderAction()));
            EXPECT_EQ(call.userData, &marker);
            EXPECT_EQ(call.thread, kyThread::getThreadID());
        }
    }
}

TEST_F(kyGraphBridgeActions, OtherEventsArePassedOnEveryTime)
{
    Held action(NodeAction_create(u16("every").c_str()));
    kyBridgeHandle node = child("entered");
    // Attaching this way registers the node for event 0, which has no transition rule: three
    // frames, three calls.
    NodeAction_attach(action, node);
    for (int frame = 0; frame < 3; ++frame)
        m_frames->frame(true);
    const std::vector<Call> calls = takeCalls();
    EXPECT_EQ(eventsOf(calls, node), (Events{0, 0, 0}));
    for (const Call& call : calls)
        EXPECT_EQ(call.userData, nullptr);
    m_frames->frame(false);
    EXPECT_TRUE(takeCalls().empty()) << "a refused node is not entered";
    NodeAction_deattach(action, node);
    // The node is shown again, so the silence below comes from the detaching and not from the
    // refusal before it.
    m_frames->frame(true);
    EXPECT_TRUE(takeCalls().empty());
}

TEST_F(kyGraphBridgeActions, AttachingAgainPassesTheNextTraversalOn)
{
    Held action(NodeAction_create(u16("again").c_str()));
    kyBridgeHandle node = child("reattached");

    // Registered again for event 16: removed (20), then attached (19).
    NodeActionProvider_addActionInterface(node, action, 16, nullptr);
    m_frames->frame(true);
    EXPECT_EQ(eventsOf(takeCalls(), node), (Events{16}));
    // Registering again resets the stored state. Of the two frames that follow, the first counts
    // as a new transition and the second does not, so a single 16 arrives.
    NodeActionProvider_addActionInterface(node, action, 16, nullptr);
    m_frames->frame(true);
    m_frames->frame(true);
    EXPECT_EQ(eventsOf(takeCalls(), node), (Events{16}));

    // Registered for events 0 and 16: detaching from 0 forgets the node
    // while 16 stays registered, so its next 16 makes a new entry; attaching
    // to 0 again must start that entry over, not enter a second one behind it.
    NodeAction_attach(action, node);
    // The node already counts as traversed from the frames before, so 16 stays silent and just 0
    // arrives.
    m_frames->frame(true);
    EXPECT_EQ(eventsOf(takeCalls(), node), (Events{0}));
    NodeAction_deattach(action, node);
    m_frames->frame(true);
    EXPECT_EQ(eventsOf(takeCalls(), node), (Events{16}));
    NodeAction_attach(action, node);
    // Attaching started the entry over, so 16 is a transition once more and arrives ahead of 0.
    // The frame after this one brings 0 alone, which shows that one entry is in use and not two.
    m_frames->frame(true);
    EXPECT_EQ(eventsOf(takeCalls(), node), (Events{16, 0}));
    m_frames->frame(true);
    EXPECT_EQ(eventsOf(takeCalls(), node), (Events{0}));
}

TEST_F(kyGraphBridgeActions, WithoutACallbackTriggerStatesStillChange)
{
    Held action(NodeAction_create(u16("quiet").c_str()));
    kyBridgeHandle node = child("muted");
    NodeActionProvider_addActionInterface(node, action, 16, nullptr);
    NodeActionProvider_addActionInterface(node, action, 17, nullptr);
    NodeAction_SetCallback_OnAction(nullptr);
    // No one is listening, but the node's state still moves to traversed here. If it did not, the
    // next shown frame would deliver a late 16.
    m_frames->frame(true);
    NodeAction_SetCallback_OnAction(recordCall);
    EXPECT_TRUE(takeCalls().empty());
    m_frames->frame(true);
    EXPECT_TRUE(takeCalls().empty()) << "the silent 16 was the transition";
    m_frames->frame(false);
    EXPECT_EQ(eventsOf(takeCalls(), node), (Events{17}));
}

TEST_F(kyGraphBridgeActions, EachNodeHasItsOwnTriggerState)
{
    Held action(NodeAction_create(u16("shared").c_str()));
    // Five nodes side by side, at x from -2 to 2, share one action. A state kept per action
    // instead of per node would let the first node silence the others.
    std::vector<kyBridgeHandle> nodes;
    for (int i = 0; i < 5; ++i) {
        nodes.push_back(child(("n" + std::to_string(i)).c_str(), static_cast<float>(i - 2)));
        NodeActionProvider_addActionInterface(nodes.back(), action, 16, nullptr);
        NodeActionProvider_addActionInterface(nodes.back(), action, 17, nullptr);
    }
    m_frames->frame(true);
    m_frames->frame(true);
    const std::vector<Call> calls = takeCalls();
    // Two frames, yet five calls: one 16 per node, in the order in which the nodes were added.
    ASSERT_EQ(calls.size(), nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(calls[i].node, nodes[i]);
    // A node taken out of the scene goes (its removal, event 20, forgets
    // it); the others each pass their refusal on.
    m_frames->selector()->removeNode(dynamic_cast<kyNode*>(nodes[0]));
    m_frames->frame(false);
    // Just the number of calls is checked, 5 - 1 = 4, since the removed node's handle may no
    // longer point to a live object.
    EXPECT_EQ(takeCalls().size(), nodes.size() - 1);
}

TEST_F(kyGraphBridgeActions, CallbacksArriveOnTheTraversingThread)
{
    Held action(NodeAction_create(u16("threads").c_str()));
    kyBridgeHandle node = GraphFrames::visibleNode("far");
    m_frames->scene()->addNode(dynamic_cast<kyNode*>(node));
    NodeAction_attach(action, node);
    m_frames->close();
    Held cull(CullTraverseAction_create());
    // Written by the worker and read after join, which orders the two accesses, so no lock is
    // needed.
    unsigned int worker = 0;
    std::thread traverser([&] {
        worker = kyThread::getThreadID();
        // The cull traversal draws nothing and needs no current context.
        m_frames->frame(true, dynamic_cast<kyTraverseAction*>(cull.get()));
    });
    traverser.join();
    const std::vector<Call> calls = takeCalls();
    ASSERT_EQ(eventsOf(calls, node), (Events{0}));
    EXPECT_EQ(calls[0].thread, worker);
    // Without this the check above would prove little: the traversal must really have run on
    // another thread than the test.
    EXPECT_NE(worker, kyThread::getThreadID());
    EXPECT_EQ(calls[0].traverseAction, cull.get());
}

// --- The cull traverse action --------------------------------------------------

TEST_F(kyGraphBridgeActions, CullTraversalDrawsNothingAndSkipsWhatTheCameraDoesNotSee)
{
    Held action(NodeAction_create(u16("visits").c_str()));
    kyBridgeHandle front = GraphFrames::visibleNode("front");
    // Two nodes out of view, treated alike except that one gets its boundary forced in; the
    // difference in their events is therefore due to that flag.
    kyBridgeHandle behind = GraphFrames::hiddenNode("behind");
    kyBridgeHandle forced = GraphFrames::hiddenNode("forced");
    for (kyBridgeHandle node : {front, behind, forced}) {
        m_frames->scene()->addNode(dynamic_cast<kyNode*>(node));
        NodeAction_attach(action, node);
    }
    // A node whose boundary is forced in passes the camera's culling.
    Node_setForceLocalIncludeBoundary(forced, 1);
    Held cull(CullTraverseAction_create());
    EXPECT_EQ(utf8(Reference_getTypeName(Reference_getType(cull))), "CullTraverseAction");
    EXPECT_EQ(utf8(Reference_getTypeName(Reference_getParentType(Reference_getType(cull)))), "kyTraverseAction");
    kyTraverseAction* traversal = dynamic_cast<kyTraverseAction*>(cull.get());
    ASSERT_NE(traversal, nullptr);
    // Code that asks a traverser for its role must see this one as a transform traverser, neither
    // rendering nor intersecting.
    EXPECT_TRUE(traversal->isTransformTraverser());
    EXPECT_FALSE(traversal->isRenderTraverser());
    EXPECT_FALSE(traversal->isIntersectorTraverser());

    // Created after the scene is set up, so the count covers the frames from here on and has to
    // stay 0 through all three cull traversals.
    kyTestSupport::GraphicsRecorder recorder;
    m_frames->frame(true, traversal);
    EXPECT_EQ(recorder.count(), 0u) << "first call: " << (recorder.calls().empty() ? "" : recorder.calls()[0]);
    std::vector<Call> calls = takeCalls();
    EXPECT_EQ(eventsOf(calls, front), (Events{0}));
    EXPECT_EQ(eventsOf(calls, behind), (Events{}));
    EXPECT_EQ(eventsOf(calls, forced), (Events{0}));

    CullTraverseAction_setOmniTraverser(cull, 1);
    m_frames->frame(true, traversal);
    calls = takeCalls();
    EXPECT_EQ(eventsOf(calls, front), (Events{0}));
    EXPECT_EQ(eventsOf(calls, behind), (Events{0})) << "the omni-traverser visits what is out of view";
    // Switching back has to restore the culling: the node behind the camera gets no event again.
    CullTraverseAction_setOmniTraverser(cull, 0);
    m_frames->frame(true, traversal);
    EXPECT_EQ(eventsOf(takeCalls(), behind), (Events{}));
    EXPECT_EQ(recorder.count(), 0u);

    // The render action on the same scene does draw.
    recorder.clear();
    // The counter-check: the recorder does see graphics calls when there are some, so the zeros
    // above mean something.
    m_frames->frame(true);
    EXPECT_GT(recorder.count(), 0u);
}

TEST_F(kyGraphBridgeActions, CullTraversalAdvancesTheRenderCountOfACountingContext)
{
    Held cull(CullTraverseAction_create());
    kyTraverseAction* traversal = dynamic_cast<kyTraverseAction*>(cull.get());
    kyContext* context = m_frames->context();

    // With counting on, a traversal advances the global count by one and the context takes it
    // over: starting from 10, two frames leave both at 12.
    context->setUpdateRenderCount(true);
    const unsigned long long before = kyContext::getCurrentRenderCount();
    m_frames->frame(true, traversal);
    m_frames->frame(true, traversal);
    EXPECT_EQ(kyContext::getCurrentRenderCount(), before + 2);
    EXPECT_EQ(context->getRenderCount(), before + 2);

    context->setUpdateRenderCount(false);
    // Set to 0 so that the value found after the frame must have been copied during it. In the
    // same example the global count stays 12 and the context goes from 0 to 12.
    context->setRenderCount(0);
    m_frames->frame(true, traversal);
    EXPECT_EQ(kyContext::getCurrentRenderCount(), before + 2) << "a context that does not count leaves it";
    EXPECT_EQ(context->getRenderCount(), before + 2) << "but takes the global count";
}
