/*
 * Swaps a node for a new origin when its name matches the pattern; otherwise the caller gets back
 * what it passed in.
 */
#include "kyOriginNodeEncoder.h"

#include "kyGeometry.h"
#include "kyOrigin.h"
#include "kyStringParser.h"

kyNode* kyOriginNodeEncoder::encodeNode(const kyString& name, kyNode* node, kySerializeAdapter* /*adapter*/)
{
    if (!node || node->isOfType(kyGeometry::getClassType()))
        return node;
    unsigned char match = 0;
    kyArray<kyString> fields = parse("[O%l]", name, &match, '.');
    if (!match || fields.getSize() < 1)
        return node;
    return new kyOrigin(static_cast<unsigned int>(fields[0].num()), kyString());
}
