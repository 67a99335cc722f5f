/*
 * Checks the decoding of SGI images, both verbatim and run-length, into interleaved rows with the
 * bottom row first. Small files are assembled in memory from a header, offset tables and a body,
 * then loaded under a chosen name so that warnings can be compared word for word. Larger fixtures
 * are compared with the samples written and with the decoders of Pillow and OpenSceneGraph.
 * Refusals are a table of builders with their expected message, and fixtures a table of files with
 * their expected layout. Rows made by ImageMagick write their file first, and later rows may
 * compare against it.
 */
#include "kyImageManager_rgb.h"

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

namespace sgiSupport = kyImageTestSupport;

// --- Building SGI files in the tests ------------------------------------------------------

void sgiPut(std::vector<unsigned char>& out, unsigned int value, int bytes)
{
    // Highest byte first, as SGI files are big-endian: 474 in two bytes becomes 0x01, 0xDA. Bits
    // above the given byte count are dropped.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

/// The 512-byte header.
std::vector<unsigned char> sgiHeaderBytes(unsigned int width, unsigned int height, unsigned int channels,
                                          unsigned int storage, unsigned int bytesPerChannel = 1)
{
    // The order of the calls fixes the offsets: storage at 2, bytes per channel at 3, width at 6,
    // height at 8, channels at 10. Sizes have 16 bits, so 65535 is the largest that survives.
    std::vector<unsigned char> out;
    sgiPut(out, 474, 2);
    out.push_back(static_cast<unsigned char>(storage));
    out.push_back(static_cast<unsigned char>(bytesPerChannel));
    sgiPut(out, 3, 2);
    sgiPut(out, width, 2);
    sgiPut(out, height, 2);
    sgiPut(out, channels, 2);
    sgiPut(out, 0, 4);
    sgiPut(out, 255, 4);
    // Twenty bytes are set by now; the rest of the header is zero, and the data or the tables
    // begin at 512.
    out.resize(512, 0);
    return out;
}

/// A run-length file: the header, the tables (starts as given, lengths 0)
/// and the body after them.
std::vector<unsigned char> sgiRunLengthBytes(unsigned int width, unsigned int height, unsigned int channels,
                                             const std::vector<unsigned int>& starts,
                                             const std::vector<unsigned char>& body)
{
    // A caller gives height * channels starts, each an offset from the beginning of the file. The
    // two tables take 8 bytes per start, so the body begins at 512 + 8 * starts.size(): 520 for
    // one row, 560 for six.
    std::vector<unsigned char> out = sgiHeaderBytes(width, height, channels, 1);
    for (unsigned int start : starts)
        sgiPut(out, start, 4);
    for (std::size_t i = 0; i < starts.size(); ++i)
        sgiPut(out, 0, 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A copy of the pixel memory as it lies, row padding included, which a comparison by pixel would
// not see.
std::vector<unsigned char> sgiImageBytes(kyImage& image)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(image.getArray().getData());
    return std::vector<unsigned char>(p, p + image.getArray().getSize());
}

/// Storage, bytes per channel and z size of a file's header.
bool sgiHeaderOf(const std::string& path, int& storage, int& bytesPerChannel, int& channels)
{
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    // The size is tested before any index. On false the three outputs keep their values, so
    // callers preset them to -1.
    if (bytes.size() < 512 || bytes[0] != 0x01 || bytes[1] != 0xDA)
        return false;
    storage = bytes[2];
    bytesPerChannel = bytes[3];
    channels = bytes[10] << 8 | bytes[11];
    return true;
}

// --- The layouts read --------------------------------------------------------------------

TEST(kyImageManager_rgb, Width3RgbRowsOfTwelveBytesKeepTheirPaddingZero)
{
    // Planes: red rows 0 and 1, green rows, blue rows; row 0 is the bottom.
    std::vector<unsigned char> bytes = sgiHeaderBytes(3, 2, 3, 0);
    // Each plane holds 2 rows of 3 samples, so one pixel's channels lie 6 bytes apart: the first
    // pixel takes 1, 11 and 21.
    const unsigned char planes[] = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26};
    bytes.insert(bytes.end(), std::begin(planes), std::end(planes));
    kyImageManager_rgb manager;
    kyRefPointer<kyImage> image(sgiSupport::loadBytes(manager, bytes, "three.rgb"));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getImageType(), KY_IMAGE_TYPE_RGB_8);
    // Three pixels of 3 bytes are 9, rounded up to a multiple of 4.
    EXPECT_EQ(image->getRowSize(3), 12u);
    EXPECT_EQ(sgiImageBytes(*image), (std::vector<unsigned char>{1, 11, 21, 2, 12, 22, 3, 13, 23, 0, 0, 0,
                                                                 4, 14, 24, 5, 15, 25, 6, 16, 26, 0, 0, 0}));
    EXPECT_EQ(kyTestSupport::text(image->getName()), "three.rgb");
}

