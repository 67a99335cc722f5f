/*
 * Tests the BMP image manager in both directions. BmpBuild lays out small bitmaps byte by byte,
 * with fields that can be set wrong on purpose, and larger fixtures come from a script or from
 * ImageMagick. Loaded pictures are compared with exact bytes, with samples stored beside the
 * fixtures, or with what Pillow and OpenSceneGraph decode; written files are read back by the
 * manager itself, ImageMagick and OpenSceneGraph. Tests that check messages create their
 * kyMessageCapture before the load or save they watch.
 */
#include "kyImageManager_bmp.h"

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

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace bmpSupport = kyImageTestSupport;

// --- Building bitmaps in the tests --------------------------------------------------------

void bmpPut(std::vector<unsigned char>& out, unsigned int value, int bytes)
{
    // Lowest byte first, as BMP stores its numbers: 2835 is 0x0B13, so four bytes come out as 13
    // 0B 00 00. A negative size cast to unsigned keeps its two's complement form, so -2 becomes FE
    // FF FF FF.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

/// A bitmap with a 40-byte header; the file size and data offset are the
/// true ones unless given.
struct BmpBuild
{
    // The defaults describe 2 x 2 pixels of 24 bits, which need 16 pixel bytes: two rows of 6
    // bytes, each padded to 8.
    int width = 2;
    int height = 2;
    unsigned int bits = 24;
    unsigned int compression = 0;
    std::vector<unsigned char> palette; // blue, green, red, 0 per entry
    // Zero leaves the number of entries to the bit depth: two for 1 bit, sixteen for 4 bits.
    unsigned int coloursUsed = 0;
    std::vector<unsigned char> pixels;
    unsigned int gap = 0;
    long long fileSizeDelta = 0;
    unsigned int reserved = 0;

    std::vector<unsigned char> bytes() const
    {
        std::vector<unsigned char> out = {'B', 'M'};
        // 14 bytes of file header and 40 of information header come first; four palette entries
        // and a gap of 5 then move the pixels to 54 + 16 + 5 = 75.
        const unsigned int offset = 54 + static_cast<unsigned int>(palette.size()) + gap;
        bmpPut(out, static_cast<unsigned int>(offset + pixels.size() + fileSizeDelta), 4);
        bmpPut(out, reserved, 2);
        bmpPut(out, 0, 2);
        bmpPut(out, offset, 4);
        // The information header starts here, at byte 14, with its own size. bmpRefusalHeader108
        // overwrites this byte by position, so the fields before it must keep their widths.
        bmpPut(out, 40, 4);
        bmpPut(out, static_cast<unsigned int>(width), 4);
        bmpPut(out, static_cast<unsigned int>(height), 4);
        bmpPut(out, 1, 2);
        bmpPut(out, bits, 2);
        bmpPut(out, compression, 4);
        bmpPut(out, static_cast<unsigned int>(pixels.size()), 4);
        bmpPut(out, 2835, 4);
        bmpPut(out, 2835, 4);
        bmpPut(out, coloursUsed, 4);
        bmpPut(out, 0, 4);
        out.insert(out.end(), palette.begin(), palette.end());
        out.insert(out.end(), gap, 0xEE);
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

/// Four palette entries: blue, green, red, 0.
std::vector<unsigned char> bmpPalette4()
{
    return {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 100, 110, 120, 0};
}

std::vector<unsigned char> bmpImageBytes(kyImage& image)
{
    // Takes the whole array with the padding at the end of each row, so the bytes expected in the
    // tests must list the padding too.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(image.getArray().getData());
    return std::vector<unsigned char>(p, p + image.getArray().getSize());
}

// --- The layouts read --------------------------------------------------------------------

TEST(kyImageManager_bmp, TwoByTwo24BitRowsArePaddedAndSwizzledFileRowFirst)
{
    // A row of two pixels takes 6 bytes and is padded to 8, in the file and in memory. Blue,
    // green, red 1 2 3 becomes red, green, blue 3 2 1, while the rows keep their file order, so
    // the bottom row comes first in memory.
    BmpBuild build;
    // File row 0 (bottom): blue, green, red of two pixels, two pad bytes.
    build.pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
    kyImageManager_bmp manager;
    kyRefPointer<kyImage> image(bmpSupport::loadBytes(manager, build.bytes(), "two.bmp"));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getImageType(), KY_IMAGE_TYPE_RGB_8);
    EXPECT_EQ(image->getAlignment(), 4);
    EXPECT_EQ(image->getRowSize(2), 8u);
    EXPECT_EQ(bmpImageBytes(*image),
              (std::vector<unsigned char>{3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 12, 11, 10, 0, 0}));
    EXPECT_EQ(kyTestSupport::text(image->getName()), "two.bmp");
}

TEST(kyImageManager_bmp, OneBitPaletteOfTwoReadsTheMostSignificantBitFirst)
{
    BmpBuild build;
    // Ten pixels need a second byte, so the step from one byte to the next is covered: 0xB0 is
    // 1011 0000, and the top two bits of 0x40 are 0 and 1.
    build.width = 10;
    build.height = 1;
    build.bits = 1;
    // Entry 1 is blue 255, green 128, red 64, so a set bit must read back with red 64; a palette
    // taken as red first would give 255.
    build.palette = {0, 0, 0, 0, 255, 128, 64, 0}; // no colours-used count: two entries
    // Pixels 1 0 1 1 0 0 0 0 | 0 1: bytes B0 40, padded to 4.
    build.pixels = {0xB0, 0x40, 0, 0};
    kyImageManager_bmp manager;
    kyRefPointer<kyImage> image(bmpSupport::loadBytes(manager, build.bytes()));
    ASSERT_TRUE(image.valid());
    const int expected[10] = {1, 0, 1, 1, 0, 0, 0, 0, 0, 1};
    for (unsigned int x = 0; x < 10; ++x) {
        const kyRGBA colour = image->getPixel(x, 0, 0);
        EXPECT_EQ(colour.getRedByte(), expected[x] ? 64 : 0) << x;
        EXPECT_EQ(colour.getBlueByte(), expected[x] ? 255 : 0) << x;
    }
}

TEST(kyImageManager_bmp, Width3ReadsAlikePlainAndRunLengthEncoded)
{
    BmpBuild plain;
    plain.width = 3;
    plain.bits = 8;
    plain.palette = bmpPalette4();
    plain.coloursUsed = 4;
    plain.pixels = {0, 1, 2, 0, 3, 3, 1, 0}; // rows of 3 indices padded to 4
    // Starting from a copy, the two builds differ only in the compression and the pixel bytes.
    BmpBuild rle = plain;
    rle.compression = 1;
    // Row 0: a literal of 3 (one pad byte), end of line; row 1: runs of 2
    // and 1; end of bitmap.
    rle.pixels = {0, 3, 0, 1, 2, 0, 0, 0, 2, 3, 1, 1, 0, 1};
    kyImageManager_bmp manager;
    kyRefPointer<kyImage> a(bmpSupport::loadBytes(manager, plain.bytes()));
    kyRefPointer<kyImage> b(bmpSupport::loadBytes(manager, rle.bytes()));
    ASSERT_TRUE(a.valid() && b.valid());
    EXPECT_EQ(bmpImageBytes(*a), bmpImageBytes(*b));
    // Index 0 is blue 10, green 20, red 30 and so becomes 30 20 10. A row of 9 bytes is padded to
    // 12 with zeros, and the run-length path must leave the same zeros there.
    EXPECT_EQ(bmpImageBytes(*a), (std::vector<unsigned char>{30, 20, 10, 60, 50, 40, 90, 80, 70, 0, 0, 0,
                                                             120, 110, 100, 120, 110, 100, 60, 50, 40, 0, 0, 0}));
}

TEST(kyImageManager_bmp, ThirtyTwoBitsKeepTheirAlphaAndSixteenBitsTheirBytes)
{
    BmpBuild wide;
    wide.width = 1;
    wide.height = 1;
    wide.bits = 32;
    wide.pixels = {1, 2, 3, 77};
    BmpBuild words;
    words.width = 3;
    words.height = 1;
    words.bits = 16;
    // Three 16-bit pixels take 6 bytes, padded to 8. The loader passes each word on as a luminance
    // and alpha byte pair without splitting it into colours; bmpWordsAsRgb does that where the
    // peers are compared.
    words.pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    kyImageManager_bmp manager;
    kyRefPointer<kyImage> rgba(bmpSupport::loadBytes(manager, wide.bytes()));
    ASSERT_TRUE(rgba.valid());
    EXPECT_EQ(rgba->getImageType(), KY_IMAGE_TYPE_RGBA_8);
    EXPECT_EQ(bmpImageBytes(*rgba), (std::vector<unsigned char>{3, 2, 1, 77}));
    kyRefPointer<kyImage> pairs(bmpSupport::loadBytes(manager, words.bytes()));
    ASSERT_TRUE(pairs.valid());
    EXPECT_EQ(pairs->getFormat(), KY_IMAGE_FORMAT_LUMINANCE_ALPHA);
    EXPECT_EQ(bmpImageBytes(*pairs), words.pixels);
}

TEST(kyImageManager_bmp, BothMessages)
{
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyImageManager_bmp manager;
    BmpBuild sized;
    sized.pixels = std::vector<unsigned char>(16, 9);
    // The file has 54 + 16 = 70 bytes and its header claims 73. That is worth a message only: the
    // image still loads.
    sized.fileSizeDelta = 3;
    kyRefPointer<kyImage> image(bmpSupport::loadBytes(manager, sized.bytes()));
    EXPECT_TRUE(image.valid());
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "Minor size error in bmp file");
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);

    capture.clear();
    BmpBuild twoBits;
    // The loader does not take a depth of 2 bits, so here the message comes with a null image.
    twoBits.bits = 2;
    twoBits.palette = bmpPalette4();
    twoBits.pixels = {0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bmpSupport::loadBytes(manager, twoBits.bytes()), nullptr);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].text, "BitsPerPixel error in bmp file");
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
}

