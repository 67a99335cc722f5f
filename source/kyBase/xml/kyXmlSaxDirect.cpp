// The direct paths of the XML reader: markup and text that lie plainly in
// the adapter's direct window (printable ASCII, complete before the window's
// end) are taken from it at once instead of token by token. Each path reads
// exactly what the production it stands in for would read and makes the same
// callbacks; anything else is left to the productions (No Match, or false,
// with nothing read).
#include "kyXmlSax.h"

#include "implementation/kyXmlCharacters.h"
#include "implementation/kyXmlSaxScope.h"

#include <cstring>
#include <utility>

using namespace kyXmlCharacters;

namespace {

/// Bytes that the direct paths take as they are: printable ASCII and the
/// three white-space controls; a zero byte, other controls and anything from
/// 0x80 up go the long way.
struct xmlSaxDirectTable
{
    enum : unsigned char {
        PLAIN = 0x01,    ///< character data that needs no second look
        VALUE = 0x02,    ///< inside a quoted value (not "<", "&" and the quotes)
        NAME_START = 0x04,
        NAME_CHAR = 0x08,
        SPACE = 0x10,
    };
    unsigned char bits[256];
    constexpr xmlSaxDirectTable() : bits()
    {
        for (int c = 0x20; c < 0x7F; ++c)
            bits[c] = PLAIN | VALUE;
        for (int c : {0x9, 0xA, 0xD})
            bits[c] = PLAIN | VALUE | SPACE;
        bits[0x20] |= SPACE;
        bits[0x7F] = PLAIN | VALUE;
        for (int c : {'<', '&', ']'})
            bits[c] &= static_cast<unsigned char>(~PLAIN);
        for (int c : {'<', '&', '"', '\''})
            bits[c] &= static_cast<unsigned char>(~VALUE);
        for (int c = 0; c < 0x80; ++c) {
            if (ascii.bits[c] & kyXmlCharacters::NAME_START)
                bits[c] |= NAME_START;
            if (ascii.bits[c] & kyXmlCharacters::NAME_CHAR)
                bits[c] |= NAME_CHAR;
        }
    }
};

inline constexpr xmlSaxDirectTable xmlSaxDirect;

/// Whether the count bytes are a Name of ASCII characters.
bool xmlSaxPlainName(const unsigned char* bytes, unsigned int count)
{
    if (!(xmlSaxDirect.bits[bytes[0]] & xmlSaxDirectTable::NAME_START))
        return false;
    for (unsigned int i = 1; i < count; ++i)
        if (!(xmlSaxDirect.bits[bytes[i]] & xmlSaxDirectTable::NAME_CHAR))
            return false;
    return true;
}

/// Whether text is the count bytes.
bool xmlSaxSameBytes(const kyString& text, const unsigned char* bytes, unsigned int count)
{
    return text.length() == count && std::memcmp(text.getString(), bytes, count) == 0;
}

} // namespace

// --- Tags ----------------------------------------------------------------------------

