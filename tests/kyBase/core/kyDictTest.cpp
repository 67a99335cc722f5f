#include <gtest/gtest.h>

#include "kyDict.h"
#include "kyRefDict.h"
#include "kyString.h"
#include "kyType.h"
#include "kyTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

typedef kyCompareInterface<unsigned int> UIntKey;
typedef kyCompareInterface<unsigned long long> U64Key;

/// A reference-counted item that counts its deaths and marks its clones.
class DictItem : public kyReference
{
public:
    explicit DictItem(int value, int* deaths = nullptr) : m_value(value), m_deaths(deaths) {}
    DictItem(const DictItem& other) : kyReference(other), m_value(other.m_value), m_deaths(other.m_deaths), m_clone(1) {}
    ~DictItem() override
    {
        if (m_deaths)
            ++*m_deaths;
    }
    kyReference* clone() const override { return new DictItem(*this); }

    int m_value;
    int* m_deaths;
    int m_clone = 0;
};

/// Counts the dictionary hooks.
class CountingDict : public kyDict<UIntKey, int>
{
public:
    using kyDict<UIntKey, int>::kyDict;
    int inserts = 0;
    int removes = 0;

protected:
    void onInsert(Entry*, int*) override { ++inserts; }
    void onRemove(Entry*, int*) override { ++removes; }
};

template <class K, class T>
std::vector<unsigned int> bucketHashes(const kyDict<K, T>& dict, unsigned int index)
{
    std::vector<unsigned int> out;
    for (auto* node = dict.getBucket(index)->getFirstNode(); node; node = node->m_next) {
        out.push_back(node->m_item->m_hash);
        EXPECT_EQ(node->m_sortValue, static_cast<double>(node->m_item->m_hash));
    }
    return out;
}

/// Two different kyStrings with the same hash, found by search.
std::pair<kyString, kyString> collidingStrings()
{
    std::unordered_map<unsigned int, std::string> seen;
    for (int i = 0; i < 2000000; ++i) {
        std::string text = "key" + std::to_string(i);
        unsigned int h = kyString(text.c_str()).hash();
        auto found = seen.find(h);
        if (found != seen.end())
            return {kyString(found->second.c_str()), kyString(text.c_str())};
        seen.emplace(h, text);
    }
    return {};
}

/// A key type like kyGUID: that brings its own hash().
struct FakeGUID
{
    unsigned int data[4];
    unsigned int hash() const { return data[0] ^ data[1] ^ data[2] ^ data[3]; }
    bool operator==(const FakeGUID& other) const
    {
        return data[0] == other.data[0] && data[1] == other.data[1] && data[2] == other.data[2] &&
               data[3] == other.data[3];
    }
};

/// A key type without hash(): enters through a traits specialisation.
struct Point
{
    int x, y;
};

} // namespace

template <>
struct kyDictKeyTraits<Point>
{
    static unsigned int hash(const Point& p) { return static_cast<unsigned int>(p.x * 31 + p.y); }
    static bool equal(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
};

namespace {

// ---------------------------------------------------------------------------
// Key hashes

TEST(kyDictKeys, StringHashIsTheCachedHash)
{
    kyString s("some text");
    EXPECT_EQ(kyDictKeyTraits<kyString>::hash(s), s.hash());
    EXPECT_TRUE(kyDictKeyTraits<kyString>::equal(s, kyString("some text")));
    EXPECT_FALSE(kyDictKeyTraits<kyString>::equal(s, kyString("other")));
}

TEST(kyDictKeys, ThirtyTwoBitKeysHashToTheirValue)
{
    EXPECT_EQ(UIntKey(0u).hash(), 0u);
    EXPECT_EQ(UIntKey(12345u).hash(), 12345u);
    EXPECT_EQ(UIntKey(0xffffffffu).hash(), 0xffffffffu);
    EXPECT_EQ(kyDictKeyTraits<UIntKey>::hash(UIntKey(77u)), 77u);
    EXPECT_EQ(kyDictKeyTraits<unsigned int>::hash(77u), 77u);
    EXPECT_TRUE(UIntKey(5u) == UIntKey(5u));
    EXPECT_FALSE(UIntKey(5u) == UIntKey(6u));
}

TEST(kyDictKeys, SixtyFourBitKeysHashToTheSumOfTheirHalves)
{
    EXPECT_EQ(U64Key(0x1234567800000001ull).hash(), 0x12345679u);
    EXPECT_EQ(U64Key(0x0000000100000002ull).hash(), 3u);
    EXPECT_EQ(U64Key(0x00000000ffffffffull).hash(), 0xffffffffu);
    // The sum wraps modulo 2^32.
    EXPECT_EQ(U64Key(0xffffffff00000002ull).hash(), 1u);
    EXPECT_EQ(U64Key(0xffffffffffffffffull).hash(), 0xfffffffeu);
    EXPECT_EQ(kyDictKeyTraits<unsigned long long>::hash(0x8000000080000001ull), 1u);
    EXPECT_EQ(kyCompareInterface<std::uint64_t>(0x0000000500000007ull).hash(), 12u);
    // Equal hashes, different values: not equal keys.
    EXPECT_FALSE(U64Key(0x0000000100000000ull) == U64Key(1ull));
}

TEST(kyDictKeys, InstanceKeysHashToLowBitsOfTheAddress)
{
    int object = 0;
    kyInstanceCompareInterface key(&object);
    EXPECT_EQ(key.getInstance(), &object);
    EXPECT_EQ(key.hash(), static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(&object)));
    EXPECT_TRUE(key == kyInstanceCompareInterface(&object));
    EXPECT_FALSE(key == kyInstanceCompareInterface(&key));
    kyInstanceCompareInterface own;
    EXPECT_EQ(own.getInstance(), &own);
    EXPECT_EQ(kyDictKeyTraits<int*>::hash(&object), key.hash());
}

TEST(kyDictKeys, TypeKeysHashToLowBitsOfTheRecordAddress)
{
    kyType* type = kyReference::getClassType();
    EXPECT_EQ(kyDictKeyTraits<kyType>::hash(*type), static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(type)));
    kyType copy(*type);
    EXPECT_TRUE(kyDictKeyTraits<kyType>::equal(*type, copy));  // copies share the name
}

// ---------------------------------------------------------------------------
// kyDict

TEST(kyDict, NewDictionary)
{
    kyDict<kyString, int> dict(10, false);
    EXPECT_EQ(dict.getSize(), 0u);
    EXPECT_EQ(dict.getHashSize(), 10u);
    EXPECT_FALSE(dict.getAutoGrow());
    EXPECT_FALSE(dict.getRecycleEntries());
    EXPECT_FALSE(dict.getNoCache());
    EXPECT_FALSE(dict.getBucketNodeRecycling());
    EXPECT_EQ(dict.getLastFound(), nullptr);
    EXPECT_EQ(dict.find("x"), nullptr);
    EXPECT_EQ(dict.remove("x"), nullptr);
}

TEST(kyDict, EnterAndFindStringKeys)
{
    int a = 1, b = 2;
    kyDict<kyString, int> dict(10, true);
    dict.enter("alpha", &a);
    dict.enter("beta", &b);
    EXPECT_EQ(dict.getSize(), 2u);
    EXPECT_EQ(dict.find("alpha"), &a);
    EXPECT_EQ(dict.find(kyString("beta")), &b);
    EXPECT_EQ(dict.find("gamma"), nullptr);
    EXPECT_EQ(dict.getLastFound()->getItem(), &b);
}

TEST(kyDict, GrowsFrom10To43On21stEntryAndTo175)
{
    std::vector<int> values(200);
    kyDict<UIntKey, int> dict(10, true);
    for (unsigned int i = 0; i < 20; ++i)
        dict.enter(UIntKey(i * 7919u), &values[i]);
    EXPECT_EQ(dict.getHashSize(), 10u);
    dict.enter(UIntKey(20 * 7919u), &values[20]);
    EXPECT_EQ(dict.getHashSize(), 43u);
    EXPECT_EQ(dict.getSize(), 21u);
    for (unsigned int i = 0; i <= 20; ++i)
        EXPECT_EQ(dict.find(UIntKey(i * 7919u)), &values[i]) << i;

    // 2 x 43 = 86 entries fit; the 87th grows the table to 175.
    for (unsigned int i = 21; i < 86; ++i)
        dict.enter(UIntKey(i * 7919u), &values[i]);
    EXPECT_EQ(dict.getHashSize(), 43u);
    dict.enter(UIntKey(86 * 7919u), &values[86]);
    EXPECT_EQ(dict.getHashSize(), 175u);
    for (unsigned int i = 0; i <= 86; ++i)
        EXPECT_EQ(dict.find(UIntKey(i * 7919u)), &values[i]) << i;
    for (unsigned int i = 87; i <= 200 - 1; ++i)
        dict.enter(UIntKey(i * 7919u), &values[i]);
    EXPECT_EQ(dict.getHashSize(), 175u);  // 350 would be needed for the next step
}

TEST(kyDict, GrowthWithStringKeysKeepsEveryKey)
{
    std::vector<int> values(1000);
    kyDict<kyString, int> dict(10, true);
    std::vector<unsigned int> sizes;
    for (int i = 0; i < 1000; ++i) {
        dict.enter(kyString(("name" + std::to_string(i)).c_str()), &values[i]);
        if (sizes.empty() || sizes.back() != dict.getHashSize())
            sizes.push_back(dict.getHashSize());
    }
    EXPECT_EQ(sizes, (std::vector<unsigned int>{10, 43, 175, 703}));
    dict.setNoCache(true);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(dict.find(kyString(("name" + std::to_string(i)).c_str())), &values[i]) << i;
}

TEST(kyDict, WithoutGrowthOneBucketHoldsEverythingSortedByHash)
{
    std::vector<int> values(50);
    kyDict<UIntKey, int> dict(1, false);
    for (unsigned int i = 0; i < 50; ++i)
        dict.enter(UIntKey((i * 37u) % 101u), &values[i]);
    EXPECT_EQ(dict.getHashSize(), 1u);
    std::vector<unsigned int> hashes = bucketHashes(dict, 0);
    ASSERT_EQ(hashes.size(), 50u);
    EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
    for (unsigned int i = 0; i < 50; ++i)
        EXPECT_EQ(dict.find(UIntKey((i * 37u) % 101u)), &values[i]);
}

TEST(kyDict, EntriesStandInAscendingHashOrderInsideBuckets)
{
    int v = 0;
    kyDict<UIntKey, int> dict(10, false);
    for (unsigned int h : {95u, 5u, 45u, 15u, 5u, 25u})
        dict.enter(UIntKey(h), &v);
    EXPECT_EQ(bucketHashes(dict, 5), (std::vector<unsigned int>{5, 5, 15, 25, 45, 95}));
}

