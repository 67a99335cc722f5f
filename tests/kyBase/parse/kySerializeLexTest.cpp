/*
 * Feeds texts to kySerializeLex through memory, queue and byte-by-byte adapters and checks the
 * tokens that come out. Most cases are rows of one table: the options are applied, read is called
 * once per expected token, and a further read must give KY_LEX_NONE. The other tests cover what a
 * row can't show: push-back, raw scanned bytes, encodings and their marks, the scan budget,
 * cut-off UTF-8, length limits, writing and copying. A lexer reads from the adapter passed to each
 * call, so position and errors are checked on the adapter, while type, value and scanned bytes are
 * checked on the lexer.
 */
#include "kySerializeLex.h"

#include "kyError.h"
#include "kyMessageCapture.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// --- Helpers ---------------------------------------------------------------------------

/// Option bits of the table rows.
enum : unsigned int {
    // The bits are named so that 0 means the default set-up of the table: escapes, slash comments
    // and block comments on, the rest off. That is why three of them are negative (O_NO_ESCAPE,
    // O_NO_SLASH, O_NO_BLOCK).
    O_STRINGS = 1 << 0,
    O_HASH = 1 << 1,
    O_SET = 1 << 2,
    O_NO_ESCAPE = 1 << 3,
    O_PLAIN = 1 << 4,
    O_TOKENS = 1 << 5,
    O_HEX = 1 << 6,
    O_COMMA = 1 << 7,
    O_POINT_OR_COMMA = 1 << 8,
    O_NO_SLASH = 1 << 9,
    O_NO_BLOCK = 1 << 10,
    O_UTF8 = 1 << 11,
    // The two detection bits are not handled by applyOptions. They are constructor arguments of
    // the lexer, so whoever creates it has to pass them on.
    O_DETECT_UTF16 = 1 << 12,
    O_DETECT_UTF8 = 1 << 13,
};

// Sets the on/off switches in both directions, so their state does not depend on the lexer's
// defaults. The decimal token and UTF-8 are touched only when their bit is set and otherwise keep
// what the lexer was constructed with.
void applyOptions(kySerializeLex& lex, unsigned int options)
{
    lex.useStrings(options & O_STRINGS ? 1 : 0);
    lex.useHashComment(options & O_HASH ? 1 : 0);
    lex.useSet(options & O_SET ? 1 : 0);
    lex.useEscape(options & O_NO_ESCAPE ? 0 : 1);
    lex.usePlainIdentifier(options & O_PLAIN ? 1 : 0);
    lex.useTokensOnly(options & O_TOKENS ? 1 : 0);
    lex.useHexMode(options & O_HEX ? 1 : 0);
    lex.useSlashComment(options & O_NO_SLASH ? 0 : 1);
    lex.useComment(options & O_NO_BLOCK ? 0 : 1);
    if (options & O_COMMA)
        lex.useDecimalToken(',');
    // Comes after O_COMMA, so with both bits set this call is the later one.
    if (options & O_POINT_OR_COMMA)
        lex.useDecimalToken(kySerializeLex::DECIMAL_POINT_OR_COMMA);
    if (options & O_UTF8)
        lex.useUtf8(1);
}

/// One expected token: its type and value written as text ("abc", "32", "-1.5").
struct Tok
{
    // Decides how matches reads the value below: as text, as a 64-bit integer or as a double.
    kyLexDataType type;
    std::string value;
};

Tok ID(const char* text) { return {KY_LEX_IDENTIFIER, text}; }
Tok STR(const char* text) { return {KY_LEX_STRING, text}; }
Tok SQ(const char* text) { return {KY_LEX_SINGLE_QUOTE_STRING, text}; }
Tok SET(const char* text) { return {KY_LEX_SET, text}; }
Tok COM(const char* text) { return {KY_LEX_COMMENT, text}; }
Tok INT(const char* value) { return {KY_LEX_INTEGER, value}; }
Tok LONG(const char* value) { return {KY_LEX_LONG_INTEGER, value}; }
Tok REAL(const char* value) { return {KY_LEX_REAL, value}; }
// The value is the character code in decimal, so "(" is written CH(40) and compared as a number.
Tok CH(int code) { return {KY_LEX_TOKEN, std::to_string(code)}; }
// The value is the lexer's error code, for example 6 for the string that is not closed in "\"abc".
Tok ERR(int code) { return {KY_LEX_ERROR, std::to_string(code)}; }
// A run of white space is one token with the value 32, whatever it consists of: " \t\r\n x" gives
// one WS and then the identifier.
const Tok WS{KY_LEX_WHITE_SPACE, "32"};

/// Whether the lexer's current token is the expected one. Numbers are compared
/// exactly: a real is compared with strtod of the expected text.
::testing::AssertionResult matches(const kySerializeLex& lex, const Tok& expected)
{
    // The type goes first because it selects the getter used below. The scanned text in the
    // message shows where the lexer stood when the types differ.
    if (lex.getDataType() != expected.type)
        return ::testing::AssertionFailure() << "type " << lex.getDataType() << " instead of " << expected.type
                                             << " (scanned \"" << lex.getScannedBuffer().getString() << "\")";
    switch (expected.type) {
    case KY_LEX_IDENTIFIER:
    case KY_LEX_STRING:
    case KY_LEX_SINGLE_QUOTE_STRING:
    case KY_LEX_SET:
    case KY_LEX_COMMENT: {
        const kyString text = lex.getText();
        // Built with the explicit length, so a zero character inside the text takes part in the
        // comparison instead of ending it.
        if (std::string(text.getString(), text.length()) != expected.value)
            return ::testing::AssertionFailure() << "text \"" << text.getString() << "\" instead of \""
                                                 << expected.value << "\"";
        break;
    }
    case KY_LEX_LONG_INTEGER:
        // The value kind is checked as well as the value, so a number that was stored as a double
        // fails even if it converts to the right integer. Base 0 lets a row write "0x123456789";
        // it would also read a leading 0 as octal, so decimal values are written without one.
        if (lex.getTokenData().getValueKind() != kyLexTokenData::VALUE_INT64 ||
            lex.getInt64() != std::strtoll(expected.value.c_str(), nullptr, 0))
            return ::testing::AssertionFailure() << "64-bit value " << lex.getInt64() << " instead of "
                                                 << expected.value;
        break;
    default: {
        // Integers, single characters, error codes and reals all arrive here, since the lexer
        // keeps them as a double. A 32-bit value such as 4294967295 is exact in a double, so != is
        // a fair test. strtod also reads "inf" and "-inf", which the overflow row for 1e400 relies
        // on. The sign of a zero is not seen here, because -0.0 equals 0.0.
        const double want = std::strtod(expected.value.c_str(), nullptr);
        if (lex.getTokenData().getValueKind() != kyLexTokenData::VALUE_NUMBER || lex.getNumber() != want)
            return ::testing::AssertionFailure() << "number " << lex.getNumber() << " instead of " << want;
    }
    }
    return ::testing::AssertionSuccess();
}

