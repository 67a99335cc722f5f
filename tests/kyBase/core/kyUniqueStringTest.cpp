/*
 * Exercises the process-wide table that ties a text to a 16-bit identifier and lets equal strings
 * share one stored text. Strings enter the table through makeUnique or a kyUniqueString
 * constructor, while checkUnique looks a text up without adding it. Because the table is shared
 * state, the fixture empties it around each test, and the exact identifiers expected here depend
 * on that fresh start. The later tests cover copies that are modified, a table with no identifier
 * left, and several threads interning the same texts.
 */
#include "kyError.h"
#include "kyUniqueString.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

/// Every test starts and ends with no table.
class kyUniqueStringTest : public testing::Test
{
protected:
    // Cleaning before the test as well as after it keeps entries made elsewhere in the process
    // from shifting the expected identifiers.
    void SetUp() override { kyUniqueString::cleanAllUniqueId(); }
    void TearDown() override { kyUniqueString::cleanAllUniqueId(); }
};

TEST_F(kyUniqueStringTest, IdentifierOnFreshTable)
{
    EXPECT_TRUE(kyUniqueString::isFreeId(700));
    // The search for a free identifier starts at 500 on an empty table, and binding 700 below does
    // not move it. makeUnique(0) numbers differently, from 1 upwards.
    EXPECT_EQ(kyUniqueString::getNextFreeId(), 500);
    kyUniqueString named(700);
    EXPECT_STREQ(named.getString(), "Unique(700)");
    EXPECT_EQ(named.getUniqueID(), 700);
    EXPECT_EQ(named.hash(), kyString::hash("Unique(700)", 0));
    EXPECT_FALSE(kyUniqueString::isFreeId(700));
    EXPECT_EQ(kyUniqueString::getNextFreeId(), 500);
    EXPECT_TRUE(kyUniqueString::isFreeId(0));

    // The identifier now stands for the text.
    kyUniqueString again(700);
    // Both sides are char pointers, so this compares addresses: the second object uses the very
    // text stored for 700.
    EXPECT_EQ(again.getString(), named.getString());
    kyUniqueString none(0);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(none.isUnique());
}

TEST_F(kyUniqueStringTest, EqualTextsShareOneEntry)
{
    kyString first("abc");
    kyString second("abc");
    ASSERT_TRUE(first.makeUnique(0));
    ASSERT_TRUE(second.makeUnique(0));
    EXPECT_EQ(first.getUniqueID(), 1);
    EXPECT_EQ(second.getUniqueID(), 1);
    // The second string's own buffer is gone: both point at the table text.
    EXPECT_EQ(first.getString(), second.getString());
    // The hash still matches the text after the string has switched from its own buffer to the
    // shared one.
    EXPECT_EQ(second.hash(), kyString::hash("abc", 3));
    // Interned strings compare by identifier.
    EXPECT_TRUE(first == second);
    // A string already interned stays as it is, whatever identifier is asked.
    EXPECT_TRUE(first.makeUnique(9));
    EXPECT_EQ(first.getUniqueID(), 1);

    kyString other("xyz");
    other.makeUnique(0);
    EXPECT_EQ(other.getUniqueID(), 2);
    EXPECT_FALSE(first == other);
}

TEST_F(kyUniqueStringTest, ConflictsAreFatalAndChangeNothing)
{
    kyUniqueString abc("abc", 1);
    ASSERT_EQ(abc.getUniqueID(), 1);

    kyString again("abc");
    // Asking for 5 fails because the text is already bound to 1. The checks that follow show that
    // the string stays private and that 5 is not used up by the failed attempt.
    EXPECT_EQ(kyTestSupport::fatalText([&] { again.makeUnique(5); }),
              "Bad unique string (\"abc\":5). String already used with ID (\"abc\":1)");
    EXPECT_FALSE(again.isUnique());
    EXPECT_STREQ(again.getString(), "abc");
    EXPECT_TRUE(kyUniqueString::isFreeId(5));

    kyString xyz("xyz");
    // The reverse conflict: the text is new, but identifier 1 belongs to another text. The failed
    // checkUnique afterwards shows that "xyz" was not added to the table.
    EXPECT_EQ(kyTestSupport::fatalText([&] { xyz.makeUnique(1); }),
              "Bad unique string (\"xyz\":1). ID already used with string (\"abc\":1)");
    EXPECT_FALSE(xyz.isUnique());
    EXPECT_FALSE(xyz.checkUnique());

    // The same text with its own identifier is fine.
    kyString same("abc");
    EXPECT_TRUE(same.makeUnique(1));
    EXPECT_EQ(same.getUniqueID(), 1);
}

TEST_F(kyUniqueStringTest, EmptyStringsAndLookups)
{
    kyString empty;
    EXPECT_FALSE(empty.makeUnique(0));
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.checkUnique());

    kyString never("never interned");
    // The address is kept so that the last check can tell that a failed lookup leaves the string
    // on its own buffer.
    const char* buffer = never.getString();
    EXPECT_FALSE(never.checkUnique());
    EXPECT_FALSE(never.isUnique());
    EXPECT_EQ(never.getString(), buffer);

    kyUniqueString known("known", 42);
    kyString lookup("known");
    EXPECT_TRUE(lookup.checkUnique());
    EXPECT_EQ(lookup.getUniqueID(), 42);
    EXPECT_EQ(lookup.getString(), known.getString());
}