TEST(kyImageManager_bmp, DataOffsetSkipsAGapAfterThePalette)
{
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    BmpBuild gap;
    gap.width = 1;
    gap.height = 1;
    gap.bits = 8;
    gap.palette = bmpPalette4();
    gap.coloursUsed = 4;
    gap.gap = 5;
    // Index 2 is blue 70, green 80, red 90. Were the pixels read straight after the palette, at
    // byte 70, the first index would be the filler 0xEE.
    gap.pixels = {2, 0, 0, 0};
    kyImageManager_bmp manager;
    kyRefPointer<kyImage> image(bmpSupport::loadBytes(manager, gap.bytes()));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(bmpImageBytes(*image), (std::vector<unsigned char>{90, 80, 70, 0}));
    EXPECT_EQ(capture.size(), 0u) << capture.text();
}

TEST(kyImageManager_bmp, RowsOfGigabytesWithoutAnyRowAreRefused)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    BmpBuild wide;
    // 0x61000008 is 1627389960 pixels, and at 3 bytes each a row needs 4882169880 bytes, more than
    // 32 bits can hold. With a height of 0 the pixel count is 0, so the limit must look at more
    // than the product.
    wide.width = 0x61000008;
    wide.height = 0;
    kyImageManager_bmp manager;
    EXPECT_EQ(bmpSupport::loadBytes(manager, wide.bytes(), "wide.bmp"), nullptr);
    EXPECT_EQ(capture.text(), "Image size (1627389960 x 0) of 'wide.bmp' is over the pixel limit (268435456)");
}

