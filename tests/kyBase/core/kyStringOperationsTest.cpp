/*
 * Checks kyString's searching, substring, case, escape, code page, number and scrambling
 * operations against fixed expectations and against slower reference readers. Two small helpers
 * carry text between std::string and kyString by explicit length, so zero bytes take part in the
 * comparisons. For numbers and number lists, random texts go both through the string's own method
 * and through a reference built on kySerializeLex or kyStringTokenizer, and the two results must
 * agree. The random engines have constant seeds, so a failing sample comes back on the next run.
 * Results over the length limit are checked by the text of the fatal error they raise.
 */
#include "kyArray.h"
#include "kyError.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeLex.h"
#include "kyString.h"
#include "kyStringTokenizer.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes the length from the string and not from the first zero byte. EXPECT_STREQ stops at a zero,
// so tests whose text may hold one compare through this helper.
std::string bytes(const kyString& s)
{
    return std::string(s.getString(), s.length());
}

// The length is cast to 16 bits, so a sample must stay within 65535 bytes; 65536 would wrap to 0
// and give an empty string.
kyString text(const std::string& s)
{
    return kyString(s.data(), static_cast<unsigned short>(s.size()));
}

// ---------------------------------------------------------------------------
// Searching and testing

TEST(kyStringOperations, FindAndContains)
{
    const kyString abc("abc");
    // A miss has no special value. It gives the length, or the start position when that lies
    // beyond the end: 3 for a search from 0 in "abc", 7 for one from 7. In an empty string the
    // result 0 is a miss as well, so callers have to compare with the length.
    EXPECT_EQ(abc.find('x', 0), 3);
    EXPECT_EQ(abc.find('x', 7), 7);
    EXPECT_EQ(abc.find('c', 1), 2);
    EXPECT_EQ(kyString().find('a', 0), 0);

    const kyString abcd("abcd");
    unsigned short at = 99;
    EXPECT_TRUE(abcd.contains("bc", 0, 1, &at));
    EXPECT_EQ(at, 1);
    // The only "bc" starts at 1, before the start position 2. The third argument chooses the case
    // rule: 1 compares exactly, 0 folds ASCII letters.
    EXPECT_FALSE(abcd.contains("bc", 2, 1, &at));
    EXPECT_FALSE(abcd.contains("BC", 0, 1, &at));
    EXPECT_TRUE(abcd.contains("BC", 0, 0, &at));
    EXPECT_EQ(at, 1);
    // Setting 99 again proves that the next call writes the position: an empty text is reported at
    // 0 even though the search starts at 3.
    at = 99;
    EXPECT_TRUE(abcd.contains("", 3, 1, &at));
    EXPECT_EQ(at, 0);
    // "cd" matches at 2, but the text sought runs past the end, which counts as a miss.
    EXPECT_FALSE(abcd.contains("cde", 0, 1, &at));
    EXPECT_FALSE(abcd.contains("a", 4, 1, &at));
    EXPECT_FALSE(kyString().contains("a", 0, 1, &at));
    // Only ASCII letters fold: the bytes of other characters compare as they are.
    EXPECT_FALSE(kyString("\xC3\xA9").contains("\xC3\x89", 0, 0, &at));
    // The "Ab" at 2 lies before the start position 3, so the match reported is the "AB" at 4.
    EXPECT_TRUE(kyString("xxAbAB").contains("ab", 3, 0, &at));
    EXPECT_EQ(at, 4);
}

// compare() asks whether the string begins with the given text, and count receives the number of
// leading bytes that agree. "ab" against "abcd" therefore fails with a count of 2, because the
// string ends before the text does.
TEST(kyStringOperations, CompareAndEnds)
{
    unsigned short count = 99;
    EXPECT_TRUE(kyString("abcd").compare("ab", 1, &count));
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(kyString("ab").compare("abcd", 1, &count));
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(kyString("ABcd").compare("ab", 0, &count));
    EXPECT_FALSE(kyString("xbcd").compare("ab", 1, &count));
    EXPECT_EQ(count, 0);

    EXPECT_TRUE(kyString("Hello").isFirst("He", 1));
    EXPECT_TRUE(kyString("Hello").isFirst("hE", 0));
    EXPECT_FALSE(kyString("Hello").isFirst("hE", 1));
    EXPECT_FALSE(kyString("He").isFirst("Hello", 1));
    // An empty text is a prefix of anything, whereas a single character is never first or last in
    // an empty string.
    EXPECT_TRUE(kyString("Hello").isFirst("", 1));
    EXPECT_TRUE(kyString("Hello").isLast("LO", 0));
    EXPECT_FALSE(kyString("Hello").isLast("LO", 1));
    EXPECT_TRUE(kyString("Hello").isLast('o', 1));
    EXPECT_TRUE(kyString("Hello").isFirst('h', 0));
    EXPECT_FALSE(kyString("Hello").isFirst('h', 1));
    EXPECT_FALSE(kyString().isFirst('h', 0));
    EXPECT_FALSE(kyString().isLast('h', 0));
}