TEST(kyDict, OneKeyEnteredTwiceIsSteppedThroughWithPrevious)
{
    int x = 1, y = 2;
    kyDict<kyString, int> dict(10, false);
    dict.enter("key", &x);
    dict.enter("key", &y);
    EXPECT_EQ(dict.getSize(), 2u);
    EXPECT_EQ(dict.getLastFound(), nullptr);  // the second entry had an equal hash
    EXPECT_EQ(dict.find("key"), &x);
    EXPECT_EQ(dict.find("key", &x), &y);
    EXPECT_EQ(dict.find("key", &y), nullptr);
    int z = 3;
    EXPECT_EQ(dict.find("key", &z), nullptr);
}

TEST(kyDict, FindWithPreviousVisitsEveryItemOfAKey)
{
    std::vector<int> values(6);
    kyDict<UIntKey, int> dict(3, false);
    // Key 7 three times, with other keys of the same bucket in between.
    dict.enter(UIntKey(7), &values[0]);
    dict.enter(UIntKey(1), &values[1]);
    dict.enter(UIntKey(7), &values[2]);
    dict.enter(UIntKey(4), &values[3]);
    dict.enter(UIntKey(7), &values[4]);
    std::vector<int*> seen;
    for (int* item = dict.find(UIntKey(7)); item; item = dict.find(UIntKey(7), item))
        seen.push_back(item);
    EXPECT_EQ(seen, (std::vector<int*>{&values[0], &values[2], &values[4]}));
}

TEST(kyDict, FindPassesOverNullItems)
{
    int x = 1;
    kyDict<UIntKey, int> dict(5, false);
    dict.setNoCache(true);
    dict.enter(UIntKey(3), nullptr);
    dict.enter(UIntKey(3), &x);
    EXPECT_EQ(dict.find(UIntKey(3)), &x);
    EXPECT_EQ(dict.find(UIntKey(3), &x), nullptr);
}

TEST(kyDict, EqualHashStringKeysEachFindTheirOwnItem)
{
    auto [first, second] = collidingStrings();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_EQ(first.hash(), second.hash());
    ASSERT_FALSE(first == second);

    int a = 1, b = 2;
    kyDict<kyString, int> dict(10, true);
    dict.enter(first, &a);
    EXPECT_EQ(dict.getLastFound()->getItem(), &a);
    dict.enter(second, &b);
    EXPECT_EQ(dict.getLastFound(), nullptr);  // the second entry does not become last found
    EXPECT_EQ(dict.find(first), &a);
    EXPECT_EQ(dict.find(second), &b);
    EXPECT_EQ(dict.find(first), &a);  // through the cache, which holds `second` now
    EXPECT_EQ(dict.find(first, &a), nullptr);
    EXPECT_EQ(dict.remove(second), &b);
    EXPECT_EQ(dict.find(second), nullptr);
    EXPECT_EQ(dict.find(first), &a);
}

TEST(kyDict, EqualHashIntegerKeysEachFindTheirOwnItem)
{
    int a = 1, b = 2, c = 3;
    kyDict<U64Key, int> dict(10, false);
    dict.enter(U64Key(0x0000000100000000ull), &a);  // hash 1
    dict.enter(U64Key(1ull), &b);                   // hash 1
    dict.enter(U64Key(0x0000000200000000ull - 1), &c);
    EXPECT_EQ(dict.getLastFound()->getItem(), &c);
    EXPECT_EQ(dict.find(U64Key(1ull)), &b);
    EXPECT_EQ(dict.find(U64Key(0x0000000100000000ull)), &a);
    EXPECT_EQ(dict.find(U64Key(0x0000000200000000ull - 1)), &c);
    EXPECT_EQ(dict.find(U64Key(0x0000000000000000ull)), nullptr);
    EXPECT_EQ(dict.find(U64Key(0x0000000100000001ull)), nullptr);
}

TEST(kyDict, LastFoundAndNoCache)
{
    int a = 1, b = 2;
    kyDict<UIntKey, int> dict(10, false);
    dict.enter(UIntKey(1), &a);
    EXPECT_EQ(dict.getLastFound()->getItem(), &a);
    dict.enter(UIntKey(2), &b);
    EXPECT_EQ(dict.getLastFound()->getItem(), &b);
    EXPECT_EQ(dict.find(UIntKey(1)), &a);
    EXPECT_EQ(dict.getLastFound()->getItem(), &a);
    dict.find(UIntKey(3));
    EXPECT_EQ(dict.getLastFound()->getItem(), &a);  // a miss leaves it
    dict.setNoCache(true);
    EXPECT_EQ(dict.getLastFound(), nullptr);
    EXPECT_EQ(dict.find(UIntKey(2)), &b);
    dict.enter(UIntKey(4), &a);
    EXPECT_EQ(dict.getLastFound(), nullptr);
    EXPECT_EQ(dict.remove(UIntKey(1)), &a);
    EXPECT_EQ(dict.getLastFound(), nullptr);
}

TEST(kyDict, RemovingLastFoundResetsIt)
{
    int a = 1;
    kyDict<UIntKey, int> dict(10, false);
    dict.enter(UIntKey(1), &a);
    EXPECT_NE(dict.getLastFound(), nullptr);
    EXPECT_EQ(dict.remove(UIntKey(1)), &a);
    EXPECT_EQ(dict.getLastFound(), nullptr);
    EXPECT_EQ(dict.find(UIntKey(1)), nullptr);
}

TEST(kyDict, RemoveMatchesKeyAndItem)
{
    int x = 1, y = 2, z = 3;
    kyDict<kyString, int> dict(10, false);
    dict.enter("key", &x);
    dict.enter("key", &y);
    dict.enter("other", &z);
    EXPECT_EQ(dict.remove("key", &z), nullptr);  // z is not stored under "key"
    EXPECT_EQ(dict.getSize(), 3u);
    EXPECT_EQ(dict.remove("absent"), nullptr);
    EXPECT_EQ(dict.getSize(), 3u);
    EXPECT_EQ(dict.remove("key", &y), &y);
    EXPECT_EQ(dict.find("key"), &x);
    EXPECT_EQ(dict.find("key", &x), nullptr);
    dict.enter("key", &y);
    EXPECT_EQ(dict.remove("key"), &x);  // the first in bucket order
    EXPECT_EQ(dict.find("key"), &y);
    EXPECT_EQ(dict.getSize(), 2u);
}

TEST(kyDict, FindOnEmptyDictionaryLeavesLastFound)
{
    kyDict<UIntKey, int> dict(10, false);
    EXPECT_EQ(dict.find(UIntKey(1)), nullptr);
    EXPECT_EQ(dict.getLastFound(), nullptr);
}

TEST(kyDict, ClearEmptiesAndRecycledEntriesAreReused)
{
    std::vector<int> values(10);
    kyDict<UIntKey, int> dict(10, false);
    dict.setRecycleEntries(true);
    for (unsigned int i = 0; i < 10; ++i)
        dict.enter(UIntKey(i), &values[i]);
    dict.clear();
    EXPECT_EQ(dict.getSize(), 0u);
    EXPECT_EQ(dict.getLastFound(), nullptr);
    for (unsigned int i = 0; i < 10; ++i)
        EXPECT_EQ(dict.find(UIntKey(i)), nullptr);
    EXPECT_EQ(dict.getPoolSize(), 10u);
    dict.enter(UIntKey(42), &values[0]);
    EXPECT_EQ(dict.getPoolSize(), 9u);
    EXPECT_EQ(dict.find(UIntKey(42)), &values[0]);
    EXPECT_EQ(dict.remove(UIntKey(42)), &values[0]);
    EXPECT_EQ(dict.getPoolSize(), 10u);
}

TEST(kyDict, ClearWithoutRecyclingDeletesEntries)
{
    int v = 0;
    kyDict<kyString, int> dict(10, true);
    for (int i = 0; i < 100; ++i)
        dict.enter(kyString(std::to_string(i).c_str()), &v);
    dict.clear();
    EXPECT_EQ(dict.getSize(), 0u);
    EXPECT_EQ(dict.getPoolSize(), 0u);
    dict.enter("again", &v);
    EXPECT_EQ(dict.find("again"), &v);
}

TEST(kyDict, SteadyInsertRemoveCyclesReuseEntriesAndNodes)
{
    std::vector<int> values(8);
    kyDict<UIntKey, int> dict(16, false);
    dict.setRecycleEntries(true);
    dict.setBucketNodeRecycling(true);
    EXPECT_TRUE(dict.getBucket(0)->getNodeRecycling());
    for (int round = 0; round < 100; ++round) {
        for (unsigned int i = 0; i < 8; ++i)
            dict.enter(UIntKey(i + round), &values[i]);
        for (unsigned int i = 0; i < 8; ++i)
            EXPECT_EQ(dict.remove(UIntKey(i + round)), &values[i]);
    }
    EXPECT_EQ(dict.getSize(), 0u);
    EXPECT_EQ(dict.getPoolSize(), 8u);  // never more entries than were live at once
}

TEST(kyDict, HooksSeeEveryEntryIncludingGrowthMoves)
{
    std::vector<int> values(21);
    CountingDict dict(10, true);
    for (unsigned int i = 0; i < 20; ++i)
        dict.enter(UIntKey(i), &values[i]);
    EXPECT_EQ(dict.inserts, 20);
    EXPECT_EQ(dict.removes, 0);
    dict.enter(UIntKey(20), &values[20]);  // growth: 20 moves in, 20 out, then the new one
    EXPECT_EQ(dict.inserts, 41);
    EXPECT_EQ(dict.removes, 20);
    dict.remove(UIntKey(3));
    EXPECT_EQ(dict.removes, 21);
    dict.clear();
    EXPECT_EQ(dict.removes, 41);
}

/// Throws from onInsert once the countdown reaches zero.
class ThrowingDict : public kyDict<UIntKey, int>
{
public:
    using kyDict<UIntKey, int>::kyDict;
    int countdown = -1;

protected:
    void onInsert(Entry*, int*) override
    {
        if (countdown >= 0 && countdown-- == 0)
            throw std::runtime_error("hook");
    }
};

