/*
 * Moves bytes through queue and file adapters and checks what arrives, how lengths change and how
 * bad arguments are answered. Queues are filled first and then drained, which shows the order of
 * the bytes. A table of buffer rows runs the same write and read checks over offsets and counts at
 * or past the limits. The file tests work on temporary files, and a written file is read by
 * another command only after its adapter is gone.
 */
#include "kyBridgeSerializeAdapter.h"

#include "kyBridgeReference.h"
#include "kyBridgeTestSupport.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kyBridgeTestSupport::Held;
using kyBridgeTestSupport::TempFile;
using kyBridgeTestSupport::u16;

/// Every byte the adapter holds.
std::vector<unsigned char> adapterDrain(kyBridgeHandle adapter)
{
    std::vector<unsigned char> bytes(SerializeAdapter_length(adapter));
    const unsigned int got =
        SerializeAdapter_read_buffer(adapter, bytes.data(), 0, static_cast<unsigned int>(bytes.size()),
                                     static_cast<unsigned int>(bytes.size()));
    // Cut to the count really read, so comparisons with an expected vector also catch a short
    // read.
    bytes.resize(got);
    return bytes;
}

TEST(kyBridgeSerializeAdapter, QueueCreationAndBytesBothWays)
{
    Held queue(SerializeAdapterQueue_create(1, 16));
    EXPECT_EQ(Reference_getRef(queue), 1u);
    SerializeAdapter_write(queue, 0x7f);
    // A last argument of 1 writes the highest byte first (1, 2, 3, 4), a 0 the lowest first (4, 3,
    // 2, 1). With the single byte before them the queue holds 1 + 4 + 4 = 9.
    SerializeAdapter_write_UInt32(queue, 0x01020304u, 1);
    SerializeAdapter_write_UInt32(queue, 0x01020304u, 0);
    EXPECT_EQ(SerializeAdapter_length(queue), 9u);
    EXPECT_EQ(SerializeAdapter_hasData(queue, 9), 1);
    // The question is whether at least that many bytes are waiting: 9 are, 10 are not.
    EXPECT_EQ(SerializeAdapter_hasData(queue, 10), 0);
    unsigned char first = 0;
    // The byte comes back both as the return value and through the pointer, which may also be
    // null.
    EXPECT_EQ(SerializeAdapter_read(queue, &first), 0x7f);
    EXPECT_EQ(first, 0x7f);
    EXPECT_EQ(adapterDrain(queue), (std::vector<unsigned char>{1, 2, 3, 4, 4, 3, 2, 1}));
    EXPECT_EQ(SerializeAdapter_hasError(queue), 0);
    EXPECT_EQ(SerializeAdapter_isActive(queue), 1);
    EXPECT_EQ(SerializeAdapter_supportAction(queue, 3), 1);

    // Mode 0 reads in reverse.
    Held stack(SerializeAdapterQueue_create(0, 16));
    const unsigned char bytes[] = {1, 2, 3};
    SerializeAdapter_write_buffer(stack, bytes, 0, 3, 3);
    EXPECT_EQ(adapterDrain(stack), (std::vector<unsigned char>{3, 2, 1}));
}

// One row of arguments for a buffer transfer and its outcome. A transfer is all or nothing: moved
// is either the full count or 0.
struct BufferCase : kyTestSupport::NamedRow
{
    // size is the length the caller claims for the buffer. The real one is always 32 bytes, so a
    // claim of 15 or 16 is a limit the adapter must keep by itself.
    unsigned int offset, count, size;
    bool nullBuffer;
    unsigned int moved;
};

// The wrapping rows defeat a plain 32-bit sum: 0xfffffff8 + 16 gives 8, which is below 32, and 8 +
// 0xfffffffc gives 4, which is below 16. Both look valid unless the check avoids the overflow. The
// second row fails simply because 8 + 8 = 16 is more than 15.
const BufferCase kBufferCases[] = {
    {{"EndsAtTheSize"}, 8, 8, 16, false, 8},
    {{"PassesTheSizeByOne"}, 8, 8, 15, false, 0},
    {{"ZeroCount"}, 16, 0, 16, false, 0},
    {{"OffsetAndCountWrapAround32Bits"}, 0xfffffff8u, 16, 32, false, 0},
    {{"CountAloneWraps"}, 8, 0xfffffffcu, 16, false, 0},
    {{"NullBuffer"}, 0, 4, 16, true, 0},
};

class kyBridgeSerializeAdapterBuffer : public ::testing::TestWithParam<BufferCase>
{
};