// One row of the table. Rows in pairs mark the limits: 4294967295 is still an integer token and
// 4294967296 a long one; 9223372036854775807 is the last long value and 9223372036854775808 gives
// error 8. After an error the lexer goes on behind the faulty text, so such a row can list further
// tokens.
struct LexCase : kyTestSupport::NamedRow
{
    // A std::string and not a char pointer, because the UTF-16 rows contain zero bytes.
    std::string input;
    unsigned int options;
    // The complete list up to the end of the input. The closing KY_LEX_NONE is not written here,
    // as the test expects it after the last entry.
    std::vector<Tok> tokens;
};

// Builds a string from single byte values. A literal would lose everything after the first zero
// byte when converted to std::string, and a hex escape would swallow following letters such as "A"
// as further digits.
std::string bytes(std::initializer_list<unsigned char> list)
{
    return std::string(list.begin(), list.end());
}

// --- The table of inputs -------------------------------------------------------------

const LexCase kLexCases[] = {
    {"Empty", "", 0, {}},
    {"IdentifiersAndWhiteSpace", "abc def", 0, {ID("abc"), WS, ID("def")}},
    {"WhiteSpaceRunOfAllKinds", " \t\r\n x", 0, {WS, ID("x")}},
    {"IdentifierWithUnderscoreAndDigits", "a_b1 _x", 0, {ID("a_b1"), WS, ID("_x")}},
    {"PlainIdentifiers", "a_b1", O_PLAIN, {ID("a"), CH(95), ID("b"), INT("1")}},
    {"OtherCharacters", "(a)=;", 0, {CH(40), ID("a"), CH(41), CH(61), CH(59)}},
    // Integers: 32-bit, 64-bit and beyond.
    {"Integer", "123", 0, {INT("123")}},
    {"NegativeInteger", "-45", 0, {INT("-45")}},
    {"PlusInteger", "+7", 0, {INT("7")}},
    {"LeadingZeroIsDecimal", "0777", 0, {INT("777")}},
    {"Zero", "0", 0, {INT("0")}},
    {"IntegerEndsAtLetter", "12ab", 0, {INT("12"), ID("ab")}},
    {"Largest32Bit", "4294967295", 0, {INT("4294967295")}},
    {"NegativeLargest32Bit", "-4294967295", 0, {INT("-4294967295")}},
    {"Smallest64Bit", "4294967296", 0, {LONG("4294967296")}},
    {"NegativeSmallest64Bit", "-4294967296", 0, {LONG("-4294967296")}},
    {"LargestSigned64Bit", "9223372036854775807", 0, {LONG("9223372036854775807")}},
    {"SmallestSigned64Bit", "-9223372036854775808", 0, {LONG("-9223372036854775808")}},
    {"BeyondSigned64Bit", "9223372036854775808 1", 0, {ERR(8), WS, INT("1")}},
    {"BelowSigned64Bit", "-9223372036854775809", 0, {ERR(8)}},
    {"BeyondUnsigned64Bit", "99999999999999999999", 0, {ERR(8)}},
    {"NineteenNinesBeyondSigned64Bit", "9999999999999999999", 0, {ERR(8)}},
    {"TwentyDigitsBeyondSigned64Bit", "12345678901234567890", 0, {ERR(8)}},
    {"LeadingZerosDoNotOverflow", "000000000000000000000012 -09223372036854775808", 0,
     {INT("12"), WS, LONG("-9223372036854775808")}},
    // Hexadecimal.
    {"Hex", "0x1F", 0, {INT("31")}},
    {"HexUpperMark", "0X1f", 0, {INT("31")}},
    {"NegativeHex", "-0x10", 0, {INT("-16")}},
    {"Hex64BitPattern", "0xFFFFFFFFFFFFFFFF", 0, {LONG("-1")}},
    {"Hex64Bit", "0x123456789", 0, {LONG("0x123456789")}},
    {"HexBeyond64Bit", "0x10000000000000000", 0, {ERR(8)}},
    {"NegativeHexAtLimit", "-0x8000000000000000", 0, {LONG("-9223372036854775808")}},
    {"NegativeHexBeyondLimit", "-0x8000000000000001", 0, {ERR(8)}},
    {"HexMarkWithoutDigits", "0xg", 0, {INT("0"), ID("g")}},
    {"HexModeWithoutPrefix", "ff 10", O_HEX, {INT("255"), WS, INT("16")}},
    {"HexModeStopsAtNonDigit", "fg", O_HEX, {INT("15"), ID("g")}},
    // Reals.
    {"Real", "1.5", 0, {REAL("1.5")}},
    {"RealExponent", "2e3", 0, {REAL("2000")}},
    {"RealFractionAndNegativeExponent", "1.5e-2", 0, {REAL("0.015")}},
    {"RealExplicitPlusExponent", "1E+2", 0, {REAL("100")}},
    {"RealLeadingZero", "0.5", 0, {REAL("0.5")}},
    {"NegativeReal", "-0.25", 0, {REAL("-0.25")}},
    {"RealWithoutFractionDigits", "12.", 0, {REAL("12")}},
    {"RealStopsAtSecondPoint", "1.2.3", 0, {REAL("1.2"), CH(46), INT("3")}},
    {"RealCorrectlyRounded", "0.1 2.2250738585072014e-308", 0, {REAL("0.1"), WS, REAL("2.2250738585072014e-308")}},
    {"RealManyDigits", "3.14159265358979323846264338327950288419716939937510", 0,
     {REAL("3.14159265358979323846264338327950288419716939937510")}},
    {"RealIntegerPartBeyond64Bit", "123456789012345678901234567890.5", 0, {REAL("123456789012345678901234567890.5")}},
    {"RealOverflowIsInfinity", "1e400 -1e400", 0, {REAL("inf"), WS, REAL("-inf")}},
    {"RealUnderflowIsZero", "1e-400", 0, {REAL("0")}},
    {"DecimalComma", "1,5", O_COMMA, {REAL("1.5")}},
    {"PointWithDecimalComma", "1.5", O_COMMA, {INT("1"), CH(46), INT("5")}},
    {"PointOrComma", "1.5 1,5", O_POINT_OR_COMMA, {REAL("1.5"), WS, REAL("1.5")}},
    // Malformed exponents.
    {"ExponentWithoutDigitsThenLetter", "1ex", 0, {ERR(5), ID("x")}},
    {"ExponentAtEnd", "1e", 0, {ERR(5)}},
    {"ExponentSignAtEnd", "1e+", 0, {ERR(5)}},
    {"ExponentSignThenLetter", "1e-x", 0, {ERR(5), ID("x")}},
    // Signs.
    {"LonePlus", "+", 0, {CH(43)}},
    {"MinusSpaceNumber", "- 5", 0, {CH(45), WS, INT("5")}},
    {"MinusLetter", "-a", 0, {CH(45), ID("a")}},
    // Strings.
    {"QuoteWithoutStrings", "\"a\"", 0, {CH(34), ID("a"), CH(34)}},
    {"String", "\"a b\"", O_STRINGS, {STR("a b")}},
    {"StringEscapes", "\"a\\tb\\n\\\"\\\\\\q\"", O_STRINGS, {STR("a\tb\n\"\\q")}},
    {"StringAllEscapes", "\"\\a\\b\\f\\r\\v\\?\\'\"", O_STRINGS, {STR("\a\b\f\r\v?'")}},
    {"StringEscapeOff", "\"a\\tb\"", O_STRINGS | O_NO_ESCAPE, {STR("a\\tb")}},
    {"StringControlCharacterEscapeOff", "\"a\tb\"", O_STRINGS | O_NO_ESCAPE, {STR("a\\tb")}},
    {"StringNotClosed", "\"abc", O_STRINGS, {ERR(6)}},
    {"StringNotClosedAfterBackslash", "\"abc\\", O_STRINGS, {ERR(6)}},
    {"SingleQuoteString", "'x\\'y' z", O_STRINGS, {SQ("x'y"), WS, ID("z")}},
    {"SingleQuoteNotClosed", "'x", O_STRINGS, {ERR(6)}},
    // Sets.
    {"Set", "[a-z\\]]x", O_SET, {SET("a-z]"), ID("x")}},
    {"SetNotClosed", "[abc", O_SET, {ERR(7)}},
    {"BracketWithoutSets", "[a]", 0, {CH(91), ID("a"), CH(93)}},
    // Comments.
    {"SlashComment", "// hi\nx", 0, {COM(" hi"), WS, ID("x")}},
    {"SlashCommentAtEnd", "//x", 0, {COM("x")}},
    {"BlockComment", "/* a */b", 0, {COM(" a "), ID("b")}},
    {"BlockCommentStars", "/* a **/", 0, {COM(" a *")}},
    {"BlockCommentNotClosed", "/* a", 0, {ERR(3)}},
    {"BlockCommentNotClosedAfterStar", "/* a *", 0, {ERR(3)}},
    {"SlashAlone", "a/b /", 0, {ID("a"), CH(47), ID("b"), WS, CH(47)}},
    {"SlashCommentsOff", "//x", O_NO_SLASH, {CH(47), CH(47), ID("x")}},
    {"BlockCommentsOff", "/*x", O_NO_BLOCK, {CH(47), CH(42), ID("x")}},
    {"HashWithoutHashComments", "#x", 0, {CH(35), ID("x")}},
    {"HashComment", "# c\ny", O_HASH, {COM(" c"), WS, ID("y")}},
    // Every character a token.
    {"TokensOnly", "a 1", O_TOKENS, {CH(97), CH(32), CH(49)}},
    // Encodings.
    {"EightBitHighCharactersAreIdentifierCharacters", "\xC3\xA9t\xC3\xA9", 0, {ID("\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9")}},
    {"Utf8Identifier", "\xC3\xA9t\xE2\x82\xAC", O_UTF8, {ID("\xC3\xA9t\xE2\x82\xAC")}},
    {"Utf8MarkDetected", bytes({0xEF, 0xBB, 0xBF, 'A'}), O_DETECT_UTF8, {ID("A")}},
    {"Utf8MarkNotDetectedWhenOff", bytes({0xEF, 0xBB, 0xBF, 'A'}), 0, {ID("\xC3\xAF\xC2\xBB\xC2\xBF" "A")}},
    {"Utf16LittleEndianMark", bytes({0xFF, 0xFE, 'A', 0, ' ', 0, '7', 0}), O_DETECT_UTF16, {ID("A"), WS, INT("7")}},
    {"Utf16BigEndianMark", bytes({0xFE, 0xFF, 0, 'A', 0x20, 0xAC}), O_DETECT_UTF16, {ID("A\xE2\x82\xAC")}},
    {"Utf16MarkOnly", bytes({0xFF, 0xFE}), O_DETECT_UTF16, {}},
    {"Utf16OddTrailingByte", bytes({0xFF, 0xFE, 'A', 0, 'B'}), O_DETECT_UTF16, {ID("A")}},
    {"InvalidUtf8GivesZeroCharacter", bytes({'a', 0x80, 'b'}), O_UTF8, {ID("a"), CH(0), ID("b")}},
};

