#include "kyDistTransaction.h"

#include "kySerializeAdapter.h"
#include "implementation/kyDistStoredForm.h"
#include "implementation/kyDistValueAccess.h"

KY_DIST_DEFINE_CLASS_POOL(kyDistTransaction);

namespace {

constexpr unsigned int kTransactionBuckets = 10;

typedef kyDictIterator<kyString, kyDistAttribute> TransactionWalk;
typedef kyDictEntry<kyString, kyDistAttribute> TransactionEntry;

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
