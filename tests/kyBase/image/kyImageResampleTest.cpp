/*
 * Checks kyImage's resampling: the cubic kernel, the sampling of single positions and reSample as
 * a whole. The tests follow the ways reSample can go: averaging small blocks when a dimension is
 * divided evenly, a width pass and a height pass with the kernel for other sizes, nearest pixels
 * with the filter off, and a copy when the size stays the same. They also fix who owns the target
 * image, which supplies the layout of the result and is released if it arrives unreferenced. A
 * recording subclass forces the virtual getPixel calls, both to see which pixels are read and to
 * compare their result with that of the direct byte access. The last test compares the cubic
 * result loosely with ImageMagick, if that is installed.
 */
#include "kyImage.h"

#include "kyFileTestSupport.h"
#include "kyProgress.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

/// An image that records where it is read and that goes through the
/// virtual pixel calls (never the straight byte access of plain images).
class ResampleRecorder : public kyImage
{
public:
    using kyImage::sampleFunction;

    // Notes the position before passing the call on, so reads has the exact order of the calls,
    // repeats included. The slice is not recorded.
    kyRGBA getPixel(unsigned int x, unsigned int y, unsigned int z = 0) override
    {
        reads.emplace_back(x, y);
        return kyImage::getPixel(x, y, z);
    }

    // Grows with each getPixel call and is not cleared here; a test that counts reads must not
    // call getPixel itself first.
    std::vector<std::pair<unsigned int, unsigned int>> reads;
};

/// A template handed over unreferenced; counts its destruction.
class ResampleHandOver : public kyImage
{
public:
    // Sets a layout but no size and no array, as the target serves only as a pattern for the
    // result. BGR differs from the RGBA and RGB sources in these tests, so a BGR result proves
    // that the layout was taken from it.
    explicit ResampleHandOver(int& destroyed) : m_destroyed(destroyed)
    {
        setFormat(KY_IMAGE_FORMAT_BGR);
        setComponentType(KY_COMPONENT_TYPE_UNSIGNED_BYTE);
        setComponents(3);
        setBytesPerComponent(1.0f);
        setAlignment(4);
    }
    // The only trace the tests have of the release, since they keep no pointer to the object.
    ~ResampleHandOver() override { ++m_destroyed; }

private:
    // Refers to the test's own counter, which must outlive the object.
    int& m_destroyed;
};

/// image takes the preset layout of type and the size, array zero-filled.
void resampleLayout(kyImage& image, kyImageType type, unsigned int width, unsigned int height)
{
    // createImage makes the image object itself, so a subclass object cannot come from it. The
    // preset exists just long enough to copy its layout values.
    kyRefPointer<kyImage> preset = kyImage::createImage(type);
    image.setFormat(preset->getFormat());
    image.setComponentType(preset->getComponentType());
    image.setComponents(preset->getComponents());
    image.setBytesPerComponent(preset->getBytesPerComponent());
    image.setAlignment(preset->getAlignment());
    // Size and array come after the layout, which decides the row length and the byte count.
    image.setSize(width, height, 1);
    image.createArray(true);
}

// Counterpart of resampleLayout for plain images; the zero fill gives pixels that a test does not
// set a known value.
kyRefPointer<kyImage> resampleImage(kyImageType type, unsigned int width, unsigned int height)
{
    kyRefPointer<kyImage> image = kyImage::createImage(type);
    image->setSize(width, height, 1);
    image->createArray(true);
    return image;
}

// Takes the whole array with its row padding, so comparing two results also compares the padding
// bytes.
std::vector<unsigned char> resampleBytes(const kyImage& image)
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(image.getArray().getData());
    return std::vector<unsigned char>(data, data + image.getArray().getSize());
}

void resampleFillRandom(kyImage& image, unsigned int seed)
{
    // The C++ standard fixes the output of mt19937 for a given seed, so a failing case fails again
    // with the same bytes.
    std::mt19937 engine(seed);
    unsigned char* data = reinterpret_cast<unsigned char*>(image.getArray().getData());
    for (unsigned int i = 0; i < image.getArray().getSize(); ++i)
        data[i] = static_cast<unsigned char>(engine());
    // Alphas of 0 and 255 in patches, so that every branch of the averaging runs.
    if (image.getFormat() == KY_IMAGE_FORMAT_RGBA || image.getFormat() == KY_IMAGE_FORMAT_BGRA) {
        for (unsigned int y = 0; y < image.getHeight(); ++y) {
            for (unsigned int x = 0; x < image.getWidth(); ++x) {
                // Alpha is the fourth byte in both RGBA and BGRA, hence + 3. The row start uses
                // getRowSize so that padding is counted.
                unsigned char* p = data + y * image.getRowSize(image.getWidth()) + x * 4 + 3;
                // Blocks of 4 x 3 pixels take turns: 0 is opaque, 1 transparent, 2 keeps its
                // random alpha. For example x = 5, y = 0 gives patch 1 and x = 0, y = 7 gives
                // patch 2. Averages thus meet uniform blocks as well as mixed ones.
                const unsigned int patch = (x / 4 + y / 3) % 3;
                *p = patch == 0 ? 255 : patch == 1 ? 0 : *p;
            }
        }
    }
}