// ---------------------------------------------------------------------------
// Substrings

TEST(kyStringOperations, LeftRight)
{
    // The second argument 1 returns what is left over after the piece is taken away: left(2, 1)
    // drops "ab" and returns "cd".
    const kyString abcd("abcd");
    EXPECT_STREQ(abcd.left(2, 0).getString(), "ab");
    EXPECT_STREQ(abcd.left(2, 1).getString(), "cd");
    EXPECT_STREQ(abcd.right(2, 0).getString(), "cd");
    EXPECT_STREQ(abcd.right(2, 1).getString(), "ab");
    // A count above the length is cut to the length, so left(9, 0) is the whole text and left(9,
    // 1), its remainder, is empty.
    EXPECT_STREQ(abcd.left(9, 0).getString(), "abcd");
    EXPECT_STREQ(abcd.left(9, 1).getString(), "");
    EXPECT_STREQ(abcd.right(9, 0).getString(), "abcd");
    // No bounds error on an empty string.
    EXPECT_TRUE(kyString().left(3, 0).isEmpty());
    EXPECT_TRUE(kyString().right(3, 1).isEmpty());
}

TEST(kyStringOperations, LeftOfRightOf)
{
    const kyString dotted("a.b.c");
    // The second argument 1 picks the occurrence that gives the shorter piece, 0 the one that
    // gives the longer. For leftOf, 1 therefore means the first dot ("a") and 0 the last ("a.b");
    // for rightOf it is the other way round, with 1 giving "c" and 0 giving "b.c".
    EXPECT_STREQ(dotted.leftOf(".", 1, 1).getString(), "a");
    EXPECT_STREQ(dotted.leftOf(".", 0, 1).getString(), "a.b");
    EXPECT_STREQ(dotted.rightOf(".", 1, 1).getString(), "c");
    EXPECT_STREQ(dotted.rightOf(".", 0, 1).getString(), "b.c");
    // A missing separator gives an empty string and not the whole text, so the result alone does
    // not tell a miss from an empty piece.
    EXPECT_TRUE(dotted.leftOf("/", 1, 1).isEmpty());
    EXPECT_TRUE(dotted.rightOf("/", 1, 1).isEmpty());
    // An empty text occurs at position 0 only.
    EXPECT_TRUE(dotted.leftOf("", 0, 1).isEmpty());
    EXPECT_STREQ(dotted.rightOf("", 1, 1).getString(), "a.b.c");
    // Multi-byte separators and case folding.
    EXPECT_STREQ(kyString("xABy-aby-z").rightOf("ab", 1, 0).getString(), "y-z");
    EXPECT_STREQ(kyString("path/to/file").leftOf("/", 0, 1).getString(), "path/to");
    // Occurrences may overlap. The last "aa" in "aaa" starts at 1, which leaves "a"; a search that
    // stepped over whole matches would find only the one at 0 and leave nothing.
    EXPECT_STREQ(kyString("aaa").leftOf("aa", 0, 1).getString(), "a");
}

// ---------------------------------------------------------------------------
// Case, trimming, substitution, filling

TEST(kyStringOperations, CaseFoldsAsciiOnly)
{
    const kyString mixed("Hello \xC3\x89t\xC3\xA9 [Z]");
    EXPECT_EQ(bytes(mixed.toUpper()), "HELLO \xC3\x89T\xC3\xA9 [Z]");
    EXPECT_EQ(bytes(mixed.toLower()), "hello \xC3\x89t\xC3\xA9 [z]");
    // The converted string must report the hash of its new text, not one carried over from the
    // mixed-case original.
    EXPECT_EQ(mixed.toLower().hash(), kyString::hash("hello \xC3\x89t\xC3\xA9 [z]", 0));
    EXPECT_TRUE(kyString().toUpper().isEmpty());
}

