/*
 * Checks the pixel operations of kyImage: copies with channel factors, joining and cutting images,
 * flips, alpha handling and channel statistics. Small images are built from known bytes or float
 * colours, changed by one or more operations, and compared byte by byte or by colour. Byte images
 * show storage order, row padding and saturation; float images allow exact sums without rounding
 * to bytes. Several tests go on with the image an earlier step has changed, so the order of steps
 * inside a test matters.
 */
#include "kyImage.h"

#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

/// A preset image of width x height with its bytes (zero-filled when bytes is empty).
kyRefPointer<kyImage> opsImage(kyImageType type, unsigned int width, unsigned int height,
                               const std::vector<unsigned char>& bytes = {})
{
    // The preset fixes format and component type, so the size has to follow before createArray can
    // make the right number of bytes.
    kyRefPointer<kyImage> image = kyImage::createImage(type);
    image->setSize(width, height, 1);
    image->createArray(true);
    if (!bytes.empty()) {
        // The bytes must cover the whole array, row padding included. A single BGR pixel therefore
        // needs 4 bytes and not 3, because its row is filled up to the alignment.
        EXPECT_EQ(bytes.size(), image->getArray().getSize());
        std::memcpy(reinterpret_cast<unsigned char*>(image->getArray().getData()), bytes.data(), bytes.size());
    }
    return image;
}

/// An RGBA float image whose pixel (x, y) is colours[y * width + x].
kyRefPointer<kyImage> opsFloatImage(unsigned int width, unsigned int height, const std::vector<kyRGBA>& colours)
{
    // The list must hold width x height colours, row by row; in a 2 x 2 image the colour at index
    // 2 is pixel (0, 1).
    kyRefPointer<kyImage> image = opsImage(KY_IMAGE_TYPE_RGBA_32F, width, height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            image->setPixel(x, y, colours[y * width + x], 0);
    return image;
}

/// A BGR 8 template handed over unreferenced; counts its destruction.
class OpsHandOver : public kyImage
{
public:
    // The counter is kept by reference and raised in the destructor, so it has to outlive the
    // image.
    explicit OpsHandOver(int& destroyed) : m_destroyed(destroyed)
    {
        setFormat(KY_IMAGE_FORMAT_BGR);
        setComponentType(KY_COMPONENT_TYPE_UNSIGNED_BYTE);
        setComponents(3);
        setBytesPerComponent(1.0f);
        setAlignment(4);
    }
    ~OpsHandOver() override { ++m_destroyed; }

private:
    int& m_destroyed;
};

// Returns a copy of the whole array including row padding, so later changes to the image do not
// affect a saved result.
std::vector<unsigned char> opsBytes(kyImage& image)
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(image.getArray().getData());
    return std::vector<unsigned char>(data, data + image.getArray().getSize());
}

// Reads layer 0 and checks the four channels separately, so a failure names the channel and the
// pixel. Byte images and longer calculations need a wider tolerance than the default.
void expectColour(kyImage& image, unsigned int x, unsigned int y, float r, float g, float b, float a,
                  float tolerance = 1e-6f)
{
    const kyRGBA c = image.getPixel(x, y, 0);
    EXPECT_NEAR(c.getRed(), r, tolerance) << "red at " << x << "," << y;
    EXPECT_NEAR(c.getGreen(), g, tolerance) << "green at " << x << "," << y;
    EXPECT_NEAR(c.getBlue(), b, tolerance) << "blue at " << x << "," << y;
    EXPECT_NEAR(c.getAlpha(), a, tolerance) << "alpha at " << x << "," << y;
}

// Four pixels of 4 bytes, row by row: (200, 100, 50, 255) and (10, 20, 30, 40), then (0, 255, 128,
// 0) and (77, 66, 55, 44). The values differ enough to show swapped channels or pixels.
const std::vector<unsigned char> kOpsRgba2x2 = {200, 100, 50, 255, 10, 20, 30, 40, 0, 255, 128, 0, 77, 66, 55, 44};

