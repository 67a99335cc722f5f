#ifndef KYXMLDYNAMICTYPEINTERFACE_KYNODECONSTANTS_H
#define KYXMLDYNAMICTYPEINTERFACE_KYNODECONSTANTS_H

#include "kyDbExport.h"
#include "kyXmlDynamicTypeInterface.h"

/// The XML binding of the node constants "LatPos", "CartPos", "UTMPos" and
/// "DBSize": their element contents are short number lists, " {%f,%f,%f}"
/// for the two positions, " [%f,%f,%f,%f,%f]" for a UTM position (zone,
/// designator, x, y, z) and " [%f,%f,%f,%f,%f,%f]" for an extent, each
/// followed by one space. A list of the wrong form for the type, or text
/// that is no list, is read by the built-in binding instead; a value the
/// binding does not know is written by it.
///
/// Keeps no state: readers and writers on several threads may share it.
class KYDB_EXPORT kyXmlDynamicTypeInterface_kyNodeConstants : public kyXmlDynamicTypeInterface
{
public:
    ~kyXmlDynamicTypeInterface_kyNodeConstants() override;

    kyParseResult read(kyXmlSax& reader, const kyString& typeName, kyDynamicType& value) override;
    void write(kyXmlSax& writer, const kyDynamicType& value) override;
    int reserved() override { return 0; }

private:
    /// The binding registered for no name: the built-in one.
    static kyXmlDynamicTypeInterface* builtin();
};

#endif
