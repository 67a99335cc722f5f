// Block codecs of the S3TC and ETC2/EAC formats (see implementation/kyImageBlocks.h).
#include "implementation/kyImageBlocks.h"

#include "kyImage.h"

namespace {

// Decodes single 4x4 blocks of the S3TC, ETC2 and EAC formats into 16 pixels in row order, and
// turns blocks upside down in their encoded form. ETC2 and EAC blocks are read into one big-endian
// 64-bit word, S3TC alpha words into a little-endian one, and fields are then picked by bit
// position. The helpers in the unnamed namespace work on such words, and the functions of
// kyImageBlocks choose among them by format or by block mode. No state is kept between calls, so
// blocks can be handled in any order. In the 16-byte formats the alpha word or the first channel
// takes the first 8 bytes.
unsigned long long imageBlockLittle64(const unsigned char* p)
{
    unsigned long long v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Byte 0 ends up in bits 56 to 63, so the bit positions used for ETC2 and EAC below count down
// from the first byte of the block.
unsigned long long imageBlockBig64(const unsigned char* p)
{
    unsigned long long v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void imageBlockStoreLittle64(unsigned char* p, unsigned long long v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void imageBlockStoreBig64(unsigned char* p, unsigned long long v)
{
    // Runs from the last byte to the first because the lowest 8 bits of the word belong in p[7];
    // this is the exact inverse of imageBlockBig64.
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

/// trunc(v x 255) limited to 0..255, as a pixel write stores a float component.
unsigned char imageBlockByte(float v)
{
    const float t = v * 255.0f;
    // The negated test also catches NaN, for which every comparison is false, so that NaN gives 0
    // and never reaches the integer cast.
    if (!(t > 0.0f))
        return 0;
    if (t >= 255.0f)
        return 255;
    // The fraction is dropped, not rounded: 0.5 gives 127.5 and is stored as 127.
    return static_cast<unsigned char>(static_cast<int>(t));
}

// Returns count bits of w, starting at bit low and moved down to bit 0. The result has 32 bits, so
// count must not exceed 32; low must stay below 64.
unsigned int imageBlockBits(unsigned long long w, unsigned int low, unsigned int count)
{
    return static_cast<unsigned int>((w >> low) & ((1ull << count) - 1));
}

int imageBlockClamp(int v, int high)
{
    return v < 0 ? 0 : (v > high ? high : v);
}

// --- S3TC --------------------------------------------------------------------------------

/// The four colours of an S3TC colour word (RGBA floats) and its 32 index bits.
void imageBlockS3TCPalette(const unsigned char* colourWord, bool fourColour, bool transparentBlack,
                           float palette[4][4], unsigned int& indices)
{
    // Each endpoint is a little-endian 16-bit value with 5 bits of red at the top, 6 of green and
    // 5 of blue.
    const unsigned int c0 = colourWord[0] | (colourWord[1] << 8);
    const unsigned int c1 = colourWord[2] | (colourWord[3] << 8);
    indices = colourWord[4] | (colourWord[5] << 8) | (colourWord[6] << 16) | (static_cast<unsigned int>(colourWord[7]) << 24);
    const float a[3] = {static_cast<float>(c0 >> 11) / 31.0f, static_cast<float>((c0 >> 5) & 63) / 63.0f,
                        static_cast<float>(c0 & 31) / 31.0f};
    const float b[3] = {static_cast<float>(c1 >> 11) / 31.0f, static_cast<float>((c1 >> 5) & 63) / 63.0f,
                        static_cast<float>(c1 & 31) / 31.0f};
    // DXT1 encodes its mode in the order of the raw endpoint values: c0 > c1 means four colours,
    // while c0 <= c1, equality included, means three colours and black. Callers with DXT3 or DXT5
    // data pass true, and the order then has no effect.
    if (!fourColour)
        fourColour = c0 > c1;
    for (int c = 0; c < 3; ++c) {
        palette[0][c] = a[c];
        palette[1][c] = b[c];
        if (fourColour) {
            // The two extra colours lie at one and two thirds of the way from a to b: with a = 1
            // and b = 0 they are 2/3 and 1/3.
            palette[2][c] = (2.0f * a[c] + b[c]) / 3.0f;
            palette[3][c] = (a[c] + 2.0f * b[c]) / 3.0f;
        } else {
            // In three-colour mode index 2 is the midpoint and index 3 is black, whatever the
            // endpoints are.
            palette[2][c] = (a[c] + b[c]) / 2.0f;
            palette[3][c] = 0.0f;
        }
    }
    palette[0][3] = palette[1][3] = palette[2][3] = palette[3][3] = 1.0f;
    // Black at index 3 becomes transparent only for the DXT1 format with alpha; the RGB format
    // keeps it opaque.
    if (!fourColour && transparentBlack)
        palette[3][3] = 0.0f;
}

/// The eight alphas a DXT5 alpha word's codes select.
void imageBlockDxt5Table(const unsigned char* alphaWord, float table[8])
{
    const float a0 = static_cast<float>(alphaWord[0]) / 255.0f;
    const float a1 = static_cast<float>(alphaWord[1]) / 255.0f;
    table[0] = a0;
    table[1] = a1;
    // The byte order of the endpoints selects the table. Endpoints 255 and 0 give six steps
    // between them, starting with 6/7 at code 2. Endpoints 0 and 255 give four steps, starting
    // with 1/5, and codes 6 and 7 are then exactly 0 and 1. Equal endpoints take the second form.
    if (alphaWord[0] > alphaWord[1]) {
        table[2] = (6.0f * a0 + a1) / 7.0f;
        table[3] = (5.0f * a0 + 2.0f * a1) / 7.0f;
        table[4] = (4.0f * a0 + 3.0f * a1) / 7.0f;
        table[5] = (3.0f * a0 + 4.0f * a1) / 7.0f;
        table[6] = (2.0f * a0 + 5.0f * a1) / 7.0f;
        table[7] = (a0 + 6.0f * a1) / 7.0f;
    } else {
        table[2] = (4.0f * a0 + a1) / 5.0f;
        table[3] = (3.0f * a0 + 2.0f * a1) / 5.0f;
        table[4] = (2.0f * a0 + 3.0f * a1) / 5.0f;
        table[5] = (a0 + 4.0f * a1) / 5.0f;
        table[6] = 0.0f;
        table[7] = 1.0f;
    }
}

/// The 16 alphas of a DXT3 or DXT5 alpha word.
void imageBlockS3TCAlpha(int format, const unsigned char* alphaWord, float alpha[16])
{
    const unsigned long long w = imageBlockLittle64(alphaWord);
    // DXT3 stores one 4-bit alpha per pixel, lowest bits first, and 15 maps to 1.0. Any other
    // format passed here is read as DXT5.
    if (format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT3) {
        for (unsigned int i = 0; i < 16; ++i)
            alpha[i] = static_cast<float>(imageBlockBits(w, 4 * i, 4)) / 15.0f;
        return;
    }
    float table[8];
    imageBlockDxt5Table(alphaWord, table);
    // Pixel (x, y): bits 16 + 3x + 12y, that is 16 + 3i in row order.
    for (unsigned int i = 0; i < 16; ++i)
        alpha[i] = table[imageBlockBits(w, 16 + 3 * i, 3)];
}

// --- ETC2 and EAC ------------------------------------------------------------------------

/// The intensity modifiers {a, b} of the individual and differential modes.
const int kImageBlockEtcModifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};

/// The distances of the T and H modes.
const int kImageBlockEtcDistances[8] = {3, 6, 11, 16, 23, 32, 41, 64};

/// The EAC modifiers, one row per table index.
const int kImageBlockEacModifiers[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14},  {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12},  {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10},  {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},   {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},   {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8},
};

// Multiplying by 17 repeats the 4 bits in both halves of the byte: 0xA becomes 0xAA, and 15
// becomes 255.
int imageBlockExpand4(unsigned int c)
{
    return static_cast<int>(c * 17);
}

// The top bits are repeated at the bottom so that the full range is reached: 31 gives 248 | 7 =
// 255, and 16 gives 128 | 4 = 132.
int imageBlockExpand5(unsigned int c)
{
    return static_cast<int>((c << 3) | (c >> 2));
}

// Same bit repetition for 6 bits: 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
int imageBlockExpand6(unsigned int c)
{
    return static_cast<int>((c << 2) | (c >> 4));
}

// Same bit repetition for 7 bits: 127 gives 254 | 1 = 255, and 64 gives 128 | 1 = 129.
int imageBlockExpand7(unsigned int c)
{
    return static_cast<int>((c << 1) | (c >> 6));
}

/// A 3-bit two's-complement delta.
int imageBlockDelta(unsigned int d)
{
    // Codes 0 to 3 stand for themselves and 4 to 7 for -4 to -1, so 7 gives -1.
    return d >= 4 ? static_cast<int>(d) - 8 : static_cast<int>(d);
}

/// The pixel index of pixel k = 4x + y: its MSB at bit 16 + k, its LSB at bit k.
unsigned int imageBlockEtcIndex(unsigned long long w, unsigned int k)
{
    return (imageBlockBits(w, 16 + k, 1) << 1) | imageBlockBits(w, k, 1);
}

// Takes unclamped sums, since adding a modifier or distance can leave the byte range: 250 + 183 is
// stored as 255. Alpha is set to opaque; a separate alpha plane has to be written afterwards.
void imageBlockPut(unsigned char out[4], int r, int g, int b)
{
    out[0] = static_cast<unsigned char>(imageBlockClamp(r, 255));
    out[1] = static_cast<unsigned char>(imageBlockClamp(g, 255));
    out[2] = static_cast<unsigned char>(imageBlockClamp(b, 255));
    out[3] = 255;
}

void imageBlockTransparent(unsigned char out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
}

/// The modes of an ETC2 colour block.
enum kyImageBlockEtcMode { ETC_INDIVIDUAL, ETC_DIFFERENTIAL, ETC_T, ETC_H, ETC_PLANAR };

// Finds the mode from bit 33 and from which base plus delta sum leaves 0..31. With punch-through,
// bit 33 is the opaque flag instead, so the individual mode does not exist there.
kyImageBlockEtcMode imageBlockEtcMode(unsigned long long w, bool punchThrough)
{
    if (!punchThrough && !imageBlockBits(w, 33, 1))
        return ETC_INDIVIDUAL;
    const int r = static_cast<int>(imageBlockBits(w, 59, 5)) + imageBlockDelta(imageBlockBits(w, 56, 3));
    const int g = static_cast<int>(imageBlockBits(w, 51, 5)) + imageBlockDelta(imageBlockBits(w, 48, 3));
    const int b = static_cast<int>(imageBlockBits(w, 43, 5)) + imageBlockDelta(imageBlockBits(w, 40, 3));
    // The order of the tests matters: a red overflow decides for T even if green or blue overflow
    // too. For example, red 31 with delta +1 gives 32 and selects T.
    if (r < 0 || r > 31)
        return ETC_T;
    if (g < 0 || g > 31)
        return ETC_H;
    if (b < 0 || b > 31)
        return ETC_PLANAR;
    return ETC_DIFFERENTIAL;
}

/// Paints the 16 pixels from four paint colours by their 2-bit indices.
void imageBlockEtcPaint(unsigned long long w, const int paint[4][3], bool transparentIndex2, unsigned char out[16][4])
{
    for (unsigned int x = 0; x < 4; ++x) {
        for (unsigned int y = 0; y < 4; ++y) {
            // Indices are stored column by column while out is in row order: x = 1, y = 2 reads
            // index 6 and writes pixel 9.
            const unsigned int index = imageBlockEtcIndex(w, 4 * x + y);
            unsigned char* pixel = out[4 * y + x];
            if (transparentIndex2 && index == 2)
                imageBlockTransparent(pixel);
            else
                imageBlockPut(pixel, paint[index][0], paint[index][1], paint[index][2]);
        }
    }
}

// --- Block flips -------------------------------------------------------------------------

/// S3TC colour word: the colours stay, the four index bytes (one per row) are reversed.
void imageBlockFlipS3TCColour(unsigned char* p)
{
    // Bytes 0 to 3 must not be touched or exchanged, because the order of the two endpoints also
    // selects the DXT1 mode.
    unsigned char t = p[4];
    p[4] = p[7];
    p[7] = t;
    t = p[5];
    p[5] = p[6];
    p[6] = t;
}

/// Reverses, in each column of both 16-bit index planes, the four bits (pixel k = 4x + y).
unsigned long long imageBlockFlipEtcIndices(unsigned long long w)
{
    // The upper 32 bits, with colours, tables and flags, are copied unchanged; only the index
    // planes are rebuilt.
    unsigned long long flipped = w & ~0xFFFFFFFFull;
    for (unsigned int plane = 0; plane < 32; plane += 16) {
        for (unsigned int x = 0; x < 4; ++x) {
            for (unsigned int y = 0; y < 4; ++y) {
                const unsigned long long bit = (w >> (plane + 4 * x + y)) & 1;
                // Row y moves to row 3 - y within its column: the bit at k = 4 (x = 1, y = 0) goes
                // to k = 7.
                flipped |= bit << (plane + 4 * x + 3 - y);
            }
        }
    }
    return flipped;
}

/// Exchanges the count-bit fields at a and b.
unsigned long long imageBlockSwapFields(unsigned long long w, unsigned int a, unsigned int b, unsigned int count)
{
    // The two fields must not overlap, since both are cleared and then filled from the saved
    // copies.
    const unsigned long long mask = (1ull << count) - 1;
    const unsigned long long fa = (w >> a) & mask;
    const unsigned long long fb = (w >> b) & mask;
    w &= ~((mask << a) | (mask << b));
    return w | (fa << b) | (fb << a);
}

void imageBlockFlipEtc(unsigned char* p, bool punchThrough)
{
    unsigned long long w = imageBlockBig64(p);
    const kyImageBlockEtcMode mode = imageBlockEtcMode(w, punchThrough);
    // A planar block has no pixel indices: its low 32 bits hold colour values, which the reversal
    // below would scramble. It stays as stored.
    if (mode == ETC_PLANAR)
        return;
    w = imageBlockFlipEtcIndices(w);
    // With the flip bit set the sub-blocks are the top and bottom halves,
    // which the vertical flip exchanges.
    if (imageBlockBits(w, 32, 1) && (mode == ETC_INDIVIDUAL || mode == ETC_DIFFERENTIAL)) {
        if (mode == ETC_INDIVIDUAL) {
            // Red, green and blue each keep the two 4-bit sub-block colours side by side, so one
            // exchange per channel swaps the halves.
            w = imageBlockSwapFields(w, 60, 56, 4);
            w = imageBlockSwapFields(w, 52, 48, 4);
            w = imageBlockSwapFields(w, 44, 40, 4);
        } else {
            // The second colour becomes the base and the delta changes sign;
            // +4 does not fit 3 bits and is stored as +3.
            for (unsigned int field = 59; field >= 43; field -= 8) {
                // Differential mode guarantees that base + delta lies in 0..31, so the sum fits
                // the 5-bit field. Base 10 with delta +3 becomes base 13 with delta -3.
                const int base = static_cast<int>(imageBlockBits(w, field, 5));
                const int delta = imageBlockDelta(imageBlockBits(w, field - 3, 3));
                // With base 10 and delta -4 the new pair is 6 and +3, so the other half decodes
                // from 9 instead of 10. The new sum still lies in 0..31, so the block remains
                // differential.
                const int newDelta = -delta > 3 ? 3 : -delta;
                // Clears the base and its delta together, 8 bits in all, before both are written
                // back.
                w &= ~(0xFFull << (field - 3));
                w |= static_cast<unsigned long long>(base + delta) << field;
                // Masking with 7 stores a negative delta in two's complement: -3 becomes 5.
                w |= static_cast<unsigned long long>(newDelta & 7) << (field - 3);
            }
        }
        // The modifier table numbers must move with their colours. T and H blocks may not get
        // here, as these bits hold colour and distance there.
        w = imageBlockSwapFields(w, 37, 34, 3);
    }
    imageBlockStoreBig64(p, w);
}

/// EAC: the top 16 bits stay; within each column the four 3-bit codes are reversed.
void imageBlockFlipEac(unsigned char* p)
{
    const unsigned long long w = imageBlockBig64(p);
    // Base, multiplier and table number apply to the whole block, so they do not depend on the row
    // order.
    unsigned long long flipped = w & 0xFFFF000000000000ull;
    for (unsigned int x = 0; x < 4; ++x) {
        for (unsigned int y = 0; y < 4; ++y) {
            // The first code sits highest, at bits 45 to 47. For x = 0 the code of row 0 moves
            // from bit 45 to bit 36, the place of row 3.
            const unsigned long long code = (w >> (45 - 3 * (4 * x + y))) & 7;
            flipped |= code << (45 - 3 * (4 * x + 3 - y));
        }
    }
    imageBlockStoreBig64(p, flipped);
}

} // namespace

namespace kyImageBlocks {

// Returns the size of one 4x4 block, or 0 for a format that is not block-compressed;
// kyImage::isCompressed relies on that 0.
unsigned int blockBytes(int format)
{
    switch (format) {
    case KY_IMAGE_FORMAT_RGB_S3TC_DXT1:
    case KY_IMAGE_FORMAT_RGBA_S3TC_DXT1:
    case KY_IMAGE_FORMAT_R11_EAC:
    case KY_IMAGE_FORMAT_RGB8_ETC2:
    case KY_IMAGE_FORMAT_RGB8_PUNCHTHROUGH_ALPHA1_ETC2:
        return 8;
    case KY_IMAGE_FORMAT_RGBA_S3TC_DXT3:
    case KY_IMAGE_FORMAT_RGBA_S3TC_DXT5:
    case KY_IMAGE_FORMAT_RG11_EAC:
    case KY_IMAGE_FORMAT_RGBA8_ETC2_EAC:
        return 16;
    default:
        return 0;
    }
}

void decodeS3TC(int format, const unsigned char* block, float out[16][4])
{
    const bool dxt1 = format == KY_IMAGE_FORMAT_RGB_S3TC_DXT1 || format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT1;
    float palette[4][4];
    unsigned int indices;
    // A DXT1 block is just the colour word; in DXT3 and DXT5 it follows the 8-byte alpha word.
    imageBlockS3TCPalette(dxt1 ? block : block + 8, !dxt1, format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT1, palette,
                          indices);
    for (unsigned int i = 0; i < 16; ++i) {
        // Pixel i takes index bits 2i and 2i + 1, so pixel 5 uses bits 10 and 11.
        const float* colour = palette[(indices >> (2 * i)) & 3];
        for (unsigned int c = 0; c < 4; ++c)
            out[i][c] = colour[c];
    }
    // Replaces the alpha of 1 that the palette gave every pixel in four-colour mode.
    if (!dxt1) {
        float alpha[16];
        imageBlockS3TCAlpha(format, block, alpha);
        for (unsigned int i = 0; i < 16; ++i)
            out[i][3] = alpha[i];
    }
}

// Gives the same pixels as decodeS3TC followed by imageBlockByte on each component, but converts
// the palette before it is spread over the pixels.
void decodeS3TCBytes(int format, const unsigned char* block, unsigned char out[16][4])
{
    const bool dxt1 = format == KY_IMAGE_FORMAT_RGB_S3TC_DXT1 || format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT1;
    float palette[4][4];
    unsigned int indices;
    imageBlockS3TCPalette(dxt1 ? block : block + 8, !dxt1, format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT1, palette,
                          indices);
    // Four colours and at most 16 alphas are converted, not 64 components.
    unsigned char bytes[4][4];
    for (unsigned int e = 0; e < 4; ++e)
        for (unsigned int c = 0; c < 4; ++c)
            bytes[e][c] = imageBlockByte(palette[e][c]);
    for (unsigned int i = 0; i < 16; ++i) {
        const unsigned char* colour = bytes[(indices >> (2 * i)) & 3];
        out[i][0] = colour[0];
        out[i][1] = colour[1];
        out[i][2] = colour[2];
        out[i][3] = colour[3];
    }
    if (format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT5) {
        // Eight alphas are converted, not sixteen.
        float table[8];
        imageBlockDxt5Table(block, table);
        unsigned char bytesOf[8];
        for (unsigned int e = 0; e < 8; ++e)
            bytesOf[e] = imageBlockByte(table[e]);
        // The 3-bit codes start at bit 16, after the two endpoint bytes.
        const unsigned long long w = imageBlockLittle64(block);
        for (unsigned int i = 0; i < 16; ++i)
            out[i][3] = bytesOf[imageBlockBits(w, 16 + 3 * i, 3)];
    } else if (!dxt1) {
        // Only DXT3 is left here; each pixel has its own alpha, so there is no table to convert in
        // advance.
        float alpha[16];
        imageBlockS3TCAlpha(format, block, alpha);
        for (unsigned int i = 0; i < 16; ++i)
            out[i][3] = imageBlockByte(alpha[i]);
    }
}

void decodeETC2(const unsigned char* block, bool punchThrough, unsigned char out[16][4])
{
    const unsigned long long w = imageBlockBig64(block);
    // Bit 33 has two meanings: without punch-through it tells differential from individual mode
    // and the block is always opaque; with punch-through, 0 makes index 2 transparent.
    const bool opaque = !punchThrough || imageBlockBits(w, 33, 1);
    const kyImageBlockEtcMode mode = imageBlockEtcMode(w, punchThrough);
    switch (mode) {
    case ETC_INDIVIDUAL:
    case ETC_DIFFERENTIAL: {
        int base[2][3];
        if (mode == ETC_INDIVIDUAL) {
            for (unsigned int c = 0; c < 3; ++c) {
                // Each channel lies 8 bits below the previous one, so the first colour is at bits
                // 60, 52 and 44 and the second at 56, 48 and 40.
                base[0][c] = imageBlockExpand4(imageBlockBits(w, 60 - 8 * c, 4));
                base[1][c] = imageBlockExpand4(imageBlockBits(w, 56 - 8 * c, 4));
            }
        } else {
            for (unsigned int c = 0; c < 3; ++c) {
                const unsigned int colour = imageBlockBits(w, 59 - 8 * c, 5);
                base[0][c] = imageBlockExpand5(colour);
                // The delta is added to the 5-bit value before expansion. The mode test has
                // already ensured that the sum is in 0..31, so the cast back to unsigned cannot
                // wrap.
                base[1][c] = imageBlockExpand5(
                    static_cast<unsigned int>(static_cast<int>(colour) + imageBlockDelta(imageBlockBits(w, 56 - 8 * c, 3))));
            }
        }
        const unsigned int table[2] = {imageBlockBits(w, 37, 3), imageBlockBits(w, 34, 3)};
        const bool flip = imageBlockBits(w, 32, 1) != 0;
        for (unsigned int x = 0; x < 4; ++x) {
            for (unsigned int y = 0; y < 4; ++y) {
                // The flip bit splits the block into top and bottom halves, otherwise it is split
                // into left and right ones.
                const unsigned int sub = flip ? (y >= 2) : (x >= 2);
                const unsigned int index = imageBlockEtcIndex(w, 4 * x + y);
                unsigned char* pixel = out[4 * y + x];
                if (!opaque && index == 2) {
                    imageBlockTransparent(pixel);
                    continue;
                }
                const int* row = kImageBlockEtcModifiers[table[sub]];
                // The low index bit picks the larger modifier and the high bit negates it. With
                // table 0, indices 0 to 3 give +2, +8, -2 and -8, added equally to red, green and
                // blue.
                int modifier = (index & 1) ? row[1] : row[0];
                if (index & 2)
                    modifier = -modifier;
                // A non-opaque punch-through block has no small modifiers.
                if (!opaque && (index & 1) == 0)
                    modifier = 0;
                imageBlockPut(pixel, base[sub][0] + modifier, base[sub][1] + modifier, base[sub][2] + modifier);
            }
        }
        return;
    }
    case ETC_T: {
        // The red value is split around bit 58, the sign of the red delta. That bit and bits 61 to
        // 63 are not read as colour; they serve to push the red sum out of range.
        const int c1[3] = {imageBlockExpand4((imageBlockBits(w, 59, 2) << 2) | imageBlockBits(w, 56, 2)),
                           imageBlockExpand4(imageBlockBits(w, 52, 4)), imageBlockExpand4(imageBlockBits(w, 48, 4))};
        const int c2[3] = {imageBlockExpand4(imageBlockBits(w, 44, 4)), imageBlockExpand4(imageBlockBits(w, 40, 4)),
                           imageBlockExpand4(imageBlockBits(w, 36, 4))};
        // The distance number skips bit 33, which is the mode or opaque flag.
        const int d = kImageBlockEtcDistances[(imageBlockBits(w, 34, 2) << 1) | imageBlockBits(w, 32, 1)];
        // Only the second colour is spread by the distance; the first is used as it is. Entry 2 is
        // the one a non-opaque block replaces with transparent pixels.
        const int paint[4][3] = {{c1[0], c1[1], c1[2]},
                                 {c2[0] + d, c2[1] + d, c2[2] + d},
                                 {c2[0], c2[1], c2[2]},
                                 {c2[0] - d, c2[1] - d, c2[2] - d}};
        imageBlockEtcPaint(w, paint, !opaque, out);
        return;
    }
    case ETC_H: {
        // Green and blue are gathered from pieces around the bits that make the green sum overflow
        // while the red one stays in range.
        const int c1[3] = {imageBlockExpand4(imageBlockBits(w, 59, 4)),
                           imageBlockExpand4((imageBlockBits(w, 56, 3) << 1) | imageBlockBits(w, 52, 1)),
                           imageBlockExpand4((imageBlockBits(w, 51, 1) << 3) | imageBlockBits(w, 47, 3))};
        const int c2[3] = {imageBlockExpand4(imageBlockBits(w, 43, 4)), imageBlockExpand4(imageBlockBits(w, 39, 4)),
                           imageBlockExpand4(imageBlockBits(w, 35, 4))};
        // The order of the two colours carries the lowest bit of the distance number. Packing each
        // into 24 bits compares red first, then green, then blue; equal colours give 1.
        const int v1 = (c1[0] << 16) | (c1[1] << 8) | c1[2];
        const int v2 = (c2[0] << 16) | (c2[1] << 8) | c2[2];
        const unsigned int index =
            (imageBlockBits(w, 34, 1) << 2) | (imageBlockBits(w, 32, 1) << 1) | (v1 >= v2 ? 1u : 0u);
        const int d = kImageBlockEtcDistances[index];
        const int paint[4][3] = {{c1[0] + d, c1[1] + d, c1[2] + d},
                                 {c1[0] - d, c1[1] - d, c1[2] - d},
                                 {c2[0] + d, c2[1] + d, c2[2] + d},
                                 {c2[0] - d, c2[1] - d, c2[2] - d}};
        imageBlockEtcPaint(w, paint, !opaque, out);
        return;
    }
    case ETC_PLANAR: {
        // Three corner colours with 6 bits of red, 7 of green and 6 of blue: o belongs to pixel
        // (0, 0), h and v to the positions four pixels to the right and four down.
        const int o[3] = {imageBlockExpand6(imageBlockBits(w, 57, 6)),
                          imageBlockExpand7((imageBlockBits(w, 56, 1) << 6) | imageBlockBits(w, 49, 6)),
                          imageBlockExpand6((imageBlockBits(w, 48, 1) << 5) | (imageBlockBits(w, 43, 2) << 3) |
                                            imageBlockBits(w, 39, 3))};
        const int h[3] = {imageBlockExpand6((imageBlockBits(w, 34, 5) << 1) | imageBlockBits(w, 32, 1)),
                          imageBlockExpand7(imageBlockBits(w, 25, 7)), imageBlockExpand6(imageBlockBits(w, 19, 6))};
        const int v[3] = {imageBlockExpand6(imageBlockBits(w, 13, 6)), imageBlockExpand7(imageBlockBits(w, 6, 7)),
                          imageBlockExpand6(imageBlockBits(w, 0, 6))};
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                // Interpolates in quarters with rounding: o = 100, h = 200 and v = 100 give (100 +
                // 400 + 2) >> 2 = 125 at x = 1, y = 0. Sums can leave 0..255 towards the far
                // corner, and imageBlockPut limits them. The opaque flag plays no part, so planar
                // pixels have alpha 255.
                int c[3];
                for (int i = 0; i < 3; ++i)
                    c[i] = (x * (h[i] - o[i]) + y * (v[i] - o[i]) + 4 * o[i] + 2) >> 2;
                imageBlockPut(out[4 * y + x], c[0], c[1], c[2]);
            }
        }
        return;
    }
    }
}

// Decodes one channel to 11-bit integers in 0..2047; the caller scales them to floats.
void decodeEAC11(const unsigned char* block, unsigned short out[16])
{
    const unsigned long long w = imageBlockBig64(block);
    const int base = static_cast<int>(imageBlockBits(w, 56, 8));
    const int multiplier = static_cast<int>(imageBlockBits(w, 52, 4));
    const int* row = kImageBlockEacModifiers[imageBlockBits(w, 48, 4)];
    // Multiplier 0 does not remove the modifiers but applies them unscaled, for the finest steps.
    // With base 128 and modifier 5, multiplier 0 gives 1028 + 5 = 1033 and multiplier 1 gives 1028
    // + 40 = 1068.
    const int k = multiplier ? 8 * multiplier : 1;
    for (unsigned int x = 0; x < 4; ++x) {
        for (unsigned int y = 0; y < 4; ++y) {
            const int m = row[imageBlockBits(w, 45 - 3 * (4 * x + y), 3)];
            out[4 * y + x] = static_cast<unsigned short>(imageBlockClamp(8 * base + 4 + m * k, 2047));
        }
    }
}

// Same layout as decodeEAC11, but at 8-bit precision and with no special case for multiplier 0,
// which gives every pixel the base value. Base 128, multiplier 2 and modifier -9 give 110.
void decodeEAC8(const unsigned char* block, unsigned char out[16])
{
    const unsigned long long w = imageBlockBig64(block);
    const int base = static_cast<int>(imageBlockBits(w, 56, 8));
    const int multiplier = static_cast<int>(imageBlockBits(w, 52, 4));
    const int* row = kImageBlockEacModifiers[imageBlockBits(w, 48, 4)];
    for (unsigned int x = 0; x < 4; ++x) {
        for (unsigned int y = 0; y < 4; ++y) {
            const int m = row[imageBlockBits(w, 45 - 3 * (4 * x + y), 3)];
            out[4 * y + x] = static_cast<unsigned char>(imageBlockClamp(base + m * multiplier, 255));
        }
    }
}

// Reverses the four pixel rows of one block in place. It does not move blocks, so the caller also
// has to exchange the block rows. Other formats are left unchanged.
void flipBlock(int format, unsigned char* block)
{
    switch (format) {
    case KY_IMAGE_FORMAT_RGB_S3TC_DXT1:
    case KY_IMAGE_FORMAT_RGBA_S3TC_DXT1:
        imageBlockFlipS3TCColour(block);
        return;
    case KY_IMAGE_FORMAT_RGBA_S3TC_DXT3: {
        // Four 16-bit rows of explicit alphas.
        for (unsigned int i = 0; i < 2; ++i) {
            // Exchanges rows 0 and 3 (bytes 0-1 with 6-7) and rows 1 and 2 (bytes 2-3 with 4-5),
            // one byte per pass. The bytes within a row keep their order, so pixels do not move
            // sideways.
            const unsigned char t = block[i];
            block[i] = block[6 + i];
            block[6 + i] = t;
            const unsigned char u = block[2 + i];
            block[2 + i] = block[4 + i];
            block[4 + i] = u;
        }
        imageBlockFlipS3TCColour(block + 8);
        return;
    }
    case KY_IMAGE_FORMAT_RGBA_S3TC_DXT5: {
        // The endpoints stay; the four 12-bit rows of codes are reversed.
        const unsigned long long w = imageBlockLittle64(block);
        // Keeping the endpoint bytes in order preserves the choice of alpha table. Row 0 then
        // moves from bits 16-27 to bits 52-63.
        unsigned long long flipped = w & 0xFFFF;
        for (unsigned int row = 0; row < 4; ++row)
            flipped |= ((w >> (16 + 12 * row)) & 0xFFF) << (16 + 12 * (3 - row));
        imageBlockStoreLittle64(block, flipped);
        imageBlockFlipS3TCColour(block + 8);
        return;
    }
    case KY_IMAGE_FORMAT_R11_EAC:
        imageBlockFlipEac(block);
        return;
    case KY_IMAGE_FORMAT_RG11_EAC:
        imageBlockFlipEac(block);
        // The second channel is a complete EAC block of its own, with its own base and table.
        imageBlockFlipEac(block + 8);
        return;
    case KY_IMAGE_FORMAT_RGB8_ETC2:
        imageBlockFlipEtc(block, false);
        return;
    case KY_IMAGE_FORMAT_RGB8_PUNCHTHROUGH_ALPHA1_ETC2:
        imageBlockFlipEtc(block, true);
        return;
    case KY_IMAGE_FORMAT_RGBA8_ETC2_EAC:
        imageBlockFlipEac(block);
        // The colour half follows the alpha half and is plain ETC2, so bit 33 is read as the
        // differential flag.
        imageBlockFlipEtc(block + 8, false);
        return;
    default:
        return;
    }
}

} // namespace kyImageBlocks