// --- Copies --------------------------------------------------------------------------------

TEST(kyImageOperations, CopyFromTakesTheBytesOrGoesPixelByPixel)
{
    kyRefPointer<kyImage> source = opsImage(KY_IMAGE_TYPE_RGBA_8, 2, 2, kOpsRgba2x2);

    kyRefPointer<kyImage> copy = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    // Kept to show that a copy marks the target as changed; only a difference is checked, not a
    // certain step.
    const unsigned int before = copy->getUpdateID();
    // The target has neither size nor array yet; both come from the source.
    copy->copyFrom(source.get());
    EXPECT_EQ(2u, copy->getWidth());
    EXPECT_EQ(2u, copy->getHeight());
    EXPECT_EQ(kOpsRgba2x2, opsBytes(*copy));
    EXPECT_NE(before, copy->getUpdateID());

    // f1 = 0.5 halves the red contribution; the rest passes unchanged.
    kyRefPointer<kyImage> half = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    half->copyFrom(source.get(), 0x8421, 0.5f, 1.0f, 1.0f, 1.0f, 0.0f);
    const std::vector<unsigned char> bytes = opsBytes(*half);
    for (unsigned int i = 0; i < bytes.size(); ++i) {
        // Every fourth byte, starting at 0, is a red one: 200 becomes 100 and 10 becomes 5. For 77
        // the half is 38.5, so the check allows a difference of 1 for rounding.
        const int expected = i % 4 == 0 ? kOpsRgba2x2[i] / 2 : kOpsRgba2x2[i];
        EXPECT_NEAR(expected, bytes[i], 1) << "byte " << i;
    }

    // Null and not-created sources change nothing.
    kyRefPointer<kyImage> empty = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    copy->copyFrom(nullptr);
    copy->copyFrom(empty.get());
    // The copy still has its size and bytes from the first step, so neither call emptied it.
    EXPECT_EQ(kOpsRgba2x2, opsBytes(*copy));
}

TEST(kyImageOperations, CopyFromRowsOfAnotherAlignmentGoPixelByPixel)
{
    // Same size, format, type and components, but rows of 9 and 12 bytes: a
    // byte copy would read past the source and shift every row.
    kyRefPointer<kyImage> source = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    // Set before the array is made, since it decides the row length: 3 pixels of 3 bytes stay 9
    // bytes here, while the target's rows are filled up to 12.
    source->setAlignment(1);
    source->setSize(3, 2, 1);
    source->createArray(true);
    // Each pixel gets its own colour, for example red 21 and green 101 at (2, 1), so a shifted row
    // cannot pass. The cast of the first value selects the byte constructor of kyRGBA rather than
    // the float one.
    for (unsigned int y = 0; y < 2; ++y)
        for (unsigned int x = 0; x < 3; ++x)
            source->setPixel(x, y, kyRGBA(static_cast<unsigned char>(10 * x + 1), 100 + y, 7, 255), 0);
    kyRefPointer<kyImage> target = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    target->copyFrom(source.get());
    // Two rows of 12 bytes: the target keeps its own alignment instead of taking over the source's
    // 18 byte layout.
    ASSERT_EQ(24u, target->getArray().getSize());
    for (unsigned int y = 0; y < 2; ++y) {
        for (unsigned int x = 0; x < 3; ++x) {
            const kyRGBA c = target->getPixel(x, y, 0);
            EXPECT_EQ(10 * x + 1, c.getRedByte());
            EXPECT_EQ(100 + y, c.getGreenByte());
        }
    }
}

