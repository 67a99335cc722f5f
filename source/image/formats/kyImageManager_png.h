#ifndef KYIMAGEMANAGER_PNG_H
#define KYIMAGEMANAGER_PNG_H

#include "kyImageExport.h"
#include "kyImageManager.h"

/// The image manager of PNG files: extension "png", version 200, canSave
/// false (the registry never writes through it). The chunks are walked here
/// and the image data decoded by libpng.
///
/// Reading (loadImage), from the adapter's position to the end of the stream:
/// - A signature other than 89 50 4E 47 0D 0A 1A 0A: the eight bytes are
///   pushed back and the answer is null, without a message. A stream shorter
///   than the signature fails like a short field (below).
/// - Chunks: length, type, data, CRC; CRCs are read and not checked. IHDR,
///   PLTE (length / 3 entries, a remainder skipped), tRNS, IDAT and IEND are
///   used, every other chunk is skipped, and chunks after IEND are read until
///   the stream ends. PLTE and tRNS count only before the first IDAT.
/// - The image, by colour type and bit depth (kyImage presets): grey of 1 to
///   8 bits -> 2 (LUMINANCE bytes; 1, 2 and 4 bits scaled to 0..255), grey 16
///   -> 3 (LUMINANCE half); RGB 8 -> 0, RGB 16 -> 12 (RGBA half, alpha 1.0);
///   indexed of 1 to 8 bits -> 0, or 1 (RGBA bytes) when a tRNS chunk gave
///   the palette alphas (entries it does not reach keep 255); grey-alpha 8
///   -> 4, 16 -> 5 (LUMINANCE_ALPHA half); RGBA 8 -> 1, 16 -> 12. A 16-bit
///   sample v becomes the half of v / 65535. tRNS on grey and RGB images is
///   ignored. Interlaced (Adam7) images of every type and depth decode to the
///   same pixels as plain ones.
/// - File row r becomes image row height - 1 - r (row 0 is the bottom).
/// - The image is named by the adapter's URL and arrives with reference
///   count 0.
///
/// Failures (the image is never handed out partly decoded):
/// - An interlace method other than 0 and 1: warning "Unknown interlace
///   method in .png file", null.
/// - A colour type other than 0, 2, 3, 4, 6: warning "Unsupported colour
///   type (%d) in .png file (%s)" (type, adapter name), null.
/// - A bit depth the colour type does not have: kyFatalError "Unsupported
///   bit depth (%d) in .png file (%s)" (depth, adapter name).
/// - Width, height or width x height over kyImagePixelLimit: its warning, null.
/// - A palette index or a tRNS entry beyond the palette: kyFatalError
///   "kyArray [] index out of bounds".
/// - A stream that ends inside a chunk (length, type, data or CRC): the
///   adapter's error "Failed to read kySerializeBinary (4) bytes" and a
///   kyFatalError with that text.
/// - Anything else libpng refuses (corrupt or short compressed data, a
///   wrong zlib check sum, data beyond the image, no IHDR, no IEND, chunks
///   out of order, a bad header field) and a stream
///   that ends between chunks before IEND: warning "Internal error in PNG
///   unpack", null.
/// The registry reports the fatal errors as "Error (%s) when loading image %s".
///
/// Writing (saveImage, only when called directly): 8-bit grey, grey-alpha,
/// RGB and RGBA images, and BGR and BGRA images swizzled to RGB(A), as 8-bit
/// PNG rows top first (image row height - 1 first), without interlacing.
/// Other images (other component types, compressed formats, an array
/// shorter than the layout, width or height 0) are refused with the warning
/// "PNG writer takes 8-bit grey, grey-alpha, RGB(A) or BGR(A) images, not
/// '%s'" (the image's name) and false; a null image answers false. True when
/// the whole file was written and the adapter reports no error.
class KYIMAGE_EXPORT kyImageManager_png : public kyImageManager
{
    KY_DECLARE_TYPE()

public:
    kyImageManager_png();
    ~kyImageManager_png() override;

    kyImage* loadImage(kySerializeAdapter* adapter) override;
    bool saveImage(kyImage* image, kySerializeAdapter* adapter) override;
    /// "png"
    kyString getExtensions() override;
    /// 200 for any extension.
    unsigned int getVersion(const kyString& extension) override;
    /// false
    bool canSave() override;
};

#endif
