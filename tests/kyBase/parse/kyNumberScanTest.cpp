// The number scanner against the lexer: for every input, both must agree on
// whether a number starts there, how far it reaches, its kind and its value
// (bit for bit), in every encoding, with every decimal point setting and in
// hexadecimal mode. The lexer reads through an adapter, a character at a
// time with un-reading; the scanner over a plain array; the two drivers are
// independent, so the comparison catches a driver that stops early, reads
// one character too many or loses one at the end of the data.
#include "implementation/kyNumberScan.h"

#include "kySerializeAdapterMemory.h"
#include "kySerializeLex.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace kyNumberScan;

enum ScanEncoding { SCAN_ENCODING_8BIT, SCAN_ENCODING_UTF16LE, SCAN_ENCODING_UTF16BE, SCAN_ENCODING_UTF8 };

// One configuration given to both the lexer and the scanner. agree() turns the encoding into lexer
// switches and input bytes, while the scanner gets the characters themselves, so a new encoding
// needs a case in encodeScanInput, encodedSize and agree.
struct Setting
{
    // Becomes the suffix of the generated test names, so it must be unique in the table and made
    // of letters, digits or underscores.
    const char* name;
    unsigned short decimalPoint;
    bool hexMode;
    ScanEncoding encoding;
};

// The scan budget test picks rows 0, 5 and 7 by index; a row put in before them changes which
// settings it runs, so new rows belong at the end.
const Setting SETTINGS[] = {
    {"point", '.', false, SCAN_ENCODING_8BIT},
    {"comma", ',', false, SCAN_ENCODING_8BIT},
    {"pointOrComma", kySerializeLex::DECIMAL_POINT_OR_COMMA, false, SCAN_ENCODING_8BIT},
    {"exponentMarkAsPoint", 'e', false, SCAN_ENCODING_8BIT},
    {"hex", '.', true, SCAN_ENCODING_8BIT},
    {"utf16le", '.', false, SCAN_ENCODING_UTF16LE},
    {"utf16beHex", ',', true, SCAN_ENCODING_UTF16BE},
    {"utf8", kySerializeLex::DECIMAL_POINT_OR_COMMA, false, SCAN_ENCODING_UTF8},
};

/// The input bytes of characters in an encoding.
std::string encodeScanInput(const std::u16string& text, ScanEncoding encoding)
{
    std::string out;
    for (char16_t c : text) {
        switch (encoding) {
        case SCAN_ENCODING_8BIT:
            // The high byte is dropped: U+20AC goes in as 0xAC while the scanner still sees
            // 0x20AC. The two stay comparable as long as neither value means anything in a number;
            // a character such as U+0130 would reach the lexer as the digit 0.
            out += static_cast<char>(c & 0xFF);
            break;
        case SCAN_ENCODING_UTF16LE:
            out += static_cast<char>(c & 0xFF);
            out += static_cast<char>(c >> 8);
            break;
        case SCAN_ENCODING_UTF16BE:
            out += static_cast<char>(c >> 8);
            out += static_cast<char>(c & 0xFF);
            break;
        case SCAN_ENCODING_UTF8:
            if (c < 0x80) {
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                // For U+20AC this gives E2 82 AC: the top four bits, then two groups of six. Each
                // char16_t is encoded on its own, so a surrogate pair would come out as two
                // three-byte sequences instead of one of four bytes.
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
            break;
        }
    }
    return out;
}

/// Bytes of one character in an encoding.
unsigned int encodedSize(char16_t c, ScanEncoding encoding)
{
    // Has to give the same lengths as encodeScanInput, since agree() turns character counts into
    // byte counts with it.
    if (encoding == SCAN_ENCODING_UTF16LE || encoding == SCAN_ENCODING_UTF16BE)
        return 2;
    if (encoding == SCAN_ENCODING_UTF8)
        return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    return 1;
}

std::string show(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        if (c >= 32 && c < 127)
            out += static_cast<char>(c);
        else
            out += "\\u" + std::to_string(static_cast<unsigned int>(c));
    }
    return out;
}

