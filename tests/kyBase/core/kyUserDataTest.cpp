/*
 * Checks the reference-counted lifetime and the identity-based equality of user data. CountedData
 * supplies the overrides needed to create an object and adds one to an outside counter when
 * destroyed, which lets a test see the moment of deletion.
 */
#include "kyUserData.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

namespace {

/// User data that counts its destructions.
class CountedData : public kyUserData
{
public:
    explicit CountedData(int* destroyed) : m_destroyed(destroyed) {}
    ~CountedData() override { ++*m_destroyed; }
    kyReference* clone() const override { return new CountedData(m_destroyed); }
    void write(kySerializeAdapter*) override {}
    void read(kySerializeAdapter*) override {}
    void pushBack(kySerializeAdapter*) override {}
    unsigned int getDataSize(kySerializeAdapter*) const override { return 0; }

private:
    // Not owned; the counter has to outlive the object, because the destructor writes to it.
    int* m_destroyed;
};

TEST(kyUserData, LivesUntilTheLastOwnerDetachesIt)
{
    int destroyed = 0;
    // Created with new because detaching the last owner deletes the object.
    kyUserData* data = new CountedData(&destroyed);
    EXPECT_TRUE(data->isOfType(kyUserData::getClassType()));
    EXPECT_STREQ(kyUserData::getClassType()->getName(), "kyUserData");
    EXPECT_EQ(kyUserData::getClassType()->getParent(), kyReference::getClassType());

    data->onAttach(nullptr, "first");
    data->onAttach(nullptr, "second");
    EXPECT_EQ(data->getRef(), 2u);
    data->onDetach(nullptr, "first");
    EXPECT_EQ(destroyed, 0);
    data->onDetach(nullptr, "second");
    EXPECT_EQ(destroyed, 1);
}

TEST(kyUserData, EqualOnlyToItself)
{
    // Declared before the two objects, so it is still alive when their destructors count.
    int destroyed = 0;
    CountedData a(&destroyed);
    CountedData b(&destroyed);
    EXPECT_TRUE(a.isEqualTo(&a));
    EXPECT_FALSE(a.isEqualTo(&b));
    EXPECT_FALSE(a.isEqualTo(nullptr));
}

} // namespace
