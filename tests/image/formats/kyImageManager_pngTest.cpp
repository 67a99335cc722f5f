/*
 * Tests the PNG reader and writer against recorded samples, Pillow, ImageMagick and
 * OpenSceneGraph. Valid files pass through pngCheckFixture, which decodes a file once and compares
 * it with the oracles chosen by a bit mask. Broken files come mostly from PngBuild, which
 * assembles chunks with correct lengths and check sums, so that a refusal is due to the one thing
 * a case changed. Tests that register a manager or change the pixel limit touch state shared by
 * the whole process and must put it back. The writer is tested by calling the manager directly,
 * since it reports that it cannot save.
 */
#include "kyImageManager_png.h"

#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyImageOracles.h"
#include "kyImagePixelLimit.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace support = kyImageTestSupport;

// --- Building PNG streams in the tests --------------------------------------------------

void pngPut32(std::vector<unsigned char>& out, unsigned int v)
{
    // PNG integers are big-endian, so the high byte goes first: 13 is written as 00 00 00 0D.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// Appends one chunk: length, four-letter type, data and CRC. The length counts the data alone,
// while the CRC covers type and data, so an empty IEND takes 12 bytes. Exactly four characters of
// type are read.
void pngChunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data)
{
    pngPut32(out, static_cast<unsigned int>(data.size()));
    // Taken after the length was written, because the CRC must leave the length out.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    pngPut32(out, static_cast<unsigned int>(crc32(0, out.data() + start, static_cast<unsigned int>(out.size() - start))));
}

// Gives the 13 bytes of an IHDR: two 4-byte sizes and five single bytes. The two zeros are the
// compression and filter methods, for which PNG defines only 0. Nothing is checked, so that
// invalid depths, colours and interlace values can be written.
std::vector<unsigned char> pngHeaderData(unsigned int width, unsigned int height, int depth, int colour,
                                         int interlace = 0)
{
    std::vector<unsigned char> data;
    pngPut32(data, width);
    pngPut32(data, height);
    data.push_back(static_cast<unsigned char>(depth));
    data.push_back(static_cast<unsigned char>(colour));
    data.push_back(0);
    data.push_back(0);
    data.push_back(static_cast<unsigned char>(interlace));
    return data;
}