TEST(kyStringOperations, StripAndWhiteSpace)
{
    // The two flags choose the ends: the first strips leading characters, the second trailing
    // ones.
    EXPECT_STREQ(kyString("xxabxx").strip('x', 1, 1).getString(), "ab");
    EXPECT_STREQ(kyString("xxabxx").strip('x', 1, 0).getString(), "abxx");
    EXPECT_STREQ(kyString("xxabxx").strip('x', 0, 1).getString(), "xxab");
    EXPECT_TRUE(kyString("xxx").strip('x', 1, 1).isEmpty());
    EXPECT_STREQ(kyString("ab").strip('x', 1, 1).getString(), "ab");
    EXPECT_STREQ(kyString("\t\n\r ab \r\n\t").stripWhiteSpace(1, 1).getString(), "ab");
    // Vertical tab and form feed are not white space here.
    EXPECT_EQ(bytes(kyString("\v ab \f").stripWhiteSpace(1, 1)), "\v ab \f");
    EXPECT_TRUE(kyString(" \t ").stripWhiteSpace(1, 1).isEmpty());
}

TEST(kyStringOperations, Substitute)
{
    // The text form replaces the first occurrence only and returns a new string, so the second "b"
    // stays. The single-byte form further down replaces every match in place and returns the
    // count.
    EXPECT_STREQ(kyString("abcb").substitute("b", "XY").getString(), "aXYcb");
    EXPECT_STREQ(kyString("abcb").substitute("q", "XY").getString(), "abcb");
    // The empty text is found at position 0, so the replacement is put in front.
    EXPECT_STREQ(kyString("abc").substitute("", "X").getString(), "Xabc");
    EXPECT_STREQ(kyString("abc").substitute("abc", "").getString(), "");
    // Replacing one byte by ten gives 65530 - 1 + 10 = 65539 bytes, just over the limit of 65535.
    const kyString big = kyString::spaces(65530, 'a');
    EXPECT_EQ(kyTestSupport::fatalText([&] { big.substitute("a", "0123456789"); }), "Too many characters in kyString");

    kyString bytesInPlace("a-b-c");
    EXPECT_EQ(bytesInPlace.substitute('-', '+'), 2);
    EXPECT_STREQ(bytesInPlace.getString(), "a+b+c");
    EXPECT_EQ(bytesInPlace.hash(), kyString::hash("a+b+c", 0));
    // A zero byte keeps the length.
    EXPECT_EQ(bytesInPlace.substitute('+', '\0'), 2);
    EXPECT_EQ(bytesInPlace.length(), 5);
    // The length 5 has to be passed here. With 0 the hash function would measure the text itself
    // and stop after "a", at the first zero byte.
    EXPECT_EQ(bytesInPlace.hash(), kyString::hash(bytesInPlace.getString(), 5));
    kyString empty;
    EXPECT_EQ(empty.substitute('a', 'b'), 0);

    kyString word("abcde");
    word.reverse();
    EXPECT_STREQ(word.getString(), "edcba");
    EXPECT_EQ(word.hash(), kyString::hash("edcba", 0));
}

TEST(kyStringOperations, Spaces)
{
    const kyString none = kyString::spaces(0, '-');
    EXPECT_TRUE(none.isEmpty());
    // Even a result of no characters has a readable terminator.
    EXPECT_EQ(none.getString()[0], 0);
    EXPECT_STREQ(kyString::spaces(3, '-').getString(), "---");
    EXPECT_STREQ(kyString::spaces(2).getString(), "  ");
}

// ---------------------------------------------------------------------------
// Escapes

TEST(kyStringOperations, EscapesBothWays)
{
    const std::string controls("a\t \"", 4);
    const kyString escaped = text(controls).convertCtrlToText(1);
    // Four bytes become nine: "a" stays one, the tab takes two, the space is written as the
    // four-character octal escape and the quote takes two.
    EXPECT_EQ(bytes(escaped), "a\\t\\040\\\"");
    EXPECT_EQ(escaped.length(), 9);
    EXPECT_EQ(bytes(escaped.convertTextToCtrl()), controls);
    // Without the space flag spaces stay.
    EXPECT_EQ(bytes(kyString("a b\n").convertCtrlToText(0)), "a b\\n");
    // Unknown escapes and a trailing backslash stay as they are.
    EXPECT_EQ(bytes(kyString("\\q").convertTextToCtrl()), "\\q");
    EXPECT_EQ(bytes(kyString("end\\").convertTextToCtrl()), "end\\");
    // "\0" is a zero byte inside the text; three octal digits are one byte.
    EXPECT_EQ(bytes(kyString("a\\0b").convertTextToCtrl()), std::string("a\0b", 3));
    // Octal 101 is 65, the letter A. The \x after it is no known escape, so both of its characters
    // stay.
    EXPECT_EQ(bytes(kyString("\\101\\x").convertTextToCtrl()), "A\\x");
    EXPECT_EQ(bytes(kyString("no escapes").convertTextToCtrl()), "no escapes");
}

