#include "kyCrossboard_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyCrossboard.h"
#include "kyMessage.h"

#include <cfloat>
#include <cmath>

using namespace kyKYLHandlerSupport;

namespace {

/// Distance below which a written vector counts as its default (5 x 2^-21).
constexpr float kCrossboardTolerance = 2.3841858e-6f;

/// The fewest bytes one object of a board takes in a document: an item
/// element with its board, index and position ("<kyCrossboardItem
/// crossboard="1" index="0" pos="{0,0,0}"/>" and more).
constexpr unsigned long long kCrossboardItemBytes = 16;

bool kylBoardDiffers(const kyVec3_<float>& value, const kyVec3_<float>& reference)
{
    return std::fabs(value.x - reference.x) > kCrossboardTolerance ||
           std::fabs(value.y - reference.y) > kCrossboardTolerance ||
           std::fabs(value.z - reference.z) > kCrossboardTolerance;
}

/// Reads a vector attribute of a board when present; false after the error.
template <class Set>
bool kylBoardVector(kyKYLReader& reader, kyXmlSax& sax, const char* name, const char* element, Set set)
{
    if (!sax.hasCurrentAttribute(name))
        return true;
    if (reader.parseVec3(sax.getCurrentAttribute(name)) != KY_PARSE_OK) {
        reader.setError(kyString("Failed to parse ") + name + " in " + element);
        return false;
    }
    const kyVec3& v = reader.getCurrentVec3();
    set(kyVec3_<float>(v.x, v.y, v.z));
    return true;
}

} // namespace

kyParseResult kyCrossboard_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    static const char* const element = "kyCrossboard";
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyCrossboard* board = hold<kyCrossboard>(object);
    // Every object of a written board has an item element: a count the rest
    // of the document cannot hold comes from a damaged or hostile file and
    // would allocate without bound.
    const unsigned int count = number(sax, "count");
    if (static_cast<unsigned long long>(count) * kCrossboardItemBytes > reader->getInputBound()) {
        reader->setError("Object count %d in kyCrossboard exceeds what the document holds",
                         static_cast<long long>(count));
        return KY_PARSE_ERROR;
    }
    board->setNumberOfObjects(count);
    if (!kylBoardVector(*reader, sax, "plane_offsets", element,
                        [board](const kyVec3_<float>& v) { board->setPlaneOffsets(v); }) ||
        !kylBoardVector(*reader, sax, "hatch_offsets", element,
                        [board](const kyVec3_<float>& v) { board->setHatchOffsets(v); }) ||
        !kylBoardVector(*reader, sax, "hatch_direction", element,
                        [board](const kyVec3_<float>& v) { board->setHatchDirection(v); }))
        return KY_PARSE_ERROR;
    if (sax.hasCurrentAttribute("hatch_size"))
        board->setHatchSize(real(sax, "hatch_size"));
    if (sax.hasCurrentAttribute("hatch_size_variance"))
        board->setHatchSizeVariance(real(sax, "hatch_size_variance"));
    if (sax.hasCurrentAttribute("use_colors"))
        board->setUseColors(yesNo(sax, "use_colors") ? 1 : 0);
    if (sax.hasCurrentAttribute("near"))
        board->setNear(real(sax, "near"));
    if (sax.hasCurrentAttribute("near_fade"))
        board->setNearFade(real(sax, "near_fade"));
    if (sax.hasCurrentAttribute("far"))
        board->setFar(real(sax, "far"));
    if (sax.hasCurrentAttribute("far_fade"))
        board->setFarFade(real(sax, "far_fade"));
    if (sax.hasCurrentAttribute("max_half_dist"))
        board->setMaxHalfDist(real(sax, "max_half_dist"));
    return reader->readNodeData("kyNode", object);
}