TEST(kyDict, FailedEnterLeavesTheDictionaryAsItWas)
{
    std::vector<int> values(21);
    ThrowingDict dict(10, true);
    for (unsigned int i = 0; i < 20; ++i)
        dict.enter(UIntKey(i), &values[i]);
    // The 21st entry grows the table; the hook fails while entries move.
    dict.countdown = 7;
    EXPECT_THROW(dict.enter(UIntKey(20), &values[20]), std::runtime_error);
    EXPECT_EQ(dict.getSize(), 20u);
    EXPECT_EQ(dict.getHashSize(), 10u);
    for (unsigned int i = 0; i < 20; ++i)
        EXPECT_EQ(dict.find(UIntKey(i)), &values[i]);
    // The hook fails for the new entry itself, after the growth.
    dict.countdown = 20;
    EXPECT_THROW(dict.enter(UIntKey(20), &values[20]), std::runtime_error);
    EXPECT_EQ(dict.getSize(), 20u);
    EXPECT_EQ(dict.getHashSize(), 43u);
    EXPECT_EQ(dict.find(UIntKey(20)), nullptr);
    dict.countdown = -1;
    dict.enter(UIntKey(20), &values[20]);
    for (unsigned int i = 0; i <= 20; ++i)
        EXPECT_EQ(dict.find(UIntKey(i)), &values[i]);
}

TEST(kyDict, ZeroBucketsWithoutGrowthDoesNotDivideByZero)
{
    std::vector<int> values(100);
    kyDict<UIntKey, int> dict(0, false);
    EXPECT_EQ(dict.getHashSize(), 0u);
    EXPECT_EQ(dict.getBucket(0), nullptr);
    EXPECT_EQ(dict.find(UIntKey(1)), nullptr);
    EXPECT_EQ(dict.remove(UIntKey(1)), nullptr);
    kyDictIterator<UIntKey, int> empty(dict);
    EXPECT_EQ(empty.next(), nullptr);
    dict.clear();

    // The first enter takes the first growth step, 4 x 0 + 3 buckets, and
    // without growth the table stays at that size.
    dict.enter(UIntKey(1), &values[1]);
    EXPECT_EQ(dict.getHashSize(), 3u);
    EXPECT_EQ(dict.find(UIntKey(1)), &values[1]);
    for (unsigned int i = 2; i < 100; ++i)
        dict.enter(UIntKey(i), &values[i]);
    EXPECT_EQ(dict.getHashSize(), 3u);
    for (unsigned int i = 1; i < 100; ++i)
        EXPECT_EQ(dict.find(UIntKey(i)), &values[i]);
    EXPECT_EQ(dict.remove(UIntKey(50)), &values[50]);
    EXPECT_EQ(dict.getSize(), 98u);
}

TEST(kyDict, ZeroBucketsWithGrowthGrowsFromThree)
{
    std::vector<int> values(20);
    kyDict<kyString, int> dict(0, true);
    dict.enter("a", &values[0]);
    EXPECT_EQ(dict.getHashSize(), 3u);
    for (int i = 1; i < 7; ++i)
        dict.enter(kyString(std::to_string(i).c_str()), &values[i]);
    EXPECT_EQ(dict.getHashSize(), 15u);  // the 7th entry: 6 >= 2 x 3
    EXPECT_EQ(dict.find("a"), &values[0]);
}

TEST(kyDict, CopyOfPlainDictionarySharesItems)
{
    int a = 1, b = 2;
    kyDict<kyString, int> dict(7, true);
    dict.setRecycleEntries(true);
    dict.enter("a", &a);
    dict.enter("b", &b);
    kyDict<kyString, int> copy(dict);
    EXPECT_EQ(copy.getSize(), 2u);
    EXPECT_EQ(copy.getHashSize(), 7u);
    EXPECT_FALSE(copy.getAutoGrow());
    EXPECT_FALSE(copy.getRecycleEntries());
    EXPECT_EQ(copy.getLastFound(), nullptr);
    EXPECT_EQ(copy.find("a"), &a);
    EXPECT_EQ(copy.find("b"), &b);
    copy.remove("a");
    EXPECT_EQ(dict.find("a"), &a);

    kyDict<kyString, int> assigned(3, false);
    assigned.enter("c", &a);
    assigned = dict;
    EXPECT_EQ(assigned.getHashSize(), 7u);
    EXPECT_EQ(assigned.find("c"), nullptr);
    EXPECT_EQ(assigned.find("b"), &b);
}

TEST(kyDict, CustomKeyTypesEnterThroughTheHashHook)
{
    int a = 1, b = 2;
    kyDict<FakeGUID, int> guids(10, true);
    FakeGUID g1{{1, 2, 3, 4}}, g2{{4, 3, 2, 1}};  // same hash, different GUIDs
    guids.enter(g1, &a);
    guids.enter(g2, &b);
    EXPECT_EQ(guids.find(g1), &a);
    EXPECT_EQ(guids.find(g2), &b);

    kyDict<Point, int> points(10, true);
    points.enter(Point{1, 2}, &a);
    points.enter(Point{2, 1}, &b);
    EXPECT_EQ(points.find(Point{1, 2}), &a);
    EXPECT_EQ(points.find(Point{2, 1}), &b);
    EXPECT_EQ(points.find(Point{0, 0}), nullptr);
}

TEST(kyDict, PointerAndInstanceKeys)
{
    int objects[50];
    kyDict<kyInstanceCompareInterface, int> byInstance(10, true);
    kyDict<const int*, int> byPointer(10, true);
    for (int& o : objects) {
        byInstance.enter(kyInstanceCompareInterface(&o), &o);
        byPointer.enter(&o, &o);
    }
    for (int& o : objects) {
        EXPECT_EQ(byInstance.find(kyInstanceCompareInterface(&o)), &o);
        EXPECT_EQ(byPointer.find(&o), &o);
    }
    int other;
    EXPECT_EQ(byInstance.find(kyInstanceCompareInterface(&other)), nullptr);
}

TEST(kyDict, TypeKeys)
{
    int a = 1, b = 2;
    kyDict<kyType, int> dict(10, true);
    dict.enter(*kyReference::getClassType(), &a);
    dict.enter(*kyString::getClassType(), &b);
    EXPECT_EQ(dict.find(*kyReference::getClassType()), &a);
    EXPECT_EQ(dict.find(*kyString::getClassType()), &b);
}

// ---------------------------------------------------------------------------
// kyDictIterator

TEST(kyDictIterator, VisitsEveryEntryOnceInBucketThenHashOrder)
{
    std::vector<int> values(300);
    kyDict<UIntKey, int> dict(10, true);
    for (unsigned int i = 0; i < 300; ++i)
        dict.enter(UIntKey(i * 2654435761u), &values[i]);
    kyDictIterator<UIntKey, int> it(dict);
    std::set<int*> seen;
    long long lastBucket = -1;
    unsigned int lastHash = 0;
    while (auto* entry = it.next()) {
        EXPECT_TRUE(seen.insert(entry->getItem()).second);
        long long bucket = entry->getHash() % dict.getHashSize();
        EXPECT_GE(bucket, lastBucket);
        if (bucket == lastBucket) {
            EXPECT_GE(entry->getHash(), lastHash);
        }
        lastBucket = bucket;
        lastHash = entry->getHash();
    }
    EXPECT_EQ(seen.size(), 300u);
    EXPECT_EQ(it.getReturned(), 300u);
    EXPECT_EQ(it.next(), nullptr);
    it.reset();
    EXPECT_NE(it.next(), nullptr);
}

TEST(kyDictIterator, EmptyDictionary)
{
    kyDict<kyString, int> dict(10, false);
    kyDictIterator<kyString, int> it(dict);
    EXPECT_EQ(it.next(), nullptr);
}

// ---------------------------------------------------------------------------
// kyRefDict

