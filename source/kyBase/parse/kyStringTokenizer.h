#ifndef KYSTRINGTOKENIZER_H
#define KYSTRINGTOKENIZER_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeLex.h"
#include "kyString.h"

/// A lexer over its own copy of a text: callers read token after token without
/// managing an adapter. The lexer part starts with both byte-order-mark
/// detections off and the default options; switch options on the tokenizer
/// itself (for example useStrings(1)).
class KYBASE_EXPORT kyStringTokenizer : public kySerializeLex
{
public:
    /// The bytes of the text, read as 8-bit characters (no UTF-8 decoding, so
    /// each byte of a multi-byte character is a character of its own).
    explicit kyStringTokenizer(const kyString& text);
    /// length bytes; a negative length reads up to the terminating zero; a null
    /// text gives an empty tokenizer.
    kyStringTokenizer(const char* text, int length);
    /// length 16-bit characters (negative: up to the terminating 0), read in
    /// 16-bit mode in the machine's byte order. A null text gives an empty
    /// (still wide) tokenizer.
    kyStringTokenizer(const char16_t* text, int length);
    kyStringTokenizer(const kyStringTokenizer&) = delete;
    kyStringTokenizer& operator=(const kyStringTokenizer&) = delete;
    ~kyStringTokenizer() override;

    using kySerializeLex::getDataType;
    using kySerializeLex::getTokenData;
    using kySerializeLex::pushBack;

    /// With readNext, scans the next token first; the type of the current token.
    kyLexDataType getDataType(unsigned char readNext);
    /// With readNext, scans the next token first; type and value of the current token.
    kyLexTokenData getTokenData(unsigned char readNext);
    /// True when at least bytes unread bytes are left.
    unsigned char hasData(unsigned int bytes) { return m_input.hasData(bytes) ? 1 : 0; }
    /// The number of unread bytes (pushed-back bytes included), not of tokens.
    unsigned int getRemainingTokens() { return m_input.length(); }
    /// Reads the rest of the input up to a zero character (consumed, not part
    /// of the result) or the end, as text; the tokenizer is then at the end.
    kyString getRemainingBuffer();
    /// Puts the bytes of text in front of the unread input. A wide tokenizer
    /// reads them as 16-bit characters, so only 16-bit text may go back there.
    void pushBack(const kyString& text);
    /// Gives the current token back, so that the next read scans it again.
    void pushBack();
    bool isWide() const { return m_wide != 0; }

private:
    void bindText();

    kyArray<unsigned char> m_text;
    kySerializeAdapterMemory m_input;
    unsigned char m_wide;
};

/// Every token of text (up to its terminating zero) in input order, read with
/// the default options; white space is dropped when skipWhiteSpace is set.
KYBASE_EXPORT kyArray<kyLexTokenData> getLexTokenDataArray(const char* text, unsigned char skipWhiteSpace);

/// True when index is inside tokens, the token's type has a bit in mask and
/// its value equals value (a number never equals a text or a 64-bit integer).
KYBASE_EXPORT unsigned char checkLexToken(const kyArray<kyLexTokenData>& tokens, unsigned int index,
                                          const kyLexDataType& mask, double value);
KYBASE_EXPORT unsigned char checkLexToken(const kyArray<kyLexTokenData>& tokens, unsigned int index,
                                          const kyLexDataType& mask, int value);
KYBASE_EXPORT unsigned char checkLexToken(const kyArray<kyLexTokenData>& tokens, unsigned int index,
                                          const kyLexDataType& mask, long long value);
KYBASE_EXPORT unsigned char checkLexToken(const kyArray<kyLexTokenData>& tokens, unsigned int index,
                                          const kyLexDataType& mask, const kyString& value);
/// True when index is inside tokens and the token's type has a bit in mask;
/// then the token is copied into value when value is not null.
KYBASE_EXPORT unsigned char checkLexToken(const kyArray<kyLexTokenData>& tokens, unsigned int index,
                                          const kyLexDataType& mask, kyLexTokenData* value);

#endif
