/*
 * Turns a geometry into XML and back, with its settings as attributes and its arrays as elements
 * of their own. The writer numbers the geometry and repeats that number in each array element; the
 * reader uses it to find the geometry again, so the geometry element must be read before its
 * arrays. One handler class serves the array elements and branches on its kind. Array text is
 * gathered and sent in pieces when written, and when read it passes through the reader's current
 * arrays before it is set on the geometry.
 */
#include "kyGeometry_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyGeometry.h"
#include "kyMessage.h"
#include "kyVertexAttributeList.h"

#include <cmath>
#include <string>

using namespace kyKYLHandlerSupport;

namespace {

/// Collects the groups of an array content and hands them to the writer in
/// pieces well below the 65,535 bytes of one text. Numbers take the number
/// text of "%f" (the shortest decimal text, at most 15 significant digits;
/// the exponent form, rare in geometry, through the string formatter).
class KylContent
{
public:
    explicit KylContent(kyXmlSax& sax) : m_sax(sax) {}
    // Sends whatever is still collected, so the content is complete only once the object is gone.
    // The functions below keep it local for that reason: it ends before their caller closes the
    // element.
    ~KylContent() { flush(); }
    // A copy would hold the same collected text and send it a second time from its destructor.
    KylContent(const KylContent&) = delete;
    KylContent& operator=(const KylContent&) = delete;

