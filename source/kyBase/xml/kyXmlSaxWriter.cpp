// The writer half of kyXmlSax: the declaration, the start and end tags with
// their five tag states, attributes, character data, references, comments,
// processing instructions and CDATA sections. Each operation builds its text
// in the output buffer and writes it with one adapter write; every piece is
// checked first (implementation/kyXmlText.h) and a refusal throws
// KY_BASIC_PARSE_WRITE_ERROR after writing what came before it.
#include "kyXmlSax.h"

#include "implementation/kyXmlText.h"

#include <vector>

namespace {

/// Keeps the adapter referenced and attached for the length of a write, also
/// when onWrite throws something of its own.
class kyXmlWriteBinding
{
public:
    kyXmlWriteBinding(kyXmlSax& writer, kySerializeAdapter* adapter) : m_writer(writer), m_adapter(adapter)
    {
        m_adapter->ref();
        m_writer.setAdapter(adapter);
    }
    ~kyXmlWriteBinding()
    {
        m_writer.setAdapter(nullptr);
        m_adapter->unrefNoDelete();
    }
    kyXmlWriteBinding(const kyXmlWriteBinding&) = delete;
    kyXmlWriteBinding& operator=(const kyXmlWriteBinding&) = delete;

private:
    kyXmlSax& m_writer;
    kySerializeAdapter* m_adapter;
};

/// The characters a refused text of character data is split at, by priority,
/// and the entities they are written as.
constexpr char kyXmlWriterSplitters[5] = {'&', '"', '\'', '<', '>'};
constexpr const char* kyXmlWriterSplitEntities[5] = {"&amp;", "&quot;", "&apos;", "&lt;", "&gt;"};

/// Rewrites a refused attribute value: every "&" that does not begin one of
/// the five predefined references, the quotes, "<" and ">" become references.
/// Returns whether anything was replaced.
bool kyXmlWriterEscapeAttribute(const kyString& value, std::string& escaped)
{
    const char* t = value.getString();
    const unsigned int n = value.length();
    static const char* const kept[] = {"&amp;", "&quot;", "&apos;", "&lt;", "&gt;"};
    bool replaced = false;
    escaped.reserve(n + 16);
    for (unsigned int i = 0; i < n; ++i) {
        const char c = t[i];
        switch (c) {
        case '&': {
            bool keep = false;
            for (const char* reference : kept) {
                const unsigned int length = static_cast<unsigned int>(std::strlen(reference));
                if (n - i >= length && std::memcmp(t + i, reference, length) == 0) {
                    keep = true;
                    break;
                }
            }
            if (keep) {
                escaped += '&';
            } else {
                escaped += "&amp;";
                replaced = true;
            }
            break;
        }
        case '"':
            escaped += "&quot;";
            replaced = true;
            break;
        case '\'':
            escaped += "&apos;";
            replaced = true;
            break;
        case '<':
            escaped += "&lt;";
            replaced = true;
            break;
        case '>':
            escaped += "&gt;";
            replaced = true;
            break;
        default: escaped += c;
        }
    }
    return replaced;
}

/// The encoding name a declaration gives: the chosen name when the writer
/// writes that encoding (UTF-16 for wide output, else UTF-8), otherwise the
/// name of what it does write. A document read under another encoding is
/// written as UTF-8 and must say so.
kyString xmlWriterDeclaredEncoding(const kyString& chosen, bool wide)
{
    const kyString upper = chosen.toUpper();
    if (wide)
        return upper == "UTF-16" ? chosen : kyString("UTF-16");
    return upper == "UTF-8" ? chosen : kyString("UTF-8");
}

} // namespace

// --- Output --------------------------------------------------------------------------

void kyXmlSax::lineStart(unsigned int level)
{
    if (m_plainOutput)
        return;
    m_output += '\n';
    m_output.append(level, '\t');
}

void kyXmlSax::putChecked(const kyString& text, bool pairs)
{
    if (pairs)
        kyXmlText::appendJoiningPairs(m_output, text.getString(), text.length());
    else
        put(text);
}

