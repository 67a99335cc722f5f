/*
 * Wraps a non-geometry node whose name matches the billboard tag in a new billboard and returns
 * that in its place; other nodes come back as they are.
 */
#include "kyBillboardNodeEncoder.h"

#include "kyBillboard.h"
#include "kyGeometry.h"
#include "kyStringParser.h"

kyNode* kyBillboardNodeEncoder::encodeNode(const kyString& name, kyNode* node, kySerializeAdapter* /*adapter*/)
{
    if (!node || node->isOfType(kyGeometry::getClassType()))
        return node;
    unsigned char match = 0;
    parse("[B]", name, &match, '.');
    if (!match)
        return node;
    kyBillboard* billboard = new kyBillboard(kyString());
    billboard->addNode(node);
    return billboard;
}