    void append(char c) { m_buffer += c; }
    void append(const kyString& text) { m_buffer.append(text.getString(), text.length()); }
    void number(double value)
    {
        const double magnitude = std::fabs(value);
        // Infinity, NaN and very large or very small values take the general formatter. With these
        // limits 0.25 is formatted directly, while 5e-11 is not. Zero lies below the lower limit
        // too, so it is let through explicitly.
        if (std::isnan(value) || (magnitude != 0 && (magnitude > 1e18 || magnitude < 1e-9))) {
            append(kyKYLWriter::number(value));
            return;
        }
        // The digits are made from the magnitude, so the sign has to be added by hand. Negative
        // zero is not less than zero and comes out without one.
        if (value < 0)
            m_buffer += '-';
        char text[64];
        unsigned short length = 0;
        kyDtoA(text, magnitude, -1, &length, 15);
        m_buffer.append(text, length);
    }
    void number(unsigned int value)
    {
        // A 32-bit value has at most 10 digits, which fits with room to spare.
        char text[24];
        unsigned short length = 0;
        kyULtoA(text, value, 10, 0, &length, 0);
        m_buffer.append(text, length);
    }
    /// "{a,b,...}" of count components.
    void group(const float* values, unsigned int count)
    {
        m_buffer += '{';
        for (unsigned int i = 0; i < count; ++i) {
            if (i)
                m_buffer += ',';
            number(static_cast<double>(values[i]));
        }
        m_buffer += '}';
    }
    /// Ends one value: the collected text goes out once it is large.
    void next()
    {
        // The size is tested between values, so a group is not split by this step. A buffer of
        // 32,760 bytes that takes a group of 30 reaches 32,790 and goes out whole.
        if (m_buffer.size() >= PIECE)
            flush();
    }
    void flush()
    {
        // Makes a further flush harmless, such as the destructor's right after the last value was
        // sent, or one for an empty array.
        if (m_buffer.empty())
            return;
        // The length is cast to unsigned short, so the collected text has to stay within 65,535
        // bytes. PIECE leaves 32,767 bytes of room for the value that crosses it; a larger PIECE
        // reduces that room.
        m_sax.writeGenericString(kyString(m_buffer.data(), static_cast<unsigned short>(m_buffer.size())));
        m_buffer.clear();
    }

private:
    static constexpr std::size_t PIECE = 32768;
    kyXmlSax& m_sax;
    std::string m_buffer;
};

void kylVec2Group(KylContent& out, const kyVec2& v)
{
    // The components are copied to an array because group reads them through a pointer, in the
    // order x, y.
    const float c[2] = {v.x, v.y};
    out.group(c, 2);
}

void kylVec3Group(KylContent& out, const kyVec3& v)
{
    const float c[3] = {v.x, v.y, v.z};
    out.group(c, 3);
}

void kylVec4Group(KylContent& out, const kyVec4& v)
{
    const float c[4] = {v.x, v.y, v.z, v.w};
    out.group(c, 4);
}

/// "{", "[index,weight]" per weight value, "}".
void kylWeightGroup(KylContent& out, const kyWeight& weight)
{
    out.append('{');
    const kyArray<kyWeightValue>& values = weight.getValues();
    // The pairs follow each other without a separator. Index 0 with weight 0.5 and index 3 with
    // weight 0.5 give "{[0,0.5][3,0.5]}".
    for (unsigned int i = 0; i < values.getSize(); ++i) {
        out.append('[');
        out.number(values.get(i).getIndex());
        out.append(',');
        out.number(static_cast<double>(values.get(i).getWeight()));
        out.append(']');
    }
    out.append('}');
}

/// "length" and the groups of an array, each formatted on its own.
template <class T, class Format>
void kylWriteGroups(kyXmlSax& sax, const kyArray<T>& values, Format format)
{
    const unsigned int count = values.getSize();
    // The attribute must be written before the first piece of content. Groups need no separator
    // between them: the pairs (0,1) and (1,0) give length 2 and the text "{0,1}{1,0}".
    sax.writeAttribute("length", kyKYLWriter::number(count));
    KylContent content(sax);
    for (unsigned int i = 0; i < count; ++i) {
        format(content, values.get(i));
        content.next();
    }
}

/// "length" and the values separated by ",".
void kylWriteList(kyXmlSax& sax, const kyArray<unsigned int>& values)
{
    const unsigned int count = values.getSize();
    sax.writeAttribute("length", kyKYLWriter::number(count));
    KylContent content(sax);
    for (unsigned int i = 0; i < count; ++i) {
        // The comma depends on the position in the array and not on the buffer, so it is also
        // written when the previous value has just been flushed and the buffer is empty.
        if (i)
            content.append(',');
        content.number(values.get(i));
        content.next();
    }
}

/// The "type" text of a vertex attribute list (empty for an unknown kind).
const char* kylVertexAttributeType(const kyVertexAttributeList& list)
{
    // "vec3" is not among these tests because kyGeometryArray_kyl::write handles that type itself
    // and asks here only about the others.
    if (list.isOfType(kyVertexAttributeListTemplate<kyVec2_<float>>::getClassType()))
        return "vec2";
    if (list.isOfType(kyVertexAttributeListTemplate<kyVec4_<float>>::getClassType()))
        return "vec4";
    if (list.isOfType(kyVertexAttributeListTemplate<float>::getClassType()))
        return "float";
    if (list.isOfType(kyVertexAttributeListTemplate<double>::getClassType()))
        return "double";
    if (list.isOfType(kyVertexAttributeListTemplate<int>::getClassType()))
        return "int";
    if (list.isOfType(kyVertexAttributeListTemplate<unsigned int>::getClassType()))
        return "uint";
    if (list.isOfType(kyVertexAttributeListTemplate<short>::getClassType()))
        return "short";
    if (list.isOfType(kyVertexAttributeListTemplate<kyXY<short>>::getClassType()))
        return "short2";
    return "";
}

/// Opens an array element of the geometry with link number link, lets its
/// handler add the rest and closes it.
void kylWriteArrayElement(kyXmlSax& sax, const char* element, const kyString& link, const kyGeometry* geometry)
{
    // The name is used twice, as the tag and as the key of the handler that fills the element. The
    // link goes in first, since the handler may write content, after which no attribute can
    // follow.
    sax.writeElementStart(element);
    sax.writeAttribute("geometry", link);
    sax.writeCustomData(element, geometry, false);
    sax.writeElementEnd();
}

} // namespace

