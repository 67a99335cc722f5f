/*
 * Checks single-pixel access on images: which raw array bytes setPixel changes and which colour
 * getPixel answers for them. A table of layouts drives one parameterised test, which writes a
 * pixel at the end of the last row of a zero-filled array, compares the bytes and reads the colour
 * back. Separate tests cover row padding, slices, creation of the array on the first write and
 * one-bit bitmaps. A second table holds positions and layouts that both calls refuse; its test
 * expects one warning per call and an unchanged array. Test images come from pixelTestImage or
 * from the presets of createImage.
 */
#include "kyImage.h"

#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

/// An image of one layout with its array created zero-filled.
kyRefPointer<kyImage> pixelTestImage(kyImageFormat format, kyComponentType type, unsigned char components,
                                     float bytesPerComponent, unsigned int width = 3, unsigned int height = 2)
{
    // Layout and size are set before createArray because the byte count follows from them. The
    // zero fill matters too: the tests find stray writes by looking for bytes that are no longer
    // zero.
    kyRefPointer<kyImage> image = new kyImage();
    image->setFormat(format);
    image->setComponentType(type);
    image->setComponents(components);
    image->setBytesPerComponent(bytesPerComponent);
    image->setSize(width, height, 1);
    image->createArray(true);
    return image;
}

// Copies the bytes, so a result taken before a call can be compared with the array after it.
// Nothing checks the range here: offset + count must not exceed the array size.
std::vector<unsigned char> pixelTestBytes(kyImage& image, unsigned int offset, unsigned int count)
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(image.getArray().getData());
    return std::vector<unsigned char>(data + offset, data + offset + count);
}

// --- Reading and writing every layout ------------------------------------------------------

struct PixelCase : kyTestSupport::NamedRow
{
    // The four layout values go straight to pixelTestImage. They must agree with stored, whose
    // length the test takes as the size of one pixel.
    kyImageFormat format;
    kyComponentType type;
    unsigned char components;
    // A fraction for the packed 16-bit layouts, so that a whole pixel comes to two bytes: 3 x
    // 0.6666667 or 4 x 0.5.
    float bytesPerComponent;
    // Holds bytes or floats. The table uses both because they convert differently: in a 16-bit
    // layout the byte 10 becomes 10 x 257 = 2570, while a float is multiplied by 65535 and
    // truncated.
    kyRGBA written;
    /// The pixel's bytes in memory after the write.
    std::vector<unsigned char> stored;
    /// What getPixel answers for them.
    float read[4];
};

// The cast on the first argument picks the byte constructor, so 10 means 10 of 255 and not the
// float 10.0.
const kyRGBA kPixelTestBytes(static_cast<unsigned char>(10), 20, 30, 40);
// Red, green and blue are equal, so the expected luminance does not depend on how a colour is
// reduced to one value. Alpha differs from them, which shows whether a layout keeps it.
const kyRGBA kPixelTestGray(static_cast<unsigned char>(50), 50, 50, 40);
// All four values are exact in float and half-float, so those layouts give them back unchanged. In
// integer layouts 0.5 and 0.25 fall between two steps and show the truncation, as 127 and 63 of
// 255.
const kyRGBA kPixelTestFloats(1.0f, 0.5f, 0.0f, 0.25f);

