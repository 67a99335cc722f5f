/*
 * Checks kyImpostor in its two modes: as a group that lets walks reach its children and asks a
 * background ticker for a tick, and in impostor mode, where it keeps its children out and issues
 * at most one colour call itself. ImpostorWalk supplies the traversal, and WatchedImpostor counts
 * ticks so that a test can block until one has ended. After a tick has gone through, the next one
 * takes a change reported by updateNode() and then a render walk, in that order. A tick that meets
 * an edit hold of kyNodeLock counts as run but not as completed.
 */
#include "kyContext.h"
#include "kyImpostor.h"
#include "kyNode.h"
#include "kyNodeLock.h"
#include "kyRefPointer.h"
#include "kyTraverseAction.h"

#include "kyGraphicsRecorder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

/// A render traversal that records the nodes it enters.
class ImpostorWalk : public kyTraverseAction
{
public:
    kyReference* clone() const override { return new ImpostorWalk(*this); }
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return m_render; }
    bool isIntersectorTraverser() override { return false; }
    bool checkBoundary(kyContext*, kyNode*) override { return true; }
    void preTraverseAction(kyNode* node, kyContext* context) override
    {
        m_entered.push_back(node);
        node->preTraverseAction(this, context);
    }
    void postTraverseAction(kyNode*, kyContext*) override {}
    bool m_render = true;
    std::vector<kyNode*> m_entered;
};

/// An impostor whose ticks can be awaited, and which can enter impostor
/// mode.
class WatchedImpostor : public kyImpostor
{
public:
    WatchedImpostor() : kyImpostor("impostor") {}
    // Ends the ticker before m_mutex and m_changed are destroyed. Left to the base destructor, a
    // tick could still run onTick on members that are already gone.
    ~WatchedImpostor() override { deleteThreadTicker(); }
    // Counts the tick after the base has finished, so a thread woken by waitForTicks sees the
    // tick's results. Ticks that failed to get the node lock count as well.
    void onTick() override
    {
        kyImpostor::onTick();
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_ticks;
        m_changed.notify_all();
    }
    /// Waits until at least count ticks ran (entered and left).
    void waitForTicks(unsigned int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The count is a total since construction, so the wait returns at once if it was reached
        // earlier. It has no timeout: a tick that is not run hangs the test.
        m_changed.wait(lock, [&] { return m_ticks >= count; });
    }
    unsigned int ticks()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_ticks;
    }
    using kyImpostor::setImpostorMode;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned int m_ticks = 0;
};

TEST(kyImpostor, NewImpostorDrawsItsChildrenAndTicksOncePerChange)
{
    kyRefPointer<WatchedImpostor> impostor(new WatchedImpostor);
    kyRefPointer<kyNode> child(new kyNode("child"));
    impostor->addNode(child.get());
    kyRefPointer<kyContext> context(new kyContext);
    EXPECT_EQ(impostor->useActionStage(nullptr, context.get()), static_cast<kyActionStage>(-1));
    EXPECT_TRUE(impostor->isTraversable(nullptr, child.get(), 0, context.get()));
    EXPECT_FALSE(impostor->getTickRequested());

    ImpostorWalk walk;
    walk.m_render = false;
    walk.traverse(impostor.get(), context.get());
    EXPECT_FALSE(impostor->getTickRequested()); // only render traversals ask

    walk.m_render = true;
    walk.traverse(impostor.get(), context.get());
    // The log spans both walks: impostor and child from the first, impostor and child from the
    // second, so index 3 is the child.
    ASSERT_EQ(walk.m_entered.size(), 4u);
    EXPECT_EQ(walk.m_entered[3], child.get());
    EXPECT_TRUE(impostor->getTickRequested());
    impostor->waitForTicks(1);
    EXPECT_EQ(impostor->getCompletedTicks(), 1u);

    // More frames ask for nothing until the subtree changes.
    walk.traverse(impostor.get(), context.get());
    walk.traverse(impostor.get(), context.get());
    // The change leaves the request flag clear; the render walk after it sets off the second tick.
    impostor->updateNode();
    EXPECT_FALSE(impostor->getTickRequested());
    walk.traverse(impostor.get(), context.get());
    impostor->waitForTicks(2);
    EXPECT_EQ(impostor->getCompletedTicks(), 2u);
}

TEST(kyImpostor, NoTickPassesWhileAnEditorHoldsTheLock)
{
    kyRefPointer<WatchedImpostor> impostor(new WatchedImpostor);
    kyRefPointer<kyContext> context(new kyContext);
    ImpostorWalk walk;
    kyNodeLock::waitLockEdit();
    walk.traverse(impostor.get(), context.get());
    // The tick meets the hold, asks for another and returns: two ticks in,
    // none through.
    impostor->waitForTicks(2);
    EXPECT_EQ(impostor->getCompletedTicks(), 0u);
    kyNodeLock::unLock();
    while (impostor->getCompletedTicks() == 0)
        impostor->waitForTicks(impostor->ticks() + 1);
    EXPECT_EQ(impostor->getCompletedTicks(), 1u);

    // Destroyed under an edit hold while it keeps retrying: the destructor
    // does not wait on its own tick.
    kyNodeLock::waitLockEdit();
    impostor->updateNode();
    walk.traverse(impostor.get(), context.get());
    impostor->waitForTicks(impostor->ticks() + 1);
    // Drops the last reference while this thread still has the edit hold the tick needs. A
    // destructor waiting for that tick to get through would hang, as unLock() comes after.
    impostor = nullptr;
    kyNodeLock::unLock();
}

