#include "kyDistTransaction.h"

#include "kySerializeAdapter.h"
#include "implementation/kyDistStoredForm.h"
#include "implementation/kyDistValueAccess.h"

#include <cstring>
#include <vector>

KY_DIST_DEFINE_CLASS_POOL(kyDistTransaction);

namespace {

constexpr unsigned int kTransactionBuckets = 10;
/// The bytes store() gathers before it writes them.
constexpr unsigned int kStoreBuffer = 512;

typedef kyDictIterator<kyString, kyDistAttribute> TransactionWalk;
typedef kyDictEntry<kyString, kyDistAttribute> TransactionEntry;

/// The hash size of a new transaction's dictionary once count entries were
/// entered: entering while the count is at least twice the hash size grows
/// it to 4 x hash size + 3 first.
unsigned int hashSizeHolding(unsigned int count)
{
    unsigned long long size = kTransactionBuckets;
    while (count != 0 && count - 1u >= 2 * size && size < 0xffffffffull)
        size = 4 * size + 3;
    return size < 0xffffffffull ? static_cast<unsigned int>(size) : 0xffffffffu;
}

/// Calls visit(entry) for each attribute in the dictionary's order (the
/// order its iterator gives: the buckets' lists, until every entry was
/// taken), without the iterator's bookkeeping; stops at the first false and
/// answers false then, else true. loneBucket: where a lone attribute was
/// last met. A transaction mostly holds one, and in a bucket table of at
/// least ten the walk to it costs more than the rest of a store or restore:
/// a bucket that holds an entry while the dictionary holds one entry holds
/// that one, so the hint is checked, and written when the walk finds it.
template <class Dictionary, class Visit>
bool visitInOrder(Dictionary& attributes, std::atomic<unsigned int>& loneBucket, Visit&& visit)
{
    typedef typename Dictionary::Bucket Bucket;
    unsigned int left = attributes.getSize();
    if (left == 1) {
        if (const Bucket* bucket = attributes.getBucket(loneBucket.load(std::memory_order_relaxed))) {
            const typename Bucket::Node* node = bucket->getFirstNode();
            if (node && node->m_item)
                return visit(node->m_item);
        }
    }
    const bool lone = left == 1;
    for (unsigned int i = 0; left != 0; ++i) {
        const Bucket* bucket = attributes.getBucket(i);
        if (!bucket)
            break;
        for (const typename Bucket::Node* node = bucket->getFirstNode(); left != 0 && node && node->m_item;
             node = node->m_next, --left) {
            if (lone)
                loneBucket.store(i, std::memory_order_relaxed);
            if (!visit(node->m_item))
                return false;
        }
    }
    return true;
}

} // namespace

kyDistTransaction::kyDistTransaction() : m_attributes(kTransactionBuckets, true), m_readOnly(false)
{
}

kyDistTransaction::kyDistTransaction(const kyString& name, const kyDynamicType& value)
    : m_attributes(kTransactionBuckets, true), m_readOnly(false)
{
    m_attributes.enter(name, new kyDistAttribute(name, value));
}

kyDistTransaction::kyDistTransaction(const kyDistTransaction& other)
    : kyDistThreadSafeReference(other), kyMemBaseAlloc_kyDistTransaction(), m_attributes(kTransactionBuckets, true),
      m_readOnly(false)
{
    TransactionWalk walk(other.m_attributes);
    while (TransactionEntry* entry = walk.next())
        m_attributes.enter(entry->getKey(), new kyDistAttribute(*entry->getItem()));
}

kyDistTransaction::~kyDistTransaction()
{
}

kyReference* kyDistTransaction::clone() const
{
    return new kyDistTransaction(*this);
}

kyDistAttribute* kyDistTransaction::findAttribute(const kyString& name) const
{
    return const_cast<AttributeDictionary&>(m_attributes).find(name);
}

bool kyDistTransaction::hasAttribute(const kyString& name) const
{
    return findAttribute(name) != nullptr;
}

bool kyDistTransaction::setAttributeValue(const kyString& name, const kyDynamicType& value)
{
    if (m_readOnly)
        return false;
    if (kyDistAttribute* attribute = findAttribute(name))
        attribute->setValue(value);
    else
        m_attributes.enter(name, new kyDistAttribute(name, value));
    return true;
}

