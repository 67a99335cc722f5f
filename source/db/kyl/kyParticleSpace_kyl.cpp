/*
 * Reads and writes a particle space by supplying the object and leaving its content to the
 * "kyNode" part.
 */
#include "kyParticleSpace_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyParticleSpace.h"

using namespace kyKYLHandlerSupport;

kyParseResult kyParticleSpace_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    // The space is put into object first, so that the node part has something to fill.
    hold<kyParticleSpace>(object);
    return reader->readNodeData("kyNode", object);
}

void kyParticleSpace_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyParticleSpace* space = as<kyParticleSpace>(object);
    if (!writer || !space)
        return;
    writer->numberIfUserData(space);
    sax.writeCustomData("kyNode", space, false);
}
