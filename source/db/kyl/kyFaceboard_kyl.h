#ifndef KYFACEBOARD_KYL_H
#define KYFACEBOARD_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyFaceboard": as "kyCrossboard" without "plane_offsets",
/// with "use_wind" (written "yes" or "no"; speed and strength only while
/// on); after the node part one "kyFaceboardItem" per object. "count" is
/// refused when the rest of the document could not describe that many objects.
class KYDB_EXPORT kyFaceboard_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyFaceboardItem": one board of the faceboard "faceboard"
/// names, with the attributes of "kyCrossboardItem" and "aspect" (set after
/// the size). Written by kyFaceboard_kyl.
class KYDB_EXPORT kyFaceboardItem_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
