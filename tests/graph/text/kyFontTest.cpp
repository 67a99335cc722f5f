/*
 * Checks font building against FreeType itself, then the equality rule of descriptions and the
 * process-wide font dictionary. The atlas helper asks fontconfig for the file behind a family,
 * renders single glyphs with FreeType and compares metrics and pixels with the cells of the font's
 * texture. Dictionary tests go through getFont, setFont and clearFontDictionary: a looking-up call
 * on an empty dictionary installs eight built-in fonts, and fonts made on request are entered
 * beside them. Since the whole process shares that dictionary, those tests run in a fixture that
 * empties it on both sides. Other cases cover character codes, size limits, underlining and
 * copies.
 */
#include "kyFont.h"
#include "kyImage.h"
#include "kyTexture.h"

#include "kyMessageCapture.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The file fontconfig names for a family, as the test's own oracle.
std::string fontTestFileOf(const char* family)
{
    FcInit();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    // Both substitutions have to run before FcFontMatch, which expects a pattern already completed
    // with the configuration's rules and the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string path;
    FcChar8* file = nullptr;
    // The file name belongs to the match pattern, so it is copied into path before the pattern is
    // destroyed. Without a match path stays empty, which the caller asserts against.
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<const char*>(file);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return path;
}

int fontTestPixels(FT_Pos v)
{
    // FreeType gives 26.6 fixed point, 64 units to the pixel. Adding 32 rounds to the nearest:
    // 1760 (27.5 pixels) becomes 1792 >> 6 = 28.
    return static_cast<int>((v + 32) >> 6);
}

