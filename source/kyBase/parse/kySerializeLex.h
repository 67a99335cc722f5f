#ifndef KYSERIALIZELEX_H
#define KYSERIALIZELEX_H

#include "kyBaseExport.h"
#include "kySerializeAdapter.h"
#include "kySerializeData.h"
#include "kyString.h"

class kyDynamicType;
namespace kyNumberScan {
struct Value;
}

/// The kinds of lexer tokens. The values are bits so that callers can combine
/// them into masks (KY_LEX_INTEGER | KY_LEX_LONG_INTEGER | KY_LEX_REAL: any number).
enum kyLexDataType : unsigned int {
    /// Nothing was read: the data (or the scan budget) has ended.
    KY_LEX_NONE = 0,
    /// A single character that starts no other token; the value is its code.
    KY_LEX_TOKEN = 1,
    KY_LEX_IDENTIFIER = 2,
    /// A double-quoted string; the value is its text without the quotes.
    KY_LEX_STRING = 4,
    KY_LEX_SINGLE_QUOTE_STRING = 8,
    /// An integer whose magnitude fits in 32 unsigned bits; the value is a number.
    KY_LEX_INTEGER = 16,
    /// A number with a fraction or an exponent.
    KY_LEX_REAL = 32,
    /// An integer that needs more than 32 bits; the value is a 64-bit integer.
    KY_LEX_LONG_INTEGER = 64,
    /// A comment; the value is its text without the delimiters.
    KY_LEX_COMMENT = 128,
    /// A run of white space; the value is the number 32.
    KY_LEX_WHITE_SPACE = 256,
    /// A malformed token; the value is one of the error codes below.
    KY_LEX_ERROR = 512,
    /// A bracketed set; the value is its text without the brackets.
    KY_LEX_SET = 1024,
};

constexpr kyLexDataType operator|(kyLexDataType a, kyLexDataType b)
{
    return static_cast<kyLexDataType>(static_cast<unsigned int>(a) | static_cast<unsigned int>(b));
}

/// The values of KY_LEX_ERROR tokens.
enum : unsigned int {
    /// A block comment is not closed before the end of the data.
    KY_LEX_ERROR_COMMENT = 3,
    /// An exponent mark ("e", "e+", "e-") is not followed by a digit.
    KY_LEX_ERROR_EXPONENT = 5,
    /// A quoted string is not closed before the end of the data.
    KY_LEX_ERROR_STRING = 6,
    /// A bracketed set is not closed before the end of the data.
    KY_LEX_ERROR_SET = 7,
    /// An integer does not fit in 64 bits: decimal beyond the signed 64-bit
    /// range, hexadecimal beyond 64 bits (a negative one beyond 2^63).
    KY_LEX_ERROR_NUMBER_RANGE = 8,
    /// The text of a token is longer than a kyString can hold (65,535 bytes of UTF-8).
    KY_LEX_ERROR_TEXT_LENGTH = 9,
};

/// One token of the lexer: its kind and its value. The value is a number
/// (a double), a 64-bit integer, a text or nothing, depending on the kind:
/// numbers for KY_LEX_TOKEN, KY_LEX_INTEGER, KY_LEX_REAL, KY_LEX_WHITE_SPACE and
/// KY_LEX_ERROR; a 64-bit integer for KY_LEX_LONG_INTEGER; a text for the
/// identifier, string, comment and set kinds; nothing for KY_LEX_NONE.
class kyLexTokenData
{
public:
    enum ValueKind : unsigned char { VALUE_EMPTY = 0, VALUE_NUMBER = 1, VALUE_INT64 = 2, VALUE_TEXT = 3 };

    kyLexTokenData() : m_type(KY_LEX_NONE), m_kind(VALUE_EMPTY) { m_value.number = 0; }
    kyLexTokenData(kyLexDataType type, double number) : m_type(type), m_kind(VALUE_NUMBER) { m_value.number = number; }
    kyLexTokenData(kyLexDataType type, long long value) : m_type(type), m_kind(VALUE_INT64) { m_value.int64 = value; }
    kyLexTokenData(kyLexDataType type, const kyString& text) : m_type(type), m_kind(VALUE_TEXT), m_text(text)
    {
        m_value.number = 0;
    }

    kyLexDataType getType() const { return m_type; }
    ValueKind getValueKind() const { return m_kind; }
    /// The number; a 64-bit integer converted to double; 0 for a text or nothing.
    double getNumber() const
    {
        return m_kind == VALUE_NUMBER ? m_value.number : m_kind == VALUE_INT64 ? static_cast<double>(m_value.int64) : 0.0;
    }
    /// The 64-bit integer; a number truncated toward zero (beyond the 64-bit
    /// range the smallest 64-bit value); 0 for a text or nothing.
    long long getInt64() const
    {
        return m_kind == VALUE_INT64 ? m_value.int64 : m_kind == VALUE_NUMBER ? kyArgument::truncateToInt64(m_value.number) : 0;
    }
    /// The text; empty for the other kinds of value.
    const kyString& getText() const { return m_text; }

