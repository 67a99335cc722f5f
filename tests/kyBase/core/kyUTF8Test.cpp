#include "kyDynamicArray.h"
#include "kyString.h"
#include "kyUTF8.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

struct SequenceCase : kyTestSupport::NamedRow
{
    unsigned int codePoint;
    std::string bytes;
};

const SequenceCase kSequenceCases[] = {
    {"nul", 0x0, std::string(1, '\0')},
    {"ascii_max", 0x7F, "\x7F"},
    {"two_min", 0x80, "\xC2\x80"},
    {"e_acute", 0xE9, "\xC3\xA9"},
    {"two_max", 0x7FF, "\xDF\xBF"},
    {"three_min", 0x800, "\xE0\xA0\x80"},
    {"euro", 0x20AC, "\xE2\x82\xAC"},
    {"three_max", 0xFFFF, "\xEF\xBF\xBF"},
    {"four_min", 0x10000, "\xF0\x90\x80\x80"},
    {"grin", 0x1F600, "\xF0\x9F\x98\x80"},
    {"four_max", 0x1FFFFF, "\xF7\xBF\xBF\xBF"},
    {"five_min", 0x200000, "\xF8\x88\x80\x80\x80"},
    {"six_min", 0x4000000, "\xFC\x84\x80\x80\x80\x80"},
    {"six_max", 0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
};

class kyUTF8Sequence : public ::testing::TestWithParam<SequenceCase>
{
};

TEST_P(kyUTF8Sequence, EncodesSizesAndDecodes)
{
    const SequenceCase& row = GetParam();
    EXPECT_EQ(kyUTF8Size(row.codePoint), row.bytes.size());
    char out[8] = {};
    ASSERT_EQ(kyUInt32ToUTF8(out, row.codePoint), row.bytes.size());
    EXPECT_EQ(std::string(out, row.bytes.size()), row.bytes);
    // A terminated copy so that the text-position forms see the end.
    const std::string text = row.bytes + '\0';
    if (row.codePoint != 0) {
        EXPECT_EQ(kyUTF8Size(text.c_str()), row.bytes.size());
    }
    unsigned char size = 99;
    EXPECT_EQ(kyUTF8ToULong(text.c_str(), &size), row.codePoint);
    EXPECT_EQ(size, row.bytes.size());
}

INSTANTIATE_TEST_SUITE_P(kyUTF8, kyUTF8Sequence, ::testing::ValuesIn(kSequenceCases), kyTestSupport::RowName());

TEST(kyUTF8, FaultySequences)
{
    const char* const faulty[] = {
        "\x80",         // continuation byte as lead
        ("\xBF" "a"),   // one text: the split stops \xBFa reading as one escape
        "\xFE",         // never a lead byte
        "\xFF",
        "\xC3\x28",     // continuation missing
        "\xE2\x82",     // cut short by the terminator
        "\xF0\x9F\x98", // likewise
    };
    for (const char* text : faulty) {
        EXPECT_EQ(kyUTF8Size(text), 0u) << text;
        unsigned char size = 99;
        testing::internal::CaptureStdout();
        EXPECT_EQ(kyUTF8ToULong(text, &size), 0u);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(size, 0);
        EXPECT_NE(output.find("Utf encoding on faulty data set"), std::string::npos);
    }
    // Code points of 2^31 and above have no encoding.
    testing::internal::CaptureStdout();
    char out[8] = {'x'};
    EXPECT_EQ(kyUTF8Size(0x80000000u), 0u);
    EXPECT_EQ(kyUInt32ToUTF8(out, 0xFFFFFFFFu), 0u);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out[0], 'x');
    EXPECT_NE(output.find("Utf decoding on faulty data input"), std::string::npos);
}

TEST(kyUTF8, AsciiStringTellsCodePageText)
{
    // isAsciiString is true for text that is not valid UTF-8.
    EXPECT_FALSE(kyString().isAsciiString());
    EXPECT_FALSE(kyString("plain").isAsciiString());
    EXPECT_FALSE(kyString("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80").isAsciiString());
    EXPECT_TRUE(kyString("caf\xE9").isAsciiString());
    EXPECT_TRUE(kyString("cut \xE2\x82").isAsciiString());
    // A zero byte inside a text with an explicit length is plain 7-bit text.
    EXPECT_FALSE(kyString("a\0\xC3\xA9", 4).isAsciiString());
    // A sequence may not run across the end of the text.
    EXPECT_TRUE(kyString("\xC3\xA9", 1).isAsciiString());

    EXPECT_FALSE(kyString("plain").hasEscapedUTF8Chars());
    EXPECT_TRUE(kyString("caf\xC3\xA9").hasEscapedUTF8Chars());
    EXPECT_TRUE(kyString("caf\xE9").hasEscapedUTF8Chars());
}

