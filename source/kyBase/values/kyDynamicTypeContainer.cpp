/*
 * Stores named dynamic values in a dictionary that is made when first needed, turns them into a
 * byte stream and back, and walks them one by one. Look-ups by name use a key that can borrow the
 * caller's text, and the dictionary holds each value in a reference-counted holder. Changes by
 * name and entries read from a stream are reported through onAttributeEvent, before a single
 * removal but after a store or a full clear. The iterator keeps its own place in the dictionary's
 * buckets, so removal during a walk has to go through the iterator.
 */
#include "kyDynamicTypeContainer.h"

#include "kyError.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"

#include <cstring>
#include <utility>

// --- Container ---------------------------------------------------------------

namespace {

/// The dictionary of a container of one bucket (the default): the bucket
/// and the first two entries lie in the dictionary itself, one allocation
/// for a container of a few attributes. Entries, their order and the
/// dictionary's behaviour are those of Dictionary(1, false).
class SmallDictionary : public kyDynamicTypeContainer::Dictionary
{
public:
    // The base starts with 0 buckets because m_storage is constructed only after it. The storage
    // is handed over in the body, when it exists.
    SmallDictionary() : kyDynamicTypeContainer::Dictionary(0, false) { useInlineStorage(m_storage); }
    ~SmallDictionary() override
    {
        // Cleared here, while the entries' storage is still there.
        clear();
        // The base destructor runs after m_storage is gone, so the dictionary must let go of it
        // here.
        dropInlineStorage();
    }
    // The bucket and first entries belong to this very object, so it is not copied. Containers
    // copy their entries into a plain Dictionary instead.
    SmallDictionary(const SmallDictionary&) = delete;
    SmallDictionary& operator=(const SmallDictionary&) = delete;

private:
    InlineStorage<1, 2> m_storage;
};

} // namespace

kyDynamicTypeContainer::kyDynamicTypeContainer(unsigned int hashSize) : m_hashSize(hashSize), m_dictionary(nullptr) {}

kyDynamicTypeContainer::kyDynamicTypeContainer(const kyDynamicTypeContainer& other)
    : kySerializeData(), m_hashSize(other.m_hashSize), m_dictionary(nullptr)
{
    if (other.m_dictionary)
        m_dictionary = new Dictionary(*other.m_dictionary);
}

kyDynamicTypeContainer& kyDynamicTypeContainer::operator=(const kyDynamicTypeContainer& other)
{
    if (&other == this)
        return *this;
    m_hashSize = other.m_hashSize;
    // The copy is complete before the old dictionary is deleted, so an exception while copying
    // leaves the old entries in place. No event is raised for the replaced attributes.
    Dictionary* copy = other.m_dictionary ? new Dictionary(*other.m_dictionary) : nullptr;
    delete m_dictionary;
    m_dictionary = copy;
    return *this;
}

kyDynamicTypeContainer::~kyDynamicTypeContainer() { delete m_dictionary; }

kyDynamicTypeContainer::Dictionary* kyDynamicTypeContainer::makeDictionary()
{
    // A dictionary, once made, stays until assignment or destruction, even when its last attribute
    // is removed. Only a hash size of 1 gets the inline form.
    if (!m_dictionary)
        m_dictionary = m_hashSize == 1 ? new SmallDictionary : new Dictionary(m_hashSize, false);
    return m_dictionary;
}

// Finds or adds the name in a single dictionary call. The value is used up just once, either by
// the constructor of a new holder or by the assignment to an existing one, so forwarding it in
// both places does not move it twice.
template <class V>
void kyDynamicTypeContainer::storeAttribute(const kyString& name, V&& value)
{
    Dictionary* dictionary = m_dictionary ? m_dictionary : makeDictionary();
    const Key key(name, Key::View());
    // A new name gets a new holder holding the value, with copy mode 0 (deep
    // copies) from its constructor; the dictionary takes its one reference.
    kyDynamicTypeRefData* made = nullptr;
    kyDynamicTypeRefData* stored;
    try {
        stored = dictionary->findOrEnter(
            key, [&made, &value] { return made = new kyDynamicTypeRefData(std::forward<V>(value)); });
    } catch (...) {
        delete made; // not entered: nothing refers to it
        throw;
    }
    // For a name already present the factory did not run and made is still null. The value is then
    // assigned through the base type, which keeps the existing holder and replaces its content,
    // and the copy mode goes back to 0 as for a new holder.
    if (stored != made) {
        static_cast<kyDynamicType&>(*stored) = std::forward<V>(value);
        stored->setCopyMode(0);
    }
    onAttributeEvent(KY_DYNAMIC_TYPE_EVENT_SET_ATTRIBUTE, name);
}

void kyDynamicTypeContainer::setAttribute(const kyString& name, const kyDynamicType& value)
{
    storeAttribute(name, value);
}

void kyDynamicTypeContainer::setAttribute(const kyString& name, kyDynamicType&& value)
{
    storeAttribute(name, std::move(value));
}