bool kyDistTransaction::setAttributeName(const kyString& name)
{
    if (m_readOnly)
        return false;
    if (!findAttribute(name))
        m_attributes.enter(name, new kyDistAttribute(name));
    return true;
}

bool kyDistTransaction::removeAttribute(const kyString& name)
{
    if (m_readOnly)
        return false;
    return m_attributes.erase(name, findAttribute(name));
}

const kyDynamicType* kyDistTransaction::valueOf(const kyString& name) const
{
    const kyDistAttribute* attribute = findAttribute(name);
    return attribute ? &attribute->getValue() : nullptr;
}

const kyDynamicType& kyDistTransaction::getAttributeValue(const kyString& name) const
{
    const kyDynamicType* value = valueOf(name);
    return value ? *value : kyDistValueAccess::missingValue();
}

bool kyDistTransaction::getAttributeValue(const kyString& name, kyDynamicType& value) const
{
    return kyDistValueAccess::value(valueOf(name), value);
}

bool kyDistTransaction::getAttributeNumber(const kyString& name, double& number) const
{
    return kyDistValueAccess::number(valueOf(name), number);
}

bool kyDistTransaction::getAttributeString(const kyString& name, kyString& text) const
{
    return kyDistValueAccess::text(valueOf(name), text);
}

bool kyDistTransaction::getAttributeGuid(const kyString& name, kyGUID& guid) const
{
    return kyDistValueAccess::guid(valueOf(name), guid);
}

bool kyDistTransaction::verifyAttribute(const kyString& name, const kyDynamicType& value) const
{
    const kyDynamicType* present = valueOf(name);
    return present && *present == value;
}

bool kyDistTransaction::store(kySerializeAdapter* adapter) const
{
    const unsigned int count = m_attributes.getSize();
    if (count > kyDistStoredForm::MAX_COUNT)
        return kyDistStoredForm::writeCount(adapter, count, "attributes");
    // The stored form is gathered here and handed to the adapter in one
    // write (or one per full buffer): an update's attributes are a few
    // bytes each, and a write per name, tag and data costs more than the
    // bytes. An attribute that does not fit into an empty buffer, or whose
    // value has a text tag, is written by its own store() in its place.
    unsigned char buffer[kStoreBuffer];
    buffer[0] = static_cast<unsigned char>(count >> 8);
    buffer[1] = static_cast<unsigned char>(count);
    unsigned int used = 2;
    const bool stored = visitInOrder(m_attributes, m_loneBucket, [&](const TransactionEntry* entry) {
        const kyDistAttribute* attribute = entry->getItem();
        unsigned int written = attribute->storeInto(buffer + used, kStoreBuffer - used);
        if (written == 0) {
            adapter->write(buffer, used);
            used = 0;
            written = attribute->storeInto(buffer, kStoreBuffer);
            if (written == 0 && !attribute->store(adapter))
                return false;
        }
        used += written;
        return true;
    });
    if (!stored)
        return false;
    adapter->write(buffer, used);
    return !adapter->hasError();
}

bool kyDistTransaction::restore(kySerializeAdapter* adapter)
{
    if (m_readOnly)
        return false;
    return kyDistStoredForm::guarded(adapter, [&] {
        unsigned int count = 0;
        if (!kyDistStoredForm::readCount(adapter, kyDistStoredForm::MIN_ATTRIBUTE_BYTES, "attributes", count))
            return;
        for (unsigned int i = 0; i < count; ++i) {
            kyDistAttribute* attribute = new kyDistAttribute();
            if (!attribute->restore(adapter)) {
                delete attribute;
                return;
            }
            m_attributes.enter(attribute->getName(), attribute);
        }
    });
}

