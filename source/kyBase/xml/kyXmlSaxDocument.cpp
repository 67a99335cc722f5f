// The document grammar of the XML reader: one member per production of XML
// 1.0 (second edition), named after its number, and the callbacks they make.
// Each production answers OK (consumed), No Match (nothing consumed) or Error
// (error text recorded, position not restored).
#include "kyXmlSax.h"

#include "implementation/kyXmlCharacters.h"

#include <cstring>
#include <utility>

using namespace kyXmlCharacters;

namespace {

/// Sets the in-attribute-value flag for the length of an attribute.
class kyInAttribute
{
public:
    explicit kyInAttribute(bool& flag) : m_flag(flag) { m_flag = true; }
    ~kyInAttribute() { m_flag = false; }
    kyInAttribute(const kyInAttribute&) = delete;
    kyInAttribute& operator=(const kyInAttribute&) = delete;

private:
    bool& m_flag;
};

/// Marks a member text as handed to a callback for the length of the call.
class kyBusy
{
public:
    explicit kyBusy(bool& flag) : m_flag(flag), m_saved(flag) { m_flag = true; }
    ~kyBusy() { m_flag = m_saved; }
    kyBusy(const kyBusy&) = delete;
    kyBusy& operator=(const kyBusy&) = delete;

private:
    bool& m_flag;
    bool m_saved;
};

bool beginsWithFunction(const kyString& text)
{
    return text.length() >= 9 && std::memcmp(text.getString(), "function:", 9) == 0;
}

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

/// UTF-8 bytes of one 16-bit unit.
unsigned int unitBytes(unsigned int unit)
{
    return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
}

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

// --- Helpers -------------------------------------------------------------------------

bool kyXmlSax::keyword(const char16_t* text, unsigned int length)
{
    for (unsigned int i = 0; i < length; ++i) {
        if (!hasData()) {
            if (i)
                back(i);
            return false;
        }
        if (next() != text[i]) {
            back(i + 1);
            return false;
        }
    }
    return true;
}

bool kyXmlSax::skipSpace()
{
    return XML_read_03() == KY_PARSE_OK;
}

bool kyXmlSax::takeNotifiedText(unsigned int from, unsigned int to, kyString& text, const char* what)
{
    if (to - from > kyString::MAX_LENGTH || !takeText(from, to, text)) {
        setError("Too large '%s' is notified", kyString(what));
        return false;
    }
    return true;
}

kyString kyXmlSax::applyFunction(const kyString& text)
{
    if (!beginsWithFunction(text))
        return text;
    return onFunction(text(9, static_cast<unsigned short>(text.length() - 9)), m_elementLevel);
}

bool kyXmlSax::lowSurrogateFollows()
{
    if (isLowSurrogate(nextChecked()))
        return true;
    back(1);
    return false;
}

kyParseResult kyXmlSax::readName(kyString& text)
{
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    const kyParseResult result = XML_read_05();
    if (result != KY_PARSE_OK)
        return result;
    if (!sameText(start, getTokenPos() - start, text) && !takeNotifiedText(start, getTokenPos(), text, "Name"))
        return KY_PARSE_ERROR;
    return KY_PARSE_OK;
}

void kyXmlSax::readNameRest()
{
    readTokensWhile([](unsigned short c) { return isNameChar(c); });
}

unsigned short kyXmlSax::scanCharData()
{
    for (;;) {
        // The character that stops the run stays unread; the lambda sees it last.
        unsigned short stop = 0;
        readTokensWhile([&stop](unsigned short c) {
            if (!hasBits(c, TEXT_STOP))
                return true;
            stop = c;
            return false;
        });
        if (stop != ']')
            return stop; // "<", "&", or 0 at the end of the data
        // "]" is character data unless "]>" follows it.
        next();
        if (!hasData())
            return 0;
        if (next() != ']') {
            back(1);
            continue;
        }
        if (!hasData())
            return 0;
        if (next() == '>') {
            back(3);
            return ']';
        }
        back(2); // the second "]" may begin "]]>" itself
    }
}

// --- Characters and names ------------------------------------------------------------

kyParseResult kyXmlSax::XML_read_02()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    const unsigned short c = next();
    if (isCharUnit(c))
        return KY_PARSE_OK;
    // A character beyond U+FFFF is a surrogate pair.
    if (isHighSurrogate(c) && hasData()) {
        if (isLowSurrogate(next()))
            return KY_PARSE_OK;
        back(2);
        return KY_PARSE_NO_MATCH;
    }
    back(1);
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::XML_read_03()
{
    return readTokensWhile([](unsigned short c) { return isSpace(c); }) ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::XML_read_04()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (isNameChar(next()))
        return KY_PARSE_OK;
    back(1);
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::XML_read_05()
{
    bool first = true;
    const unsigned int length = readTokensWhile([&first](unsigned short c) {
        const bool accepted = first ? isNameStart(c) : isNameChar(c);
        first = false;
        return accepted;
    });
    return length ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::XML_read_06()
{
    const kyParseResult result = XML_read_05();
    if (result != KY_PARSE_OK)
        return result;
    while (skipSpace()) {
        if (XML_read_05() != KY_PARSE_OK) {
            back(1); // the last white-space character
            break;
        }
    }
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_07()
{
    if (XML_read_04() != KY_PARSE_OK)
        return KY_PARSE_NO_MATCH;
    readNameRest();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_08()
{
    const kyParseResult result = XML_read_07();
    if (result != KY_PARSE_OK)
        return result;
    while (skipSpace()) {
        if (XML_read_07() != KY_PARSE_OK) {
            back(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_84()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    const unsigned short c = next();
    if (isBaseChar(c) || isIdeographic(c))
        return KY_PARSE_OK;
    back(1);
    return KY_PARSE_NO_MATCH;
}

namespace {

template <bool (*Test)(unsigned short)>
kyParseResult readClass(kyXmlSax& reader)
{
    if (!reader.hasData())
        return KY_PARSE_NO_MATCH;
    if (Test(reader.getNextToken(0)))
        return KY_PARSE_OK;
    reader.pushBackTokens(1);
    return KY_PARSE_NO_MATCH;
}

} // namespace

kyParseResult kyXmlSax::XML_read_85()
{
    return readClass<isBaseChar>(*this);
}

kyParseResult kyXmlSax::XML_read_86()
{
    return readClass<isIdeographic>(*this);
}

kyParseResult kyXmlSax::XML_read_87()
{
    return readClass<isCombiningChar>(*this);
}

kyParseResult kyXmlSax::XML_read_88()
{
    return readClass<isDigit>(*this);
}

kyParseResult kyXmlSax::XML_read_89()
{
    return readClass<isExtender>(*this);
}

// --- Document, prolog and declaration ------------------------------------------------

kyParseResult kyXmlSax::XML_read_01()
{
    reportProgress(0);
    if (XML_read_22() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    const kyParseResult root = XML_read_39();
    if (root == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (root == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    while (hasData()) {
        reportProgress(0);
        const kyParseResult misc = XML_read_27();
        if (misc == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (misc == KY_PARSE_NO_MATCH)
            break;
    }
    if (hasData())
        KY_XML_FAIL(); // a second root element, text or other markup after the root
    reportProgress(1);
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_22()
{
    if (XML_read_23() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    for (;;) {
        reportProgress(0);
        const kyParseResult misc = XML_read_27();
        if (misc == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (misc == KY_PARSE_NO_MATCH)
            break;
    }
    const kyParseResult doctype = XML_read_28();
    if (doctype == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (doctype == KY_PARSE_NO_MATCH)
        return KY_PARSE_OK;
    for (;;) {
        reportProgress(0);
        const kyParseResult misc = XML_read_27();
        if (misc == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (misc == KY_PARSE_NO_MATCH)
            break;
    }
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_23()
{
    if (!keyword(u"<?xml", 5))
        return KY_PARSE_NO_MATCH;
    const kyParseResult version = XML_read_24();
    if (version == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (version == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    if (XML_read_80() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (XML_read_32() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    skipSpace();
    if (!keyword(u"?>", 2))
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_24()
{
    if (!skipSpace())
        return KY_PARSE_NO_MATCH;
    if (!keyword(u"version", 7))
        return KY_PARSE_NO_MATCH; // the white space stays consumed
    if (XML_read_25() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned short quote = nextChecked();
    if (quote != '"' && quote != '\'')
        KY_XML_FAIL();
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (XML_read_26() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned int end = getTokenPos();
    if (nextChecked() != quote)
        KY_XML_FAIL();
    if (!takeNotifiedText(start, end, m_version, "VersionNum"))
        return KY_PARSE_ERROR;
    if (notifies(KY_XML_DECLARATION))
        stopUnless(onVersion(m_version));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_25()
{
    skipSpace();
    if (nextChecked() != '=')
        KY_XML_FAIL();
    skipSpace();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_26()
{
    if (!hasBits(nextChecked(), VERSION))
        KY_XML_FAIL();
    for (;;) {
        if (!hasBits(nextChecked(), VERSION)) {
            back(1);
            return KY_PARSE_OK;
        }
    }
}

kyParseResult kyXmlSax::XML_read_32()
{
    if (!skipSpace())
        return KY_PARSE_NO_MATCH;
    if (!keyword(u"standalone", 10)) {
        back(1); // the last white-space character, for the S before "?>"
        return KY_PARSE_NO_MATCH;
    }
    if (XML_read_25() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned short quote = nextChecked();
    if (quote != '"' && quote != '\'')
        KY_XML_FAIL();
    bool standalone;
    if (keyword(u"yes", 3))
        standalone = true;
    else if (keyword(u"no", 2))
        standalone = false;
    else
        KY_XML_FAIL();
    if (nextChecked() != quote)
        KY_XML_FAIL();
    m_standalone = standalone;
    if (notifies(KY_XML_DECLARATION))
        stopUnless(onStandalone(standalone));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_80()
{
    if (!skipSpace())
        return KY_PARSE_NO_MATCH;
    if (!keyword(u"encoding", 8)) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (XML_read_25() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned short quote = nextChecked();
    if (quote != '"' && quote != '\'')
        KY_XML_FAIL();
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (XML_read_81() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned int end = getTokenPos();
    if (nextChecked() != quote)
        KY_XML_FAIL();
    if (!takeNotifiedText(start, end, m_encoding, "EncName"))
        return KY_PARSE_ERROR;
    // From the next character on, a document that is not UTF-8 is read byte
    // by byte (16-bit input is not affected).
    if (!(m_encoding.toUpper() == "UTF-8"))
        useUtf8(0);
    if (notifies(KY_XML_DECLARATION))
        stopUnless(onEncoding(m_encoding));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_81()
{
    const unsigned short first = nextChecked();
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        KY_XML_FAIL();
    for (;;) {
        const unsigned short c = nextChecked();
        if (!((c < 0x80 && (ascii.bits[c] & (NAME_START | NAME_CHAR)) && c != ':') )) {
            back(1);
            return KY_PARSE_OK;
        }
    }
}

kyParseResult kyXmlSax::XML_read_27()
{
    if (skipSpace())
        return KY_PARSE_OK;
    const kyParseResult comment = readNotifiedComment();
    if (comment != KY_PARSE_NO_MATCH)
        return comment;
    return XML_read_16();
}

// --- Comments, processing instructions, CDATA ---------------------------------------

kyParseResult kyXmlSax::readNotifiedComment()
{
    const bool notify = notifies(KY_XML_COMMENT);
    const unsigned int start = getTokenPos();
    Hold hold(*this, notify ? start : KEEP_NONE);
    const kyParseResult result = XML_read_15();
    if (result != KY_PARSE_OK || !notify)
        return result;
    kyString text;
    if (!takeNotifiedText(start + 4, getTokenPos() - 3, text, "Comment"))
        return KY_PARSE_ERROR;
    stopUnless(onComment(text, m_elementLevel));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_15()
{
    if (!keyword(u"<!--", 4))
        return KY_PARSE_NO_MATCH;
    if (!hasData())
        KY_XML_FAIL();
    for (;;) {
        readTokensWhile([](unsigned short c) { return c != '-' && isCharUnit(c); });
        unsigned short c = nextChecked();
        if (c == '-') {
            c = nextChecked();
            if (c == '-') {
                if (nextChecked() == '>')
                    return KY_PARSE_OK;
                KY_XML_FAIL(); // "--" inside a comment
            }
        }
        if (isCharUnit(c))
            continue;
        if (isHighSurrogate(c) && lowSurrogateFollows())
            continue;
        KY_XML_FAIL();
    }
}

kyParseResult kyXmlSax::XML_read_16()
{
    if (!keyword(u"<?", 2))
        return KY_PARSE_NO_MATCH;
    const bool notify = notifies(KY_XML_PI);
    const unsigned int targetStart = getTokenPos();
    Hold hold(*this, notify ? targetStart : KEEP_NONE);
    // "<?" without a target that may be read (none, or one beginning with
    // "xml") fails here: passed on as No Match with "<?" consumed, markup
    // that follows could make the text around it look well formed.
    if (XML_read_17() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned int targetEnd = getTokenPos();
    unsigned int dataStart = targetEnd;
    unsigned int dataEnd = targetEnd;
    if (skipSpace()) {
        dataStart = getTokenPos();
        for (;;) {
            readTokensWhile([](unsigned short c) { return c != '?'; });
            if (nextChecked() != '?')
                continue;
            if (nextChecked() == '>')
                break;
            back(1);
        }
        dataEnd = getTokenPos() - 2;
    } else if (!keyword(u"?>", 2)) {
        KY_XML_FAIL();
    }
    if (notify) {
        kyString targetText;
        kyString data;
        if (!takeNotifiedText(targetStart, targetEnd, targetText, "Name") ||
            !takeNotifiedText(dataStart, dataEnd, data, "PI"))
            return KY_PARSE_ERROR;
        stopUnless(onProcessingInstruction(targetText, data, m_elementLevel));
    }
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_17()
{
    // Every target that begins with x, m, l in any case is refused.
    unsigned int read = 0;
    static const char16_t reserved[] = u"xXmMlL";
    while (read < 3 && hasData()) {
        const unsigned short c = next();
        ++read;
        if (c != reserved[2 * (read - 1)] && c != reserved[2 * (read - 1) + 1])
            break;
        if (read == 3) {
            back(3);
            return KY_PARSE_NO_MATCH;
        }
    }
    back(read);
    return XML_read_05();
}

kyParseResult kyXmlSax::readNotifiedCData()
{
    const bool notify = notifies(KY_XML_CDATA);
    const unsigned int start = getTokenPos();
    Hold hold(*this, notify ? start : KEEP_NONE);
    const kyParseResult result = XML_read_18();
    if (result != KY_PARSE_OK || !notify)
        return result;
    kyString text;
    if (!takeNotifiedText(start + 9, getTokenPos() - 3, text, "CData"))
        return KY_PARSE_ERROR;
    stopUnless(onCDATA(text, m_elementLevel));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_18()
{
    if (!keyword(u"<![CDATA[", 9))
        return KY_PARSE_NO_MATCH;
    const kyParseResult data = XML_read_20();
    if (data == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (data == KY_PARSE_NO_MATCH)
        KY_XML_FAIL(); // a character that is no Char
    if (!keyword(u"]]>", 3))
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_19()
{
    return keyword(u"<![CDATA[", 9) ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::XML_read_20()
{
    for (;;) {
        readTokensWhile([](unsigned short c) { return c != ']' && isCharUnit(c); });
        if (!hasData())
            return KY_PARSE_OK;
        const unsigned short c = next();
        if (c == ']') {
            if (!hasData())
                continue;
            if (next() != ']') {
                back(1);
                continue;
            }
            if (!hasData())
                continue;
            if (next() == '>') {
                back(3);
                return KY_PARSE_OK;
            }
            back(2);
            continue;
        }
        if (isCharUnit(c))
            continue;
        if (isHighSurrogate(c) && hasData()) {
            if (isLowSurrogate(next()))
                continue;
            back(1);
        }
        back(1);
        return KY_PARSE_NO_MATCH;
    }
}

kyParseResult kyXmlSax::XML_read_21()
{
    return keyword(u"]]>", 3) ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

// --- Elements ------------------------------------------------------------------------

kyParseResult kyXmlSax::XML_read_39()
{
    reportProgress(0);
    m_base64Forced = false;
    m_hexForced = false;
    const kyParseResult start = XML_read_40();
    if (start != KY_PARSE_OK)
        return start;
    return readElementRest();
}

kyParseResult kyXmlSax::XML_read_40()
{
    if (nextChecked() != '<') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!hasData()) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!isNameStart(next())) {
        back(2);
        return KY_PARSE_NO_MATCH;
    }
    return readStartTagRest();
}

kyParseResult kyXmlSax::readStartTagRest()
{
    const unsigned int nameStart = getTokenPos() - 1;
    unsigned int level;
    {
        Hold hold(*this, nameStart);
        readNameRest();
        if (m_elementLevel >= m_maxElementDepth) {
            setError("Element nesting deeper than %d levels", m_maxElementDepth);
            return KY_PARSE_ERROR;
        }
        level = m_elementLevel + 1;
        kyString& name = m_elementNames[level];
        const unsigned int length = getTokenPos() - nameStart;
        // A name read at this level before is kept as it is.
        if (!sameText(nameStart, length, name) && !takeNotifiedText(nameStart, getTokenPos(), name, "Name"))
            return KY_PARSE_ERROR;
        m_elementLevel = level;
    }
    return readAttributes(level);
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

kyParseResult kyXmlSax::readAttributes(unsigned int level)
{
    const kyString& name = m_elementNames[level];
    // The set still holds the attributes of the element before, when they
    // were looked at: it starts empty all the same.
    AttributeSlots& slots = m_attributeSlots[level];
    if (slots.entered)
        m_attributeSets[level].clear();
    slots.stored = 0;
    slots.entered = 0;
    m_attributeOrdinal = 0;
    if (notifies(KY_XML_ELEMENT))
        stopUnless(onElementStart(name, level));
    for (;;) {
        // White space and an attribute as one piece when the window holds
        // them plainly; otherwise one step of the production.
        const kyParseResult direct = readAttributeDirect();
        if (direct == KY_PARSE_OK)
            continue;
        if (direct == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (!skipSpace())
            break;
        const kyParseResult attribute = XML_read_41();
        if (attribute == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (attribute == KY_PARSE_NO_MATCH)
            break;
    }
    if (notifies(KY_XML_ELEMENT_ATTRIBUTE_END))
        stopUnless(onElementAttributeEnd(name, level));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::readElementRest()
{
    const unsigned int level = m_elementLevel;
    const kyString& name = m_elementNames[level];
    const unsigned short c = nextChecked();
    if (c == '/') {
        if (nextChecked() != '>')
            KY_XML_FAIL();
        if (readBoundElement(true) == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (notifies(KY_XML_ELEMENT))
            stopUnless(onElementEnd(name, level));
        m_elementLevel = level - 1;
        return KY_PARSE_OK;
    }
    if (c != '>')
        KY_XML_FAIL();
    if (notifies(KY_XML_ELEMENT_CONTENTS_START))
        stopUnless(onElementContentsStart(name, level));
    const unsigned int contentStart = getTokenPos();
    kyParseResult content = readBoundElement(false);
    if (content == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    // Content reading stops after the "</" of the end tag when it finds one.
    bool endTag = false;
    if (content == KY_PARSE_NO_MATCH && readContent(endTag) == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    const unsigned int contentEnd = getTokenPos() - (endTag ? 2 : 0);
    if (notifies(KY_XML_ELEMENT_CONTENTS)) {
        // Contents are handed over only while the history still holds them.
        const unsigned int length = contentEnd - contentStart;
        kyString contents;
        if (length < getMaxBufferSize() && contentStart >= getDroppedCount() && length <= kyString::MAX_LENGTH &&
            takeText(contentStart, contentEnd, contents))
            stopUnless(onElementContents(name, contents, level));
    }
    if (notifies(KY_XML_ELEMENT_CONTENTS_END))
        stopUnless(onElementContentsEnd(name, level));
    const kyParseResult end = endTag ? readEndTagRest() : XML_read_42();
    if (end == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (end == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_41()
{
    kyInAttribute inAttribute(m_inAttributeValue);
    const unsigned int level = m_elementLevel;
    const unsigned int ordinal = m_attributeOrdinal++;
    AttributeSlots& slots = m_attributeSlots[level];
    if (ordinal < slots.stored)
        enterAttributes(level); // a slot about to be reused must not be waiting
    kyString spareName;
    kyRefPointer<AttributeValue> spareValue;
    const bool slotted = ordinal < AttributeSlots::COUNT;
    kyString& name = slotted ? slots.names[ordinal] : spareName;
    const kyParseResult nameResult = readName(name);
    if (nameResult != KY_PARSE_OK)
        return nameResult;
    if (XML_read_25() == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    const unsigned int quote = getTokenPos();
    Hold hold(*this, quote);
    const kyParseResult valueResult = XML_read_10();
    if (valueResult == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    if (valueResult == KY_PARSE_NO_MATCH)
        KY_XML_FAIL();
    AttributeValue* value = takeAttributeValue(slotted ? slots.values[ordinal] : spareValue);
    kyString& text = *value;
    const unsigned int valueStart = quote + 1;
    const unsigned int valueEnd = getTokenPos() - 1;
    if (!sameText(valueStart, valueEnd - valueStart, text) && !takeNotifiedText(valueStart, valueEnd, text, "AttValue"))
        return KY_PARSE_ERROR;
    return storeAttribute(level, ordinal, name, value);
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
    kyInAttribute inAttribute(m_inAttributeValue);
    const unsigned int level = m_elementLevel;
    const unsigned int ordinal = m_attributeOrdinal++;
    AttributeSlots& slots = m_attributeSlots[level];
    if (ordinal < slots.stored)
        enterAttributes(level); // a slot about to be reused must not be waiting
    kyString spareName;
    kyRefPointer<AttributeValue> spareValue;
    const bool slotted = ordinal < AttributeSlots::COUNT;
    kyString& name = slotted ? slots.names[ordinal] : spareName;
    const unsigned int quote = getTokenPos() + quoteAt;
    takeDirectText(total);
    if (!xmlSaxSameBytes(name, bytes + nameAt, nameLength))
        setText(name, bytes + nameAt, nameLength);
    Hold hold(*this, quote);
    AttributeValue* value = takeAttributeValue(slotted ? slots.values[ordinal] : spareValue);
    kyString& text = *value;
    if (!xmlSaxSameBytes(text, bytes + quoteAt + 1, valueLength))
        setText(text, bytes + quoteAt + 1, valueLength);
    return storeAttribute(level, ordinal, name, value);
}

kyXmlSax::AttributeValue* kyXmlSax::takeAttributeValue(kyRefPointer<AttributeValue>& slot)
{
    // The value of the last element's attribute in this place is used again
    // when nothing else holds it any more (a copied set keeps its values).
    if (!slot.get() || slot->getRef() != 1)
        slot = new AttributeValue();
    return slot.get();
}

kyParseResult kyXmlSax::storeAttribute(unsigned int level, unsigned int ordinal, const kyString& name,
                                       AttributeValue* value)
{
    kyString& text = *value;
    if (beginsWithFunction(text))
        text = applyFunction(text);
    if (name.length() == 8 && text.length() == 3 && name.toLower() == "encoding") {
        const kyString lower = text.toLower();
        if (lower == "b64")
            m_base64Forced = true;
        else if (lower == "hex")
            m_hexForced = true;
    }
    AttributeSlots& slots = m_attributeSlots[level];
    if (ordinal < AttributeSlots::COUNT && ordinal == slots.stored) {
        slots.stored = ordinal + 1; // entered when the set is looked at
    } else {
        enterAttributes(level);
        AttributeSet& attributes = m_attributeSets[level];
        attributes.setRecycleEntries(true);
        attributes.enter(name, value);
        slots.stored = ordinal + 1;
        slots.entered = ordinal + 1;
    }
    if (notifies(KY_XML_ATTRIBUTE))
        stopUnless(onAttribute(name, text, level));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_10()
{
    const unsigned short quote = nextChecked();
    if (quote != '"' && quote != '\'')
        return KY_PARSE_NO_MATCH; // the character stays consumed
    for (;;) {
        readTokensWhile([quote](unsigned short c) { return c != quote && c != '<' && c != '&'; });
        const unsigned short c = nextChecked();
        if (c == quote)
            return KY_PARSE_OK;
        if (c == '<')
            KY_XML_FAIL();
        if (c != '&')
            continue;
        back(1);
        kyParseResult reference = XML_read_68();
        if (reference == KY_PARSE_NO_MATCH)
            reference = XML_read_66();
        if (reference == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (reference == KY_PARSE_NO_MATCH)
            KY_XML_FAIL(); // "&" that begins no reference
    }
}

kyParseResult kyXmlSax::XML_read_42()
{
    if (!keyword(u"</", 2))
        return KY_PARSE_NO_MATCH;
    return readEndTagRest();
}

kyParseResult kyXmlSax::readEndTagRest()
{
    const unsigned int level = m_elementLevel;
    const kyString& expected = m_elementNames[level];
    unsigned int available;
    const unsigned char* bytes = peekDirectText(available);
    const unsigned int length = expected.length();
    if (length < available && length && length <= getMaxBufferSize() && bytes[length] < 0x80 &&
        !(xmlSaxDirect.bits[bytes[length]] & xmlSaxDirectTable::NAME_CHAR) && std::memcmp(bytes, expected.getString(), length) == 0 &&
        xmlSaxPlainName(bytes, length)) {
        // The expected name, plainly in the direct window: no second look.
        Hold hold(*this, getTokenPos());
        takeDirectText(length);
    } else {
        const unsigned int start = getTokenPos();
        Hold hold(*this, start);
        if (XML_read_05() != KY_PARSE_OK)
            KY_XML_FAIL();
        const unsigned int read = getTokenPos() - start;
        if (!sameText(start, read, expected)) {
            kyString found;
            getTokenText(start, read < 16000 ? read : 16000, found);
            setError("Expected end tag '%s' but got '%s'", expected, found);
            return KY_PARSE_ERROR;
        }
    }
    if (notifies(KY_XML_ELEMENT))
        stopUnless(onElementEnd(expected, level));
    m_elementLevel = level - 1;
    // White space and ">" at once when they are plainly in the window.
    bytes = peekDirectText(available);
    unsigned int i = 0;
    while (i < available && (xmlSaxDirect.bits[bytes[i]] & xmlSaxDirectTable::SPACE))
        ++i;
    if (i < available && bytes[i] == '>') {
        takeDirectText(i + 1);
        return KY_PARSE_OK;
    }
    skipSpace();
    if (nextChecked() != '>')
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_Test_ETag()
{
    if (!keyword(u"</", 2))
        return KY_PARSE_NO_MATCH;
    const kyString& expected = m_elementNames[m_elementLevel];
    const unsigned int start = getTokenPos();
    Hold hold(*this, start);
    if (XML_read_05() != KY_PARSE_OK)
        KY_XML_FAIL();
    const unsigned int length = getTokenPos() - start;
    if (!sameText(start, length, expected)) {
        kyString found;
        getTokenText(start, length < 16000 ? length : 16000, found);
        setError("Expected end tag '%s' but got '%s'", expected, found);
        return KY_PARSE_ERROR;
    }
    skipSpace();
    if (nextChecked() != '>')
        KY_XML_FAIL();
    return KY_PARSE_OK;
}

// --- Content -------------------------------------------------------------------------

kyParseResult kyXmlSax::XML_read_43()
{
    bool endTag = false;
    const kyParseResult result = readContent(endTag);
    if (endTag)
        back(2); // "</" belongs to the end tag
    return result;
}

unsigned int kyXmlSax::peek()
{
    unsigned int seen = NO_CHARACTER;
    readTokensWhile([&seen](unsigned short c) {
        seen = c;
        return false;
    });
    return seen;
}

kyParseResult kyXmlSax::readContent(bool& endTag)
{
    // The first characters tell which production can match: they are looked
    // at without being read, so that no production reads and gives back the
    // same characters in turn.
    for (;;) {
        // Start and end tags whose opening lies plainly in the direct window.
        unsigned int available;
        const unsigned char* bytes = peekDirectText(available);
        if (available > 2 && bytes[0] == '<') {
            if (xmlSaxDirect.bits[bytes[1]] & xmlSaxDirectTable::NAME_START) {
                unsigned int end = 2;
                while (end < available && (xmlSaxDirect.bits[bytes[end]] & xmlSaxDirectTable::NAME_CHAR))
                    ++end;
                // The name must end in the window, on a byte that cannot go on with it.
                if (end < available && bytes[end] < 0x80 && end - 1 <= kyString::MAX_LENGTH &&
                    end <= getMaxBufferSize()) {
                    takeDirectText(2);
                    reportProgress(0);
                    m_base64Forced = false;
                    m_hexForced = false;
                    unsigned int left;
                    const kyParseResult start = peekDirectText(left) == bytes + 2
                                                    ? readStartTagDirect(bytes + 1, end - 1)
                                                    : readStartTagRest();
                    if (start == KY_PARSE_ERROR || readElementRest() == KY_PARSE_ERROR)
                        return KY_PARSE_ERROR;
                    continue;
                }
            } else if (bytes[1] == '/') {
                takeDirectText(2);
                endTag = true;
                return KY_PARSE_OK;
            }
        }
        const unsigned int c = peek();
        if (c == NO_CHARACTER)
            nextChecked(); // "Adapter out of Data"
        if (c == '<') {
            next();
            const unsigned int second = peek();
            if (second != NO_CHARACTER && isNameStart(static_cast<unsigned short>(second))) {
                next();
                reportProgress(0);
                m_base64Forced = false;
                m_hexForced = false;
                if (readStartTagRest() == KY_PARSE_ERROR || readElementRest() == KY_PARSE_ERROR)
                    return KY_PARSE_ERROR;
                continue;
            }
            if (second == '/') {
                next();
                endTag = true;
                return KY_PARSE_OK;
            }
            back();
            if (second == NO_CHARACTER)
                return KY_PARSE_OK;
            const kyParseResult markup = readMarkupInContent(static_cast<unsigned short>(second));
            if (markup == KY_PARSE_OK)
                continue;
            return markup == KY_PARSE_ERROR ? KY_PARSE_ERROR : KY_PARSE_OK;
        }
        if (c == '&') {
            // "&#" begins character data; any other "&" an entity reference.
            next();
            const bool characterReference = peek() == '#';
            back();
            if (!characterReference) {
                const kyParseResult reference = XML_read_68();
                if (reference == KY_PARSE_OK)
                    continue;
                return reference == KY_PARSE_ERROR ? KY_PARSE_ERROR : KY_PARSE_OK;
            }
        }
        const kyParseResult text = readTextRun();
        if (text == KY_PARSE_OK)
            continue;
        return text == KY_PARSE_ERROR ? KY_PARSE_ERROR : KY_PARSE_OK;
    }
}

kyParseResult kyXmlSax::readMarkupInContent(unsigned short second)
{
    if (second == '!') {
        const kyParseResult cdata = readNotifiedCData();
        if (cdata != KY_PARSE_NO_MATCH)
            return cdata;
        return readNotifiedComment();
    }
    if (second == '?')
        return XML_read_16();
    return KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::readTextRun()
{
    const bool notify = notifies(KY_XML_CHAR_DATA);
    const unsigned int start = getTokenPos();
    Hold hold(*this, notify ? start : KEEP_NONE);
    {
        // Plain text up to a "<", all in the direct window, is taken at once.
        unsigned int available;
        const unsigned char* bytes = peekDirectText(available);
        unsigned int length = 0;
        while (length < available && (xmlSaxDirect.bits[bytes[length]] & xmlSaxDirectTable::PLAIN))
            ++length;
        if (length && length < available && bytes[length] == '<' && length <= kyString::MAX_LENGTH &&
            length <= getMaxBufferSize()) {
            takeDirectText(length);
            return notify ? notifyText(bytes, length) : KY_PARSE_OK;
        }
    }
    // Character references join the character data around them; the text is
    // then put together piece by piece (else it is cut out of the history).
    kyString composed;
    bool isComposed = false;
    unsigned int units = 0;
    unsigned int pieceStart = start;
    unsigned int end;
    const auto appendPiece = [&](unsigned int from, unsigned int to) -> bool {
        if (to == from)
            return true;
        kyString piece;
        if (!takeNotifiedText(from, to, piece, "CharData"))
            return false;
        units += to - from;
        if (units > kyString::MAX_LENGTH || composed.length() + piece.length() > kyString::MAX_LENGTH) {
            setError("Too large '%s' is notified", kyString("CharData"));
            return false;
        }
        composed += piece;
        return true;
    };
    const auto appendUnit = [&](unsigned int unit) -> bool {
        ++units;
        if (units > kyString::MAX_LENGTH || composed.length() + unitBytes(unit) > kyString::MAX_LENGTH) {
            setError("Too large '%s' is notified", kyString("CharData"));
            return false;
        }
        composed += static_cast<char16_t>(unit);
        return true;
    };
    for (;;) {
        const unsigned short stop = scanCharData();
        end = getTokenPos();
        if (stop != '&')
            break;
        const kyParseResult reference = readCharRef();
        if (reference == KY_PARSE_NO_MATCH)
            break;
        if (reference == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        if (!isCharValue(m_charValue))
            KY_XML_FAIL(); // a reference to something that is no character
        if (notify) {
            if (!appendPiece(pieceStart, end))
                return KY_PARSE_ERROR;
            if (m_charValue > 0xFFFF) {
                const unsigned int v = m_charValue - 0x10000;
                if (!appendUnit(0xD800 + (v >> 10)) || !appendUnit(0xDC00 + (v & 0x3FF)))
                    return KY_PARSE_ERROR;
            } else if (!appendUnit(m_charValue)) {
                return KY_PARSE_ERROR;
            }
            isComposed = true;
        }
        pieceStart = getTokenPos();
        end = pieceStart;
    }
    if (end == start)
        return KY_PARSE_NO_MATCH;
    if (!notify)
        return KY_PARSE_OK;
    // The last text handed over is kept and used again when the next one is
    // the same (unless a callback is still holding it).
    kyString local;
    kyString* cached = &local;
    if (!m_textBusy) {
        unsigned int i = 0;
        while (i < TEXT_CACHE && (isComposed || !sameText(start, end - start, m_texts[i])))
            ++i;
        if (i == TEXT_CACHE) {
            i = m_nextText;
            m_nextText = (m_nextText + 1) % TEXT_CACHE;
            m_texts[i].clear();
        }
        cached = &m_texts[i];
    }
    kyString& text = *cached;
    if (isComposed) {
        if (!appendPiece(pieceStart, end))
            return KY_PARSE_ERROR;
        text = composed;
    } else if (text.isEmpty() && !takeNotifiedText(start, end, text, "CharData")) {
        return KY_PARSE_ERROR;
    }
    if (beginsWithFunction(text)) {
        const kyString replaced = applyFunction(text);
        stopUnless(onCharData(replaced, m_elementLevel));
        return KY_PARSE_OK;
    }
    kyBusy busy(m_textBusy);
    stopUnless(onCharData(text, m_elementLevel));
    return KY_PARSE_OK;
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
    kyString& text = *cached;
    if (beginsWithFunction(text)) {
        const kyString replaced = applyFunction(text);
        stopUnless(onCharData(replaced, m_elementLevel));
        return KY_PARSE_OK;
    }
    kyBusy busy(m_textBusy);
    stopUnless(onCharData(text, m_elementLevel));
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_14()
{
    const unsigned int start = getTokenPos();
    scanCharData();
    return getTokenPos() != start || !hasData() ? KY_PARSE_OK : KY_PARSE_NO_MATCH;
}

kyParseResult kyXmlSax::readBoundElement(bool empty)
{
    const kyString& name = m_elementNames[m_elementLevel];
    kyParseResult result;
    bool dynamicType = false;
    // The bindings read no contents of an empty-element tag.
    const bool wasEmpty = m_emptyElement;
    m_emptyElement = empty;
    struct Restore
    {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore{m_emptyElement, wasEmpty};
    if (m_dynOnly || (name.length() == 5 && name == "kyDyn")) {
        result = XML_read_91();
        dynamicType = true;
    } else if (name.length() == 5 && name == "kyObj") {
        result = XML_read_92();
    } else if (hasCustomDataInterfaces() && getCustomDataInterface(name)) {
        result = XML_read_93();
    } else {
        return KY_PARSE_NO_MATCH;
    }
    if (result == KY_PARSE_OK && !empty) {
        if (dynamicType)
            skipWS();
        else
            skipAllWS();
    }
    return result;
}

// --- References ----------------------------------------------------------------------

kyParseResult kyXmlSax::readCharRef()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (next() != '&') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!hasData()) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (next() != '#') {
        back(2);
        return KY_PARSE_NO_MATCH;
    }
    // The value saturates beyond Unicode, so that no digit run overflows.
    unsigned int value = 0;
    unsigned short c = nextChecked();
    if (c == 'x') {
        c = nextChecked();
        if (!hasBits(c, HEX))
            KY_XML_FAIL();
        do {
            value = value >= 0x110000 ? 0x110000 : value * 16 + hexValue(c);
            c = nextChecked();
        } while (hasBits(c, HEX));
    } else {
        if (!(c >= '0' && c <= '9'))
            KY_XML_FAIL();
        do {
            value = value >= 0x110000 ? 0x110000 : value * 10 + (c - '0');
            c = nextChecked();
        } while (c >= '0' && c <= '9');
    }
    if (c != ';')
        KY_XML_FAIL();
    m_charValue = value > 0x110000 ? 0x110000 : value;
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_66()
{
    return readCharRef();
}

kyParseResult kyXmlSax::XML_read_67()
{
    const kyParseResult entity = XML_read_68();
    if (entity != KY_PARSE_NO_MATCH)
        return entity;
    return XML_read_66();
}

kyParseResult kyXmlSax::XML_read_68()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (next() != '&') {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    const bool notify = notifies(KY_XML_ENTITY_REFERENCE);
    const unsigned int start = getTokenPos();
    Hold hold(*this, notify ? start : KEEP_NONE);
    if (XML_read_05() != KY_PARSE_OK) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    const unsigned int end = getTokenPos();
    if (nextChecked() != ';')
        KY_XML_FAIL();
    if (notify) {
        kyString name;
        if (!takeNotifiedText(start, end, name, "Name"))
            return KY_PARSE_ERROR;
        stopUnless(onEntityReference(name, m_elementLevel, m_inAttributeValue));
    }
    return KY_PARSE_OK;
}

// --- Language identification ---------------------------------------------------------

namespace {

bool isAsciiLetter(unsigned short c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

kyParseResult kyXmlSax::XML_read_35()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (!isAsciiLetter(next())) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!hasData()) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!isAsciiLetter(next())) {
        back(2);
        return KY_PARSE_NO_MATCH;
    }
    return KY_PARSE_OK;
}

namespace {

/// [36] and [37]: prefix letter (either case), "-", one or more letters.
kyParseResult readPrefixedCode(kyXmlSax& reader, unsigned short lower, bool& failed)
{
    failed = false;
    if (!reader.hasData())
        return KY_PARSE_NO_MATCH;
    const unsigned short c = reader.getNextToken(0);
    if (c != lower && c != lower - 32) {
        reader.pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    if (!reader.hasData()) {
        reader.pushBackTokens(1);
        return KY_PARSE_NO_MATCH;
    }
    if (reader.getNextToken(0) != '-') {
        reader.pushBackTokens(2);
        return KY_PARSE_NO_MATCH;
    }
    if (!isAsciiLetter(reader.getNextToken(1))) {
        failed = true;
        return KY_PARSE_ERROR;
    }
    while (reader.hasData()) {
        if (!isAsciiLetter(reader.getNextToken(0))) {
            reader.pushBackTokens(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

} // namespace

kyParseResult kyXmlSax::XML_read_36()
{
    bool failed;
    const kyParseResult result = readPrefixedCode(*this, 'i', failed);
    if (failed)
        KY_XML_FAIL();
    return result;
}

kyParseResult kyXmlSax::XML_read_37()
{
    bool failed;
    const kyParseResult result = readPrefixedCode(*this, 'x', failed);
    if (failed)
        KY_XML_FAIL();
    return result;
}

kyParseResult kyXmlSax::XML_read_38()
{
    if (!hasData())
        return KY_PARSE_NO_MATCH;
    if (!isAsciiLetter(next())) {
        back(1);
        return KY_PARSE_NO_MATCH;
    }
    while (hasData()) {
        if (!isAsciiLetter(next())) {
            back(1);
            break;
        }
    }
    return KY_PARSE_OK;
}

kyParseResult kyXmlSax::XML_read_34()
{
    kyParseResult result = XML_read_35();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_36();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_37();
    if (result == KY_PARSE_NO_MATCH)
        result = XML_read_38();
    return result;
}

kyParseResult kyXmlSax::XML_read_33()
{
    const kyParseResult code = XML_read_34();
    if (code != KY_PARSE_OK)
        return code;
    while (hasData()) {
        if (next() != '-') {
            back(1);
            break;
        }
        const kyParseResult subcode = XML_read_38();
        if (subcode == KY_PARSE_NO_MATCH)
            KY_XML_FAIL(); // "-" not followed by a letter
    }
    return KY_PARSE_OK;
}
