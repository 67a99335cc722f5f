/*
 * Stores a kyTransformBase as its base count followed by the node and group data, which other
 * handlers read and write.
 */
#include "kyTransformBase_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyTransformBase.h"

using namespace kyKYLHandlerSupport;

kyParseResult kyTransformBase_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    // The count is an attribute of this start tag, so it is taken before readNodeData goes on to
    // the group part.
    hold<kyTransformBase>(object)->setNumberOfBases(number(sax, "base_count"));
    return reader->readNodeData("kyGroup", object);
}

void kyTransformBase_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyTransformBase* base = as<kyTransformBase>(object);
    if (!writer || !base)
        return;
    sax.writeAttribute("base_count", kyKYLWriter::number(base->getNumberOfBases()));
    writer->numberIfUserData(base);
    sax.writeCustomData("kyNode", base, false);
    writer->numberIfUserData(base);
    sax.writeCustomData("kyGroup", base, false);
}
