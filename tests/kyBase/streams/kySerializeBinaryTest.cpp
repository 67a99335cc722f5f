/*
 * Pins down the exact bytes that the numeric, vector, matrix and variable-length integer wrappers
 * put on a stream, in both byte orders. The push-back tests load a row's bytes into a Stream, read
 * a wrapper from it, push the value back and drain the queue, so that a wrong byte count shows
 * next to the 0xEE marker. Short reads run on a memory adapter of fixed size instead and must end
 * in a fatal error. Two tables drive the parameterized tests, with one test instance for each row.
 */
#include "kyError.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeBinary.h"
#include "kyTestSupport.h"
#include "kyByteTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

/// A FIFO queue holding bytes, then a trailing marker byte 0xEE, so that a
/// reader that takes too much or too little shows.
struct Stream
{
    explicit Stream(const kyTestSupport::Bytes& bytes) : queue(KY_QUEUE_FIFO)
    {
        queue.write(bytes.data(), static_cast<unsigned int>(bytes.size()));
        queue.write(0xEE);
    }
    kySerializeAdapterQueue queue;
};

// Without a constructor argument the wrapper writes the most significant byte first, the same as
// with true; false reverses the bytes.
TEST(kySerializeBinary, ByteOrderFollowsTheFlag)
{
    kySerializeBinary<unsigned int> big;
    big.m_value = 0x01020304u;
    EXPECT_EQ(kyTestSupport::written(big), (kyTestSupport::Bytes{0x01, 0x02, 0x03, 0x04}));
    kySerializeBinary<unsigned int> little(false);
    little.m_value = 0x01020304u;
    EXPECT_EQ(kyTestSupport::written(little), (kyTestSupport::Bytes{0x04, 0x03, 0x02, 0x01}));

    kySerializeBinary<unsigned short> shortBig(static_cast<unsigned short>(0xA1B2), true);
    EXPECT_EQ(kyTestSupport::written(shortBig), (kyTestSupport::Bytes{0xA1, 0xB2}));
    // As an IEEE double 1.0 is 0x3FF0000000000000, so sign and exponent lead in big-endian order.
    kySerializeBinary<double> one(1.0, true);
    EXPECT_EQ(kyTestSupport::written(one), (kyTestSupport::Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    // In two's complement -2 is 0xFF...FE. Its lowest byte 0xFE therefore comes first here.
    kySerializeBinary<long long> minusTwo(-2, false);
    EXPECT_EQ(kyTestSupport::written(minusTwo), (kyTestSupport::Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    kySerializeBinary<unsigned char> byte(static_cast<unsigned char>(0x7A), false);
    EXPECT_EQ(kyTestSupport::written(byte), (kyTestSupport::Bytes{0x7A}));

    // The input is mirrored together with the flag, so both passes must arrive at the same number.
    // The size is asked for without an adapter: it depends on the type alone.
    for (bool flag : {true, false}) {
        Stream stream(flag ? kyTestSupport::Bytes{1, 2, 3, 4} : kyTestSupport::Bytes{4, 3, 2, 1});
        kySerializeBinary<unsigned int> value(flag);
        value.read(&stream.queue);
        EXPECT_EQ(value.m_value, 0x01020304u);
        EXPECT_EQ(value.getDataSize(nullptr), 4u);
    }
}

TEST(kySerializeBinary, ShortReadSetsTheErrorAndThrows)
{
    // Five bytes are there but a double needs eight, so the read has something to take and still
    // cannot finish.
    unsigned char five[5] = {1, 2, 3, 4, 5};
    kySerializeAdapterMemory memory(five, sizeof five);
    kySerializeBinary<double> value;
    // The thrown text has the prefix "Template-" while the error left on the adapter has none. The
    // number in both is the count asked for, 8, not the 5 available.
    EXPECT_EQ(kyTestSupport::fatalText([&] { value.read(&memory); }),
              "Template-Failed to read kySerializeBinary (8) bytes");
    EXPECT_TRUE(memory.hasError());
    EXPECT_STREQ(memory.getError().getString(), "Failed to read kySerializeBinary (8) bytes");
}

TEST(kySerializeBinary, FloatVectorsGoComponentByComponent)
{
    kySerializeVec3 vec;
    vec = kyVec3_<float>(1.0f, 2.0f, 3.0f);
    // 1.0f, 2.0f and 3.0f are 0x3F800000, 0x40000000 and 0x40400000, in the order x, y, z.
    const kyTestSupport::Bytes expected{0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0};
    EXPECT_EQ(kyTestSupport::written(vec), expected);
    EXPECT_EQ(vec.getDataSize(nullptr), 12u);

    // The template over a float vector uses the same component layout, not
    // one reversed 12-byte block.
    kySerializeBinary<kyVec3_<float>> binary;
    binary = kyVec3_<float>(1.0f, 2.0f, 3.0f);
    EXPECT_EQ(kyTestSupport::written(binary), expected);

    kySerializeVec2 little(false);
    // Little-endian order turns the bytes inside a component, not the components themselves: x
    // stays first, and the sign byte 0xC0 of -2.0f ends up last.
    little = kyVec2_<float>(1.0f, -2.0f);
    EXPECT_EQ(kyTestSupport::written(little), (kyTestSupport::Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0}));
}

TEST(kySerializeBinary, ShortVectorKeepsTheComponentsReadBeforeIt)
{
    // Enough for a whole x (0x3F800000) and half of y.
    unsigned char bytes[6] = {0x3F, 0x80, 0, 0, 0x40, 0};
    kySerializeAdapterMemory memory(bytes, sizeof bytes);
    kySerializeVec2 vec;
    // The preset 7.0f differs from the 1.0f on the stream, so a component that was read can be
    // told from one left alone.
    vec = kyVec2_<float>(7.0f, 7.0f);
    EXPECT_EQ(kyTestSupport::fatalText([&] { vec.read(&memory); }),
              "Template-Failed to read kySerializeBinary (4) bytes");
    // A failed read does not roll back. Whoever catches the error holds a vector that is partly
    // new.
    EXPECT_EQ(vec.m_x.m_value, 1.0f);
}

TEST(kySerializeBinary, MatrixSizesAndElementOrder)
{
    kySerializeMatrix3 m3(false);
    kySerializeMatrix4 m4;
    EXPECT_EQ(m3.getDataSize(nullptr), 36u);
    EXPECT_EQ(m4.getDataSize(nullptr), 64u);
    // Changing the byte order after construction must not change the size: 9 floats of 4 bytes
    // stay 36.
    m3.setBigEndian(true);
    EXPECT_EQ(m3.getDataSize(nullptr), 36u);

    kyMatrix4_<float> matrix;
    // Each element holds its own index, so a value found on the stream tells which element was
    // written there.
    for (unsigned int i = 0; i < 16; ++i)
        matrix.m[i] = static_cast<float>(i);
    m4 = matrix;
    const kyTestSupport::Bytes bytes = kyTestSupport::written(m4);
    // The iterator arithmetic below needs these bytes, so a wrong size must end the test here.
    ASSERT_EQ(bytes.size(), 64u);
    // Element 1 (1.0f) is the second float on the stream.
    EXPECT_EQ(kyTestSupport::Bytes(bytes.begin() + 4, bytes.begin() + 8), (kyTestSupport::Bytes{0x3F, 0x80, 0, 0}));
}

TEST(kySerializeBinary, GuidLikeFieldsAreMostSignificantFirst)
{
    // The three leading fields of a GUID go through big-endian wrappers.
    kySerializeBinary<unsigned int> data1(0x00112233u, true);
    kySerializeBinary<unsigned short> data2(static_cast<unsigned short>(0x4455), true);
    // The outputs are joined as two writes to one stream would be. The leading 0x00 has to
    // survive, because the fields have a fixed width.
    kyTestSupport::Bytes bytes = kyTestSupport::written(data1);
    const kyTestSupport::Bytes second = kyTestSupport::written(data2);
    bytes.insert(bytes.end(), second.begin(), second.end());
    EXPECT_EQ(bytes, (kyTestSupport::Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
}

// A number and its encoding: seven bits a byte, lowest group first, with the high bit set on every
// byte but the last. For 300 the low seven bits are 0x2C, written as 0xAC, and the rest, 300 >> 7
// = 2, follows as 0x02.
struct VarCase : kyTestSupport::NamedRow
{
    unsigned long long value;
    kyTestSupport::Bytes bytes;
};

// The rows sit where the length changes, at multiples of seven bits. Nine bytes carry 63 bits, so
// bit 63 needs a tenth byte that holds just 0x01.
const VarCase kVarCases[] = {
    {"Zero", 0, {0x00}},
    {"Max1Byte", 127, {0x7F}},
    {"Min2Bytes", 128, {0x80, 0x01}},
    {"ThreeHundred", 300, {0xAC, 0x02}},
    {"Max3Bytes", (1ull << 21) - 1, {0xFF, 0xFF, 0x7F}},
    {"Min5Bytes", 1ull << 28, {0x80, 0x80, 0x80, 0x80, 0x01}},
    {"Max8Bytes", (1ull << 56) - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    {"Min9Bytes", 1ull << 56, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
    {"Max9Bytes", (1ull << 63) - 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    {"TopBit", 1ull << 63, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
    {"AllBits", ~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
};

class kyVarUInt64Encoding : public ::testing::TestWithParam<VarCase>
{
};

TEST_P(kyVarUInt64Encoding, WritesReadsAndPushesBack)
{
    const VarCase& row = GetParam();
    kyVarUInt64 value(row.value);
    EXPECT_EQ(kyTestSupport::written(value), row.bytes);
    // Unlike the fixed-width wrappers, the size here follows from the value held.
    EXPECT_EQ(value.getDataSize(), row.bytes.size());

    Stream stream(row.bytes);
    kyVarUInt64 read;
    read.read(&stream.queue);
    EXPECT_EQ(static_cast<unsigned long long>(read), row.value);
    // Pushing back restores exactly the bytes taken.
    read.pushBack(&stream.queue);
    kyTestSupport::Bytes expected = row.bytes;
    expected.push_back(0xEE);
    EXPECT_EQ(kyTestSupport::drain(stream.queue), expected);
}

INSTANTIATE_TEST_SUITE_P(kySerializeBinary, kyVarUInt64Encoding, ::testing::ValuesIn(kVarCases),
                         kyTestSupport::RowName());

TEST(kyVarUInt64, StopsAfterTenBytes)
{
    // Twelve continuation bytes: the reader takes ten and leaves the rest.
    Stream stream(kyTestSupport::Bytes(12, 0xFF));
    kyVarUInt64 value;
    value.read(&stream.queue);
    // The tenth byte has room for one bit only (9 * 7 = 63), so its other payload bits do not
    // reach the result.
    EXPECT_EQ(static_cast<unsigned long long>(value), ~0ull);
    EXPECT_EQ(kyTestSupport::drain(stream.queue), (kyTestSupport::Bytes{0xFF, 0xFF, 0xEE}));
}

/// Every wrapper: a read followed by pushBack leaves the stream as it was.
struct PushBackCase : kyTestSupport::NamedRow
{
    // A factory rather than an object: rows get copied into the test parameters, which a
    // unique_ptr would not allow, and each run starts with a fresh wrapper.
    std::function<std::unique_ptr<kySerializeData>()> make;
    kyTestSupport::Bytes bytes;
};

// T must be constructible from the byte order flag. The flag is captured by value because the
// lambda outlives this call.
template <class T>
std::function<std::unique_ptr<kySerializeData>()> maker(bool flag)
{
    return [flag] { return std::unique_ptr<kySerializeData>(new T(flag)); };
}

// Where the bytes of a row differ, swapped or reversed bytes show. The Matrix3 row repeats one
// byte and so checks the count alone.
const PushBackCase kPushBackCases[] = {
    {"UInt8", maker<kySerializeBinary<unsigned char>>(true), {0x81}},
    {"Int16Little", maker<kySerializeBinary<short>>(false), {0x01, 0x80}},
    {"UInt32Big", maker<kySerializeBinary<unsigned int>>(true), {1, 2, 3, 4}},
    {"DoubleLittle", maker<kySerializeBinary<double>>(false), {1, 2, 3, 4, 5, 6, 7, 8}},
    {"Vec2", maker<kySerializeVec2>(true), {1, 2, 3, 4, 5, 6, 7, 8}},
    {"Vec3Little", maker<kySerializeVec3>(false), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    {"Vec4", maker<kySerializeVec4>(true), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {"BinaryVec4Little", maker<kySerializeBinary<kyVec4_<float>>>(false),
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {"Matrix3", maker<kySerializeMatrix3>(true), kyTestSupport::Bytes(36, 0x41)},
    {"Matrix4Little", maker<kySerializeMatrix4>(false),
     [] {
         kyTestSupport::Bytes b;
         for (int i = 0; i < 64; ++i)
             b.push_back(static_cast<unsigned char>(i + 1));
         return b;
     }()},
};

class kySerializeBinaryPushBack : public ::testing::TestWithParam<PushBackCase>
{
};

TEST_P(kySerializeBinaryPushBack, RestoresTheStream)
{
    const PushBackCase& row = GetParam();
    Stream stream(row.bytes);
    std::unique_ptr<kySerializeData> data = row.make();
    EXPECT_EQ(data->getDataSize(nullptr), row.bytes.size());
    data->read(&stream.queue);
    // Writing the value just read must give the same bytes, so reader and writer agree on byte
    // order and component order.
    EXPECT_EQ(kyTestSupport::written(*data), row.bytes);
    // The marker is still queued at this point, so the bytes have to go in front of it and not to
    // the end.
    data->pushBack(&stream.queue);
    kyTestSupport::Bytes expected = row.bytes;
    expected.push_back(0xEE);
    EXPECT_EQ(kyTestSupport::drain(stream.queue), expected);
}

INSTANTIATE_TEST_SUITE_P(kySerializeBinary, kySerializeBinaryPushBack, ::testing::ValuesIn(kPushBackCases),
                         kyTestSupport::RowName());

} // namespace
