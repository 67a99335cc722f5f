#include "kyXmlDom.h"

#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "implementation/kyXmlPool.h"

KY_DEFINE_TYPE(kyXmlDom, kyXmlItem);

namespace {

/// An attribute value with the five standard references replaced, in one
/// pass from the left (a replacement is not scanned again).
kyString xmlDomDecodeAttribute(const kyString& value)
{
    const char* text = value.getString();
    const unsigned int length = value.length();
    if (value.find('&') >= length)
        return value;
    static const struct
    {
        const char* reference;
        unsigned int size;
        char character;
    } references[] = {{"&amp;", 5, '&'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}};
    std::string out;
    out.reserve(length);
    for (unsigned int i = 0; i < length;) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& ref : references) {
                if (i + ref.size <= length && std::equal(ref.reference, ref.reference + ref.size, text + i)) {
                    out += ref.character;
                    i += ref.size;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return kyString(out.data(), static_cast<unsigned short>(out.size()));
}

bool xmlDomIsText(const kyXmlItem* item)
{
    return item->isOfType(kyXmlCharData::getClassType()) || item->isOfType(kyXmlEntityReference::getClassType());
}

bool xmlDomWhiteSpace(char c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

/// Strips the white space at the front (front set) or the back of a text
/// item, copying its text only when there is some; false when nothing
/// would remain.
bool xmlDomTrimText(kyXmlCharData* text, bool front)
{
    const kyString& current = text->getCharData();
    const unsigned short length = current.length();
    if (length == 0)
        return false;
    if (!xmlDomWhiteSpace(current.getString()[front ? 0 : length - 1]))
        return true;
    const kyString trimmed = current.stripWhiteSpace(front ? 1 : 0, front ? 0 : 1);
    if (trimmed.isEmpty())
        return false;
    text->setCharData(trimmed);
    return true;
}

/// The relative path with "." steps dropped and ".." steps applied; false
/// when a ".." would leave the starting directory.
bool xmlDomNormaliseRelative(const kyString& path, kyString& normalised)
{
    std::vector<std::string> steps;
    std::string current;
    const char* text = path.getString();
    for (unsigned int i = 0; i <= path.length(); ++i) {
        const char c = i < path.length() ? text[i] : '/';
        if (c != '/' && c != '\\') {
            current += c;
            continue;
        }
        if (current == "..") {
            if (steps.empty())
                return false;
            steps.pop_back();
        } else if (!current.empty() && current != ".") {
            steps.push_back(current);
        }
        current.clear();
    }
    std::string joined;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i)
            joined += '/';
        joined += steps[i];
    }
    if (joined.size() > kyString::MAX_LENGTH)
        return false;
    normalised = kyString(joined.data(), static_cast<unsigned short>(joined.size()));
    return true;
}

void xmlDomIncludeWarning(const kyString& data, const char* reason)
{
    kyMessage::message(KY_MESSAGE_WARNING, "XML include '%s' refused: %s", data, kyString(reason));
}

} // namespace

// --- Document ----------------------------------------------------------------------

kyXmlDom::kyXmlDom()
    : kyXmlSax(), kyXmlItem("root"), m_skipWhiteSpace(1), m_writeIncluded(0), m_readIncluded(1),
      m_mergeReferences(1), m_allowAbsolute(0), m_maxIncludeDepth(DEFAULT_MAX_INCLUDE_DEPTH), m_includeDepth(0)
{
}

kyXmlDom::~kyXmlDom()
{
    clearLevels();
}

kyReference* kyXmlDom::clone() const
{
    kyXmlDom* copy = new kyXmlDom();
    copy->setCopyMode(getCopyMode());
    copy->setName(kyNameInterface::getName());
    copy->m_skipWhiteSpace = m_skipWhiteSpace;
    copy->m_writeIncluded = m_writeIncluded;
    copy->m_readIncluded = m_readIncluded;
    copy->m_mergeReferences = m_mergeReferences;
    copy->m_allowAbsolute = m_allowAbsolute;
    copy->m_maxIncludeDepth = m_maxIncludeDepth;
    copy->copyChildrenFrom(*this);
    return copy;
}

kyXmlItem* kyXmlDom::levelEntry(unsigned int level) const
{
    return level < m_levels.size() ? m_levels[level] : nullptr;
}

void kyXmlDom::setLevelEntry(unsigned int level, kyXmlItem* item)
{
    if (level >= m_levels.size()) {
        // The table grows in chunks of 100 entries.
        if (level >= m_levels.capacity())
            m_levels.reserve((level / 100 + 1) * 100);
        m_levels.resize(level + 1, nullptr);
    }
    if (item)
        item->ref();
    kyXmlItem* old = m_levels[level];
    m_levels[level] = item;
    if (old)
        old->unref();
}