// Compares through the float getters, so it suits byte images too. The default tolerance allows
// for float rounding only; looser callers pass their own.
void expectNear(const kyRGBA& colour, float r, float g, float b, float a, float tolerance = 1e-6f)
{
    EXPECT_NEAR(colour.getRed(), r, tolerance);
    EXPECT_NEAR(colour.getGreen(), g, tolerance);
    EXPECT_NEAR(colour.getBlue(), b, tolerance);
    EXPECT_NEAR(colour.getAlpha(), a, tolerance);
}

// --- The kernel and sample -----------------------------------------------------------------

TEST(kyImageResample, KernelIsCatmullRom)
{
    // Weight 1 at distance 0 and 0 at the other whole distances: a position on the grid gives back
    // the source pixel unchanged.
    EXPECT_EQ(1.0f, ResampleRecorder::sampleFunction(0.0f));
    EXPECT_EQ(0.0f, ResampleRecorder::sampleFunction(1.0f));
    EXPECT_EQ(0.0f, ResampleRecorder::sampleFunction(-1.0f));
    EXPECT_EQ(0.0f, ResampleRecorder::sampleFunction(2.0f));
    // Beyond distance 2 the weight is 0, so four neighbours per axis are enough.
    EXPECT_EQ(0.0f, ResampleRecorder::sampleFunction(7.5f));
    // Within distance 1 the curve is 1.5t^3 - 2.5t^2 + 1, at 0.5 that is 0.1875 - 0.625 + 1 =
    // 0.5625. These values are exact in binary, so EXPECT_EQ is no risk. Halfway between two
    // pixels the four weights are -1/16, 9/16, 9/16 and -1/16, with the sum 1.
    EXPECT_EQ(0.5625f, ResampleRecorder::sampleFunction(0.5f));
    EXPECT_EQ(0.5625f, ResampleRecorder::sampleFunction(-0.5f));
    EXPECT_EQ(-0.0625f, ResampleRecorder::sampleFunction(1.5f));
    EXPECT_EQ(-0.0625f, ResampleRecorder::sampleFunction(-1.5f));
}

// One lit pixel isolates one product of weights. FarColumn, for example, samples at (1.5, 1.5)
// with pixel (3, 1) lit: the column is 1.5 away (-0.0625) and the row 0.5 away (0.5625).
struct SampleImpulseCase : kyTestSupport::NamedRow
{
    unsigned int x, y;
    // Column, then row of the sample position.
    float at[2];
    float expected;
};

// A single red pixel of 1.0 in a 4 x 4 image: sample answers its column
// weight times its row weight.
const SampleImpulseCase kSampleImpulseCases[] = {
    {{"InnerNeighbour"}, 1, 2, {1.5f, 1.5f}, 0.5625f * 0.5625f},
    {{"FarColumn"}, 3, 1, {1.5f, 1.5f}, -0.0625f * 0.5625f},
    {{"FarCorner"}, 0, 0, {1.5f, 1.5f}, -0.0625f * -0.0625f},
    // At (0.5, 0.5) column -1 repeats column 0: 0's weight is -1/16 + 9/16.
    {{"ReplicatedLeftEdge"}, 0, 1, {0.5f, 0.5f}, 0.5f * 0.5625f},
    // At (2.5, 2.5) column 4 repeats column 3: 3's weight is 9/16 - 1/16.
    {{"ReplicatedRightEdge"}, 3, 3, {2.5f, 2.5f}, 0.5f * 0.5f},
    // Only the column is fractional: the row weights are 0, 1, 0, 0.
    {{"RowOnTheGrid"}, 2, 1, {1.5f, 1.0f}, 0.5625f},
};

class kyImageResampleImpulse : public ::testing::TestWithParam<SampleImpulseCase>
{
};

