/*
 * Drives kySerializeAdapterMemory over blocks the test owns and checks bytes, position, remaining
 * length, return values and error text. The first tests fix the rules one at a time: pushed-back
 * bytes are read ahead of the block, transfers past the end are cut short, and copies carry on by
 * themselves. A table of seek and move cases then runs through one parameterized body. Near the
 * end, a random mix of operations is checked step by step against a simple model made of a vector,
 * a position and a stack.
 */
#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include "kyByteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {


TEST(kySerializeAdapterMemory, ReadsTheBlockWithoutCopyingIt)
{
    char block[] = "hello";
    // The length is 5, so the terminating zero of the literal lies outside the adapter's range and
    // never shows up in the text read below.
    kySerializeAdapterMemory adapter(block, 5);
    EXPECT_EQ(kyString(adapter.getTypeName()), kyString("kySerializeAdapterMemory"));
    EXPECT_EQ(adapter.length(), 5u);
    EXPECT_EQ(adapter.getCurrentAddress(), reinterpret_cast<unsigned char*>(block));
    EXPECT_EQ(adapter.read(), 'h');
    block[1] = 'a'; // the adapter sees the caller's bytes
    EXPECT_EQ(adapter.read(), 'a');
    EXPECT_EQ(adapter.getCurrentPos(), 2u);
    EXPECT_EQ(kyTestSupport::readText(adapter), "llo");
    EXPECT_FALSE(adapter.hasError());
}

TEST(kySerializeAdapterMemory, PushedBackBytesComeBeforeTheBlockWhereverItStands)
{
    char block[] = "abcdef";
    kySerializeAdapterMemory adapter(block, 6);
    EXPECT_EQ(adapter.read(), 'a');
    adapter.pushBack('x');
    // The position moves; the pushed-back byte still comes first.
    EXPECT_EQ(adapter.seek(3, KY_ORIGIN_START), 3u);
    // The count includes the pending byte: one pushed-back 'x' plus 'd', 'e', 'f' from position 3
    // makes 4, so 4 passes and 5 does not.
    EXPECT_TRUE(adapter.hasData(4));
    EXPECT_FALSE(adapter.hasData(5));
    EXPECT_EQ(adapter.read(), 'x');
    EXPECT_EQ(adapter.read(), 'd');
    // A block read that the block alone could serve takes the pushed bytes first.
    const unsigned char yz[] = {'y', 'z'};
    // An array pushed back in one call is read in array order, 'y' before 'z'. Two single pushes
    // in that order would come out reversed. The position is 4 here, so the third byte of the read
    // is 'e'.
    adapter.pushBack(yz, 2);
    unsigned char buffer[3] = {};
    EXPECT_EQ(adapter.read(buffer, 3), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "yze");
    // A copy takes the pending byte along and reads it before its shared position.
    adapter.pushBack('q');
    // Both objects go on to read 'q' and then 'f', which shows that consuming the pending byte or
    // moving the position in one leaves the other as it was.
    kySerializeAdapterMemory copy(adapter);
    EXPECT_EQ(copy.read(), 'q');
    EXPECT_EQ(copy.read(), 'f');
    EXPECT_EQ(adapter.read(), 'q');
    EXPECT_EQ(adapter.read(), 'f');
    EXPECT_FALSE(adapter.hasError());
    EXPECT_FALSE(copy.hasError());
}

TEST(kySerializeAdapterMemory, ReadingPastTheEndIsCutShortWithAnError)
{
    unsigned char block[4] = {1, 2, 3, 4};
    kySerializeAdapterMemory adapter(block, 4);
    unsigned char buffer[6] = {};
    // A short read still delivers what exists: 6 are asked for, 4 are copied and returned, and the
    // error is set as well. Callers have to look at the count or the error.
    EXPECT_EQ(adapter.read(buffer, 6), 4u);
    EXPECT_EQ(buffer[3], 4);
    EXPECT_EQ(adapter.getError(), kyString("Memory Adapter read beyond end"));
    EXPECT_EQ(adapter.getErrorType(), KY_SERIALIZE_ADAPTER_ERROR_GENERAL);
    EXPECT_EQ(adapter.read(), 0);
    // The failed single-byte read returned 0 and did not advance, so the position stays at the
    // block's length.
    EXPECT_EQ(adapter.getCurrentPos(), 4u);
}