class kySerializeLexTable : public ::testing::TestWithParam<LexCase>
{
};

TEST_P(kySerializeLexTable, ScansTheExpectedTokens)
{
    const LexCase& row = GetParam();
    // The row is const, so the adapter gets a writable copy. It is declared before the adapter and
    // therefore outlives it.
    std::string input = row.input;
    kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
    // Mark detection is chosen at construction, before applyOptions sets the remaining switches.
    kySerializeLex lex(row.options & O_DETECT_UTF16 ? 1 : 0, row.options & O_DETECT_UTF8 ? 1 : 0);
    applyOptions(lex, row.options);
    for (std::size_t i = 0; i < row.tokens.size(); ++i) {
        // One read gives one token. EXPECT instead of ASSERT lets the loop go on after a mismatch,
        // so the index in the message shows where the token list first goes wrong.
        lex.read(&adapter);
        EXPECT_TRUE(matches(lex, row.tokens[i])) << "token " << i;
    }
    // Catches surplus tokens. It also covers rows whose input leaves something unusable, such as
    // the single byte after the last whole UTF-16 character, which has to end as KY_LEX_NONE.
    lex.read(&adapter);
    EXPECT_EQ(lex.getDataType(), KY_LEX_NONE) << "scanned \"" << lex.getScannedBuffer().getString() << "\"";
    // Reading past the end is never needed to finish a token.
    EXPECT_FALSE(adapter.hasError()) << adapter.getError().getString();
}

INSTANTIATE_TEST_SUITE_P(kySerializeLex, kySerializeLexTable, ::testing::ValuesIn(kLexCases), kyTestSupport::RowName());

// --- Real numbers against strtod -------------------------------------------------------

TEST(kySerializeLex, RealNumbersConvertLikeStrtod)
{
    // The fixed seed gives the same 5000 texts in each run with the same library, so a failure can
    // be repeated.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> digit(0, 9);
    // Up to 25 digits on each side of the point gives up to 50 in all, far more than the 17 that
    // identify a double. Correct rounding of the surplus digits is what gets tested.
    std::uniform_int_distribution<int> length(1, 25);
    // Reaches past both ends of the double range. "1.0e-330" lies below the smallest subnormal and
    // becomes zero, and a long integer part with an exponent of 310 becomes infinity.
    std::uniform_int_distribution<int> exponent(-330, 310);
    // One of four values, used twice: a quarter of the numbers are negative and three quarters
    // have an exponent.
    std::uniform_int_distribution<int> coin(0, 3);
    for (int n = 0; n < 5000; ++n) {
        std::string text;
        if (coin(random) == 0)
            text += '-';
        const int integerDigits = length(random);
        for (int i = 0; i < integerDigits; ++i)
            text += static_cast<char>('0' + digit(random));
        // The point is in every text, so the token is a real even without an exponent and never an
        // integer or a range error.
        text += '.';
        const int fractionDigits = length(random);
        for (int i = 0; i < fractionDigits; ++i)
            text += static_cast<char>('0' + digit(random));
        if (coin(random) != 0)
            text += "e" + std::to_string(exponent(random));

        kySerializeAdapterMemory adapter(text.data(), static_cast<unsigned int>(text.size()));
        kySerializeLex lex;
        lex.read(&adapter);
        ASSERT_EQ(lex.getDataType(), KY_LEX_REAL) << text;
        const double expected = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(lex.getNumber(), expected) << text;
        // The comparison above can't tell -0.0 from 0.0. A text such as "-1.0e-330" underflows to
        // a negative zero, and only the sign bit shows whether the minus was kept.
        ASSERT_EQ(std::signbit(lex.getNumber()), std::signbit(expected)) << text;
    }
}