// Packs the rows as one zlib stream, which ends with a check sum of the unpacked bytes; the
// corrupt-data cases rely on it.
std::vector<unsigned char> pngDeflate(const std::vector<unsigned char>& raw)
{
    // In and out value: compress() reads it as the room available and replaces it with the length
    // used, to which the buffer is then cut.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

/// A small PNG: IHDR, optional PLTE and tRNS, one IDAT of unfiltered rows
/// (row bytes given), IEND.
struct PngBuild
{
    // Sizes and rows are independent and never compared here. A case has to supply rows that fit
    // its header, or leave them wrong on purpose.
    unsigned int width = 2;
    unsigned int height = 2;
    int depth = 8;
    int colour = 2;
    int interlace = 0;
    std::vector<unsigned char> palette;
    std::vector<unsigned char> transparency;
    // A flag of its own, unlike the palette, which is left out when it is empty.
    bool hasTransparency = false;
    std::vector<unsigned char> rows;
    // False leaves out IEND while everything before it stays valid.
    bool end = true;

    // PLTE and tRNS have to come before IDAT, and tRNS after PLTE, because the reader needs both
    // to turn indices into colours.
    std::vector<unsigned char> bytes() const
    {
        std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        pngChunk(out, "IHDR", pngHeaderData(width, height, depth, colour, interlace));
        if (!palette.empty())
            pngChunk(out, "PLTE", palette);
        if (hasTransparency)
            pngChunk(out, "tRNS", transparency);
        pngChunk(out, "IDAT", pngDeflate(rows));
        if (end)
            pngChunk(out, "IEND", {});
        return out;
    }
};

/// Rows of a 2 x 2 8-bit RGB picture (filter byte 0 before each).
std::vector<unsigned char> pngRgbRows()
{
    // Each row is 1 + 2 x 3 = 7 bytes, 14 in all; the short and overlong data cases are cut or
    // extended from this.
    return {0, 10, 20, 30, 40, 50, 60, 0, 70, 80, 90, 100, 110, 120};
}

// --- Fixtures against the samples written and the other decoders -----------------------

/// What a fixture is compared with.
enum PngOracle : unsigned int {
    // Separate bits, so that a row can combine them with | and leave out a peer that cannot read
    // its file.
    PNG_EXPECT = 1,
    PNG_PILLOW = 2,
    PNG_OSG = 4,
};

struct PngFixtureCase : kyTestSupport::NamedRow
{
    const char* file;
    unsigned int oracles;
    /// Channels compared with OpenSceneGraph (0: all); its plugin turns a
    /// grey or RGB tRNS into alpha, which is not read here.
    unsigned int osgChannels;
};

/// Our decode, Pillow's and OpenSceneGraph's of one fixture file.
void pngCheckFixture(const std::string& path, unsigned int oracles, unsigned int osgChannels,
                     const std::string& expectPath)
{
    // The function returns void because the ASSERT macros leave it with a plain return. They end
    // only this function, not the test that called it.
    kyImageManager_png manager;
    kyRefPointer<kyImage> image(support::loadFile(manager, path));
    ASSERT_TRUE(image.valid()) << path;
    const support::Picture ours = support::fromImage(*image);
    // 16-bit files are decoded to half floats, so they need compareHalves() instead of an exact
    // comparison.
    const bool wide = ours.depth == 16;
    // A 16-bit RGB file becomes RGBA halves: its colours are compared here,
    // its alpha of 1.0 elsewhere.
    auto channelsOf = [&](const support::Picture& theirs) {
        return ours.channels == 4 && theirs.channels == 3 ? 3u : 0u;
    };
    if (oracles & PNG_EXPECT) {
        // expectPath is used only under this bit, which is why the ImageMagick tests can pass an
        // empty one.
        const support::Picture expected = support::readExpect(expectPath);
        ASSERT_TRUE(expected.valid()) << expectPath;
        EXPECT_EQ(wide ? support::compareHalves(ours, expected, channelsOf(expected))
                       : support::compare(ours, expected, 0.0, channelsOf(expected)),
                  "")
            << "against the samples written";
    }
    if (oracles & PNG_PILLOW) {
        support::Picture pillow = support::pillowDecode(path, path + ".pillow");
        // Pillow gives 16-bit grey with alpha as RGBA.
        if (ours.channels == 2 && pillow.channels == 4)
            pillow = pillow.pick({0, 3});
        // Pillow keeps 16-bit grey whole and 16-bit colour as its high bytes.
        std::string difference;
        // Keeping only the high byte loses less than one step of 1/255. For 0x12FF the exact value
        // is 4863/65535 = 0.0742 and Pillow's is 18/255 = 0.0706, a difference of 0.0036 against
        // 0.0039 allowed.
        if (wide && pillow.depth == 8)
            difference = support::compare(ours, pillow, 1.0 / 255.0, channelsOf(pillow));
        else if (wide)
            difference = support::compareHalves(ours, pillow, channelsOf(pillow));
        else
            difference = support::compare(ours, pillow, 0.0, channelsOf(pillow));
        EXPECT_EQ(difference, "") << "against Pillow";
    }
    if (oracles & PNG_OSG) {
        // Uses the channel count of the row and not channelsOf(), since this peer may return four
        // channels whose alpha is not meant to match.
        const support::Picture osg = support::osgDecode(path, "png");
        EXPECT_EQ(wide ? support::compareHalves(ours, osg, osgChannels) : support::compare(ours, osg, 0.0, osgChannels), "")
            << "against OpenSceneGraph";
    }
}

class kyImageManager_pngScriptFixtures : public ::testing::TestWithParam<PngFixtureCase>
{
};

TEST_P(kyImageManager_pngScriptFixtures, DecodesAsWrittenAndAsThePeers)
{
    // Without the fixtures every row would fail at loading, so the cause is named first.
    ASSERT_FALSE(support::fixtureDirectory().empty()) << "the fixture script failed";
    const PngFixtureCase& row = GetParam();
    pngCheckFixture(support::fixture(std::string(row.file) + ".png"), row.oracles, row.osgChannels,
                    support::fixture(std::string(row.file) + ".expect"));
}

const unsigned int kPngAll = PNG_EXPECT | PNG_PILLOW | PNG_OSG;
// Each row gives the file, its oracles and the channels compared with OpenSceneGraph. A 3 limits
// that comparison to the colours: for 16-bit RGB, where our result has an added alpha, and for an
// RGB tRNS, which we ignore and the plugin applies.
const PngFixtureCase kPngScriptCases[] = {
    {{"EveryFilterRgb8"}, "filters_rgb8", kPngAll, 0},
    {{"EveryFilterRgba16"}, "filters_rgba16", kPngAll, 0},
    {{"EveryFilterGrey16"}, "filters_gray16", kPngAll, 0},
    {{"EveryFilterRgb16AsRgbaHalf"}, "filters_rgb16", kPngAll, 3},
    {{"EveryFilterGrey1"}, "filters_gray1", kPngAll, 0},
    {{"EveryFilterGrey2"}, "filters_gray2", kPngAll, 0},
    {{"EveryFilterGrey4"}, "filters_gray4", kPngAll, 0},
    {{"EveryFilterPalette1"}, "filters_palette1", kPngAll, 0},
    {{"EveryFilterPalette4"}, "filters_palette4", kPngAll, 0},
    {{"InterlacedGrey1"}, "filters_gray1_interlaced", kPngAll, 0},
    {{"InterlacedGrey2"}, "filters_gray2_interlaced", kPngAll, 0},
    {{"InterlacedGrey4"}, "filters_gray4_interlaced", kPngAll, 0},
    {{"InterlacedGreyAlpha8"}, "filters_ga8_interlaced", kPngAll, 0},
    {{"InterlacedGreyAlpha16"}, "filters_ga16_interlaced", kPngAll, 0},
    {{"InterlacedRgba8"}, "filters_rgba8_interlaced", kPngAll, 0},
    {{"InterlacedRgb16"}, "filters_rgb16_interlaced", kPngAll, 3},
    {{"InterlacedPalette2"}, "filters_palette2_interlaced", kPngAll, 0},
    {{"InterlacedPalette8WithAlphas"}, "filters_palette8_interlaced", kPngAll, 0},
    {{"DataSplitOverManyChunks"}, "idat_split", kPngAll, 0},
    // libpng refuses a palette whose length is no multiple of 3.
    {{"PaletteOfTenBytes"}, "plte10", PNG_EXPECT | PNG_PILLOW, 0},
    // OpenSceneGraph's plugin hands out grey with alpha labelled as grey.
    {{"TransparencyIgnoredOnGrey"}, "trns_gray", PNG_EXPECT | PNG_PILLOW, 0},
    {{"TransparencyIgnoredOnRgb"}, "trns_rgb", kPngAll, 3},
    {{"TwoAlphasOnPaletteOfFour"}, "trns_palette", kPngAll, 0},
    {{"ChunksAfterTheEnd"}, "after_iend", kPngAll, 0},
    {{"AncillaryChunksSkipped"}, "ancillary", kPngAll, 0},
    // Pillow and libpng (so OpenSceneGraph) refuse wrong CRCs of the data.
    {{"WrongChecksumsRead"}, "bad_crc", PNG_EXPECT, 0},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_png, kyImageManager_pngScriptFixtures, ::testing::ValuesIn(kPngScriptCases),
                         kyTestSupport::RowName());

/// A fixture made by ImageMagick from the script's sources, with the header
/// it must have come out with.
struct PngMagickCase : kyTestSupport::NamedRow
{
    // Source file and options, placed before the output format on the command line.
    const char* arguments;
    /// ImageMagick's output format ("PNG", "PNG8", ...).
    const char* format;
    // The three values expected in the IHDR. Colour type 0 is grey, 2 RGB, 3 palette, 4 grey with
    // alpha and 6 RGBA.
    int colourType;
    int bitDepth;
    int interlace;
    unsigned int osgChannels;
};

class kyImageManager_pngMagickFixtures : public ::testing::TestWithParam<PngMagickCase>
{
};

TEST_P(kyImageManager_pngMagickFixtures, DecodesAsThePeers)
{
    const PngMagickCase& row = GetParam();
    // Row names are unique, so each case writes a file of its own and does not overwrite that of
    // another.
    const std::string name = std::string("magick_") + row.name + ".png";
    ASSERT_TRUE(support::magickMake(std::string(row.arguments) + " " + row.format + ":" + name)) << row.arguments;
    const std::string path = support::fixture(name);
    // No valid header holds -1, so a value that was not filled in cannot pass the checks below.
    int colourType = -1, bitDepth = -1, interlace = -1;
    ASSERT_TRUE(support::pngHeader(path, colourType, bitDepth, interlace));
    // ImageMagick may choose another encoding than the one asked for. Without these checks the
    // decode could still agree with the peers while the intended colour type, depth or interlacing
    // went untested.
    ASSERT_EQ(colourType, row.colourType);
    ASSERT_EQ(bitDepth, row.bitDepth);
    ASSERT_EQ(interlace, row.interlace);
    // There are no recorded samples for these files, so only the two peers judge them.
    pngCheckFixture(path, PNG_PILLOW | PNG_OSG, row.osgChannels, "");
}

// The last three numbers are interlacing and the OpenSceneGraph channels after colour type and bit
// depth: InterlacedPng24 ends in 2, 8, 1, 3, meaning RGB of 8 bits, interlaced, with colours only
// compared. The PNG24 and PNG48 rows need the 3 because their transparency is not read as alpha
// here.
const PngMagickCase kPngMagickCases[] = {
    {{"Png8"}, "source_few.pam", "PNG8", 3, 8, 0, 0},
    {{"Png24WithTransparency"}, "source16.pam", "PNG24", 2, 8, 0, 3},
    {{"Png32"}, "source16.pam", "PNG32", 6, 8, 0, 0},
    {{"Png48WithTransparency"}, "source16.pam", "PNG48", 2, 16, 0, 3},
    {{"Png64"}, "source16.pam", "PNG64", 6, 16, 0, 0},
    {{"Grey8"}, "source16.pam -alpha off -colorspace Gray -depth 8 -define png:color-type=0 -define png:bit-depth=8", "PNG",
     0, 8, 0, 0},
    {{"Grey16"},
     "source16.pam -alpha off -colorspace Gray -depth 16 -define png:color-type=0 -define png:bit-depth=16", "PNG", 0, 16, 0,
     0},
    {{"GreyAlpha8"}, "source16.pam -colorspace Gray -depth 8 -define png:color-type=4 -define png:bit-depth=8", "PNG", 4, 8,
     0, 0},
    {{"GreyAlpha16"}, "source16.pam -colorspace Gray -depth 16 -define png:color-type=4 -define png:bit-depth=16", "PNG", 4,
     16, 0, 0},
    {{"Grey1"}, "source16.pam -alpha off -colorspace Gray -define png:color-type=0 -define png:bit-depth=1", "PNG", 0, 1, 0,
     0},
    {{"Grey2"}, "source16.pam -alpha off -colorspace Gray -define png:color-type=0 -define png:bit-depth=2", "PNG", 0, 2, 0,
     0},
    {{"Grey4"}, "source16.pam -alpha off -colorspace Gray -define png:color-type=0 -define png:bit-depth=4", "PNG", 0, 4, 0,
     0},
    {{"Palette4"}, "source_few.pam -alpha off -define png:color-type=3 -define png:bit-depth=4", "PNG", 3, 4, 0, 0},
    {{"InterlacedPng8"}, "source_few.pam -interlace PNG", "PNG8", 3, 8, 1, 0},
    {{"InterlacedPalette2"},
     "source_few.pam -colors 4 -define png:color-type=3 -define png:bit-depth=2 -interlace PNG", "PNG", 3, 2, 1, 0},
    {{"InterlacedPng24"}, "source16.pam -interlace PNG", "PNG24", 2, 8, 1, 3},
    {{"InterlacedPng64"}, "source16.pam -interlace PNG", "PNG64", 6, 16, 1, 0},
    {{"InterlacedGrey2"},
     "source16.pam -interlace PNG -alpha off -colorspace Gray -define png:color-type=0 -define png:bit-depth=2", "PNG", 0, 2, 1,
     0},
    {{"InterlacedGreyAlpha16"},
     "source16.pam -interlace PNG -colorspace Gray -depth 16 -define png:color-type=4 -define png:bit-depth=16", "PNG", 4, 16,
     1, 0},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_png, kyImageManager_pngMagickFixtures, ::testing::ValuesIn(kPngMagickCases),
                         kyTestSupport::RowName());

// --- The layouts of the decoded images -----------------------------------------------------

struct PngLayoutCase : kyTestSupport::NamedRow
{
    const char* file;
    kyImageType type;
    // Bytes from one row to the next, padding included.
    unsigned int rowSize;
};

class kyImageManager_pngLayout : public ::testing::TestWithParam<PngLayoutCase>
{
};

TEST_P(kyImageManager_pngLayout, PresetAndRows)
{
    const PngLayoutCase& row = GetParam();
    kyImageManager_png manager;
    kyRefPointer<kyImage> image(support::loadFile(manager, support::fixture(std::string(row.file) + ".png")));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getImageType(), row.type);
    EXPECT_EQ(image->getRowSize(image->getWidth()), row.rowSize);
    // The array holds exactly the rows, with nothing before, between or after them.
    EXPECT_EQ(image->getArray().getSize(), row.rowSize * image->getHeight());
    const support::Picture expected = support::readExpect(support::fixture(std::string(row.file) + ".expect"));
    const support::Picture ours = support::fromImage(*image);
    // For 16-bit files only the channels in the samples are compared, so the alpha added to RGB is
    // left to the test of its own below.
    EXPECT_EQ(ours.depth == 16 ? support::compareHalves(ours, expected, expected.channels)
                               : support::compare(ours, expected, 0.0),
              "");
}

