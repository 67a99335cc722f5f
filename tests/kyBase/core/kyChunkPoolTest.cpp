// Objects, links and names cut from a chunk pool: each still goes at its own
// last reference, any one kept keeps its chunk, blocks may be released on
// another thread, and every chunk is given back once nothing in it is alive
// (the sanitizer build reports a use after free or a leak).

#include "kyChunkPool.h"
#include "kyList.h"
#include "kyMemoryControl.h"
#include "kyNameInterface.h"
#include "kyRefPointer.h"
#include "kyReference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

/// A pooled, named, counted object that reports its destruction.
class PoolTestObject : public kyReference, public kyNameInterface, public kyPooledMemory
{
public:
    using kyPooledMemory::operator new;
    using kyPooledMemory::operator delete;

    PoolTestObject(int value, int* destroyed) : m_value(value), m_destroyed(destroyed) {}
    ~PoolTestObject() override { ++*m_destroyed; }
    /// Held pointers share the object.
    bool useDeepCopy() const override { return false; }

    int m_value;
    /// Fills some of the block, as a real object would.
    double m_payload[40] = {};

private:
    int* m_destroyed;
};

struct PoolTestItem
{
    int value;
};

/// Items of lists whose links carry no chunk word.
struct PoolTestBareItem
{
    int value;
};

} // namespace

/// The links of lists of PoolTestItem come from the installed pool.
template <>
struct kyListNode<PoolTestItem> : kyPooledListLink<PoolTestItem>
{
};

/// The links of lists of PoolTestBareItem are told apart by their address.
template <>
struct kyListNode<PoolTestBareItem> : kyAddressPooledListLink<PoolTestBareItem>
{
};
static_assert(sizeof(kyListNode<PoolTestBareItem>) == 24);

namespace {

TEST(kyChunkPool, ObjectsGoOneByOneAndAKeptOneKeepsOnlyItsChunk)
{
    const std::size_t before = kyChunkPool::liveChunks();
    int destroyed = 0;
    std::vector<kyRefPointer<PoolTestObject>> objects;
    {
        kyChunkPool pool;
        kyChunkPool::Scope scope(&pool);
        for (int i = 0; i < 1000; ++i) {
            objects.emplace_back(new PoolTestObject(i, &destroyed));
            objects.back()->setName(kyString(("object_" + std::to_string(i)).c_str()));
        }
    }
    const std::size_t made = kyChunkPool::liveChunks() - before;
    EXPECT_GT(made, 3u);
    for (std::uintptr_t a : {reinterpret_cast<std::uintptr_t>(objects[0].get()),
                             reinterpret_cast<std::uintptr_t>(objects[999].get())})
        EXPECT_EQ(a % 8, 0u);

    // Each destructor runs at the object's own last reference.
    kyRefPointer<PoolTestObject> kept = objects[500];
    objects.erase(objects.begin(), objects.begin() + 400);
    EXPECT_EQ(destroyed, 400);
    objects.clear();
    EXPECT_EQ(destroyed, 999);
    EXPECT_EQ(kyChunkPool::liveChunks() - before, 1u);
    EXPECT_EQ(kept->m_value, 500);
    EXPECT_EQ(kept->getName(), kyString("object_500"));
    kept->setName(kyString("renamed"));
    EXPECT_EQ(kept->getName(), kyString("renamed"));
    kept = nullptr;
    EXPECT_EQ(destroyed, 1000);
    EXPECT_EQ(kyChunkPool::liveChunks(), before);
}

TEST(kyChunkPool, BlocksReleasedOnOtherThreadsGiveTheirChunksBack)
{
    const std::size_t before = kyChunkPool::liveChunks();
    int destroyed[4] = {0, 0, 0, 0};
    std::vector<kyRefPointer<PoolTestObject>> objects[4];
    {
        kyChunkPool pool;
        kyChunkPool::Scope scope(&pool);
        for (int i = 0; i < 2000; ++i)
            objects[i % 4].emplace_back(new PoolTestObject(i, &destroyed[i % 4]));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&objects, t] { objects[t].clear(); });
    for (std::thread& thread : threads)
        thread.join();
    for (int count : destroyed)
        EXPECT_EQ(count, 500);
    EXPECT_EQ(kyChunkPool::liveChunks(), before);
}

