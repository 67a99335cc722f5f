// The whole-image operations of kyImage: swizzled copies, mosaics, sums,
// crops, the horizontal flip, alpha handling and queries, normalisation,
// inversion and gray. They go through getPixel and setPixel, so they serve
// every layout those two serve.
#include "kyImage.h"

#include "kyMath.h"
#include "kyRefPointer.h"

#include <cstring>

namespace {

/// The colour every sum starts from: four float zeros.
kyRGBA imageOperationsZero()
{
    return kyRGBA(0.0f, 0.0f, 0.0f, 0.0f);
}

unsigned int imageOperationsMax(unsigned int a, unsigned int b)
{
    return a > b ? a : b;
}

// Subtracting from 0u in unsigned arithmetic keeps the most negative int defined: -2147483648
// gives 2147483648, where -v would overflow. addImage sizes its canvas with this.
unsigned int imageOperationsMagnitude(int v)
{
    return v < 0 ? 0u - static_cast<unsigned int>(v) : static_cast<unsigned int>(v);
}

/// Whether (x + dx, y + dy) lies inside image, as signed numbers.
bool imageOperationsInside(kyImage* image, long long x, long long y)
{
    // A null image contains no position, so addImage needs no null test of its own. The sizes are
    // widened to signed 64 bits because, compared as unsigned, a coordinate of -1 would turn into
    // a huge positive one.
    return image && x >= 0 && y >= 0 && x < static_cast<long long>(image->getWidth()) &&
           y < static_cast<long long>(image->getHeight());
}

} // namespace

// --- Copies and derived images -----------------------------------------------------------

void kyImage::copyFrom(kyImage* source, kyRGBASwizzle swizzle, float f1, float f2, float f3, float f4, float offset)
{
    // A missing source, or one without an array, leaves this image exactly as it was, its size and
    // ID included.
    if (!source || !source->hasCreatedArray())
        return;
    // An image that already has the right width and height keeps its array and depth. Otherwise it
    // becomes a single slice, which is all the pixel loop below fills.
    if (source->getWidth() != m_width || source->getHeight() != m_height)
        setSize(source->getWidth(), source->getHeight(), 1);
    if (!m_createdArray)
        createArray(false);
    // The byte copy below never passes through setPixel, so this call is what marks its result as
    // new content. It also runs for the identity copy of an image onto itself, which changes no
    // byte.
    updateID(KY_IMAGE_FEATURE_CONTENT);

    if (source == this) {
        // The identity leaves every byte as it is; anything else is computed
        // pixel by pixel below (each pixel is read before it is written).
        if (swizzle == 0x8421 && f1 == 1.0f && f2 == 1.0f && f3 == 1.0f && f4 == 1.0f)
            return;
    } else if (swizzle == 0x8421 && f1 == 1.0f && f2 == 1.0f && f3 == 1.0f && f4 == 1.0f &&
               m_components == source->m_components && m_format == source->m_format &&
               m_componentType == source->m_componentType && m_array.getSize() == source->m_array.getSize()) {
        // The byte copy reads exactly the source's bytes, and only when the
        // rows lie alike in both.
        unsigned int mine = 0;
        // Only the success of computeRowSize matters here; the sizes it puts into mine and theirs
        // are not used. getRowSize is called further down only once both layouts are known to have
        // a usable row size.
        unsigned int theirs = 0;
        const bool rows = m_rowSizeValid || computeRowSize(m_width, mine);
        const bool sourceRows = source->m_rowSizeValid || source->computeRowSize(source->m_width, theirs);
        // Equal array sizes alone do not prove equal rows, so the row sizes are compared as well.
        // If they differ, control falls through to the pixel loop, which addresses each image by
        // its own layout.
        if (rows && sourceRows && getRowSize(m_width) == source->getRowSize(source->m_width)) {
            if (m_array.getSize())
                std::memcpy(reinterpret_cast<unsigned char*>(m_array.getData()),
                            reinterpret_cast<const unsigned char*>(source->m_array.getData()), m_array.getSize());
            return;
        }
    }

    // This path also converts between layouts, because getPixel decodes the source's format and
    // setPixel encodes this image's. It reads and writes slice 0 only.
    for (unsigned int y = 0; y < m_height; ++y)
        for (unsigned int x = 0; x < m_width; ++x)
            setPixel(x, y, source->getPixel(x, y, 0).getSwizzledRGBA(swizzle, f1, f2, f3, f4, offset), 0);
}

