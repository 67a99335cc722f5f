#ifndef KYIMAGEMANAGER_RGB_H
#define KYIMAGEMANAGER_RGB_H

#include "kyImageExport.h"
#include "kyImageManager.h"

/// The image manager of SGI image files: extensions "rgb", "rgba", "int"
/// and "inta", version 1, canSave false, reader only (saveImage is the
/// base's "not yet implemented").
///
/// Reading (loadImage), from the adapter's position:
/// - Header (512 bytes, big-endian): magic 474, storage (0 verbatim, any
///   other value run-length encoded), bytes per channel, dimension, x size,
///   y size, z size (channels), minimum, maximum, 84 bytes of dummy and
///   name, colour map, 404 bytes of dummy. The storage and bytes-per-channel
///   bytes must be there (a missing one is the kySerializeBinary read
///   failure: the adapter's error "Failed to read kySerializeBinary (1)
///   bytes" and a kyFatalError); a later 16 or 32-bit field the data no
///   longer hold counts as 0.
/// - Not an SGI file: fewer than two bytes, or a magic other than 474. The
///   bytes looked at are pushed back (the stream is left as it was) and the
///   answer is null without a message.
/// - The image, by z size: 1 LUMINANCE (preset 2), 2 LUMINANCE_ALPHA (preset
///   4, the second plane is alpha), 3 RGB (preset 0), 4 RGBA (preset 1), all
///   unsigned bytes; width x size, height y size, rows with the preset's
///   alignment (their padding stays 0). File row 0 is the bottom row, as
///   image row 0. Named with the adapter's name; reference count 0.
/// - Pixel data are planar (plane c holds y size rows of x size bytes) and
///   interleaved into the image in one pass. Verbatim data cut short leave
///   the missing samples 0. Run-length data: after the header a start table
///   and a length table (y size x z size big-endian 32-bit entries each,
///   index c x y size + y; the lengths are not used), then the rows; a start
///   entry is the absolute offset of its row from the header's first byte.
///   A row is a list of runs: a count byte (its low 7 bits n; 0 ends the
///   row) followed by n literal bytes (high bit set) or one byte repeated n
///   times (high bit clear). Samples a row leaves out stay 0.
/// - Bytes per channel other than 1 and 2 are read as 1.
///
/// Refusals (null):
/// - two bytes per channel: warning "Image format 2 Bytes / Pixel Channel
///   not yet implemented : '%s'";
/// - z size 0: no message; z size above 4: warning "RGB Image format not
///   following standard : '%s'";
/// - width, height or width x height over kyImagePixelLimit: its warning;
/// - run-length data whose tables the stream does not hold, a start entry
///   before the end of the tables or beyond the data, or a row whose runs
///   would pass the end of the row (x size samples) or of the data: warning
///   "Run-length data out of range in RGB image : '%s'".
/// Warnings are at level 0x4000 and name the adapter.
class KYIMAGE_EXPORT kyImageManager_rgb : public kyImageManager
{
    KY_DECLARE_TYPE()

public:
    kyImageManager_rgb();
    ~kyImageManager_rgb() override;

    kyImage* loadImage(kySerializeAdapter* adapter) override;
    /// "rgb:rgba:int:inta"
    kyString getExtensions() override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) override;
    /// false
    bool canSave() override;
};

#endif