// Values wider than a byte are listed low byte first: 32767 = 0x7FFF appears as 0xFF, 0x7F.
// Components a layout does not store read as 1.0. In the float and half-float layouts that
// includes green and blue, and a second component is green even when the format says alpha.
const PixelCase kPixelCases[] = {
    {{"Rgb8"}, KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 1.0f, kPixelTestBytes, {10, 20, 30},
     {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f}},
    {{"Rgba8"}, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 1.0f, kPixelTestBytes, {10, 20, 30, 40},
     {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f}},
    // Float components are trunc(v x 255).
    {{"Rgba8FromFloats"}, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 1.0f, kPixelTestFloats,
     {255, 127, 0, 63}, {1.0f, 127 / 255.0f, 0.0f, 63 / 255.0f}},
    {{"Bgr8"}, KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 3, 1.0f, kPixelTestBytes, {30, 20, 10},
     {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 1.0f}},
    {{"Bgra8"}, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 1.0f, kPixelTestBytes, {30, 20, 10, 40},
     {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f}},
    {{"Luminance8"}, KY_IMAGE_FORMAT_LUMINANCE, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 1, 1.0f, kPixelTestGray, {50},
     {50 / 255.0f, 50 / 255.0f, 50 / 255.0f, 1.0f}},
    {{"LuminanceAlpha8"}, KY_IMAGE_FORMAT_LUMINANCE_ALPHA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 2, 1.0f, kPixelTestGray,
     {50, 40}, {50 / 255.0f, 50 / 255.0f, 50 / 255.0f, 40 / 255.0f}},
    // trunc(0.5 x 65535) = 32767; a byte value is x 257.
    {{"Rgb16"}, KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 3, 2.0f, kPixelTestFloats,
     {0xFF, 0xFF, 0xFF, 0x7F, 0, 0}, {1.0f, 32767 / 65535.0f, 0.0f, 1.0f}},
    {{"Rgba16FromBytes"}, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 4, 2.0f, kPixelTestBytes,
     {10, 10, 20, 20, 30, 30, 40, 40}, {2570 / 65535.0f, 5140 / 65535.0f, 7710 / 65535.0f, 10280 / 65535.0f}},
    // Outside 0..1 the low 16 bits of the product are kept: trunc(1.5 x 65535) = 0x17FFE.
    {{"Rgb16Wraps"}, KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 3, 2.0f, kyRGBA(1.5f, 0.0f, 0.0f, 1.0f),
     {0xFE, 0x7F, 0, 0, 0, 0}, {0x7FFE / 65535.0f, 0.0f, 0.0f, 1.0f}},
    {{"Bgr16"}, KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 3, 2.0f, kPixelTestFloats,
     {0, 0, 0xFF, 0x7F, 0xFF, 0xFF}, {1.0f, 32767 / 65535.0f, 0.0f, 1.0f}},
    {{"Bgra16"}, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 4, 2.0f, kPixelTestFloats,
     {0, 0, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x3F}, {1.0f, 32767 / 65535.0f, 0.0f, 16383 / 65535.0f}},
    {{"Luminance16"}, KY_IMAGE_FORMAT_LUMINANCE, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 1, 2.0f,
     kyRGBA(0.5f, 0.5f, 0.5f, 0.25f), {0xFF, 0x7F}, {32767 / 65535.0f, 32767 / 65535.0f, 32767 / 65535.0f, 1.0f}},
    {{"LuminanceAlpha16"}, KY_IMAGE_FORMAT_LUMINANCE_ALPHA, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 2, 2.0f,
     kyRGBA(0.5f, 0.5f, 0.5f, 0.25f), {0xFF, 0x7F, 0xFF, 0x3F},
     {32767 / 65535.0f, 32767 / 65535.0f, 32767 / 65535.0f, 16383 / 65535.0f}},
    // Float and half-float images ignore the format.
    {{"Rgba32F"}, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_FLOAT, 4, 4.0f, kPixelTestFloats,
     {0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0, 0, 0, 0, 0x80, 0x3E}, {1.0f, 0.5f, 0.0f, 0.25f}},
    {{"Depth32F"}, KY_IMAGE_FORMAT_DEPTH_COMPONENT, KY_COMPONENT_TYPE_FLOAT, 1, 4.0f, kyRGBA(0.5f, 0.0f, 0.0f, 0.0f),
     {0, 0, 0, 0x3F}, {0.5f, 1.0f, 1.0f, 1.0f}},
    {{"Rgba16F"}, KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_HALF_FLOAT, 4, 2.0f, kPixelTestFloats,
     {0, 0x3C, 0, 0x38, 0, 0, 0, 0x34}, {1.0f, 0.5f, 0.0f, 0.25f}},
    {{"LuminanceAlpha16F"}, KY_IMAGE_FORMAT_LUMINANCE_ALPHA, KY_COMPONENT_TYPE_HALF_FLOAT, 2, 2.0f, kPixelTestFloats,
     {0, 0x3C, 0, 0x38}, {1.0f, 0.5f, 1.0f, 1.0f}},
    // R 31, G trunc(0.5 x 63.1) = 31, B 0: 0xFBE0.
    {{"Bgr565"}, KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV, 3, 0.6666667f,
     kyRGBA(1.0f, 0.5f, 0.0f, 1.0f), {0xE0, 0xFB}, {1.0f, 31 / 63.0f, 0.0f, 1.0f}},
    // A 15, R 15, G trunc(7.55) = 7, B 0: 0xFF70.
    {{"Bgra4444"}, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV, 4, 0.5f,
     kyRGBA(1.0f, 0.5f, 0.0f, 1.0f), {0x70, 0xFF}, {1.0f, 7 / 15.0f, 0.0f, 1.0f}},
    // A 1, R 31, G trunc(15.55) = 15, B 0: 0xFDE0.
    {{"Bgra5551"}, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV, 4, 0.5f,
     kyRGBA(1.0f, 0.5f, 0.0f, 0.95f), {0xE0, 0xFD}, {1.0f, 15 / 31.0f, 0.0f, 1.0f}},
    // Negative components store the maximum of their field.
    {{"Bgr565Negative"}, KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV, 3, 0.6666667f,
     kyRGBA(-0.2f, 0.0f, -0.2f, 1.0f), {0x1F, 0xF8}, {1.0f, 0.0f, 1.0f, 1.0f}},
    {{"Bgra4444Negative"}, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV, 4, 0.5f,
     kyRGBA(0.0f, -0.2f, 0.0f, 0.0f), {0xF0, 0x00}, {0.0f, 1.0f, 0.0f, 0.0f}},
    // 0.9 in single precision plus 0.1 is just below 1: no alpha bit.
    {{"Bgra5551AlphaNine"}, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV, 4, 0.5f,
     kyRGBA(0.0f, 0.0f, 1.0f, 0.9f), {0x1F, 0x00}, {0.0f, 0.0f, 1.0f, 0.0f}},
};