// --- Push-back and scanned bytes -----------------------------------------------------

TEST(kySerializeLex, PushBackRescansTheSameTokenInEveryEncoding)
{
    // One text in one encoding. The UTF-8 row has no mark and is switched on by its flag, while
    // the UTF-16 rows start with a mark that the lexer has to detect.
    struct Encoding : kyTestSupport::NamedRow
    {
        std::string input;
        // Passed to the lexer's constructor, where it allows a byte-order mark to select the
        // 16-bit mode.
        unsigned char detect16;
        unsigned char utf8;
    };
    // "x" then a string with a non-ASCII character, then 1.5e3, in three encodings.
    const Encoding encodings[] = {
        {"8-bit", "x \"a\xE9\" 1.5e3", 0, 0},
        {"UTF-8", "x \"a\xC3\xA9\" 1.5e3", 0, 1},
        {"UTF-16LE", bytes({0xFF, 0xFE, 'x', 0, ' ', 0, '"', 0, 'a', 0, 0xE9, 0, '"', 0, ' ', 0, '1', 0, '.', 0, '5', 0,
                            'e', 0, '3', 0}),
         1, 0},
        {"UTF-16BE", bytes({0xFE, 0xFF, 0, 'x', 0, ' ', 0, '"', 0, 'a', 0, 0xE9, 0, '"', 0, ' ', 0, '1', 0, '.', 0, '5',
                            0, 'e', 0, '3'}),
         1, 0},
    };
    for (const Encoding& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        std::string input = encoding.input;
        kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
        kySerializeLex lex(encoding.detect16, 0);
        lex.useStrings(1);
        if (encoding.utf8)
            lex.useUtf8(1);
        // One list serves all four encodings. The character 0xE9 comes back from getText as the
        // UTF-8 bytes C3 A9, whether it was stored as one byte, as two UTF-8 bytes or as a 16-bit
        // unit.
        const Tok expected[] = {ID("x"), WS, STR("a\xC3\xA9"), WS, REAL("1500")};
        lex.detectEncoding(&adapter); // consumes a byte-order mark before the first length is taken
        for (const Tok& token : expected) {
            // Each token is read, given back and read again. The adapter's length before the first
            // read is the measure for whether the push-back returned as many bytes as the token
            // had taken.
            const unsigned int before = adapter.length();
            lex.read(&adapter);
            ASSERT_TRUE(matches(lex, token));
            // Has to be taken before pushBack, which empties the scanned bytes.
            const kyString scanned = lex.getScannedBuffer();
            lex.pushBack(&adapter);
            EXPECT_EQ(lex.getScannedSize(), 0u);
            EXPECT_EQ(adapter.length(), before);
            lex.read(&adapter);
            EXPECT_TRUE(matches(lex, token));
            // The second scan has to consume the same text and not just produce the same value.
            // "1.5e3" and "1500" would match as numbers.
            EXPECT_EQ(lex.getScannedBuffer(), scanned);
        }
        // The loop ends on the second read of the last token. Its scanned text is five characters
        // in the UTF-16 rows too, so it does not hold the zero bytes of the input.
        EXPECT_EQ(lex.getScannedBuffer(), kyString("1.5e3"));
        lex.read(&adapter);
        EXPECT_EQ(lex.getDataType(), KY_LEX_NONE);
    }
}

// The scanned buffer holds the token as it stood in the input: with its quotes, with the escape
// still as backslash and "t", with the comment marks and with the "0x". getText and getNumber give
// the decoded form instead.
TEST(kySerializeLex, ScannedBufferKeepsDelimiters)
{
    std::string input = "\"a\\tb\" /* c */ 0x1F";
    kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
    kySerializeLex lex;
    lex.useStrings(1);
    lex.read(&adapter);
    EXPECT_EQ(lex.getScannedBuffer(), kyString("\"a\\tb\""));
    // This read takes the white space, the next one the comment. The pair below works the same
    // way.
    lex.read(&adapter);
    lex.read(&adapter);
    EXPECT_EQ(lex.getScannedBuffer(), kyString("/* c */"));
    lex.read(&adapter);
    lex.read(&adapter);
    EXPECT_EQ(lex.getScannedBuffer(), kyString("0x1F"));
}

TEST(kySerializeLex, UnreadCharacterOfTheTokenEndIsNotScanned)
{
    // The lexer sees that "abc" has ended only by looking at "+". That character must be back in
    // the adapter afterwards and must not count as scanned, or the next read would miss it.
    std::string input = "abc+";
    kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
    kySerializeLex lex;
    lex.read(&adapter);
    EXPECT_EQ(lex.getScannedBuffer(), kyString("abc"));
    // Just the "+" is left of the four bytes.
    EXPECT_EQ(adapter.length(), 1u);
    lex.read(&adapter);
    EXPECT_TRUE(matches(lex, CH(43)));
}

// --- Characters ------------------------------------------------------------------------

TEST(kySerializeLex, CharactersGoBackInTheirOwnEncoding)
{
    // An encoding set directly through useUnicode or useUtf8, with no mark in the bytes.
    struct Mode : kyTestSupport::NamedRow
    {
        unsigned char unicode;
        // Only looked at when unicode is set, since it is the second argument of useUnicode.
        unsigned char bigEndian;
        unsigned char utf8;
        std::string bytes;
    };
    const Mode modes[] = {
        {"8-bit", 0, 0, 0, "a\xE9"},
        {"UTF-8", 0, 0, 1, "a\xC3\xA9\xE2\x82\xAC"},
        {"UTF-16LE", 1, 0, 0, bytes({'a', 0, 0xE9, 0, 0xAC, 0x20})},
        {"UTF-16BE", 1, 1, 0, bytes({0, 'a', 0, 0xE9, 0x20, 0xAC})},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        std::string input = mode.bytes;
        kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
        kySerializeLex lex;
        if (mode.unicode)
            lex.useUnicode(1, mode.bigEndian);
        if (mode.utf8)
            lex.useUtf8(1);
        std::vector<char16_t> read;
        // Stops on the adapter's length, because getLexToken returns bare characters and 0 can be
        // one of them.
        while (adapter.length() != 0)
            read.push_back(lex.getLexToken(&adapter));
        // The 8-bit row has no third character, as 0x20AC does not fit into one byte.
        const std::vector<char16_t> expected =
            mode.unicode || mode.utf8 ? std::vector<char16_t>{u'a', 0xE9, 0x20AC} : std::vector<char16_t>{u'a', 0xE9};
        EXPECT_EQ(read, expected);
        // Characters go back last one first, so that the first one read ends up in front again.
        // Any other order would change the text.
        for (std::size_t i = read.size(); i > 0; --i)
            lex.pushBack(&adapter, read[i - 1]);
        // Shows that each character went back with its own width: in UTF-8 they take 1, 2 and 3
        // bytes, in UTF-16 2 bytes each, which makes 6 in both cases.
        EXPECT_EQ(adapter.length(), static_cast<unsigned int>(input.size()));
        // Equal lengths don't prove equal bytes, so the characters are read once more.
        for (char16_t c : expected)
            EXPECT_EQ(lex.getLexToken(&adapter), c);
    }
}

