/*
 * Checks a list of render stage records ordered by a floating point key, held as a tree with a
 * chain for records of equal key. Each record carries its recording number in the state index, so
 * a walk can be compared with an expected sequence of numbers. The tests compare random input with
 * a multimap, then cover removal and reuse, kept storage, and very long sorted input.
 */
#include "kyRenderStageList.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace {

/// The order a list gives, as the recording numbers kept in the state index.
std::vector<unsigned int> stageListOrder(kyRenderStageList& list, bool reversed)
{
    std::vector<unsigned int> order;
    list.forEach(reversed, [&](kyRenderStageRecord& record, const kyRenderStageList::Handle&) {
        order.push_back(record.m_stateIndex);
    });
    return order;
}

/// The oracle: keys descending (reversed: ascending), equal keys in
/// recording order either way.
std::vector<unsigned int> stageListExpected(const std::multimap<double, unsigned int>& oracle, bool reversed)
{
    std::vector<unsigned int> order;
    if (reversed) {
        for (const auto& entry : oracle)
            order.push_back(entry.second);
        return order;
    }
    // Walking the multimap backwards would also reverse equal keys. Each key's range is therefore
    // read forwards, and the iterator then skips the rest of that key.
    for (auto it = oracle.rbegin(); it != oracle.rend();) {
        const double key = it->first;
        const auto range = oracle.equal_range(key);
        for (auto same = range.first; same != range.second; ++same)
            order.push_back(same->second);
        while (it != oracle.rend() && it->first == key)
            ++it;
    }
    return order;
}

kyRenderStageRecord stageListRecord(unsigned int number)
{
    // The braces zero the other fields, so records differ only in their number.
    kyRenderStageRecord record{};
    record.m_stateIndex = number;
    return record;
}

TEST(kyRenderStageList, RandomKeysAgainstAMultimap)
{
    std::mt19937 random(22);
    for (int round = 0; round < 20; ++round) {
        kyRenderStageList list;
        std::multimap<double, unsigned int> oracle;
        // Few distinct keys in some rounds (long chains), many in others.
        std::uniform_int_distribution<int> key(0, round % 2 ? 8 : 100000);
        const unsigned int count = 1 + random() % 5000;
        for (unsigned int i = 0; i < count; ++i) {
            // Halves of integers are exact in a double, so equal draws give equal keys and really
            // share a chain.
            const double k = key(random) * 0.5;
            list.insert(k, stageListRecord(i));
            oracle.emplace(k, i);
        }
        SCOPED_TRACE(round);
        EXPECT_EQ(list.getSize(), count);
        EXPECT_EQ(stageListOrder(list, false), stageListExpected(oracle, false));
        EXPECT_EQ(stageListOrder(list, true), stageListExpected(oracle, true));
    }
}

TEST(kyRenderStageList, RemovedRecordsAreSkippedAndTheirSlotReused)
{
    kyRenderStageList list;
    const double keys[] = {5, 3, 8, 3, 5, 1, 3};
    for (unsigned int i = 0; i < 7; ++i)
        list.insert(keys[i], stageListRecord(i));
    // Remove every record of key 3 and the first of key 5.
    list.forEach(false, [&](kyRenderStageRecord& record, const kyRenderStageList::Handle& handle) {
        // Marking during the walk is allowed. Record 0 heads the chain of key 5, so this also
        // shows that record 4 behind it is still reached.
        if (record.m_stateIndex == 1 || record.m_stateIndex == 3 || record.m_stateIndex == 6 ||
            record.m_stateIndex == 0)
            list.markRemoved(handle);
    });
    EXPECT_EQ(list.getRemovedCount(), 4u);
    EXPECT_EQ(stageListOrder(list, false), (std::vector<unsigned int>{2, 4, 5}));
    // A new record of key 3 takes the removed tree item.
    list.insert(3, stageListRecord(9));
    // Reuse lowers the removed count from 4 to 3. Record 9 has key 3 and so comes between record 4
    // (key 5) and record 5 (key 1).
    EXPECT_EQ(list.getRemovedCount(), 3u);
    EXPECT_EQ(stageListOrder(list, false), (std::vector<unsigned int>{2, 4, 9, 5}));
    list.forEach(false, [&](kyRenderStageRecord&, const kyRenderStageList::Handle& handle) { list.markRemoved(handle); });
    // A list whose records are all marked removed counts as empty, even before clear.
    EXPECT_TRUE(list.isEmpty());

    list.clear();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(stageListOrder(list, false).empty());
    list.insert(1, stageListRecord(1));
    EXPECT_EQ(stageListOrder(list, true), (std::vector<unsigned int>{1}));
}

TEST(kyRenderStageList, StorageIsReservedOnceAndKeptOverClear)
{
    kyRenderStageList list;
    EXPECT_EQ(list.getTreeCapacity(), 0u);
    list.insert(1, stageListRecord(0));
    // The repeated key puts this record in a chain, so both storages are in use when their
    // capacities are checked.
    list.insert(1, stageListRecord(1));
    EXPECT_EQ(list.getTreeCapacity(), kyRenderStageList::RESERVED);
    EXPECT_EQ(list.getChainCapacity(), kyRenderStageList::RESERVED);
    // Keys 2 to 3000 join key 1, giving 3000 distinct keys that must still fit the first
    // reservation.
    for (unsigned int i = 0; i < 2999; ++i)
        list.insert(i + 2.0, stageListRecord(i));
    EXPECT_EQ(list.getTreeCapacity(), kyRenderStageList::RESERVED);
    list.clear();
    EXPECT_EQ(list.getTreeCapacity(), kyRenderStageList::RESERVED);
}

// Sorted keys are the worst case for a search tree: without balancing it degenerates into a single
// path a million items deep, where a recursive walk could exhaust the stack.
TEST(kyRenderStageList, AMillionSortedKeysWithoutRecursion)
{
    for (const bool ascending : {true, false}) {
        kyRenderStageList list;
        const unsigned int count = 1000000;
        for (unsigned int i = 0; i < count; ++i)
            list.insert(ascending ? i : count - i, stageListRecord(i));
        // The largest key comes first. It belongs to the last record when keys ascend and to
        // record 0 when they descend.
        unsigned int expected = ascending ? count - 1 : 0;
        bool inOrder = true;
        list.forEach(false, [&](kyRenderStageRecord& record, const kyRenderStageList::Handle&) {
            inOrder = inOrder && record.m_stateIndex == expected;
            // In the ascending case the last step wraps below zero, which is well defined for
            // unsigned and is not compared again.
            expected += ascending ? -1 : 1;
        });
        EXPECT_TRUE(inOrder) << ascending;
        EXPECT_EQ(list.getSize(), count);
    }
}

} // namespace