void kyXmlDom::clearLevels()
{
    // Deepest first, so that no entry outlives the one that holds it.
    while (!m_levels.empty()) {
        kyXmlItem* item = m_levels.back();
        m_levels.pop_back();
        if (item)
            item->unref();
    }
}

void kyXmlDom::appendAt(unsigned int level, kyXmlItem* item)
{
    kyXmlItem* parent = levelEntry(level);
    if (!parent) {
        // Content at a level where this read opened no element is left out.
        kyRefPointer<kyXmlItem> drop(item);
        return;
    }
    endRun(parent);
    parent->addChild(item);
}

void kyXmlDom::endRun(kyXmlItem* parent)
{
    // The back of the run of text that ends parent's children: white space
    // is stripped from its last text items, and those left empty go, up to
    // the first that keeps some text or an entity reference. (The front was
    // trimmed as the run began, in onCharData.)
    if (!m_skipWhiteSpace || !parent)
        return;
    for (;;) {
        kyXmlItem* last = parent->getChildren().getLast();
        if (!last || !last->isOfType(kyXmlCharData::getClassType()))
            return;
        if (xmlDomTrimText(static_cast<kyXmlCharData*>(last), false))
            return;
        parent->removeChild(last);
    }
}

void kyXmlDom::replaceAt(unsigned int level, kyXmlItem* item)
{
    kyRefPointer<kyXmlItem> hold(item);
    kyXmlItem* old = level > 0 ? levelEntry(level) : nullptr;
    kyXmlItem* parent = old ? old->getParent() : nullptr;
    if (!parent)
        return;
    parent->removeChild(old);
    parent->addChild(item);
    setLevelEntry(level, item);
}

void kyXmlDom::read(kySerializeAdapter* adapter)
{
    clearLevels();
    setLevelEntry(0, this);
    kyXmlItem::ref();
    removeChildren();
    if (adapter) {
        if (m_includeChain.empty()) {
            const kyString url = adapter->getURL();
            if (!url.isEmpty())
                m_includeChain.push_back(url);
        }
        // The tree this read builds is cut from one pool, in build order.
        kyXmlPool pool;
        kyXmlPool::Scope poolScope(&pool);
        // Text is merged and trimmed as it is read (appendText, endRun).
        kyXmlSax::read(adapter);
        // The runs of elements left open by an error or a stop end here;
        // for the others this finds nothing left to trim.
        for (std::size_t level = m_levels.size(); level > 0; --level)
            endRun(m_levels[level - 1]);
    }
    if (m_includeDepth == 0)
        m_includeChain.clear();
    clearLevels();
    kyXmlItem::unrefNoDelete();
}

void kyXmlDom::write(kySerializeAdapter* adapter)
{
    kyXmlSax::write(adapter);
}

void kyXmlDom::onWrite()
{
    setPlainOutput(!m_skipWhiteSpace);
    for (ChildNode* node = getChildren().getFirstNode(); node; node = node->m_next)
        if (node->m_item)
            node->m_item->write(static_cast<kyXmlSax*>(this));
}

void kyXmlDom::write(kyXmlSax* writer)
{
    if (!writer)
        return;
    if (m_writeIncluded) {
        kyXmlItem::write(writer);
        return;
    }
    writer->writePI("include", kyNameInterface::getName());
}

// --- Callbacks ---------------------------------------------------------------------

bool kyXmlDom::onVersion(const kyString&) { return true; }
bool kyXmlDom::onEncoding(const kyString&) { return true; }
bool kyXmlDom::onStandalone(bool) { return true; }
bool kyXmlDom::onElementContents(const kyString&, const kyString&, unsigned int) { return true; }

bool kyXmlDom::onElementEnd(const kyString&, unsigned int level)
{
    endRun(levelEntry(level));
    return true;
}

bool kyXmlDom::onElementStart(const kyString& name, unsigned int level)
{
    kyXmlItem* parent = level > 0 ? levelEntry(level - 1) : nullptr;
    if (!parent)
        return true;
    kyXmlElement* element = new kyXmlElement(name);
    endRun(parent);
    parent->addChild(element);
    setLevelEntry(level, element);
    return true;
}