TEST(kySerializeLex, ByteOrderMarksSetTheAdapterFlags)
{
    std::string little = bytes({0xFF, 0xFE, 'A', 0});
    kySerializeAdapterMemory littleAdapter(little.data(), 4);
    kySerializeLex littleLex(1, 1);
    // The first character delivered is already "A": the mark is consumed and not handed to the
    // caller.
    EXPECT_EQ(littleLex.getLexToken(&littleAdapter), u'A');
    EXPECT_TRUE(littleLex.isUnicode());
    EXPECT_FALSE(littleLex.isBigEndian());
    // The result is also stored on the adapter. Little-endian text leaves 0x2 there, and
    // big-endian text adds 0x4 to it, as the 0x6 below shows.
    EXPECT_EQ(littleAdapter.getAdapterFlags(), 0x2ull);

    std::string big = bytes({0xFE, 0xFF, 0, 'A'});
    kySerializeAdapterMemory bigAdapter(big.data(), 4);
    kySerializeLex bigLex(1, 1);
    EXPECT_EQ(bigLex.getLexToken(&bigAdapter), u'A');
    EXPECT_TRUE(bigLex.isBigEndian());
    EXPECT_EQ(bigAdapter.getAdapterFlags(), 0x6ull);

    std::string utf8 = bytes({0xEF, 0xBB, 0xBF, 'A'});
    kySerializeAdapterMemory utf8Adapter(utf8.data(), 4);
    kySerializeLex utf8Lex(1, 1);
    EXPECT_EQ(utf8Lex.getLexToken(&utf8Adapter), u'A');
    // UTF-8 has its own switch. Its mark must not turn on the 16-bit mode.
    EXPECT_TRUE(utf8Lex.isUtf8());
    EXPECT_FALSE(utf8Lex.isUnicode());

    // An adapter already marked as 16-bit text decides without a mark; the
    // detection runs once, so a mark in a later input is an ordinary character.
    std::string marked = bytes({0, 'B', 0xFF, 0xFE});
    kySerializeAdapterMemory markedAdapter(marked.data(), 4);
    // Has to happen before the first read, since that is when the encoding is decided. Without the
    // flags the bytes 00 42 would not be read as one "B".
    markedAdapter.setAdapterFlags(0x6);
    kySerializeLex markedLex(1, 1);
    EXPECT_EQ(markedLex.getLexToken(&markedAdapter), u'B');
    // The bytes FF FE in big-endian order give 0xFFFE. Had they been taken as a little-endian
    // mark, they would have vanished and the byte order would have changed.
    EXPECT_EQ(markedLex.getLexToken(&markedAdapter), 0xFFFE);

    // Without a mark the bytes stay in the input.
    std::string plain = "AB";
    kySerializeAdapterMemory plainAdapter(plain.data(), 2);
    kySerializeLex plainLex(1, 1);
    // Detection has to look at the first bytes to find no mark. Both letters still arrive in
    // order, so nothing it looked at is lost.
    EXPECT_EQ(plainLex.getLexToken(&plainAdapter), u'A');
    EXPECT_EQ(plainLex.getLexToken(&plainAdapter), u'B');
    EXPECT_FALSE(plainLex.isUnicode());
}

TEST(kySerializeLex, SixteenBitReadOfASingleByteIsFatal)
{
    std::string input = "A";
    kySerializeAdapterMemory adapter(input.data(), 1);
    kySerializeLex lex;
    lex.useUnicode(1, 0);
    // Half a 16-bit character makes getLexToken throw, and the adapter keeps the reason as its
    // error. The table shows the milder path: read on UTF-16 text with an odd last byte just ends
    // with KY_LEX_NONE and leaves the adapter without an error.
    EXPECT_THROW(lex.getLexToken(&adapter), kyFatalError);
    EXPECT_EQ(adapter.getError(), kyString("Failed to read kySerializeBinary (2) bytes"));
}

// Compares the whole mask of each character, so one bit too many fails as well as one missing. The
// samples are picked to differ in few bits: "8" lacks the bits 2 and 4 that "0" has, "a" and "F"
// differ in 256 and 512, and "z" lacks the 8 that both of them share.
TEST(kySerializeLex, CharacterClasses)
{
    kySerializeLex lex;
    EXPECT_EQ(lex.getEncoding(' '), 1u);
    EXPECT_EQ(lex.getEncoding('0'), 2u | 4u | 8u | 32u | 128u);
    EXPECT_EQ(lex.getEncoding('8'), 8u | 32u | 128u);
    EXPECT_EQ(lex.getEncoding('a'), 8u | 16u | 64u | 128u | 256u);
    EXPECT_EQ(lex.getEncoding('F'), 8u | 16u | 64u | 128u | 512u);
    EXPECT_EQ(lex.getEncoding('z'), 16u | 64u | 128u);
    EXPECT_EQ(lex.getEncoding('_'), 64u | 128u);
    EXPECT_EQ(lex.getEncoding(0x20AC), 16u | 64u | 128u);
    EXPECT_EQ(lex.getEncoding('+'), 0u);
    // Changes the masks of this lexer, so the checks of the default come first. "_" loses both of
    // its bits and "8" loses 128, which matches the table row where "a_b1" falls apart into four
    // tokens.
    lex.usePlainIdentifier(1);
    EXPECT_EQ(lex.getEncoding('_'), 0u);
    EXPECT_EQ(lex.getEncoding('8'), 8u | 32u);
}

// --- Budget, limits, writing -----------------------------------------------------------

TEST(kySerializeLex, ScanBudgetEndsTheTokenAndTheInput)
{
    std::string input = "abcdef 12";
    kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
    kySerializeLex lex;
    // Room for three characters of one byte. The identifier is cut to "abc" although "def" follows
    // directly, and the next read finds the budget used up.
    lex.setMaxScanTokens(3);
    lex.read(&adapter);
    EXPECT_TRUE(matches(lex, ID("abc")));
    lex.read(&adapter);
    EXPECT_EQ(lex.getDataType(), KY_LEX_NONE);
    // Giving the token back returns its bytes to the budget.
    lex.setMaxScanTokens(0);
    // A budget of 0 allows nothing. It is not the same as never setting one, which leaves the scan
    // without this limit.
    lex.read(&adapter);
    EXPECT_EQ(lex.getDataType(), KY_LEX_NONE);
    lex.setMaxScanTokens(100);
    // The bytes after the cut were never lost. With a new budget the scan goes on at "d", and the
    // rest of the word becomes an identifier of its own.
    lex.read(&adapter);
    EXPECT_TRUE(matches(lex, ID("def")));
}

