/*
 * Wraps a non-geometry node whose name carries a distance tag in a new level-of-detail node with a
 * single range, trying the "from" form before the "up to" form.
 */
#include "kyLodNodeEncoder.h"

#include "kyGeometry.h"
#include "kyLod.h"
#include "kyStringParser.h"

kyNode* kyLodNodeEncoder::encodeNode(const kyString& name, kyNode* node, kySerializeAdapter* /*adapter*/)
{
    if (!node || node->isOfType(kyGeometry::getClassType()))
        return node;
    unsigned char match = 0;
    kyArray<kyString> fields = parse("[L>%n]", name, &match, '.');
    float nearDistance = 0.0f;
    float farDistance = 0.0f;
    if (match && fields.getSize() >= 1) {
        nearDistance = static_cast<float>(fields[0].real('.'));
        farDistance = static_cast<float>(1e15);
    } else {
        // The first pattern may have matched without yielding a field, so match is cleared before
        // the second one is tried.
        match = 0;
        fields = parse("[L<%n]", name, &match, '.');
        if (!match || fields.getSize() < 1)
            return node;
        farDistance = static_cast<float>(fields[0].real('.'));
    }
    kyLod* lod = new kyLod(kyString());
    lod->setLOD(0, 1, nearDistance, farDistance, 0.0f, 0.0f);
    lod->useLevels(false);
    lod->addNode(node);
    return lod;
}