TEST(kyStringOperations, EscapesRoundTripEveryByte)
{
    // Every byte value, and the zero byte before octal digits, come back.
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    // Ten bytes, with a zero directly before "12" and before "7". A zero written as a short octal
    // escape would swallow those digits on the way back, turning \0 and 12 into the newline \012.
    // The literal backslash before "040" must itself be escaped, or it would return as a space.
    // The literal is split so that the compiler does not join the digits in the same way.
    all += std::string("\0" "12\0" "7\\040?", 10);
    for (unsigned char spacesToo : {0, 1}) {
        const kyString escaped = text(all).convertCtrlToText(spacesToo);
        EXPECT_EQ(bytes(escaped.convertTextToCtrl()), all) << int(spacesToo);
    }
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        std::string sample;
        // Draws from twelve bytes picked to collide: backslash, "0" and "7" form accidental octal
        // escapes when they meet.
        for (int k = 0; k < 40; ++k)
            sample += "\\0\x01" "7 ?\"'abc\n"[random() % 12];
        EXPECT_EQ(bytes(text(sample).convertCtrlToText(1).convertTextToCtrl()), sample);
    }
}

TEST(kyStringOperations, EscapedTextBeyondTheLimit)
{
    const kyString tabs = kyString::spaces(40000, '\t');
    // 40000 tabs need 80000 characters once escaped. The limit shows up here as the array's index
    // error, not as the "Too many characters" text that other operations raise.
    EXPECT_EQ(kyTestSupport::fatalText([&] { tabs.convertCtrlToText(0); }), "Template-kyArray [] index out of bounds");
}

// ---------------------------------------------------------------------------
// Code pages and character lists

TEST(kyStringOperations, CodePages)
{
    // The single byte E9 is not valid UTF-8, so it is read as Latin-1 and becomes the two-byte
    // sequence for U+00E9.
    EXPECT_EQ(bytes(kyString("\xE9").convertAsciiToUTF8()), "\xC3\xA9");
    EXPECT_EQ(bytes(kyString("caf\xE9 \xFF").convertAsciiToUTF8()), "caf\xC3\xA9 \xC3\xBF");
    // Valid UTF-8 and 7-bit text are copied.
    EXPECT_EQ(bytes(kyString("caf\xC3\xA9").convertAsciiToUTF8()), "caf\xC3\xA9");
    EXPECT_EQ(bytes(kyString("\xC3\xA9").convertUTF8ToAscii()), "\xE9");
    // A character above U+00FF keeps only its low byte: U+20AC becomes AC, so this direction can
    // lose information.
    EXPECT_EQ(bytes(kyString("\xE2\x82\xAC").convertUTF8ToAscii()), "\xAC");
    EXPECT_EQ(bytes(kyString("caf\xE9").convertUTF8ToAscii()), "caf\xE9");
    // Round trip of all Latin-1 bytes.
    std::string latin1;
    // The run starts with A0, which cannot begin a UTF-8 sequence. The text is therefore invalid
    // as UTF-8 and gets converted instead of copied.
    for (int c = 0xA0; c < 256; ++c)
        latin1 += static_cast<char>(c);
    EXPECT_EQ(bytes(text(latin1).convertAsciiToUTF8().convertUTF8ToAscii()), latin1);
    // A result beyond the length limit is refused.
    const kyString wide = kyString::spaces(40000, '\xE9');
    // Each byte grows to two, so the result would need 80000 bytes.
    EXPECT_EQ(kyTestSupport::fatalText([&] { wide.convertAsciiToUTF8(); }), "Too many characters in kyString");
}

TEST(kyStringOperations, NumberLists)
{
    // The format may be a floating point or an integer one, and the number is printed to suit it.
    // An empty format prints plain decimal.
    EXPECT_STREQ(kyString("Hi").convertUTF8ToNumList("%.0f", ",").getString(), "72,105");
    EXPECT_STREQ(kyString("A\xE2\x82\xAC").convertUTF8ToNumList("%x", " ").getString(), "41 20ac");
    EXPECT_STREQ(kyString("A").convertUTF8ToNumList("", ",").getString(), "65");
    EXPECT_TRUE(kyString().convertUTF8ToNumList("%d", ",").isEmpty());

    // The comma between the numbers is consumed as a separator and does not appear in the result.
    EXPECT_STREQ(kyString("72,105").convertNumListToUTF8().getString(), "Hi");
    EXPECT_STREQ(kyString("8364").convertNumListToUTF8().getString(), "\xE2\x82\xAC");
    // Other tokens keep their text.
    EXPECT_STREQ(kyString("72,105 word").convertNumListToUTF8().getString(), "Hi word");
    EXPECT_TRUE(kyString().convertNumListToUTF8().isEmpty());
}