TEST(kyImageOperations, TwoSourceCopySpansBothAndAddsOffsetTermsOutside)
{
    // The sources differ in shape, 2 x 2 and 4 x 1, so the result is 4 x 2 and has pixels covered
    // by both, by one and by neither.
    kyRefPointer<kyImage> a = opsFloatImage(2, 2, {kyRGBA(0.1f, 0.2f, 0.0f, 1.0f), kyRGBA(0.1f, 0.2f, 0.0f, 1.0f),
                                                   kyRGBA(0.1f, 0.2f, 0.0f, 1.0f), kyRGBA(0.1f, 0.2f, 0.0f, 1.0f)});
    // Only blue is set here and blue is 0 in the other source, so each channel of the sum shows
    // which source it came from.
    kyRefPointer<kyImage> b = opsFloatImage(4, 1, {kyRGBA(0.0f, 0.0f, 0.5f, 0.0f), kyRGBA(0.0f, 0.0f, 0.5f, 0.0f),
                                                   kyRGBA(0.0f, 0.0f, 0.5f, 0.0f), kyRGBA(0.0f, 0.0f, 0.5f, 0.0f)});
    kyRefPointer<kyImage> sum = kyImage::createImage(KY_IMAGE_TYPE_RGBA_32F);
    // The first swizzle adds 0.25 to red (bit 16); the second is the identity.
    sum->copyFrom(a.get(), b.get(), 0x18421, 1.0f, 1.0f, 1.0f, 1.0f, 0.25f, 0x8421, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(4u, sum->getWidth());
    EXPECT_EQ(2u, sum->getHeight());
    expectColour(*sum, 0, 0, 0.35f, 0.2f, 0.5f, 1.0f);  // both
    expectColour(*sum, 1, 1, 0.35f, 0.2f, 0.0f, 1.0f);  // a only
    expectColour(*sum, 3, 0, 0.25f, 0.0f, 0.5f, 0.0f);  // b plus a's offset term
    expectColour(*sum, 3, 1, 0.25f, 0.0f, 0.0f, 0.0f);  // neither: a's offset term alone
}

TEST(kyImageOperations, CreateCopiesIntoTheTemplatesLayoutAndReleasesIt)
{
    kyRefPointer<kyImage> source = opsImage(KY_IMAGE_TYPE_RGBA_8, 2, 2, kOpsRgba2x2);
    // An unreferenced template is handed over.
    int destroyed = 0;
    // The new template has no reference of its own, so create() ends its life after use and the
    // counter reads 1.
    kyRefPointer<kyImage> made = source->create(new OpsHandOver(destroyed));
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(KY_IMAGE_FORMAT_BGR, made->getFormat());
    // Red and blue are stored in the opposite order now, yet reading the pixel gives the same
    // colour: the copy converts channels and does not just move bytes.
    EXPECT_EQ(200, made->getPixel(0, 0, 0).getRedByte());
    EXPECT_EQ(50, made->getPixel(0, 0, 0).getBlueByte());

    // This image as the template stays alive.
    kyRefPointer<kyImage> same = source->create(source.get());
    EXPECT_EQ(kOpsRgba2x2, opsBytes(*same));
    // Back at the one reference held by this test, so using the image as its own template neither
    // leaks a reference nor releases one too many.
    EXPECT_EQ(1u, source->getRef());
}

TEST(kyImageOperations, QuadImagePlacesItsQuarters)
{
    kyRefPointer<kyImage> a = opsImage(KY_IMAGE_TYPE_LUMINANCE_8, 2, 2, {1, 2, 3, 4});
    kyRefPointer<kyImage> b = opsImage(KY_IMAGE_TYPE_LUMINANCE_8, 3, 1, {5, 6, 7});
    kyRefPointer<kyImage> quad = kyImage::createImage(KY_IMAGE_TYPE_LUMINANCE_8);
    // The arguments go left to right, then top to bottom, and a null quarter stays 0. The left
    // column is 2 wide and the right one 3, the upper row 2 high and the lower one 1, which gives
    // 5 x 3.
    quad->createQuadImage(a.get(), nullptr, nullptr, b.get());
    EXPECT_EQ(5u, quad->getWidth());
    EXPECT_EQ(3u, quad->getHeight());
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 5, 6, 7}), opsBytes(*quad));

    // The image itself as a quarter is read before it is cleared.
    quad->createQuadImage(a.get(), a.get(), quad.get(), nullptr);
    EXPECT_EQ(7u, quad->getWidth());
    EXPECT_EQ(5u, quad->getHeight());
    // The second a begins at column 5, so column 6 shows its pixel (1, 0), which is 2.
    EXPECT_EQ(2, quad->getPixel(6, 0, 0).getRedByte());
    // The old quad begins at row 2, so row 4 shows its last row, which ended in 7.
    EXPECT_EQ(7, quad->getPixel(4, 4, 0).getRedByte());
}

