/*
 * Checks the compressing stream filter by laying it over memory and queue adapters, comparing what
 * it writes with the output of kyCompress and what it reads with the plain data. Written bytes
 * gather inside the filter and reach the parent as one block on flush or in the destructor, so
 * tests close a writer's scope before they look at the parent. A reader over the same parent
 * decodes those blocks back into plain bytes. The helpers build the expected block, a repeatable
 * sample and a drain that varies its read sizes.
 */
#include "kyCompress.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterCompress.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"
#include "kyByteTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

kyTestSupport::Bytes block(const kyTestSupport::Bytes& data)
{
    kyDynamicArray<unsigned char> in, out;
    for (unsigned int i = 0; i < data.size(); ++i)
        in[i] = data[i];
    kyCompress(in, out);
    kyTestSupport::Bytes bytes;
    for (unsigned int i = 0; i < out.getSize(); ++i)
        bytes.push_back(out[i]);
    return bytes;
}

/// Everything readable now, taken in blocks of varying size.
kyTestSupport::Bytes drainInBlocks(kySerializeAdapter& adapter)
{
    kyTestSupport::Bytes bytes;
    unsigned int step = 1;
    // Ends only when length() gives 0, so an adapter that reports bytes but hands out none would
    // keep it looping. Each pass makes room for step bytes, then cuts the result back to the count
    // that read returned.
    while (adapter.length() != 0) {
        const std::size_t at = bytes.size();
        bytes.resize(at + step);
        bytes.resize(at + adapter.read(bytes.data() + at, step));
        // Steps run 1, 8, 57, 400, 2801, 19608, 17257 and so on, at most 40000, so reads both
        // split a block and ask for more than is left.
        step = step * 7 % 40000 + 1;
    }
    return bytes;
}

/// Data that compresses, but not to nothing.
kyTestSupport::Bytes sample(std::size_t size)
{
    kyTestSupport::Bytes data(size);
    unsigned int x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned overflow wraps by definition, so the sequence is the same on every run. The
        // next line turns it into one of 23 letters, 'a' to 'w', which carry about 4.5 bits a
        // byte.
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<unsigned char>((x >> 16) % 23 + 'a');
    }
    return data;
}