TEST(kySerializeAdapterMemory, WritingPastTheEndStoresWhatFits)
{
    unsigned char block[4] = {};
    kySerializeAdapterMemory adapter(block, 4);
    adapter.write('a');
    const unsigned char text[] = {'b', 'c', 'd', 'e'};
    // The single write used index 0, leaving room for three: 'b', 'c' and 'd' are stored, 'e' is
    // dropped and the error is set. The block is not refused as a whole.
    adapter.write(text, 4);
    EXPECT_EQ(std::string(block, block + 4), "abcd");
    EXPECT_EQ(adapter.getError(), kyString("Memory Adapter written beyond end"));

    kySerializeAdapterMemory full(block, 4);
    // The end itself is a legal position, one past the last byte, but nothing can be stored there:
    // the write sets the error and leaves the block unchanged.
    full.seek(0, KY_ORIGIN_END);
    full.write('z');
    EXPECT_EQ(full.getError(), kyString("Memory Adapter written beyond end"));
    EXPECT_EQ(std::string(block, block + 4), "abcd");
}

TEST(kySerializeAdapterMemory, PushedBackBytesComeBeforeTheBlock)
{
    char block[] = "xyz";
    kySerializeAdapterMemory adapter(block, 3);
    EXPECT_EQ(adapter.read(), 'x');
    adapter.pushBack('x');
    adapter.pushBack('w');
    // Two pending bytes plus the unread 'y' and 'z' give 4. Single pushes come back last in, first
    // out, so 'w' precedes 'x' in the read below.
    EXPECT_EQ(adapter.length(), 4u);
    unsigned char buffer[3] = {};
    EXPECT_EQ(adapter.read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, buffer + 3), "wxy");
    EXPECT_EQ(adapter.read(), 'z');

    // Read-ahead on a memory block is a pure probe: no error, same bytes.
    kySerializeAdapterMemory probe(block, 3);
    EXPECT_FALSE(probe.hasData(4));
    EXPECT_FALSE(probe.hasData(0xFFFFFFFFu));
    EXPECT_TRUE(probe.hasData(3));
    EXPECT_FALSE(probe.hasError());
    EXPECT_EQ(kyTestSupport::readText(probe), "xyz");
}

// One row of the move table. When isSeek is false, origin and result are ignored and offset is
// passed to move, relative to the current position. An empty error string means the step must
// succeed.
struct MoveCase : kyTestSupport::NamedRow
{
    bool isSeek;
    long long offset;
    kyOriginPos origin;
    unsigned long long result; // seek only
    unsigned int position;
    const char* error;
};

class kySerializeAdapterMemoryMove : public ::testing::TestWithParam<MoveCase>
{
};

TEST_P(kySerializeAdapterMemoryMove, OverTenBytesFromPositionThree)
{
    const MoveCase& row = GetParam();
    unsigned char block[10] = {};
    kySerializeAdapterMemory adapter(block, 10);
    // Starting at 3 leaves room on both sides, so small offsets reach either edge: -3 lands on the
    // start, 6 on the last byte and 7 on the end.
    ASSERT_EQ(adapter.seek(3, KY_ORIGIN_START), 3u);
    if (row.isSeek)
        EXPECT_EQ(adapter.seek(row.offset, row.origin), row.result);
    else
        adapter.move(static_cast<int>(row.offset));
    EXPECT_EQ(adapter.getCurrentPos(), row.position);
    EXPECT_EQ(adapter.getError(), kyString(row.error));
    // length is what remains to be read, not the size of the block, so it shrinks as the position
    // grows.
    EXPECT_EQ(adapter.length(), 10u - row.position);
}