kyDynamicType kyDynamicTypeContainer::getAttribute(const kyString& name) const
{
    if (m_dictionary) {
        if (kyDynamicTypeRefData* stored = m_dictionary->find(Key(name, Key::View())))
            return *stored;
    }
    return kyDynamicTypeError(kyDynTextValueNotSet);
}

bool kyDynamicTypeContainer::hasAttribute(const kyString& name) const
{
    return m_dictionary && m_dictionary->find(Key(name, Key::View())) != nullptr;
}

unsigned int kyDynamicTypeContainer::getNumberOfAttributes() const
{
    return m_dictionary ? m_dictionary->getSize() : 0;
}

bool kyDynamicTypeContainer::removeAttribute(const kyString& name)
{
    // Raised before the look-up, so an override can still read the value that is about to go.
    onAttributeEvent(KY_DYNAMIC_TYPE_EVENT_REMOVE_ATTRIBUTE, name);
    if (!m_dictionary)
        return false;
    const Key key(name, Key::View());
    kyDynamicTypeRefData* stored = m_dictionary->find(key);
    return stored && m_dictionary->remove(key, stored) != nullptr;
}

void kyDynamicTypeContainer::removeAllAttributes()
{
    if (m_dictionary)
        m_dictionary->clear();
    // Raised after the clearing, unlike the event of a single removal, and also when there was no
    // dictionary to clear.
    onAttributeEvent(KY_DYNAMIC_TYPE_EVENT_REMOVE_ALL_ATTRIBUTES, kyString());
}

void kyDynamicTypeContainer::onAttributeEvent(kyDynamicTypeEvent /*event*/, const kyString& /*name*/) {}

// --- Serialized form ---------------------------------------------------------

unsigned int kyDynamicTypeContainer::getDataSize(kySerializeAdapter* /*adapter*/) const
{
    if (!m_dictionary)
        return 0;
    // Magic and count take 4 bytes each. An attribute "speed" with a value of 10 bytes adds 5 + 1
    // + 10, giving 24 in all. This must match what write puts out, as callers size their buffers
    // by it.
    unsigned int size = 8;
    kyDictIterator<Key, kyDynamicTypeRefData> it(*m_dictionary);
    while (Dictionary::Entry* entry = it.next())
        size += entry->getKey().length() + 1u + entry->getItem()->getDataSize();
    return size;
}

void kyDynamicTypeContainer::write(kySerializeAdapter* adapter)
{
    // Only a missing dictionary writes nothing. One that has been emptied still writes the magic
    // and a count of 0, which makes read clear its target.
    if (!m_dictionary)
        return;
    kySerializeBinary<unsigned int>(MAGIC, false).write(adapter);
    kySerializeBinary<unsigned int>(m_dictionary->getSize(), false).write(adapter);
    kyDictIterator<Key, kyDynamicTypeRefData> it(*m_dictionary);
    while (Dictionary::Entry* entry = it.next()) {
        kySerializeString(entry->getKey(), 0).write(adapter);
        entry->getItem()->write(adapter);
    }
}

void kyDynamicTypeContainer::pushBack(kySerializeAdapter* adapter)
{
    kyExceptionThrows::kyThrowWarning("pushBack for kyDynamicTypeContainer is not possible to perform in adapter '%s' ",
                                      adapter->getName());
}

void kyDynamicTypeContainer::read(kySerializeAdapter* adapter)
{
    // Fewer than four bytes cannot hold the magic: leave them for another reader.
    if (!adapter->hasData(4))
        return;
    kySerializeBinary<unsigned int> word(false);
    word.read(adapter);
    // The four bytes go back to the adapter, and the container keeps the attributes it had.
    if (word.getValue() != MAGIC) {
        word.pushBack(adapter);
        return;
    }
    Dictionary* dictionary = makeDictionary();
    const char* failure = "kyDynamicTypeContainer::read failure in adapter '%s' !";
    if (adapter->hasError())
        kyExceptionThrows::kyThrowWarning(failure, adapter->getName());
    kySerializeBinary<unsigned int> count(false);
    count.read(adapter);
    // What is read replaces the old attributes instead of joining them, and this clearing raises
    // no event. If a later entry fails, the entries read before it stay in the container.
    dictionary->clear();
    for (unsigned int i = 0; i < count.getValue(); ++i) {
        // A count larger than the stream ends here instead of reading on past its end.
        if (!adapter->hasData(1))
            kyExceptionThrows::kyThrowWarning(failure, adapter->getName());
        kySerializeString name(0);
        name.read(adapter);
        if (adapter->hasError())
            kyExceptionThrows::kyThrowWarning(failure, adapter->getName());
        // The pointer holds a reference of its own, so the holder is released when an error leaves
        // the loop before it is entered.
        kyRefPointer<kyDynamicTypeRefData> value(new kyDynamicTypeRefData());
        // A fatal error from a single value is passed on as the same warning error as other read
        // failures.
        try {
            value->read(adapter);
        } catch (const kyFatalError&) {
            kyExceptionThrows::kyThrowWarning(failure, adapter->getName());
        }
        if (adapter->hasError())
            kyExceptionThrows::kyThrowWarning(failure, adapter->getName());
        dictionary->enter(Key(name.m_string, Key::View()), value.get());
        onAttributeEvent(KY_DYNAMIC_TYPE_EVENT_SET_ATTRIBUTE, name.m_string);
    }
}

