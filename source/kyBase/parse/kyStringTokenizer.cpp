/*
 * Runs the lexer over a private copy of a text, so that callers can read token after token without
 * handling an adapter. The constructors fill m_text, then bindText points m_input at those bytes;
 * scans, pushed-back text and getRemainingBuffer work through that one adapter and so share one
 * read position. getLexTokenDataArray drives a temporary tokenizer to its end and returns the
 * tokens as an array, which the checkLexToken overloads test by index, type mask and value.
 */
#include "kyStringTokenizer.h"

#include "kyDynamicArray.h"

#include <bit>
#include <cstring>

kyStringTokenizer::kyStringTokenizer(const kyString& text) : kySerializeLex(0, 0), m_input(nullptr, 0), m_wide(0)
{
    m_text.setSize(text.length());
    if (text.length())
        std::memcpy(&m_text[0], text.getString(), text.length());
    bindText();
}

kyStringTokenizer::kyStringTokenizer(const char* text, int length)
    : kySerializeLex(0, 0), m_input(nullptr, 0), m_wide(0)
{
    if (text) {
        const std::size_t size = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
        m_text.setSize(static_cast<unsigned int>(size));
        if (size)
            std::memcpy(&m_text[0], text, size);
    }
    bindText();
}

kyStringTokenizer::kyStringTokenizer(const char16_t* text, int length)
    : kySerializeLex(0, 0), m_input(nullptr, 0), m_wide(1)
{
    // The characters are copied below exactly as they lie in memory, so the lexer must read the
    // pairs in the machine's own byte order.
    useUnicode(1, std::endian::native == std::endian::big ? 1 : 0);
    if (text) {
        std::size_t count = 0;
        if (length < 0) {
            while (text[count] != 0)
                ++count;
        } else {
            count = static_cast<std::size_t>(length);
        }
        // m_text counts bytes, not characters: three characters take six bytes, and the
        // terminating zero is not stored.
        m_text.setSize(static_cast<unsigned int>(count * 2));
        if (count)
            std::memcpy(&m_text[0], text, count * 2);
    }
    bindText();
}

kyStringTokenizer::~kyStringTokenizer() = default;

// Must run after m_text has its final size, because m_input works on that storage and a later
// resize could leave it on old memory. An empty text keeps the null, zero-length adapter of the
// constructors, as there is no element 0 to point at.
void kyStringTokenizer::bindText()
{
    if (m_text.getSize())
        m_input.reset(&m_text[0], m_text.getSize());
}

kyLexDataType kyStringTokenizer::getDataType(unsigned char readNext)
{
    if (readNext)
        read(&m_input);
    return getDataType();
}

kyLexTokenData kyStringTokenizer::getTokenData(unsigned char readNext)
{
    if (readNext)
        read(&m_input);
    return getTokenData();
}

kyString kyStringTokenizer::getRemainingBuffer()
{
    const unsigned int left = m_input.length();
    if (left == 0)
        return kyString();
    if (m_wide) {
        const bool bigEndian = isBigEndian();
        kyDynamicArray<char16_t> characters(256);
        unsigned int count = 0;
        // An odd last byte cannot form a character, so it ends the loop and stays unread.
        while (m_input.length() >= 2) {
            unsigned char pair[2];
            m_input.read(pair, 2);
            // The bytes 0x41 0x00 give 0x0041 in little-endian order and 0x4100 in big-endian
            // order.
            const char16_t c = static_cast<char16_t>(bigEndian ? (pair[0] << 8) | pair[1] : (pair[1] << 8) | pair[0]);
            if (c == 0)
                break;
            characters[count++] = c;
        }
        if (count == 0)
            return kyString();
        // The count is limited before the cast, since 65536 would become 0 as an unsigned short.
        // Characters past the limit have been consumed but are not returned.
        return kyString(&characters[0], static_cast<unsigned short>(count > kyString::MAX_LENGTH ? kyString::MAX_LENGTH : count), 0);
    }
    kyDynamicArray<char> bytes(256);
    unsigned int count = 0;
    while (m_input.length() != 0) {
        const unsigned char byte = m_input.read();
        if (byte == 0)
            break;
        bytes[count++] = static_cast<char>(byte);
    }
    if (count == 0)
        return kyString();
    return kyString(&bytes[0], static_cast<unsigned short>(count > kyString::MAX_LENGTH ? kyString::MAX_LENGTH : count));
}

void kyStringTokenizer::pushBack(const kyString& text)
{
    if (text.length())
        m_input.pushBack(reinterpret_cast<const unsigned char*>(text.getString()), text.length());
}

void kyStringTokenizer::pushBack()
{
    kySerializeLex::pushBack(&m_input);
}

// --- Token arrays --------------------------------------------------------------------

kyArray<kyLexTokenData> getLexTokenDataArray(const char* text, unsigned char skipWhiteSpace)
{
    kyStringTokenizer tokenizer(text, -1);
    kyDynamicArray<kyLexTokenData> collected(64);
    unsigned int count = 0;
    for (;;) {
        const kyLexDataType type = tokenizer.getDataType(1);
        if (type == KY_LEX_NONE)
            break;
        if (skipWhiteSpace && type == KY_LEX_WHITE_SPACE)
            continue;
        collected[count++] = tokenizer.getTokenData();
    }
    // The number of tokens is known only now, so the growing buffer is copied into an array of
    // exactly that size.
    kyArray<kyLexTokenData> tokens(count);
    for (unsigned int i = 0; i < count; ++i)
        tokens[i] = collected[i];
    return tokens;
}

namespace {

// Common first step of the checks: null means the index is out of range or the type shares no bit
// with mask. A mask of several bits accepts each of those types, a zero mask none. The pointer
// refers into tokens and must not outlive its contents.
const kyLexTokenData* tokenAt(const kyArray<kyLexTokenData>& tokens, unsigned int index, const kyLexDataType& mask)
{
    if (index >= tokens.getSize())
        return nullptr;
    const kyLexTokenData& token = tokens.get(index);
    return (static_cast<unsigned int>(token.getType()) & static_cast<unsigned int>(mask)) ? &token : nullptr;
}

} // namespace

unsigned char checkLexToken(const kyArray<kyLexTokenData>& tokens, unsigned int index, const kyLexDataType& mask,
                            double value)
{
    const kyLexTokenData* token = tokenAt(tokens, index, mask);
    return token && token->hasValue(value) ? 1 : 0;
}

unsigned char checkLexToken(const kyArray<kyLexTokenData>& tokens, unsigned int index, const kyLexDataType& mask,
                            int value)
{
    return checkLexToken(tokens, index, mask, static_cast<double>(value));
}

unsigned char checkLexToken(const kyArray<kyLexTokenData>& tokens, unsigned int index, const kyLexDataType& mask,
                            long long value)
{
    const kyLexTokenData* token = tokenAt(tokens, index, mask);
    return token && token->hasValue(value) ? 1 : 0;
}

unsigned char checkLexToken(const kyArray<kyLexTokenData>& tokens, unsigned int index, const kyLexDataType& mask,
                            const kyString& value)
{
    const kyLexTokenData* token = tokenAt(tokens, index, mask);
    return token && token->hasValue(value) ? 1 : 0;
}

unsigned char checkLexToken(const kyArray<kyLexTokenData>& tokens, unsigned int index, const kyLexDataType& mask,
                            kyLexTokenData* value)
{
    const kyLexTokenData* token = tokenAt(tokens, index, mask);
    if (!token)
        return 0;
    // Reached only after a match, so a failed check leaves the caller's value untouched.
    if (value)
        *value = *token;
    return 1;
}
