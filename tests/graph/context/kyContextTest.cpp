/*
 * Exercises the context class in two groups. The registry tests check which context a thread finds
 * as current, by itself or through its thread ID, and follow the reference counts to prove that
 * the registry takes and gives back one reference per entry, also across several threads, a
 * clearing and a fork. The remaining tests work on contexts directly: construction defaults,
 * copying, path IDs, frame averages, state transfer and cleaning. The registry is static and
 * outlives a test, so its fixture empties it afterwards. Contexts are reference counted, and a
 * test that holds one by raw pointer depends on another owner to keep it alive.
 */
#include "kyContext.h"

#include "kyGroup.h"
#include "kyGraphicsEngine.h"
#include "kyRefPointer.h"
#include "kyThread.h"

#include "kyTestSupport.h"

#include "kyGraphicsRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

/// Leaves no context registered for the test's threads, whatever happened.
class kyContextRegistry : public ::testing::Test
{
protected:
    // TearDown also runs when an ASSERT has ended the test body early. Without it a context left
    // registered would keep its reference and be found as current by the next test on this thread.
    void TearDown() override { kyContext::clearContextStorage(); }
};

TEST_F(kyContextRegistry, NullRemovesTheCallingThreadsEntry)
{
    kyRefPointer<kyContext> context = new kyContext();
    // Registering adds the registry's reference to the one held by the local pointer, so the count
    // goes from 1 to 2. Removing the entry with null must bring it back to 1.
    kyContext::setCurrentContext(context.get());
    EXPECT_EQ(kyContext::getCurrentContext(), context.get());
    EXPECT_EQ(kyContext::getCurrentContext(kyThread::getThreadID()), context.get());
    EXPECT_EQ(context->getRef(), 2u) << "the registry holds one reference";

    kyContext::setCurrentContext(nullptr);
    EXPECT_EQ(kyContext::getCurrentContext(), nullptr);
    EXPECT_EQ(kyContext::getCurrentContext(kyThread::getThreadID()), nullptr);
    EXPECT_EQ(context->getRef(), 1u);
}

TEST_F(kyContextRegistry, SettingTheSameContextAgainKeepsIt)
{
    kyContext* context = new kyContext();
    kyContext::setCurrentContext(context);
    // The registry holds the only reference here, since the local pointer is a raw one. If setting
    // the same context released the old entry before taking the new reference, the count would
    // reach 0 and the context would be destroyed during the call.
    kyContext::setCurrentContext(context);
    ASSERT_EQ(kyContext::getCurrentContext(), context);
    EXPECT_EQ(context->getRef(), 1u);
    // This drops the last reference, so the raw pointer must not be used after it.
    kyContext::setCurrentContext(nullptr);
}