class kyImagePixelLayout : public ::testing::TestWithParam<PixelCase>
{
};

// The stored bytes are checked before the pixel is read back, so that a write and a read which are
// wrong in the same way cannot cancel out.
TEST_P(kyImagePixelLayout, WritesTheStoredFormAndReadsItBack)
{
    const PixelCase& row = GetParam();
    kyRefPointer<kyImage> image = pixelTestImage(row.format, row.type, row.components, row.bytesPerComponent);
    // Asked from the image and not computed as 3 x pixel size, because a row may end in padding.
    const unsigned int rowSize = image->getRowSize(3);
    const unsigned int stride = static_cast<unsigned int>(row.stored.size());
    // The last pixel of the last row, so that the offset arithmetic counts.
    image->setPixel(2, 1, row.written, 0);
    // Row 1 starts at rowSize and two pixels lie before x = 2. With four-byte pixels that is 12 +
    // 2 x 4 = 20, the last four of 24 bytes.
    const unsigned int offset = rowSize + 2 * stride;
    EXPECT_EQ(pixelTestBytes(*image, offset, stride), row.stored);
    // Nothing else was written.
    const std::vector<unsigned char> all = pixelTestBytes(*image, 0, image->getArray().getSize());
    // Covers neighbouring pixels and row padding alike; a packed or 16-bit write that is too wide
    // would show here.
    for (unsigned int i = 0; i < all.size(); ++i) {
        if (i < offset || i >= offset + stride) {
            EXPECT_EQ(all[i], 0) << "byte " << i;
        }
    }

    // Compared with the table and not with the written colour, because storing loses precision:
    // 0.5 written to a byte layout returns as 127 / 255.
    const kyRGBA read = image->getPixel(2, 1, 0);
    EXPECT_FLOAT_EQ(read.getRed(), row.read[0]);
    EXPECT_FLOAT_EQ(read.getGreen(), row.read[1]);
    EXPECT_FLOAT_EQ(read.getBlue(), row.read[2]);
    EXPECT_FLOAT_EQ(read.getAlpha(), row.read[3]);
}

INSTANTIATE_TEST_SUITE_P(kyImage, kyImagePixelLayout, ::testing::ValuesIn(kPixelCases), kyTestSupport::RowName());

