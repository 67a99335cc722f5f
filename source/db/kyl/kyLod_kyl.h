#ifndef KYLOD_KYL_H
#define KYLOD_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyLod": "levels", level 0 from "enable", "near", "far",
/// "near_fade", "far_fade", "enable_mask", "disable_mask", then
/// "use_boundary_center" and "center", then the group part. Distances are
/// written as distances (the group stores them squared). With per-child
/// levels every level is a "kyLodLevel" element after the node part.
class KYDB_EXPORT kyLod_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyLodLevel": one level of the group named by "lod"
/// ("Missing reference in kyLodLevel lod='%d'" when nothing has that id).
/// Without "lod" it has no effect. Written by kyLod_kyl.
class KYDB_EXPORT kyLodLevel_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