TEST_F(kyContextRegistry, TwoThreadsAlternatingGetTheirOwnContexts)
{
    // These two pointers keep both contexts alive through the many moments in which no thread has
    // one of them current, and they account for the final counts of 1.
    kyRefPointer<kyContext> first = new kyContext();
    kyRefPointer<kyContext> second = new kyContext();
    kyContext* contexts[2] = {first.get(), second.get()};
    std::atomic<unsigned int> ids[2] = {0u, 0u};
    std::atomic<int> mismatches(0);
    std::atomic<int> turn(0);
    constexpr int rounds = 200;

    // The threads take turns; in round r thread 0 makes context r % 2 current
    // (the one thread 1 holds from the round before) and thread 1 the other
    // one, so each context passes from thread to thread, and every lookup is
    // checked.
    const auto body = [&](int self) {
        ids[self] = kyThread::getThreadID();
        for (int round = 0; round < rounds; ++round) {
            // The turn counter grows by one per half round, and thread s runs round r when it
            // equals 2r + s. In round 3 thread 0 waits for 6 and thread 1 for 7, so the bodies
            // never overlap.
            while (turn.load() != round * 2 + self)
                std::this_thread::yield();
            // In round 0 thread 0 takes context 0 and thread 1 takes context 1. In round 1 they
            // swap, so a lookup that answered from a stale cache would return the wrong one of the
            // two.
            kyContext* mine = contexts[(self + round) % 2];
            kyContext::setCurrentContext(mine);
            if (kyContext::getCurrentContext() != mine)
                ++mismatches;
            if (kyContext::getCurrentContext(ids[self]) != mine)
                ++mismatches;
            // Both threads expect contexts[round % 2] in the other's entry. For thread 1 that is
            // what thread 0 set in this round. For thread 0 it is what thread 1 set a round
            // earlier, (1 + round - 1) % 2. In round 0 thread 0 has to skip the check, because
            // thread 1 has not registered anything yet.
            if ((round > 0 || self == 1) && kyContext::getCurrentContext(ids[1 - self]) != contexts[round % 2])
                ++mismatches;
            turn.fetch_add(1);
        }
        // Thread 0 finishes its last round while thread 1 still has to look up thread 0's entry.
        // Waiting for the full count of 400 half rounds keeps thread 0 from removing that entry
        // too early, which would count as a mismatch.
        while (turn.load() != rounds * 2)
            std::this_thread::yield();
        kyContext::setCurrentContext(nullptr);
        if (kyContext::getCurrentContext() != nullptr)
            ++mismatches;
    };
    std::thread a(body, 0);
    std::thread b(body, 1);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
    // The threads have ended, but their IDs still serve as keys: the entries they set to null must
    // not be found from the main thread either.
    EXPECT_EQ(kyContext::getCurrentContext(ids[0]), nullptr);
    EXPECT_EQ(kyContext::getCurrentContext(ids[1]), nullptr);
    EXPECT_EQ(first->getRef(), 1u);
    EXPECT_EQ(second->getRef(), 1u);
}

TEST_F(kyContextRegistry, ASecondThreadMakingTheSameContextCurrentIsRegistered)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyContext::setCurrentContext(context.get());
    unsigned int otherID = 0;
    kyContext* seen = nullptr;
    std::thread other([&] {
        otherID = kyThread::getThreadID();
        kyContext::setCurrentContext(context.get());
        seen = kyContext::getCurrentContext();
    });
    // The join makes the plain variables otherID and seen readable here, since the other thread's
    // writes happen before it returns.
    other.join();
    EXPECT_EQ(seen, context.get());
    EXPECT_EQ(kyContext::getCurrentContext(otherID), context.get());
    EXPECT_EQ(kyContext::getCurrentContext(), context.get());
    // The three references are the local pointer, the main thread's entry and the other thread's
    // entry. The last one is still there after its thread has ended, and it stays until the
    // storage is cleared in TearDown.
    EXPECT_EQ(context->getRef(), 3u);
}

TEST_F(kyContextRegistry, ThreadWithoutContextFindsNull)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyContext::setCurrentContext(context.get());
    unsigned int otherID = 0;
    // The variable starts out non-null so that the null checked below can only come from the
    // lookup in the other thread.
    kyContext* seen = context.get();
    std::thread other([&] {
        otherID = kyThread::getThreadID();
        seen = kyContext::getCurrentContext();
    });
    other.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(kyContext::getCurrentContext(otherID), nullptr);
}

TEST_F(kyContextRegistry, ClearingTheStorageForgetsTheCachedContext)
{
    kyContext* context = new kyContext();
    kyContext::setCurrentContext(context);
    ASSERT_EQ(kyContext::getCurrentContext(), context);
    kyContext::clearContextStorage(); // the last reference goes: the context is destroyed
    // The context is gone by now, so a pointer remembered for this thread would dangle. Both forms
    // of the lookup must have forgotten it.
    EXPECT_EQ(kyContext::getCurrentContext(), nullptr);
    EXPECT_EQ(kyContext::getCurrentContext(kyThread::getThreadID()), nullptr);
}

TEST_F(kyContextRegistry, ClearingTheStorageCleansTheContexts)
{
    kyRefPointer<kyContext> context = new kyContext();
    // Gives the attribute table some contents. Its capacity is 3000 from construction on, so the 0
    // expected below shows that the clearing freed it.
    context->getStateAttributes().setSize(5);
    kyContext::setCurrentContext(context.get());
    // The local pointer keeps the context alive through the clearing. Only so can the test see
    // that the registry also cleans a context it lets go of, and does not merely drop its
    // reference.
    kyContext::clearContextStorage();
    EXPECT_EQ(context->getRef(), 1u);
    EXPECT_EQ(context->getDefaultState(), nullptr);
    EXPECT_EQ(context->getStateAttributes().getCapacity(), 0u);
}

