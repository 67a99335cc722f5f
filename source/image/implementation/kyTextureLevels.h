#ifndef KYTEXTURELEVELS_H
#define KYTEXTURELEVELS_H

// Private: what the texture-container readers (DDS, KTX) share about mipmap
// chains and about moving a level's bytes from a stream into an image.

#include "kyString.h"

class kyImage;
class kySerializeAdapter;

namespace kyTextureLevels {

/// Levels of a full chain whose top level is width x height x depth: each
/// level halves every side (a side below 2 stays) until all are 1 (a side
/// of 0 counts as 1), the top level included.
unsigned int chainLength(unsigned int width, unsigned int height, unsigned int depth);
/// The side of the next smaller level: half of it, a side below 2 unchanged.
inline unsigned int halve(unsigned int side)
{
    return side < 2 ? side : side / 2;
}
/// Bytes of the 4 x 4 blocks that cover width x height (ceil(width / 4) x
/// ceil(height / 4) blocks of blockBytes), in 64 bits.
inline unsigned long long blockBytes(unsigned int width, unsigned int height, unsigned int bytesPerBlock)
{
    return (static_cast<unsigned long long>(width) + 3) / 4 * ((static_cast<unsigned long long>(height) + 3) / 4) *
           bytesPerBlock;
}
/// True when the stream still holds size bytes (size fits 32 bits).
bool holds(kySerializeAdapter* adapter, unsigned long long size);
/// Sizes the image's array to exactly size bytes, reads them from the stream
/// in one read and marks the array created; false, nothing read and the
/// image untouched, when the stream does not hold them.
bool readBytes(kySerializeAdapter* adapter, kyImage& image, unsigned long long size);
/// The warning (level 0x4000) "Image data cut short in '%s'" with name.
void warnCutShort(const kyString& name);

} // namespace kyTextureLevels

#endif