bool kyXmlDom::onAttribute(const kyString& name, const kyString& value, unsigned int level)
{
    kyXmlItem* item = level > 0 ? levelEntry(level) : nullptr;
    if (!item || !item->isOfType(kyXmlElement::getClassType()))
        return true;
    kyXmlElement* element = static_cast<kyXmlElement*>(item);
    // A value without references is taken as it is, without a decoded copy.
    if (value.find('&') >= value.length())
        element->getAttributeList().append(new kyXmlAttribute(name, value));
    else
        element->getAttributeList().append(new kyXmlAttribute(name, xmlDomDecodeAttribute(value)));
    element->resetAttributeIterator();
    return true;
}

void kyXmlDom::appendText(kyXmlItem* parent, const kyString& piece)
{
    // The join follows mergeStandardReferencesAndText: adjacent text becomes
    // one item, and a run that would pass the length limit goes on in a new one.
    kyXmlItem* last = m_mergeReferences ? parent->getChildren().getLast() : nullptr;
    if (last && last->isOfType(kyXmlCharData::getClassType())) {
        kyXmlCharData* open = static_cast<kyXmlCharData*>(last);
        if (open->m_text.length() + piece.length() <= kyString::MAX_LENGTH) {
            open->m_text += piece;
            return;
        }
    }
    kyXmlCharData* item = new kyXmlCharData();
    item->setCharData(piece);
    parent->addChild(item);
}

bool kyXmlDom::onCharData(const kyString& text, unsigned int level)
{
    if (text.isEmpty())
        return true;
    // Content at a level where this read opened no element is left out.
    kyXmlItem* parent = levelEntry(level);
    if (!parent)
        return true;
    if (m_skipWhiteSpace) {
        // Only the two ends of a run of text are trimmed (the back when the
        // run ends, in endRun): a piece that starts a run loses its leading
        // white space now, and one that is nothing else leaves no item.
        kyXmlItem* last = parent->getChildren().getLast();
        const bool startsRun = !last || !xmlDomIsText(last);
        if (startsRun && xmlDomWhiteSpace(text.getString()[0])) {
            const kyString piece = text.stripWhiteSpace(1, 0);
            if (!piece.isEmpty())
                appendText(parent, piece);
            return true;
        }
    }
    appendText(parent, text);
    return true;
}

bool kyXmlDom::onEntityReference(const kyString& name, unsigned int level, bool inAttribute)
{
    if (inAttribute || name.isEmpty())
        return true;
    kyXmlItem* parent = levelEntry(level);
    if (!parent)
        return true;
    if (m_mergeReferences) {
        const char* character = name == "amp" ? "&" : name == "quot" ? "\"" : name == "apos" ? "'"
                                : name == "lt" ? "<" : name == "gt" ? ">" : nullptr;
        if (character) {
            appendText(parent, kyString(character));
            return true;
        }
    }
    kyXmlEntityReference* item = new kyXmlEntityReference();
    item->setName(name);
    parent->addChild(item);
    return true;
}

bool kyXmlDom::onProcessingInstruction(const kyString& target, const kyString& data, unsigned int level)
{
    if (target == "include" && m_readIncluded) {
        if (levelEntry(level))
            include(data, level);
        return true;
    }
    kyXmlPI* item = new kyXmlPI();
    item->setTarget(target);
    item->setData(data);
    appendAt(level, item);
    return true;
}

void kyXmlDom::include(const kyString& data, unsigned int level)
{
    const kyString expanded = kyRegKeyExpandedString(data.stripWhiteSpace());
    kyString base, path, name, options;
    const bool absolute = kySerializeAdapter::getURLBaseEncoding(expanded, &base, &path, &name, &options);
    kyString url;
    if (absolute) {
        if (!m_allowAbsolute) {
            xmlDomIncludeWarning(data, "not a relative path");
            return;
        }
        url = expanded;
    } else {
        kyString relative;
        if (!xmlDomNormaliseRelative(path + name, relative) || relative.isEmpty()) {
            xmlDomIncludeWarning(data, "leads out of the document's directory");
            return;
        }
        kySerializeAdapter* current = getAdapter();
        if (current)
            url = current->getURLBase() + current->getDefaultPath();
        url += relative;
        if (!options.isEmpty())
            url += kyString("?") + options;
    }
    if (m_includeDepth >= m_maxIncludeDepth) {
        xmlDomIncludeWarning(data, "nested too deep");
        return;
    }
    for (const kyString& open : m_includeChain) {
        if (open == url) {
            xmlDomIncludeWarning(data, "includes itself");
            return;
        }
    }
    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
        url, KY_SERIALIZE_INPUT,
        KY_ADAPTER_FLAG_QUIET | KY_ADAPTER_FLAG_NO_RAW_ADDRESS | KY_ADAPTER_FLAG_NO_PATH_SEARCH));
    if (!adapter.valid()) {
        kyMessage::message(KY_MESSAGE_WARNING, "XML include '%s' could not be opened", data);
        return;
    }
    kyXmlDom* nested = new kyXmlDom();
    kyRefPointer<kyXmlItem> hold(nested);
    nested->m_writeIncluded = m_writeIncluded;
    nested->m_allowAbsolute = m_allowAbsolute;
    nested->m_maxIncludeDepth = m_maxIncludeDepth;
    nested->m_includeDepth = m_includeDepth + 1;
    nested->m_includeChain = m_includeChain;
    nested->m_includeChain.push_back(url);
    nested->setName(data);
    nested->useProgress(useProgress());
    nested->read(adapter.get());
    nested->m_includeChain.clear();
    appendAt(level, nested);
}