TEST(kyImageManager_bmp, RunsOfAnImageWithoutColumnsWriteNothing)
{
    BmpBuild empty;
    empty.width = 0;
    empty.bits = 8;
    empty.compression = 1;
    empty.palette = bmpPalette4();
    empty.coloursUsed = 4;
    // A run of 3, an end of line, a delta of 1 right and 2 up, and the end of the bitmap. Without
    // columns there is no pixel to write, yet the codes must pass without an error.
    empty.pixels = {3, 1, 0, 0, 0, 2, 1, 2, 0, 1};
    kyImageManager_bmp manager;
    kyRefPointer<kyImage> image(bmpSupport::loadBytes(manager, empty.bytes()));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getWidth(), 0u);
    EXPECT_EQ(image->getHeight(), 2u);
    EXPECT_EQ(image->getArray().getSize(), 0u);
    // Written back: the headers alone, however many rows the image names.
    image->setHeight(0x7FFFFFFF);
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    EXPECT_TRUE(manager.saveImage(image.get(), out.get()));
    // Zero bytes per row stay zero at any height, so only the 14 + 40 header bytes come out.
    EXPECT_EQ(out->length(), 54u);
}

TEST(kyImageManager_bmp, ManagerAnswers)
{
    kyRefPointer<kyImageManager_bmp> manager(new kyImageManager_bmp);
    EXPECT_EQ(kyTestSupport::text(manager->getExtensions()), "bmp");
    EXPECT_EQ(manager->getVersion(kyString("bmp")), 200u);
    // The registry goes by this answer when it looks for a writer, so saving as BMP takes a direct
    // call of the manager's saveImage.
    EXPECT_FALSE(manager->canSave());
}

// --- Refused files ------------------------------------------------------------------------

struct BmpRefusalCase : kyTestSupport::NamedRow
{
    std::vector<unsigned char> (*bytes)();
    // True when the load ends in a fatal error instead of a null image.
    bool fatal;
    /// The warning (or "" for none), or the fatal error's text.
    const char* text;
};

std::vector<unsigned char> bmpRefusalTopDown()
{
    BmpBuild build;
    // A negative height marks rows stored from the top down. The 16 pixel bytes are right for 2 x
    // 2, so the sign alone leads to the refusal.
    build.height = -2;
    build.pixels = std::vector<unsigned char>(16, 1);
    return build.bytes();
}

std::vector<unsigned char> bmpRefusalNegativeWidth()
{
    BmpBuild build;
    build.width = -2;
    build.pixels = std::vector<unsigned char>(16, 1);
    return build.bytes();
}

