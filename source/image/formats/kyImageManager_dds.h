#ifndef KYIMAGEMANAGER_DDS_H
#define KYIMAGEMANAGER_DDS_H

#include "kyImageExport.h"
#include "kyImageManager.h"

/// The image manager of DirectDraw Surface files: extension "dds", version 1,
/// canSave false, no writer. It is also the image registry's converted-
/// texture path: the registry falls back to the ".dds" copy of an image it
/// cannot read. The records are those of ddsHeader.h.
///
/// Reading (loadImage), from the adapter's position:
/// - The magic "DDS " and the 124-byte header. The layout, FourCC flag (0x4)
///   first: "DXT1" (COMPRESSED_RGB_S3TC_DXT1, preset 15; with the alpha-pixels
///   flag COMPRESSED_RGBA_S3TC_DXT1, preset 16), "DXT3" (17) and "DXT5" (18),
///   8 or 16 bytes a 4 x 4 block; else the RGB flag (0x40): 24 bits with masks
///   FF0000/FF00/FF (BGR bytes), 32 bits with alpha FF000000 (BGRA bytes), 16
///   bits 4444 (masks F00/F0/F/F000), 1555 (7C00/3E0/1F/8000) and 565
///   (F800/7E0/1F/0) as BGRA or BGR with the packed component types, 0.5 or
///   0.6666667 bytes per component, alignment 1 and LSB first. Neither flag:
///   null without a message. Caps and depth are not read: the first surface
///   with its mipmap chain is the image.
/// - Compressed levels hold ceil(w / 4) x ceil(h / 4) blocks, copied into the
///   image's array in one read and never decoded. Uncompressed levels hold w
///   x h pixels, file rows packed (2, 3 or 4 bytes a pixel), each placed at
///   the image's row size (BGR rows padded to 4).
/// - A DXT1 image without the alpha-pixels flag and at least 4 pixels wide
///   is scanned over the whole 4 x 4 blocks of its top level: the first block
///   with colour 0 <= colour 1 and some texel code 3 makes the image and its
///   levels COMPRESSED_RGBA_S3TC_DXT1 (4 components), unless the load flags
///   hold KY_IMAGE_LOAD_DXT1_OPAQUE (0x200). The scan runs before any flip.
/// - Mipmap levels (count 2 or more, KY_IMAGE_LOAD_TOP_LEVEL_ONLY (0x100)
///   clear): each halves width and height (a side below 2 stays), at most
///   down to 1 x 1 whatever the count says, and is appended as a sub-image of
///   the same layout. A level the stream does not hold ends the chain.
/// - KY_IMAGE_LOAD_FLIP_LEVELS (0x20): every level goes through
///   kyImage::flipVertical after it is read (compressed levels of a height
///   that is not a multiple of 4 are decoded by it).
/// - Load flags are the adapter's flags. The image is named by the adapter's
///   URL and arrives with reference count 0.
///
/// Refusals, each a warning (level 0x4000) naming the adapter and null:
/// "Wrong magic header in '%s'", "Unknown dxt compression format in '%s'"
/// (another FourCC), "Unknown rgb layout in '%s'" (16, 24 or 32 bits with
/// other masks), "Unknown rgb bit count in '%s'", "Image data cut short in
/// '%s'" (the top level's bytes are not in the stream; sizes are worked out
/// in 64 bits and checked before any array is made); width, height or width
/// x height over kyImagePixelLimit: its warning. A stream shorter than the
/// magic and header fails as kySerializeBinary reads fail (the adapter's
/// error "Failed to read kySerializeBinary (4) bytes" and a kyFatalError),
/// which the registry reports as "Error (%s) when loading image %s".
class KYIMAGE_EXPORT kyImageManager_dds : public kyImageManager
{
    KY_DECLARE_TYPE()

public:
    kyImageManager_dds();
    ~kyImageManager_dds() override;

    kyImage* loadImage(kySerializeAdapter* adapter) override;
    /// "dds"
    kyString getExtensions() override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) override;
    /// false
    bool canSave() override;

    /// Whether one of the whole 4 x 4 blocks of a DXT1 image (its base level,
    /// as stored) is in three-colour mode (colour 0 <= colour 1) with a texel
    /// code 3, which decodes as transparent black: such an image needs the
    /// RGBA DXT1 format. Other readers of DXT1 blocks ask it too.
    static bool hasTransparentDxt1Texel(const kyImage& image);
};

#endif