TEST(kyImageOperations, AddImageSumsWithOffsets)
{
    kyRefPointer<kyImage> a = opsImage(KY_IMAGE_TYPE_LUMINANCE_8, 3, 1, {10, 20, 30});
    kyRefPointer<kyImage> b = opsImage(KY_IMAGE_TYPE_LUMINANCE_8, 3, 1, {1, 2, 250});
    kyRefPointer<kyImage> sum = kyImage::createImage(KY_IMAGE_TYPE_LUMINANCE_8);
    // With all offsets 0, equal columns are added: 10 + 1 and 20 + 2.
    sum->addImage(a.get(), b.get(), 0, 0, 0, 0);
    // 30 + 250 saturates instead of wrapping to 24.
    EXPECT_EQ((std::vector<unsigned char>{11, 22, 255}), opsBytes(*sum));

    // Column i reads a at i + 2: width max(3, 2 + 3) = 5; only column 0 sees a (its last pixel).
    sum->addImage(a.get(), b.get(), 2, 0, 0, 0);
    EXPECT_EQ(5u, sum->getWidth());
    // Column 0 is 30 + 1 = 31. Columns 1 and 2 see only b, and columns 3 and 4 lie outside both
    // and are 0.
    EXPECT_EQ((std::vector<unsigned char>{31, 2, 250, 0, 0}), opsBytes(*sum));

    // A negative offset shifts a to the right.
    sum->addImage(a.get(), nullptr, -1, 0, 0, 0);
    // Column i reads a at i - 1, so column 0 finds nothing and column 3 gets the last pixel; the
    // width grows to 4. The null second source adds nothing.
    EXPECT_EQ((std::vector<unsigned char>{0, 10, 20, 30}), opsBytes(*sum));
}