kyRefPointer<kySerializeAdapterQueue> newQueue()
{
    return kyRefPointer<kySerializeAdapterQueue>(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
}

TEST(kySerializeAdapterCompress, TenBytesMakeOneBlock)
{
    const kyTestSupport::Bytes data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    kyTestSupport::Bytes buffer(64);
    kyRefPointer<kySerializeAdapterMemory> memory(new kySerializeAdapterMemory(buffer.data(), 64));
    {
        kySerializeAdapterCompress filter(memory.get());
        filter.write(data.data(), 10);
        // The ten bytes are still pending in the filter; the parent moves only when the closing
        // brace destroys it.
        EXPECT_EQ(memory->getCurrentPos(), 0u);
    }
    const kyTestSupport::Bytes expected = block(data);
    ASSERT_EQ(memory->getCurrentPos(), expected.size());
    EXPECT_EQ(kyTestSupport::Bytes(buffer.begin(), buffer.begin() + expected.size()), expected);
    // Back to the test's own reference: the destructor let go of the parent as well as writing the
    // block.
    EXPECT_EQ(memory->getRef(), 1u);

    kyRefPointer<kySerializeAdapterMemory> source(
        new kySerializeAdapterMemory(buffer.data(), static_cast<unsigned int>(expected.size())));
    kySerializeAdapterCompress reader(source.get());
    EXPECT_EQ(reader.length(), 10u);
    EXPECT_EQ(reader.read(), 1);
    EXPECT_EQ(drainInBlocks(reader), kyTestSupport::Bytes(data.begin() + 1, data.end()));
    // With the ten bytes gone, a single-byte read is a fatal error and does not return a zero.
    EXPECT_EQ(kyTestSupport::fatalText([&] { reader.read(); }), "Template-kyQueue:pop out of data");
}

TEST(kySerializeAdapterCompress, LargeDataInManyBlocksRoundTrips)
{
    // Far more than the store's growth step, written in uneven pieces with a
    // few flushes between them; the last piece goes out with the destructor.
    const kyTestSupport::Bytes data = sample(3 * 1024 * 1024 + 17);
    kyRefPointer<kySerializeAdapterQueue> queue = newQueue();
    {
        kySerializeAdapterCompress writer(queue.get());
        std::size_t at = 0;
        unsigned int piece = 1;
        unsigned int flushes = 0;
        while (at < data.size()) {
            const std::size_t n = std::min<std::size_t>(piece, data.size() - at);
            if (n == 1)
                writer.write(data[at]);
            else
                writer.write(data.data() + at, static_cast<unsigned int>(n));
            at += n;
            piece = piece * 13 % 70001 + 1;
            // The 3,145,745 bytes pass a multiple of 700,000 four times, and a piece is at most
            // 70,001 bytes, so no step crosses two. At least 275,000 bytes stay pending for the
            // destructor.
            if (at / 700000 > flushes) {
                writer.flush();
                ++flushes;
            }
        }
        EXPECT_EQ(flushes, 4u);
    }
    // Letters worth about 4.5 of 8 bits need some 57 percent of the space, so two thirds leaves
    // room for overhead.
    EXPECT_LT(queue->length(), data.size() * 2 / 3);
    kySerializeAdapterCompress reader(queue.get());
    EXPECT_EQ(drainInBlocks(reader), data);
}

TEST(kySerializeAdapterCompress, EveryBlockOnTheParentIsDelivered)
{
    const kyTestSupport::Bytes first = sample(500), second{'t', 'a', 'i', 'l'};
    kyRefPointer<kySerializeAdapterQueue> queue = newQueue();
    {
        kySerializeAdapterCompress writer(queue.get());
        writer.write(first.data(), 500);
        writer.flush();
        writer.flush(); // nothing written since: no empty block
        writer.write(second.data(), 4);
    }
    kyTestSupport::Bytes expected = block(first);
    const kyTestSupport::Bytes secondBlock = block(second);
    expected.insert(expected.end(), secondBlock.begin(), secondBlock.end());
    kyTestSupport::Bytes both;
    {
        // Draining a copy leaves the blocks in the queue for the reader below.
        kySerializeAdapterQueue copy(*queue);
        both = drainInBlocks(copy);
    }
    EXPECT_EQ(both, expected);

    kySerializeAdapterCompress reader(queue.get());
    kyTestSupport::Bytes all = first;
    all.insert(all.end(), second.begin(), second.end());
    // The length covers both blocks, 500 + 4 = 504, and not just the first.
    EXPECT_EQ(reader.length(), all.size());
    EXPECT_EQ(drainInBlocks(reader), all);
}

TEST(kySerializeAdapterCompress, ReadSideCallsKeepPendingOutput)
{
    kyRefPointer<kySerializeAdapterQueue> queue = newQueue();
    kySerializeAdapterCompress filter(queue.get());
    const kyTestSupport::Bytes data{'k', 'e', 'e', 'p'};
    filter.write(data.data(), 4);
    // Nothing is readable while written bytes wait, and asking loses nothing.
    EXPECT_EQ(filter.length(), 0u);
    EXPECT_FALSE(filter.hasData(1));
    filter.flush();
    // The block holds all four bytes, so length() and hasData() neither dropped them nor sent them
    // early.
    EXPECT_EQ(drainInBlocks(*queue), block(data));
}

TEST(kySerializeAdapterCompress, BlockArrivingInPieces)
{
    const kyTestSupport::Bytes data = sample(20000);
    const kyTestSupport::Bytes bytes = block(data);
    kyRefPointer<kySerializeAdapterQueue> queue = newQueue();
    kyMessageCapture capture;
    kySerializeAdapterCompress reader(queue.get());
    const std::size_t half = bytes.size() / 2;
    queue->write(bytes.data(), static_cast<unsigned int>(half));
    // Half a block gives no readable bytes and, as the capture shows at the end, no message
    // either. Asking must not lose that half, since the rest has to complete it.
    EXPECT_EQ(reader.length(), 0u);
    queue->write(bytes.data() + half, static_cast<unsigned int>(bytes.size() - half));
    EXPECT_EQ(reader.length(), data.size());
    EXPECT_EQ(drainInBlocks(reader), data);
    EXPECT_EQ(capture.size(), 0u);
}

TEST(kySerializeAdapterCompress, BrokenDataIsReported)
{
    kyMessageCapture capture;
    kyTestSupport::Bytes garbage{0x05, 0x01, 'g', 'a', 'r', 'b', 'a', 'g', 'e', '!'};
    kyRefPointer<kySerializeAdapterMemory> memory(
        new kySerializeAdapterMemory(garbage.data(), static_cast<unsigned int>(garbage.size())));
    memory->setName("scene.bin");
    kySerializeAdapterCompress reader(memory.get());
    // Asking for the length is enough to start decoding. The failure shows as 0 readable bytes
    // plus a single message that names the parent and the size.
    EXPECT_EQ(reader.length(), 0u);
    ASSERT_EQ(capture.size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Failed to uncompress data in scene.bin from 10 bytes");
    EXPECT_EQ(capture.lines()[0].level, 0x4000);

    // Data that ends inside a block is reported once the parent has no more.
    capture.clear();
    const kyTestSupport::Bytes good = block(sample(3000));
    kyTestSupport::Bytes cut(good.begin(), good.end() - 5);
    kyRefPointer<kySerializeAdapterMemory> shortMemory(
        new kySerializeAdapterMemory(cut.data(), static_cast<unsigned int>(cut.size())));
    shortMemory->setName("cut.bin");
    kySerializeAdapterCompress shortReader(shortMemory.get());
    EXPECT_FALSE(shortReader.hasData(1));
    EXPECT_EQ(capture.linesWith("Failed to uncompress data in cut.bin").size(), 1u);
}

TEST(kySerializeAdapterCompress, ReadsABlockMadeByPython)
{
    // A block from another implementation tests the format itself; a round trip through our own
    // two halves would pass even if both shared a mistake.
    kyTestSupport::Bytes pythonBlock = kyTestSupport::readDataFile("kyCompress_text.block");
    kyRefPointer<kySerializeAdapterMemory> memory(
        new kySerializeAdapterMemory(pythonBlock.data(), static_cast<unsigned int>(pythonBlock.size())));
    kySerializeAdapterCompress reader(memory.get());
    EXPECT_EQ(drainInBlocks(reader), kyTestSupport::readDataFile("kyCompress_text.txt"));
}

TEST(kySerializeAdapterCompress, ChunkSizeZeroActsAsOne)
{
    const kyTestSupport::Bytes data = sample(1000);
    kyRefPointer<kySerializeAdapterQueue> queue = newQueue();
    {
        kySerializeAdapterCompress writer(queue.get());
        writer.setChunkSize(0);
        writer.write(data[0]);
        writer.setChunkSize(0); // keeps what was written
        for (std::size_t i = 1; i < data.size(); ++i)
            writer.write(data[i]);
    }
    // All 1000 bytes are in a single block, so the small chunk size does not split the output.
    EXPECT_EQ(drainInBlocks(*queue), block(data));
}

TEST(kySerializeAdapterCompress, TakesTheParentsIdentityAndTables)
{
    kyRefPointer<kySerializeAdapterQueue> queue = newQueue();
    queue->setURLBase("file:");
    queue->setDefaultPath("/data/");
    queue->setName("a.bin");
    queue->setAttributes("mode=fast");
    queue->setAdapterFlags(0x2);
    kySerializeAdapterCompress filter(queue.get());
    EXPECT_EQ(filter.getURL(), queue->getURL());
    EXPECT_EQ(filter.getAdapterFlags(), 0x2ull);
    // The IDs come from one counter shared with the parent: the filter draws 0 and 1, then the
    // queue goes on with 2.
    EXPECT_EQ(filter.getNewSharedInstanceID(), 0u);
    EXPECT_EQ(filter.getNewSharedInstanceID(), 1u);
    EXPECT_EQ(queue->getNewSharedInstanceID(), 2u);
    EXPECT_EQ(&filter.getRefInstanceArray(), &queue->getRefInstanceArray());

    kyRefPointer<kySerializeAdapterQueue> other = newQueue();
    other->setName("b.bin");
    // Changing the parent drops the reference to the old one and takes one on the new, hence the
    // counts of 1 and 2.
    filter.setAdapter(other.get());
    EXPECT_EQ(queue->getRef(), 1u);
    EXPECT_EQ(other->getRef(), 2u);
    EXPECT_STREQ(filter.getName().getString(), "b.bin");
}

} // namespace
