#include "kySerializeLex.h"

#include "kyDynamicType.h"
#include "kyError.h"
#include "kyMessage.h"
#include "implementation/kyNumberScan.h"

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

/// Encodings of the scanned characters (m_scanEncoding).
enum ScanEncoding : unsigned char { SCAN_PLAIN = 0, SCAN_WIDE_LITTLE = 1, SCAN_WIDE_BIG = 2, SCAN_UTF8 = 3 };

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
      m_odd(nullptr),
      m_oddCount(0),
      m_oddCapacity(0),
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
      m_odd(nullptr),
      m_oddCount(0),
      m_oddCapacity(0),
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
    delete[] m_odd;
}

void kySerializeLex::copyScanned(const kySerializeLex& other)
{
    m_scanSize = 0;
    m_oddCount = 0;
    while (m_scanCapacity < other.m_scanSize)
        growScan();
    if (other.m_scanSize)
        std::memcpy(m_scanData, other.m_scanData, other.m_scanSize * sizeof(char16_t));
    m_scanSize = other.m_scanSize;
    for (unsigned int i = 0; i < other.m_oddCount; ++i)
        addOddCharacter(other.m_odd[i]);
}

void kySerializeLex::addOddCharacter(const OddCharacter& odd)
{
    if (m_oddCount == m_oddCapacity)
        growBuffer(m_odd, m_oddCount, m_oddCapacity, 4);
    m_odd[m_oddCount++] = odd;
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

char16_t kySerializeLex::decodeUtf8(kySerializeAdapter* adapter, unsigned char lead, unsigned char* rest,
                                    unsigned int& bytes)
{
    bytes = 0;
    if (lead < 0xC0) {
        utfWarning(311);
        return 0;
    }
    if (lead >= 0xF0 && (m_options & OPTION_SURROGATE_PAIRS))
        return decodeUtf8Supplementary(adapter, lead, rest, bytes);
    // A two-byte lead takes one more byte; a three-byte lead two; a lead of a
    // longer sequence two as well (the rest of it stays in the input).
    const unsigned int wanted = lead < 0xE0 ? 1 : 2;
    const int fault = lead < 0xE0 ? 322 : lead < 0xF0 ? 335 : 341;
    if (!adapter->hasData(wanted)) {
        // The data ends inside the character: the bytes that are there belong
        // to it, and nothing is read beyond them. (hasData waits for the rest
        // on a medium that can still deliver it.)
        const unsigned int there = adapter->length();
        while (bytes < wanted && bytes < there)
            rest[bytes++] = adapter->read();
        utfWarning(fault);
        return 0;
    }
    for (; bytes < wanted; ++bytes)
        rest[bytes] = adapter->read();
    if (lead < 0xE0) {
        if ((rest[0] & 0xC0) == 0x80)
            return static_cast<char16_t>(((lead & 0x1F) << 6) | (rest[0] & 0x3F));
    } else if (lead < 0xF0) {
        if ((rest[0] & 0xC0) == 0x80 && (rest[1] & 0xC0) == 0x80)
            return static_cast<char16_t>(((lead & 0x0F) << 12) | ((rest[0] & 0x3F) << 6) | (rest[1] & 0x3F));
    }
    utfWarning(fault);
    return 0;
}

char16_t kySerializeLex::decodeUtf8Supplementary(kySerializeAdapter* adapter, unsigned char lead,
                                                 unsigned char* rest, unsigned int& bytes)
{
    // A faulty sequence gives one 0 character and ends at the first byte that
    // does not continue it, which stays in the input: markup after a broken
    // sequence is never swallowed. At most two of its bytes after the lead
    // count as read (rest), like any other faulty sequence.
    bytes = 0;
    unsigned int codePoint = lead & 0x07u;
    unsigned int taken = 0;
    unsigned char last = 0;
    if (lead <= 0xF4) {
        while (taken < 3 && adapter->hasData(1)) {
            const unsigned char c = adapter->read();
            if ((c & 0xC0) != 0x80) {
                adapter->pushBack(c);
                break;
            }
            codePoint = (codePoint << 6) | (c & 0x3Fu);
            if (taken < 2)
                rest[taken] = c;
            else
                last = c;
            ++taken;
        }
    }
    if (taken < 3 || codePoint < 0x10000 || codePoint > 0x10FFFF) {
        if (taken == 3)
            adapter->pushBack(last);
        bytes = taken < 2 ? taken : 2;
        utfWarning(350);
        return 0;
    }
    const char16_t high = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    const char16_t low = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    // The low unit waits in the adapter as its three-byte form, and the high
    // unit counts as its own three-byte form: given back, the pair goes back
    // as two three-byte forms, which read again as the same two units.
    putBack(adapter, low, SCAN_UTF8);
    rest[0] = static_cast<unsigned char>(0x80 | ((high >> 6) & 0x3F));
    rest[1] = static_cast<unsigned char>(0x80 | (high & 0x3F));
    bytes = 2;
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
    unsigned char rest[2];
    unsigned int bytes = 0;
    const char16_t character = decodeUtf8(adapter, lead, rest, bytes);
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

unsigned int kySerializeLex::putBackScanned(kySerializeAdapter* adapter, unsigned int index)
{
    if (m_oddCount && m_odd[m_oddCount - 1].index == index) {
        // The bytes as they came.
        const OddCharacter& odd = m_odd[--m_oddCount];
        for (unsigned int i = odd.size; i > 0; --i)
            adapter->pushBack(odd.bytes[i - 1]);
        return odd.size;
    }
    return putBack(adapter, m_scanData[index], m_scanEncoding);
}

unsigned int kySerializeLex::unreadCharacter(kySerializeAdapter* adapter)
{
    if (m_scanSize == 0)
        throwFatalTemplateError("kyQueue:pop out of data");
    return putBackScanned(adapter, --m_scanSize);
}

void kySerializeLex::qPushBack(kySerializeAdapter* adapter)
{
    m_budget += unreadCharacter(adapter);
}

void kySerializeLex::pushBack(kySerializeAdapter* adapter)
{
    if (m_scanSize == 0)
        return;
    const unsigned int bytes = getScannedSize();
    if (bytes > 1)
        adapter->allocPushBack(bytes);
    // Newest first, so that the bytes are read again in their order. The
    // characters stay in the buffer (a text taken from them stays valid).
    for (unsigned int i = m_scanSize; i > 0; --i)
        putBackScanned(adapter, i - 1);
    m_budget += bytes;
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
    // Characters whose bytes were not their standard form.
    for (unsigned int i = 0; i < m_oddCount; ++i)
        bytes = bytes - utf8Size(m_scanData[m_odd[i].index]) + m_odd[i].size;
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

void kySerializeLex::finishNumberToken(const kyNumberScan::Value& value)
{
    switch (value.kind) {
    case kyNumberScan::KIND_INTEGER:
        finishNumber(KY_LEX_INTEGER, value.number);
        break;
    case kyNumberScan::KIND_LONG_INTEGER:
        m_type = KY_LEX_LONG_INTEGER;
        m_valueKind = kyLexTokenData::VALUE_INT64;
        m_int64 = value.int64;
        break;
    case kyNumberScan::KIND_REAL:
        finishNumber(KY_LEX_REAL, value.number);
        break;
    case kyNumberScan::KIND_SIGN:
        finishNumber(KY_LEX_TOKEN, m_scanData[0]);
        break;
    case kyNumberScan::KIND_EXPONENT_ERROR:
        finishNumber(KY_LEX_ERROR, KY_LEX_ERROR_EXPONENT);
        break;
    case kyNumberScan::KIND_RANGE_ERROR:
        finishNumber(KY_LEX_ERROR, KY_LEX_ERROR_NUMBER_RANGE);
        break;
    }
}

// --- Scanning ------------------------------------------------------------------------

// The scanner keeps its buffers and counters in locals while it runs, and
// writes them back (store) before any out-of-line call that uses them.
#define KY_LEX_INLINE __attribute__((always_inline))

template <unsigned char MODE>
bool kySerializeLex::scanDirect(kySerializeAdapter* adapter)
{
    unsigned int available;
    const unsigned char* bytes = adapter->peekDirectBytes(available);
    // The budget ends the data as the window's end does; a token that
    // reaches either goes the long way, which knows what lies beyond.
    if (static_cast<long long>(available) > m_budget)
        available = static_cast<unsigned int>(m_budget);
    if (available < 2)
        return false;
    // In UTF-8 text a byte from 0x80 up begins a sequence of several bytes,
    // and decoding it may warn: such text goes the long way, even where it
    // only ends a token.
    constexpr bool utf8 = MODE == SCAN_UTF8;
    const unsigned int first = bytes[0];
    if (utf8 && first >= 0x80)
        return false;
    const unsigned short options = m_options;
    // The scanned characters are copied as they are tested; the buffer grows
    // when a token outgrows it.
    char16_t* scan = m_scanData;
    unsigned int room = available < m_scanCapacity ? available : m_scanCapacity;
    auto makeRoom = [&](unsigned int length) -> bool {
        if (room == available)
            return false;
        m_scanSize = length;
        growScan();
        m_scanSize = 0;
        scan = m_scanData;
        room = available < m_scanCapacity ? available : m_scanCapacity;
        return true;
    };
    // The first length bytes are the token's characters: read them.
    auto take = [&](unsigned int length) KY_LEX_INLINE {
        m_scanSize = length;
        adapter->skipDirectBytes(length);
        m_budget -= length;
    };
    // finishNumber, written out for the common tokens.
    auto finishValue = [&](kyLexDataType type, double value) KY_LEX_INLINE {
        m_type = type;
        m_valueKind = kyLexTokenData::VALUE_NUMBER;
        m_number = value;
    };
    scan[0] = static_cast<char16_t>(first);
    if (options & OPTION_TOKENS_ONLY) {
        take(1);
        finishValue(KY_LEX_TOKEN, first);
        return true;
    }
    const unsigned short* const classes = (options & OPTION_PLAIN_IDENTIFIER) ? s_classes.plain : s_classes.normal;
    auto classOf = [classes](unsigned int byte) KY_LEX_INLINE -> unsigned int {
        return byte < 128 ? classes[byte] : static_cast<unsigned int>(CLASS_HIGH);
    };
    // A run of identifier or white-space characters up to the first other
    // one; false when the run reaches the end of what may be read here.
    auto run = [&](unsigned int want, unsigned int& length) KY_LEX_INLINE -> bool {
        length = 1;
        for (;;) {
            if (length == room && !makeRoom(length))
                return false;
            const unsigned int byte = bytes[length];
            if (utf8 && byte >= 0x80)
                return false;
            if (!(classOf(byte) & want))
                return true;
            scan[length++] = static_cast<char16_t>(byte);
        }
    };
    const unsigned int cls = classOf(first);
    unsigned int length;
    // White space starts no number (not even in hexadecimal mode): it is
    // told first, as the most common token.
    if (cls & CLASS_WHITE) {
        if (!run(CLASS_WHITE, length))
            return false;
        take(length);
        finishValue(KY_LEX_WHITE_SPACE, 32);
        return true;
    }
    const bool hexMode = (options & OPTION_HEX_MODE) != 0;
    if (kyNumberScan::Scanner::startsNumber(first, hexMode)) {
        kyNumberScan::Scanner number(first, m_decimalPoint, hexMode);
        length = 1;
        bool cut = false;
        const bool stopped = number.run([&](unsigned int& next) KY_LEX_INLINE {
            if ((length == room && !makeRoom(length)) || (utf8 && bytes[length] >= 0x80)) {
                cut = true;
                return false;
            }
            next = bytes[length];
            scan[length++] = static_cast<char16_t>(next);
            return true;
        });
        if (cut || !stopped)
            return false;
        take(length - 1); // without the character the number refused
        const kyNumberScan::Value value = number.value(scan, length - 1);
        if (value.kind == kyNumberScan::KIND_INTEGER)
            finishValue(KY_LEX_INTEGER, value.number);
        else if (value.kind == kyNumberScan::KIND_REAL)
            finishValue(KY_LEX_REAL, value.number);
        else
            finishNumberToken(value);
        return true;
    }
    if (cls & CLASS_ID_START) {
        if (!run(CLASS_ID_PART, length))
            return false;
        take(length);
        // Within the length of a string in every form its characters take.
        if (length <= kyString::MAX_LENGTH / 3) {
            m_textInScan = true;
            m_textOffset = 0;
            m_textSize = length;
            m_type = KY_LEX_IDENTIFIER;
            m_valueKind = kyLexTokenData::VALUE_TEXT;
        } else {
            finishScannedText(KY_LEX_IDENTIFIER, 0, length);
        }
        return true;
    }
    if (first == '/' || ((first == '"' || first == '\'') && (options & OPTION_STRINGS)) ||
        (first == '[' && (options & OPTION_SET)) || (first == '#' && (options & OPTION_HASH_COMMENT)))
        return false; // strings, sets, comments and "/"
    take(1);
    finishValue(KY_LEX_TOKEN, first);
    return true;
}

void kySerializeLex::read(kySerializeAdapter* adapter)
{
    m_scanSize = 0;
    m_oddCount = 0;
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
        if (!scanDirect<SCAN_PLAIN>(adapter))
            scanToken<SCAN_PLAIN>(adapter);
        break;
    case SCAN_WIDE_LITTLE:
        scanToken<SCAN_WIDE_LITTLE>(adapter);
        break;
    case SCAN_WIDE_BIG:
        scanToken<SCAN_WIDE_BIG>(adapter);
        break;
    default:
        if (!scanDirect<SCAN_UTF8>(adapter))
            scanToken<SCAN_UTF8>(adapter);
        break;
    }
}

/// One run of scanToken: the buffers and counters it keeps in locals while
/// it scans (written back by store before any out-of-line call that uses
/// them), the character steps (fetch, unread, the text of strings) and one
/// named step per kind of token. Each step starts after the token's first
/// character (or first two, for comments) and ends with the token's result.
template <unsigned char MODE>
class kySerializeLex::TokenScanner
{
public:
    TokenScanner(kySerializeLex& lex, kySerializeAdapter* adapter)
        : m_lex(lex), m_adapter(adapter),
          m_classes((lex.m_options & OPTION_PLAIN_IDENTIFIER) ? s_classes.plain : s_classes.normal),
          m_options(lex.m_options), m_escape((lex.m_options & OPTION_ESCAPE) != 0),
          m_decimalPoint(lex.m_decimalPoint), m_hexMode((lex.m_options & OPTION_HEX_MODE) != 0),
          m_budget(lex.m_budget), m_scan(lex.m_scanData), m_scanCapacity(lex.m_scanCapacity), m_text(lex.m_textData),
          m_textCapacity(lex.m_textCapacity)
    {
    }

    /// Scans one token: its first character tells which step reads the rest.
    KY_LEX_INLINE void scan()
    {
        char16_t c;
        if (!fetch(c))
            return; // no token: the end of the data or of the budget
        if (m_options & OPTION_TOKENS_ONLY) {
            m_lex.finishNumber(KY_LEX_TOKEN, c);
            return;
        }
        // A digit, "+" or "-" (in hexadecimal mode any hexadecimal digit)
        // starts a number, or a sign alone; the number scanner decides
        // where it ends.
        if (kyNumberScan::Scanner::startsNumber(c, m_hexMode)) {
            scanNumber(c);
            return;
        }
        const unsigned int cls = classOf(c);
        if (cls & CLASS_ID_START)
            scanIdentifier();
        else if (cls & CLASS_WHITE)
            scanWhiteSpace();
        else if (c == '"' && (m_options & OPTION_STRINGS))
            scanQuoted(u'"', KY_LEX_STRING, KY_LEX_ERROR_STRING);
        else if (c == '\'' && (m_options & OPTION_STRINGS))
            scanQuoted(u'\'', KY_LEX_SINGLE_QUOTE_STRING, KY_LEX_ERROR_STRING);
        else if (c == '[' && (m_options & OPTION_SET))
            scanQuoted(u']', KY_LEX_SET, KY_LEX_ERROR_SET);
        else if (c == '/')
            scanSlash();
        else if (c == '#' && (m_options & OPTION_HASH_COMMENT))
            scanLineComment();
        else
            m_lex.finishNumber(KY_LEX_TOKEN, c);
    }

    /// Writes the scan state back and charges the budget with what was read.
    KY_LEX_INLINE void finish()
    {
        store();
        m_lex.m_budget = m_budget - consumed();
    }

private:
    // --- Token steps ---------------------------------------------------------

    KY_LEX_INLINE void scanNumber(char16_t first)
    {
        kyNumberScan::Scanner number(first, m_decimalPoint, m_hexMode);
        const bool stopped = number.run([&](unsigned int& next) KY_LEX_INLINE {
            char16_t character;
            if (!fetch(character))
                return false;
            next = character;
            return true;
        });
        if (stopped)
            unread();
        store();
        // The scanned characters of the token are the number's characters.
        m_lex.finishNumberToken(number.value(m_lex.m_scanData, m_lex.m_scanSize));
    }

    /// The identifier's text is its scanned characters.
    KY_LEX_INLINE void scanIdentifier()
    {
        scanRun(CLASS_ID_PART);
        store();
        m_lex.finishScannedText(KY_LEX_IDENTIFIER, 0, m_scanSize);
    }

    KY_LEX_INLINE void scanWhiteSpace()
    {
        scanRun(CLASS_WHITE);
        m_lex.finishNumber(KY_LEX_WHITE_SPACE, 32);
    }

    /// The characters of the class want up to the first other one (which
    /// is given back) or the end of the data.
    KY_LEX_INLINE void scanRun(unsigned int want)
    {
        char16_t c;
        while (fetch(c)) {
            if (!(classOf(c) & want)) {
                unread();
                return;
            }
        }
    }

    /// A string, single-quoted string or set up to its closing character;
    /// the end of the data before it is the error given.
    KY_LEX_INLINE void scanQuoted(char16_t close, kyLexDataType type, unsigned int error)
    {
        char16_t c;
        while (fetch(c)) {
            if (c == close) {
                store();
                m_lex.finishText(type);
                return;
            }
            if (c == '\\') {
                if (!fetch(c))
                    break;
                addEscape(c);
                continue;
            }
            addTextCharacter(c);
        }
        store();
        m_lex.finishNumber(KY_LEX_ERROR, error);
    }

    /// "/" alone, or the start of a comment.
    KY_LEX_INLINE void scanSlash()
    {
        char16_t c;
        if (!fetch(c)) {
            m_lex.finishNumber(KY_LEX_TOKEN, 47);
            return;
        }
        if (c == '/' && (m_options & OPTION_SLASH_COMMENT)) {
            scanLineComment();
        } else if (c == '*' && (m_options & OPTION_BLOCK_COMMENT)) {
            scanBlockComment();
        } else {
            unread();
            m_lex.finishNumber(KY_LEX_TOKEN, 47);
        }
    }

    /// The text follows the "//" (or "#") up to the line's end.
    KY_LEX_INLINE void scanLineComment()
    {
        char16_t c;
        while (fetch(c)) {
            if (c == 10) {
                unread();
                break;
            }
        }
        store();
        const unsigned int opening = m_scan[0] == '#' ? 1 : 2;
        m_lex.finishScannedText(KY_LEX_COMMENT, opening, m_scanSize - opening);
    }

    /// The text lies between "/*" and "*/"; the end of the data before the
    /// "*/" is an error.
    KY_LEX_INLINE void scanBlockComment()
    {
        char16_t c;
        while (fetch(c)) {
            if (c != '*')
                continue;
            if (!fetch(c))
                break;
            if (c == '/') {
                store();
                m_lex.finishScannedText(KY_LEX_COMMENT, 2, m_scanSize - 4);
                return;
            }
            // Looked at again: it may be the "*" of the "*/".
            unread();
        }
        store();
        m_lex.finishNumber(KY_LEX_ERROR, KY_LEX_ERROR_COMMENT);
    }

    // --- Characters ----------------------------------------------------------

    KY_LEX_INLINE void store()
    {
        m_lex.m_scanSize = m_scanSize;
        if (!m_lex.m_textInScan)
            m_lex.m_textSize = m_textSize;
    }

    KY_LEX_INLINE void load()
    {
        m_scan = m_lex.m_scanData;
        m_scanSize = m_lex.m_scanSize;
        m_scanCapacity = m_lex.m_scanCapacity;
        m_text = m_lex.m_textData;
        m_textCapacity = m_lex.m_textCapacity;
    }

    KY_LEX_INLINE long long consumed() const
    {
        return static_cast<long long>(m_scanSize) * SIZE + static_cast<long long>(m_extraBytes);
    }

    KY_LEX_INLINE unsigned int classOf(char16_t character) const
    {
        return character < 128 ? m_classes[character] : static_cast<unsigned int>(CLASS_HIGH);
    }

    /// Moves the limit on; false at the end of the data (fewer bytes than a
    /// character) or when the budget is used up.
    bool refill()
    {
        const long long left = m_budget - consumed();
        if (left <= 0)
            return false;
        const long long available = m_adapter->length();
        if (available < SIZE)
            return false;
        if (m_scanSize == m_scanCapacity) {
            store();
            m_lex.growScan();
            load();
        }
        long long room = available / SIZE;
        const long long budgetRoom = (left + SIZE - 1) / SIZE;
        if (budgetRoom < room)
            room = budgetRoom;
        if (m_scanCapacity - m_scanSize < room)
            room = m_scanCapacity - m_scanSize;
        m_limit = m_scanSize + static_cast<unsigned int>(room);
        return true;
    }

    /// The next character of the token, appended to the scanned characters.
    KY_LEX_INLINE bool fetch(char16_t& character)
    {
        if (m_scanSize >= m_limit && !refill())
            return false;
        if constexpr (MODE == SCAN_PLAIN) {
            character = m_adapter->read();
        } else if constexpr (WIDE) {
            const unsigned char first = m_adapter->read();
            const unsigned char second = m_adapter->read();
            character = static_cast<char16_t>(MODE == SCAN_WIDE_BIG ? (first << 8) | second : (second << 8) | first);
        } else {
            const unsigned char lead = m_adapter->read();
            character = lead;
            if (lead >= 0x80) {
                unsigned char rest[2] = {0, 0};
                unsigned int bytes = 0;
                character = m_lex.decodeUtf8(m_adapter, lead, rest, bytes);
                m_extraBytes += bytes;
                m_limit = m_limit > m_scanSize + bytes ? m_limit - bytes : m_scanSize + 1;
                // A faulty or overlong sequence keeps its own bytes: they,
                // not the standard form of the character, go back.
                if (character == 0 || bytes + 1 != utf8Size(character))
                    m_lex.addOddCharacter({m_scanSize, static_cast<unsigned char>(bytes + 1), {lead, rest[0], rest[1]}});
            }
        }
        m_scan[m_scanSize++] = character;
        return true;
    }

    /// Gives the last character back: the next fetch (or the next read) sees it again.
    KY_LEX_INLINE void unread()
    {
        const char16_t character = m_scan[--m_scanSize];
        if constexpr (MODE == SCAN_PLAIN) {
            m_adapter->pushBack(static_cast<unsigned char>(character));
        } else if constexpr (WIDE) {
            // The byte read second goes back first.
            const unsigned char high = static_cast<unsigned char>(character >> 8);
            const unsigned char low = static_cast<unsigned char>(character & 0xFF);
            m_adapter->pushBack(MODE == SCAN_WIDE_BIG ? low : high);
            m_adapter->pushBack(MODE == SCAN_WIDE_BIG ? high : low);
        } else {
            if (character < 0x80 && !(m_lex.m_oddCount && m_lex.m_odd[m_lex.m_oddCount - 1].index == m_scanSize)) {
                m_adapter->pushBack(static_cast<unsigned char>(character));
            } else {
                const unsigned int extra = m_lex.putBackScanned(m_adapter, m_scanSize) - 1;
                m_extraBytes -= extra;
                m_limit = m_scanSize; // ask again before the next character
            }
        }
    }

    KY_LEX_INLINE void addText(char16_t character)
    {
        if (m_textSize == m_textCapacity) {
            store();
            m_lex.growText();
            load();
        }
        m_text[m_textSize++] = character;
    }

    /// A character of a string, single-quoted string or set. Without escape
    /// translation the text keeps the escaped form of control characters.
    KY_LEX_INLINE void addTextCharacter(char16_t character)
    {
        if (!m_escape && character <= 13) {
            static const char letters[14] = {'0', 0, 0, 0, 0, 0, 0, 'a', 'b', 't', 'n', 'v', 'f', 'r'};
            if (letters[character]) {
                addText('\\');
                addText(static_cast<char16_t>(letters[character]));
                return;
            }
        }
        addText(character);
    }

    /// The character after a backslash.
    KY_LEX_INLINE void addEscape(char16_t character)
    {
        if (!m_escape) {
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
    }

    static constexpr bool WIDE = MODE == SCAN_WIDE_LITTLE || MODE == SCAN_WIDE_BIG;
    /// Bytes per character read (UTF-8 counts its further bytes apart).
    static constexpr long long SIZE = WIDE ? 2 : 1;

    kySerializeLex& m_lex;
    kySerializeAdapter* const m_adapter;
    const unsigned short* const m_classes;
    const unsigned short m_options;
    const bool m_escape;
    const unsigned int m_decimalPoint;
    const bool m_hexMode;
    const long long m_budget;

    char16_t* m_scan;
    unsigned int m_scanSize = 0;
    unsigned int m_scanCapacity;
    char16_t* m_text;
    unsigned int m_textSize = 0;
    unsigned int m_textCapacity;
    // The scan position up to which characters may be read without asking:
    // the data known to be there, the budget and the room in the buffer all
    // reach at least that far. UTF-8 characters of several bytes pull it in.
    unsigned int m_limit = 0;
    // Bytes of the scanned UTF-8 characters beyond one each.
    unsigned long long m_extraBytes = 0;
};

template <unsigned char MODE>
void kySerializeLex::scanToken(kySerializeAdapter* adapter)
{
    TokenScanner<MODE> scanner(*this, adapter);
    scanner.scan();
    scanner.finish();
}

#undef KY_LEX_INLINE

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
    m_oddCount = 0;
    if (m_type == KY_LEX_TOKEN) {
        adapter->write(static_cast<unsigned char>(static_cast<long long>(getNumber()) & 0xFF));
    } else if (m_type == KY_LEX_IDENTIFIER || m_type == KY_LEX_STRING) {
        const kyString text = getText();
        adapter->write(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
    }
}