TEST(kyImpostor, CloneKeepsSettingsAndMode)
{
    kyRefPointer<WatchedImpostor> source(new WatchedImpostor);
    source->setUseLodDistance(true);
    source->setBaseColor(kyVec4(0.5f, 0.25f, 1, 0.75f));
    source->setNear(2);
    source->setNearFade(1);
    source->setFar(50);
    source->setFarFade(5);
    source->setMaxHalfDist(20);
    EXPECT_EQ(kyRefPointer<kyImpostor>(new kyImpostor)->getFar(), FLT_MAX);
    for (bool mode : {false, true}) {
        source->setImpostorMode(mode);
        // The qualified call picks kyImpostor's clone directly; a WatchedImpostor has a mutex and
        // cannot be copied itself.
        kyRefPointer<kyImpostor> copy(static_cast<kyImpostor*>(source->kyImpostor::clone()));
        EXPECT_TRUE(copy->getUseLodDistance());
        EXPECT_EQ(copy->getBaseColor().y, 0.25f);
        EXPECT_EQ(copy->getNear(), 2.0f);
        EXPECT_EQ(copy->getNearFade(), 1.0f);
        EXPECT_EQ(copy->getFar(), 50.0f);
        EXPECT_EQ(copy->getFarFade(), 5.0f);
        EXPECT_EQ(copy->getMaxHalfDist(), 20.0f);
        EXPECT_EQ(copy->getImpostorMode(), mode);
        EXPECT_EQ(copy->getPoolID(), 1556u);
    }
}

struct ImpostorModeRow
{
    const char* name;
    float distance;   // of the sphere centre along -z
    bool useLod;
    float maxHalfDist;
    unsigned char pass;
    bool transparent;
    const char* expected; // the colour call, empty: none
};

// The test sets near 5, far 50 and radius 1, so with useLod drawing stops below 5 - 1 = 4 and
// beyond 50 + 1 = 51: 10 draws, 2 and 60 do not. The half limit of 10 hides distance 30 in pass 3
// but not in pass 2. Transparency scales alpha, 0.75 * 0.5 = 0.375, and switches from the pointer
// call to one with four values.
const ImpostorModeRow kImpostorModeRows[] = {
    {"InsideTheRange", 10, true, 0, 0, false, "Color4fv(ptr)"},
    {"NearerThanNearMinusRadius", 2, true, 0, 0, false, ""},
    {"BeyondFarPlusRadius", 60, true, 0, 0, false, ""},
    {"HalfLimitInTheThirdPass", 30, false, 10, 3, false, ""},
    {"HalfLimitOutsideTheThirdPass", 30, false, 10, 2, false, "Color4fv(ptr)"},
    {"TransparentScalesAlpha", 10, false, 0, 0, true, "Color4f(0.5,0.25,1,0.375)"},
};

class kyImpostorMode : public ::testing::TestWithParam<ImpostorModeRow>
{
};

TEST_P(kyImpostorMode, DrawsInTheHalfAlphaStageWithinItsDistances)
{
    const ImpostorModeRow& row = GetParam();
    kyRefPointer<WatchedImpostor> impostor(new WatchedImpostor);
    kyRefPointer<kyNode> child(new kyNode("child"));
    impostor->addNode(child.get());
    impostor->setImpostorMode(true);
    impostor->setUseLodDistance(row.useLod);
    impostor->setNear(5);
    impostor->setFar(50);
    impostor->setMaxHalfDist(row.maxHalfDist);
    impostor->setBaseColor(kyVec4(0.5f, 0.25f, 1, 0.75f));
    impostor->setBoundaryCenter(kyVec3(0, 0, 0));
    impostor->setBoundaryRadius(1);
    kyRefPointer<kyContext> context(new kyContext);
    // With the centre at the origin, this z translation alone puts the sphere at (0, 0, -distance)
    // in view space.
    context->getModelView().m[14] = -row.distance;
    context->setHalfAlphaPass(row.pass);
    context->setStateTransparent(row.transparent ? 1 : 0);
    context->setStateTransparency(0.5f);
    EXPECT_EQ(impostor->useActionStage(nullptr, context.get()), static_cast<kyActionStage>(13));
    EXPECT_FALSE(impostor->isTraversable(nullptr, child.get(), 0, context.get()));

    kyTestSupport::GraphicsRecorder recorder;
    ImpostorWalk walk;
    // Calls the node directly, with the recorder already in place, so that only its own graphics
    // calls are logged.
    impostor->preTraverseAction(&walk, context.get());
    const std::vector<std::string> calls = recorder.calls();
    if (*row.expected) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], row.expected);
    } else {
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_FALSE(impostor->getTickRequested());
    // A change leaves impostor mode.
    impostor->updateNode();
    EXPECT_FALSE(impostor->getImpostorMode());
}

// Row names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(kyImpostor, kyImpostorMode, ::testing::ValuesIn(kImpostorModeRows),
                         [](const ::testing::TestParamInfo<ImpostorModeRow>& info) { return info.param.name; });

} // namespace
