#ifndef KYXMLCUSTOMDATAINTERFACE_H
#define KYXMLCUSTOMDATAINTERFACE_H

#include "kyBaseExport.h"
#include "kyBasicParser.h"
#include "kyRefPointer.h"
#include "kyReference.h"

class kyXmlSax;

/// The XML binding of the elements of one name that a reader or writer of
/// another subsystem stores data in: registered under the element name with
/// kyXmlSax::registerCustomDataInterface while no document is read or written.
class KYBASE_EXPORT kyXmlCustomDataInterface : public kyReference
{
public:
    kyXmlCustomDataInterface() = default;
    /// The copy starts unreferenced and takes the copy mode.
    kyXmlCustomDataInterface(const kyXmlCustomDataInterface& other) : kyReference(other) {}
    /// Copies only the copy mode.
    kyXmlCustomDataInterface& operator=(const kyXmlCustomDataInterface& other)
    {
        kyReference::operator=(other);
        return *this;
    }
    ~kyXmlCustomDataInterface() override = default;

    /// As kyXmlDynamicTypeInterface::read (the element name is the reader's
    /// current one); the data read replaces data's (null is a valid result).
    virtual kyParseResult read(kyXmlSax& reader, kyRefPointer<kyReference>& data) = 0;
    /// As kyXmlDynamicTypeInterface::write.
    virtual void write(kyXmlSax& writer, const kyReference* data) = 0;
};

#endif
