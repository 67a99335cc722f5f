#ifndef KYTEXTURE_KYL_H
#define KYTEXTURE_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyTexture": the texture "ref" names or a new one (2D,
/// LINEAR filters, CLAMP_TO_EDGE wraps), with "type" ("1D", "2D", "3D"),
/// "mipmap", "mag_filter" (0 NEAREST, 1 LINEAR), "min_filter" (0 to 5),
/// "wrap_r", "wrap_s", "wrap_t" (0 CLAMP, 1 REPEAT, 2 CLAMP_TO_EDGE,
/// 3 CLAMP_TO_BORDER, 4 MIRRORED_REPEAT), set on unit "unit" of the state
/// "state" names (the current node's without it). The image elements inside
/// follow. Writing omits the default values. Errors: "Missing reference in
/// kyTexture ref='%d'", "Multiple id found. id=%d", "Missing state in
/// kyTexture", "Texture unit %d out of range in kyTexture" (32 or more).
class KYDB_EXPORT kyTexture_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
