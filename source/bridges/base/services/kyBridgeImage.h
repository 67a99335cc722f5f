#ifndef KYBRIDGEIMAGE_H
#define KYBRIDGEIMAGE_H

#include "kyBaseBridgeTypes.h"

// Image handles: the name, layout and pixel bytes of a kyImage.

extern "C" {

/// A new, empty image with the name, use count 0.
KYBASEBRIDGE_EXPORT kyBridgeHandle Image_create(kyBridgeText name);
/// Sets the name (an empty name removes it).
KYBASEBRIDGE_EXPORT void Image_setName(kyBridgeHandle image, kyBridgeText name);
/// The name; "" when unnamed.
KYBASEBRIDGE_EXPORT kyBridgeText Image_getName(kyBridgeHandle image);
/// The pixel format (an OpenGL format enumerant).
KYBASEBRIDGE_EXPORT unsigned int Image_getFormat(kyBridgeHandle image);
KYBASEBRIDGE_EXPORT unsigned int Image_getImageType(kyBridgeHandle image);
KYBASEBRIDGE_EXPORT unsigned int Image_getWidth(kyBridgeHandle image);
KYBASEBRIDGE_EXPORT unsigned int Image_getHeight(kyBridgeHandle image);
KYBASEBRIDGE_EXPORT unsigned int Image_getDepth(kyBridgeHandle image);
/// Stores the pixel array's byte count and a pointer to its first byte (the
/// image's own bytes: valid until its pixels change or it goes); 1 when the
/// count is not 0. Either out pointer may be null.
KYBASEBRIDGE_EXPORT int Image_getImageArray(kyBridgeHandle image, unsigned int* count, unsigned char** bytes);
/// The bytes of pixel data that live images have registered.
KYBASEBRIDGE_EXPORT unsigned long long Image_getRegisteredImageData();

}

#endif
