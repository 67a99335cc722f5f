#include "kyError.h"
#include "kyString.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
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

// A literal's length is known to an optimising compiler and is not measured
// again: the string must be the one a text measured at run time gives.
TEST(kyString, LiteralTextsMatchTextsMeasuredAtRunTime)
{
    struct Case
    {
        kyString literal;
        const char* text;
        unsigned short length;
    };
    const Case cases[] = {
        {kyString(""), "", 0},
        {kyString("a"), "a", 1},
        {kyString("ab\0cd"), "ab\0cd", 2},
        {kyString("kyNodeGroupTransformName"), "kyNodeGroupTransformName", 24},
        {kyString("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9", 5},
    };
    for (const Case& c : cases) {
        std::string copy(c.text);
        const char* volatile hidden = copy.c_str();
        const kyString measured(static_cast<const char*>(hidden));
        SCOPED_TRACE(copy);
        EXPECT_EQ(c.literal.length(), c.length);
        EXPECT_EQ(measured.length(), c.length);
        EXPECT_STREQ(c.literal.getString(), measured.getString());
        EXPECT_EQ(c.literal.hash(), measured.hash());
        EXPECT_TRUE(c.literal == measured);
        EXPECT_FALSE(c.literal.isUnique());
    }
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


/// An interned-looking string holding any stored hash, as a table entry
/// whose text was changed in place after interning would hold.
class StoredHashString : public kyString
{
public:
    StoredHashString(const char* text, unsigned short length, unsigned short id, unsigned int storedHash)
    {
        adoptShared(text, length, id, storedHash);
    }
};

unsigned int textHash(const std::string& text)
{
    return kyString::hash(text.data(), static_cast<unsigned int>(text.size()));
}

// A byte changed through operator()(index) leaves the hash of the text before
// the change, whether or not the hash was read before; equality compares
// those hashes, so the edited string differs from a fresh one of its text.
TEST(kyString, InPlaceEditKeepsTheHashOfTheTextBefore)
{
    for (const bool readFirst : {false, true}) {
        SCOPED_TRACE(readFirst ? "hash read before the edit" : "hash never read before the edit");
        kyString s("name");
        if (readFirst) {
            EXPECT_EQ(s.hash(), textHash("name"));
        }
        s(0) = 'N';
        EXPECT_STREQ(s.getString(), "Name");
        EXPECT_EQ(s.hash(), textHash("name"));
        const kyString fresh("Name");
        EXPECT_FALSE(s == fresh);
        EXPECT_FALSE(fresh == s);
        kyString copy(s);
        EXPECT_EQ(copy.hash(), textHash("name"));
        EXPECT_TRUE(copy == s);
        kyString sameLength("abcd");
        sameLength = s; // the equal-length assignment reuses the buffer
        EXPECT_EQ(sameLength.hash(), textHash("name"));
        // substitute() and reverse() hash the new text.
        kyString swapped(s);
        EXPECT_EQ(swapped.substitute('N', 'n'), 1);
        EXPECT_EQ(swapped.hash(), textHash("name"));
        swapped.reverse();
        EXPECT_EQ(swapped.hash(), textHash("eman"));
        EXPECT_TRUE(swapped == kyString("eman"));
    }
}

// Random edits against a model of a hash computed whenever the text is set:
// the hash is read at random moments, so every edit meets both a computed
// and a not yet computed hash.
TEST(kyString, HashFollowsTheTextAsSetUnderRandomEdits)
{
    std::mt19937 random(20);
    auto pick = [&random](unsigned int n) { return static_cast<unsigned int>(random() % n); };
    auto text = [&](unsigned int maxLength) {
        std::string t(pick(maxLength + 1), ' ');
        for (char& c : t)
            c = static_cast<char>("ab\0\xC3"[pick(4)]);
        return t;
    };
    for (int run = 0; run < 200; ++run) {
        std::string modelText = text(6);
        unsigned int modelHash = textHash(modelText);
        kyString s(modelText.data(), static_cast<unsigned short>(modelText.size()));
        for (int step = 0; step < 40; ++step) {
            const unsigned int op = pick(9);
            if (op == 0) {
                modelText = text(6);
                modelHash = textHash(modelText);
                s = kyString(modelText.data(), static_cast<unsigned short>(modelText.size()));
            } else if (op == 1 && !modelText.empty()) {
                const unsigned short at = static_cast<unsigned short>(pick(static_cast<unsigned int>(modelText.size())));
                const char c = static_cast<char>("abz\0"[pick(4)]);
                s(at) = c;
                modelText[at] = c;
            } else if (op == 2) {
                const char from = static_cast<char>("ab"[pick(2)]), to = static_cast<char>("bz"[pick(2)]);
                unsigned short count = 0;
                for (char& c : modelText) {
                    if (c == from) {
                        c = to;
                        ++count;
                    }
                }
                EXPECT_EQ(s.substitute(from, to), count);
                if (count)
                    modelHash = textHash(modelText);
            } else if (op == 3 && !modelText.empty()) {
                s.reverse();
                modelText.assign(modelText.rbegin(), modelText.rend());
                modelHash = textHash(modelText);
            } else if (op == 4) {
                const std::string more = text(2);
                s += kyString(more.data(), static_cast<unsigned short>(more.size()));
                if (!more.empty()) {
                    modelText += more;
                    modelHash = textHash(modelText);
                }
            } else if (op == 5) {
                kyString copy(s);
                kyString moved(std::move(copy));
                s = moved;
            } else if (op == 6) {
                EXPECT_EQ(s.hash(), modelHash);
            } else if (op == 7) {
                const kyString fresh(modelText.data(), static_cast<unsigned short>(modelText.size()));
                const bool expected = modelText.empty() || modelHash == textHash(modelText);
                EXPECT_EQ(s == fresh, expected) << "text \"" << modelText << "\"";
                EXPECT_EQ(fresh == s, expected);
            } else if (op == 8) {
                // Another string of the same length assigned over this one.
                std::string other = text(0);
                other.resize(modelText.size(), 'q');
                kyString source(other.data(), static_cast<unsigned short>(other.size()));
                if (pick(2))
                    (void)source.hash();
                s = source;
                modelText = other;
                modelHash = textHash(modelText);
            }
            ASSERT_EQ(std::string(s.getString(), s.length()), modelText);
        }
        EXPECT_EQ(s.hash(), modelHash);
    }
}

// A text whose hash is the value a string keeps while its hash is not yet
// computed, and an interned string whose table holds that value for a text
// of another hash: both report the hash they would have stored.
TEST(kyString, HashValueOfTheNotYetComputedMarker)
{
    const char markerText[] = "\x79\x00\x00\x00\xE7\x28\xED\x75";
    const unsigned int marker = 0x9e3779b9u;
    ASSERT_EQ(kyString::hash(markerText, 8), marker);
    const kyString a(markerText, 8);
    const kyString b(markerText, 8);
    EXPECT_EQ(a.hash(), marker);
    EXPECT_EQ(a.hash(), marker);
    EXPECT_TRUE(a == b);
    const kyString copy(a);
    EXPECT_EQ(copy.hash(), marker);
    EXPECT_TRUE(copy == a);

    const StoredHashString interned("shared", 6, 77, marker);
    EXPECT_EQ(interned.hash(), marker);
    const kyString ordinary("shared");
    EXPECT_FALSE(ordinary == interned);
    EXPECT_EQ(ordinary.getUniqueID(), 0);
    const StoredHashString consistent("shared", 6, 78, textHash("shared"));
    const kyString other("shared");
    EXPECT_TRUE(other == consistent);
    EXPECT_EQ(other.getUniqueID(), 78);
}

// Many threads take the first hash of one const string and compare it with
// their own equal strings, some hashed already and some not.
TEST(kyString, FirstHashOfASharedConstStringFromManyThreads)
{
    const std::string text = "kyNodeGroupTransformName";
    const unsigned int expected = textHash(text);
    for (int round = 0; round < 20; ++round) {
        const kyString shared(text.c_str());
        std::vector<kyString> own;
        for (int i = 0; i < 8; ++i) {
            own.emplace_back(text.c_str());
            if (i % 2)
                (void)own.back().hash();
        }
        std::vector<int> failures(8, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                for (int k = 0; k < 50; ++k) {
                    if (shared.hash() != expected || !(shared == own[static_cast<std::size_t>(i)]) ||
                        !(own[static_cast<std::size_t>(i)] == shared) || kyString(shared).hash() != expected)
                        ++failures[static_cast<std::size_t>(i)];
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(failures[static_cast<std::size_t>(i)], 0) << "thread " << i;
    }
}


// Equality of equal-length texts that differ in one byte, at every position,
// for lengths around the word boundaries of the byte comparison; both with
// hashes not yet computed and with hashes computed.
TEST(kyString, EqualLengthTextsDifferingInOneByte)
{
    for (const unsigned int length : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 63u, 64u, 65u, 100u}) {
        std::string text(length, ' ');
        for (unsigned int i = 0; i < length; ++i)
            text[i] = static_cast<char>('A' + i % 26);
        for (unsigned int at = 0; at < length; ++at) {
            std::string other = text;
            other[at] = static_cast<char>(other[at] ^ 0x20);
            for (const bool hashed : {false, true}) {
                const kyString a(text.data(), static_cast<unsigned short>(length));
                const kyString b(other.data(), static_cast<unsigned short>(length));
                const kyString same(text.data(), static_cast<unsigned short>(length));
                if (hashed) {
                    (void)a.hash();
                    (void)same.hash();
                }
                EXPECT_FALSE(a == b) << "length " << length << ", byte " << at;
                EXPECT_FALSE(b == a) << "length " << length << ", byte " << at;
                EXPECT_TRUE(a == same) << "length " << length;
            }
        }
    }
}

/// Equality of two strings of fresh texts, as the bytes decide it: equal
/// non-empty texts of one length, or an empty side against a text that is
/// empty or starts with a zero byte.
bool modelEqual(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return (a.empty() || a[0] == 0) && (b.empty() || b[0] == 0);
    return a == b;
}

kyString fromBytes(const std::string& bytes)
{
    return kyString(bytes.data(), static_cast<unsigned short>(bytes.size()));
}

// Every length from 0 to past the word, block and memcmp thresholds, random
// bytes with zeros and high bytes among them, one byte changed at each
// position in turn: equality follows the bytes whether neither, one or both
// hashes are computed.
TEST(kyString, EqualityFollowsTheBytesAtEveryLength)
{
    std::mt19937 random(7);
    for (unsigned int length = 0; length <= 140; ++length) {
        std::string text(length, ' ');
        for (char& c : text)
            c = static_cast<char>("a\0\xC3z"[random() % 4] + static_cast<char>(random() % 3));
        for (unsigned int at = 0; at <= length; ++at) {
            // at == length: an equal copy.
            std::string other = text;
            if (at < length)
                other[at] = static_cast<char>(other[at] ^ (1 << (random() % 8)));
            for (const unsigned int hashed : {0u, 1u, 2u, 3u}) {
                const kyString a = fromBytes(text), b = fromBytes(other);
                if (hashed & 1)
                    (void)a.hash();
                if (hashed & 2)
                    (void)b.hash();
                const bool expected = modelEqual(text, other);
                EXPECT_EQ(a == b, expected) << "length " << length << ", byte " << at << ", hashed " << hashed;
                EXPECT_EQ(b == a, expected) << "length " << length << ", byte " << at << ", hashed " << hashed;
                EXPECT_EQ(a != b, !expected);
            }
        }
    }
}

struct EqualityCase : kyTestSupport::NamedRow
{
    std::string a;
    std::string b;
};

const EqualityCase kEqualityCases[] = {
    {"BothEmpty", "", ""},
    {"EmptyAndZeroFirst", "", std::string("\0x", 2)},
    {"ZeroFirstAndEmpty", std::string("\0xyz", 4), ""},
    {"EmptyAndText", "", "x"},
    {"TextAndEmpty", "name", ""},
    {"ZeroFirstLengthsDiffer", std::string("\0x", 2), std::string("\0xy", 3)},
    {"Prefix", "kyNodeGroup", "kyNodeGroupTransform"},
    {"LongAndShort", std::string(70, 'q'), std::string(69, 'q')},
    {"EqualZeroBytes", std::string("a\0\0b", 4), std::string("a\0\0b", 4)},
};

class kyStringEquality : public ::testing::TestWithParam<EqualityCase>
{
};

// Pairs of lengths that differ or of empty texts, against the byte model,
// with each side's hash computed or not.
TEST_P(kyStringEquality, DifferentLengthsAndEmptyTexts)
{
    const EqualityCase& row = GetParam();
    const bool expected = modelEqual(row.a, row.b);
    for (const unsigned int hashed : {0u, 1u, 2u, 3u}) {
        const kyString a = fromBytes(row.a), b = fromBytes(row.b);
        if (hashed & 1)
            (void)a.hash();
        if (hashed & 2)
            (void)b.hash();
        EXPECT_EQ(a == b, expected) << "hashed " << hashed;
        EXPECT_EQ(b == a, expected) << "hashed " << hashed;
    }
    EXPECT_EQ(kyString() == fromBytes(row.b), modelEqual("", row.b));
}

INSTANTIATE_TEST_SUITE_P(kyString, kyStringEquality, ::testing::ValuesIn(kEqualityCases), kyTestSupport::RowName());

// Interned strings against ordinary ones of the same length and the same
// stored hash, where only the identifier tells them apart.
TEST(kyString, EqualityOfInternedStringsOfOneLengthAndHash)
{
    static const char text[] = "kyNodeGroupTransformName";
    const SharedString interned(text, 42);
    const SharedString sameID(text, 42);
    const SharedString otherID(text, 43);
    EXPECT_TRUE(interned == sameID);
    EXPECT_FALSE(interned == otherID);

    kyString hashed(text);
    EXPECT_EQ(hashed.hash(), interned.hash());
    EXPECT_TRUE(hashed == interned);
    EXPECT_EQ(hashed.getUniqueID(), 42);
    EXPECT_EQ(hashed.getString(), interned.getString());

    // An interned text of the same length holding the same hash: the bytes
    // decide, and an ordinary string adopts nothing from an unequal one.
    static const char near[] = "kyNodeGroupTransformNamf";
    const StoredHashString lookalike(near, 24, 44, interned.hash());
    const kyString ordinary(text);
    EXPECT_EQ(ordinary.hash(), lookalike.hash());
    EXPECT_FALSE(ordinary == lookalike);
    EXPECT_FALSE(lookalike == ordinary);
    EXPECT_EQ(ordinary.getUniqueID(), 0);
    // One identifier: equal, whatever the bytes.
    const StoredHashString sameIDOtherText(near, 24, 42, interned.hash());
    EXPECT_TRUE(interned == sameIDOtherText);
    EXPECT_TRUE(sameIDOtherText == interned);
}

} // namespace
