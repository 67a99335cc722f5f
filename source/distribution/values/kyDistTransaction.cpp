#include "kyDistTransaction.h"

#include "kySerializeAdapter.h"
#include "implementation/kyDistStoredForm.h"
#include "implementation/kyDistValueAccess.h"

#include <vector>

KY_DIST_DEFINE_CLASS_POOL(kyDistTransaction);

namespace {

constexpr unsigned int kTransactionBuckets = 10;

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
    if (!kyDistStoredForm::writeCount(adapter, m_attributes.getSize(), "attributes"))
        return false;
    TransactionWalk walk(m_attributes);
    while (TransactionEntry* entry = walk.next()) {
        if (!entry->getItem()->store(adapter))
            return false;
    }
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

bool kyDistTransaction::restoreReplacing(kySerializeAdapter* adapter)
{
    m_readOnly = false;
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