TEST_P(kyImageResampleImpulse, SampleWeighsTheNeighbours)
{
    const SampleImpulseCase& row = GetParam();
    // Float storage keeps the 1.0 exact. Some expected values are negative, so sample may not
    // clamp its answer to 0.
    kyRefPointer<kyImage> image = resampleImage(KY_IMAGE_TYPE_RGBA_32F, 4, 4);
    image->setPixel(row.x, row.y, kyRGBA(1.0f, 0.0f, 0.0f, 0.0f), 0);
    EXPECT_NEAR(row.expected, image->sample(row.at[0], row.at[1], 0).getRed(), 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(kyImageResample, kyImageResampleImpulse, ::testing::ValuesIn(kSampleImpulseCases),
                         kyTestSupport::RowName());

TEST(kyImageResample, SampleOnTheGridAndOutside)
{
    // Width and height differ, so mixing up the two limits would show: 3.0 is the first column
    // outside, 4.0 the first row outside.
    kyRefPointer<kyImage> image = resampleImage(KY_IMAGE_TYPE_RGBA_8, 3, 4);
    image->setPixel(1, 2, kyRGBA(static_cast<unsigned char>(10), 20, 30, 40), 0);
    const kyRGBA onGrid = image->sample(1.0f, 2.0f, 0);
    EXPECT_TRUE(onGrid.isInteger(0) && onGrid.isInteger(3)); // the pixel itself
    EXPECT_EQ(10, onGrid.getRedByte());
    EXPECT_EQ(40, onGrid.getAlphaByte());
    // One position on either side of the image. Outside, the answer is a byte colour with alpha 0,
    // not the repeated edge pixel used for neighbours of positions inside.
    for (const float x : {-0.5f, 3.0f}) {
        const kyRGBA outside = image->sample(x, 0.0f, 0);
        EXPECT_TRUE(outside.isInteger(0) && outside.isInteger(3));
        EXPECT_EQ(0, outside.getAlphaByte());
    }
    EXPECT_EQ(0, image->sample(0.0f, 4.0f, 0).getAlphaByte());
}

// --- The box path --------------------------------------------------------------------------

TEST(kyImageResample, BoxAveragesWeightedByAlpha)
{
    kyRefPointer<kyImage> image = resampleImage(KY_IMAGE_TYPE_RGBA_32F, 4, 4);
    // The top-left block: the transparent pixel adds no colour, but the divisor stays 4.
    image->setPixel(0, 0, kyRGBA(1.0f, 0.0f, 0.0f, 1.0f), 0);
    // Alphas 1, 1, 0 and 0.5 add up to 2.5. The colours are weighted by them and divided by 2.5,
    // while alpha is divided by the number of pixels.
    image->setPixel(1, 0, kyRGBA(0.5f, 0.0f, 0.0f, 1.0f), 0);
    image->setPixel(0, 1, kyRGBA(1.0f, 1.0f, 1.0f, 0.0f), 0);
    image->setPixel(1, 1, kyRGBA(0.0f, 0.0f, 0.8f, 0.5f), 0);
    // The bottom-right block is all transparent.
    kyRefPointer<kyImage> half = image->reSample(2, 2, nullptr, false, 2, false);
    ASSERT_TRUE(half);
    EXPECT_EQ(2u, half->getWidth());
    // Red is (1.0 + 0.5) / 2.5 = 0.6, blue 0.8 x 0.5 / 2.5 = 0.16 and alpha 2.5 / 4 = 0.625. The
    // filter argument is off, so halving averages even then.
    expectNear(half->getPixel(0, 0, 0), 1.5f / 2.5f, 0.0f, 0.4f / 2.5f, 2.5f / 4.0f);
    // The alpha sum is 0 here; the result has to be plain zeros and not a division by zero.
    expectNear(half->getPixel(1, 1, 0), 0.0f, 0.0f, 0.0f, 0.0f);

    // Bytes: opaque pixels average as integers.
    kyRefPointer<kyImage> bytes = resampleImage(KY_IMAGE_TYPE_RGB_8, 2, 2);
    bytes->setPixel(0, 0, kyRGBA(static_cast<unsigned char>(10), 0, 255, 255), 0);
    bytes->setPixel(1, 0, kyRGBA(static_cast<unsigned char>(11), 0, 255, 255), 0);
    bytes->setPixel(0, 1, kyRGBA(static_cast<unsigned char>(12), 0, 255, 255), 0);
    bytes->setPixel(1, 1, kyRGBA(static_cast<unsigned char>(14), 3, 254, 255), 0);
    kyRefPointer<kyImage> one = bytes->reSample(1, 1, nullptr, true, 2, false);
    const kyRGBA c = one->getPixel(0, 0, 0);
    // Sums divided by 4 and truncated: red 47 / 4 = 11.75 gives 11, green 3 / 4 gives 0, blue 1019
    // / 4 = 254.75 gives 254. Rounding would give 12, 1 and 255.
    EXPECT_EQ(11, c.getRedByte());
    EXPECT_EQ(0, c.getGreenByte());
    EXPECT_EQ(254, c.getBlueByte());
}

struct BoxReadsCase : kyTestSupport::NamedRow
{
    // Source size, then the size asked for.
    unsigned int width, height, toWidth, toHeight;
    /// The reads of the first output pixel, then of output (1, 0).
    std::vector<std::pair<unsigned int, unsigned int>> first, second;
};

// From 8 to 2 an output pixel covers 4 x 4 source pixels, but only four of them are read, two
// apart. If only one dimension shrinks, two reads are enough. The order of the reads is part of
// the expectation.
const BoxReadsCase kBoxReadsCases[] = {
    {{"Quarter8x8"}, 8, 8, 2, 2, {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{4, 0}, {6, 0}, {6, 2}, {4, 2}}},
    {{"PairsOnly8x4"}, 8, 4, 4, 4, {{0, 0}, {1, 0}}, {{2, 0}, {3, 0}}},
    {{"RowsOnly2x8"}, 2, 8, 2, 4, {{0, 0}, {0, 1}}, {{1, 0}, {1, 1}}},
};

class kyImageResampleBoxReads : public ::testing::TestWithParam<BoxReadsCase>
{
};

TEST_P(kyImageResampleBoxReads, ReadsTheSamplePositions)
{
    const BoxReadsCase& row = GetParam();
    kyRefPointer<ResampleRecorder> image = new ResampleRecorder();
    resampleLayout(*image, KY_IMAGE_TYPE_RGBA_8, row.width, row.height);
    kyRefPointer<kyImage> result = image->reSample(row.toWidth, row.toHeight, nullptr, true, 2, false);
    ASSERT_TRUE(result);
    EXPECT_EQ(row.toWidth, result->getWidth());
    EXPECT_EQ(row.toHeight, result->getHeight());
    typedef std::vector<std::pair<unsigned int, unsigned int>> Reads;
    const std::size_t n = row.first.size();
    // So many reads per output pixel and no others: 4 x 2 x 2 = 16 for Quarter8x8. It also makes
    // sure that the ranges of 2n entries below exist.
    ASSERT_EQ(n * row.toWidth * row.toHeight, image->reads.size());
    // Output pixels are made row by row, so the reads of (1, 0) follow directly after those of (0,
    // 0).
    EXPECT_EQ(row.first, Reads(image->reads.begin(), image->reads.begin() + static_cast<long>(n)));
    EXPECT_EQ(row.second,
              Reads(image->reads.begin() + static_cast<long>(n), image->reads.begin() + static_cast<long>(2 * n)));
}

INSTANTIATE_TEST_SUITE_P(kyImageResample, kyImageResampleBoxReads, ::testing::ValuesIn(kBoxReadsCases),
                         kyTestSupport::RowName());

TEST(kyImageResample, MipChainDownToOnePixel)
{
    // Texture use: each level resampled with itself as the target. Red is the
    // column and green the row, so a level's pixel (i, j) averages two
    // columns (and two rows) of the level before, truncated.
    kyRefPointer<kyImage> level = resampleImage(KY_IMAGE_TYPE_RGBA_8, 256, 256);
    for (unsigned int y = 0; y < 256; ++y)
        for (unsigned int x = 0; x < 256; ++x)
            level->setPixel(x, y, kyRGBA(static_cast<unsigned char>(x), static_cast<unsigned char>(y), 7, 255), 0);
    // One list serves both channels, since red depends only on the column and green only on the
    // row in the same manner.
    std::vector<unsigned int> model(256);
    for (unsigned int i = 0; i < 256; ++i)
        model[i] = i;
    unsigned int size = 256;
    while (size > 1) {
        size /= 2;
        std::vector<unsigned int> next(size);
        // The four pixels of a block contain each of two columns twice. Columns 2 and 3 give (4 +
        // 6) >> 2 = 2, the first level being 0, 2, 4 and so on. The shift truncates as the byte
        // average does.
        for (unsigned int i = 0; i < size; ++i)
            next[i] = (2 * model[2 * i] + 2 * model[2 * i + 1]) >> 2;
        model = next;
        // The level is its own target, so it has to survive the call and keep its layout; the loop
        // still holds it through level.
        kyRefPointer<kyImage> smaller = level->reSample(size, size, level.get(), true, 2, false);
        ASSERT_TRUE(smaller);
        ASSERT_EQ(size, smaller->getWidth());
        ASSERT_EQ(size, smaller->getHeight());
        EXPECT_EQ(KY_IMAGE_FORMAT_RGBA, smaller->getFormat());
        for (unsigned int i = 0; i < size; ++i) {
            // Walks the diagonal on which column and row differ, so swapped axes would be noticed
            // while each column and each row is still visited once.
            const kyRGBA c = smaller->getPixel(i, size - 1 - i, 0);
            ASSERT_EQ(model[i], c.getRedByte()) << size << " " << i;
            ASSERT_EQ(model[size - 1 - i], c.getGreenByte()) << size << " " << i;
            ASSERT_EQ(7, c.getBlueByte());
            ASSERT_EQ(255, c.getAlphaByte());
        }
        // Drops the previous level only now, when the smaller one has been checked.
        level = smaller;
    }
    EXPECT_EQ(1u, level->getWidth());
    EXPECT_EQ(127u, model[0]); // the truncation of every halving
}

TEST(kyImageResample, TheSourceAsTargetIsNotReleased)
{
    // An unreferenced image resampled into its own layout: the caller still owns it.
    kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_RGB_8);
    // A plain pointer on purpose: the reference count stays 0, the state in which reSample
    // releases a foreign target.
    image->setSize(4, 4, 1);
    image->createArray(true);
    // The three calls take different ways: 4 to 2 averages blocks, 4 to 3 uses the general passes
    // and 4 to 4 copies. None may release the target when it is the source itself.
    kyRefPointer<kyImage> box = image->reSample(2, 2, image, true, 2, false);
    kyRefPointer<kyImage> general = image->reSample(3, 3, image, true, 2, false);
    kyRefPointer<kyImage> same = image->reSample(4, 4, image, true, 2, false);
    EXPECT_EQ(0u, image->getRef());
    EXPECT_EQ(4u, image->getWidth());
    EXPECT_TRUE(box && general && same);
    // Must come last, as the image may not be used after it.
    EXPECT_TRUE(image->checkDelete());
}

// --- The general path ----------------------------------------------------------------------

TEST(kyImageResample, UpscaleEdgesComeFromTheEdgePixels)
{
    // Red rises by 0.3 per column and green by 0.3 per row, so an expected value follows directly
    // from the source position.
    kyRefPointer<kyImage> image = resampleImage(KY_IMAGE_TYPE_RGBA_32F, 3, 3);
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 3; ++x)
            image->setPixel(x, y, kyRGBA(0.1f + 0.3f * x, 0.1f + 0.3f * y, 0.5f, 1.0f), 0);
    for (const int reach : {2, 0}) {
        kyRefPointer<kyImage> big = image->reSample(6, 6, nullptr, true, reach, false);
        ASSERT_TRUE(big);
        // Centres 0 and 2 fall on source pixels: weights 0, 1, 0, 0.
        expectNear(big->getPixel(0, 0, 0), 0.1f, 0.1f, 0.5f, 1.0f);
        // Output i lies at source position i x 2 / 5, so the last one, 5, lands on column 2 with
        // red 0.1 + 0.6 = 0.7.
        expectNear(big->getPixel(5, 0, 0), 0.7f, 0.1f, 0.5f, 1.0f);
        expectNear(big->getPixel(5, 5, 0), 0.7f, 0.7f, 0.5f, 1.0f);
        expectNear(big->getPixel(0, 5, 0), 0.1f, 0.7f, 0.5f, 1.0f);
        // In between, a linear ramp stays linear under Catmull-Rom (within the clamped edge taps).
        const float centre = 0.1f + 0.3f * 2.0f * 0.4f;
        // Output 2 lies at 0.8, giving 0.1 + 0.3 x 0.8 = 0.34. Its outermost tap, column -1,
        // repeats column 0 and bends the ramp a little, hence the wider tolerance.
        expectNear(big->getPixel(2, 2, 0), centre, centre, 0.5f, 1.0f, reach == 2 ? 0.02f : 0.05f);
    }

    // Filter off: nearest below the centre.
    kyRefPointer<kyImage> nearest = image->reSample(6, 6, nullptr, false, 2, false);
    // Outputs 3 and 4 lie at 1.2 and 1.6, and both take source pixel 1. Rounding would take row 2
    // for the second.
    expectNear(nearest->getPixel(3, 4, 0), 0.1f + 0.3f * 1, 0.1f + 0.3f * 1, 0.5f, 1.0f);
}

