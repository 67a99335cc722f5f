#ifndef KYCOMPRESS_H
#define KYCOMPRESS_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyDynamicArray.h"
#include "kyQuadWordAligned.h"

/// Compressed blocks of the system. A block is
///
///     length   kyVarUInt64   bytes of the uncompressed data
///     method   kyVarUInt64   1: a zlib stream (RFC 1950) of the data, 0: the data itself
///     payload  to the end of the block
///
/// A block is made with method 1 exactly when the zlib stream is no longer
/// than the data; an empty input gives the two bytes 00 00.

/// One zlib stream of the source at the default level (6). destLength is the
/// capacity on entry and the produced count on return; true when zlib
/// reports success.
KYBASE_EXPORT bool kyCompress(const unsigned char* source, unsigned int sourceLength, unsigned char* dest,
                              unsigned int& destLength);
/// Inflates one zlib stream; destLength as for kyCompress.
KYBASE_EXPORT bool kyUnCompress(const unsigned char* source, unsigned int sourceLength, unsigned char* dest,
                                unsigned int& destLength);

/// Writes one compressed block of the input into the output (replacing what
/// it held). work is reused scratch; with null a local buffer serves. Always true.
KYBASE_EXPORT bool kyCompress(const kyArray<unsigned char>& input, kyArray<unsigned char>& output,
                              kyDynamicArray<unsigned char>* work = nullptr);
KYBASE_EXPORT bool kyCompress(const kyArray<kyQuadWordAligned<unsigned char>>& input,
                              kyArray<kyQuadWordAligned<unsigned char>>& output,
                              kyDynamicArray<kyQuadWordAligned<unsigned char>>* work = nullptr);
KYBASE_EXPORT bool kyCompress(const kyDynamicArray<unsigned char>& input, kyDynamicArray<unsigned char>& output,
                              kyDynamicArray<unsigned char>* work = nullptr);
KYBASE_EXPORT bool kyCompress(const kyDynamicArray<kyQuadWordAligned<unsigned char>>& input,
                              kyDynamicArray<kyQuadWordAligned<unsigned char>>& output,
                              kyDynamicArray<kyQuadWordAligned<unsigned char>>* work = nullptr);

/// Decodes one compressed block from the start of the input into the output
/// and returns true on success. On failure the output is empty. A block is
/// refused when its declared length cannot come from the payload (more than
/// a stored payload holds, or more than deflate can expand it to), so a
/// corrupt length never makes the output allocate beyond what the data can
/// hold. A zlib stream that yields fewer bytes than declared is a failure.
///
/// Methods other than 0 and 1: the kyDynamicArray<unsigned char> form fails;
/// the other forms copy the payload as stored data.
KYBASE_EXPORT bool kyUnCompress(const kyArray<unsigned char>& input, kyArray<unsigned char>& output);
KYBASE_EXPORT bool kyUnCompress(const kyArray<kyQuadWordAligned<unsigned char>>& input,
                                kyArray<kyQuadWordAligned<unsigned char>>& output);
KYBASE_EXPORT bool kyUnCompress(const kyDynamicArray<unsigned char>& input, kyDynamicArray<unsigned char>& output);
KYBASE_EXPORT bool kyUnCompress(const kyDynamicArray<kyQuadWordAligned<unsigned char>>& input,
                                kyDynamicArray<kyQuadWordAligned<unsigned char>>& output);

/// The CRC-32 of the bytes continued from crc (start with 0), as zlib's crc32.
KYBASE_EXPORT unsigned int kyCRC32(unsigned int crc, const unsigned char* data, unsigned int length);

namespace kyCompressImplementation {

/// Result of decoding one block from the front of some bytes.
enum kyBlockResult : unsigned int {
    KY_BLOCK_OK = 0,       ///< a whole block was decoded
    KY_BLOCK_INCOMPLETE,   ///< the bytes end inside the block
    KY_BLOCK_CORRUPT,      ///< the bytes cannot be a block
};

/// Sets the array's size, growing its storage by at least half at a time
/// (in multiples of its chunk), so that appending in steps costs amortised
/// linear time whatever the chunk. Bytes it grows into are left unset: the
/// caller writes them.
KYBASE_EXPORT void growArray(kyDynamicArray<unsigned char>& array, unsigned int size);

/// Appends one compressed block of n bytes at source to out (whose size
/// grows by the block's size). source must not lie inside out.
KYBASE_EXPORT void appendBlock(const unsigned char* source, unsigned int n, kyDynamicArray<unsigned char>& out);
/// Decodes the block at the front of size bytes, appending its data to out
/// (only when the whole block is good) and giving the bytes it occupies in
/// consumed. With strict false, methods other than 0 and 1 read as stored.
KYBASE_EXPORT kyBlockResult decodeBlock(const unsigned char* source, unsigned int size,
                                        kyDynamicArray<unsigned char>& out, unsigned int& consumed,
                                        bool strict = true);

} // namespace kyCompressImplementation

#endif