/// Compares the lexer's first token over text with the scanner. budget limits
/// the lexer to that many bytes (0: none) and the scanner to the characters
/// those bytes reach.
::testing::AssertionResult agree(const std::u16string& text, const Setting& setting, unsigned int budget = 0)
{
    std::string input = encodeScanInput(text, setting.encoding);
    kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
    kySerializeLex lex;
    lex.useDecimalToken(setting.decimalPoint);
    lex.useHexMode(setting.hexMode ? 1 : 0);
    if (setting.encoding == SCAN_ENCODING_UTF16LE || setting.encoding == SCAN_ENCODING_UTF16BE)
        lex.useUnicode(1, setting.encoding == SCAN_ENCODING_UTF16BE ? 1 : 0);
    if (setting.encoding == SCAN_ENCODING_UTF8)
        lex.useUtf8(1);
    if (budget)
        lex.setMaxScanTokens(budget);
    lex.read(&adapter);

    // The characters the budget lets the lexer start.
    unsigned int visible = static_cast<unsigned int>(text.size());
    // A character counts as visible when its first byte lies within the budget, even if its last
    // one does not. For "1" followed by U+20AC in UTF-8 and a budget of 2, the 1 takes one byte,
    // the next character starts inside the budget, and both are visible.
    if (budget) {
        unsigned int bytes = 0;
        visible = 0;
        while (visible < text.size() && bytes < budget)
            bytes += encodedSize(text[visible++], setting.encoding);
    }

    Value value{};
    const unsigned int count = scan(text.data(), visible, setting.decimalPoint, setting.hexMode, value);
    // With no number from the scanner, the lexer may report any other token, and where it stopped
    // is not compared. Its error numbers 5 and 8 count as number results here, so they make the
    // two disagree.
    if (count == 0) {
        const kyLexDataType type = lex.getDataType();
        const bool lexerNumber = type == KY_LEX_INTEGER || type == KY_LEX_LONG_INTEGER || type == KY_LEX_REAL ||
                                 (type == KY_LEX_ERROR && (lex.getNumber() == 5 || lex.getNumber() == 8));
        if (lexerNumber)
            return ::testing::AssertionFailure() << "the lexer reads a number (type " << type << ") the scanner does not";
        return ::testing::AssertionSuccess();
    }

    unsigned int bytes = 0;
    for (unsigned int i = 0; i < count; ++i)
        bytes += encodedSize(text[i], setting.encoding);
    // adapter.length() is what is left unread, so a character the lexer looked at and did not give
    // back shows up here as one too many.
    const unsigned int consumed = static_cast<unsigned int>(input.size()) - adapter.length();
    if (consumed != bytes)
        return ::testing::AssertionFailure() << "the lexer takes " << consumed << " bytes, the scanner " << bytes;

    kyLexDataType type = KY_LEX_NONE;
    double number = 0;
    // A long integer leaves number at 0, because it is compared through getInt64 below. A lone
    // sign is an ordinary token whose number is the character's code, 43 for "+".
    switch (value.kind) {
    case KIND_INTEGER: type = KY_LEX_INTEGER; number = value.number; break;
    case KIND_LONG_INTEGER: type = KY_LEX_LONG_INTEGER; break;
    case KIND_REAL: type = KY_LEX_REAL; number = value.number; break;
    case KIND_SIGN: type = KY_LEX_TOKEN; number = text[0]; break;
    case KIND_EXPONENT_ERROR: type = KY_LEX_ERROR; number = KY_LEX_ERROR_EXPONENT; break;
    case KIND_RANGE_ERROR: type = KY_LEX_ERROR; number = KY_LEX_ERROR_NUMBER_RANGE; break;
    }
    if (lex.getDataType() != type)
        return ::testing::AssertionFailure() << "lexer type " << lex.getDataType() << ", scanner type " << type;
    // Long integers are compared as integers because a double cannot hold them all:
    // 9223372036854775807 would round to 9223372036854775808. Doubles are compared by their bits,
    // which tells -0.0 from 0.0 where == would not.
    if (type == KY_LEX_LONG_INTEGER) {
        if (lex.getInt64() != value.int64)
            return ::testing::AssertionFailure() << "lexer " << lex.getInt64() << ", scanner " << value.int64;
    } else if (std::bit_cast<std::uint64_t>(lex.getNumber()) != std::bit_cast<std::uint64_t>(number)) {
        return ::testing::AssertionFailure() << "lexer " << lex.getNumber() << ", scanner " << number;
    }
    return ::testing::AssertionSuccess();
}