TEST(kyImageResample, WidthOnlyAndOnePixel)
{
    kyRefPointer<kyImage> image = resampleImage(KY_IMAGE_TYPE_RGB_8, 100, 64);
    // The height stays at 64, so just the width has to be resampled; the source is blank and only
    // the size is of interest.
    kyRefPointer<kyImage> wide = image->reSample(128, 64, nullptr, true, 2, false);
    ASSERT_TRUE(wide);
    EXPECT_EQ(128u, wide->getWidth());
    EXPECT_EQ(64u, wide->getHeight());

    // A dimension of 1 takes the source's centre.
    kyRefPointer<kyImage> odd = resampleImage(KY_IMAGE_TYPE_RGBA_32F, 3, 3);
    odd->setPixel(1, 1, kyRGBA(0.9f, 0.8f, 0.7f, 1.0f), 0);
    kyRefPointer<kyImage> dot = odd->reSample(1, 1, nullptr, true, 2, false);
    ASSERT_TRUE(dot);
    expectNear(dot->getPixel(0, 0, 0), 0.9f, 0.8f, 0.7f, 1.0f);
    // One column of five rows: the column is the centre, 1, and output row 2 lies at 2 x 2 / 4 =
    // 1, the pixel set above.
    kyRefPointer<kyImage> column = odd->reSample(1, 5, nullptr, false, 2, false);
    expectNear(column->getPixel(0, 2, 0), 0.9f, 0.8f, 0.7f, 1.0f);

    // A dimension of 0 gives nothing; an unreferenced target is still released.
    EXPECT_EQ(nullptr, odd->reSample(0, 4, nullptr, true, 2, false));
    int destroyed = 0;
    // The new object is handed over without a reference, so reSample has to release it even when
    // it returns nothing. Otherwise it would leak.
    EXPECT_EQ(nullptr, odd->reSample(4, 0, new ResampleHandOver(destroyed), true, 2, false));
    EXPECT_EQ(1, destroyed);
    // The box and the separable paths release it after their last use of it.
    kyRefPointer<kyImage> box = odd->reSample(6, 6, nullptr, true, 2, false);
    // 6 to 3 goes through the block average, while 5 x 4 in the next call needs the kernel passes.
    kyRefPointer<kyImage> halved = box->reSample(3, 3, new ResampleHandOver(destroyed), true, 2, false);
    kyRefPointer<kyImage> stretched = box->reSample(5, 4, new ResampleHandOver(destroyed), true, 2, false);
    // One release from the failed call above and one from each of these two.
    EXPECT_EQ(3, destroyed);
    // The target is gone by now, but its layout must have reached the result.
    EXPECT_EQ(KY_IMAGE_FORMAT_BGR, halved->getFormat());
    EXPECT_EQ(KY_IMAGE_FORMAT_BGR, stretched->getFormat());
}