std::vector<unsigned char> bmpRefusalPaletteCount()
{
    BmpBuild build;
    build.bits = 8;
    // At 4 bytes an entry this asks for 400000000 bytes of palette, where the file has 16 and then
    // 8 bytes of pixels.
    build.coloursUsed = 100000000;
    build.palette = bmpPalette4();
    build.pixels = std::vector<unsigned char>(8, 1);
    return build.bytes();
}

std::vector<unsigned char> bmpRefusalShortRows()
{
    BmpBuild build;
    build.width = 100;
    build.height = 100;
    // A row of 100 pixels is 300 bytes and needs no padding, so 30000 bytes are wanted and 29999
    // given: the check has to be exact to the byte.
    build.pixels = std::vector<unsigned char>(300 * 99 + 299, 1);
    return build.bytes();
}

std::vector<unsigned char> bmpRefusalRunPast()
{
    BmpBuild build;
    build.bits = 8;
    build.compression = 1;
    build.palette = bmpPalette4();
    build.coloursUsed = 4;
    // Two full rows, each a run of 2 and an end of line, and then a run of 1 on row 2 of an image
    // that has only rows 0 and 1.
    build.pixels = {2, 1, 0, 0, 2, 1, 0, 0, 1, 1};
    return build.bytes();
}

std::vector<unsigned char> bmpRefusalDeltaPast()
{
    BmpBuild build;
    build.bits = 8;
    build.compression = 1;
    build.palette = bmpPalette4();
    build.coloursUsed = 4;
    // A delta to the row above the last, then a run there.
    build.pixels = {0, 2, 1, 2, 1, 1};
    // The delta 1 2 leads from column 0 of row 0 to column 1 of row 2, beyond the two rows there
    // are.
    return build.bytes();
}

std::vector<unsigned char> bmpRefusalLiteralPast()
{
    BmpBuild build;
    build.bits = 8;
    build.compression = 1;
    build.palette = bmpPalette4();
    build.coloursUsed = 4;
    // Two ends of line move on to row 2, where a literal of 3 indices and its pad byte follow.
    build.pixels = {0, 0, 0, 0, 0, 3, 1, 1, 1, 0};
    return build.bytes();
}

std::vector<unsigned char> bmpRefusalRleOf24Bits()
{
    BmpBuild build;
    // Compression 1 is the run-length form for 8-bit pixels, but the depth stays at the default
    // 24.
    build.compression = 1;
    build.pixels = {4, 1, 0, 1};
    return build.bytes();
}

std::vector<unsigned char> bmpRefusalCompression2()
{
    BmpBuild build;
    build.bits = 4;
    build.compression = 2;
    build.palette = bmpPalette4();
    build.coloursUsed = 4;
    build.pixels = {4, 1, 0, 1};
    return build.bytes();
}

std::vector<unsigned char> bmpRefusalReserved()
{
    BmpBuild build;
    build.reserved = 1;
    build.pixels = std::vector<unsigned char>(16, 1);
    return build.bytes();
}

std::vector<unsigned char> bmpRefusalHeader108()
{
    BmpBuild build;
    build.pixels = std::vector<unsigned char>(16, 1);
    std::vector<unsigned char> bytes = build.bytes();
    // The low byte of the header size goes from 40 to 108, while the header behind it keeps its
    // 40-byte layout.
    bytes[14] = 108;
    return bytes;
}

std::vector<unsigned char> bmpRefusalIndex()
{
    BmpBuild build;
    build.bits = 8;
    build.palette = bmpPalette4();
    build.coloursUsed = 4;
    // The palette has entries 0 to 3, so the second pixel's index 4 is the first value out of
    // range. The bounds check of the array ends the load with a fatal error.
    build.pixels = {0, 4, 0, 0, 0, 0, 0, 0};
    return build.bytes();
}

std::vector<unsigned char> bmpRefusalCutHeader()
{
    BmpBuild build;
    build.pixels = std::vector<unsigned char>(16, 1);
    std::vector<unsigned char> bytes = build.bytes();
    // Twenty bytes end inside the width, which lies at bytes 18 to 21, so a 4-byte read finds only
    // 2 bytes left.
    bytes.resize(20);
    return bytes;
}

std::vector<unsigned char> bmpRefusalCutPalette()
{
    BmpBuild build;
    // 4 bits ask for 16 entries, or 64 bytes, and the file ends after 16. The pixels stay empty
    // because bytes after the palette could be taken for further entries.
    build.bits = 4;
    build.palette = bmpPalette4();
    build.pixels = {};
    // Sixteen entries asked (no count), four there.
    return build.bytes();
}

class kyImageManager_bmpRefusal : public ::testing::TestWithParam<BmpRefusalCase>
{
};

