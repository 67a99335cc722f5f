/*
 * Checks kyCompress, kyUnCompress and kyCRC32 against zlib and against data files made by python.
 * The helpers turn byte vectors into the array types under test and back, so that expected blocks
 * can be written as plain bytes. A block is a length in groups of seven bits, lowest group first,
 * then a method byte (0 stored, 1 zlib stream) and the payload. The tests pin that layout, then go
 * through the raw pointer forms and the array forms, and feed damaged blocks from a table to the
 * decoder.
 */
#include "kyCompress.h"
#include "kyByteTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The size is set before the loop because the elements are then assigned by index, not appended.
template <class A>
A toArray(const kyTestSupport::Bytes& bytes)
{
    A array;
    array.setSize(static_cast<unsigned int>(bytes.size()));
    for (unsigned int i = 0; i < bytes.size(); ++i)
        array[i] = bytes[i];
    return array;
}

template <class A>
kyTestSupport::Bytes toBytes(const A& array)
{
    kyTestSupport::Bytes bytes;
    for (unsigned int i = 0; i < array.getSize(); ++i)
        bytes.push_back(array.get(i));
    return bytes;
}

// A failed compression marks the running test as failed, but the function still goes on and
// returns what out holds.
kyTestSupport::Bytes compressBlock(const kyTestSupport::Bytes& data)
{
    kyArray<unsigned char> out;
    EXPECT_TRUE(kyCompress(toArray<kyArray<unsigned char>>(data), out));
    return toBytes(out);
}

/// Inflates with zlib itself.
kyTestSupport::Bytes zlibInflate(const unsigned char* data, std::size_t size, std::size_t expected)
{
    // One byte more than expected, so that a stream that inflates to one byte too many gives a
    // longer vector and the caller's comparison fails. uncompress reads the room from length and
    // puts the real size there.
    kyTestSupport::Bytes out(expected + 1);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, data, size), Z_OK);
    out.resize(length);
    return out;
}

TEST(kyCompress, BlockHeadersAndMethods)
{
    EXPECT_EQ(compressBlock({}), (kyTestSupport::Bytes{0x00, 0x00}));

    const kyTestSupport::Bytes zeros(1000, 0);
    const kyTestSupport::Bytes block = compressBlock(zeros);
    ASSERT_GT(block.size(), 3u);
    // 1000 is 7 * 128 + 104. The low group 104 (0x68) gets the continuation bit and becomes 0xE8,
    // the high group is 0x07, and 0x01 says that a zlib stream follows.
    EXPECT_EQ(kyTestSupport::Bytes(block.begin(), block.begin() + 3), (kyTestSupport::Bytes{0xE8, 0x07, 0x01}));
    EXPECT_EQ(zlibInflate(block.data() + 3, block.size() - 3, 1000), zeros);

    kyTestSupport::Bytes distinct;
    // The values run 3, 20, 37 and so on to 241, then 258, which the cast cuts to 2. Sixteen bytes
    // without a repeat would grow as a zlib stream, so the block is expected to carry method 0 and
    // the bytes themselves.
    for (unsigned char i = 0; i < 16; ++i)
        distinct.push_back(static_cast<unsigned char>(i * 17 + 3));
    kyTestSupport::Bytes stored{0x10, 0x00};
    stored.insert(stored.end(), distinct.begin(), distinct.end());
    EXPECT_EQ(compressBlock(distinct), stored);

    for (const kyTestSupport::Bytes& data : {kyTestSupport::Bytes{}, zeros, distinct}) {
        kyArray<unsigned char> out;
        EXPECT_TRUE(kyUnCompress(toArray<kyArray<unsigned char>>(compressBlock(data)), out));
        EXPECT_EQ(toBytes(out), data);
    }
}

