/*
 * Checks how text is framed on a stream: 8-bit text with a one-byte terminator, wide text with a
 * two-byte one, and formatted text with none. The tests write a text, or put raw bytes into a
 * queue, read it back, and then look at what is left on the queue, since a read must take the
 * terminator and nothing after it. Length limits, push-back and short input are covered as well.
 * The last test checks the progress record and who owns it once an adapter holds it.
 */
#include "kyError.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeString.h"
#include "kyTestSupport.h"
#include "kyByteTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Appends the bytes as they are and adds no terminator, so the caller decides what ends the text.
void put(kySerializeAdapter& adapter, const kyTestSupport::Bytes& bytes)
{
    adapter.write(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

TEST(kySerializeString, TerminatedAndBareText)
{
    kySerializeString text(kyString("abc"));
    EXPECT_EQ(kyTestSupport::written(text), (kyTestSupport::Bytes{0x61, 0x62, 0x63, 0x00}));
    EXPECT_EQ(text.getDataSize(), 4u);

    // An empty text is not empty on the stream: its terminator is still written and counted.
    kySerializeString empty;
    EXPECT_EQ(kyTestSupport::written(empty), (kyTestSupport::Bytes{0x00}));
    EXPECT_EQ(empty.getDataSize(), 1u);
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    put(queue, {0x00, 0x41});
    // The old content shows that reading an empty text replaces the string instead of leaving it
    // alone. One byte is taken, 0x41 stays.
    kySerializeString read(kyString("old"));
    read.read(&queue);
    EXPECT_STREQ(read.getString(), "");
    EXPECT_EQ(kyTestSupport::drain(queue), (kyTestSupport::Bytes{0x41}));

    // The switch works on an existing object and lowers its size from 4 to 3.
    text.useTerminator(false);
    EXPECT_EQ(kyTestSupport::written(text), (kyTestSupport::Bytes{0x61, 0x62, 0x63}));
    EXPECT_EQ(text.getDataSize(), 3u);
    // Without a terminator a read takes everything, zero bytes included.
    put(queue, {0x78, 0x00, 0x79});
    kySerializeString bare;
    bare.useTerminator(false);
    bare.read(&queue);
    // The length counts the zero in the middle, which a comparison of C strings would stop at.
    EXPECT_EQ(bare.m_string.length(), 3);
    EXPECT_EQ(queue.length(), 0u);

    // The end of the data ends a terminated text too, without error.
    put(queue, {0x68, 0x69});
    kySerializeString unterminated;
    unterminated.read(&queue);
    EXPECT_STREQ(unterminated.getString(), "hi");
    EXPECT_FALSE(queue.hasError());
}

TEST(kySerializeString, ReadStopsAtTheTerminatorAndPushBackRestoresIt)
{
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    put(queue, {0x6C, 0x31, 0x0A, 0x6C, 0x32, 0x0A});
    // The argument is the terminator, so this object reads a line up to the newline.
    kySerializeString line(static_cast<unsigned char>(0x0A));
    line.read(&queue);
    EXPECT_STREQ(line.getString(), "l1");
    // "l1" and its newline are gone from the six bytes, which leaves the second line.
    EXPECT_EQ(queue.length(), 3u);
    // The newline is not part of the text held, yet push-back has to return it too.
    line.pushBack(&queue);
    EXPECT_EQ(kyTestSupport::drain(queue), (kyTestSupport::Bytes{0x6C, 0x31, 0x0A, 0x6C, 0x32, 0x0A}));
}

TEST(kySerializeString, LongestTextAndBeyond)
{
    const std::string longest(65535, 'q');
    kySerializeString text(kyString(longest.c_str()));
    // 65535 characters plus the terminator.
    EXPECT_EQ(text.getDataSize(), 65536u);
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    text.write(&queue);
    EXPECT_EQ(queue.length(), 65536u);
    kySerializeString read;
    read.read(&queue);
    EXPECT_EQ(read.m_string.length(), 65535);
    EXPECT_EQ(std::string(read.getString()), longest);
    EXPECT_EQ(queue.length(), 0u);

    // One byte more than a text holds: the read stops at the limit, says so,
    // and leaves the rest on the stream instead of dropping it.
    const kyTestSupport::Bytes tooLong(65537, 'r');
    // The read keeps 65535 of the 65537 bytes, so two of them and the zero must be left for the
    // final drain.
    put(queue, tooLong);
    queue.write(0x00);
    read.read(&queue);
    EXPECT_EQ(read.m_string.length(), 65535);
    // Running into the limit returns normally and only marks the adapter, so a caller has to ask
    // hasError() to notice a cut text.
    EXPECT_TRUE(queue.hasError());
    EXPECT_EQ(kyTestSupport::drain(queue), (kyTestSupport::Bytes{'r', 'r', 0x00}));
}

TEST(kySerializeString, TextsAroundTheShortTextBufferKeepEveryByteInOrder)
{
    // A read gathers the first 256 bytes on the stack and moves on into a
    // pooled buffer after them: every length around the switch reads back
    // whole, and what follows the terminator stays on the stream.
    for (unsigned int length : {1u, 255u, 256u, 257u, 511u, 1000u}) {
        SCOPED_TRACE(length);
        std::string bytes(length, '\0');
        // The values run from 33 to 122, so no zero can end the text early. The pattern repeats
        // every 90 bytes and 256 is no multiple of 90, so a piece put 256 bytes off would not
        // match.
        for (unsigned int k = 0; k < length; ++k)
            bytes[k] = static_cast<char>('!' + (k * 7) % 90);
        kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
        kySerializeString(kyString(bytes.c_str())).write(&queue);
        queue.write(0x41);
        kySerializeString read;
        read.read(&queue);
        EXPECT_EQ(std::string(read.getString()), bytes);
        EXPECT_FALSE(queue.hasError());
        EXPECT_EQ(kyTestSupport::drain(queue), (kyTestSupport::Bytes{0x41}));
    }
}

TEST(kySerializeString, FormatAndUniqueText)
{
    kySerializeString text;
    text.format("%s-%d", kyString("node"), 42);
    EXPECT_STREQ(text.getString(), "node-42");
    // The wrapper converts to the string it holds, which lets it be passed where a kyString is
    // expected.
    const kyString& held = text;
    EXPECT_EQ(held, kyString("node-42"));

    kyString interned("kySerializeStringTest unique text");
    // The ID used below means something only once the text is registered, hence the assertion.
    ASSERT_TRUE(interned.makeUnique(0));
    kySerializeString unique(kyString("something else"));
    // The ID alone replaces the former text, and the result carries the same ID.
    EXPECT_TRUE(unique.createUnique(interned.getUniqueID()));
    EXPECT_STREQ(unique.getString(), "kySerializeStringTest unique text");
    EXPECT_EQ(unique.m_string.getUniqueID(), interned.getUniqueID());
}

TEST(kySerializeStringWide, BothByteOrders)
{
    // Wide text is little-endian by default, while the binary wrappers default to big-endian. The
    // terminator is a full unit, so "abc" takes (3 + 1) * 2 = 8 bytes.
    kySerializeStringWide little;
    little = kyString("abc");
    EXPECT_EQ(kyTestSupport::written(little), (kyTestSupport::Bytes{0x61, 0, 0x62, 0, 0x63, 0, 0, 0}));
    EXPECT_EQ(little.getDataSize(), 8u);
    kySerializeStringWide big(0, true);
    big = kyString("abc");
    EXPECT_EQ(kyTestSupport::written(big), (kyTestSupport::Bytes{0, 0x61, 0, 0x62, 0, 0x63, 0, 0}));

    kySerializeStringWide accent;
    // Two UTF-8 bytes that form one character, U+00E9. The size counts wide units, (1 + 1) * 2 =
    // 4, not the bytes of the source string.
    accent = kyString("\xC3\xA9");
    EXPECT_EQ(kyTestSupport::written(accent), (kyTestSupport::Bytes{0xE9, 0, 0, 0}));
    EXPECT_EQ(accent.getDataSize(), 4u);
    EXPECT_EQ(accent.getWideString()[0], u'\u00E9');
}

TEST(kySerializeStringWide, RoundTripWithPushBack)
{
    for (bool bigEndian : {false, true}) {
        kySerializeStringWide text(static_cast<unsigned short>(0x000A), bigEndian);
        text = kyString("x\xE2\x82\xAC y"); // "x€ y"
        kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
        text.write(&queue);
        queue.write(0x55);
        const unsigned int before = queue.length();
        // Four characters and the newline make 5 units or 10 bytes, and the marker is the
        // eleventh. The euro sign is three bytes in UTF-8 but one unit here.
        EXPECT_EQ(before, text.getDataSize() + 1);

        // The reader must be given the writer's terminator and byte order, as neither is recorded
        // on the stream.
        kySerializeStringWide read(static_cast<unsigned short>(0x000A), bigEndian);
        read.read(&queue);
        EXPECT_EQ(read.m_string, text.m_string);
        EXPECT_EQ(queue.length(), 1u);
        read.pushBack(&queue);
        EXPECT_EQ(queue.length(), before);
        kyTestSupport::Bytes expected = kyTestSupport::written(text);
        expected.push_back(0x55);
        EXPECT_EQ(kyTestSupport::drain(queue), expected);
    }
}

TEST(kySerializeStringWide, OddLastByteIsAShortRead)
{
    // One whole unit and half of the next. Wide text is read in two-byte steps, so the error names
    // kySerializeBinary and the size 2.
    unsigned char bytes[3] = {0x61, 0x00, 0x62};
    kySerializeAdapterMemory memory(bytes, sizeof bytes);
    kySerializeStringWide text;
    EXPECT_EQ(kyTestSupport::fatalText([&] { text.read(&memory); }),
              "Template-Failed to read kySerializeBinary (2) bytes");
    EXPECT_STREQ(memory.getError().getString(), "Failed to read kySerializeBinary (2) bytes");
}

TEST(kyWriteAdapterStringUtils, FormattedText)
{
    // Each drain empties the queue, so the next expectation sees only the bytes of its own call.
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    kyWriteAdapterStringUtils::writeAdapterString(&queue, "%s=%d", kyString("x"), 5);
    EXPECT_EQ(kyTestSupport::drain(queue), (kyTestSupport::Bytes{0x78, 0x3D, 0x35}));
    // A wide format without a flag comes out as UTF-8, so U+00E9 becomes 0xC3 0xA9.
    kyWriteAdapterStringUtils::writeAdapterString(&queue, u"%s=%d\u00E9", kyString("x"), 5);
    EXPECT_EQ(kyTestSupport::drain(queue), (kyTestSupport::Bytes{0x78, 0x3D, 0x35, 0xC3, 0xA9}));
    // With a flag in front of the format the output is two bytes a unit, low byte first for false
    // and high byte first for true.
    kyWriteAdapterStringUtils::writeAdapterString(&queue, false, u"%s=%d", kyString("x"), 5);
    EXPECT_EQ(kyTestSupport::drain(queue), (kyTestSupport::Bytes{0x78, 0, 0x3D, 0, 0x35, 0}));
    kyWriteAdapterStringUtils::writeAdapterString(&queue, true, u"%s=%d", kyString("x"), 5);
    EXPECT_EQ(kyTestSupport::drain(queue), (kyTestSupport::Bytes{0, 0x78, 0, 0x3D, 0, 0x35}));
}

TEST(kySerializeAdapterProgressInfo, RecordAndType)
{
    kySerializeAdapterProgressInfo* info = new kySerializeAdapterProgressInfo;
    // Holds the record for the checks through the raw pointer.
    kyRefPointer<kyReference> held(info);
    EXPECT_STREQ(info->getTypeName(), "kySerializeAdapterProgressInfo");
    EXPECT_TRUE(info->isOfType(kyReference::getClassType()));
    EXPECT_TRUE(info->getBanner().isEmpty());
    info->setBanner("Loading");
    info->setTotalLength(1234u);
    info->setTime(2.5);
    EXPECT_STREQ(info->getBanner().getString(), "Loading");
    EXPECT_EQ(info->getTotalLength(), 1234u);
    EXPECT_EQ(info->getTime(), 2.5);

    // Attached to an adapter as its associated data, it lives with it.
    kySerializeAdapterQueue queue;
    queue.setAssociatedData(held);
    // Dropping the test's own reference leaves the adapter as the one owner, so the count must be
    // 1.
    held = nullptr;
    EXPECT_EQ(queue.getAssociatedData()->getRef(), 1u);
}

} // namespace
