#ifndef KYDYNAMICTYPECONTAINER_H
#define KYDYNAMICTYPECONTAINER_H

#include "kyDynamicType.h"
#include "kyRefData.h"
#include "kyRefDict.h"

/// What changed in an attribute container (0 to 2) or in an object's user
/// data (3 and 4, raised by the object model).
enum kyDynamicTypeEvent : unsigned int {
    KY_DYNAMIC_TYPE_EVENT_REMOVE_ATTRIBUTE = 0,
    KY_DYNAMIC_TYPE_EVENT_SET_ATTRIBUTE = 1,
    KY_DYNAMIC_TYPE_EVENT_REMOVE_ALL_ATTRIBUTES = 2,
    KY_DYNAMIC_TYPE_EVENT_ADD_USER_DATA = 3,
    KY_DYNAMIC_TYPE_EVENT_REMOVE_USER_DATA = 4,
};

/// A reference-counted dynamic value, as stored in containers and events.
typedef kyRefData<kyDynamicType, kyReference> kyDynamicTypeRefData;

/// Named dynamic values (attributes). The dictionary is made on the first
/// setAttribute or successful read, with a fixed bucket count (the hash size,
/// default 1, so look-ups are linear unless the owner asks for more buckets).
/// Every change is announced through onAttributeEvent.
///
/// Serialized form: the 32-bit little-endian magic 0xFEBFCD07, the count,
/// then each name as a terminated text followed by its value; a container
/// that never had a dictionary writes nothing.
class KYBASE_EXPORT kyDynamicTypeContainer : public kySerializeData
{
public:
    typedef kyRefDict<kyString, kyDynamicTypeRefData> Dictionary;
    static constexpr unsigned int MAGIC = 0xFEBFCD07u;

    kyDynamicTypeContainer(unsigned int hashSize = 1);
    /// Copies the entries by their copy rule (deep by default); no events.
    kyDynamicTypeContainer(const kyDynamicTypeContainer& other);
    kyDynamicTypeContainer& operator=(const kyDynamicTypeContainer& other);
    ~kyDynamicTypeContainer() override;

    void setAttribute(const kyString& name, const kyDynamicType& value);
    /// The same, taking the value over instead of copying it (a temporary's
    /// shared data then changes owner without a count round trip).
    void setAttribute(const kyString& name, kyDynamicType&& value);
    /// A copy of the value, or the "Value not set" error value.
    kyDynamicType getAttribute(const kyString& name) const;
    bool hasAttribute(const kyString& name) const;
    unsigned int getNumberOfAttributes() const;
    /// Announces the removal (also of an absent name); true when one was removed.
    bool removeAttribute(const kyString& name);
    void removeAllAttributes();

    /// The text form of a "cont" value of this container (kyDynamicType::asString).
    kyString asString(unsigned char strip = 1, unsigned char dynOnly = 0,
                      const kyString& elementName = kyString()) const;
    static const kyString getDataTag() { return kyDynamicType::getInternedText(KY_DYN_ID_CONT); }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    /// Not possible for a container: always throws a warning error.
    void pushBack(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const override;

    virtual void onAttributeEvent(kyDynamicTypeEvent event, const kyString& name);

    unsigned int getHashSize() const { return m_hashSize; }
    /// The dictionary, null before the first attribute.
    Dictionary* getDictionary() const { return m_dictionary; }

private:
    Dictionary* makeDictionary();
    /// setAttribute's common part: V is const kyDynamicType& or kyDynamicType.
    template <class V>
    void storeAttribute(const kyString& name, V&& value);

    unsigned int m_hashSize;
    Dictionary* m_dictionary;
};

/// Walks the attributes of one container, optionally only those whose names
/// begin with a prefix; remove() takes the current one out and the walk goes
/// on with the next. The container must outlive the iterator and must not
/// change during the walk except through remove().
class KYBASE_EXPORT kyDynamicTypeContainerIterator
{
public:
    kyDynamicTypeContainerIterator(const kyDynamicTypeContainer& container, const kyString& prefix = kyString());
    /// Same container and prefix, positioned before the first attribute.
    kyDynamicTypeContainerIterator(const kyDynamicTypeContainerIterator& other);
    kyDynamicTypeContainerIterator& operator=(const kyDynamicTypeContainerIterator&) = delete;
    virtual ~kyDynamicTypeContainerIterator();

    /// The next matching attribute (its name through name when given); null at the end.
    kyDynamicType* operator()(kyString* name = nullptr);
    kyDynamicType* current();
    kyDynamicTypeRefData* currentItem();
    kyString currentName();
    void remove();
    void reset();
    void setPrefix(const kyString& prefix) { m_prefix = prefix; }

private:
    typedef kyDictEntry<kyString, kyDynamicTypeRefData> Entry;
    typedef kyListNode<Entry> Node;
    struct Walk
    {
        Node* m_position;   // last entry reached in the bucket; null: before its first
        Node* m_current;    // the entry handed out, null when none
        unsigned int m_bucket;
        unsigned int m_visited;
    };
    bool matches(const kyString& name) const;

    const kyDynamicTypeContainer* m_container;
    Walk* m_walk;
    kyString m_prefix;
};

#endif
