// The board elements of the kyl format. The three boards share one reader
// and one writer: a table says, per board, the element names, the item's
// board attribute and which settings the board has.

#include "implementation/kyKYLBoardElements.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyCrossVolume.h"
#include "kyCrossboard.h"
#include "kyDynamicInvokeInterface.h"
#include "kyFaceboard.h"
#include "kyMessage.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using namespace kyKYLHandlerSupport;

namespace {

using kyKYLBoardElements::Board;

/// Distance below which a written vector counts as its default (5 x 2^-21).
constexpr float kBoardTolerance = 2.3841858e-6f;

/// The fewest bytes one object of a board takes in a document: an item
/// element with its board, index and position ("<kyCrossboardItem
/// crossboard="1" index="0" pos="{0,0,0}"/>" and more).
constexpr unsigned long long kBoardItemBytes = 16;

/// What differs between the three board elements.
struct BoardElement
{
    // Used only in error texts; the functions here never open or close the board element itself.
    const char* element;
    // writeItem opens its element under this name, and readItem puts it in its messages about
    // "pos", "color" and the index.
    const char* item;
    /// The item's attribute naming the board.
    const char* boardAttribute;
    /// The item's name in its missing-reference message (the faceboard's is
    /// spelt "kyfaceboardItem" there).
    const char* missingItem;
    // The flags choose attributes and, but for this one, casts too: wind casts the board to
    // kyWindBoard, level and textures to kyCrossVolume, aspect to kyFaceboard. A flag may be set
    // only in the row of a board that really is of that class, since static_cast does not check.
    bool planeOffsets;
    bool wind;
    bool level;
    // Concerns the items, not the board element: each item then carries an "aspect".
    bool aspect;
    // Looked at by writeBoard alone; readTextureData works without the table.
    bool textures;
};

// The enumerator's value is the row number, so the rows must keep the order of Board: CrossVolume
// is 1 and picks the second row, which has wind, level and textures. A new enumerator needs its
// row at the matching place.
const BoardElement& boardElement(Board board)
{
    // Static, so that the reference handed out stays valid after the return.
    static const BoardElement table[] = {
        {"kyCrossboard", "kyCrossboardItem", "crossboard", "kyCrossboardItem", true, false, false, false, false},
        {"kyCrossVolume", "kyCrossVolumeItem", "crossvolume", "kyCrossVolumeItem", false, true, true, false, true},
        {"kyFaceboard", "kyFaceboardItem", "faceboard", "kyfaceboardItem", false, true, false, true, false},
    };
    return table[static_cast<int>(board)];
}

/// The holder's board of the element's class, made when it holds another
/// object or none.
kyCrossboard* holdBoard(kyRefPointer<kyReference>& object, Board board)
{
    // Crossboard leaves the switch and reaches the last return, as would a kind without a case of
    // its own. A new kind therefore needs a case both here and in asBoard, or it is handled as a
    // plain crossboard.
    switch (board) {
    case Board::CrossVolume:
        return hold<kyCrossVolume>(object);
    case Board::Faceboard:
        return hold<kyFaceboard>(object);
    case Board::Crossboard:
        break;
    }
    return hold<kyCrossboard>(object);
}

/// The object as a board of the element's class, or null.
kyCrossboard* asBoard(const kyReference* object, Board board)
{
    // Unlike holdBoard this makes nothing: writeBoard gets null for an object of another class and
    // then writes nothing.
    switch (board) {
    case Board::CrossVolume:
        return as<kyCrossVolume>(object);
    case Board::Faceboard:
        return as<kyFaceboard>(object);
    case Board::Crossboard:
        break;
    }
    return as<kyCrossboard>(object);
}

// One axis beyond the tolerance is enough. Against a reference of 0, a component of 0.000002 still
// counts as the default, while 0.000003 makes the vector differ and so be written.
bool boardDiffers(const kyVec3_<float>& value, const kyVec3_<float>& reference)
{
    return std::fabs(value.x - reference.x) > kBoardTolerance || std::fabs(value.y - reference.y) > kBoardTolerance ||
           std::fabs(value.z - reference.z) > kBoardTolerance;
}

/// Reads a vector attribute of a board when present; false after the error.
template <class Set>
bool boardVector(kyKYLReader& reader, kyXmlSax& sax, const char* name, const char* element, Set set)
{
    // An absent attribute is no error: the board keeps the value it has. This is what lets
    // writeBoard leave out vectors that are at their default.
    if (!sax.hasCurrentAttribute(name))
        return true;
    // The attribute's name and the board's element go into the error, so one message serves all
    // the vectors.
    if (reader.parseVec3(sax.getCurrentAttribute(name)) != KY_PARSE_OK) {
        reader.setError(kyString("Failed to parse ") + name + " in " + element);
        return false;
    }
    // The parsed vector lives in the reader, so it is passed on at once as a float copy, before
    // anything else is parsed.
    const kyVec3& v = reader.getCurrentVec3();
    set(kyVec3_<float>(v.x, v.y, v.z));
    return true;
}

/// Sets a real-number setting when its attribute is present.
template <class Set>
void boardReal(kyXmlSax& sax, const char* name, Set set)
{
    // The presence test matters because real() gives 0 for an absent attribute; without it a
    // missing "far", for example, would set the far distance to 0.
    if (sax.hasCurrentAttribute(name))
        set(real(sax, name));
}

/// The attributes of one item, in the order they are written.
void writeItem(kyXmlSax& sax, const BoardElement& kind, kyCrossboard* board, const kyString& id, unsigned int i)
{
    // The braces belong to the text form of a vector: position 1, 2, 3 is written as
    // {1.000000,2.000000,3.000000}.
    const char* const vector = "{%f,%f,%f}";
    const kyVec3_<float> p = board->getObjectPosition(i);
    sax.writeElementStart(kind.item);
    // The item carries its board's link number, by which takeBoard finds the board again on
    // reading.
    sax.writeAttribute(kind.boardAttribute, id);
    sax.writeAttribute("index", kyKYLWriter::number(i));
    sax.writeAttribute("pos", kyKYLWriter::formatVec3(kyVec3(p.x, p.y, p.z), vector));
    sax.writeAttribute("size", kyKYLWriter::number(board->getObjectSize(i)));
    // The cast to kyFaceboard rests on the table, where only the faceboard row sets aspect.
    if (kind.aspect)
        sax.writeAttribute("aspect", kyKYLWriter::number(static_cast<kyFaceboard*>(board)->getObjectAspect(i)));
    const float angles[3] = {board->getObjectHeading(i), board->getObjectPitch(i), board->getObjectRoll(i)};
    const char* const names[3] = {"heading", "pitch", "roll"};
    for (unsigned int k = 0; k < 3; ++k) {
        // An angle of exactly 0 can be left out because readItem takes an absent angle as 0. With
        // heading 90 and the others 0, only "heading" is written.
        if (angles[k] != 0.0f)
            sax.writeAttribute(names[k], kyKYLWriter::number(angles[k]));
    }
    // Colors are written only while the board uses them, and readItem sets a color only when the
    // attribute is there.
    if (board->getUseColors()) {
        const kyVec4_<float> c = board->getObjectColor(i);
        sax.writeAttribute("color", kyString::formatString("{%f,%f,%f,%f}", static_cast<double>(c.x),
                                                           static_cast<double>(c.y), static_cast<double>(c.z),
                                                           static_cast<double>(c.w)));
    }
    sax.writeElementEnd();
}

/// The 48 texture slots of a cross volume, each as one element.
void writeTextureData(kyXmlSax& sax, kyCrossVolume* volume, const kyString& id)
{
    // Slots count from 0, so the last one written has index 47, the same upper end to which
    // readTextureData clamps.
    for (unsigned int slot = 0; slot < kyCrossVolume::kTextureSlots; ++slot) {
        const kyCrossVolumeTextureData d = volume->getTextureParams(slot);
        // Points into d, which therefore has to live until the values are formatted.
        const float* v = d.values();
        sax.writeElementStart("kyCrossVolumeTextureData");
        sax.writeAttribute("crossvolume", id);
        sax.writeAttribute("index", kyKYLWriter::number(slot));
        // Eight numbers with commas and no braces; readTextureData refuses any other number of
        // values.
        sax.writeAttribute("data", kyString::formatString("%f,%f,%f,%f,%f,%f,%f,%f", static_cast<double>(v[0]),
                                                          static_cast<double>(v[1]), static_cast<double>(v[2]),
                                                          static_cast<double>(v[3]), static_cast<double>(v[4]),
                                                          static_cast<double>(v[5]), static_cast<double>(v[6]),
                                                          static_cast<double>(v[7])));
        sax.writeElementEnd();
    }
}

/// Takes the board an item or texture-data element names by its id into
/// the holder; false after the missing-reference error.
bool takeBoard(kyKYLReader& reader, kyXmlSax& sax, const char* attribute, const char* element,
               kyRefPointer<kyReference>& object)
{
    // Without the attribute the holder stays as it is, and the caller's hold then uses its object
    // or makes a new one.
    if (!sax.hasCurrentAttribute(attribute))
        return true;
    const unsigned int id = number(sax, attribute);
    // Any registered object is accepted here, whatever its class; the class is tested afterwards
    // by hold, which replaces an object that does not fit.
    kyReference* found = reader.getReference(id);
    if (!found) {
        // The "%d" is joined into the text first and filled in by setError with the id.
        reader.setError(kyString("Missing reference in ") + element + " " + attribute + "='%d'",
                        static_cast<int>(id));
        return false;
    }
    // Set only after the lookup worked, so a failed lookup leaves the holder unchanged.
    object = found;
    return true;
}

} // namespace

