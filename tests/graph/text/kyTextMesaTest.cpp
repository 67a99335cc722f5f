/*
 * Draws text through a Mesa context and compares the pixels read back with glyph bitmaps that
 * FreeType makes on its own. TextMesaOracle finds a font file through fontconfig and renders one
 * character at a time; the tests that use it take glyph offsets from the node's font, work out the
 * pixel a bitmap cell should land on and check the colour there. The last test has no oracle and
 * compares one drawn line with the next. Each test ends on a minimum count, so that a loop that
 * compared nothing cannot pass.
 */
#include "kyContext.h"
#include "kyFont.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyText.h"
#include "kyTransform.h"

#include "select/kySelectMesaFixture.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

/// FreeType's rendering of a character from the file fontconfig names for family.
class TextMesaOracle
{
public:
    TextMesaOracle(const char* family, int size, bool smooth) : m_smooth(smooth)
    {
        FcInit();
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcChar8* file = nullptr;
        // The string returned belongs to the match pattern, so it is copied into m_path before
        // that pattern is destroyed.
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
            m_path = reinterpret_cast<const char*>(file);
        if (match)
            FcPatternDestroy(match);
        FcPatternDestroy(pattern);
        FT_Init_FreeType(&m_library);
        // A face is opened just when a path was found, and sized just when it opened. A width of 0
        // tells FreeType to use the height for both. ok() must be true before load() is called.
        m_ok = !m_path.empty() && FT_New_Face(m_library, m_path.c_str(), 0, &m_face) == 0 &&
               FT_Set_Pixel_Sizes(m_face, 0, static_cast<FT_UInt>(size)) == 0;
    }
    ~TextMesaOracle()
    {
        if (m_face)
            FT_Done_Face(m_face);
        FT_Done_FreeType(m_library);
    }
    bool ok() const { return m_ok; }
    /// The glyph's bitmap; coverage(c, r) with r = 0 the top row.
    const FT_Bitmap& load(unsigned int code)
    {
        // The mono target picks hinting for one-bit output, FT_LOAD_MONOCHROME the one-bit
        // renderer. The bitmap lives in the face's glyph slot and is overwritten by the next load.
        FT_Load_Char(m_face, code, FT_LOAD_RENDER | (m_smooth ? 0 : FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME));
        return m_face->glyph->bitmap;
    }
    int coverage(int c, int r) const
    {
        const FT_Bitmap& b = m_face->glyph->bitmap;
        const unsigned char* row = b.buffer + b.pitch * r;
        // A one-bit bitmap packs eight pixels to a byte, leftmost in the highest bit: column 10 is
        // in byte 1, shifted down by 5. Multiplying by 255 gives both modes the same 0 to 255
        // scale.
        return m_smooth ? row[c] : ((row[c >> 3] >> (7 - (c & 7))) & 1) * 255;
    }

private:
    bool m_smooth;
    bool m_ok = false;
    std::string m_path;
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

class kyTextMesa : public kySelectTest::MesaFixture
{
protected:
    kyTextMesa() : MesaFixture(64, 0) {}
    void SetUp() override
    {
        kyFont::clearFontDictionary();
        MesaFixture::SetUp();
    }
    void TearDown() override
    {
        MesaFixture::TearDown();
        kyFont::clearFontDictionary();
    }
};

TEST_F(kyTextMesa, ScreenFixedTextShowsFreeTypeCoverageAtItsPixels)
{
    TextMesaOracle oracle("DejaVu Sans", 24, true);
    ASSERT_TRUE(oracle.ok());
    kyFont* font = kyFont::getFont(kyFontInfo(kyString("DejaVu Sans"), 256, 24, 0, 0, 0, 0, 0, 1));
    kyRefPointer<kyText> text(new kyText(kyString("caption")));
    text->setFont(font);
    text->setText(kyString("Ag"));
    const int penX = 6, penY = 30;
    text->set2DPosition(penX, penY, kyVec3_<float>(-1, -1, 0));
    m_scene->addNode(text.get());
    frame();

    int compared = 0;
    int x = penX;
    for (const unsigned int code : {unsigned('A'), unsigned('g')}) {
        const FT_Bitmap& b = oracle.load(code);
        const kyGlyphInfo& g = font->getGlyphs().get(code);
        const int left = x + static_cast<int>(g.offsetX);
        const int top = penY - static_cast<int>(g.offsetY); // the row above the glyph's top row
        for (int r = 0; r < static_cast<int>(b.rows); ++r)
            for (int c = 0; c < static_cast<int>(b.width); ++c) {
                // Bitmap rows run downwards and window rows upwards: with top at 50, row 0 is at y
                // 49 and row 5 at 44.
                const int px = left + c, py = top - 1 - r;
                if (px < 0 || py < 0 || px >= m_size || py >= m_size)
                    continue;
                EXPECT_NEAR(at(px, py, 0), oracle.coverage(c, r), 2) << char(code) << " " << c << "," << r;
                ++compared;
            }
        x += static_cast<int>(g.stepX);
    }
    EXPECT_GT(compared, 300);
}

TEST_F(kyTextMesa, TheMaskOutlineSurroundsTheGlyph)
{
    TextMesaOracle oracle("DejaVu Sans Mono", 11, false);
    ASSERT_TRUE(oracle.ok());
    kyRefPointer<kyText> text(new kyText(kyString("outlined")));
    // No font is set, so the node draws with its default one; the oracle's family and size have to
    // lead to the same face.
    text->setText(kyString("I"));
    text->useMaskColor(true);
    text->setMaskColor(kyVec4_<float>(0, 0, 1, 1));
    const int penX = 20, penY = 30;
    text->set2DPosition(penX, penY, kyVec3_<float>(-1, -1, 0));
    m_scene->addNode(text.get());
    frame();

    const FT_Bitmap& b = oracle.load('I');
    const kyGlyphInfo& g = text->getFont()->getGlyphs().get('I');
    const int left = penX + static_cast<int>(g.offsetX), top = penY - static_cast<int>(g.offsetY);
    const int rows = static_cast<int>(b.rows), width = static_cast<int>(b.width);
    // The range tests come first, so a cell outside the bitmap counts as uncovered and coverage()
    // is not asked about it.
    const auto covered = [&](int c, int r) {
        return c >= 0 && r >= 0 && c < width && r < rows && oracle.coverage(c, r) != 0;
    };
    int outline = 0;
    // Goes one cell beyond the bitmap on each side, because the outline reaches a pixel past the
    // glyph's box.
    for (int r = -1; r <= rows; ++r)
        for (int c = -1; c <= width; ++c) {
            const int px = left + c, py = top - 1 - r;
            if (covered(c, r)) {
                EXPECT_EQ(at(px, py, 0), 255) << c << "," << r; // the glyph over its copies
                continue;
            }
            // Neighbours are taken along the axes, since the outline is made of copies shifted
            // left, right, up and down. A cell that touches the glyph just by a corner must stay
            // black.
            const bool next = covered(c - 1, r) || covered(c + 1, r) || covered(c, r - 1) || covered(c, r + 1);
            EXPECT_EQ(at(px, py, 2), next ? 255 : 0) << c << "," << r;
            EXPECT_EQ(at(px, py, 0), 0) << c << "," << r;
            outline += next ? 1 : 0;
        }
    EXPECT_GT(outline, 10);
}

TEST_F(kyTextMesa, WorldTextLandsWhereItsAnchorProjects)
{
    TextMesaOracle oracle("DejaVu Sans Mono", 11, false);
    ASSERT_TRUE(oracle.ok());
    kyRefPointer<kyTransform> place(new kyTransform("place"));
    place->setTranslation(0, 0, -10);
    kyRefPointer<kyText> text(new kyText(kyString("world")));
    text->useScreenFixFont(false);
    text->useOverlay(false);
    text->setText(kyString("H"));
    const kyVec3_<float> anchor(-4, 5, 0);
    text->setAnchor(anchor);
    place->addNode(text.get());
    m_scene->addNode(place.get());
    frame();

    // Glyph pixels are model units, one unit behind the pen's plane; the
    // camera's 90-degree view maps x / -z to the picture's [-1, 1].
    const FT_Bitmap& b = oracle.load('H');
    const kyGlyphInfo& g = text->getFont()->getGlyphs().get('H');
    int lit = 0;
    for (int r = 0; r < static_cast<int>(b.rows); ++r)
        for (int c = 0; c < static_cast<int>(b.width); ++c) {
            // The half units aim at the centre of a glyph pixel. With mx = -3.5, -3.5 / 11 + 1 is
            // 0.682, times 32 is 21.8, so column 21 is sampled. A model unit covers about 2.9
            // picture pixels at this depth, which keeps the sample clear of neighbouring glyph
            // pixels.
            const float mx = anchor.x + g.offsetX + c + 0.5f, my = anchor.y - g.offsetY - r - 0.5f;
            const float depth = 10.0f + 1.0f;
            const int px = static_cast<int>(std::floor((mx / depth + 1.0f) * 32.0f));
            const int py = static_cast<int>(std::floor((my / depth + 1.0f) * 32.0f));
            ASSERT_TRUE(px >= 0 && py >= 0 && px < m_size && py < m_size);
            EXPECT_EQ(at(px, py, 0) > 128, oracle.coverage(c, r) != 0) << c << "," << r;
            lit += oracle.coverage(c, r) != 0 ? 1 : 0;
        }
    EXPECT_GT(lit, 10);
}

TEST_F(kyTextMesa, DefaultTextPlacesItsSecondLineOneRowLower)
{
    kyContext* context = m_renderer->getContext();
    typedef kyGraphicsAbstractionLayer GL;
    GL::imp_kyViewport(0, 0, m_size, m_size);
    GL::imp_kyClearColor(0, 0, 0, 1);
    GL::imp_kyClear(0x4100);
    GL::imp_kyMatrixMode(0x1701);
    GL::imp_kyLoadIdentity();
    // One unit is one pixel with y upwards, so the pen position passed below can be read as a
    // pixel.
    GL::imp_kyOrtho(0, m_size, 0, m_size, -1, 1);
    GL::imp_kyMatrixMode(0x1700);
    GL::imp_kyLoadIdentity();
    GL::imp_kyDisable(0x0B71);
    GL::imp_kyDisable(0x0B50);
    GL::imp_kyEnable(0x0BC0);
    GL::imp_kyAlphaFunc(0x0204, 0.0f);
    // The comparison below spans the full width, so the second line must light the same pixels as
    // the first, although it has an extra byte after its E.
    kyFont::displayDefaultText(context, "E\nE\xC9", kyVec3_<float>(10, 52, 0), 1.0f);
    GL::imp_kyDisable(0x0BC0);
    const std::vector<unsigned char> image = m_surface.read();
    const float row = kyFont::getFont()->getRowHeight();

    // Lines hang from the pen: the first fills the rows just below 52. Its
    // lit pixels, moved down one row height, are those of the second line.
    int lit = 0;
    for (int y = 0; y < m_size; ++y)
        for (int x = 0; x < m_size; ++x) {
            const bool on = image[(y * m_size + x) * 4] > 128;
            const int below = y - static_cast<int>(row);
            // With a row height of 13 this takes y from 39 to 51 and compares it with 26 to 38.
            if (y >= 52 - static_cast<int>(row) && y < 52) {
                ASSERT_GE(below, 0);
                EXPECT_EQ(image[(below * m_size + x) * 4] > 128, on) << x << "," << y;
                lit += on ? 1 : 0;
            }
        }
    EXPECT_GT(lit, 10);
}

} // namespace
