/*
 * Carries a material between memory and XML, with its four colours as elements inside the
 * material's own. The material element finds or makes the material, applies its attributes and
 * sets it on a state; each colour element then looks the material up by number and fills in one
 * colour. Writing puts one link number into both the material's "id" and each colour's "material",
 * which is what joins them again on reading. That number must be entered before the material's
 * write runs, as writeNodeData does.
 */
#include "kyMaterial_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyMaterial.h"
#include "kyMessage.h"
#include "kyState.h"

using namespace kyKYLHandlerSupport;

namespace {

/// The colour-material parameters by code "0" to "4".
constexpr kyColorMaterialMode kylColorModes[] = {KY_COLOR_MATERIAL_EMISSION, KY_COLOR_MATERIAL_AMBIENT,
                                                 KY_COLOR_MATERIAL_DIFFUSE, KY_COLOR_MATERIAL_SPECULAR,
                                                 KY_COLOR_MATERIAL_AMBIENT_AND_DIFFUSE};

/// The colour of a kind.
kyRGBA& kylMaterialColor(kyMaterial& material, kyMaterialColor_kyl::Kind kind)
{
    // EMISSION leaves the switch and is served by the final return, which also gives every path a
    // result. The result is a reference into the material, so the colour reader can assign through
    // it.
    switch (kind) {
    case kyMaterialColor_kyl::AMBIENT:
        return material.getAmbient();
    case kyMaterialColor_kyl::DIFFUSE:
        return material.getDiffuse();
    case kyMaterialColor_kyl::SPECULAR:
        return material.getSpecular();
    case kyMaterialColor_kyl::EMISSION:
        break;
    }
    return material.getEmission();
}

kyString kylFormatColor(const kyRGBA& colour)
{
    return kyString::formatString("{%f,%f,%f,%f}", static_cast<double>(colour.getRed()),
                                  static_cast<double>(colour.getGreen()), static_cast<double>(colour.getBlue()),
                                  static_cast<double>(colour.getAlpha()));
}

} // namespace

kyParseResult kyMaterial_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    // This comes before hold so that a material named by "ref" is the one held; otherwise the
    // attributes below would go to a different object.
    if (!takeReference(*reader, sax, "kyMaterial", object))
        return KY_PARSE_ERROR;
    kyMaterial* material = hold<kyMaterial>(object);
    if (!registerId(*reader, sax, material))
        return KY_PARSE_ERROR;
    if (sax.hasCurrentAttribute("name"))
        material->setName(sax.getCurrentAttributeDecoded("name"));
    // A missing attribute leaves the material's value alone, so an element that refers to an
    // existing material changes only what it states.
    if (sax.hasCurrentAttribute("shininess"))
        material->setShininess(real(sax, "shininess"));
    if (sax.hasCurrentAttribute("colormode")) {
        const long long code = sax.getCurrentAttribute("colormode").num();
        // The code is signed and tested at both ends, since it indexes the table directly: 4 picks
        // the last entry, while -1 and 5 leave the colour mode unchanged.
        if (code >= 0 && code < 5)
            material->useColorAsMaterial(1, kylColorModes[code]);
    }
    const bool back = sax.getCurrentAttribute("type") == "back";
    kyState* state = ownerState(*reader, sax);
    if (!state) {
        reader->setError("Missing state in kyMaterial");
        return KY_PARSE_ERROR;
    }
    if (back)
        state->setBackMaterial(material);
    else
        state->setMaterial(material);
    // No match lets the parser go on to the contents, where the colour elements find the material
    // under the id registered above.
    return KY_PARSE_NO_MATCH;
}

void kyMaterial_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    const kyMaterial* material = as<kyMaterial>(object);
    if (!writer || !material)
        return;
    // getLinkNumber only looks up and never enters, so a material without a number would give 0
    // here and in the colour elements below.
    const kyString link = kyKYLWriter::number(writer->getLinkNumber(material));
    sax.writeAttribute("id", link);
    if (!material->getName().isEmpty())
        sax.writeAttribute("name", material->getName());
    sax.writeAttribute("shininess", kyKYLWriter::number(material->getShininess()));
    if (material->useColorAsMaterial()) {
        // The code is the mode's index in the table: specular sits at index 3 and is written as
        // "3". A mode outside the table writes no attribute.
        for (unsigned int code = 0; code < 5; ++code)
            if (kylColorModes[code] == material->getColorMaterialMode())
                sax.writeAttribute("colormode", kyKYLWriter::number(code));
    }
    // The loop relies on the kinds running without gaps from AMBIENT to EMISSION. It comes after
    // the attributes because the first child element ends the material's start tag.
    for (unsigned int kind = kyMaterialColor_kyl::AMBIENT; kind <= kyMaterialColor_kyl::EMISSION; ++kind) {
        const char* element = kyMaterialColor_kyl::elementName(static_cast<kyMaterialColor_kyl::Kind>(kind));
        sax.writeElementStart(element);
        sax.writeAttribute("material", link);
        // The handler registered under the element's name adds the content here, inside the
        // element this loop has opened.
        sax.writeCustomData(element, material, false);
        sax.writeElementEnd();
    }
}

const char* kyMaterialColor_kyl::elementName(Kind kind)
{
    static const char* const names[] = {"ambient", "diffuse", "specular", "emission"};
    // The names stand in the order of Kind and are indexed without a range test, so a new kind
    // needs its name at the same position.
    return names[kind];
}

kyParseResult kyMaterialColor_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    const char* element = elementName(m_kind);
    if (!sax.hasCurrentAttribute("material")) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION,
                           "Element '%s' names no material and is ignored", element);
        return KY_PARSE_NO_MATCH;
    }
    const unsigned int id = number(sax, "material");
    kyReference* found = reader->getReference(id);
    // A number that nothing is registered under fails the read; a number that belongs to another
    // kind of object only gets the warning below.
    if (!found) {
        reader->setError("Missing reference in %s material='%d'", element, static_cast<int>(id));
        return KY_PARSE_ERROR;
    }
    object = found;
    kyMaterial* material = as<kyMaterial>(found);
    if (!material) {
        kyMessage::message(KY_MESSAGE_WARNING | KY_MESSAGE_NO_TRANSLATION,
                           "Element '%s' names no material and is ignored", element);
        return KY_PARSE_NO_MATCH;
    }
    // An empty element has no content to parse, so the colour keeps its value and no error is
    // raised.
    if (sax.isEmptyElement())
        return KY_PARSE_NO_MATCH;
    const kyParseResult result = reader->readVec4();
    // The colour is assigned only after a successful parse; any other result goes back to the
    // parser with the colour untouched.
    if (result == KY_PARSE_OK)
        kylMaterialColor(*material, m_kind) = kyRGBA(reader->getCurrentVec4());
    return result;
}

void kyMaterialColor_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    const kyMaterial* material = as<kyMaterial>(object);
    if (!kyKYLWriter::cast(sax) || !material)
        return;
    // kylMaterialColor needs a material it may change because the reader assigns through it; here
    // the colour is only read.
    kyMaterial& colours = const_cast<kyMaterial&>(*material);
    sax.writeCharData(kylFormatColor(kylMaterialColor(colours, m_kind)));
}