TEST(kyImageOperations, PartCutsABox)
{
    // Each byte is its own index, y * 4 + x, so a result shows directly where it was read.
    std::vector<unsigned char> bytes(16);
    for (unsigned int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    kyRefPointer<kyImage> image = opsImage(KY_IMAGE_TYPE_LUMINANCE_8, 4, 4, bytes);
    // The box starts at (1, 1) and is 2 x 2: indices 5 and 6 from row 1, 9 and 10 from row 2.
    kyRefPointer<kyImage> centre = image->part(1, 1, 2, 2, 0, 1);
    EXPECT_EQ(KY_IMAGE_TYPE_LUMINANCE_8, centre->getImageType());
    EXPECT_EQ((std::vector<unsigned char>{5, 6, 9, 10}), opsBytes(*centre));

    // Reaching outside reads error colours, with the warning.
    kyMessageCapture capture;
    // The box covers columns 3 and 4 of row 0. Column 3 still exists and gives 3; column 4 does
    // not, which accounts for the single warning.
    kyRefPointer<kyImage> outside = image->part(3, 0, 2, 1, 0, 1);
    EXPECT_EQ(3, outside->getPixel(0, 0, 0).getRedByte());
    EXPECT_EQ(1u, capture.linesWith("getPixel args out of range").size());
}

TEST(kyImageOperations, DeinterlaceKeepsTheSizeAndTakesFactorZeroAsOne)
{
    // Rows alternate between red 100 and 200, like the two fields of an interlaced picture, so
    // averaging a pair of rows gives 150.
    kyRefPointer<kyImage> image = opsImage(KY_IMAGE_TYPE_RGB_8, 4, 4);
    for (unsigned int y = 0; y < 4; ++y)
        for (unsigned int x = 0; x < 4; ++x)
            image->setPixel(x, y, kyRGBA(static_cast<unsigned char>(y % 2 ? 200 : 100), 50, 50, 255), 0);
    // Both factors count as 1, so nothing is shrunk and the result equals the image byte for byte.
    kyRefPointer<kyImage> same = image->deinterlace(0, 0);
    ASSERT_TRUE(same);
    EXPECT_EQ(opsBytes(*image), opsBytes(*same));

    // Row pairs averaged by the box path (150), then stretched back by the filter.
    kyRefPointer<kyImage> rows = image->deinterlace(1, 2);
    ASSERT_TRUE(rows);
    EXPECT_EQ(4u, rows->getWidth());
    EXPECT_EQ(4u, rows->getHeight());
    for (unsigned int y = 0; y < 4; ++y)
        EXPECT_NEAR(150, rows->getPixel(1, y, 0).getRedByte(), 1) << y;

    // An image without a size and array has nothing to scale, so the result is null instead of an
    // empty image.
    kyRefPointer<kyImage> empty = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    EXPECT_EQ(nullptr, empty->deinterlace(2, 2));
}

// --- Flips ---------------------------------------------------------------------------------

TEST(kyImageOperations, FlipsMirrorRowsAndColumns)
{
    // With an odd number of rows the middle one has no partner and has to stay in place.
    kyRefPointer<kyImage> threeRows = opsImage(KY_IMAGE_TYPE_LUMINANCE_8, 2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(threeRows->flipVertical());
    EXPECT_EQ((std::vector<unsigned char>{5, 6, 3, 4, 1, 2}), opsBytes(*threeRows));
    // Works on the rows already flipped above, so both flips together reverse the order of all six
    // pixels.
    EXPECT_TRUE(threeRows->flipHorizontal());
    EXPECT_EQ((std::vector<unsigned char>{6, 5, 4, 3, 2, 1}), opsBytes(*threeRows));

    kyRefPointer<kyImage> oneRow = opsImage(KY_IMAGE_TYPE_LUMINANCE_8, 3, 1, {1, 2, 3});
    // A single row has nothing to swap, which still counts as success.
    EXPECT_TRUE(oneRow->flipVertical());
    EXPECT_EQ((std::vector<unsigned char>{1, 2, 3}), opsBytes(*oneRow));
    EXPECT_TRUE(oneRow->flipHorizontal());
    EXPECT_EQ((std::vector<unsigned char>{3, 2, 1}), opsBytes(*oneRow));
}

TEST(kyImageOperations, FlipHorizontalDecodesDxt1AndMirrorsIt)
{
    // One block: colour 0 red, colour 1 blue (four-colour mode); column 0
    // takes colour 0, columns 1-3 colour 1.
    kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_RGB_DXT1);
    image->setSize(4, 4, 1);
    const unsigned char block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x54, 0x54, 0x54, 0x54};
    // A DXT1 block takes 8 bytes for 4 x 4 pixels, so this one block fills the image.
    image->setArray(block, 8);
    EXPECT_TRUE(image->flipHorizontal());
    // The image itself is now plain RGB: the flip replaces the compressed data and does not
    // compress it again.
    EXPECT_FALSE(image->isCompressed());
    EXPECT_EQ(KY_IMAGE_FORMAT_RGB, image->getFormat());
    for (unsigned int y = 0; y < 4; ++y) {
        // The red column moved from 0 to 3, and column 0 shows the blue of the former column 3.
        EXPECT_EQ(255, image->getPixel(3, y, 0).getRedByte());
        EXPECT_EQ(0, image->getPixel(3, y, 0).getBlueByte());
        EXPECT_EQ(0, image->getPixel(0, y, 0).getRedByte());
        EXPECT_EQ(255, image->getPixel(0, y, 0).getBlueByte());
    }

    // Blocks the array does not hold cannot be decoded.
    kyRefPointer<kyImage> short_ = kyImage::createImage(KY_IMAGE_TYPE_RGB_DXT1);
    // 8 x 4 pixels are two blocks, 16 bytes, but only 8 are given. The flip has to refuse instead
    // of reading on behind the array.
    short_->setSize(8, 4, 1);
    short_->setArray(block, 8);
    EXPECT_FALSE(short_->flipHorizontal());
}

