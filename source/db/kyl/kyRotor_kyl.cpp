/*
 * Reads and writes a rotor: its own attributes are handled here, and the rest is left to the
 * "kyTransform" part run on the same object.
 */
#include "kyRotor_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyFrameTransform.h"

using namespace kyKYLHandlerSupport;

kyParseResult kyRotor_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyRotor* rotor = hold<kyRotor>(object);
    // Absence is accepted, but an axis that is present and cannot be parsed ends the read before
    // the transform part.
    if (sax.hasCurrentAttribute("rotation_axis")) {
        if (reader->parseVec3(sax.getCurrentAttribute("rotation_axis")) != KY_PARSE_OK) {
            reader->setError("Failed to parse rotation_axis in kyRotor");
            return KY_PARSE_ERROR;
        }
        // The parser leaves its result in the reader, so it is fetched right after the successful
        // parse, before another parse can replace it.
        rotor->setRotationAxis(reader->getCurrentVec3());
    }
    if (sax.hasCurrentAttribute("running"))
        rotor->setRunning(yesNo(sax, "running"));
    if (sax.hasCurrentAttribute("speed"))
        rotor->setSpeed(real(sax, "speed"));
    return reader->readNodeData("kyTransform", object);
}

void kyRotor_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyRotor* rotor = as<kyRotor>(object);
    if (!writer || !rotor)
        return;
    // All three attributes are written even at their defaults, so a saved rotor does not depend on
    // them.
    sax.writeAttribute("rotation_axis", kyKYLWriter::formatVec3(rotor->getRotationAxis(), "{%f,%f,%f}"));
    sax.writeAttribute("running", rotor->getRunning() ? "yes" : "no");
    sax.writeAttribute("speed", kyKYLWriter::number(rotor->getSpeed()));
    sax.writeCustomData("kyTransform", rotor, false);
}