// --- Iterator ----------------------------------------------------------------

kyDynamicTypeContainerIterator::kyDynamicTypeContainerIterator(const kyDynamicTypeContainer& container,
                                                               const kyString& prefix)
    : m_container(&container), m_walk(nullptr), m_prefix(prefix)
{
    // Without a dictionary there is no walk state, and this iterator stays at its end even if
    // attributes are added later.
    if (container.getDictionary())
        m_walk = new Walk{nullptr, nullptr, 0, 0};
}

kyDynamicTypeContainerIterator::kyDynamicTypeContainerIterator(const kyDynamicTypeContainerIterator& other)
    : m_container(other.m_container), m_walk(nullptr), m_prefix(other.m_prefix)
{
    if (other.m_walk)
        m_walk = new Walk{nullptr, nullptr, 0, 0};
}

kyDynamicTypeContainerIterator::~kyDynamicTypeContainerIterator() { delete m_walk; }

bool kyDynamicTypeContainerIterator::matches(const kyString& name) const
{
    const unsigned int n = m_prefix.length();
    // The length test comes first so that memcmp stays within the name. Prefix "ab" accepts "abc"
    // but not "a", and an empty prefix accepts every name.
    return n == 0 || (name.length() >= n && std::memcmp(name.getString(), m_prefix.getString(), n) == 0);
}

kyDynamicType* kyDynamicTypeContainerIterator::operator()(kyString* name)
{
    if (!m_walk)
        return nullptr;
    m_walk->m_current = nullptr;
    const kyDynamicTypeContainer::Dictionary* dictionary = m_container->getDictionary();
    if (!dictionary)
        return nullptr;
    // Counts the entries passed, including those the prefix rejects, so the walk ends at the last
    // entry without trying the buckets behind it.
    while (m_walk->m_visited < dictionary->getSize()) {
        const kyDynamicTypeContainer::Dictionary::Bucket* bucket = dictionary->getBucket(m_walk->m_bucket);
        if (!bucket)
            return nullptr;
        // A null position means the bucket has not been started. At the end of a bucket the
        // position is reset and the next one tried, which does not count as a visit.
        Node* next = m_walk->m_position ? m_walk->m_position->m_next : bucket->getFirstNode();
        if (!next) {
            ++m_walk->m_bucket;
            m_walk->m_position = nullptr;
            continue;
        }
        m_walk->m_position = next;
        ++m_walk->m_visited;
        if (!next->m_item || !matches(next->m_item->getKey()))
            continue;
        m_walk->m_current = next;
        if (name)
            *name = next->m_item->getKey();
        // Points at the stored value itself, so a change made through it alters the attribute
        // without an event.
        return next->m_item->getItem();
    }
    return nullptr;
}

kyDynamicTypeRefData* kyDynamicTypeContainerIterator::currentItem()
{
    return (m_walk && m_walk->m_current) ? m_walk->m_current->m_item->getItem() : nullptr;
}

kyDynamicType* kyDynamicTypeContainerIterator::current() { return currentItem(); }

kyString kyDynamicTypeContainerIterator::currentName()
{
    return (m_walk && m_walk->m_current) ? m_walk->m_current->m_item->getKey() : kyString();
}

void kyDynamicTypeContainerIterator::remove()
{
    if (!m_walk || !m_walk->m_current)
        return;
    kyDynamicTypeContainer::Dictionary* dictionary = m_container->getDictionary();
    Node* node = m_walk->m_current;
    // Copied because the key in the entry goes away with the removal, while the name is needed for
    // the event and the look-up.
    const kyString name = node->m_item->getKey();
    kyDynamicTypeRefData* item = node->m_item->getItem();
    // An override must leave the entries alone here, since node and item are used again after the
    // call.
    const_cast<kyDynamicTypeContainer*>(m_container)->onAttributeEvent(KY_DYNAMIC_TYPE_EVENT_REMOVE_ATTRIBUTE, name);
    // Step back to the entry before the removed one, so that the walk goes on after it.
    Node* previous = nullptr;
    // The search starts at the head of the bucket to find the predecessor. If the removed entry is
    // the first, previous stays null, which the walk takes as the start of the bucket.
    for (Node* n = dictionary->getBucket(m_walk->m_bucket)->getFirstNode(); n && n != node; n = n->m_next)
        previous = n;
    dictionary->remove(kyDynamicTypeContainer::Key(name, kyDynamicTypeContainer::Key::View()), item);
    m_walk->m_position = previous;
    m_walk->m_current = nullptr;
    // The dictionary's size has dropped by one, so the count must follow. With 3 entries and the
    // first removed, visited goes from 1 to 0 against a size of 2, and both others are still
    // reached. Left at 1, the walk would stop one entry early.
    --m_walk->m_visited;
}

void kyDynamicTypeContainerIterator::reset()
{
    // Starts again from the first bucket and keeps the prefix.
    if (m_walk)
        *m_walk = Walk{nullptr, nullptr, 0, 0};
}
