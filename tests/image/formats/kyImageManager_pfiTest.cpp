/*
 * Tests the pfi reader with fixture files and with streams built in memory. Fixture rows name a
 * .pfi file and the .expect samples it must decode to, while refusal rows alter one valid
 * PfiBuild, turn it into bytes and hand them to the manager. Where messages matter, a capture is
 * opened before the load, so that the exact warning is checked together with the image or the
 * null. Three outcomes are kept apart: an image, a null with or without a warning, and a fatal
 * error when the stream ends inside the header fields.
 */
#include "kyImageManager_pfi.h"

#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyImageOracles.h"
#include "kyImagePixelLimit.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace pfiSupport = kyImageTestSupport;

/// A pfi file built field by field; the data size is the pixel count unless given.
struct PfiBuild
{
    // The defaults agree with each other: 2 x 1 pixels of four bytes need the 8 bytes held in
    // pixels. A case can therefore change one field and know that this field caused the refusal.
    int headerSize = 52;
    // Negative means that bytes() takes the size from pixels. The type is wider than the 32-bit
    // field so that a wanted size of 0xFFFFFFFF stays distinct from -1.
    long long dataSize = -1;
    int width = 2;
    int height = 1;
    int pixelType = 4;
    int layout = 1;
    int packing = 0;
    std::vector<unsigned char> extraHeader;
    std::vector<unsigned char> pixels = std::vector<unsigned char>(8, 9);

    // Writes thirteen 32-bit fields, 13 x 4 = 52 bytes, then the extra header bytes and the
    // pixels. headerSize is only written, not applied, so a build with a longer header must also
    // fill extraHeader.
    std::vector<unsigned char> bytes() const
    {
        std::vector<unsigned char> out;
        const unsigned int size = dataSize < 0 ? static_cast<unsigned int>(pixels.size())
                                               : static_cast<unsigned int>(dataSize);
        // Negative values wrap to 32 bits, so a width of -2 is written as 0xFFFFFFFE. The shifts
        // from 24 down to 0 put the high byte first: 52 becomes 00 00 00 34.
        for (unsigned int field : {0xDB0FDB00u, 0u, static_cast<unsigned int>(headerSize), size,
                                   static_cast<unsigned int>(width), static_cast<unsigned int>(height), 1u,
                                   static_cast<unsigned int>(pixelType), static_cast<unsigned int>(layout),
                                   static_cast<unsigned int>(packing), 0u, 0u, 0u})
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<unsigned char>(field >> shift));
        out.insert(out.end(), extraHeader.begin(), extraHeader.end());
        out.insert(out.end(), pixels.begin(), pixels.end());
        return out;
    }
};

// Copies the whole pixel array with its row padding, which a comparison pixel by pixel would miss.
std::vector<unsigned char> pfiImageBytes(kyImage& image)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(image.getArray().getData());
    return std::vector<unsigned char>(p, p + image.getArray().getSize());
}

// --- Files the script wrote from the header table ---------------------------------------------

struct PfiFixtureCase : kyTestSupport::NamedRow
{
    // Base name shared by the .pfi file and its .expect samples.
    const char* file;
    kyImageType type;
    /// The warning, or "" for none.
    const char* text;
};

class kyImageManager_pfiFixtures : public ::testing::TestWithParam<PfiFixtureCase>
{
};

TEST_P(kyImageManager_pfiFixtures, LoadsAsWritten)
{
    const PfiFixtureCase& row = GetParam();
    // Stops here when there are no fixtures, rather than failing later with a misleading load
    // error.
    ASSERT_FALSE(pfiSupport::fixtureDirectory().empty());
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_pfi manager;
    const std::string path = pfiSupport::fixture(std::string(row.file) + ".pfi");
    // The adapter is opened here and not through loadFile, because its URL and its remaining
    // length are checked after the load.
    kyRefPointer<kySerializeAdapter> adapter(
        kySerializeAdapter::getURLAdapter(kyString(("file:" + path).c_str()), KY_SERIALIZE_INPUT));
    ASSERT_TRUE(adapter.valid());
    kyRefPointer<kyImage> image(manager.loadImage(adapter.get()));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getImageType(), row.type);
    EXPECT_EQ(kyTestSupport::text(image->getName()), kyTestSupport::text(adapter->getURL()));
    // The tolerance of 0.0 asks for exact samples; compare() describes the first mismatch as text,
    // so an empty string means equal.
    EXPECT_EQ(pfiSupport::compare(pfiSupport::fromImage(*image), pfiSupport::readExpect(pfiSupport::fixture(
                                                                     std::string(row.file) + ".expect")),
                                  0.0),
              "");
    // The data end the file: nothing is left after the image.
    EXPECT_EQ(adapter->length(), 0u);
    EXPECT_EQ(capture.text(), row.text);
}