void kyXmlSax::flushOutput()
{
    if (m_output.empty())
        return;
    if (kySerializeAdapter* adapter = getAdapter()) {
        if (adapter->getAdapterFlags() & KY_ADAPTER_FLAG_WIDE_TEXT) {
            m_wideOutput.clear();
            kyXmlText::appendUtf16(m_wideOutput, m_output.data(), static_cast<unsigned int>(m_output.size()));
            adapter->write(reinterpret_cast<const unsigned char*>(m_wideOutput.data()),
                           static_cast<unsigned int>(m_wideOutput.size()));
        } else {
            adapter->write(reinterpret_cast<const unsigned char*>(m_output.data()),
                           static_cast<unsigned int>(m_output.size()));
        }
    }
    m_output.clear();
}

void kyXmlSax::refuse(const char* message)
{
    flushOutput();
    setError(message);
    throw KY_BASIC_PARSE_WRITE_ERROR;
}

// --- Documents -----------------------------------------------------------------------

void kyXmlSax::write(kySerializeAdapter* adapter)
{
    if (!adapter)
        return;
    kyXmlWriteBinding binding(*this, adapter);
    // An error of an earlier document must not make this one look failed.
    setError("");
    m_output.clear();
    m_elementLevel = 0;
    m_base64Forced = false;
    m_hexForced = false;
    m_tagState = TAG_START;
    try {
        const kyString encoding = m_encoding.toLower();
        if (encoding == "utf-16") {
            writeDeclaration(true);
        } else if (!(encoding == "none")) {
            writeDeclaration(false);
        }
        onWrite();
    } catch (kyBasicParseException) {
        // The refusal's text is the outcome; the document ends here.
    }
    m_output.clear();
}

void kyXmlSax::writeDeclaration(bool utf16)
{
    if (!kyXmlText::isVersionNum(m_version.getString(), m_version.length()))
        refuse("Version is malformed");
    if (!kyXmlText::isEncName(m_encoding.getString(), m_encoding.length()))
        refuse("Encoding is malformed");
    kySerializeAdapter* adapter = getAdapter();
    const unsigned long long flags = adapter->getAdapterFlags();
    if (utf16) {
        static const unsigned char mark[2] = {0xFF, 0xFE};
        adapter->write(mark, 2);
        adapter->setAdapterFlags(flags | KY_ADAPTER_FLAG_WIDE_TEXT);
    } else {
        adapter->setAdapterFlags(flags & ~static_cast<unsigned long long>(KY_ADAPTER_FLAG_WIDE_TEXT));
    }
    m_output += "<?xml version=\"";
    put(m_version);
    m_output += "\" encoding=\"";
    put(xmlWriterDeclaredEncoding(m_encoding, utf16));
    m_output += m_standalone ? "\" standalone=\"yes\" ?>" : "\" standalone=\"no\" ?>";
    flushOutput();
}

void kyXmlSax::writeXmlHeader()
{
    m_output.clear();
    if (!kyXmlText::isVersionNum(m_version.getString(), m_version.length()))
        refuse("Version is malformed");
    if (!kyXmlText::isEncName(m_encoding.getString(), m_encoding.length()))
        refuse("Encoding is malformed");
    m_output += "<?xml version=\"";
    put(m_version);
    m_output += "\" encoding=\"";
    const kySerializeAdapter* adapter = getAdapter();
    put(xmlWriterDeclaredEncoding(m_encoding, adapter && (adapter->getAdapterFlags() & KY_ADAPTER_FLAG_WIDE_TEXT)));
    m_output += "\"?>";
    flushOutput();
}

// --- Tags ----------------------------------------------------------------------------

void kyXmlSax::beginElementContents()
{
    m_output.clear();
    closeStartTag();
    flushOutput();
}

void kyXmlSax::writeElementStart(const kyString& name)
{
    m_output.clear();
    if (!kyXmlText::isName(name.getString(), name.length()))
        refuse("Element name is malformed");
    closeStartTag();
    lineStart(m_elementLevel);
    m_output += '<';
    put(name);
    const unsigned int level = m_elementLevel + 1;
    kyString& stored = m_elementNames[level];
    if (stored.length() != name.length() || std::memcmp(stored.getString(), name.getString(), name.length()) != 0)
        stored = name;
    // The set starts empty, also after a write that a refusal ended while an
    // element of this level was open.
    AttributeSet& attributes = m_attributeSets[level];
    if (!attributes.isEmpty())
        attributes.clear();
    m_attributeOrdinal = 0;
    m_elementLevel = level;
    m_tagState = TAG_OPEN;
    flushOutput();
}