// The count comes first, then the settings, and the node part last. An error on the way returns at
// once, and the settings applied until then stay on the board in the holder.
kyParseResult kyKYLBoardElements::readBoard(kyXmlSax& sax, kyRefPointer<kyReference>& object, Board which)
{
    const BoardElement& kind = boardElement(which);
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyCrossboard* board = holdBoard(object, which);
    // Every object of a written board has an item element: a count the rest
    // of the document cannot hold comes from a damaged or hostile file and
    // would allocate without bound.
    const unsigned int count = number(sax, "count");
    // The product is formed in 64 bits: a count of 268435456 times 16 is 4294967296, which would
    // wrap to 0 in 32 bits and pass the test. A count of 1000 needs an input bound of at least
    // 16000. An absent count reads as 0 and passes.
    if (static_cast<unsigned long long>(count) * kBoardItemBytes > reader->getInputBound()) {
        reader->setError(kyString("Object count %d in ") + kind.element + " exceeds what the document holds",
                         static_cast<long long>(count));
        return KY_PARSE_ERROR;
    }
    // Must come after the check above, and before the items are read, because readItem ignores an
    // index that is not below this number.
    board->setNumberOfObjects(count);
    // The chain stops at the first vector that fails to parse, so the later ones are not tried.
    // For a board without plane offsets the attribute is not even looked at.
    if ((kind.planeOffsets &&
         !boardVector(*reader, sax, "plane_offsets", kind.element,
                      [board](const kyVec3_<float>& v) { board->setPlaneOffsets(v); })) ||
        !boardVector(*reader, sax, "hatch_offsets", kind.element,
                     [board](const kyVec3_<float>& v) { board->setHatchOffsets(v); }) ||
        !boardVector(*reader, sax, "hatch_direction", kind.element,
                     [board](const kyVec3_<float>& v) { board->setHatchDirection(v); }))
        return KY_PARSE_ERROR;
    boardReal(sax, "hatch_size", [board](float v) { board->setHatchSize(v); });
    // The level belongs to kyCrossVolume, hence the flag test ahead of the cast.
    if (kind.level && sax.hasCurrentAttribute("level"))
        static_cast<kyCrossVolume*>(board)->setLevel(number(sax, "level"));
    boardReal(sax, "hatch_size_variance", [board](float v) { board->setHatchSizeVariance(v); });
    if (sax.hasCurrentAttribute("use_colors"))
        board->setUseColors(yesNo(sax, "use_colors") ? 1 : 0);
    // Both boards with this flag, cross volume and faceboard, are handled through their common
    // class kyWindBoard.
    if (kind.wind) {
        kyWindBoard* wind = static_cast<kyWindBoard*>(board);
        if (sax.hasCurrentAttribute("use_wind"))
            wind->setUseWind(yesNo(sax, "use_wind") ? 1 : 0);
        // Speed and strength are read whether or not "use_wind" is on; each depends on its own
        // attribute alone.
        boardReal(sax, "wind_speed", [wind](float v) { wind->setWindSpeed(v); });
        boardReal(sax, "wind_strength", [wind](float v) { wind->setWindStrength(v); });
    }
    boardReal(sax, "near", [board](float v) { board->setNear(v); });
    boardReal(sax, "near_fade", [board](float v) { board->setNearFade(v); });
    boardReal(sax, "far", [board](float v) { board->setFar(v); });
    boardReal(sax, "far_fade", [board](float v) { board->setFarFade(v); });
    boardReal(sax, "max_half_dist", [board](float v) { board->setMaxHalfDist(v); });
    // Takes the holder, not the board pointer; its result is the result of the whole element.
    return reader->readNodeData("kyNode", object);
}

