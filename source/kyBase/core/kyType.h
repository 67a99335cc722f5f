#ifndef KYTYPE_H
#define KYTYPE_H

#include "kyBaseExport.h"
#include "kyBaseFwd.h"

/// Run-time type record of a class: its name and its parent's record. Each
/// record lives in a static of its class (`s_type`); there is no registry. Type
/// tests walk the parent chain comparing record addresses, never names.
class KYBASE_EXPORT kyType
{
public:
    /// Names longer than 255 characters are cut; a null name is stored empty.
    kyType(kyType* parent, const char* name);
    /// Copies share the other record's name block and never free it.
    kyType(const kyType& other);
    kyType& operator=(const kyType& other);
    virtual ~kyType();

    const char* getName() const { return m_name; }
    kyType* getParent() const { return m_parent; }
    /// The low 32 bits of the record's own address.
    unsigned int hash() const;
    /// True when type is the parent, grandparent and so on; false for this record and null.
    bool isDerivedFrom(kyType* type) const;
    /// True when both hold the same name block (a record and its copies).
    bool operator==(const kyType& other) const { return m_name == other.m_name; }

private:
    kyType* m_parent;
    const char* m_name;
    unsigned char m_ownsName;
};

/// The type interface that every class with a record answers.
class KYBASE_EXPORT kyTypeInterface
{
public:
    virtual kyType* getType() const = 0;

    const char* getTypeName() const;
    /// Walks from getType() along the parents; true when type is met.
    bool isOfType(kyType* type) const;
    bool isExactType(kyType* type) const { return getType() == type; }
};

/// One line in a class body declaring its type record: the public static
/// `s_type`, the static `getClassType()` and the virtual `getType()`.
#define KY_DECLARE_TYPE()                                          \
public:                                                            \
    static kyType s_type;                                          \
    static kyType* getClassType() { return &s_type; }              \
    kyType* getType() const override { return &s_type; }

/// The same for a class without a type-interface base (a root record).
#define KY_DECLARE_ROOT_TYPE()                                     \
public:                                                            \
    static kyType s_type;                                          \
    static kyType* getClassType() { return &s_type; }              \
    virtual kyType* getType() const { return &s_type; }

/// One line in the class's .cpp file: builds the record from the parent's.
#define KY_DEFINE_TYPE(Class, Parent) kyType Class::s_type(&Parent::s_type, #Class)
#define KY_DEFINE_ROOT_TYPE(Class) kyType Class::s_type(nullptr, #Class)

/// Property accessors: getX() returns a const reference, setX() assigns.
#define KY_PROPERTY(Type, Name, member)                            \
public:                                                            \
    const Type& get##Name() const { return member; }               \
    void set##Name(const Type& value) { member = value; }

#endif