TEST_F(kyContextRegistry, ClearingWhileAThreadSwitchesLosesAndDoublesNoReference)
{
    // A thread's slot is written by its thread without a lock and emptied by
    // the clearing under it: each reference must end with exactly one of them.
    kyRefPointer<kyContext> first = new kyContext();
    kyRefPointer<kyContext> second = new kyContext();
    std::atomic<bool> done(false);
    std::thread switcher([&] {
        // The thread cycles through first, second and null, which covers filling, replacing and
        // emptying the slot. The last step, i = 19999, has remainder 1 and leaves the second
        // context current, so the null set after the loop is needed to empty the slot.
        for (int i = 0; i < 20000; ++i)
            kyContext::setCurrentContext(i % 3 == 2 ? nullptr : (i % 3 == 0 ? first.get() : second.get()));
        kyContext::setCurrentContext(nullptr);
        done = true;
    });
    // Clears as often as it can while the other thread is switching, so that the two meet at many
    // different points of a switch.
    while (!done.load())
        kyContext::clearContextStorage();
    switcher.join();
    // A reference that neither side released would leave a count above 1, and one released by both
    // would destroy a context that the local pointer still uses.
    EXPECT_EQ(first->getRef(), 1u);
    EXPECT_EQ(second->getRef(), 1u);

    // The thread's slot stays usable after a clearing.
    kyContext::setCurrentContext(first.get());
    kyContext::clearContextStorage();
    EXPECT_EQ(kyContext::getCurrentContext(), nullptr);
    kyContext::setCurrentContext(second.get());
    EXPECT_EQ(kyContext::getCurrentContext(), second.get());
    EXPECT_EQ(second->getRef(), 2u);
}

