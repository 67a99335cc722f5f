#ifndef KYTRANSFORM_KYL_H
#define KYTRANSFORM_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyTransform": "scale", "baseID", "translation", "origin",
/// "hpr" (3-vectors) and "transform" (a 4x4 matrix, applied last so it wins),
/// then the group part. Written as components when the transform has any,
/// else as the matrix when it is active, else with neither.
class KYDB_EXPORT kyTransform_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
