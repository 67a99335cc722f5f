/*
 * Exercises the per-thread rings from which getData() hands out elements: the order of rotation,
 * the error for an empty ring and the separation between threads. Element addresses serve as
 * identity, so a test keeps the pointers from earlier calls and compares later ones with them. A
 * count of live instances shows when rings are built and released.
 */
#include "kyError.h"
#include "kyThreadData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

/// Counts live instances, to see the per-thread data go.
struct Counted
{
    // Atomic because a worker thread may construct elements too. Copies count as well, while
    // assignment leaves the number alone, since both objects already exist.
    static std::atomic<int> s_alive;
    int value = 0;
    Counted() { ++s_alive; }
    Counted(const Counted& other) : value(other.value) { ++s_alive; }
    Counted& operator=(const Counted& other) = default;
    ~Counted() { --s_alive; }
};
std::atomic<int> Counted::s_alive{0};

TEST(kyThreadData, RingHandsOutElementsInRotation)
{
    kyThreadData<int> data(10);
    std::vector<int*> seen;
    for (int i = 0; i < 10; ++i) {
        int& item = data.getData();
        item = i;
        seen.push_back(&item);
    }
    EXPECT_EQ(std::set<int*>(seen.begin(), seen.end()).size(), 10u);
    // The eleventh call starts the ring again, contents kept.
    int& eleventh = data.getData();
    EXPECT_EQ(&eleventh, seen[0]);
    EXPECT_EQ(eleventh, 0);
    EXPECT_EQ(&data.getData(), seen[1]);

    kyThreadData<int> single;
    EXPECT_EQ(single.getRingSize(), 1);
    EXPECT_EQ(&single.getData(), &single.getData());
}

TEST(kyThreadData, EmptyRingIsAnIndexError)
{
    kyThreadData<int> data(0);
    std::string text = "<no error>";
    try {
        data.getData();
    } catch (const kyFatalError& e) {
        text = e.getErrorString().getString();
    }
    EXPECT_EQ(text, "Template-kyArray [] index out of bounds");
    // The lock was released on the way out.
    std::thread other([&] { EXPECT_THROW(data.getData(), kyFatalError); });
    other.join();
}

TEST(kyThreadData, EachThreadHasItsOwnRing)
{
    const int before = Counted::s_alive;
    {
        kyThreadData<Counted> data(10);
        Counted* mainFirst = &data.getData();
        mainFirst->value = 1;

        Counted* threadFirst = nullptr;
        Counted* threadSecond = nullptr;
        std::thread worker([&] {
            threadFirst = &data.getData();
            threadFirst->value = 2;
            threadSecond = &data.getData();
        });
        worker.join();
        EXPECT_NE(threadFirst, mainFirst);
        EXPECT_NE(threadSecond, threadFirst);
        EXPECT_EQ(mainFirst->value, 1);

        // Back on the main thread the table finds its ring, which goes on
        // with its next element.
        Counted* mainSecond = &data.getData();
        EXPECT_NE(mainSecond, mainFirst);
        EXPECT_NE(mainSecond, threadFirst);
        EXPECT_NE(mainSecond, threadSecond);
        // Two rings of ten, built whole although only two elements of each were taken. The
        // worker's ring is still alive after its thread has ended.
        EXPECT_EQ(Counted::s_alive - before, 20);
    }
    // Destroying the object releases every thread's data.
    EXPECT_EQ(Counted::s_alive, before);
}

TEST(kyThreadData, ConcurrentThreadsNeverShareAnElement)
{
    kyThreadData<int> data(3);
    std::atomic<int> clashes{0};
    std::vector<std::thread> threads;
    for (int t = 1; t <= 8; ++t) {
        threads.emplace_back([&, t] {
            int* mine[3];
            for (int k = 0; k < 3; ++k) {
                mine[k] = &data.getData();
                *mine[k] = t;
            }
            for (int i = 0; i < 2000; ++i) {
                int& item = data.getData();
                // With a ring of three, call i must return mine[i % 3], so i = 4 gives mine[1]. A
                // value other than t means another thread wrote to the element.
                if (&item != mine[i % 3] || item != t)
                    ++clashes;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(clashes, 0);
}

} // namespace