// The element must already be open: this adds its attributes first, then the node part, then the
// slots and items. That order is needed because attributes belong to the start of an element,
// ahead of its content.
void kyKYLBoardElements::writeBoard(kyXmlSax& sax, const kyReference* object, Board which)
{
    const BoardElement& kind = boardElement(which);
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    kyCrossboard* board = asBoard(object, which);
    // Nothing at all is written for another writer, a null object or one of the wrong class.
    if (!writer || !board)
        return;
    const char* const vector = "{%f,%f,%f}";
    auto vec3 = [vector](const kyVec3_<float>& v) { return kyKYLWriter::formatVec3(kyVec3(v.x, v.y, v.z), vector); };
    // Taken once and used for both the "count" attribute and the item loop, so that the two agree
    // and no written index reaches the count.
    const unsigned int count = board->getNumberOfObjects();
    sax.writeAttribute("count", kyKYLWriter::number(count));
    sax.writeAttribute("hatch_size", kyKYLWriter::number(board->getHatchSize()));
    sax.writeAttribute("hatch_size_variance", kyKYLWriter::number(board->getHatchSizeVariance()));
    sax.writeAttribute("use_colors", board->getUseColors() ? "1" : "0");
    const kyVec3_<float> zero(0.0f, 0.0f, 0.0f);
    // From here on several settings are written only when they differ from a fixed value; the
    // reader then leaves the board's own value alone.
    if (boardDiffers(board->getHatchOffsets(), zero))
        sax.writeAttribute("hatch_offsets", vec3(board->getHatchOffsets()));
    if (kind.planeOffsets && boardDiffers(board->getPlaneOffsets(), zero))
        sax.writeAttribute("plane_offsets", vec3(board->getPlaneOffsets()));
    // The value left out here is the y axis, not zero: a direction of (0, 1, 0) gives no
    // attribute, while (0, 0, 0) is written.
    if (boardDiffers(board->getHatchDirection(), kyVec3_<float>(0.0f, 1.0f, 0.0f)))
        sax.writeAttribute("hatch_direction", vec3(board->getHatchDirection()));
    if (kind.wind) {
        const kyWindBoard* wind = static_cast<const kyWindBoard*>(board);
        sax.writeAttribute("use_wind", wind->getUseWind() ? "yes" : "no");
        // Speed and strength are written only with the wind on; a board with the wind off is saved
        // without them.
        if (wind->getUseWind()) {
            sax.writeAttribute("wind_speed", kyKYLWriter::number(wind->getWindSpeed()));
            sax.writeAttribute("wind_strength", kyKYLWriter::number(wind->getWindStrength()));
        }
    }
    if (board->getNear() != 0.0f)
        sax.writeAttribute("near", kyKYLWriter::number(board->getNear()));
    if (board->getNearFade() != 0.0f)
        sax.writeAttribute("near_fade", kyKYLWriter::number(board->getNearFade()));
    // FLT_MAX stands for no far limit and is compared exactly; any other distance is written.
    if (board->getFar() != FLT_MAX)
        sax.writeAttribute("far", kyKYLWriter::number(board->getFar()));
    if (board->getFarFade() != 0.0f)
        sax.writeAttribute("far_fade", kyKYLWriter::number(board->getFarFade()));
    sax.writeAttribute("max_half_dist", kyKYLWriter::number(board->getMaxHalfDist()));
    if (kind.level)
        sax.writeAttribute("level", kyKYLWriter::number(static_cast<kyCrossVolume*>(board)->getLevel()));
    // The items and slots name the board by its number.
    const kyString id = kyKYLWriter::number(writer->enterLinkNumber(board));
    // The node part goes between the last attribute and the elements that refer to the board by
    // id.
    sax.writeCustomData("kyNode", board, false);
    if (kind.textures)
        writeTextureData(sax, static_cast<kyCrossVolume*>(board), id);
    // Index order, one element per object; a count of 0 writes none.
    for (unsigned int i = 0; i < count; ++i)
        writeItem(sax, kind, board, id, i);
}