TEST_P(kyImageManager_bmpRefusal, NullOrFatal)
{
    const BmpRefusalCase& row = GetParam();
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_bmp manager;
    // fatalText runs the load and hands back the text of the fatal error, so these rows say
    // nothing about the captured messages.
    if (row.fatal) {
        EXPECT_EQ(kyTestSupport::fatalText([&] { bmpSupport::loadBytes(manager, row.bytes(), "case.bmp"); }), row.text);
        return;
    }
    EXPECT_EQ(bmpSupport::loadBytes(manager, row.bytes(), "case.bmp"), nullptr);
    // The whole captured text is compared: exactly the one warning, or complete silence where the
    // row's text is empty.
    EXPECT_EQ(capture.text(), row.text);
}

// Three outcomes occur: a null image with a warning that names the file, a null image without a
// message for variants the loader does not read, and a fatal error raised while reading or
// indexing.
const BmpRefusalCase kBmpRefusalCases[] = {
    {{"TopDownHeight"}, bmpRefusalTopDown, false, "Top-down or negative-width bmp file not supported (case.bmp)"},
    {{"NegativeWidth"}, bmpRefusalNegativeWidth, false, "Top-down or negative-width bmp file not supported (case.bmp)"},
    {{"ColoursUsedBeyondTheFile"}, bmpRefusalPaletteCount, false, "Palette beyond the data in bmp file (case.bmp)"},
    {{"PaletteCutShort"}, bmpRefusalCutPalette, false, "Palette beyond the data in bmp file (case.bmp)"},
    {{"RowsTheDataCannotFill"}, bmpRefusalShortRows, false, "Pixel data too short in bmp file (case.bmp)"},
    {{"RunPastTheImage"}, bmpRefusalRunPast, false, "Run past the image in bmp file (case.bmp)"},
    {{"RunAfterADeltaPastTheImage"}, bmpRefusalDeltaPast, false, "Run past the image in bmp file (case.bmp)"},
    {{"LiteralPastTheImage"}, bmpRefusalLiteralPast, false, "Run past the image in bmp file (case.bmp)"},
    {{"RunLengthOf24Bits"}, bmpRefusalRleOf24Bits, false, ""},
    {{"RunLengthOf4Bits"}, bmpRefusalCompression2, false, ""},
    {{"ReservedWordSet"}, bmpRefusalReserved, false, ""},
    {{"InformationHeaderOf108Bytes"}, bmpRefusalHeader108, false, ""},
    {{"IndexBeyondThePalette"}, bmpRefusalIndex, true, "Template-kyArray [] index out of bounds"},
    {{"CutInsideTheHeader"}, bmpRefusalCutHeader, true, "Template-Failed to read kySerializeBinary (4) bytes"},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_bmp, kyImageManager_bmpRefusal, ::testing::ValuesIn(kBmpRefusalCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_bmp, ForeignSignatureStaysInTheStream)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G'};
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(png.data(), 4));
    kyImageManager_bmp manager;
    EXPECT_EQ(manager.loadImage(adapter.get()), nullptr);
    EXPECT_EQ(capture.size(), 0u);
    // The signature bytes must still be there after the refusal, so that another manager can be
    // offered the same stream from its start.
    EXPECT_EQ(adapter->length(), 4u);
    EXPECT_EQ(adapter->read(), 0x89);
}

TEST(kyImageManager_bmp, RunLengthDataBeyondThePixelLimitIsRefusedBeforeAnyArray)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // 12 bytes of run-length data asking for 60000 x 60000 pixels.
    BmpBuild build;
    // An uncompressed file has to hold all its rows, but run-length data may end the bitmap early,
    // so its length sets no bound on the size. 60000 x 60000 is 3600000000 pixels, which the pixel
    // limit has to stop.
    build.width = 60000;
    build.height = 60000;
    build.bits = 8;
    build.compression = 1;
    build.palette = bmpPalette4();
    build.coloursUsed = 4;
    build.pixels = {0, 2, 255, 255, 0, 1};
    kyImageManager_bmp manager;
    EXPECT_EQ(bmpSupport::loadBytes(manager, build.bytes(), "huge.bmp"), nullptr);
    EXPECT_EQ(capture.text(), "Image size (60000 x 60000) of 'huge.bmp' is over the pixel limit (268435456)");
}

