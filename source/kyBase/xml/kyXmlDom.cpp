#include "kyXmlDom.h"

#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"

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

/// Trims the two ends of every run of text (character data and the entity
/// references between) under item, removing text items left empty; included
/// documents keep their own trimming.
void xmlDomTrimRuns(kyXmlItem* item)
{
    std::vector<kyXmlItem*> children;
    for (kyXmlItem::ChildNode* node = item->getChildren().getFirstNode(); node; node = node->m_next)
        if (node->m_item)
            children.push_back(node->m_item);
    std::size_t i = 0;
    while (i < children.size()) {
        kyXmlItem* child = children[i];
        if (!xmlDomIsText(child)) {
            if (!child->isOfType(kyXmlDom::getClassType()))
                xmlDomTrimRuns(child);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < children.size() && xmlDomIsText(children[end]))
            ++end;
        // Front of the run.
        for (std::size_t k = i; k < end && children[k]->isOfType(kyXmlCharData::getClassType()); ++k) {
            kyXmlCharData* text = static_cast<kyXmlCharData*>(children[k]);
            const kyString trimmed = text->getCharData().stripWhiteSpace(1, 0);
            if (!trimmed.isEmpty()) {
                text->setCharData(trimmed);
                break;
            }
            children[k] = nullptr;
            item->removeChild(text);
        }
        // Back of the run.
        for (std::size_t k = end; k > i && children[k - 1] && children[k - 1]->isOfType(kyXmlCharData::getClassType());
             --k) {
            kyXmlCharData* text = static_cast<kyXmlCharData*>(children[k - 1]);
            const kyString trimmed = text->getCharData().stripWhiteSpace(0, 1);
            if (!trimmed.isEmpty()) {
                text->setCharData(trimmed);
                break;
            }
            children[k - 1] = nullptr;
            item->removeChild(text);
        }
        i = end;
    }
    item->resetChildIterator();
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
    parent->addChild(item);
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
        kyXmlSax::read(adapter);
        if (m_mergeReferences)
            mergeStandardReferencesAndText();
        if (m_skipWhiteSpace)
            xmlDomTrimRuns(this);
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
bool kyXmlDom::onElementEnd(const kyString&, unsigned int) { return true; }

bool kyXmlDom::onElementStart(const kyString& name, unsigned int level)
{
    kyXmlItem* parent = level > 0 ? levelEntry(level - 1) : nullptr;
    if (!parent)
        return true;
    kyXmlElement* element = new kyXmlElement(name);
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
    element->getAttributeList().append(new kyXmlAttribute(name, xmlDomDecodeAttribute(value)));
    element->resetAttributeIterator();
    return true;
}

bool kyXmlDom::onCharData(const kyString& text, unsigned int level)
{
    if (text.isEmpty())
        return true;
    if (!m_skipWhiteSpace) {
        kyXmlCharData* item = new kyXmlCharData();
        item->setCharData(text);
        appendAt(level, item);
        return true;
    }
    // Only the two ends of a run of text are trimmed (after the read): a
    // piece that starts a run loses its leading white space now, and one
    // that is nothing else leaves no item.
    kyXmlItem* parent = levelEntry(level);
    if (!parent)
        return true;
    kyXmlItem* last = parent->getChildren().getLast();
    const bool startsRun = !last || !xmlDomIsText(last);
    const kyString piece = startsRun ? text.stripWhiteSpace(1, 0) : text;
    if (piece.isEmpty())
        return true;
    kyXmlCharData* item = new kyXmlCharData();
    item->setCharData(piece);
    parent->addChild(item);
    return true;
}

bool kyXmlDom::onEntityReference(const kyString& name, unsigned int level, bool inAttribute)
{
    if (inAttribute || name.isEmpty())
        return true;
    if (m_mergeReferences) {
        const char* character = name == "amp" ? "&" : name == "quot" ? "\"" : name == "apos" ? "'"
                                : name == "lt" ? "<" : name == "gt" ? ">" : nullptr;
        if (character) {
            kyXmlCharData* item = new kyXmlCharData();
            item->setCharData(kyString(character));
            appendAt(level, item);
            return true;
        }
    }
    kyXmlEntityReference* item = new kyXmlEntityReference();
    item->setName(name);
    appendAt(level, item);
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