// Position and color are both parsed before the first setter runs, so an item with a faulty value
// changes no object of the board.
kyParseResult kyKYLBoardElements::readItem(kyXmlSax& sax, kyRefPointer<kyReference>& object, Board which)
{
    const BoardElement& kind = boardElement(which);
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    if (!takeBoard(*reader, sax, kind.boardAttribute, kind.missingItem, object))
        return KY_PARSE_ERROR;
    // Without a board of this class the values go to one made for this element alone.
    kyCrossboard* board = holdBoard(object, which);
    // An absent index reads as 0 and so means the first object.
    const unsigned int index = number(sax, "index");
    // "pos" is the one attribute an item must have; its absence gives the same error as a faulty
    // value.
    if (!sax.hasCurrentAttribute("pos") || reader->parseVec3(sax.getCurrentAttribute("pos")) != KY_PARSE_OK) {
        reader->setError(kyString("Failed to parse pos in ") + kind.item);
        return KY_PARSE_ERROR;
    }
    // A copy, not a reference, so that parsing the color cannot change it.
    const kyVec3 pos = reader->getCurrentVec3();
    kyVec4 color;
    const bool hasColor = sax.hasCurrentAttribute("color");
    if (hasColor) {
        if (reader->parseVec4(sax.getCurrentAttribute("color")) != KY_PARSE_OK) {
            reader->setError(kyString("Failed to parse color in ") + kind.item);
            return KY_PARSE_ERROR;
        }
        color = reader->getCurrentVec4();
    }
    // With a count of 3 the indexes 0 to 2 pass; with a count of 0 none does. The test has to come
    // before the setters, which all take the index.
    if (index >= board->getNumberOfObjects()) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION,
                           kyString(kind.item) + " index %d is not below the board's count %d; ignored",
                           static_cast<int>(index), static_cast<int>(board->getNumberOfObjects()));
        // The same result as for an applied item, so a stray index is not an error.
        return KY_PARSE_NO_MATCH;
    }
    board->setObjectPosition(index, kyVec3_<float>(pos.x, pos.y, pos.z));
    // Heading, pitch, roll and size are set without a presence test: an absent one becomes 0, also
    // when the object had another value before.
    board->setObjectHeading(index, real(sax, "heading"));
    board->setObjectPitch(index, real(sax, "pitch"));
    board->setObjectRoll(index, real(sax, "roll"));
    board->setObjectSize(index, real(sax, "size"));
    if (kind.aspect)
        static_cast<kyFaceboard*>(board)->setObjectAspect(index, real(sax, "aspect"));
    if (hasColor)
        board->setObjectColor(index, kyVec4_<float>(color.x, color.y, color.z, color.w));
    return KY_PARSE_NO_MATCH;
}

