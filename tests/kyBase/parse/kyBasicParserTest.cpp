/*
 * Feeds kyBasicParser from memory, files and special adapters and compares what it reports after
 * reading, matching, giving tokens back and exchanging state. The parser turns bytes into 16-bit
 * tokens, counts position, line and column from zero, and keeps a limited history of read tokens
 * that serves both pushBackTokens and getTokenData. Many tests therefore compare two readers: one
 * takes the plain way, token by token, the other a shortcut through the adapter's direct window,
 * and both must show the same state. Random steps use fixed seeds, so both readers follow one
 * script as long as their states agree.
 */
#include "kyBasicParser.h"

#include "kyArray.h"
#include "kyError.h"
#include "kyProgress.h"
#include "kyFileTestSupport.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterFile.h"
#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <cwctype>
#include <vector>

namespace {

// --- Helpers ---------------------------------------------------------------------------

/// A parser over its own copy of some bytes (memory adapters do not copy).
class Source
{
public:
    // The adapter points into m_bytes, so the string must be filled before the adapter is created
    // and must not change or move while the parser reads. Member order gives this: m_bytes is
    // declared before m_adapter.
    explicit Source(std::string bytes) : m_bytes(std::move(bytes))
    {
        m_adapter = new kySerializeAdapterMemory(m_bytes.data(), static_cast<unsigned int>(m_bytes.size()));
        parser.setAdapter(m_adapter);
    }
    kySerializeAdapter* adapter() { return m_adapter; }

