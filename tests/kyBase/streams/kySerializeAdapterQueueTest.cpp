/*
 * Checks a byte queue adapter that reads either in first-in or last-in order, with single-byte,
 * block and whole-queue access expected to agree. Small helpers turn text into writes and reads
 * into strings, so each order can be compared as text. Later tests look at storage: alignment of
 * extracted data, reuse after draining, compaction and growth. The last one interleaves the
 * operations at random and compares every result with a std::deque.
 */
#include "kyError.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>

namespace {

void writeText(kySerializeAdapter& adapter, const std::string& text)
{
    adapter.write(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
}

// Uses single-byte reads, which are fatal on an empty queue, so count must not exceed what is
// pending.
std::string readBytes(kySerializeAdapter& adapter, unsigned int count)
{
    std::string text;
    for (unsigned int i = 0; i < count; ++i)
        text.push_back(static_cast<char>(adapter.read()));
    return text;
}

// Returns the text of the fatal error raised by one read. If a byte is pending, that byte is
// consumed and the marker text is returned instead.
std::string fatalText(kySerializeAdapter& adapter)
{
    try {
        adapter.read();
    } catch (const kyFatalError& e) {
        return e.getErrorString().getString();
    }
    return "<no error>";
}

struct OrderCase : kyTestSupport::NamedRow
{
    kyQueueMode mode;
    // Both ways of writing must leave the same order: a block written to a stack is reversed as a
    // whole, just like single bytes.
    bool byteWise; // one-byte writes, else one block
    const char* expected;
};

class kySerializeAdapterQueueOrder : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P(kySerializeAdapterQueueOrder, ReadsInTheQueuesOrder)
{
    const OrderCase& row = GetParam();
    kySerializeAdapterQueue queue(row.mode);
    if (row.byteWise) {
        queue.write('A');
        queue.write('B');
        queue.write('C');
    } else {
        writeText(queue, "ABC");
    }
    EXPECT_EQ(queue.length(), 3u);
    EXPECT_EQ(readBytes(queue, 3), row.expected);
    EXPECT_EQ(queue.length(), 0u);

    // The same again as one block read.
    writeText(queue, "ABC");
    unsigned char buffer[3] = {};
    EXPECT_EQ(queue.read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, buffer + 3), row.expected);
}

const OrderCase kOrderCases[] = {
    {"FifoBytes", KY_QUEUE_FIFO, true, "ABC"},
    {"FifoBlock", KY_QUEUE_FIFO, false, "ABC"},
    {"LifoBytes", KY_QUEUE_LIFO, true, "CBA"},
    {"LifoBlock", KY_QUEUE_LIFO, false, "CBA"},
};

INSTANTIATE_TEST_SUITE_P(kySerializeAdapterQueue, kySerializeAdapterQueueOrder, ::testing::ValuesIn(kOrderCases),
                         kyTestSupport::RowName());

TEST(kySerializeAdapterQueue, PartialBlockReadsInStackOrder)
{
    kySerializeAdapterQueue queue; // stack order by default
    EXPECT_EQ(queue.getMode(), KY_QUEUE_LIFO);
    writeText(queue, "ABC");
    unsigned char buffer[2] = {};
    EXPECT_EQ(queue.read(buffer, 2), 2u);
    // A partial read takes the newest bytes first: from "ABC" two bytes give "CB" and leave 'A'.
    EXPECT_EQ(std::string(buffer, buffer + 2), "CB");
    EXPECT_EQ(queue.length(), 1u);
    EXPECT_EQ(queue.read(), 'A');
}

TEST(kySerializeAdapterQueue, ReadingMoreThanIsPendingIsNoErrorButOneByteFromNothingIsFatal)
{
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    writeText(queue, "ab");
    unsigned char buffer[8] = {};
    // A block read is cut to what is pending, 2 of the 8 requested, and raises no error.
    EXPECT_EQ(queue.read(buffer, 8), 2u);
    EXPECT_FALSE(queue.hasError());
    // On the drained queue even a skipping read, with no destination, reports 0 rather than
    // failing.
    EXPECT_EQ(queue.read(nullptr, 100), 0u);
    EXPECT_FALSE(queue.hasData(1));
    EXPECT_EQ(fatalText(queue), "Template-kyQueue:pop out of data");
}

TEST(kySerializeAdapterQueue, GetQueueDataTakesEveryPendingByteInReadingOrder)
{
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    // 300 writes go past 255, so the values wrap: index 256 holds 0. The comparison below casts
    // the index the same way.
    for (unsigned int i = 0; i < 300; ++i)
        queue.write(static_cast<unsigned char>(i));
    queue.pushBack('p'); // not part of the queue's own data
    kyDynamicArray<unsigned char> dynamic;
    queue.getQueueData(dynamic);
    ASSERT_EQ(dynamic.getSize(), 300u);
    for (unsigned int i = 0; i < 300; ++i)
        ASSERT_EQ(dynamic[i], static_cast<unsigned char>(i));
    // The pushed-back byte was left out of the array but still counts in length and can still be
    // read.
    EXPECT_EQ(queue.length(), 1u);
    EXPECT_EQ(queue.read(), 'p');

    kySerializeAdapterQueue stack(KY_QUEUE_LIFO);
    writeText(stack, "xyz");
    // The array is constructed with 5 but must end up with exactly the three bytes taken.
    kyArray<unsigned char> array(5);
    stack.getQueueData(array);
    ASSERT_EQ(array.getSize(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&array.get(0)), 3), "zyx");
    // The stack is already empty, so the second call has to shrink the array to 0 instead of
    // leaving the earlier "zyx" in it.
    stack.getQueueData(array);
    EXPECT_EQ(array.getSize(), 0u);
}