TEST(kyRefDict, TakesAndReleasesReferences)
{
    int deaths = 0;
    auto* a = new DictItem(1, &deaths);
    {
        kyRefDict<kyString, DictItem> dict(100, false);
        dict.enter("a", a);
        dict.enter("again", a);
        EXPECT_EQ(a->getRef(), 2u);
        EXPECT_EQ(dict.remove("again"), a);
        EXPECT_EQ(a->getRef(), 1u);
        dict.enter("null", nullptr);
        EXPECT_EQ(dict.getSize(), 2u);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(kyRefDict, RemoveDeletesOnlyReferenceUnlessKeepLastRemoved)
{
    int deaths = 0;
    kyRefDict<UIntKey, DictItem> dict(1, true);
    dict.enter(UIntKey(1), new DictItem(1, &deaths));
    dict.remove(UIntKey(1));
    EXPECT_EQ(deaths, 1);

    dict.setKeepLastRemoved(true);
    auto* b = new DictItem(2, &deaths);
    auto* c = new DictItem(3, &deaths);
    dict.enter(UIntKey(2), b);
    dict.enter(UIntKey(3), c);
    EXPECT_EQ(dict.remove(UIntKey(2)), b);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(b->m_value, 2);
    EXPECT_EQ(dict.getLastRemoved(), b);
    EXPECT_EQ(dict.remove(UIntKey(3)), c);
    EXPECT_EQ(deaths, 2);
    dict.clear();
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(dict.getLastRemoved(), nullptr);
}

TEST(kyRefDict, GrowthKeepsCountsAndLastRemoved)
{
    int deaths = 0;
    kyRefDict<UIntKey, DictItem> dict(1, true);
    dict.setKeepLastRemoved(true);
    std::vector<DictItem*> items;
    dict.enter(UIntKey(1000), new DictItem(1000, &deaths));
    DictItem* removed = dict.remove(UIntKey(1000));
    for (unsigned int i = 0; i < 200; ++i) {
        items.push_back(new DictItem(static_cast<int>(i), &deaths));
        dict.enter(UIntKey(i), items.back());
    }
    EXPECT_EQ(dict.getHashSize(), 127u);  // 1 -> 7 -> 31 -> 127
    EXPECT_EQ(deaths, 0);
    for (unsigned int i = 0; i < 200; ++i) {
        EXPECT_EQ(items[i]->getRef(), 1u);
        EXPECT_EQ(dict.find(UIntKey(i)), items[i]);
    }
    // Growth moves are not removals: the removed item is still the one held.
    EXPECT_EQ(dict.getLastRemoved(), removed);
    EXPECT_EQ(removed->m_value, 1000);
}

TEST(kyRefDict, CopyClonesDeepCopyItemsAndSharesOthers)
{
    int deaths = 0;
    auto* deep = new DictItem(1, &deaths);  // copy mode 0
    auto* shared = new DictItem(2, &deaths);
    shared->setCopyMode(1);
    kyRefDict<kyString, DictItem> dict(10, true);
    dict.setRecycleEntries(true);
    dict.setKeepLastRemoved(true);
    dict.enter("deep", deep);
    dict.enter("shared", shared);
    {
        kyRefDict<kyString, DictItem> copy(dict);
        EXPECT_EQ(copy.getSize(), 2u);
        DictItem* deepCopy = copy.find("deep");
        ASSERT_NE(deepCopy, nullptr);
        EXPECT_NE(deepCopy, deep);
        EXPECT_EQ(deepCopy->m_clone, 1);
        EXPECT_EQ(deepCopy->getRef(), 1u);
        EXPECT_EQ(copy.find("shared"), shared);
        EXPECT_EQ(shared->getRef(), 2u);
        EXPECT_EQ(deep->getRef(), 1u);
        EXPECT_FALSE(copy.getAutoGrow());
        EXPECT_FALSE(copy.getRecycleEntries());
        EXPECT_FALSE(copy.getKeepLastRemoved());
        EXPECT_EQ(copy.getLastRemoved(), nullptr);
    }
    EXPECT_EQ(deaths, 1);  // the clone went with the copy
    EXPECT_EQ(shared->getRef(), 1u);
}

TEST(kyRefDict, AssignmentCopiesAndTakesOverLastRemoved)
{
    int deaths = 0;
    auto* shared = new DictItem(1, &deaths);
    shared->setCopyMode(1);
    auto* gone = new DictItem(2, &deaths);
    gone->setCopyMode(1);
    kyRefDict<kyString, DictItem> source(10, true);
    source.setKeepLastRemoved(true);
    source.enter("shared", shared);
    source.enter("gone", gone);
    source.remove("gone");

    kyRefDict<kyString, DictItem> target(3, false);
    target.enter("old", new DictItem(3, &deaths));
    target = source;
    EXPECT_EQ(deaths, 1);  // "old" released
    EXPECT_EQ(target.getHashSize(), 10u);
    EXPECT_EQ(target.getSize(), 1u);
    EXPECT_EQ(target.find("shared"), shared);
    EXPECT_EQ(target.find("old"), nullptr);
    EXPECT_EQ(target.getLastRemoved(), gone);
    EXPECT_TRUE(target.getKeepLastRemoved());
    EXPECT_FALSE(target.getAutoGrow());  // the assigned dictionary keeps its own flags
    EXPECT_EQ(gone->getRef(), 2u);
    const auto& self = target;  // assigned through a reference: clang warns on a literal x = x
    target = self;
    EXPECT_EQ(target.getSize(), 1u);
}

TEST(kyRefDict, AssignmentBetweenEqualSizesReplacesEntries)
{
    int deaths = 0;
    kyRefDict<UIntKey, DictItem> a(5, false), b(5, false);
    auto* x = new DictItem(1, &deaths);
    x->setCopyMode(1);
    a.enter(UIntKey(1), x);
    b.enter(UIntKey(2), new DictItem(2, &deaths));
    b = a;
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(b.find(UIntKey(1)), x);
    EXPECT_EQ(b.find(UIntKey(2)), nullptr);
    EXPECT_EQ(x->getRef(), 2u);
}

TEST(kyRefDict, SetCopyModeReachesEveryItem)
{
    kyRefDict<UIntKey, DictItem> dict(4, true);
    std::vector<DictItem*> items;
    for (unsigned int i = 0; i < 30; ++i) {
        items.push_back(new DictItem(static_cast<int>(i)));
        dict.enter(UIntKey(i), items.back());
    }
    dict.enter(UIntKey(99), nullptr);
    dict.setCopyMode(3);
    for (DictItem* item : items)
        EXPECT_EQ(item->getCopyMode(), 3u);
}

TEST(kyRefDict, UsableThroughBasePointer)
{
    int deaths = 0;
    kyDict<UIntKey, DictItem>* dict = new kyRefDict<UIntKey, DictItem>(10, true);
    dict->enter(UIntKey(1), new DictItem(1, &deaths));
    dict->enter(UIntKey(2), new DictItem(2, &deaths));
    dict->clear();
    EXPECT_EQ(deaths, 2);
    dict->enter(UIntKey(3), new DictItem(3, &deaths));
    delete dict;
    EXPECT_EQ(deaths, 3);
}

TEST(kyRefDict, RecycledEntriesDropTheirItem)
{
    int deaths = 0;
    kyRefDict<kyString, DictItem> dict(10, true);
    dict.setRecycleEntries(true);
    dict.enter("a", new DictItem(1, &deaths));
    dict.remove("a");
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(dict.getPoolSize(), 1u);
    auto* b = new DictItem(2, &deaths);
    dict.enter("b", b);
    EXPECT_EQ(dict.getPoolSize(), 0u);
    EXPECT_EQ(dict.find("b"), b);
    EXPECT_EQ(dict.find("a"), nullptr);
}

// ---------------------------------------------------------------------------
// Clearing large tables

/// Logs the items in the order the hooks see them leave. An item listed in
/// alsoRemove takes the entry under its key out of the dictionary while it
/// leaves, as an item's destructor might.
class RemovalLogDict : public kyDict<UIntKey, int>
{
public:
    using kyDict<UIntKey, int>::kyDict;
    std::vector<int*> removed;
    std::map<int*, unsigned int> alsoRemove;

protected:
    void onRemove(Entry*, int* item) override
    {
        removed.push_back(item);
        auto found = alsoRemove.find(item);
        if (found != alsoRemove.end()) {
            const unsigned int key = found->second;
            alsoRemove.erase(found);
            remove(UIntKey(key));
        }
    }
};

struct ClearOrderCase : kyTestSupport::NamedRow
{
    unsigned int hashSize;
    bool autoGrow;
    unsigned int count;
    unsigned int keyStep;   // keys are i * keyStep
    unsigned int removeEvery; // every n-th item removes another key as it leaves (0: none)
};

const ClearOrderCase kClearOrderCases[] = {
    {{"GrownShortChains"}, 10, true, 5000, 2654435761u, 0},
    {{"FixedChainsLongerThanAWindow"}, 3, false, 3000, 1, 0},
    {{"FixedManyMediumChains"}, 257, false, 4000, 7, 0},
    {{"GrownRemovingOthersWhileClearing"}, 10, true, 5000, 2654435761u, 3},
    {{"FixedRemovingOthersWhileClearing"}, 5, false, 3000, 1, 2},
};

class kyDictClearOrder : public testing::TestWithParam<ClearOrderCase>
{
};

TEST_P(kyDictClearOrder, ItemsLeaveInIterationOrder)
{
    // Large tables are cleared in windows gathered ahead of the clearing; the
    // hooks must still see the items leave bucket by bucket, chain by chain,
    // and items removed by a hook meanwhile leave then, once.
    const ClearOrderCase& c = GetParam();
    std::vector<int> values(c.count);
    std::map<int*, unsigned int> keyOf;
    std::map<unsigned int, int*> itemOf;
    RemovalLogDict dict(c.hashSize, c.autoGrow);
    for (unsigned int i = 0; i < c.count; ++i) {
        const unsigned int key = i * c.keyStep;
        dict.enter(UIntKey(key), &values[i]);
        keyOf[&values[i]] = key;
        itemOf[key] = &values[i];
    }
    ASSERT_EQ(dict.getSize(), c.count);
    dict.removed.clear(); // growth moves pass the hooks too
    if (c.removeEvery != 0) {
        for (unsigned int i = 0; i < c.count; i += c.removeEvery)
            dict.alsoRemove[&values[i]] = keyOf[&values[(i + 7 * c.count / 10) % c.count]];
    }

    // The order the walk gives: iteration order, with each hook's removal in between.
    std::vector<int*> expected;
    std::set<int*> gone;
    std::map<int*, unsigned int> pending = dict.alsoRemove;
    std::function<void(int*)> leave = [&](int* item) {
        if (!gone.insert(item).second)
            return;
        expected.push_back(item);
        auto found = pending.find(item);
        if (found != pending.end()) {
            int* other = itemOf[found->second];
            pending.erase(found);
            leave(other);
        }
    };
    kyDictIterator<UIntKey, int> it(dict);
    while (auto* entry = it.next())
        leave(entry->getItem());
    ASSERT_EQ(expected.size(), c.count);

    dict.clear();
    EXPECT_EQ(dict.getSize(), 0u);
    EXPECT_EQ(dict.removed, expected);
    kyDictIterator<UIntKey, int> after(dict);
    EXPECT_EQ(after.next(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(kyDict, kyDictClearOrder, testing::ValuesIn(kClearOrderCases), kyTestSupport::RowName());

// ---------------------------------------------------------------------------
// Growth, the lookup index and shared entry allocations

/// Every linked entry of a dictionary with the node that links it.
template <class K, class T>
std::set<std::pair<const void*, const void*>> linkedEntries(const kyDict<K, T>& dict)
{
    std::set<std::pair<const void*, const void*>> out;
    for (unsigned int b = 0; b < dict.getHashSize(); ++b) {
        for (auto* node = dict.getBucket(b)->getFirstNode(); node; node = node->m_next)
            out.emplace(node->m_item, node);
    }
    return out;
}

/// Texts whose stored kyString hashes collide in groups (names that differ
/// in their digits often share a hash), plus texts that collide with none.
std::vector<std::string> collidingTexts(unsigned int groups, unsigned int perGroup, unsigned int singles)
{
    std::map<unsigned int, std::vector<std::string>> byHash;
    for (int i = 0; i < 20000; ++i) {
        std::string text = "attribute/" + std::to_string(i);
        byHash[kyString(text.c_str()).hash()].push_back(text);
    }
    std::vector<std::string> out;
    std::set<unsigned int> used;
    for (auto& [hash, texts] : byHash) {
        if (texts.size() >= perGroup && used.size() < groups) {
            out.insert(out.end(), texts.begin(), texts.begin() + perGroup);
            used.insert(hash);
        }
    }
    for (int i = 0; used.size() < groups + singles; ++i) {
        std::string text = "solo/" + std::to_string(i);
        if (used.insert(kyString(text.c_str()).hash()).second)
            out.push_back(text);
    }
    return out;
}

/// The entries in iteration order: key text, item and hash.
template <class T>
std::vector<std::tuple<std::string, T*, unsigned int>> iterationOrder(const kyDict<kyString, T>& dict)
{
    std::vector<std::tuple<std::string, T*, unsigned int>> out;
    kyDictIterator<kyString, T> it(dict);
    while (auto* entry = it.next())
        out.emplace_back(entry->getKey().getString(), entry->getItem(), entry->getHash());
    return out;
}

TEST(kyDictGrowth, GrownDictionaryIteratesLikeOneBuiltAtItsFinalSize)
{
    // Colliding texts, each entered twice, so that runs of equal hashes and
    // repeated keys cross every growth step.
    const std::vector<std::string> texts = collidingTexts(40, 5, 200);
    std::vector<int> values(2 * texts.size());
    kyDict<kyString, int> grown(10, true);
    for (std::size_t i = 0; i < values.size(); ++i)
        grown.enter(texts[i % texts.size()].c_str(), &values[i]);
    ASSERT_GT(grown.getHashSize(), 175u);

    kyDict<kyString, int> built(grown.getHashSize(), false);
    for (std::size_t i = 0; i < values.size(); ++i)
        built.enter(texts[i % texts.size()].c_str(), &values[i]);
    EXPECT_EQ(iterationOrder(grown), iterationOrder(built));
    for (unsigned int b = 0; b < grown.getHashSize(); ++b)
        EXPECT_EQ(bucketHashes(grown, b), bucketHashes(built, b)) << "bucket " << b;
    // The last entry had a new hash or not in both alike.
    EXPECT_EQ(grown.getLastFound() == nullptr, built.getLastFound() == nullptr);
}

TEST(kyDictGrowth, BucketsFedByManyOldBucketsKeepHashAndEntryOrder)
{
    // Growth walks several old chains side by side. Keys b + j * 703 share
    // one bucket of the final 703 but lie in many buckets of the tables
    // before it, so each final bucket is fed from many old chains, out of
    // hash order; every key is entered twice, so runs of equal hashes must
    // keep their entry order too.
    std::vector<unsigned int> keys;
    for (unsigned int j = 50; j-- > 0;) {
        for (unsigned int b = 0; b < 10; ++b)
            keys.push_back(b * 37 + j * 703);
    }
    std::vector<int> values(2 * keys.size());
    kyDict<UIntKey, int> grown(10, true);
    for (std::size_t i = 0; i < values.size(); ++i)
        grown.enter(UIntKey(keys[i % keys.size()]), &values[i]);
    ASSERT_EQ(grown.getHashSize(), 703u);

    kyDict<UIntKey, int> built(703, false);
    for (std::size_t i = 0; i < values.size(); ++i)
        built.enter(UIntKey(keys[i % keys.size()]), &values[i]);
    auto items = [](const kyDict<UIntKey, int>& dict) {
        std::vector<int*> out;
        kyDictIterator<UIntKey, int> it(dict);
        while (auto* entry = it.next())
            out.push_back(entry->getItem());
        return out;
    };
    EXPECT_EQ(items(grown), items(built));
    for (unsigned int b = 0; b < 703; ++b)
        EXPECT_EQ(bucketHashes(grown, b), bucketHashes(built, b)) << "bucket " << b;
}

TEST(kyDictGrowth, MovesEntriesAndNodesWithoutCopyingThem)
{
    std::vector<int> values(87);
    kyDict<kyString, int> dict(10, true);
    std::vector<kyString> keys;
    for (int i = 0; i < 87; ++i)
        keys.emplace_back(("key" + std::to_string(i)).c_str());
    for (int i = 0; i < 86; ++i)
        dict.enter(keys[i], &values[i]);
    ASSERT_EQ(dict.getHashSize(), 43u);

    // The 87th entry moves 86 entries into 175 buckets: every entry and
    // every node stays where it was, the new entry is the only new one.
    std::set<std::pair<const void*, const void*>> before = linkedEntries(dict);
    dict.enter(keys[86], &values[86]);
    EXPECT_EQ(dict.getHashSize(), 175u);
    std::set<std::pair<const void*, const void*>> after = linkedEntries(dict);
    ASSERT_EQ(after.size(), 87u);
    for (const auto& linked : before)
        EXPECT_EQ(after.count(linked), 1u);
    for (int i = 0; i < 87; ++i)
        EXPECT_EQ(dict.find(keys[i]), &values[i]) << i;
}

TEST(kyDictGrowth, RecycledEntriesStayPooledThroughGrowth)
{
    std::vector<int> values(40);
    kyDict<UIntKey, int> dict(10, true);
    dict.setRecycleEntries(true);
    for (unsigned int i = 0; i < 5; ++i)
        dict.enter(UIntKey(1000 + i), &values[i]);
    for (unsigned int i = 0; i < 5; ++i)
        dict.remove(UIntKey(1000 + i));
    ASSERT_EQ(dict.getPoolSize(), 5u);
    for (unsigned int i = 0; i < 40; ++i)
        dict.enter(UIntKey(i), &values[i]);
    EXPECT_EQ(dict.getHashSize(), 43u);
    EXPECT_EQ(dict.getPoolSize(), 0u); // the pool served the first five; growth took none
    for (unsigned int i = 0; i < 40; ++i)
        EXPECT_EQ(dict.find(UIntKey(i)), &values[i]);
}

TEST(kyDictIndex, InternedAndOrdinaryKeysFindEachOther)
{
    std::vector<int> values(50);
    kyDict<kyString, int> dict(10, true);
    for (int i = 0; i < 50; ++i) {
        kyString key(("name" + std::to_string(i)).c_str());
        if (i % 2)
            key.makeUnique();
        dict.enter(key, &values[i]);
    }
    dict.setNoCache(true);
    for (int i = 0; i < 50; ++i) {
        kyString ordinary(("name" + std::to_string(i)).c_str());
        kyString interned(ordinary);
        interned.makeUnique();
        EXPECT_EQ(dict.find(ordinary), &values[i]) << i;
        EXPECT_EQ(dict.find(interned), &values[i]) << i;
    }
    EXPECT_EQ(dict.find(kyString("name50")), nullptr);
    EXPECT_EQ(dict.find(kyString()), nullptr);
}

TEST(kyDictIndex, EmptyAndZeroLeadingKeysMatchLikeTheWalk)
{
    // A string whose text starts with a zero byte equals the empty string;
    // the dictionary still tells them apart by their stored hashes.
    int a = 1, b = 2;
    kyDict<kyString, int> dict(1, false);
    for (int i = 0; i < 20; ++i)
        dict.enter(kyString(("filler" + std::to_string(i)).c_str()), nullptr);
    dict.enter(kyString(), &a);
    const char zeroLed[] = {0, 'x'};
    dict.enter(kyString(zeroLed, 2), &b);
    dict.setNoCache(true);
    EXPECT_EQ(dict.find(kyString()), &a);
    EXPECT_EQ(dict.find(kyString(zeroLed, 2)), &b);
    EXPECT_EQ(dict.find(kyString("x")), nullptr);
}

// A model of the dictionary's answers, checked against a dictionary through
// thousands of random operations on keys whose stored hashes collide: find
// with and without previous, removal by key and by item, null items, the
// last-found cache, clearing, and the iteration order, which the model
// derives from the bucket rule (bucket, then hash, then entry order).

struct ModelCase
{
    const char* name;
    unsigned int hashSize;
    bool autoGrow;
    bool noCache;
    bool recycle;
    bool toggleGrowth; // switch automatic growth over halfway through
};

const ModelCase kModelCases[] = {
    {"Growing", 10, true, false, false, false},
    {"GrowingRecyclingNoCache", 10, true, true, true, false},
    {"FixedOneBucket", 1, false, false, false, false},
    {"FixedSeventeenRecycling", 17, false, false, true, false},
    {"FixedThenGrowing", 3, false, false, false, true},
    {"GrowingThenFixed", 10, true, false, true, true},
};

struct ModelEntry
{
    std::string key;
    int* item;
    unsigned int hash;
    unsigned long seq;
};

class Model
{
public:
    explicit Model(bool noCache) : m_noCache(noCache) {}

    void enter(const std::string& key, int* item)
    {
        const unsigned int hash = kyString(key.c_str()).hash();
        bool equalHash = false;
        for (const ModelEntry& e : m_entries)
            equalHash |= e.hash == hash;
        m_entries.push_back({key, item, hash, m_seq++});
        if (equalHash)
            m_lastFound = -1;
        else if (!m_noCache)
            m_lastFound = static_cast<long>(m_entries.back().seq);
    }
    int* find(const std::string& key, int* previous)
    {
        if (m_entries.empty())
            return nullptr;
        if (!previous && m_lastFound >= 0) {
            const ModelEntry& last = bySeq(m_lastFound);
            if (last.key == key)
                return last.item;
        }
        int* previousMatch = nullptr;
        for (const ModelEntry& e : m_entries) {
            if (e.key != key)
                continue;
            if (previousMatch == previous && e.item != previous) {
                if (!previous && !m_noCache)
                    m_lastFound = static_cast<long>(e.seq);
                return e.item;
            }
            previousMatch = e.item;
        }
        return nullptr;
    }
    int* remove(const std::string& key, int* item)
    {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->key != key || (item && it->item != item))
                continue;
            if (static_cast<long>(it->seq) == m_lastFound)
                m_lastFound = -1;
            int* removed = it->item;
            m_entries.erase(it);
            return removed;
        }
        return nullptr;
    }
    void clear()
    {
        m_entries.clear();
        m_lastFound = -1;
    }
    std::vector<std::tuple<std::string, int*, unsigned int>> order(unsigned int hashSize) const
    {
        std::vector<ModelEntry> sorted = m_entries;
        std::stable_sort(sorted.begin(), sorted.end(), [hashSize](const ModelEntry& a, const ModelEntry& b) {
            if (a.hash % hashSize != b.hash % hashSize)
                return a.hash % hashSize < b.hash % hashSize;
            return a.hash < b.hash;
        });
        std::vector<std::tuple<std::string, int*, unsigned int>> out;
        for (const ModelEntry& e : sorted)
            out.emplace_back(e.key, e.item, e.hash);
        return out;
    }
    const std::vector<ModelEntry>& entries() const { return m_entries; }
    void forgetLastFound() { m_lastFound = -1; }
    /// The key and item of the entry last found or entered; an empty key and null when none.
    std::pair<std::string, int*> lastFound() const
    {
        if (m_lastFound < 0)
            return {std::string(), nullptr};
        const ModelEntry& last = bySeq(m_lastFound);
        return {last.key, last.item};
    }
    /// The entry last found or entered, or null.
    const ModelEntry* lastFoundEntry() const { return m_lastFound >= 0 ? &bySeq(m_lastFound) : nullptr; }

private:
    const ModelEntry& bySeq(long seq) const
    {
        for (const ModelEntry& e : m_entries) {
            if (static_cast<long>(e.seq) == seq)
                return e;
        }
        throw std::logic_error("last found is not in the model");
    }

    std::vector<ModelEntry> m_entries;
    unsigned long m_seq = 0;
    long m_lastFound = -1;
    bool m_noCache;
};

class kyDictAgainstModel : public testing::TestWithParam<ModelCase>
{
};

/// The random draws of the model tests: numbers below n, items of values (a
/// tenth of them null), and keys of texts, each with the kyString to look it
/// up by, an interned copy half of the time.
class ModelDraws
{
public:
    ModelDraws(unsigned int seed, const std::vector<std::string>& texts, std::vector<int>& values)
        : m_random(seed), m_texts(texts), m_values(values)
    {
    }
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(m_random() % n); }
    int* anItem() { return pick(10) == 0 ? nullptr : &m_values[pick(m_values.size())]; }
    const std::string& aKey(kyString& lookup)
    {
        const std::string& key = m_texts[pick(m_texts.size())];
        lookup = kyString(key.c_str());
        if (pick(2))
            lookup.makeUnique();
        return key;
    }

private:
    std::mt19937 m_random;
    const std::vector<std::string>& m_texts;
    std::vector<int>& m_values;
};

TEST_P(kyDictAgainstModel, GivesTheModelsAnswers)
{
    const ModelCase& c = GetParam();
    const std::vector<std::string> texts = collidingTexts(8, 6, 12);
    ASSERT_EQ(texts.size(), 60u);
    std::vector<int> values(16);
    kyDict<kyString, int> dict(c.hashSize, c.autoGrow);
    dict.setNoCache(c.noCache);
    dict.setRecycleEntries(c.recycle);
    dict.setBucketNodeRecycling(c.recycle);
    Model model(c.noCache);

    ModelDraws draws(12345, texts, values);
    auto pick = [&draws](std::size_t n) { return draws.pick(n); };
    auto anItem = [&draws] { return draws.anItem(); };
    const int operations = 4000;
    for (int op = 0; op < operations; ++op) {
        if (c.toggleGrowth && op == operations / 2)
            dict.setAutoGrow(!c.autoGrow);
        // Half of the look-ups use an interned copy of the key.
        kyString lookup;
        const std::string& key = draws.aKey(lookup);
        const std::size_t kind = pick(100);
        if (kind < 45) {
            int* item = anItem();
            dict.enter(kyString(key.c_str()), item);
            model.enter(key, item);
        } else if (kind < 75) {
            ASSERT_EQ(dict.find(lookup), model.find(key, nullptr)) << "op " << op << " find " << key;
        } else if (kind < 85) {
            int* previous = anItem();
            ASSERT_EQ(dict.find(lookup, previous), model.find(key, previous)) << "op " << op;
        } else if (kind < 99) {
            int* item = pick(2) ? anItem() : nullptr;
            ASSERT_EQ(dict.remove(lookup, item), model.remove(key, item)) << "op " << op << " remove " << key;
        } else {
            dict.clear();
            model.clear();
        }
        ASSERT_EQ(dict.getSize(), model.entries().size());
        if (op % 200 == 0) {
            ASSERT_EQ(iterationOrder(dict), model.order(dict.getHashSize())) << "op " << op;
        }
    }
    EXPECT_EQ(iterationOrder(dict), model.order(dict.getHashSize()));

    // A copy holds the same entries in the same order and answers alike.
    kyDict<kyString, int> copy(dict);
    model.forgetLastFound();
    EXPECT_EQ(iterationOrder(copy), model.order(copy.getHashSize()));
    for (const std::string& key : texts)
        EXPECT_EQ(copy.find(kyString(key.c_str())), model.find(key, nullptr)) << key;
}

/// Logs the items the insert hook sees.
class InsertLogDict : public kyDict<kyString, int>
{
public:
    using kyDict<kyString, int>::kyDict;
    std::vector<int*> inserted;

protected:
    void onInsert(Entry*, int* item) override { inserted.push_back(item); }
};

std::pair<std::string, int*> lastFoundOf(const kyDict<kyString, int>& dict)
{
    const kyDictEntry<kyString, int>* last = dict.getLastFound();
    return last ? std::make_pair(std::string(last->getKey().getString()), last->getItem())
                : std::make_pair(std::string(), static_cast<int*>(nullptr));
}

TEST_P(kyDictAgainstModel, FindOrEnterIsFindThenEnter)
{
    // findOrEnter against find followed, when that finds nothing, by enter:
    // the answers and last found against the model, the hook calls (growth
    // moves included) and the order against a dictionary that takes the two
    // steps. Plain enters (null items among them, which find passes over),
    // removals and clearing mix in so that every state is reached.
    const ModelCase& c = GetParam();
    const std::vector<std::string> texts = collidingTexts(8, 6, 12);
    std::vector<int> values(16);
    InsertLogDict dict(c.hashSize, c.autoGrow);
    InsertLogDict twoSteps(c.hashSize, c.autoGrow);
    for (InsertLogDict* d : {&dict, &twoSteps}) {
        d->setNoCache(c.noCache);
        d->setRecycleEntries(c.recycle);
    }
    Model model(c.noCache);

    ModelDraws draws(54321, texts, values);
    const int operations = 4000;
    for (int op = 0; op < operations; ++op) {
        if (c.toggleGrowth && op == operations / 2) {
            dict.setAutoGrow(!c.autoGrow);
            twoSteps.setAutoGrow(!c.autoGrow);
        }
        kyString lookup;
        const std::string& key = draws.aKey(lookup);
        const std::size_t kind = draws.pick(100);
        if (kind < 60) {
            int* item = draws.anItem();
            int made = 0;
            int* answer = dict.findOrEnter(lookup, [&made, item] {
                ++made;
                return item;
            });
            int* expected = model.find(key, nullptr);
            ASSERT_EQ(twoSteps.find(lookup), expected);
            const bool enters = expected == nullptr;
            if (enters) {
                model.enter(key, item);
                twoSteps.enter(lookup, item);
                expected = item;
            }
            ASSERT_EQ(answer, expected) << "op " << op << " findOrEnter " << key;
            ASSERT_EQ(made, enters ? 1 : 0) << "op " << op;
        } else if (kind < 80) {
            int* item = draws.anItem();
            dict.enter(lookup, item);
            twoSteps.enter(lookup, item);
            model.enter(key, item);
        } else if (kind < 99) {
            int* item = draws.pick(2) ? draws.anItem() : nullptr;
            ASSERT_EQ(dict.remove(lookup, item), model.remove(key, item)) << "op " << op << " remove " << key;
            twoSteps.remove(lookup, item);
        } else {
            dict.clear();
            twoSteps.clear();
            model.clear();
        }
        ASSERT_EQ(dict.getSize(), model.entries().size()) << "op " << op;
        ASSERT_EQ(dict.inserted, twoSteps.inserted) << "op " << op;
        ASSERT_EQ(lastFoundOf(dict), model.lastFound()) << "op " << op;
        ASSERT_EQ(lastFoundOf(twoSteps), model.lastFound()) << "op " << op;
    }
    EXPECT_EQ(iterationOrder(dict), model.order(dict.getHashSize()));
    EXPECT_EQ(iterationOrder(dict), iterationOrder(twoSteps));
}

/// Enters keys from inside its insert hook while `reentries` holds some
/// (not for growth moves): the hook changes the lookup index between
/// findOrEnter's probe and the linking of its entry. Only in a table
/// without growth, whose buckets stay where they are.
class ReenteringDict : public kyDict<kyString, int>
{
public:
    using kyDict<kyString, int>::kyDict;
    std::vector<std::pair<std::string, int*>> reentries;

protected:
    void onInsert(Entry*, int*) override
    {
        if (isRehashing())
            return;
        std::vector<std::pair<std::string, int*>> pending;
        pending.swap(reentries);
        for (const auto& [key, item] : pending)
            enter(kyString(key.c_str()), item);
    }
};

TEST(kyDictIndex, FindOrEnterSurvivesChangesBetweenItsProbeAndItsEntry)
{
    // findOrEnter probes the index once and fills the slot it found unless
    // the index changed meanwhile: make() entering the same key, entering
    // enough other keys to grow the index, or removing keys (whose slots
    // shift back), and an insert hook entering keys of the same hashes. Each
    // case ends with every key answering as in a dictionary built by find
    // and enter, every entry removable, and the same order.
    const std::vector<std::string> texts = collidingTexts(6, 5, 20);
    std::vector<int> values(texts.size() * 4);
    struct Case
    {
        const char* name;
        unsigned int hashSize;
        bool autoGrow;
    };
    const Case cases[] = {{"growing", 10, true}, {"fixed one bucket", 1, false}, {"fixed seven", 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int change = 0; change < (c.autoGrow ? 3 : 4); ++change) {
            SCOPED_TRACE(change);
            ReenteringDict dict(c.hashSize, c.autoGrow);
            kyDict<kyString, int> twoSteps(c.hashSize, c.autoGrow);
            // Enough entries for the index, each key once.
            for (std::size_t i = 0; i < 12; ++i) {
                dict.enter(kyString(texts[i].c_str()), &values[i]);
                twoSteps.enter(kyString(texts[i].c_str()), &values[i]);
            }
            for (std::size_t i = 12; i < texts.size(); ++i) {
                const kyString key(texts[i].c_str());
                int* item = &values[i];
                // A key the hook entered before is found, and make() does not run.
                int* existing = twoSteps.find(key);
                bool made = false;
                int* answer = dict.findOrEnter(key, [&] {
                    made = true;
                    switch (change) {
                    case 0: // the same key, from make()
                        dict.enter(key, &values[texts.size() + i]);
                        twoSteps.enter(key, &values[texts.size() + i]);
                        break;
                    case 1: // growth of the index
                        for (std::size_t k = 0; k < 40; ++k) {
                            const std::string other = "other/" + std::to_string(i) + "/" + std::to_string(k);
                            dict.enter(kyString(other.c_str()), &values[k]);
                            twoSteps.enter(kyString(other.c_str()), &values[k]);
                        }
                        break;
                    case 2: // removals before the key's slot
                        dict.remove(kyString(texts[i - 12].c_str()));
                        twoSteps.remove(kyString(texts[i - 12].c_str()));
                        break;
                    default: // the hook enters keys of the same hash groups
                        for (std::size_t k = 0; k < 3; ++k) {
                            const std::string& other = texts[(i + k + 1) % texts.size()];
                            dict.reentries.emplace_back(other, &values[2 * texts.size() + k]);
                        }
                        break;
                    }
                    return item;
                });
                if (existing) {
                    EXPECT_EQ(answer, existing) << texts[i];
                    EXPECT_FALSE(made);
                    continue;
                }
                EXPECT_EQ(answer, item) << texts[i];
                if (change == 3) {
                    // The hook's keys were linked before the item's entry.
                    for (std::size_t k = 0; k < 3; ++k)
                        twoSteps.enter(kyString(texts[(i + k + 1) % texts.size()].c_str()), &values[2 * texts.size() + k]);
                }
                twoSteps.enter(key, item);
            }
            ASSERT_EQ(dict.getSize(), twoSteps.getSize());
            EXPECT_EQ(iterationOrder(dict), iterationOrder(twoSteps));
            for (const std::string& text : texts) {
                const kyString key(text.c_str());
                for (int* previous = nullptr;;) {
                    int* expected = twoSteps.find(key, previous);
                    ASSERT_EQ(dict.find(key, previous), expected) << text;
                    if (!expected)
                        break;
                    previous = expected;
                }
            }
            for (unsigned int removed = 0; kyDictEntry<kyString, int>* entry = kyDictIterator<kyString, int>(twoSteps).next();
                 ++removed) {
                const kyString key = entry->getKey();
                int* item = entry->getItem();
                ASSERT_EQ(dict.remove(key, item), item) << key.getString();
                ASSERT_EQ(twoSteps.remove(key, item), item);
                if (removed % 64 == 0)
                    ASSERT_EQ(iterationOrder(dict), iterationOrder(twoSteps));
            }
            EXPECT_TRUE(dict.isEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(kyDict, kyDictAgainstModel, testing::ValuesIn(kModelCases),
                         [](const testing::TestParamInfo<ModelCase>& info) { return info.param.name; });

TEST(kyDictTable, LargeTablesReturnForTheirOwnSizeOnly)
{
    // A freed large table serves the next request of exactly its size; a
    // request of another size never gets it (it would be too small or waste
    // the cache), and small tables are not kept.
    const std::size_t large = KY_DICT_CACHED_TABLE;
    void* table = kyDictTableAllocate(2 * large);
    std::memset(table, 0x5a, 2 * large);
    kyDictTableRelease(table, 2 * large);
    void* other = kyDictTableAllocate(4 * large);
    EXPECT_NE(other, table);
    std::memset(other, 0x5a, 4 * large);
    EXPECT_EQ(kyDictTableAllocate(2 * large), table);
    kyDictTableRelease(other, 4 * large);
    kyDictTableRelease(table, 2 * large);

    // The cache holds a bounded number of tables: many released at once all
    // come back or go to the heap, and each request still gets a table.
    std::vector<void*> tables;
    for (int i = 0; i < 20; ++i)
        tables.push_back(kyDictTableAllocate(large));
    for (void* t : tables)
        kyDictTableRelease(t, large);
    std::set<void*> again;
    for (int i = 0; i < 20; ++i)
        again.insert(kyDictTableAllocate(large));
    EXPECT_EQ(again.size(), 20u);
    for (void* t : again)
        kyDictTableRelease(t, large);

    void* small = kyDictTableAllocate(64);
    kyDictTableRelease(small, 64);
    kyDictTableRelease(nullptr, large);
}

TEST(kyDictTable, DictionariesBuiltOneAfterAnotherAnswerAlike)
{
    // Large bucket and index tables pass from one dictionary to the next:
    // each starts empty whatever the one before left in them.
    std::vector<int> values(20000);
    for (const unsigned int hashSize : {4096u, 1u, 4096u}) {
        kyDict<UIntKey, int> dict(hashSize, false);
        EXPECT_EQ(dict.find(UIntKey(7)), nullptr);
        for (unsigned int i = 0; i < values.size(); ++i)
            dict.enter(UIntKey(i * 2654435761u), &values[i]);
        for (unsigned int i = 0; i < values.size(); ++i)
            ASSERT_EQ(dict.find(UIntKey(i * 2654435761u)), &values[i]) << hashSize << " " << i;
        EXPECT_EQ(dict.find(UIntKey(7)), nullptr);
        unsigned int linked = 0;
        for (unsigned int b = 0; b < dict.getHashSize(); ++b)
            linked += dict.getBucket(b)->getSize();
        EXPECT_EQ(linked, values.size());
    }
}

TEST(kyDictBlocks, EntriesComeAndGoThroughEmptyAndFullAgain)
{
    // Entry blocks are carved from shared chunks, reused after removal and
    // freed with the last one: empty the dictionary entry by entry (the
    // chunks go), fill it again, and keep some entries pooled (the chunks
    // stay for them); every key must find its own item and key throughout.
    std::vector<int> values(300);
    for (const bool recycle : {false, true}) {
        SCOPED_TRACE(recycle ? "recycling" : "not recycling");
        CountingDict dict(10, true);
        dict.setRecycleEntries(recycle);
        for (int round = 0; round < 3; ++round) {
            for (unsigned int i = 0; i < values.size(); ++i)
                dict.enter(UIntKey(i * 7 + round), &values[i]);
            for (unsigned int i = 0; i < values.size(); i += 2)
                ASSERT_EQ(dict.remove(UIntKey(i * 7 + round)), &values[i]);
            for (unsigned int i = 1; i < values.size(); i += 2) {
                ASSERT_EQ(dict.find(UIntKey(i * 7 + round)), &values[i]);
                ASSERT_EQ(dict.getLastFound()->getKey(), UIntKey(i * 7 + round));
            }
            for (unsigned int i = 1; i < values.size(); i += 2)
                ASSERT_EQ(dict.remove(UIntKey(i * 7 + round)), &values[i]);
            ASSERT_EQ(dict.getSize(), 0u);
            EXPECT_EQ(dict.getPoolSize(), recycle ? values.size() : 0u);
        }
        EXPECT_EQ(dict.inserts, dict.removes); // every item that entered has left
        kyDict<UIntKey, int> copy(dict);
        EXPECT_EQ(copy.getSize(), 0u);
    }
}

TEST(kyDictIndex, FixedTableKeepsHashOrderWhenRunsEndAndReturn)
{
    // Without growth the index knows where each run of equal hashes ends;
    // removing a run's last entry and entering its hash again must still put
    // the entry after the run, and a new hash between runs in its place.
    std::vector<int> values(64);
    kyDict<UIntKey, int> dict(1, false);
    const unsigned int hashes[] = {50, 10, 30, 10, 50, 30, 70, 10, 30, 50};
    for (unsigned int i = 0; i < 10; ++i)
        dict.enter(UIntKey(hashes[i]), &values[i]);
    EXPECT_EQ(bucketHashes(dict, 0), (std::vector<unsigned int>{10, 10, 10, 30, 30, 30, 50, 50, 50, 70}));
    EXPECT_EQ(dict.remove(UIntKey(30), &values[8]), &values[8]); // the last 30
    EXPECT_EQ(dict.remove(UIntKey(70)), &values[6]);           // a run of one
    dict.enter(UIntKey(30), &values[10]);
    dict.enter(UIntKey(70), &values[11]);
    dict.enter(UIntKey(40), &values[12]);
    dict.enter(UIntKey(5), &values[13]);
    EXPECT_EQ(bucketHashes(dict, 0), (std::vector<unsigned int>{5, 10, 10, 10, 30, 30, 30, 40, 50, 50, 50, 70}));
    std::vector<int*> thirty;
    for (int* item = dict.find(UIntKey(30)); item; item = dict.find(UIntKey(30), item))
        thirty.push_back(item);
    EXPECT_EQ(thirty, (std::vector<int*>{&values[2], &values[5], &values[10]}));
}

// Removal against the model. A small pool of keys with colliding stored
// hashes and a small pool of items make keys repeat, items repeat under one
// key and runs of equal hashes grow long; removal takes any entry of a key,
// a given item among the entries of a key, or the last-found entry. After
// every batch of operations the size, the last-found entry and the whole
// iteration order must be the model's. Dictionaries assigned from another
// through PlainCopyDict hold entries made apart from their bucket nodes,
// next to the entries the dictionary makes itself.

/// Its copies are entries allocated on their own, linked by separate nodes.
template <class K>
class OwnEntryCopyDict : public kyDict<K, int>
{
public:
    typedef typename kyDict<K, int>::Entry Entry;
    using kyDict<K, int>::kyDict;
    using kyDict<K, int>::operator=;

protected:
    Entry* copyEntry(Entry* entry) override
    {
        return entry ? new Entry(entry->m_key, entry->m_item, entry->m_hash) : nullptr;
    }
};
typedef OwnEntryCopyDict<kyString> PlainCopyDict;

struct RemovalCase
{
    const char* name;
    unsigned int hashSize;
    bool autoGrow;
    bool recycle;
    bool plainCopies; // start from an assigned copy of a filled dictionary
};

const RemovalCase kRemovalCases[] = {
    {"Growing", 10, true, false, false},
    {"GrowingRecycling", 10, true, true, false},
    {"FixedSeven", 7, false, false, false},
    {"FixedOneBucketRecycling", 1, false, true, false},
    {"GrowingFromPlainCopies", 10, true, false, true},
    {"FixedFromPlainCopiesRecycling", 5, false, true, true},
};

class kyDictRemovalAgainstModel : public testing::TestWithParam<RemovalCase>
{
};

TEST_P(kyDictRemovalAgainstModel, RemovesWhatTheModelRemoves)
{
    const RemovalCase& c = GetParam();
    const std::vector<std::string> texts = collidingTexts(4, 5, 6);
    ASSERT_EQ(texts.size(), 26u);
    std::vector<int> values(6);
    std::mt19937 random(777);
    auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    auto anItem = [&]() -> int* { return pick(10) == 0 ? nullptr : &values[pick(values.size())]; };

    PlainCopyDict dict(c.hashSize, c.autoGrow);
    dict.setRecycleEntries(c.recycle);
    dict.setBucketNodeRecycling(c.recycle);
    Model model(false);
    if (c.plainCopies) {
        kyDict<kyString, int> source(c.hashSize, c.autoGrow);
        for (int i = 0; i < 120; ++i) {
            const std::string& key = texts[pick(texts.size())];
            int* item = anItem();
            source.enter(kyString(key.c_str()), item);
            model.enter(key, item);
        }
        dict = source;
        model.forgetLastFound();
    }

    const int operations = 3000;
    for (int op = 0; op < operations; ++op) {
        const std::string& key = texts[pick(texts.size())];
        kyString lookup(key.c_str());
        if (pick(2))
            lookup.makeUnique();
        // Mostly entering at first, so that the table grows; then balanced.
        const std::size_t kind = pick(100) + (op < 500 ? 0 : 30);
        if (kind < 60) {
            int* item = anItem();
            dict.enter(kyString(key.c_str()), item);
            model.enter(key, item);
        } else if (kind < 75) {
            ASSERT_EQ(dict.remove(lookup), model.remove(key, nullptr)) << "op " << op << " remove " << key;
        } else if (kind < 95 && !model.entries().empty()) {
            // A given item among the entries of one key (or an item the key lacks).
            const ModelEntry chosen = model.entries()[pick(model.entries().size())];
            int* item = pick(8) == 0 ? anItem() : chosen.item;
            ASSERT_EQ(dict.remove(kyString(chosen.key.c_str()), item), model.remove(chosen.key, item))
                << "op " << op << " remove " << chosen.key;
        } else if (kind < 110 && model.lastFoundEntry()) {
            const ModelEntry last = *model.lastFoundEntry();
            ASSERT_EQ(dict.remove(kyString(last.key.c_str()), last.item), model.remove(last.key, last.item))
                << "op " << op << " remove last found " << last.key;
            // Null unless an earlier entry of that key held that item too.
            ASSERT_EQ(dict.getLastFound() == nullptr, model.lastFoundEntry() == nullptr) << "op " << op;
        } else {
            ASSERT_EQ(dict.find(lookup), model.find(key, nullptr)) << "op " << op << " find " << key;
        }
        ASSERT_EQ(dict.getSize(), model.entries().size()) << "op " << op;
        if (op % 20 == 19) {
            const ModelEntry* last = model.lastFoundEntry();
            const kyDictEntry<kyString, int>* found = dict.getLastFound();
            ASSERT_EQ(found != nullptr, last != nullptr) << "op " << op;
            if (found) {
                EXPECT_EQ(std::string(found->getKey().getString()), last->key) << "op " << op;
                EXPECT_EQ(found->getItem(), last->item) << "op " << op;
            }
            ASSERT_EQ(iterationOrder(dict), model.order(dict.getHashSize())) << "op " << op;
        }
    }

    // Emptied one given entry at a time, the dictionary answers for every key
    // after each removal as the model does.
    while (!model.entries().empty()) {
        const ModelEntry chosen = model.entries()[pick(model.entries().size())];
        ASSERT_EQ(dict.remove(kyString(chosen.key.c_str()), chosen.item), model.remove(chosen.key, chosen.item));
        ASSERT_EQ(dict.getSize(), model.entries().size());
        for (const std::string& text : texts)
            ASSERT_EQ(dict.find(kyString(text.c_str())), model.find(text, nullptr)) << text;
    }
    EXPECT_TRUE(iterationOrder(dict).empty());
}

INSTANTIATE_TEST_SUITE_P(kyDict, kyDictRemovalAgainstModel, testing::ValuesIn(kRemovalCases),
                         [](const testing::TestParamInfo<RemovalCase>& info) { return info.param.name; });

/// Its copies leave out the entries of key 5: their nodes stay, without entry.
class DroppingCopyDict : public kyDict<UIntKey, int>
{
public:
    using kyDict<UIntKey, int>::kyDict;
    using kyDict<UIntKey, int>::operator=;

protected:
    Entry* copyEntry(Entry* entry) override
    {
        return entry && entry->getKey() == UIntKey(5) ? nullptr : kyDict<UIntKey, int>::copyEntry(entry);
    }
};

TEST(kyDictIndex, RemoveReachesWhatFindReachesBehindANodeWithoutEntry)
{
    // An entry entered behind a node without entry is found through the
    // index; removing it must reach it too, not stop at that node.
    std::vector<int> values(12);
    kyDict<UIntKey, int> source(1, false);
    for (unsigned int i = 1; i <= 10; ++i)
        source.enter(UIntKey(i), &values[i]);
    DroppingCopyDict dict(1, false);
    dict = source;
    dict.setNoCache(true);
    dict.enter(UIntKey(20), &values[11]);
    EXPECT_EQ(dict.find(UIntKey(20)), &values[11]);
    EXPECT_EQ(dict.remove(UIntKey(20)), &values[11]);
    EXPECT_EQ(dict.find(UIntKey(20)), nullptr);
    EXPECT_EQ(dict.remove(UIntKey(20)), nullptr);
    EXPECT_EQ(dict.remove(UIntKey(2)), &values[2]);
}

} // namespace

namespace {

/// A dictionary whose first table (10 buckets) and first three entries lie
/// in its own storage, as the user data of objects keep theirs.
class InlineDict : public kyDict<kyString, int>
{
public:
    InlineDict() : kyDict<kyString, int>(0, true) { useInlineStorage(m_storage); }
    ~InlineDict() override
    {
        clear();
        dropInlineStorage();
    }
    bool tableIsInline() const { return getBucket(0) == static_cast<const void*>(&m_storage); }

private:
    InlineStorage<10, 3> m_storage;
};

/// Every entry in iteration order: key, item and stored hash.
template <class Dict>
std::vector<std::tuple<std::string, int*, unsigned int>> entriesOf(const Dict& dict)
{
    std::vector<std::tuple<std::string, int*, unsigned int>> out;
    kyDictIterator<kyString, int> it(dict);
    while (kyDictEntry<kyString, int>* entry = it.next())
        out.emplace_back(entry->m_key.getString(), entry->m_item, entry->m_hash);
    return out;
}

} // namespace

TEST(kyDictBlocks, InlineStorageDictionaryMatchesAPlainOneThroughGrowthRemovalAndRefill)
{
    // Table and first entries in the subclass's storage: past the inline
    // entries, through growth (10 -> 43 -> 175 buckets), removal down to
    // empty (the lent chunk serves again) and refilling, it holds the very
    // entries, in the very order, of a plain dictionary of 10 buckets.
    std::vector<int> values(120);
    InlineDict inlined;
    kyDict<kyString, int> plain(10, true);
    EXPECT_TRUE(inlined.tableIsInline());
    EXPECT_EQ(inlined.getHashSize(), 10u);
    const auto enterBoth = [&](unsigned int from, unsigned int to) {
        for (unsigned int i = from; i < to; ++i) {
            // Moved and copied keys alike; some names twice.
            kyString name = kyString::formatString(i % 5 == 0 ? "dup%d" : "key%d", i % 5 == 0 ? i / 10 : i);
            plain.enter(name, &values[i]);
            if (i % 2)
                inlined.enter(std::move(name), &values[i]);
            else
                inlined.enter(name, &values[i]);
        }
    };
    for (const unsigned int size : {2u, 3u, 4u, 20u, 21u, 90u, 120u}) {
        SCOPED_TRACE(size);
        enterBoth(0, size);
        ASSERT_EQ(entriesOf(inlined), entriesOf(plain));
        EXPECT_EQ(inlined.getHashSize(), plain.getHashSize());
        EXPECT_EQ(inlined.tableIsInline(), size <= 20);
        for (unsigned int i = 0; i < size; ++i) {
            const kyString name = kyString::formatString(i % 5 == 0 ? "dup%d" : "key%d", i % 5 == 0 ? i / 10 : i);
            ASSERT_EQ(inlined.find(name), plain.find(name));
        }
        // Half of them go, then the rest, then the dictionaries start over.
        for (unsigned int i = 0; i < size; i += 2) {
            const kyString name = kyString::formatString(i % 5 == 0 ? "dup%d" : "key%d", i % 5 == 0 ? i / 10 : i);
            ASSERT_EQ(inlined.remove(name, &values[i]), plain.remove(name, &values[i]));
        }
        ASSERT_EQ(entriesOf(inlined), entriesOf(plain));
        inlined.clear();
        plain.clear();
        EXPECT_TRUE(entriesOf(inlined).empty());
    }
}

TEST(kyDict, MovedKeyIsTheEntrysKey)
{
    // enter with an rvalue key takes the text over: the entry holds it, the
    // hash is the text's, and a pooled entry takes a moved key too.
    kyDict<kyString, int> dict(10, true);
    dict.setRecycleEntries(true);
    int a = 1, b = 2;
    kyString name("moved name");
    const char* text = name.getString();
    dict.enter(std::move(name), &a);
    const kyDictEntry<kyString, int>* entry = dict.getLastFound();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_key.getString(), text);
    EXPECT_EQ(entry->m_hash, kyString("moved name").hash());
    EXPECT_EQ(dict.find("moved name"), &a);
    ASSERT_EQ(dict.remove("moved name"), &a);
    ASSERT_EQ(dict.getPoolSize(), 1u);
    dict.enter(kyString("again"), &b);
    EXPECT_EQ(dict.getPoolSize(), 0u);
    EXPECT_EQ(dict.find("again"), &b);
    EXPECT_EQ(dict.find("moved name"), nullptr);
}

namespace {

TEST(kyDictBlocks, DestroyingAFullDictionaryFreesWhateverItHolds)
{
    // A full dictionary of carved entries is dropped wholesale by its
    // destructor; one that also holds pooled entries, nodes of their own or
    // free nodes is cleared bucket by bucket. Either way every entry, node,
    // chunk and table goes exactly once (the sanitizer build checks).
    std::vector<int> values(5000);
    const auto fill = [&values](kyDict<UIntKey, int>& dict) {
        for (unsigned int i = 0; i < values.size(); ++i)
            dict.enter(UIntKey(i * 2654435761u), &values[i]);
    };
    struct Case
    {
        const char* name;
        std::function<void(std::vector<int>&)> run;
    };
    const Case cases[] = {
        {"carved entries, growing table", [&fill](std::vector<int>&) {
             kyDict<UIntKey, int> dict(10, true);
             fill(dict);
         }},
        {"carved entries, fixed table with index", [&fill](std::vector<int>&) {
             kyDict<UIntKey, int> dict(97, false);
             fill(dict);
         }},
        {"pooled entries", [&fill](std::vector<int>& v) {
             kyDict<UIntKey, int> dict(10, true);
             dict.setRecycleEntries(true);
             fill(dict);
             for (unsigned int i = 0; i < v.size(); i += 3)
                 ASSERT_EQ(dict.remove(UIntKey(i * 2654435761u)), &v[i]);
         }},
        {"copied nodes without entry", [&fill](std::vector<int>&) {
             kyDict<UIntKey, int> source(10, true);
             fill(source);
             source.enter(UIntKey(5), nullptr);
             DroppingCopyDict dict(0, false);
             dict = source;
         }},
        {"entries of their own allocation among carved ones", [&fill](std::vector<int>& v) {
             kyDict<UIntKey, int> source(10, true);
             fill(source);
             OwnEntryCopyDict<UIntKey> dict(0, false);
             dict = source;
             for (unsigned int i = 0; i < v.size(); i += 2)
                 ASSERT_EQ(dict.remove(UIntKey(i * 2654435761u)), &v[i]);
             dict.enter(UIntKey(1), &v[0]);
         }},
        {"carved entries beside free nodes", [&fill](std::vector<int>& v) {
             kyDict<UIntKey, int> source(10, true);
             fill(source);
             OwnEntryCopyDict<UIntKey> dict(0, false);
             dict.setBucketNodeRecycling(true);
             dict = source;
             for (unsigned int i = 0; i < v.size(); ++i)
                 ASSERT_EQ(dict.remove(UIntKey(i * 2654435761u)), &v[i]);
             for (unsigned int i = 0; i < 100; ++i) // carved entries only, the freed nodes waiting in their buckets
                 dict.enter(UIntKey(i), &v[i]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run(values);
    }
}

} // namespace
