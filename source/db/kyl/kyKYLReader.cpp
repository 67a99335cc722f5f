/*
 * Reads a scene document by reacting to the XML parser's events. Two stacks save the current group
 * and object when an element starts and restore them when it ends, so what a handler makes current
 * lasts until its element closes. Work that must wait for an element's text or end is queued with
 * the stack depth at which it was asked for. Values are parsed by one helper parser, pointed
 * either at a text in memory or at the document stream itself. Objects registered by id stay
 * referenced until getNode or the destructor clears them, and getNode hands the finished scene to
 * the caller.
 */
#include "kyKYLReader.h"

#include "kyKYLReaderParser.h"

#include "kyDbManager.h"
#include "kyDynamicLoader.h"
#include "kyFrame.h"
#include "kyDynamicTypeContainer.h"
#include "kyKeyDatabase.h"
#include "kyMessage.h"
#include "kySerializeAdapterMemory.h"
#include "kyUserDataAttributeContainer.h"
#include "kyXmlCustomDataInterface.h"

#include <algorithm>
#include <string>

KY_DEFINE_TYPE(kyKYLReader, kyXmlSax);

namespace {

/// The documents being read by kyl readers on this thread, outermost first,
/// in the form kylSameDocument compares: an include of one of them would
/// read it again inside itself.
thread_local std::vector<std::string> t_kylOpenDocuments;

/// A URL in one comparable form: "file:" when it names no scheme.
std::string kylDocumentKey(const kyString& url)
{
    // An empty base with path "/data/" and name "a.kyl" gives "file:/data/a.kyl", the same key as
    // a URL that spells out "file:". Options stay in the key, so the same path with other options
    // counts as another document.
    kyString base, path, name, options;
    kySerializeAdapter::getURLBaseEncoding(url, &base, &path, &name, &options);
    if (base.isEmpty())
        base = "file:";
    std::string key(base.getString(), base.length());
    key.append(path.getString(), path.length());
    key.append(name.getString(), name.length());
    if (!options.isEmpty()) {
        key += '?';
        key.append(options.getString(), options.length());
    }
    return key;
}

/// Enters a document into the open list for the lifetime of the guard.
struct KylOpenDocument
{
    explicit KylOpenDocument(std::string key) { t_kylOpenDocuments.push_back(std::move(key)); }
    ~KylOpenDocument() { t_kylOpenDocuments.pop_back(); }
    // A copy would pop an entry it never pushed.
    KylOpenDocument(const KylOpenDocument&) = delete;
    KylOpenDocument& operator=(const KylOpenDocument&) = delete;
};

} // namespace

kyKYLReader::kyKYLReader()
    : m_ulongArray(100), m_intArray(100), m_floatArray(100), m_vec2Array(100), m_vec3Array(100), m_vec4Array(100),
      m_weightArray(100), m_parser(new kyKYLReaderParser(this))
{
    // Character data is not switched on here: expectFrameDurations does that, and onElementEnd
    // switches it off once no list is awaited.
    disableNotifyItemType(DEFAULT_NOTIFY_MASK);
    enableNotifyItemType(KY_XML_ELEMENT | KY_XML_PI);
}

kyKYLReader::~kyKYLReader()
{
    // The helper parser was built with a pointer to this reader, so it goes first, while the
    // reader's own state is still whole.
    m_parser.reset();
    clearElementEndWork();
    clearReferences();
    clearStacks();
}

void kyKYLReader::clearStacks()
{
    for (kyObject* object : m_objectStack)
        if (object)
            object->unref();
    m_objectStack.clear();
    for (kyGroup* group : m_groupStack)
        if (group)
            group->unref();
    m_groupStack.clear();
}

void kyKYLReader::clearReferences()
{
    // The map holds one reference per entry, taken in registerReference.
    for (auto& entry : m_references)
        entry.second->unref();
    m_references.clear();
}

bool kyKYLReader::onElementStart(const kyString& /*name*/, unsigned int /*level*/)
{
    // Null is pushed as well, so that an element's end pops exactly what its start pushed and the
    // stack size can serve as the element depth. The stacks hold their own references because a
    // handler may replace the current pointers while the element is open.
    kyGroup* group = m_currentGroup.get();
    if (group)
        group->ref();
    m_groupStack.push_back(group);
    kyObject* object = m_currentObject.get();
    if (object)
        object->ref();
    m_objectStack.push_back(object);
    return true;
}

void kyKYLReader::clearElementEndWork()
{
    // Loader requests still queued here are dropped without touching the loader's state.
    for (ElementEndWork& work : m_elementEndWork)
        work.object->unref();
    m_elementEndWork.clear();
    disableNotifyItemType(KY_XML_CHAR_DATA);
}