namespace {

typedef kyQuadWordAligned<unsigned char> AlignedByte;

// Takes the address of element 0, so the array must not be empty.
template <class Array> bool startsOnSixteen(Array& array)
{
    return reinterpret_cast<std::uintptr_t>(&array[0]) % 16 == 0;
}

template <class Array> std::string bytesOf(Array& array)
{
    std::string text;
    // The element is converted to its byte value first and only then to char, so the wrapper type
    // works like a plain byte.
    for (unsigned int i = 0; i < array.getSize(); ++i)
        text.push_back(static_cast<char>(static_cast<unsigned char>(array[i])));
    return text;
}

} // namespace

TEST(kySerializeAdapterQueue, AlignedQueueDataWhateverTheReadPosition)
{
    // Every read position from 0 to 17 (so every remainder modulo 16), in
    // both orders: the aligned copies start on a 16-byte boundary and hold
    // the pending bytes in reading order.
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEF";
    const kyQueueMode modes[] = {KY_QUEUE_FIFO, KY_QUEUE_LIFO};
    for (const kyQueueMode mode : modes) {
        for (unsigned int skip = 0; skip < 18; ++skip) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " skip " << skip);
            // Builds the expected text for each order. With skip 2, FIFO drops "01" from the
            // front, while LIFO has already delivered "FE" and continues with "DCBAzyx". At skip
            // 17 there are still 25 of the 42 bytes pending.
            const std::string pending = mode == KY_QUEUE_FIFO
                                            ? text.substr(skip)
                                            : std::string(text.rbegin() + skip, text.rend());
            kySerializeAdapterQueue queue(mode, 7);
            writeText(queue, text);
            readBytes(queue, skip);
            kyArray<AlignedByte> array(3);
            queue.getQueueData(array);
            ASSERT_EQ(array.getSize(), pending.size());
            EXPECT_TRUE(startsOnSixteen(array));
            EXPECT_EQ(bytesOf(array), pending);
            EXPECT_EQ(queue.length(), 0u);

            // Refilling the same queue also checks that taking its data leaves it usable for the
            // next round.
            writeText(queue, text);
            readBytes(queue, skip);
            kyDynamicArray<AlignedByte> dynamic(32);
            queue.getQueueData(dynamic);
            ASSERT_EQ(dynamic.getSize(), pending.size());
            // Capacity must stay a multiple of the 32 given to the constructor; 42 pending bytes
            // therefore need at least 64.
            EXPECT_EQ(dynamic.getCapacity() % 32, 0u);
            EXPECT_TRUE(startsOnSixteen(dynamic));
            EXPECT_EQ(bytesOf(dynamic), pending);
            EXPECT_EQ(queue.length(), 0u);
        }
    }
}