// --- Alpha ---------------------------------------------------------------------------------

TEST(kyImageOperations, AlphaMasksClearMatchingPixels)
{
    kyRefPointer<kyImage> image =
        opsImage(KY_IMAGE_TYPE_RGBA_8, 3, 1, {255, 0, 255, 255, 255, 0, 254, 255, 0, 0, 0, 200});
    // The whole colour must match: pixel 0 does and loses its alpha, while pixel 1 differs only in
    // blue, 254 against 255, and stays opaque.
    image->alphaMask(kyRGBA(static_cast<unsigned char>(255), 0, 255, 255));
    EXPECT_EQ(0, image->getPixel(0, 0, 0).getAlphaByte());
    EXPECT_EQ(255, image->getPixel(1, 0, 0).getAlphaByte());
    EXPECT_EQ(200, image->getPixel(2, 0, 0).getAlphaByte());

    // Gray of pixel 1 is about 0.388, of pixel 2 is 0.
    image->alphaMask(0.3);
    EXPECT_EQ(0, image->getPixel(1, 0, 0).getAlphaByte());
    EXPECT_EQ(200, image->getPixel(2, 0, 0).getAlphaByte());
    // The limit itself is included: gray 0 reaches the limit 0.0, so the black pixel is cleared as
    // well.
    image->alphaMask(0.0);
    EXPECT_EQ(0, image->getPixel(2, 0, 0).getAlphaByte());
}

TEST(kyImageOperations, TransparencyColourFillsTransparentParts)
{
    kyRefPointer<kyImage> image = opsFloatImage(
        3, 1, {kyRGBA(0.2f, 0.4f, 0.6f, 0.0f), kyRGBA(0.2f, 0.4f, 0.6f, 0.5f), kyRGBA(0.2f, 0.4f, 0.6f, 1.0f)});
    // The operation changes the image in place, so the first half works on a clone and leaves the
    // original for the second half.
    kyRefPointer<kyImage> limitZero = static_cast<kyImage*>(image->clone());
    // With limit 0 only the fully transparent pixel is filled. Its alpha stays 0, since 0 x 1 is
    // 0.
    limitZero->setTransparencyColor(kyRGBA(1.0f, 1.0f, 1.0f, 1.0f), 0.0f);
    expectColour(*limitZero, 0, 0, 1.0f, 1.0f, 1.0f, 0.0f);
    expectColour(*limitZero, 1, 0, 0.2f, 0.4f, 0.6f, 0.5f);

    // Half transparent: half the colour, half the pixel; alpha a x colour alpha.
    image->setTransparencyColor(kyRGBA(1.0f, 0.0f, 0.0f, 0.5f), 0.5f);
    expectColour(*image, 1, 0, 0.6f, 0.2f, 0.3f, 0.25f);
    expectColour(*image, 2, 0, 0.2f, 0.4f, 0.6f, 1.0f);
}

TEST(kyImageOperations, AlphaDivUnpremultiplies)
{
    kyRefPointer<kyImage> image = opsFloatImage(2, 1, {kyRGBA(0.2f, 0.1f, 0.4f, 0.5f), kyRGBA(0.2f, 0.1f, 0.4f, 0.0f)});
    // Divides the colour by alpha, 0.2 / 0.5 = 0.4, and leaves alpha alone. A pixel with alpha 0
    // is passed over, as there is nothing to divide by.
    image->alphaDiv();
    expectColour(*image, 0, 0, 0.4f, 0.2f, 0.8f, 0.5f);
    expectColour(*image, 1, 0, 0.2f, 0.1f, 0.4f, 0.0f);
}