void kyXmlSax::writeAttribute(const kyString& name, const kyString& value)
{
    m_output.clear();
    if (m_tagState != TAG_OPEN && m_tagState != TAG_OPEN_ATTRIBUTES)
        refuse("Can not write attribute here");
    if (!kyXmlText::isName(name.getString(), name.length()))
        refuse("Attribute name is malformed");
    const unsigned int level = m_elementLevel;
    AttributeSet& attributes = m_attributeSets[level];
    if (attributes.find(name))
        refuse("Attribute name is repeated");
    bool pairs = false;
    const unsigned int ordinal = m_attributeOrdinal++;
    AttributeSlots& slots = m_attributeSlots[level];
    kyRefPointer<AttributeValue> spare;
    kyRefPointer<AttributeValue>& slot = ordinal < AttributeSlots::COUNT ? slots.values[ordinal] : spare;
    // The value of the last element's attribute in this place is used again
    // when nothing else holds it any more.
    if (!slot.get() || slot->getRef() != 1)
        slot = new AttributeValue();
    kyString& written = *slot;
    if (kyXmlText::isAttributeValue(value.getString(), value.length(), true, &pairs)) {
        if (written.length() != value.length() ||
            std::memcmp(written.getString(), value.getString(), value.length()) != 0)
            written = value;
    } else {
        std::string escaped;
        if (!kyXmlWriterEscapeAttribute(value, escaped) ||
            !kyXmlText::isAttributeValue(escaped.data(), static_cast<unsigned int>(escaped.size()), true, &pairs))
            refuse("Attribute value is malformed");
        if (escaped.size() > kyString::MAX_LENGTH)
            refuse("Attribute value is too long");
        setError("");
        written = kyString(escaped.data(), static_cast<unsigned short>(escaped.size()));
    }
    m_output += ' ';
    put(name);
    m_output += "=\"";
    putChecked(written, pairs);
    m_output += '"';
    attributes.setRecycleEntries(true);
    attributes.enter(name, slot.get());
    m_tagState = TAG_OPEN_ATTRIBUTES;
    flushOutput();
}

void kyXmlSax::writeElementEnd()
{
    m_output.clear();
    if (m_elementLevel == 0)
        refuse("Unmatched element tags");
    const unsigned int level = m_elementLevel;
    if (m_tagState == TAG_OPEN || m_tagState == TAG_OPEN_ATTRIBUTES) {
        m_output += "/>";
    } else {
        if (m_tagState == TAG_AFTER_END)
            lineStart(level - 1);
        m_output += "</";
        put(m_elementNames[level]);
        m_output += '>';
    }
    m_tagState = TAG_AFTER_END;
    AttributeSet& attributes = m_attributeSets[level];
    if (!attributes.isEmpty())
        attributes.clear();
    m_elementLevel = level - 1;
    flushOutput();
}

// --- Contents ------------------------------------------------------------------------

void kyXmlSax::writeCharData(const kyString& text)
{
    m_output.clear();
    closeStartTag();
    if (text.isEmpty()) {
        flushOutput();
        return;
    }
    bool pairs = false;
    if (kyXmlText::isCharData(text.getString(), text.length(), true, &pairs)) {
        putChecked(text, pairs);
    } else {
        if (!putSplitCharData(text))
            refuse("CharData is malformed");
        setError("");
    }
    m_tagState = TAG_IN_CONTENT;
    flushOutput();
}