// Every prefix of an uncompressed file is refused (null or a fatal error)
// unless only the last row's padding is missing, and never read past; every
// prefix of a run-length file is refused or ends the bitmap early.
TEST(kyImageManager_bmp, CutFilesAreRefusedOrEndTheRunsEarly)
{
    ASSERT_FALSE(bmpSupport::fixtureDirectory().empty());
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_bmp manager;
    const struct
    {
        const char* name;
        // The number of pad bytes that close the last row; a file cut within them still holds
        // every pixel.
        std::size_t lastPadding;
    } files[] = {{"gap.bmp", 1}, {"bits16.bmp", 2}, {"pillow32.bmp", 0}, {"rle8_escapes.bmp", 0}};
    for (const auto& file : files) {
        const char* name = file.name;
        const std::vector<unsigned char> whole = kyReadWholeFile(bmpSupport::fixture(name));
        const bool runs = std::string(name).find("rle") != std::string::npos;
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            // A copy of exactly the bytes up to the cut, so a read beyond it is not served from
            // the rest of the file.
            const std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
            kyRefPointer<kyImage> image;
            // A fatal error leaves the image null, so both kinds of refusal meet in the one check
            // below.
            try {
                image = bmpSupport::loadBytes(manager, part, name);
            } catch (const kyFatalError&) {
            }
            // An uncompressed file may load only once all but the last padding is there: for
            // bits16.bmp the last two cuts are left open. A run-length file must be refused below
            // 78 bytes, the 54 of the headers and 24 after them; from there on either result
            // passes.
            if ((!runs && cut < whole.size() - file.lastPadding) || (runs && cut < 54 + 24)) {
                ASSERT_FALSE(image.valid()) << name << " cut at " << cut;
            }
        }
    }
}

// --- Fixtures against the peers ------------------------------------------------------------

enum BmpOracle : unsigned int {
    BMP_EXPECT = 1,
    BMP_PILLOW = 2,
    BMP_OSG = 4,
};

struct BmpFixtureCase : kyTestSupport::NamedRow
{
    /// A script fixture (file name without ".bmp"), or ImageMagick arguments
    /// on the sources when magickArguments is set.
    const char* file;
    const char* magickArguments;
    // Depth and compression that the file's header must show before anything is decoded. This
    // catches an ImageMagick that writes another layout than the row means to test.
    int bits;
    int compression;
    unsigned int oracles;
};

/// Our 16-bit bytes (little-endian 5-5-5 words) as 8-bit RGB, each 5-bit
/// value widened as Pillow widens it (c x 255 / 31).
bmpSupport::Picture bmpWordsAsRgb(const bmpSupport::Picture& words)
{
    bmpSupport::Picture rgb;
    rgb.width = words.width;
    rgb.height = words.height;
    rgb.channels = 3;
    rgb.depth = 8;
    for (unsigned int y = 0; y < words.height; ++y)
        for (unsigned int x = 0; x < words.width; ++x) {
            // Picture values run from 0 to 1, so times 255 and rounded they give back the byte.
            // The first channel is the low byte of the word and the second the high byte.
            const unsigned int v = static_cast<unsigned int>(words.at(x, y, 0) * 255 + 0.5) |
                                   static_cast<unsigned int>(words.at(x, y, 1) * 255 + 0.5) << 8;
            // Red sits in bits 10 to 14, green in 5 to 9 and blue in 0 to 4; bit 15 is ignored.
            // The bytes 00 7C make 0x7C00, which is red 31 with the others 0.
            for (int shift : {10, 5, 0}) {
                const unsigned int c = (v >> shift) & 31;
                // The integer division comes first and drops the fraction, so 16 gives 4080 / 31 =
                // 131; only then does 255.0 bring it into the range 0 to 1.
                rgb.values.push_back(c * 255 / 31 / 255.0);
            }
        }
    return rgb;
}

class kyImageManager_bmpFixtures : public ::testing::TestWithParam<BmpFixtureCase>
{
};

TEST_P(kyImageManager_bmpFixtures, DecodesAsWrittenAndAsThePeers)
{
    const BmpFixtureCase& row = GetParam();
    ASSERT_FALSE(bmpSupport::fixtureDirectory().empty());
    std::string path = bmpSupport::fixture(std::string(row.file) + ".bmp");
    if (row.magickArguments) {
        // The BMP3 prefix asks ImageMagick for the 40-byte information header, as the loader
        // refuses the 108-byte one.
        ASSERT_TRUE(bmpSupport::magickMake(std::string(row.magickArguments) + " BMP3:" + row.file + ".bmp"));
    }
    int bits = -1, compression = -1;
    ASSERT_TRUE(bmpSupport::bmpHeader(path, bits, compression));
    ASSERT_EQ(bits, row.bits);
    ASSERT_EQ(compression, row.compression);

    kyImageManager_bmp manager;
    kyRefPointer<kyImage> image(bmpSupport::loadFile(manager, path));
    ASSERT_TRUE(image.valid());
    const bmpSupport::Picture ours = bmpSupport::fromImage(*image);
    if (row.oracles & BMP_EXPECT) {
        // The samples are compared with the picture as loaded, before 16-bit words are split into
        // colours or alpha is dropped for the peers.
        const bmpSupport::Picture written = bmpSupport::readExpect(bmpSupport::fixture(std::string(row.file) + ".expect"));
        EXPECT_EQ(bmpSupport::compare(ours, written, 0.0), "") << "against the samples written";
    }
    // Pillow and OpenSceneGraph widen 16-bit pixels to RGB, and read 32-bit
    // pixels without their alpha (OpenSceneGraph gives palette pictures an
    // alpha of its own): the colours are compared.
    const bmpSupport::Picture colours = bits == 16 ? bmpWordsAsRgb(ours) : ours.channelRange(0, 3);
    if (row.oracles & BMP_PILLOW) {
        // Pillow reads a black-and-white palette as grey.
        bmpSupport::Picture pillow = bmpSupport::pillowDecode(path, path + ".pillow");
        if (pillow.channels == 1)
            pillow = bmpSupport::widenGrey(pillow);
        EXPECT_EQ(bmpSupport::compare(colours, pillow, 0.0, 3), "") << "against Pillow";
    }
    if (row.oracles & BMP_OSG) {
        // Peers may widen 5 bits differently: shifting 31 left by 3 gives 248, where bmpWordsAsRgb
        // gives 255, a distance of 7. Other depths need no widening and must match exactly.
        const double tolerance = bits == 16 ? 7.0 / 255 : 0.0;
        EXPECT_EQ(bmpSupport::compare(colours, bmpSupport::osgDecode(path, "bmp"), tolerance, 3), "")
            << "against OpenSceneGraph";
    }
}

