#ifndef KYDYNAMICTYPECONTAINER_H
#define KYDYNAMICTYPECONTAINER_H

#include "kyDynamicType.h"
#include "kyRefData.h"
#include "kyRefDict.h"

#include <cstring>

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

/// An attribute name as a container's dictionary keeps it: a kyString whose
/// text, up to INLINE_LENGTH bytes, lies in the key itself instead of an
/// allocation of its own (a longer text, or an interned one, is kept as a
/// kyString copy keeps it). Keys hash, compare and order as kyString keys
/// do; a copy of a key is a kyString copy of its text. A view (View) lends
/// the text of a string that outlives it, for look-ups: copying a view
/// copies the text.
class kyDynamicTypeContainerKey : public kyString
{
public:
    static constexpr unsigned int INLINE_LENGTH = 22;
    struct View
    {
    };

    kyDynamicTypeContainerKey() : kyString(), m_lent(0) {}
    kyDynamicTypeContainerKey(const char* text) : kyString(text), m_lent(0) {}
    kyDynamicTypeContainerKey(const kyString& text) : kyString(), m_lent(0) { keep(text); }
    kyDynamicTypeContainerKey(const kyDynamicTypeContainerKey& other) : kyString(), m_lent(0) { keep(other); }
    /// Lends text's own text; text must outlive the view and stay unchanged.
    kyDynamicTypeContainerKey(const kyString& text, View) : kyString(), m_lent(0)
    {
        if (text.length() != 0 && !text.isUnique()) {
            lendText(text.getString(), text.length(), text.hash());
            m_lent = 1;
        } else {
            kyString::operator=(text);
        }
    }
    kyDynamicTypeContainerKey& operator=(const kyDynamicTypeContainerKey& other)
    {
        if (this != &other) {
            drop();
            keep(other);
        }
        return *this;
    }
    ~kyDynamicTypeContainerKey() override
    {
        if (m_lent)
            forgetText();
    }

    /// Whether the text lies in the key itself (else a buffer, the interned
    /// table or a view's string holds it).
    bool isInline() const { return m_lent && getString() == m_inline; }

    // Equality without the adoption of interned text that kyString's
    // operator== performs: a key's text is never replaced in place.
    friend bool operator==(const kyDynamicTypeContainerKey& a, const kyDynamicTypeContainerKey& b)
    {
        return kyDictLookupTraits<kyString>::same(a, b);
    }
    friend bool operator==(const kyDynamicTypeContainerKey& a, const kyString& b)
    {
        return kyDictLookupTraits<kyString>::same(a, b);
    }
    friend bool operator==(const kyString& a, const kyDynamicTypeContainerKey& b)
    {
        return kyDictLookupTraits<kyString>::same(a, b);
    }
    friend bool operator==(const kyDynamicTypeContainerKey& a, const char* b)
    {
        return static_cast<const kyString&>(a) == b;
    }
    friend bool operator!=(const kyDynamicTypeContainerKey& a, const kyDynamicTypeContainerKey& b) { return !(a == b); }
    friend bool operator!=(const kyDynamicTypeContainerKey& a, const kyString& b) { return !(a == b); }
    friend bool operator!=(const kyString& a, const kyDynamicTypeContainerKey& b) { return !(a == b); }
    friend bool operator!=(const kyDynamicTypeContainerKey& a, const char* b) { return !(a == b); }

private:
    /// Empties the key (the key's own or a lent text is not freed).
    void drop()
    {
        if (m_lent) {
            forgetText();
            m_lent = 0;
        } else {
            clear();
        }
    }
    /// Sets an empty key to a copy of text: inline when it fits and is not
    /// interned, else as kyString's copy.
    void keep(const kyString& text)
    {
        const unsigned int length = text.length();
        if (length != 0 && length <= INLINE_LENGTH && !text.isUnique()) {
            std::memcpy(m_inline, text.getString(), length);
            m_inline[length] = 0;
            lendText(m_inline, static_cast<unsigned short>(length), text.hash());
            m_lent = 1;
        } else {
            kyString::operator=(text);
        }
    }

    char m_inline[INLINE_LENGTH + 1];
    /// 1 while the text is not the string's own to free (inline or a view's).
    unsigned char m_lent;
};

/// Container keys hash and compare as kyString keys do (without adoption).
template <>
struct kyDictKeyTraits<kyDynamicTypeContainerKey, void>
{
    static unsigned int hash(const kyDynamicTypeContainerKey& key) { return key.hash(); }
    static bool equal(const kyDynamicTypeContainerKey& a, const kyDynamicTypeContainerKey& b)
    {
        return kyDictLookupTraits<kyString>::same(a, b);
    }
};
template <>
struct kyDictLookupTraits<kyDynamicTypeContainerKey> : kyDictLookupTraits<kyString>
{
};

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
    typedef kyDynamicTypeContainerKey Key;
    typedef kyRefDict<Key, kyDynamicTypeRefData> Dictionary;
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
    typedef kyDynamicTypeContainer::Dictionary::Entry Entry;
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
