// Reading and writing single pixels of kyImage in every supported layout.
#include "kyImage.h"

#include "kyHalf.h"
#include "kyMessage.h"
#include "kyRandom.h"

#include <cstring>

namespace {

/// The colour of a failed read: blue, green and red drawn in that order, alpha 1.0.
kyRGBA imagePixelErrorColour()
{
    // Three separate statements fix the order of the draws; as arguments of one call they could be
    // evaluated in any order.
    const float blue = static_cast<float>(kyRandom());
    const float green = static_cast<float>(kyRandom());
    const float red = static_cast<float>(kyRandom());
    return kyRGBA(red, green, blue, 1.0f);
}

void imagePixelWarn(const char* text)
{
    kyMessage::message(KY_MESSAGE_WARNING, text);
}

/// Truncation toward zero to 64 bits; NaN and values outside the range give
/// the processor's "integer indefinite" value (its low bits all zero).
long long imagePixelTruncate(double v)
{
    // The test is phrased so that NaN fails it as well, since converting such values to an integer
    // is undefined in C++. The lower bound itself is excluded too, but the value returned for it
    // is the same number.
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0))
        return static_cast<long long>(0x8000000000000000ull);
    return static_cast<long long>(v);
}

/// trunc(v x 65535), its low 16 bits (no clamping: values outside 0..1 wrap).
unsigned short imagePixelShort(float v)
{
    // 0.5 gives 32767 and 1.0 gives 65535, while 2.0 gives 131070, whose low 16 bits are 65534.
    return static_cast<unsigned short>(imagePixelTruncate(v * 65535.0f));
}

/// min(trunc(v x factor), maximum), compared as unsigned 32-bit numbers, so
/// that a negative product also gives the maximum.
unsigned int imagePixelPacked(float v, double factor, unsigned int maximum)
{
    // Callers pass a factor slightly above the maximum, such as 31.1 for 31, so that a value read
    // back as n / 31 truncates to n again although the float is inexact: 10 / 31 * 31.1 is about
    // 10.03. A product of -3.11 truncates to -3, which as unsigned is far above the maximum and
    // gives 31.
    const unsigned int t = static_cast<unsigned int>(imagePixelTruncate(static_cast<double>(v) * factor));
    return t < maximum ? t : maximum;
}

/// The components an access of the plain byte and short rows touches; -1
/// for a format those rows do not handle.
int imagePixelPlainComponents(kyImageFormat format, unsigned int components)
{
    switch (format) {
    case KY_IMAGE_FORMAT_RGB:
    case KY_IMAGE_FORMAT_RGBA:
        // RGB and RGBA go by the component count rather than by the format's name, limited to the
        // four a colour can hold. The formats below have fixed counts.
        return components < 4 ? static_cast<int>(components) : 4;
    case KY_IMAGE_FORMAT_LUMINANCE:
        return 1;
    case KY_IMAGE_FORMAT_LUMINANCE_ALPHA:
        return 2;
    case KY_IMAGE_FORMAT_BGR:
        return 3;
    case KY_IMAGE_FORMAT_BGRA:
        return 4;
    default:
        return -1;
    }
}

/// memcpy that accepts an empty copy from or to an array without storage.
void imagePixelCopy(void* to, const void* from, std::size_t bytes)
{
    // memcpy requires valid pointers even for zero bytes, and an empty array may have none.
    if (bytes)
        std::memcpy(to, from, bytes);
}

} // namespace