TEST(kyImagePixel, ByteLayoutsHandOverByteValues)
{
    kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_BGRA_8);
    image->setSize(1, 1, 1);
    // One pixel in memory order blue, green, red, alpha, so red has to come back as 30 and blue as
    // 10.
    const unsigned char bytes[4] = {10, 20, 30, 40};
    image->setArray(bytes, 4);
    // The colour must keep the bytes as they are. The float getters alone would not show whether a
    // conversion took place on the way.
    const kyRGBA colour = image->getPixel(0, 0, 0);
    for (unsigned int c = 0; c < 4; ++c)
        EXPECT_TRUE(colour.isInteger(c)) << c;
    EXPECT_EQ(colour.getRedByte(), 30);
    EXPECT_EQ(colour.getGreenByte(), 20);
    EXPECT_EQ(colour.getBlueByte(), 10);
    EXPECT_EQ(colour.getAlphaByte(), 40);
}

TEST(kyImagePixel, AddressesFollowTheRowSize)
{
    // RGB 8 of width 5: rows of 16 bytes, pixel (4, 1) at 16 + 12.
    kyRefPointer<kyImage> rgb = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    rgb->setSize(5, 2, 1);
    // The last pixel of row 1. Without the padding byte of row 0 it would start at 15 + 12 = 27
    // instead of 28.
    rgb->setPixel(4, 1, kyRGBA(static_cast<unsigned char>(1), 2, 3, 255), 0);
    EXPECT_EQ(pixelTestBytes(*rgb, 28, 3), (std::vector<unsigned char>{1, 2, 3}));

    // Unsigned-short RGB of height 4: (0, 3) is at 3 x R for both operations.
    kyRefPointer<kyImage> shorts = kyImage::createImage(KY_IMAGE_TYPE_RGB_16);
    shorts->setSize(3, 4, 1);
    shorts->setPixel(0, 3, kyRGBA(1.0f, 0.0f, 0.0f, 1.0f), 0);
    const unsigned int rowSize = shorts->getRowSize(3);
    // Three pixels of 6 bytes make 18, padded to 20. An address computed from 18 would miss row 3
    // by 6 bytes.
    EXPECT_EQ(rowSize, 20u);
    EXPECT_EQ(pixelTestBytes(*shorts, 3 * rowSize, 2), (std::vector<unsigned char>{0xFF, 0xFF}));
    EXPECT_FLOAT_EQ(shorts->getPixel(0, 3, 0).getRed(), 1.0f);
    // The row above must still be zero, which catches a read that lands on the wrong row.
    EXPECT_FLOAT_EQ(shorts->getPixel(0, 2, 0).getRed(), 0.0f);

    // Slices follow each other: (1, 0, 1) of a 2 x 2 x 2 luminance image.
    kyRefPointer<kyImage> slices = kyImage::createImage(KY_IMAGE_TYPE_LUMINANCE_8);
    slices->setSize(2, 2, 2);
    slices->setPixel(1, 0, kyRGBA(static_cast<unsigned char>(9), 9, 9, 255), 1);
    // One slice is 2 rows of 2 bytes, so the pixel is at 1 x 4 + 0 x 2 + 1 = 5.
    EXPECT_EQ(pixelTestBytes(*slices, 5, 1), (std::vector<unsigned char>{9}));
}

TEST(kyImagePixel, SetPixelCreatesAZeroFilledArray)
{
    kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    image->setSize(3, 3, 1);
    // Precondition of the test: setting the size alone has not created the array.
    ASSERT_FALSE(image->hasCreatedArray());
    // Clears the marks left by the set-up, so that the two checkFeature answers below come from
    // setPixel. It has to mark the content but not the layout, even though it creates the array.
    image->resetFeatureMask(0xFFFFFFFFu, 0);
    image->setPixel(1, 1, kyRGBA(static_cast<unsigned char>(255), 255, 255, 255), 0);
    EXPECT_TRUE(image->hasCreatedArray());
    EXPECT_TRUE(image->checkFeature(KY_IMAGE_FEATURE_CONTENT, 0));
    EXPECT_FALSE(image->checkFeature(KY_IMAGE_FEATURE_LAYOUT, 0));
    // 3 x 3 pixels of 4 bytes without padding. Pixel (1, 1) starts at 12 + 4 = 16, hence the range
    // 16 to 19 in the loop.
    ASSERT_EQ(image->getArray().getSize(), 36u);
    for (unsigned int i = 0; i < 36; ++i)
        EXPECT_EQ(image->getArray()[i], (i >= 16 && i < 20) ? 255 : 0) << i;
}