TEST(kyChunkPool, WithoutAnInstalledPoolEverythingComesFromTheHeap)
{
    const std::size_t before = kyChunkPool::liveChunks();
    int destroyed = 0;
    kyRefPointer<PoolTestObject> outside(new PoolTestObject(1, &destroyed));
    outside->setName(kyString("outside"));
    kyList<PoolTestItem> list;
    PoolTestItem item{7};
    list.append(&item);
    EXPECT_EQ(kyChunkPool::liveChunks(), before);
    EXPECT_EQ(kyChunkPool::allocateInstalled(24), nullptr);
    {
        // A scope installing no pool, inside one that does, hides it.
        kyChunkPool pool;
        kyChunkPool::Scope scope(&pool);
        kyChunkPool::Scope none(nullptr);
        kyRefPointer<PoolTestObject> inner(new PoolTestObject(2, &destroyed));
        inner->setName(kyString("inner"));
        EXPECT_EQ(kyChunkPool::liveChunks(), before);
    }
    EXPECT_EQ(outside->getName(), kyString("outside"));
    EXPECT_EQ(destroyed, 1);
}

TEST(kyChunkPool, PooledLinksAndNamesOutliveThePoolAndMoveBetweenOwners)
{
    const std::size_t before = kyChunkPool::liveChunks();
    PoolTestItem items[3] = {{1}, {2}, {3}};
    kyList<PoolTestItem> list;
    kyNameInterface named;
    {
        kyChunkPool pool;
        kyChunkPool::Scope scope(&pool);
        for (PoolTestItem& item : items)
            list.append(&item);
        named.setName(kyString("pooled name"));
    }
    EXPECT_EQ(kyChunkPool::liveChunks() - before, 1u);
    // Links cut from the pool and from the heap mix in one list.
    PoolTestItem late{4};
    list.append(&late);
    int sum = 0;
    for (kyListNode<PoolTestItem>* link = list.getFirstNode(); link; link = link->m_next)
        sum += link->m_item->value;
    EXPECT_EQ(sum, 10);

    // A copy of a pooled name is the heap's; the original can be replaced.
    kyNameInterface copy(named);
    named = kyNameInterface(kyString("second"));
    EXPECT_EQ(copy.getName(), kyString("pooled name"));
    EXPECT_EQ(named.getName(), kyString("second"));
    list.clear();
    EXPECT_EQ(kyChunkPool::liveChunks() - before, 1u);
    named.setName(kyString());
    EXPECT_EQ(kyChunkPool::liveChunks(), before);
}

TEST(kyChunkPool, PooledNamesKeepTheirTextInTheirHolderThroughEveryChange)
{
    // A pooled holder keeps a copied text in its own block: renaming in place,
    // renaming to another length, adopting an equal interned text and
    // releasing must never hand that text to the heap (the sanitizer build
    // reports a bad free), and a copy or a name kept after the pool reads the
    // same text.
    const std::size_t before = kyChunkPool::liveChunks();
    const std::string large(3000, 'x');
    const char zeroInside[] = {'a', 'b', 0, 'c', 'd'};
    std::vector<std::unique_ptr<kyNameInterface>> names;
    {
        kyChunkPool pool;
        kyChunkPool::Scope scope(&pool);
        for (int i = 0; i < 6; ++i)
            names.push_back(std::make_unique<kyNameInterface>());
        names[0]->setName(kyString("tile_3_4_2"));
        names[1]->setName(zeroInside, sizeof(zeroInside));
        names[2]->setName(kyString("same_len"));
        names[3]->setName("grows", 5);
        names[4]->setName(kyString("interned name"));
        names[5]->setName(large.data(), static_cast<unsigned short>(large.size()));
        names.push_back(std::make_unique<kyNameInterface>(kyString("made named")));
    }
    EXPECT_EQ(kyChunkPool::liveChunks() - before, 1u);
    EXPECT_EQ(names[0]->getName(), kyString("tile_3_4_2"));
    EXPECT_EQ(names[0]->getName().hash(), kyString("tile_3_4_2").hash());
    ASSERT_EQ(names[1]->getName().length(), sizeof(zeroInside));
    EXPECT_EQ(std::memcmp(names[1]->getName().getString(), zeroInside, sizeof(zeroInside)), 0);
    EXPECT_EQ(names[1]->getName().getString()[sizeof(zeroInside)], 0);
    EXPECT_EQ(names[6]->getName(), kyString("made named"));

    const kyNameInterface copy(*names[0]);
    EXPECT_EQ(copy.getName(), kyString("tile_3_4_2"));
    names[2]->setName(kyString("SAME_LEN"));
    EXPECT_EQ(names[2]->getName(), kyString("SAME_LEN"));
    names[3]->setName(kyString("grows to a longer name"));
    EXPECT_EQ(names[3]->getName(), kyString("grows to a longer name"));
    names[3]->setName("g", 1);
    EXPECT_EQ(names[3]->getName(), kyString("g"));
    kyString interned("interned name");
    interned.makeUnique();
    EXPECT_TRUE(names[4]->getName() == interned);
    EXPECT_EQ(names[4]->getName().getUniqueID(), interned.getUniqueID());
    EXPECT_EQ(names[5]->getName().length(), large.size());
    names[0]->setName(nullptr, 0);
    EXPECT_FALSE(names[0]->hasName());

    names.clear();
    EXPECT_EQ(kyChunkPool::liveChunks(), before);
    EXPECT_EQ(copy.getName(), kyString("tile_3_4_2"));
}

