#ifndef KYTRANSFORMBASE_KYL_H
#define KYTRANSFORMBASE_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyTransformBase": "base_count", then the group part.
class KYDB_EXPORT kyTransformBase_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