TEST(kyCompress, InteroperatesWithPythonZlib)
{
    const kyTestSupport::Bytes text = kyTestSupport::readDataFile("kyCompress_text.txt");
    const kyTestSupport::Bytes pythonStream = kyTestSupport::readDataFile("kyCompress_text.zlib");
    ASSERT_EQ(text.size(), 13255u);

    // Our block carries exactly the stream python's zlib.compress(text, 6)
    // makes, so python reads it back; and our raw inflate reads python's.
    const kyTestSupport::Bytes block = compressBlock(text);
    // 13255 is 103 * 128 + 71, so the length is written as 0xC7 (71 with the continuation bit) and
    // 0x67.
    ASSERT_EQ(kyTestSupport::Bytes(block.begin(), block.begin() + 3), (kyTestSupport::Bytes{0xC7, 0x67, 0x01}));
    EXPECT_EQ(kyTestSupport::Bytes(block.begin() + 3, block.end()), pythonStream);

    kyTestSupport::Bytes raw(text.size());
    // Carries the room in raw into the call and the number of bytes written out of it.
    unsigned int length = static_cast<unsigned int>(raw.size());
    EXPECT_TRUE(kyUnCompress(pythonStream.data(), static_cast<unsigned int>(pythonStream.size()), raw.data(), length));
    EXPECT_EQ(length, text.size());
    EXPECT_EQ(raw, text);

    // A block assembled in python (level 9 stream) decodes through every form.
    const kyTestSupport::Bytes pythonBlock = kyTestSupport::readDataFile("kyCompress_text.block");
    kyDynamicArray<unsigned char> dynamicOut;
    EXPECT_TRUE(kyUnCompress(toArray<kyDynamicArray<unsigned char>>(pythonBlock), dynamicOut));
    EXPECT_EQ(toBytes(dynamicOut), text);
    kyArray<kyQuadWordAligned<unsigned char>> alignedOut;
    EXPECT_TRUE(kyUnCompress(toArray<kyArray<kyQuadWordAligned<unsigned char>>>(pythonBlock), alignedOut));
    EXPECT_EQ(toBytes(alignedOut), text);
}

TEST(kyCompress, RawFormsReportZlibResults)
{
    const kyTestSupport::Bytes text(5000, 'a');
    kyTestSupport::Bytes packed(100);
    unsigned int packedLength = static_cast<unsigned int>(packed.size());
    ASSERT_TRUE(kyCompress(text.data(), 5000, packed.data(), packedLength));
    EXPECT_LT(packedLength, 100u);
    EXPECT_EQ(zlibInflate(packed.data(), packedLength, 5000), text);

    // Too little room: zlib's failure is the result.
    kyTestSupport::Bytes tiny(4);
    unsigned int tinyLength = 4;
    EXPECT_FALSE(kyCompress(text.data(), 5000, tiny.data(), tinyLength));
    // The stream unpacks to 5000 bytes, so room for 10 has to make the call fail.
    kyTestSupport::Bytes unpacked(10);
    unsigned int unpackedLength = 10;
    EXPECT_FALSE(kyUnCompress(packed.data(), packedLength, unpacked.data(), unpackedLength));
}

TEST(kyCompress, AllArrayFormsRoundTrip)
{
    kyTestSupport::Bytes data;
    // The squares divided by 8 and cut to a byte begin 0, 0, 0, 1, 2, 3, 4, 6.
    for (unsigned int i = 0; i < 3000; ++i)
        data.push_back(static_cast<unsigned char>((i * i) >> 3));

    kyDynamicArray<unsigned char> work;
    kyDynamicArray<unsigned char> dynIn = toArray<kyDynamicArray<unsigned char>>(data), dynBlock, dynOut;
    // The work array is optional; the block must equal the one compressBlock makes without it.
    EXPECT_TRUE(kyCompress(dynIn, dynBlock, &work));
    EXPECT_EQ(toBytes(dynBlock), compressBlock(data));
    EXPECT_TRUE(kyUnCompress(dynBlock, dynOut));
    EXPECT_EQ(toBytes(dynOut), data);

    typedef kyQuadWordAligned<unsigned char> Aligned;
    kyArray<Aligned> arrIn = toArray<kyArray<Aligned>>(data), arrBlock, arrOut;
    kyDynamicArray<Aligned> alignedWork;
    EXPECT_TRUE(kyCompress(arrIn, arrBlock, &alignedWork));
    // An array of kyQuadWordAligned elements must start on a 16-byte boundary.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&arrBlock[0]) % 16, 0u);
    EXPECT_TRUE(kyUnCompress(arrBlock, arrOut));
    EXPECT_EQ(toBytes(arrOut), data);

    kyDynamicArray<Aligned> dynAlignedIn = toArray<kyDynamicArray<Aligned>>(data), dynAlignedBlock, dynAlignedOut;
    EXPECT_TRUE(kyCompress(dynAlignedIn, dynAlignedBlock));
    EXPECT_TRUE(kyUnCompress(dynAlignedBlock, dynAlignedOut));
    EXPECT_EQ(toBytes(dynAlignedOut), data);

    // Input and output may be the same array.
    EXPECT_TRUE(kyCompress(dynIn, dynIn));
    EXPECT_TRUE(kyUnCompress(dynIn, dynIn));
    EXPECT_EQ(toBytes(dynIn), data);
}

