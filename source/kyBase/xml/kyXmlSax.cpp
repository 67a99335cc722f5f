// The XML reader: its state, the notify mask, the callbacks and the read
// entry point. The productions are in kyXmlSaxDocument.cpp (the document
// grammar) and kyXmlSaxDtd.cpp (the document type declaration); the writer
// is kyXmlSaxWriter.cpp, the bindings of values kyXmlSaxBindings.cpp.
#include "kyXmlSax.h"

#include "kyMemory.h"
#include "kySerializeAdapter.h"
#include "kyVersion.h"

KY_DEFINE_ROOT_TYPE(kyXmlSax);

namespace {

/// Keeps the adapter referenced and attached for the length of a read, also
/// when a callback throws something of its own.
/// While reading, the history also holds what the productions look ahead and
/// give back (keywords, the end of a text): a smaller maximum is raised to
/// this for the read and restored afterwards.
constexpr unsigned int MIN_READ_HISTORY = 64;

class kyXmlReadBinding
{
public:
    kyXmlReadBinding(kyXmlSax& reader, kySerializeAdapter* adapter)
        : m_reader(reader), m_adapter(adapter), m_history(reader.getMaxBufferSize())
    {
        m_adapter->ref();
        m_reader.setAdapter(adapter);
        if (m_history < MIN_READ_HISTORY)
            m_reader.setMaxBufferSize(MIN_READ_HISTORY);
    }
    ~kyXmlReadBinding()
    {
        m_reader.setKeepFrom(kyBasicParser::KEEP_NONE);
        if (m_history < MIN_READ_HISTORY)
            m_reader.setMaxBufferSize(m_history);
        m_reader.setAdapter(nullptr);
        m_adapter->unrefNoDelete();
    }
    kyXmlReadBinding(const kyXmlReadBinding&) = delete;
    kyXmlReadBinding& operator=(const kyXmlReadBinding&) = delete;

private:
    kyXmlSax& m_reader;
    kySerializeAdapter* m_adapter;
    unsigned int m_history;
};

} // namespace

// --- Construction --------------------------------------------------------------------

kyXmlSax::kyXmlSax()
    : m_version("1.0"),
      m_encoding("UTF-8"),
      m_notifyMask(DEFAULT_NOTIFY_MASK),
      m_elementLevel(0),
      m_standalone(true),
      m_base64Forced(false),
      m_hexForced(false),
      m_useBase64(true),
      m_dynOnly(false),
      m_plainOutput(false),
      m_inAttributeValue(false),
      m_locationFailed(false),
      m_tagState(0),
      m_attributeOrdinal(0),
      m_nextText(0),
      m_textBusy(false),
      m_maxElementDepth(DEFAULT_MAX_ELEMENT_DEPTH),
      m_charValue(0),
      m_startDecodingTaken(false),
      m_emptyElement(false),
      m_valueNesting(0)
{
    useUtf8(1);
    // Characters beyond U+FFFF arrive as surrogate pairs rather than as 0.
    getLexer().useSurrogatePairs(1);
}

kyXmlSax::~kyXmlSax() = default;

// --- Serialisable data ---------------------------------------------------------------

void kyXmlSax::read(kySerializeAdapter* adapter)
{
    if (!adapter)
        return;
    kyXmlReadBinding binding(*this, adapter);
    if (!hasProgressMessage())
        setProgressMessage("Reading XML data from %s", adapter->getName());
    m_elementLevel = 0;
    m_base64Forced = false;
    m_hexForced = false;
    m_inAttributeValue = false;
    // Every document starts with the same decoding: a declaration read by the
    // previous document (or a byte-order mark it began with) does not carry over.
    if (m_startDecodingTaken) {
        getLexer() = m_startDecoding;
    } else {
        m_startDecoding = getLexer();
        m_startDecodingTaken = true;
    }
    m_locationFailed = false;
    try {
        if (XML_read_01() == KY_PARSE_ERROR) {
            // A document cannot end where one of its checks failed: with no
            // character left the document was cut off, which is no fault at
            // a place in it.
            if (m_locationFailed && !hasData())
                setError("Adapter out of Data");
            reportProgress(1);
        }
    } catch (kyBasicParseException) {
        reportProgress(1);
    }
}

void kyXmlSax::pushBack(kySerializeAdapter*) {}

unsigned int kyXmlSax::getDataSize(kySerializeAdapter*) const
{
    return 0;
}

// --- Callbacks -----------------------------------------------------------------------

bool kyXmlSax::onVersion(const kyString&)
{
    return true;
}

bool kyXmlSax::onEncoding(const kyString&)
{
    return true;
}

bool kyXmlSax::onStandalone(bool)
{
    return true;
}

bool kyXmlSax::onElementStart(const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onElementAttributeEnd(const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onElementContents(const kyString&, const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onElementContentsStart(const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onElementContentsEnd(const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onElementEnd(const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onAttribute(const kyString&, const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onCharData(const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onEntityReference(const kyString&, unsigned int, bool)
{
    return true;
}

bool kyXmlSax::onProcessingInstruction(const kyString&, const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onCDATA(const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onComment(const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onDynamicType(const kyDynamicType&, const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onObject(kyObject*, const kyString&, unsigned int)
{
    return true;
}

bool kyXmlSax::onCustomData(kyReference*, const kyString&, unsigned int)
{
    return true;
}

kyString kyXmlSax::onFunction(const kyString& text, unsigned int)
{
    return kyString("function:") + text;
}

void kyXmlSax::onWrite() {}

// --- State ---------------------------------------------------------------------------

kyString kyXmlSax::getAttribute(unsigned int level, const kyString& name)
{
    enterAttributes(level);
    const AttributeValue* value = m_attributeSets[level].find(name);
    return value ? kyString(*value) : kyString();
}

bool kyXmlSax::hasAttribute(unsigned int level, const kyString& name)
{
    enterAttributes(level);
    return m_attributeSets[level].find(name) != nullptr;
}

void kyXmlSax::enterStoredAttributes(AttributeSlots& slots, AttributeSet& set)
{
    while (slots.entered < slots.stored) {
        const unsigned int ordinal = slots.entered++;
        set.setRecycleEntries(true);
        set.enter(slots.names[ordinal], slots.values[ordinal].get());
    }
}

void kyXmlSax::setEncoding(const kyString& encoding)
{
    m_encoding = encoding;
    const kyString upper = encoding.toUpper();
    const bool wide = upper == "UTF-16";
    if (upper == "UTF-8") {
        useUtf8(1);
    } else if (wide) {
        useUnicode(1, 0);
    } else {
        useUtf8(0);
        useUnicode(0, 0);
    }
    // The reads to come start with this decoding too, a byte-order mark at
    // their start still deciding over it.
    kySerializeLex start(1, 1);
    start.useTokensOnly(1);
    start.useSurrogatePairs(1);
    if (wide)
        start.useUnicode(1, 0);
    else
        start.useUtf8(upper == "UTF-8" ? 1 : 0);
    m_startDecoding = start;
    m_startDecodingTaken = true;
    if (kySerializeAdapter* adapter = getAdapter()) {
        const unsigned long long flags = adapter->getAdapterFlags();
        adapter->setAdapterFlags(wide ? flags | KY_ADAPTER_FLAG_WIDE_TEXT : flags & ~KY_ADAPTER_FLAG_WIDE_TEXT);
    }
}

// --- Helpers -------------------------------------------------------------------------

kyParseResult kyXmlSax::locationError(const char* file, int line)
{
    m_locationFailed = true;
    setError("%s", kyDebugLocationText(file, line, kyGetVersionString_base()));
    return KY_PARSE_ERROR;
}
