/*
 * Reads one HTTP request or response by recursive descent over a token reader that the caller
 * supplies. A rule answers OK with its text consumed, No Match so that the next rule can try, or
 * Error with a text set in the reader. parseMessage tries a request line, then a status line; both
 * go on to the shared header loop and then to the body, for which the headers have left length and
 * type in members. A policy object switches the details between server and client side. Many
 * helpers have a quick path over bytes waiting in the adapter and a slower one by tokens, and both
 * must give the same result.
 */
#include "kyHTTPMessageParser.h"

#include "kyMemory.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyVersion.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cwctype>

// ---------------------------------------------------------------------------
// Status texts

kyString kyHTTPStatusText(unsigned int code)
{
    const char* text;
    // Besides the HTTP codes the table holds codes of RTSP, such as 250, 454 and 551. A code
    // without a case, for example 0 or 299, gets the default text, so the result is never empty.
    switch (code) {
    case 100: text = "Continue"; break;
    case 200: text = "OK"; break;
    case 201: text = "Created"; break;
    case 250: text = "Low on Storage Space"; break;
    case 300: text = "Multiple Choices"; break;
    case 301: text = "Moved Permanently"; break;
    case 302: text = "Moved Temporarily"; break;
    case 303: text = "See Other"; break;
    case 304: text = "Not Modified"; break;
    case 305: text = "Use Proxy"; break;
    case 400: text = "Bad Request"; break;
    case 401: text = "Unauthorized"; break;
    case 402: text = "Payment Required"; break;
    case 403: text = "Forbidden"; break;
    case 404: text = "Not Found"; break;
    case 405: text = "Method Not Allowed"; break;
    case 406: text = "Not Acceptable"; break;
    case 407: text = "Proxy Authentication Required"; break;
    case 408: text = "Request Time-out"; break;
    case 410: text = "Gone"; break;
    case 411: text = "Length Required"; break;
    case 412: text = "Precondition Failed"; break;
    case 413: text = "Request Entity Too Large"; break;
    case 414: text = "Request-URI Too Large"; break;
    case 415: text = "Unsupported Media Type"; break;
    case 451: text = "Parameter Not Understood"; break;
    case 452: text = "Conference Not Found"; break;
    case 453: text = "Not Enough Bandwidth"; break;
    case 454: text = "Session Not Found"; break;
    case 455: text = "Method Not Valid in This State"; break;
    case 456: text = "Header Field Not Valid for Resource"; break;
    case 457: text = "Invalid Range"; break;
    case 458: text = "Parameter Is Read-Only"; break;
    case 459: text = "Aggregate operation not allowed"; break;
    case 460: text = "Only aggregate operation allowed"; break;
    case 461: text = "Unsupported transport"; break;
    case 462: text = "Destination unreachable"; break;
    case 500: text = "Internal Server Error"; break;
    case 501: text = "Not Implemented"; break;
    case 502: text = "Bad Gateway"; break;
    case 503: text = "Service Unavailable"; break;
    case 504: text = "Gateway Time-out"; break;
    case 505: text = "RTSP Version not supported"; break;
    case 551: text = "Option not supported"; break;
    default: text = "Unknown error"; break;
    }
    return kyString(text);
}

// ---------------------------------------------------------------------------
// Policies

const kyHTTPRulePolicy& kyHTTPRulePolicy::server()
{
    // A static local is built once, on first use, and lives until the program ends, so a parser
    // can keep referring to it. The two policies hold the opposite value in each of the five
    // flags: a test of one flag is in effect a test for the side.
    static const kyHTTPRulePolicy s_server{"kyInterpreter", true, true, true, false, false};
    return s_server;
}

const kyHTTPRulePolicy& kyHTTPRulePolicy::client()
{
    static const kyHTTPRulePolicy s_client{"kyProtocol", false, false, false, true, true};
    return s_client;
}