TEST(kySerializeLex, MultiByteCharactersCannotOverrunTheBudget)
{
    std::string input = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
    kySerializeLex lex;
    lex.useUtf8(1);
    // The first character takes 3 of the 4 bytes. The second one starts with 1 left and is still
    // read whole, so the token has 6 bytes. The overdrawn budget must then count as used up; if it
    // wrapped around below zero, the third character would be read too.
    lex.setMaxScanTokens(4); // ends inside the second character
    lex.read(&adapter);
    EXPECT_TRUE(matches(lex, ID("\xE2\x82\xAC\xE2\x82\xAC")));
    lex.read(&adapter);
    EXPECT_EQ(lex.getDataType(), KY_LEX_NONE);
}

// --- Reading from the direct window ------------------------------------------------------

/// The bytes of a text one read at a time, with no direct window: every byte
/// goes through read_imp.
class kySerializeLexByteAdapter : public kySerializeAdapter
{
public:
    explicit kySerializeLexByteAdapter(std::string data) : m_data(std::move(data)) {}

protected:
    // Writing is not part of these tests, so the byte is dropped. The class has no code for taking
    // bytes back either; a push-back on it is left to the base class.
    void write_imp(unsigned char) override {}
    // m_at never passes the size of the data, because read_imp advances it only when a byte is
    // left. The subtraction can't wrap.
    unsigned int length_imp() override { return static_cast<unsigned int>(m_data.size() - m_at); }
    bool hasData_imp() override { return m_at < m_data.size(); }
    unsigned char read_imp() override
    {
        // A read past the end sets an error, and serializeLexTrace adds that error to its result.
        // A lexer that reads one byte too many therefore shows up as a difference between traces.
        if (m_at == m_data.size()) {
            setError("read past the end");
            return 0;
        }
        return static_cast<unsigned char>(m_data[m_at++]);
    }

private:
    std::string m_data;
    // Index of the next byte to deliver, from 0 up to the size of the data.
    std::size_t m_at = 0;
};

/// Every token of the input with all it shows: type, value, text, scanned
/// bytes and the bytes left after it; then the warnings sent.
std::vector<std::string> serializeLexTrace(kySerializeAdapter& adapter, unsigned int options, unsigned int budget)
{
    // Lives for the length of this call, so two traces compared in one expression do not mix their
    // warnings.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kySerializeLex lex(options & O_DETECT_UTF16 ? 1 : 0, options & O_DETECT_UTF8 ? 1 : 0);
    applyOptions(lex, options);
    // 0 stands for no budget here, and the call has to be skipped for it: setMaxScanTokens(0)
    // would end the scan before the first token.
    if (budget)
        lex.setMaxScanTokens(budget);
    std::vector<std::string> trace;
    // KY_LEX_NONE ends the loop at the end of the input and also when the budget is used up, so a
    // trace can stop with bytes left over.
    for (lex.read(&adapter); lex.getDataType() != KY_LEX_NONE; lex.read(&adapter)) {
        char number[64];
        // 17 significant digits are enough to tell any two doubles apart, so numbers that differ
        // in the last bit give different lines.
        std::snprintf(number, sizeof number, "%.17g/%lld", lex.getNumber(), lex.getInt64());
        const kyString text = lex.getText();
        const kyString scanned = lex.getScannedBuffer();
        // Text and scanned bytes are copied with their lengths, since the inputs contain zero
        // characters. The last two numbers are the bytes taken and the bytes left, which catches a
        // wrong position even when the token itself is right.
        trace.push_back(std::to_string(lex.getDataType()) + " " + number + " [" +
                        std::string(text.getString(), text.length()) + "] [" +
                        std::string(scanned.getString(), scanned.length()) + "] " +
                        std::to_string(lex.getScannedSize()) + " " + std::to_string(adapter.length()));
        // Every third token goes back once and is read again.
        if (trace.size() % 3 == 0) {
            // The line is already recorded, and the token read again is not. If push-back returns
            // too much or too little, it shows in the tokens and lengths of the following lines.
            lex.pushBack(&adapter);
            lex.read(&adapter);
        }
    }
    // Warnings come after the tokens in the order they were sent. The trace does not say which
    // token caused which warning.
    for (const kyMessageCapture::Line& line : capture.lines())
        trace.push_back("warning " + line.text);
    if (adapter.hasError())
        trace.push_back("error " + std::string(adapter.getError().getString()));
    return trace;
}

TEST(kySerializeLex, DirectWindowScansLikeByteReads)
{
    // Tokens that lie whole in a memory adapter's window are scanned there;
    // everything a caller sees must be what reading byte by byte gives, in
    // every encoding and with every option that changes a token's end.
    std::mt19937 random(5);
    // Joined without separators, so tokens form across the seams: "1e" before "12" becomes a whole
    // real, before ";" a malformed exponent, and "/" before "//c\n" a comment that starts one
    // character earlier. The zero byte needs the count constructor, as a literal would give an
    // empty string.
    static const std::string pieces[] = {"abc", "_x9", "Z", "12", "0", "-7", "+", "-", "3.25", "1e5", "2E-3", "1e", "0x1F",
                                   "9999999999", "99999999999999999999", "1,5", "5.", ".5", ";", "/", "//c\n",
                                   "/*b*/", "#h\n", "\"s\\n\"", "'q'", "[a-z]", "\t", "\r\n", " ", "  ", "\xC3\xA9",
                                   "a\xE2\x82\xAC", "\x80", "\xFF", std::string(1, '\0'), "ab12cd"};
    // Each set changes where tokens end: what an identifier may contain, which comments and quotes
    // exist, what the decimal sign is, or how many bytes make a character.
    static const unsigned int optionSets[] = {0,
                                              O_STRINGS | O_SET | O_HASH,
                                              O_PLAIN | O_NO_SLASH | O_NO_BLOCK,
                                              O_HEX | O_COMMA,
                                              O_POINT_OR_COMMA | O_NO_ESCAPE | O_STRINGS,
                                              O_TOKENS,
                                              O_UTF8,
                                              O_UTF8 | O_STRINGS | O_HASH | O_HEX,
                                              O_DETECT_UTF8 | O_PLAIN};
    for (int round = 0; round < 40; ++round) {
        // Every fifth text starts with the UTF-8 mark. Only the last option set detects it; for
        // the others its bytes are ordinary input.
        std::string input = round % 5 == 0 ? "\xEF\xBB\xBF" : "";
        const int count = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) {
            input += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        }
        for (unsigned int options : optionSets) {
            // No budget, one of 7 that often ends inside a token, and one of 50 that lets several
            // tokens pass before it cuts.
            for (unsigned int budget : {0u, 7u, 50u}) {
                SCOPED_TRACE("round " + std::to_string(round) + " options " + std::to_string(options) + " budget " +
                             std::to_string(budget));
                // Made anew for each combination, so every scan starts from the same bytes at the
                // same position.
                std::string copy = input;
                kySerializeAdapterMemory memory(copy.data(), static_cast<unsigned int>(copy.size()));
                kySerializeLexByteAdapter bytewise(input);
                // The scan through read_imp serves as the reference. ASSERT stops at the first
                // difference, and the trace line above names the round, options and budget that
                // lead to it.
                ASSERT_EQ(serializeLexTrace(memory, options, budget), serializeLexTrace(bytewise, options, budget));
            }
        }
    }
}