// Each result pixel is the sum of both swizzled sources, on a canvas that takes the larger width
// and the larger height separately. Sources of 4x2 and 3x5 give a 4x5 image, in which neither
// source covers the corner pixel (3, 4).
void kyImage::copyFrom(kyImage* source1, kyImage* source2, kyRGBASwizzle swizzle1, float f1, float f2, float f3,
                       float f4, float offset1, kyRGBASwizzle swizzle2, float g1, float g2, float g3, float g4,
                       float offset2)
{
    if (!source1 || !source2 || !source1->hasCreatedArray() || !source2->hasCreatedArray())
        return;
    // A source that is this image is read from a copy, as this one is resized and written.
    kyRefPointer<kyImage> held1, held2;
    // held1 owns the clone until the function returns, while source1 is only a plain pointer to
    // it.
    if (source1 == this)
        source1 = held1 = static_cast<kyImage*>(clone());
    // If both sources are this image, one clone serves both. If only the second is, held1 is still
    // null and source1 is not, so the comparison fails and a fresh clone is made.
    if (source2 == this)
        source2 = held2 = source1 == held1.get() ? held1.get() : static_cast<kyImage*>(clone());

    const unsigned int width = imageOperationsMax(source1->getWidth(), source2->getWidth());
    const unsigned int height = imageOperationsMax(source1->getHeight(), source2->getHeight());
    if (width != m_width || height != m_height)
        setSize(width, height, 1);
    if (!m_createdArray)
        createArray(false);
    updateID(KY_IMAGE_FEATURE_CONTENT);

    // Outside a source only the terms its swizzle adds whatever the colour count.
    const kyRGBA outside1 = imageOperationsZero().getSwizzledRGBA(swizzle1, f1, f2, f3, f4, offset1);
    const kyRGBA outside2 = imageOperationsZero().getSwizzledRGBA(swizzle2, g1, g2, g3, g4, offset2);
    for (unsigned int y = 0; y < height; ++y) {
        for (unsigned int x = 0; x < width; ++x) {
            kyRGBA sum = imageOperationsZero();
            // The bounds test must come before the read: outside its image getPixel warns and
            // returns a random colour, which would end up in the sum.
            if (x < source1->getWidth() && y < source1->getHeight())
                sum.add(source1->getPixel(x, y, 0).getSwizzledRGBA(swizzle1, f1, f2, f3, f4, offset1));
            else
                sum.add(outside1);
            if (x < source2->getWidth() && y < source2->getHeight())
                sum.add(source2->getPixel(x, y, 0).getSwizzledRGBA(swizzle2, g1, g2, g3, g4, offset2));
            else
                sum.add(outside2);
            setPixel(x, y, sum, 0);
        }
    }
}

// Builds a new image of the template's type, or of this image's type without a template, and fills
// it from this image through copyFrom. The result is returned as a plain pointer with no reference
// held on it, so the caller takes it over. If this image has no array, the result comes back
// without copied pixels.
kyImage* kyImage::create(kyImage* templateImage, kyRGBASwizzle swizzle, float f1, float f2, float f3, float f4,
                         float offset)
{
    kyImage* image = (templateImage ? templateImage : this)->cloneImageType();
    image->copyFrom(this, swizzle, f1, f2, f3, f4, offset);
    // An unreferenced template is the caller's hand-over; this image is never
    // deleted while its own member function runs.
    if (templateImage && templateImage != this)
        templateImage->checkDelete();
    return image;
}