bool kyXmlSax::putSplitCharData(const kyString& text)
{
    // A refused text is split at its first "&", else its first double quote,
    // apostrophe, "<", ">"; the parts are written the same way, in order. The
    // parts are kept on a stack of byte ranges instead of nesting calls, and
    // whether a range is refused is told from prefix counts in constant time:
    // the split texts are long only when they hold many splitters.
    const char* t = text.getString();
    const unsigned int n = text.length();
    const unsigned int stride = n + 1;
    std::vector<unsigned int> nextSplitter(5 * stride);
    for (unsigned int k = 0; k < 5; ++k) {
        unsigned int* next = &nextSplitter[k * stride];
        next[n] = n;
        for (unsigned int i = n; i-- > 0;)
            next[i] = t[i] == kyXmlWriterSplitters[k] ? i : next[i + 1];
    }
    // Prefix counts: "<" and "&"; starts of "]]>"; starts of characters that
    // are no XML characters.
    std::vector<unsigned int> stops(stride), brackets(stride), faults(stride);
    for (unsigned int i = 0; i < n; ++i) {
        stops[i + 1] = stops[i] + (t[i] == '<' || t[i] == '&' ? 1 : 0);
        brackets[i + 1] = brackets[i] + (i + 2 < n && t[i] == ']' && t[i + 1] == ']' && t[i + 2] == '>' ? 1 : 0);
    }
    {
        kyXmlText::Walker walker(t, n);
        unsigned int position = 0;
        while (!walker.atEnd()) {
            bool valid;
            walker.next(valid);
            const unsigned int after = static_cast<unsigned int>(walker.here() - reinterpret_cast<const unsigned char*>(t));
            faults[position + 1] = faults[position] + (valid ? 0 : 1);
            for (unsigned int i = position + 1; i < after; ++i)
                faults[i + 1] = faults[i];
            position = after;
        }
    }
    const auto refused = [&](unsigned int s, unsigned int e) {
        return stops[e] != stops[s] || faults[e] != faults[s] || (e - s >= 3 && brackets[e - 2] != brackets[s]);
    };
    // Stack items: a range [first, second), or a reference (first = splitter
    // index, second = REFERENCE).
    constexpr unsigned int REFERENCE = 0xFFFFFFFFu;
    std::vector<std::pair<unsigned int, unsigned int>> stack;
    stack.emplace_back(0, n);
    while (!stack.empty()) {
        const std::pair<unsigned int, unsigned int> item = stack.back();
        stack.pop_back();
        if (item.second == REFERENCE) {
            m_output += kyXmlWriterSplitEntities[item.first];
            continue;
        }
        const unsigned int s = item.first;
        const unsigned int e = item.second;
        if (s == e)
            continue;
        if (!refused(s, e)) {
            kyXmlText::appendJoiningPairs(m_output, t + s, e - s);
            continue;
        }
        unsigned int k = 0;
        unsigned int at = e;
        for (; k < 5; ++k) {
            at = nextSplitter[k * stride + s];
            if (at < e)
                break;
        }
        if (k == 5)
            return false;
        stack.emplace_back(at + 1, e);
        stack.emplace_back(k, REFERENCE);
        stack.emplace_back(s, at);
    }
    return true;
}

void kyXmlSax::writeCharDataElement(const kyString& name, const kyString& text)
{
    writeElementStart(name);
    writeCharData(text);
    writeElementEnd();
}

void kyXmlSax::writeEntityReference(const kyString& name)
{
    m_output.clear();
    closeStartTag();
    if (name.isEmpty()) {
        flushOutput();
        return;
    }
    if (!kyXmlText::isName(name.getString(), name.length()))
        refuse("Entity Reference is malformed");
    m_output += '&';
    put(name);
    m_output += ';';
    m_tagState = TAG_IN_CONTENT;
    flushOutput();
}

void kyXmlSax::writeComment(const kyString& text)
{
    m_output.clear();
    closeStartTag();
    bool pairs = false;
    if (!kyXmlText::isComment(text.getString(), text.length(), &pairs))
        refuse("Comment is malformed");
    lineStart(m_elementLevel);
    m_output += "<!--";
    putChecked(text, pairs);
    m_output += "-->";
    m_tagState = TAG_IN_CONTENT;
    flushOutput();
}

void kyXmlSax::writePI(const kyString& target, const kyString& data)
{
    m_output.clear();
    closeStartTag();
    bool pairs = false;
    if (!kyXmlText::isPI(target.getString(), target.length(), data.getString(), data.length(), true, &pairs))
        refuse("PI is malformed");
    lineStart(m_elementLevel);
    m_output += "<?";
    put(target);
    m_output += ' ';
    putChecked(data, pairs);
    m_output += "?>";
    m_tagState = TAG_IN_CONTENT;
    flushOutput();
}

void kyXmlSax::writeCDATA(const kyString& text)
{
    m_output.clear();
    closeStartTag();
    bool pairs = false;
    if (!kyXmlText::isCData(text.getString(), text.length(), &pairs))
        refuse("CDATA is malformed");
    lineStart(m_elementLevel);
    m_output += "<![CDATA[";
    putChecked(text, pairs);
    m_output += "]]>";
    m_tagState = TAG_IN_CONTENT;
    flushOutput();
}

void kyXmlSax::writeGenericString(const kyString& text)
{
    m_output.clear();
    closeStartTag();
    put(text);
    flushOutput();
}
