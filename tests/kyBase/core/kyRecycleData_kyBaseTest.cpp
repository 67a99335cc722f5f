#include "kyCleanupReference.h"
#include "kyRecycleData_kyBase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

/// A pooled value that counts live instances. Every test uses its own N, so
/// every test has a pool of its own.
template <int N>
struct Buffer
{
    static int s_alive;
    int value = 0;
    Buffer() { ++s_alive; }
    Buffer(const Buffer& other) : value(other.value) { ++s_alive; }
    Buffer& operator=(const Buffer& other) = default;
    ~Buffer() { --s_alive; }
};
template <int N>
int Buffer<N>::s_alive = 0;

/// Counts the preparation hooks; a new buffer starts at 100, a reused one is reset to 0.
template <int N>
class Holder : public kyRecycleData_kyBase<Buffer<N>>
{
public:
    static int s_newItems;
    static int s_initItems;
    ~Holder() override = default;

protected:
    void onNewItem(Buffer<N>& item) override
    {
        ++s_newItems;
        item.value = 100;
    }
    void onInitItem(Buffer<N>& item) override
    {
        ++s_initItems;
        item.value = item.value == 100 ? 1 : 0;
    }
};
template <int N>
int Holder<N>::s_newItems = 0;
template <int N>
int Holder<N>::s_initItems = 0;

/// Gives the test H's pool as a fresh process has it: empty, with its
/// counters at zero, so that the test also holds when run again in the same
/// process. At the end it switches pooling back on without a limit, as the
/// pool starts.
template <class H>
class FreshPool
{
public:
    FreshPool()
    {
        const bool enabled = H::isEnabled();
        H::setEnabled(false);
        {
            // Taken out while pooling is off, they are deleted on the way back.
            std::vector<std::unique_ptr<H>> taken;
            while (H::getStorageCount() != 0) {
                taken.emplace_back(new H);
                taken.back()->getData();
            }
        }
        H::setEnabled(enabled);
        H::s_newItems = 0;
        H::s_initItems = 0;
    }
    ~FreshPool()
    {
        H::setEnabled(true);
        H::setMaxStorageCount(0xffffffffu);
    }
    FreshPool(const FreshPool&) = delete;
    FreshPool& operator=(const FreshPool&) = delete;
};

TEST(kyRecycleData_kyBase, TouchedObjectsAreReused)
{
    typedef Holder<1> H;
    FreshPool<H> pool;
    Buffer<1>* first;
    {
        H a;
        first = &a.getData();
        EXPECT_EQ(a->value, 1); // onNewItem, then onInitItem
        a->value = 42;
    }
    EXPECT_EQ(H::getStorageCount(), 1u);
    EXPECT_EQ(Buffer<1>::s_alive, 1);
    {
        H b;
        EXPECT_EQ(H::getStorageCount(), 0u);
        EXPECT_EQ(&b.getData(), first);
        EXPECT_EQ(b->value, 0); // re-initialised for the new holder
        EXPECT_EQ(H::s_newItems, 1);
        EXPECT_EQ(H::s_initItems, 2);
        // Later accesses do not prepare again.
        b->value = 7;
        EXPECT_EQ((*b).value, 7);
        EXPECT_EQ(H::s_initItems, 2);
    }
    EXPECT_EQ(H::getStorageCount(), 1u);
}

TEST(kyRecycleData_kyBase, UntouchedNewObjectIsNotPooled)
{
    typedef Holder<2> H;
    FreshPool<H> pool;
    {
        H a;
    }
    EXPECT_EQ(H::getStorageCount(), 0u);
    EXPECT_EQ(Buffer<2>::s_alive, 0);
    EXPECT_EQ(H::s_newItems, 0);

    // A pooled object goes back even when its next holder never touched it.
    {
        H b;
        b.getData();
    }
    {
        H c;
    }
    EXPECT_EQ(H::getStorageCount(), 1u);
    EXPECT_EQ(H::s_initItems, 1);
}

TEST(kyRecycleData_kyBase, PoolIsAStack)
{
    typedef Holder<3> H;
    FreshPool<H> pool;
    Buffer<3>* pa;
    Buffer<3>* pb;
    {
        H* a = new H;
        H* b = new H;
        pa = &a->getData();
        pb = &b->getData();
        delete a;
        delete b;
    }
    EXPECT_EQ(H::getStorageCount(), 2u);
    H c;
    EXPECT_EQ(&c.getData(), pb);
    H d;
    EXPECT_EQ(&d.getData(), pa);
    H e;
    Buffer<3>* pe = &e.getData();
    EXPECT_NE(pe, pa);
    EXPECT_NE(pe, pb);
    EXPECT_EQ(H::s_newItems, 3);
}

TEST(kyRecycleData_kyBase, StorageLimitAndSwitch)
{
    typedef Holder<4> H;
    FreshPool<H> pool;
    EXPECT_EQ(H::getMaxStorageCount(), 0xffffffffu);
    EXPECT_TRUE(H::isEnabled());

    H::setMaxStorageCount(1);
    {
        H a;
        H b;
        a.getData();
        b.getData();
        EXPECT_EQ(Buffer<4>::s_alive, 2);
    }
    EXPECT_EQ(H::getStorageCount(), 1u);
    EXPECT_EQ(Buffer<4>::s_alive, 1);

    H::setEnabled(false);
    {
        H a;
        H b;
        a.getData();
        b.getData();
    }
    EXPECT_EQ(H::getStorageCount(), 0u);
    EXPECT_EQ(Buffer<4>::s_alive, 0);
}

TEST(kyRecycleData_kyBase, CleanupEmptiesThePoolAndStopsPooling)
{
    // Releasing the base library's cleanup level would also shut down the
    // pools of other tests: run it in a fresh child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            typedef Holder<5> H;
            {
                H a;
                H b;
                a.getData();
                b.getData();
            }
            EXPECT_EQ(H::getStorageCount(), 2u);
            H* survivor = new H;
            survivor->getData();

            kyCleanupReference::cleanUpReferences(kyRecycleData_kyBase<Buffer<5>>::CLEANUP_LEVEL);
            EXPECT_EQ(H::getStorageCount(), 0u);
            EXPECT_EQ(Buffer<5>::s_alive, 1);
            EXPECT_FALSE(H::isEnabled());

            // A holder destroyed after the cleanup deletes its object.
            delete survivor;
            EXPECT_EQ(Buffer<5>::s_alive, 0);
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
