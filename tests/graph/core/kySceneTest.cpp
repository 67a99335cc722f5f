/*
 * Checks how a scene enters and leaves the registry of names and what one rendered frame does. The
 * registry tests create and release scenes through reference pointers and look them up with
 * findScene, also from several threads at once. The render tests run renderScene with a journal
 * action and an event log that write into one shared list, so the order of update, events and walk
 * can be compared as text. Context state such as the render stage and the program queue is read
 * back after each frame.
 */
#include "kyContext.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyTestSupport.h"
#include "kyTraverseAction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The second argument of findScene is the scene to continue after, and null starts at the front.
// Walking a name therefore means passing each result back in until null comes out. Releasing the
// last reference takes a scene out, so the second one becomes the front.
TEST(kyScene, ScenesOfOneNameAreFoundInOrder)
{
    kyRefPointer<kyScene> first(new kyScene("world"));
    kyRefPointer<kyScene> second(new kyScene("world"));
    EXPECT_EQ(kyScene::findScene("world", nullptr), first.get());
    EXPECT_EQ(kyScene::findScene("world", first.get()), second.get());
    EXPECT_EQ(kyScene::findScene("world", second.get()), nullptr);
    EXPECT_EQ(kyScene::findScene("nowhere", nullptr), nullptr);

    first = nullptr;
    EXPECT_EQ(kyScene::findScene("world", nullptr), second.get());
    second = nullptr;
    EXPECT_EQ(kyScene::findScene("world", nullptr), nullptr);
}

TEST(kyScene, RenamedSceneLeavesUnderItsFirstName)
{
    kyRefPointer<kyScene> scene(new kyScene("before"));
    // The registry keeps the name given to the constructor as its key. Renaming changes neither
    // where the scene is found nor the entry that its destruction removes.
    scene->setName("after");
    EXPECT_EQ(kyScene::findScene("before", nullptr), scene.get());
    EXPECT_EQ(kyScene::findScene("after", nullptr), nullptr);
    scene = nullptr;
    EXPECT_EQ(kyScene::findScene("before", nullptr), nullptr);
}

TEST(kyScene, CreationMessageOnlyForANamedScene)
{
    // Made before the scenes, because only messages sent while it exists can be captured.
    kyMessageCapture capture(0x2800);
    kyRefPointer<kyScene> unnamed(new kyScene);
    EXPECT_EQ(capture.size(), 0u);
    EXPECT_EQ(kyScene::findScene(kyString(), nullptr), unnamed.get());

    kyRefPointer<kyScene> named(new kyScene("terrain"));
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Created new kyScene 'terrain'");
    EXPECT_EQ(capture.lines()[0].level, 0x2800u);
}

TEST(kyScene, CloneIsNotRegistered)
{
    kyRefPointer<kyScene> scene(new kyScene("original"));
    // The clone has the same name, so a registered copy would turn up in the search that continues
    // after the original. Once the original is gone the copy still lives, and the name must still
    // give nothing.
    kyRefPointer<kyScene> copy(static_cast<kyScene*>(scene->clone()));
    EXPECT_TRUE(copy->isExactType(kyScene::getClassType()));
    EXPECT_EQ(kyScene::findScene("original", scene.get()), nullptr);
    scene = nullptr;
    EXPECT_EQ(kyScene::findScene("original", nullptr), nullptr);
}

TEST(kyScene, RegistryFromSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    // Atomic because all the threads count into it; the result is checked once, on the main
    // thread, after the joins.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            kyString own;
            // One name per thread, such as "scene-2", with one live scene at a time, so the lookup
            // has exactly one right answer whatever the other threads do.
            own.format("scene-%d", t);
            for (int i = 0; i < kRounds; ++i) {
                kyRefPointer<kyScene> scene(new kyScene(own));
                kyRefPointer<kyScene> shared(new kyScene("shared"));
                if (kyScene::findScene(own, nullptr) != scene.get())
                    ++failures;
                // Walk the shared name while other threads add and remove.
                int seen = 0;
                // The bound of 1000 ends the walk even if scenes keep being added behind it, so a
                // walk that does not finish cannot hang the test.
                for (kyScene* s = kyScene::findScene("shared", nullptr); s && seen < 1000;
                     s = kyScene::findScene("shared", s))
                    ++seen;
                // This thread's own "shared" scene lives until the end of the round, so even with
                // every other thread between rounds the walk must meet at least one.
                if (seen == 0)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Each scene was local to a round, so after the joins a remaining entry would be one that its
    // destruction failed to remove.
    EXPECT_EQ(kyScene::findScene("shared", nullptr), nullptr);
}

/// Journal of one scene render: scene events by number, "init" for
/// initTraversal and "visit <name> <radius>" per boundary test.
class SceneJournalAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
    void initTraversal(kyContext*) override { m_steps.push_back("init"); }
    bool checkBoundary(kyContext*, kyNode* node) override
    {
        // The radius is cut to a whole number so that it can be compared as text. A node without a
        // name leaves two spaces in a row, as in "visit  3".
        m_steps.push_back(std::string("visit ") + node->getName().getString() + " " +
                          std::to_string(static_cast<int>(node->getBoundaryRadius())));
        return true;
    }
    std::vector<std::string> m_steps;
};