TEST(kyImageOperations, ContinuousAlphaNeedsMoreThanAFifthOfThePixels)
{
    kyRefPointer<kyImage> image = opsImage(KY_IMAGE_TYPE_RGBA_8, 10, 10);
    for (unsigned int i = 0; i < 100; ++i)
        image->setPixel(i % 10, i / 10, kyRGBA(static_cast<unsigned char>(0), 0, 0, 255), 0);
    EXPECT_FALSE(image->hasSignificantAlpha(false));
    // Fills the first two rows, exactly 20 of 100 pixels. That is enough to be significant but not
    // more than a fifth, so not yet continuous.
    for (unsigned int i = 0; i < 20; ++i)
        image->setPixel(i % 10, i / 10, kyRGBA(static_cast<unsigned char>(0), 0, 0, 128), 0);
    EXPECT_TRUE(image->hasSignificantAlpha(false));
    EXPECT_FALSE(image->hasContiniousAlpha(false, 0.1f));
    // The 21st pixel tips the result. Its alpha 128 is about 0.5 and lies well between 0.1 and
    // 0.9.
    image->setPixel(5, 7, kyRGBA(static_cast<unsigned char>(0), 0, 0, 128), 0);
    EXPECT_TRUE(image->hasContiniousAlpha(false, 0.1f));
    // Alpha 0.5 is not strictly inside a tolerance of 0.5.
    EXPECT_FALSE(image->hasContiniousAlpha(false, 0.5f));

    // An image without pixels must answer false instead of working out a share of nothing.
    kyRefPointer<kyImage> noRows = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    EXPECT_FALSE(noRows->hasContiniousAlpha(false, 0.1f));
}