// Row sizes follow from width and pixel size. 13 pixels of four halves are 13 x 8 = 104 bytes, and
// 13 grey halves are 26. Palette colours of width 5 are 15 bytes, padded to 16, while grey rows of
// 6, 13 and 26 bytes stay as they are. A tRNS changes the preset only for a palette, where it adds
// an alpha channel.
const PngLayoutCase kPngLayoutCases[] = {
    // 9 decoded bytes in rows of 12, the file's first row at the top.
    {{"Rgb8OfWidth3InRowsOf12"}, "rgb8_width3", KY_IMAGE_TYPE_RGB_8, 12},
    {{"Rgb16AsRgbaHalf"}, "filters_rgb16", KY_IMAGE_TYPE_RGBA_16F, 13 * 8},
    {{"TwoAlphasOnPaletteOfFourGiveRgba"}, "trns_palette", KY_IMAGE_TYPE_RGBA_8, 16},
    {{"TransparencyOnGreyKeepsThePreset"}, "trns_gray", KY_IMAGE_TYPE_LUMINANCE_8, 6},
    {{"TransparencyOnRgbKeepsThePreset"}, "trns_rgb", KY_IMAGE_TYPE_RGB_8, 20},
    {{"Palette4OfOddWidth5"}, "palette4_width5", KY_IMAGE_TYPE_RGB_8, 16},
    {{"Grey16AsLuminanceHalf"}, "filters_gray16", KY_IMAGE_TYPE_LUMINANCE_16F, 26},
    {{"GreyAlpha16AsLuminanceAlphaHalf"}, "filters_ga16_interlaced", KY_IMAGE_TYPE_LUMINANCE_ALPHA_16F, 52},
    {{"Grey2AsLuminanceBytes"}, "filters_gray2", KY_IMAGE_TYPE_LUMINANCE_8, 13},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_png, kyImageManager_pngLayout, ::testing::ValuesIn(kPngLayoutCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_png, AlphaOfRgb16IsOneAndPaletteEntriesBeyondTheAlphasStayOpaque)
{
    kyImageManager_png manager;
    kyRefPointer<kyImage> wide(support::loadFile(manager, support::fixture("filters_rgb16.png")));
    ASSERT_TRUE(wide.valid());
    const support::Picture rgba = support::fromImage(*wide);
    // Checks the alpha of every pixel, because the sample comparisons of this file look at the
    // three colours only.
    for (unsigned int y = 0; y < rgba.height; ++y)
        for (unsigned int x = 0; x < rgba.width; ++x)
            ASSERT_EQ(rgba.at(x, y, 3), 1.0);
    kyRefPointer<kyImage> palette(support::loadFile(manager, support::fixture("trns_palette.png")));
    ASSERT_TRUE(palette.valid());
    const support::Picture alphas = support::fromImage(*palette);
    // Samples are scaled to the range 0 to 1, so multiplying by 255 gives the alpha byte back. The
    // tRNS holds two alphas for four entries, and the pixels using entries without one must read
    // 1.0.
    EXPECT_EQ(alphas.at(0, 0, 3) * 255, 0x10);
    EXPECT_EQ(alphas.at(1, 0, 3) * 255, 0x80);
    EXPECT_EQ(alphas.at(2, 0, 3), 1.0);
    EXPECT_EQ(alphas.at(3, 0, 3), 1.0);
}

TEST(kyImageManager_png, ImageIsNamedByTheAdapterURL)
{
    kyImageManager_png manager;
    const std::string path = support::fixture("rgb8_width3.png");
    kyRefPointer<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter(kyString(("file:" + path).c_str()), KY_SERIALIZE_INPUT));
    ASSERT_TRUE(adapter.valid());
    kyRefPointer<kyImage> image(manager.loadImage(adapter.get()));
    ASSERT_TRUE(image.valid());
    // The two strings are compared instead of a fixed path, since the directory differs from run
    // to run.
    EXPECT_EQ(kyTestSupport::text(image->getName()), kyTestSupport::text(adapter->getURL()));
    EXPECT_NE(kyTestSupport::text(image->getName()).find("rgb8_width3.png"), std::string::npos);
    // A count of one, with the pointer held here, shows that neither the manager nor the adapter
    // kept a reference to the image.
    EXPECT_EQ(image->getRef(), 1);
}

