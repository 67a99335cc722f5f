#include "kySerializeLex.h"

#include "kyDynamicType.h"
#include "kyError.h"
#include "kyMessage.h"
#include "implementation/kyHexDigits.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

/// Character class bits of getEncoding.
enum : unsigned short {
    CLASS_WHITE = 1,
    CLASS_BINARY = 2,
    CLASS_OCTAL = 4,
    CLASS_HEX = 8,
    CLASS_LETTER = 16,
    CLASS_DIGIT = 32,
    CLASS_ID_START = 64,
    CLASS_ID_PART = 128,
    CLASS_LOWER_HEX = 256,
    CLASS_UPPER_HEX = 512,
    /// Every character from 128 up.
    CLASS_HIGH = CLASS_LETTER | CLASS_ID_START | CLASS_ID_PART,
};

/// A budget no input reaches: the lexer counts bytes without a limit.
constexpr long long NO_BUDGET = 1LL << 62;

/// Adapter flag: the 16-bit text of the adapter is big-endian.
constexpr unsigned long long ADAPTER_FLAG_BIG_ENDIAN = 0x4;

struct ClassTables
{
    unsigned short normal[128];
    unsigned short plain[128];
};

constexpr ClassTables makeClassTables()
{
    ClassTables t{};
    for (unsigned int c = 0; c < 128; ++c) {
        unsigned short m = 0;
        if (c == 9 || c == 10 || c == 13 || c == 32)
            m |= CLASS_WHITE;
        if (c == '0' || c == '1')
            m |= CLASS_BINARY;
        if (c >= '0' && c <= '7')
            m |= CLASS_OCTAL;
        if (c >= '0' && c <= '9')
            m |= CLASS_HEX | CLASS_DIGIT;
        if (c >= 'a' && c <= 'f')
            m |= CLASS_HEX | CLASS_LOWER_HEX;
        if (c >= 'A' && c <= 'F')
            m |= CLASS_HEX | CLASS_UPPER_HEX;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter)
            m |= CLASS_LETTER | CLASS_ID_START | CLASS_ID_PART;
        unsigned short p = m;
        if (c == '_')
            m |= CLASS_ID_START | CLASS_ID_PART;
        if (c >= '0' && c <= '9')
            m |= CLASS_ID_PART;
        t.normal[c] = m;
        t.plain[c] = p;
    }
    return t;
}

constexpr ClassTables s_classes = makeClassTables();

/// The digit's value, or 16 when c is not a hexadecimal digit.
inline unsigned int hexValue(char16_t c)
{
    const int value = kyHexDigitValue(c);
    return value < 0 ? 16u : static_cast<unsigned int>(value);
}

inline bool isDigit(char16_t c)
{
    return c >= '0' && c <= '9';
}

/// UTF-8 bytes of a 16-bit character (1 to 3).
inline unsigned int utf8Size(char16_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
}

/// Writes the UTF-8 form of c (1 to 3 bytes) and returns its size.
inline unsigned int utf8Encode(unsigned char* out, char16_t c)
{
    if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
}

void utfWarning(int code)
{
    kyMessage::message(KY_MESSAGE_WARNING, "Utf lex encoding on faulty data set at line %d", code);
}

/// Grows a buffer to at least twice its size (at least minimum elements).
template <class T>
void growBuffer(T*& data, unsigned int size, unsigned int& capacity, unsigned int minimum)
{
    unsigned long long wanted = capacity ? static_cast<unsigned long long>(capacity) * 2 : minimum;
    if (wanted > 0xFFFFFFFFull) {
        if (capacity == 0xFFFFFFFFu)
            throwFatalTemplateError("kySerializeLex token too large");
        wanted = 0xFFFFFFFFull;
    }
    T* grown = new T[static_cast<unsigned int>(wanted)];
    if (size)
        std::memcpy(grown, data, size * sizeof(T));
    delete[] data;
    data = grown;
    capacity = static_cast<unsigned int>(wanted);
}

/// Scanner states of read().
enum LexState : unsigned char {
    S_START,
    S_IDENTIFIER,
    S_INTEGER,
    S_PLUS,
    S_MINUS,
    S_ZERO,
    S_HEX,
    S_FRACTION,
    S_EXPONENT,
    S_EXPONENT_PLUS,
    S_EXPONENT_MINUS,
    S_EXPONENT_DIGITS,
    S_STRING,
    S_STRING_ESCAPE,
    S_SINGLE,
    S_SINGLE_ESCAPE,
    S_SET,
    S_SET_ESCAPE,
    S_SLASH,
    S_LINE_COMMENT,
    S_BLOCK_COMMENT,
    S_BLOCK_STAR,
    S_WHITE,
};

/// Encodings of the scanned characters (m_scanEncoding).
enum ScanEncoding : unsigned char { SCAN_PLAIN = 0, SCAN_WIDE_LITTLE = 1, SCAN_WIDE_BIG = 2, SCAN_UTF8 = 3 };

/// Bytes of a character in an encoding.
inline unsigned int encodedSize(char16_t c, unsigned char encoding)
{
    return encoding == SCAN_PLAIN ? 1 : encoding == SCAN_UTF8 ? utf8Size(c) : 2;
}

/// Whether the characters hold only ASCII (so a kyString takes them byte for byte).
inline bool isAscii(const char16_t* text, unsigned int count)
{
    unsigned int bits = 0;
    for (unsigned int i = 0; i < count; ++i)
        bits |= text[i];
    return bits < 0x80;
}

} // namespace

// --- Construction --------------------------------------------------------------------

