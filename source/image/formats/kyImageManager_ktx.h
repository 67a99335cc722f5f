#ifndef KYIMAGEMANAGER_KTX_H
#define KYIMAGEMANAGER_KTX_H

#include "kyImageExport.h"
#include "kyImageManager.h"

/// The image manager of KTX 1.1 texture files holding ETC2 or EAC blocks:
/// extension "ktx", version 1, canSave false, no writer.
///
/// Reading (loadImage), from the adapter's position:
/// - The 12-byte identifier (AB 4B 54 58 20 31 31 BB 0D 0A 1A 0A), then the
///   endianness word: 04 03 02 01 in the file (0x04030201 read big-endian)
///   makes every later field big-endian, anything else little-endian. The
///   thirteen header fields are each read only while 4 bytes remain (else 0).
/// - glInternalFormat picks the image: ETC1 RGB8 (0x8D64) and
///   COMPRESSED_RGB8_ETC2 (0x9274) give preset 26, COMPRESSED_R11_EAC
///   (0x9270) 29, COMPRESSED_RG11_EAC (0x9272) 30,
///   COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2 (0x9276) 27,
///   COMPRESSED_RGBA8_ETC2_EAC (0x9278) 28. The key/value data are passed
///   over unread. The size is pixelWidth x pixelHeight x pixelDepth (a depth
///   below 2 gives 1).
/// - Each level is its imageSize word and that many bytes, copied into the
///   level's array in one read and never decoded; the padding after a level
///   to a multiple of 4 bytes is passed over. imageSize must cover the
///   level's 4 x 4 blocks (8 or 16 bytes each, every slice). The smaller
///   levels are sub-images made with kyImage::cloneImageType, each side
///   halved (a side below 2 stays). numberOfMipmapLevels 0 (generate the
///   chain) reads the one level the file holds; no count reads past the full
///   chain down to 1 x 1; a level the stream does not hold ends the chain.
/// - KY_IMAGE_LOAD_FLIP_LEVELS (0x20) in the adapter's flags: every level
///   goes through kyImage::flipVertical after it is read (levels of a height
///   that is not a multiple of 4 are decoded by it).
/// - The image is named by the adapter's URL and arrives with reference count 0.
///
/// Refusals, each a warning (level 0x4000) naming the adapter and null:
/// "Wrong magic header in '%s'" (another identifier, or a stream too short
/// for it); "Unknown KTX format in '%s'" (glType not 0, that is uncompressed
/// data; a cube map or a texture array: numberOfFaces above 1 or
/// numberOfArrayElements above 0); "Unknown KTX compression format in '%s'"
/// (another glInternalFormat); "Image data cut short in '%s'" (the top level's
/// size word or bytes are not in the stream, or its imageSize is smaller than
/// its blocks); width, height or width x height over kyImagePixelLimit: its
/// warning. Nothing throws on short or corrupt data.
class KYIMAGE_EXPORT kyImageManager_ktx : public kyImageManager
{
    KY_DECLARE_TYPE()

public:
    kyImageManager_ktx();
    ~kyImageManager_ktx() override;

    kyImage* loadImage(kySerializeAdapter* adapter) override;
    /// "ktx"
    kyString getExtensions() override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) override;
    /// false
    bool canSave() override;
};

#endif
