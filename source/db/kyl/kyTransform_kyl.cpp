/*
 * Stores a kyTransform either as separate components or as one matrix. Reading passes each vector
 * through one helper, which leaves the parsed value in the reader, from where it is fetched at
 * once; the first malformed attribute ends the read with an error. Writing asks the transform for
 * each component and falls back to the matrix when it has none. Node and group data come last in
 * both directions.
 */
#include "kyTransform_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyTransform.h"

using namespace kyKYLHandlerSupport;

namespace {

/// Reads a 3-vector attribute when present; false after setting message.
bool kylTransformVector(kyKYLReader& reader, const char* name, const char* message, bool& found)
{
    // found and the return value are separate answers: an absent attribute gives true with found
    // false, so the caller skips the setter, while a malformed one gives false with the error
    // already set.
    found = reader.hasCurrentAttribute(name);
    if (!found)
        return true;
    // The result lands in the reader's current vector, so the caller must take it before the next
    // attribute is parsed.
    if (reader.parseVec3(reader.getCurrentAttribute(name)) != KY_PARSE_OK) {
        reader.setError(message);
        return false;
    }
    return true;
}

} // namespace

kyParseResult kyTransform_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyTransform* transform = hold<kyTransform>(object);
    bool found = false;
    if (!kylTransformVector(*reader, "scale", "Failed to parse scale in kyTransform", found))
        return KY_PARSE_ERROR;
    if (found)
        transform->setScale(reader->getCurrentVec3());
    if (sax.hasCurrentAttribute("baseID"))
        transform->setBaseID(number(sax, "baseID"));
    if (!kylTransformVector(*reader, "translation", "Failed to parse translation in kyTransform", found))
        return KY_PARSE_ERROR;
    if (found)
        transform->setTranslation(reader->getCurrentVec3());
    if (!kylTransformVector(*reader, "origin", "Failed to parse origin in kyTransform", found))
        return KY_PARSE_ERROR;
    if (found)
        transform->setOrigin(reader->getCurrentVec3(), true);
    if (!kylTransformVector(*reader, "hpr", "Failed to parse HPR in kyTransform", found))
        return KY_PARSE_ERROR;
    if (found)
        transform->setHPR(reader->getCurrentVec3());
    if (sax.hasCurrentAttribute("transform")) {
        if (reader->parseMatrix4(sax.getCurrentAttribute("transform")) != KY_PARSE_OK) {
            reader->setError("Failed to parse transform in kyTransform");
            return KY_PARSE_ERROR;
        }
        transform->setTransform(reader->getCurrentMatrix4());
    }
    return reader->readNodeData("kyGroup", object);
}

void kyTransform_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyTransform* transform = as<kyTransform>(object);
    if (!writer || !transform)
        return;
    const kyString vector("{%f,%f,%f}");
    kyVec3 value;
    // Each getter reports whether its component is set, and value is reused between them, so it
    // counts only inside its own branch.
    bool components = false;
    if (transform->getScale(value)) {
        sax.writeAttribute("scale", kyKYLWriter::formatVec3(value, vector));
        components = true;
    }
    if (transform->getTranslation(value)) {
        sax.writeAttribute("translation", kyKYLWriter::formatVec3(value, vector));
        components = true;
    }
    if (transform->getOrigin(value)) {
        sax.writeAttribute("origin", kyKYLWriter::formatVec3(value, vector));
        components = true;
    }
    if (transform->getHPR(value)) {
        sax.writeAttribute("hpr", kyKYLWriter::formatVec3(value, vector));
        components = true;
    }
    if (transform->getBaseID() != 0)
        sax.writeAttribute("baseID", kyKYLWriter::number(transform->getBaseID()));
    // The matrix is a fallback: a transform with only a translation writes just that. baseID does
    // not count as a component, so it can stand beside a matrix.
    if (!components && transform->isActive())
        sax.writeAttribute("transform", kyKYLWriter::formatMatrix4(transform->getTransform(),
                                                                   "[[%f,%f,%f,%f][%f,%f,%f,%f][%f,%f,%f,%f][%f,%f,%f,%f]]"));
    writer->numberIfUserData(transform);
    sax.writeCustomData("kyNode", transform, false);
    writer->numberIfUserData(transform);
    sax.writeCustomData("kyGroup", transform, false);
}