kySerializeLex::kySerializeLex(unsigned char detectUnicodeMark, unsigned char detectUtf8Mark)
    : m_type(KY_LEX_NONE),
      m_valueKind(kyLexTokenData::VALUE_EMPTY),
      m_textReady(false),
      m_textInScan(false),
      m_number(0),
      m_int64(0),
      m_scanData(m_scanInline),
      m_scanSize(0),
      m_scanCapacity(SCAN_INLINE),
      m_scanEncoding(SCAN_PLAIN),
      m_textData(nullptr),
      m_textSize(0),
      m_textCapacity(0),
      m_textOffset(0),
      m_decimalPoint('.'),
      m_options(OPTION_SLASH_COMMENT | OPTION_BLOCK_COMMENT | OPTION_ESCAPE),
      m_encoding(ENCODING_BIG_ENDIAN | ENCODING_PENDING),
      m_budget(NO_BUDGET)
{
    if (detectUnicodeMark)
        m_options |= OPTION_DETECT_UNICODE;
    if (detectUtf8Mark)
        m_options |= OPTION_DETECT_UTF8;
}

kySerializeLex::kySerializeLex(const kySerializeLex& other)
    : kySerializeData(other),
      m_type(other.m_type),
      m_valueKind(other.m_valueKind),
      m_textReady(false),
      m_textInScan(false),
      m_number(other.m_number),
      m_int64(other.m_int64),
      m_scanData(m_scanInline),
      m_scanSize(0),
      m_scanCapacity(SCAN_INLINE),
      m_scanEncoding(other.m_scanEncoding),
      m_textData(nullptr),
      m_textSize(0),
      m_textCapacity(0),
      m_textOffset(0),
      m_decimalPoint(other.m_decimalPoint),
      m_options(other.m_options),
      m_encoding(other.m_encoding),
      m_budget(other.m_budget)
{
    copyScanned(other);
    // The text is taken as a kyString, wherever the other keeps it.
    if (m_valueKind == kyLexTokenData::VALUE_TEXT) {
        m_text = other.getText();
        m_textReady = true;
    }
}

kySerializeLex& kySerializeLex::operator=(const kySerializeLex& other)
{
    if (this != &other) {
        if (other.m_valueKind == kyLexTokenData::VALUE_TEXT)
            m_text = other.getText();
        copyScanned(other);
        m_scanEncoding = other.m_scanEncoding;
        m_textSize = 0;
        m_textOffset = 0;
        m_textInScan = false;
        m_textReady = other.m_valueKind == kyLexTokenData::VALUE_TEXT;
        m_type = other.m_type;
        m_valueKind = other.m_valueKind;
        m_number = other.m_number;
        m_int64 = other.m_int64;
        m_decimalPoint = other.m_decimalPoint;
        m_options = other.m_options;
        m_encoding = other.m_encoding;
        m_budget = other.m_budget;
    }
    return *this;
}

kySerializeLex::~kySerializeLex()
{
    if (m_scanData != m_scanInline)
        delete[] m_scanData;
    delete[] m_textData;
}

void kySerializeLex::copyScanned(const kySerializeLex& other)
{
    m_scanSize = 0;
    while (m_scanCapacity < other.m_scanSize)
        growScan();
    if (other.m_scanSize)
        std::memcpy(m_scanData, other.m_scanData, other.m_scanSize * sizeof(char16_t));
    m_scanSize = other.m_scanSize;
}

void kySerializeLex::growScan()
{
    // The first characters of every token live in the lexer itself, so that
    // short tokens (a number converted from a text) allocate nothing.
    if (m_scanData == m_scanInline) {
        char16_t* grown = new char16_t[SCAN_INLINE * 4];
        std::memcpy(grown, m_scanInline, m_scanSize * sizeof(char16_t));
        m_scanData = grown;
        m_scanCapacity = SCAN_INLINE * 4;
        return;
    }
    growBuffer(m_scanData, m_scanSize, m_scanCapacity, 64);
}

void kySerializeLex::growText()
{
    growBuffer(m_textData, m_textSize, m_textCapacity, 64);
}

// --- Encoding ------------------------------------------------------------------------

void kySerializeLex::useUnicode(unsigned char on, unsigned char bigEndian)
{
    if (on) {
        m_encoding = static_cast<unsigned char>((m_encoding | ENCODING_WIDE) & ~ENCODING_UTF8);
        if (bigEndian)
            m_encoding |= ENCODING_BIG_ENDIAN;
        else
            m_encoding &= static_cast<unsigned char>(~ENCODING_BIG_ENDIAN);
    } else {
        m_encoding &= static_cast<unsigned char>(~ENCODING_WIDE);
    }
}

void kySerializeLex::useUtf8(unsigned char on)
{
    if (on)
        m_encoding = static_cast<unsigned char>((m_encoding | ENCODING_UTF8) & ~ENCODING_WIDE);
    else
        m_encoding &= static_cast<unsigned char>(~ENCODING_UTF8);
}

unsigned int kySerializeLex::getEncoding(unsigned short character) const
{
    if (character >= 128)
        return CLASS_HIGH;
    return (m_options & OPTION_PLAIN_IDENTIFIER) ? s_classes.plain[character] : s_classes.normal[character];
}