TEST(kyImagePixel, BitmapPixelsAreBitsMostSignificantFirst)
{
    kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_BITMAP);
    image->setSize(10, 2, 1);
    // Ten pixels need ten bits, so a row takes two bytes and the last six bits of the second are
    // spare.
    ASSERT_EQ(image->getRowSize(10), 2u);
    // Gray 0.6 sets pixel 9 of row 1: bit 6 of byte 1 of that row.
    image->setPixel(9, 1, kyRGBA(0.6f, 0.6f, 0.6f, 1.0f), 0);
    EXPECT_EQ(pixelTestBytes(*image, 2, 2), (std::vector<unsigned char>{0x00, 0x40}));
    // Pixel 0 is the top bit, 0x80, of its row's first byte. The 0x40 set before must survive, so
    // a write may change just its own bit.
    image->setPixel(0, 1, kyRGBA(1.0f, 1.0f, 1.0f, 1.0f), 0);
    EXPECT_EQ(pixelTestBytes(*image, 2, 2), (std::vector<unsigned char>{0x80, 0x40}));
    // A set bit reads as the byte value 1; alpha is 255.
    const kyRGBA set = image->getPixel(9, 1, 0);
    // White was written, yet the set bit does not come back as 255; code that reads bitmaps has to
    // tell 1 from 0.
    EXPECT_EQ(set, kyRGBA(static_cast<unsigned char>(1), 1, 1, 255));
    EXPECT_EQ(image->getPixel(8, 1, 0), kyRGBA(static_cast<unsigned char>(0), 0, 0, 255));
    // Gray exactly 0.5 clears the bit and keeps its neighbours.
    image->setPixel(9, 1, kyRGBA(0.5f, 0.5f, 0.5f, 1.0f), 0);
    EXPECT_EQ(pixelTestBytes(*image, 0, 4), (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x00}));
}

// --- Failures -----------------------------------------------------------------------------

struct PixelFailureCase : kyTestSupport::NamedRow
{
    // Called inside the test, so a row gets a fresh image when it runs and the table itself holds
    // no images.
    std::function<kyRefPointer<kyImage>()> make;
    unsigned int x;
    unsigned int y;
    unsigned int z;
    // Full text of the one warning expected from getPixel; setText is the same for setPixel.
    const char* getText;
    const char* setText;
};

kyRefPointer<kyImage> pixelTestRgba4x4()
{
    // 4 x 4 pixels of 4 bytes give 64 bytes, with pixel (3, 3) in bytes 60 to 63. The short-array
    // rows below build on these numbers.
    return pixelTestImage(KY_IMAGE_FORMAT_RGBA, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 4, 1.0f, 4, 4);
}

