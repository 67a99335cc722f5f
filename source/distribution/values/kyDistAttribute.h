#ifndef KYDISTATTRIBUTE_H
#define KYDISTATTRIBUTE_H

#include "kyDistClassPool.h"
#include "kyDistributionExport.h"
#include "kyDynamicType.h"
#include "kyString.h"

class kySerializeAdapter;

KY_DIST_DECLARE_CLASS_POOL(kyDistAttribute)

/// A named value: the element of events and transactions and the core of
/// object attributes. Attributes come from the class pool "kyDistAttribute".
///
/// Stored form: the name, then the value as kyDynamicType::write writes it.
/// The name takes one of three forms:
/// - interned: 0xFC, then the unique-string identifier less one as a
///   little-endian u16 (not 0xFFFF). Written only for the identifiers that
///   every process binds alike (kyDistIsSharedUniqueID: the dynamic values'
///   reserved texts and the distribution library's own names); any other
///   interned name is written as text, since other identifiers are handed
///   out per process;
/// - escaped: 0xFC 0xFF 0xFF, then the name's bytes and a 0 byte, for a
///   name whose first byte is 0xFC;
/// - plain: the name's bytes and a 0 byte (an empty name is the byte 0).
/// Reading takes all three. An identifier that is not bound in this process
/// reads as the text "Unique(<id>)", which is not interned (outside data
/// never binds identifiers in the process-wide table).
class KYDISTRIBUTION_EXPORT kyDistAttribute : public kyMemBaseAlloc_kyDistAttribute
{
public:
    /// Empty name, void value.
    kyDistAttribute();
    kyDistAttribute(const kyDistAttribute& other);
    /// The name with a void value.
    explicit kyDistAttribute(const kyString& name);
    kyDistAttribute(const kyString& name, const kyDynamicType& value);
    kyDistAttribute& operator=(const kyDistAttribute& other);
    virtual ~kyDistAttribute();

    const kyString& getName() const { return m_name; }
    void setName(const kyString& name) { m_name = name; }
    const kyDynamicType& getValue() const { return m_value; }
    void setValue(const kyDynamicType& value) { m_value = value; }

    /// Writes the stored form; true when the adapter has no error afterwards.
    bool store(kySerializeAdapter* adapter) const;
    /// Reads the stored form into name and value; never throws. A stream that
    /// ends inside the name or the value leaves the adapter's error (the base
    /// wrappers' text) and false; true when the adapter has no error afterwards.
    bool restore(kySerializeAdapter* adapter);
    /// The size of the stored form in bytes.
    unsigned int getDataSize() const;

    /// Writes the stored form into bytes when the value's tag is interned
    /// and the whole form fits into room bytes, and answers the count of
    /// bytes written: the bytes store() writes, built without the adapter
    /// (writers that gather several attributes write them in one go).
    /// Answers 0 otherwise; bytes may then hold anything.
    unsigned int storeInto(unsigned char* bytes, unsigned int room) const;

    /// Writes only the name in its stored form.
    static void storeName(kySerializeAdapter* adapter, const kyString& name);
    /// Reads a name in any of its three forms; may throw where the stream
    /// ends inside an interned name (callers run it guarded). A plain name
    /// whose text name holds already (not interned) is skipped and name
    /// stays as it is: the result is the same, without a new buffer.
    static void restoreName(kySerializeAdapter* adapter, kyString& name);
    /// The stored size of a name.
    static unsigned int getNameDataSize(const kyString& name);

private:
    /// Restores received transactions into the records they hold.
    friend class kyDistTransaction;

    /// Reads a stored form from bytes (room of them readable) when it is the
    /// attribute's own name in the plain form, then a value with an interned
    /// tag and a data length below 128 given in one byte: the value takes
    /// the data, as restore() would leave it, and the count of bytes taken
    /// is answered. Answers 0 for any other form or too few bytes, with
    /// nothing changed. No adapter and no base library read: a received
    /// record read again mostly meets its own name and a value of this form.
    unsigned int restoreSameNameFrom(const unsigned char* bytes, unsigned int room);

    kyDynamicType m_value;
    kyString m_name;
};

#endif
