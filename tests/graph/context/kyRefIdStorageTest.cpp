/*
 * Checks a reference-counted store of released names that works as a stack: the last name added is
 * the first handed out. The first two tests cover one thread and shared ownership; the last lets
 * one thread add names while another takes them, with both also changing the reference count.
 */
#include "kyRefIdStorage.h"

#include "kyRefPointer.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

TEST(kyRefIdStorage, HandsOutTheNewestNameFirst)
{
    kyRefPointer<kyRefIdStorage> storage = new kyRefIdStorage();
    unsigned int id = 99;
    EXPECT_FALSE(storage->getID(id));
    // A failed getID leaves the caller's variable untouched.
    EXPECT_EQ(id, 99u);
    storage->addID(1);
    const unsigned int more[] = {2, 3};
    storage->addIDs(more, 2);
    // A null array adds nothing, whatever count comes with it.
    storage->addIDs(nullptr, 5);
    EXPECT_EQ(storage->getSize(), 3u);
    ASSERT_TRUE(storage->getID(id));
    EXPECT_EQ(id, 3u);
    kyDynamicArray<unsigned int> rest;
    EXPECT_EQ(storage->takeAll(rest), 2u);
    EXPECT_EQ(rest[0], 2u);
    EXPECT_EQ(rest[1], 1u);
    EXPECT_TRUE(storage->isEmpty());
}

TEST(kyRefIdStorage, OutlivesTheHolderThatMadeIt)
{
    kyRefIdStorage* storage = new kyRefIdStorage();
    // The count lives in the object, so several holders can be made from the same raw pointer.
    kyRefPointer<kyRefIdStorage> texture = storage;
    {
        kyRefPointer<kyRefIdStorage> context = storage;
    }
    texture->addID(5);
    EXPECT_EQ(texture->getRef(), 1u);
}

TEST(kyRefIdStorage, DeallocatorAppendsWhileRenderThreadTakes)
{
    kyRefPointer<kyRefIdStorage> storage = new kyRefIdStorage();
    constexpr unsigned int count = 20000;
    std::vector<unsigned int> taken;
    kyTestSupport::Signal done;

    // Names released on a deallocator thread, which also references and
    // releases the storage as textures do.
    std::thread deallocator([&] {
        for (unsigned int i = 1; i <= count; ++i) {
            kyRefPointer<kyRefIdStorage> held = storage.get();
            held->addID(i);
        }
        done.raise();
    });
    std::thread renderer([&] {
        unsigned int id = 0;
        // Only this thread touches the vector until join, so it needs no lock.
        while (taken.size() < count) {
            kyRefPointer<kyRefIdStorage> held = storage.get();
            if (held->getID(id))
                taken.push_back(id);
            else
                std::this_thread::yield();
        }
    });
    deallocator.join();
    renderer.join();
    ASSERT_TRUE(done.waitFor());
    ASSERT_EQ(taken.size(), count);
    // The order taken depends on how the threads interleave. Once sorted, the values must be 1 to
    // 20000, which rules out lost and doubled names.
    std::sort(taken.begin(), taken.end());
    for (unsigned int i = 0; i < count; ++i)
        ASSERT_EQ(taken[i], i + 1);
    EXPECT_EQ(storage->getRef(), 1u);
}

} // namespace