TEST(kyImageManager_rgb, TwoChannelsAreLuminanceWithTheSecondPlaneAsAlpha)
{
    std::vector<unsigned char> bytes = sgiHeaderBytes(2, 1, 2, 0);
    // Two samples of grey, then two of alpha; the image interleaves them to 7, 200 and 8, 201.
    bytes.insert(bytes.end(), {7, 8, 200, 201});
    kyImageManager_rgb manager;
    kyRefPointer<kyImage> image(sgiSupport::loadBytes(manager, bytes));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getImageType(), KY_IMAGE_TYPE_LUMINANCE_ALPHA_8);
    EXPECT_EQ(sgiImageBytes(*image), (std::vector<unsigned char>{7, 200, 8, 201}));
}

TEST(kyImageManager_rgb, VerbatimDataCutShortLeaveTheMissingSamplesZero)
{
    // A full picture would need 2 * 2 * 4 = 16 samples, and 10 are given. The last two blues and
    // the four alphas are expected as zero, with the image still returned.
    std::vector<unsigned char> bytes = sgiHeaderBytes(2, 2, 4, 0);
    // Red and green planes whole, blue half, no alpha.
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    kyImageManager_rgb manager;
    kyRefPointer<kyImage> image(sgiSupport::loadBytes(manager, bytes));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(sgiImageBytes(*image),
              (std::vector<unsigned char>{1, 5, 9, 0, 2, 6, 10, 0, 3, 7, 0, 0, 4, 8, 0, 0}));
}

TEST(kyImageManager_rgb, PicturesWithoutColumnsAreEmptyImages)
{
    // x size 0: no sample to copy, verbatim or run-length (each row only
    // its end byte), and nothing written through the empty array.
    const std::vector<unsigned char> verbatim = sgiHeaderBytes(0, 2048, 1, 0);
    // Six starts put the end of the tables at 560. The body is three end bytes, each shared by the
    // two rows of one channel, so rows may point at the same data.
    const std::vector<unsigned char> runs = sgiRunLengthBytes(0, 2, 3, {560, 560, 561, 561, 562, 562}, {0, 0, 0});
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_rgb manager;
    kyRefPointer<kyImage> flat(sgiSupport::loadBytes(manager, verbatim));
    kyRefPointer<kyImage> encoded(sgiSupport::loadBytes(manager, runs));
    ASSERT_TRUE(flat.valid() && encoded.valid());
    EXPECT_EQ(flat->getWidth(), 0u);
    EXPECT_EQ(flat->getHeight(), 2048u);
    EXPECT_EQ(encoded->getImageType(), KY_IMAGE_TYPE_RGB_8);
    EXPECT_EQ(encoded->getHeight(), 2u);
    // Both loads ran under the capture, so an empty picture must not cause even a debug message.
    EXPECT_EQ(capture.size(), 0u) << capture.text();
}

TEST(kyImageManager_rgb, HeaderFieldsTheDataNoLongerHoldCountAsZero)
{
    // The stream ends inside the x size: width, height and channels are 0,
    // and a z size of 0 is refused without a message.
    std::vector<unsigned char> bytes = sgiHeaderBytes(5, 5, 3, 0);
    // Keeps bytes 0 to 6, hence only the high byte of the width. The channel count at offset 10 is
    // gone, although the header was built with 3.
    bytes.resize(7);
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_rgb manager;
    EXPECT_EQ(sgiSupport::loadBytes(manager, bytes), nullptr);
    EXPECT_EQ(capture.size(), 0u) << capture.text();
}

