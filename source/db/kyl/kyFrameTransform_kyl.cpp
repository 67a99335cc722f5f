/*
 * Reads and writes an animated transform as a "kyTransform" part plus one element per key. When
 * writing, the transform gets a number, then its base part is written, then the translation, scale
 * and rotation keys, each carrying that number. When reading, each key element is handled on its
 * own: kylKeyTransform finds the transform by the number and the key is set on it. The key
 * handlers share no state beyond the reader and the transform.
 */
#include "kyFrameTransform_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyFrameTransform.h"

using namespace kyKYLHandlerSupport;

namespace {

/// The frame transform a key element names; null after setting the error.
kyFrameTransform* kylKeyTransform(kyKYLReader& reader, kyXmlSax& sax, const char* element,
                                  kyRefPointer<kyReference>& object)
{
    // The attribute takes precedence over the object handed in; without it, the key applies to
    // that object.
    if (sax.hasCurrentAttribute("frame_transform")) {
        const unsigned int id = number(sax, "frame_transform");
        kyReference* found = reader.getReference(id);
        if (!found) {
            reader.setError(kyString("Missing reference in ") + element + " frame_transform='%d'",
                            static_cast<int>(id));
            return nullptr;
        }
        // Passes the transform found back to the caller and makes it the object checked below.
        object = found;
    }
    // The number may belong to an object of another class, so the type is tested even after a
    // successful lookup.
    kyFrameTransform* transform = as<kyFrameTransform>(object.get());
    if (!transform)
        reader.setError(kyString("No valid frame_transform refrenced in ") + element);
    return transform;
}

/// Reads a three-number attribute of a key; false after setting the error.
bool kylKeyVector(kyKYLReader& reader, kyXmlSax& sax, const char* name, const char* element, bool& found)
{
    // An absent attribute is no error: the result is then true with found false, and the caller
    // chooses what a missing value means.
    found = sax.hasCurrentAttribute(name);
    if (found && reader.parseVec3(sax.getCurrentAttribute(name)) != KY_PARSE_OK) {
        reader.setError(kyString("Failed to parse ") + name + " in " + element);
        return false;
    }
    return true;
}

/// Reads a translation or scale key: a missing value sets nothing.
kyParseResult kylReadVectorKey(kyXmlSax& sax, kyRefPointer<kyReference>& object, const char* element,
                               const char* attribute, void (kyFrameTransform::*set)(unsigned int, float, float, float))
{
    // Common body of the translation and scale keys, which differ in element name, attribute name
    // and the setter passed as a member pointer.
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyFrameTransform* transform = kylKeyTransform(*reader, sax, element, object);
    if (!transform)
        return KY_PARSE_ERROR;
    const unsigned int frame = number(sax, "frame");
    bool found = false;
    if (!kylKeyVector(*reader, sax, attribute, element, found))
        return KY_PARSE_ERROR;
    if (found) {
        // kylKeyVector leaves the parsed numbers in the reader, so they are fetched only when
        // found says that a parse took place.
        const kyVec3& v = reader->getCurrentVec3();
        (transform->*set)(frame, v.x, v.y, v.z);
    }
    return KY_PARSE_OK;
}

/// Opens a key element with the transform's number and the key's frame.
void kylKeyStart(kyXmlSax& sax, const char* element, const kyString& id, unsigned int frame)
{
    // Leaves the element open: the caller adds the value attributes and then calls
    // writeElementEnd.
    sax.writeElementStart(element);
    sax.writeAttribute("frame_transform", id);
    sax.writeAttribute("frame", kyKYLWriter::number(frame));
}

} // namespace

kyParseResult kyFrameTransform_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    // Called for its effect on object; the returned pointer is not needed, as this element reads
    // no attributes of its own.
    hold<kyFrameTransform>(object);
    return reader->readNodeData("kyTransform", object);
}

