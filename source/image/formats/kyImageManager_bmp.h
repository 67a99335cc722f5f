#ifndef KYIMAGEMANAGER_BMP_H
#define KYIMAGEMANAGER_BMP_H

#include "kyImageExport.h"
#include "kyImageManager.h"

/// The image manager of Windows 3.x bitmaps: extension "bmp", version 200,
/// canSave false (the registry never writes through it). Files are read
/// directly through the records of kyWin3xBitmap.h.
///
/// Reading (loadImage):
/// - Not a bitmap, null without a message (the stream keeps its first two
///   bytes): a signature other than "BM"; then (with the headers read) a
///   reserved word other than 0, an information header size other than 40,
///   a compression other than 0 and 1 (run-length encoded 8-bit indices, only
///   with 8 bits per pixel).
/// - Pixels: 1, 4 and 8 bits per pixel through the palette (colours used
///   entries, 2^bits when 0) to an RGB image (preset 0); 24 bits to RGB; 32
///   bits to RGBA (preset 1) with the file's fourth byte as alpha; 16 bits to
///   a two-byte LUMINANCE_ALPHA image (preset 4) holding the file's bytes
///   unchanged. Rows in file order (a bottom-up file's bottom row is image
///   row 0), every row padded to 4 bytes (row alignment 4).
/// - The pixel data start at the header's data offset when it lies after
///   the palette (a gap is skipped), else right after the palette. When the
///   bytes after that point plus the data offset differ from the file size:
///   "Minor size error in bmp file" (level 0x2800), and loading goes on.
/// - Run-length data: runs and literals (padded to an even position of the
///   data) along the row, the part beyond the row's end dropped (encoders
///   run over the row padding); end of line to the start of the next row;
///   deltas dx right and dy up; end of bitmap. Pixels nothing wrote are
///   index 0, and the end of the data ends the bitmap too.
/// - The image is named by the adapter's URL and arrives with reference count 0.
///
/// Refusals (null): other bits per pixel: "BitsPerPixel error in bmp file"
/// (level 0x2800). With a warning (level 0x4000) naming the adapter: a
/// negative (top-down) height or negative width: "Top-down or negative-width
/// bmp file not supported (%s)"; a palette the data cannot hold: "Palette
/// beyond the data in bmp file (%s)"; rows the data cannot fill (all but
/// the last row's padding): "Pixel data too short in bmp file (%s)"; a run
/// or literal below the last row: "Run past the image in bmp file (%s)";
/// width, height or width x height over kyImagePixelLimit: its warning. A
/// palette index beyond the palette throws kyFatalError "kyArray [] index
/// out of bounds"; a stream shorter than the headers or
/// the palette fails as kySerializeBinary reads fail (the adapter's error
/// "Failed to read kySerializeBinary (%d) bytes" and a kyFatalError). The
/// registry reports the fatal errors as "Error (%s) when loading image %s".
///
/// Writing (saveImage, only when called directly): a whole uncompressed
/// file, bottom row first, rows padded to 4 bytes: 32 bits per pixel (blue,
/// green, red, alpha) for images with an alpha component (BGRA too), else
/// 24; header
/// with the true file size, data offset 54, one plane and the image size.
/// 8-bit RGB(A) and BGR(A) images are copied, every other uncompressed
/// layout goes through getPixel. Compressed images, arrays shorter than the
/// layout and files of 4 GiB or more are refused with the warning "BMP
/// writer cannot save image '%s'" and false; a null image answers false.
/// True when the adapter reports no error after the file.
class KYIMAGE_EXPORT kyImageManager_bmp : public kyImageManager
{
    KY_DECLARE_TYPE()

public:
    kyImageManager_bmp();
    ~kyImageManager_bmp() override;

    kyImage* loadImage(kySerializeAdapter* adapter) override;
    bool saveImage(kyImage* image, kySerializeAdapter* adapter) override;
    /// "bmp"
    kyString getExtensions() override;
    /// 200 for any extension.
    unsigned int getVersion(const kyString& extension) override;
    /// false
    bool canSave() override;
};

#endif