kyParseResult kyXmlSax::readTagDirect(bool& endTag)
{
    // Start and end tags whose opening lies plainly in the direct window.
    unsigned int available;
    const unsigned char* bytes = peekDirectText(available);
    if (available <= 2 || bytes[0] != '<')
        return KY_PARSE_NO_MATCH;
    if (bytes[1] == '/') {
        takeDirectText(2);
        endTag = true;
        return KY_PARSE_OK;
    }
    if (!(xmlSaxDirect.bits[bytes[1]] & xmlSaxDirectTable::NAME_START))
        return KY_PARSE_NO_MATCH;
    unsigned int end = 2;
    while (end < available && (xmlSaxDirect.bits[bytes[end]] & xmlSaxDirectTable::NAME_CHAR))
        ++end;
    // The name must end in the window, on a byte that cannot go on with it.
    if (end == available || bytes[end] >= 0x80 || end - 1 > kyString::MAX_LENGTH || end > getMaxBufferSize())
        return KY_PARSE_NO_MATCH;
    takeDirectText(2);
    reportProgress(0);
    m_base64Forced = false;
    m_hexForced = false;
    unsigned int left;
    const kyParseResult start =
        peekDirectText(left) == bytes + 2 ? readStartTagDirect(bytes + 1, end - 1) : readStartTagRest();
    if (start == KY_PARSE_ERROR || readElementRest() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::readStartTagDirect(const unsigned char* name, unsigned int length)
{
    // As readStartTagRest, with the name's bytes at hand.
    const unsigned int nameStart = getTokenPos() - 1;
    unsigned int level;
    {
        Hold hold(*this, nameStart);
        takeDirectText(length - 1);
        if (m_elementLevel >= m_maxElementDepth) {
            setError("Element nesting deeper than %d levels", m_maxElementDepth);
            return KY_PARSE_ERROR;
        }
        level = m_elementLevel + 1;
        kyString& text = m_elementNames[level];
        if (!xmlSaxSameBytes(text, name, length))
            takeElementName(level, text, name, length);
        m_elementLevel = level;
    }
    return readAttributes(level);
}
void kyXmlSax::setText(kyString& text, const unsigned char* bytes, unsigned int count)
{
    // A text of the same length is written over in place; another length
    // takes the spare text of that length when there is one, and the text it
    // replaces becomes the spare of its own length.
    const unsigned int length = text.length();
    if (count != length) {
        kyString old(std::move(text));
        if (count < SPARE_TEXTS && !m_spareTexts[count].isEmpty())
            text = std::move(m_spareTexts[count]);
        if (length < SPARE_TEXTS && m_spareTexts[length].isEmpty())
            m_spareTexts[length] = std::move(old);
        if (text.length() != count) {
            text = kyString(reinterpret_cast<const char*>(bytes), static_cast<unsigned short>(count));
            return;
        }
    }
    char buffer[SPARE_TEXTS];
    if (count >= sizeof(buffer)) {
        text = kyString(reinterpret_cast<const char*>(bytes), static_cast<unsigned short>(count));
        return;
    }
    std::memcpy(buffer, bytes, count);
    buffer[count] = 0;
    text = buffer; // the owned buffer of that length takes the bytes
}
void kyXmlSax::takeElementName(unsigned int level, kyString& name, const unsigned char* bytes, unsigned int length)
{
    AttributeSlots& slots = m_attributeSlots[level];
    unsigned int i = 0;
    while (i < AttributeSlots::NAMES && !xmlSaxSameBytes(slots.recentNames[i], bytes, length))
        ++i;
    if (i == AttributeSlots::NAMES) {
        // A new name takes the place of the oldest.
        i = slots.nextName;
        slots.nextName = (i + 1) % AttributeSlots::NAMES;
        setText(slots.recentNames[i], bytes, length);
    }
    std::swap(name, slots.recentNames[i]);
}
kyParseResult kyXmlSax::readAttributeDirect()
{
    // White space, a name, Eq and a quoted value without references, all
    // plain ASCII and complete in the window; else nothing is read here.
    unsigned int available;
    const unsigned char* bytes = peekDirectText(available);
    if (available < 5 || !(xmlSaxDirect.bits[bytes[0]] & xmlSaxDirectTable::SPACE))
        return KY_PARSE_NO_MATCH;
    unsigned int i = 1;
    while (i < available && (xmlSaxDirect.bits[bytes[i]] & xmlSaxDirectTable::SPACE))
        ++i;
    if (i == available || !(xmlSaxDirect.bits[bytes[i]] & xmlSaxDirectTable::NAME_START))
        return KY_PARSE_NO_MATCH;
    const unsigned int nameAt = i;
    while (++i < available && (xmlSaxDirect.bits[bytes[i]] & xmlSaxDirectTable::NAME_CHAR)) {
    }
    const unsigned int nameLength = i - nameAt;
    while (i < available && (xmlSaxDirect.bits[bytes[i]] & xmlSaxDirectTable::SPACE))
        ++i;
    if (i == available || bytes[i] != '=')
        return KY_PARSE_NO_MATCH;
    while (++i < available && (xmlSaxDirect.bits[bytes[i]] & xmlSaxDirectTable::SPACE)) {
    }
    if (i == available || (bytes[i] != '"' && bytes[i] != '\''))
        return KY_PARSE_NO_MATCH;
    const unsigned char quoteByte = bytes[i];
    const unsigned int quoteAt = i;
    while (++i < available && (xmlSaxDirect.bits[bytes[i]] & xmlSaxDirectTable::VALUE)) {
    }
    if (i == available || bytes[i] != quoteByte)
        return KY_PARSE_NO_MATCH;
    const unsigned int valueLength = i - quoteAt - 1;
    const unsigned int total = i + 1;
    // Longer pieces go the long way, which holds their text in the history.
    if (nameLength > kyString::MAX_LENGTH || valueLength > kyString::MAX_LENGTH || total > getMaxBufferSize())
        return KY_PARSE_NO_MATCH;

    // As skipSpace and XML_read_41 leave it.
    kyXmlInAttribute inAttribute(m_inAttributeValue);
    NextAttribute next;
    beginAttribute(next);
    kyString& name = *next.name;
    const unsigned int quote = getTokenPos() + quoteAt;
    takeDirectText(total);
    if (!xmlSaxSameBytes(name, bytes + nameAt, nameLength))
        setText(name, bytes + nameAt, nameLength);
    Hold hold(*this, quote);
    AttributeValue* value = takeAttributeValue(*next.value);
    kyString& text = *value;
    if (!xmlSaxSameBytes(text, bytes + quoteAt + 1, valueLength))
        setText(text, bytes + quoteAt + 1, valueLength);
    return storeAttribute(next.level, next.ordinal, name, value);
}
bool kyXmlSax::takeEndNameDirect(const kyString& expected)
{
    unsigned int available;
    const unsigned char* bytes = peekDirectText(available);
    const unsigned int length = expected.length();
    if (length < available && length && length <= getMaxBufferSize() && bytes[length] < 0x80 &&
        !(xmlSaxDirect.bits[bytes[length]] & xmlSaxDirectTable::NAME_CHAR) &&
        std::memcmp(bytes, expected.getString(), length) == 0 && xmlSaxPlainName(bytes, length)) {
        // The expected name, plainly in the direct window: no second look.
        Hold hold(*this, getTokenPos());
        takeDirectText(length);
        return true;
    }
    return false;
}

bool kyXmlSax::takeTagCloseDirect()
{
    // White space and ">" at once when they are plainly in the window.
    unsigned int available;
    const unsigned char* bytes = peekDirectText(available);
    unsigned int i = 0;
    while (i < available && (xmlSaxDirect.bits[bytes[i]] & xmlSaxDirectTable::SPACE))
        ++i;
    if (i < available && bytes[i] == '>') {
        takeDirectText(i + 1);
        return true;
    }
    return false;
}

// --- Text ----------------------------------------------------------------------------

kyParseResult kyXmlSax::readTextDirect(bool notify)
{
    // Plain text up to a "<", all in the direct window, is taken at once.
    unsigned int available;
    const unsigned char* bytes = peekDirectText(available);
    unsigned int length = 0;
    while (length < available && (xmlSaxDirect.bits[bytes[length]] & xmlSaxDirectTable::PLAIN))
        ++length;
    if (!length || length == available || bytes[length] != '<' || length > kyString::MAX_LENGTH ||
        length > getMaxBufferSize())
        return KY_PARSE_NO_MATCH;
    takeDirectText(length);
    return notify ? notifyText(bytes, length) : KY_PARSE_OK;
}

kyParseResult kyXmlSax::notifyText(const unsigned char* bytes, unsigned int length)
{
    // As readTextRun's end for a text of plain bytes.
    kyString local;
    kyString* cached = &local;
    if (!m_textBusy) {
        unsigned int i = 0;
        while (i < TEXT_CACHE && !xmlSaxSameBytes(m_texts[i], bytes, length))
            ++i;
        if (i == TEXT_CACHE) {
            i = m_nextText;
            m_nextText = (m_nextText + 1) % TEXT_CACHE;
            setText(m_texts[i], bytes, length);
        }
        cached = &m_texts[i];
    } else {
        setText(local, bytes, length);
    }
    return reportCharData(*cached);
}