/// Checks every glyph of the table against FreeType rendering the same file
/// at the same pixel size: the glyph entry and the cell's pixels, bottom row first.
void expectAtlasMatchesFreeType(const char* family, int size, bool smooth, const std::vector<unsigned int>& codes)
{
    kyRefPointer<kyFont> font(new kyFont(kyFontInfo(kyString(family), 256, size, 0, 0, 0, 0, 0, smooth ? 1 : 0)));
    const std::string path = fontTestFileOf(family);
    ASSERT_FALSE(path.empty());
    FT_Library library;
    FT_Face face;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)), 0);
    const FT_Size_Metrics& m = face->size->metrics;
    const int cellWidth = fontTestPixels(m.max_advance), cellHeight = fontTestPixels(m.height);
    const int ascent = fontTestPixels(m.ascender);

    EXPECT_EQ(font->getFontInfo().rowHeight, cellHeight);
    EXPECT_EQ(font->getBaseOffset(), static_cast<float>(ascent));
    std::string family_lower = face->family_name;
    for (char& c : family_lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_STREQ(font->getFontInfo().face.getString(), family_lower.c_str());
    // 256 characters: a 16 x 16 grid of cells, each side a power of two.
    unsigned int width = 1, height = 1;
    // Rounds up to a power of two: cells 13 wide need 16 * 13 = 208, so width becomes 256.
    while (width < 16u * cellWidth)
        width *= 2;
    while (height < 16u * cellHeight)
        height *= 2;
    EXPECT_EQ(font->getTextureWidth(), width);
    EXPECT_EQ(font->getTextureHeight(), height);
    ASSERT_NE(font->getFontTexture(), nullptr);
    kyImage* image = font->getFontTexture()->getImage();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->getWidth(), width);
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(image->getArray().getData());
    EXPECT_EQ(font->getFontTexture()->getMinFilter(), smooth ? 0x2703u : 0x2600u);

    // Codes go to FreeType as Unicode values, so the lists passed in must avoid codes that the
    // font maps to another character through its Windows table, such as 0x80.
    for (unsigned int code : codes) {
        SCOPED_TRACE(testing::Message() << family << " code " << code);
        // Each load overwrites the face's one glyph slot, so the bitmap and metrics used below are
        // valid for this round only.
        ASSERT_EQ(FT_Load_Char(face, code, FT_LOAD_RENDER | (smooth ? 0 : FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)), 0);
        const FT_Bitmap& b = face->glyph->bitmap;
        const int w = std::min<int>(static_cast<int>(b.width), cellWidth);
        const int rows = std::min<int>(static_cast<int>(b.rows), cellHeight);
        // Sixteen cells to a row: code 65 falls in column 65 % 16 = 1 and row 65 / 16 = 4.
        const unsigned int cellX = (code % 16) * cellWidth, cellY = (code / 16) * cellHeight;
        // The last value is the gap from the top of the line to the glyph's first row: the ascent
        // less the bitmap's height above the base line.
        const kyGlyphInfo expected(static_cast<float>(w), static_cast<float>(rows), static_cast<float>(cellX),
                                   static_cast<float>(cellY), static_cast<float>(fontTestPixels(face->glyph->advance.x)),
                                   0.0f, static_cast<float>(face->glyph->bitmap_left),
                                   static_cast<float>(ascent - face->glyph->bitmap_top));
        const kyGlyphInfo& got = font->getGlyphs().get(code);
        EXPECT_EQ(got, expected) << got.width << " " << got.height << " " << got.x << " " << got.y << " "
                                 << got.stepX << " " << got.offsetX << " " << got.offsetY;
        // Walks the whole cell and not just the glyph, so pixels beside or above it must be 0 too.
        for (int i = 0; i < cellHeight; ++i) {
            for (int x = 0; x < cellWidth; ++x) {
                int coverage = 0;
                // A bitmap no larger than one pixel is expected to leave its cell blank.
                if (i < rows && x < w && (rows > 1 || w > 1)) {
                    // The atlas has its bottom row first and the bitmap its top row first, so row
                    // i is taken from the other end: with 17 rows, i = 0 reads row 16.
                    const unsigned char* row = b.buffer + b.pitch * (static_cast<int>(b.rows) - 1 - i);
                    // One-bit bitmaps pack eight pixels to a byte, highest bit first: x = 10 is
                    // byte 1, bit 7 - 2 = 5. The bit is widened to 0 or 255.
                    coverage = smooth ? row[x] : ((row[x >> 3] >> (7 - (x & 7))) & 1) * 255;
                }
                const unsigned char* p = pixels + ((cellY + i) * width + cellX + x) * 4;
                // Colour is full white wherever there is any coverage; the shading is carried by
                // alpha alone.
                const unsigned char white = coverage ? 255 : 0;
                ASSERT_EQ(p[3], coverage) << "row " << i << " column " << x;
                ASSERT_EQ(p[0], white);
            }
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(kyFont, SmoothAtlasEqualsFreeTypeCoverage)
{
    expectAtlasMatchesFreeType("DejaVu Sans", 24, true, {32, 33, 65, 103, 106, 119, 126, 0xE9, 0xFF});
}

TEST(kyFont, OneBitAtlasEqualsFreeTypeBitmap)
{
    expectAtlasMatchesFreeType("DejaVu Sans Mono", 11, false, {32, 48, 65, 71, 103, 121, 126});
}

TEST(kyFont, CodesOfTheWindowsTableTakeTheirGlyphs)
{
    // 0x80 is the euro sign in stored 8-bit text: its glyph is U+20AC's.
    kyRefPointer<kyFont> font(new kyFont(kyFontInfo(kyString("DejaVu Sans"), 256, 24, 0, 0, 0, 0, 0, 1)));
    // A count of 0x20AD makes 0x20AC the last index. Step and width are compared but not the
    // position, since the two atlases have different grids.
    kyRefPointer<kyFont> wide(new kyFont(kyFontInfo(kyString("DejaVu Sans"), 0x20AD, 24, 0, 0, 0, 0, 0, 1)));
    EXPECT_GT(font->getGlyphs().get(0x80).width, 1.0f);
    EXPECT_EQ(font->getGlyphs().get(0x80).stepX, wide->getGlyphs().get(0x20AC).stepX);
    EXPECT_EQ(font->getGlyphs().get(0x80).width, wide->getGlyphs().get(0x20AC).width);
}

TEST(kyFont, NoCharactersGiveAnEmptyTableAndNoTexture)
{
    kyRefPointer<kyFont> font(new kyFont(kyFontInfo(kyString("DejaVu Sans"), 0, 24)));
    EXPECT_EQ(font->getCharacterCount(), 0);
    EXPECT_EQ(font->getTextureWidth(), 0u);
    EXPECT_EQ(font->getTextureHeight(), 0u);
    EXPECT_EQ(font->getSize(0), kyVec2_<float>(0, 0));
    EXPECT_EQ(font->getStep(65), kyVec2_<float>(0, 0));
}

TEST(kyFont, AnAtlasBeyondTheTextureLimitIsNotRasterised)
{
    // A description read from a stream: 256 characters of 4000 pixels.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    // Sixteen rows of cells about 4000 pixels high would come to some 64000 pixels. The capture
    // has to exist first, because the constructor is what emits the warning.
    kyRefPointer<kyFont> font(new kyFont(kyFontInfo(kyString("DejaVu Sans"), 256, 4000)));
    EXPECT_EQ(font->getFontTexture(), nullptr);
    EXPECT_EQ(font->getTextureWidth(), 0u);
    EXPECT_EQ(font->getCharacterCount(), 256);
    EXPECT_EQ(font->getGlyphs().get(65), kyGlyphInfo());
    ASSERT_EQ(capture.linesWith("not rasterised").size(), 1u) << capture.text();
    EXPECT_EQ(capture.linesWith("not rasterised")[0].rfind("Font DejaVu Sans-4000-*-*-* not rasterised: an atlas of ", 0), 0u);
}

TEST(kyFont, UnderlinedGlyphsCarryOpaqueRows)
{
    const kyFontInfo plainInfo(kyString("DejaVu Sans"), 128, 24, 0, 0, 0, 0, 0, 1);
    // Only the flag differs, so both atlases share one layout and the same coordinates can be used
    // in either texture.
    kyFontInfo underlinedInfo = plainInfo;
    underlinedInfo.underline = 1;
    kyRefPointer<kyFont> plain(new kyFont(plainInfo));
    kyRefPointer<kyFont> underlined(new kyFont(underlinedInfo));
    EXPECT_STREQ(underlined->getName().getString(), "DejaVu Sans-24-*-*-U");
    const kyGlyphInfo& g = underlined->getGlyphs().get('x');
    // A glyph without width would make every row count as full below.
    ASSERT_GT(g.width, 1.0f);
    const unsigned int width = underlined->getTextureWidth();
    const auto alpha = [width](kyFont* f, unsigned int x, unsigned int y) {
        return reinterpret_cast<const unsigned char*>(f->getFontTexture()->getImage()->getArray().getData())[(y * width + x) * 4 + 3];
    };
    // 'x' sits on the base line: the rows below it are empty in the plain
    // font; in the underlined one height / 20 + 1 rows end descent - 2 above
    // the cell's bottom, across the glyph's width.
    int opaqueRows = 0;
    for (unsigned int y = 0; y < static_cast<unsigned int>(underlined->getFontInfo().rowHeight); ++y) {
        bool full = true;
        for (unsigned int x = 0; x < static_cast<unsigned int>(g.width); ++x)
            full = full && alpha(underlined.get(), static_cast<unsigned int>(g.x) + x, static_cast<unsigned int>(g.y) + y) == 255;
        // Counts a row if the underlined glyph is opaque from side to side while the plain one is
        // clear at its left column. Row 0 is the bottom of the cell.
        if (full && alpha(plain.get(), static_cast<unsigned int>(g.x), static_cast<unsigned int>(g.y) + y) == 0)
            ++opaqueRows;
    }
    EXPECT_EQ(opaqueRows, static_cast<int>(g.height) / 20 + 1);
}

struct FontInfoEqualCase
{
    const char* name;
    kyFontInfo a;
    kyFontInfo b;
    bool equal;
};

kyFontInfo fontTestRowHeight(kyFontInfo info, int rowHeight)
{
    info.rowHeight = rowHeight;
    return info;
}

// The width rule is not transitive: 8 equals 0 and 0 equals 11, yet 8 and 11 differ. Which entry a
// request of width 0 finds can therefore depend on the order of the entries.
TEST(kyFontInfo, EqualityHasAWidthWildcardAndIgnoresRowHeight)
{
    const kyString arial("arial");
    const FontInfoEqualCase cases[] = {
        {"width 0 matches any", kyFontInfo(arial, 256, 24, 0), kyFontInfo(arial, 256, 24, 11), true},
        {"any matches width 0", kyFontInfo(arial, 256, 24, 11), kyFontInfo(arial, 256, 24, 0), true},
        {"widths 8 and 11 differ", kyFontInfo(arial, 256, 24, 8), kyFontInfo(arial, 256, 24, 11), false},
        {"row height ignored", fontTestRowHeight(kyFontInfo(arial, 256, 24), 27), kyFontInfo(arial, 256, 24), true},
        {"size", kyFontInfo(arial, 256, 24), kyFontInfo(arial, 256, 11), false},
        {"characters", kyFontInfo(arial, 256, 24), kyFontInfo(arial, 128, 24), false},
        {"face", kyFontInfo(arial, 256, 24), kyFontInfo(kyString("courier"), 256, 24), false},
        {"italic", kyFontInfo(arial, 256, 24, 0, 1), kyFontInfo(arial, 256, 24), false},
        {"bold", kyFontInfo(arial, 256, 24, 0, 0, 1), kyFontInfo(arial, 256, 24), false},
        {"underline", kyFontInfo(arial, 256, 24, 0, 0, 0, 1), kyFontInfo(arial, 256, 24), false},
        {"strike-out", kyFontInfo(arial, 256, 24, 0, 0, 0, 0, 1), kyFontInfo(arial, 256, 24), false},
        {"smooth", kyFontInfo(arial, 256, 24, 0, 0, 0, 0, 0, 1), kyFontInfo(arial, 256, 24), false},
    };
    for (const FontInfoEqualCase& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        // Equal faces must hash alike even when other fields differ, as with sizes 24 and 11.
        // Hashing the width would break lookups through the wildcard.
        if (c.a.face == c.b.face) {
            EXPECT_EQ(c.a.hash(), c.b.hash()) << c.name;
        }
    }
    EXPECT_EQ(kyFontInfo().rowHeight, 11);
}

/// The dictionary is process-wide: each test starts and ends with it empty.
class kyFontDictionary : public ::testing::Test
{
protected:
    void SetUp() override { kyFont::clearFontDictionary(); }
    void TearDown() override { kyFont::clearFontDictionary(); }
};

TEST_F(kyFontDictionary, FirstLookupInstallsTheEightBuiltInFonts)
{
    kyFont* font = kyFont::getFont(kyFontInfo(kyString("arial"), 256, 24, 0, 0, 0, 0, 0, 1), true);
    EXPECT_EQ(kyFont::getFontDictionarySize(), 8u);
    EXPECT_STREQ(font->getName().getString(), "arial-24-*-*-*");
    EXPECT_STREQ(font->getFontInfo().face.getString(), "arial");
    // The request left width at 0, which matches the built-in entry of width 11.
    EXPECT_EQ(font->getFontInfo().width, 11);
    EXPECT_EQ(font->getCharacterCount(), 256);
    // The default description finds the first built-in font.
    kyFont* courier = kyFont::getFont();
    EXPECT_STREQ(courier->getName().getString(), "courier-11-*-*-*");
    EXPECT_FALSE(courier->getFontInfo().smooth);
    EXPECT_EQ(kyFont::getFont(), courier);
    const char* names[] = {"arial-24-*-*-U", "arial-24-B-*-*", "arial-24-*-I-*"};
    // The constructor takes italic before bold, while the name shows bold first: the second entry
    // sets the bold argument and yields the B right after the size.
    const kyFontInfo infos[] = {kyFontInfo(kyString("arial"), 256, 24, 0, 0, 0, 1, 0, 1),
                                kyFontInfo(kyString("arial"), 256, 24, 0, 0, 1, 0, 0, 1),
                                kyFontInfo(kyString("arial"), 256, 24, 0, 1, 0, 0, 0, 1)};
    for (unsigned int i = 0; i < 3; ++i)
        EXPECT_STREQ(kyFont::getFont(infos[i])->getName().getString(), names[i]);
    EXPECT_EQ(kyFont::getFontDictionarySize(), 8u);
}

TEST_F(kyFontDictionary, ASubstitutedFaceStandsUnderTwoKeysAndKeepsTheRequestedName)
{
    const kyFontInfo requested(kyString("no such face here"), 64, 13, 0, 0, 1, 0, 0, 1);
    kyFont* font = kyFont::getFont(requested, true);
    // Eight built-in fonts plus the new one under two keys, the face asked for and the face found.
    EXPECT_EQ(kyFont::getFontDictionarySize(), 10u);
    EXPECT_STREQ(font->getName().getString(), "no such face here-13-B-*-*");
    EXPECT_STRNE(font->getFontInfo().face.getString(), "no such face here");
    EXPECT_EQ(kyFont::getFont(requested, true), font);
    EXPECT_EQ(kyFont::getFont(font->getFontInfo(), true), font);
    EXPECT_EQ(kyFont::getFontDictionarySize(), 10u);
}

TEST_F(kyFontDictionary, LookUpFalseAlwaysMakesANewFont)
{
    const kyFontInfo info(kyString("DejaVu Sans Mono"), 32, 11);
    // With false the built-in set is not installed either, or the count below would be 12.
    kyFont* first = kyFont::getFont(info, false);
    kyFont* second = kyFont::getFont(info, false);
    EXPECT_NE(first, second);
    // Realised face "dejavu sans mono" differs from the request: two keys each.
    EXPECT_EQ(kyFont::getFontDictionarySize(), 4u);
    EXPECT_EQ(first->getFontInfo().characters, 32);
}

TEST_F(kyFontDictionary, SetFontReplacesTheFirstEqualEntry)
{
    const kyFontInfo info(kyString("courier"), 256, 11, 8);
    kyFont::getFont();
    kyRefPointer<kyFont> mine(new kyFont(info, false));
    // info equals the key of the built-in courier, so the count stays at eight and the default
    // lookup now returns mine.
    kyFont::setFont(info, mine.get());
    EXPECT_EQ(kyFont::getFontDictionarySize(), 8u);
    EXPECT_EQ(kyFont::getFont(), mine.get());
    // One reference is held by mine and one by the dictionary; clearing gives the second back.
    EXPECT_EQ(mine->getRef(), 2u);
    kyFont::clearFontDictionary();
    EXPECT_EQ(mine->getRef(), 1u);
    EXPECT_EQ(kyFont::getFontDictionarySize(), 0u);
    // The next looking-up call installs again.
    EXPECT_NE(kyFont::getFont(), mine.get());
    EXPECT_EQ(kyFont::getFontDictionarySize(), 8u);
}

TEST_F(kyFontDictionary, ThreadsThatLookUpFirstInstallOnce)
{
    std::vector<std::thread> threads;
    // Sized before any thread starts: each thread writes its own slot, so the vector needs no
    // lock.
    std::vector<kyFont*> found(6, nullptr);
    std::atomic<int> go{0};
    for (unsigned int i = 0; i < found.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            kyRefPointer<kyFont> font(kyFont::getFont());
            found[i] = font.get();
        });
    go = 1;
    // The joins make the writes to found visible to this thread before it compares them.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(kyFont::getFontDictionarySize(), 8u);
    for (kyFont* font : found)
        EXPECT_EQ(font, found[0]);
}

TEST(kyFont, CopiesShareOrCloneTheTextureByTheCopyMode)
{
    kyRefPointer<kyFont> font(new kyFont(kyFontInfo(kyString("DejaVu Sans"), 16, 12)));
    EXPECT_TRUE(font->useDeepCopy());
    font->setCopyMode(0x80);
    EXPECT_FALSE(font->useDeepCopy());
    kyRefPointer<kyFont> copy(static_cast<kyFont*>(font->clone()));
    EXPECT_STREQ(copy->getName().getString(), "DejaVu Sans-12-*-*-*");
    EXPECT_EQ(copy->getCharacterCount(), 16);
    EXPECT_EQ(copy->getGlyphs().get(5), font->getGlyphs().get(5));
    EXPECT_EQ(copy->getTextureWidth(), font->getTextureWidth());
    EXPECT_EQ(copy->getRef(), 1u);
    font->getFontTexture()->setCopyMode(0);
    kyRefPointer<kyFont> deep(static_cast<kyFont*>(font->clone()));
    // States a rule and not a fixed outcome: the clone has another texture exactly when the
    // texture's own useDeepCopy says so.
    EXPECT_EQ(deep->getFontTexture() != font->getFontTexture(), font->getFontTexture()->useDeepCopy());
}

TEST(kyFont, AFontBuiltWithoutRasterisingIsEmpty)
{
    // The name is built from the description alone, so it is complete although nothing was
    // rendered.
    kyRefPointer<kyFont> font(new kyFont(kyFontInfo(kyString("arial"), 256, 24, 0, 1, 1, 1, 0, 1), false));
    EXPECT_EQ(font->getCharacterCount(), 0);
    EXPECT_EQ(font->getFontTexture(), nullptr);
    EXPECT_STREQ(font->getName().getString(), "arial-24-B-I-U");
    font->disposeImageData(); // nothing to dispose
}

} // namespace