TEST(kySerializeAdapterQueue, AlignedQueueDataOfAnEmptyQueue)
{
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    writeText(queue, "abc");
    // Emptied by reading rather than left new, so the aligned copy meets a queue that has been
    // used but holds nothing.
    readBytes(queue, 3);
    kyArray<AlignedByte> array(16);
    queue.getQueueData(array);
    EXPECT_EQ(array.getSize(), 0u);
    kyDynamicArray<AlignedByte> dynamic;
    queue.getQueueData(dynamic);
    EXPECT_EQ(dynamic.getSize(), 0u);
}

TEST(kySerializeAdapterQueue, DrainedStorageIsReused)
{
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO, 64);
    std::string message(50, 'm');
    writeText(queue, message);
    // Each round reads 50 bytes and writes 1 + 49, so the storage sized for the first message must
    // suffice for all rounds.
    const unsigned int capacity = queue.getCapacity();
    for (int round = 0; round < 100; ++round) {
        EXPECT_EQ(readBytes(queue, 50), message);
        queue.write('a'); // one-byte and block writes both restart at the front
        writeText(queue, message.substr(1));
        ASSERT_EQ(queue.getCapacity(), capacity);
        // In FIFO order getAddress points at the next byte to be read, which here is the one just
        // written singly.
        ASSERT_EQ(queue.getAddress()[0], 'a');
        // The text for the next round's read: the first round reads fifty 'm', the later ones an
        // 'a' and forty-nine 'm'.
        message = "a" + message.substr(1);
    }
}

TEST(kySerializeAdapterQueue, ClearCleanUpAndFlush)
{
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    writeText(queue, "abcdef");
    EXPECT_EQ(readBytes(queue, 2), "ab");
    EXPECT_EQ(queue.getAddress()[0], 'c');
    // Two reads moved the address on by two, so stepping back two gives the start of the storage.
    unsigned char* start = queue.getAddress() - 2;
    // Moves the four pending bytes to the front of the same storage: the address returns to start,
    // and length and order stay as they were.
    queue.cleanUp();
    EXPECT_EQ(queue.getAddress(), start);
    EXPECT_EQ(queue.length(), 4u);
    EXPECT_EQ(readBytes(queue, 4), "cdef");

    writeText(queue, "gh");
    // Sets up the difference between the two calls: clear drops "gh" but keeps 'p', and flush
    // drops 'p' as well.
    queue.pushBack('p');
    queue.clear();
    EXPECT_EQ(queue.length(), 1u); // pushed-back bytes survive clear
    queue.flush();
    EXPECT_EQ(queue.length(), 0u);
    writeText(queue, "i");
    EXPECT_EQ(queue.read(), 'i');
}

TEST(kySerializeAdapterQueue, WriteFromAppendsTheSourcesBytesInPlace)
{
    // From a source with pushed-back bytes, into a queue with pending
    // bytes and an open write window, growing it; then inline writes and
    // reads go on around the appended bytes, in both orders.
    for (kyQueueMode mode : {kyQueueMode(KY_QUEUE_FIFO), kyQueueMode(KY_QUEUE_LIFO)}) {
        kySerializeAdapterQueue source(KY_QUEUE_FIFO, 4);
        writeText(source, "lmnopqrstuvwxyz");
        // The pushed-back byte is read first, so the five bytes taken below are "klmno", not
        // "lmnop".
        source.pushBack('k');
        kySerializeAdapterQueue queue(mode, 4);
        writeText(queue, "ab");
        EXPECT_EQ(queue.writeFrom(&source, 5), 5u);
        queue.write('!');
        // 2 bytes were pending, 5 were appended and 1 was written, which makes 8. The source had
        // 15 letters and the pushed-back one, so 16 - 5 leaves 11.
        EXPECT_EQ(queue.length(), 8u);
        EXPECT_EQ(source.length(), 11u);
        // The bytes are appended in the source's reading order; only the target's own mode decides
        // how they come out, so a stack returns them reversed.
        if (mode == KY_QUEUE_FIFO)
            EXPECT_EQ(readBytes(queue, 8), "abklmno!");
        else
            EXPECT_EQ(readBytes(queue, 8), "!onmlkba");
        // More than the source holds appends what it has; nothing from nothing.
        EXPECT_EQ(queue.writeFrom(&source, 100), 11u);
        EXPECT_EQ(queue.length(), 11u);
        // An empty source, a null source and the queue itself each append nothing and leave the 11
        // pending bytes alone.
        EXPECT_EQ(queue.writeFrom(&source, 4), 0u);
        EXPECT_EQ(queue.writeFrom(nullptr, 4), 0u);
        EXPECT_EQ(queue.writeFrom(&queue, 4), 0u);
        EXPECT_EQ(queue.length(), 11u);
        EXPECT_EQ(readBytes(queue, 11), mode == KY_QUEUE_FIFO ? "pqrstuvwxyz" : "zyxwvutsrqp");
    }
}

