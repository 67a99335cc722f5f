#include "kyError.h"
#include "kyString.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

/// Exposes the interning hook so tests can make shared strings without the
/// unique-string table.
class SharedString : public kyString
{
public:
    SharedString(const char* text, unsigned short id)
    {
        unsigned short length = static_cast<unsigned short>(std::strlen(text));
        adoptShared(text, length, id, kyString::hash(text, length));
    }
};

struct HashCase : kyTestSupport::NamedRow
{
    std::string bytes;
    unsigned int expected;
};

const HashCase kHashCases[] = {
    {"empty", "", 0u},
    {"a", "a", 0x62u},
    {"abc", "abc", 0x00616264u},
    {"abcd", "abcd", 0xACA5A6B7u},
    {"abcdefg", "abcdefg", 0xAC84849Fu},
    {"abcdefgh", "abcdefgh", 0x958D8D97u},
    {"e_acute", "\xC3\xA9", 0xFFFFFFAFu},
};

class kyStringHash : public ::testing::TestWithParam<HashCase>
{
};

TEST_P(kyStringHash, WorkedValues)
{
    const HashCase& row = GetParam();
    EXPECT_EQ(kyString::hash(row.bytes.data(), static_cast<unsigned int>(row.bytes.size())), row.expected);
    kyString text(row.bytes.data(), static_cast<unsigned short>(row.bytes.size()));
    EXPECT_EQ(text.hash(), row.expected);
    // Length 0 measures the text.
    EXPECT_EQ(kyString::hash(row.bytes.c_str(), 0), row.expected);
}

INSTANTIATE_TEST_SUITE_P(kyString, kyStringHash, ::testing::ValuesIn(kHashCases), kyTestSupport::RowName());

namespace {

/// The stored string hash one word at a time, as it is defined.
unsigned int referenceHash(const unsigned char* bytes, unsigned int length)
{
    unsigned int h = length;
    const unsigned int words = length / 4;
    for (unsigned int k = 0; k < words; ++k) {
        const unsigned char* p = bytes + 4 * k;
        const unsigned int w = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned int>(p[3]) << 24);
        h ^= (w ^ (words - 1 - k)) | (h << 1);
    }
    unsigned int bits = 0;
    for (unsigned int r = words * 4; r < length; ++r)
        bits = (bits << 8) | static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(bytes[r])));
    return h ^ ((h << 1) | bits);
}

} // namespace

TEST(kyString, HashEqualsTheWordByWordDefinitionForEveryLength)
{
    // Random bytes (every value, zero bytes too) at every length up to 300,
    // odd and even word counts and all tail sizes alike.
    std::mt19937 random(2024);
    std::vector<unsigned char> bytes(300);
    for (unsigned int length = 1; length <= bytes.size(); ++length) {
        for (int round = 0; round < 20; ++round) {
            for (unsigned char& b : bytes)
                b = static_cast<unsigned char>(random());
            const char* text = reinterpret_cast<const char*>(bytes.data());
            ASSERT_EQ(kyString::hash(text, length), referenceHash(bytes.data(), length)) << "length " << length;
        }
    }
    // All-ones and all-zero words drive the carries of the word step.
    std::vector<unsigned char> ones(64, 0xFF), zeros(64, 0);
    for (unsigned int length = 1; length <= 64; ++length) {
        EXPECT_EQ(kyString::hash(reinterpret_cast<const char*>(ones.data()), length), referenceHash(ones.data(), length));
        EXPECT_EQ(kyString::hash(reinterpret_cast<const char*>(zeros.data()), length), referenceHash(zeros.data(), length));
    }
}

TEST(kyString, Empty)
{
    kyString empty;
    EXPECT_EQ(empty.length(), 0);
    ASSERT_NE(empty.getString(), nullptr);
    EXPECT_STREQ(empty.getString(), "");
    EXPECT_EQ(empty.hash(), 0u);
    EXPECT_FALSE(empty.isUnique());
    EXPECT_TRUE(!empty);
    EXPECT_EQ(kyString::hash(nullptr, 0), 0u);
    EXPECT_EQ(kyString("").length(), 0);
    EXPECT_EQ(kyString(static_cast<const char*>(nullptr)).length(), 0);
}

