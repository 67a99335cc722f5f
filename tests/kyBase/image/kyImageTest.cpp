/*
 * Checks kyImage through its public calls: preset layouts, row and array sizes, setter side
 * effects, array storage, cloning, comparison, sub-images and registered data. Three parameterised
 * suites walk tables of named rows, and the plain tests build their own images. A typical test
 * creates an image from a preset, sets its size, fills or creates the array, and then looks at
 * bytes, flags and update features. Features are reset for consumer 0 just before the step under
 * test, so that one seen afterwards comes from that step. The registered data total is shared by
 * all images, so it is compared with a value read earlier in the same test.
 */
#include "kyImage.h"
#include "kyRefImage.h"

#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace {

/// Holds one reference for the test's lifetime.
typedef kyRefPointer<kyImage> ImageRef;

/// Consumer index 0 of the update features, reset before an action.
void imageTestResetFeatures(kyImage& image)
{
    // The mask has all 32 bits set, so no feature raised while the image was being built can pass
    // for an effect of the action that follows.
    image.resetFeatureMask(0xFFFFFFFFu, 0);
}

// --- Presets ---------------------------------------------------------------------------

struct PresetCase : kyTestSupport::NamedRow
{
    // A plain int, so that a row can also hold a number outside the preset range; the test casts
    // it to kyImageType.
    int type;
    kyImageFormat format;
    kyComponentType componentType;
    unsigned int components;
    // A row's byte count is rounded up to a multiple of this. The empty layout has 0 here.
    unsigned int alignment;
    // A fraction where components share bytes: Bgra5551 has 4 x 0.5 = 2 bytes per pixel, and
    // Bitmap has an eighth of a byte, so eight pixels per byte.
    float bytesPerComponent;
    // True for the two packed 16-bit presets, 8 and 9, and false for the other rows.
    bool lsbFirst;
};

