/*
 * Rasterises a font description into one RGBA atlas and a glyph table, and answers size and step
 * queries from that table. The constructor fixes the name, then rasterise opens a platform face,
 * replaces parts of m_info with the realised metrics, lays out the grid, copies each bitmap into
 * its cell and hands the image to makeTexture. Texture size, glyph table and base offset belong
 * together, because renderChar divides glyph positions by the stored size to get texture
 * coordinates. Reference counting goes through a lock held per font.
 */
#include "kyFont.h"

#include "kyImage.h"
#include "kyMath.h"
#include "kyMessage.h"
#include "kyTexture.h"

#include "implementation/kyTextureConstants.h"
#include "platform/kyPlatformFont.h"

#include <cmath>
#include <cstdio>

KY_DEFINE_TYPE(kyFont, kyObject);

namespace {

constexpr unsigned int KY_GL_NEAREST_FONT = 0x2600;
/// The largest atlas side rasterised (the texture size graphics drivers commonly allow).
constexpr double KY_FONT_MAX_ATLAS_SIDE = 16384.0;
constexpr unsigned int KY_GL_LINEAR_MIPMAP_LINEAR_FONT = 0x2703;

// Builds the name from face, size and style flags: arial, 24, bold gives "arial-24-B-*-*". The
// face is cut at 100 characters, so the longest result still fits the 160-byte buffer; faces that
// differ only after that share a name.
kyString fontAtlasName(const kyFontInfo& info)
{
    char name[160];
    std::snprintf(name, sizeof(name), "%.100s-%d-%c-%c-%c", info.face.getString(), info.size, info.bold ? 'B' : '*',
                  info.italic ? 'I' : '*', info.underline ? 'U' : '*');
    return kyString(name);
}

/// Writes one covered pixel (white, coverage in alpha) into the RGBA array.
inline void fontPutCoverage(unsigned char* pixel, unsigned char coverage)
{
    // Zero coverage leaves the pixel untouched, so the background is whatever the array held
    // beforehand.
    if (coverage) {
        pixel[0] = pixel[1] = pixel[2] = 255;
        pixel[3] = coverage;
    }
}

} // namespace

// The name is taken from the requested info before rasterise overwrites the face in m_info, so the
// two may differ afterwards.
kyFont::kyFont(const kyFontInfo& info, bool rasterise)
    : kyObject(), kyNameInterface(fontAtlasName(info)), m_texture(), m_glyphs(), m_info(info), m_textureWidth(0),
      m_textureHeight(0), m_baseOffset(0.0f), m_refLock(true)
{
    if (rasterise)
        this->rasterise();
}

kyFont::kyFont(const kyFont& other)
    : kyObject(other), kyNameInterface(other), m_texture(), m_glyphs(other.m_glyphs), m_info(other.m_info),
      m_textureWidth(other.m_textureWidth), m_textureHeight(other.m_textureHeight), m_baseOffset(other.m_baseOffset),
      m_refLock(true)
{
    kyTexture* texture = other.m_texture.get();
    if (texture && texture->useDeepCopy())
        m_texture = static_cast<kyTexture*>(texture->clone());
    else
        m_texture = texture;
}

kyFont::~kyFont() = default;

kyReference* kyFont::clone() const
{
    return new kyFont(*this);
}

bool kyFont::useDeepCopy() const
{
    return (m_copyMode & 0x80) == 0;
}

// This and the four methods below pass the same m_refLock, so counting and the delete check
// exclude each other across threads.
void kyFont::ref()
{
    lockedRef(m_refLock);
}

void kyFont::unref()
{
    lockedUnref(m_refLock);
}

unsigned int kyFont::unrefNoDelete()
{
    return lockedUnrefNoDelete(m_refLock);
}

bool kyFont::checkDelete()
{
    return lockedCheckDelete(m_refLock);
}

unsigned int kyFont::getRef() const
{
    return lockedGetRef(m_refLock);
}

