#ifndef CHAIN_KYL_H
#define CHAIN_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "chain" (read only): splices a node into the current group
/// and applies the node attributes of the element to it. The node is the
/// one "ref" names ("Missing reference in chain ref='%d'"), or the scene
/// loaded from "url" (key references expanded; a relative URL is read from
/// the document's own folder; never from raw memory). A URL that does not
/// load leaves an empty node in its place. A chain shares the include
/// rules: a document still being read on this thread is not loaded again
/// and chains nest at most kyKYLReader::MAX_INCLUDE_DEPTH deep (skipped with
/// a warning).
class KYDB_EXPORT chain_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
