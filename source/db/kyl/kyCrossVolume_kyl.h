#ifndef KYCROSSVOLUME_KYL_H
#define KYCROSSVOLUME_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyCrossVolume": as "kyCrossboard" without "plane_offsets",
/// with "use_wind" (written "yes" or "no"; speed and strength only while
/// on) and "level" (written last); after the node part the 48
/// "kyCrossVolumeTextureData" elements, then one "kyCrossVolumeItem" per
/// object. "count" is refused when the rest of the document could not
/// describe that many objects.
class KYDB_EXPORT kyCrossVolume_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyCrossVolumeItem": one object of the volume "crossvolume"
/// names, with the attributes of "kyCrossboardItem". Written by kyCrossVolume_kyl.
class KYDB_EXPORT kyCrossVolumeItem_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyCrossVolumeTextureData": slot "index" (clamped to 0..47)
/// of the volume "crossvolume" names, from "data", exactly eight numbers
/// (else "Faulty data '%s' in kyCrossVolumeTextureData"). The first such
/// element of a volume fills its default slots, hidden. Written by kyCrossVolume_kyl.
class KYDB_EXPORT kyCrossVolumeTextureData_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
