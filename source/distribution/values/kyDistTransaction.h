#ifndef KYDISTTRANSACTION_H
#define KYDISTTRANSACTION_H

#include "kyDistAttribute.h"
#include "kyDistClassPool.h"
#include "kyDistThreadSafeReference.h"
#include "kyDistributionExport.h"
#include "kyGUID.h"
#include "kyDistOwningDict.h"

#include <atomic>

class kySerializeAdapter;

KY_DIST_DECLARE_CLASS_POOL(kyDistTransaction)

/// A change set: attribute names with values, which a client hands to the
/// manager to set several attributes of an object in one step (or, by the
/// names alone, to remove several). Once handed over it is read-only, so
/// that the application cannot change it while the manager thread works on
/// it: every setter, restore and the iterator's remove then answer false.
/// Transactions come from the class pool "kyDistTransaction".
///
/// Stored form: a u16 attribute count, most significant byte first, then
/// each attribute's stored form (kyDistAttribute) in the dictionary's order.
class KYDISTRIBUTION_EXPORT kyDistTransaction : public kyDistThreadSafeReference,
                                                public kyMemBaseAlloc_kyDistTransaction
{
    KY_DIST_USE_CLASS_POOL(kyDistTransaction)

public:
    typedef kyDistOwningDict<kyDistAttribute> AttributeDictionary;

    /// Empty and editable.
    kyDistTransaction();
    /// Holds one attribute.
    kyDistTransaction(const kyString& name, const kyDynamicType& value);
    /// Copies every attribute; the copy is editable even when other is not.
    kyDistTransaction(const kyDistTransaction& other);
    ~kyDistTransaction() override;

    /// A new transaction made by the copy constructor.
    kyReference* clone() const override;

    bool isEditable() const { return !m_readOnly; }
    /// Makes the transaction read-only for good. The client interface calls
    /// it when it hands the transaction over, the session when it applies a
    /// replicated change.
    void setReadOnly() { m_readOnly = true; }

    unsigned int getNumberOfAttributes() const { return m_attributes.getSize(); }
    bool hasAttribute(const kyString& name) const;
    /// False when read-only; else an existing attribute takes the value and a
    /// missing one is added; true.
    bool setAttributeValue(const kyString& name, const kyDynamicType& value);
    /// False when read-only; else adds the name with a void value unless it
    /// is present (its value stays); true.
    bool setAttributeName(const kyString& name);
    /// False when read-only or missing; else removes and deletes the attribute.
    bool removeAttribute(const kyString& name);

    /// The value; a shared void value when missing.
    const kyDynamicType& getAttributeValue(const kyString& name) const;
    /// False when missing (value untouched); else value receives it.
    bool getAttributeValue(const kyString& name, kyDynamicType& value) const;
    /// True only for a present "num" value; number untouched otherwise.
    bool getAttributeNumber(const kyString& name, double& number) const;
    /// True only for a present "str" value; text untouched otherwise.
    bool getAttributeString(const kyString& name, kyString& text) const;
    /// True only for a present "guid" value; guid untouched otherwise.
    bool getAttributeGuid(const kyString& name, kyGUID& guid) const;
    /// The attribute is present and its value equals value.
    bool verifyAttribute(const kyString& name, const kyDynamicType& value) const;

    /// Writes the stored form (also when read-only); false as soon as an
    /// attribute fails, or without writing anything for more than 65,535
    /// attributes ("Can not store %d attributes: a stored count holds at most
    /// 65535" in the adapter); else true when the adapter has no error.
    bool store(kySerializeAdapter* adapter) const;
    /// Adds the stored attributes; those already present stay, and a name
    /// read twice gives two entries. False at once when read-only. Never
    /// throws: a stream that ends inside the data, or a count whose entries
    /// (2 bytes at least) cannot fit into the bytes left, gives false with the
    /// adapter's error; the attributes read before stay.
    bool restore(kySerializeAdapter* adapter);
    /// Library-internal, for a transaction that nothing else holds (the
    /// session server restores each received transaction into one it keeps
    /// for that): makes the transaction editable and replaces its attributes
    /// by the stored ones. The result is what restore() gives in a new
    /// transaction (names, values, duplicates, the dictionary's order); the
    /// attribute records, their names' buffers and the dictionary's memory
    /// are reused, and attributes named as the present ones, in the
    /// dictionary's order, only take their values. False as restore() is,
    /// with the transaction then empty.
    bool restoreReplacing(kySerializeAdapter* adapter);

    /// The attribute, or null (library-internal walks use the dictionary).
    kyDistAttribute* findAttribute(const kyString& name) const;
    const AttributeDictionary& getAttributes() const { return m_attributes; }
    AttributeDictionary& getAttributes() { return m_attributes; }

private:
    kyDistTransaction& operator=(const kyDistTransaction&) = delete;

    /// The value of name, or null.
    const kyDynamicType* valueOf(const kyString& name) const;
    /// restoreReplacing's path for a stored form that lies whole in the
    /// adapter's direct window and holds the present attributes' names in
    /// the dictionary's order, plain, with values of an interned tag and a
    /// one-byte length: the values are read from the window, which is then
    /// skipped, and true is answered. False otherwise, the adapter untouched
    /// (values may have been read; the full path reads them again).
    bool restoreInWindow(kySerializeAdapter* adapter);

    AttributeDictionary m_attributes;
    /// The bucket a lone attribute was last met in by store() or a restore
    /// (a hint, checked before use; store() may run on several threads).
    mutable std::atomic<unsigned int> m_loneBucket{0};
    bool m_readOnly;
};

#endif