void kySerializeLex::detectByteOrderMark(kySerializeAdapter* adapter)
{
    m_encoding &= static_cast<unsigned char>(~ENCODING_PENDING);
    if (!adapter)
        return;
    const unsigned long long flags = adapter->getAdapterFlags();
    if (flags & KY_ADAPTER_FLAG_WIDE_TEXT) {
        useUnicode(1, (flags & ADAPTER_FLAG_BIG_ENDIAN) ? 1 : 0);
    } else if ((m_options & OPTION_DETECT_UNICODE) && adapter->length() >= 2) {
        const unsigned char first = adapter->read();
        const unsigned char second = adapter->read();
        const unsigned int mark = (first << 8) | second;
        if (mark == 0xFFFE) {
            useUnicode(1, 0);
            adapter->setAdapterFlags(flags | KY_ADAPTER_FLAG_WIDE_TEXT);
            m_budget -= 2;
        } else if (mark == 0xFEFF) {
            useUnicode(1, 1);
            adapter->setAdapterFlags(flags | KY_ADAPTER_FLAG_WIDE_TEXT | ADAPTER_FLAG_BIG_ENDIAN);
            m_budget -= 2;
        } else {
            adapter->pushBack(second);
            adapter->pushBack(first);
        }
    }
    if (!(m_encoding & ENCODING_WIDE) && (m_options & OPTION_DETECT_UTF8) && adapter->length() >= 3) {
        unsigned char bytes[3];
        bytes[0] = adapter->read();
        bytes[1] = adapter->read();
        bytes[2] = adapter->read();
        if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
            useUtf8(1);
            m_budget -= 3;
        } else {
            adapter->pushBack(bytes[2]);
            adapter->pushBack(bytes[1]);
            adapter->pushBack(bytes[0]);
        }
    }
}

// --- Characters ----------------------------------------------------------------------

char16_t kySerializeLex::decodeUtf8(kySerializeAdapter* adapter, unsigned char lead, unsigned int& bytes)
{
    if (lead < 0xC0) {
        bytes = 0;
        utfWarning(311);
        return 0;
    }
    if (lead < 0xE0) {
        const unsigned char c = adapter->read();
        bytes = 1;
        if ((c & 0xC0) == 0x80)
            return static_cast<char16_t>(((lead & 0x1F) << 6) | (c & 0x3F));
        utfWarning(322);
        return 0;
    }
    if (lead < 0xF0) {
        const unsigned char c = adapter->read();
        const unsigned char d = adapter->read();
        bytes = 2;
        if ((c & 0xC0) == 0x80 && (d & 0xC0) == 0x80)
            return static_cast<char16_t>(((lead & 0x0F) << 12) | ((c & 0x3F) << 6) | (d & 0x3F));
        utfWarning(335);
        return 0;
    }
    if (m_options & OPTION_SURROGATE_PAIRS)
        return decodeUtf8Supplementary(adapter, lead, bytes);
    // A four-byte sequence does not fit in 16 bits: its first three bytes give
    // one 0 character, the last stays in the input.
    adapter->read();
    adapter->read();
    bytes = 2;
    utfWarning(341);
    return 0;
}

char16_t kySerializeLex::decodeUtf8Supplementary(kySerializeAdapter* adapter, unsigned char lead, unsigned int& bytes)
{
    // A faulty sequence gives one 0 character and ends at the first byte that
    // does not continue it, which stays in the input: markup after a broken
    // sequence is never swallowed.
    bytes = 0;
    unsigned int codePoint = lead & 0x07u;
    if (lead <= 0xF4) {
        while (bytes < 3 && adapter->hasData(1)) {
            const unsigned char c = adapter->read();
            if ((c & 0xC0) != 0x80) {
                adapter->pushBack(c);
                break;
            }
            codePoint = (codePoint << 6) | (c & 0x3Fu);
            ++bytes;
        }
    }
    if (bytes < 3 || codePoint < 0x10000 || codePoint > 0x10FFFF) {
        utfWarning(350);
        return 0;
    }
    const char16_t high = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    const char16_t low = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    // The low unit waits in the adapter as its three-byte form; reading it
    // again counts its bytes, so the four bytes are counted once.
    putBack(adapter, low, SCAN_UTF8);
    bytes = 0;
    return high;
}

char16_t kySerializeLex::getLexTokenSlow(kySerializeAdapter* adapter)
{
    if (m_encoding & ENCODING_PENDING)
        detectByteOrderMark(adapter);
    if (m_encoding & ENCODING_WIDE) {
        unsigned char pair[2];
        if (adapter->read(pair, 2) < 2) {
            const kyString text = kyString::formatString("Failed to read kySerializeBinary (%d) bytes", 2);
            adapter->setError(text);
            throwFatalTemplateError(text.getString());
        }
        m_budget -= 2;
        if (m_encoding & ENCODING_BIG_ENDIAN)
            return static_cast<char16_t>((pair[0] << 8) | pair[1]);
        return static_cast<char16_t>((pair[1] << 8) | pair[0]);
    }
    const unsigned char lead = adapter->read();
    m_budget -= 1;
    if (!(m_encoding & ENCODING_UTF8) || lead < 0x80)
        return lead;
    unsigned int bytes = 0;
    const char16_t character = decodeUtf8(adapter, lead, bytes);
    m_budget -= bytes;
    return character;
}

unsigned int kySerializeLex::putBack(kySerializeAdapter* adapter, char16_t character, unsigned char encoding)
{
    switch (encoding) {
    case SCAN_WIDE_LITTLE:
        // The byte read second goes back first.
        adapter->pushBack(static_cast<unsigned char>(character >> 8));
        adapter->pushBack(static_cast<unsigned char>(character & 0xFF));
        return 2;
    case SCAN_WIDE_BIG:
        adapter->pushBack(static_cast<unsigned char>(character & 0xFF));
        adapter->pushBack(static_cast<unsigned char>(character >> 8));
        return 2;
    case SCAN_UTF8:
        if (character >= 0x80) {
            unsigned char bytes[3];
            const unsigned int n = utf8Encode(bytes, character);
            for (unsigned int i = n; i > 0; --i)
                adapter->pushBack(bytes[i - 1]);
            return n;
        }
        [[fallthrough]];
    default:
        adapter->pushBack(static_cast<unsigned char>(character & 0xFF));
        return 1;
    }
}