TEST(kyImageOperations, CompressedAlphaQueriesAnswerByFormatOrByACopy)
{
    // One R11 block of value 0: a float luminance image once decoded.
    kyRefPointer<kyImage> r11 = kyImage::createImage(KY_IMAGE_TYPE_R11_EAC);
    r11->setSize(4, 4, 1);
    const unsigned char block[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    r11->setArray(block, 8);
    EXPECT_TRUE(r11->hasSignificantAlpha(false));
    EXPECT_FALSE(r11->hasContiniousAlpha(false, 0.1f));
    EXPECT_FALSE(r11->hasSignificantAlpha(true));
    EXPECT_TRUE(r11->isCompressed()); // the copy was decoded, not the image

    // This image and the next have no size and no data, so the answer can only come from the
    // format.
    kyRefPointer<kyImage> dxt1 = kyImage::createImage(KY_IMAGE_TYPE_RGB_DXT1);
    EXPECT_FALSE(dxt1->hasSignificantAlpha(false));
    kyRefPointer<kyImage> dxt5 = kyImage::createImage(KY_IMAGE_TYPE_RGBA_DXT5);
    EXPECT_TRUE(dxt5->hasContiniousAlpha(false, 0.1f));
}

// --- Channels ------------------------------------------------------------------------------

TEST(kyImageOperations, NormalizeStretchesEachChannel)
{
    kyRefPointer<kyImage> image = opsFloatImage(
        3, 1, {kyRGBA(0.25f, 0.5f, 0.0f, 0.3f), kyRGBA(0.5f, 0.5f, 0.5f, 0.3f), kyRGBA(0.75f, 0.5f, 1.0f, 0.3f)});
    // Maps the smallest value of a channel to 0 and the largest to 1. Red runs from 0.25 to 0.75,
    // so 0.5 becomes (0.5 - 0.25) / 0.5 = 0.5.
    image->normalize(false);
    // Green has no range: it stays (no division by 0); alpha is never touched.
    expectColour(*image, 0, 0, 0.0f, 0.5f, 0.0f, 0.3f);
    expectColour(*image, 1, 0, 0.5f, 0.5f, 0.5f, 0.3f);
    expectColour(*image, 2, 0, 1.0f, 0.5f, 1.0f, 0.3f);
}

TEST(kyImageOperations, NormalizeStandardisesEachChannel)
{
    kyRefPointer<kyImage> image = opsFloatImage(2, 2, {kyRGBA(0.0f, 0.5f, 0.1f, 1.0f), kyRGBA(1.0f, 0.5f, 0.2f, 1.0f),
                                                       kyRGBA(0.0f, 0.5f, 0.3f, 1.0f), kyRGBA(1.0f, 0.5f, 0.4f, 1.0f)});
    // Each value becomes (value - mean) / (2 x standard deviation) + 0.5, with the squared
    // differences divided by the pixel count less one, here 3. Green has no variance and stays as
    // it is.
    image->normalize(true);
    // Red: mean 0.5, variance 1 / 3, so 1.0 maps to 0.5 / (2 sqrt(1/3)) + 0.5.
    const float red = 0.5f / (2.0f * std::sqrt(1.0f / 3.0f)) + 0.5f;
    // Blue: mean 0.25, variance 0.05 / 3.
    const float blue = 0.15f / (2.0f * std::sqrt(0.05f / 3.0f)) + 0.5f;
    // Blue is 0.2 here, 0.05 below the mean. That is a third of the distance of 0.4, and to the
    // other side, hence the division by 3.
    expectColour(*image, 1, 0, red, 0.5f, 0.5f - (blue - 0.5f) / 3.0f, 1.0f, 1e-5f);
    expectColour(*image, 0, 0, 1.0f - red, 0.5f, 1.0f - blue, 1.0f, 1e-5f);
    // Blue comes out at about 1.08, so float results are not cut off at 1.
    expectColour(*image, 1, 1, red, 0.5f, blue, 1.0f, 1e-5f);

    // One pixel: no variance to divide by, nothing changes.
    kyRefPointer<kyImage> one = opsFloatImage(1, 1, {kyRGBA(0.3f, 0.6f, 0.9f, 1.0f)});
    // Covers both ways on the same image: one pixel has neither a variance nor a range.
    one->normalize(true);
    one->normalize(false);
    expectColour(*one, 0, 0, 0.3f, 0.6f, 0.9f, 1.0f);
}

TEST(kyImageOperations, InvertAndGray)
{
    kyRefPointer<kyImage> image =
        opsFloatImage(2, 1, {kyRGBA(1.0f, 0.0f, 0.25f, 1.0f), kyRGBA(0.0f, 1.0f, 0.0f, 0.5f)});
    // Alpha is inverted too: the opaque first pixel ends with alpha 0.
    image->invert();
    expectColour(*image, 0, 0, 0.0f, 1.0f, 0.75f, 0.0f);
    // Gray is 0.311 red + 0.614 green + 0.075 blue. The first pixel is (0, 1, 0.75) by now, which
    // gives about 0.67, and alpha is set to 1 whatever it was before.
    image->toGray();
    expectColour(*image, 0, 0, 0.614f + 0.075f * 0.75f, 0.614f + 0.075f * 0.75f, 0.614f + 0.075f * 0.75f, 1.0f);
    expectColour(*image, 1, 0, 0.386f, 0.386f, 0.386f, 1.0f, 1e-5f); // (1, 0, 1) after inverting

    // Bytes: the format is kept, the gray is stored in every channel.
    kyRefPointer<kyImage> bytes = opsImage(KY_IMAGE_TYPE_BGR_8, 1, 1, {0, 0, 255, 0});
    bytes->toGray();
    EXPECT_EQ(KY_IMAGE_FORMAT_BGR, bytes->getFormat());
    const kyRGBA c = bytes->getPixel(0, 0, 0);
    EXPECT_EQ(79, c.getRedByte()); // trunc(0.311 x 255)
    EXPECT_EQ(79, c.getBlueByte());
}

} // namespace