class SceneEventLog : public kyNodeActionInterface
{
public:
    explicit SceneEventLog(std::vector<std::string>& steps) : m_steps(steps) {}
    void onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider*, kyTraverseAction* action,
                  void*) override
    {
        // Compares event numbers, so the four scene events must stay consecutive: 7 and 8 around
        // the render, 9 and 10 around the update.
        if (event >= KY_NODE_ACTION_PRE_SCENE_RENDER && event <= KY_NODE_ACTION_POST_SCENE_UPDATE)
            m_steps.push_back(std::to_string(event) + (context && action ? "" : " without context"));
    }

private:
    // Refers to the action's own list, which puts events and boundary tests in one sequence. The
    // list must outlive every event sent to this log.
    std::vector<std::string>& m_steps;
};

/// A leaf whose sphere follows a radius set from outside, in the update pass.
class SceneGrowingLeaf : public kyNode
{
public:
    SceneGrowingLeaf() : kyNode("leaf") {}
    void updateNode() override
    {
        // Without the reset the new sphere would be merged with the old one, and a smaller radius
        // could not take effect.
        resetBoundary();
        includeBoundary(kyVec3(0.0f, 0.0f, 0.0f), m_radius);
    }
    float m_radius = 1.0f;
};

TEST(kyScene, RenderSceneUpdatesThenTraversesWithEventsEveryFrame)
{
    kyRefPointer<kyScene> scene(new kyScene);
    SceneGrowingLeaf* leaf = new SceneGrowingLeaf;
    scene->addNode(leaf);
    kyRefPointer<SceneJournalAction> action(new SceneJournalAction);
    kyRefPointer<SceneEventLog> log(new SceneEventLog(action->m_steps));
    for (kyNodeActionEvent event : {KY_NODE_ACTION_PRE_SCENE_RENDER, KY_NODE_ACTION_POST_SCENE_RENDER,
                                    KY_NODE_ACTION_PRE_SCENE_UPDATE, KY_NODE_ACTION_POST_SCENE_UPDATE})
        scene->addActionInterface(log.get(), event, nullptr);
    kyRefPointer<kyContext> context(new kyContext);

    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        action->m_steps.clear();
        // Radius 3 in the first frame and 4 in the second: a walk that read last frame's spheres
        // would show the wrong number.
        leaf->m_radius = 3.0f + static_cast<float>(frame);
        leaf->setDirtyNodeData(true);
        context->resetFrame();
        // Some stage other than the expected -1, so that the check below proves that the render
        // put it back.
        context->setCurrentRenderStage(5);
        scene->renderScene(context.get(), action.get());
        // The spheres the walk reads are those of this frame's update.
        const std::string radius = std::to_string(3 + frame);
        // The update pair 9 and 10 is complete before 7 opens the render, and 8 closes it after
        // the last visit.
        const std::vector<std::string> expected = {"9", "10", "7", "init", "visit  " + radius,
                                                   "visit leaf " + radius, "8"};
        EXPECT_EQ(action->m_steps, expected);
        EXPECT_EQ(context->getCurrentRenderStage(), -1);
        // Durations differ from run to run, so only their sign can be checked.
        EXPECT_GE(context->getPreSceneTime(), 0.0);
        EXPECT_GE(context->getUpdateTime(), 0.0);
        EXPECT_GE(context->getTraversalTime(), 0.0);
    }
}

TEST(kyScene, RenderSceneUploadsThePreCachesOnlyWithAPlatformContext)
{
    kyRefPointer<kyScene> scene(new kyScene);
    kyRefPointer<SceneJournalAction> action(new SceneJournalAction);
    kyRefPointer<kyContext> context(new kyContext);
    kyGFXProgramPreCache& programs = context->getGFXProgramPreCache();
    programs.addState(new kyState);
    programs.addState(new kyState);

    // No platform context: nothing can be compiled, the queue waits.
    context->resetFrame();
    scene->renderScene(context.get(), action.get());
    EXPECT_EQ(programs.getSize(), 2u);

    // With one, each frame takes its budget of states (one by default).
    kyRefPointer<kyReference> platform(new kyReference);
    context->setPlatformContext(platform.get());
    // Two states are queued and one goes per frame, leaving 1 and then 0. The third frame runs
    // with an empty queue and must leave it at 0.
    for (unsigned int left : {1u, 0u, 0u}) {
        context->resetFrame();
        scene->renderScene(context.get(), action.get());
        EXPECT_EQ(programs.getSize(), left);
    }
    // The upload leaves the context's current state as it found it.
    EXPECT_EQ(context->getCurrentState(), nullptr);
    // The local platform pointer is declared after the context and is released before it, so it is
    // detached here first.
    context->setPlatformContext(nullptr);
}

} // namespace
