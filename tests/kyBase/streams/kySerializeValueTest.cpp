#include "kyGUID.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeValue.h"
#include "kyByteTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

kyTestSupport::Bytes arrayBytes(const kyArray<unsigned char>& data)
{
    kyTestSupport::Bytes out;
    for (unsigned int i = 0; i < data.getSize(); ++i)
        out.push_back(data.get(i));
    return out;
}

TEST(kySerializeValue, PlainValuesInEitherByteOrder)
{
    kyTestSupport::ByteStream big;
    kyWriteValue(&big, 1u, true);
    kyWriteValue(&big, 1.0, true);
    kyWriteValue(&big, 0x0102030405060708ull, true);
    EXPECT_EQ(big.rest(), (kyTestSupport::Bytes{0, 0, 0, 1, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));

    kyTestSupport::ByteStream little;
    enum Capability : unsigned int { CAPABILITY = 0x0a0b0c0d };
    kyWriteValue(&little, 1u, false);
    kyWriteValue(&little, CAPABILITY, false);
    kyWriteValue(&little, 0x0102030405060708ull, false);
    EXPECT_EQ(little.rest(), (kyTestSupport::Bytes{1, 0, 0, 0, 0x0d, 0x0c, 0x0b, 0x0a, 8, 7, 6, 5, 4, 3, 2, 1}));

    // The writer's variable is left as it was.
    unsigned int value = 0x11223344u;
    kyWriteValue(&little, value, false);
    EXPECT_EQ(value, 0x11223344u);
}

TEST(kySerializeValue, ReadUInt32TakesFourBytesOrNothing)
{
    unsigned int value = 0;
    kyTestSupport::ByteStream bigEndian({0, 0, 0, 1});
    EXPECT_TRUE(kyReadUInt32(&bigEndian, value, true));
    EXPECT_EQ(value, 1u);
    kyTestSupport::ByteStream littleEndian({0, 0, 0, 1});
    EXPECT_TRUE(kyReadUInt32(&littleEndian, value, false));
    EXPECT_EQ(value, 1u << 24);

    kyTestSupport::ByteStream shortStream({7, 8, 9});
    value = 99;
    EXPECT_FALSE(kyReadUInt32(&shortStream, value, true));
    EXPECT_EQ(value, 99u);
    EXPECT_EQ(shortStream.rest(), (kyTestSupport::Bytes{7, 8, 9}));

    // Counterparts: what kyWriteValue writes, kyReadUInt32 reads with the same flag.
    kyTestSupport::ByteStream both;
    kyWriteValue(&both, 0xdeadbeefu, false);
    kyWriteValue(&both, 0xcafef00du, true);
    EXPECT_TRUE(kyReadUInt32(&both, value, false));
    EXPECT_EQ(value, 0xdeadbeefu);
    EXPECT_TRUE(kyReadUInt32(&both, value, true));
    EXPECT_EQ(value, 0xcafef00du);
}

struct ByteArrayCase : kyTestSupport::NamedRow
{
    kyTestSupport::Bytes stream;
    bool result;
    kyTestSupport::Bytes array; // the array afterwards (it starts as 01 02)
    kyTestSupport::Bytes rest;  // what the stream still holds
};

const ByteArrayCase kByteArrayCases[] = {
    {"Complete", {3, 0xaa, 0xbb, 0xcc, 0x44}, true, {0xaa, 0xbb, 0xcc}, {0x44}},
    {"ShortKeepsCountConsumed", {5, 0xaa, 0xbb}, false, {1, 2}, {0xaa, 0xbb}},
    {"EmptyArray", {0}, true, {}, {}},
    {"EmptyStream", {}, false, {1, 2}, {}},
    // The count ends with the data: it reads as 0x7f and nothing follows.
    {"CountCutOff", {0xff}, false, {1, 2}, {}},
};

class kySerializeValueByteArray : public ::testing::TestWithParam<ByteArrayCase>
{
};

TEST_P(kySerializeValueByteArray, ReadsCountAndBytes)
{
    const ByteArrayCase& c = GetParam();
    kyTestSupport::ByteStream stream(c.stream);
    kyArray<unsigned char> data(2);
    data[0] = 1;
    data[1] = 2;
    data.setMarker(5);
    for (bool flag : {true, false}) {
        kyTestSupport::ByteStream again(c.stream);
        kyArray<unsigned char> copy(data);
        EXPECT_EQ(kyReadValue(&again, copy, flag), c.result) << "flag " << flag;
    }
    EXPECT_EQ(kyReadValue(&stream, data, true), c.result);
    EXPECT_EQ(arrayBytes(data), c.array);
    EXPECT_EQ(stream.rest(), c.rest);
    if (c.result) {
        EXPECT_EQ(data.getMarker(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(kySerializeValue, kySerializeValueByteArray, ::testing::ValuesIn(kByteArrayCases),
                         kyTestSupport::RowName());

TEST(kySerializeValue, ByteArrayCountIsAVariableLengthNumber)
{
    kyTestSupport::Bytes stream{0xc8, 0x01};
    stream.insert(stream.end(), 200, 0x5a);
    kyTestSupport::ByteStream in(stream);
    kyArray<unsigned char> data;
    EXPECT_TRUE(kyReadValue(&in, data, false));
    EXPECT_EQ(data.getSize(), 200u);
    EXPECT_EQ(data.get(199), 0x5a);
    EXPECT_EQ(in.length(), 0u);
}

struct StringCase : kyTestSupport::NamedRow
{
    kyTestSupport::Bytes stream;
    bool result;
    const char* text; // the text afterwards (it starts as "old")
    kyTestSupport::Bytes rest;
};

const StringCase kStringCases[] = {
    {"Terminated", {0x41, 0x42, 0, 0x43}, true, "AB", {0x43}},
    {"NoTerminator", {0x41, 0x42}, true, "AB", {}},
    {"OnlyTerminator", {0}, true, "", {}},
    {"EmptyStream", {}, false, "old", {}},
};

class kySerializeValueString : public ::testing::TestWithParam<StringCase>
{
};

TEST_P(kySerializeValueString, ReadsUpToTheZeroByte)
{
    const StringCase& c = GetParam();
    for (bool flag : {true, false}) {
        kyTestSupport::ByteStream stream(c.stream);
        kyString text("old");
        EXPECT_EQ(kyReadValue(&stream, text, flag), c.result);
        EXPECT_EQ(text, kyString(c.text));
        EXPECT_EQ(stream.rest(), c.rest);
    }
}

INSTANTIATE_TEST_SUITE_P(kySerializeValue, kySerializeValueString, ::testing::ValuesIn(kStringCases),
                         kyTestSupport::RowName());

TEST(kySerializeValue, WriteStringAddsOneZeroByte)
{
    kyTestSupport::ByteStream out;
    kyWriteString(&out, kyString(), true);
    kyWriteString(&out, "hi", false);
    EXPECT_EQ(out.rest(), (kyTestSupport::Bytes{0, 'h', 'i', 0}));

    kyWriteString(&out, "round", true);
    kyString text;
    EXPECT_TRUE(kyReadValue(&out, text, false));
    EXPECT_EQ(text, kyString("round"));
}

TEST(kySerializeValue, GUIDsHaveAFixedLayout)
{
    const kyTestSupport::Bytes bytes{0,    0,    0,    1,    0x44, 0x55, 0x66, 0x77,
                                     0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    for (bool flag : {true, false}) {
        kyTestSupport::ByteStream in(bytes);
        kyGUID guid;
        EXPECT_TRUE(kyReadValue(&in, guid, flag));
        EXPECT_EQ(guid.getConstGUID().Data1, 1u);
        EXPECT_EQ(guid.getConstGUID().Data2, 0x4455);
        EXPECT_EQ(guid.getConstGUID().Data3, 0x6677);
        EXPECT_EQ(guid.getConstGUID().Data4[7], 0xff);
        EXPECT_EQ(in.length(), 0u);
    }

    const kyTestSupport::Bytes fifteen(bytes.begin(), bytes.end() - 1);
    kyTestSupport::ByteStream shortStream(fifteen);
    const kyGUID before(9u, 9, 9, kyGUIDBytes(9));
    kyGUID guid = before;
    EXPECT_FALSE(kyReadValue(&shortStream, guid, false));
    EXPECT_EQ(guid, before);
    EXPECT_EQ(shortStream.rest(), fifteen);
}

} // namespace