TEST_F(kyUniqueStringTest, InternedTextIsNeverWritten)
{
    kyUniqueString shared("aaa");
    kyString copy(shared);
    EXPECT_EQ(copy.getUniqueID(), shared.getUniqueID());
    // Appending gives the copy its own text and identifier 0, which marks a string that is not
    // interned; the shared entry keeps "aaa".
    copy += "b";
    EXPECT_EQ(copy.getUniqueID(), 0);
    EXPECT_STREQ(shared.getString(), "aaa");

    // In-place changes take a private copy first.
    kyString changed(shared);
    EXPECT_EQ(changed.substitute('a', 'b'), 3);
    EXPECT_EQ(changed.getUniqueID(), 0);
    EXPECT_STREQ(changed.getString(), "bbb");
    EXPECT_EQ(changed.hash(), kyString::hash("bbb", 3));
    EXPECT_STREQ(shared.getString(), "aaa");
    // Going through the identifier reads the table entry itself, so a write that reached the
    // shared text would show here.
    EXPECT_STREQ(kyUniqueString(shared.getUniqueID()).getString(), "aaa");

    const kyString upper = shared.toUpper();
    EXPECT_STREQ(upper.getString(), "AAA");
    EXPECT_FALSE(upper.isUnique());
    EXPECT_STREQ(shared.getString(), "aaa");
}

TEST_F(kyUniqueStringTest, TearDownFreesEveryIdentifier)
{
    kyUniqueString a("a", 500);
    kyUniqueString b("b", 501);
    // With 500 and 501 taken, the search moves on to the next free identifier, 502.
    EXPECT_EQ(kyUniqueString::getNextFreeId(), 502);
    kyUniqueString::cleanAllUniqueId();
    EXPECT_EQ(kyUniqueString::getNextFreeId(), 500);
    EXPECT_TRUE(kyUniqueString::isFreeId(500));
    EXPECT_TRUE(kyUniqueString::isFreeId(65535));
    // The rebuilt table hands out identifiers from 1 again.
    kyString c("c");
    c.makeUnique(0);
    EXPECT_EQ(c.getUniqueID(), 1);
}

TEST_F(kyUniqueStringTest, FullTable)
{
    // Bind every identifier from 1 to 65,535.
    std::vector<kyString> strings;
    // Reserving the full size keeps the vector from relocating strings while they are being
    // interned.
    strings.reserve(65535);
    // The counter is wider than 16 bits on purpose: an unsigned short would wrap from 65,535 to 0
    // and the loop would not end.
    for (unsigned int id = 1; id <= 65535; ++id) {
        strings.emplace_back(std::to_string(id).c_str());
        ASSERT_TRUE(strings.back().makeUnique(0));
        // Identifiers are handed out in order, so each text is the decimal form of its own
        // identifier. The lookups of "12345" and 65535 below rely on this.
        ASSERT_EQ(strings.back().getUniqueID(), id);
    }
    // Zero means that no identifier is free; it is not bound to a text itself.
    EXPECT_EQ(kyUniqueString::getNextFreeId(), 0);
    EXPECT_FALSE(kyUniqueString::isFreeId(65535));
    // No identifier is left for a new text: the last entry is bound.
    kyString extra("one too many");
    EXPECT_EQ(kyTestSupport::fatalText([&] { extra.makeUnique(0); }),
              "Bad unique string (\"one too many\":65535). ID already used with string (\"65535\":65535)");
    // Known texts still bind.
    kyString known("12345");
    EXPECT_TRUE(known.makeUnique(0));
    EXPECT_EQ(known.getUniqueID(), 12345);
    kyUniqueString byID(65535);
    EXPECT_STREQ(byID.getString(), "65535");
}

TEST_F(kyUniqueStringTest, ConcurrentInterning)
{
    // Threads interning the same texts all agree on their identifiers.
    constexpr int THREADS = 4;
    constexpr int TEXTS = 300;
    std::vector<std::vector<unsigned short>> ids(THREADS, std::vector<unsigned short>(TEXTS));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &ids] {
            for (int k = 0; k < TEXTS; ++k) {
                // 7 and 300 share no factor, so each thread meets all 300 texts once, but from a
                // different start: thread 0 goes 0, 7, 14 and thread 1 goes 1, 8, 15. The threads
                // thus compete to add the same texts.
                kyString text(("text " + std::to_string((k * 7 + t) % TEXTS)).c_str());
                text.makeUnique(0);
                // Each thread writes to its own, already sized row, so the results need no lock;
                // the rows are read after the joins.
                ids[t][(k * 7 + t) % TEXTS] = text.getUniqueID();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < THREADS; ++t)
        EXPECT_EQ(ids[t], ids[0]);
    // The extra element lets identifiers 1 to 300 index the vector directly. With 300 texts,
    // staying in that range without a repeat means that no number was skipped.
    std::vector<bool> seen(TEXTS + 1, false);
    for (unsigned short id : ids[0]) {
        ASSERT_GE(id, 1);
        ASSERT_LE(id, TEXTS);
        EXPECT_FALSE(seen[id]);
        seen[id] = true;
    }
}

} // namespace
