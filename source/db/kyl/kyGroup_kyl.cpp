/*
 * Reads and writes the part that group elements share. Reading runs the node handler on the same
 * object and then makes the group current; writing puts out the group's non-null children in index
 * order.
 */
#include "kyGroup_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyGroup.h"

using namespace kyKYLHandlerSupport;

kyParseResult kyGroup_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyGroup* group = hold<kyGroup>(object);
    const kyParseResult result = reader->readNodeData("kyNode", object);
    if (result != KY_PARSE_ERROR)
        reader->setCurrentGroup(group);
    return result;
}

void kyGroup_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyGroup* group = as<kyGroup>(object);
    if (!writer || !group)
        return;
    // An object of a derived type gets no number or node part here, just its children.
    if (group->isExactType(kyGroup::getClassType())) {
        writer->numberIfUserData(group);
        sax.writeCustomData("kyNode", group, false);
    }
    const unsigned int count = group->getNumberOfNodes();
    for (unsigned int i = 0; i < count; ++i) {
        const kyNode* child = group->getNode(i);
        if (child)
            writer->writeNodeData(kyString(child->getTypeName()), child, true, false, false);
    }
}