// Applies the settings held in attributes and leaves the rest to the "kyNode" data. The arrays are
// not touched here; their elements find the geometry through its number.
kyParseResult kyGeometry_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    kyGeometry* geometry = hold<kyGeometry>(object);
    if (sax.hasCurrentAttribute("prim"))
        geometry->setGeoPrimType(static_cast<kyGeoPrimType>(sax.getCurrentAttribute("prim").num()));
    if (sax.hasCurrentAttribute("color_bind"))
        geometry->setColorBind(static_cast<kyGeoAttribBinding>(sax.getCurrentAttribute("color_bind").num()));
    if (sax.hasCurrentAttribute("normal_bind"))
        geometry->setNormalBind(static_cast<kyGeoAttribBinding>(sax.getCurrentAttribute("normal_bind").num()));
    if (sax.hasCurrentAttribute("line_width"))
        geometry->setLineWidth(real(sax, "line_width"));
    if (sax.hasCurrentAttribute("point_size"))
        geometry->setPointSize(real(sax, "point_size"));
    if (sax.hasCurrentAttribute("texture_units")) {
        const unsigned int units = number(sax, "texture_units");
        // The count is checked before it is used, so a bad value ends the read with no texture
        // binding changed. A count equal to MAX_TEXTURE_UNITS is still accepted.
        if (units > MAX_TEXTURE_UNITS) {
            reader->setError("Texture units %d out of range in kyGeometry", static_cast<int>(units));
            return KY_PARSE_ERROR;
        }
        // The units are set up before they are bound. The count also limits which attributes are
        // looked at: with 2 units, "texture_bind_0" and "texture_bind_1" are read and
        // "texture_bind_2" is ignored.
        geometry->setTextureUnits(units);
        for (unsigned int unit = 0; unit < units; ++unit) {
            const kyString name = kyString("texture_bind_") + kyKYLWriter::number(unit);
            if (sax.hasCurrentAttribute(name))
                geometry->setTexBind(static_cast<kyGeoAttribBinding>(sax.getCurrentAttribute(name).num()), unit);
        }
    }
    // Display lists are switched on by the attribute or by the load flag, whichever is set. Unlike
    // the settings above, these three are applied even when their attributes are absent.
    geometry->useDisplayList(yesNo(sax, "use_displaylist") || (loadFlags(sax) & FLAG_DISPLAY_LISTS) != 0);
    geometry->usePerfectWeightedNormals(yesNo(sax, "perfect_weight_normals"));
    geometry->smoothAllWeightedNormals(yesNo(sax, "smooth_weight_normals"));
    return reader->readNodeData("kyNode", object);
}

