/*
 * Checks how headerless raw pixel bytes are decoded with the layout kept in an attributes.xml
 * beside them. The loading tests build both files in a temporary folder, open the raw one through
 * a URL adapter, and compare size, pixels, errors and what is left on disk. rawCounting gives
 * predictable bytes, rawWriteSide puts down chosen attributes, and rawLoad runs the load and
 * returns a held image. A side file has to be in place before the load, because a load that finds
 * none may write the defaults there. The last test only produces fuzzing inputs.
 */
#include "kyImageManager_raw.h"

#include "kyDynamicTypeContainer.h"
#include "kyError.h"
#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeString.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using RawBytes = std::vector<unsigned char>;

/// The manager's reading of url (a path or a URL), held by the caller.
kyRefPointer<kyImage> rawLoad(const std::string& url)
{
    // The adapter is held for the whole call, as the manager reads from it through a plain
    // pointer.
    kyRefPointer<kySerializeAdapter> in(kySerializeAdapter::getURLAdapter(kyString(url.c_str()), KY_SERIALIZE_INPUT));
    EXPECT_TRUE(in.valid()) << url;
    // EXPECT does not leave the function, and ASSERT cannot be used where a value is returned, so
    // the null adapter is turned into an empty image here before it is dereferenced.
    if (!in.valid())
        return kyRefPointer<kyImage>();
    kyImageManager_raw manager;
    return kyRefPointer<kyImage>(manager.loadImage(in.get()));
}

/// The side file's text for attributes (as the manager writes it).
void rawWriteSide(const std::string& folder, const kyDynamicTypeContainer& attributes)
{
    const kyString text = attributes.asString(0);
    // length() leaves out the terminator, so the zero byte that ends the side file is added by
    // hand below.
    RawBytes bytes(text.getString(), text.getString() + text.length());
    bytes.push_back(0);
    kyWriteWholeFile(folder + "/attributes.xml", bytes);
}

// Bytes that can be worked out from their index: 13 is odd, so 256 bytes in a row are all
// different and the sequence then repeats. Byte 0 is 5, byte 1 is 18, and byte 300 is 3905 mod 256
// = 65.
RawBytes rawCounting(unsigned int size)
{
    RawBytes bytes(size);
    for (unsigned int i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(i * 13 + 5);
    return bytes;
}

TEST(kyImageManager_raw, DefaultsWriteTheSideFileThatLaterFilesAreReadWith)
{
    kyTempDirectory folder;
    // With no side file the size comes from the byte count as a square of one-byte pixels: 65536 =
    // 256 * 256.
    const RawBytes bytes = rawCounting(65536);
    kyWriteWholeFile(folder / "first.raw", bytes);
    kyRefPointer<kyImage> image(rawLoad(folder / "first.raw"));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getImageType(), KY_IMAGE_TYPE_RGB_8);
    EXPECT_EQ(image->getWidth(), 256u);
    EXPECT_EQ(image->getHeight(), 256u);
    // Without a flip the first row read is the bottom row, image row 0.
    for (unsigned int i : {0u, 1u, 300u, 65535u}) {
        // The byte index maps to column and row: 300 is column 44 of row 1. One component feeds
        // red, green and blue alike, hence the equality checks.
        const kyRGBA pixel = image->getPixel(i % 256, i / 256);
        EXPECT_NEAR(pixel.getRed(), bytes[i] / 255.0f, 1e-6) << i;
        EXPECT_EQ(pixel.getRed(), pixel.getGreen());
        EXPECT_EQ(pixel.getRed(), pixel.getBlue());
    }

    // The side file: well-formed XML (its closing zero byte aside) that
    // reads back to the defaults.
    const RawBytes side = kyReadWholeFile(folder / "attributes.xml");
    ASSERT_FALSE(side.empty());
    EXPECT_EQ(side.back(), 0u);
    // An XML parser takes no zero byte, so the text is checked from a copy without it.
    kyWriteWholeFile(folder / "side-text.xml", RawBytes(side.begin(), side.end() - 1));
    // Error output is merged in and the echo runs only on success, so the exact match rules out
    // both a complaint and a failing status.
    EXPECT_EQ(kyTestSupport::commandOutput("xmllint --noout " + (folder / "side-text.xml") + " 2>&1 && echo well-formed"),
              "well-formed\n");
    const std::string text(side.begin(), side.end() - 1);
    EXPECT_NE(text.find("256"), std::string::npos) << text;

    // A second file of another size takes the side file's 256 x 256.
    kyWriteWholeFile(folder / "second.raw", rawCounting(70000));
    kyRefPointer<kyImage> second(rawLoad(folder / "second.raw"));
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(second->getWidth(), 256u);
    EXPECT_EQ(second->getHeight(), 256u);
}

