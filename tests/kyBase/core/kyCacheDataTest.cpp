/*
 * Checks that the byte buffer a destroyed kyCacheData gives back serves the next one, emptied but
 * with its grown capacity.
 */
#include "kyCacheData.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(kyCacheData, BuffersAreReusedEmptyWithTheirStorage)
{
    // Hold every buffer the process pool has, so that the next one is new.
    std::vector<std::unique_ptr<kyCacheData>> drained;
    // The count is read once, before the loop body starts taking buffers.
    for (unsigned int i = kyCacheData::getStorageCount(); i > 0; --i) {
        drained.emplace_back(new kyCacheData);
        drained.back()->getData();
    }

    kyDynamicArray<unsigned char>* storage;
    {
        kyRefPointer<kyCacheData> fresh(new kyCacheData);
        EXPECT_EQ(fresh->getRef(), 1u);
        EXPECT_EQ(fresh->getName(), nullptr);
        kyDynamicArray<unsigned char>& buffer = fresh->getData();
        storage = &buffer;
        EXPECT_EQ(buffer.getChunk(), 1000u);
        EXPECT_EQ(buffer.getSize(), 0u);
        // Index 1499 needs 1500 bytes, which chunks of 1000 round up to a capacity of 2000.
        buffer[1499] = 0x5a;
        EXPECT_EQ(buffer.getCapacity(), 2000u);

        fresh->setName(new kyCacheData::Name(kyString("cache/entry")));
        EXPECT_STREQ(fresh->getName()->getString(), "cache/entry");
    }
    {
        // `drained` still holds the other buffers, so the one just released is the one expected
        // here; `storage` is compared only as an address.
        kyRefPointer<kyCacheData> reused(new kyCacheData);
        kyDynamicArray<unsigned char>& buffer = reused->getData();
        EXPECT_EQ(&buffer, storage);
        EXPECT_EQ(buffer.getSize(), 0u);
        EXPECT_EQ(buffer.getCapacity(), 2000u);
        EXPECT_EQ(buffer.getChunk(), 1000u);
        EXPECT_EQ(reused->getName(), nullptr);
    }
}

} // namespace