// Works out where a pixel's bytes start and how many of them an access touches, without reading
// any. getPixel and setPixel both rely on it, so they address the same bytes and turn its result
// codes into their own warnings. place is filled only for PIXEL_PLACE_OK. The callers check x, y
// and z against the image size first; here only the array's size is checked.
kyImage::PixelAccess kyImage::placePixel(unsigned int x, unsigned int y, unsigned int z, PixelPlace& place)
{
    const unsigned int components = m_components;
    // At most four components are read or written, but the distance between pixels below still
    // uses the full count, so extra components are stepped over.
    const unsigned int used = components < 4 ? components : 4;
    unsigned long long column;
    unsigned int touched;
    switch (m_componentType) {
    case KY_COMPONENT_TYPE_UNSIGNED_BYTE:
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT: {
        const unsigned int size = m_componentType == KY_COMPONENT_TYPE_UNSIGNED_BYTE ? 1 : 2;
        const int plain = imagePixelPlainComponents(m_format, components);
        if (plain < 0)
            return PIXEL_BAD_FORMAT;
        const unsigned int read = static_cast<unsigned int>(plain);
        // x is widened before multiplying, so the product is formed in 64 bits. Pixel 3 of an
        // image with three 16-bit components starts at byte 3 * 3 * 2 = 18 of its row.
        column = static_cast<unsigned long long>(x) * components * size;
        // The fixed rows (BGR, luminance-alpha, ...) read their components
        // whatever the count says; the check below covers what they touch.
        touched = (read > components ? read : components) * size;
        break;
    }
    case KY_COMPONENT_TYPE_FLOAT:
        column = static_cast<unsigned long long>(x) * components * 4;
        touched = used * 4;
        break;
    case KY_COMPONENT_TYPE_HALF_FLOAT:
        column = static_cast<unsigned long long>(x) * components * 2;
        touched = used * 2;
        break;
    case KY_COMPONENT_TYPE_BITMAP:
        // Eight pixels share a byte, so pixel 10 is found in byte 1 of its row; the accessors pick
        // the bit.
        column = x / 8;
        touched = 1;
        break;
    // The packed types keep a whole pixel in two bytes whatever m_components says, and each is
    // accepted with one format only.
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV:
        if (m_format != KY_IMAGE_FORMAT_BGR)
            return PIXEL_BAD_FORMAT;
        column = static_cast<unsigned long long>(x) * 2;
        touched = 2;
        break;
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV:
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV:
        if (m_format != KY_IMAGE_FORMAT_BGRA)
            return PIXEL_BAD_FORMAT;
        column = static_cast<unsigned long long>(x) * 2;
        touched = 2;
        break;
    default:
        return PIXEL_BAD_TYPE;
    }

    // A layout whose rows do not fit 32 bits holds no pixel in any array.
    unsigned int rowSize;
    // getRowSize is called only after the row size is known to be valid or computable; the value
    // computeRowSize leaves in rowSize is then overwritten.
    if (!m_rowSizeValid && !computeRowSize(m_width, rowSize))
        return PIXEL_OUT_OF_RANGE;
    rowSize = getRowSize(m_width);

    // Every term is compared with the count before the next is added, so
    // the sum cannot wrap.
    const unsigned long long count = m_array.getSize();
    const unsigned long long slice = static_cast<unsigned long long>(rowSize) * m_height;
    // In slice 0 the offset starts at 0 whatever the slice size, so an array shorter than one
    // slice still serves the pixels it does hold. Only higher slices need a full slice before
    // them.
    if (z != 0 && slice > count)
        return PIXEL_OUT_OF_RANGE;
    unsigned long long offset = slice * z;
    const unsigned long long row = static_cast<unsigned long long>(rowSize) * y;
    if (offset > count || row > count || column > count)
        return PIXEL_OUT_OF_RANGE;
    offset += row + column;
    // The last byte touched must lie in the array, not just the first. With 12-byte rows and
    // 3-byte pixels, pixel (3, 1) starts at 12 + 9 = 21 and needs 24 bytes, so an array of 24 just
    // suffices.
    if (offset + touched > count)
        return PIXEL_OUT_OF_RANGE;
    place.offset = offset;
    place.bytes = touched;
    return PIXEL_PLACE_OK;
}