kyVec2_<float> kyFont::getSize(unsigned short c) const
{
    if (c >= m_glyphs.getSize())
        return kyVec2_<float>(0.0f, 0.0f);
    const kyGlyphInfo& g = m_glyphs.get(c);
    return kyVec2_<float>(g.width, g.height);
}

// A code beyond the table gives a zero step, so a text loop stays where it is: displayDefaultText
// widens byte 0x80 to 0xFF80, far past a 256-entry table.
kyVec2_<float> kyFont::getStep(unsigned short c) const
{
    if (c >= m_glyphs.getSize())
        return kyVec2_<float>(0.0f, 0.0f);
    const kyGlyphInfo& g = m_glyphs.get(c);
    return kyVec2_<float>(g.stepX, g.stepY);
}

// The stored atlas width and height are not updated. renderChar keeps dividing by them, so a
// replacement texture must keep the same proportional glyph layout.
void kyFont::setFontTexture(kyTexture* texture)
{
    m_texture = texture;
}

void kyFont::disposeImageData()
{
    if (!m_texture)
        return;
    m_texture->compressImageOnGPU(true);
    m_texture->disposeImage(true);
}

void kyFont::makeTexture(kyImage* image)
{
    kyTexture* texture = new kyTexture;
    texture->useMipMaps(true);
    texture->setMinFilter(m_info.smooth ? KY_GL_LINEAR_MIPMAP_LINEAR_FONT : KY_GL_NEAREST_FONT);
    texture->setMagFilter(m_info.smooth ? KY_GL_LINEAR : KY_GL_NEAREST_FONT);
    texture->setImage(image, false);
    m_texture = texture;
}