// What seek returns on failure. Zero could not serve, since it is a valid result, as in the
// SeekBackFromEnd row.
const unsigned long long ALL_ONES = ~0ull;
// Failed rows keep position 3. The end is treated differently by the two calls: seek accepts
// position 10, while move refuses 3 + 7 = 10 and accepts 3 + 6 = 9. In the overflow row, end plus
// offset does not fit a signed 64-bit value, yet it must be reported as outside. An unknown origin
// changes nothing and raises no error.
const MoveCase kMoveCases[] = {
    {"SeekBeforeStart", true, -4, KY_ORIGIN_CURRENT, ALL_ONES, 3, "Memory Adapter moved outside size"},
    {"SeekToEnd", true, 0, KY_ORIGIN_END, 10, 10, ""},
    {"SeekBackFromEnd", true, -10, KY_ORIGIN_END, 0, 0, ""},
    {"SeekPastEnd", true, 11, KY_ORIGIN_START, ALL_ONES, 3, "Memory Adapter moved outside size"},
    {"SeekForward", true, 4, KY_ORIGIN_CURRENT, 7, 7, ""},
    {"SeekOverflowingOffset", true, 0x7FFFFFFFFFFFFFFFll, KY_ORIGIN_END, ALL_ONES, 3, "Memory Adapter moved outside size"},
    {"SeekUnknownOrigin", true, 5, static_cast<kyOriginPos>(7), 3, 3, ""},
    {"MoveBeforeStart", false, -4, KY_ORIGIN_START, 0, 3, "Memory Adapter moved before beginning"},
    {"MoveOntoEnd", false, 7, KY_ORIGIN_START, 0, 3, "Memory Adapter moved beyond end"},
    {"MoveToLastByte", false, 6, KY_ORIGIN_START, 0, 9, ""},
    {"MoveBackToStart", false, -3, KY_ORIGIN_START, 0, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(kySerializeAdapterMemory, kySerializeAdapterMemoryMove, ::testing::ValuesIn(kMoveCases),
                         kyTestSupport::RowName());

TEST(kySerializeAdapterMemory, ChecksumCoversTheWholeBlock)
{
    unsigned char block[3] = {0xFF, 0xFF, 0x02};
    kySerializeAdapterMemory adapter(block, 3);
    // 0xFF + 0xFF + 0x02 is 512, or 0x0200. The same value after two reads shows that the sum
    // ignores the position.
    EXPECT_EQ(adapter.checksum(), 0x0200);
    adapter.read();
    adapter.read();
    EXPECT_EQ(adapter.checksum(), 0x0200);

    // The sum wraps at 65,536.
    unsigned char big[300];
    for (unsigned char& b : big)
        b = 0xFF;
    kySerializeAdapterMemory wrapping(big, 300);
    // 300 * 255 is 76,500, which leaves 10,964 after the wrap.
    EXPECT_EQ(wrapping.checksum(), static_cast<unsigned short>(300 * 0xFF));
}

TEST(kySerializeAdapterMemory, FlushForgetsTheBlockUntilReset)
{
    char block[] = "0123456789";
    kySerializeAdapterMemory adapter(block, 10);
    adapter.read();
    adapter.pushBack('p');
    // Drops the pushed-back byte together with the block, so nothing remains to be read.
    adapter.flush();
    EXPECT_EQ(adapter.length(), 0u);
    EXPECT_FALSE(adapter.hasData(1));

    // After a flush there is no block left to keep, so a null reset leaves the adapter empty.
    // Passing an address attaches a block again.
    adapter.reset(nullptr, 0);
    EXPECT_EQ(adapter.length(), 0u);
    adapter.reset(block, 10);
    EXPECT_EQ(adapter.length(), 10u);
    EXPECT_EQ(adapter.read(), '0');
}

TEST(kySerializeAdapterMemory, ResetRewindsAndRestartsTheNumbering)
{
    char first[] = "abc";
    char second[] = "XY";
    kySerializeAdapterMemory adapter(first, 3);
    adapter.read();
    adapter.getNewSharedInstanceID();
    // The 99 is ignored along with the null address: the length stays 3.
    adapter.reset(nullptr, 99); // keeps the block, rewinds
    EXPECT_EQ(adapter.length(), 3u);
    EXPECT_EQ(adapter.getNewSharedInstanceID(), 0u);
    EXPECT_EQ(kyTestSupport::readText(adapter), "abc");

    adapter.reset(second, 2);
    EXPECT_EQ(kyTestSupport::readText(adapter), "XY");
}

TEST(kySerializeAdapterMemory, ABlockWithoutAddressHasNoBytes)
{
    // The stated length of 100 counts for nothing without an address. Reads and writes must not
    // touch memory, and the end is position 0.
    kySerializeAdapterMemory adapter(nullptr, 100);
    EXPECT_EQ(adapter.length(), 0u);
    EXPECT_EQ(adapter.read(), 0);
    EXPECT_EQ(adapter.getError(), kyString("Memory Adapter read beyond end"));
    adapter.write('a');
    EXPECT_EQ(adapter.checksum(), 0);
    EXPECT_EQ(adapter.seek(0, KY_ORIGIN_END), 0u);
}

TEST(kySerializeAdapterMemory, ACopySharesTheBlockAndPosition)
{
    char block[] = "abcd";
    kySerializeAdapterMemory adapter(block, 4);
    adapter.read();
    // The copy starts at position 1 but then advances by itself: reading it to the end leaves the
    // original still able to read "bcd".
    kySerializeAdapterMemory copy(adapter);
    EXPECT_EQ(copy.getCurrentPos(), 1u);
    EXPECT_EQ(kyTestSupport::readText(copy), "bcd");
    EXPECT_EQ(kyTestSupport::readText(adapter), "bcd");
}

TEST(kySerializeAdapterMemory, SkippingACountFromTheInputStopsAtTheEnd)
{
    char block[] = "0123456789";
    kySerializeAdapterMemory adapter(block, 10);
    // A null destination skips bytes instead of copying them. The huge count that follows is cut
    // to the six left, returned as 6 with the error set.
    EXPECT_EQ(adapter.read(nullptr, 4), 4u);
    EXPECT_FALSE(adapter.hasError());
    EXPECT_EQ(adapter.read(nullptr, 0xFFFFFFF0u), 6u);
    EXPECT_EQ(adapter.getError(), kyString("Memory Adapter read beyond end"));
    EXPECT_EQ(adapter.length(), 0u);
}

TEST(kySerializeAdapterMemory, MixedOperationsMatchAPlainBlock)
{
    // One-byte and block reads and writes, push-backs and seeks interleaved at
    // random over bytes of every value, against a vector, a position and a
    // stack: the inline window and the hooks behind it must agree on every
    // byte, position, count and error, also at both ends of the block.
    for (unsigned int seed = 1; seed <= 4; ++seed) {
        // Fixed seeds make each run repeat the same sequence, so a failing step can be reproduced.
        // The size is 1 to 40, small enough for the steps to hit both ends often.
        std::mt19937 random(seed);
        const unsigned int size = 1 + random() % 40;
        std::vector<unsigned char> block(size), model(size);
        for (unsigned int i = 0; i < size; ++i)
            block[i] = model[i] = static_cast<unsigned char>(random());
        kySerializeAdapterMemory adapter(block.data(), size);
        unsigned int position = 0;
        std::vector<unsigned char> pushed; // top at the back
        bool error = false;
        auto byte = [&]() { return static_cast<unsigned char>(random()); };

        for (int step = 0; step < 3000; ++step) {
            switch (random() % 8) {
            case 0:
            case 1: {
                unsigned char expected = 0;
                if (!pushed.empty()) {
                    expected = pushed.back();
                    pushed.pop_back();
                } else if (position < size) {
                    expected = model[position++];
                } else {
                    error = true;
                }
                ASSERT_EQ(adapter.read(), expected) << "step " << step;
                break;
            }
            case 2: {
                // Writes bypass the pushed-back stack: the byte goes into the block at the
                // position and pending bytes stay pending.
                const unsigned char value = byte();
                if (position < size)
                    model[position++] = value;
                else
                    error = true;
                adapter.write(value);
                break;
            }
            case 3: {
                unsigned char data[6];
                const unsigned int len = random() % 7;
                for (unsigned int i = 0; i < len; ++i)
                    data[i] = byte();
                // Cannot wrap, because the model keeps position at or below size. With room 2 and
                // len 5, two bytes are stored and the error is set; a len of 0 stores nothing and
                // sets none.
                const unsigned int room = size - position;
                error |= len > room;
                const unsigned int stored = std::min(len, room);
                std::copy(data, data + stored, model.begin() + position);
                position += stored;
                adapter.write(data, len);
                break;
            }
            case 4: {
                const unsigned int len = random() % 7;
                unsigned char data[6] = {};
                std::vector<unsigned char> expected;
                // Pending bytes fill the request first and do not move the position. With two
                // pushed, len 5 and two bytes left in the block, want is 3, got is 2, and the read
                // must return 4 with an error.
                while (expected.size() < len && !pushed.empty()) {
                    expected.push_back(pushed.back());
                    pushed.pop_back();
                }
                if (expected.size() < len) {
                    const unsigned int want = len - static_cast<unsigned int>(expected.size());
                    error |= want > size - position;
                    const unsigned int got = std::min(want, size - position);
                    expected.insert(expected.end(), model.begin() + position, model.begin() + position + got);
                    position += got;
                }
                ASSERT_EQ(adapter.read(data, len), expected.size()) << "step " << step;
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), data)) << "step " << step;
                break;
            }
            case 5: {
                const unsigned char value = byte();
                pushed.push_back(value);
                adapter.pushBack(value);
                break;
            }
            case 6: {
                // Now and then a target just outside the block.
                const long long target = static_cast<long long>(random() % (size + 3)) - 1;
                // Targets run from -1 to size + 1, and size itself counts as inside. A refused
                // seek leaves the position alone, and pending bytes survive either way.
                const bool inside = target >= 0 && target <= static_cast<long long>(size);
                if (inside)
                    position = static_cast<unsigned int>(target);
                error |= !inside;
                ASSERT_EQ(adapter.seek(target, KY_ORIGIN_START), inside ? static_cast<unsigned long long>(target) : ~0ull)
                    << "step " << step;
                break;
            }
            case 7:
                // Errors are sticky in the model too: start the next run afresh.
                if (random() % 4 == 0) {
                    adapter.setError(kyString());
                    error = false;
                }
                break;
            }
            // Comparing after each step stops the test where the two first differ, before later
            // operations can hide the cause.
            ASSERT_EQ(adapter.getCurrentPos(), position) << "step " << step;
            ASSERT_EQ(adapter.length(), pushed.size() + (size - position)) << "step " << step;
            ASSERT_EQ(adapter.hasError(), error) << "step " << step;
        }
        // The adapter writes straight into the vector, so this final comparison also catches stray
        // or missing writes that no later read happened to cover.
        EXPECT_EQ(block, model) << "seed " << seed;
    }
}

} // namespace
