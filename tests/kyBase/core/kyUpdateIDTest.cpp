#include "kyUpdateID.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(kyUpdateID, ChangeCounterStartsFromTheObjectsAddress)
{
    kyUpdateIDInterface a;
    kyUpdateIDInterface b;
    EXPECT_EQ(a.getUpdateID(), static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(&a)));
    EXPECT_NE(a.getUpdateID(), b.getUpdateID());

    // An assigned (or copied) object keeps an ID of its own: it counts as changed.
    b.setUpdateID(7);
    a = b;
    EXPECT_EQ(a.getUpdateID(), static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(&a)));
    kyUpdateIDInterface c(b);
    EXPECT_NE(c.getUpdateID(), 7u);

    b.setUpdateID(0xffffffffu);
    b.updateID();
    EXPECT_EQ(b.getUpdateID(), 0u);
}

TEST(kyUpdateID, FeatureMasksFollowTheChangeProtocol)
{
    kyUpdateIDFeatureInterface producer;
    EXPECT_EQ(producer.getConsumerCapacity(), 4u);
    EXPECT_EQ(producer.getConsumerCount(), 0u);

    const unsigned int start = producer.getUpdateID();
    producer.updateID(1); // no consumer known yet: only the counter moves
    EXPECT_EQ(producer.getUpdateID(), start + 1);
    EXPECT_EQ(producer.getConsumerCount(), 0u);

    // A consumer seen for the first time finds every feature changed.
    EXPECT_TRUE(producer.checkFeature(1, 2));
    EXPECT_EQ(producer.getConsumerCount(), 3u);
    producer.resetFeatureMask(0xffffffffu, 2);
    EXPECT_FALSE(producer.checkFeature(1, 2));
    EXPECT_TRUE(producer.checkFeature(1, 0)); // other consumers still see their changes

    producer.updateID(1);
    EXPECT_TRUE(producer.checkFeature(1, 2));
    EXPECT_FALSE(producer.checkFeature(2, 2));

    producer.setFeatureMask(4);
    EXPECT_FALSE(producer.checkFeature(1, 0));
    EXPECT_TRUE(producer.checkFeature(4, 1));

    kyUpdateIDFeatureInterface fresh;
    EXPECT_TRUE(fresh.checkFeature(1, 9));
    EXPECT_EQ(fresh.getConsumerCapacity(), 12u);
    EXPECT_EQ(fresh.getConsumerCount(), 10u);
    fresh.setFeatureMask(0);
    EXPECT_FALSE(fresh.checkFeature(0xffffffffu, 9));
}

TEST(kyUpdateID, LookupKeepsTheLastSeenIDPerConsumer)
{
    kyLookupUpdateID seen;
    EXPECT_EQ(seen.getCapacity(), 4u);
    EXPECT_EQ(seen.getUpdateID(7), 0u);
    EXPECT_EQ(seen.getCount(), 8u);

    seen.setUpdateID(3, 42);
    seen.setUpdateID(9, 43);
    EXPECT_EQ(seen.getUpdateID(3), 42u);
    EXPECT_EQ(seen.getUpdateID(9), 43u);
    seen.clear();
    EXPECT_EQ(seen.getUpdateID(3), 0u);
    EXPECT_EQ(seen.getUpdateID(9), 0u);
    // clear covers the whole allocation, also entries beyond the count.
    EXPECT_EQ(seen.getUpdateID(11), 0u);
}

TEST(kyUpdateID, UniqueIDsAreHandedOutInOrderAndReused)
{
    kyUniqueIDManager ids;
    EXPECT_EQ(ids.allocateID(), 0u);
    EXPECT_EQ(ids.allocateID(), 1u);
    EXPECT_EQ(ids.allocateID(), 2u);
    ids.freeID(1);
    EXPECT_EQ(ids.allocateID(), 1u);
    EXPECT_EQ(ids.allocateID(), 3u);

    // Past the first batch of 50 the next batch starts where it ended.
    kyUniqueIDManager many;
    for (unsigned int i = 0; i < 50; ++i)
        ASSERT_EQ(many.allocateID(), i);
    EXPECT_EQ(many.allocateID(), 50u);
    many.freeID(10);
    many.freeID(20);
    EXPECT_EQ(many.allocateID(), 20u);
    EXPECT_EQ(many.allocateID(), 10u);
    EXPECT_EQ(many.allocateID(), 51u);
}

} // namespace