TEST_P(kyBridgeSerializeAdapterBuffer, MovesBytesOnlyWithinTheBuffer)
{
    const BufferCase& c = GetParam();
    // The buffer holds 1 to 32, so none of its bytes equals the 0xAA that is read into it later.
    std::vector<unsigned char> buffer(32);
    for (unsigned int i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<unsigned char>(i + 1);
    unsigned char* data = c.nullBuffer ? nullptr : buffer.data();

    Held out(SerializeAdapterQueue_create(1, 64));
    SerializeAdapter_write_buffer(out, data, c.offset, c.count, c.size);
    const std::vector<unsigned char> written = adapterDrain(out);
    ASSERT_EQ(written.size(), c.moved);
    // When nothing moves the loop does not run, so a wrapping offset is never used as an index.
    for (unsigned int i = 0; i < c.moved; ++i)
        EXPECT_EQ(written[i], buffer[c.offset + i]);

    Held in(SerializeAdapterQueue_create(1, 64));
    // 20 bytes are more than any row moves, so the length afterwards tells a full transfer (12
    // left) from a refused one (20 left).
    for (unsigned int i = 0; i < 20; ++i)
        SerializeAdapter_write(in, 0xAA);
    const std::vector<unsigned char> before = buffer;
    EXPECT_EQ(SerializeAdapter_read_buffer(in, data, c.offset, c.count, c.size), c.moved);
    EXPECT_EQ(SerializeAdapter_length(in), 20u - c.moved);
    for (unsigned int i = 0; i < buffer.size(); ++i) {
        // Bytes outside the moved range must keep their old values. With moved at 0 the range is
        // empty and the whole buffer is compared with its copy.
        const bool inside = i >= c.offset && i < c.offset + c.moved;
        EXPECT_EQ(buffer[i], inside ? 0xAA : before[i]) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(kyBridgeSerializeAdapter, kyBridgeSerializeAdapterBuffer, ::testing::ValuesIn(kBufferCases),
                         kyTestSupport::RowName());

TEST(kyBridgeSerializeAdapter, NullHandlesGiveTheNeutralAnswers)
{
    EXPECT_EQ(SerializeAdapter_length(nullptr), 0u);
    EXPECT_EQ(SerializeAdapter_hasError(nullptr), 1);
    EXPECT_EQ(SerializeAdapter_isActive(nullptr), 0);
    // Started after the three queries above, so the two lines counted belong to the write and the
    // read.
    kyMessageCapture capture;
    SerializeAdapter_write(nullptr, 1);
    EXPECT_EQ(SerializeAdapter_read_buffer(nullptr, nullptr, 0, 0, 0), 0u);
    EXPECT_EQ(capture.linesWith("invalid adapter handle").size(), 2u);
}

TEST(kyBridgeSerializeAdapter, FileAdapterSeeksAndReportsItsLength)
{
    TempFile file("adapter.bin");
    file.write("0123456789");
    const std::u16string url = u16(file.path().string().c_str());
    Held in(SerializeAdapter_getURLAdapter(url.c_str(), 2, 0, nullptr));
    ASSERT_NE(in.get(), nullptr);
    EXPECT_EQ(SerializeAdapter_length(in), 10u);
    EXPECT_EQ(SerializeAdapter_canSeek(in), 1);
    EXPECT_EQ(SerializeAdapter_seek(in, 4, 0), 4u);
    // For a file the length is what remains from the current position: 10 - 4 = 6.
    EXPECT_EQ(SerializeAdapter_length(in), 6u);
    EXPECT_EQ(SerializeAdapter_read(in, nullptr), '4');
    // Mode 2 counts from the end, so -2 lands at 10 - 2 = 8 and the last two digits remain.
    EXPECT_EQ(SerializeAdapter_seek(in, -2, 2), 8u);
    EXPECT_EQ(adapterDrain(in), (std::vector<unsigned char>{'8', '9'}));
    EXPECT_EQ(SerializeAdapter_supportAction(in, 1), 0);
}

TEST(kyBridgeSerializeAdapter, AnOutputURLWritesAndAFailedOpenIsNull)
{
    TempFile file("written.bin");
    const std::u16string url = u16(file.path().string().c_str());
    {
        // The adapter is released at the end of this scope, before cat opens the file.
        Held out(SerializeAdapter_getURLAdapter(url.c_str(), 1, 0, u""));
        ASSERT_NE(out.get(), nullptr);
        // Written with the highest byte first, 0x41424344 is the text "ABCD".
        SerializeAdapter_write_UInt32(out, 0x41424344u, 1);
        SerializeAdapter_flush(out);
    }
    EXPECT_EQ(kyTestSupport::commandOutput("cat '" + file.path().string() + "'"), "ABCD");

    kyMessageCapture capture;
    // The directory does not exist, so the open has to fail, and the caller learns of it by a null
    // handle.
    EXPECT_EQ(SerializeAdapter_getURLAdapter(u"/nonexistent-directory-of-the-adapter-test/x.bin", 2, 1, nullptr),
              nullptr);
}

TEST(kyBridgeSerializeAdapter, SetAssetManagerHandleAnswersTrue)
{
    int a = 0, b = 0;
    EXPECT_EQ(SerializeAdapter_SetAssetManagerHandle(nullptr, nullptr), 1);
    EXPECT_EQ(SerializeAdapter_SetAssetManagerHandle(&a, &b), 1);
}

} // namespace