namespace {

// What peek returns when no token is there. httpIsToken and httpIsNational have no upper limit and
// would accept this value as a character, so code that uses them on a peeked token has to rule it
// out first, as httpClass does.
constexpr unsigned short kHttpEnd = 0xFFFF;

constexpr bool httpIsCTL(unsigned short c)
{
    // Tab, carriage return and line feed are controls too. Rules that allow them as white space
    // therefore test for white space before they test for controls.
    return c < 32 || c == 127;
}
constexpr bool httpIsAlpha(unsigned short c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool httpIsDigit(unsigned short c)
{
    return c >= '0' && c <= '9';
}
constexpr bool httpIsHex(unsigned short c)
{
    return httpIsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
constexpr bool httpIsOneOf(unsigned short c, const char* set)
{
    // The closing zero ends the loop before it is compared, so a token of value 0 is in no set.
    for (; *set; ++set)
        if (c == static_cast<unsigned char>(*set))
            return true;
    return false;
}
constexpr bool httpIsSeparator(unsigned short c)
{
    // Tab and space count as separators, and the colon does as well: a run of token characters at
    // the start of a header line stops before the colon.
    return c == 9 || c == 32 || httpIsOneOf(c, "\"(),/:;<=>?@[\\]{}");
}
constexpr bool httpIsToken(unsigned short c)
{
    return !httpIsCTL(c) && !httpIsSeparator(c);
}
constexpr bool httpIsSafe(unsigned short c)
{
    return httpIsOneOf(c, "$-_.");
}
constexpr bool httpIsExtra(unsigned short c)
{
    return httpIsOneOf(c, "!*'(),");
}
constexpr bool httpIsReserved(unsigned short c)
{
    return httpIsOneOf(c, ";/?:@&=+");
}
constexpr bool httpIsUnsafe(unsigned short c)
{
    // The percent sign belongs here, so it is neither unreserved nor reserved, and a run of URI
    // characters stops in front of an escape.
    return httpIsCTL(c) || c == 32 || httpIsOneOf(c, "\"#%<>");
}
constexpr bool httpIsNational(unsigned short c)
{
    // Whatever no other class claims: among the ASCII characters the brackets, braces, backslash,
    // caret, backquote, bar and tilde, and every value from 128 on.
    return !httpIsAlpha(c) && !httpIsDigit(c) && !httpIsReserved(c) && !httpIsExtra(c) && !httpIsSafe(c) &&
           !httpIsUnsafe(c);
}
constexpr bool httpIsScheme(unsigned short c)
{
    return httpIsAlpha(c) || httpIsDigit(c) || c == '+' || c == '-' || c == '.';
}

// The classes above as bits of one table, for the rules that take runs of
// characters: a token character, an unreserved URI character, a path
// character other than the unreserved ones and the escape, a reserved one.
enum : unsigned char {
    kHttpClassToken = 1,
    kHttpClassUnreserved = 2,
    kHttpClassPathExtra = 4,
    kHttpClassReserved = 8,
    kHttpClassDigit = 16,
    kHttpClassHex = 32,
    kHttpClassBlank = 64
};

// One byte of class bits for each ASCII character, worked out by the predicates above while
// compiling. A character can have several bits: 'A' gets token, unreserved and hex (35), '5' also
// digit (51), while ':' gets only path extra and reserved (12).
struct HttpClassTable
{
    unsigned char bits[128];
    constexpr HttpClassTable() : bits()
    {
        for (unsigned short c = 0; c < 128; ++c) {
            unsigned char b = 0;
            if (httpIsToken(c))
                b |= kHttpClassToken;
            // The same test as in parseUnreserved. The two have to agree, or a run taken through
            // the table would end elsewhere than one read character by character.
            if (httpIsAlpha(c) || httpIsDigit(c) || httpIsSafe(c) || httpIsExtra(c) || httpIsNational(c))
                b |= kHttpClassUnreserved;
            if (httpIsOneOf(c, "$&+,:=@"))
                b |= kHttpClassPathExtra;
            if (httpIsReserved(c))
                b |= kHttpClassReserved;
            if (httpIsDigit(c))
                b |= kHttpClassDigit;
            if (httpIsHex(c))
                b |= kHttpClassHex;
            if (c == 32 || c == 9)
                b |= kHttpClassBlank;
            bits[c] = b;
        }
    }
};

constexpr HttpClassTable s_httpClasses;

/// The class bits of a token; every token from 128 on is a token character
/// and unreserved (national). The end marker belongs to no class.
inline unsigned char httpClass(unsigned short c)
{
    if (c < 128)
        return s_httpClasses.bits[c];
    // The end marker has to be singled out here because its value is also above 127.
    return c == kHttpEnd ? 0 : static_cast<unsigned char>(kHttpClassToken | kHttpClassUnreserved);
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and helpers

kyHTTPMessageParser::kyHTTPMessageParser(kyBasicParser& reader, const kyHTTPRulePolicy& policy)
    : m_majorVersion(1), m_minorVersion(1), m_lastContentLength(0), m_lastErrorCode(0), m_bodyBytesUnread(0),
      m_bodyBytesPending(0), m_hasContentLength(false), m_chunked(false), m_reader(reader), m_policy(policy)
{
}

kyHTTPMessageParser::~kyHTTPMessageParser() = default;

kyString kyHTTPMessageParser::getErrorMessage(unsigned int code) const
{
    return kyHTTPStatusText(code);
}

// The location texts name fixed line numbers (those of the rules' first
// form), so that a message's error text stays the same as the file changes.
kyParseResult kyHTTPMessageParser::locationError(int line)
{
    m_reader.setError("%s", kyDebugLocationText(m_policy.sourceFile, line, kyGetVersionString_base()));
    return KY_PARSE_ERROR;
}

// Lets a rule set the text and leave in one statement. The text is passed as an argument to "%s",
// so a percent sign in it stays what it is.
kyParseResult kyHTTPMessageParser::fail(const char* text)
{
    m_reader.setError("%s", kyString(text));
    return KY_PARSE_ERROR;
}

inline const unsigned char* kyHTTPMessageParser::windowChars(unsigned int count)
{
    // Gives the next count bytes without consuming them, provided each is a token of its own. Null
    // means only that the window cannot decide: too few bytes wait there, or in UTF-8 text one of
    // them belongs to a longer sequence. Callers then have to go the way over single tokens and
    // must not take null for a mismatch.
    unsigned int available;
    const unsigned char* bytes = m_reader.peekDirectText(available);
    if (!bytes || available < count)
        return nullptr;
    if (m_reader.getLexer().isUtf8())
        for (unsigned int i = 0; i < count; ++i)
            if (bytes[i] >= 0x80)
                return nullptr;
    return bytes;
}

inline bool kyHTTPMessageParser::peekToken(unsigned short& token)
{
    // A character of its own waiting in the adapter's window is looked at in
    // place; the rest as the token reader reads it.
    unsigned int available;
    // In UTF-8 a byte from 0x80 on is part of a sequence and has to be decoded by the token
    // reader; in 8-bit text it is a character already. The token is set only when the result is
    // true.
    if (const unsigned char* bytes = m_reader.peekDirectText(available);
        bytes && (bytes[0] < 0x80 || !m_reader.getLexer().isUtf8())) {
        token = bytes[0];
        return true;
    }
    return peekTokenRead(token);
}

bool kyHTTPMessageParser::peekTokenRead(unsigned short& token)
{
    // The next token is looked at and refused: it stays unread, and the
    // token history is not touched.
    bool there = false;
    m_reader.readTokensWhile([&token, &there](unsigned short c) {
        token = c;
        there = true;
        return false;
    });
    return there;
}

inline unsigned short kyHTTPMessageParser::peek()
{
    unsigned short token;
    // Folds "no token" into a value that can be compared, so that callers testing for a certain
    // character need no separate check for the end.
    return peekToken(token) ? token : kHttpEnd;
}

// Consumes the next token only if it is c. The calls in this file pass ASCII characters, so the
// end marker is never mistaken for c.
bool kyHTTPMessageParser::take(unsigned short c)
{
    if (const unsigned char* bytes = windowChars(1)) {
        if (bytes[0] != c)
            return false;
        m_reader.takeDirectText(1);
        return true;
    }
    if (peek() != c)
        return false;
    m_reader.getNextTokenFast();
    return true;
}

// Undoes reading: with position 120 and the reader at 127, seven tokens are given back. It only
// goes backwards; at or before the position it does nothing.
void kyHTTPMessageParser::backTo(unsigned int position)
{
    const unsigned int now = m_reader.getTokenPos();
    if (now > position)
        m_reader.pushBackTokens(now - position);
}

kyString kyHTTPMessageParser::textFrom(unsigned int position)
{
    kyString text;
    // The text runs from position up to, but not including, the next unread token, so a caller
    // must ask for it before it reads trailing blanks.
    m_reader.getTokenText(position, m_reader.getTokenPos() - position, text);
    return text;
}

inline bool kyHTTPMessageParser::checkName(const char* name)
{
    // Most names differ at the first character of the line: with the exact
    // case, the one looked at for all the field rules rejects them here.
    if (!m_policy.lenientHeaders && name[0] != 0 && m_lineStart.valid &&
        m_reader.getTokenPos() == m_lineStart.position && m_reader.getAdapter() == m_lineStart.adapter &&
        (!m_lineStart.there || m_lineStart.token != static_cast<unsigned char>(name[0])))
        return false;
    // Reached when the first character fits, when the reader is no longer where the line's first
    // character was looked at, or when case is ignored.
    return checkNameAt(name);
}

// Tells how many characters have to be read to see that the line does not start with name, or 0
// when that is not decided here: the name fits, too little is waiting, or a byte of 0x80 or more
// comes first. Line "Content-Type: text/html" against "Content-Length:" agrees in "Content-" and
// differs at index 8, so the result is 9.
unsigned int kyHTTPMessageParser::nameMismatch(const char* name, unsigned int count)
{
    if (!atLineStart())
        return 0;
    unsigned int available;
    const unsigned char* bytes = m_reader.peekDirectText(available);
    if (!bytes || available < count)
        return 0;
    const bool anyCase = m_policy.lenientHeaders;
    unsigned int i = 0;
    // The lowest bits of a word hold its first byte in memory only on a little-endian machine.
    // Elsewhere the byte loop below does all the work.
    if constexpr (std::endian::native == std::endian::little) {
        // With the exact case, eight bytes at a time: the first that differs
        // from the name or is not a character of its own ends the match.
        for (unsigned long long word, expected; !anyCase && i + 8 <= count; i += 8) {
            std::memcpy(&word, bytes + i, 8);
            std::memcpy(&expected, name + i, 8);
            // A nonzero byte marks a difference or a high bit, and the lowest set bit lies in the
            // first such byte. For "Connection:" against "Content-Type:" the bytes at index 3 are
            // 'n' and 't', whose XOR is 0x1A; the lowest set bit is 25, and 25 / 8 gives 3.
            if (const unsigned long long stop = (word ^ expected) | (word & 0x8080808080808080ull)) {
                i += static_cast<unsigned int>(std::countr_zero(stop)) / 8;
                return bytes[i] < 0x80 ? i + 1 : 0;
            }
        }
    }
    // Compares the bytes left over from the words and, when case is ignored, the whole name.
    while (i < count && bytes[i] < 0x80 &&
           (bytes[i] == static_cast<unsigned char>(name[i]) ||
            (anyCase && std::towupper(bytes[i]) == std::towupper(static_cast<unsigned char>(name[i])))))
        ++i;
    // Reaching the end of the name means that it fits; the 0 then sends the caller to the field
    // rule itself, which reads the name again and consumes it.
    return i < count && bytes[i] < 0x80 ? i + 1 : 0;
}

bool kyHTTPMessageParser::checkNameAt(const char* name)
{
    // As the token reader's checkTokens compares (at most 64 characters): a
    // text longer than the input holds, or one that runs past its end, does
    // not match, and then nothing is consumed.
    if (name[0] == 0)
        return m_reader.getAdapter() != nullptr;
    const bool anyCase = m_policy.lenientHeaders;
    const auto same = [anyCase](unsigned short token, unsigned short expected) {
        return token == expected || (anyCase && std::towupper(token) == std::towupper(expected));
    };
    // Most names differ at their first character: that one is only looked at.
    unsigned short token;
    bool there;
    // The character looked at for the whole line is used only if the reader is still at that place
    // of the same adapter. After a rule has moved it, the token has to be peeked afresh.
    if (m_lineStart.valid && m_reader.getTokenPos() == m_lineStart.position &&
        m_reader.getAdapter() == m_lineStart.adapter) {
        there = m_lineStart.there;
        token = m_lineStart.token;
    } else {
        there = peekToken(token);
    }
    if (!there || !same(token, static_cast<unsigned char>(name[0])))
        return false;
    const unsigned int count = static_cast<unsigned int>(std::min<std::size_t>(std::strlen(name), 64));
    // When the whole name's length of single-byte characters waits in the
    // adapter's window, it is compared there and taken only on a match:
    // nothing is read and given back. A byte of 0x80 or more (a character
    // of its own in 8-bit text, the start of a sequence in UTF-8) is left to
    // the token-by-token comparison below.
    unsigned int available;
    if (const unsigned char* bytes = m_reader.peekDirectText(available); bytes && available >= count) {
        unsigned int i = 0;
        // The loop ends at a full match, at a difference or at a byte of 0x80 or more. The last
        // case leaves both tests below and goes on to the token comparison.
        while (i < count && bytes[i] < 0x80 && same(bytes[i], static_cast<unsigned char>(name[i])))
            ++i;
        if (i == count) {
            m_reader.takeDirectText(count);
            return true;
        }
        if (bytes[i] < 0x80) {
            // The history as reading up to the mismatch and giving it back leaves it.
            m_reader.touchDirectText(i + 1);
            return false;
        }
    }
    // Asked before anything is read, so a name longer than the remaining input is refused without
    // having to give tokens back.
    if (m_reader.getAdapter()->length() < count)
        return false;
    // The first token has already been compared above, so it is taken without another look and the
    // loop starts at 1.
    m_reader.getNextTokenFast();
    for (unsigned int i = 1; i < count; ++i) {
        if (!m_reader.hasData()) {
            // Tokens 0 to i - 1 have been read, which makes i to give back. After a mismatch below
            // it is one more, because the differing token was read too: "Dave" against "Date:"
            // differs at index 2 and gives back 3.
            m_reader.pushBackTokens(i);
            return false;
        }
        if (!same(m_reader.getNextTokenFast(), static_cast<unsigned char>(name[i]))) {
            m_reader.pushBackTokens(i + 1);
            return false;
        }
    }
    return true;
}

// Looks at the first character of a header line once and leaves it in m_lineStart, where checkName
// and parseHeaderLine use it. The earlier value is kept so that the destructor can put it back.
kyHTTPMessageParser::LineStart::LineStart(kyHTTPMessageParser& parser) : m_parser(parser), m_saved(parser.m_lineStart)
{
    Peeked& now = parser.m_lineStart;
    now.adapter = parser.m_reader.getAdapter();
    now.position = parser.m_reader.getTokenPos();
    // When no token is there, the token field is not set; readers of it test there first.
    now.there = parser.peekToken(now.token);
    now.valid = true;
}

kyHTTPMessageParser::LineStart::~LineStart()
{
    // Runs also when a rule leaves by an exception, so no look at an old line stays in force.
    m_parser.m_lineStart = m_saved;
}

// Takes both characters or none. A carriage return without a line feed is given back, so the
// caller can still treat it as the character it is.
bool kyHTTPMessageParser::takeCRLF()
{
    if (const unsigned char* bytes = windowChars(2)) {
        if (bytes[0] != 13)
            return false;
        if (bytes[1] != 10) {
            m_reader.touchDirectText(1); // the carriage return read and given back
            return false;
        }
        m_reader.takeDirectText(2);
        return true;
    }
    // The same decision over single tokens, for a line break of which fewer than two bytes wait in
    // the window.
    if (peek() != 13)
        return false;
    m_reader.getNextTokenFast();
    if (peek() == 10) {
        m_reader.getNextTokenFast();
        return true;
    }
    m_reader.pushBackToken();
    return false;
}

// Exactly one space, and no tab. In "GET  /" the second space stays unread, and the request line
// then fails with "Missing Request URI".
bool kyHTTPMessageParser::takeSP()
{
    if (peek() != 32)
        return false;
    m_reader.getNextTokenFast();
    return true;
}

unsigned int kyHTTPMessageParser::takeClass(unsigned char classes)
{
    // Returns how many characters were taken; the first one outside the classes stays unread.
    // Several classes can be joined with |, and a character needs just one of them.
    return m_reader.readTokensWhile([classes](unsigned short c) { return (httpClass(c) & classes) != 0; });
}

// Reads a run of digits, and writes value only when there was at least one.
bool kyHTTPMessageParser::readNumber(unsigned int* value)
{
    // A short run of digits ending in the adapter's window (not one with a
    // leading zero) is read there: its value is the one its text gives.
    unsigned int available;
    if (const unsigned char* bytes = m_reader.peekDirectText(available)) {
        unsigned int count = 0;
        unsigned int number = 0;
        while (count < available && count < 10 && httpIsDigit(bytes[count]))
            number = number * 10 + (bytes[count++] - '0');
        // Nine digits are at most 999999999, which fits 32 bits, so longer runs go the long way.
        // The run must also end before the window does, since more digits could follow. For "1234"
        // and a carriage return the count is 4 and the value 1234.
        if (count && count < 10 && count < available && (count == 1 || bytes[0] != '0') &&
            !(bytes[count] >= 0x80 && m_reader.getLexer().isUtf8()) && count <= m_reader.getMaxBufferSize()) {
            m_reader.takeDirectText(count);
            *value = number;
            return true;
        }
    }
    // The long way: take the digits as tokens, then convert their text.
    const unsigned int start = m_reader.getTokenPos();
    if (parseDigit_() != KY_PARSE_OK)
        return false;
    *value = static_cast<unsigned int>(textFrom(start).num());
    return true;
}

void kyHTTPMessageParser::addPublicMethod(const kyString& name)
{
    m_publicMethods.insert(std::string(name.getString(), name.length()));
}

bool kyHTTPMessageParser::hasPublicMethod(const kyString& name) const
{
    return m_publicMethods.count(std::string(name.getString(), name.length())) != 0;
}

bool kyHTTPMessageParser::checkMethod(const kyString& name)
{
    // On the client side checkName ignores case, so there "get" is accepted as GET as well.
    if (!checkName(name.getString()))
        return false;
    // A longer token ("GETX") is another method.
    if (parseToken() == KY_PARSE_OK) {
        // checkName has taken the name and parseToken one character more. For "GETX" that makes 3
        // + 1 tokens to give back, after which parseMethod goes on to its next name and at last to
        // parseExtensionMethod.
        m_reader.pushBackTokens(name.length() + 1u);
        return false;
    }
    if (inPublicMode())
        addPublicMethod(name);
    return true;
}

void kyHTTPMessageParser::onMessageBody(const unsigned char* /*bytes*/, unsigned int /*length*/) {}

// ---------------------------------------------------------------------------
// Packet input (client side)

kyString kyHTTPMessageParser::parseInput(const unsigned char* bytes, unsigned int length)
{
    kyRefPointer<kySerializeAdapterMemory> packet(
        new kySerializeAdapterMemory(const_cast<unsigned char*>(bytes), length));
    // The reader works on this adapter for the length of the call only; it is detached again on
    // the normal path and after a parse exception alike.
    m_reader.setAdapter(packet.get());
    m_reader.setError("");
    // What the headers of the previous packet left must not count for this one: without the reset,
    // a packet with no Content-Length would be given the old length. Version and status code are
    // not reset here and keep their values until a start line sets them.
    m_lastContentLength = 0;
    m_lastContentType.clear();
    m_lastContentBase.clear();
    m_hasContentLength = false;
    m_chunked = false;
    // An exception thrown while a "Public:" line is read skips the pop in parsePublic. Emptying
    // the stack drops such a leftover mode before the base mode 0 is pushed.
    m_parseModes.clear();
    m_parseModes.push_back(0);
    m_reader.setLine(0);
    m_reader.setColumn(0);
    kyString error;
    try {
        if (parseMessage() != KY_PARSE_OK)
            error = kyString::formatString("Parse error '%s' at (%d,%d)", m_reader.getError(), m_reader.getLine(),
                                           m_reader.getColumn());
        if (!m_parseModes.empty())
            m_parseModes.pop_back();
    } catch (kyBasicParseException code) {
        const char* format = nullptr;
        switch (code) {
        case 0: format = "Out Of data at (%d,%d)"; break;
        case 1: format = "Data is discarded at (%d,%d)"; break;
        case 2: format = "User Exit at (%d,%d)"; break;
        case 3: format = "Generic Error at (%d,%d)"; break;
        default: break;
        }
        if (format)
            error = kyString::formatString(format, m_reader.getLine(), m_reader.getColumn());
    }
    // Line and column have been put into the error by now. From here on the reader no longer
    // refers to the caller's bytes.
    m_reader.setAdapter(nullptr);
    return error;
}

// ---------------------------------------------------------------------------
// Message

kyParseResult kyHTTPMessageParser::parseMessage()
{
    // Clears the length of the message before, which would otherwise be used for a message that
    // announces none. Where parseInput starts the parse it has done this already.
    if (m_policy.zeroLengthInMessage)
        m_lastContentLength = 0;
    // The request comes first, and this works because parseExtensionMethod refuses a text that
    // starts like a status line: "HTTP/1.1 200 OK" is No Match here with nothing consumed and goes
    // on to parseResponse.
    kyParseResult result = parseRequest();
    if (result != KY_PARSE_NO_MATCH)
        return result;
    result = parseResponse();
    if (result != KY_PARSE_NO_MATCH)
        return result;
    // This class's parseStatusLine turns a missing version into an Error, so the text appears only
    // when a replaced rule answers No Match.
    return fail("Malformed message received");
}

kyParseResult kyHTTPMessageParser::parseRequest()
{
    // No Match can only come from the method at the start of the line. It is passed on unchanged
    // so that parseMessage can try a response.
    const kyParseResult result = parseRequestLine();
    if (result != KY_PARSE_OK)
        return result;
    return parseHeadersAndBody();
}

kyParseResult kyHTTPMessageParser::parseResponse()
{
    const kyParseResult result = parseStatusLine();
    if (result != KY_PARSE_OK)
        return result;
    return parseHeadersAndBody();
}

kyParseResult kyHTTPMessageParser::parseHeadersAndBody()
{
    // Asked once for each message. The mask decides whether the header lines go through all groups
    // in order or straight to the rules that can take them.
    const unsigned int replaced = getReplacedHeaderRules();
    // The loop ends at the empty line: a carriage return starts neither a field name nor a token,
    // so no rule matches there and nothing is consumed.
    while (m_reader.hasData()) {
        // Kept so that a line whose field rule fails can be read again from its first character.
        const unsigned int start = m_reader.getTokenPos();
        // Each field rule asks for its name at the line's start: the first
        // character there is looked at once for all of them.
        LineStart lineStart(*this);
        kyParseResult result;
        if (replaced == kAllHeaderRules) {
            result = parseGeneralHeader();
            if (result == KY_PARSE_NO_MATCH)
                result = parseResponseHeader();
            if (result == KY_PARSE_NO_MATCH)
                result = parseEntityHeader();
        } else {
            result = parseHeaderLine(replaced);
        }
        // On the client side "Content-Length: abc" or a "Via:" line is thus skipped like an
        // unknown field, and the message goes on. On the server side the same line ends the
        // message with an Error.
        if (result == KY_PARSE_ERROR && m_policy.lenientHeaders) {
            // A value the field rule cannot read: the line is an extension.
            backTo(start);
            m_reader.setError("");
            result = parseExtensionHeader();
        }
        if (result == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (result == KY_PARSE_NO_MATCH)
            break;
    }
    // What stopped the loop has to be the empty line. A line that is no header, such as one
    // without a colon, fails here.
    if (!takeCRLF())
        return locationError(344);
    // No Match from the body rule means that there is no body, which is as good as OK.
    if (parseMessageBody() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseRequestLine()
{
    kyParseResult result = parseMethod();
    if (result != KY_PARSE_OK)
        return result;
    // From here on the method is consumed, so whatever is missing is an Error and no longer a No
    // Match.
    if (!takeSP())
        return fail("Missing space");
    result = parseRequestURI();
    if (result == KY_PARSE_ERROR)
        return result;
    if (result == KY_PARSE_NO_MATCH)
        return fail("Missing Request URI");
    if (!takeSP())
        return fail("Missing space");
    result = parseVersion();
    if (result == KY_PARSE_ERROR)
        return result;
    if (result == KY_PARSE_NO_MATCH)
        return fail("Missing Version");
    if (!takeCRLF())
        return fail("Missing CRLF");
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseRequestHeader()
{
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parseRequestURI()
{
    // Under a policy that reads no URI the request line always ends in "Missing Request URI", so
    // only responses get through.
    if (!m_policy.readRequestURI)
        return KY_PARSE_NO_MATCH;
    if (take('*'))
        return KY_PARSE_OK;
    // The absolute form can go first because a path starts with '/', which is no scheme character,
    // so nothing is consumed for it. A text like "index.html" is read as a scheme and gives an
    // Error for the missing colon.
    kyParseResult result = parseAbsoluteURI();
    if (result != KY_PARSE_NO_MATCH)
        return result;
    return parseAbsPath();
}

// Every failure in this line is an Error, each with its own location number, so the text tells
// which part was missing.
kyParseResult kyHTTPMessageParser::parseStatusLine()
{
    kyParseResult result = parseVersion();
    if (result == KY_PARSE_ERROR)
        return result;
    if (result == KY_PARSE_NO_MATCH)
        return locationError(397);
    if (!takeSP())
        return locationError(399);
    result = parseStatusCode();
    if (result != KY_PARSE_OK)
        return result == KY_PARSE_ERROR ? result : locationError(402);
    if (!takeSP())
        return locationError(404);
    // The phrase may be empty, so its result is not looked at. The space before it is still
    // required.
    parseReasonPhrase();
    if (!takeCRLF())
        return locationError(407);
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseMessageBody()
{
    if (!m_policy.bodyToOwner)
        return KY_PARSE_OK;
    // Only a memory adapter can give the address of its unread bytes, so the type is tested before
    // the cast. With another adapter the counts below are set and no bytes are handed on.
    kySerializeAdapter* adapter = m_reader.getAdapter();
    kySerializeAdapterMemory* packet =
        adapter && adapter->isOfType(kySerializeAdapterMemory::getClassType())
            ? static_cast<kySerializeAdapterMemory*>(adapter)
            : nullptr;
    const unsigned int available = packet ? packet->length() : 0;
    // No length, no chunked coding and nothing left in the packet: there is no body.
    if (m_lastContentLength == 0 && !m_chunked && available == 0)
        return KY_PARSE_NO_MATCH;
    // An announced length of 0 means no body even if bytes follow. m_hasContentLength tells this
    // case from a missing header, which leaves the length at 0 as well.
    if (m_hasContentLength && m_lastContentLength == 0)
        return KY_PARSE_NO_MATCH;
    m_bodyBytesUnread = m_lastContentLength;
    m_bodyBytesPending = 0;
    if (packet) {
        // With a length of 100 and 40 bytes in the packet, 40 are handed on and 60 stay pending.
        // With 130 bytes in the packet, 100 are handed on and nothing is pending. Without a length
        // the whole rest is the body.
        unsigned int count = available;
        // Bytes past the announced length are not part of this body.
        if (m_hasContentLength && count > m_lastContentLength)
            count = m_lastContentLength;
        // The address is taken before the seek, which moves the adapter past the body.
        unsigned char* bytes = packet->getCurrentAddress();
        packet->seek(count, KY_ORIGIN_CURRENT);
        if (m_hasContentLength)
            m_bodyBytesPending = m_lastContentLength - count;
        onMessageBody(bytes, count);
    }
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseVersion()
{
    if (!checkName("HTTP/"))
        return KY_PARSE_NO_MATCH;
    // "HTTP/" has been consumed, so a missing number is an Error.
    unsigned int value = 0;
    if (!readNumber(&value))
        return locationError(447);
    // Stored as soon as it is read: for "HTTP/2" without a minor number the major version is 2
    // already when the Error is returned.
    m_majorVersion = value;
    if (!take('.'))
        return locationError(450);
    if (!readNumber(&value))
        return locationError(452);
    m_minorVersion = value;
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseStatusCode()
{
    unsigned int code = 0;
    // Exactly three digits: "404" builds 4, 40, 404. With "2000" the last digit stays unread, and
    // the status line fails because no space follows.
    for (int i = 0; i < 3; ++i) {
        const unsigned short c = peek();
        if (!httpIsDigit(c))
            return locationError(463);
        m_reader.getNextTokenFast();
        code = code * 10 + (c - '0');
    }
    // Set for every status, so a successful response leaves 200 here.
    m_lastErrorCode = code;
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseReasonPhrase()
{
    while (m_reader.hasData()) {
        const unsigned short c = peek();
        if (c == 13 || c == 10)
            break;
        // White space is tried before the control test because a tab is a control character and
        // would end the phrase.
        if (parseLWS_() == KY_PARSE_OK)
            continue;
        if (httpIsCTL(c))
            break;
        m_reader.getNextTokenFast();
    }
    return KY_PARSE_OK;
}

// ---------------------------------------------------------------------------
// Header groups

unsigned int kyHTTPMessageParser::getReplacedHeaderRules() const
{
    return replacedHeaderRules<kyHTTPMessageParser>(this);
}

/// The name a field rule of this class reads first (null: the rule answers
/// No Match at once; empty: any line), its virtual member and this class's
/// own form of it. Entry i is the rule of bit 1 << (i + kFirstFieldRule).
struct kyHTTPMessageParser::FieldRule
{
    const char* name;
    // A pointer to a virtual member: a call through it reaches a subclass's replacement.
    kyParseResult (kyHTTPMessageParser::*rule)();
    // The qualified call inside reaches this class's form without virtual dispatch. It is null for
    // the rules that answer No Match at once; parseHeaderLine calls those only when they are
    // replaced, and then through rule.
    kyParseResult (*own)(kyHTTPMessageParser&);
};

using HttpRules = kyHTTPMessageParser;

// The field rules of the general (4), response (7) and entity (10) header
// groups, in the order the groups try them.
const HttpRules::FieldRule HttpRules::s_fieldRules[] = {
    {"Cache-Control:", &HttpRules::parseCacheControl, [](HttpRules& p) { return p.HttpRules::parseCacheControl(); }},
    {"Connection:", &HttpRules::parseConnection, [](HttpRules& p) { return p.HttpRules::parseConnection(); }},
    {"Date:", &HttpRules::parseDate, [](HttpRules& p) { return p.HttpRules::parseDate(); }},
    {"Via:", &HttpRules::parseVia, [](HttpRules& p) { return p.HttpRules::parseVia(); }},
    {"Location:", &HttpRules::parseLocation, [](HttpRules& p) { return p.HttpRules::parseLocation(); }},
    {"Proxy-Authenticate:", &HttpRules::parseProxyAuthenticate,
     [](HttpRules& p) { return p.HttpRules::parseProxyAuthenticate(); }},
    {"Public:", &HttpRules::parsePublic, [](HttpRules& p) { return p.HttpRules::parsePublic(); }},
    {"Retry-After:", &HttpRules::parseRetryAfter, [](HttpRules& p) { return p.HttpRules::parseRetryAfter(); }},
    {"Server:", &HttpRules::parseServer, [](HttpRules& p) { return p.HttpRules::parseServer(); }},
    {nullptr, &HttpRules::parseVary, nullptr},
    {nullptr, &HttpRules::parseWWWAuthenticate, nullptr},
    {"Allow:", &HttpRules::parseAllow, [](HttpRules& p) { return p.HttpRules::parseAllow(); }},
    {"Content-Base:", &HttpRules::parseContentBase, [](HttpRules& p) { return p.HttpRules::parseContentBase(); }},
    {"Content-Encoding:", &HttpRules::parseContentEncoding,
     [](HttpRules& p) { return p.HttpRules::parseContentEncoding(); }},
    {"Content-Language:", &HttpRules::parseContentLanguage,
     [](HttpRules& p) { return p.HttpRules::parseContentLanguage(); }},
    {"Content-Length:", &HttpRules::parseContentLength, [](HttpRules& p) { return p.HttpRules::parseContentLength(); }},
    {"Content-Location:", &HttpRules::parseContentLocation,
     [](HttpRules& p) { return p.HttpRules::parseContentLocation(); }},
    {"Content-Type:", &HttpRules::parseContentType, [](HttpRules& p) { return p.HttpRules::parseContentType(); }},
    {nullptr, &HttpRules::parseExpires, nullptr},
    {nullptr, &HttpRules::parseLastModified, nullptr},
    {"", &HttpRules::parseExtensionHeader, [](HttpRules& p) { return p.HttpRules::parseExtensionHeader(); }}};

namespace {

// The bits below belong to the three groups, so entry i of the table has bit i + 3 in the mask of
// replaced rules.
constexpr unsigned int kFirstFieldRule = 3;
constexpr unsigned int kFieldRuleCount = 21;
// Catches a rule added to the mask or to the count alone. The three groups hold 4, 7 and 10 rules,
// 21 in all.
static_assert((HttpRules::kAllHeaderRules >> kFirstFieldRule) == (1u << kFieldRuleCount) - 1,
              "the field rules follow the three groups");

/// The field rules (bit i: entry i) of this class that read a name: every
/// one of them but the extension rule answers No Match on a line of another
/// first character without reading.
struct HttpNamedRules
{
    /// The named rules of each first character below 0x80.
    unsigned int byFirst[128] = {};
    /// Every named rule.
    unsigned int all = 0;
    /// The distinct first characters, for the comparison without case.
    unsigned char firsts[kFieldRuleCount] = {};
    unsigned int firstCount = 0;
    /// The length of each name as checkName compares it.
    unsigned int lengths[kFieldRuleCount] = {};

    template <class Rule>
    explicit HttpNamedRules(const Rule* rules)
    {
        for (unsigned int i = 0; i < kFieldRuleCount; ++i) {
            const char* name = rules[i].name;
            // Rules without a name to compare are left out, the extension rule among them;
            // parseHeaderLine adds that one itself.
            if (!name || !name[0])
                continue;
            const unsigned char first = static_cast<unsigned char>(name[0]);
            // A zero entry means that the letter is met for the first time, so each goes into
            // firsts once. 'C', for example, stands for entries 0, 1 and 12 to 17.
            if (!byFirst[first])
                firsts[firstCount++] = first;
            byFirst[first] |= 1u << i;
            all |= 1u << i;
            lengths[i] = static_cast<unsigned int>(std::min<std::size_t>(std::strlen(name), 64));
        }
    }
};

} // namespace

kyParseResult kyHTTPMessageParser::parseHeaderLine(unsigned int replaced)
{
    // Built from the table at the first header line and shared by all parsers from then on.
    static const HttpNamedRules s_named(s_fieldRules);
    // The rules to call (bit i: entry i). A replaced rule is called wherever
    // the ordered tries call it; the extension rule on every line; a named
    // rule of this class only where its name's first character is the
    // line's: checkName refuses the others at the line's start without
    // reading. Comparing the first characters is its own first test (for
    // the client side without case, as towupper sees them).
    const unsigned int replacedRules = replaced >> kFirstFieldRule;
    unsigned int named = 0;
    if (m_lineStart.there) {
        const unsigned short token = m_lineStart.token;
        if (token < 128)
            named = s_named.byFirst[token];
        // Adds the rules for the same letter in its other case: a line starting with 'c' finds
        // nothing under its own character and gets the rules of 'C' here.
        if (m_policy.lenientHeaders) {
            const auto upper = std::towupper(token);
            for (unsigned int i = 0; i < s_named.firstCount; ++i) {
                const unsigned char first = s_named.firsts[i];
                if (token != first && upper == std::towupper(first))
                    named |= s_named.byFirst[first];
            }
        }
    }
    // For a line that starts with 'D', with nothing replaced, this leaves just two calls,
    // parseDate and the extension rule, in place of 21.
    unsigned int calls = replacedRules | named | (1u << (kFieldRuleCount - 1));
    // The groups: their bit, and their first and end entry.
    static constexpr struct
    {
        unsigned int bit;
        kyParseResult (kyHTTPMessageParser::*group)();
        unsigned int begin, end;
    } groups[] = {{kGeneralHeaderRule, &kyHTTPMessageParser::parseGeneralHeader, 0, 4},
                  {kResponseHeaderRule, &kyHTTPMessageParser::parseResponseHeader, 4, 11},
                  {kEntityHeaderRule, &kyHTTPMessageParser::parseEntityHeader, 11, 21}};
    // The groups run in the order parseHeadersAndBody tries them, and inside a group the lowest
    // bit comes first, so the outcome is that of the ordered tries.
    for (const auto& group : groups) {
        kyParseResult result = KY_PARSE_NO_MATCH;
        // A replaced group is called as a whole. Which field rules it tries is then its own
        // affair.
        if (replaced & group.bit) {
            result = (this->*group.group)();
        } else {
            // Bits begin to end - 1. For the response group that is 2047 without the lowest four
            // bits, 2032, which covers entries 4 to 10.
            const unsigned int range = ((1u << group.end) - 1) & ~((1u << group.begin) - 1);
            for (unsigned int left = calls & range; left; left &= left - 1) {
                const unsigned int i = static_cast<unsigned int>(std::countr_zero(left));
                const FieldRule& entry = s_fieldRules[i];
                if ((replacedRules >> i) & 1) {
                    result = (this->*entry.rule)();
                } else {
                    // Every named rule of this class starts with checkName:
                    // where that decides in the window that the name differs,
                    // it is done here as it does it (the history as reading
                    // up to the difference and giving it back leaves it).
                    const unsigned int mismatch =
                        entry.name[0] ? nameMismatch(entry.name, s_named.lengths[i]) : 0;
                    // The name differs, so the rule would answer No Match with nothing consumed.
                    // The line's start still holds and the next rule can follow at once.
                    if (mismatch) {
                        m_reader.touchDirectText(mismatch);
                        continue;
                    }
                    result = entry.own(*this);
                }
                if (result != KY_PARSE_NO_MATCH)
                    return result;
                // A rule that read and answered No Match all the same leaves
                // the line's start: the named rules after it then read for
                // their names.
                if (!atLineStart()) {
                    // For the groups still to come, the choice by first character no longer holds,
                    // because the text now ahead is not the line's start.
                    calls |= s_named.all;
                    // Within this group only rules after entry i are added, since the earlier ones
                    // have had their turn. For i = 5 the mask 63 removes entries 0 to 5.
                    left |= s_named.all & range & ~((2u << i) - 1);
                }
            }
        }
        if (result != KY_PARSE_NO_MATCH)
            return result;
        if (!atLineStart())
            calls |= s_named.all;
    }
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parseGeneralHeader()
{
    // The same rules in the same order as entries 0 to 3 of s_fieldRules. The lists of all three
    // groups must be kept in step with that table, or the two ways of reading a header line would
    // differ.
    kyParseResult (kyHTTPMessageParser::*const rules[])() = {
        &kyHTTPMessageParser::parseCacheControl, &kyHTTPMessageParser::parseConnection,
        &kyHTTPMessageParser::parseDate, &kyHTTPMessageParser::parseVia};
    for (auto rule : rules) {
        const kyParseResult result = (this->*rule)();
        if (result != KY_PARSE_NO_MATCH)
            return result;
    }
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parseResponseHeader()
{
    kyParseResult (kyHTTPMessageParser::*const rules[])() = {
        &kyHTTPMessageParser::parseLocation,   &kyHTTPMessageParser::parseProxyAuthenticate,
        &kyHTTPMessageParser::parsePublic,     &kyHTTPMessageParser::parseRetryAfter,
        &kyHTTPMessageParser::parseServer,     &kyHTTPMessageParser::parseVary,
        &kyHTTPMessageParser::parseWWWAuthenticate};
    for (auto rule : rules) {
        const kyParseResult result = (this->*rule)();
        if (result != KY_PARSE_NO_MATCH)
            return result;
    }
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parseEntityHeader()
{
    // The extension rule has to stay last: it takes any line of the form name and colon, and rules
    // after it would never see one.
    kyParseResult (kyHTTPMessageParser::*const rules[])() = {
        &kyHTTPMessageParser::parseAllow,           &kyHTTPMessageParser::parseContentBase,
        &kyHTTPMessageParser::parseContentEncoding, &kyHTTPMessageParser::parseContentLanguage,
        &kyHTTPMessageParser::parseContentLength,   &kyHTTPMessageParser::parseContentLocation,
        &kyHTTPMessageParser::parseContentType,     &kyHTTPMessageParser::parseExpires,
        &kyHTTPMessageParser::parseLastModified,    &kyHTTPMessageParser::parseExtensionHeader};
    for (auto rule : rules) {
        const kyParseResult result = (this->*rule)();
        if (result != KY_PARSE_NO_MATCH)
            return result;
    }
    return KY_PARSE_NO_MATCH;
}

// ---------------------------------------------------------------------------
// Header fields

kyParseResult kyHTTPMessageParser::parseWWWAuthenticate()
{
    // No Match without reading sends such a line on to the extension rule. Expires, Last-Modified
    // and Vary below work the same way.
    return KY_PARSE_NO_MATCH;
}
kyParseResult kyHTTPMessageParser::parseExpires()
{
    return KY_PARSE_NO_MATCH;
}
kyParseResult kyHTTPMessageParser::parseLastModified()
{
    return KY_PARSE_NO_MATCH;
}
kyParseResult kyHTTPMessageParser::parseVary()
{
    return KY_PARSE_NO_MATCH;
}
kyParseResult kyHTTPMessageParser::parseCacheRequest()
{
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parseCacheControl()
{
    if (!checkName("Cache-Control:"))
        return KY_PARSE_NO_MATCH;
    const kyParseResult result = parseCacheDirectiveList();
    // This class's parseCacheDirective answers OK or Error, so No Match can come only from a
    // replaced rule.
    if (result == KY_PARSE_NO_MATCH)
        return fail("Missing argument for cache control");
    if (result == KY_PARSE_ERROR)
        return result;
    if (!takeCRLF())
        return locationError(567);
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseConnection()
{
    if (!checkName("Connection:"))
        return KY_PARSE_NO_MATCH;
    optionalLWS();
    // Takes one token and does not keep it.
    if (parseToken_() != KY_PARSE_OK)
        return fail("Missing Connection Type in Connection:");
    optionalLWS();
    if (!takeCRLF())
        return fail("Missing CRLF in Connection:");
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseDate()
{
    if (!checkName("Date:"))
        return KY_PARSE_NO_MATCH;
    for (;;) {
        // The input ended inside the line. The Error is returned without a text of its own.
        if (!m_reader.hasData())
            return KY_PARSE_ERROR;
        // The value is skipped, not read. A carriage return without a line feed is passed over
        // like any other character: in CR CR LF the second one ends the line.
        if (m_reader.getNextTokenFast() == 13 && peek() == 10) {
            m_reader.getNextTokenFast();
            return KY_PARSE_OK;
        }
    }
}

// Fields the rules know by name but do not read: such a header is an error
// ("Via not implemented"), so that it is never taken for an extension.
kyParseResult kyHTTPMessageParser::parseVia()
{
    return parseUnreadField("Via:");
}
kyParseResult kyHTTPMessageParser::parseLocation()
{
    return parseUnreadField("Location:");
}
kyParseResult kyHTTPMessageParser::parseProxyAuthenticate()
{
    return parseUnreadField("Proxy-Authenticate:");
}
kyParseResult kyHTTPMessageParser::parseRetryAfter()
{
    return parseUnreadField("Retry-After:");
}
kyParseResult kyHTTPMessageParser::parseContentEncoding()
{
    return parseUnreadField("Content-Encoding:");
}
kyParseResult kyHTTPMessageParser::parseContentLanguage()
{
    return parseUnreadField("Content-Language:");
}
kyParseResult kyHTTPMessageParser::parseContentLocation()
{
    return parseUnreadField("Content-Location:");
}

// The name must end in its colon, which is cut off for the message. The Error names the field on
// the server side; on the client side the header loop reads the line again as an extension.
kyParseResult kyHTTPMessageParser::parseUnreadField(const char* name)
{
    if (!checkName(name))
        return KY_PARSE_NO_MATCH;
    std::string text(name);
    text.pop_back(); // the colon
    text += " not implemented";
    return fail(text.c_str());
}

kyParseResult kyHTTPMessageParser::parsePublic()
{
    if (!checkName("Public:"))
        return KY_PARSE_NO_MATCH;
    // Mode 1 is what makes the method rules enter the names they accept. The same list under
    // "Allow:" is read without it and leaves the public methods alone.
    m_parseModes.push_back(1);
    kyParseResult result = KY_PARSE_OK;
    optionalLWS();
    // Only an Error counts; No Match is an empty list, which is accepted.
    if (parseMethodList() == KY_PARSE_ERROR)
        result = KY_PARSE_ERROR;
    if (result == KY_PARSE_OK) {
        optionalLWS();
        if (!takeCRLF())
            result = fail("Missing CRLF in Public:");
    }
    // Reached after success and failure alike. Returning earlier would leave the mode on, and the
    // methods of later request lines would be entered as public.
    m_parseModes.pop_back();
    return result;
}

kyParseResult kyHTTPMessageParser::parseServer()
{
    if (!checkName("Server:"))
        return KY_PARSE_NO_MATCH;
    optionalLWS();
    kyParseResult result = parseProductOrComment();
    if (result == KY_PARSE_NO_MATCH)
        return fail("Missing Product or Comment in Server:");
    if (result == KY_PARSE_ERROR)
        return result;
    for (;;) {
        // Marks the place before the space, so that a space with no product or comment after it is
        // given back.
        const unsigned int save = m_reader.getTokenPos();
        takeSP();
        // For "Demo/1.0 (x)" parseProduct has already taken "Demo/1.0 " with its trailing space;
        // this round takes the comment, and the next one finds nothing and ends the loop.
        result = parseProductOrComment();
        if (result == KY_PARSE_ERROR)
            return result;
        if (result == KY_PARSE_NO_MATCH) {
            backTo(save);
            break;
        }
    }
    optionalLWS();
    if (!takeCRLF())
        return fail("Missing CRLF in Server:");
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseAllow()
{
    if (!checkName("Allow:"))
        return KY_PARSE_NO_MATCH;
    optionalLWS();
    if (parseMethodList() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    optionalLWS();
    if (!takeCRLF())
        return fail("Missing CRLF in Allow:");
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseContentBase()
{
    if (!checkName("Content-Base:"))
        return KY_PARSE_NO_MATCH;
    optionalLWS();
    const unsigned int start = m_reader.getTokenPos();
    const kyParseResult result = parseAbsoluteURI();
    if (result == KY_PARSE_NO_MATCH)
        return fail("Missing AbsoluteURI in Content-Base");
    if (result == KY_PARSE_ERROR)
        return result;
    // Taken before the trailing blanks are skipped, so they are not part of the stored text.
    m_lastContentBase = textFrom(start);
    optionalLWS();
    if (!takeCRLF())
        return fail("Missing CRLF in Content-Base:");
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseContentLength()
{
    if (!checkName("Content-Length:"))
        return KY_PARSE_NO_MATCH;
    optionalLWS();
    unsigned int value = 0;
    if (!readNumber(&value))
        return fail("Content-Length:? is missing");
    optionalLWS();
    if (!takeCRLF())
        return fail("Missing CRLF in Content-Length:");
    // Stored only after the line has been read to its end, so a malformed line leaves the length
    // as it was. When the field comes twice, the later value stays.
    m_lastContentLength = value;
    m_hasContentLength = true;
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseContentType()
{
    if (!checkName("Content-Type:"))
        return KY_PARSE_NO_MATCH;
    optionalLWS();
    const unsigned int start = m_reader.getTokenPos();
    const kyParseResult result = parseMediaType();
    if (result == KY_PARSE_NO_MATCH)
        return fail("Missing MediaType in Content-Type:");
    if (result == KY_PARSE_ERROR)
        return result;
    // The text holds the parameters too. A parameter has to follow its semicolon without a blank,
    // as in "text/html;charset=utf-8".
    m_lastContentType = textFrom(start);
    optionalLWS();
    if (!takeCRLF())
        return fail("Missing CRLF in Content-Type:");
    return KY_PARSE_OK;
}

bool kyHTTPMessageParser::takeExtensionLine()
{
    // The whole line must wait in the adapter's window as characters of one
    // byte each, with the character after it: a name of token characters,
    // ":", blanks, a value without controls, CR LF and no blank after them
    // (no folded line). Anything else goes the long way.
    unsigned int available;
    const unsigned char* bytes = m_reader.peekDirectText(available);
    if (!bytes)
        return false;
    const bool utf8 = m_reader.getLexer().isUtf8();
    unsigned int i = 0;
    while (i < available && (httpClass(bytes[i]) & kHttpClassToken) && !(utf8 && bytes[i] >= 0x80))
        ++i;
    const unsigned int nameLength = i;
    // The colon has to follow the name directly, and the name must not be empty.
    if (nameLength == 0 || i >= available || bytes[i] != ':')
        return false;
    ++i;
    while (i < available && (bytes[i] == 32 || bytes[i] == 9))
        ++i;
    const unsigned int valueStart = i;
    unsigned int valueEnd = i;
    // This loop is a shortcut for the byte loop below, which finishes the line and does the whole
    // work on other machines.
    if constexpr (std::endian::native == std::endian::little) {
        // Eight value bytes at a time while none is a control (a tab
        // included) or, in UTF-8 text, the start of a sequence: the value
        // then ends after the last one that is not a space.
        constexpr unsigned long long ones = 0x0101010101010101ull, high = 0x8080808080808080ull, low = ~high;
        for (unsigned long long word; i + 8 <= available; i += 8) {
            std::memcpy(&word, bytes + i, 8);
            const unsigned long long seven = word & low;
            // The high bit of a byte marks a value below 32. Adding 0x60 carries into that bit
            // from 0x20 on: 'A' gives 0xA1 and is passed, a tab gives 0x69 and is marked. The sum
            // of a seven-bit value stays below 0x100, so no byte disturbs the next. The line after
            // it finds 127 in the same way, since only 0x7F plus 1 reaches 0x80.
            const unsigned long long below32 = ~(seven + 0x60 * ones) & ~word & high;
            const unsigned long long is127 = (seven + ones) & ~word & high;
            // The word is not used at all: the byte loop starts at its first byte and decides what
            // stopped it.
            if (below32 | is127 | (utf8 ? word & high : 0))
                break;
            const unsigned long long spaces = word ^ (0x20 * ones);
            // After the XOR a space is 0, and each byte that is not 0 gets its high bit set.
            const unsigned long long text = (((spaces & low) + low) | spaces) & high;
            // The highest marked byte is the last text character. For "ab" and six spaces the mark
            // is bit 15, with 48 zeros above it, and (63 - 48) / 8 + 1 gives 2, so the value ends
            // after the 'b'.
            if (text)
                valueEnd = i + (63 - std::countl_zero(text)) / 8 + 1;
        }
    }
    for (; i < available; ++i) {
        const unsigned char c = bytes[i];
        if (utf8 && c >= 0x80)
            return false;
        if (c == 32 || c == 9)
            continue;
        if (httpIsCTL(c))
            break;
        valueEnd = i + 1;
    }
    // The character after the line break must be there as well: without it, it cannot be told
    // whether the line goes on.
    if (i + 2 >= available || bytes[i] != 13 || bytes[i + 1] != 10)
        return false;
    const unsigned char after = bytes[i + 2];
    if (after == 32 || after == 9 || (utf8 && after >= 0x80))
        return false;
    // Read as one run, the line stays whole in the token history (for the
    // texts below, and as the rule's reads and looks leave it).
    const unsigned int length = i + 2;
    // The name and value are read back from the token history below, so the whole line has to fit
    // there.
    if (length > m_reader.getMaxBufferSize())
        return false;
    const unsigned int start = m_reader.getTokenPos();
    m_reader.takeDirectText(length);
    if (m_policy.lenientHeaders) {
        kyString name;
        kyString value;
        // Every byte of the line is one token, so offsets in the window serve as offsets from
        // start.
        m_reader.getTokenText(start, nameLength, name);
        m_reader.getTokenText(start + valueStart, valueEnd - valueStart, value);
        noteExtension(name, value);
    }
    return true;
}

// Keeps two facts the header loop would otherwise lose. A Content-Type the field rule refused,
// such as "text/html; charset=utf-8" with a blank after the semicolon, is stored here as its plain
// value when the client reads the line again as an extension.
void kyHTTPMessageParser::noteExtension(const kyString& name, const kyString& value)
{
    // What the client needs of lines its field rules do not read.
    if (name.toLower() == "transfer-encoding" && value.toLower().contains(kyString("chunked")))
        m_chunked = true;
    else if (name.toLower() == "content-type")
        m_lastContentType = value;
}

kyParseResult kyHTTPMessageParser::parseExtensionHeader()
{
    // The common line in one step, with the results of the rule below.
    if (takeExtensionLine())
        return KY_PARSE_OK;
    const unsigned int start = m_reader.getTokenPos();
    if (parseToken_() != KY_PARSE_OK)
        return KY_PARSE_NO_MATCH;
    // Only the client side looks at the name. The server side takes its text
    // only when it has left the token history, for the error that gives.
    kyString name;
    if (m_policy.lenientHeaders || start < m_reader.getDroppedCount())
        name = textFrom(start);
    // A run of token characters without a colon is no header line; all of it is given back.
    if (!take(':')) {
        backTo(start);
        return KY_PARSE_NO_MATCH;
    }
    optionalLWS();
    const unsigned int valueStart = m_reader.getTokenPos();
    unsigned int valueEnd = valueStart;
    for (;;) {
        // Text and blanks in one run (the value ends after its last text
        // character); line breaks and other controls one by one below.
        const unsigned int runStart = m_reader.getTokenPos();
        unsigned int seen = 0;
        unsigned int lastText = 0;
        // Counts the characters of the run and remembers the place of the last one that is not
        // blank. For "abc" and two spaces, seen is 5 and lastText 3, so the value ends three
        // characters after the run's start.
        m_reader.readTokensWhile([&seen, &lastText](unsigned short c) {
            if (c == 32 || c == 9) {
                ++seen;
                return true;
            }
            if (httpIsCTL(c))
                return false;
            lastText = ++seen;
            return true;
        });
        // A run of blanks alone leaves the end where the last text put it.
        if (lastText)
            valueEnd = runStart + lastText;
        if (!m_reader.hasData())
            break;
        // A line break followed by a blank is white space inside the value, so the field goes on
        // in the next line, and the stored text then contains the break.
        if (parseLWS_() == KY_PARSE_OK)
            continue;
        const unsigned short c = peek();
        if (c == 13 || c == 10 || httpIsCTL(c))
            break;
        m_reader.getNextTokenFast();
        valueEnd = m_reader.getTokenPos();
    }
    if (m_policy.lenientHeaders) {
        kyString value;
        m_reader.getTokenText(valueStart, valueEnd - valueStart, value);
        noteExtension(name, value);
    }
    if (!takeCRLF())
        return fail("Missing CRLF in Extension:");
    return KY_PARSE_OK;
}

// ---------------------------------------------------------------------------
// Methods

kyParseResult kyHTTPMessageParser::parseMethod()
{
    static const kyString kMethods[] = {"OPTIONS", "GET", "HEAD", "POST", "PUT", "DELETE", "TRACE"};
    // Each name is followed by a check for a longer token, so the order of the list does not
    // matter.
    for (const kyString& method : kMethods)
        if (checkMethod(method))
            return KY_PARSE_OK;
    return parseExtensionMethod();
}

kyParseResult kyHTTPMessageParser::parseExtensionMethod()
{
    const unsigned int start = m_reader.getTokenPos();
    // A status line is never a method.
    const kyString error = m_reader.getError();
    // Tries to read a version in order to recognise a status line. On success everything is given
    // back, and the No Match lets parseMessage go on to the response.
    const kyParseResult probe = parseVersion();
    if (probe == KY_PARSE_OK) {
        backTo(start);
        return KY_PARSE_NO_MATCH;
    }
    // A text such as "HTTP/x" is no version either. The error the probe has set is replaced by the
    // earlier one, and the token is then read as a method.
    if (probe == KY_PARSE_ERROR) {
        backTo(start);
        m_reader.setError("%s", error);
    }
    if (parseToken_() != KY_PARSE_OK)
        return KY_PARSE_NO_MATCH;
    if (inPublicMode())
        addPublicMethod(textFrom(start));
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseMethodList()
{
    return parseCommaList(&kyHTTPMessageParser::parseMethod, "Missing 'Method' in MethodList");
}

kyParseResult kyHTTPMessageParser::parseCommaList(kyParseResult (kyHTTPMessageParser::*item)(), const char* missing)
{
    optionalLWS();
    kyParseResult result = (this->*item)();
    // No Match from the first item is handed on with its meaning left to the caller: Public and
    // Allow accept it as an empty list.
    if (result != KY_PARSE_OK)
        return result;
    for (;;) {
        // Blanks are only part of the list if a comma follows. Otherwise they are given back for
        // the caller, who expects blanks or the line's end there.
        const unsigned int save = m_reader.getTokenPos();
        optionalLWS();
        if (!take(',')) {
            backTo(save);
            return KY_PARSE_OK;
        }
        optionalLWS();
        result = (this->*item)();
        if (result == KY_PARSE_ERROR)
            return result;
        // After a comma an item has to come, so "GET," is an Error.
        if (result == KY_PARSE_NO_MATCH)
            return fail(missing);
    }
}

// ---------------------------------------------------------------------------
// Cache directives

kyParseResult kyHTTPMessageParser::parseCacheDirectiveList()
{
    return parseCommaList(&kyHTTPMessageParser::parseCacheDirective, "Missing Directive in CacheDirectiveList");
}

kyParseResult kyHTTPMessageParser::parseCacheDirective()
{
    kyParseResult result = parseCacheRequest();
    if (result != KY_PARSE_NO_MATCH)
        return result;
    result = parseCacheResponse();
    if (result != KY_PARSE_NO_MATCH)
        return result;
    return fail("Missing Cache Directive");
}

// Accepts "no-cache" alone or with a quoted list of field names, as in no-cache="A,B", and
// "must-revalidate". The names are checked but not kept.
kyParseResult kyHTTPMessageParser::parseCacheResponse()
{
    if (checkName("no-cache")) {
        const unsigned int save = m_reader.getTokenPos();
        optionalLWS();
        if (!take('=')) {
            backTo(save);
            return KY_PARSE_OK;
        }
        optionalLWS();
        if (!take('"'))
            return fail("Missing =\" in no-cache directive");
        // No Match is let through, so a pair of quotes with nothing between them is accepted.
        const kyParseResult result = parseFieldNameList();
        if (result == KY_PARSE_ERROR)
            return result;
        // The closing quote ends the list.
        take('"');
        return KY_PARSE_OK;
    }
    if (checkName("must-revalidate"))
        return KY_PARSE_OK;
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parseFieldNameList()
{
    return parseCommaList(&kyHTTPMessageParser::parseToken_, "Missing 'FieldName' in FieldNameList");
}

// ---------------------------------------------------------------------------
// URIs

kyParseResult kyHTTPMessageParser::parseAbsoluteURI()
{
    if (parseScheme_() != KY_PARSE_OK)
        return KY_PARSE_NO_MATCH;
    // The scheme's characters are consumed by now, which makes a missing colon an Error. What
    // follows the colon may be empty.
    if (!take(':'))
        return fail("Missing ':' in absolute URI");
    takeURIChars();
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseScheme_()
{
    if (m_policy.schemeStartsWithLetter && !httpIsAlpha(peek()))
        return KY_PARSE_NO_MATCH;
    if (parseScheme() != KY_PARSE_OK)
        return KY_PARSE_NO_MATCH;
    while (parseScheme() == KY_PARSE_OK) {
    }
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseScheme()
{
    if (!httpIsScheme(peek()))
        return KY_PARSE_NO_MATCH;
    m_reader.getNextTokenFast();
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseAbsPath()
{
    if (!take('/'))
        return KY_PARSE_NO_MATCH;
    // Several segments, then an optional query.
    parsePathSegments();
    // For "/a/b;c?d=1" the segments take "a/b;c", and the query takes "d=1".
    if (take('?'))
        takeURIChars();
    return KY_PARSE_OK;
}

void kyHTTPMessageParser::takeURIChars()
{
    // What repeated parseUChar or parseReserved take: unreserved and
    // reserved characters in runs, an escape through parseUChar.
    for (;;) {
        takeClass(kHttpClassUnreserved | kHttpClassReserved);
        // Any character outside both classes ends the URI; in a request line that is the space
        // before the version.
        if (peek() != '%')
            return;
        if (parseUChar() != KY_PARSE_OK && parseReserved() != KY_PARSE_OK)
            return;
    }
}

kyParseResult kyHTTPMessageParser::parseSegment()
{
    // A segment may be empty, so the rule answers OK in every case, and "//" is read as two
    // separators around nothing.
    parseParam();
    while (take(';'))
        parseParam();
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseParam()
{
    // Path characters in runs; an escape (or what is left of a broken one)
    // goes through parsePChar.
    for (;;) {
        takeClass(kHttpClassUnreserved | kHttpClassPathExtra);
        // Ends at the first character that is no path character, among them ';', '/' and '?', on
        // which the callers go on.
        if (peek() != '%' || parsePChar() != KY_PARSE_OK)
            return KY_PARSE_OK;
    }
}

kyParseResult kyHTTPMessageParser::parsePathSegments()
{
    parseSegment();
    while (take('/'))
        parseSegment();
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseAuthority()
{
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parsePChar()
{
    const kyParseResult result = parseUChar();
    if (result != KY_PARSE_NO_MATCH)
        return result;
    if (!httpIsOneOf(peek(), "$&+,:=@"))
        return KY_PARSE_NO_MATCH;
    m_reader.getNextTokenFast();
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseUChar()
{
    const kyParseResult result = parseUnreserved();
    if (result != KY_PARSE_NO_MATCH)
        return result;
    return parseEscape();
}

kyParseResult kyHTTPMessageParser::parseUnreserved()
{
    const unsigned short c = peek();
    // Needed because httpIsNational accepts the end marker's value.
    if (c == kHttpEnd)
        return KY_PARSE_NO_MATCH;
    if (httpIsAlpha(c) || httpIsDigit(c) || httpIsSafe(c) || httpIsExtra(c) || httpIsNational(c)) {
        m_reader.getNextTokenFast();
        return KY_PARSE_OK;
    }
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parseEscape()
{
    if (!take('%'))
        return KY_PARSE_NO_MATCH;
    // The percent sign stays consumed although the answer is No Match, so callers go on with the
    // character after it. In "GET /a%zz HTTP/1.1" the path ends before "zz", and the request line
    // then fails with "Missing space".
    if (!httpIsHex(peek())) {
        m_reader.setError("%s", kyString("Missing HEX char in escape"));
        return KY_PARSE_NO_MATCH;
    }
    m_reader.getNextTokenFast();
    if (!httpIsHex(peek())) {
        m_reader.setError("%s", kyString("Missing second HEX char in escape"));
        return KY_PARSE_NO_MATCH;
    }
    m_reader.getNextTokenFast();
    return KY_PARSE_OK;
}

// Builds a rule that takes exactly one character for which the test holds, with c as the peeked
// token. The end marker is refused first, since some tests would accept it.
#define KY_HTTP_CLASS_RULE(Rule, test)                                                                           \
    kyParseResult kyHTTPMessageParser::Rule()                                                                    \
    {                                                                                                            \
        const unsigned short c = peek();                                                                         \
        if (c == kHttpEnd || !(test))                                                                            \
            return KY_PARSE_NO_MATCH;                                                                            \
        m_reader.getNextTokenFast();                                                                                \
        return KY_PARSE_OK;                                                                                      \
    }

KY_HTTP_CLASS_RULE(parseSafe, httpIsSafe(c))
KY_HTTP_CLASS_RULE(parseExtra, httpIsExtra(c))
KY_HTTP_CLASS_RULE(parseReserved, httpIsReserved(c))
KY_HTTP_CLASS_RULE(parseUnsafe, httpIsUnsafe(c))
KY_HTTP_CLASS_RULE(parseNational, httpIsNational(c))
KY_HTTP_CLASS_RULE(parseToken, httpIsToken(c))
KY_HTTP_CLASS_RULE(parseTSpecials, httpIsSeparator(c))

#undef KY_HTTP_CLASS_RULE

// ---------------------------------------------------------------------------
// Hosts

kyParseResult kyHTTPMessageParser::parseTopLabel()
{
    if (!httpIsAlpha(peek()))
        return KY_PARSE_NO_MATCH;
    m_reader.getNextTokenFast();
    unsigned int dashes = 0;
    for (;;) {
        const unsigned short c = peek();
        if (httpIsAlpha(c) || httpIsDigit(c))
            dashes = 0;
        else if (c == '-')
            ++dashes;
        else
            break;
        m_reader.getNextTokenFast();
    }
    // A label must not end in a dash. The count holds only the dashes after the last letter or
    // digit, so "a-b" gives back none and "ab--" gives back two.
    if (dashes)
        m_reader.pushBackTokens(dashes);
    return KY_PARSE_OK;
}

// Works like parseTopLabel, but may start with a digit.
kyParseResult kyHTTPMessageParser::parseDomainLabel()
{
    const unsigned short first = peek();
    if (!httpIsAlpha(first) && !httpIsDigit(first))
        return KY_PARSE_NO_MATCH;
    m_reader.getNextTokenFast();
    unsigned int dashes = 0;
    for (;;) {
        const unsigned short c = peek();
        if (httpIsAlpha(c) || httpIsDigit(c))
            dashes = 0;
        else if (c == '-')
            ++dashes;
        else
            break;
        m_reader.getNextTokenFast();
    }
    if (dashes)
        m_reader.pushBackTokens(dashes);
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseHostName()
{
    const unsigned int start = m_reader.getTokenPos();
    bool previousTop = false;
    for (;;) {
        if (parseTopLabel() == KY_PARSE_OK) {
            if (!take('.'))
                return KY_PARSE_OK;
            // A dot with no label after it closes the name and stays consumed.
            const unsigned short next = peek();
            if (!httpIsAlpha(next) && !httpIsDigit(next))
                return KY_PARSE_OK;
            previousTop = true;
            continue;
        }
        if (parseDomainLabel() == KY_PARSE_OK) {
            if (take('.')) {
                previousTop = false;
                continue;
            }
            // The label before began with a letter, so this was a name and not a numeric address:
            // "a.1" is an Error here and is not tried as numbers.
            if (previousTop)
                return fail("Missing dot in host adress xx.");
        }
        backTo(start);
        return KY_PARSE_NO_MATCH;
    }
}

kyParseResult kyHTTPMessageParser::parseHost()
{
    const kyParseResult name = parseHostName();
    // An Error from the name rule is final; the numeric form is tried on No Match only.
    if (name != KY_PARSE_NO_MATCH)
        return name;
    static const char* const kMissingNumber[] = {"Missing number in host adress xx", "Missing number in host adress xx.xx",
                                                 "Missing number in host adress xx.xx.xx",
                                                 "Missing number in host adress xx.xx.xx.xx"};
    static const char* const kMissingDot[] = {"Missing dot in host address xx.", "Missing dot in host address xx.xx.",
                                              "Missing dot in host address xx.xx.xx."};
    for (int part = 0; part < 4; ++part) {
        if (parseDigit_() != KY_PARSE_OK)
            return fail(kMissingNumber[part]);
        // The fourth number has no dot after it. "10.0.0" fails at part 2 with the third text.
        // Since the numbers are the last form tried, a missing one is an Error and not a No Match.
        if (part < 3 && !take('.'))
            return fail(kMissingDot[part]);
    }
    return KY_PARSE_OK;
}

// ---------------------------------------------------------------------------
// Text, tokens, strings and comments

kyParseResult kyHTTPMessageParser::parseLWS()
{
    if (const unsigned char* bytes = windowChars(3)) {
        // Decided in the window; the history as reading the line break
        // and giving it back leaves it.
        if (bytes[0] == 13) {
            if (bytes[1] != 10 || (bytes[2] != 32 && bytes[2] != 9)) {
                m_reader.touchDirectText(bytes[1] != 10 ? 1 : 2);
                return KY_PARSE_NO_MATCH;
            }
            // Takes the line break alone; the blank known to follow it goes with the run below.
            m_reader.takeDirectText(2);
        } else if (bytes[0] != 32 && bytes[0] != 9) {
            return KY_PARSE_NO_MATCH;
        }
        takeClass(kHttpClassBlank);
        return KY_PARSE_OK;
    }
    unsigned short first;
    if (!peekToken(first) || (first != 13 && first != 32 && first != 9))
        return KY_PARSE_NO_MATCH;
    const unsigned int save = m_reader.getTokenPos();
    if (first == 13) {
        // A line break counts only when a blank follows it.
        takeCRLF();
        const unsigned short c = peek();
        // If takeCRLF took nothing, this is still the carriage return. A line break without a
        // blank after it ends the header line and has to be given back for the rule that closes
        // the line.
        if (c != 32 && c != 9) {
            backTo(save);
            return KY_PARSE_NO_MATCH;
        }
    }
    takeClass(kHttpClassBlank);
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseLWS_()
{
    if (parseLWS() != KY_PARSE_OK)
        return KY_PARSE_NO_MATCH;
    // After one run of blanks a folded line may follow, and after that another. Each OK has
    // consumed something, so the loop ends.
    while (parseLWS() == KY_PARSE_OK) {
    }
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseText()
{
    // White space goes first, because tab and carriage return are controls and would be refused
    // below.
    if (parseLWS_() == KY_PARSE_OK)
        return KY_PARSE_OK;
    const unsigned short c = peek();
    if (c == kHttpEnd || httpIsCTL(c))
        return KY_PARSE_NO_MATCH;
    m_reader.getNextTokenFast();
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseText_()
{
    if (parseText() != KY_PARSE_OK)
        return KY_PARSE_NO_MATCH;
    while (parseText() == KY_PARSE_OK) {
    }
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseCText()
{
    const unsigned short c = peek();
    // Parentheses are left for parseComment, which uses them to open and close.
    if (c == '(' || c == ')')
        return KY_PARSE_NO_MATCH;
    return parseText();
}

kyParseResult kyHTTPMessageParser::parseDQText()
{
    if (peek() == '"')
        return KY_PARSE_NO_MATCH;
    return parseText();
}

kyParseResult kyHTTPMessageParser::parseToken_()
{
    return takeClass(kHttpClassToken) ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parseTokenOrSP_()
{
    // Token characters and spaces as one run (the end marker's value, a
    // character of its own in 16-bit text, ends it as the end does).
    const unsigned int count = m_reader.readTokensWhile(
        [](unsigned short c) { return c == 32 || (httpClass(c) & kHttpClassToken) != 0; });
    return count ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parseDigit_()
{
    return takeClass(kHttpClassDigit) ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parseHEX_()
{
    return takeClass(kHttpClassHex) ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyHTTPMessageParser::parseDQString()
{
    if (!take('"'))
        return KY_PARSE_NO_MATCH;
    while (m_reader.hasData()) {
        const unsigned short c = peek();
        // The first quote after the opening one ends the string.
        if (c == '"')
            break;
        if (parseLWS_() == KY_PARSE_OK)
            continue;
        if (httpIsCTL(c))
            break;
        m_reader.getNextTokenFast();
    }
    // The loop can also stop at a control character or at the end of the input. The opening quote
    // is consumed by then, so a missing closing one is an Error.
    if (!take('"'))
        return fail("Unbalanced \" in string");
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseComment()
{
    if (!take('('))
        return KY_PARSE_NO_MATCH;
    while (m_reader.hasData()) {
        const unsigned short c = peek();
        if (c == '(' || c == ')') {
            // Serves both parentheses: an opening one starts a nested comment, and for a closing
            // one the call answers No Match with nothing consumed, which ends this level. In
            // "(a(b)c)" the inner call takes "(b)" and the loop goes on with 'c'.
            const kyParseResult nested = parseComment();
            if (nested == KY_PARSE_ERROR)
                return nested;
            if (nested == KY_PARSE_NO_MATCH)
                break;
            continue;
        }
        if (parseLWS_() == KY_PARSE_OK)
            continue;
        if (httpIsCTL(c))
            break;
        m_reader.getNextTokenFast();
    }
    if (!take(')'))
        return fail("Unbalanced () in comment");
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseProduct()
{
    if (parseTokenOrSP_() != KY_PARSE_OK)
        return KY_PARSE_NO_MATCH;
    // The version is optional, but after a slash it has to be there.
    if (take('/') && parseTokenOrSP_() != KY_PARSE_OK)
        return fail("Missing product version in Product/Version");
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseProductOrComment()
{
    const kyParseResult result = parseProduct();
    // The order is free of conflict: a comment starts with a parenthesis, which is a separator, so
    // parseProduct refuses it without reading.
    if (result != KY_PARSE_NO_MATCH)
        return result;
    return parseComment();
}

kyParseResult kyHTTPMessageParser::parseMediaType()
{
    const kyParseResult result = parseToken_();
    if (result != KY_PARSE_OK)
        return result;
    if (!take('/'))
        return fail("Missing '/' in MediaType");
    if (parseToken_() != KY_PARSE_OK)
        return fail("Missing subtype in MediaType");
    // Any number of parameters may follow, and each semicolon needs one after it.
    while (take(';')) {
        const kyParseResult parameter = parseParameter();
        if (parameter == KY_PARSE_ERROR)
            return parameter;
        if (parameter == KY_PARSE_NO_MATCH)
            return fail("Missing parameter in MediaType");
    }
    return KY_PARSE_OK;
}

kyParseResult kyHTTPMessageParser::parseParameter()
{
    if (parseToken_() != KY_PARSE_OK)
        return KY_PARSE_NO_MATCH;
    if (!take('='))
        return fail("Missing '=' in Attribute");
    // The value is a token or a quoted string, as in charset=utf-8 or charset="utf-8".
    if (parseToken_() == KY_PARSE_OK)
        return KY_PARSE_OK;
    const kyParseResult quoted = parseDQString();
    if (quoted != KY_PARSE_NO_MATCH)
        return quoted;
    // No Match from the string rule means that there was no quote either. Name and equals sign are
    // consumed, so this has to be an Error.
    return fail("Missing value in Attribute=");
}
