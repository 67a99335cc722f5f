#include "kyRecycledBuffer.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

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

TEST(kyRecycledBuffer, AMovedBufferHandsItsArrayOver)
{
    kyRecycledBuffer::clearStorage();
    const unsigned char* storage = nullptr;
    {
        kyRecycledBuffer first;
        first->setSize(3);
        std::memcpy(first->getData(), "abc", 3);
        storage = first->getData();
        kyRecycledBuffer second(std::move(first));
        EXPECT_EQ(second->getData(), storage);
        ASSERT_EQ(second->getSize(), 3u);
        EXPECT_EQ(std::memcmp(second->getData(), "abc", 3), 0);
    }
    // One array went back: the moved-from holder had none left to give.
    EXPECT_EQ(kyRecycledBuffer::getStorageCount(), 1u);

    // A moved-from holder used again takes an array of its own.
    kyRecycledBuffer first;
    kyRecycledBuffer second(std::move(first));
    first->setSize(2);
    EXPECT_NE(first->getData(), second->getData());
    // Moving an array over 1,000 bytes keeps it out of the pool.
    kyRecycledBuffer::clearStorage();
    {
        kyRecycledBuffer big;
        big->setSize(5000);
        kyRecycledBuffer taken(std::move(big));
    }
    EXPECT_EQ(kyRecycledBuffer::getStorageCount(), 0u);
}

} // namespace