/// One layout case: side-file changes on the defaults, the raw bytes, and
/// the colour expected at pixel (x, y), or no image.
struct RawCase
{
    const char* name;
    // Applied in order over a fresh set of defaults; an attribute not named here keeps its
    // default.
    std::vector<std::pair<const char*, kyDynamicType>> changes;
    RawBytes bytes;
    // Row 0 is the bottom row. The position and the colours are not looked at when loads is false.
    unsigned int x, y;
    float r, g, b;
    bool loads;
};

TEST(kyImageManager_raw, SideFileLayoutsTable)
{
    // Expected colours are stored values divided by the type's maximum, then scaled and offset.
    // Bytes 51, 102, 255 give 0.2, 0.4, 1.0; little-endian 00 80 is 32768 of 65535; red 51 with
    // factor -1 and offset 1 gives -0.2 + 1 = 0.8; big-endian 3F 40 00 00 is the float 0.75. Among
    // the refused sizes, 1e12 exceeds the 32-bit maximum of 4294967295, and 60000 * 60000 * 4 asks
    // for 14,400,000,000 bytes of a stream of 17.
    const std::vector<RawCase> cases = {
        {"three components",
         {{"width", kyDynamicType(2.0)}, {"height", kyDynamicType(1.0)}, {"components", kyDynamicType(3.0)},
          {"green_component", kyDynamicType(1.0)}, {"blue_component", kyDynamicType(2.0)}},
         {0, 0, 0, 51, 102, 255},
         1, 0, 0.2f, 0.4f, 1.0f, true},
        {"16-bit little-endian",
         {{"width", kyDynamicType(1.0)}, {"height", kyDynamicType(1.0)}, {"component_type", kyDynamicType(2.0)},
          {"big_endian", kyDynamicType("no")}, {"image_type", kyDynamicType(10.0)}},
         {0x00, 0x80},
         0, 0, 32768.0f / 65535.0f, 32768.0f / 65535.0f, 32768.0f / 65535.0f, true},
        {"inverted red",
         {{"width", kyDynamicType(1.0)}, {"height", kyDynamicType(1.0)}, {"red_factor", kyDynamicType(-1.0)},
          {"red_offset", kyDynamicType(1.0)}, {"image_type", kyDynamicType(10.0)}},
         {51},
         0, 0, 0.8f, 0.2f, 0.2f, true},
        {"flip_height stores the first row on top",
         {{"width", kyDynamicType(1.0)}, {"height", kyDynamicType(2.0)}, {"flip_height", kyDynamicType("yes")},
          {"image_type", kyDynamicType(10.0)}},
         {255, 0},
         0, 1, 1.0f, 1.0f, 1.0f, true},
        {"float components",
         {{"width", kyDynamicType(1.0)}, {"height", kyDynamicType(1.0)}, {"component_type", kyDynamicType(4.0)},
          {"image_type", kyDynamicType(10.0)}},
         {0x3F, 0x40, 0x00, 0x00},
         0, 0, 0.75f, 0.75f, 0.75f, true},
        {"short file",
         {{"width", kyDynamicType(4.0)}, {"height", kyDynamicType(4.0)}},
         RawBytes(14, 1), // 15 with the byte every case appends
         0, 0, 0, 0, 0, false},
        {"width beyond 32 bits",
         {{"width", kyDynamicType(1e12)}, {"height", kyDynamicType(1.0)}},
         RawBytes(4, 1),
         0, 0, 0, 0, 0, false},
        {"header that asks for more than the data",
         {{"width", kyDynamicType(60000.0)}, {"height", kyDynamicType(60000.0)}, {"components", kyDynamicType(4.0)}},
         RawBytes(16, 1),
         0, 0, 0, 0, 0, false},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        kyTempDirectory folder;
        // Built anew for each case, so that one case's changes cannot reach the next.
        kyDynamicTypeContainer attributes = kyImageManager_raw::defaultAttributes(0);
        for (const auto& [key, value] : c.changes)
            attributes.setAttribute(kyString(key), value);
        rawWriteSide(folder.path(), attributes);
        RawBytes bytes = c.bytes;
        // Bytes beyond the image stay in the stream.
        bytes.push_back(0xEE);
        kyWriteWholeFile(folder / "image.raw", bytes);
        // Opened here and not through rawLoad, because the adapter's remaining length is checked
        // after the load.
        kyRefPointer<kySerializeAdapter> in(
            kySerializeAdapter::getURLAdapter(kyString((folder / "image.raw").c_str()), KY_SERIALIZE_INPUT));
        ASSERT_TRUE(in.valid());
        kyImageManager_raw manager;
        kyRefPointer<kyImage> image(manager.loadImage(in.get()));
        // Has to stop the test on a mismatch: the pixel reads below dereference the image. Cases
        // that expect no image end here.
        ASSERT_EQ(image.valid(), c.loads);
        if (!c.loads)
            continue;
        const kyRGBA pixel = image->getPixel(c.x, c.y);
        EXPECT_NEAR(pixel.getRed(), c.r, 1e-6);
        EXPECT_NEAR(pixel.getGreen(), c.g, 1e-6);
        EXPECT_NEAR(pixel.getBlue(), c.b, 1e-6);
        // Exactly the appended 0xEE remains, so the load consumed the bytes of the layout and no
        // more.
        EXPECT_EQ(in->length(), 1u);
    }
}