TEST_F(kyContextRegistry, AForkedChildHasItsOwnSlotAndLeavesTheParentsAlone)
{
    // The thread remembers its slot without checking its ID on each use; in
    // a forked child that thread has a new ID and must not go on writing the
    // slot registered for its parent.
    kyRefPointer<kyContext> parentContext = new kyContext();
    kyRefPointer<kyContext> childContext = new kyContext();
    kyContext::setCurrentContext(parentContext.get());
    // Taken before the fork, so the child has the parent's ID in its copy of the memory and can
    // both compare its own ID with it and look up the parent's entry.
    const unsigned int parentThread = kyThread::getThreadID();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // A failed expectation in the child would be recorded only in the child's memory. It therefore
    // reports through its exit code, where 0 means that the checks passed.
    if (child == 0) {
        int code = 0;
        // The child's ID has to differ from the parent's, otherwise the checks after it would say
        // nothing about separate slots. A child with a new ID must start without a current
        // context.
        if (kyThread::getThreadID() == parentThread)
            code = 10;
        else if (kyContext::getCurrentContext() != nullptr)
            code = 11;
        kyContext::setCurrentContext(childContext.get());
        // These checks run only while the code is still 0, so the first failure is the one
        // reported. The last of them looks in the child's copy of the registry, where the parent's
        // entry must have survived the child's own registration.
        if (code == 0 && kyContext::getCurrentContext() != childContext.get())
            code = 12;
        else if (code == 0 && kyContext::getCurrentContext(kyThread::getThreadID()) != childContext.get())
            code = 13;
        else if (code == 0 && kyContext::getCurrentContext(parentThread) != parentContext.get())
            code = 14;
        // _exit ends the child at once, without exit handlers or static destructors. A normal
        // return would let the child go on running the remaining tests as a second test process.
        _exit(code);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code is meaningful only if the child ended by itself. A child killed by a signal
    // fails here instead of being read as some code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: same thread ID; 11: the parent's context seen; 12-14: slots mixed up";
    EXPECT_EQ(kyContext::getCurrentContext(), parentContext.get());
    kyContext::setCurrentContext(nullptr);
}

TEST(kyContext, RenderCountCountsUp)
{
    // The count is static and other code may have moved it already, so the test compares with the
    // value found at the start.
    const unsigned long long before = kyContext::getCurrentRenderCount();
    kyContext::updateCurrentRenderCount();
    kyContext::updateCurrentRenderCount();
    EXPECT_EQ(kyContext::getCurrentRenderCount(), before + 2);
}

TEST(kyContext, ContextIDsAreReusedAfterDestruction)
{
    kyContext* first = new kyContext();
    kyRefPointer<kyContext> second = new kyContext();
    // The ID is kept in a local variable because the first context no longer exists when the third
    // one is compared with it.
    const unsigned int firstID = first->getContextID();
    EXPECT_NE(firstID, second->getContextID());
    EXPECT_LT(first->getSerialNumber(), second->getSerialNumber());
    // A new context starts without a reference, so this pair takes the count from 0 to 1 and back
    // to 0, which destroys the context and frees its ID for the third one.
    first->ref();
    first->unref();
    kyRefPointer<kyContext> third = new kyContext();
    EXPECT_EQ(third->getContextID(), firstID);
    EXPECT_GT(third->getSerialNumber(), second->getSerialNumber()) << "serial numbers are never reused";
}

TEST(kyContext, ConstructionDefaults)
{
    kyRefPointer<kyContext> context = new kyContext();
    EXPECT_EQ(context->getStateOwner(), context.get());
    EXPECT_EQ(context->getCreatingThread(), kyThread::getThreadID());
    ASSERT_NE(context->getDefaultState(), nullptr);
    EXPECT_EQ(context->getDepthFunction(), 0x0203u);
    EXPECT_EQ(context->getDepthTestEnabled(), 1);
    EXPECT_EQ(context->getDepthMaskEnabled(), 1);
    EXPECT_EQ(context->getActiveTextures().getSize(), kyGraphicsEngine::s_numberOfTextureUnits);
    // The marker is stored in place of a pointer and differs from null, which is a value such an
    // entry can really hold. It is compared as an integer here and must never be dereferenced.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(context->getActiveTextures()[0]), kyContext::STALE_MARKER);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(context->getCurrentStateMaterial()), kyContext::STALE_MARKER);
    EXPECT_EQ(context->getActivePrograms().getSize(), kyContext::PROGRAM_TYPES);
    EXPECT_EQ(context->getStateAttributes().getCapacity(), 3000u);
    EXPECT_DOUBLE_EQ(context->getMaxTransparencySortDistance(), 1e99);
    EXPECT_EQ(context->getMaxVBOInits(), 10u);
    EXPECT_EQ(context->getMaxDisplayListInits(), 10u);
    EXPECT_FLOAT_EQ(context->getGlobalAmbient().x, 0.2f);
    EXPECT_EQ(context->getLocalViewer(), 1);
    EXPECT_TRUE(context->getUpdateRenderCount());
    for (unsigned int c = 0; c < 4; ++c)
        EXPECT_EQ(context->getColorMask(c), 1);
    for (kyRefIdStorage* storage : {context->getTextureStorage(), context->getDisplayListStorage(),
                                    context->getBufferStorage(), context->getFrameBufferStorage()})
        ASSERT_NE(storage, nullptr);
    EXPECT_NE(context->getTextureStorage(), context->getBufferStorage());
}

TEST(kyContext, CopyTakesOnlyTheCameraMatricesAndStencilMask)
{
    kyRefPointer<kyContext> source = new kyContext();
    source->getProjection()[0] = 3.0f;
    source->getInverseSceneTransform()[5] = 4.0f;
    source->setStencilMask(0xFF);
    // The frame counter and the level of detail factors get values other than the defaults 0 and
    // 1, so a copy that took them over would be noticed.
    source->setFrameCounter(9);
    source->setLodFactorInverses(0.25f, 0.5f);
    kyRefPointer<kyContext> copy = new kyContext(*source);
    EXPECT_FLOAT_EQ(copy->getProjection()[0], 3.0f);
    EXPECT_FLOAT_EQ(copy->getInverseSceneTransform()[5], 4.0f);
    EXPECT_EQ(copy->getStencilMask(), 0xFFu);
    EXPECT_EQ(copy->getFrameCounter(), 0u);
    EXPECT_FLOAT_EQ(copy->getInverseLodFactor(), 1.0f);
    EXPECT_FLOAT_EQ(copy->getInverseSquaredLodFactor(), 1.0f);
    EXPECT_NE(copy->getContextID(), source->getContextID());
    // The copy owns its state itself, unlike the target of transferStateTo, whose owner becomes
    // the source.
    EXPECT_EQ(copy->getStateOwner(), copy.get());
}

TEST(kyContext, MaxTransparencySortDistanceIsStoredSquared)
{
    kyRefPointer<kyContext> context = new kyContext();
    // The getter returns the stored square and takes no root: 5 goes in and 25 comes out. Code
    // that compares with this value needs a squared distance as well.
    context->setMaxTransparencySortDistance(5.0f);
    EXPECT_DOUBLE_EQ(context->getMaxTransparencySortDistance(), 25.0);
}

/// Group A with 3 children; its second child is group B with 4 children.
struct kyContextPathTree
{
    kyRefPointer<kyGroup> a = new kyGroup(kyString("A"));
    kyRefPointer<kyGroup> b = new kyGroup(kyString("B"));
    // Holds references to B's children, so the tests can name them by index when they build a
    // path.
    std::vector<kyRefPointer<kyNode>> leaves;

    kyContextPathTree()
    {
        a->addNode(new kyNode(kyString("a0")));
        // B is child 1 of 3, so its part of A's interval from 0 to 1 starts at 1/3 and is 1/3
        // wide.
        a->addNode(b.get());
        a->addNode(new kyNode(kyString("a2")));
        for (int i = 0; i < 4; ++i) {
            leaves.push_back(new kyNode(kyString("b")));
            b->addNode(leaves.back().get());
        }
    }
};

TEST(kyContext, PathIDDividesEachGroupsIntervalAmongItsChildren)
{
    kyContextPathTree tree;
    kyList<kyNode> path;
    path.append(tree.a.get());
    path.append(tree.b.get());
    path.append(tree.leaves[3].get());
    // B contributes 1/3. Its interval is shared by four children, which gives each 1/12, and leaf
    // 3 starts after three of them: 1/3 + 3/12 = 7/12.
    EXPECT_DOUBLE_EQ(kyContext::getPathID(path), 1.0 / 3.0 + 3.0 / 12.0);

    kyList<kyNode> toB;
    toB.append(tree.a.get());
    toB.append(tree.b.get());
    EXPECT_DOUBLE_EQ(kyContext::getPathID(toB), 1.0 / 3.0);

    kyList<kyNode> empty;
    EXPECT_DOUBLE_EQ(kyContext::getPathID(empty), 0.0);

    // A node that is not the group's child adds nothing.
    kyList<kyNode> broken;
    // The path is in the wrong order: B comes first and A is not among its children, so no step
    // adds a share.
    broken.append(tree.b.get());
    broken.append(tree.a.get());
    EXPECT_DOUBLE_EQ(kyContext::getPathID(broken), 0.0);
}

TEST(kyContext, SelectedNodeIsThePathsLastNode)
{
    kyContextPathTree tree;
    kyRefPointer<kyContext> context = new kyContext();
    kyList<kyNode> path;
    path.append(tree.a.get());
    path.append(tree.b.get());
    path.append(tree.leaves[3].get());
    context->setSelectedNode(path);
    EXPECT_EQ(context->getSelectedNode(), tree.leaves[3].get());
    EXPECT_DOUBLE_EQ(context->getSelectedPath(), 7.0 / 12.0);
    EXPECT_TRUE(context->getPathTracking());

    context->setNoSelectedNode();
    EXPECT_EQ(context->getSelectedNode(), nullptr);
    // Without a selection the stored path is 1.0, not the 0.0 that getPathID gives for an empty
    // path, and path tracking is off.
    EXPECT_DOUBLE_EQ(context->getSelectedPath(), 1.0);
    EXPECT_FALSE(context->getPathTracking());

    kyList<kyNode> empty;
    context->setSelectedNode(empty);
    EXPECT_EQ(context->getSelectedNode(), nullptr);
}

TEST(kyContext, ResetFrameMovesTheAveragesOneHundredFirstOfTheWay)
{
    kyRefPointer<kyContext> context = new kyContext();
    // The setters play the part of the measurements of a frame, and the counters below are made
    // non-zero so that the reset can be seen to clear them.
    context->setDrawTime(0.010);
    context->setTraversalTime(0.004);
    context->setPreSceneTime(0.002);
    context->setUpdateTime(0.001);
    context->getStatistics().m_drawnPrimitives = 7;
    context->setVBOInits(3);
    context->setDisplayListInits(4);
    context->addTextureUploadTime(0.5);
    context->setSelectionPathValue(0.5);
    context->resetFrame();
    // The first frame takes the timings as they are.
    EXPECT_DOUBLE_EQ(context->getAverageDrawTime(), 0.010);
    EXPECT_DOUBLE_EQ(context->getAverageTraversalTime(), 0.004);
    EXPECT_DOUBLE_EQ(context->getAveragePreSceneTime(), 0.002);
    EXPECT_DOUBLE_EQ(context->getAverageUpdateTime(), 0.001);
    EXPECT_DOUBLE_EQ(context->getAverageIdleTime(), context->getIdleTime());
    EXPECT_EQ(context->getFrameTime(), context->getFrameStart());
    EXPECT_GT(context->getFrameStart(), 0.0);
    EXPECT_EQ(context->getStatistics().m_drawnPrimitives, 0u);
    EXPECT_EQ(context->getVBOInits(), 0u);
    EXPECT_EQ(context->getDisplayListInits(), 0u);
    EXPECT_DOUBLE_EQ(context->getTextureUploadTime(), 0.0);
    EXPECT_DOUBLE_EQ(context->getSelectionPathValue(), 0.0);
    EXPECT_DOUBLE_EQ(context->getSelectionPathStep(), 1.0);

    // The next reset replaces the average, so the old one is saved for the formula below.
    const double idleBefore = context->getAverageIdleTime();
    context->setDrawTime(0.111);
    context->setTraversalTime(0.0);
    context->setPreSceneTime(0.0);
    context->setUpdateTime(0.0);
    context->resetFrame();
    // The old average weighs 100 and the new value 1. Here that is (1.0 + 0.111) / 101 = 0.011, so
    // a draw time of 0.111 moves the average only from 0.010 to 0.011.
    EXPECT_DOUBLE_EQ(context->getAverageDrawTime(), (0.010 * 100.0 + 0.111) / 101.0);
    EXPECT_DOUBLE_EQ(context->getAverageTraversalTime(), 0.004 * 100.0 / 101.0);
    EXPECT_DOUBLE_EQ(context->getAveragePreSceneTime(), 0.002 * 100.0 / 101.0);
    EXPECT_DOUBLE_EQ(context->getAverageUpdateTime(), 0.001 * 100.0 / 101.0);
    EXPECT_DOUBLE_EQ(context->getAverageIdleTime(), (idleBefore * 100.0 + context->getIdleTime()) / 101.0);
    EXPECT_GE(context->getIdleTime(), 0.0) << "an idle time below 0 counts as 0";
}

TEST(kyContext, TransferStateCopiesAndInvalidatesTheTarget)
{
    kyRefPointer<kyContext> source = new kyContext();
    kyRefPointer<kyContext> target = new kyContext();
    kyRefPointer<kyReference> platform = new kyReference();
    // The address is made up. The program is only stored and compared as a pointer, so nothing may
    // dereference it.
    kyGFXProgram* program = reinterpret_cast<kyGFXProgram*>(0x1000);
    source->setPlatformContext(platform.get());
    source->setDepthFunction(0x0201);
    source->setDepthMaskEnabled(0);
    source->setFrameCounter(12);
    source->setViewport(1, 2, 640, 480);
    source->getProjection()[0] = 2.0f;
    source->setCullMask(0x55);
    // The first argument is the squared inverse and the second the plain one: a factor of 3 gives
    // 1/9 and 1/3. Swapping them would go unnoticed by the compiler.
    source->setLodFactorInverses(1.0f / 9.0f, 1.0f / 3.0f);
    source->setGenericFadeDistance(4.0f);
    source->setForceLodMask(0x10);
    source->getLodDistanceStack().push(1.0f);
    // The program table is transferred only when programs are marked active. Without this line the
    // target's entry would stay null.
    source->setProgramsActive(1);
    source->getActivePrograms()[2] = program;
    // The target's own values are moved away from their stale or reset state first. The checks at
    // the end then prove that the transfer invalidated them, and not that they were never touched.
    target->getActiveTextures()[0] = nullptr;
    target->setCurrentStateTexture(nullptr);
    target->setActiveSeparation(1);
    target->setActiveTransformIndex(4);
    target->setActiveStateIndex(4);
    target->setInverseMaxScaleStale(false);

    source->transferStateTo(target.get());
    EXPECT_EQ(target->getPlatformContext(), platform.get());
    EXPECT_EQ(target->getDefaultState(), source->getDefaultState());
    // The default state is now shared, and the owner names the context it comes from.
    EXPECT_EQ(target->getStateOwner(), source.get());
    EXPECT_EQ(target->getDepthFunction(), 0x0201u);
    EXPECT_EQ(target->getDepthMaskEnabled(), 0);
    EXPECT_EQ(target->getFrameCounter(), 12u);
    EXPECT_EQ(target->getViewportWidth(), 640u);
    EXPECT_EQ(target->getViewportY(), 2u);
    EXPECT_FLOAT_EQ(target->getProjection()[0], 2.0f);
    EXPECT_EQ(target->getCullMask(), 0x55u);
    // Level of detail: both factors and the fade distance, not the
    // traversal's own distance stack or force mask.
    EXPECT_FLOAT_EQ(target->getInverseLodFactor(), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(target->getInverseSquaredLodFactor(), 1.0f / 9.0f);
    EXPECT_FLOAT_EQ(target->getGenericFadeDistance(), 4.0f);
    EXPECT_EQ(target->getForceLodMask(), 0u);
    EXPECT_TRUE(target->getLodDistanceStack().isEmpty());
    EXPECT_EQ(target->getActivePrograms()[2], program);
    EXPECT_EQ(target->getProgramsActive(), 1);
    EXPECT_NE(target->getContextID(), source->getContextID());

    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(target->getActiveTextures()[0]), kyContext::STALE_MARKER);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(target->getCurrentStateTexture()), kyContext::STALE_MARKER);
    EXPECT_EQ(target->getActiveSeparation(), 0);
    EXPECT_TRUE(target->isInverseMaxScaleStale());
    EXPECT_EQ(target->getActiveTransformIndex(), -1);
    EXPECT_EQ(target->getActiveStateIndex(), -1);
    EXPECT_EQ(target->getActiveLightStateIndex(), -1);
    EXPECT_EQ(target->getActiveClipStateIndex(), -1);
    EXPECT_EQ(target->getActiveFogStateIndex(), -1);
    EXPECT_EQ(target->getActiveTransformBaseIndex(), -1);
    // The third reference is the local pointer's.
    EXPECT_EQ(platform->getRef(), 3u) << "source and target each hold the platform context";
}

