#ifndef KYREFLINK_KYL_H
#define KYREFLINK_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyRefLink": a second use of an object read earlier. "ref"
/// names the object's id ("Missing reference in kyRefLink ref='%d'" when
/// nothing has it) and "class" the handler run on it next ("kyNode" when
/// empty), so a node referred to again joins the current group once more;
/// "kyRefLink" itself is no class to read with ("Missing KYL Reader class
/// kyRefLink": it would read itself without end).
/// Without "ref" the element is plain XML. Writing puts "ref" and "class"
/// into the open element.
class KYDB_EXPORT kyRefLink_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