// The first three rows use an index equal to the dimension, the smallest one out of range. The
// rows from ByteDepthComponent on use position (0, 0, 0), which is valid, so the refusal can come
// from the layout alone. An unsupported component type has its own message; a supported type with
// an unsuitable format gets the pixel format message.
const PixelFailureCase kPixelFailureCases[] = {
    {{"XAtWidth"}, pixelTestRgba4x4, 4, 0, 0, "getPixel args out of range", "setPixel args out of range"},
    {{"YAtHeight"}, pixelTestRgba4x4, 0, 4, 0, "getPixel args out of range", "setPixel args out of range"},
    {{"ZAtDepth"}, pixelTestRgba4x4, 0, 0, 1, "getPixel args out of range", "setPixel args out of range"},
    // A layout that promises more bytes than the array holds (as a stream
    // could bring): the access stays inside the array.
    {{"ArrayShorterThanLayout"},
     [] {
         kyRefPointer<kyImage> image = pixelTestRgba4x4();
         const unsigned char bytes[10] = {};
         // Replaces the 64-byte array but leaves the size at 4 x 4, so (3, 3) passes the check of
         // the indices and only the array length can refuse it.
         image->setArray(bytes, 10);
         return image;
     },
     3, 3, 0, "getPixel args out of range", "setPixel args out of range"},
    {{"ArrayShorterByOneByte"},
     [] {
         kyRefPointer<kyImage> image = pixelTestRgba4x4();
         // Pixel (3, 3) starts at byte 60, which exists, but its alpha at byte 63 does not. A
         // check of the start address alone would let this through.
         const unsigned char bytes[63] = {};
         image->setArray(bytes, 63);
         return image;
     },
     3, 3, 0, "getPixel args out of range", "setPixel args out of range"},
    {{"ByteDepthComponent"},
     [] { return pixelTestImage(KY_IMAGE_FORMAT_DEPTH_COMPONENT, KY_COMPONENT_TYPE_UNSIGNED_BYTE, 1, 1.0f); }, 0, 0, 0,
     "Unimplemented pixel format in kyImage::getPixel()", "Unimplemented pixel format in kyImage::setPixel()"},
    {{"ShortColorIndex"},
     [] { return pixelTestImage(KY_IMAGE_FORMAT_COLOR_INDEX, KY_COMPONENT_TYPE_UNSIGNED_SHORT, 1, 2.0f); }, 0, 0, 0,
     "Unimplemented pixel format in kyImage::getPixel()", "Unimplemented pixel format in kyImage::setPixel()"},
    {{"Packed565AsRgb"},
     [] { return pixelTestImage(KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV, 3, 0.6666667f); },
     0, 0, 0, "Unimplemented pixel format in kyImage::getPixel()",
     "Unimplemented pixel format in kyImage::setPixel()"},
    {{"Packed5551AsBgr"},
     [] { return pixelTestImage(KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV, 3, 0.5f); }, 0,
     0, 0, "Unimplemented pixel format in kyImage::getPixel()", "Unimplemented pixel format in kyImage::setPixel()"},
    {{"SignedBytes"},
     [] { return pixelTestImage(KY_IMAGE_FORMAT_RGB, static_cast<kyComponentType>(0x1400), 3, 1.0f); }, 0, 0, 0,
     "Unimplemented component type in kyImage::getPixel()", "Unimplemented component type in kyImage::setPixel()"},
    {{"NoComponentType"}, [] { return pixelTestImage(KY_IMAGE_FORMAT_RGB, KY_COMPONENT_TYPE_NONE, 3, 1.0f); }, 0, 0,
     0, "Unimplemented component type in kyImage::getPixel()", "Unimplemented component type in kyImage::setPixel()"},
};

class kyImagePixelFailure : public ::testing::TestWithParam<PixelFailureCase>
{
};

TEST_P(kyImagePixelFailure, WarnsOnceAndAnswersTheErrorColour)
{
    const PixelFailureCase& row = GetParam();
    kyRefPointer<kyImage> image = row.make();
    // Taken before both calls, so the comparison at the end covers getPixel as well as setPixel.
    const std::vector<unsigned char> before = pixelTestBytes(*image, 0, image->getArray().getSize());
    {
        // getPixel and setPixel each get a capture in a block of their own, so that the message
        // count of one call cannot include the other's.
        kyMessageCapture capture;
        const kyRGBA colour = image->getPixel(row.x, row.y, row.z);
        const std::vector<kyMessageCapture::Line> lines = capture.lines();
        // Stops the test here on a wrong count, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, row.getText);
        EXPECT_EQ(lines[0].level, KY_MESSAGE_WARNING);
        // The random error colour: float components, alpha 1.0.
        EXPECT_EQ(colour.getFlags(), 0);
        EXPECT_EQ(colour.getAlpha(), 1.0f);
        // The colour is random, so only its range can be checked.
        for (const float c : {colour.getRed(), colour.getGreen(), colour.getBlue()}) {
            EXPECT_GE(c, 0.0f);
            EXPECT_LE(c, 1.0f);
        }
    }
    {
        kyMessageCapture capture;
        // White makes a stray write visible: it would put non-zero bytes into an array of zeros.
        image->setPixel(row.x, row.y, kyRGBA(1.0f, 1.0f, 1.0f, 1.0f), row.z);
        const std::vector<kyMessageCapture::Line> lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, row.setText);
        EXPECT_EQ(lines[0].level, KY_MESSAGE_WARNING);
    }
    // Compares contents and length, so a refused call may not resize or recreate the array either.
    EXPECT_EQ(pixelTestBytes(*image, 0, image->getArray().getSize()), before);
}

INSTANTIATE_TEST_SUITE_P(kyImage, kyImagePixelFailure, ::testing::ValuesIn(kPixelFailureCases),
                         kyTestSupport::RowName());

} // namespace