TEST(kyContext, TransferStateToItselfKeepsItsProgramTable)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyGFXProgram* program = reinterpret_cast<kyGFXProgram*>(0x2000);
    context->setProgramsActive(1);
    context->getActivePrograms()[0] = program;
    // Null replaces the marker set at construction, so finding the marker again shows that a
    // transfer to itself still invalidates the cached entries.
    context->getActiveTexGens()[0] = nullptr;
    kyState* defaultState = context->getDefaultState();

    // Source and target are the same object here. Emptying the target's table or state before
    // copying would destroy the very values to be copied.
    context->transferStateTo(context.get());
    EXPECT_EQ(context->getActivePrograms()[0], program);
    EXPECT_EQ(context->getProgramsActive(), 1);
    EXPECT_EQ(context->getDefaultState(), defaultState);
    EXPECT_EQ(context->getStateOwner(), context.get());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(context->getActiveTexGens()[0]), kyContext::STALE_MARKER);
    EXPECT_EQ(context->getActiveTransformIndex(), -1);

    context->transferStateTo(nullptr); // nothing happens
}

TEST(kyContext, InactiveProgramsAreNotTransferred)
{
    kyRefPointer<kyContext> source = new kyContext();
    kyRefPointer<kyContext> target = new kyContext();
    // The entry is set but the active flag stays 0, so the transfer has to leave it out.
    source->getActivePrograms()[1] = reinterpret_cast<kyGFXProgram*>(0x3000);
    source->transferStateTo(target.get());
    EXPECT_EQ(target->getActivePrograms()[1], nullptr);
    EXPECT_EQ(target->getProgramsActive(), 0);
}

