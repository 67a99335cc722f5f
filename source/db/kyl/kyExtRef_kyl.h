#ifndef KYEXTREF_KYL_H
#define KYEXTREF_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyExtRef": "resource_url" and "object_id", then the node
/// part (each name only when present, so a reference read again through
/// "kyRefLink" keeps them). A written external reference always carries an
/// "id".
class KYDB_EXPORT kyExtRef_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
