#include "kyMemOptimizer.h"

#include "kyMemoryControl.h"
#include "kyMessageCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace {

/// Refuses requests above a size; forwards the rest to the C runtime.
class RefusingManager : public kyMemoryManagerInterface
{
public:
    void* allocate(unsigned long long size) override { return size > limit ? nullptr : std::malloc(size); }
    void* reallocate(void* p, unsigned long long size) override { return std::realloc(p, size); }
    void release(void* p) override { std::free(p); }
    unsigned long long limit = 256;
};

TEST(kyMemOptimizer, ServesFromPoolThenAllocator)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyMemOptimizer pool(10, 64, nullptr, true);
    ASSERT_TRUE(pool.isEnabled());
    EXPECT_EQ(pool.getFreeCount(), 10u);
    std::vector<void*> blocks;
    std::set<void*> distinct;
    for (int i = 0; i < 10; ++i) {
        blocks.push_back(pool.malloc(64));
        EXPECT_TRUE(pool.isManaged(blocks.back()));
        distinct.insert(blocks.back());
    }
    EXPECT_EQ(distinct.size(), 10u);
    EXPECT_EQ(pool.getBlocksInUse(), 10u);
    EXPECT_EQ(pool.getFreeCount(), 0u);
    EXPECT_EQ(capture.size(), 0u);
    // The eleventh comes from the allocator and reports 110 percent.
    void* extra = pool.malloc(64);
    EXPECT_FALSE(pool.isManaged(extra));
    EXPECT_EQ(pool.getBlocksInUse(), 11u);
    // Larger requests never use the pool.
    void* large = pool.malloc(65);
    EXPECT_FALSE(pool.isManaged(large));
    pool.free(large);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Mem Optimizer size (64) is 110%");
    EXPECT_EQ(lines[0].level, KY_MESSAGE_DEBUG);

    // Freed blocks come back onto the stack and are handed out again.
    pool.free(blocks[3]);
    EXPECT_EQ(pool.getFreeCount(), 1u);
    EXPECT_EQ(pool.malloc(10), blocks[3]);
    pool.free(extra);
    for (void* block : blocks)
        pool.free(block);
    EXPECT_EQ(pool.getBlocksInUse(), 0u);
    EXPECT_EQ(pool.getFreeCount(), 10u);
}

TEST(kyMemOptimizer, NamedReportsAtMultiples)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyMemOptimizer pool(4, 16, "Nodes", true);
    pool.setReportPercentage(50);
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i)
        blocks.push_back(pool.malloc(16));
    // 125, 150, 175, 200 percent beyond the pool: multiples of 50 only.
    std::vector<std::string> texts;
    for (const auto& line : capture.lines())
        texts.push_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Mem Optimizer Nodes size is 150%", "Mem Optimizer Nodes size is 200%"}));
    // Falling back and rising again does not repeat a figure.
    pool.free(blocks.back());
    blocks.pop_back();
    blocks.push_back(pool.malloc(16));
    EXPECT_EQ(capture.size(), 2u);
    pool.setReportPercentage(0);
    blocks.push_back(pool.malloc(16));
    EXPECT_EQ(capture.size(), 2u);
    for (void* block : blocks)
        pool.free(block);
}

TEST(kyMemOptimizer, DisableStates)
{
    kyMemOptimizer pool(3, 32, "p", false);
    EXPECT_FALSE(pool.isEnabled());
    void* direct = pool.malloc(32);
    EXPECT_FALSE(pool.isManaged(direct));
    pool.free(direct);
    EXPECT_TRUE(pool.tryResize(4));
    EXPECT_EQ(pool.getBlockCount(), 4u);
    pool.enable();
    ASSERT_TRUE(pool.isEnabled());
    EXPECT_FALSE(pool.tryResize(8));
    void* a = pool.malloc(32);
    void* b = pool.malloc(32);
    // Without pending, a pool with blocks out stays enabled.
    pool.disable(false);
    EXPECT_TRUE(pool.isEnabled());
    // Pending: the pool stops serving, but takes its blocks back and is
    // released with the last one.
    pool.disable(true);
    EXPECT_FALSE(pool.isEnabled());
    EXPECT_TRUE(pool.isManaged(a));
    void* c = pool.malloc(32);
    EXPECT_FALSE(pool.isManaged(c));
    pool.free(c);
    pool.free(a);
    EXPECT_TRUE(pool.isManaged(b));
    pool.free(b);
    EXPECT_FALSE(pool.isManaged(b));
    EXPECT_EQ(pool.getFreeCount(), 0u);
    // Released: it can be resized and enabled again.
    EXPECT_TRUE(pool.tryResize(2));
    pool.enable();
    EXPECT_TRUE(pool.isEnabled());
    EXPECT_EQ(pool.getFreeCount(), 2u);
    pool.disable(false);
    EXPECT_FALSE(pool.isEnabled());
}

TEST(kyMemOptimizer, ReenablePendingPool)
{
    kyMemOptimizer pool(2, 8);
    void* a = pool.malloc(8);
    pool.disable(true);
    pool.enable();
    ASSERT_TRUE(pool.isEnabled());
    // The block handed out before is still one of the pool's.
    pool.free(a);
    EXPECT_EQ(pool.getFreeCount(), 2u);
}

/// Installs a memory manager while it lives; the C runtime's allocator
/// again at the end, also when an assertion ends the test early.
class InstalledManager
{
public:
    explicit InstalledManager(kyMemoryManagerInterface* manager) { kyMemoryControl::setMemoryManager(manager); }
    ~InstalledManager() { kyMemoryControl::setMemoryManager(nullptr); }
    InstalledManager(const InstalledManager&) = delete;
    InstalledManager& operator=(const InstalledManager&) = delete;
};

TEST(kyMemOptimizer, EnableFailure)
{
    RefusingManager manager;
    InstalledManager installed(&manager);
    {
        kyMessageCapture capture(0x1800);
        kyMemOptimizer pool(10, 64, "big", true);
        EXPECT_FALSE(pool.isEnabled());
        ASSERT_EQ(capture.size(), 1u);
        EXPECT_EQ(capture.lines()[0].text, "No memory for kyMemOptimizer(64,10)\n");
        EXPECT_EQ(capture.lines()[0].level, 0x1A00);
        // Requests and releases go to the allocator.
        void* p = pool.malloc(64);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(pool.isManaged(p));
        pool.free(p);
    }
}

TEST(kyMemOptimizer, ConcurrentUse)
{
    kyMemOptimizer pool(64, 48, nullptr, true);
    pool.setReportPercentage(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&pool] {
            std::vector<void*> held;
            for (int round = 0; round < 200; ++round) {
                for (int i = 0; i < 24; ++i)
                    held.push_back(pool.malloc(48));
                for (void* p : held)
                    pool.free(p);
                held.clear();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(pool.getBlocksInUse(), 0u);
    EXPECT_EQ(pool.getFreeCount(), 64u);
}

} // namespace