const unsigned int kBmpAll = BMP_EXPECT | BMP_PILLOW | BMP_OSG;
// Rows made by ImageMagick have no stored samples and rest on the peers alone; each script fixture
// is checked against its samples too.
const BmpFixtureCase kBmpFixtureCases[] = {
    {{"Magick1Bit"}, "magick1", "source16.pam -type bilevel", 1, 0, BMP_PILLOW | BMP_OSG},
    {{"Magick4Bit"}, "magick4", "source16.pam -alpha off -colors 16", 4, 0, BMP_PILLOW | BMP_OSG},
    {{"Magick8Bit"}, "magick8", "source16.pam -alpha off -colors 200 -compress None", 8, 0, BMP_PILLOW | BMP_OSG},
    // OpenSceneGraph's plugin reads no run-length data.
    {{"Magick8BitRunLength"}, "magick8rle", "source16.pam -alpha off -colors 200 -compress RLE", 8, 1, BMP_PILLOW},
    {{"Magick24Bit"}, "magick24", "source16.pam -alpha off -type truecolor", 24, 0, BMP_PILLOW | BMP_OSG},
    {{"Pillow32BitKeepsItsAlpha"}, "pillow32", nullptr, 32, 0, kBmpAll},
    {{"Script16Bit"}, "bits16", nullptr, 16, 0, kBmpAll},
    {{"ScriptRunLengthEscapesWithoutEnd"}, "rle8_escapes", nullptr, 8, 1, BMP_EXPECT | BMP_PILLOW},
    // Pillow 9.4 reads two bytes too many after a delta escape.
    {{"ScriptRunLengthDelta"}, "rle8_delta", nullptr, 8, 1, BMP_EXPECT},
    {{"ScriptDataOffsetGap"}, "gap", nullptr, 8, 0, kBmpAll},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_bmp, kyImageManager_bmpFixtures, ::testing::ValuesIn(kBmpFixtureCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_bmp, HeaderOf108BytesFromTheScriptIsRefused)
{
    ASSERT_FALSE(bmpSupport::fixtureDirectory().empty());
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_bmp manager;
    EXPECT_EQ(bmpSupport::loadFile(manager, bmpSupport::fixture("header108.bmp")), nullptr);
    EXPECT_EQ(capture.size(), 0u);
}

// --- Writing ------------------------------------------------------------------------------

struct BmpWriterCase : kyTestSupport::NamedRow
{
    kyImageType type;
    // The depth expected in the file: 32 where the type has alpha, otherwise 24, for grey as well.
    unsigned int bits;
};

class kyImageManager_bmpWriter : public ::testing::TestWithParam<BmpWriterCase>
{
};

TEST_P(kyImageManager_bmpWriter, WholeFileReadBackByUsImageMagickAndOpenSceneGraph)
{
    const BmpWriterCase& row = GetParam();
    kyRefPointer<kyImage> source(kyImage::createImage(row.type, kyString("source")));
    // Five pixels of 24 bits make 15 bytes, so each row needs a pad byte; five of 32 bits make 20
    // and need none.
    source->setSize(5, 3, 1);
    source->createArray(false);
    // Each channel follows its own formula, so swapped channels or rows show up. The values stay
    // within a byte: blue falls no lower than 200 - 4 * 2 * 9 = 128.
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 5; ++x)
            source->setPixel(x, y, kyRGBA(static_cast<unsigned char>(x * 50), static_cast<unsigned char>(y * 90 + 7),
                                          static_cast<unsigned char>(200 - x * y * 9),
                                          static_cast<unsigned char>(255 - x * 20)));
    kyTempDirectory directory;
    const std::string path = directory / "written.bmp";
    kyImageManager_bmp manager;
    {
        // The inner scope releases the output adapter before the file is read back, since bytes
        // still buffered in an open stream would be missing from it.
        kyRefPointer<kySerializeAdapter> out(
            kySerializeAdapter::getURLAdapter(kyString(("file:" + path).c_str()), KY_SERIALIZE_OUTPUT));
        ASSERT_TRUE(out.valid());
        ASSERT_TRUE(manager.saveImage(source.get(), out.get()));
    }
    const std::vector<unsigned char> file = kyReadWholeFile(path);
    // Rounds up to a multiple of 4: 15 becomes 16 and 20 stays 20. The files then have 54 + 48 =
    // 102 or 54 + 60 = 114 bytes.
    const unsigned int rowBytes = (5 * row.bits / 8 + 3) / 4 * 4;
    ASSERT_EQ(file.size(), 54u + 3 * rowBytes);
    EXPECT_EQ(file[2] | file[3] << 8 | file[4] << 16 | file[5] << 24, static_cast<int>(file.size()));
    EXPECT_EQ(file[10], 54);
    EXPECT_EQ(file[26], 1); // planes
    EXPECT_EQ(file[28], row.bits);

    const bmpSupport::Picture expected = bmpSupport::fromImageRGBA(*source);
    kyRefPointer<kyImage> back(bmpSupport::loadFile(manager, path));
    ASSERT_TRUE(back.valid());
    // Alpha is compared only for 32 bits, since a 24-bit file has no place for it. With both
    // pictures brought to RGBA, grey and half-float sources go through the same comparison.
    EXPECT_EQ(bmpSupport::compare(bmpSupport::fromImageRGBA(*back), expected, 0.0, row.bits == 32 ? 4 : 3), "");
    EXPECT_EQ(bmpSupport::compare(bmpSupport::magickDecode(path, directory / "magick.rgba"), expected, 0.0, 3), "");
    EXPECT_EQ(bmpSupport::compare(bmpSupport::osgDecode(path, "bmp"), expected, 0.0, 3), "");
}