TEST(kyContext, LineWidthAndPointSizeFollowTheirPlatformContext)
{
    kyRefPointer<kyContext> source = new kyContext();
    kyRefPointer<kyContext> target = new kyContext();
    EXPECT_EQ(source->getLineWidth(), 0.0f);
    EXPECT_EQ(source->getPointSize(), 0.0f);
    source->setLineWidth(2.5f);
    source->setPointSize(4.0f);
    source->transferStateTo(target.get());
    EXPECT_EQ(target->getLineWidth(), 2.5f);
    EXPECT_EQ(target->getPointSize(), 4.0f);
    // Cleaned, the next geometry sends its values again.
    source->cleanContext();
    EXPECT_EQ(source->getLineWidth(), 0.0f);
    EXPECT_EQ(source->getPointSize(), 0.0f);
}

TEST(kyContext, CleanContextFreesTheTablesAndTheyGrowBack)
{
    kyRefPointer<kyContext> context = new kyContext();
    context->getStateAttributes().setSize(10);
    // Makes the current state non-null, so that the null after the cleaning is a real change.
    context->setCurrentState(context->getDefaultState());
    context->cleanContext();
    EXPECT_EQ(context->getStateAttributes().getCapacity(), 0u);
    EXPECT_EQ(context->getDefaultState(), nullptr);
    EXPECT_EQ(context->getCurrentState(), nullptr);
    // Asking for index 4 of the emptied table makes it grow to five records, so a cleaned context
    // can be used again without setting a size first.
    context->getStateAttributes().get(4).m_transparency = 0.5f;
    EXPECT_EQ(context->getStateAttributes().getSize(), 5u);
}

