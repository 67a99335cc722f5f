#ifndef KYROI_KYL_H
#define KYROI_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyRoi": "position" in double precision ("{%lf,%lf,%lf}"),
/// "use_only_roinodes", "radius", then the group part.
class KYDB_EXPORT kyRoi_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyRoiNode": one region of a region of interest: "position"
/// in double precision, "origo", "load_distance", "purge_distance" (only
/// when present), "cull_radius", "roi_translation", then the group part.
class KYDB_EXPORT kyRoiNode_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