TEST(kyImageManager_rgb, EveryExtensionReadsThroughTheRegistry)
{
    ASSERT_FALSE(sgiSupport::fixtureDirectory().empty());
    // Created with new and held by reference, since it is handed to the registry by pointer below.
    kyRefPointer<kyImageManager_rgb> manager(new kyImageManager_rgb);
    EXPECT_EQ(kyTestSupport::text(manager->getExtensions()), "rgb:rgba:int:inta");
    EXPECT_EQ(manager->getVersion(kyString("rgb")), 1u);
    EXPECT_FALSE(manager->canSave());
    // The same bytes are written under four names, so nothing but the extension can change the
    // result.
    const std::vector<unsigned char> file = kyReadWholeFile(sgiSupport::fixture("repeat_z4.sgi"));
    kyTempDirectory directory;
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    // The registry is shared by the whole process. From here to the cleanup only EXPECT is used,
    // because an ASSERT would leave the test with the manager still registered.
    kyImageManager::registerManager(manager.get());
    for (const char* extension : {"rgb", "rgba", "int", "inta"}) {
        const std::string path = directory / (std::string("picture.") + extension);
        kyWriteWholeFile(path, file);
        kyRefPointer<kyImage> image(kyImageManager::loadImage(kyString(path.c_str())));
        EXPECT_TRUE(image.valid() && image->getWidth() == 150) << extension;
    }
    // Drops the images cached by the loads and then the manager, so that other tests find neither.
    kyImageManager::clearCachedImages(true);
    kyImageManager::unregisterManager(manager.get());
}

// --- Refused files ------------------------------------------------------------------------

struct SgiRefusalCase : kyTestSupport::NamedRow
{
    // A function and not the bytes themselves, so each file is built only when its case runs.
    std::vector<unsigned char> (*bytes)();
    /// The warning, or "" for none.
    const char* text;
};

// The 2 * 2 samples of 2 bytes are all there, so the header field is the only ground for refusal.
std::vector<unsigned char> sgiRefusalTwoBytes()
{
    std::vector<unsigned char> bytes = sgiHeaderBytes(2, 2, 1, 0, 2);
    bytes.resize(bytes.size() + 8, 1);
    return bytes;
}

// Carries data although the channel count is 0, so the refusal cannot come from an empty body.
std::vector<unsigned char> sgiRefusalNoChannels()
{
    std::vector<unsigned char> bytes = sgiHeaderBytes(2, 2, 0, 0);
    bytes.resize(bytes.size() + 4, 1);
    return bytes;
}

// One channel more than RGBA, with all 2 * 2 * 5 = 20 samples present.
std::vector<unsigned char> sgiRefusalFiveChannels()
{
    std::vector<unsigned char> bytes = sgiHeaderBytes(2, 2, 5, 0);
    bytes.resize(bytes.size() + 20, 1);
    return bytes;
}

std::vector<unsigned char> sgiRefusalOverTheLimit()
{
    // 65535 * 65535 is 4,294,836,225 pixels, against a limit of 268,435,456. No pixel data
    // follows, so the warning has to come from the header alone.
    return sgiHeaderBytes(65535, 65535, 4, 0);
}

std::vector<unsigned char> sgiRefusalStartInTheTables()
{
    // One row whose start points into the start table.
    return sgiRunLengthBytes(2, 1, 1, {512}, {0x82, 1, 2, 0});
}

std::vector<unsigned char> sgiRefusalStartBeyondTheData()
{
    // The body covers 520 to 523, so 524 equals the file size: the first offset with nothing to
    // read.
    return sgiRunLengthBytes(2, 1, 1, {520 + 4}, {0x82, 1, 2, 0});
}

std::vector<unsigned char> sgiRefusalRepeatPastTheRow()
{
    // A count without the high bit repeats the next byte: 9 three times, in a row of 2.
    return sgiRunLengthBytes(2, 1, 1, {520}, {3, 9, 0});
}

std::vector<unsigned char> sgiRefusalLiteralPastTheRow()
{
    // The first literal run fills one of the two columns and the second brings two more. Each run
    // would fit on its own, so the check has to count what the row already holds.
    return sgiRunLengthBytes(2, 1, 1, {520}, {0x81, 1, 0x82, 2, 3, 0});
}

std::vector<unsigned char> sgiRefusalLiteralPastTheData()
{
    // The run announces 4 bytes, which the row has room for, but only 2 follow.
    return sgiRunLengthBytes(4, 1, 1, {520}, {0x84, 1, 2});
}