// --- UTF-8 cut off by the end of the data ------------------------------------------------

/// Every token of the input, as "type:scanned bytes" lines, and the warning codes sent.
struct Scan
{
    std::vector<std::string> tokens;
    std::vector<std::string> warnings;
};

// A shorter form of serializeLexTrace for a lexer the caller has already set up. It never pushes a
// token back, so the warnings come from the plain scan alone.
Scan scanAll(kySerializeLex& lex, kySerializeAdapter& adapter)
{
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    Scan scan;
    for (lex.read(&adapter); lex.getDataType() != KY_LEX_NONE; lex.read(&adapter))
        scan.tokens.push_back(std::to_string(lex.getDataType()) + ":" + std::to_string(lex.getScannedSize()));
    for (const kyMessageCapture::Line& line : capture.lines())
        scan.warnings.push_back(line.text);
    return scan;
}

// Builds the complete message text, so that a test can compare it whole. The code tells which
// check inside the decoder found the fault.
std::string utfWarning(int code)
{
    return "Utf lex encoding on faulty data set at line " + std::to_string(code);
}

TEST(kySerializeLex, Utf8CharacterCutOffByTheEndIsAFaultyCharacter)
{
    // For "ab\xE2\x82" the tokens are "2:2", an identifier of two bytes, and "1:2", a single
    // character made of the two bytes that are there.
    struct Case
    {
        const char* name;
        std::string input;
        std::vector<std::string> tokens; // type:bytes
        int code;
    };
    // The identifier ends before the cut character (which is decoded twice:
    // once to end the identifier, once as a token of its own); the character
    // is 0, a single-character token of the bytes that are there.
    const Case cases[] = {
        {"TwoByteLeadAlone", "ab\xC3", {"2:2", "1:1"}, 322},
        {"ThreeByteLeadAlone", "ab\xE2", {"2:2", "1:1"}, 335},
        {"ThreeByteLeadAndOneMore", "ab\xE2\x82", {"2:2", "1:2"}, 335},
        {"FourByteLeadAlone", "ab\xF7", {"2:2", "1:1"}, 341},
        {"FourByteLeadAndOneMore", "\xF0\x9F", {"1:2"}, 341},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::string input = row.input;
        kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
        kySerializeLex lex;
        lex.useUtf8(1);
        const Scan scan = scanAll(lex, adapter);
        EXPECT_EQ(scan.tokens, row.tokens);
        // The loop below passes on an empty list, so this makes sure there was a warning at all.
        // The number is left open because a character decoded twice can warn twice.
        ASSERT_FALSE(scan.warnings.empty());
        for (const std::string& warning : scan.warnings)
            EXPECT_EQ(warning, utfWarning(row.code));
        EXPECT_FALSE(adapter.hasError()) << adapter.getError().getString();
        // The cut bytes belong to the last token. None of them stays behind to be read again
        // without end.
        EXPECT_EQ(adapter.length(), 0u);
    }

    // Character by character the same: 0 with the warning, nothing read past the end.
    std::string cut = "\xE2\x82";
    kySerializeAdapterMemory adapter(cut.data(), 2);
    kySerializeLex lex;
    lex.useUtf8(1);
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // getLexToken returns 0 here and does not throw, unlike the 16-bit read of a single byte.
    EXPECT_EQ(lex.getLexToken(&adapter), 0);
    EXPECT_EQ(capture.text(), utfWarning(335));
    EXPECT_FALSE(adapter.hasError());
    EXPECT_EQ(adapter.length(), 0u);
}

TEST(kySerializeLex, Utf8CharacterStraddlingTheDataOfAQueueIsNoFailure)
{
    // The raw pointer is used for the queue's own calls, while the reference pointer holds the
    // object until the test ends.
    kySerializeAdapterQueue* queue = new kySerializeAdapterQueue(KY_QUEUE_FIFO);
    kyRefPointer<kySerializeAdapter> keep(queue);
    // E2 82 are the first two bytes of a three-byte character whose last byte never comes.
    const unsigned char first[] = {'a', 0xE2, 0x82};
    queue->write(first, 3);
    kySerializeLex lex;
    lex.useUtf8(1);
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    EXPECT_NO_THROW(lex.read(queue));
    EXPECT_TRUE(matches(lex, ID("a")));
    EXPECT_NO_THROW(lex.read(queue));
    // The incomplete character is not kept back to wait for more data. It becomes the character 0
    // and takes both bytes, which leaves the queue empty.
    EXPECT_TRUE(matches(lex, CH(0)));
    EXPECT_EQ(queue->length(), 0u);
    // What arrives later is read on its own.
    const unsigned char second[] = {'b', ' '};
    queue->write(second, 2);
    lex.read(queue);
    EXPECT_TRUE(matches(lex, ID("b")));
}

TEST(kySerializeLex, FaultyUtf8GoesBackAsItCame)
{
    // A string cut off inside a character under a scan budget: the bytes that
    // were read are charged to the budget and given back exactly, so the token
    // scans the same after each push-back.
    std::string input = "\"\xF7";
    kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
    kySerializeLex lex;
    lex.useStrings(1);
    lex.useUtf8(1);
    // One more than the two bytes of the input. If push-back did not return the charge, the second
    // round would have only 1 left and could not scan both bytes again.
    lex.setMaxScanTokens(3);
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        lex.read(&adapter);
        EXPECT_TRUE(matches(lex, ERR(KY_LEX_ERROR_STRING)));
        // The quote and the cut character, which counts with the one byte it really has.
        EXPECT_EQ(lex.getScannedSize(), 2u);
        EXPECT_EQ(adapter.length(), 0u);
        lex.pushBack(&adapter);
        EXPECT_EQ(adapter.length(), 2u);
    }
    EXPECT_FALSE(adapter.hasError());

    // Faulty and overlong sequences inside a token return their own bytes.
    std::string odd = "a\xC0\x80\xE2\x41\x42\xC1\x81z";
    kySerializeAdapterMemory oddAdapter(odd.data(), static_cast<unsigned int>(odd.size()));
    kySerializeLex oddLex;
    oddLex.useUtf8(1);
    // Makes each character a token of its own, so size and push-back can be checked per character.
    oddLex.useTokensOnly(1);
    std::vector<char16_t> characters;
    std::vector<unsigned int> sizes;
    for (oddLex.read(&oddAdapter); oddLex.getDataType() != KY_LEX_NONE; oddLex.read(&oddAdapter)) {
        characters.push_back(static_cast<char16_t>(oddLex.getNumber()));
        sizes.push_back(oddLex.getScannedSize());
        // Taken after the read, so a push-back has to raise it by exactly the size of this token,
        // and the second read has to bring it back.
        const unsigned int left = oddAdapter.length();
        oddLex.pushBack(&oddAdapter);
        EXPECT_EQ(oddAdapter.length(), left + sizes.back());
        oddLex.read(&oddAdapter);
        EXPECT_EQ(static_cast<char16_t>(oddLex.getNumber()), characters.back());
        EXPECT_EQ(oddAdapter.length(), left);
    }
    // C0 80 decodes to 0 and takes two bytes. E2 announces three bytes, so the 41 42 after it are
    // swallowed with it and the result is 0. C1 81 decodes to 1 * 64 + 1 = 65, the letter "A",
    // from two bytes.
    EXPECT_EQ(characters, (std::vector<char16_t>{u'a', 0, 0, u'A', u'z'}));
    // The sizes add up to 9, the length of the input, so no byte is counted twice or dropped.
    EXPECT_EQ(sizes, (std::vector<unsigned int>{1, 2, 3, 2, 1}));
}