void kyKYLReader::expectFrameDurations(kyFrame* frame, unsigned int count)
{
    if (!frame || !count)
        return;
    // The queue keeps the frame alive until its element ends, even if nothing else refers to it by
    // then.
    frame->ref();
    m_elementEndWork.push_back({m_groupStack.size(), frame, count, false, false});
    // Text is reported only while a list is awaited.
    enableNotifyItemType(KY_XML_CHAR_DATA);
}

void kyKYLReader::requestLoadAfterElement(kyDynamicLoader* loader, bool load)
{
    if (!loader)
        return;
    // The load state is set in onElementEnd and not here, so the loader's nested elements have
    // been handled before it changes.
    loader->ref();
    m_elementEndWork.push_back({m_groupStack.size(), loader, 0, true, load});
}

bool kyKYLReader::onCharData(const kyString& text, unsigned int /*level*/)
{
    const size_t depth = m_groupStack.size();
    // The newest request at exactly this depth is looked for, so text inside a nested element is
    // not taken for the outer frame's list.
    for (auto it = m_elementEndWork.rbegin(); it != m_elementEndWork.rend(); ++it) {
        if (it->depth != depth || it->isLoader || !it->count)
            continue;
        // Blank text, such as the line break before a child element, leaves the request waiting.
        if (text.stripWhiteSpace().isEmpty())
            return true;
        const unsigned int count = it->count;
        // Cleared before parsing so that one text answers the request: later text in the same
        // element finds a count of 0 and is passed over.
        it->count = 0;
        if (parseText(text, &kyKYLReaderParser::parseFloatList) != KY_PARSE_OK) {
            setError(getValueError().isEmpty() ? kyString("Failed to parse frame durations in kyFrame")
                                               : getValueError());
            return false;
        }
        kyFrame* frame = static_cast<kyFrame*>(it->object);
        // Surplus values are ignored and missing ones leave their frames as they are. With a count
        // of 3, five values set durations 0 to 2, and two values set durations 0 and 1.
        const unsigned int given = m_floatArray.getSize() < count ? m_floatArray.getSize() : count;
        for (unsigned int i = 0; i < given; ++i)
            frame->setFrameDuration(i, m_floatArray[i]);
        return true;
    }
    return true;
}

bool kyKYLReader::onElementEnd(const kyString& /*name*/, unsigned int /*level*/)
{
    // Taken before the stacks are popped, so it equals the depth recorded by requests made inside
    // this element. Requests of outer elements have a smaller depth and stay queued.
    const size_t depth = m_groupStack.size();
    while (!m_elementEndWork.empty() && m_elementEndWork.back().depth >= depth) {
        const ElementEndWork work = m_elementEndWork.back();
        m_elementEndWork.pop_back();
        // After an error the loader keeps its state, but its reference is still given back below.
        if (work.isLoader && !hasError())
            static_cast<kyDynamicLoader*>(work.object)->setLoadState(work.load ? 1 : 0);
        work.object->unref();
    }
    // An outer frame may still be waiting for its list when a child element ends, so character
    // data stays on for it.
    bool awaiting = false;
    for (const ElementEndWork& work : m_elementEndWork)
        awaiting = awaiting || (!work.isLoader && work.count);
    if (!awaiting)
        disableNotifyItemType(KY_XML_CHAR_DATA);
    if (m_objectStack.empty()) {
        m_currentObject = nullptr;
    } else {
        kyObject* object = m_objectStack.back();
        m_objectStack.pop_back();
        // The current pointer takes its own reference before the stack's is released; the other
        // way round, the object could be deleted in between.
        m_currentObject = object;
        if (object)
            object->unref();
    }
    if (m_groupStack.empty()) {
        m_currentGroup = nullptr;
    } else {
        kyGroup* group = m_groupStack.back();
        m_groupStack.pop_back();
        m_currentGroup = group;
        if (group)
            group->unref();
    }
    return true;
}

kyString kyKYLReader::resolveLinkedURL(const kyString& text)
{
    // Registry keys are expanded before the test for an absolute URL, since the expansion may
    // supply the scheme or the folder.
    const kyString expanded = kyRegKeyExpandedString(text);
    kyString base, path, name, options;
    if (kySerializeAdapter::getURLBaseEncoding(expanded, &base, &path, &name, &options))
        return expanded;
    kyString documentBase, documentPath;
    if (kySerializeAdapter* adapter = getAdapter())
        kySerializeAdapter::getURLBaseEncoding(adapter->getURL(), &documentBase, &documentPath, nullptr, nullptr);
    // A relative text keeps its own folders below the document's: document base "file:" and path
    // "/a/" with the text "sub/b.kyl" give "file:/a/sub/b.kyl". Without an adapter both document
    // parts are empty.
    kyString url = documentBase + documentPath + path + name;
    if (!options.isEmpty())
        url = url + "?" + options;
    return url;
}