std::vector<unsigned char> sgiRefusalRepeatWithoutItsByte()
{
    // The repeat count fits the row of 4, but the file ends before the byte to repeat.
    return sgiRunLengthBytes(4, 1, 1, {520}, {0x04});
}

std::vector<unsigned char> sgiRefusalRowWithoutItsEnd()
{
    // Both samples are there and only the zero that ends a row is absent, so a filled row alone is
    // not enough.
    return sgiRunLengthBytes(2, 1, 1, {520}, {0x82, 1, 2});
}

std::vector<unsigned char> sgiRefusalTablesCutShort()
{
    std::vector<unsigned char> bytes = sgiRunLengthBytes(2, 2, 3, {560, 560, 560, 560, 560, 560}, {0x82, 1, 2, 0});
    // Of the 48 table bytes 30 stay: all 24 of the starts and 6 of the lengths. An incomplete
    // length table is enough for the refusal.
    bytes.resize(512 + 30);
    return bytes;
}

// The fixture has no state; it exists to bind the table's rows to the parameterized test.
class kyImageManager_rgbRefusal : public ::testing::TestWithParam<SgiRefusalCase>
{
};

TEST_P(kyImageManager_rgbRefusal, NullWithItsWarning)
{
    const SgiRefusalCase& row = GetParam();
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_rgb manager;
    // The name passed here is the one quoted in the expected warnings.
    EXPECT_EQ(sgiSupport::loadBytes(manager, row.bytes(), "case.rgb"), nullptr);
    // Compares everything captured, so an extra message fails a row just as a wrong one does, and
    // "" demands silence.
    EXPECT_EQ(capture.text(), row.text);
}

const char* const kSgiRunsOutOfRange = "Run-length data out of range in RGB image : 'case.rgb'";
// The inner braces fill the base struct with the case name; the builder and the warning follow.
// Rows with broken run-length data share one text.
const SgiRefusalCase kSgiRefusalCases[] = {
    {{"TwoBytesPerChannel"}, sgiRefusalTwoBytes, "Image format 2 Bytes / Pixel Channel not yet implemented : 'case.rgb'"},
    {{"NoChannels"}, sgiRefusalNoChannels, ""},
    {{"FiveChannels"}, sgiRefusalFiveChannels, "RGB Image format not following standard : 'case.rgb'"},
    {{"OverThePixelLimit"}, sgiRefusalOverTheLimit,
     "Image size (65535 x 65535) of 'case.rgb' is over the pixel limit (268435456)"},
    {{"StartInsideTheTables"}, sgiRefusalStartInTheTables, kSgiRunsOutOfRange},
    {{"StartBeyondTheData"}, sgiRefusalStartBeyondTheData, kSgiRunsOutOfRange},
    {{"RepeatPastTheRow"}, sgiRefusalRepeatPastTheRow, kSgiRunsOutOfRange},
    {{"LiteralPastTheRow"}, sgiRefusalLiteralPastTheRow, kSgiRunsOutOfRange},
    {{"LiteralPastTheData"}, sgiRefusalLiteralPastTheData, kSgiRunsOutOfRange},
    {{"RepeatWithoutItsByte"}, sgiRefusalRepeatWithoutItsByte, kSgiRunsOutOfRange},
    {{"RowWithoutItsEnd"}, sgiRefusalRowWithoutItsEnd, kSgiRunsOutOfRange},
    {{"TablesCutShort"}, sgiRefusalTablesCutShort, kSgiRunsOutOfRange},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_rgb, kyImageManager_rgbRefusal, ::testing::ValuesIn(kSgiRefusalCases),
                         kyTestSupport::RowName());

TEST(kyImageManager_rgb, ForeignStreamIsLeftWhereItWas)
{
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_rgb manager;
    // A wrong signature, the first byte of the right one alone, and an empty stream: each has to
    // be turned down with the reading position unchanged, so that another reader could still try
    // it.
    for (const std::vector<unsigned char>& foreign :
         {std::vector<unsigned char>{0x89, 'P', 'N', 'G'}, std::vector<unsigned char>{0x01},
          std::vector<unsigned char>{}}) {
        EXPECT_EQ(sgiSupport::foreignStreamLeftAlone(manager, foreign), "") << foreign.size();
    }
    EXPECT_EQ(capture.size(), 0u);
}