    kyBasicParser parser;

private:
    std::string m_bytes;
    kySerializeAdapter* m_adapter; // owned by the parser's reference
};

// Reads to the end of the input and returns what was still unread, so tests also use it after a
// match to see what the match left behind. The tokens end up in the parser's history, as far as
// its maximum allows.
std::u16string readAll(kyBasicParser& parser)
{
    std::u16string tokens;
    while (parser.hasData())
        tokens.push_back(static_cast<char16_t>(parser.getNextToken(0)));
    return tokens;
}

// Writes one to three bytes for each 16-bit unit and does not join surrogate pairs, which the
// texts here do not contain. Example: 20AC gives E2 (from the top 4 bits, 2), 82 (the middle 6
// bits, 2) and AC (the low 6 bits, 2C).
std::string utf8(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

enum Encoding { EIGHT_BIT, UTF8_NO_MARK, UTF8_MARK, UTF16_LE_MARK, UTF16_BE_MARK };

// Builds the input bytes of a text together with the mark of its encoding. EIGHT_BIT keeps just
// the low byte of a character, so its texts must stay at or below FF. In the UTF-16 cases 20AC
// becomes AC 20 after the mark FF FE, and 20 AC after FE FF.
std::string encode(const std::u16string& text, Encoding encoding)
{
    std::string out;
    switch (encoding) {
    case EIGHT_BIT:
        for (char16_t c : text)
            out += static_cast<char>(c);
        return out;
    case UTF8_NO_MARK:
        return utf8(text);
    case UTF8_MARK:
        return "\xEF\xBB\xBF" + utf8(text);
    case UTF16_LE_MARK:
        out = "\xFF\xFE";
        for (char16_t c : text) {
            out += static_cast<char>(c & 0xFF);
            out += static_cast<char>(c >> 8);
        }
        return out;
    case UTF16_BE_MARK:
        out = "\xFE\xFF";
        for (char16_t c : text) {
            out += static_cast<char>(c >> 8);
            out += static_cast<char>(c & 0xFF);
        }
        return out;
    }
    // Reached for a value outside the enumeration; the result is then empty.
    return out;
}

// Binary mode keeps line ends and marks as they are stored. A file that cannot be opened gives an
// empty string, which then fails the comparison with the expected text.
std::string readFile(const std::string& name)
{
    std::ifstream file(std::string(KY_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// --- Primitive parse functions ---------------------------------------------------------

typedef kyParseResult (kyBasicParser::*ParseFunction)();

// One input, the member function to call on it, and what must follow. The input is a C string, so
// a row cannot contain a zero character.
struct PrimitiveCase : kyTestSupport::NamedRow
{
    const char* input;
    ParseFunction function;
    kyParseResult result;
    /// Tokens consumed.
    unsigned int position;
};

const PrimitiveCase kPrimitiveCases[] = {
    {"SPMatches", " x", &kyBasicParser::parseSP, KY_PARSE_OK, 1},
    {"SPOnEmptyInput", "", &kyBasicParser::parseSP, KY_PARSE_NO_MATCH, 0},
    {"SPOnOther", "x", &kyBasicParser::parseSP, KY_PARSE_NO_MATCH, 0},
    {"HT", "\t", &kyBasicParser::parseHT, KY_PARSE_OK, 1},
    {"CR", "\r", &kyBasicParser::parseCR, KY_PARSE_OK, 1},
    {"LF", "\n", &kyBasicParser::parseLF, KY_PARSE_OK, 1},
    {"WSTab", "\t", &kyBasicParser::parseWS, KY_PARSE_OK, 1},
    {"WSNotLineFeed", "\n", &kyBasicParser::parseWS, KY_PARSE_NO_MATCH, 0},
    {"AllWSLineFeed", "\n", &kyBasicParser::parseAllWS, KY_PARSE_OK, 1},
    {"AllExceptWS", "a", &kyBasicParser::parseAllExceptWS, KY_PARSE_OK, 1},
    {"AllExceptWSOnCR", "\r", &kyBasicParser::parseAllExceptWS, KY_PARSE_NO_MATCH, 0},
    {"CTLDelete", "\x7F", &kyBasicParser::parseCTL, KY_PARSE_OK, 1},
    {"CTLLetter", "a", &kyBasicParser::parseCTL, KY_PARSE_NO_MATCH, 0},
    {"CharAscii", "~", &kyBasicParser::parseChar, KY_PARSE_OK, 1},
    {"CharHigh", "\xE9", &kyBasicParser::parseChar, KY_PARSE_NO_MATCH, 0},
    {"Digit", "7", &kyBasicParser::parseDigit, KY_PARSE_OK, 1},
    {"HexLower", "f", &kyBasicParser::parseHex, KY_PARSE_OK, 1},
    {"HexBeyond", "g", &kyBasicParser::parseHex, KY_PARSE_NO_MATCH, 0},
    {"Alpha", "Q", &kyBasicParser::parseAlpha, KY_PARSE_OK, 1},
    {"LoAlphaUpper", "Q", &kyBasicParser::parseLoAlpha, KY_PARSE_NO_MATCH, 0},
    {"UpAlpha", "Q", &kyBasicParser::parseUpAlpha, KY_PARSE_OK, 1},
    {"AlphaNumDigit", "5", &kyBasicParser::parseAlphaNum, KY_PARSE_OK, 1},
    {"CRLF", "\r\n", &kyBasicParser::parseCRLF, KY_PARSE_OK, 2},
    {"CRLFOnlyCR", "\r", &kyBasicParser::parseCRLF, KY_PARSE_NO_MATCH, 0},
    {"CRLFWrongSecond", "\rx", &kyBasicParser::parseCRLF, KY_PARSE_NO_MATCH, 0},
    {"IdentifierStopsAtMinus", "a_1-", &kyBasicParser::parseIdentifier, KY_PARSE_OK, 3},
    {"IdentifierNotUnderscoreFirst", "_a", &kyBasicParser::parseIdentifier, KY_PARSE_NO_MATCH, 0},
    {"IdentifierToTheEnd", "ab", &kyBasicParser::parseIdentifier, KY_PARSE_OK, 2},
    {"PlainIdentifierStopsAtDigit", "ab1", &kyBasicParser::parsePlainIdentifier, KY_PARSE_OK, 2},
    {"IntegerLoneMinus", "-x", &kyBasicParser::parseInteger, KY_PARSE_OK, 1},
    {"IntegerDigits", "+12a", &kyBasicParser::parseInteger, KY_PARSE_OK, 3},
    {"IntegerLetter", "a", &kyBasicParser::parseInteger, KY_PARSE_NO_MATCH, 0},
    {"PlainTextToBlank", "ab cd", &kyBasicParser::parsePlainText, KY_PARSE_OK, 2},
    {"PlainTextBlankFirst", " ab", &kyBasicParser::parsePlainText, KY_PARSE_OK, 0},
    {"PlainTextEmpty", "", &kyBasicParser::parsePlainText, KY_PARSE_NO_MATCH, 0},
    {"QuoteEscape", "\\\"", &kyBasicParser::parseQuoteTokenEscape, KY_PARSE_OK, 2},
    {"QuoteEscapeBackslashAtEnd", "\\", &kyBasicParser::parseQuoteTokenEscape, KY_PARSE_NO_MATCH, 0},
    {"QuoteEscapeOtherSecond", "\\n", &kyBasicParser::parseQuoteTokenEscape, KY_PARSE_NO_MATCH, 0},
    {"SingleQuoteEscape", "\\'", &kyBasicParser::parseSingleQuoteTokenEscape, KY_PARSE_OK, 2},
    {"SetEscape", "\\]", &kyBasicParser::parseSetTokenEscape, KY_PARSE_OK, 2},
    {"QuoteTokenEscapePair", "\\\"", &kyBasicParser::parseQuoteToken, KY_PARSE_OK, 2},
    {"QuoteTokenQuote", "\"", &kyBasicParser::parseQuoteToken, KY_PARSE_NO_MATCH, 0},
    {"QuoteTokenOther", "a\"", &kyBasicParser::parseQuoteToken, KY_PARSE_OK, 1},
    {"SingleQuoteTokenQuote", "'", &kyBasicParser::parseSingleQuoteToken, KY_PARSE_NO_MATCH, 0},
    {"SetTokenBracket", "]", &kyBasicParser::parseSetToken, KY_PARSE_NO_MATCH, 0},
    {"SetTokenBackslashAlone", "\\x", &kyBasicParser::parseSetToken, KY_PARSE_OK, 1},
    {"NumberInteger", "123 ", &kyBasicParser::parseNumber, KY_PARSE_OK, 3},
    {"NumberMinusLetter", "-x", &kyBasicParser::parseNumber, KY_PARSE_NO_MATCH, 0},
    {"NumberPointThenLetter", "12.x", &kyBasicParser::parseNumber, KY_PARSE_OK, 3},
    {"NumberLeadingPoint", ".5", &kyBasicParser::parseNumber, KY_PARSE_NO_MATCH, 0},
    {"NumberFull", "-1.5e-3,", &kyBasicParser::parseNumber, KY_PARSE_OK, 7},
    {"NumberToTheEnd", "+1.5E10", &kyBasicParser::parseNumber, KY_PARSE_OK, 7},
    {"NumberExponentWithoutDigits", "12ex", &kyBasicParser::parseNumber, KY_PARSE_OK, 2},
    {"NumberExponentSignWithoutDigits", "12e+x", &kyBasicParser::parseNumber, KY_PARSE_OK, 2},
    {"String", "\"a\\\"b\"", &kyBasicParser::parseString, KY_PARSE_OK, 6},
    {"StringBackslashBeforeOther", "\"a\\b\"x", &kyBasicParser::parseString, KY_PARSE_OK, 5},
    {"StringNotAQuote", "a\"", &kyBasicParser::parseString, KY_PARSE_NO_MATCH, 0},
    {"SkipWS", " \t x", &kyBasicParser::skipWS, KY_PARSE_OK, 3},
    {"SkipWSEmpty", "", &kyBasicParser::skipWS, KY_PARSE_OK, 0},
    {"SkipWSStopsAtLineFeed", " \n", &kyBasicParser::skipWS, KY_PARSE_OK, 1},
    {"SkipAllWS", " \r\n\tx", &kyBasicParser::skipAllWS, KY_PARSE_OK, 4},
    {"SkipAllExceptCREOL", "ab\r\n", &kyBasicParser::skipAllExceptCREOL, KY_PARSE_OK, 2},
    {"ParseAllExceptCREOLToTheEnd", "ab", &kyBasicParser::parseAllExceptCREOL, KY_PARSE_OK, 2},
    {"SkipToEOL", "ab\ncd", &kyBasicParser::skipToEOL, KY_PARSE_OK, 3},
    {"ParseToEOLWithoutLineFeed", "ab", &kyBasicParser::parseToEOL, KY_PARSE_OK, 2},
    {"SkipToCREOL", "a\r\nb", &kyBasicParser::skipToCREOL, KY_PARSE_OK, 3},
    {"SkipToCREOLPassesDoubleCR", "x\r\r\ny", &kyBasicParser::skipToCREOL, KY_PARSE_OK, 5},
};

class kyBasicParserPrimitive : public ::testing::TestWithParam<PrimitiveCase>
{
};

TEST_P(kyBasicParserPrimitive, ConsumesWhatItMatches)
{
    const PrimitiveCase& row = GetParam();
    Source source(row.input);
    EXPECT_EQ((source.parser.*row.function)(), row.result);
    EXPECT_EQ(source.parser.getTokenPos(), row.position);
    // A failed match is an ordinary answer, so the error text must stay empty for the no-match
    // rows too.
    EXPECT_FALSE(source.parser.hasError()) << source.parser.getError().getString();
    // Whatever was not consumed is still there, in order.
    std::u16string rest;
    // The cast through unsigned char keeps a byte such as E9 at 00E9; a signed char would be
    // extended to FFE9 and differ from the token that was read.
    for (const char* p = row.input + row.position; *p; ++p)
        rest.push_back(static_cast<unsigned char>(*p));
    EXPECT_EQ(readAll(source.parser), rest);
}

INSTANTIATE_TEST_SUITE_P(kyBasicParser, kyBasicParserPrimitive, ::testing::ValuesIn(kPrimitiveCases),
                         kyTestSupport::RowName());

TEST(kyBasicParser, PrimitivesWithoutAdapter)
{
    // With no adapter the parser acts as on empty input: match functions report no match, skip
    // functions succeed with nothing consumed, and just the direct request for a token throws.
    kyBasicParser parser;
    EXPECT_FALSE(parser.hasData());
    EXPECT_EQ(parser.parseSP(), KY_PARSE_NO_MATCH);
    EXPECT_EQ(parser.parseNumber(), KY_PARSE_NO_MATCH);
    EXPECT_EQ(parser.skipAllWS(), KY_PARSE_OK);
    EXPECT_THROW(parser.getNextToken(0), kyBasicParseException);
    EXPECT_EQ(parser.getTokenPos(), 0u);
}

TEST(kyBasicParser, MalformedInputEndsInAnErrorTheCallerSees)
{
    // Data ends after a sign: Error with the debug-location text.
    Source sign("+");
    // The input ends where a digit is needed, which is an error here, whereas the table row with
    // -x has a wrong character there and is a plain no-match.
    EXPECT_EQ(sign.parser.parseNumber(), KY_PARSE_ERROR);
    EXPECT_NE(std::string(sign.parser.getError().getString()).find("File: "), std::string::npos);
    EXPECT_NE(std::string(sign.parser.getError().getString()).find("kyBasicParser"), std::string::npos);

    Source exponentSign("1e-");
    EXPECT_EQ(exponentSign.parser.parseNumber(), KY_PARSE_ERROR);
    EXPECT_TRUE(exponentSign.parser.hasError());

    // Data ends after the exponent mark or inside a string: out of data.
    Source exponent("1e");
    // After the exponent mark the parser asks for another token without finding one, so the
    // exception of getNextToken reaches the caller. With a letter behind the mark, as in 12ex, the
    // mark is given back instead.
    EXPECT_THROW(exponent.parser.parseNumber(), kyBasicParseException);
    EXPECT_EQ(exponent.parser.getError(), kyString("Adapter out of Data"));

    // The last quote follows a backslash and belongs to the string, so the parser looks for a
    // closing quote until the data ends.
    Source open("\"abc\\\"");
    try {
        open.parser.parseString();
        FAIL() << "an unclosed string must not parse";
    } catch (kyBasicParseException exception) {
        EXPECT_EQ(exception, KY_BASIC_PARSE_OUT_OF_DATA);
    }
    EXPECT_EQ(open.parser.getError(), kyString("Adapter out of Data"));

    kyBasicParser none;
    // An unknown function name is reported through the return value and the error text, not by an
    // exception, and needs no adapter.
    EXPECT_EQ(none.parseFunction("fMissing"), KY_PARSE_ERROR);
    EXPECT_EQ(none.getError(), kyString("Unknow parse function 'fMissing'"));
}

TEST(kyBasicParser, ParseResultTexts)
{
    EXPECT_EQ(kyBasicParser::parseResultString(KY_PARSE_ERROR), kyString("Error"));
    EXPECT_EQ(kyBasicParser::parseResultString(KY_PARSE_OK), kyString("OK"));
    EXPECT_EQ(kyBasicParser::parseResultString(KY_PARSE_NO_MATCH), kyString("No Match"));
    // 7 is no value of the enumeration; the function must still return a text for it.
    EXPECT_EQ(kyBasicParser::parseResultString(static_cast<kyParseResult>(7)), kyString("Unknown Error"));
}

// --- Reading, pushing back, positions ------------------------------------------------

TEST(kyBasicParser, EmptyInputIsOutOfData)
{
    Source source("");
    EXPECT_FALSE(source.parser.hasData());
    try {
        source.parser.getNextToken(1);
        FAIL() << "no token on empty input";
    } catch (kyBasicParseException exception) {
        EXPECT_EQ(exception, KY_BASIC_PARSE_OUT_OF_DATA);
    }
    EXPECT_EQ(source.parser.getError(), kyString("Adapter out of Data"));
    // The failed read must not count as a token.
    EXPECT_EQ(source.parser.getTokenPos(), 0u);
}

TEST(kyBasicParser, LineAndColumnFollowPushBack)
{
    Source text("ab\ncd");
    readAll(text.parser);
    EXPECT_EQ(text.parser.getLine(), 1u);
    EXPECT_EQ(text.parser.getColumn(), 2u);
    // The tokens given back are d, c and the line feed. Crossing the line feed takes the line from
    // 1 to 0 and restores the column it had there, 2.
    text.parser.pushBackTokens(3);
    EXPECT_EQ(text.parser.getLine(), 0u);
    EXPECT_EQ(text.parser.getColumn(), 2u);
    EXPECT_EQ(text.parser.getTokenPos(), 2u);

    // Each line feed keeps its own column: going back across two of them
    // lands on the real column of the first line.
    Source lines("a\n\nb");
    readAll(lines.parser);
    lines.parser.pushBackTokens(3);
    EXPECT_EQ(lines.parser.getLine(), 0u);
    EXPECT_EQ(lines.parser.getColumn(), 1u);
    EXPECT_EQ(lines.parser.getTokenPos(), 1u);
    EXPECT_EQ(lines.parser.getNextToken(1), u'\n');
    EXPECT_EQ(lines.parser.getLine(), 1u);
    EXPECT_EQ(lines.parser.getColumn(), 0u);
}

TEST(kyBasicParser, CheckTokensMatchesOrLeavesTheInput)
{
    Source source("abd");
    // The difference shows at the third token, after a and b have matched, so these two must be
    // input again.
    EXPECT_FALSE(source.parser.checkTokens(u"abc", 3, 0));
    EXPECT_EQ(source.parser.getTokenPos(), 0u);
    EXPECT_EQ(source.parser.getNextToken(1), u'a');

    Source upper("abc!");
    EXPECT_FALSE(upper.parser.checkTokens(u"ABC", 3, 0));
    // The last argument 1 ignores case. A match consumes its tokens, so the position moves to 3.
    EXPECT_TRUE(upper.parser.checkTokens(u"ABC", 3, 1));
    EXPECT_EQ(upper.parser.getTokenPos(), 3u);

    // Too few bytes: refused without reading. In 16-bit mode the bytes can
    // suffice while the characters do not: no match, nothing consumed.
    Source shortText("ab");
    EXPECT_FALSE(shortText.parser.checkTokens(u"abc", 3, 0));
    // The two characters fill four bytes behind the mark, enough for a test that asks for three
    // bytes, so the shortage is noticed while comparing and the two characters must go back.
    Source wide(encode(u"ab", UTF16_LE_MARK));
    EXPECT_FALSE(wide.parser.checkTokens(u"abc", 3, 0));
    EXPECT_EQ(wide.parser.getTokenPos(), 0u);
    EXPECT_EQ(readAll(wide.parser), u"ab");
}

/// checkTokens as token reads and give-backs, one token at a time.
unsigned char checkTokensByReading(kyBasicParser& parser, const char16_t* text, unsigned int count,
                                   unsigned char caseInsensitive)
{
    // The length is counted in bytes and says no more than that a match is possible; hasData in
    // the loop settles it per token. Refusing here leaves the history untouched.
    if (!parser.getAdapter()->lengthAtLeast(count))
        return 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (!parser.hasData()) {
            parser.pushBackTokens(i);
            return 0;
        }
        const unsigned short token = parser.getNextToken(0);
        bool match = token == static_cast<unsigned short>(text[i]);
        if (!match && caseInsensitive)
            match = std::towupper(token) == std::towupper(static_cast<unsigned short>(text[i]));
        if (!match) {
            // The token that differs has been read as well, hence i + 1. Looking for vt where vn
            // stands fails at i = 1 and gives two tokens back. On a short history this can throw,
            // and on a full one the reads have already dropped older tokens.
            parser.pushBackTokens(i + 1);
            return 0;
        }
    }
    return 1;
}

// Gathers what a caller can observe about the reader in one string, so that a single comparison
// covers it and a failure prints both sides.
std::string readerState(kyBasicParser& parser)
{
    return std::to_string(parser.getTokenPos()) + " line " + std::to_string(parser.getLine()) + " column " +
           std::to_string(parser.getColumn()) + " history " + std::to_string(parser.getHistorySize()) + " dropped " +
           std::to_string(parser.getDroppedCount());
}

TEST(kyBasicParser, CheckTokensInTheWindowLeavesWhatReadingLeaves)
{
    // Each step checks a text, and on a mismatch reads one token; the window's
    // in-place comparison must leave what reading and giving back leaves,
    // also with a full history and across line feeds.
    const char* const inputs[] = {"v 1 2\nvn 0 1\nvt a\n# x\nVT\n", "\n\n\nvv\nv", "\xC3\xA9v\nvn"};
    const std::u16string texts[] = {u"v", u"vn", u"vt", u"#", u"vt\n", u"VT"};
    for (const char* input : inputs) {
        // -1 keeps the parser's own maximum. The values 1 to 3 are short enough for a comparison
        // to push tokens out of the history.
        for (const int history : {-1, 1, 2, 3}) {
            Source window(input);
            Source reading(input);
            if (history >= 0) {
                window.parser.setMaxBufferSize(static_cast<unsigned int>(history));
                reading.parser.setMaxBufferSize(static_cast<unsigned int>(history));
            }
            for (unsigned int step = 0; step < 60 && reading.parser.hasData(); ++step) {
                const std::u16string& text = texts[step % 6];
                // The six texts take turns, so steps 0 to 5 compare exactly, 6 to 11 ignore case,
                // and so on.
                const unsigned char caseInsensitive = (step / 6) % 2;
                const unsigned int count = static_cast<unsigned int>(text.size());
                // A give-back longer than a short history is refused with
                // an exception on both sides.
                int expected = -1;
                int actual = -1;
                try {
                    expected = checkTokensByReading(reading.parser, text.data(), count, caseInsensitive);
                } catch (...) {
                }
                try {
                    actual = window.parser.checkTokens(text.data(), count, caseInsensitive);
                } catch (...) {
                }
                EXPECT_EQ(expected, actual) << input << " step " << step;
                // This stops the test at the first difference, since later steps would compare
                // readers at different places.
                ASSERT_EQ(readerState(reading.parser), readerState(window.parser)) << input << " step " << step;
                // Without these single reads the two readers would stay before a text that none of
                // the six matches. After an exception expected is -1 and no token is read.
                if (!expected && step % 3 == 0) {
                    EXPECT_EQ(reading.parser.getNextToken(0), window.parser.getNextToken(0));
                }
            }
            EXPECT_EQ(readAll(reading.parser), readAll(window.parser));
        }
    }
}

TEST(kyBasicParser, HistoryOverflowIsVisible)
{
    // One token more than the history holds by default: reading 50001 drops the first, and
    // positions 1 to 50000 remain available.
    Source source(std::string(50001, 'x') + "yz");
    for (int i = 0; i < 50001; ++i)
        source.parser.getNextToken(0);
    EXPECT_EQ(source.parser.getDroppedCount(), 1u);
    EXPECT_EQ(source.parser.getHistorySize(), 50000u);

    // Text that fell out of the history: the position error, with an error text.
    try {
        source.parser.getTokenData(0, 1);
        FAIL() << "position 0 is no longer in the history";
    } catch (kyBasicParseException exception) {
        EXPECT_EQ(exception, KY_BASIC_PARSE_TOKEN_POSITION);
    }
    EXPECT_TRUE(source.parser.hasError());
    EXPECT_EQ(source.parser.getTokenData(1, 3), kyString("xxx"));
    // Beyond the tokens read there is no text either.
    EXPECT_THROW(source.parser.getTokenData(49999, 5), kyBasicParseException);

    try {
        // The give-back is refused as a whole: the position stays at 50001, and the 50000 tokens
        // that are held can still go back afterwards.
        source.parser.pushBackTokens(50001);
        FAIL() << "only 50,000 tokens can go back";
    } catch (const kyFatalError& error) {
        EXPECT_EQ(error.getErrorString(), kyString("Too Large Pushback in basic parser"));
    }
    EXPECT_EQ(source.parser.getTokenPos(), 50001u);
    source.parser.pushBackTokens(50000);
    EXPECT_EQ(source.parser.getTokenPos(), 1u);
    EXPECT_EQ(source.parser.getColumn(), 1u);
}

TEST(kyBasicParser, ACaptureLongerThanTheHistoryFails)
{
    // A caller that keeps a start position and reads more than the history
    // holds gets an error instead of a shortened text.
    Source source("0123456789abcdefghij");
    source.parser.setMaxBufferSize(8);
    const unsigned int start = source.parser.getTokenPos();
    // Twenty tokens pass through a history of 8, so positions 12 to 19 remain. A text from
    // position 0 can no longer be built, one of 8 tokens from 12 can.
    readAll(source.parser);
    EXPECT_EQ(source.parser.getHistorySize(), 8u);
    EXPECT_THROW(source.parser.getTokenData(start, static_cast<unsigned short>(source.parser.getTokenPos() - start)),
                 kyBasicParseException);
    EXPECT_TRUE(source.parser.hasError());
    EXPECT_EQ(source.parser.getTokenData(12, 8), kyString("cdefghij"));

    // A smaller maximum takes effect at the next read.
    Source shrink("abcdef");
    shrink.parser.getNextToken(0);
    shrink.parser.getNextToken(0);
    shrink.parser.getNextToken(0);
    // The three held tokens outlive the change. The fourth read then trims the history to the
    // newest token, which makes three dropped.
    shrink.parser.setMaxBufferSize(1);
    EXPECT_EQ(shrink.parser.getHistorySize(), 3u);
    shrink.parser.getNextToken(0);
    EXPECT_EQ(shrink.parser.getHistorySize(), 1u);
    EXPECT_EQ(shrink.parser.getDroppedCount(), 3u);
    // With a maximum of 0 the position still advances, but nothing is kept, so giving back a
    // single token fails.
    shrink.parser.setMaxBufferSize(0);
    shrink.parser.getNextToken(0);
    EXPECT_EQ(shrink.parser.getHistorySize(), 0u);
    EXPECT_EQ(shrink.parser.getTokenPos(), 5u);
    EXPECT_THROW(shrink.parser.pushBackTokens(1), kyFatalError);
}

TEST(kyBasicParser, TokenTextAsStringAndBytes)
{
    // The mark is no token, so five characters give positions 0 to 4. Positions and counts are in
    // characters while the returned text is UTF-8.
    Source source(encode(u"x=\u00E9\u20AC;", UTF8_MARK));
    readAll(source.parser);
    EXPECT_EQ(source.parser.getTokenPos(), 5u);
    EXPECT_EQ(source.parser.getTokenData(0, 2), kyString("x="));
    EXPECT_EQ(source.parser.getTokenData(1, 3), kyString("=\xC3\xA9\xE2\x82\xAC"));
    // A length of zero is allowed even at the end position and gives empty text.
    EXPECT_EQ(source.parser.getTokenData(5, 0), kyString(""));
    kyArray<unsigned char> bytes;
    // Two characters from position 2 become five bytes: C3 A9 and E2 82 AC.
    source.parser.getTokenData(2, 2, bytes);
    ASSERT_EQ(bytes.getSize(), 5u);
    EXPECT_EQ(bytes.get(0), 0xC3);
    EXPECT_EQ(bytes.get(4), 0xAC);
}

TEST(kyBasicParser, ReadPushBackReadAgainInEveryEncoding)
{
    // The 8-bit alphabet stays below 100 hex because encode keeps one byte per character. The
    // UTF-16 alphabets contain FFFE or FEFF, which must come through as ordinary characters once
    // the leading mark has been taken.
    const struct
    {
        const char* name;
        Encoding encoding;
        const char16_t* alphabet;
    } encodings[] = {
        {"8-bit", EIGHT_BIT, u"ab \n\t\u00E9\u00FF1"},
        {"UTF-8 detected", UTF8_MARK, u"ab \n\u00E9\u20AC\u0100z"},
        {"UTF-8 set", UTF8_NO_MARK, u"ab \n\u00E9\u20AC\u0100z"},
        {"UTF-16LE", UTF16_LE_MARK, u"ab \n\u00E9\u20AC\u0100\uFFFE"},
        {"UTF-16BE", UTF16_BE_MARK, u"ab \n\u00E9\u20AC\u0100\uFEFF"},
    };
    std::mt19937 random(2024);
    for (const auto& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        const std::u16string alphabet(encoding.alphabet);
        std::u16string text;
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        for (int i = 0; i < 3000; ++i)
            text.push_back(alphabet[pick(random)]);

        Source source(encode(text, encoding.encoding));
        // Nothing in these bytes announces UTF-8, so the parser has to be told before the first
        // read.
        if (encoding.encoding == UTF8_NO_MARK)
            source.parser.useUtf8(1);
        source.parser.setMaxBufferSize(200); // also exercises the sliding history

        unsigned int position = 0;
        std::uniform_int_distribution<unsigned int> amount(0, 150);
        while (position < text.size()) {
            // Read n ...
            const unsigned int n = std::min<unsigned int>(amount(random), static_cast<unsigned int>(text.size()) - position);
            for (unsigned int i = 0; i < n; ++i) {
                ASSERT_TRUE(source.parser.hasData());
                ASSERT_EQ(source.parser.getNextToken(1), text[position]) << "at " << position;
                ++position;
            }
            // ... push back k ...
            const unsigned int k = std::min(amount(random), source.parser.getHistorySize());
            source.parser.pushBackTokens(k);
            position -= k;
            ASSERT_EQ(source.parser.getTokenPos(), position);
            // ... and the reader stands where it stood after reading position tokens.
            const std::u16string done = text.substr(0, position);
            const std::size_t lastLineFeed = done.rfind(u'\n');
            const unsigned int line = static_cast<unsigned int>(std::count(done.begin(), done.end(), u'\n'));
            const unsigned int column =
                static_cast<unsigned int>(lastLineFeed == std::u16string::npos ? position : position - lastLineFeed - 1);
            ASSERT_EQ(source.parser.getLine(), line);
            ASSERT_EQ(source.parser.getColumn(), column);
            // At most 20 held tokens are compared, which also shows that the history still lines
            // up with the position after the give-back.
            const unsigned int held = std::min(source.parser.getHistorySize(), 20u);
            ASSERT_EQ(std::string(source.parser.getTokenData(position - held, static_cast<unsigned short>(held)).getString()),
                      utf8(text.substr(position - held, held)));
        }
        EXPECT_FALSE(source.parser.hasData());
        EXPECT_FALSE(source.adapter()->hasError());
    }
}

TEST(kyBasicParser, Utf16MarkWithoutText)
{
    Source source("\xFF\xFE");
    // Two bytes are present, yet hasData has to answer no: the mark must be taken off before it is
    // decided whether a token is left.
    EXPECT_FALSE(source.parser.hasData());
    EXPECT_EQ(source.parser.parseSP(), KY_PARSE_NO_MATCH);
    EXPECT_THROW(source.parser.getNextToken(1), kyBasicParseException);
}

// --- Fixtures in UTF-16 ----------------------------------------------------------------

// The fixtures were made from kyBasicParser_utf8.txt (UTF-8, no mark) with iconv:
//   iconv -f UTF-8 -t UTF-16 kyBasicParser_utf8.txt > kyBasicParser_utf16le_bom.txt
//     (on a little-endian machine: the mark FF FE, then little-endian units)
//   { printf '\xfe\xff'; iconv -f UTF-8 -t UTF-16BE kyBasicParser_utf8.txt; } > kyBasicParser_utf16be_bom.txt
// Until a file adapter exists the files are read with std::ifstream and parsed
// through a memory adapter over their bytes.
const char16_t FIXTURE_TEXT[] = u"Gr\u00FC\u00DFe, \"Welt\" 12.5\n\u03C0 \u2248 3.14159 // Kreis\nend\n";

TEST(kyBasicParser, ReadsUtf16FixturesFromFileAndMemory)
{
    const std::u16string expected(FIXTURE_TEXT);
    const struct
    {
        const char* file;
        Encoding encoding;
        // The adapter flags expected once the text has been read; they differ between the two byte
        // orders.
        unsigned long long flags;
    } fixtures[] = {
        {"kyBasicParser_utf16le_bom.txt", UTF16_LE_MARK, 0x2},
        {"kyBasicParser_utf16be_bom.txt", UTF16_BE_MARK, 0x6},
    };
    for (const auto& fixture : fixtures) {
        const std::string fromFile = readFile(fixture.file);
        // Comparing the bytes first separates a damaged or missing fixture from a parser fault in
        // the steps below.
        ASSERT_EQ(fromFile, encode(expected, fixture.encoding)) << fixture.file;
        for (const std::string& bytes : {fromFile, encode(expected, fixture.encoding)}) {
            SCOPED_TRACE(fixture.file);
            Source source(bytes);
            EXPECT_EQ(readAll(source.parser), expected);
            EXPECT_EQ(source.adapter()->getAdapterFlags(), fixture.flags);
            EXPECT_EQ(source.parser.getLine(), 3u);
            EXPECT_EQ(source.parser.getColumn(), 0u);
            EXPECT_EQ(std::string(source.parser.getTokenData(0, static_cast<unsigned short>(expected.size())).getString()),
                      readFile("kyBasicParser_utf8.txt"));
            // Back to the start of the second line and through it with the primitives.
            source.parser.pushBackTokens(static_cast<unsigned int>(expected.size()) - 19);
            EXPECT_EQ(source.parser.getLine(), 1u);
            EXPECT_EQ(source.parser.getColumn(), 0u);
            EXPECT_EQ(source.parser.parseAllExceptWS(), KY_PARSE_OK); // pi
            EXPECT_EQ(source.parser.skipWS(), KY_PARSE_OK);
            EXPECT_EQ(source.parser.parseChar(), KY_PARSE_NO_MATCH); // the "almost equal" sign
            EXPECT_EQ(source.parser.parseAllExceptWS(), KY_PARSE_OK);
            EXPECT_EQ(source.parser.skipWS(), KY_PARSE_OK);
            // Keeping the position before a match and asking for the text between the two
            // positions afterwards is how a caller gets at what a parse function matched.
            const unsigned int start = source.parser.getTokenPos();
            EXPECT_EQ(source.parser.parseNumber(), KY_PARSE_OK);
            EXPECT_EQ(source.parser.getTokenData(start, static_cast<unsigned short>(source.parser.getTokenPos() - start)),
                      kyString("3.14159"));
        }
    }
}

TEST(kyBasicParser, LexerReadsTheUtf16Fixtures)
{
    for (const char* file : {"kyBasicParser_utf16le_bom.txt", "kyBasicParser_utf16be_bom.txt"}) {
        SCOPED_TRACE(file);
        std::string bytes = readFile(file);
        // The adapter does not copy, so bytes must stay alive and unchanged until the loop below
        // is done.
        kySerializeAdapterMemory adapter(bytes.data(), static_cast<unsigned int>(bytes.size()));
        kySerializeLex lex(1, 1);
        lex.useStrings(1);
        std::string seen;
        for (lex.read(&adapter); lex.getDataType() != KY_LEX_NONE; lex.read(&adapter)) {
            if (lex.getDataType() == KY_LEX_WHITE_SPACE)
                continue;
            seen += std::to_string(lex.getDataType()) + ":";
            // Single characters and reals are listed by their number, the other types by their
            // text. The comma thus shows as 1:44.000000, since 44 is its character code.
            seen += lex.getDataType() == KY_LEX_TOKEN || lex.getDataType() == KY_LEX_REAL
                        ? std::to_string(lex.getNumber())
                        : std::string(lex.getText().getString());
            seen += " ";
        }
        // The literal is split before the e because a hexadecimal escape takes in all the
        // hexadecimal digits that follow it, and e is one.
        EXPECT_EQ(seen, "2:Gr\xC3\xBC\xC3\x9F" "e 1:44.000000 4:Welt 32:12.500000 2:\xCF\x80 2:\xE2\x89\x88 32:3.141590 "
                        "128: Kreis 2:end ");
    }
}

// --- Set-up operations -----------------------------------------------------------------

// --- Runs taken from the direct window ----------------------------------------------------

/// The bytes of a text one read at a time, with no direct window.
class kyBasicParserByteAdapter : public kySerializeAdapter
{
public:
    // The data is owned here, unlike with a memory adapter, so the string passed in need not
    // outlive the call.
    explicit kyBasicParserByteAdapter(std::string data) : m_data(std::move(data)) {}

protected:
    void write_imp(unsigned char) override {}
    unsigned int length_imp() override { return static_cast<unsigned int>(m_data.size() - m_at); }
    bool hasData_imp() override { return m_at < m_data.size(); }
    // The base class gets its bytes through this call one by one. With no direct window set, the
    // reader has no shortcut, which makes this adapter the reference for the others.
    unsigned char read_imp() override { return m_at < m_data.size() ? static_cast<unsigned char>(m_data[m_at++]) : 0; }

private:
    std::string m_data;
    std::size_t m_at = 0;
};

/// The token reader with its run reader in reach.
class kyBasicParserRunReader : public kyBasicParser
{
public:
    using kyBasicParser::readTokensWhile;
};

// The history limit and encoding are in place before the first token is read, so both readers of a
// comparison record from the same starting point.
void basicParserSetUp(kyBasicParser& parser, kySerializeAdapter* adapter, unsigned int maxHistory, bool utf8)
{
    parser.setAdapter(adapter);
    parser.setMaxBufferSize(maxHistory);
    if (utf8)
        parser.useUtf8(1);
}

/// Position, line, column, history and the newest tokens of a reader.
std::string basicParserState(kyBasicParser& parser)
{
    std::string line = std::to_string(parser.getTokenPos()) + " " + std::to_string(parser.getLine()) + ":" +
                       std::to_string(parser.getColumn()) + " history " + std::to_string(parser.getHistorySize()) +
                       " dropped " + std::to_string(parser.getDroppedCount());
    // Early in the input, or with a small maximum, fewer than six tokens are held. Asking for no
    // more than the history has keeps the text request inside the held range.
    const unsigned int recent = parser.getHistorySize() < 6 ? parser.getHistorySize() : 6;
    kyString text;
    if (parser.getTokenText(parser.getTokenPos() - recent, recent, text))
        line += " [" + std::string(text.getString(), text.length()) + "]";
    return line;
}

/// A scripted mix of runs, single tokens, push-backs and holds over the
/// input, with everything the reader shows after each step.
std::vector<std::string> basicParserRunTrace(kySerializeAdapter* adapter, unsigned int maxHistory, bool utf8, unsigned int seed)
{
    // The random numbers are drawn alike whatever the adapter is. Two calls with one seed
    // therefore run the same script, and the first differing entry of their traces tells the step
    // that went wrong.
    kyBasicParserRunReader parser;
    basicParserSetUp(parser, adapter, maxHistory, utf8);
    std::mt19937 random(seed);
    std::vector<std::string> trace;
    for (int step = 0; step < 400 && parser.hasData(); ++step) {
        const unsigned int what = random() % 8;
        if (what < 3) {
            // A run of letters, or of anything but a blank.
            const bool letters = what == 0;
            // A run may be empty when the next token does not fit. The letter run stops at a line
            // feed while the other one goes across it, so both kinds of line counting are covered.
            parser.readTokensWhile([letters](unsigned short c) {
                return letters ? (c >= 'a' && c <= 'z') : c != ' ';
            });
        } else if (what <= 4) {
            parser.getNextTokenFast();
        } else if (what == 5) {
            const unsigned int back = random() % 4;
            // A larger give-back would throw, so it is left out. The number has been drawn by
            // then, which keeps the scripts in step.
            if (back <= parser.getHistorySize())
                parser.pushBackTokens(back);
        } else if (what == 6) {
            // Half of these steps hold the tokens from the current position on, the others release
            // the hold.
            parser.setKeepFrom(random() % 2 ? parser.getTokenPos() : kyBasicParser::KEEP_NONE);
        } else {
            parser.getNextToken(0);
        }
        trace.push_back(basicParserState(parser));
    }
    return trace;
}

/// A medium whose direct window shows a few bytes at a time, so that a
/// stretch read back and forth often crosses the place where the window
/// was last placed.
class kyBasicParserShortWindowAdapter : public kySerializeAdapter
{
public:
    kyBasicParserShortWindowAdapter(std::string data, unsigned int window) : m_data(std::move(data)), m_window(window)
    {
        place(0);
    }

protected:
    void write_imp(unsigned char) override {}
    // What is left is measured from the cursor, not from a counter, and so is right in the middle
    // of a window too.
    unsigned int length_imp() override { return static_cast<unsigned int>(m_data.size()) - at(); }
    unsigned char read_imp() override
    {
        const unsigned int position = at();
        if (position >= m_data.size())
            return 0;
        // The byte asked for is returned by this call, so the new window begins just behind it.
        // Otherwise the byte would be read twice.
        place(position + 1);
        return static_cast<unsigned char>(m_data[position]);
    }

private:
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(m_data.data()); }
    // The reader takes bytes by moving the cursor inside the window without a call to read_imp, so
    // the cursor is the one reliable record of the position.
    unsigned int at() const
    {
        return static_cast<unsigned int>(getDirectCursor() - reinterpret_cast<const unsigned char*>(m_data.data()));
    }
    void place(unsigned int position)
    {
        // The window is cut at the end of the data: with a window of 7 and 600 bytes, position 598
        // shows just two bytes, and position 600 an empty window.
        const unsigned int end = std::min<unsigned int>(position + m_window, static_cast<unsigned int>(m_data.size()));
        setDirectWindow(bytes() + position, bytes() + end, bytes());
    }

    std::string m_data;
    unsigned int m_window;
};

/// Long stretches given back and read again (pushBackTokens, readTokens),
/// single tokens, bytes pushed back into the adapter behind the reader's
/// back, and held stretches, with everything the reader shows after each
/// step and the input left at the end. With lengthQueries, the adapter's
/// length is asked after every step, as a reader reporting progress does.
std::vector<std::string> basicParserGiveBackTrace(kySerializeAdapter* adapter, unsigned int maxHistory, bool utf8,
                                                  unsigned int seed, bool lengthQueries = false)
{
    kyBasicParser parser;
    basicParserSetUp(parser, adapter, maxHistory, utf8);
    std::mt19937 random(seed);
    std::vector<std::string> trace;
    for (int step = 0; step < 400 && parser.hasData(); ++step) {
        const unsigned int what = random() % 8;
        if (what < 3) {
            // Up to 39 tokens are read, often more than a window of a few bytes holds and more
            // than a small history keeps.
            for (unsigned int n = random() % 40; n > 0 && parser.hasData(); --n)
                parser.getNextToken(1);
        } else if (what < 6) {
            // The give-back is limited to what the history has.
            const unsigned int back = std::min<unsigned int>(random() % 50, parser.getHistorySize());
            parser.pushBackTokens(back);
            // At most as many tokens are read again as were just given back, so readTokens cannot
            // run past the input.
            parser.readTokens(random() % (back + 1));
        } else if (what == 6) {
            // A byte the reader never read: giving back across it must not
            // take the window's bytes for the tokens.
            adapter->pushBack(static_cast<unsigned char>('A' + random() % 3));
        } else {
            parser.setKeepFrom(random() % 2 ? parser.getTokenPos() : kyBasicParser::KEEP_NONE);
        }
        if (lengthQueries)
            adapter->length();
        trace.push_back(basicParserState(parser));
    }
    // The steps may end before the input does. The remaining tokens are listed as numbers, so an
    // unread part that differs is noticed as well.
    std::string rest;
    while (parser.hasData())
        rest += std::to_string(parser.getNextToken(0)) + ",";
    trace.push_back(rest);
    return trace;
}

TEST(kyBasicParser, RunsFromTheDirectWindowRecordLikeSingleReads)
{
    // History (in a ring that wraps and drops), held stretches, line feeds,
    // columns and positions after runs taken in one step must be what reading
    // the same tokens one at a time gives. So must they after stretches given
    // back and read again: memory input moves its window's cursor back and
    // reads the stretch as one run, a medium without a window goes through
    // the push-back stack one token at a time, a short window mixes both; a
    // file, also with its length asked between the steps, reads the same.
    std::mt19937 random(3);
    // The list mixes runs of letters, blanks, single and double line feeds, and two-byte
    // characters, whose token count depends on whether UTF-8 is on.
    const char* words[] = {"abc", "de", " ", "\n", "x\ny", "\n\n", "zz top", "\xC3\xA9t\xC3\xA9", "q", "    "};
    const kyTempDirectory directory;
    for (int round = 0; round < 30; ++round) {
        std::string input;
        while (input.size() < 600)
            input += words[random() % (sizeof words / sizeof words[0])];
        const std::string path = directory / ("round" + std::to_string(round) + ".txt");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the adapters below open it.
        std::ofstream(path, std::ios::binary) << input;
        // The maximum runs from no history at all to one longer than the input, so the ring is
        // tried empty, constantly dropping, and never full.
        for (unsigned int maxHistory : {0u, 3u, 17u, 64u, 1000u}) {
            for (bool utf8 : {false, true}) {
                SCOPED_TRACE("round " + std::to_string(round) + " history " + std::to_string(maxHistory) +
                             (utf8 ? " UTF-8" : " 8-bit"));
                // The memory adapter works directly on these bytes. The string is declared before
                // the pointer and therefore outlives the adapter.
                std::string copy = input;
                kyRefPointer<kySerializeAdapter> memory(
                    new kySerializeAdapterMemory(copy.data(), static_cast<unsigned int>(copy.size())));
                kyRefPointer<kySerializeAdapter> bytewise(new kyBasicParserByteAdapter(input));
                // Both calls use the round number as seed, so they differ in nothing but the
                // adapter.
                ASSERT_EQ(basicParserRunTrace(memory.get(), maxHistory, utf8, round), basicParserRunTrace(bytewise.get(), maxHistory, utf8, round));

                std::string again = input;
                kyRefPointer<kySerializeAdapter> memoryAgain(
                    new kySerializeAdapterMemory(again.data(), static_cast<unsigned int>(again.size())));
                kyRefPointer<kySerializeAdapter> bytewiseAgain(new kyBasicParserByteAdapter(input));
                // Give-backs reach up to 49 tokens, far beyond a window of 7 bytes, so they often
                // cross the place where the window was last set.
                kyRefPointer<kySerializeAdapter> windows(new kyBasicParserShortWindowAdapter(input, 7));
                // The trace of the adapter without a window serves as reference for memory, short
                // windows and both file readers.
                const std::vector<std::string> expected =
                    basicParserGiveBackTrace(bytewiseAgain.get(), maxHistory, utf8, round);
                ASSERT_EQ(basicParserGiveBackTrace(memoryAgain.get(), maxHistory, utf8, round), expected);
                ASSERT_EQ(basicParserGiveBackTrace(windows.get(), maxHistory, utf8, round), expected);

                // A file read with its length asked between the steps, as a
                // load with progress on asks it.
                kyRefPointer<kySerializeAdapter> file(
                    new kySerializeAdapterFile(kyString(path.c_str()), KY_SERIALIZE_INPUT, false, 0));
                kyRefPointer<kySerializeAdapter> fileQueried(
                    new kySerializeAdapterFile(kyString(path.c_str()), KY_SERIALIZE_INPUT, false, 0));
                ASSERT_EQ(basicParserGiveBackTrace(file.get(), maxHistory, utf8, round), expected);
                // The last argument makes the trace ask for the length after each step; the
                // expected result stays the same.
                ASSERT_EQ(basicParserGiveBackTrace(fileQueried.get(), maxHistory, utf8, round, true), expected);
            }
        }
    }
}

TEST(kyBasicParser, RunsLongerThanTheHistoryRecordLikeSingleReads)
{
    // A run of many times the history (a reader taking a whole read window
    // at once) keeps only its last tokens: position, line, column, dropped
    // count and history must be what reading them one at a time gives, and
    // so must the lines and columns when the whole history is given back
    // token by token, also with a hold that keeps older tokens.
    std::mt19937 random(11);
    const char pieces[] = "v 1 2 3\nf 1 2 3\r\n  \n# x\n";
    std::string input;
    // Single characters are drawn, not whole lines, so CR and LF also turn up apart. The - 1
    // leaves out the terminating zero of the literal.
    while (input.size() < 40000)
        input += pieces[random() % (sizeof pieces - 1)];
    for (unsigned int maxHistory : {1u, 17u, 1000u, 50000u}) {
        SCOPED_TRACE("history " + std::to_string(maxHistory));
        std::string copy = input;
        kyRefPointer<kySerializeAdapter> runs(
            new kySerializeAdapterMemory(copy.data(), static_cast<unsigned int>(copy.size())));
        kyRefPointer<kySerializeAdapter> single(new kyBasicParserByteAdapter(input));
        kyBasicParser runReader, singleReader;
        basicParserSetUp(runReader, runs.get(), maxHistory, false);
        basicParserSetUp(singleReader, single.get(), maxHistory, false);
        // Holds and run lengths come from one generator and are applied to both readers, so the
        // script does not depend on how either of them reads.
        std::mt19937 steps(maxHistory);
        while (singleReader.hasData()) {
            if (steps() % 5 == 0) {
                // The position is taken from one reader and used for both, which is valid because
                // the states were compared equal at the end of the previous step.
                const unsigned int keep = steps() % 2 ? singleReader.getTokenPos() : kyBasicParser::KEEP_NONE;
                runReader.setKeepFrom(keep);
                singleReader.setKeepFrom(keep);
            }
            unsigned int count = steps() % 6000;
            // The run is cut to what is left: at position 38000 of 40000 a count of 5000 becomes
            // 2000.
            count = std::min<unsigned int>(count, static_cast<unsigned int>(input.size()) - singleReader.getTokenPos());
            runReader.readTokens(count);
            for (unsigned int i = 0; i < count; ++i)
                singleReader.getNextToken(1);
            ASSERT_EQ(basicParserState(runReader), basicParserState(singleReader));
        }
        // The hold is released first, so the part below looks at both histories under the same
        // condition.
        for (kyBasicParser* parser : {&runReader, &singleReader})
            parser->setKeepFrom(kyBasicParser::KEEP_NONE);
        // The whole history given back, its lines and columns at each token.
        ASSERT_EQ(runReader.getHistorySize(), singleReader.getHistorySize());
        ASSERT_EQ(runReader.getDroppedCount(), singleReader.getDroppedCount());
        // Stepping back one token at a time compares the state inside the history too. A wrong
        // column stored with an old line feed would not show in the state at the newest token.
        for (unsigned int i = runReader.getHistorySize(); i > 0; --i) {
            runReader.pushBackTokens(1);
            singleReader.pushBackTokens(1);
            ASSERT_EQ(basicParserState(runReader), basicParserState(singleReader));
        }
    }
}

TEST(kyBasicParser, TouchingTheWindowKeepsTheHistoryAsReadingAndGivingBack)
{
    // A reader that decides in the window what it used to read and give
    // back must leave the same history: a full one loses its oldest tokens,
    // a hold keeps them, a give-back larger than the history fails.
    std::mt19937 random(5);
    std::string input;
    while (input.size() < 3000)
        input += "Content-Length: 16\r\nAccept: */*\n  x"[random() % 34];
    for (unsigned int maxHistory : {0u, 1u, 3u, 17u, 1000u}) {
        for (bool utf8 : {false, true}) {
            SCOPED_TRACE("history " + std::to_string(maxHistory) + (utf8 ? " UTF-8" : " 8-bit"));
            // Each memory adapter gets its own copy of the input, so neither reader can disturb
            // the bytes of the other.
            std::string readCopy = input, touchCopy = input;
            kyBasicParser reading, touching;
            kyRefPointer<kySerializeAdapter> readInput(
                new kySerializeAdapterMemory(readCopy.data(), static_cast<unsigned int>(readCopy.size())));
            kyRefPointer<kySerializeAdapter> touchInput(
                new kySerializeAdapterMemory(touchCopy.data(), static_cast<unsigned int>(touchCopy.size())));
            reading.setAdapter(readInput.get());
            touching.setAdapter(touchInput.get());
            for (kyBasicParser* parser : {&reading, &touching}) {
                parser->setMaxBufferSize(maxHistory);
                parser->useUtf8(utf8 ? 1 : 0);
            }
            // The failure flag is part of the text, so both readers must fail in the same step and
            // also be at the same place afterwards.
            const auto state = [](kyBasicParser& parser, bool failed) {
                std::string line = std::to_string(parser.getTokenPos()) + " " + std::to_string(parser.getLine()) +
                                   ":" + std::to_string(parser.getColumn()) + " history " +
                                   std::to_string(parser.getHistorySize()) + " dropped " +
                                   std::to_string(parser.getDroppedCount()) + (failed ? " failed" : "");
                const unsigned int recent = parser.getHistorySize() < 8 ? parser.getHistorySize() : 8;
                kyString text;
                if (parser.getTokenText(parser.getTokenPos() - recent, recent, text))
                    line += " [" + std::string(text.getString(), text.length()) + "]";
                return line;
            };
            std::mt19937 steps(maxHistory);
            for (int step = 0; step < 300; ++step) {
                unsigned int available = 0;
                touching.peekDirectText(available);
                // count is at most 12, so with 40 bytes in the window touchDirectText stays inside
                // it.
                if (available < 40)
                    break;
                const unsigned int what = steps() % 3;
                const unsigned int count = 1 + steps() % 12;
                bool readFailed = false, touchFailed = false;
                if (what == 0) {
                    // Both readers advance in the same plain way here, which fills the history
                    // that the next look then works on.
                    for (unsigned int i = 0; i < count; ++i) {
                        reading.getNextTokenFast();
                        touching.getNextTokenFast();
                    }
                } else if (what == 1) {
                    const unsigned int keep = steps() % 2 ? reading.getTokenPos() : kyBasicParser::KEEP_NONE;
                    reading.setKeepFrom(keep);
                    touching.setKeepFrom(keep);
                } else {
                    // The reference really reads the tokens and gives them back. With a history of
                    // 3, no hold and a count of 5 the give-back is refused, and the reader stays
                    // five tokens further on; touchDirectText has to end in the same state.
                    for (unsigned int i = 0; i < count; ++i)
                        reading.getNextTokenFast();
                    try {
                        reading.pushBackTokens(count);
                    } catch (const kyBaseError&) {
                        readFailed = true;
                    }
                    try {
                        touching.touchDirectText(count);
                    } catch (const kyBaseError&) {
                        touchFailed = true;
                    }
                }
                ASSERT_EQ(state(touching, touchFailed), state(reading, readFailed)) << "step " << step;
            }
        }
    }
}

TEST(kyBasicParser, RunsOverAFullHistoryDropAsSingleReads)
{
    // Runs taken from the window and looks given back there, on a history at
    // or just below its maximum (a look leaves it a few tokens short): the
    // oldest tokens leave in one step, and lines (several line feeds in one
    // eight-byte stretch, at its edges, runs of them), columns, dropped
    // counts and the whole history must be what reading token by token and
    // giving back leaves.
    std::mt19937 random(11);
    const char* words[] = {"GET / HTTP/1.1\r\n", "\n", "\n\n\n", "abcdefg\n", "Host: x\r\n\r\n", "\t", "0123456789abcdef"};
    std::string input;
    while (input.size() < 130000)
        input += words[random() % (sizeof words / sizeof words[0])];
    // 5 is shorter than many of the runs, 64 and 100 are close to them in size, and 50000 is long
    // but still small against the 130000 characters of input, so it overflows too.
    for (unsigned int maxHistory : {5u, 64u, 100u, 50000u}) {
        SCOPED_TRACE("history " + std::to_string(maxHistory));
        std::string takeCopy = input, readCopy = input;
        kyBasicParser taking, reading;
        kyRefPointer<kySerializeAdapter> takeInput(
            new kySerializeAdapterMemory(takeCopy.data(), static_cast<unsigned int>(takeCopy.size())));
        kyRefPointer<kySerializeAdapter> readInput(new kyBasicParserByteAdapter(readCopy));
        taking.setAdapter(takeInput.get());
        reading.setAdapter(readInput.get());
        taking.setMaxBufferSize(maxHistory);
        reading.setMaxBufferSize(maxHistory);
        const auto state = [](kyBasicParser& parser) {
            std::string line = std::to_string(parser.getTokenPos()) + " " + std::to_string(parser.getLine()) + ":" +
                               std::to_string(parser.getColumn()) + " history " +
                               std::to_string(parser.getHistorySize()) + " dropped " +
                               std::to_string(parser.getDroppedCount());
            kyString text;
            // The dropped count is also the position of the oldest held token, so this asks for
            // the whole history and not just its newest part.
            if (parser.getTokenText(parser.getDroppedCount(), parser.getHistorySize(), text))
                line += " [" + std::string(text.getString(), text.length()) + "]";
            return line;
        };
        // The first characters go through the lexer's byte-order-mark check
        // (pushed-back bytes, no window yet).
        for (int i = 0; i < 3; ++i) {
            taking.getNextTokenFast();
            reading.getNextTokenFast();
        }
        std::mt19937 steps(maxHistory);
        for (int step = 0; step < 4000; ++step) {
            unsigned int available = 0;
            taking.peekDirectText(available);
            // The limit by maxHistory keeps the comparison legal: the reference gives count tokens
            // back, which a smaller history would refuse.
            const unsigned int most = std::min({available, maxHistory, 200u});
            if (most == 0)
                break;
            const unsigned int count = 1 + steps() % most;
            // About two steps in three consume text and the others look at it and stay, so the
            // history is often a little short of its maximum when the next run arrives.
            if (steps() % 3) {
                taking.takeDirectText(count);
                for (unsigned int i = 0; i < count; ++i)
                    reading.getNextTokenFast();
            } else {
                taking.touchDirectText(count);
                for (unsigned int i = 0; i < count; ++i)
                    reading.getNextTokenFast();
                reading.pushBackTokens(count);
            }
            // Building the text of a history of 50000 tokens is costly, so the large maximum has
            // its full state compared at every fiftieth step and just the line in between.
            if (step % 50 == 0 || maxHistory < 200)
                ASSERT_EQ(state(taking), state(reading)) << "step " << step;
            else
                ASSERT_EQ(taking.getLine(), reading.getLine()) << "step " << step;
        }
        ASSERT_EQ(state(taking), state(reading));
        // Makes sure that tokens were dropped at all; without this the equal states would say
        // nothing about dropping.
        EXPECT_GT(taking.getDroppedCount(), 0u);
    }
}

TEST(kyBasicParser, ContinueParsingFromTakesPositionAndHistory)
{
    Source first("line one\nline two");
    first.parser.getNextToken(0);
    first.parser.skipToEOL();
    first.parser.getNextToken(0);
    first.parser.setError("half way");
    kyBasicParser second;
    second.continueParsingFrom(&first.parser);
    EXPECT_EQ(second.getAdapter(), first.adapter());
    EXPECT_EQ(second.getTokenPos(), 10u);
    EXPECT_EQ(second.getLine(), 1u);
    EXPECT_EQ(second.getColumn(), 1u);
    EXPECT_EQ(second.getError(), kyString("half way"));
    EXPECT_EQ(second.getTokenData(0, 8), kyString("line one"));
    // This gives back the l and the line feed, so the second parser is at the end of the first
    // line, column 8. That works because the history came over with the position.
    second.pushBackTokens(2);
    EXPECT_EQ(second.getColumn(), 8u);
    EXPECT_EQ(second.parseIdentifier(), KY_PARSE_NO_MATCH); // the line feed
    EXPECT_EQ(first.parser.getHistorySize(), 0u);          // the histories were exchanged
}

TEST(kyBasicParser, ResetKeepsAdapterAndEncoding)
{
    Source source(encode(u"ab\ncd", UTF16_BE_MARK));
    source.parser.getNextToken(1);
    source.parser.getNextToken(1);
    source.parser.getNextToken(1);
    source.parser.setError("x");
    // The counters, the error and the history are cleared, but the adapter stays behind the third
    // character. Reading goes on with cd, still in big-endian order, although no mark precedes it.
    source.parser.reset();
    EXPECT_EQ(source.parser.getTokenPos(), 0u);
    EXPECT_EQ(source.parser.getLine(), 0u);
    EXPECT_FALSE(source.parser.hasError());
    EXPECT_EQ(source.parser.getHistorySize(), 0u);
    EXPECT_EQ(readAll(source.parser), u"cd");
}

TEST(kyBasicParser, CopyHasItsOwnHistory)
{
    Source source("abcdef");
    source.parser.getNextToken(0);
    source.parser.getNextToken(0);
    source.adapter()->setCopyMode(1); // shared, not cloned, by the copy
    kyBasicParser copy(source.parser);
    EXPECT_EQ(copy.getAdapter(), source.adapter());
    EXPECT_EQ(copy.getTokenPos(), 2u);
    EXPECT_EQ(copy.getTokenData(0, 2), kyString("ab"));
    // The two tokens go back through the source, which must not shorten the copy's history or
    // change its text.
    source.parser.pushBackTokens(2);
    EXPECT_EQ(copy.getHistorySize(), 2u);
    EXPECT_EQ(copy.getTokenData(0, 2), kyString("ab"));
}

TEST(kyBasicParser, ProgressIsComputedFromTheBytesLeft)
{
    Source source(std::string(1000, 'x'));
    source.parser.setProgressMessage("Reading %s", kyString("file"));
    EXPECT_EQ(source.parser.getProgressMessage(), kyString("Reading file"));
    for (int i = 0; i < 250; ++i)
        source.parser.getNextToken(0);
    // 255 means that no percentage has been reported. Reading tokens does not change it; that
    // takes a call to reportProgress.
    EXPECT_EQ(source.parser.getLastProgress(), 255);
    source.parser.reportProgress(0);
    // 750 of the 1000 bytes are left, so 25 percent are read. The argument 1 marks the final
    // report and gives 100 however much is left.
    EXPECT_EQ(source.parser.getLastProgress(), 25);
    EXPECT_EQ(source.parser.getCurrentProgress(), 25);
    source.parser.reportProgress(1);
    EXPECT_EQ(source.parser.getLastProgress(), 100);

    source.parser.useProgress(0);
    // The reset puts the last percentage back to 255, and with progress switched off the report
    // leaves it there.
    source.parser.reset();
    source.parser.reportProgress(0);
    EXPECT_EQ(source.parser.getLastProgress(), 255);
}

/// Records the reports of the calling thread while it is installed.
class ProgressRecorder : public kyProgressInterface
{
public:
    // Installing hands back the receiver that was active before, and the destructor puts that one
    // back. The two public containers are declared before m_previous and thus exist when this
    // object is registered.
    ProgressRecorder() : m_previous(kyProgress::setProgressInterface(this)) {}
    ~ProgressRecorder() override { kyProgress::setProgressInterface(m_previous); }
    void onProgress(unsigned char percentage, const char* text) override
    {
        percentages.push_back(percentage);
        // A null text is stored as a visible word, since a std::string must not be made from a
        // null pointer.
        texts.insert(text ? text : "(null)");
    }
    std::vector<int> percentages;
    std::set<std::string> texts;

private:
    kyProgressInterface* m_previous;
};

TEST(kyBasicParser, ReadingALargeInputReportsEachNewPercentageOnce)
{
    std::string text;
    while (text.size() < 200000)
        text += "token 12.5\n";
    Source source(text);
    source.parser.setProgressMessage("Reading %s", kyString("tokens"));
    ProgressRecorder recorder;
    // A report is requested after each of the roughly 200000 tokens, yet just a changed percentage
    // may reach the recorder: 0 to 100 once each.
    while (source.parser.hasData()) {
        source.parser.getNextToken(0);
        source.parser.reportProgress(0);
    }
    source.parser.reportProgress(1);

    std::vector<int> expected;
    for (int percentage = 0; percentage <= 100; ++percentage)
        expected.push_back(percentage);
    expected.push_back(100); // the final report is made whatever was reported before
    EXPECT_EQ(recorder.percentages, expected);
    EXPECT_EQ(recorder.texts, std::set<std::string>{"Reading tokens"});

    // Bytes given back are input again: the share goes down and is reported.
    recorder.percentages.clear();
    // The input has 200002 bytes and half of them go back, so the share is 100001 of 200002,
    // exactly 50 percent. Just the number of bytes matters here, not their content.
    source.adapter()->pushBack(reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<unsigned int>(text.size() / 2));
    source.parser.reportProgress(0);
    EXPECT_EQ(recorder.percentages, std::vector<int>{50});
}

TEST(kyBasicParser, NoProgressIsReportedWhenItIsOffOrHasNoMessageOrTotal)
{
    // One recorder watches three parsers, each with another reason to stay silent: progress off,
    // no message, and no adapter from which a total could come. Even the final report must not get
    // through.
    ProgressRecorder recorder;
    Source off("abc");
    off.parser.setProgressMessage("off");
    off.parser.useProgress(0);
    off.parser.getNextToken(0);
    off.parser.reportProgress(0);
    off.parser.reportProgress(1);

    Source silent("abc");
    silent.parser.getNextToken(0);
    silent.parser.reportProgress(0);
    silent.parser.reportProgress(1);

    kyBasicParser empty;
    empty.setProgressMessage("empty");
    empty.reportProgress(0);
    empty.reportProgress(1);
    EXPECT_TRUE(recorder.percentages.empty());
}

} // namespace