// Returns the pixel as a colour whatever the layout. Each failure gives a warning and a random
// opaque colour instead of an error code, so callers that must not mix such colours into their
// results check the bounds beforehand. Reading a compressed image decodes it in place, which is
// why this method is not const.
kyRGBA kyImage::getPixel(unsigned int x, unsigned int y, unsigned int z)
{
    if (isCompressed() && !uncompress()) {
        imagePixelWarn("getPixel failed to uncompress image");
        return imagePixelErrorColour();
    }
    // This test is needed besides placePixel's: an x past the width would often still lie in the
    // array and quietly read a pixel of the next row.
    if (x >= m_width || y >= m_height || z >= m_depth) {
        imagePixelWarn("getPixel args out of range");
        return imagePixelErrorColour();
    }
    PixelPlace place;
    switch (placePixel(x, y, z, place)) {
    case PIXEL_PLACE_OK:
        break;
    case PIXEL_BAD_FORMAT:
        imagePixelWarn("Unimplemented pixel format in kyImage::getPixel()");
        return imagePixelErrorColour();
    case PIXEL_BAD_TYPE:
        imagePixelWarn("Unimplemented component type in kyImage::getPixel()");
        return imagePixelErrorColour();
    // The coordinates fit the image size but the array is too small for them, for example because
    // none has been created yet.
    case PIXEL_OUT_OF_RANGE:
        imagePixelWarn("getPixel args out of range");
        return imagePixelErrorColour();
    }

    // placePixel has confirmed that place.bytes bytes from here on lie in the array; the cases
    // below must not read further than that.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(m_array.getData()) + place.offset;
    const unsigned char used = m_components < 4 ? m_components : 4;
    switch (m_componentType) {
    case KY_COMPONENT_TYPE_UNSIGNED_BYTE:
        switch (m_format) {
        case KY_IMAGE_FORMAT_LUMINANCE:
            return kyRGBA(p[0], p[0], p[0], static_cast<unsigned char>(255));
        case KY_IMAGE_FORMAT_LUMINANCE_ALPHA:
            return kyRGBA(p[0], p[0], p[0], p[1]);
        case KY_IMAGE_FORMAT_BGR:
            return kyRGBA(p[2], p[1], p[0], static_cast<unsigned char>(255));
        case KY_IMAGE_FORMAT_BGRA:
            return kyRGBA(p[2], p[1], p[0], p[3]);
        default:
            return kyRGBA(p, used, 255, 255, 255, 255);
        }
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT: {
        unsigned short v[4] = {0, 0, 0, 0};
        // Copying into a local array avoids any demand on the alignment of p. The size is capped
        // because place.bytes exceeds the eight bytes of v when a pixel has more than four
        // components.
        imagePixelCopy(v, p, place.bytes < sizeof(v) ? place.bytes : sizeof(v));
        const float k = kyRGBA::K16;
        kyRGBA colour;
        switch (m_format) {
        case KY_IMAGE_FORMAT_LUMINANCE:
            colour = kyRGBA(v[0] * k, v[0] * k, v[0] * k, 0.0f);
            colour.setAlpha(static_cast<unsigned char>(255));
            return colour;
        case KY_IMAGE_FORMAT_LUMINANCE_ALPHA:
            return kyRGBA(v[0] * k, v[0] * k, v[0] * k, v[1] * k);
        case KY_IMAGE_FORMAT_BGR:
            colour = kyRGBA(v[2] * k, v[1] * k, v[0] * k, 0.0f);
            colour.setAlpha(static_cast<unsigned char>(255));
            return colour;
        case KY_IMAGE_FORMAT_BGRA:
            return kyRGBA(v[2] * k, v[1] * k, v[0] * k, v[3] * k);
        default:
            colour = kyRGBA(v, used, 0, 0, 0, 0);
            // Components the pixel does not cover read as 1.0.
            if (used < 1)
                colour.setRed(1.0f);
            if (used < 2)
                colour.setGreen(1.0f);
            if (used < 3)
                colour.setBlue(1.0f);
            if (used < 4)
                colour.setAlpha(1.0f);
            return colour;
        }
    }
    case KY_COMPONENT_TYPE_FLOAT: {
        float v[4];
        // Only the first used entries of v are filled, so the constructor is given that count
        // along with the 1.0 defaults.
        imagePixelCopy(v, p, used * sizeof(float));
        return kyRGBA(v, used, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    case KY_COMPONENT_TYPE_HALF_FLOAT: {
        kyHalf v[4];
        imagePixelCopy(static_cast<void*>(v), p, used * sizeof(kyHalf));
        return kyRGBA(v, used, 1.0f, 1.0f, 1.0f, 1.0f);
    }
    case KY_COMPONENT_TYPE_BITMAP: {
        const unsigned char bit = static_cast<unsigned char>((p[0] >> (7 - x % 8)) & 1);
        return kyRGBA(bit, bit, bit, static_cast<unsigned char>(255));
    }
    default:
        break;
    }

    // The packed 16-bit types.
    unsigned short v;
    // The two bytes are copied rather than read through a cast pointer, as p carries no alignment
    // guarantee.
    std::memcpy(&v, p, sizeof(v));
    switch (m_componentType) {
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV:
        // Red sits in the top five bits, green in the middle six and blue in the low five, each
        // divided by its largest value. 0xF800 therefore reads as pure red, 31 / 31 = 1.0.
        return kyRGBA(static_cast<float>(v >> 11) / 31.0f, static_cast<float>((v >> 5) & 63) / 63.0f,
                      static_cast<float>(v & 31) / 31.0f, 1.0f);
    // From the top the four-bit fields are alpha, red, green and blue. 0xF840 gives alpha 15 / 15,
    // red 8 / 15, green 4 / 15 and blue 0.
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV:
        return kyRGBA(static_cast<float>((v >> 8) & 15) / 15.0f, static_cast<float>((v >> 4) & 15) / 15.0f,
                      static_cast<float>(v & 15) / 15.0f, static_cast<float>(v >> 12) / 15.0f);
    // Only the 1-5-5-5 type can arrive here, because placePixel has turned down the types this
    // method does not handle. Its single alpha bit reads as 0.0 or 1.0.
    default:
        return kyRGBA(static_cast<float>((v >> 10) & 31) / 31.0f, static_cast<float>((v >> 5) & 31) / 31.0f,
                      static_cast<float>(v & 31) / 31.0f, static_cast<float>(v >> 15));
    }
}

void kyImage::setPixel(unsigned int x, unsigned int y, const kyRGBA& colourIn, unsigned int z)
{
    // Decoding comes first: creating the plain array over the blocks would lose them.
    if (isCompressed() && !uncompress()) {
        imagePixelWarn("setPixel failed to uncompress image");
        return;
    }
    // An image without an array gets one on its first write. This happens before the range check,
    // so even a write outside the image creates it.
    if (!m_createdArray)
        createArray(true);
    if (x >= m_width || y >= m_height || z >= m_depth) {
        imagePixelWarn("setPixel args out of range");
        return;
    }
    // The content is marked as changed before the layout is checked, so a write that fails below
    // still counts as a change. Each pixel written makes this call again.
    updateID(KY_IMAGE_FEATURE_CONTENT);
    PixelPlace place;
    switch (placePixel(x, y, z, place)) {
    case PIXEL_PLACE_OK:
        break;
    case PIXEL_BAD_FORMAT:
        imagePixelWarn("Unimplemented pixel format in kyImage::setPixel()");
        return;
    case PIXEL_BAD_TYPE:
        imagePixelWarn("Unimplemented component type in kyImage::setPixel()");
        return;
    case PIXEL_OUT_OF_RANGE:
        imagePixelWarn("setPixel args out of range");
        return;
    }

    // The getters below convert components in place: work on a copy.
    const kyRGBA colour(colourIn);
    unsigned char* p = reinterpret_cast<unsigned char*>(m_array.getData()) + place.offset;
    const unsigned char used = m_components < 4 ? m_components : 4;
    switch (m_componentType) {
    case KY_COMPONENT_TYPE_UNSIGNED_BYTE:
        switch (m_format) {
        case KY_IMAGE_FORMAT_LUMINANCE:
            p[0] = colour.grayByte();
            return;
        case KY_IMAGE_FORMAT_LUMINANCE_ALPHA:
            p[0] = colour.grayByte();
            p[1] = colour.getAlphaByte();
            return;
        case KY_IMAGE_FORMAT_BGR:
        // Both formats store blue first; they differ only in the fourth byte, which a BGR pixel
        // does not own and which may belong to its neighbour.
        case KY_IMAGE_FORMAT_BGRA:
            p[0] = colour.getBlueByte();
            p[1] = colour.getGreenByte();
            p[2] = colour.getRedByte();
            if (m_format == KY_IMAGE_FORMAT_BGRA)
                p[3] = colour.getAlphaByte();
            return;
        default:
            colour.getRGBA(p, used);
            return;
        }
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT: {
        unsigned short v[4] = {0, 0, 0, 0};
        // count decides how many of the four values reach the array. For BGR, v[3] is computed but
        // not copied, since those bytes may already belong to the next pixel.
        unsigned int count = 4;
        switch (m_format) {
        case KY_IMAGE_FORMAT_LUMINANCE:
            v[0] = static_cast<unsigned short>(colour.gray() * 65535.0f);
            count = 1;
            break;
        case KY_IMAGE_FORMAT_LUMINANCE_ALPHA:
            v[0] = static_cast<unsigned short>(colour.gray() * 65535.0f);
            v[1] = imagePixelShort(colour.getAlpha());
            count = 2;
            break;
        case KY_IMAGE_FORMAT_BGR:
        case KY_IMAGE_FORMAT_BGRA:
            v[0] = imagePixelShort(colour.getBlue());
            v[1] = imagePixelShort(colour.getGreen());
            v[2] = imagePixelShort(colour.getRed());
            v[3] = imagePixelShort(colour.getAlpha());
            count = m_format == KY_IMAGE_FORMAT_BGRA ? 4 : 3;
            break;
        default:
            colour.getRGBA(v, used);
            count = used;
            break;
        }
        imagePixelCopy(p, v, count * sizeof(unsigned short));
        return;
    }
    case KY_COMPONENT_TYPE_FLOAT: {
        float v[4];
        // getRGBA fills only the first used entries of v, and exactly those are copied, so the
        // unset rest never reaches the image.
        colour.getRGBA(v, used);
        imagePixelCopy(p, v, used * sizeof(float));
        return;
    }
    case KY_COMPONENT_TYPE_HALF_FLOAT: {
        kyHalf v[4];
        colour.getRGBA(v, used);
        imagePixelCopy(p, static_cast<const void*>(v), used * sizeof(kyHalf));
        return;
    }
    case KY_COMPONENT_TYPE_BITMAP: {
        // The leftmost pixel of a byte is its highest bit: x = 10 gives 0x80 >> 2 = 0x20. Setting
        // or clearing through the mask leaves the other seven pixels of the byte alone. A gray of
        // exactly 0.5 clears the bit.
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (x % 8));
        if (colour.gray() > 0.5f)
            p[0] = static_cast<unsigned char>(p[0] | mask);
        else
            p[0] = static_cast<unsigned char>(p[0] & ~mask);
        return;
    }
    default:
        break;
    }

    // The packed 16-bit types: products in double precision from the float components.
    unsigned int v;
    switch (m_componentType) {
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV:
        // Each field is limited to its own maximum before it is shifted, so an oversized component
        // saturates instead of spilling into its neighbour. A red of 2.0 gives 62, limited to 31.
        v = (imagePixelPacked(colour.getRed(), 31.1, 31) << 11) | (imagePixelPacked(colour.getGreen(), 63.1, 63) << 5) |
            imagePixelPacked(colour.getBlue(), 31.1, 31);
        break;
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV:
        v = (imagePixelPacked(colour.getAlpha(), 15.1, 15) << 12) | (imagePixelPacked(colour.getRed(), 15.1, 15) << 8) |
            (imagePixelPacked(colour.getGreen(), 15.1, 15) << 4) | imagePixelPacked(colour.getBlue(), 15.1, 15);
        break;
    default: {
        // The added 0.1 lets an alpha slightly below 1 still set the bit: 0.95 becomes 1.05 and
        // truncates to 1, while 0.8 becomes 0.9 and gives 0.
        const unsigned int alpha = imagePixelTruncate(static_cast<double>(colour.getAlpha()) + 0.1) != 0 ? 1 : 0;
        v = (alpha << 15) | (imagePixelPacked(colour.getRed(), 31.1, 31) << 10) |
            (imagePixelPacked(colour.getGreen(), 31.1, 31) << 5) | imagePixelPacked(colour.getBlue(), 31.1, 31);
        break;
    }
    }
    // The narrowing loses nothing, as the fields of each type fill 16 bits at most: 31 << 11, 63
    // << 5 and 31 add up to 65535.
    const unsigned short packed = static_cast<unsigned short>(v);
    std::memcpy(p, &packed, sizeof(packed));
}
