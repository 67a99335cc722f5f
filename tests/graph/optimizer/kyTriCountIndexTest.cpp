#include "implementation/kyTriCountIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

// The strip builder takes its next start from the smallest member of these
// sets, so a wrong answer changes which strips are built. Random inserts
// and erases over three summary words are checked against a tree set,
// including members that move back before the last answer.
TEST(kyTriCountIndexTest, SmallestMemberMatchesATreeSetUnderRandomChanges)
{
    const unsigned int n = 3 * 4096 + 70;
    kyTriCountIndex index;
    index.reset(n);
    std::set<unsigned int> expected;
    std::mt19937 random(7);
    for (unsigned int step = 0; step < 60000; ++step) {
        const unsigned int i = random() % n;
        if (random() % 3 == 0) {
            index.erase(i);
            expected.erase(i);
        } else if (random() % 2 == 0) {
            index.insert(i);
            expected.insert(i);
        } else if (!expected.empty()) {
            // Drain from the front, as strip starts do.
            const unsigned int front = *expected.begin();
            index.erase(front);
            expected.erase(front);
        }
        ASSERT_EQ(index.empty(), expected.empty()) << "step " << step;
        ASSERT_EQ(index.first(), expected.empty() ? kyTriCountIndex::NONE : *expected.begin()) << "step " << step;
    }
}

TEST(kyTriCountIndexTest, EdgesOfTheRangeAndReset)
{
    kyTriCountIndex index;
    index.reset(4097);
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.first(), kyTriCountIndex::NONE);
    index.insert(4096);
    index.insert(4096); // twice is once
    EXPECT_EQ(index.first(), 4096u);
    index.insert(63);
    EXPECT_EQ(index.first(), 63u);
    index.erase(63);
    index.erase(63);
    EXPECT_EQ(index.first(), 4096u);
    index.erase(4096);
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.first(), kyTriCountIndex::NONE);
    index.insert(0);
    index.reset(10);
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.first(), kyTriCountIndex::NONE);
}

} // namespace