// A faulty "data" is an error, but a missing one is not: the element then only makes sure that the
// defaults are set up.
kyParseResult kyKYLBoardElements::readTextureData(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    if (!takeBoard(*reader, sax, "crossvolume", "kyCrossVolumeTextureData", object))
        return KY_PARSE_ERROR;
    kyCrossVolume* volume = hold<kyCrossVolume>(object);
    // Only the first slot element of a volume fills the defaults.
    volume->setupDefaultTextureData(1);
    // The clamp keeps the slot within the 48: index 60 becomes 47, and an absent index is 0.
    const unsigned int slot = std::min(number(sax, "index"), kyCrossVolume::kTextureSlots - 1);
    if (!sax.hasCurrentAttribute("data"))
        return KY_PARSE_NO_MATCH;
    const kyString text = sax.getCurrentAttribute("data");
    const kyArray<kyDynamicType> values = kyGetStringArguments(text);
    // Checked before the loop below, which reads exactly eight entries.
    if (values.getSize() != 8) {
        reader->setError("Faulty data '%s' in kyCrossVolumeTextureData", text);
        return KY_PARSE_ERROR;
    }
    kyCrossVolumeTextureData data;
    // Points into data, so the loop fills the object that is handed to setTextureParams.
    float* out = data.values();
    for (unsigned int k = 0; k < 8; ++k)
        out[k] = static_cast<float>(values.get(k).getNumber());
    volume->setTextureParams(slot, data);
    return KY_PARSE_NO_MATCH;
}