TEST(kyImageManager_rgb, MissingStorageByteIsTheReadFailure)
{
    // The signature is complete, so the stream counts as SGI and the missing third byte is a fatal
    // error. Fields after the first four bytes are instead taken as zero when the data ends.
    const std::vector<unsigned char> bytes = {0x01, 0xDA};
    kyImageManager_rgb manager;
    EXPECT_EQ(kyTestSupport::fatalText([&] { sgiSupport::loadBytes(manager, bytes); }),
              "Template-Failed to read kySerializeBinary (1) bytes");
}

TEST(kyImageManager_rgb, TwoBytesPerChannelFromImageMagickIsRefused)
{
    ASSERT_TRUE(sgiSupport::magickMake("source16.pam sgi:deep.sgi"));
    int storage = -1, bytesPerChannel = -1, channels = -1;
    ASSERT_TRUE(sgiHeaderOf(sgiSupport::fixture("deep.sgi"), storage, bytesPerChannel, channels));
    // Makes sure ImageMagick really wrote 16-bit samples; otherwise the refusal below would not be
    // put to the test.
    ASSERT_EQ(bytesPerChannel, 2);
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_rgb manager;
    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(
        kyString(("file:" + sgiSupport::fixture("deep.sgi")).c_str()), KY_SERIALIZE_INPUT));
    ASSERT_TRUE(adapter.valid());
    // Replaces the name so that the warning does not depend on where the fixtures lie.
    adapter->setName(kyString("deep.sgi"));
    EXPECT_EQ(manager.loadImage(adapter.get()), nullptr);
    EXPECT_EQ(capture.text(), "Image format 2 Bytes / Pixel Channel not yet implemented : 'deep.sgi'");
}

TEST(kyImageManager_rgb, StartOffsetsCountFromTheHeader)
{
    ASSERT_FALSE(sgiSupport::fixtureDirectory().empty());
    // y size 2, z size 3: the tables end at 512 + 48, and the script put
    // 16 bytes of junk there and the rows last-first.
    const std::vector<unsigned char> file = kyReadWholeFile(sgiSupport::fixture("offsets.sgi"));
    // Covers the table reads below, which end at 512 + 24 = 536, before data() is used without
    // bounds checks.
    ASSERT_GT(file.size(), 560u);
    unsigned int first = 0xFFFFFFFFu;
    for (unsigned int i = 0; i < 6; ++i) {
        const unsigned char* entry = file.data() + 512 + 4 * i;
        // Big-endian again; the first byte is widened to unsigned because shifting it by 24 as an
        // int could reach the sign bit.
        const unsigned int start = static_cast<unsigned int>(entry[0]) << 24 | entry[1] << 16 | entry[2] << 8 | entry[3];
        first = start < first ? start : first;
    }
    // The lowest start has to lie past the junk, at 576 or more. A reader that took the rows as
    // following the tables directly, or in order, would then give wrong samples.
    EXPECT_GE(first, 512u + 48u + 16u);
    kyImageManager_rgb manager;
    kyRefPointer<kyImage> image(sgiSupport::loadFile(manager, sgiSupport::fixture("offsets.sgi")));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(sgiSupport::compare(sgiSupport::fromImage(*image), sgiSupport::readExpect(sgiSupport::fixture("offsets.expect")),
                                  0.0),
              "");
}

// Every prefix of a file is refused (null or the read failure) or read
// whole from what is there, and never read past, under the sanitizers; a
// run-length file cut anywhere in its rows is refused.
TEST(kyImageManager_rgb, CutFilesNeverReadPastTheirData)
{
    ASSERT_FALSE(sgiSupport::fixtureDirectory().empty());
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    kyImageManager_rgb manager;
    for (const char* name : {"verbatim_z3.sgi", "literal_z2.sgi", "repeat_z4.sgi", "offsets.sgi"}) {
        const std::vector<unsigned char> whole = kyReadWholeFile(sgiSupport::fixture(name));
        // The storage byte at offset 2 is nonzero for run-length files.
        const bool runs = whole[2] != 0;
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            // An exact-size copy, so that a read beyond the cut leaves the allocation, where a
            // sanitizer can notice it. Reading from the whole file would hide it.
            const std::vector<unsigned char> part(whole.begin(), whole.begin() + static_cast<long>(cut));
            // Declared outside the try block and anew for each cut, so it is empty when the load
            // throws.
            kyRefPointer<kyImage> image;
            try {
                image = sgiSupport::loadBytes(manager, part, name);
            } catch (const kyFatalError&) {
                // The fatal error is allowed only while the first four bytes are incomplete; a
                // later cut has to end in a null or an image.
                ASSERT_LT(cut, 4u) << name;
            }
            // From 512 on the header is whole, so the cut falls into the tables or the rows.
            // Verbatim files are left out, as their missing samples become zero.
            if (runs && cut >= 512) {
                ASSERT_FALSE(image.valid()) << name << " cut at " << cut;
            }
        }
    }
}