    /// Value equality with the kind of value taken into account: a number
    /// equals a number, never a text or a 64-bit integer.
    bool hasValue(double number) const { return m_kind == VALUE_NUMBER && m_value.number == number; }
    bool hasValue(long long value) const { return m_kind == VALUE_INT64 && m_value.int64 == value; }
    bool hasValue(const kyString& text) const { return m_kind == VALUE_TEXT && m_text == text; }
    bool sameValue(const kyLexTokenData& other) const
    {
        if (m_kind != other.m_kind)
            return false;
        switch (m_kind) {
        case VALUE_NUMBER:
            return m_value.number == other.m_value.number;
        case VALUE_INT64:
            return m_value.int64 == other.m_value.int64;
        case VALUE_TEXT:
            return m_text == other.m_text;
        default:
            return true;
        }
    }

private:
    kyLexDataType m_type;
    ValueKind m_kind;
    union {
        double number;
        long long int64;
    } m_value;
    kyString m_text;
};

/// The lexer of every text format of the system. It works on two levels:
///
/// - characters (getLexToken / pushBack(adapter, character)): one character of
///   the adapter as a 16-bit value, decoded from 8-bit bytes, UTF-8 or UTF-16
///   in either byte order, with byte-order-mark detection before the first one;
/// - tokens (read / pushBack(adapter)): one typed token (identifier, integer,
///   real number, quoted string, set, comment, white space or single
///   character), whose raw bytes are kept so that it can be given back to the
///   adapter and scanned again.
///
/// A lexer holds no reference to its adapter; each operation takes it as an
/// argument. One thread at a time.
class KYBASE_EXPORT kySerializeLex : public kySerializeData
{
public:
    /// The decimal point value that accepts both "." and ",".
    static constexpr unsigned short DECIMAL_POINT_OR_COMMA = 9999;

    /// Default options: "//" and "/*" comments and escape translation on,
    /// everything else off; decimal point "."; no scan budget. The arguments
    /// switch on the detection of a UTF-16 and a UTF-8 byte-order mark.
    explicit kySerializeLex(unsigned char detectUnicodeMark = 0, unsigned char detectUtf8Mark = 0);
    /// Copies options, encoding state, the current token and its scanned bytes.
    kySerializeLex(const kySerializeLex& other);
    kySerializeLex& operator=(const kySerializeLex& other);
    ~kySerializeLex() override;

    // --- Serialisable data ---------------------------------------------------

    /// Writes a pending byte-order mark (once per lexer), then the current token:
    /// KY_LEX_TOKEN as one byte, identifiers and strings as their UTF-8 text.
    void write(kySerializeAdapter* adapter) override;
    /// Scans one token; getDataType and the value accessors describe it.
    void read(kySerializeAdapter* adapter) override;
    /// Gives every scanned byte of the current token back to the adapter, so
    /// that the next read scans the same token again.
    void pushBack(kySerializeAdapter* adapter) override;
    /// Always 0.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    // --- Characters ----------------------------------------------------------

    /// One character of the input. In 16-bit mode two bytes must be readable
    /// (else the fatal "Failed to read kySerializeBinary (%d) bytes"); in UTF-8
    /// mode a faulty sequence gives 0 and a warning.
    char16_t getLexToken(kySerializeAdapter* adapter)
    {
        if ((m_encoding & (ENCODING_PENDING | ENCODING_WIDE | ENCODING_UTF8)) == 0) {
            --m_budget;
            return adapter->read();
        }
        return getLexTokenSlow(adapter);
    }
    /// Puts the character back into the adapter in the current encoding so
    /// that the next getLexToken returns it.
    void pushBack(kySerializeAdapter* adapter, char16_t character);
    /// Runs the byte-order-mark detection now when it is still pending (it
    /// otherwise runs before the first character). A reader calls it before
    /// asking whether a whole character is left.
    void detectEncoding(kySerializeAdapter* adapter)
    {
        if (m_encoding & ENCODING_PENDING)
            detectByteOrderMark(adapter);
    }

    // --- The current token ---------------------------------------------------