// Writes the attributes first, then the node part, then one element per array, because attributes
// can't be added once nested content has begun.
void kyGeometry_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyGeometry* geometry = as<kyGeometry>(object);
    if (!writer || !geometry)
        return;
    sax.writeAttribute("prim", kyKYLWriter::number(geometry->getGeoPrimType()));
    // Bindings of KY_BIND_NONE and sizes of 1 are left out, and reading leaves an absent setting
    // alone. The round trip therefore depends on a new geometry starting with these same values.
    if (geometry->getColorBind() != KY_BIND_NONE)
        sax.writeAttribute("color_bind", kyKYLWriter::number(geometry->getColorBind()));
    if (geometry->getNormalBind() != KY_BIND_NONE)
        sax.writeAttribute("normal_bind", kyKYLWriter::number(geometry->getNormalBind()));
    if (geometry->getPointSize() != 1.0f)
        sax.writeAttribute("point_size", kyKYLWriter::number(geometry->getPointSize()));
    if (geometry->getLineWidth() != 1.0f)
        sax.writeAttribute("line_width", kyKYLWriter::number(geometry->getLineWidth()));
    const unsigned int units = geometry->getTextureUnits();
    bool bound = false;
    for (unsigned int unit = 0; unit < units; ++unit) {
        const kyGeoAttribBinding binding = geometry->getTexBind(unit);
        if (binding == KY_BIND_NONE)
            continue;
        sax.writeAttribute(kyString("texture_bind_") + kyKYLWriter::number(unit), kyKYLWriter::number(binding));
        bound = true;
    }
    // The full count is written, not the number of bound units. With 3 units and only unit 1
    // bound, the element gets "texture_bind_1" and a count of 3; with none bound, the count is
    // left out.
    if (bound)
        sax.writeAttribute("texture_units", kyKYLWriter::number(units));
    if (geometry->useDisplayList())
        sax.writeAttribute("use_displaylist", "yes");
    if (geometry->usePerfectWeightedNormals())
        sax.writeAttribute("perfect_weight_normals", "yes");
    if (geometry->smoothAllWeightedNormals())
        sax.writeAttribute("smooth_weight_normals", "yes");
    // Every geometry is numbered: its arrays name it.
    const kyString link = kyKYLWriter::number(writer->enterLinkNumber(geometry));
    sax.writeCustomData("kyNode", geometry, false);

    if (geometry->getCoordinateArray().getSize())
        kylWriteArrayElement(sax, "coordinate", link, geometry);
    if (geometry->getPrimLengthArray().getSize())
        kylWriteArrayElement(sax, "primlength", link, geometry);
    // Colors and normals depend on their binding and not on the array size, so a bound but empty
    // array still gets its element, with length 0.
    if (geometry->getColorBind() != KY_BIND_NONE)
        kylWriteArrayElement(sax, "color", link, geometry);
    if (geometry->getNormalBind() != KY_BIND_NONE)
        kylWriteArrayElement(sax, "normal", link, geometry);
    if (geometry->getIndexArray().getSize())
        kylWriteArrayElement(sax, "index", link, geometry);
    if (geometry->hasActiveVertexAttributeList()) {
        const kyArray<kyRefPointer<kyVertexAttributeList>> lists = geometry->getVertexAttributeLists();
        for (unsigned int i = 0; i < lists.getSize(); ++i) {
            // The array of lists can have unset entries, which are passed over. The "index"
            // written below is the list's own and not the loop position.
            if (!lists.get(i).valid())
                continue;
            sax.writeElementStart("vertex_attribute");
            sax.writeAttribute("geometry", link);
            sax.writeAttribute("index", kyKYLWriter::number(lists.get(i)->getListIndex()));
            // The handler receives the geometry and not the list, and reads "index" back to find
            // which list is meant. That attribute must therefore be written before this call.
            sax.writeCustomData("vertex_attribute", geometry, false);
            sax.writeElementEnd();
        }
    }
    // Texture coordinates are written in full here, because the handler gets only the geometry and
    // its write does nothing for this kind. Unbound units are skipped.
    for (unsigned int unit = 0; unit < units; ++unit) {
        if (geometry->getTexBind(unit) == KY_BIND_NONE)
            continue;
        sax.writeElementStart("texcoordinate");
        sax.writeAttribute("geometry", link);
        sax.writeAttribute("unit", kyKYLWriter::number(unit));
        kylWriteGroups(sax, geometry->getTexCoordinateArray(unit), kylVec2Group);
        sax.writeElementEnd();
    }
    if (geometry->useVertexWeights())
        kylWriteArrayElement(sax, "weights", link, geometry);
}

const char* kyGeometryArray_kyl::elementName(Kind kind)
{
    // Indexed directly by the kind, so the order must follow the values of the Kind enumeration.
    static const char* const names[] = {"coordinate", "color",     "normal",  "texcoordinate",
                                        "index",      "primlength", "weights", "vertex_attribute"};
    return names[kind];
}