TEST(kyImageResample, SameSizeCopiesIntoTheTargetsLayout)
{
    kyRefPointer<kyImage> image = resampleImage(KY_IMAGE_TYPE_RGBA_8, 2, 1);
    image->setPixel(1, 0, kyRGBA(static_cast<unsigned char>(10), 20, 30, 40), 0);
    int destroyed = 0;
    // The size is unchanged, yet the target's layout differs from the source's, so the pixels have
    // to be converted and not just copied.
    kyRefPointer<kyImage> copy = image->reSample(2, 1, new ResampleHandOver(destroyed), true, 2, false);
    ASSERT_TRUE(copy);
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(KY_IMAGE_FORMAT_BGR, copy->getFormat());
    // Two BGR pixels take 6 bytes, padded to 8 by the alignment of 4. Pixel 1 appears as 30, 20,
    // 10 and its alpha of 40 is lost.
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 30, 20, 10, 0, 0}), resampleBytes(*copy));
    // The copy must not leave an extra reference on the source.
    EXPECT_EQ(1u, image->getRef());

    // An array never created stays so, at the new size.
    kyRefPointer<kyImage> empty = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    empty->setSize(8, 8, 1);
    // There are no pixels to average here; the call may only carry the new size over and must not
    // create an array.
    kyRefPointer<kyImage> sized = empty->reSample(4, 2, nullptr, true, 2, false);
    ASSERT_TRUE(sized);
    EXPECT_EQ(4u, sized->getWidth());
    EXPECT_EQ(2u, sized->getHeight());
    EXPECT_FALSE(sized->hasCreatedArray());
    EXPECT_EQ(0u, sized->getArray().getSize());
}