TEST(kyContext, CleanStateAttributesResetsThemAndKeepsTheStorage)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyDynamicArray<kyStateAttribute>& attributes = context->getStateAttributes();
    // Access to index 2 enlarges the table to three records, which gives the cleaning something to
    // reset.
    attributes.get(2).m_enabled = 0x10;
    attributes.get(2).m_transparency = 0.25f;
    context->cleanStateAttributes();
    EXPECT_EQ(attributes.getSize(), 0u);
    EXPECT_EQ(attributes.getCapacity(), 3000u);
    // The records behind the count are default ones again.
    EXPECT_EQ(attributes.getData()[2].m_enabled, kyStateAttribute().m_enabled);
    EXPECT_FLOAT_EQ(attributes.getData()[2].m_transparency, kyStateAttribute().m_transparency);
}

TEST(kyContext, ReactivateAndIndexResets)
{
    // The resets send the base fog, clip and light states and the state's baseline.
    kyTestSupport::GraphicsRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    context->setLightStateIndex(3);
    context->setFogStateIndex(2);
    context->setClipStateIndex(5);
    context->setStateIndex(7);
    context->setTransformIndex(4);
    context->setCurrentMaxScale(3.0f);
    context->setActiveLightStateIndex(3);
    context->setActiveStateIndex(6);
    context->resetRenderingIndex();
    // The light state counts as active at index 0, the base one just sent, while the active state
    // index goes to -1, which stands for none.
    EXPECT_EQ(context->getActiveLightStateIndex(), 0);
    EXPECT_EQ(context->getActiveStateIndex(), -1);
    EXPECT_EQ(context->getLightStateIndex(), 0);
    EXPECT_EQ(context->getFogStateIndex(), 0);
    EXPECT_EQ(context->getClipStateIndex(), 0);
    EXPECT_EQ(context->getStateIndex(), 0);
    // The transform index and the maximum scale are still at 4 and 3 until this second reset.
    context->resetTraversalIndex(nullptr);
    EXPECT_EQ(context->getTransformIndex(), 0);
    EXPECT_FLOAT_EQ(context->getCurrentMaxScale(), 1.0f);
}

} // namespace
