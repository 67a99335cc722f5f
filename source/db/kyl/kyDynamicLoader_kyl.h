#ifndef KYDYNAMICLOADER_KYL_H
#define KYDYNAMICLOADER_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyDynamicLoader": the required "url" (key references
/// expanded, a relative URL completed with the document's base and default
/// path; a URL naming raw memory is refused), "priority", "flags", "scale",
/// "exclusive", "load_on_access", then the group part; "load" is applied
/// once the loader and its children are read. The loader's content at
/// writing time is written as its children.
class KYDB_EXPORT kyDynamicLoader_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
