#ifndef KYXMLDYNAMICTYPEINTERFACE_H
#define KYXMLDYNAMICTYPEINTERFACE_H

#include "kyBaseExport.h"
#include "kyBasicParser.h"
#include "kyReference.h"

class kyDynamicType;
class kyString;
class kyXmlSax;

/// The XML binding of one kind of dynamic value: registered under type names
/// with kyXmlSax::registerDynamicTypeInterface, it reads and writes the
/// contents of the dynamic-type elements of those types.
class KYBASE_EXPORT kyXmlDynamicTypeInterface : public kyReference
{
public:
    kyXmlDynamicTypeInterface() = default;
    /// The copy starts unreferenced and takes the copy mode.
    kyXmlDynamicTypeInterface(const kyXmlDynamicTypeInterface& other) : kyReference(other) {}
    /// Copies only the copy mode.
    kyXmlDynamicTypeInterface& operator=(const kyXmlDynamicTypeInterface& other)
    {
        kyReference::operator=(other);
        return *this;
    }
    ~kyXmlDynamicTypeInterface() override = default;

    /// Called right after the element's start tag (its attributes are the
    /// reader's current ones); reads the contents up to the end tag, which it
    /// leaves unread. KY_PARSE_OK with value filled in; KY_PARSE_NO_MATCH when
    /// it does not recognise the contents (the element is then read as plain
    /// XML); KY_PARSE_ERROR after setting the reader's error text.
    virtual kyParseResult read(kyXmlSax& reader, const kyString& typeName, kyDynamicType& value) = 0;
    /// Called with the start tag still open after the element's own
    /// attributes; may add attributes, calls beginElementContents before any
    /// contents and never closes the element.
    virtual void write(kyXmlSax& writer, const kyDynamicType& value) = 0;
    /// Nothing calls it; implementations return 0.
    virtual int reserved() = 0;
};

#endif
