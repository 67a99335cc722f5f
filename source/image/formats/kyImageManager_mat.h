#ifndef KYIMAGEMANAGER_MAT_H
#define KYIMAGEMANAGER_MAT_H

#include "kyImageExport.h"
#include "kyImageManager.h"

/// The image manager of level-5 MAT-files (numeric-matrix files): extension
/// "mat", version 1, canSave false, reader only (saveImage is the base's
/// "not yet implemented").
///
/// Reading (loadImage), from the adapter's position:
/// - The 128-byte file header: 116 bytes of text (a stream whose first 32
///   bits are zero is refused), the subsystem data offset, the version and
///   the endian indicator. The indicator read as a little-endian number
///   0x494D (the bytes "MI") marks a big-endian file; every other value a
///   little-endian one. Every later number is read in the file's order.
/// - Then data elements, each a tag (type and size in two 32-bit words, or
///   in the small form size << 16 | type in one word with up to four bytes
///   of data in the next four) and its data. Type 15 holds a zlib stream of
///   one whole element with its own tag, inflated with one kyUnCompress call
///   (at most 100,000,000 bytes). Elements of other types than 14 and 15 are
///   passed over with their padding to the next multiple of 8 bytes.
/// - The first matrix element (type 14, directly or inflated) decides:
///   array flags (class 7, single precision, with no flag bits and a second
///   word of 0), dimensions (exactly three: rows, columns, pages; 3 or 4
///   pages), name (passed over), real part (rows x columns x pages floats,
///   column-major: rows fastest, then columns, then pages). Element (r, c, p)
///   becomes component p of pixel (c, rows - 1 - r): the first matrix row is
///   the top row of the image. 3 pages give an RGB float image (preset 11),
///   4 an RGBA float image (preset 10), columns x rows x 1, without a name,
///   reference count 0. No later element is read.
///
/// Every failure answers null without a message: a first word of zero; a
/// stream without a matrix element; an element whose size is beyond the
/// bytes the stream (or the inflated element) still holds; a compressed
/// element that does not inflate, or inflates to more than 100,000,000
/// bytes; a first matrix that is not as above, whose sub-elements do not
/// fit it, whose real part holds fewer than rows x columns x pages floats,
/// or whose columns, rows or columns x rows are over kyImagePixelLimit.
class KYIMAGE_EXPORT kyImageManager_mat : public kyImageManager
{
    KY_DECLARE_TYPE()

public:
    /// The most bytes one compressed element may inflate to.
    static constexpr unsigned int INFLATE_LIMIT = 100000000;

    kyImageManager_mat();
    ~kyImageManager_mat() override;

    kyImage* loadImage(kySerializeAdapter* adapter) override;
    /// "mat"
    kyString getExtensions() override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) override;
    /// false
    bool canSave() override;
};

#endif