TEST(kyImageManager_png, ManagerAnswers)
{
    kyRefPointer<kyImageManager_png> manager(new kyImageManager_png);
    EXPECT_EQ(kyTestSupport::text(manager->getExtensions()), "png");
    EXPECT_EQ(manager->getVersion(kyString("png")), 200u);
    // The extension has no effect on the version; an unrelated one gets the same answer.
    EXPECT_EQ(manager->getVersion(kyString("other")), 200u);
    EXPECT_FALSE(manager->canSave());
}

// --- Refused streams --------------------------------------------------------------------

/// How a stream must be refused: null with exactly this warning ("" for
/// none), or a kyFatalError with this text.
struct PngRefusalCase : kyTestSupport::NamedRow
{
    // A function and not a ready vector, so that the stream is built when its test runs and not
    // while the table is initialised.
    std::vector<unsigned char> (*bytes)();
    // True when the load must throw; the text is then that of the exception and not of a logged
    // warning.
    bool fatal;
    const char* text;
};

std::vector<unsigned char> pngRefusalInterlace()
{
    PngBuild build;
    // PNG defines only 0, not interlaced, and 1, Adam7.
    build.interlace = 2;
    build.rows = pngRgbRows();
    return build.bytes();
}

std::vector<unsigned char> pngRefusalColourType()
{
    PngBuild build;
    // PNG uses the colour types 0, 2, 3, 4 and 6, so 5 is unknown. The reader gives null here,
    // while a bad depth on a known type is fatal.
    build.colour = 5;
    build.rows = pngRgbRows();
    return build.bytes();
}