void kyFrameTransform_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    kyFrameTransform* transform = as<kyFrameTransform>(object);
    if (!writer || !transform)
        return;
    // Without keys nothing refers to the transform from here, so no number is requested for it and
    // the base part is enough.
    if (!transform->hasFrames()) {
        sax.writeCustomData("kyTransform", transform, false);
        return;
    }
    // The keys name their transform by its number.
    const kyString id = kyKYLWriter::number(writer->enterLinkNumber(transform));
    sax.writeCustomData("kyTransform", transform, false);
    const char* const vector = "{%f,%f,%f}";
    // Each list is in frame order: the next frame after the last key is 0.
    if (transform->hasTranslationFrames()) {
        // The first key may lie at frame 0, which is also the end mark, so the test comes after
        // the step. Keys at 0, 10 and 20 are written in turn, and the 0 that follows 20 ends the
        // loop; testing before the body would write none of them. The body runs at least once,
        // which is why hasTranslationFrames is asked first.
        unsigned int frame = transform->getStartTranslationFrame();
        do {
            float x = 0, y = 0, z = 0;
            transform->getFrameTranslation(frame, x, y, z);
            kylKeyStart(sax, "kyFrameTransformKeyTranslation", id, frame);
            sax.writeAttribute("translation", kyKYLWriter::formatVec3(kyVec3(x, y, z), vector));
            sax.writeElementEnd();
            frame = transform->getNextTranslationFrame(frame);
        } while (frame != 0);
    }
    if (transform->hasScaleFrames()) {
        unsigned int frame = transform->getStartScaleFrame();
        // Same walk as for the translation keys, over the separate list of scale keys; the lists
        // need not share frames.
        do {
            float x = 0, y = 0, z = 0;
            transform->getFrameScale(frame, x, y, z);
            kylKeyStart(sax, "kyFrameTransformKeyScale", id, frame);
            sax.writeAttribute("scale", kyKYLWriter::formatVec3(kyVec3(x, y, z), vector));
            sax.writeElementEnd();
            frame = transform->getNextScaleFrame(frame);
        } while (frame != 0);
    }
    if (transform->hasRotationFrames()) {
        unsigned int frame = transform->getStartRotationFrame();
        do {
            // A rotation key has two values, so its element gets an axis and an angle where the
            // other keys have one vector.
            kyVec3 axis;
            float angle = 0;
            transform->getFrameRotation(frame, axis, angle);
            kylKeyStart(sax, "kyFrameTransformKeyRotation", id, frame);
            sax.writeAttribute("axis", kyKYLWriter::formatVec3(axis, vector));
            sax.writeAttribute("angle", kyKYLWriter::number(angle));
            sax.writeElementEnd();
            frame = transform->getNextRotationFrame(frame);
        } while (frame != 0);
    }
}

kyParseResult kyFrameTransformKeyTranslation_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    // The attribute name and the setter must belong together: the shared function cannot tell a
    // translation from a scale.
    return kylReadVectorKey(sax, object, "kyFrameTransformKeyTranslation", "translation",
                            &kyFrameTransform::setFrameTranslation);
}

void kyFrameTransformKeyTranslation_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
    // Written by the frame transform's own element.
}

kyParseResult kyFrameTransformKeyScale_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    return kylReadVectorKey(sax, object, "kyFrameTransformKeyScale", "scale", &kyFrameTransform::setFrameScale);
}

void kyFrameTransformKeyScale_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
    // Written by the frame transform's own element.
}

// Does not use kylReadVectorKey because of the extra angle and because a missing vector has a
// default here. The steps are otherwise the same: find the transform, read the frame, parse the
// vector, set the key.
kyParseResult kyFrameTransformKeyRotation_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    static const char* const element = "kyFrameTransformKeyRotation";
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyFrameTransform* transform = kylKeyTransform(*reader, sax, element, object);
    if (!transform)
        return KY_PARSE_ERROR;
    const unsigned int frame = number(sax, "frame");
    bool found = false;
    if (!kylKeyVector(*reader, sax, "axis", element, found))
        return KY_PARSE_ERROR;
    // Without an "axis" the rotation is about the y axis, so frame='10' angle='90' still sets a
    // key at frame 10, whereas a translation or scale key without its vector sets nothing. A
    // malformed axis has already ended in an error above.
    const kyVec3 axis = found ? reader->getCurrentVec3() : kyVec3(0.0f, 1.0f, 0.0f);
    transform->setFrameRotation(frame, axis, real(sax, "angle"));
    return KY_PARSE_OK;
}

void kyFrameTransformKeyRotation_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
    // Written by the frame transform's own element.
}