// The inner braces fill the NamedRow base, and RowName() makes the test name from it. Rgb3x1 has 3
// x 3 = 9 bytes of colour in a row that is stored as 12.
const PfiFixtureCase kPfiFixtureCases[] = {
    {{"Rgba4x2"}, "rgba_4x2", KY_IMAGE_TYPE_RGBA_8, ""},
    {{"Rgb3x1RowsPaddedTo12"}, "rgb_3x1", KY_IMAGE_TYPE_RGB_8, ""},
    {{"Grey5x3"}, "grey_5x3", KY_IMAGE_TYPE_LUMINANCE_8, ""},
    {{"GreyAlpha3x3"}, "grey_alpha_3x3", KY_IMAGE_TYPE_LUMINANCE_ALPHA_8, ""},
    {{"HeaderSize60SkipsEightBytes"}, "header60", KY_IMAGE_TYPE_RGB_8, ""},
    {{"PackingWarnsAndReads"}, "packing1", KY_IMAGE_TYPE_RGBA_8, "Packing not implemented in pfi image 'packing1.pfi'."},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_pfi, kyImageManager_pfiFixtures, ::testing::ValuesIn(kPfiFixtureCases),
                         kyTestSupport::RowName());

struct PfiRefusalFileCase : kyTestSupport::NamedRow
{
    const char* file;
    const char* text;
};

class kyImageManager_pfiRefusedFiles : public ::testing::TestWithParam<PfiRefusalFileCase>
{
};

TEST_P(kyImageManager_pfiRefusedFiles, NullWithItsWarning)
{
    const PfiRefusalFileCase& row = GetParam();
    ASSERT_FALSE(pfiSupport::fixtureDirectory().empty());
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_pfi manager;
    EXPECT_EQ(pfiSupport::loadFile(manager, pfiSupport::fixture(std::string(row.file) + ".pfi")), nullptr);
    EXPECT_EQ(capture.text(), row.text);
    // Must be an ASSERT: the next line indexes the first message and may not run on an empty list.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, KY_MESSAGE_WARNING);
}

// The data size must match the padded layout exactly. 4 x 2 RGBA needs 32 bytes, so 31 is refused,
// and 3 x 1 RGB needs 12, so the unpadded 9 is refused too.
const PfiRefusalFileCase kPfiRefusalFileCases[] = {
    {{"Rgba4x2WithDataSize31"}, "rgba_4x2_size31", "Component mismatch size in pfi image 'rgba_4x2_size31.pfi'."},
    {{"Rgb3x1WithUnpaddedSize9"}, "rgb_3x1_size9", "Component mismatch size in pfi image 'rgb_3x1_size9.pfi'."},
    {{"ComponentLayout2"}, "layout2", "Components not implemented in pfi image 'layout2.pfi'."},
    {{"DataCutShort"}, "cut", "Pixel data cut short in pfi image 'cut.pfi'."},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_pfi, kyImageManager_pfiRefusedFiles, ::testing::ValuesIn(kPfiRefusalFileCases),
                         kyTestSupport::RowName());

// --- Headers that must not size anything --------------------------------------------------

struct PfiRefusalCase : kyTestSupport::NamedRow
{
    // Edits the default build in place. A plain function pointer is enough because the lambdas in
    // the table capture nothing.
    void (*change)(PfiBuild&);
    const char* text;
};

class kyImageManager_pfiRefusal : public ::testing::TestWithParam<PfiRefusalCase>
{
};

TEST_P(kyImageManager_pfiRefusal, NullWithItsWarning)
{
    const PfiRefusalCase& row = GetParam();
    PfiBuild build;
    row.change(build);
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_pfi manager;
    EXPECT_EQ(pfiSupport::loadBytes(manager, build.bytes(), "case.pfi"), nullptr);
    EXPECT_EQ(capture.text(), row.text);
}