// ---------------------------------------------------------------------------
// Numbers and values

struct ParseCase : kyTestSupport::NamedRow
{
    const char* text;
    // Expected num(), cut towards zero, so "3.9" gives 3. It is 64 bits wide because some rows
    // exceed 32 bits.
    long long num;
    double real;
    // Expected yesNo(). In these rows a number counts as yes only above zero, so -17 and 0 are no;
    // "Yes" and " TRUE \n" count as yes although they hold no number.
    bool yes;
};

// The first text of each row fills the NamedRow base and the rest follow the field order.
// GoogleTest needs parameter names that are unique and made of letters, digits and underscores.
const ParseCase kParseCases[] = {
    {"integer", "42", 42, 42.0, true},
    {"negative", "-17", -17, -17.0, false},
    {"real_truncates", "3.9", 3, 3.9, true},
    {"trailing_text", "12abc", 12, 12.0, true},
    {"no_number", "abc", 0, 0.0, false},
    {"empty", "", 0, 0.0, false},
    {"one_digit", "7", 7, 7.0, true},
    {"zero", "0", 0, 0.0, false},
    {"leading_blanks", "  \t25", 25, 25.0, true},
    {"large", "9000000000", 9000000000ll, 9e9, true},
    {"negative_large", "-9000000000", -9000000000ll, -9e9, false},
    {"exponent", "2.5e3", 2500, 2500.0, true},
    {"yes", "Yes", 0, 0.0, true},
    {"true_upper", " TRUE \n", 0, 0.0, true},
    {"maybe", "maybe", 0, 0.0, false},
    {"no", "no", 0, 0.0, false},
};

class kyStringNumbers : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(kyStringNumbers, Parse)
{
    const ParseCase& row = GetParam();
    const kyString s(row.text);
    EXPECT_EQ(s.num(), row.num);
    EXPECT_DOUBLE_EQ(s.real('.'), row.real);
    EXPECT_EQ(s.yesNo(), row.yes);
    // The conversion operators take no decimal point, so they are held to num() and to real() with
    // '.'.
    EXPECT_EQ(static_cast<long long>(s), row.num);
    EXPECT_DOUBLE_EQ(static_cast<double>(s), row.real);
}

INSTANTIATE_TEST_SUITE_P(kyStringOperations, kyStringNumbers, ::testing::ValuesIn(kParseCases),
                         kyTestSupport::RowName());

/// The value the lexer reads from the first token that is not white space,
/// as num() and real() define it.
double lexerValue(const kyString& text, unsigned short decimalPoint, bool integer)
{
    // The cast is there because the adapter takes a non-const pointer. The explicit length bounds
    // the read.
    kySerializeAdapterMemory adapter(const_cast<char*>(text.getString()), text.length());
    kySerializeLex lex(0, 0);
    // The decimal point has to be set before the first read, since it decides where a number token
    // ends.
    lex.useDecimalToken(decimalPoint);
    // The type is meaningful only after a read, so the loop reads once before it tests.
    do
        lex.read(&adapter);
    while (lex.getDataType() == KY_LEX_WHITE_SPACE);
    switch (lex.getDataType()) {
    case KY_LEX_INTEGER:
    case KY_LEX_REAL:
        // Truncating first and then widening lets one return type serve both modes: "3.9" gives 3
        // as an integer and 3.9 as a real.
        return integer ? static_cast<double>(kyArgument::truncateToInt64(lex.getNumber())) : lex.getNumber();
    case KY_LEX_LONG_INTEGER: return static_cast<double>(lex.getInt64());
    // Words, signs on their own and the end of the text all count as 0.
    default: return 0;
    }
}