// Lays the four images out as a two by two mosaic: q1 at the origin, q2 to its right, q3 in the
// rows after them and q4 diagonally opposite q1. A null image counts as 0x0. With q1 4x4, q2 2x3,
// q3 3x5 and no q4, the columns are 4 and 2 wide and the rows 4 and 5 high, so the result is 6x9.
void kyImage::createQuadImage(kyImage* q1, kyImage* q2, kyImage* q3, kyImage* q4)
{
    kyImage* quarters[4] = {q1, q2, q3, q4};
    kyRefPointer<kyImage> self;
    // The loop variable is a reference, so the entries of quarters themselves are replaced. This
    // has to happen before setSize below, which would discard the pixels of a quarter that is this
    // image. One clone stands in for each such entry.
    for (kyImage*& q : quarters) {
        if (q == this) {
            if (!self)
                self = static_cast<kyImage*>(clone());
            q = self.get();
        }
    }
    auto width = [](kyImage* image) { return image ? image->getWidth() : 0u; };
    auto height = [](kyImage* image) { return image ? image->getHeight() : 0u; };
    const unsigned int leftWidth = imageOperationsMax(width(quarters[0]), width(quarters[2]));
    const unsigned int rightWidth = imageOperationsMax(width(quarters[1]), width(quarters[3]));
    const unsigned int topHeight = imageOperationsMax(height(quarters[0]), height(quarters[1]));
    const unsigned int bottomHeight = imageOperationsMax(height(quarters[2]), height(quarters[3]));

    setSize(leftWidth + rightWidth, topHeight + bottomHeight, 1);
    // A quarter smaller than its cell leaves pixels that the loops below do not write, unlike in
    // addImage, where each pixel of the canvas is set.
    createArray(true);

    // Both arrays are indexed like quarters. In the 6x9 example the origins are (0, 0), (4, 0),
    // (0, 4) and (4, 4).
    const unsigned int originX[4] = {0, leftWidth, 0, leftWidth};
    const unsigned int originY[4] = {0, 0, topHeight, topHeight};
    for (unsigned int q = 0; q < 4; ++q) {
        kyImage* image = quarters[q];
        if (!image)
            continue;
        for (unsigned int x = 0; x < image->getWidth(); ++x)
            for (unsigned int y = 0; y < image->getHeight(); ++y)
                setPixel(originX[q] + x, originY[q] + y, image->getPixel(x, y, 0), 0);
    }
}

// Adds two images that are shifted against each other. Result pixel (i, j) reads image1 at (i +
// x1, j + y1) and image2 at (i + x2, j + y2), so a positive offset moves the content toward the
// origin and a negative one away from it. Null images add nothing.
void kyImage::addImage(kyImage* image1, kyImage* image2, int x1, int y1, int x2, int y2)
{
    kyRefPointer<kyImage> self;
    if (image1 == this || image2 == this) {
        self = static_cast<kyImage*>(clone());
        if (image1 == this)
            image1 = self.get();
        if (image2 == this)
            image2 = self.get();
    }
    auto width = [](kyImage* image) { return image ? image->getWidth() : 0u; };
    auto height = [](kyImage* image) { return image ? image->getHeight() : 0u; };
    // The offset counts by its magnitude, so +2 and -2 give the same canvas. With image1 5 wide
    // and x1 = -2 the width is at least 7, and columns 2 to 6 show source columns 0 to 4. With x1
    // = 2, columns 0 to 2 show source columns 2 to 4.
    const unsigned int w = imageOperationsMax(width(image2) + imageOperationsMagnitude(x2),
                                              imageOperationsMagnitude(x1) + width(image1));
    const unsigned int h = imageOperationsMax(height(image2) + imageOperationsMagnitude(y2),
                                              imageOperationsMagnitude(y1) + height(image1));
    setSize(w, h, 1);
    createArray(false);

    for (unsigned int i = 0; i < w; ++i) {
        for (unsigned int j = 0; j < h; ++j) {
            // Float sums: two bytes store their sum limited to 255, not its low 8 bits.
            kyRGBA sum = imageOperationsZero();
            // The sums are formed in 64 bits, so an unsigned index plus a negative offset stays a
            // true negative number. The casts back to unsigned below are exact because
            // imageOperationsInside has accepted the position first.
            const long long ax = static_cast<long long>(i) + x1, ay = static_cast<long long>(j) + y1;
            const long long bx = static_cast<long long>(i) + x2, by = static_cast<long long>(j) + y2;
            if (imageOperationsInside(image1, ax, ay))
                sum.add(image1->getPixel(static_cast<unsigned int>(ax), static_cast<unsigned int>(ay), 0));
            if (imageOperationsInside(image2, bx, by))
                sum.add(image2->getPixel(static_cast<unsigned int>(bx), static_cast<unsigned int>(by), 0));
            setPixel(i, j, sum, 0);
        }
    }
}

// Copies a box of width x height x depth pixels starting at (x, y, z) into a new image of the same
// type, which the caller takes over. part(2, 3, 4, 4, 0, 1) reads (2, 3) for its first pixel and
// (5, 6) for its last. The box is not clipped, so it has to lie inside this image: getPixel
// answers positions outside with a warning and a random colour.
kyImage* kyImage::part(unsigned int x, unsigned int y, unsigned int width, unsigned int height, unsigned int z,
                       unsigned int depth)
{
    kyImage* image = cloneImageType();
    image->setSize(width, height, depth);
    image->createArray(false);
    for (unsigned int k = 0; k < depth; ++k)
        for (unsigned int i = 0; i < width; ++i)
            for (unsigned int j = 0; j < height; ++j)
                image->setPixel(i, j, getPixel(x + i, y + j, z + k), k);
    return image;
}

