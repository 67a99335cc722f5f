/*
 * Reads and writes particle emitters as a chain of parts. The point emitter's handler supplies the
 * object and passes it on as "kyParticleEmitter"; that handler insists on an existing emitter and
 * passes it on as "kyNode". Writing hands the object down the same way.
 */
#include "kyParticleEmitter_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyParticlePointEmitter.h"

using namespace kyKYLHandlerSupport;

kyParseResult kyParticleEmitter_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    // Nothing is created here, so a derived handler must have filled object first.
    if (!as<kyParticleEmitter>(object.get())) {
        reader->setError("No instance of kyParticleEmitter");
        return KY_PARSE_ERROR;
    }
    return reader->readNodeData("kyNode", object);
}

void kyParticleEmitter_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyParticleEmitter* emitter = as<kyParticleEmitter>(object);
    if (!writer || !emitter)
        return;
    writer->numberIfUserData(emitter);
    sax.writeCustomData("kyNode", emitter, false);
}

kyParseResult kyParticlePointEmitter_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    // This has to come before the base part, which rejects an object that is not an emitter.
    hold<kyParticlePointEmitter>(object);
    return reader->readNodeData("kyParticleEmitter", object);
}

void kyParticlePointEmitter_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyParticlePointEmitter* emitter = as<kyParticlePointEmitter>(object);
    if (!writer || !emitter)
        return;
    writer->numberIfUserData(emitter);
    sax.writeCustomData("kyParticleEmitter", emitter, false);
}