TEST(kyStringOperations, PlainNumbersReadLikeTheLexer)
{
    // num and real read plain numbers without a lexer; the values must agree.
    std::mt19937_64 random(3);
    const char* const prefixes[] = {"", "-", " ", "\t-", "0", "+"};
    const char* const points[] = {".", ",", ""};
    for (int round = 0; round < 3000; ++round) {
        std::string number = prefixes[random() % 6];
        // The remainder is taken first, then shifted right by up to 59 bits. This spreads the
        // sizes from 18 digits down to one; without the shift nearly all samples would have 17 or
        // 18 digits.
        number += std::to_string(random() % 1000000000000000000ull >> (random() % 60));
        // With the empty point the digits simply run on, to as many as 23, which is more than 64
        // bits can hold.
        std::string withFraction = number + points[random() % 3] + std::to_string(random() % 100000);
        if (random() % 4 == 0)
            withFraction += "e" + std::to_string(random() % 20);
        for (const std::string& sample : {number, withFraction}) {
            const kyString s(sample.c_str());
            EXPECT_EQ(static_cast<double>(s.num()), lexerValue(s, '.', true)) << sample;
            EXPECT_EQ(s.real('.'), lexerValue(s, '.', false)) << sample;
            EXPECT_EQ(s.real(','), lexerValue(s, ',', false)) << sample;
            // The value 9999 accepts either a point or a comma as the decimal point.
            EXPECT_EQ(s.real(9999), lexerValue(s, 9999, false)) << sample;
        }
    }
}

TEST(kyStringOperations, AnyTextReadsLikeTheLexer)
{
    // Texts around numbers: white space, signs, points, exponents, comments,
    // letters and bytes of 128 and above; num and real take the lexer's value
    // of the first token that is not white space, or 0.
    std::mt19937 random(11);
    const char alphabet[] = "0123456789 \t\n+-.,eExX/*aZ_\xE9\x01";
    // Leaves out the literal's terminator, so no zero byte is ever drawn.
    const unsigned int letters = sizeof(alphabet) - 1;
    for (int round = 0; round < 5000; ++round) {
        std::string sample;
        const unsigned int length = random() % 14;
        for (unsigned int i = 0; i < length; ++i)
            sample += alphabet[random() % letters];
        const kyString s = text(sample);
        EXPECT_EQ(static_cast<double>(s.num()), lexerValue(s, '.', true)) << sample;
        EXPECT_EQ(s.real('.'), lexerValue(s, '.', false)) << sample;
        EXPECT_EQ(s.real(','), lexerValue(s, ',', false)) << sample;
        EXPECT_EQ(s.real(9999), lexerValue(s, 9999, false)) << sample;
    }
}

TEST(kyStringOperations, RealOfReadsTextsAsTheLexer)
{
    // realOf reads length bytes that need no terminator, bit for bit as the
    // lexer (signed zeros included): plain numbers of every length, then
    // any text; the bytes after the text are digits that must not count.
    std::mt19937_64 random(5);
    const char alphabet[] = "0123456789 \t+-.,eExX";
    const unsigned int letters = sizeof(alphabet) - 1;
    // Compares bit patterns because == treats 0.0 and -0.0 as equal.
    const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int round = 0; round < 6000; ++round) {
        std::string sample;
        if (round % 2 == 0) {
            if (random() % 3 == 0)
                sample += "-+"[random() % 2];
            // Zero digits is a possible draw here and in the fraction, so "-", "." and the empty
            // text occur among the samples.
            for (unsigned int i = random() % 22; i; --i)
                sample += static_cast<char>('0' + random() % 10);
            if (random() % 3) {
                sample += '.';
                for (unsigned int i = random() % 30; i; --i)
                    sample += static_cast<char>('0' + random() % 10);
            }
        } else {
            for (unsigned int i = random() % 14; i; --i)
                sample += alphabet[random() % letters];
        }
        // If realOf read past the given size, a sample "12" would come out as 125.5.
        const std::string buffer = sample + "5.5";
        const kyString s(sample.c_str());
        for (unsigned short point : {static_cast<unsigned short>('.'), static_cast<unsigned short>(','),
                                     static_cast<unsigned short>(0), static_cast<unsigned short>(9999)}) {
            const double value = kyString::realOf(buffer.data(), static_cast<unsigned int>(sample.size()), point);
            // realOf treats a point of 0 as '.', so the lexer is given '.' in that case.
            EXPECT_TRUE(same(value, lexerValue(s, point ? point : '.', false))) << sample << ' ' << point;
            EXPECT_TRUE(same(value, s.real(point))) << sample << ' ' << point;
        }
    }
    // Edges that a fast path could miss: signed zeros, missing digits on either side of the point,
    // values around 2^32, an integer above the signed 64-bit range and a fraction longer than a
    // double can hold.
    for (const char* sample : {"-0", "+0", "-0.0", "-.0", "-000", "999999999", "-4294967295", "4294967296",
                               "12345678901234567890", "1.", "0.1000000000000000055511151231257827"}) {
        const kyString s(sample);
        EXPECT_TRUE(same(kyString::realOf(sample, s.length()), lexerValue(s, '.', false))) << sample;
    }
}

