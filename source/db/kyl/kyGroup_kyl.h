#ifndef KYGROUP_KYL_H
#define KYGROUP_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyGroup" and the group part of every group element: the
/// node part, then the group becomes the reader's current group so that the
/// node elements inside become its children in document order. Writing a
/// group writes each child by the numbering rule (a "kyRefLink" for a child
/// written before).
class KYDB_EXPORT kyGroup_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