namespace {

inline unsigned char currentEncoding(unsigned char encodingFlags)
{
    // Flags of the lexer: 0x1 wide, 0x2 big-endian, 0x8 UTF-8.
    if (encodingFlags & 0x1)
        return (encodingFlags & 0x2) ? SCAN_WIDE_BIG : SCAN_WIDE_LITTLE;
    return (encodingFlags & 0x8) ? SCAN_UTF8 : SCAN_PLAIN;
}

} // namespace

void kySerializeLex::pushBack(kySerializeAdapter* adapter, char16_t character)
{
    m_budget += putBack(adapter, character, currentEncoding(m_encoding));
}

// --- Scanned bytes -------------------------------------------------------------------

void kySerializeLex::keepText()
{
    if (m_textInScan && !m_textReady)
        getText();
    m_textInScan = false;
}

void kySerializeLex::qPush(unsigned short character)
{
    keepText();
    if (m_scanSize == 0)
        m_scanEncoding = currentEncoding(m_encoding);
    if (m_scanSize == m_scanCapacity)
        growScan();
    m_scanData[m_scanSize++] = character;
}

unsigned int kySerializeLex::unreadCharacter(kySerializeAdapter* adapter)
{
    if (m_scanSize == 0)
        throwFatalTemplateError("kyQueue:pop out of data");
    return putBack(adapter, m_scanData[--m_scanSize], m_scanEncoding);
}

void kySerializeLex::qPushBack(kySerializeAdapter* adapter)
{
    m_budget += unreadCharacter(adapter);
}

void kySerializeLex::pushBack(kySerializeAdapter* adapter)
{
    if (m_scanSize == 0)
        return;
    unsigned long long bytes = 0;
    for (unsigned int i = m_scanSize; i > 0; --i)
        bytes += encodedSize(m_scanData[i - 1], m_scanEncoding);
    if (bytes > 1)
        adapter->allocPushBack(static_cast<unsigned int>(bytes));
    // Newest first, so that the bytes are read again in their order. The
    // characters stay in the buffer (a text taken from them stays valid).
    for (unsigned int i = m_scanSize; i > 0; --i)
        putBack(adapter, m_scanData[i - 1], m_scanEncoding);
    m_budget += static_cast<long long>(bytes);
    m_scanSize = 0;
}

unsigned int kySerializeLex::getScannedSize() const
{
    if (m_scanEncoding == SCAN_PLAIN)
        return m_scanSize;
    if (m_scanEncoding != SCAN_UTF8)
        return m_scanSize * 2;
    unsigned int bytes = 0;
    for (unsigned int i = 0; i < m_scanSize; ++i)
        bytes += utf8Size(m_scanData[i]);
    return bytes;
}

// --- The current token ---------------------------------------------------------------

unsigned int kySerializeLex::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    return 0;
}

double kySerializeLex::getNumber() const
{
    if (m_valueKind == kyLexTokenData::VALUE_NUMBER)
        return m_number;
    if (m_valueKind == kyLexTokenData::VALUE_INT64)
        return static_cast<double>(m_int64);
    return 0.0;
}

long long kySerializeLex::getInt64() const
{
    if (m_valueKind == kyLexTokenData::VALUE_INT64)
        return m_int64;
    if (m_valueKind == kyLexTokenData::VALUE_NUMBER)
        return kyArgument::truncateToInt64(m_number);
    return 0;
}

kyString kySerializeLex::getText() const
{
    if (m_valueKind != kyLexTokenData::VALUE_TEXT)
        return kyString();
    if (!m_textReady) {
        // The length was checked when the token was finished. Pure ASCII
        // text is copied byte for byte; other text is encoded as UTF-8.
        const char16_t* text = m_textInScan ? m_scanData + m_textOffset : m_textData;
        const unsigned int count = m_textSize;
        m_text = kyString(text, static_cast<unsigned short>(count), isAscii(text, count) ? 1 : 0);
        m_textReady = true;
    }
    return m_text;
}

kyDynamicType kySerializeLex::getData() const
{
    switch (m_valueKind) {
    case kyLexTokenData::VALUE_NUMBER:
        return kyDynamicType(m_number);
    case kyLexTokenData::VALUE_INT64:
        return kyDynamicTypeInt64(m_int64);
    case kyLexTokenData::VALUE_TEXT:
        return kyDynamicType(getText());
    default:
        return kyDynamicType();
    }
}

kyLexTokenData kySerializeLex::getTokenData() const
{
    switch (m_valueKind) {
    case kyLexTokenData::VALUE_NUMBER:
        return kyLexTokenData(m_type, m_number);
    case kyLexTokenData::VALUE_INT64:
        return kyLexTokenData(m_type, m_int64);
    case kyLexTokenData::VALUE_TEXT:
        return kyLexTokenData(m_type, getText());
    default:
        return kyLexTokenData();
    }
}

kyString kySerializeLex::getScannedBuffer() const
{
    unsigned int count = m_scanSize;
    if (count == 0)
        return kyString();
    if (m_scanEncoding == SCAN_PLAIN || m_scanEncoding == SCAN_UTF8) {
        // The bytes up to the first zero byte; only the character 0 has one.
        for (unsigned int i = 0; i < count; ++i) {
            if (m_scanData[i] == 0) {
                count = i;
                break;
            }
        }
    }
    if (count > kyString::MAX_LENGTH)
        count = kyString::MAX_LENGTH;
    // 8-bit: each character is its byte; UTF-8 and 16-bit: the characters as UTF-8.
    return kyString(m_scanData, static_cast<unsigned short>(count), m_scanEncoding == SCAN_PLAIN ? 1 : 0);
}

// --- Token results -------------------------------------------------------------------

void kySerializeLex::finishNumber(kyLexDataType type, double value)
{
    m_type = type;
    m_valueKind = kyLexTokenData::VALUE_NUMBER;
    m_number = value;
}