// No expected results stand here, since the lexer supplies them. Many rows sit on both sides of a
// limit, such as 4294967295 and 4294967296, or cut a number short, such as "1e+". Each row runs
// under each setting, so "1,5" is tried with and without the comma as decimal point.
const char16_t* const TABLE[] = {
    u"0", u"7", u"42", u"0777", u"12ab", u"123 ", u"-45", u"+7", u"+", u"-", u"- 5", u"-a", u"+-1", u"--1",
    u"0x1F", u"0X1f", u"-0x10", u"+0x", u"0x", u"0xg", u"0x.5", u"00x1", u"0xFFFFFFFFFFFFFFFF",
    u"0x10000000000000000", u"-0x8000000000000000", u"-0x8000000000000001", u"0x123456789abcdefgh",
    u"4294967295", u"4294967296", u"-4294967295", u"-4294967296", u"9223372036854775807",
    u"9223372036854775808", u"-9223372036854775808", u"-9223372036854775809", u"18446744073709551615",
    u"18446744073709551616", u"99999999999999999999", u"000000000000000000000012", u"-09223372036854775808",
    u"1.5", u"1,5", u"1.5,5", u"1,5.5", u"12.", u"12,", u".5", u",5", u"1.2.3", u"0.5", u"-0.25", u"-0.0",
    u"2e3", u"2E3", u"1.5e-2", u"1E+2", u"1e", u"1e+", u"1e-x", u"1ex", u"1e++2", u"1.e5", u"1.5e", u"0e1",
    u"0x1e5", u"1e400", u"-1e400", u"1e-400", u"2.2250738585072014e-308", u"4.9e-324", u"1.7976931348623157e308",
    u"123456789012345678901234567890.5", u"3.14159265358979323846264338327950288419716939937510",
    u"ff", u"fg", u"10", u"f.5", u"1f", u"e5", u"a", u"x1", u"5\u00e9", u"5\u20ac", u"1.\u20ac", u"1e\u00e9",
};

class kyNumberScanTable : public ::testing::TestWithParam<Setting>
{
};

TEST_P(kyNumberScanTable, AgreesWithTheLexerOnTheTable)
{
    for (const char16_t* text : TABLE)
        EXPECT_TRUE(agree(text, GetParam())) << show(text);
}