TEST(kySerializeLex, TextLongerThanAStringCanHoldIsAnError)
{
    std::string input = "\"" + std::string(70000, 'a') + "\" b";
    kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
    kySerializeLex lex;
    lex.useStrings(1);
    lex.read(&adapter);
    // The 70000 characters are more than the 65535 that the second half of this test shows to fit.
    // The token becomes an error instead of a shortened text.
    EXPECT_TRUE(matches(lex, ERR(KY_LEX_ERROR_TEXT_LENGTH)));
    lex.read(&adapter);
    lex.read(&adapter);
    // The reads above took white space and then "b". The scan went on behind the closing quote, so
    // the rest of the long string did not turn up as tokens.
    EXPECT_TRUE(matches(lex, ID("b")));

    // The longest text that still fits. The same lexer now reads from another adapter, with the
    // earlier error gone.
    std::string fits = std::string(65535, 'x');
    kySerializeAdapterMemory fitsAdapter(fits.data(), static_cast<unsigned int>(fits.size()));
    lex.read(&fitsAdapter);
    EXPECT_EQ(lex.getDataType(), KY_LEX_IDENTIFIER);
    EXPECT_EQ(lex.getText().length(), 65535u);
}

TEST(kySerializeLex, TokensAreReadAcrossAStreamThatGrows)
{
    kySerializeAdapterQueue* queue = new kySerializeAdapterQueue(KY_QUEUE_FIFO);
    kyRefPointer<kySerializeAdapter> keep(queue);
    const unsigned char first[] = {'a', 'b'};
    queue->write(first, 2);
    kySerializeLex lex;
    lex.read(queue);
    EXPECT_TRUE(matches(lex, ID("ab"))); // the token ends where the data ends now
    const unsigned char second[] = {'c', ' '};
    queue->write(second, 2);
    // The "c" was written right after "ab" but starts a new token, because the lexer does not join
    // text across reads. The space gives it a proper end.
    lex.read(queue);
    EXPECT_TRUE(matches(lex, ID("c")));
}

TEST(kySerializeLex, WriteEmitsTheMarkOnceAndTheToken)
{
    std::string input = "abc + \"q\"";
    kySerializeAdapterMemory in(input.data(), static_cast<unsigned int>(input.size()));
    kySerializeAdapterQueue* out = new kySerializeAdapterQueue(KY_QUEUE_FIFO);
    kyRefPointer<kySerializeAdapter> keep(out);
    // The second argument turns on the UTF-8 mark, which here matters for writing: the first write
    // puts it out.
    kySerializeLex writer(0, 1);
    writer.useStrings(1);
    writer.write(out); // nothing read yet: the UTF-8 mark and no token
    writer.read(&in);  // the mark is no longer pending, the input is read plainly
    writer.write(out);
    writer.read(&in);
    writer.write(out); // white space writes nothing
    writer.read(&in);
    writer.write(out);
    // Takes the white space, and the next read takes the string.
    writer.read(&in);
    writer.read(&in);
    // The string is written as its text without the quotes, so the output ends in q and not in
    // "\"q\"".
    writer.write(out);
    // Writing has used up the token: no scanned bytes remain that could be pushed back into the
    // input.
    EXPECT_EQ(writer.getScannedSize(), 0u);
    kyArray<unsigned char> data;
    out->getQueueData(data);
    std::string written;
    for (unsigned int i = 0; i < data.getSize(); ++i)
        written += static_cast<char>(data.get(i));
    // The literal is split after the mark because "\xBF" would otherwise take the letters "abc" as
    // further hex digits.
    EXPECT_EQ(written, "\xEF\xBB\xBF" "abc+q");
}

TEST(kySerializeLex, TokenDataIsACopyThatOutlivesTheNextRead)
{
    std::string input = "name 4294967296 2.5";
    kySerializeAdapterMemory adapter(input.data(), static_cast<unsigned int>(input.size()));
    kySerializeLex lex;
    lex.read(&adapter);
    // Held by value while the lexer reads on. The checks come after four more reads, so they would
    // fail if the object still pointed into the lexer.
    const kyLexTokenData name = lex.getTokenData();
    lex.read(&adapter);
    lex.read(&adapter);
    const kyLexTokenData big = lex.getTokenData();
    lex.read(&adapter);
    lex.read(&adapter);
    const kyLexTokenData real = lex.getTokenData();
    EXPECT_EQ(name.getType(), KY_LEX_IDENTIFIER);
    EXPECT_TRUE(name.hasValue(kyString("name")));
    EXPECT_FALSE(name.hasValue(0.0));
    EXPECT_TRUE(big.hasValue(4294967296LL));
    // hasValue compares the kind as well as the value. The token holds a 64-bit integer, so the
    // equal double doesn't match, while getNumber converts and returns it.
    EXPECT_FALSE(big.hasValue(4294967296.0));
    EXPECT_EQ(big.getNumber(), 4294967296.0);
    EXPECT_TRUE(real.hasValue(2.5));
    // Converting a real drops the fraction, so 2.5 gives 2.
    EXPECT_EQ(real.getInt64(), 2);
    // A real beyond the 64-bit range has no integer value: the smallest one stands for it.
    EXPECT_EQ(kyLexTokenData(KY_LEX_REAL, 1e30).getInt64(), INT64_MIN);

    // The copy takes over the current token with its scanned bytes and needs no read of its own.
    kySerializeLex copy(lex);
    EXPECT_EQ(copy.getDataType(), KY_LEX_REAL);
    EXPECT_EQ(copy.getScannedBuffer(), kyString("2.5"));

    // A token longer than the lexer's own small buffer, copied and assigned.
    std::string longName(100, 'n');
    kySerializeAdapterMemory longAdapter(longName.data(), static_cast<unsigned int>(longName.size()));
    lex.read(&longAdapter);
    kySerializeLex longCopy(lex);
    // Assigned to an object that already holds the short token "2.5", so the old content has to be
    // replaced by the longer one.
    copy = lex;
    // The source is checked together with both copies, which shows that copying left it unchanged
    // and that each object delivers the full 100 characters.
    for (const kySerializeLex* each : {&lex, &longCopy, &copy}) {
        EXPECT_EQ(std::string(each->getText().getString()), longName);
        EXPECT_EQ(std::string(each->getScannedBuffer().getString()), longName);
    }
}

} // namespace