std::vector<unsigned char> pngRefusalPaletteDepth()
{
    PngBuild build;
    build.colour = 3;
    // Palette indices have at most 8 bits. The rows still fit the header, 2 x (1 + 2 x 2) = 10
    // bytes, so the depth is the only fault.
    build.depth = 16;
    build.palette = {1, 2, 3};
    build.rows = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    return build.bytes();
}

std::vector<unsigned char> pngRefusalRgbDepth()
{
    PngBuild build;
    // RGB allows 8 or 16 bits per sample, so 4 is refused although other colour types use it.
    build.depth = 4;
    build.rows = pngRgbRows();
    return build.bytes();
}

std::vector<unsigned char> pngRefusalIndex()
{
    PngBuild build;
    build.colour = 3;
    build.palette = {1, 2, 3, 4, 5, 6};
    // Two palette entries allow the indices 0 and 1; the last pixel uses 2. The array's own bounds
    // check raises the error.
    build.rows = {0, 0, 1, 0, 1, 2};
    return build.bytes();
}

std::vector<unsigned char> pngRefusalTransparency()
{
    PngBuild build;
    build.colour = 3;
    build.palette = {1, 2, 3, 4, 5, 6};
    build.hasTransparency = true;
    // Three alphas for a palette of two entries: the third has no entry to go to and runs into the
    // bounds check of the array.
    build.transparency = {0, 0, 0};
    build.rows = {0, 0, 1, 0, 1, 0};
    return build.bytes();
}

std::vector<unsigned char> pngRefusalNoEnd()
{
    PngBuild build;
    build.rows = pngRgbRows();
    // All image data are present and valid, so this shows that a picture without its IEND is still
    // refused.
    build.end = false;
    return build.bytes();
}

std::vector<unsigned char> pngRefusalShortData()
{
    PngBuild build;
    build.rows = pngRgbRows();
    // Keeps the first row of 7 bytes, then the filter byte and one sample of the second. The zlib
    // stream itself is valid; only the number of unpacked bytes is wrong.
    build.rows.resize(9);
    return build.bytes();
}