TEST(kyChunkPool, LinksWithoutAWordGoBackWhereTheyCameFrom)
{
    // Links made with and without a pool, released on the making thread and
    // on another: a heap link goes to the heap (the sanitizer build reports
    // a bad free), a pool link counts its chunk down, and the chunks all go.
    const struct {
        const char* name;
        bool pooled;
        bool otherThread;
    } rows[] = {
        {"heap, same thread", false, false},
        {"heap, other thread", false, true},
        {"pool, same thread", true, false},
        {"pool, other thread", true, true},
    };
    for (const auto& row : rows) {
        const std::size_t before = kyChunkPool::liveChunks();
        std::vector<PoolTestBareItem> items(5000);
        auto list = std::make_unique<kyList<PoolTestBareItem>>();
        {
            kyChunkPool pool;
            kyChunkPool::Scope scope(row.pooled ? &pool : nullptr);
            for (PoolTestBareItem& item : items)
                list->append(&item);
        }
        int links = 0;
        for (kyListNode<PoolTestBareItem>* link = list->getFirstNode(); link; link = link->m_next, ++links) {
            EXPECT_EQ(kyChunkPool::holds(link), row.pooled) << row.name;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(link) % 8, 0u) << row.name;
        }
        EXPECT_EQ(links, 5000) << row.name;
        // 24-byte links: 5000 fill two chunks and part of a third.
        EXPECT_EQ(kyChunkPool::liveChunks() - before, row.pooled ? 2u : 0u) << row.name;
        if (row.otherThread)
            std::thread([&list] { list.reset(); }).join();
        else
            list.reset();
        EXPECT_EQ(kyChunkPool::liveChunks(), before) << row.name;
    }
}

TEST(kyChunkPool, HeapBlocksBesideChunksAreNeverTakenForPoolBlocks)
{
    // Heap blocks of many sizes made between chunks, before and after them
    // (some end a few bytes before a chunk starts or start just after one
    // ends): neither end of any is inside a live chunk, while every pool
    // block, to its last byte, is. After the chunks go, the heap's blocks,
    // which may now reuse their bytes, are still not taken for pool blocks.
    const std::size_t before = kyChunkPool::liveChunks();
    const std::size_t sizes[] = {8, 24, 40, 200, 4000, 30000, 65000, 70000, 200000};
    std::vector<std::vector<unsigned char>> heap;
    std::vector<std::unique_ptr<kyList<PoolTestBareItem>>> lists;
    PoolTestBareItem item{1};
    auto heapBlocksAreNotPoolBlocks = [&heap](const char* when) {
        for (const std::vector<unsigned char>& block : heap) {
            EXPECT_FALSE(kyChunkPool::holds(block.data())) << when << " " << block.size();
            EXPECT_FALSE(kyChunkPool::holds(block.data() + block.size() - 1)) << when << " " << block.size();
        }
    };
    {
        kyChunkPool pool;
        kyChunkPool::Scope scope(&pool);
        for (int round = 0; round < 6; ++round) {
            for (std::size_t size : sizes)
                heap.emplace_back(size);
            auto list = std::make_unique<kyList<PoolTestBareItem>>();
            for (int i = 0; i < 3000; ++i)
                list->append(&item);
            lists.push_back(std::move(list));
        }
    }
    EXPECT_GE(kyChunkPool::liveChunks() - before, 6u);
    for (const auto& list : lists)
        for (kyListNode<PoolTestBareItem>* link = list->getFirstNode(); link; link = link->m_next) {
            ASSERT_TRUE(kyChunkPool::holds(link));
            ASSERT_TRUE(kyChunkPool::holds(reinterpret_cast<unsigned char*>(link) + sizeof(*link) - 1));
        }
    heapBlocksAreNotPoolBlocks("beside live chunks");
    EXPECT_FALSE(kyChunkPool::holds(nullptr));
    EXPECT_FALSE(kyChunkPool::holds(reinterpret_cast<void*>(~std::uintptr_t(0) - 7)));

    lists.clear();
    EXPECT_EQ(kyChunkPool::liveChunks(), before);
    heap.clear();
    for (int round = 0; round < 4; ++round)
        for (std::size_t size : sizes)
            heap.emplace_back(size);
    heapBlocksAreNotPoolBlocks("after the chunks went");
}

