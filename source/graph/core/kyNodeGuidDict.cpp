#include "kyNodeGuidDict.h"

#include "kyMessage.h"
#include "kySerializeAdapterQueue.h"
#include "kySerializeString.h"
#include "implementation/kyGraphStream.h"

#include <vector>

KY_DEFINE_TYPE(kyNodeGuidDict, kyNode);

namespace {

/// The GUIDs of a dictionary, taken from its own record (prefix, count,
/// then GUID and text per entry): the dictionary lists no keys itself.
std::vector<kyGUID> kyNodeGuidDictKeys(kyGuidStringDict* dictionary)
{
    std::vector<kyGUID> keys;
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    dictionary->write(&queue);
    kySerializeString text;
    text.read(&queue);
    unsigned int count = 0;
    kyGraphStream::take(&queue, count);
    for (unsigned int i = 0; i < count && queue.length() >= 16; ++i) {
        kySerializeGUID guid;
        guid.read(&queue);
        keys.push_back(guid);
        text.read(&queue);
    }
    return keys;
}

/// A new dictionary with the entries, prefix and postfix of source.
kyGuidStringDict* kyNodeGuidDictCopy(kyGuidStringDict* source)
{
    kyGuidStringDict* copy = new kyGuidStringDict;
    kySerializeAdapterQueue queue(KY_QUEUE_FIFO);
    source->write(&queue);
    copy->read(&queue);
    copy->setPostfix(source->getPostfix());
    return copy;
}

} // namespace

kyNodeGuidDict::kyNodeGuidDict(const kyString& name) : kyNode(name), m_useBasePrefix(true) {}

kyNodeGuidDict::kyNodeGuidDict(const kyNodeGuidDict& other)
    : kyNode(other), m_useBasePrefix(other.m_useBasePrefix)
{
    if (kyGuidStringDict* dictionary = other.m_dictionary.get())
        m_dictionary = dictionary->useDeepCopy() ? kyNodeGuidDictCopy(dictionary) : dictionary;
}

kyNodeGuidDict::~kyNodeGuidDict()
{
    if (m_dictionary.valid())
        kyGuidStringDict::removeDictionary(m_dictionary.get());
    m_dictionary = nullptr;
}

kyReference* kyNodeGuidDict::clone() const
{
    return new kyNodeGuidDict(*this);
}

void kyNodeGuidDict::write(kySerializeAdapter* adapter)
{
    kyNode::write(adapter);
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_useBasePrefix ? 1 : 0));
    if (m_dictionary.valid()) {
        m_dictionary->write(adapter);
        return;
    }
    kyRefPointer<kyGuidStringDict> empty(new kyGuidStringDict);
    empty->write(adapter);
}

void kyNodeGuidDict::read(kySerializeAdapter* adapter)
{
    kyNode::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    unsigned char flag = 0;
    if (kyGraphStream::take(adapter, flag))
        m_useBasePrefix = flag != 0;

    if (m_dictionary.valid())
        kyGuidStringDict::removeDictionary(m_dictionary.get());
    m_dictionary = new kyGuidStringDict;
    m_dictionary->read(adapter);
    if (m_useBasePrefix) {
        m_dictionary->setPrefix(adapter->getURLBase() + adapter->getDefaultPath());
        if (!adapter->getAttributes().isEmpty())
            m_dictionary->setPostfix(kyString("?") + adapter->getAttributes());
    }
    // Registered after every dictionary already there, so that those keep
    // answering for the GUIDs the file shares with them.
    for (const kyGUID& guid : kyNodeGuidDictKeys(m_dictionary.get())) {
        const kyString held = kyGuidStringDict::lookup(guid);
        if (!held.isEmpty())
            kyMessage::message(KY_MESSAGE_WARNING, "kyNodeGuidDict: GUID %s of '%s' is registered already as '%s'",
                               guid.asString(), adapter->getURL(), held);
    }
    kyGuidStringDict::addDictionary(m_dictionary.get());
}

unsigned int kyNodeGuidDict::getDataSize(kySerializeAdapter* adapter) const
{
    const unsigned int node = kyNode::getDataSize(adapter) + 1u;
    if (m_dictionary.valid())
        return node + m_dictionary->getDataSize(adapter);
    kyRefPointer<kyGuidStringDict> empty(new kyGuidStringDict);
    return node + empty->getDataSize(adapter);
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyNodeGuidDictFactoryRegistered = (kyObject::registerFactoryObject(new kyNodeGuidDict), true);
} // namespace
