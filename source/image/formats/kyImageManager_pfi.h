#ifndef KYIMAGEMANAGER_PFI_H
#define KYIMAGEMANAGER_PFI_H

#include "kyImageExport.h"
#include "kyImageManager.h"

/// The image manager of pfi files: extension "pfi", version 1, canSave
/// false, reader only (saveImage is the base's "not yet implemented").
///
/// A pfi file is thirteen big-endian 32-bit fields (52 bytes): magic
/// 0xDB0FDB00, unused, header size, data size (unsigned), width, height,
/// third dimension (unused), pixel type, component layout, packing and
/// three unused fields; then header size - 52 further header bytes (passed
/// over); then the pixel data, exactly the pixel array of the image made:
/// pixel type 1 LUMINANCE (preset 2), 2 LUMINANCE_ALPHA (preset 4), 3 RGB
/// (preset 0), 4 RGBA (preset 1), all unsigned bytes, rows in the image's
/// own order (row 0 at the bottom) and padded to the preset's alignment.
///
/// Reading (loadImage), from the adapter's position:
/// - Not a pfi file (fewer than four bytes, or another magic): the bytes
///   looked at are pushed back (the stream is left as it was), null, no
///   message.
/// - The other twelve fields must be there: a stream that ends among them
///   fails as kySerializeBinary reads fail (the adapter's error "Failed to
///   read kySerializeBinary (4) bytes" and a kyFatalError).
/// - Packing other than 0: warning "Packing not implemented in pfi image
///   '%s'.", and the image is still read.
/// - The image is named by the adapter's URL and has reference count 0.
///
/// Refusals (null), every size checked before pixel data are read or an
/// array is made, in this order:
/// - header size below 52 or beyond the data: warning "Header size out of
///   range in pfi image '%s'.";
/// - pixel type outside 1 to 4: no message;
/// - width or height not positive: warning "Image size out of range in pfi
///   image '%s'."; over kyImagePixelLimit: its warning;
/// - component layout other than 1: warning "Components not implemented in
///   pfi image '%s'.";
/// - data size other than the image's array size: warning "Component
///   mismatch size in pfi image '%s'.";
/// - data size beyond the bytes the stream holds: warning "Pixel data cut
///   short in pfi image '%s'.".
/// Warnings are at level 0x4000 and name the adapter.
class KYIMAGE_EXPORT kyImageManager_pfi : public kyImageManager
{
    KY_DECLARE_TYPE()

public:
    kyImageManager_pfi();
    ~kyImageManager_pfi() override;

    kyImage* loadImage(kySerializeAdapter* adapter) override;
    /// "pfi"
    kyString getExtensions() override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) override;
    /// false
    bool canSave() override;
};

#endif
