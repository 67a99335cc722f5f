/*
 * Translates between a kyTexture and the attributes of its element. Both directions share tables
 * whose index is the number in the document and whose entry is the value the texture holds, so
 * reading indexes a table and writing searches it. Reading settles which texture is meant and its
 * id, applies just the attributes present, then puts the texture on a unit of its owning state.
 * Writing leaves out defaults and then emits the images, each carrying the texture's link number.
 */
#include "kyTexture_kyl.h"

#include "implementation/kyKYLHandlerSupport.h"
#include "kyKYLReader.h"
#include "kyKYLWriter.h"

#include "kyImage.h"
#include "kyState.h"
#include "kyTexture.h"

using namespace kyKYLHandlerSupport;

namespace {

// The position in each table is the number stored in documents, so the order is part of the
// format. In kylMinFilters 0x2702 stands before 0x2701: code 3 means 0x2702 and code 4 means
// 0x2701. Sorting the values would change what existing documents mean.
constexpr unsigned int kylMagFilters[] = {0x2600, 0x2601};
constexpr unsigned int kylMinFilters[] = {0x2600, 0x2601, 0x2700, 0x2702, 0x2701, 0x2703};
constexpr unsigned int kylWraps[] = {0x2900, 0x2901, 0x812F, 0x812D, 0x8370};
constexpr unsigned int kylTexture1D = 0x0DE0;
constexpr unsigned int kylTexture2D = 0x0DE1;
constexpr unsigned int kylTexture3D = 0x806F;
constexpr unsigned int kylLinear = 0x2601;
constexpr unsigned int kylClampToEdge = 0x812F;

/// The table value of the code an attribute holds, or -1 when the
/// attribute is absent or its number is outside the table.
template <std::size_t N>
long long kylTextureCode(kyXmlSax& sax, const char* name, const unsigned int (&table)[N])
{
    if (!sax.hasCurrentAttribute(name))
        return -1;
    // The code is signed, so a negative number fails the range test instead of wrapping to a large
    // index. For wrap_s, 4 gives 0x8370, while 5 and -1 both give -1 and leave the texture as it
    // was.
    const long long code = sax.getCurrentAttribute(name).num();
    return code >= 0 && code < static_cast<long long>(N) ? table[code] : -1;
}

/// Writes the code of value unless it is the default or outside the table.
template <std::size_t N>
void kylWriteTextureCode(kyXmlSax& sax, const char* name, const unsigned int (&table)[N], unsigned int value,
                         unsigned int defaultValue)
{
    if (value == defaultValue)
        return;
    // Each value occurs once in its table, so at most one attribute is written; 0x2703 in
    // min_filter gives 5.
    for (unsigned int code = 0; code < N; ++code)
        if (table[code] == value)
            sax.writeAttribute(name, kyKYLWriter::number(code));
}

} // namespace

kyParseResult kyTexture_kyl::read(kyXmlSax& sax, kyRefPointer<kyReference>& object)
{
    kyKYLReader* reader = kyKYLReader::cast(sax);
    if (!reader)
        return KY_PARSE_NO_MATCH;
    if (!takeReference(*reader, sax, "kyTexture", object))
        return KY_PARSE_ERROR;
    kyTexture* texture = hold<kyTexture>(object);
    if (!registerId(*reader, sax, texture))
        return KY_PARSE_ERROR;
    if (sax.hasCurrentAttribute("type")) {
        const kyString type = sax.getCurrentAttribute("type");
        if (type == "1D")
            texture->setTextureType(kylTexture1D);
        else if (type == "2D")
            texture->setTextureType(kylTexture2D);
        else if (type == "3D")
            texture->setTextureType(kylTexture3D);
    }
    // An absent attribute changes nothing, so a texture found by "ref" keeps the setting it
    // already has.
    if (sax.hasCurrentAttribute("mipmap"))
        texture->useMipMaps(yesNo(sax, "mipmap"));
    if (const long long filter = kylTextureCode(sax, "mag_filter", kylMagFilters); filter >= 0)
        texture->setMagFilter(static_cast<kyTextureMagFilter>(filter));
    if (const long long filter = kylTextureCode(sax, "min_filter", kylMinFilters); filter >= 0)
        texture->setMinFilter(static_cast<kyTextureMinFilter>(filter));
    if (const long long wrap = kylTextureCode(sax, "wrap_r", kylWraps); wrap >= 0)
        texture->setWrapR(static_cast<kyTextureWrapMode>(wrap));
    if (const long long wrap = kylTextureCode(sax, "wrap_s", kylWraps); wrap >= 0)
        texture->setWrapS(static_cast<kyTextureWrapMode>(wrap));
    if (const long long wrap = kylTextureCode(sax, "wrap_t", kylWraps); wrap >= 0)
        texture->setWrapT(static_cast<kyTextureWrapMode>(wrap));
    kyState* state = ownerState(*reader, sax);
    const unsigned int unit = number(sax, "unit");
    if (!state) {
        reader->setError("Missing state in kyTexture");
        return KY_PARSE_ERROR;
    }
    // unit is unsigned, so this one upper bound covers the range; it has to be tested before
    // setTexture uses the unit.
    if (unit >= MAX_TEXTURE_UNITS) {
        reader->setError("Texture unit %d out of range in kyTexture", static_cast<int>(unit));
        return KY_PARSE_ERROR;
    }
    state->setTexture(texture, unit);
    return KY_PARSE_NO_MATCH;
}

void kyTexture_kyl::write(kyXmlSax& sax, const kyReference* object)
{
    kyKYLWriter* writer = kyKYLWriter::cast(sax);
    kyTexture* texture = as<kyTexture>(object);
    if (!writer || !texture)
        return;
    // One number serves as the element's id and as the "texture" attribute of its images, which
    // ties the images to this texture.
    const kyString link = kyKYLWriter::number(writer->getLinkNumber(texture));
    sax.writeAttribute("id", link);
    if (texture->getTextureType() == kylTexture1D)
        sax.writeAttribute("type", "1D");
    else if (texture->getTextureType() == kylTexture3D)
        sax.writeAttribute("type", "3D");
    if (texture->useMipMaps())
        sax.writeAttribute("mipmap", "yes");
    // The defaults passed here must equal those of a newly made texture, because an omitted
    // attribute leaves that texture's own value in place on reading.
    kylWriteTextureCode(sax, "mag_filter", kylMagFilters, texture->getMagFilter(), kylLinear);
    kylWriteTextureCode(sax, "min_filter", kylMinFilters, texture->getMinFilter(), kylLinear);
    kylWriteTextureCode(sax, "wrap_r", kylWraps, texture->getWrapR(), kylClampToEdge);
    kylWriteTextureCode(sax, "wrap_s", kylWraps, texture->getWrapS(), kylClampToEdge);
    kylWriteTextureCode(sax, "wrap_t", kylWraps, texture->getWrapT(), kylClampToEdge);
    if (const kyImage* image = texture->getImage())
        writeShared(sax, image, {{"texture", link}});
    if (!texture->hasSubMipMaps()) {
        // Levels are numbered from 0 in list order; the main image above carries no "mipmap"
        // attribute, which tells the two apart.
        kyListIterator<kyImage> it(texture->getMipMaps());
        unsigned int level = 0;
        while (const kyImage* image = it.iterate())
            writeShared(sax, image, {{"texture", link}, {"mipmap", kyKYLWriter::number(level++)}});
    }
}