TEST_P(kyNumberScanTable, AgreesWithTheLexerOnGeneratedInputs)
{
    // Short texts over the characters that matter to numbers, and long digit
    // runs around the 32-bit, 64-bit and double limits.
    std::mt19937 random(2024);
    // 0, 1 and 9 are repeated so that they are drawn more often, and the last two characters take
    // more than one byte in UTF-8. The seed is fixed, so the same build draws the same texts
    // again.
    const char16_t alphabet[] = u"0123456789000111999+-.,eExXaAfFg \t\u00e9\u20ac";
    const unsigned int letters = sizeof(alphabet) / sizeof(alphabet[0]) - 1;
    for (int n = 0; n < 4000; ++n) {
        std::u16string text;
        const unsigned int length = 1 + random() % 12;
        for (unsigned int i = 0; i < length; ++i)
            text += alphabet[random() % letters];
        ASSERT_TRUE(agree(text, GetParam())) << show(text);
    }
    for (int n = 0; n < 1000; ++n) {
        std::u16string text;
        if (random() % 3 == 0)
            text += random() % 2 ? u'-' : u'+';
        if (random() % 4 == 0)
            text += u"0x";
        // 8 to 32 digits, which spans the 10 digits of 4294967295 and the 20 of
        // 18446744073709551615. The first digit is not 0, so the run keeps its full length as a
        // value.
        const unsigned int digits = 8 + random() % 25;
        for (unsigned int i = 0; i < digits; ++i)
            text += static_cast<char16_t>(i == 0 ? u'1' + random() % 9 : u'0' + random() % 10);
        if (random() % 3 == 0)
            text += u'.';
        if (random() % 3 == 0)
            text += u"e" + std::u16string(1, static_cast<char16_t>(u'0' + random() % 4)) +
                    std::u16string(1, static_cast<char16_t>(u'0' + random() % 10));
        ASSERT_TRUE(agree(text, GetParam())) << show(text);
    }
}

INSTANTIATE_TEST_SUITE_P(kyNumberScan, kyNumberScanTable, ::testing::ValuesIn(SETTINGS),
                         [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

TEST(kyNumberScan, AScanBudgetCutsTheNumberWhereTheScannerSeesTheEndOfTheData)
{
    // One row with one byte per character, one with two, and one where the size varies, as the
    // budget counts bytes and the scanner counts characters.
    const Setting settings[] = {SETTINGS[0], SETTINGS[5], SETTINGS[7]};
    const char16_t* const texts[] = {u"123456", u"-1.5e-7", u"0x1234", u"1e+5", u"+", u"4294967296", u"1\u20ac"};
    for (const Setting& setting : settings) {
        for (const char16_t* text : texts) {
            // Starts at 1 because 0 means no budget. A budget of 5 cuts the 8-bit "-1.5e-7" to
            // "-1.5e", an exponent without digits; in UTF-16 the same 5 bytes reach three
            // characters, "-1.".
            for (unsigned int budget = 1; budget < 12; ++budget)
                EXPECT_TRUE(agree(text, setting, budget)) << setting.name << " " << show(text) << " budget " << budget;
        }
    }
}

TEST(kyNumberScan, RealsRoundLikeStrtod)
{
    // Short reals take the exact path (up to 15 digits, small exponents);
    // longer ones the general conversion. Both must round as strtod does,
    // at the border between them too.
    std::mt19937 random(99);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        if (random() % 3 == 0)
            text += '-';
        // Integer and fraction together have 1 to 19 digits, so both sides of the 15-digit border
        // are drawn.
        const unsigned int integerDigits = 1 + random() % 10;
        const unsigned int fractionDigits = random() % 10;
        for (unsigned int i = 0; i < integerDigits; ++i)
            text += static_cast<char>('0' + (i == 0 && random() % 4 == 0 ? 0 : random() % 10));
        if (fractionDigits || random() % 2)
            text += '.';
        for (unsigned int i = 0; i < fractionDigits; ++i)
            text += static_cast<char>('0' + random() % 10);
        if (random() % 2) {
            const int exponent = static_cast<int>(random() % 61) - 30;
            text += (random() % 2 ? "e" : "E") + std::string(exponent >= 0 && random() % 2 ? "+" : "") +
                    std::to_string(exponent);
        }
        Value value{};
        ASSERT_EQ(scan(text.data(), static_cast<unsigned int>(text.size()), '.', false, value), text.size()) << text;
        // A text with neither point nor exponent, such as 123, is an integer and is left out of
        // the comparison.
        if (value.kind != KIND_REAL)
            continue;
        // strtod takes its decimal point from the C locale, so this relies on the program running
        // with one that uses ".".
        const double expected = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(value.number), std::bit_cast<std::uint64_t>(expected)) << text;
    }
}

} // namespace