TEST(kyString, ConstructionCutsAtLimitAppendRaises)
{
    std::string exact(65535, 'x');
    kyString a(exact.c_str());
    EXPECT_EQ(a.length(), 65535);
    std::string longer(70000, 'y');
    kyString b(longer.c_str());
    EXPECT_EQ(b.length(), 65535);
    EXPECT_EQ(std::strlen(b.getString()), 65535u);
    kyString assigned;
    assigned = longer.c_str();
    EXPECT_EQ(assigned.length(), 65535);

    std::string base(65530, 'z');
    kyString s(base.c_str());
    const unsigned int hashBefore = s.hash();
    const std::string tooMany = "Too many characters in kyString";
    EXPECT_EQ(kyTestSupport::fatalText([&] { s += "0123456789"; }), tooMany);
    EXPECT_EQ(kyTestSupport::fatalText([&] { s += kyString("0123456789"); }), tooMany);
    EXPECT_EQ(kyTestSupport::fatalText([&] { (void)(s + "0123456789"); }), tooMany);
    EXPECT_EQ(s.length(), 65530);
    EXPECT_EQ(s.hash(), hashBefore);
    EXPECT_EQ(kyTestSupport::fatalText([&] { a += 'c'; }), tooMany);
    EXPECT_EQ(kyTestSupport::fatalText([&] { (void)(a + u'\u00e9'); }), tooMany);
    kyString nearly(std::string(65534, 'n').c_str());
    EXPECT_EQ(kyTestSupport::fatalText([&] { nearly += u'\u20ac'; }), tooMany);
    EXPECT_EQ(nearly.length(), 65534);
}

TEST(kyString, ExplicitLengthKeepsZeroBytes)
{
    const char bytes[] = {'a', 'b', 0, 'c'};
    kyString s(bytes, 4);
    EXPECT_EQ(s.length(), 4);
    EXPECT_FALSE(!s);
    EXPECT_TRUE(s == "ab");
    EXPECT_FALSE(s == kyString("ab"));
}

TEST(kyString, ConcatenationAndAppend)
{
    kyString s("ab");
    EXPECT_STREQ((s + kyString("cd")).getString(), "abcd");
    EXPECT_STREQ((s + 'x').getString(), "abx");
    EXPECT_STREQ((s + '\0').getString(), "ab");
    EXPECT_STREQ((s + static_cast<const char*>(nullptr)).getString(), "ab");
    EXPECT_STREQ((s + u'\u20ac').getString(), "ab\xE2\x82\xAC");
    s += "cd";
    s += 'e';
    s += u'\u00e9';
    EXPECT_STREQ(s.getString(), "abcde\xC3\xA9");
    EXPECT_EQ(s.hash(), kyString::hash(s.getString(), s.length()));
    s += s;
    EXPECT_STREQ(s.getString(), "abcde\xC3\xA9" "abcde\xC3\xA9");
}

TEST(kyString, AssignmentReusesAndReplaces)
{
    kyString a("four");
    kyString b("five");
    const char* buffer = a.getString();
    a = b;
    EXPECT_EQ(a.getString(), buffer);
    EXPECT_STREQ(a.getString(), "five");
    EXPECT_EQ(a.hash(), b.hash());
    a = kyString("longer text");
    EXPECT_STREQ(a.getString(), "longer text");
    a = kyString();
    EXPECT_TRUE(a.isEmpty());
    a = "x";
    a = a.getString() ;
    EXPECT_STREQ(a.getString(), "x");
}

TEST(kyString, InternedSharingAndAdoption)
{
    static const char text[] = "shared";
    SharedString interned(text, 42);
    kyString copy(interned);
    EXPECT_EQ(copy.getUniqueID(), 42);
    EXPECT_EQ(copy.getString(), interned.getString());
    copy += "!";
    EXPECT_EQ(copy.getUniqueID(), 0);
    EXPECT_STREQ(interned.getString(), "shared");
    EXPECT_EQ(interned.getUniqueID(), 42);

    kyString owning("shared");
    EXPECT_TRUE(owning == interned);
    EXPECT_EQ(owning.getUniqueID(), 42);
    EXPECT_EQ(owning.getString(), interned.getString());

    SharedString other("other", 43);
    EXPECT_FALSE(interned == other);
    SharedString sameId("different text", 42);
    EXPECT_TRUE(interned == sameId);

    kyString assigned("x");
    assigned = interned;
    EXPECT_EQ(assigned.getUniqueID(), 42);
    assigned = kyString("plain");
    EXPECT_EQ(assigned.getUniqueID(), 0);
    EXPECT_STREQ(text, "shared");
}