    kyLexDataType getDataType() const { return m_type; }
    /// The value as a dynamic value: numbers as "num", 64-bit integers as
    /// "llnum", texts as "str", "void" when the token has no value.
    kyDynamicType getData() const;
    kyLexTokenData getTokenData() const;
    /// The value as a number (KY_LEX_TOKEN, INTEGER, REAL, WHITE_SPACE,
    /// ERROR); a 64-bit integer converted to double; 0 otherwise.
    double getNumber() const;
    /// The value as a 64-bit integer (LONG_INTEGER); a number truncated toward
    /// zero (beyond the 64-bit range the smallest 64-bit value); 0 otherwise.
    long long getInt64() const;
    /// The text of an identifier, string, comment or set; empty otherwise.
    kyString getText() const;
    /// The raw text of the token, delimiters included. 8-bit and UTF-8: the
    /// bytes up to the first zero byte; 16-bit: the characters as UTF-8.
    kyString getScannedBuffer() const;
    /// Number of scanned bytes of the current token.
    unsigned int getScannedSize() const;

    // --- Scanned bytes -------------------------------------------------------

    /// Bytes per character: 2 in 16-bit mode, else 1 (also in UTF-8 mode).
    unsigned char getTokenSize() const { return (m_encoding & ENCODING_WIDE) ? 2 : 1; }
    /// The class mask of a character: 1 white space, 2 binary digit, 4 octal
    /// digit, 8 hexadecimal digit, 16 letter, 32 decimal digit, 64 identifier
    /// start, 128 identifier part, 256 "a".."f", 512 "A".."F". Characters from
    /// 128 up are letters and identifier characters.
    unsigned int getEncoding(unsigned short character) const;
    /// Appends the character to the scanned bytes in the current encoding.
    void qPush(unsigned short character);
    /// Takes the last character off the scanned bytes and gives its bytes back
    /// to the adapter, so that the next getLexToken returns it again.
    void qPushBack(kySerializeAdapter* adapter);
    /// Limits the bytes the lexer may still read; bytes given back count again.
    void setMaxScanTokens(unsigned int bytes) { m_budget = bytes; }
    /// Counts bytes that a token reader took (negative) or gave back
    /// (positive) around getLexToken and pushBack, as a block, against the
    /// budget, the same as taking or giving them back one at a time would.
    void countScanBytes(long long bytes) { m_budget += bytes; }

    // --- Options -------------------------------------------------------------

    void useComment(unsigned char on) { setOption(OPTION_BLOCK_COMMENT, on); }
    void useSlashComment(unsigned char on) { setOption(OPTION_SLASH_COMMENT, on); }
    void useHashComment(unsigned char on) { setOption(OPTION_HASH_COMMENT, on); }
    void useStrings(unsigned char on) { setOption(OPTION_STRINGS, on); }
    void useEscape(unsigned char on) { setOption(OPTION_ESCAPE, on); }
    void useSet(unsigned char on) { setOption(OPTION_SET, on); }
    void usePlainIdentifier(unsigned char on) { setOption(OPTION_PLAIN_IDENTIFIER, on); }
    void useTokensOnly(unsigned char on) { setOption(OPTION_TOKENS_ONLY, on); }
    void useHexMode(unsigned char on) { setOption(OPTION_HEX_MODE, on); }
    /// UTF-8 sequences of four bytes (code points from U+10000 up) become a
    /// surrogate pair, the high unit first, instead of a 0 character. Off by default.
    void useSurrogatePairs(unsigned char on) { setOption(OPTION_SURROGATE_PAIRS, on); }
    /// The character that starts a fraction; DECIMAL_POINT_OR_COMMA accepts "." and ",".
    void useDecimalToken(unsigned short character) { m_decimalPoint = character; }

    /// 16-bit characters on or off, in the given byte order; on switches UTF-8 off.
    void useUnicode(unsigned char on, unsigned char bigEndian);
    /// UTF-8 decoding on or off; on switches 16-bit characters off.
    void useUtf8(unsigned char on);
    bool isUnicode() const { return (m_encoding & ENCODING_WIDE) != 0; }
    bool isBigEndian() const { return (m_encoding & ENCODING_BIG_ENDIAN) != 0; }
    bool isUtf8() const { return (m_encoding & ENCODING_UTF8) != 0; }

private:
    enum : unsigned short {
        OPTION_HASH_COMMENT = 0x1,
        OPTION_SLASH_COMMENT = 0x2,
        OPTION_BLOCK_COMMENT = 0x4,
        OPTION_DETECT_UNICODE = 0x8,
        OPTION_DETECT_UTF8 = 0x10,
        OPTION_STRINGS = 0x20,
        OPTION_SET = 0x40,
        OPTION_ESCAPE = 0x80,
        OPTION_PLAIN_IDENTIFIER = 0x100,
        OPTION_TOKENS_ONLY = 0x200,
        OPTION_HEX_MODE = 0x400,
        OPTION_SURROGATE_PAIRS = 0x800,
    };
    enum : unsigned char {
        ENCODING_WIDE = 0x1,
        ENCODING_BIG_ENDIAN = 0x2,
        ENCODING_PENDING = 0x4,
        ENCODING_UTF8 = 0x8,
    };

