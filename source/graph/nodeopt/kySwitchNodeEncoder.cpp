/*
 * Wraps a node in a new switch when its name matches the pattern; otherwise the caller gets back
 * the same pointer.
 */
#include "kySwitchNodeEncoder.h"

#include "kyGeometry.h"
#include "kyStringParser.h"
#include "kySwitch.h"

kyNode* kySwitchNodeEncoder::encodeNode(const kyString& name, kyNode* node, kySerializeAdapter* /*adapter*/)
{
    if (!node || node->isOfType(kyGeometry::getClassType()))
        return node;
    unsigned char match = 0;
    kyArray<kyString> fields = parse("[S%l]", name, &match, '.');
    if (!match || fields.getSize() < 1)
        return node;
    kySwitch* holder = new kySwitch(kyString());
    holder->addNode(node);
    // For "[S2]" the switch value becomes 2.
    holder->setSwitchVal(static_cast<unsigned int>(fields[0].num()));
    return holder;
}