std::vector<unsigned char> pngRefusalCorruptData()
{
    PngBuild build;
    build.rows = pngRgbRows();
    std::vector<unsigned char> bytes = build.bytes();
    // The last byte of the zlib check sum (IEND is 12 bytes, the CRC 4).
    bytes[bytes.size() - 12 - 4 - 1] ^= 0x5A;
    return bytes;
}

std::vector<unsigned char> pngRefusalNoHeader()
{
    // The signature is right, so the stream is taken as PNG, but it ends without any size or
    // layout for an image.
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    pngChunk(out, "IEND", {});
    return out;
}

std::vector<unsigned char> pngRefusalCutChunk()
{
    PngBuild build;
    build.rows = pngRgbRows();
    std::vector<unsigned char> bytes = build.bytes();
    // Removes the 12 bytes of IEND and two of the four CRC bytes of IDAT, so the reader runs out
    // in the middle of a 4-byte read.
    bytes.resize(bytes.size() - 14);
    return bytes;
}

std::vector<unsigned char> pngRefusalShortSignature()
{
    // Fewer than the 8 bytes read as the signature, which is a fatal read failure; a complete but
    // different signature is quietly given back instead.
    return {0x89, 'P', 'N'};
}

std::vector<unsigned char> pngRefusalRowsBeyondTheImage()
{
    PngBuild build;
    build.rows = pngRgbRows();
    // A third row of 7 bytes for a picture of height 2, making 21 unpacked bytes where 14 are
    // expected. Surplus data must be refused and not written past the image.
    build.rows.insert(build.rows.end(), {0, 1, 2, 3, 4, 5, 6});
    return build.bytes();
}

class kyImageManager_pngRefusal : public ::testing::TestWithParam<PngRefusalCase>
{
};

TEST_P(kyImageManager_pngRefusal, NullOrFatal)
{
    const PngRefusalCase& row = GetParam();
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_png manager;
    // A fatal error leaves by exception, so there is no image to look at and only its text is
    // compared.
    if (row.fatal) {
        EXPECT_EQ(kyTestSupport::fatalText([&] { support::loadBytes(manager, row.bytes(), "case.png"); }), row.text);
        return;
    }
    kyImage* image = support::loadBytes(manager, row.bytes(), "case.png");
    // Held in a raw pointer because the expected result is null and there is nothing to release.
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(capture.text(), row.text);
}

// Damage to the image data or a missing chunk ends in null with the one general message. An end of
// stream inside a read, an impossible depth and an index outside an array are fatal.
const PngRefusalCase kPngRefusalCases[] = {
    {{"UnknownInterlaceMethod"}, pngRefusalInterlace, false, "Unknown interlace method in .png file"},
    {{"UnknownColourType"}, pngRefusalColourType, false, "Unsupported colour type (5) in .png file (case.png)"},
    {{"PaletteOf16Bits"}, pngRefusalPaletteDepth, true, "Unsupported bit depth (16) in .png file (case.png)"},
    {{"RgbOf4Bits"}, pngRefusalRgbDepth, true, "Unsupported bit depth (4) in .png file (case.png)"},
    {{"IndexBeyondThePalette"}, pngRefusalIndex, true, "Template-kyArray [] index out of bounds"},
    {{"AlphasBeyondThePalette"}, pngRefusalTransparency, true, "Template-kyArray [] index out of bounds"},
    {{"NoEndChunk"}, pngRefusalNoEnd, false, "Internal error in PNG unpack"},
    {{"ShortImageData"}, pngRefusalShortData, false, "Internal error in PNG unpack"},
    {{"WrongZlibChecksum"}, pngRefusalCorruptData, false, "Internal error in PNG unpack"},
    {{"DataBeyondTheRows"}, pngRefusalRowsBeyondTheImage, false, "Internal error in PNG unpack"},
    {{"NoHeaderChunk"}, pngRefusalNoHeader, false, "Internal error in PNG unpack"},
    {{"CutInsideAChunk"}, pngRefusalCutChunk, true, "Template-Failed to read kySerializeBinary (4) bytes"},
    {{"CutInsideTheSignature"}, pngRefusalShortSignature, true, "Template-Failed to read kySerializeBinary (8) bytes"},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_png, kyImageManager_pngRefusal, ::testing::ValuesIn(kPngRefusalCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_png, ForeignSignatureIsPushedBackWithoutMessage)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // Ten bytes, more than the 8 of a signature, so the read succeeds and the comparison itself
    // has to turn the stream away.
    std::vector<unsigned char> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(gif.data(), 10));
    kyImageManager_png manager;
    EXPECT_EQ(manager.loadImage(adapter.get()), nullptr);
    EXPECT_EQ(capture.size(), 0u);
    // The length is checked before read() takes a byte. Together they show that all bytes came
    // back and in their old order.
    EXPECT_EQ(adapter->length(), 10u);
    EXPECT_EQ(adapter->read(), 'G');
}