TEST(kyImageResample, CompressedSourcesAreDecodedFirst)
{
    // One DXT1 block of plain red (both colours red, every index 0).
    const unsigned char block[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    // 2 takes the block average and 3 the kernel passes, so both have to decode the source first.
    for (const unsigned int size : {2u, 3u}) {
        kyRefPointer<kyImage> image = kyImage::createImage(KY_IMAGE_TYPE_RGB_DXT1);
        image->setSize(4, 4, 1);
        image->setArray(block, 8);
        kyRefPointer<kyImage> smaller = image->reSample(size, size, nullptr, true, 2, false);
        ASSERT_TRUE(smaller);
        // The result stays uncompressed; it is not packed into blocks again.
        EXPECT_FALSE(smaller->isCompressed());
        for (unsigned int y = 0; y < size; ++y) {
            for (unsigned int x = 0; x < size; ++x) {
                const kyRGBA c = smaller->getPixel(x, y, 0);
                // In a uniform image the weights must add up to 1 exactly enough that truncation
                // does not turn 255 into 254.
                EXPECT_EQ(255, c.getRedByte()) << size << ": " << x << "," << y;
                EXPECT_EQ(0, c.getGreenByte());
            }
        }
    }
}

// Stores what reSample reports. Percentages are kept as unsigned int so that a failed comparison
// prints numbers and not characters.
class ResampleProgressSink : public kyProgressInterface
{
public:
    void onProgress(unsigned char percentage, const char* text) override
    {
        percentages.push_back(percentage);
        // Copies the text, so it can be checked after the call; the pointer must not be null.
        lastText = text;
    }
    std::vector<unsigned int> percentages;
    std::string lastText;
};

TEST(kyImageResample, ProgressReportsBothPasses)
{
    ResampleProgressSink sink;
    // The interface is global while sink is local, so the previous one is put back before the test
    // ends. Otherwise later reports would reach a destroyed object.
    kyProgressInterface* previous = kyProgress::setProgressInterface(&sink);
    kyRefPointer<kyImage> image = resampleImage(KY_IMAGE_TYPE_RGB_8, 4, 4);
    image->setName(kyString("clouds"));
    // The last argument turns the reports on.
    kyRefPointer<kyImage> result = image->reSample(6, 8, nullptr, true, 2, true);
    kyProgress::setProgressInterface(previous);
    // The width pass goes over the 4 source rows and covers the first half: row 1 is 50 / 4 = 12.
    // The height pass goes over the 6 new columns: column 1 is 50 + 50 / 6 = 58.
    EXPECT_EQ("Resampling image 'clouds'", sink.lastText);
    // Rows of the width pass (0, 12, 25, 37), columns of the height pass (50 ..), then 100.
    EXPECT_EQ((std::vector<unsigned int>{0, 12, 25, 37, 50, 58, 66, 75, 83, 91, 100}), sink.percentages);
}

// --- The straight byte access gives the bytes of the virtual calls -------------------------

struct ResampleSameCase : kyTestSupport::NamedRow
{
    kyImageType type;
    unsigned int width, height, toWidth, toHeight;
    // Off selects the nearest pixel for sizes that need the general passes.
    bool filter;
};

// Covers both dimensions divided, only one divided, enlarging, a mix of both and nearest. RGB
// widths 30 and 17 give 90 and 51 bytes of pixels per row, lengths that alignment can pad.
const ResampleSameCase kResampleSameCases[] = {
    {{"Rgba8Quarter"}, KY_IMAGE_TYPE_RGBA_8, 32, 24, 16, 12, true},
    {{"Rgba8Sixteenth"}, KY_IMAGE_TYPE_RGBA_8, 32, 24, 8, 6, true},
    {{"Bgra8Rows"}, KY_IMAGE_TYPE_BGRA_8, 32, 24, 32, 12, true},
    {{"Rgb8Columns"}, KY_IMAGE_TYPE_RGB_8, 30, 24, 15, 24, true},
    {{"Bgr8Quarter"}, KY_IMAGE_TYPE_BGR_8, 30, 22, 15, 11, true},
    {{"Rgba8Cubic"}, KY_IMAGE_TYPE_RGBA_8, 32, 24, 21, 37, true},
    {{"Rgb8CubicUp"}, KY_IMAGE_TYPE_RGB_8, 17, 9, 64, 64, true},
    {{"Bgra8Nearest"}, KY_IMAGE_TYPE_BGRA_8, 32, 24, 13, 50, false},
    {{"Rgba8UpAndHalve"}, KY_IMAGE_TYPE_RGBA_8, 16, 16, 32, 8, true},
};

class kyImageResampleSame : public ::testing::TestWithParam<ResampleSameCase>
{
};

TEST_P(kyImageResampleSame, ByteAccessMatchesThePixelCalls)
{
    const ResampleSameCase& row = GetParam();
    kyRefPointer<kyImage> plain = resampleImage(row.type, row.width, row.height);
    // The seed comes from the row itself, so a case has the same bytes in each run.
    resampleFillRandom(*plain, row.width * 31 + row.toHeight);
    kyRefPointer<ResampleRecorder> virtualOnly = new ResampleRecorder();
    resampleLayout(*virtualOnly, row.type, row.width, row.height);
    // Replaces the blank array with the random bytes of the plain image, which makes the two
    // sources equal in layout and content.
    virtualOnly->setArray(plain->getArray());

    kyRefPointer<kyImage> fast = plain->reSample(row.toWidth, row.toHeight, nullptr, row.filter, 2, false);
    kyRefPointer<kyImage> slow = virtualOnly->reSample(row.toWidth, row.toHeight, nullptr, row.filter, 2, false);
    ASSERT_TRUE(fast && slow);
    // Proves that the second image did go through getPixel; without that the comparison would set
    // the fast path against itself.
    EXPECT_FALSE(virtualOnly->reads.empty());
    EXPECT_EQ(row.toWidth, fast->getWidth());
    EXPECT_EQ(row.toHeight, fast->getHeight());
    // Byte for byte with no tolerance, so both ways must truncate alike and leave the same
    // padding.
    EXPECT_EQ(resampleBytes(*slow), resampleBytes(*fast));
}

INSTANTIATE_TEST_SUITE_P(kyImageResample, kyImageResampleSame, ::testing::ValuesIn(kResampleSameCases),
                         kyTestSupport::RowName());

// --- A loose cross-check with ImageMagick's Catmull-Rom resize ------------------------------

void resampleWritePpm(const std::string& path, kyImage& image)
{
    std::vector<unsigned char> file;
    // resampleReadPpm expects its header in exactly this form.
    const std::string head =
        "P6\n" + std::to_string(image.getWidth()) + " " + std::to_string(image.getHeight()) + "\n255\n";
    file.insert(file.end(), head.begin(), head.end());
    // Goes through getPixel instead of copying the array, since PPM wants red, green, blue with no
    // row padding whatever the layout of the image.
    for (unsigned int y = 0; y < image.getHeight(); ++y) {
        for (unsigned int x = 0; x < image.getWidth(); ++x) {
            const kyRGBA c = image.getPixel(x, y, 0);
            file.push_back(c.getRedByte());
            file.push_back(c.getGreenByte());
            file.push_back(c.getBlueByte());
        }
    }
    kyWriteWholeFile(path, file);
}

/// The pixels of a binary PPM of the given size (empty when it is not one).
std::vector<unsigned char> resampleReadPpm(const std::string& path, unsigned int width, unsigned int height)
{
    // An exact match of header and length is required; a PPM with a comment or other spacing in
    // its header also counts as unreadable and gives an empty result.
    const std::vector<unsigned char> file = kyReadWholeFile(path);
    const std::string expected = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    // The length is compared first, so memcmp cannot read past the end of a short file. 3ull makes
    // the product 64 bits wide.
    if (file.size() != expected.size() + 3ull * width * height ||
        std::memcmp(file.data(), expected.data(), expected.size()) != 0)
        return {};
    return std::vector<unsigned char>(file.begin() + static_cast<long>(expected.size()), file.end());
}

TEST(kyImageResample, CubicAgreesLooselyWithImageMagick)
{
    const char* convert = "/usr/bin/convert";
    // A missing program skips the test instead of failing it; other places than this path are not
    // tried.
    if (std::system((std::string("test -x ") + convert).c_str()) != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    kyRefPointer<kyImage> image = resampleImage(KY_IMAGE_TYPE_RGB_8, 80, 60);
    for (unsigned int y = 0; y < 60; ++y) {
        for (unsigned int x = 0; x < 80; ++x) {
            // Smooth waves between 68 and 188 and a ramp from 40 to 178: no sharp edges and room
            // for overshoot, so small shifts in sample position change little and nothing is
            // clipped.
            image->setPixel(x, y,
                            kyRGBA(static_cast<unsigned char>(128 + 60 * std::sin(x * 0.07)),
                                   static_cast<unsigned char>(128 + 60 * std::cos(y * 0.09)),
                                   static_cast<unsigned char>(40 + x + y), 255),
                            0);
        }
    }
    // The width grows and the height shrinks, neither by an even factor, so both kernel passes
    // run.
    const unsigned int toWidth = 123, toHeight = 47;
    kyTempDirectory directory;
    resampleWritePpm(directory / "in.ppm", *image);
    // The exclamation mark makes ImageMagick ignore the aspect ratio; without it the result would
    // stay 4:3 and not have the size asked for.
    const std::string command = std::string(convert) + " " + (directory / "in.ppm") + " -filter Catrom -resize " +
                                std::to_string(toWidth) + "x" + std::to_string(toHeight) + "! " +
                                (directory / "out.ppm") + " 2>/dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
    const std::vector<unsigned char> theirs = resampleReadPpm(directory / "out.ppm", toWidth, toHeight);
    // Must hold before theirs is indexed below.
    ASSERT_FALSE(theirs.empty());

    kyRefPointer<kyImage> ours = image->reSample(toWidth, toHeight, nullptr, true, 2, false);
    ASSERT_TRUE(ours);
    // The two place their samples a little differently (ours maps the corner
    // pixels onto each other), so only smooth agreement is asked for.
    double total = 0;
    int worst = 0;
    for (unsigned int y = 0; y < toHeight; ++y) {
        for (unsigned int x = 0; x < toWidth; ++x) {
            const kyRGBA c = ours->getPixel(x, y, 0);
            const unsigned char mine[3] = {c.getRedByte(), c.getGreenByte(), c.getBlueByte()};
            for (unsigned int k = 0; k < 3; ++k) {
                // Computed as int, so a negative difference survives until abs. The PPM rows are
                // tight, which makes the index (y x 123 + x) x 3 + k.
                const int d = std::abs(static_cast<int>(mine[k]) - theirs[(y * toWidth + x) * 3 + k]);
                total += d;
                worst = d > worst ? d : worst;
            }
        }
    }
    // The mean over 123 x 47 x 3 = 17343 values catches a general drift, the limit on the worst
    // one a local error that the mean would hide.
    EXPECT_LT(total / (3.0 * toWidth * toHeight), 2.5);
    EXPECT_LT(worst, 12);
}

} // namespace