void kySerializeLex::finishScannedText(kyLexDataType type, unsigned int offset, unsigned int length)
{
    m_textInScan = true;
    m_textOffset = offset;
    m_textSize = length;
    finishText(type);
}

void kySerializeLex::finishText(kyLexDataType type)
{
    // A kyString holds at most 65,535 bytes; a longer text would be cut, so
    // the token is reported as malformed instead.
    const char16_t* text = m_textInScan ? m_scanData + m_textOffset : m_textData;
    unsigned long long bytes = m_textSize;
    if (static_cast<unsigned long long>(m_textSize) * 3 > kyString::MAX_LENGTH && !isAscii(text, m_textSize)) {
        bytes = 0;
        for (unsigned int i = 0; i < m_textSize; ++i)
            bytes += utf8Size(text[i]);
    }
    if (bytes > kyString::MAX_LENGTH) {
        m_textInScan = false;
        finishNumber(KY_LEX_ERROR, KY_LEX_ERROR_TEXT_LENGTH);
        return;
    }
    m_type = type;
    m_valueKind = kyLexTokenData::VALUE_TEXT;
    m_textReady = false;
}

void kySerializeLex::finishInteger(unsigned long long accumulator, int sign, bool overflow, bool hexadecimal)
{
    constexpr unsigned long long maxPositive = 0x7FFFFFFFFFFFFFFFull;
    constexpr unsigned long long maxNegative = 0x8000000000000000ull;
    if (!overflow && accumulator <= 0xFFFFFFFFull) {
        finishNumber(KY_LEX_INTEGER, static_cast<double>(static_cast<long long>(accumulator) * sign));
        return;
    }
    // A hexadecimal number is a 64-bit pattern: up to 16 digits are taken as
    // they are. A decimal number must fit in the signed 64-bit range.
    const bool fits = !overflow && (sign < 0 ? accumulator <= maxNegative : (hexadecimal || accumulator <= maxPositive));
    if (!fits) {
        finishNumber(KY_LEX_ERROR, KY_LEX_ERROR_NUMBER_RANGE);
        return;
    }
    m_type = KY_LEX_LONG_INTEGER;
    m_valueKind = kyLexTokenData::VALUE_INT64;
    m_int64 = static_cast<long long>(sign < 0 ? 0ull - accumulator : accumulator);
}

void kySerializeLex::finishReal()
{
    // The scanned characters are the number: sign, digits, decimal point,
    // digits, exponent. As ASCII text with "." as the point they convert
    // correctly rounded.
    char small[128];
    char* ascii = m_scanSize <= sizeof(small) ? small : new char[m_scanSize];
    unsigned int size = 0;
    for (unsigned int i = 0; i < m_scanSize; ++i) {
        const char16_t c = m_scanData[i];
        if (c >= '0' && c <= '9')
            ascii[size++] = static_cast<char>(c);
        else if (c == '-')
            ascii[size++] = '-';
        else if (c == 'e' || c == 'E')
            ascii[size++] = 'e';
        else if (c != '+')
            ascii[size++] = '.';
    }
    const char* first = ascii;
    const char* last = ascii + size;
    double value = 0;
    const std::from_chars_result result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond the double range: infinity for a huge magnitude, zero for a
        // tiny one, with the sign of the number (as strtod gives them).
        const bool negative = size && ascii[0] == '-';
        const char* p = first + (negative ? 1 : 0);
        long long magnitude = 0;   // decimal exponent of the leading digit, plus one
        bool significant = false;
        bool inFraction = false;
        long long fractionZeros = 0;
        for (; p < last && *p != 'e'; ++p) {
            if (*p == '.') {
                inFraction = true;
            } else if (!significant && *p == '0') {
                if (inFraction)
                    ++fractionZeros;
            } else if (!significant) {
                significant = true;
                magnitude = inFraction ? -fractionZeros : 1;
            } else if (!inFraction) {
                ++magnitude;
            }
        }
        long long exponent = 0;
        if (p < last && *p == 'e') {
            ++p;
            const bool negativeExponent = p < last && *p == '-';
            if (negativeExponent)
                ++p;
            for (; p < last; ++p) {
                if (exponent < 1000000000000LL)
                    exponent = exponent * 10 + (*p - '0');
            }
            if (negativeExponent)
                exponent = -exponent;
        }
        value = magnitude + exponent > 0 ? HUGE_VAL : 0.0;
        if (negative)
            value = -value;
    }
    if (ascii != small)
        delete[] ascii;
    finishNumber(KY_LEX_REAL, value);
}

// --- Scanning ------------------------------------------------------------------------

// The scanner keeps its buffers and counters in locals while it runs, and
// writes them back (store) before any out-of-line call that uses them.
#define KY_LEX_INLINE __attribute__((always_inline))

void kySerializeLex::read(kySerializeAdapter* adapter)
{
    m_scanSize = 0;
    m_textSize = 0;
    m_textInScan = false;
    m_type = KY_LEX_NONE;
    m_valueKind = kyLexTokenData::VALUE_EMPTY;
    m_textReady = false;
    if (!adapter || m_budget <= 0)
        return;
    if (m_encoding & ENCODING_PENDING)
        detectByteOrderMark(adapter);
    m_scanEncoding = currentEncoding(m_encoding);
    switch (m_scanEncoding) {
    case SCAN_PLAIN:
        scanToken<SCAN_PLAIN>(adapter);
        break;
    case SCAN_WIDE_LITTLE:
        scanToken<SCAN_WIDE_LITTLE>(adapter);
        break;
    case SCAN_WIDE_BIG:
        scanToken<SCAN_WIDE_BIG>(adapter);
        break;
    default:
        scanToken<SCAN_UTF8>(adapter);
        break;
    }
}