    void setOption(unsigned short option, unsigned char on)
    {
        m_options = on ? static_cast<unsigned short>(m_options | option) : static_cast<unsigned short>(m_options & ~option);
    }
    /// A scanned UTF-8 character whose bytes were not the standard form of
    /// its value (a faulty, cut-off or overlong sequence). Its bytes go back
    /// to the adapter as they came, so that the token scans the same again.
    struct OddCharacter
    {
        unsigned int index; ///< position among the scanned characters
        unsigned char size;
        unsigned char bytes[3];
    };

    char16_t getLexTokenSlow(kySerializeAdapter* adapter);
    /// The rest of a UTF-8 sequence after its lead byte (from 128 up): the
    /// further bytes read go to rest, their number to bytes. A sequence cut
    /// off by the end of the data reads only the bytes that are there; like
    /// any faulty sequence it gives 0 and a warning.
    char16_t decodeUtf8(kySerializeAdapter* adapter, unsigned char lead, unsigned char* rest, unsigned int& bytes);
    /// A four-byte sequence as a surrogate pair: returns the high unit and puts
    /// the low unit back into the adapter (as its three-byte form), so that the
    /// next character read is the low unit.
    char16_t decodeUtf8Supplementary(kySerializeAdapter* adapter, unsigned char lead, unsigned char* rest,
                                     unsigned int& bytes);
    void detectByteOrderMark(kySerializeAdapter* adapter);
    /// Puts one character back in the given encoding; returns its byte count.
    static unsigned int putBack(kySerializeAdapter* adapter, char16_t character, unsigned char encoding);
    /// qPushBack returning the number of bytes given back.
    unsigned int unreadCharacter(kySerializeAdapter* adapter);
    /// Gives the bytes of scanned character index back (it must be the last
    /// one not yet given back); returns their number.
    unsigned int putBackScanned(kySerializeAdapter* adapter, unsigned int index);
    void addOddCharacter(const OddCharacter& odd);
    /// Makes m_text hold the text while the scanned characters still hold it.
    void keepText();

    void growScan();
    void growText();
    /// Takes over the other's scanned characters.
    void copyScanned(const kySerializeLex& other);

    // Token results.
    void finishText(kyLexDataType type);
    /// The text is the scanned characters from offset, length of them.
    void finishScannedText(kyLexDataType type, unsigned int offset, unsigned int length);
    void finishNumber(kyLexDataType type, double value);
    /// The token of a scanned number.
    void finishNumberToken(const kyNumberScan::Value& value);
    /// read() for one encoding of the input (the values of m_scanEncoding).
    template <unsigned char MODE>
    void scanToken(kySerializeAdapter* adapter);
    /// The state and the steps of one scanToken run.
    template <unsigned char MODE>
    class TokenScanner;
    /// read() for 8-bit and UTF-8 input when the whole token and the
    /// character after it lie in the adapter's direct window as single-byte
    /// characters: the token is scanned in place and the character after it
    /// is not read at all. The token, its scanned characters, the budget and
    /// what is read next are those of scanToken. False (nothing read) for
    /// every other token.
    template <unsigned char MODE>
    bool scanDirect(kySerializeAdapter* adapter);

    // The current token.
    kyLexDataType m_type;
    unsigned char m_valueKind;
    /// True while m_text holds the text of the token.
    mutable bool m_textReady;
    /// True when the text is a stretch of the scanned characters.
    bool m_textInScan;
    double m_number;
    long long m_int64;
    mutable kyString m_text;

    // Scanned characters of the current token. Their bytes in the input are
    // their encoding in m_scanEncoding, so the bytes are made only when they
    // go back to the adapter (and character stores cannot alias the
    // adapter's cursor the way byte stores would).
    static constexpr unsigned int SCAN_INLINE = 32;
    char16_t* m_scanData;
    unsigned int m_scanSize;
    unsigned int m_scanCapacity;
    unsigned char m_scanEncoding;
    char16_t m_scanInline[SCAN_INLINE];

    // Text of a string or set token, or the stretch of the scanned characters.
    char16_t* m_textData;
    unsigned int m_textSize;
    unsigned int m_textCapacity;
    unsigned int m_textOffset;

    // The scanned characters whose bytes differ from their standard form,
    // in scan order (UTF-8 only; rare).
    OddCharacter* m_odd;
    unsigned int m_oddCount;
    unsigned int m_oddCapacity;

    unsigned short m_decimalPoint;
    unsigned short m_options;
    unsigned char m_encoding;
    /// Bytes that may still be read; starts far beyond any input.
    long long m_budget;
};

#endif