TEST(kyString, CompareWithTexts)
{
    kyString empty;
    kyString text("ab");
    const char* null = nullptr;
    // string == text
    EXPECT_TRUE(empty == null);
    EXPECT_FALSE(empty == "");
    EXPECT_FALSE(text == null);
    // text == string
    EXPECT_TRUE(null == empty);
    EXPECT_TRUE("" == empty);
    EXPECT_FALSE(null == text);
    // string != text
    EXPECT_FALSE(empty != null);
    EXPECT_TRUE(empty != "");
    EXPECT_TRUE(text != null);
    // text != string
    EXPECT_FALSE(null != empty);
    EXPECT_TRUE("" != empty);
    EXPECT_TRUE(null != text);
    // two strings
    EXPECT_TRUE(empty == kyString());
    EXPECT_TRUE(kyString("ab") == text);
    EXPECT_TRUE(kyString("ac") != text);
    // <= and >= start with == of the same order.
    EXPECT_FALSE(empty <= "");
    EXPECT_TRUE("" <= empty);
}

TEST(kyString, Ordering)
{
    EXPECT_TRUE(kyString("B") < kyString("a"));
    EXPECT_TRUE(kyString("a") < kyString("ab"));
    EXPECT_TRUE(kyString("\xC3") < "A");
    EXPECT_TRUE("a" < kyString("b"));
    EXPECT_TRUE(kyString("b") > "a");
    EXPECT_TRUE(kyString() < "a");
    EXPECT_FALSE(kyString() < static_cast<const char*>(nullptr));
    EXPECT_TRUE(kyString("a") >= kyString("a"));
    EXPECT_TRUE(kyString("b") >= kyString("a"));
}

TEST(kyString, ElementAccessAndSubstrings)
{
    kyString s("abcdef");
    EXPECT_EQ(s(2), 'c');
    EXPECT_EQ(kyTestSupport::fatalText([&] { s(6); }), "kyString(index) out of bounds");
    EXPECT_STREQ(s(3, 100).getString(), "def");
    EXPECT_STREQ(s(0, 2).getString(), "ab");
    kyString empty;
    EXPECT_TRUE(empty(0, 0).isEmpty());
    EXPECT_EQ(kyTestSupport::fatalText([&] { empty(0, 1); }), "kyString(index,len) out of bounds");
}

TEST(kyString, NumberConstructors)
{
    EXPECT_STREQ(kyString(-42LL, 10, 5).getString(), "-00042");
    EXPECT_STREQ(kyString(255LL, 16, 0).getString(), "ff");
    EXPECT_STREQ(kyString(255LL, 1, 0).getString(), "");
    EXPECT_STREQ(kyString(static_cast<long long>(0x8000000000000000ull), 10, 0).getString(), "-9223372036854775808");
    EXPECT_STREQ(kyString(61LL, 62, 0).getString(), "Z");
    EXPECT_EQ(kyString(7LL, 10, 200).length(), 200);
    EXPECT_STREQ(kyString(3.5, kyString()).getString(), "3.5");
}

TEST(kyString, WideConstructors)
{
    const char16_t text[] = u"A\u00e9\u20ac";
    EXPECT_STREQ(kyString(text).getString(), "A\xC3\xA9\xE2\x82\xAC");
    EXPECT_STREQ(kyString(text, 2, 1).getString(), "A\xE9");
    EXPECT_TRUE(kyString(static_cast<const char16_t*>(nullptr)).isEmpty());
    EXPECT_TRUE(kyString(text, 0, 0).isEmpty());
    // Each unit alone: a surrogate pair becomes two 3-byte sequences.
    const char16_t pair[] = {0xD83D, 0xDE00, 0};
    EXPECT_EQ(kyString(pair).length(), 6);
}

TEST(kyString, WrapHashAndSortValue)
{
    EXPECT_EQ(kyString().wrapHash(), 0ull);
    EXPECT_EQ(kyString("a").wrapHash(), 0x61ull);
    EXPECT_EQ(kyString("ab").wrapHash(), 0x6261ull);
    EXPECT_EQ(kyString("\xFF").wrapHash(), ~0ull);
    EXPECT_DOUBLE_EQ(kyString("\x02\x80").sortval(), 2.0 + 128.0 / 256.0);
    EXPECT_LT(kyString("a").sortval(), kyString("b").sortval());
    EXPECT_LT(kyString("A").sortval(), kyString("\xC3").sortval());
    EXPECT_EQ(kyString().sortval(), 0.0);
}

TEST(kyString, TypeRecord)
{
    kyString s;
    EXPECT_EQ(s.getType(), kyString::getClassType());
    EXPECT_STREQ(kyString::getClassType()->getName(), "kyString");
    EXPECT_EQ(kyString::getClassType()->getParent(), nullptr);
}

} // namespace