// The atlas: a grid of cells, maximum advance wide and line height high,
// columns = ceil(sqrt(characters)); each glyph bottom row first at the
// bottom of its cell, clipped to the cell.
void kyFont::rasterise()
{
    // Cleared first because the early returns below leave them at zero, and renderChar then queues
    // nothing instead of dividing by zero.
    m_textureWidth = m_textureHeight = 0;
    m_glyphs.setSize(m_info.characters);
    kyPlatformFontFace* face = kyPlatformFontOpen(m_info.face.getString(), m_info.size, m_info.bold != 0,
                                                  m_info.italic != 0, m_info.smooth != 0);
    if (!face)
        return;
    kyPlatformFontMetrics metrics;
    kyPlatformFontGetMetrics(face, metrics);
    m_info.width = metrics.averageWidth;
    m_info.rowHeight = metrics.height;
    m_baseOffset = static_cast<float>(metrics.ascent);
    // getFont compares this realised description with the requested one and enters the font under
    // both when they differ.
    m_info.face = kyString(metrics.face);

    const unsigned int characters = m_info.characters;
    const int cellWidth = metrics.maxWidth > 0 ? metrics.maxWidth : 1;
    const int cellHeight = metrics.height > 0 ? metrics.height : 1;
    if (characters == 0) {
        kyPlatformFontClose(face);
        return;
    }
    // Adding just under 1 before truncation rounds up: 200 characters give 14.14, so 15 columns,
    // then 200 / 15 = 13.33, so 14 rows. A perfect square stays exact: 256 gives 16 by 16.
    const unsigned int columns = static_cast<unsigned int>(std::sqrt(static_cast<double>(characters)) + 0.999999);
    const unsigned int rows = static_cast<unsigned int>(
        static_cast<double>(static_cast<float>(characters) / static_cast<float>(columns)) + 0.9999999);
    // Computed in double so that a huge description cannot wrap an integer before the limit test
    // sees it; the cast to unsigned follows that test.
    const double atlasWidth = kyGetUpperPowerOfTwo(static_cast<double>(columns) * cellWidth);
    const double atlasHeight = kyGetUpperPowerOfTwo(static_cast<double>(rows) * cellHeight);
    if (atlasWidth > KY_FONT_MAX_ATLAS_SIDE || atlasHeight > KY_FONT_MAX_ATLAS_SIDE) {
        // A description read from a stream may ask for any size and count.
        kyMessage::message(KY_MESSAGE_WARNING, "Font %s not rasterised: an atlas of %.0f x %.0f pixels is too large",
                           getName(), atlasWidth, atlasHeight);
        // Once opened, the face must be closed on each way out of this method.
        kyPlatformFontClose(face);
        return;
    }
    m_textureWidth = static_cast<unsigned int>(atlasWidth);
    m_textureHeight = static_cast<unsigned int>(atlasHeight);

    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8, kyString()));
    image->setSize(m_textureWidth, m_textureHeight, 1);
    image->createArray(true);
    unsigned char* pixels = reinterpret_cast<unsigned char*>(image->getArray().getData());
    const unsigned int rowBytes = image->getRowSize(m_textureWidth);

    for (unsigned int g = 0; g < characters; ++g) {
        const unsigned int cellX = (g % columns) * static_cast<unsigned int>(cellWidth);
        const unsigned int cellY = (g / columns) * static_cast<unsigned int>(cellHeight);
        kyPlatformFontGlyph glyph;
        if (!kyPlatformFontGetGlyph(face, g, glyph)) {
            // The glyph keeps its cell position but has no area, and its cell gets no underline
            // either.
            m_glyphs[g] = kyGlyphInfo(0, 0, static_cast<float>(cellX), static_cast<float>(cellY));
            continue;
        }
        const int width = glyph.width < cellWidth ? glyph.width : cellWidth;
        const int height = glyph.rows < cellHeight ? glyph.rows : cellHeight;
        // The last value is the distance from the line's top down to the glyph's top: ascent 19
        // and top 14 give 5, which renderChar subtracts from the pen's y.
        m_glyphs[g] = kyGlyphInfo(static_cast<float>(width), static_cast<float>(height), static_cast<float>(cellX),
                                  static_cast<float>(cellY), static_cast<float>(glyph.advanceX),
                                  static_cast<float>(glyph.advanceY), static_cast<float>(glyph.left),
                                  m_baseOffset - static_cast<float>(glyph.top));
        if ((height > 1 || width > 1) && glyph.bits) {
            // Row i of the cell (0 at the bottom) takes bitmap row height - 1 - i.
            for (int i = 0; i < height; ++i) {
                // Counting from the bitmap's last row means clipping loses the top: with 20 rows
                // in an 18-high cell, i = 0 reads row 19 and i = 17 reads row 2.
                const unsigned char* source = glyph.bits + static_cast<long>(glyph.pitch) * (glyph.rows - 1 - i);
                unsigned char* target = pixels + static_cast<std::size_t>(cellY + i) * rowBytes + cellX * 4u;
                for (int x = 0; x < width; ++x) {
                    // Mono bitmaps hold eight pixels a byte, leftmost in the high bit: x = 10
                    // tests mask 0x20 of byte 1.
                    const unsigned char coverage =
                        glyph.mono ? ((source[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0) : source[x];
                    fontPutCoverage(target + x * 4, coverage);
                }
            }
        }
        if (m_info.underline) {
            // Thickness grows with glyph height: height 24 gives two rows, and with descent 6 they
            // are rows 4 and 3 from the cell's bottom. Rows outside the cell are skipped, as they
            // would land in a neighbouring cell or outside the array.
            for (int k = 0; k < height / 20 + 1; ++k) {
                const int row = metrics.descent - 2 - k;
                if (row < 0 || row >= cellHeight)
                    continue;
                unsigned char* target = pixels + static_cast<std::size_t>(cellY + row) * rowBytes + cellX * 4u;
                for (int x = 0; x < width; ++x)
                    target[x * 4] = target[x * 4 + 1] = target[x * 4 + 2] = target[x * 4 + 3] = 255;
            }
        }
    }
    kyPlatformFontClose(face);
    makeTexture(image.get());
}
