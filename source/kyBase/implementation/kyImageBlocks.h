#ifndef KYIMAGEBLOCKS_H
#define KYIMAGEBLOCKS_H

// The 4 x 4 block codecs of the compressed image formats: decoding of one
// block into pixels and the vertical flip of one block in place. Pixels come
// out row by row: entry y x 4 + x. Formats are the kyImageFormat values.
//
// S3TC (little-endian words): colours as floats c / 31, c / 63, c / 31 and
// the interpolations of the four- and three-colour modes in single
// precision; alpha a / 15 (DXT3) or a / 255 with the interpolations of DXT5.
// The byte forms are trunc(v x 255) of those floats, as the image's own
// pixel writes store them.
//
// ETC2 and EAC (big-endian words): integer arithmetic with bit-replicated
// expansions, clamped to 0..255 (colour, 8-bit alpha) or 0..2047 (R11).

namespace kyImageBlocks {

/// Bytes of one block of format; 0 for a format that is not compressed.
unsigned int blockBytes(int format);

/// One S3TC block (8 bytes for DXT1, 16 for DXT3 and DXT5) as float RGBA.
void decodeS3TC(int format, const unsigned char* block, float out[16][4]);
/// The same block as bytes: trunc(v x 255) of the floats above.
void decodeS3TCBytes(int format, const unsigned char* block, unsigned char out[16][4]);

/// One ETC2 colour block (8 bytes) as RGBA bytes; punchThrough reads bit 33
/// as the opaque flag (no individual mode; pixel index 2 is transparent
/// black in the differential, T and H modes of a non-opaque block).
void decodeETC2(const unsigned char* block, bool punchThrough, unsigned char out[16][4]);
/// One EAC block (8 bytes) as 11-bit values 0..2047.
void decodeEAC11(const unsigned char* block, unsigned short out[16]);
/// One EAC alpha block (8 bytes) as bytes: clamp(base + modifier x multiplier).
void decodeEAC8(const unsigned char* block, unsigned char out[16]);

/// Reverses the four pixel rows of one block of format in place (see the
/// rules of each format in the source); planar ETC2 blocks are left as they are.
void flipBlock(int format, unsigned char* block);

} // namespace kyImageBlocks

#endif
