#include "kyRecycledBuffer.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(kyRecycledBuffer, ArraysOfUpToAThousandBytesGoBackToThePool)
{
    static const struct
    {
        unsigned int count;
        unsigned int pooled;
    } rows[] = {{0, 1}, {1000, 1}, {1001, 0}, {5000, 0}};
    for (const auto& row : rows) {
        kyRecycledBuffer* buffer = new kyRecycledBuffer;
        (*buffer)->setSize(row.count);
        const unsigned int before = kyRecycledBuffer::getStorageCount();
        delete buffer;
        EXPECT_EQ(kyRecycledBuffer::getStorageCount(), before + row.pooled) << row.count;
    }
}

TEST(kyRecycledBuffer, AReusedArrayKeepsItsCountAndBytes)
{
    const unsigned char* storage = nullptr;
    {
        kyRecycledBuffer first;
        EXPECT_EQ(first->getChunk(), 100u);
        first->setSize(50);
        std::memset(first->getData(), 'q', 50);
        storage = first->getData();
    }
    kyRecycledBuffer second;
    // The pool hands out the array returned last.
    EXPECT_EQ(second->getData(), storage);
    ASSERT_EQ(second->getSize(), 50u);
    EXPECT_EQ(second->getData()[0], 'q');
    EXPECT_EQ(second->getData()[49], 'q');
}

} // namespace
