#ifndef KYIMAGEMANAGER_CMV_H
#define KYIMAGEMANAGER_CMV_H

#include "kyImageExport.h"
#include "kyImageManager.h"

/// The record types of a cmv/ibg frame stream (32 bits, big-endian).
enum kyCMVImageType : int {
    /// 8-bit grey held in 16-bit samples (the second byte is the value).
    KY_CMV_GREY_8_IN_16 = 1,
    KY_CMV_GREY_8 = 4,
    /// An event: a zero-terminated name and an attribute container.
    KY_CMV_EVENT = 5,
    KY_CMV_GREY_16 = 6,
    KY_CMV_GREY_FLOAT = 7,
    /// The user data of the image built so far.
    KY_CMV_USER_DATA = 10,
    KY_CMV_RGBA_8 = 11,
    KY_CMV_RGBA_16 = 12,
    KY_CMV_BGR_8 = 13,
    KY_CMV_RGB_8 = 14,
    KY_CMV_RGB_16 = 15,
    KY_CMV_BGRA_8 = 16,
};

/// The image manager of the system's frame streams: extensions "ibg" and
/// "cmv", version 1, canSave true. A stream is a sequence of big-endian
/// records: record type, size (the bytes that follow), then for a frame the
/// time stamp (64-bit float, seconds since 1970), width, height and the
/// pixels; for an event a zero-terminated name and an attribute container;
/// for user data the image's user data block. A size above 1,000,000,000
/// is taken as the first half of the time stamp of a record written without
/// a size field.
///
/// Reading (loadImage): frames of the ten pixel types become images of the
/// matching preset (1 and 4: preset 2, 6: 19, 7: 20, 11: 1, 12: 22, 13: 24,
/// 14: 0, 15: 21, 16: 25) named with the time stamp as text. The frames are
/// laid side by side, left to right in stream order, into one image as wide
/// as all of them and as high as the highest (the uncovered pixels 0); the
/// URL option "single" (yes/no) keeps the first frame only. Frames of one
/// layout are copied into place once; a stream mixing layouts is combined
/// pair by pair through kyImage::addImage in the layout of the newest frame.
/// Events are attached to the image built so far as kyUserDataAttributeContainer
/// user data under their name (message "Read CMV Image Event %s", 0x2800);
/// a user-data record is read into the image built so far. An unknown record
/// type ends the stream with the message "Unknown image format in
/// 'cmv/ibg'" (0x2800). Frame pixels are read as packed rows into the
/// image's padded rows, unless the size field says the frame was written
/// with its rows padded. A frame whose pixels the data cannot hold, or over
/// kyImagePixelLimit (alone or laid beside the earlier frames), ends the
/// stream with a warning (0x4000) naming the adapter: "Frame data out of
/// range in cmv image '%s'" (or the limit's own). The result is the image
/// built so far, null without a frame.
///
/// Writing (saveImage): one frame record in packed rows (size = packed
/// bytes + 16) and, when the image has user data, one user-data record. The
/// record type follows the component type and format (unsigned byte RGB 14,
/// RGBA 11, LUMINANCE 4; unsigned short RGB 15, RGBA 12, LUMINANCE 6; float
/// LUMINANCE 7); other layouts (BGR and BGRA among them), an array shorter
/// than the layout or a frame of 1,000,000,000 bytes or more are refused
/// with false and nothing written. The time stamp is the number a file name
/// such as "12.5.cmv" gives, else the current time.
class KYIMAGE_EXPORT kyImageManager_cmv : public kyImageManager
{
    KY_DECLARE_TYPE()

public:
    kyImageManager_cmv();
    ~kyImageManager_cmv() override;

    kyImage* loadImage(kySerializeAdapter* adapter) override;
    bool saveImage(kyImage* image, kySerializeAdapter* adapter) override;
    /// "ibg:cmv"
    kyString getExtensions() override;
    /// 1 for any extension.
    unsigned int getVersion(const kyString& extension) override;
    /// true
    bool canSave() override;
};

#endif