bool kyDistTransaction::restoreInWindow(kySerializeAdapter* adapter)
{
    unsigned int room = 0;
    const unsigned char* bytes = adapter->peekDirectBytes(room);
    if (!bytes || room < 2)
        return false;
    const unsigned int count = (static_cast<unsigned int>(bytes[0]) << 8) | bytes[1];
    if (count == 0 || count != m_attributes.getSize() || m_attributes.getHashSize() != hashSizeHolding(count))
        return false;
    unsigned int used = 2;
    unsigned int visited = 0;
    const bool read = visitInOrder(m_attributes, m_loneBucket, [&](const TransactionEntry* entry) {
        // The key is the record's name (a record keeps the name it was
        // entered under), so the stored name read as the record's own is
        // the key too; checked all the same, as the full path does.
        kyDistAttribute* attribute = entry->getItem();
        const kyString& key = entry->getKey();
        if (key.isUnique() || key.length() != attribute->m_name.length() ||
            std::memcmp(key.getString(), attribute->m_name.getString(), key.length()) != 0)
            return false;
        const unsigned int taken = attribute->restoreSameNameFrom(bytes + used, room - used);
        used += taken;
        ++visited;
        return taken != 0;
    });
    if (!read || visited != count)
        return false;
    adapter->skipDirectBytes(used);
    return true;
}

bool kyDistTransaction::restoreReplacing(kySerializeAdapter* adapter)
{
    m_readOnly = false;
    if (restoreInWindow(adapter))
        return true;
    // The records taken out of the dictionary when the stored names are not
    // the present ones: those restored first, in the stored order, and then
    // those left to reuse.
    std::vector<kyDistAttribute*> records;
    // The record being read into an empty transaction's dictionary (a read
    // that throws leaves it here).
    kyDistAttribute* reading = nullptr;
    const bool restored = kyDistStoredForm::guarded(adapter, [&] {
        unsigned int count = 0;
        if (!kyDistStoredForm::readCount(adapter, kyDistStoredForm::MIN_ATTRIBUTE_BYTES, "attributes", count))
            return;
        // The present attributes in the dictionary's order, while the stored
        // names are theirs: the dictionary stays as it is (a new one entering
        // these names in this order would hold them in the same order), only
        // the values are read. nameRead: the record at `matched` has taken
        // the stored name that differs.
        unsigned int matched = 0;
        bool nameRead = false;
        if (count == m_attributes.getSize() && m_attributes.getHashSize() == hashSizeHolding(count)) {
            TransactionWalk walk(m_attributes);
            while (TransactionEntry* entry = walk.next()) {
                kyDistAttribute* attribute = entry->getItem();
                kyDistAttribute::restoreName(adapter, attribute->m_name);
                if (adapter->hasError())
                    return;
                const kyString& key = entry->getKey();
                if (attribute->m_name.getUniqueID() != key.getUniqueID() || !(attribute->m_name == key)) {
                    nameRead = true;
                    break;
                }
                attribute->m_value.read(adapter);
                if (adapter->hasError())
                    return;
                ++matched;
            }
            if (matched == count)
                return;
        }
        // An empty transaction with a new one's bucket table (one just made:
        // the kept ones were all held) enters new records as they are read,
        // as restore() does, without the list of records to reuse.
        if (m_attributes.getSize() == 0 && m_attributes.getHashSize() == kTransactionBuckets) {
            for (unsigned int i = 0; i < count; ++i) {
                reading = new kyDistAttribute();
                kyDistAttribute::restoreName(adapter, reading->m_name);
                if (!adapter->hasError())
                    reading->m_value.read(adapter);
                if (adapter->hasError())
                    return;
                m_attributes.enter(reading->getName(), reading);
                reading = nullptr;
            }
            return;
        }
        // Otherwise the records are entered again in the stored order, into
        // the bucket table of a new transaction.
        m_attributes.takeItems(records, kTransactionBuckets);
        for (unsigned int i = matched; i < count; ++i) {
            if (i == records.size())
                records.push_back(new kyDistAttribute());
            kyDistAttribute* attribute = records[i];
            if (i != matched || !nameRead)
                kyDistAttribute::restoreName(adapter, attribute->m_name);
            if (!adapter->hasError())
                attribute->m_value.read(adapter);
            if (adapter->hasError())
                return;
        }
        for (std::size_t i = count; i < records.size(); ++i)
            delete records[i];
        records.resize(count);
        for (kyDistAttribute* attribute : records)
            m_attributes.enter(attribute->getName(), attribute);
        records.clear();
    });
    if (!restored) {
        delete reading;
        for (kyDistAttribute* attribute : records)
            delete attribute;
        m_attributes.clear();
    }
    return restored;
}
