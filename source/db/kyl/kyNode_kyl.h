#ifndef KYNODE_KYL_H
#define KYNODE_KYL_H

#include "kyDbExport.h"
#include "kyXmlCustomDataInterface.h"

/// The element "kyNode" and the node part of every node element. Reading
/// adds the node to the reader's current group, makes it the current node
/// and object (and the top node when there is none), registers its "id"
/// ("Multiple id found. id=%d" when taken) and applies "name", "cullmask",
/// "intersectmask", "local_include", "child_include", "recursive_include",
/// "node_id" and "state_id"; the contents are then read as XML (No Match).
/// Writing puts those attributes (masks as signed numbers) into the open
/// element, then the state element and a "kyDyn" element per attribute
/// container of the node's user data.
class KYDB_EXPORT kyNode_kyl : public kyXmlCustomDataInterface
{
public:
    kyParseResult read(kyXmlSax& sax, kyRefPointer<kyReference>& object) override;
    void write(kyXmlSax& sax, const kyReference* object) override;
};

#endif
