#ifndef KYCROSSBOARD_KYL_H
#define KYCROSSBOARD_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyCrossboard": "count" (refused when the rest of the
/// document could not describe that many objects), the board settings
/// (offsets and direction written only when they differ from their defaults
/// by more than 2.3841858e-6, distances only away from their defaults),
/// the node part, then one "kyCrossboardItem" per object. A written board
/// always carries an "id".
class KYDB_EXPORT kyCrossboard_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

/// The element "kyCrossboardItem": one object of the board "crossboard"
/// names: "index", "pos" (required), "size", "heading", "pitch", "roll"
/// (degrees), "color". An index not below the board's count is ignored with
/// a warning. Written by kyCrossboard_kyl.
class KYDB_EXPORT kyCrossboardItem_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