// --- Fixtures against the peers ------------------------------------------------------------

enum SgiOracle : unsigned int {
    // Separate bits, so that a row can name several references with |.
    SGI_EXPECT = 1,
    SGI_PILLOW = 2,
    SGI_OSG = 4,
};

struct SgiFixtureCase : kyTestSupport::NamedRow
{
    /// A fixture (name without ".sgi"), or ImageMagick's output when
    /// magickArguments is set.
    const char* file;
    // Everything before the output name, which the test appends itself. Null means that the
    // fixture is already there.
    const char* magickArguments;
    // Storage and channels are compared with the header before decoding, so a row cannot pass on a
    // file of another layout. Channels also picks the expected image type.
    int storage;
    int channels;
    unsigned int oracles;
    /// A fixture whose decode must give the same bytes, or null.
    const char* sameAs;
};

class kyImageManager_rgbFixtures : public ::testing::TestWithParam<SgiFixtureCase>
{
};

TEST_P(kyImageManager_rgbFixtures, DecodesAsWrittenAndAsThePeers)
{
    const SgiFixtureCase& row = GetParam();
    ASSERT_FALSE(sgiSupport::fixtureDirectory().empty());
    const std::string path = sgiSupport::fixture(std::string(row.file) + ".sgi");
    if (row.magickArguments) {
        // Has to run before the header is read, because it creates the file at path.
        ASSERT_TRUE(sgiSupport::magickMake(std::string(row.magickArguments) + " sgi:" + row.file + ".sgi"));
    }
    int storage = -1, bytesPerChannel = -1, channels = -1;
    ASSERT_TRUE(sgiHeaderOf(path, storage, bytesPerChannel, channels));
    ASSERT_EQ(storage, row.storage);
    ASSERT_EQ(bytesPerChannel, 1);
    ASSERT_EQ(channels, row.channels);

    kyImageManager_rgb manager;
    kyRefPointer<kyImage> image(sgiSupport::loadFile(manager, path));
    ASSERT_TRUE(image.valid());
    // Indexed by channels - 1, so a row's channel count has to stay within 1 to 4.
    const kyImageType types[] = {KY_IMAGE_TYPE_LUMINANCE_8, KY_IMAGE_TYPE_LUMINANCE_ALPHA_8, KY_IMAGE_TYPE_RGB_8,
                                 KY_IMAGE_TYPE_RGBA_8};
    EXPECT_EQ(image->getImageType(), types[row.channels - 1]);
    const sgiSupport::Picture ours = sgiSupport::fromImage(*image);
    if (row.oracles & SGI_EXPECT) {
        const sgiSupport::Picture written = sgiSupport::readExpect(sgiSupport::fixture(std::string(row.file) + ".expect"));
        // The tolerance is 0 in these comparisons: the decoding is lossless, so a sample that is
        // off by one is a failure.
        EXPECT_EQ(sgiSupport::compare(ours, written, 0.0), "") << "against the samples written";
    }
    if (row.oracles & SGI_PILLOW) {
        // The second path gives Pillow's result a name of its own beside the fixture.
        EXPECT_EQ(sgiSupport::compare(ours, sgiSupport::pillowDecode(path, path + ".pillow"), 0.0), "")
            << "against Pillow";
    }
    if (row.oracles & SGI_OSG) {
        EXPECT_EQ(sgiSupport::compare(ours, sgiSupport::osgDecode(path, "rgb"), 0.0), "") << "against OpenSceneGraph";
    }
    if (row.sameAs) {
        kyRefPointer<kyImage> other(sgiSupport::loadFile(manager, sgiSupport::fixture(std::string(row.sameAs) + ".sgi")));
        ASSERT_TRUE(other.valid());
        // Compares memory and not pictures, so run-length and verbatim decoding must also agree in
        // their row padding.
        EXPECT_EQ(sgiImageBytes(*image), sgiImageBytes(*other));
    }
}