TEST(kySerializeAdapterQueue, ChunkSizeIsNeverZero)
{
    // A chunk size of 0 is raised to 1, both in the constructor and in the setter.
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO, 0);
    EXPECT_EQ(queue.getChunkSize(), 1u);
    queue.setChunkSize(16);
    EXPECT_EQ(queue.getChunkSize(), 16u);
    queue.setChunkSize(0);
    EXPECT_EQ(queue.getChunkSize(), 1u);
    // The storage must still grow at the smallest chunk size, and the first byte written must
    // survive all that growth.
    for (int i = 0; i < 1000; ++i)
        queue.write(static_cast<unsigned char>(i));
    EXPECT_EQ(queue.length(), 1000u);
    EXPECT_EQ(queue.read(), 0);
}

TEST(kySerializeAdapterQueue, MixedOperationsMatchAPlainQueue)
{
    // Writes, reads and the queue's own members interleaved at random, in
    // both orders, against a std::deque: the inline window must hand every
    // byte to the right place whichever direction was used last.
    for (kyQueueMode mode : {kyQueueMode(KY_QUEUE_FIFO), kyQueueMode(KY_QUEUE_LIFO)}) {
        // The fixed seed repeats the same sequence in each run, so the step printed on a failure
        // can be reached again.
        std::mt19937 random(1234 + mode);
        kySerializeAdapterQueue queue(mode, 7);
        std::deque<unsigned char> model;
        unsigned char next = 0;
        // Removes from the model the byte that the queue must deliver next: the oldest in FIFO
        // order, the newest in LIFO order.
        auto take = [&]() {
            unsigned char value;
            if (mode == KY_QUEUE_FIFO) {
                value = model.front();
                model.pop_front();
            } else {
                value = model.back();
                model.pop_back();
            }
            return value;
        };
        for (int step = 0; step < 20000; ++step) {
            switch (random() % 8) {
            case 0:
            case 1:
                queue.write(next);
                model.push_back(next++);
                break;
            case 2: {
                unsigned char block[5];
                for (unsigned char& b : block) {
                    b = next;
                    model.push_back(next++);
                }
                queue.write(block, 5);
                break;
            }
            case 3:
            case 4:
                // Skipped when nothing is pending, because a one-byte read from an empty queue is
                // fatal.
                if (!model.empty()) {
                    ASSERT_EQ(queue.read(), take()) << "step " << step;
                }
                break;
            case 5: {
                unsigned char block[4];
                // The block read may be short: with 3 bytes pending it returns 3, and with none it
                // returns 0.
                const size_t expected = std::min<size_t>(4, model.size());
                const unsigned int got = queue.read(block, 4);
                ASSERT_EQ(got, expected);
                for (unsigned int i = 0; i < got; ++i)
                    ASSERT_EQ(block[i], take()) << "step " << step;
                break;
            }
            case 6:
                queue.cleanUp();
                // Only in FIFO order is the front byte the next one read, so the address check is
                // limited to that mode and to a queue with data.
                if (mode == KY_QUEUE_FIFO && !model.empty()) {
                    ASSERT_EQ(queue.getAddress()[0], model.front());
                }
                break;
            case 7:
                // The second draw makes clear rare, about one step in 400, so the queue has time
                // to fill up between clears.
                if (random() % 50 == 0) {
                    queue.clear();
                    model.clear();
                }
                break;
            }
            // Checked after every step, so a mismatch is caught at the operation that caused it.
            ASSERT_EQ(queue.length(), model.size()) << "step " << step;
            ASSERT_EQ(queue.hasData(1), !model.empty());
        }
        // Whatever is left must also come out in reading order, which take() supplies for both
        // modes.
        kyDynamicArray<unsigned char> rest;
        queue.getQueueData(rest);
        ASSERT_EQ(rest.getSize(), model.size());
        for (unsigned int i = 0; i < rest.getSize(); ++i)
            ASSERT_EQ(rest[i], take());
    }
}

} // namespace
