#ifndef KYBRIDGETEXTURE_H
#define KYBRIDGETEXTURE_H

#include "kyGraphBridgeTypes.h"

// Textures: creation, the image, filters, the mip-map switch and the image
// bytes with the mip-map chain. A null or foreign handle is reported as
// "<export>: invalid texture handle" and answers the neutral result.

extern "C" {

/// A new kyTexture (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Texture_create();
KYGRAPHBRIDGE_EXPORT int Texture_hasImage(kyBridgeHandle texture);
/// The texture's image; no reference is added.
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Texture_getImage(kyBridgeHandle texture);
/// A kyTextureMagFilter value.
KYGRAPHBRIDGE_EXPORT int Texture_getMagFilter(kyBridgeHandle texture);
KYGRAPHBRIDGE_EXPORT void Texture_setMagFilter(kyBridgeHandle texture, int filter);
/// A kyTextureMinFilter value.
KYGRAPHBRIDGE_EXPORT int Texture_getMinFilter(kyBridgeHandle texture);
KYGRAPHBRIDGE_EXPORT void Texture_setMinFilter(kyBridgeHandle texture, int filter);
KYGRAPHBRIDGE_EXPORT int Texture_getUseMipMaps(kyBridgeHandle texture);
KYGRAPHBRIDGE_EXPORT void Texture_setUseMipMaps(kyBridgeHandle texture, int flag);
/// The image's bytes in the calling thread's byte buffer (valid until the
/// next call on that thread): the base image's pixel array, then, with
/// withMipMaps, the pixel array of each image of the texture's mip-map list,
/// back to back (a missing chain is built first, in software, so the list is
/// never left to the graphics library here). With uncompress a compressed
/// image is decoded and the texture keeps the decoded image. size, data and
/// the base image's format, component type, components and width, height
/// and depth are written; 0 when the texture has no image (nothing
/// written), decoding fails, or the size is 0.
KYGRAPHBRIDGE_EXPORT int Texture_getMipMapImageArray(kyBridgeHandle texture, int withMipMaps, int uncompress,
                                                     unsigned int* size, unsigned char** data, int* format,
                                                     int* componentType, int* components, int* width, int* height,
                                                     int* depth);

}

#endif
