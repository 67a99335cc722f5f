/*
 * Reads and writes particle systems, which end their chain without a node part. The smoke handler
 * supplies the object and runs the "kyParticleSystem" part on it, which only checks the type when
 * reading.
 */
#include "kyParticleSystem_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyParticleSystemSmoke.h"

using namespace kyKYLHandlerSupport;

kyParseResult kyParticleSystem_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    if (!as<kyParticleSystem>(object.get())) {
        reader->setError("No instance of kyParticleSystem");
        return KY_PARSE_ERROR;
    }
    // The chain stops here with success; no "kyNode" part is run, unlike for emitters and spaces.
    return KY_PARSE_OK;
}

void kyParticleSystem_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
    // A particle system keeps nothing in the format.
}

kyParseResult kyParticleSystemSmoke_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    hold<kyParticleSystemSmoke>(object);
    return reader->readNodeData("kyParticleSystem", object);
}

void kyParticleSystemSmoke_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    if (!kyKYLWriter::cast(sax) || !as<kyParticleSystemSmoke>(object))
        return;
    // This part adds no attributes, so the element stays empty.
    sax.writeCustomData("kyParticleSystem", object, false);
}