// Finds the geometry, parses the content into the reader's array for the value type and sets the
// result on the geometry. The seven plain kinds return inside the switch; only vertex attributes
// go on below it.
kyParseResult kyGeometryArray_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    const char* element = elementName(m_kind);
    // A "geometry" attribute takes precedence over the object passed in, which is used only
    // without it. A number that leads to nothing is an error.
    if (sax.hasCurrentAttribute("geometry")) {
        const unsigned int id = number(sax, "geometry");
        kyReference* found = reader->getReference(id);
        if (!found) {
            reader->setError("Missing reference in %s geometry='%d'", element, static_cast<int>(id));
            return KY_PARSE_ERROR;
        }
        object = found;
    }
    kyGeometry* geometry = as<kyGeometry>(object.get());
    if (!geometry) {
        // Without a geometry, a color element stops the read with an error, while the other kinds
        // give a warning and are skipped.
        if (m_kind == COLOR) {
            reader->setError("No valid geometry refrenced in color");
            return KY_PARSE_ERROR;
        }
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION,
                           "Element '%s' names no geometry and is ignored", element);
        return KY_PARSE_NO_MATCH;
    }
    // The length is only handed to the parser; the array that is stored is the one the parser
    // collected.
    const unsigned int hint = number(sax, "length");
    const bool empty = sax.isEmptyElement();
    switch (m_kind) {
    case COORDINATE:
    case NORMAL: {
        if (!empty && reader->readVec3Array(hint) == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        // An empty element skips the parser, so the reader's current array may still hold values
        // from an earlier element. The empty stand-alone array is used instead, and it is declared
        // outside the expression because the reference below must stay valid.
        const kyDynamicArray<kyVec3> none;
        const kyDynamicArray<kyVec3>& values = empty ? none : reader->getCurrentVec3Array();
        if (m_kind == COORDINATE)
            geometry->setCoordinateArray(values);
        else
            geometry->setNormalArray(values);
        return KY_PARSE_OK;
    }
    case COLOR: {
        if (!empty && reader->readVec4Array(hint) == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        geometry->setColorArray(empty ? kyDynamicArray<kyVec4>() : reader->getCurrentVec4Array());
        return KY_PARSE_OK;
    }
    case TEXCOORDINATE: {
        const unsigned int unit = number(sax, "unit");
        // The limit is the count set by the geometry's "texture_units". With 2 units, 0 and 1 are
        // accepted, and unit 2 gives a warning without failing the file.
        if (unit >= geometry->getTextureUnits()) {
            kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION,
                               "Texture unit %d of geometry '%s' does not exist; its coordinates are ignored",
                               static_cast<int>(unit), geometry->getName());
            return KY_PARSE_NO_MATCH;
        }
        if (!empty && reader->readVec2Array(hint) == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        geometry->setTexCoordinateArray(empty ? kyDynamicArray<kyVec2>() : reader->getCurrentVec2Array(), unit);
        return KY_PARSE_OK;
    }
    case INDEX:
    case PRIMLENGTH: {
        if (!empty && reader->readULongArray(hint) == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        const kyDynamicArray<unsigned int> none;
        const kyDynamicArray<unsigned int>& values = empty ? none : reader->getCurrentULongArray();
        if (m_kind == INDEX)
            geometry->setIndexArray(values);
        else
            geometry->setPrimLengthArray(values);
        return KY_PARSE_OK;
    }
    case WEIGHTS: {
        if (!empty && reader->readWeightArray(hint) == KY_PARSE_ERROR)
            return KY_PARSE_ERROR;
        geometry->setWeightArray(empty ? kyDynamicArray<kyWeight>() : reader->getCurrentWeightArray());
        return KY_PARSE_OK;
    }
    case VERTEX_ATTRIBUTE:
        break;
    }
    // "index" and "type" are checked before the type is compared, so even a list that is then
    // skipped must have both.
    if (!sax.hasCurrentAttribute("index")) {
        reader->setError("Missing index in vertex_attribute geometry '%s'", geometry->getName());
        return KY_PARSE_ERROR;
    }
    if (!sax.hasCurrentAttribute("type")) {
        reader->setError("Missing type in vertex_attribute geometry '%s'", geometry->getName());
        return KY_PARSE_ERROR;
    }
    const unsigned int index = number(sax, "index");
    const kyGeoAttribBinding binding = static_cast<kyGeoAttribBinding>(sax.getCurrentAttribute("bind").num());
    // Lists of other value types are kept out of the scene.
    if (sax.getCurrentAttribute("type") != "vec3")
        return KY_PARSE_NO_MATCH;
    if (!empty && reader->readVec3Array(hint) == KY_PARSE_ERROR)
        return KY_PARSE_ERROR;
    kyRefPointer<kyVertexAttributeListTemplate<kyVec3_<float>>> list =
        new kyVertexAttributeListTemplate<kyVec3_<float>>();
    list->setListIndex(index);
    // An empty element still adds a list, with its index and binding but no values.
    if (!empty) {
        const kyDynamicArray<kyVec3>& values = reader->getCurrentVec3Array();
        kyArray<kyVec3_<float>>& target = list->getValues();
        // The target is sized first because the loop assigns by index. Values are copied one at a
        // time since the two arrays have different element types.
        target.setSize(values.getSize());
        for (unsigned int i = 0; i < values.getSize(); ++i)
            target[i] = values.get(i);
    }
    // Index, values and binding are all in place before the geometry receives the list.
    list->setBind(binding);
    geometry->addVertexAttributeList(list.get());
    return KY_PARSE_OK;
}

// Adds the remaining attributes and the content to an element that the geometry writer has already
// opened and given its "geometry" link.
void kyGeometryArray_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    const kyGeometry* geometry = as<kyGeometry>(object);
    if (!kyKYLWriter::cast(sax) || !geometry)
        return;
    switch (m_kind) {
    case COORDINATE: kylWriteGroups(sax, geometry->getCoordinateArray(), kylVec3Group); return;
    case NORMAL: kylWriteGroups(sax, geometry->getNormalArray(), kylVec3Group); return;
    case COLOR: kylWriteGroups(sax, geometry->getColorArray(), kylVec4Group); return;
    case TEXCOORDINATE: return; // the geometry writer writes the whole element
    case INDEX: kylWriteList(sax, geometry->getIndexArray()); return;
    case PRIMLENGTH: kylWriteList(sax, geometry->getPrimLengthArray()); return;
    case WEIGHTS: kylWriteGroups(sax, geometry->getWeightArray(), kylWeightGroup); return;
    case VERTEX_ATTRIBUTE: break;
    }
    // The list named by the "index" the geometry writer has just written.
    const unsigned int index = static_cast<unsigned int>(sax.getCurrentAttribute("index").num());
    const kyRefPointer<kyVertexAttributeList> list = geometry->getVertexAttributeList(index);
    if (!list.valid())
        return;
    // Such a list gets neither a length nor values, and a kind without a known text gets no "type"
    // either.
    if (!list->isOfType(kyVertexAttributeListTemplate<kyVec3_<float>>::getClassType())) {
        // Written with its type, which readers skip.
        if (const char* type = kylVertexAttributeType(*list); *type)
            sax.writeAttribute("type", type);
        return;
    }
    if (list->getBind() != KY_BIND_NONE)
        sax.writeAttribute("bind", kyKYLWriter::number(list->getBind()));
    // The type is written before kylWriteGroups starts the content. The cast below relies on the
    // type test above, which has already returned for other lists.
    sax.writeAttribute("type", "vec3");
    const auto* values = static_cast<const kyVertexAttributeListTemplate<kyVec3_<float>>*>(list.get());
    kylWriteGroups(sax, values->getValues(), kylVec3Group);
}