TEST(kyImageManager_raw, HandWrittenAndBrokenSideFiles)
{
    kyTempDirectory folder;
    // Six one-byte pixels, just enough for 3 x 2.
    kyWriteWholeFile(folder / "image.raw", RawBytes{10, 20, 30, 40, 50, 60});
    const kyString defaults = kyImageManager_raw::defaultAttributes(0).asString(0);
    // The defaults' text with a 3 x 2 size, as a person would edit it.
    std::string text = defaults.getString();
    // The message is built now, so a failure further down shows the defaults as they were before
    // the replacements.
    SCOPED_TRACE(text);
    const std::string width = "<kyDyn name=\"width\" type=\"num\">0</kyDyn>";
    const std::string height = "<kyDyn name=\"height\" type=\"num\">0</kyDyn>";
    const std::size_t w = text.find(width);
    // replace() with npos would throw, so a changed spelling of the attribute is reported here as
    // a plain failure.
    ASSERT_NE(w, std::string::npos);
    text.replace(w, width.size(), "<kyDyn name=\"width\" type=\"num\">3</kyDyn>");
    const std::size_t h = text.find(height);
    ASSERT_NE(h, std::string::npos);
    text.replace(h, height.size(), "<kyDyn name=\"height\" type=\"num\">2</kyDyn>");
    // Written without a closing zero byte, unlike the manager's own output: both endings have to
    // be readable.
    kyWriteWholeFile(folder / "attributes.xml", RawBytes(text.begin(), text.end()));
    kyRefPointer<kyImage> image(rawLoad(folder / "image.raw"));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getWidth(), 3u);
    EXPECT_EQ(image->getHeight(), 2u);

    // Text that is no XML: the adapter's error, no image.
    kyWriteWholeFile(folder / "attributes.xml", RawBytes{'n', 'o', 't', ' ', '<'});
    // Held in the test because the parse failure is reported on the image's adapter, which is
    // asked for it after the load.
    kyRefPointer<kySerializeAdapter> in(
        kySerializeAdapter::getURLAdapter(kyString((folder / "image.raw").c_str()), KY_SERIALIZE_INPUT));
    kyImageManager_raw manager;
    EXPECT_EQ(manager.loadImage(in.get()), nullptr);
    EXPECT_EQ(in->getError(), kyString("Failed to parse XML into dynamic type"));

    // A channel index not below the component count is the fatal error.
    kyDynamicTypeContainer attributes = kyImageManager_raw::defaultAttributes(6);
    // Index 1 with a component count of 1: valid indices end at 0, so the channel lookup fails.
    attributes.setAttribute(kyString("alpha_component"), kyDynamicType(1.0));
    // Replaces the broken text left by the previous step; otherwise the load would stop at the
    // parse error and not reach the channel lookup.
    rawWriteSide(folder.path(), attributes);
    EXPECT_EQ(kyTestSupport::fatalText([&] { rawLoad(folder / "image.raw"); }), "kyArray [] index out of bounds");
}