TEST(kyImageManager_png, HeaderOverThePixelLimitIsRefusedBeforeAnyArray)
{
    // The limit is static and would carry over to later tests. The destructor restores it on each
    // way out, including the return made by a failed ASSERT.
    struct LimitGuard
    {
        unsigned long long saved = kyImagePixelLimit::get();
        ~LimitGuard() { kyImagePixelLimit::set(saved); }
    } guard;
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_png manager;
    // A header asking for 100000 x 100000 pixels, with almost no data.
    std::vector<unsigned char> huge = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // 10,000,000,000 pixels of 8 bytes would need 80 GB, so the refusal has to come from the
    // header alone, before memory is requested.
    pngChunk(huge, "IHDR", pngHeaderData(100000, 100000, 16, 6));
    pngChunk(huge, "IDAT", pngDeflate({0, 0, 0}));
    pngChunk(huge, "IEND", {});
    EXPECT_EQ(support::loadBytes(manager, huge, "huge.png"), nullptr);
    EXPECT_EQ(capture.text(), "Image size (100000 x 100000) of 'huge.png' is over the pixel limit (268435456)");

    // The limit is settable: a 2 x 2 picture over a limit of 3.
    capture.clear();
    kyImagePixelLimit::set(3);
    PngBuild small;
    small.rows = pngRgbRows();
    EXPECT_EQ(support::loadBytes(manager, small.bytes(), "small.png"), nullptr);
    EXPECT_EQ(capture.text(), "Image size (2 x 2) of 'small.png' is over the pixel limit (3)");
    // The limit itself is still allowed: 2 x 2 = 4 pixels pass with a limit of 4 and fail with 3.
    kyImagePixelLimit::set(4);
    kyRefPointer<kyImage> fits(support::loadBytes(manager, small.bytes(), "small.png"));
    EXPECT_TRUE(fits.valid());
}

TEST(kyImageManager_png, RegistryReportsTheFatalErrors)
{
    kyTempDirectory directory;
    PngBuild build;
    build.rows = pngRgbRows();
    std::vector<unsigned char> bytes = build.bytes();
    // The same cut as in pngRefusalCutChunk, which makes the manager throw.
    bytes.resize(bytes.size() - 14);
    kyWriteWholeFile(directory / "cut.png", bytes);
    // Held here by a reference pointer for as long as the registry uses it.
    kyRefPointer<kyImageManager_png> manager(new kyImageManager_png);
    kyImageManager::registerManager(manager.get());
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImage* image = kyImageManager::loadImage(kyString((directory / "cut.png").c_str()), kyString(),
                                               KY_IMAGE_LOAD_NO_CACHE | KY_IMAGE_LOAD_NO_CONVERTED_COPY);
    // Done before the checks, so that the manager does not stay registered for other tests
    // whatever they find.
    kyImageManager::unregisterManager(manager.get());
    EXPECT_EQ(image, nullptr);
    // The static loadImage() turns the exception into a logged error and returns null; nothing is
    // thrown to its caller.
    EXPECT_EQ(capture.linesWith("Error (Template-Failed to read kySerializeBinary (4) bytes) when loading image").size(),
              1u)
        << capture.text();
}

// Every prefix of a file (cut at every chunk and row boundary, and
// everywhere else), and every byte of its compressed data changed: never an
// image, never a read past the data (the memory adapter holds an exactly
// sized copy), nothing but null or a fatal error.
TEST(kyImageManager_png, CutAndCorruptFilesGiveNoImage)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_png manager;
    for (const char* name : {"idat_split.png", "filters_palette8_interlaced.png", "filters_rgba16.png"}) {
        const std::vector<unsigned char> whole = kyReadWholeFile(support::fixture(name));
        // A missing fixture would read as empty, and the loop below would then pass without
        // testing anything.
        ASSERT_GT(whole.size(), 100u) << name;
        // Stops one byte short of the whole file, which is valid and would give an image.
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            const std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
            kyImage* image = nullptr;
            // Only kyFatalError is accepted. Another exception type leaves the test and fails it.
            try {
                image = support::loadBytes(manager, part, name);
            } catch (const kyFatalError&) {
            }
            ASSERT_EQ(image, nullptr) << name << " cut at " << cut;
        }
    }
    // This file is used because its data lie in a single IDAT, so one range covers all the
    // compressed bytes.
    const std::vector<unsigned char> whole = kyReadWholeFile(support::fixture("filters_rgb8.png"));
    // The single IDAT chunk's data: after its 8-byte header, up to its CRC.
    const unsigned char idat[] = {'I', 'D', 'A', 'T'};
    const auto at = std::search(whole.begin(), whole.end(), idat, idat + 4);
    ASSERT_NE(at, whole.end());
    // Moves past the four letters to the first data byte.
    const std::size_t start = static_cast<std::size_t>(at - whole.begin()) + 4;
    // The big-endian length stands in the four bytes before the type, at start - 8 to start - 5:
    // 00 00 01 02 would give 258.
    const std::size_t length = (whole[start - 8] << 24) | (whole[start - 7] << 16) | (whole[start - 6] << 8) | whole[start - 5];
    for (std::size_t i = start; i < start + length; ++i) {
        // Starts from a fresh copy each time, so exactly one byte differs. As the reader accepts
        // wrong CRCs, the change has to be noticed while unpacking or by the zlib check sum.
        std::vector<unsigned char> corrupt = whole;
        corrupt[i] ^= 0xA5;
        kyImage* image = nullptr;
        try {
            image = support::loadBytes(manager, corrupt, "corrupt.png");
        } catch (const kyFatalError&) {
        }
        ASSERT_EQ(image, nullptr) << "byte " << i - start << " of the data changed";
    }
}