// Shrinks the image by the two factors and scales the result back to the original size, so detail
// finer than a factor is lost. Returns null for an empty image or when the first resampling gives
// nothing.
kyImage* kyImage::deinterlace(unsigned int xFactor, unsigned int yFactor)
{
    if (m_width == 0 || m_height == 0)
        return nullptr;
    // A factor of 0 counts as 1, which also keeps the divisions below defined.
    xFactor = xFactor ? xFactor : 1;
    yFactor = yFactor ? yFactor : 1;
    // The integer division rounds down but never to an empty image: width 5 with factor 2 gives 2,
    // and width 3 with factor 8 gives 1 instead of 0.
    const unsigned int width = m_width / xFactor ? m_width / xFactor : 1;
    const unsigned int height = m_height / yFactor ? m_height / yFactor : 1;
    // The reference pointer releases the small intermediate image on return; only the enlarged one
    // goes to the caller.
    kyRefPointer<kyImage> reduced = reSample(width, height, nullptr, false, 2, false);
    if (!reduced)
        return nullptr;
    return reduced->reSample(m_width, m_height, nullptr, true, 2, false);
}

// --- Flips -------------------------------------------------------------------------------

bool kyImage::flipHorizontal()
{
    // Decoding comes first, so that a failure is reported before any pixel is touched. Otherwise
    // each getPixel below would fail on its own and return a random colour.
    if (isCompressed() && !uncompress())
        return false;
    for (unsigned int y = 0; y < m_height; ++y) {
        // Going only to half the width swaps each pair once; a full pass would swap everything
        // back. With width 5, columns 0 and 4 and columns 1 and 3 change places, and column 2
        // stays.
        for (unsigned int x = 0; x < m_width / 2; ++x) {
            const kyRGBA left = getPixel(x, y, 0);
            const kyRGBA right = getPixel(m_width - 1 - x, y, 0);
            setPixel(x, y, right, 0);
            setPixel(m_width - 1 - x, y, left, 0);
        }
    }
    return true;
}

// --- Alpha handling ----------------------------------------------------------------------

void kyImage::alphaDiv()
{
    // Like the other pixel loops here, this handles slice 0 only. A compressed image is decoded in
    // place by the first getPixel and stays decoded afterwards.
    for (unsigned int y = 0; y < m_height; ++y) {
        for (unsigned int x = 0; x < m_width; ++x) {
            kyRGBA colour = getPixel(x, y, 0);
            colour.alphaDiv();
            setPixel(x, y, colour, 0);
        }
    }
}

void kyImage::alphaMask(const kyRGBA& colourIn)
{
    // The float reads convert in place: work on a copy of the caller's colour.
    const kyRGBA colour(colourIn);
    const float red = colour.getRed(), green = colour.getGreen(), blue = colour.getBlue();
    for (unsigned int y = 0; y < m_height; ++y) {
        for (unsigned int x = 0; x < m_width; ++x) {
            kyRGBA pixel = getPixel(x, y, 0);
            // The comparison is exact, without a tolerance, and ignores the pixel's alpha. Pixels
            // that do not match are not written, so their stored bytes stay as they are.
            if (pixel.getRed() == red && pixel.getBlue() == blue && pixel.getGreen() == green) {
                pixel.setAlpha(0.0f);
                setPixel(x, y, pixel, 0);
            }
        }
    }
}

// Makes each pixel transparent whose gray value reaches the threshold, the threshold itself
// included: with 0.5, a gray of exactly 0.5 is cleared. The colour is kept and only alpha becomes
// 0, so a layout that stores no alpha shows no change.
void kyImage::alphaMask(double threshold)
{
    for (unsigned int y = 0; y < m_height; ++y) {
        for (unsigned int x = 0; x < m_width; ++x) {
            kyRGBA pixel = getPixel(x, y, 0);
            if (static_cast<double>(pixel.gray()) >= threshold) {
                pixel.setAlpha(0.0f);
                setPixel(x, y, pixel, 0);
            }
        }
    }
}

