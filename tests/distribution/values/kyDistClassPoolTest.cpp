/*
 * Drives seven record classes through their static memory pools to show that a pool serves its
 * class once it is enabled. Each table row pairs a pool with a probe that makes and deletes one
 * record, and the parameterised test runs that probe before and after the pool is switched on. The
 * pools are shared static state, so the fixture puts the one it used back after each test.
 */
#include "kyDistAttribute.h"
#include "kyDistEvent.h"
#include "kyDistEventAttribute.h"
#include "kyDistNotification.h"
#include "kyDistNotificationData.h"
#include "kyDistSessionMessage.h"
#include "kyDistTransaction.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

namespace {

/// Makes one record of a pooled class and deletes it again; answers whether
/// its memory came from pool.
typedef bool (*PoolProbe)(kyMemOptimizer& pool);

template <class T>
bool probePool(kyMemOptimizer& pool)
{
    T* record = nullptr;
    // This class is built from a name and a value here, the others without arguments.
    if constexpr (std::is_same_v<T, kyDistNotificationData>)
        record = new T(kyString("a"), kyDynamicType(1.0));
    else
        record = new T();
    // Asked before the delete, since the pointer must not be used afterwards.
    const bool managed = pool.isManaged(record);
    delete record;
    return managed;
}

struct ClassPoolCase : kyTestSupport::NamedRow
{
    kyMemOptimizer* pool;
    PoolProbe probe;
    // Expected size of one pool block: the sizeof of the class itself.
    unsigned int blockSize;
};

const ClassPoolCase kClassPoolCases[] = {
    {"Attribute", &kyMemBaseAlloc_kyDistAttribute::s_allocator_kyDistAttribute, &probePool<kyDistAttribute>,
     sizeof(kyDistAttribute)},
    {"EventAttribute", &kyMemBaseAlloc_kyDistEventAttribute::s_allocator_kyDistEventAttribute,
     &probePool<kyDistEventAttribute>, sizeof(kyDistEventAttribute)},
    {"Transaction", &kyMemBaseAlloc_kyDistTransaction::s_allocator_kyDistTransaction, &probePool<kyDistTransaction>,
     sizeof(kyDistTransaction)},
    {"Event", &kyMemBaseAlloc_kyDistEvent::s_allocator_kyDistEvent, &probePool<kyDistEvent>, sizeof(kyDistEvent)},
    {"Notification", &kyMemBaseAlloc_kyDistNotification::s_allocator_kyDistNotification,
     &probePool<kyDistNotification>, sizeof(kyDistNotification)},
    {"NotificationData", &kyMemBaseAlloc_kyDistNotificationData::s_allocator_kyDistNotificationData,
     &probePool<kyDistNotificationData>, sizeof(kyDistNotificationData)},
    {"SessionMessage", &kyMemBaseAlloc_kyDistSessionMessage::s_allocator_kyDistSessionMessage,
     &probePool<kyDistSessionMessage>, sizeof(kyDistSessionMessage)},
};

class kyDistClassPool : public ::testing::TestWithParam<ClassPoolCase>
{
protected:
    void TearDown() override
    {
        // Back to the state of load: no blocks, not enabled.
        kyMemOptimizer& pool = *GetParam().pool;
        pool.disable(false);
        pool.tryResize(0);
    }
};

TEST_P(kyDistClassPool, RecordsComeFromTheirPoolOnceItIsEnabled)
{
    const ClassPoolCase& c = GetParam();
    kyMemOptimizer& pool = *c.pool;
    // These checks need an untouched pool; a test that left it enabled would make them fail.
    EXPECT_FALSE(pool.isEnabled()) << "no blocks reserved at load";
    EXPECT_EQ(pool.getBlockSize(), c.blockSize);
    EXPECT_FALSE(c.probe(pool)) << "ordinary memory while the pool is off";

    ASSERT_TRUE(pool.tryResize(4));
    pool.enable();
    ASSERT_TRUE(pool.isEnabled());
    EXPECT_TRUE(c.probe(pool));
    // The probe took one of the 4 blocks and its delete gave it back, so 4 are free again.
    EXPECT_EQ(pool.getFreeCount(), 4u) << "the block came back";
}

INSTANTIATE_TEST_SUITE_P(kyDistClassPool, kyDistClassPool, ::testing::ValuesIn(kClassPoolCases),
                         kyTestSupport::RowName());

} // namespace