void kyCrossboard_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    kyCrossboard* board = as<kyCrossboard>(object);
    if (!writer || !board)
        return;
    const char* const vector = "{%f,%f,%f}";
    auto vec3 = [vector](const kyVec3_<float>& v) { return kyKYLWriter::formatVec3(kyVec3(v.x, v.y, v.z), vector); };
    const unsigned int count = board->getNumberOfObjects();
    sax.writeAttribute("count", kyKYLWriter::number(count));
    sax.writeAttribute("hatch_size", kyKYLWriter::number(board->getHatchSize()));
    sax.writeAttribute("hatch_size_variance", kyKYLWriter::number(board->getHatchSizeVariance()));
    const bool colors = board->getUseColors() != 0;
    sax.writeAttribute("use_colors", colors ? "1" : "0");
    const kyVec3_<float> zero(0.0f, 0.0f, 0.0f);
    if (kylBoardDiffers(board->getHatchOffsets(), zero))
        sax.writeAttribute("hatch_offsets", vec3(board->getHatchOffsets()));
    if (kylBoardDiffers(board->getPlaneOffsets(), zero))
        sax.writeAttribute("plane_offsets", vec3(board->getPlaneOffsets()));
    if (kylBoardDiffers(board->getHatchDirection(), kyVec3_<float>(0.0f, 1.0f, 0.0f)))
        sax.writeAttribute("hatch_direction", vec3(board->getHatchDirection()));
    if (board->getNear() != 0.0f)
        sax.writeAttribute("near", kyKYLWriter::number(board->getNear()));
    if (board->getNearFade() != 0.0f)
        sax.writeAttribute("near_fade", kyKYLWriter::number(board->getNearFade()));
    if (board->getFar() != FLT_MAX)
        sax.writeAttribute("far", kyKYLWriter::number(board->getFar()));
    if (board->getFarFade() != 0.0f)
        sax.writeAttribute("far_fade", kyKYLWriter::number(board->getFarFade()));
    sax.writeAttribute("max_half_dist", kyKYLWriter::number(board->getMaxHalfDist()));
    // The items name the board by its number.
    const kyString id = kyKYLWriter::number(writer->enterLinkNumber(board));
    sax.writeCustomData("kyNode", board, false);
    for (unsigned int i = 0; i < count; ++i) {
        sax.writeElementStart("kyCrossboardItem");
        sax.writeAttribute("crossboard", id);
        sax.writeAttribute("index", kyKYLWriter::number(i));
        sax.writeAttribute("pos", vec3(board->getObjectPosition(i)));
        sax.writeAttribute("size", kyKYLWriter::number(board->getObjectSize(i)));
        const float heading = board->getObjectHeading(i);
        const float pitch = board->getObjectPitch(i);
        const float roll = board->getObjectRoll(i);
        if (heading != 0.0f)
            sax.writeAttribute("heading", kyKYLWriter::number(heading));
        if (pitch != 0.0f)
            sax.writeAttribute("pitch", kyKYLWriter::number(pitch));
        if (roll != 0.0f)
            sax.writeAttribute("roll", kyKYLWriter::number(roll));
        if (colors) {
            const kyVec4_<float> c = board->getObjectColor(i);
            sax.writeAttribute("color", kyString::formatString("{%f,%f,%f,%f}", static_cast<double>(c.x),
                                                               static_cast<double>(c.y), static_cast<double>(c.z),
                                                               static_cast<double>(c.w)));
        }
        sax.writeElementEnd();
    }
}

kyParseResult kyCrossboardItem_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    if (sax.hasCurrentAttribute("crossboard")) {
        const unsigned int id = number(sax, "crossboard");
        kyReference* found = reader->getReference(id);
        if (!found) {
            reader->setError("Missing reference in kyCrossboardItem crossboard='%d'", static_cast<int>(id));
            return KY_PARSE_ERROR;
        }
        object = found;
    }
    // Without a board the values go to one made for this element alone.
    kyCrossboard* board = hold<kyCrossboard>(object);
    const unsigned int index = number(sax, "index");
    if (!sax.hasCurrentAttribute("pos") || reader->parseVec3(sax.getCurrentAttribute("pos")) != KY_PARSE_OK) {
        reader->setError("Failed to parse pos in kyCrossboardItem");
        return KY_PARSE_ERROR;
    }
    const kyVec3 pos = reader->getCurrentVec3();
    kyVec4 color;
    const bool hasColor = sax.hasCurrentAttribute("color");
    if (hasColor) {
        if (reader->parseVec4(sax.getCurrentAttribute("color")) != KY_PARSE_OK) {
            reader->setError("Failed to parse color in kyCrossboardItem");
            return KY_PARSE_ERROR;
        }
        color = reader->getCurrentVec4();
    }
    if (index >= board->getNumberOfObjects()) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION,
                           "kyCrossboardItem index %d is not below the board's count %d; ignored",
                           static_cast<int>(index), static_cast<int>(board->getNumberOfObjects()));
        return KY_PARSE_NO_MATCH;
    }
    board->setObjectPosition(index, kyVec3_<float>(pos.x, pos.y, pos.z));
    board->setObjectHeading(index, real(sax, "heading"));
    board->setObjectPitch(index, real(sax, "pitch"));
    board->setObjectRoll(index, real(sax, "roll"));
    board->setObjectSize(index, real(sax, "size"));
    if (hasColor)
        board->setObjectColor(index, kyVec4_<float>(color.x, color.y, color.z, color.w));
    return KY_PARSE_NO_MATCH;
}

void kyCrossboardItem_kyl::write(kyXmlSax& /*sax*/, const kyReference* /*object*/)
{
    // Written by the board's own element.
}