void kyImage::setTransparencyColor(const kyRGBA& colourIn, const float& alphaLimit)
{
    const kyRGBA colour(colourIn);
    const float colourAlpha = colour.getAlpha();
    for (unsigned int y = 0; y < m_height; ++y) {
        for (unsigned int x = 0; x < m_width; ++x) {
            const kyRGBA pixel = getPixel(x, y, 0);
            const float a = pixel.getAlpha();
            // Written as a negated comparison so that a NaN alpha or limit also skips the pixel.
            if (!(a <= alphaLimit))
                continue;
            // Blends the pixel over the given colour by its own alpha. With a = 0.25, a colour red
            // of 1.0 and a pixel red of 0.2, the new red is 0.75 * 1.0 + 0.25 * 0.2 = 0.8. The
            // alpha that comes out of this sum is replaced on the next line.
            kyRGBA blended = colour * (1.0f - a) + pixel * a;
            blended.setAlpha(a * colourAlpha);
            setPixel(x, y, blended, 0);
        }
    }
}

// The result of uncompress is not passed on, so the copy may still be compressed. The two alpha
// queries allow for that by asking the copy with uncompressedCopy false, which also ends their
// recursion after one step.
kyImage* kyImage::decodedCopy() const
{
    kyImage* copy = static_cast<kyImage*>(clone());
    copy->uncompress();
    return copy;
}

bool kyImage::hasSignificantAlpha(bool uncompressedCopy)
{
    if (isCompressed()) {
        if (uncompressedCopy) {
            kyRefPointer<kyImage> copy = decodedCopy();
            // A copy that does not decode answers by its format.
            return copy->hasSignificantAlpha(false);
        }
        // Without decoding, the format alone decides: each compressed format except RGB DXT1
        // counts as having alpha.
        return m_format != KY_IMAGE_FORMAT_RGB_S3TC_DXT1;
    }
    // One pixel of slice 0 with alpha below 255 is enough, and the search stops there. An empty
    // image answers false.
    for (unsigned int y = 0; y < m_height; ++y)
        for (unsigned int x = 0; x < m_width; ++x)
            if (getPixel(x, y, 0).getAlphaByte() < 255)
                return true;
    return false;
}

// Tells whether a sizeable share of the pixels is partly transparent, as opposed to alpha that is
// merely on or off. For a compressed image the answer comes from a decoded copy or, without one,
// from the format alone.
bool kyImage::hasContiniousAlpha(bool uncompressedCopy, float tolerance)
{
    if (isCompressed()) {
        if (uncompressedCopy) {
            kyRefPointer<kyImage> copy = decodedCopy();
            return copy->hasContiniousAlpha(false, tolerance);
        }
        return m_format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT3 || m_format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT5;
    }
    if (m_height == 0)
        return false;
    // The limit is a fifth of the pixels, rounded down, and the count has to exceed it. A 10x10
    // image has limit 20 and needs 21 such pixels; a 2x2 image has limit 0, so one is enough. The
    // product is formed in double because m_width * 0.2 comes first.
    const double limit = static_cast<double>(static_cast<unsigned long long>(m_width * 0.2 * m_height));
    const double upper = 1.0 - static_cast<double>(tolerance);
    unsigned long long count = 0;
    for (unsigned int y = 0; y < m_height; ++y) {
        for (unsigned int x = 0; x < m_width; ++x) {
            const float a = getPixel(x, y, 0).getAlpha();
            // Both bounds are exclusive: a tolerance of 0.1 counts alphas strictly between 0.1 and
            // 0.9.
            if (tolerance < a && static_cast<double>(a) < upper)
                ++count;
            if (static_cast<double>(count) > limit)
                return true;
        }
    }
    return false;
}

// --- Channel operations ------------------------------------------------------------------