// The huge image has 240,000,000 pixels, below the limit of 268,435,456, and its data size
// matches, so only the 8 bytes really present give it away. The 4 GB data size fails earlier,
// against the 8 bytes that 2 x 1 pixels need. Pixel types 0 and 5 give null without a message.
const PfiRefusalCase kPfiRefusalCases[] = {
    {{"DataSizeOf4GB"}, [](PfiBuild& b) { b.dataSize = 0xFFFFFFFFll; },
     "Component mismatch size in pfi image 'case.pfi'."},
    {{"HugeImageWithAMatchingDataSize"},
     [](PfiBuild& b) {
         b.width = 30000;
         b.height = 8000;
         b.dataSize = 30000ll * 8000 * 4;
     },
     "Pixel data cut short in pfi image 'case.pfi'."},
    {{"OverThePixelLimit"},
     [](PfiBuild& b) {
         b.width = 0x7FFFFFFF;
         b.height = 0x7FFFFFFF;
     },
     "Image size (2147483647 x 2147483647) of 'case.pfi' is over the pixel limit (268435456)"},
    {{"NegativeWidth"}, [](PfiBuild& b) { b.width = -2; }, "Image size out of range in pfi image 'case.pfi'."},
    {{"ZeroHeight"}, [](PfiBuild& b) { b.height = 0; }, "Image size out of range in pfi image 'case.pfi'."},
    {{"HeaderSizeBelow52"}, [](PfiBuild& b) { b.headerSize = 51; }, "Header size out of range in pfi image 'case.pfi'."},
    {{"HeaderSizeBeyondTheData"}, [](PfiBuild& b) { b.headerSize = 0x7FFFFFFF; },
     "Header size out of range in pfi image 'case.pfi'."},
    {{"PixelType5"}, [](PfiBuild& b) { b.pixelType = 5; }, ""},
    {{"PixelType0"}, [](PfiBuild& b) { b.pixelType = 0; }, ""},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_pfi, kyImageManager_pfiRefusal, ::testing::ValuesIn(kPfiRefusalCases),
                         kyTestSupport::RowName());

// With two unsupported fields in one header both messages must appear, packing first: packing only
// warns and lets the load go on, while the layout ends it.
TEST(kyImageManager_pfi, PackingWarningComesBeforeARefusal)
{
    PfiBuild build;
    build.packing = 3;
    build.layout = 2;
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_pfi manager;
    EXPECT_EQ(pfiSupport::loadBytes(manager, build.bytes(), "both.pfi"), nullptr);
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0].text, "Packing not implemented in pfi image 'both.pfi'.");
    EXPECT_EQ(capture.lines()[1].text, "Components not implemented in pfi image 'both.pfi'.");
}

TEST(kyImageManager_pfi, PixelsAreTheArrayByteForByte)
{
    PfiBuild build;
    build.width = 3;
    build.height = 2;
    build.pixelType = 3;
    // Each row is 9 colour bytes and 3 padding bytes. The last padding is not zero, which shows
    // that padding is copied and not cleared.
    build.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0xAA, 0xBB, 0xCC};
    kyImageManager_pfi manager;
    kyRefPointer<kyImage> image(pfiSupport::loadBytes(manager, build.bytes()));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(pfiImageBytes(*image), build.pixels);
    // Row 1 starts at byte 12, whose value is 11, so the rows keep the order of the file.
    EXPECT_EQ(image->getPixel(0, 1, 0).getRedByte(), 11);
}

TEST(kyImageManager_pfi, ForeignStreamIsLeftWhereItWas)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_pfi manager;
    // A wrong magic, the first three bytes of the right one, and an empty stream. None may be
    // consumed or cause a message, so that another reader can still try the stream.
    for (const std::vector<unsigned char>& foreign :
         {std::vector<unsigned char>{0x01, 0xDA, 0x01, 0x01, 0, 3}, std::vector<unsigned char>{0xDB, 0x0F, 0xDB},
          std::vector<unsigned char>{}}) {
        EXPECT_EQ(pfiSupport::foreignStreamLeftAlone(manager, foreign), "") << foreign.size();
    }
    EXPECT_EQ(capture.size(), 0u);
}

TEST(kyImageManager_pfi, HeaderCutAmongItsFieldsIsTheReadFailure)
{
    std::vector<unsigned char> bytes = PfiBuild().bytes();
    kyImageManager_pfi manager;
    // From 4 bytes on the magic is complete, so the stream counts as pfi and a missing field is a
    // fatal error, not a foreign stream. At 52 bytes the header is whole and this failure no
    // longer applies.
    for (std::size_t cut = 4; cut < 52; ++cut) {
        const std::vector<unsigned char> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        EXPECT_EQ(kyTestSupport::fatalText([&] { pfiSupport::loadBytes(manager, part); }),
                  "Template-Failed to read kySerializeBinary (4) bytes")
            << cut;
    }
}

TEST(kyImageManager_pfi, ManagerAnswers)
{
    kyRefPointer<kyImageManager_pfi> manager(new kyImageManager_pfi);
    EXPECT_EQ(kyTestSupport::text(manager->getExtensions()), "pfi");
    EXPECT_EQ(manager->getVersion(kyString("pfi")), 1u);
    EXPECT_FALSE(manager->canSave());
}

} // namespace
