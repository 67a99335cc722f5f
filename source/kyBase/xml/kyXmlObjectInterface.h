#ifndef KYXMLOBJECTINTERFACE_H
#define KYXMLOBJECTINTERFACE_H

#include "kyBaseExport.h"
#include "kyBasicParser.h"
#include "kyRefPointer.h"
#include "kyReference.h"

class kyObject;
class kyString;
class kyXmlSax;

/// The XML binding of objects of one class: registered under run-time type
/// names with kyXmlSax::registerObjectInterface, it reads and writes the
/// contents of the object elements ("kyObj") of those types. Without one the
/// built-in binding writes the object stream as text.
class KYBASE_EXPORT kyXmlObjectInterface : public kyReference
{
public:
    kyXmlObjectInterface() = default;
    /// The copy starts unreferenced and takes the copy mode.
    kyXmlObjectInterface(const kyXmlObjectInterface& other) : kyReference(other) {}
    /// Copies only the copy mode.
    kyXmlObjectInterface& operator=(const kyXmlObjectInterface& other)
    {
        kyReference::operator=(other);
        return *this;
    }
    ~kyXmlObjectInterface() override = default;

    /// As kyXmlDynamicTypeInterface::read; the object read replaces object's
    /// (a null object is a valid result).
    virtual kyParseResult read(kyXmlSax& reader, const kyString& typeName, kyRefPointer<kyObject>& object) = 0;
    /// As kyXmlDynamicTypeInterface::write.
    virtual void write(kyXmlSax& writer, const kyObject* object) = 0;
    /// Nothing calls it; implementations return 0.
    virtual int reserved() = 0;
};

#endif