TEST(kyUTF8, WideStringIntoCallerBuffer)
{
    const kyString text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
    EXPECT_EQ(text.getWideStringLength(), 5);
    char16_t buffer[8];
    EXPECT_EQ(text.getWideString(buffer, 1), 5);
    // One unit per sequence: U+1F600 keeps its low 16 bits.
    EXPECT_EQ(std::u16string(buffer), std::u16string(u"a\u00E9\u20AC\uF600z"));
    EXPECT_EQ(text.getWideString(nullptr, 1), 0);

    // Decoding stops at the first faulty sequence, with the warning.
    const kyString faulty("ab\xE9z");
    EXPECT_EQ(faulty.getWideStringLength(), 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(faulty.getWideString(buffer, 1), 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Utf encoding on faulty data set"), std::string::npos);
    EXPECT_EQ(std::u16string(buffer), u"ab");
}

TEST(kyUTF8, SixteenBitRoundTrip)
{
    // 1-, 2- and 3-byte characters survive the 16-bit form and back.
    const kyString text("A\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF");
    const char16_t* units = text.getWideString();
    EXPECT_EQ(std::u16string(units), std::u16string(u"A\u00E9\u20AC\uFFFF"));
    const kyString back(units);
    EXPECT_TRUE(back == text);
    // The raw form takes each unit's low byte.
    EXPECT_STREQ(kyString(u"\u00E9\u20AC", 2, 1).getString(), "\xE9\xAC");
}

TEST(kyUTF8, RingOfTenBuffersPerThread)
{
    const kyString text("ring");
    const char16_t* first = text.getWideString();
    const char16_t* previous = first;
    for (int call = 2; call <= 10; ++call) {
        const char16_t* next = text.getWideString();
        EXPECT_NE(next, first) << call;
        EXPECT_NE(next, previous) << call;
        previous = next;
    }
    // The eleventh call gets the first buffer back.
    EXPECT_EQ(text.getWideString(), first);

    // A requested length larger than the text is honoured and zero-filled.
    const char16_t* padded = kyString("ab").getWideString(6);
    EXPECT_EQ(std::u16string(padded), u"ab");
    for (int k = 2; k <= 6; ++k)
        EXPECT_EQ(padded[k], 0);

    // Another thread has its own ring.
    const char16_t* other = nullptr;
    std::thread([&] { other = kyString("other").getWideString(); }).join();
    const char16_t* mine = text.getWideString();
    EXPECT_NE(other, mine);
    EXPECT_EQ(std::u16string(mine), u"ring");
}

TEST(kyUTF8, RingsAreDroppedAndRebuilt)
{
    kyDynamicArray<char16_t>& before = kyGetWideStringRingBuffer();
    before.setSize(3);
    kyReleaseWideStringRingBuffers();
    // A fresh ring starts with empty buffers.
    kyDynamicArray<char16_t>& after = kyGetWideStringRingBuffer();
    EXPECT_EQ(after.getSize(), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(kyString("x").getWideString()), "x");
}

TEST(kyUTF8, BoundedCStringHelpers)
{
    char out[8] = "zzzzzzz";
    strcpy_safe(out, "abcdef", 4);
    EXPECT_STREQ(out, "abc");
    strcpy_safe(out, nullptr, 4);
    EXPECT_STREQ(out, "");
    out[0] = 'q';
    strcpy_safe(out, "abc", 0);
    EXPECT_EQ(out[0], 'q');
    strcpy_safe(out, "ab", 8);
    EXPECT_STREQ(out, "ab");

    EXPECT_EQ(strlen_safe("abcdef", 3), 3);
    EXPECT_EQ(strlen_safe("ab", 3), 2);
    EXPECT_EQ(strlen_safe(nullptr, 3), 0);

    EXPECT_EQ(kywcslen(u"abc"), 3);
    EXPECT_EQ(kywcslen(nullptr), 0);
    std::u16string longText(70000, u'x');
    EXPECT_EQ(kywcslen(longText.c_str()), 65535);
}

} // namespace
