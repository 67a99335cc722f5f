#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kyScene.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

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
    scene->setName("after");
    EXPECT_EQ(kyScene::findScene("before", nullptr), scene.get());
    EXPECT_EQ(kyScene::findScene("after", nullptr), nullptr);
    scene = nullptr;
    EXPECT_EQ(kyScene::findScene("before", nullptr), nullptr);
}

TEST(kyScene, CreationMessageOnlyForANamedScene)
{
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
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            kyString own;
            own.format("scene-%d", t);
            for (int i = 0; i < kRounds; ++i) {
                kyRefPointer<kyScene> scene(new kyScene(own));
                kyRefPointer<kyScene> shared(new kyScene("shared"));
                if (kyScene::findScene(own, nullptr) != scene.get())
                    ++failures;
                // Walk the shared name while other threads add and remove.
                int seen = 0;
                for (kyScene* s = kyScene::findScene("shared", nullptr); s && seen < 1000;
                     s = kyScene::findScene("shared", s))
                    ++seen;
                if (seen == 0)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(kyScene::findScene("shared", nullptr), nullptr);
}

} // namespace