TEST(kyImageManager_raw, NoSideFileIsWrittenOutsideAWritableLocalDirectory)
{
    kyTempDirectory folder;
    kyWriteWholeFile(folder / "image.raw", rawCounting(16));
    // A zip archive holding the raw file: read with the defaults (4 x 4),
    // nothing written beside the archive or into it.
    const std::string archive = folder / "images.zip";
    // The script gets the archive and the source as arguments and stores the source under the bare
    // name image.raw, which is the name the zip URL asks for.
    kyTestSupport::commandOutput("python3 -c \"import zipfile,sys\n"
                                 "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                 "z.write(sys.argv[2],'image.raw')\n"
                                 "z.close()\" " + archive + " " + (folder / "image.raw"));
    // Taken before the load, so the comparison afterwards shows any change to the archive.
    const RawBytes zipped = kyReadWholeFile(archive);
    kyRefPointer<kyImage> fromZip(rawLoad("zip:{file:" + archive + "},image.raw"));
    ASSERT_TRUE(fromZip.valid());
    EXPECT_EQ(fromZip->getWidth(), 4u);
    EXPECT_EQ(kyReadWholeFile(archive), zipped);
    EXPECT_FALSE(std::filesystem::exists(folder / "attributes.xml"));

    // A directory that cannot be written (immutable even for root).
    kyTempDirectory locked;
    kyWriteWholeFile(locked / "image.raw", rawCounting(9));
    // The immutable flag is tried first because root ignores permission bits; where it cannot be
    // set, mode 555 does the same for an ordinary user.
    const std::string lock = "chattr +i " + locked.path() + " 2>/dev/null || chmod 555 " + locked.path();
    ASSERT_EQ(std::system(lock.c_str()), 0);
    kyRefPointer<kyImage> fromLocked(rawLoad(locked / "image.raw"));
    // Unlocked before any ASSERT, which would leave the test with the directory still locked. Both
    // undo commands run, whichever lock took effect.
    std::system(("chattr -i " + locked.path() + " 2>/dev/null; chmod 755 " + locked.path()).c_str());
    ASSERT_TRUE(fromLocked.valid());
    // Nine bytes make a 3 x 3 square, so the defaults apply even though they cannot be stored.
    EXPECT_EQ(fromLocked->getWidth(), 3u);
    EXPECT_FALSE(std::filesystem::exists(locked / "attributes.xml"));
}

/// With KY_FUZZ_SEED_DIR set, leaves inputs of the raw fuzz target: the
/// side file's length (0xFFFF: none), the side file, the raw bytes.
TEST(kyImageManager_raw, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    auto input = [](const kyDynamicTypeContainer* attributes, const RawBytes& raw) {
        RawBytes bytes;
        kyString text;
        if (attributes)
            text = attributes->asString(0);
        // The length counts the closing zero byte. It is cut to two bytes, high byte first, so a
        // side text has to stay shorter than 65534 characters to differ from the marker 0xFFFF.
        const unsigned int length = attributes ? text.length() + 1 : 0xFFFF;
        bytes.push_back(static_cast<unsigned char>(length >> 8));
        bytes.push_back(static_cast<unsigned char>(length));
        if (attributes) {
            bytes.insert(bytes.end(), text.getString(), text.getString() + text.length());
            bytes.push_back(0);
        }
        bytes.insert(bytes.end(), raw.begin(), raw.end());
        return bytes;
    };
    kyDynamicTypeContainer rgb = kyImageManager_raw::defaultAttributes(0);
    rgb.setAttribute(kyString("width"), kyDynamicType(2.0));
    rgb.setAttribute(kyString("height"), kyDynamicType(2.0));
    rgb.setAttribute(kyString("components"), kyDynamicType(3.0));
    rgb.setAttribute(kyString("blue_component"), kyDynamicType(2.0));
    rgb.setAttribute(kyString("flip_height"), kyDynamicType("yes"));
    // Copies the 2 x 2 three-component layout and doubles the sample size, so its seed needs 2 * 2
    // * 3 * 2 = 24 bytes where rgb needs 12.
    kyDynamicTypeContainer wide = rgb;
    wide.setAttribute(kyString("component_type"), kyDynamicType(2.0));
    wide.setAttribute(kyString("big_endian"), kyDynamicType("no"));
    wide.setAttribute(kyString("image_type"), kyDynamicType(10.0));
    // The seed without a side file has 64 bytes, which the defaults read as 8 x 8.
    kyTestSupport::writeFuzzSeeds(folder, {{"raw_defaults", input(nullptr, rawCounting(64))},
                                           {"raw_rgb", input(&rgb, rawCounting(12))},
                                           {"raw_16_bit", input(&wide, rawCounting(24))}});
}

} // namespace