TEST(kyChunkPool, ChunksMadeAndGoneOnManyThreadsKeepTheTableExact)
{
    // Threads each make lists under their own pool and release another
    // thread's while heap links are made and released around them: every
    // release finds its own kind (run under the thread sanitizer too).
    const std::size_t before = kyChunkPool::liveChunks();
    constexpr int kThreads = 4;
    std::vector<std::unique_ptr<kyList<PoolTestBareItem>>> made[kThreads];
    PoolTestBareItem item{1};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, &item, t] {
            for (int round = 0; round < 20; ++round) {
                auto pooled = std::make_unique<kyList<PoolTestBareItem>>();
                auto plain = std::make_unique<kyList<PoolTestBareItem>>();
                {
                    kyChunkPool pool;
                    kyChunkPool::Scope scope(&pool);
                    for (int i = 0; i < 500; ++i)
                        pooled->append(&item);
                }
                for (int i = 0; i < 500; ++i)
                    plain->append(&item);
                for (kyListNode<PoolTestBareItem>* link = plain->getFirstNode(); link; link = link->m_next)
                    if (kyChunkPool::holds(link))
                        ADD_FAILURE() << "a heap link taken for a pool block";
                made[t].push_back(std::move(pooled));
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] { made[(t + 1) % kThreads].clear(); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(kyChunkPool::liveChunks(), before);
}

/// An application's memory manager that counts the blocks it holds.
class PoolTestManager : public kyMemoryManagerInterface
{
public:
    void* allocate(unsigned long long size) override
    {
        void* p = std::malloc(size);
        m_live.insert(p);
        ++m_allocations;
        return p;
    }
    void* reallocate(void* p, unsigned long long size) override { return std::realloc(p, size); }
    void release(void* p) override
    {
        m_live.erase(p);
        std::free(p);
    }

    std::set<void*> m_live;
    int m_allocations = 0;
};

TEST(kyChunkPool, ChunksComeFromAnInstalledMemoryManagerAndGoBackToIt)
{
    // With an application's memory manager installed, new chunks are its
    // aligned blocks (the sanitizer build reports one freed the wrong way):
    // 40 chunks' worth of links, more than the reserve of emptied chunks
    // holds, so most are new; afterwards the manager holds at most the
    // reserve's 32.
    const std::size_t before = kyChunkPool::liveChunks();
    PoolTestManager manager;
    kyMemoryControl::setMemoryManager(&manager);
    {
        PoolTestBareItem item{1};
        kyList<PoolTestBareItem> list;
        {
            kyChunkPool pool;
            kyChunkPool::Scope scope(&pool);
            for (int i = 0; i < 40 * 2727; ++i)
                list.append(&item);
        }
        EXPECT_GE(manager.m_allocations, 8);
        EXPECT_TRUE(kyChunkPool::holds(list.getFirstNode()));
        EXPECT_TRUE(kyChunkPool::holds(list.getLastNode()));
        EXPECT_GE(kyChunkPool::liveChunks() - before, 40u);
    }
    EXPECT_EQ(kyChunkPool::liveChunks(), before);
    EXPECT_LE(manager.m_live.size(), 32u);
    kyMemoryControl::setMemoryManager(nullptr);
}

} // namespace