template <unsigned char MODE>
void kySerializeLex::scanToken(kySerializeAdapter* adapter)
{
    constexpr bool wide = MODE == SCAN_WIDE_LITTLE || MODE == SCAN_WIDE_BIG;
    constexpr long long size = wide ? 2 : 1;
    const unsigned short* const classes = (m_options & OPTION_PLAIN_IDENTIFIER) ? s_classes.plain : s_classes.normal;
    const unsigned short options = m_options;
    const bool escape = (options & OPTION_ESCAPE) != 0;
    const char16_t decimalPoint = m_decimalPoint;
    const long long budget = m_budget;

    char16_t* scan = m_scanData;
    unsigned int scanSize = 0;
    unsigned int scanCapacity = m_scanCapacity;
    char16_t* text = m_textData;
    unsigned int textSize = 0;
    unsigned int textCapacity = m_textCapacity;
    // The scan position up to which characters may be read without asking:
    // the data known to be there, the budget and the room in the buffer all
    // reach at least that far. UTF-8 characters of several bytes pull it in.
    unsigned int limit = 0;
    // Bytes of the scanned UTF-8 characters beyond one each.
    unsigned long long extraBytes = 0;

    auto store = [&]() KY_LEX_INLINE {
        m_scanSize = scanSize;
        if (!m_textInScan)
            m_textSize = textSize;
    };
    auto load = [&]() KY_LEX_INLINE {
        scan = m_scanData;
        scanSize = m_scanSize;
        scanCapacity = m_scanCapacity;
        text = m_textData;
        textCapacity = m_textCapacity;
    };
    auto consumed = [&]() KY_LEX_INLINE -> long long {
        return static_cast<long long>(scanSize) * size + static_cast<long long>(extraBytes);
    };
    auto addText = [&](char16_t character) KY_LEX_INLINE {
        if (textSize == textCapacity) {
            store();
            growText();
            load();
        }
        text[textSize++] = character;
    };
    // Moves the limit on; false at the end of the data (fewer bytes than a
    // character) or when the budget is used up.
    auto refill = [&]() -> bool {
        const long long left = budget - consumed();
        if (left <= 0)
            return false;
        const long long available = adapter->length();
        if (available < size)
            return false;
        if (scanSize == scanCapacity) {
            store();
            growScan();
            load();
        }
        long long room = available / size;
        const long long budgetRoom = (left + size - 1) / size;
        if (budgetRoom < room)
            room = budgetRoom;
        if (scanCapacity - scanSize < room)
            room = scanCapacity - scanSize;
        limit = scanSize + static_cast<unsigned int>(room);
        return true;
    };
    // The next character of the token, appended to the scanned characters.
    auto fetch = [&](char16_t& character) KY_LEX_INLINE -> bool {
        if (scanSize >= limit && !refill())
            return false;
        if constexpr (MODE == SCAN_PLAIN) {
            character = adapter->read();
        } else if constexpr (wide) {
            const unsigned char first = adapter->read();
            const unsigned char second = adapter->read();
            character = static_cast<char16_t>(MODE == SCAN_WIDE_BIG ? (first << 8) | second : (second << 8) | first);
        } else {
            const unsigned char lead = adapter->read();
            character = lead;
            if (lead >= 0x80) {
                unsigned int bytes = 0;
                character = decodeUtf8(adapter, lead, bytes);
                // The re-encoded character is what counts (and goes back).
                const unsigned int extra = utf8Size(character) - 1;
                extraBytes += extra;
                limit = limit > scanSize + bytes ? limit - bytes : scanSize + 1;
                // Bytes read beyond the re-encoded form are gone for good.
                if (bytes > extra)
                    extraBytes += bytes - extra;
            }
        }
        scan[scanSize++] = character;
        return true;
    };
    // Gives the last character back: the next fetch (or the next read) sees it again.
    auto unread = [&]() KY_LEX_INLINE {
        const char16_t character = scan[--scanSize];
        if constexpr (MODE == SCAN_PLAIN) {
            adapter->pushBack(static_cast<unsigned char>(character));
        } else if constexpr (wide) {
            // The byte read second goes back first.
            const unsigned char high = static_cast<unsigned char>(character >> 8);
            const unsigned char low = static_cast<unsigned char>(character & 0xFF);
            adapter->pushBack(MODE == SCAN_WIDE_BIG ? low : high);
            adapter->pushBack(MODE == SCAN_WIDE_BIG ? high : low);
        } else {
            if (character < 0x80) {
                adapter->pushBack(static_cast<unsigned char>(character));
            } else {
                const unsigned int extra = putBack(adapter, character, MODE) - 1;
                extraBytes -= extra;
                limit = scanSize; // ask again before the next character
            }
        }
    };
    auto classOf = [classes](char16_t character) KY_LEX_INLINE -> unsigned int {
        return character < 128 ? classes[character] : static_cast<unsigned int>(CLASS_HIGH);
    };
    auto isDecimalPoint = [decimalPoint](char16_t character) KY_LEX_INLINE {
        return character == decimalPoint ||
               (decimalPoint == DECIMAL_POINT_OR_COMMA && (character == '.' || character == ','));
    };
    // A character of a string, single-quoted string or set. Without escape
    // translation the text keeps the escaped form of control characters.
    auto addTextCharacter = [&](char16_t character) KY_LEX_INLINE {
        if (!escape && character <= 13) {
            static const char letters[14] = {'0', 0, 0, 0, 0, 0, 0, 'a', 'b', 't', 'n', 'v', 'f', 'r'};
            if (letters[character]) {
                addText('\\');
                addText(static_cast<char16_t>(letters[character]));
                return;
            }
        }
        addText(character);
    };
    // The character after a backslash.
    auto addEscape = [&](char16_t character) KY_LEX_INLINE {
        if (!escape) {
            addText('\\');
            addText(character);
            return;
        }
        switch (character) {
        case '0': character = 0; break;
        case 'a': character = 7; break;
        case 'b': character = 8; break;
        case 'f': character = 12; break;
        case 'n': character = 10; break;
        case 'r': character = 13; break;
        case 't': character = 9; break;
        case 'v': character = 11; break;
        default: break; // quotes, "?", backslash and every other character stand for themselves
        }
        addText(character);
    };

    LexState state = S_START;
    unsigned long long accumulator = 0;
    int sign = 1;
    bool overflow = false;
    unsigned int digits = 0; // digits added to the accumulator in the integer state
    char16_t c = 0;

    for (;;) {
        if (!fetch(c))
            break;
        switch (state) {
        case S_START: {
            if (options & OPTION_TOKENS_ONLY) {
                finishNumber(KY_LEX_TOKEN, c);
                goto done;
            }
            const unsigned int cls = classOf(c);
            if ((options & OPTION_HEX_MODE) && (cls & CLASS_HEX)) {
                accumulator = hexValue(c);
                state = S_HEX;
            } else if (cls & CLASS_ID_START) {
                state = S_IDENTIFIER;
            } else if (c == '0') {
                state = S_ZERO;
            } else if (cls & CLASS_DIGIT) {
                accumulator = c - '0';
                digits = 1;
                state = S_INTEGER;
            } else if (cls & CLASS_WHITE) {
                state = S_WHITE;
            } else if (c == '"' && (options & OPTION_STRINGS)) {
                state = S_STRING;
            } else if (c == '\'' && (options & OPTION_STRINGS)) {
                state = S_SINGLE;
            } else if (c == '[' && (options & OPTION_SET)) {
                state = S_SET;
            } else if (c == '+') {
                state = S_PLUS;
            } else if (c == '-') {
                state = S_MINUS;
            } else if (c == '/') {
                state = S_SLASH;
            } else if (c == '#' && (options & OPTION_HASH_COMMENT)) {
                state = S_LINE_COMMENT;
            } else {
                finishNumber(KY_LEX_TOKEN, c);
                goto done;
            }
            break;
        }
        case S_IDENTIFIER:
            // The identifier's text is its scanned characters.
            for (;;) {
                if (!(classOf(c) & CLASS_ID_PART)) {
                    unread();
                    break;
                }
                if (!fetch(c))
                    break;
            }
            store();
            finishScannedText(KY_LEX_IDENTIFIER, 0, scanSize);
            goto done;
        case S_INTEGER:
            for (;;) {
                if (isDigit(c)) {
                    const unsigned int digit = c - '0';
                    // Nineteen digits always fit in 64 bits; only longer
                    // numbers pay for the overflow test.
                    if (++digits < 20) {
                        accumulator = accumulator * 10 + digit;
                    } else if (__builtin_mul_overflow(accumulator, 10ull, &accumulator) ||
                               __builtin_add_overflow(accumulator, static_cast<unsigned long long>(digit), &accumulator)) {
                        overflow = true;
                    }
                } else if (isDecimalPoint(c)) {
                    state = S_FRACTION;
                    break;
                } else if (c == 'E' || c == 'e') {
                    state = S_EXPONENT;
                    break;
                } else {
                    unread();
                    finishInteger(accumulator, sign, overflow, false);
                    goto done;
                }
                if (!fetch(c)) {
                    finishInteger(accumulator, sign, overflow, false);
                    goto done;
                }
            }
            break;
        case S_PLUS:
        case S_MINUS:
            if (isDigit(c)) {
                sign = state == S_PLUS ? 1 : -1;
                accumulator = c - '0';
                digits = 1;
                state = c == '0' ? S_ZERO : S_INTEGER;
            } else {
                unread();
                finishNumber(KY_LEX_TOKEN, state == S_PLUS ? 43 : 45);
                goto done;
            }
            break;
        case S_ZERO:
            if (c == 'X' || c == 'x') {
                state = S_HEX;
            } else {
                unread();
                state = S_INTEGER;
            }
            break;
        case S_HEX:
            for (;;) {
                const unsigned int value = hexValue(c);
                if (value >= 16) {
                    unread();
                    break;
                }
                if (accumulator >> 60)
                    overflow = true;
                accumulator = (accumulator << 4) | value;
                if (!fetch(c))
                    break;
            }
            finishInteger(accumulator, sign, overflow, true);
            goto done;
        case S_FRACTION:
            for (;;) {
                if (c == 'E' || c == 'e') {
                    state = S_EXPONENT;
                    break;
                }
                if (!isDigit(c)) {
                    unread();
                    break;
                }
                if (!fetch(c))
                    break;
            }
            if (state == S_EXPONENT)
                break;
            store();
            finishReal();
            goto done;
        case S_EXPONENT:
        case S_EXPONENT_PLUS:
        case S_EXPONENT_MINUS:
            if (isDigit(c)) {
                state = S_EXPONENT_DIGITS;
            } else if (state == S_EXPONENT && c == '+') {
                state = S_EXPONENT_PLUS;
            } else if (state == S_EXPONENT && c == '-') {
                state = S_EXPONENT_MINUS;
            } else {
                unread();
                finishNumber(KY_LEX_ERROR, KY_LEX_ERROR_EXPONENT);
                goto done;
            }
            break;
        case S_EXPONENT_DIGITS:
            for (;;) {
                if (!isDigit(c)) {
                    unread();
                    break;
                }
                if (!fetch(c))
                    break;
            }
            store();
            finishReal();
            goto done;
        case S_STRING:
        case S_SINGLE:
        case S_SET: {
            const char16_t close = state == S_STRING ? u'"' : state == S_SINGLE ? u'\'' : u']';
            for (;;) {
                if (c == close) {
                    store();
                    finishText(state == S_STRING ? KY_LEX_STRING : state == S_SINGLE ? KY_LEX_SINGLE_QUOTE_STRING : KY_LEX_SET);
                    goto done;
                }
                if (c == '\\') {
                    state = state == S_STRING ? S_STRING_ESCAPE : state == S_SINGLE ? S_SINGLE_ESCAPE : S_SET_ESCAPE;
                    break;
                }
                addTextCharacter(c);
                if (!fetch(c))
                    goto end;
            }
            break;
        }
        case S_STRING_ESCAPE:
            addEscape(c);
            state = S_STRING;
            break;
        case S_SINGLE_ESCAPE:
            addEscape(c);
            state = S_SINGLE;
            break;
        case S_SET_ESCAPE:
            addEscape(c);
            state = S_SET;
            break;
        case S_SLASH:
            if (c == '/' && (options & OPTION_SLASH_COMMENT)) {
                state = S_LINE_COMMENT;
            } else if (c == '*' && (options & OPTION_BLOCK_COMMENT)) {
                state = S_BLOCK_COMMENT;
            } else {
                unread();
                finishNumber(KY_LEX_TOKEN, 47);
                goto done;
            }
            break;
        case S_LINE_COMMENT:
            // The text follows the "//" (or "#") in the scanned characters.
            for (;;) {
                if (c == 10) {
                    unread();
                    break;
                }
                if (!fetch(c))
                    break;
            }
            store();
            finishScannedText(KY_LEX_COMMENT, scan[0] == '#' ? 1 : 2, scanSize - (scan[0] == '#' ? 1 : 2));
            goto done;
        case S_BLOCK_COMMENT:
            for (;;) {
                if (c == '*') {
                    state = S_BLOCK_STAR;
                    break;
                }
                if (!fetch(c))
                    goto end;
            }
            break;
        case S_BLOCK_STAR:
            if (c == '/') {
                // The text lies between "/*" and "*/".
                store();
                finishScannedText(KY_LEX_COMMENT, 2, scanSize - 4);
                goto done;
            }
            unread();
            state = S_BLOCK_COMMENT;
            break;
        case S_WHITE:
            for (;;) {
                if (!(classOf(c) & CLASS_WHITE)) {
                    unread();
                    break;
                }
                if (!fetch(c))
                    break;
            }
            finishNumber(KY_LEX_WHITE_SPACE, 32);
            goto done;
        }
    }

end:
    // The end of the data (or of the budget) inside a token.
    store();
    switch (state) {
    case S_START:
        break;
    case S_IDENTIFIER:
        finishScannedText(KY_LEX_IDENTIFIER, 0, scanSize);
        break;
    case S_INTEGER:
    case S_ZERO:
        finishInteger(accumulator, sign, overflow, false);
        break;
    case S_HEX:
        finishInteger(accumulator, sign, overflow, true);
        break;
    case S_PLUS:
        finishNumber(KY_LEX_TOKEN, 43);
        break;
    case S_MINUS:
        finishNumber(KY_LEX_TOKEN, 45);
        break;
    case S_FRACTION:
    case S_EXPONENT_DIGITS:
        finishReal();
        break;
    case S_EXPONENT:
    case S_EXPONENT_PLUS:
    case S_EXPONENT_MINUS:
        finishNumber(KY_LEX_ERROR, KY_LEX_ERROR_EXPONENT);
        break;
    case S_SET:
    case S_SET_ESCAPE:
        finishNumber(KY_LEX_ERROR, KY_LEX_ERROR_SET);
        break;
    case S_SLASH:
        finishNumber(KY_LEX_TOKEN, 47);
        break;
    case S_LINE_COMMENT:
        finishScannedText(KY_LEX_COMMENT, scan[0] == '#' ? 1 : 2, scanSize - (scan[0] == '#' ? 1 : 2));
        break;
    case S_BLOCK_COMMENT:
    case S_BLOCK_STAR:
        finishNumber(KY_LEX_ERROR, KY_LEX_ERROR_COMMENT);
        break;
    case S_WHITE:
        finishNumber(KY_LEX_WHITE_SPACE, 32);
        break;
    case S_STRING:
    case S_STRING_ESCAPE:
    case S_SINGLE:
    case S_SINGLE_ESCAPE:
        finishNumber(KY_LEX_ERROR, KY_LEX_ERROR_STRING);
        break;
    }

done:
    store();
    m_budget = budget - consumed();
}

// --- Writing -------------------------------------------------------------------------

void kySerializeLex::write(kySerializeAdapter* adapter)
{
    if (!adapter)
        return;
    if (m_encoding & ENCODING_PENDING) {
        m_encoding &= static_cast<unsigned char>(~ENCODING_PENDING);
        if ((m_options & OPTION_DETECT_UNICODE) && (m_encoding & ENCODING_WIDE)) {
            if (m_encoding & ENCODING_BIG_ENDIAN) {
                adapter->write(0xFE);
                adapter->write(0xFF);
            } else {
                adapter->write(0xFF);
                adapter->write(0xFE);
            }
        } else if ((m_options & OPTION_DETECT_UTF8) && !(m_encoding & ENCODING_WIDE)) {
            static const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
            adapter->write(mark, 3);
        }
    }
    m_scanSize = 0;
    if (m_type == KY_LEX_TOKEN) {
        adapter->write(static_cast<unsigned char>(static_cast<long long>(getNumber()) & 0xFF));
    } else if (m_type == KY_LEX_IDENTIFIER || m_type == KY_LEX_STRING) {
        const kyString text = getText();
        adapter->write(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
    }
}