kyNode* kyKYLReader::loadLinkedDocument(const kyString& url, const char* kind)
{
    // If A includes B and B includes A, the inner A is found in the open list and refused.
    // Including B twice in a row works, because its entry is gone once the first read is over.
    const std::string key = kylDocumentKey(url);
    if (std::find(t_kylOpenDocuments.begin(), t_kylOpenDocuments.end(), key) != t_kylOpenDocuments.end()) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION,
                           "%s '%s' is a document still being read; it is not read again", kind, url);
        return nullptr;
    }
    // The outermost document counts too, so at most MAX_INCLUDE_DEPTH documents are open at once
    // on a thread.
    if (t_kylOpenDocuments.size() >= MAX_INCLUDE_DEPTH) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION,
                           "Includes nest deeper than %d documents; '%s' is not read",
                           static_cast<int>(MAX_INCLUDE_DEPTH), url);
        return nullptr;
    }
    kySerializeAdapter* adapter = getAdapter();
    // A URL named by a document never reaches raw memory.
    const unsigned long long flags =
        (adapter ? adapter->getAdapterFlags() : 0ull) | KY_ADAPTER_FLAG_NO_RAW_ADDRESS;
    return kyDbManager::loadDB(url, kyString(), flags, 0, kyString());
}

bool kyKYLReader::onProcessingInstruction(const kyString& target, const kyString& data, unsigned int /*level*/)
{
    if (target != "include")
        return true;
    const kyString url = resolveLinkedURL(data.stripWhiteSpace());
    kyGroup* group = m_currentGroup.get();
    // Checked before loading, so a document that has nowhere to go is not read at all. This, like
    // an include that yields no node, does not stop the parse.
    if (!group) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION,
                           "Include '%s' stands outside every group and adds nothing", url);
        return true;
    }
    if (kyNode* node = loadLinkedDocument(url, "Include"))
        group->addNode(node, -1);
    return true;
}

bool kyKYLReader::onDynamicType(const kyDynamicType& value, const kyString& name, unsigned int /*level*/)
{
    if (!value.is(kyDynamicTypeContainer::getDataTag())) {
        setError("Invalid DynamicType data in kyl reader");
        return false;
    }
    kyObject* object = m_currentObject.get();
    if (!object)
        return true;
    kyRefPointer<kyUserDataAttributeContainer> container = new kyUserDataAttributeContainer();
    // A value without data still adds an empty container under its name.
    const unsigned int length = value.getDynamicDataSize();
    if (length) {
        kyRefPointer<kySerializeAdapterMemory> bytes =
            new kySerializeAdapterMemory(const_cast<unsigned char*>(value.getDynamicDataBytes()), length);
        container->read(bytes.get());
    }
    object->addUserData(name, container.get());
    return true;
}

kyNode* kyKYLReader::getNode()
{
    // The reader's other references must go while m_topNode still holds the scene. If one were
    // left for later, releasing it after the handover could delete the node under the caller.
    m_currentGroup = nullptr;
    m_currentNode = nullptr;
    // The object may be the scene itself: the caller gets it unreferenced.
    m_currentObject = nullptr;
    for (kyGroup* group : m_groupStack)
        if (group)
            group->unref();
    m_groupStack.clear();
    clearReferences();
    kyNode* node = m_topNode.get();
    if (!node)
        return nullptr;
    // The extra reference carries the node over the release of m_topNode, and unrefNoDelete then
    // takes it back without deleting. If m_topNode was the sole holder, the count runs 1, 2, 1, 0
    // and the node lives on. A second call returns null.
    node->ref();
    m_topNode = nullptr;
    node->unrefNoDelete();
    return node;
}

unsigned long long kyKYLReader::getInputBound()
{
    kySerializeAdapter* adapter = getAdapter();
    return static_cast<unsigned long long>(getTokenPos()) + (adapter ? adapter->length() : 0u);
}

kyReference* kyKYLReader::getReference(unsigned int id) const
{
    // The result is borrowed: it carries no reference for the caller and is held by the map until
    // clearReferences. An unknown id gives null.
    const auto found = m_references.find(id);
    return found == m_references.end() ? nullptr : found->second;
}

bool kyKYLReader::registerReference(unsigned int id, kyReference* object)
{
    // The first object to take an id keeps it; false tells the caller of a duplicate or a null
    // object.
    if (!object || m_references.count(id))
        return false;
    object->ref();
    m_references.emplace(id, object);
    return true;
}