// Numbers 0 to 30 in order, then two numbers out of range. Alignment can't be worked out from the
// component size: Luminance16F has 2 but Luminance16 has 1, so each value has to be listed. The
// S3TC, ETC2 and EAC rows list one byte per component, which is not the size of their compressed
// blocks. Type 14 has the same layout as Rgba8 but must still report 14 as its type.
const PresetCase kPresetCases[] = {
    {{"Rgb8"}, 0, KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 4, 1.0f, false},
    {{"Rgba8"}, 1, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {{"Luminance8"}, 2, KY_IMAGE_FORMAT_LUMINANCE, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 1, 1, 1.0f, false},
    {{"Luminance16F"}, 3, KY_IMAGE_FORMAT_LUMINANCE, KY_COMPONENT_TYPE_HALF_FLOAT, 1, 2, 2.0f, false},
    {{"LuminanceAlpha8"}, 4, KY_IMAGE_FORMAT_LUMINANCE_ALPHA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 2, 2, 1.0f, false},
    {{"LuminanceAlpha16F"}, 5, KY_IMAGE_FORMAT_LUMINANCE_ALPHA, KY_COMPONENT_TYPE_HALF_FLOAT, 2, 4, 2.0f, false},
    {{"Depth32F"}, 6, KY_IMAGE_FORMAT_DEPTH_COMPONENT, KY_COMPONENT_TYPE_FLOAT, 1, 4, 4.0f, false},
    {{"Bitmap"}, 7, KY_IMAGE_FORMAT_COLOR_INDEX, KY_COMPONENT_TYPE_BITMAP, 1, 1, 0.125f, false},
    {{"Bgra5551"}, 8, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV, 4, 1, 0.5f, true},
    {{"Bgr565"}, 9, KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV, 3, 1, 0.6666667f, true},
    {{"Rgba32F"}, 10, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_FLOAT, 4, 16, 4.0f, false},
    {{"Rgb32F"}, 11, KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_FLOAT, 3, 12, 4.0f, false},
    {{"Rgba16F"}, 12, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_HALF_FLOAT, 4, 8, 2.0f, false},
    {{"Rgb16F"}, 13, KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_HALF_FLOAT, 3, 6, 2.0f, false},
    {{"Fourteen"}, 14, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {{"RgbDxt1"}, 15, KY_IMAGE_FORMAT_RGB_S3TC_DXT1, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 4, 1.0f, false},
    {{"RgbaDxt1"}, 16, KY_IMAGE_FORMAT_RGBA_S3TC_DXT1, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {{"RgbaDxt3"}, 17, KY_IMAGE_FORMAT_RGBA_S3TC_DXT3, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {{"RgbaDxt5"}, 18, KY_IMAGE_FORMAT_RGBA_S3TC_DXT5, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {{"Luminance16"}, 19, KY_IMAGE_FORMAT_LUMINANCE, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 1, 1, 2.0f, false},
    {{"Luminance32F"}, 20, KY_IMAGE_FORMAT_LUMINANCE, KY_COMPONENT_TYPE_FLOAT, 1, 1, 4.0f, false},
    {{"Rgb16"}, 21, KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 3, 4, 2.0f, false},
    {{"Rgba16"}, 22, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 4, 4, 2.0f, false},
    {{"Bgra16"}, 23, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 4, 4, 2.0f, false},
    {{"Bgr8"}, 24, KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 4, 1.0f, false},
    {{"Bgra8"}, 25, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {{"Rgb8Etc2"}, 26, KY_IMAGE_FORMAT_RGB8_ETC2, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 4, 1.0f, false},
    {{"Rgb8A1Etc2"}, 27, KY_IMAGE_FORMAT_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f,
     false},
    {{"Rgba8Etc2Eac"}, 28, KY_IMAGE_FORMAT_RGBA8_ETC2_EAC, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 4, 1.0f, false},
    {{"R11Eac"}, 29, KY_IMAGE_FORMAT_R11_EAC, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 1, 4, 1.0f, false},
    {{"Rg11Eac"}, 30, KY_IMAGE_FORMAT_RG11_EAC, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 2, 4, 1.0f, false},
    // Outside 0..30 (also negative, taken as unsigned): the empty layout.
    {{"Forty"}, 40, KY_IMAGE_FORMAT_NONE, KY_COMPONENT_TYPE_NONE, 0, 0, 0.0f, false},
    {{"Negative"}, -3, KY_IMAGE_FORMAT_NONE, KY_COMPONENT_TYPE_NONE, 0, 0, 0.0f, false},
};

// Binds the row type to the suite; it needs no set-up, because each test builds its image from the
// row.
class kyImagePreset : public ::testing::TestWithParam<PresetCase>
{
};

// Creates the image from the preset number alone and compares the whole layout. The values written
// out here rather than in the table are the same for every row: no byte swapping, no row length or
// skips, no width or height, and an empty array.
TEST_P(kyImagePreset, SetsTheLayoutAndKeepsTheType)
{
    const PresetCase& row = GetParam();
    ImageRef image = kyImage::createImage(static_cast<kyImageType>(row.type), kyString("preset"));
    // The number asked for comes back even when it has no preset: -3 gives the empty layout but
    // still reads as -3.
    EXPECT_EQ(image->getImageType(), row.type);
    EXPECT_EQ(image->getFormat(), row.format);
    EXPECT_EQ(image->getComponentType(), row.componentType);
    EXPECT_EQ(image->getComponents(), row.components);
    EXPECT_EQ(image->getAlignment(), row.alignment);
    // An exact comparison: 0.6666667f in the Bgr565 row must be the very float the image holds,
    // not just a close one.
    EXPECT_EQ(image->getBytesPerComponent(), row.bytesPerComponent);
    EXPECT_EQ(image->getLSBFirst(), row.lsbFirst);
    EXPECT_FALSE(image->getSwapBytes());
    EXPECT_EQ(image->getRowLength(), 0u);
    EXPECT_EQ(image->getSkipRows(), 0u);
    EXPECT_EQ(image->getSkipPixels(), 0u);
    EXPECT_EQ(image->getWidth(), 0u);
    EXPECT_EQ(image->getHeight(), 0u);
    // Depth starts at 1 while width and height start at 0, so a flat image needs no depth set.
    EXPECT_EQ(image->getDepth(), 1u);
    EXPECT_EQ(image->getArray().getSize(), 0u);
    EXPECT_EQ(image->getName(), kyString("preset"));
}

// The last argument supplies the name suffix of each test. GoogleTest wants these suffixes unique
// and made of letters, digits or underscores, which new rows must respect.
INSTANTIATE_TEST_SUITE_P(kyImage, kyImagePreset, ::testing::ValuesIn(kPresetCases), kyTestSupport::RowName());

// The default constructor doesn't give the same state as the out-of-range presets: swapBytes and
// LSBFirst are on here, whereas those presets turn both off. The count of 0 holds because the
// image is a local object that no kyRefPointer has taken.
TEST(kyImage, ConstructedImageIsCustomWithStoreFlagsOn)
{
    kyImage image;
    EXPECT_EQ(image.getImageType(), KY_IMAGE_TYPE_CUSTOM);
    EXPECT_EQ(image.getFormat(), KY_IMAGE_FORMAT_NONE);
    EXPECT_EQ(image.getAlignment(), 0u);
    EXPECT_EQ(image.getDepth(), 1u);
    EXPECT_TRUE(image.getSwapBytes());
    EXPECT_TRUE(image.getLSBFirst());
    EXPECT_FALSE(image.hasCreatedArray());
    EXPECT_EQ(image.getRef(), 0u);
    EXPECT_TRUE(image.isOfType(kyObject::getClassType()));
    EXPECT_EQ(kyString(image.getTypeName()), kyString("kyImage"));
}

// 0x3F2AAAAB is about 0.66666669, slightly above two thirds. The excess matters for row sizes,
// where a ceiling is taken: it is what lifts a width of 7 from 14 bytes to 15.
TEST(kyImage, TheBgr565BytesPerComponentIsTheFloatNearestTwoThirds)
{
    ImageRef image = kyImage::createImage(KY_IMAGE_TYPE_BGR_565);
    const float bytes = image->getBytesPerComponent();
    unsigned int bits;
    // Copying the bytes reads the bit pattern without breaking the aliasing rules, as a pointer
    // cast would. Both types must have the same size.
    std::memcpy(&bits, &bytes, sizeof(bits));
    EXPECT_EQ(bits, 0x3F2AAAABu);
}

// --- Row and array sizes -------------------------------------------------------------------

struct RowSizeCase : kyTestSupport::NamedRow
{
    kyImageType type;
    unsigned int width;
    // Bytes in one row, with the padding for the alignment included.
    unsigned int rowSize;
};

const RowSizeCase kRowSizeCases[] = {
    // 15 bytes rounded up to the alignment 4.
    {{"Rgb8Width5"}, KY_IMAGE_TYPE_RGB_8, 5, 16},
    // 7 x 0.6666667 x 3 is just above 14 in single precision.
    {{"Bgr565Width7"}, KY_IMAGE_TYPE_BGR_565, 7, 15},
    {{"Bgr565Width8"}, KY_IMAGE_TYPE_BGR_565, 8, 16},
    {{"BitmapWidth9"}, KY_IMAGE_TYPE_BITMAP, 9, 2},
    {{"Rgb16FWidth3"}, KY_IMAGE_TYPE_RGB_16F, 3, 18},
    {{"Rgb32FWidth1"}, KY_IMAGE_TYPE_RGB_32F, 1, 12},
    {{"Rgba8Width0"}, KY_IMAGE_TYPE_RGBA_8, 0, 0},
};

class kyImageRowSize : public ::testing::TestWithParam<RowSizeCase>
{
};

// The size is the ceiling of width x bytes per component x components, then the next multiple of
// the alignment. BitmapWidth9 gives 9 x 0.125 x 1 = 1.125, so 2, and alignment 1 leaves it there.
// A width of 0 gives 0, not one unit of alignment.
TEST_P(kyImageRowSize, IsTheCeilingRoundedToTheAlignment)
{
    const RowSizeCase& row = GetParam();
    ImageRef image = kyImage::createImage(row.type);
    image->setWidth(row.width);
    EXPECT_EQ(image->getRowSize(row.width), row.rowSize);
}

INSTANTIATE_TEST_SUITE_P(kyImage, kyImageRowSize, ::testing::ValuesIn(kRowSizeCases), kyTestSupport::RowName());

// The first getRowSize call stores its result, and later calls return it without looking at their
// width argument. Code that asks for another width must therefore change the layout first.
TEST(kyImage, RowSizeIsCachedUntilALayoutChangeThatAffectsIt)
{
    ImageRef image = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    image->setSize(5, 3, 1);
    ASSERT_EQ(image->getRowSize(5), 16u);
    // A fresh calculation for 7 would give 21 bytes, rounded to 24, so 16 shows that the stored
    // value was used.
    EXPECT_EQ(image->getRowSize(7), 16u);

    // Changes that keep the cache.
    image->setHeight(9);
    image->setDepth(2);
    image->setFormat(KY_IMAGE_FORMAT_BGR);
    image->setComponentType(KY_COMPONENT_TYPE_UNSIGNED_BYTE);
    image->setSkipRows(3);
    image->setSkipPixels(3);
    image->setSwapBytes(true);
    image->setLSBFirst(true);
    EXPECT_EQ(image->getRowSize(7), 16u);

    // Asking for width 7 after each change makes a stale 16 easy to tell apart. Recalculated,
    // alignment 8 gives 24, two bytes per component give 42 rounded to 44, and four components
    // give 28.
    const std::function<void(kyImage&)> invalidating[] = {
        [](kyImage& i) { i.setWidth(i.getWidth() + 1); },
        [](kyImage& i) { i.setAlignment(8); },
        [](kyImage& i) { i.setBytesPerComponent(2.0f); },
        [](kyImage& i) { i.setComponents(4); },
        [](kyImage& i) { i.setRowLength(12); },
    };
    for (const auto& change : invalidating) {
        // Each change gets a new image with the cache filled again; on a shared image, one change
        // could clear the cache on behalf of the next.
        ImageRef copy = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
        copy->setSize(5, 3, 1);
        ASSERT_EQ(copy->getRowSize(5), 16u);
        change(*copy);
        EXPECT_NE(copy->getRowSize(7), 16u);
    }
}

TEST(kyImage, ArraySizeOfNothingIsTheArrayCount)
{
    ImageRef image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    image->setSize(3, 2, 1);
    image->createArray(true);
    // With a zero size there is nothing to multiply, so the answer is the count of the existing
    // array: rows of 3 x 4 = 12 bytes, times 2.
    EXPECT_EQ(image->getArraySize(0, 0, 0), 24u);
    ImageRef empty = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    EXPECT_EQ(empty->getArraySize(0, 5, 1), 0u);
    // A full size is calculated without regard to the array: 12 x 2 x 4 = 96, although the array
    // holds just 24 bytes.
    EXPECT_EQ(image->getArraySize(3, 2, 4), 96u);
}

TEST(kyImage, UninitialisedArraysClearTheRowPaddingAndKeepOldBytes)
{
    // The storage is reused (its capacity suffices), so the pixel bytes keep
    // the old 0xAB while each row's padding must become 0.
    ImageRef image = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    const std::vector<unsigned char> old(64, 0xAB);
    image->setArray(old.data(), 64);
    image->setAlignment(4);
    image->setSize(3, 2, 1);
    // The flag is off beforehand, so the hasCreatedArray check below passes only if
    // createArrayUninitialised turns it on.
    image->setCreatedArray(false);
    imageTestResetFeatures(*image);
    kyImage::PixelArray& array = image->createArrayUninitialised();
    ASSERT_EQ(array.getSize(), 24u);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(array.getData());
    std::vector<unsigned char> expected;
    // Three pixels of three bytes make 9 old bytes, and 3 bytes of padding bring the row to 12.
    for (int row = 0; row < 2; ++row) {
        expected.insert(expected.end(), 9, 0xAB);
        expected.insert(expected.end(), 3, 0);
    }
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 24), expected);
    EXPECT_TRUE(image->hasCreatedArray());
    EXPECT_TRUE(image->checkFeature(KY_IMAGE_FEATURE_CONTENT, 0));

    // A count of bytes: the old ones stay, the array takes the new count.
    ImageRef blocks = kyImage::createImage(KY_IMAGE_TYPE_RGBA_DXT5);
    const unsigned char four[] = {1, 2, 3, 4};
    blocks->setArray(four, 4);
    blocks->setCreatedArray(false);
    // The array shrinks to 2 and then grows to 5000. Only the first two bytes are checked
    // afterwards, because the others dropped out of the array when it shrank.
    EXPECT_EQ(blocks->setArrayUninitialised(2).getSize(), 2u);
    EXPECT_EQ(blocks->setArrayUninitialised(5000).getSize(), 5000u);
    const unsigned char* kept = reinterpret_cast<const unsigned char*>(blocks->getArray().getData());
    EXPECT_EQ(kept[0], 1);
    EXPECT_EQ(kept[1], 2);
    EXPECT_TRUE(blocks->hasCreatedArray());
}

// A size that does not fit in 32 bits must throw rather than wrap round to a small number, because
// a wrapped size would lead to an array far too short for the layout.
TEST(kyImage, SizesBeyond32BitsAreAllocationFailures)
{
    ImageRef wide = kyImage::createImage(KY_IMAGE_TYPE_RGBA_32F);
    // 2^28 pixels x 16 bytes is exactly 2^32, the first value that no longer fits; wrapped, it
    // would be 0.
    wide->setSize(0x10000000u, 1, 1);
    EXPECT_THROW(wide->getRowSize(0x10000000u), std::bad_alloc);

    ImageRef big = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    big->setSize(65536, 65536, 1);
    // One row of 65536 x 4 bytes fits easily. It is the product with 65536 rows, 2^34, that fails.
    EXPECT_EQ(big->getRowSize(65536), 262144u);
    EXPECT_THROW(big->getArraySize(65536, 65536, 1), std::bad_alloc);
    EXPECT_THROW(big->createArray(true), std::bad_alloc);
    // The failed createArray leaves the image as it was: no bytes and no created flag.
    EXPECT_EQ(big->getArray().getSize(), 0u);
    EXPECT_FALSE(big->hasCreatedArray());

    ImageRef deep = kyImage::createImage(KY_IMAGE_TYPE_LUMINANCE_8);
    // Here a single slice fits, at 65536 x 256 = 2^24 bytes, and the depth of 256 takes the
    // product to 2^32.
    deep->setSize(65536, 256, 256);
    EXPECT_THROW(deep->getArraySize(65536, 256, 256), std::bad_alloc);

    // Alignment rounding past 32 bits.
    ImageRef aligned = kyImage::createImage(KY_IMAGE_TYPE_LUMINANCE_8);
    aligned->setAlignment(16);
    // The next multiple of 16 after 0xFFFFFFFF is 2^32, one more than 32 bits can hold.
    aligned->setWidth(0xFFFFFFFFu);
    EXPECT_THROW(aligned->getRowSize(0xFFFFFFFFu), std::bad_alloc);
}

// --- Setter rules --------------------------------------------------------------------------

struct SetterCase : kyTestSupport::NamedRow
{
    // Must set a value that differs from the 5 x 2 x 1 Rgb8 image of the test, since setting an
    // equal value counts as no change.
    std::function<void(kyImage&)> change;
    bool clearsRowSize;
    // True for parts of the preset's layout. Width, height and depth are not part of it, so
    // changing them keeps the image type.
    bool setsCustom;
};

// The rows cover all four combinations: storage values that affect the row size clear the cache
// and make the type custom, width only clears the cache, the other layout values only make the
// type custom, and height and depth do neither.
const SetterCase kSetterCases[] = {
    {{"Alignment"}, [](kyImage& i) { i.setAlignment(8); }, true, true},
    {{"BytesPerComponent"}, [](kyImage& i) { i.setBytesPerComponent(2.0f); }, true, true},
    {{"BytesPerComponentNaN"}, [](kyImage& i) { i.setBytesPerComponent(std::nanf("")); }, true, true},
    {{"Components"}, [](kyImage& i) { i.setComponents(4); }, true, true},
    {{"RowLength"}, [](kyImage& i) { i.setRowLength(9); }, true, true},
    {{"Width"}, [](kyImage& i) { i.setWidth(6); }, true, false},
    {{"SwapBytes"}, [](kyImage& i) { i.setSwapBytes(true); }, false, true},
    {{"SkipRows"}, [](kyImage& i) { i.setSkipRows(1); }, false, true},
    {{"SkipPixels"}, [](kyImage& i) { i.setSkipPixels(1); }, false, true},
    {{"LSBFirst"}, [](kyImage& i) { i.setLSBFirst(true); }, false, true},
    {{"ComponentType"}, [](kyImage& i) { i.setComponentType(KY_COMPONENT_TYPE_UNSIGNED_SHORT); }, false, true},
    {{"Format"}, [](kyImage& i) { i.setFormat(KY_IMAGE_FORMAT_BGR); }, false, true},
    {{"Height"}, [](kyImage& i) { i.setHeight(7); }, false, false},
    {{"Depth"}, [](kyImage& i) { i.setDepth(3); }, false, false},
};

class kyImageSetter : public ::testing::TestWithParam<SetterCase>
{
};

// One real change raises the update id by exactly one, marks the layout but not the content, and
// drops the created flag. The same change is then applied again to show that an equal value has no
// effect.
TEST_P(kyImageSetter, ChangeRaisesLayoutClearsCreatedAndAppliesItsRules)
{
    const SetterCase& row = GetParam();
    ImageRef image = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    image->setSize(5, 2, 1);
    image->createArray(true);
    ASSERT_EQ(image->getRowSize(5), 16u);
    // Has to come after createArray(true), which marks the content; otherwise the CONTENT check
    // below would fail.
    imageTestResetFeatures(*image);
    const unsigned int id = image->getUpdateID();

    row.change(*image);
    EXPECT_EQ(image->getUpdateID(), id + 1);
    EXPECT_TRUE(image->checkFeature(KY_IMAGE_FEATURE_LAYOUT, 0));
    EXPECT_FALSE(image->checkFeature(KY_IMAGE_FEATURE_CONTENT, 0));
    EXPECT_FALSE(image->hasCreatedArray());
    EXPECT_EQ(image->getImageType(), row.setsCustom ? KY_IMAGE_TYPE_CUSTOM : KY_IMAGE_TYPE_RGB_8);
    // A valid cache answers 16 whatever the width asked for; a NaN row has
    // no size and fails as an allocation would.
    if (std::isnan(image->getBytesPerComponent())) {
        EXPECT_THROW(image->getRowSize(5), std::bad_alloc);
    } else {
        // For a row that keeps the cache this demands 16. For a clearing row it accepts any size,
        // because a recalculated one may be 16 as well: alignment 8 also rounds 15 up to 16.
        EXPECT_EQ(image->getRowSize(5) != 16u || row.clearsRowSize, row.clearsRowSize);
    }
    // Clearing the flag neither frees nor resizes the array.
    EXPECT_EQ(image->getArray().getSize(), 32u);

    // The same value again changes nothing (a NaN counts as a change).
    const bool nan = std::isnan(image->getBytesPerComponent());
    // Turned on again so that the repeated change has a flag to clear. The id is read after this
    // call, which keeps any effect of the call itself out of the comparison.
    image->setCreatedArray(true);
    const unsigned int after = image->getUpdateID();
    row.change(*image);
    // NaN is not equal to itself, so the setter sees a difference every time, raises the id again
    // and clears the flag.
    EXPECT_EQ(image->getUpdateID(), nan ? after + 1 : after);
    EXPECT_EQ(image->hasCreatedArray(), !nan);
}

INSTANTIATE_TEST_SUITE_P(kyImage, kyImageSetter, ::testing::ValuesIn(kSetterCases), kyTestSupport::RowName());

TEST(kyImage, SetSizeAppliesEachRuleAndIgnoresDepthZero)
{
    kyImage image;
    const unsigned int id = image.getUpdateID();
    image.setSize(4, 3, 0);
    // Width and height each count as one change; the depth of 0 is ignored and adds nothing.
    EXPECT_EQ(image.getUpdateID(), id + 2);
    EXPECT_EQ(image.getDepth(), 1u);
    image.setSize(4, 5, 2);
    // The width is still 4, so only the new height and the new depth count.
    EXPECT_EQ(image.getUpdateID(), id + 4);
    image.setDepth(0);
    EXPECT_EQ(image.getDepth(), 2u);
    image.setSize(4, 5, 0);
    // The same width and height with an ignored depth: no change at all, and the depth stays 2.
    EXPECT_EQ(image.getUpdateID(), id + 4);
}

// --- The array ----------------------------------------------------------------------------

TEST(kyImage, CreateArrayKeepsOldBytesAndClearsOnRequest)
{
    // This preset has alignment 1, so a row of 3 pixels has no padding and 3 x 2 pixels take
    // exactly 6 bytes.
    ImageRef image = kyImage::createImage(KY_IMAGE_TYPE_LUMINANCE_8);
    const unsigned char bytes[3] = {7, 8, 9};
    image->setArray(bytes, 3);
    image->setSize(3, 2, 1);
    imageTestResetFeatures(*image);
    // Without clearing, the three old bytes stay in front and the bytes gained by growing are 0.
    // The content feature is not raised in this case.
    image->createArray(false);
    EXPECT_TRUE(image->hasCreatedArray());
    EXPECT_FALSE(image->checkFeature(KY_IMAGE_FEATURE_CONTENT, 0));
    const unsigned char expected[6] = {7, 8, 9, 0, 0, 0};
    ASSERT_EQ(image->getArray().getSize(), 6u);
    EXPECT_EQ(std::memcmp(image->getArray().getData(), expected, 6), 0);
    // The storage is 16-byte aligned.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image->getArray().getData()) % 16, 0u);

    // With clearing, the old 7, 8 and 9 go too, and the content counts as changed.
    image->createArray(true);
    EXPECT_TRUE(image->checkFeature(KY_IMAGE_FEATURE_CONTENT, 0));
    const unsigned char zero[6] = {};
    EXPECT_EQ(std::memcmp(image->getArray().getData(), zero, 6), 0);
}

TEST(kyImage, SetArrayOverloadsReplaceTheBytesAndMarkTheContent)
{
    kyArray<unsigned char> fixed(3);
    kyDynamicArray<unsigned char> dynamic;
    kyImage::PixelArray aligned(1);
    // The default-constructed dynamic array gets its entries by being indexed; the size check
    // below expects three.
    for (unsigned char i = 0; i < 3; ++i) {
        fixed[i] = static_cast<unsigned char>(10 + i);
        dynamic[i] = static_cast<unsigned char>(20 + i);
        aligned[i] = static_cast<unsigned char>(30 + i);
    }
    const std::function<void(kyImage&)> setters[] = {
        [&](kyImage& i) { i.setArray(fixed); },
        [&](kyImage& i) { i.setArray(dynamic); },
        [&](kyImage& i) { i.setArray(aligned); },
    };
    // Follows the start value of each source, 10, 20 and 30, so element 2 must be 12, 22 and 32 in
    // turn.
    unsigned char first = 10;
    for (const auto& set : setters) {
        kyImage image;
        image.setSize(1, 1, 1);
        imageTestResetFeatures(image);
        set(image);
        EXPECT_TRUE(image.hasCreatedArray());
        EXPECT_TRUE(image.checkFeature(KY_IMAGE_FEATURE_CONTENT, 0));
        ASSERT_EQ(image.getArray().getSize(), 3u);
        EXPECT_EQ(image.getArray()[2], first + 2);
        // The layout is the caller's.
        EXPECT_EQ(image.getWidth(), 1u);
        first = static_cast<unsigned char>(first + 10);
    }
}

// --- Copies and comparison -------------------------------------------------------------------

TEST(kyImage, CloneIsDeepAndStartsWithFreshUpdateStateAndNoRegistration)
{
    ImageRef source = kyImage::createImage(KY_IMAGE_TYPE_RGB_8, kyString("source"));
    source->setSize(2, 2, 1);
    // No createArray call comes before this, yet the clone is later expected to have a created
    // array.
    source->setPixel(1, 1, kyRGBA(static_cast<unsigned char>(9), 8, 7, 255));
    source->addSubImage(kyImage::createImage(KY_IMAGE_TYPE_RGB_8, kyString("level1")));
    source->registerImageData(0);
    // Clears the source's features, so the CONTENT feature found on the clone can't have been
    // copied from it.
    source->resetFeatureMask(0xFFFFFFFFu, 0);
    // Read while the source is registered: the clone must leave this total alone, although it has
    // the same bytes.
    const unsigned long long total = kyImage::getRegisteredImageData();

    ImageRef copy = static_cast<kyImage*>(source->clone());
    EXPECT_EQ(copy->getName(), kyString("source"));
    EXPECT_EQ(copy->getImageType(), KY_IMAGE_TYPE_RGB_8);
    EXPECT_EQ(copy->getWidth(), 2u);
    EXPECT_TRUE(copy->hasCreatedArray());
    EXPECT_TRUE(*copy == *source);
    EXPECT_NE(copy->getArray().getData(), source->getArray().getData());
    ASSERT_EQ(copy->getNumberOfSubImages(), 1u);
    EXPECT_NE(copy->getSubImage(0), source->getSubImage(0));
    EXPECT_EQ(copy->getSubImage(0)->getName(), kyString("level1"));
    // A new consumer index finds every feature set.
    EXPECT_TRUE(copy->checkFeature(KY_IMAGE_FEATURE_CONTENT, 0));
    EXPECT_EQ(copy->getRegisteredAmount(), 0u);
    EXPECT_EQ(kyImage::getRegisteredImageData(), total);

    // Writing to the clone must not reach the source; with shared storage the two would still
    // compare equal.
    copy->setPixel(0, 0, kyRGBA(static_cast<unsigned char>(1), 1, 1, 255));
    EXPECT_FALSE(*copy == *source);
    source->unRegisterImageData();
}

TEST(kyImage, RefImageClonesAsRefImage)
{
    kyRefPointer<kyRefImage> image = new kyRefImage(kyString("file:a.png"));
    image->setFormat(KY_IMAGE_FORMAT_RGB);
    // Held through the base class, so the checks below go by the object's own type and not by the
    // pointer's.
    kyRefPointer<kyReference> copy = image->clone();
    EXPECT_TRUE(copy->isOfType(kyRefImage::getClassType()));
    EXPECT_EQ(kyString(copy->getTypeName()), kyString("kyRefImage"));
    EXPECT_TRUE(copy->isOfType(kyImage::getClassType()));
}

TEST(kyImage, CloneImageTypeCopiesTheLayoutOnly)
{
    ImageRef source = kyImage::createImage(KY_IMAGE_TYPE_BGR_565, kyString("named"));
    source->setSize(4, 4, 2);
    // Leaves the preset's layout, so the type to be copied is already custom when cloneImageType
    // runs.
    source->setSkipRows(3);
    source->createArray(true);
    source->addSubImage(kyImage::createImage(KY_IMAGE_TYPE_BGR_565));
    ImageRef copy = source->cloneImageType();
    // A count of 1 means the pointer here is the sole owner; cloneImageType leaves no extra
    // reference behind, which would keep the copy alive for good.
    EXPECT_EQ(copy->getRef(), 1u);
    EXPECT_EQ(copy->getName(), kyString());
    EXPECT_EQ(copy->getImageType(), KY_IMAGE_TYPE_CUSTOM) << "skip rows made the source custom";
    EXPECT_EQ(copy->getFormat(), KY_IMAGE_FORMAT_BGR);
    EXPECT_EQ(copy->getComponentType(), KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV);
    EXPECT_EQ(copy->getBytesPerComponent(), source->getBytesPerComponent());
    EXPECT_EQ(copy->getSkipRows(), 3u);
    EXPECT_TRUE(copy->getLSBFirst());
    EXPECT_EQ(copy->getWidth(), 0u);
    // The source has depth 2, but size is not copied, so the copy keeps the starting value.
    EXPECT_EQ(copy->getDepth(), 1u);
    EXPECT_EQ(copy->getArray().getSize(), 0u);
    EXPECT_FALSE(copy->hasSubImage());

    ImageRef preset = kyImage::createImage(KY_IMAGE_TYPE_RGBA_16);
    ImageRef presetCopy = preset->cloneImageType();
    EXPECT_EQ(presetCopy->getImageType(), KY_IMAGE_TYPE_RGBA_16);
}

// Name and size are left out of the comparison: 2 x 1 and 1 x 2 images with the same 8 bytes are
// equal. Code that cares about the shape has to compare it separately.
TEST(kyImage, EqualityComparesImageTypeAndBytesOnly)
{
    ImageRef a = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8, kyString("a"));
    ImageRef b = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8, kyString("b"));
    a->setSize(2, 1, 1);
    b->setSize(1, 2, 1);
    a->createArray(true);
    b->createArray(true);
    EXPECT_TRUE(*a == *b);
    // Index 7 is the last of 2 x 4 bytes, so the comparison has to run to the very end to notice
    // it.
    b->getArray()[7] = 1;
    EXPECT_FALSE(*a == *b);
    b->getArray()[7] = 0;
    ImageRef c = kyImage::createImage(KY_IMAGE_TYPE_BGRA_8);
    c->setSize(2, 1, 1);
    c->createArray(true);
    // Both arrays hold 8 zero bytes, so only the image type tells them apart.
    EXPECT_FALSE(*a == *c);
    ImageRef d = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    d->setSize(3, 1, 1);
    d->createArray(true);
    EXPECT_FALSE(*a == *d);
}

// --- Sub-images ---------------------------------------------------------------------------

/// The names of the sub-images in order.
std::string imageTestSubNames(const kyImage& image)
{
    // The names are joined without a separator, which stays readable because the test uses single
    // letters.
    std::string names;
    for (unsigned int i = 0; i < image.getNumberOfSubImages(); ++i)
        names += image.getSubImage(i)->getName().getString();
    return names;
}

TEST(kyImage, SubImagesInsertAtIndexOrAppend)
{
    struct InsertCase
    {
        int index;
        const char* order;
    };
    // Starting from "ab", an index from 0 to 2 places the new image there, while -1 and anything
    // past the end append it.
    const InsertCase cases[] = {{0, "nab"}, {1, "anb"}, {2, "abn"}, {7, "abn"}, {-1, "abn"}};
    for (const InsertCase& c : cases) {
        kyImage image;
        image.addSubImage(new kyImage(kyString("a")));
        image.addSubImage(new kyImage(kyString("b")), -1);
        image.addSubImage(new kyImage(kyString("n")), c.index);
        EXPECT_EQ(imageTestSubNames(image), c.order) << "index " << c.index;
        EXPECT_EQ(image.getSubImage(3), nullptr);
        // The images are passed as bare pointers from new, so a count of 1 shows that the list
        // alone owns them.
        EXPECT_EQ(image.getSubImage(2)->getRef(), 1u);
    }
}

TEST(kyImage, SubImageListComesAndGoes)
{
    kyImage image;
    EXPECT_EQ(image.getSubImage(0), nullptr);
    image.addSubImage(nullptr);
    EXPECT_FALSE(image.hasSubImage());
    // Asking for the list yields an empty one to work with, and hasSubImage still answers false
    // because it goes by the entries.
    EXPECT_EQ(image.getSubImageList().getSize(), 0u);
    EXPECT_FALSE(image.hasSubImage());

    // Removing what is not there deletes the empty list.
    kyImage stranger;
    image.removeSubImage(&stranger);
    EXPECT_EQ(image.getNumberOfSubImages(), 0u);

    ImageRef only = new kyImage(kyString("only"));
    image.addSubImage(only.get());
    // One reference is held by the test and one by the list; removing the image gives back the
    // list's.
    EXPECT_EQ(only->getRef(), 2u);
    EXPECT_TRUE(image.hasSubImage());
    image.removeSubImage(only.get());
    EXPECT_EQ(only->getRef(), 1u);
    EXPECT_EQ(image.getNumberOfSubImages(), 0u);
    EXPECT_EQ(image.getSubImage(0), nullptr);
    EXPECT_FALSE(image.hasSubImage());

    image.addSubImage(only.get());
    image.addSubImage(new kyImage());
    image.removeAllSubImages();
    EXPECT_EQ(only->getRef(), 1u);
    EXPECT_EQ(image.getNumberOfSubImages(), 0u);
}

// --- Registered data ---------------------------------------------------------------------

TEST(kyImage, RegisteredTotalIsTheSumOfTheLiveImagesAmounts)
{
    // Other images may already have registered data, so the checks below are relative to this
    // value.
    const unsigned long long base = kyImage::getRegisteredImageData();
    {
        ImageRef image = kyImage::createImage(KY_IMAGE_TYPE_LUMINANCE_8);
        image->setSize(32, 32, 1);
        image->createArray(true);
        // An amount of 0 stands for the size of the array: 32 x 32 x 1 byte = 1024.
        image->registerImageData(0);
        EXPECT_EQ(kyImage::getRegisteredImageData(), base + 1024);
        // A second registration replaces the first: the total becomes base + 10, not base + 1034.
        image->registerImageData(10);
        EXPECT_EQ(kyImage::getRegisteredImageData(), base + 10);

        ImageRef copy = static_cast<kyImage*>(image->clone());
        copy->registerImageData(100);
        EXPECT_EQ(kyImage::getRegisteredImageData(), base + 110);
        // Drops the last reference, so the clone is destroyed and its 100 leaves the total.
        copy = nullptr;
        EXPECT_EQ(kyImage::getRegisteredImageData(), base + 10);

        image->unRegisterImageData();
        // Unregistering twice must not subtract twice, which would take the total below the base.
        image->unRegisterImageData();
        EXPECT_EQ(kyImage::getRegisteredImageData(), base);
        // Registered once more so that the image still has an amount when it goes out of scope.
        image->registerImageData(5);
    }
    // The destructor takes the amount out.
    EXPECT_EQ(kyImage::getRegisteredImageData(), base);
}

TEST(kyImage, CheckerAlternatesCells)
{
    const kyRGBA white(static_cast<unsigned char>(255), 255, 255, 255);
    const kyRGBA black(static_cast<unsigned char>(0), 0, 0, 255);
    // 4 x 3 pixels in cells 2 wide and 1 high. The top left cell takes the second colour, black.
    ImageRef image = kyImage::createChecker(white, black, KY_IMAGE_TYPE_LUMINANCE_8, 4, 3, 2, 1);
    EXPECT_EQ(image->getName(), kyString("Checker"));
    EXPECT_EQ(image->getRef(), 1u);
    // A '#' stands for white, with one string per y; the pattern shifts by one cell from row to
    // row.
    const char* expected[3] = {"..##", "##..", "..##"};
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 4; ++x)
            EXPECT_EQ(image->getPixel(x, y).getRedByte(), expected[y][x] == '#' ? 255 : 0) << x << "," << y;
}

} // namespace