bool kyXmlDom::onCDATA(const kyString& text, unsigned int level)
{
    kyXmlCDATA* item = new kyXmlCDATA();
    item->setCDATA(text);
    appendAt(level, item);
    return true;
}

bool kyXmlDom::onComment(const kyString& text, unsigned int level)
{
    kyXmlComment* item = new kyXmlComment();
    item->setComment(text);
    appendAt(level, item);
    return true;
}

bool kyXmlDom::onDynamicType(const kyDynamicType& value, const kyString& name, unsigned int level)
{
    kyXmlDynamicType* item = new kyXmlDynamicType(name);
    item->setDynamicType(value);
    replaceAt(level, item);
    return true;
}

bool kyXmlDom::onObject(kyObject* object, const kyString& name, unsigned int level)
{
    kyXmlObject* item = new kyXmlObject(name);
    item->setObject(object);
    replaceAt(level, item);
    return true;
}

bool kyXmlDom::onCustomData(kyReference* data, const kyString&, unsigned int level)
{
    kyXmlItem* old = level > 0 ? levelEntry(level) : nullptr;
    if (!old || !old->isOfType(kyXmlElement::getClassType())) {
        kyRefPointer<kyReference> drop(data);
        return true;
    }
    kyXmlCustomData* item = new kyXmlCustomData(*static_cast<kyXmlElement*>(old));
    item->setData(kyRefPointer<kyReference>(data));
    replaceAt(level, item);
    return true;
}

// --- Iterator ----------------------------------------------------------------------

kyXMLDomIterator::kyXMLDomIterator(kyXmlDom& document)
    : m_document(&document), m_current(nullptr), m_context(), m_afterRemove(false)
{
}

kyXMLDomIterator::~kyXMLDomIterator() = default;

namespace {

/// Drops the last step of a context path ("/A/B" becomes "/A").
void xmlDomCutContext(kyString& context)
{
    unsigned short slash = context.length();
    while (slash > 0 && context.getString()[slash - 1] != '/')
        --slash;
    context = slash > 0 ? context.left(static_cast<unsigned short>(slash - 1)) : kyString();
}

} // namespace

kyXmlItem* kyXMLDomIterator::operator()()
{
    kyXmlItem* root = m_document;
    if (!m_current) {
        m_current = root->getNextChild();
        m_afterRemove = false;
        return m_current;
    }
    kyXmlItem* p = m_current;
    // While p is being asked for its next child, the context is the path of
    // p's parent; p's own name joins it when p gives a child.
    bool climb = false;
    if (m_afterRemove) {
        // p is the removed item's parent and the context is p's path: the
        // item that followed the removed one comes next, in that context.
        m_afterRemove = false;
        if (kyXmlItem* next = p->getNextChild()) {
            m_current = next;
            return next;
        }
        if (p != root)
            xmlDomCutContext(m_context);
        climb = true;
    }
    for (;;) {
        if (!climb) {
            if (kyXmlItem* child = p->getNextChild()) {
                // Top-level items have the empty context.
                if (p != root)
                    m_context += kyString("/") + p->kyNameInterface::getName();
                m_current = child;
                return child;
            }
        }
        climb = false;
        kyXmlItem* parent = p->getParent();
        if (!parent || p == root) {
            m_current = nullptr;
            m_context.clear();
            return nullptr;
        }
        if (parent != root)
            xmlDomCutContext(m_context);
        p = parent;
    }
}

kyString kyXMLDomIterator::getContextName() const
{
    if (!m_current)
        return m_context;
    return m_context + "/" + m_current->kyNameInterface::getName();
}

void kyXMLDomIterator::remove()
{
    if (!m_current)
        return;
    kyRefPointer<kyXmlItem> hold(m_current);
    kyXmlItem* parent = m_current->getParent();
    if (parent)
        parent->removeChildAtIterator(m_current);
    m_current = parent;
    m_afterRemove = parent != nullptr;
}