kyParseResult kyKYLReader::readNodeData(const kyString& element, kyRefPointer<kyReference>& object)
{
    // The handler works on the same reader and object, so one handler can run another for a shared
    // part, as the group handler does with "kyNode".
    kyXmlCustomDataInterface* handler = getCustomDataInterface(element);
    if (!handler) {
        setError("Missing KYL Reader class %s", element);
        return KY_PARSE_ERROR;
    }
    return handler->read(*this, object);
}

// --- Value parsers -------------------------------------------------------------------

kyParseResult kyKYLReader::parseText(const kyString& text, kyParseResult (kyKYLReaderParser::*parse)())
{
    kyRefPointer<kySerializeAdapterMemory> input =
        new kySerializeAdapterMemory(const_cast<char*>(text.getString()), text.length());
    m_parser->setAdapter(input.get());
    m_parser->reset();
    const kyParseResult result = (m_parser.get()->*parse)();
    // Detached so that the parser does not keep pointing at a text that belongs to the caller.
    m_parser->setAdapter(nullptr);
    return result;
}

kyParseResult kyKYLReader::parseVec3(const kyString& text)
{
    return parseText(text, &kyKYLReaderParser::parseVec3);
}

kyParseResult kyKYLReader::parseVec4(const kyString& text)
{
    return parseText(text, &kyKYLReaderParser::parseVec4);
}

kyParseResult kyKYLReader::parseDoubleXYZ(const kyString& text)
{
    return parseText(text, &kyKYLReaderParser::parseDoubleXYZ);
}

kyParseResult kyKYLReader::parseMatrix4(const kyString& text)
{
    return parseText(text, &kyKYLReaderParser::parseMatrix4);
}

const kyString& kyKYLReader::getValueError() const
{
    // A failed parseText leaves its message in the helper parser, not in the reader, so a caller
    // that wants to report it must pass it to setError, as onCharData does.
    return m_parser->getError();
}

template <class Parse>
kyParseResult kyKYLReader::parseContents(Parse parse)
{
    // The helper takes over the stream at the reader's position, so the contents are parsed in
    // place without first being gathered into a text.
    m_parser->continueParsingFrom(this);
    kyParseResult result;
    try {
        result = parse(*m_parser);
    } catch (kyBasicParseException) {
        // The contents ended inside a value.
        if (!m_parser->hasError())
            m_parser->setError("Adapter out of Data");
        result = KY_PARSE_ERROR;
    }
    // The reader resumes where the helper stopped. This runs after a failure too, since the
    // exception has been turned into a result by then.
    continueParsingFrom(m_parser.get());
    m_parser->setAdapter(nullptr);
    return result;
}

kyParseResult kyKYLReader::readVec2()
{
    return parseContents([](kyKYLReaderParser& p) { return p.parseVec2(); });
}

kyParseResult kyKYLReader::readVec4()
{
    return parseContents([](kyKYLReaderParser& p) { return p.parseVec4(); });
}

kyParseResult kyKYLReader::readFloatArray(unsigned int hint)
{
    return parseContents([hint](kyKYLReaderParser& p) { return p.parseFloatArray(hint); });
}

kyParseResult kyKYLReader::readIntArray(unsigned int hint)
{
    return parseContents([hint](kyKYLReaderParser& p) { return p.parseIntArray(hint); });
}

kyParseResult kyKYLReader::readULongArray(unsigned int hint)
{
    return parseContents([hint](kyKYLReaderParser& p) { return p.parseULongArray(hint); });
}

kyParseResult kyKYLReader::readVec2Array(unsigned int hint)
{
    return parseContents([hint](kyKYLReaderParser& p) { return p.parseVec2Array(hint); });
}

kyParseResult kyKYLReader::readVec3Array(unsigned int hint)
{
    return parseContents([hint](kyKYLReaderParser& p) { return p.parseVec3Array(hint); });
}

kyParseResult kyKYLReader::readVec4Array(unsigned int hint)
{
    return parseContents([hint](kyKYLReaderParser& p) { return p.parseVec4Array(hint); });
}

kyParseResult kyKYLReader::readWeightArray(unsigned int hint)
{
    return parseContents([hint](kyKYLReaderParser& p) { return p.parseWeightArray(hint); });
}

// --- Document ---------------------------------------------------------------------------

void kyKYLReader::read(kySerializeAdapter* adapter)
{
    // The entry must exist before parsing starts, so that an include of this very document is
    // recognised. It has to be a named object: a temporary would leave the list again before the
    // read. It is also removed when the read ends with an exception.
    const KylOpenDocument open(kylDocumentKey(adapter ? adapter->getURL() : kyString()));
    kyXmlSax::read(adapter);
}