const BmpWriterCase kBmpWriterCases[] = {
    {{"Rgb"}, KY_IMAGE_TYPE_RGB_8, 24},         {{"Bgr"}, KY_IMAGE_TYPE_BGR_8, 24},
    {{"Rgba"}, KY_IMAGE_TYPE_RGBA_8, 32},       {{"Bgra"}, KY_IMAGE_TYPE_BGRA_8, 32},
    {{"Grey"}, KY_IMAGE_TYPE_LUMINANCE_8, 24},  {{"RgbaHalf"}, KY_IMAGE_TYPE_RGBA_16F, 32},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_bmp, kyImageManager_bmpWriter, ::testing::ValuesIn(kBmpWriterCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_bmp, FourByFourWritesHeadersAndPixelsAndTheRegistryNeverChoosesIt)
{
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGB_8, kyString("four")));
    image->setSize(4, 4, 1);
    image->createArray(true);
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    kyImageManager_bmp manager;
    EXPECT_TRUE(manager.saveImage(image.get(), out.get()));
    // Rows of 4 x 3 = 12 bytes are already a multiple of 4 and get no padding, so the file has 102
    // bytes.
    EXPECT_EQ(out->length(), 54u + 4 * 12);
    EXPECT_FALSE(manager.saveImage(nullptr, out.get()));

    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyRefPointer<kyImageManager_bmp> registered(new kyImageManager_bmp);
    kyImageManager::registerManager(registered.get());
    kyTempDirectory directory;
    const bool saved = kyImageManager::saveImage(image.get(), kyString((directory / "x.bmp").c_str()));
    // Taken out again ahead of the checks, so the shared registry does not carry this manager into
    // later tests.
    kyImageManager::unregisterManager(registered.get());
    EXPECT_FALSE(saved);
    EXPECT_EQ(capture.linesWith("No registered writer for 'bmp' image format").size(), 1u) << capture.text();
}

TEST(kyImageManager_bmp, WriterRefusesCompressedImages)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_RGB_DXT1, kyString("blocks")));
    image->setSize(4, 4, 1);
    // One DXT1 block of 4 x 4 pixels is 8 bytes, so the data is complete and the refusal is due to
    // the compressed type.
    image->setArray(std::vector<unsigned char>(8, 0).data(), 8);
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    kyImageManager_bmp manager;
    EXPECT_FALSE(manager.saveImage(image.get(), out.get()));
    EXPECT_EQ(capture.text(), "BMP writer cannot save image 'blocks'");
    // The refusal has to come before the first header byte, or the caller's stream would be left
    // with part of a file.
    EXPECT_EQ(out->length(), 0u);
}

} // namespace