void kyImage::normalize(bool standardise)
{
    // The statistics must come from decoded pixels; after a failed decode the image is left alone,
    // as getPixel would deliver only random colours.
    if (isCompressed() && !uncompress())
        return;
    if (m_width == 0 || m_height == 0)
        return;

    // Both modes reduce to one formula per channel, (c - shift) / scale + add, which the last loop
    // applies. The branches below only fill in its terms.
    float scale[3] = {1.0f, 1.0f, 1.0f};
    float shift[3] = {0.0f, 0.0f, 0.0f};
    float add = 0.0f;
    // A channel with apply[c] false is left as it is (no division by 0).
    bool apply[3] = {false, false, false};

    if (!standardise) {
        float low[3] = {1.0f, 1.0f, 1.0f};
        float high[3] = {0.0f, 0.0f, 0.0f};
        for (unsigned int y = 0; y < m_height; ++y) {
            for (unsigned int x = 0; x < m_width; ++x) {
                const kyRGBA pixel = getPixel(x, y, 0);
                const float c[3] = {pixel.getRed(), pixel.getGreen(), pixel.getBlue()};
                for (unsigned int i = 0; i < 3; ++i) {
                    if (c[i] < low[i])
                        low[i] = c[i];
                    if (c[i] > high[i])
                        high[i] = c[i];
                }
            }
        }
        // Stretches each channel on its own to 0..1. A channel running from 0.2 to 0.6 has range
        // 0.4, so 0.3 becomes 0.1 / 0.4 = 0.25. A constant channel has range 0 and is skipped.
        for (unsigned int i = 0; i < 3; ++i) {
            const float range = high[i] - low[i];
            apply[i] = range > 0.0f;
            shift[i] = low[i];
            scale[i] = range;
        }
    } else {
        const unsigned int pixels = m_width * m_height;
        // The deviation below divides by pixels - 1, so a single pixel has none and stays
        // unchanged.
        if (pixels - 1 == 0)
            return;
        const float n = static_cast<float>(pixels);
        float sum[3] = {0.0f, 0.0f, 0.0f};
        for (unsigned int y = 0; y < m_height; ++y) {
            for (unsigned int x = 0; x < m_width; ++x) {
                const kyRGBA pixel = getPixel(x, y, 0);
                sum[0] += pixel.getRed();
                sum[1] += pixel.getGreen();
                sum[2] += pixel.getBlue();
            }
        }
        float mean[3];
        for (unsigned int i = 0; i < 3; ++i)
            mean[i] = sum[i] / n;
        // This needs a second pass, because the deviations can only be summed once the means are
        // complete.
        float squares[3] = {0.0f, 0.0f, 0.0f};
        for (unsigned int y = 0; y < m_height; ++y) {
            for (unsigned int x = 0; x < m_width; ++x) {
                const kyRGBA pixel = getPixel(x, y, 0);
                const float c[3] = {pixel.getRed(), pixel.getGreen(), pixel.getBlue()};
                for (unsigned int i = 0; i < 3; ++i)
                    squares[i] += (c[i] - mean[i]) * (c[i] - mean[i]);
            }
        }
        const float divisor = static_cast<float>(pixels - 1);
        for (unsigned int i = 0; i < 3; ++i) {
            const float sigma = kySqrt(squares[i] / divisor);
            apply[i] = sigma > 0.0f;
            shift[i] = mean[i];
            // Dividing by two sigma and adding 0.5 maps mean - sigma to 0 and mean + sigma to 1.
            // With mean 0.4 and sigma 0.1, 0.5 becomes 0.1 / 0.2 + 0.5 = 1.0. Values further from
            // the mean leave 0..1 before setPixel gets them.
            scale[i] = 2.0f * sigma;
        }
        add = 0.5f;
    }

    // If no channel can be scaled, nothing is written and the image keeps its content ID.
    if (!apply[0] && !apply[1] && !apply[2])
        return;
    for (unsigned int y = 0; y < m_height; ++y) {
        for (unsigned int x = 0; x < m_width; ++x) {
            // The pixel is read whole and written back whole, so its alpha and any skipped channel
            // pass through.
            kyRGBA pixel = getPixel(x, y, 0);
            if (apply[0])
                pixel.setRed((pixel.getRed() - shift[0]) / scale[0] + add);
            if (apply[1])
                pixel.setGreen((pixel.getGreen() - shift[1]) / scale[1] + add);
            if (apply[2])
                pixel.setBlue((pixel.getBlue() - shift[2]) / scale[2] + add);
            setPixel(x, y, pixel, 0);
        }
    }
}

void kyImage::invert()
{
    for (unsigned int y = 0; y < m_height; ++y) {
        for (unsigned int x = 0; x < m_width; ++x) {
            kyRGBA pixel = getPixel(x, y, 0);
            pixel.invert();
            setPixel(x, y, pixel, 0);
        }
    }
}

void kyImage::toGray()
{
    // Format and component count stay the same: an RGB image still has three components
    // afterwards, holding what kyRGBA::toGray left in them.
    for (unsigned int y = 0; y < m_height; ++y) {
        for (unsigned int x = 0; x < m_width; ++x) {
            kyRGBA pixel = getPixel(x, y, 0);
            pixel.toGray();
            setPixel(x, y, pixel, 0);
        }
    }
}
