/*
 * Carries a distance-switched group and its levels between memory and XML. In the plain form entry
 * 0 sits in attributes of the group's own element. In the per-child form the group's writer enters
 * a link number for the group and then writes one element per entry, each naming the group by that
 * number. On reading, a level element finds the group through the same number, so the group's
 * element has to come before its levels.
 */
#include "kyLod_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyLod.h"

#include <cfloat>

using namespace kyKYLHandlerSupport;

namespace {

/// "far" when present, else the largest float (no far limit).
float kylLodFar(kyXmlSax& sax)
{
    return sax.hasCurrentAttribute("far") ? real(sax, "far") : FLT_MAX;
}

/// The level attributes of entry index (distances as distances); fades and
/// masks only when not 0.
void kylWriteLevel(kyXmlSax& sax, kyLod* lod, unsigned int index)
{
    unsigned char enabled = 1;
    float nearDistance = 0, farDistance = 0, nearFade = 0, farFade = 0;
    lod->getLOD(index, &enabled, &nearDistance, &farDistance, &nearFade, &farFade);
    sax.writeAttribute("enable", kyKYLWriter::number(enabled));
    sax.writeAttribute("near", kyKYLWriter::number(nearDistance));
    sax.writeAttribute("far", kyKYLWriter::number(farDistance));
    if (nearFade != 0)
        sax.writeAttribute("near_fade", kyKYLWriter::number(nearFade));
    if (farFade != 0)
        sax.writeAttribute("far_fade", kyKYLWriter::number(farFade));
    // Called with an index alone, the mask functions return the entry's mask; the readers pass a
    // second argument to set it.
    if (const unsigned int mask = lod->useForceDisableMask(index))
        sax.writeAttribute("disable_mask", kyKYLWriter::number(mask));
    if (const unsigned int mask = lod->useForceEnableMask(index))
        sax.writeAttribute("enable_mask", kyKYLWriter::number(mask));
}

} // namespace

kyParseResult kyLod_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyLod* lod = hold<kyLod>(object);
    lod->useLevels(yesNo(sax, "levels"));
    // A group element without "enable" counts as enabled, so presence is tested before the value
    // is read.
    const bool enable = sax.hasCurrentAttribute("enable") ? yesNo(sax, "enable") : true;
    // Entry 0 is filled in the per-child form too, although the writer then puts no distances on
    // this element; the level element with number 0 sets the same entry again.
    lod->setLOD(0, enable ? 1 : 0, real(sax, "near"), kylLodFar(sax), real(sax, "near_fade"), real(sax, "far_fade"));
    lod->useForceEnableMask(0, number(sax, "enable_mask"));
    lod->useForceDisableMask(0, number(sax, "disable_mask"));
    lod->setUseBoundaryCenter(yesNo(sax, "use_boundary_center") ? 1 : 0);
    if (sax.hasCurrentAttribute("center")) {
        // A centre that does not parse fails the whole read, while a missing one leaves the centre
        // the group already has.
        if (reader->parseVec3(sax.getCurrentAttribute("center")) != KY_PARSE_OK) {
            reader->setError("Failed to parse center in kyLod");
            return KY_PARSE_ERROR;
        }
        lod->setCenter(reader->getCurrentVec3());
    }
    return reader->readNodeData("kyGroup", object);
}

void kyLod_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    kyLod* lod = as<kyLod>(object);
    if (!writer || !lod)
        return;
    sax.writeAttribute("center", kyKYLWriter::formatVec3(lod->getCenter(), "{%f,%f,%f}"));
    if (lod->getUseBoundaryCenter())
        sax.writeAttribute("use_boundary_center", "yes");
    if (lod->useLevels()) {
        sax.writeAttribute("levels", "yes");
        // The level elements name the group by its number.
        const kyString id = kyKYLWriter::number(writer->enterLinkNumber(lod));
        // The node part writes "id" only for an object that has a number, so it comes after
        // enterLinkNumber. It also has to precede the loop: its attributes belong to the group's
        // start tag, which is still open until the first level element starts.
        sax.writeCustomData("kyNode", lod, false);
        const unsigned int count = lod->getLevels().getSize();
        for (unsigned int i = 0; i < count; ++i) {
            sax.writeElementStart("kyLodLevel");
            sax.writeAttribute("lod", id);
            sax.writeAttribute("level", kyKYLWriter::number(i));
            kylWriteLevel(sax, lod, i);
            sax.writeElementEnd();
        }
    } else {
        if (lod->getLevels().getSize() > 0) {
            kylWriteLevel(sax, lod, 0);
        } else {
            // A group without entries writes the values of a default entry.
            kyRefPointer<kyLod> defaults = new kyLod();
            kylWriteLevel(sax, defaults.get(), 0);
        }
        // Numbering comes before the node part for the same reason as above: a number entered
        // later would miss the "id" attribute.
        writer->numberIfUserData(lod);
        sax.writeCustomData("kyNode", lod, false);
    }
    writer->numberIfUserData(lod);
    sax.writeCustomData("kyGroup", lod, false);
}

kyParseResult kyLodLevel_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    if (sax.hasCurrentAttribute("lod")) {
        const unsigned int id = number(sax, "lod");
        kyReference* found = reader->getReference(id);
        if (!found) {
            reader->setError("Missing reference in kyLodLevel lod='%d'", static_cast<int>(id));
            return KY_PARSE_ERROR;
        }
        // From here on the level works on the group read earlier, so its settings land there and
        // not on a new object.
        object = found;
    }
    kyLod* lod = hold<kyLod>(object);
    const unsigned int level = number(sax, "level");
    // The level array grows to the entry: an entry beyond anything the
    // document could hold is refused rather than allocated.
    if (level >= reader->getInputBound()) {
        reader->setError("Level %d out of range in kyLodLevel", static_cast<int>(level));
        return KY_PARSE_ERROR;
    }
    // A level element switches its group to per-child levels by itself, whether or not the group's
    // element had "levels".
    lod->useLevels(1);
    lod->setLOD(level, yesNo(sax, "enable") ? 1 : 0, real(sax, "near"), kylLodFar(sax), real(sax, "near_fade"),
                real(sax, "far_fade"));
    lod->useForceEnableMask(level, number(sax, "enable_mask"));
    lod->useForceDisableMask(level, number(sax, "disable_mask"));
    return KY_PARSE_NO_MATCH;
}

void kyLodLevel_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
    // Written by the group's own element.
}