const unsigned int kSgiAll = SGI_EXPECT | SGI_PILLOW | SGI_OSG;
// For the ImageMagick rows, which name no .expect file to compare with.
const unsigned int kSgiPeers = SGI_PILLOW | SGI_OSG;
// Pillow reads no two-channel files.
const unsigned int kSgiTwo = SGI_EXPECT | SGI_OSG;
// Columns are name, file, ImageMagick arguments, storage, channels, references and twin. A row
// whose twin is made by ImageMagick, such as magick_z1 with magick_rle_z1, has to stand after the
// row that creates it, since the twin is only loaded there and not made again.
const SgiFixtureCase kSgiFixtureCases[] = {
    {{"MagickRunLengthGrey"}, "magick_rle_z1", "source16.pam -depth 8 -alpha off -colorspace gray", 1, 1, kSgiPeers,
     nullptr},
    {{"MagickRunLengthRgb"}, "magick_rle_z3", "source16.pam -depth 8 -alpha off", 1, 3, kSgiPeers, nullptr},
    {{"MagickRunLengthRgba"}, "magick_rle_z4", "source16.pam -depth 8", 1, 4, kSgiPeers, nullptr},
    {{"MagickVerbatimGrey"}, "magick_z1", "source16.pam -depth 8 -alpha off -colorspace gray -compress none", 0, 1,
     kSgiPeers, "magick_rle_z1"},
    {{"MagickVerbatimRgb"}, "magick_z3", "source16.pam -depth 8 -alpha off -compress none", 0, 3, kSgiPeers,
     "magick_rle_z3"},
    {{"MagickVerbatimRgba"}, "magick_z4", "source16.pam -depth 8 -compress none", 0, 4, kSgiPeers, "magick_rle_z4"},
    {{"PillowVerbatimGrey"}, "pillow_l", nullptr, 0, 1, kSgiAll, nullptr},
    {{"PillowVerbatimRgb"}, "pillow_rgb", nullptr, 0, 3, kSgiAll, nullptr},
    {{"PillowVerbatimRgba"}, "pillow_rgba", nullptr, 0, 4, kSgiAll, nullptr},
    {{"ScriptVerbatimGrey"}, "verbatim_z1", nullptr, 0, 1, kSgiAll, nullptr},
    {{"ScriptVerbatimGreyAlpha"}, "verbatim_z2", nullptr, 0, 2, kSgiTwo, nullptr},
    {{"ScriptVerbatimRgb"}, "verbatim_z3", nullptr, 0, 3, kSgiAll, nullptr},
    {{"ScriptVerbatimRgba"}, "verbatim_z4", nullptr, 0, 4, kSgiAll, nullptr},
    {{"ScriptLiteralRunsGrey"}, "literal_z1", nullptr, 1, 1, kSgiAll, "verbatim_z1"},
    {{"ScriptLiteralRunsGreyAlpha"}, "literal_z2", nullptr, 1, 2, kSgiTwo, "verbatim_z2"},
    {{"ScriptLiteralRunsRgb"}, "literal_z3", nullptr, 1, 3, kSgiAll, "verbatim_z3"},
    {{"ScriptLiteralRunsRgba"}, "literal_z4", nullptr, 1, 4, kSgiAll, "verbatim_z4"},
    {{"ScriptRepeatRunsGrey"}, "repeat_z1", nullptr, 1, 1, kSgiAll, "verbatim_z1"},
    {{"ScriptRepeatRunsGreyAlpha"}, "repeat_z2", nullptr, 1, 2, kSgiTwo, "verbatim_z2"},
    {{"ScriptRepeatRunsRgb"}, "repeat_z3", nullptr, 1, 3, kSgiAll, "verbatim_z3"},
    {{"ScriptRepeatRunsRgba"}, "repeat_z4", nullptr, 1, 4, kSgiAll, "verbatim_z4"},
    {{"ScriptWidth3"}, "width3", nullptr, 0, 3, kSgiAll, nullptr},
};
INSTANTIATE_TEST_SUITE_P(kyImageManager_rgb, kyImageManager_rgbFixtures, ::testing::ValuesIn(kSgiFixtureCases),
                         kyTestSupport::RowName());

} // namespace