TEST(kyCompress, UnknownMethod)
{
    // Declares 3 bytes with method 2, which is neither stored nor zlib.
    const kyTestSupport::Bytes block{0x03, 0x02, 'a', 'b', 'c'};
    kyDynamicArray<unsigned char> dynOut;
    // Makes the array non-empty, so that the size of 0 below shows that the failed call emptied
    // it.
    dynOut[0] = 9;
    EXPECT_FALSE(kyUnCompress(toArray<kyDynamicArray<unsigned char>>(block), dynOut));
    EXPECT_EQ(dynOut.getSize(), 0u);
    // The other forms take the payload as stored data.
    kyArray<unsigned char> out;
    EXPECT_TRUE(kyUnCompress(toArray<kyArray<unsigned char>>(block), out));
    EXPECT_EQ(toBytes(out), (kyTestSupport::Bytes{'a', 'b', 'c'}));
}

struct BadBlockCase : kyTestSupport::NamedRow
{
    kyTestSupport::Bytes block;
};

kyTestSupport::Bytes withHeader(kyTestSupport::Bytes header, const kyTestSupport::Bytes& payload)
{
    header.insert(header.end(), payload.begin(), payload.end());
    return header;
}

// Ten bytes packed at level 6. It must be defined before kBadBlockCases, whose rows copy it,
// because such objects of one source file are initialised in the order of their definitions.
const kyTestSupport::Bytes HELLO_STREAM = [] {
    const kyTestSupport::Bytes hello{'h', 'e', 'l', 'l', 'o', 'h', 'e', 'l', 'l', 'o'};
    kyTestSupport::Bytes out(64);
    uLongf length = out.size();
    compress2(out.data(), &length, hello.data(), hello.size(), 6);
    out.resize(length);
    return out;
}();

// HELLO_STREAM unpacks to ten bytes, so a length of 0x0A is right, 0x0B one too many and 0x09 one
// too few. StreamCut loses the four bytes of the Adler-32 checksum and two bytes before it. F0 FF
// FF FF 0F decodes to 0xFFFFFFF0. 80 80 80 80 80 01 is 1 << 35, whose low 32 bits are 0, so a
// decoder that dropped the upper bits would take it for length 0.
const BadBlockCase kBadBlockCases[] = {
    {"Empty", {}},
    {"HeaderCutInLength", {0x80}},
    {"NoMethod", {0x05}},
    {"LengthRunsPastTenBytes", kyTestSupport::Bytes(11, 0xFF)},
    {"StoredShorterThanDeclared", {0x05, 0x00, 'a', 'b'}},
    {"CorruptStream", {0x05, 0x01, 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"StreamCut", withHeader({0x0A, 0x01}, kyTestSupport::Bytes(HELLO_STREAM.begin(), HELLO_STREAM.end() - 6))},
    {"StreamShorterThanDeclared", withHeader({0x0B, 0x01}, HELLO_STREAM)},
    {"StreamLongerThanDeclared", withHeader({0x09, 0x01}, HELLO_STREAM)},
    // Four gigabytes declared for a few bytes of payload: refused without
    // allocating anything near that size.
    {"HugeLengthSmallStream", withHeader({0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 0x01}, HELLO_STREAM)},
    {"LengthBeyond32Bits", withHeader({0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 0x00}, kyTestSupport::Bytes(8, 'z'))},
};

class kyCompressBadBlock : public ::testing::TestWithParam<BadBlockCase>
{
};

// Both outputs hold elements before the call, so a size of 0 afterwards proves that the failure
// cleared them and that no partly decoded data is left.
TEST_P(kyCompressBadBlock, FailsWithEmptyOutput)
{
    const kyTestSupport::Bytes& block = GetParam().block;
    kyDynamicArray<unsigned char> dynOut;
    dynOut[3] = 1;
    EXPECT_FALSE(kyUnCompress(toArray<kyDynamicArray<unsigned char>>(block), dynOut));
    EXPECT_EQ(dynOut.getSize(), 0u);
    kyArray<unsigned char> out(4);
    EXPECT_FALSE(kyUnCompress(toArray<kyArray<unsigned char>>(block), out));
    EXPECT_EQ(out.getSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(kyCompress, kyCompressBadBlock, ::testing::ValuesIn(kBadBlockCases), kyTestSupport::RowName());

TEST(kyCompress, CRC32)
{
    const unsigned char* check = reinterpret_cast<const unsigned char*>("123456789");
    // The well-known CRC-32 check value for the digits 1 to 9.
    EXPECT_EQ(kyCRC32(0, check, 9), 0xCBF43926u);
    // The result for the first 4 bytes is the start value for the other 5, so data may be summed
    // in pieces.
    EXPECT_EQ(kyCRC32(kyCRC32(0, check, 4), check + 4, 5), 0xCBF43926u);
    EXPECT_EQ(kyCRC32(0, check, 0), 0u);
}

} // namespace