namespace {

/// Number lists as the string tokenizer reads them: integers become their
/// character, single characters stay (a comma is dropped), every other token
/// keeps its scanned text.
std::u16string tokenizerNumberList(const kyString& s)
{
    // A UTF-8 text never needs more UTF-16 units than it has bytes. The extra unit keeps the
    // buffer from being empty for an empty string.
    std::vector<char16_t> units(s.length() + 1u);
    const unsigned short count = s.getWideString(units.data(), 1);
    kyStringTokenizer tokenizer(units.data(), count);
    std::u16string out;
    for (;;) {
        // Asking for the type with 1 moves to the next token; the loop has no other step that
        // advances.
        const kyLexDataType type = tokenizer.getDataType(1);
        if (type == KY_LEX_NONE)
            break;
        if (type == KY_LEX_INTEGER || type == KY_LEX_TOKEN) {
            const unsigned long long code = kyArgument::truncateToUInt64(tokenizer.getNumber());
            // Only a comma read as a token is dropped. The integer 44 has the same code and must
            // still produce a comma character. The cast keeps the low 16 bits, so 4294967296
            // yields a zero unit.
            if (type != KY_LEX_TOKEN || code != ',')
                out += static_cast<char16_t>(code);
            continue;
        }
        const kyString scanned = tokenizer.getScannedBuffer();
        std::vector<char16_t> scannedUnits(scanned.length() + 1u);
        out.append(scannedUnits.data(), scanned.getWideString(scannedUnits.data(), 1));
    }
    return out;
}

// Both sides are compared as UTF-16 units with an explicit count, so zero units produced by large
// numbers are compared too.
std::u16string wide(const kyString& s)
{
    std::vector<char16_t> units(s.length() + 1u);
    return std::u16string(units.data(), s.getWideString(units.data(), 1));
}

} // namespace

TEST(kyStringOperations, NumberListsReadLikeTheTokenizer)
{
    // The hexadecimal pair spells "Hi". The others cover signs, reals, an unfinished exponent,
    // both comment styles, a comment that never closes and repeated commas.
    const char* const samples[] = {"72,105", "-1,65", "0x48,0x69", "1.5,66", "4294967296", "1e,x", "+,-",
                                   "/* 65 */66", "// 65\n66", "/*/", "a1,_b2", "1,,,2", "\xE2\x82\xAC,65", "9e9"};
    for (const char* sample : samples)
        EXPECT_EQ(wide(kyString(sample).convertNumListToUTF8()), tokenizerNumberList(kyString(sample))) << sample;

    std::mt19937 random(5);
    const char alphabet[] = "0123456789 \t\n+-.,eExX/*aZ_#\"\x01";
    const unsigned int letters = sizeof(alphabet) - 1;
    for (int round = 0; round < 3000; ++round) {
        std::string sample;
        const unsigned int length = random() % 16;
        for (unsigned int i = 0; i < length; ++i)
            sample += alphabet[random() % letters];
        // The accented letter is added as a whole, since its two bytes drawn singly would give
        // broken UTF-8.
        if (random() % 8 == 0)
            sample += "\xC3\xA9";
        const kyString s = text(sample);
        ASSERT_EQ(wide(s.convertNumListToUTF8()), tokenizerNumberList(s)) << sample;
    }
}

TEST(kyStringOperations, DecimalPointAndDottedValues)
{
    EXPECT_DOUBLE_EQ(kyString("3,25").real(','), 3.25);
    // With '.' as the decimal point the comma ends the number, leaving 3.
    EXPECT_DOUBLE_EQ(kyString("3,25").real('.'), 3.0);
    EXPECT_DOUBLE_EQ(kyString("3,25").real(9999), 3.25);
    EXPECT_DOUBLE_EQ(kyString("3.25").real(9999), 3.25);

    unsigned int parts = 99;
    // Each part multiplies the running value by the base and adds itself: (2 * 1000 + 10) * 1000 +
    // 6 = 2010006.
    EXPECT_EQ(kyString("2.10.6").dotValue(1000, &parts), 2010006);
    EXPECT_EQ(parts, 3u);
    // The part count separates an empty text from a real zero, as both have the value 0.
    EXPECT_EQ(kyString("").dotValue(1000, &parts), 0);
    EXPECT_EQ(parts, 0u);
    EXPECT_EQ(kyString("7").dotValue(100, &parts), 7);
    EXPECT_EQ(parts, 1u);
    // A trailing dot adds no part: 1 * 10 + 2 = 12, with two parts.
    EXPECT_EQ(kyString("1.2.").dotValue(10, &parts), 12);
    EXPECT_EQ(parts, 2u);

    // The second argument 1 asks for a capital first letter.
    EXPECT_STREQ(kyYesNo(1, 1).getString(), "Yes");
    EXPECT_STREQ(kyYesNo(0, 1).getString(), "No");
    EXPECT_STREQ(kyYesNo(1, 0).getString(), "yes");
    EXPECT_STREQ(kyYesNo(0, 0).getString(), "no");
}