// --- Writing ------------------------------------------------------------------------------

/// An image of a layout with recognisable bytes, 5 x 3 (odd, so rows pad).
kyImage* pngWriterSource(kyImageType type)
{
    kyImage* image = kyImage::createImage(type, kyString("source"));
    // The size must be set before createArray(), which allocates from the type and the dimensions.
    image->setSize(5, 3, 1);
    image->createArray(false);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(image->getArray().getData());
    // Values wrap at 256: byte 0 is 11 and byte 7 is 7 x 37 + 11 = 270, stored as 14. As 37 is
    // odd, no value repeats within 256 bytes, so swapped channels or shifted rows show up. Padding
    // bytes are filled as well, which reveals a writer that lets them into the file.
    for (unsigned int i = 0; i < image->getArray().getSize(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    // The caller takes the image into a kyRefPointer.
    return image;
}

struct PngWriterCase : kyTestSupport::NamedRow
{
    kyImageType type;
};

class kyImageManager_pngWriter : public ::testing::TestWithParam<PngWriterCase>
{
};

TEST_P(kyImageManager_pngWriter, ReadBackByUsImageMagickAndOpenSceneGraph)
{
    // The source is kept until the end, since every decoder's result is compared with it.
    kyRefPointer<kyImage> source(pngWriterSource(GetParam().type));
    kyTempDirectory directory;
    const std::string path = directory / "written.png";
    kyImageManager_png manager;
    {
        kyRefPointer<kySerializeAdapter> out(
            kySerializeAdapter::getURLAdapter(kyString(("file:" + path).c_str()), KY_SERIALIZE_OUTPUT));
        ASSERT_TRUE(out.valid());
        // Called on the manager itself, because the registry would not choose it for saving.
        ASSERT_TRUE(manager.saveImage(source.get(), out.get()));
    }
    kyRefPointer<kyImage> back(support::loadFile(manager, path));
    ASSERT_TRUE(back.valid());
    const support::Picture expected = support::fromImage(*source);
    EXPECT_EQ(support::compare(support::fromImage(*back), expected, 0.0), "");
    // ImageMagick's decode is RGBA for every layout, so the source is expanded to RGBA too before
    // the exact comparison.
    EXPECT_EQ(support::compare(support::magickDecode(path, directory / "magick.rgba"), support::fromImageRGBA(*source), 0.0),
              "");
    EXPECT_EQ(support::compare(support::osgDecode(path, "png"), expected, 0.0), "");
}

// The 8-bit layouts that the writer takes. PNG has no BGR order, so the last two rows need red and
// blue exchanged on the way out, and the comparison with the source fails if that is missed.
const PngWriterCase kPngWriterCases[] = {
    {{"Grey"}, KY_IMAGE_TYPE_LUMINANCE_8},   {{"GreyAlpha"}, KY_IMAGE_TYPE_LUMINANCE_ALPHA_8},
    {{"Rgb"}, KY_IMAGE_TYPE_RGB_8},          {{"Rgba"}, KY_IMAGE_TYPE_RGBA_8},
    {{"BgrSwizzled"}, KY_IMAGE_TYPE_BGR_8}, {{"BgraSwizzled"}, KY_IMAGE_TYPE_BGRA_8},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_png, kyImageManager_pngWriter, ::testing::ValuesIn(kPngWriterCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_png, WriterRefusesOtherLayoutsAndTheRegistryNeverChoosesIt)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_png manager;
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    // A null image is refused without a message; the text checked below comes from the second call
    // alone.
    EXPECT_FALSE(manager.saveImage(nullptr, out.get()));
    kyRefPointer<kyImage> half(pngWriterSource(KY_IMAGE_TYPE_RGBA_16F));
    // Replaces the name given by pngWriterSource, so that the warning can be tied to this image.
    half->setName(kyString("halves"));
    EXPECT_FALSE(manager.saveImage(half.get(), out.get()));
    EXPECT_EQ(capture.text(), "PNG writer takes 8-bit grey, grey-alpha, RGB(A) or BGR(A) images, not 'halves'");
    // The refusal must come before the first byte, or the stream would be left with part of a
    // file.
    EXPECT_EQ(out->length(), 0u);

    capture.clear();
    kyRefPointer<kyImageManager_png> registered(new kyImageManager_png);
    // Registered on purpose: the save has to fail because canSave() is false and not because no
    // png manager is known.
    kyImageManager::registerManager(registered.get());
    kyTempDirectory directory;
    kyRefPointer<kyImage> rgb(pngWriterSource(KY_IMAGE_TYPE_RGB_8));
    // The result is kept and checked later, so that the manager is unregistered first.
    const bool saved = kyImageManager::saveImage(rgb.get(), kyString((directory / "x.png").c_str()));
    kyImageManager::unregisterManager(registered.get());
    EXPECT_FALSE(saved);
    EXPECT_EQ(capture.linesWith("No registered writer for 'png' image format").size(), 1u) << capture.text();
}

} // namespace