// ---------------------------------------------------------------------------
// Byte arrays, scrambling, byte order

TEST(kyStringOperations, LengthPrefixedArrays)
{
    // Element 0 holds the count and the characters follow without a terminator, so three
    // characters take four elements.
    kyArray<unsigned char> abc = kyString("abc").getBSTR();
    ASSERT_EQ(abc.getSize(), 4u);
    EXPECT_EQ(abc.get(0), 3);
    EXPECT_EQ(abc.get(1), 'a');
    EXPECT_EQ(abc.get(3), 'c');

    kyArray<unsigned char> longText = kyString::spaces(300, 'x').getBSTR();
    // The count must fit in one byte, so at most 255 characters follow it. A longer text keeps its
    // first 252 and ends in three dots, at elements 253 to 255.
    ASSERT_EQ(longText.getSize(), 256u);
    EXPECT_EQ(longText.get(0), 255);
    EXPECT_EQ(longText.get(252), 'x');
    EXPECT_EQ(longText.get(253), '.');
    EXPECT_EQ(longText.get(255), '.');

    kyArray<char16_t> wide = kyString("a\xE2\x82\xAC").getWideBSTR();
    // The count is in UTF-16 units, not bytes: the euro sign takes three bytes in the string but
    // one unit here.
    ASSERT_EQ(wide.getSize(), 3u);
    EXPECT_EQ(wide.get(0), 2);
    EXPECT_EQ(wide.get(1), u'a');
    EXPECT_EQ(wide.get(2), u'\u20AC');
    EXPECT_EQ(kyString().getWideBSTR().getSize(), 1u);

    unsigned long long value = 0x0102030405060708ull;
    flipEndian(value);
    EXPECT_EQ(value, 0x0807060504030201ull);
}

TEST(kyStringOperations, ScrambleRoundTrip)
{
    const kyString original("Password \xC3\xA9\xE2\x82\xAC 123");
    kyString scrambled(original);
    scrambled.scramble(0x1234);
    EXPECT_FALSE(scrambled == original);
    EXPECT_FALSE(scrambled.isAsciiString());
    // Scrambling is an exclusive or with a mask that depends only on the key and the position, so
    // a second pass with the same key undoes the first.
    scrambled.scramble(0x1234);
    EXPECT_EQ(bytes(scrambled), bytes(original));
    EXPECT_EQ(scrambled.hash(), original.hash());

    // Key 0 leaves valid text up to U+FFFF unchanged.
    kyString same(original);
    EXPECT_EQ(bytes(same.scramble(0)), bytes(original));
    // Only the low 16 bits of the key count.
    kyString a(original), b(original);
    // 0x10005 and 0x5 share their low 16 bits, so both keys must give the same bytes.
    EXPECT_EQ(bytes(a.scramble(0x10005)), bytes(b.scramble(0x5)));
    // A text whose first sequence is faulty stays as it is.
    kyString faulty("\xFFrest");
    // Output is captured and dropped so that anything printed about the faulty sequence stays out
    // of the test log. A capture has to be ended before another can start.
    testing::internal::CaptureStdout();
    faulty.scramble(77);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(bytes(faulty), "\xFFrest");

    // Many keys: scrambling twice restores the text unless a unit became 0.
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        const unsigned int key = random();
        kyString once(original);
        once.scramble(key);
        kyString twice(once);
        twice.scramble(key);
        // The units of the original text, and whether one turns into 0.
        const unsigned short m = static_cast<unsigned short>(key);
        // Rebuilds the mask: it starts as the low half of the key and grows by that amount per
        // unit, wrapping at 16 bits. With key 0x1234, 'P' (0x50) becomes 0x1264 and the next unit
        // 'a' (0x61), under mask 0x2468, becomes 0x2409.
        unsigned short s = m;
        bool zero = false;
        for (unsigned short k = 0; k < original.getWideStringLength(); ++k) {
            // A unit equal to its mask turns into 0, for example a leading 'P' under a key whose
            // low half is 0x0050. The round trip is not promised for such keys, so they are left
            // out of the check below.
            zero = zero || (original.getWideString()[k] ^ s) == 0;
            s = static_cast<unsigned short>(s + m);
        }
        if (!zero) {
            EXPECT_EQ(bytes(twice), bytes(original)) << key;
        }
    }
}

} // namespace
