// cmv/ibg frame streams (see kyImageManager_cmv.h). Every count a record
// carries is checked against the bytes left before an array is made.
#include "kyImageManager_cmv.h"

#include "kyImage.h"
#include "kyImagePixelLimit.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeBinary.h"
#include "kySerializeString.h"
#include "kyStringParser.h"
#include "kyTime.h"
#include "kyUserDataAttributeContainer.h"

#include <cstring>
#include <vector>

namespace {

// Debug level with the internal flag, the value kyImageLibrary.cpp uses for its registration
// lines.
const kyMessageLevel kCmvMessageLevel = 0x2800;
/// A size field above this is the first half of a time stamp.
const unsigned int kCmvLargestSize = 1000000000u;
/// The bytes of a frame record after the size field besides its pixels.
const unsigned int kCmvFrameHead = 16;

// Ties a record number of the stream to the image preset it becomes. The two byte counts differ
// where pixels shrink on reading: KY_CMV_GREY_8_IN_16 takes 2 bytes from the stream and fills 1 in
// the image.
struct CmvFrameType
{
    int record;
    kyImageType preset;
    /// Bytes per pixel in the stream and in the image.
    unsigned int streamBytes;
    unsigned int imageBytes;
};

// Serves both directions: loadImage looks up the record number it read, saveImage the one
// cmvRecordFor chose. Two records may share a preset, as the first two do, so a preset alone does
// not identify a record.
const CmvFrameType kCmvFrameTypes[] = {
    {KY_CMV_GREY_8_IN_16, KY_IMAGE_TYPE_LUMINANCE_8, 2, 1}, {KY_CMV_GREY_8, KY_IMAGE_TYPE_LUMINANCE_8, 1, 1},
    {KY_CMV_GREY_16, KY_IMAGE_TYPE_LUMINANCE_16, 2, 2},     {KY_CMV_GREY_FLOAT, KY_IMAGE_TYPE_LUMINANCE_32F, 4, 4},
    {KY_CMV_RGBA_8, KY_IMAGE_TYPE_RGBA_8, 4, 4},             {KY_CMV_RGBA_16, KY_IMAGE_TYPE_RGBA_16, 8, 8},
    {KY_CMV_BGR_8, KY_IMAGE_TYPE_BGR_8, 3, 3},               {KY_CMV_RGB_8, KY_IMAGE_TYPE_RGB_8, 3, 3},
    {KY_CMV_RGB_16, KY_IMAGE_TYPE_RGB_16, 6, 6},             {KY_CMV_BGRA_8, KY_IMAGE_TYPE_BGRA_8, 4, 4},
};

// Null means the number has no row in the table: loadImage then stops reading, and saveImage
// refuses the image.
const CmvFrameType* cmvFrameType(int record)
{
    for (const CmvFrameType& type : kCmvFrameTypes)
        if (type.record == record)
            return &type;
    return nullptr;
}

/// The record type the writer uses for an image's layout; 0 for none.
int cmvRecordFor(const kyImage& image)
{
    // The stored layout decides, not the preset. BGR and BGRA have no branch here, so such images
    // end at 0 and saveImage returns false for them, although the table lets loadImage read both.
    const kyComponentType type = image.getComponentType();
    const kyImageFormat format = image.getFormat();
    if (type == KY_COMPONENT_TYPE_UNSIGNED_BYTE) {
        if (format == KY_IMAGE_FORMAT_RGB)
            return KY_CMV_RGB_8;
        if (format == KY_IMAGE_FORMAT_RGBA)
            return KY_CMV_RGBA_8;
        if (format == KY_IMAGE_FORMAT_LUMINANCE)
            return KY_CMV_GREY_8;
    } else if (type == KY_COMPONENT_TYPE_UNSIGNED_SHORT) {
        if (format == KY_IMAGE_FORMAT_RGB)
            return KY_CMV_RGB_16;
        if (format == KY_IMAGE_FORMAT_RGBA)
            return KY_CMV_RGBA_16;
        if (format == KY_IMAGE_FORMAT_LUMINANCE)
            return KY_CMV_GREY_16;
    } else if (type == KY_COMPONENT_TYPE_FLOAT && format == KY_IMAGE_FORMAT_LUMINANCE) {
        return KY_CMV_GREY_FLOAT;
    }
    return 0;
}

/// The time stamp a name such as "12.5.cmv" (or ".ibg") gives; false when
/// the bare file name is no number followed by the extension.
bool cmvStampFromName(const kyString& name, double& stamp)
{
    // The directory part is cut first, so "frames/12.5.cmv" is matched as "12.5.cmv" and gives
    // 12.5.
    const char* text = name.getString();
    const char* slash = std::strrchr(text, '/');
    const kyString bare(slash ? slash + 1 : text);
    for (const char* format : {"%n%\"[.]?\"cmv", "%n%\"[.]?\"ibg"}) {
        unsigned char matched = 0;
        kyArray<kyString> parts = parse(kyString(format), bare, &matched, '.');
        if (matched && parts.getSize() >= 1) {
            stamp = parts[0].real('.');
            return true;
        }
    }
    return false;
}

// Leaves value untouched when fewer than sizeof(T) bytes remain. loadImage keeps its variables
// across records, so a field cut off at the end of the data retains what the previous record set,
// or the initial 0. The flag true matches the one saveImage writes with; change both together.
template <class T>
void cmvReadIfThere(kySerializeAdapter* adapter, T& value)
{
    if (!adapter->hasData(sizeof(T)))
        return;
    kySerializeBinary<T> field(true);
    field.read(adapter);
    value = field.m_value;
}

/// The stream's frames: the first (or, with "single", the only) kept, later
/// ones gathered and laid side by side once at the end.
class CmvFrames
{
public:
    bool empty() const { return m_frames.empty(); }
    /// The image events and user data go to: the newest frame, which the
    /// combined image is made from.
    kyImage* current() const { return m_frames.empty() ? nullptr : m_frames.back().get(); }

    /// False when the frame would make the combined image too large.
    bool add(kyImage* frame, const kyString& name)
    {
        // Added in 64 bits so that a sum past 32 bits is noticed: 4000000000 + 500000000 gives
        // 4500000000, over 4294967295, instead of wrapping to a small width. The limit is tested
        // on the combined size, and the members change only after both tests pass, so a refused
        // frame leaves the totals intact.
        const unsigned long long width = static_cast<unsigned long long>(m_width) + frame->getWidth();
        const unsigned int height = frame->getHeight() > m_height ? frame->getHeight() : m_height;
        if (width > 0xFFFFFFFFull || !kyImagePixelLimit::allows(static_cast<unsigned int>(width), height, name))
            return false;
        m_width = static_cast<unsigned int>(width);
        m_height = height;
        m_frames.emplace_back(frame);
        return true;
    }

    /// The combined image (reference count 0), the frames released.
    kyImage* take()
    {
        if (m_frames.empty())
            return nullptr;
        // A lone frame is handed out itself, without a copy.
        kyImage* result = m_frames.size() == 1 ? m_frames.front().get() : combined();
        // Without this extra reference, clear() would release the last one on a lone frame and
        // delete it. unrefNoDelete then brings the count back to 0 without deleting, which leaves
        // ownership to the caller.
        if (result)
            result->ref();
        m_frames.clear();
        if (result)
            result->unrefNoDelete();
        return result;
    }

private:
    // Decides whether rows can be copied as raw bytes. Two frames that both report
    // KY_IMAGE_TYPE_CUSTOM do not count as alike, so they go through pairwise.
    bool oneLayout() const
    {
        for (const kyRefPointer<kyImage>& frame : m_frames)
            if (frame->getImageType() != m_frames.front()->getImageType() ||
                frame->getImageType() == KY_IMAGE_TYPE_CUSTOM)
                return false;
        return true;
    }

    // Frames of 100 x 50 and 60 x 80 give a result of 160 x 80. The first lands at x = 0, the
    // second at x = 100, which is byte 300 of each row with 3-byte pixels; rows 50 to 79 under the
    // first frame stay zero.
    kyImage* combined()
    {
        if (!oneLayout())
            return pairwise();
        // A copy of the newest frame (its name and user data) in the size of
        // all of them, zero-filled, every frame's rows copied into place.
        kyImage* last = m_frames.back().get();
        kyImage* result = static_cast<kyImage*>(last->clone());
        result->setSize(m_width, m_height, 1);
        result->createArray(true);
        const unsigned int resultRow = result->getRowSize(m_width);
        const unsigned int pixelBytes = cmvFrameBytes(*result);
        unsigned char* target = reinterpret_cast<unsigned char*>(result->getArray().getData());
        unsigned long long x = 0;
        for (const kyRefPointer<kyImage>& frame : m_frames) {
            const unsigned int width = frame->getWidth();
            if (width == 0 || frame->getHeight() == 0)
                continue;
            const unsigned int row = frame->getRowSize(width);
            const unsigned char* source = reinterpret_cast<const unsigned char*>(frame->getArray().getData());
            // Copied row by row because the row sizes of frame and result may differ. Only the
            // pixel bytes are taken, so a frame's padding cannot spill into its right-hand
            // neighbour.
            for (unsigned int y = 0; y < frame->getHeight(); ++y)
                std::memcpy(target + static_cast<unsigned long long>(y) * resultRow + x * pixelBytes,
                            source + static_cast<unsigned long long>(y) * row,
                            static_cast<unsigned long long>(width) * pixelBytes);
            x += width;
        }
        return result;
    }

    /// Frames of several layouts: each new frame's copy receives the image
    /// built so far at (0, 0) and the frame to its right.
    kyImage* pairwise()
    {
        // Each step clones the next frame, so the final image descends from the newest one and
        // carries its name and user data, as in combined. With 100 columns built so far the offset
        // is -100, which puts column 0 of the new frame at column 100.
        kyRefPointer<kyImage> built(m_frames.front().get());
        for (std::size_t i = 1; i < m_frames.size(); ++i) {
            kyImage* frame = m_frames[i].get();
            kyRefPointer<kyImage> copy(static_cast<kyImage*>(frame->clone()));
            copy->addImage(built.get(), frame, 0, 0, -static_cast<int>(built->getWidth()), 0);
            built = copy;
        }
        // The local pointer may hold the sole reference, so the image is referenced before that
        // pointer is cleared and then returned with count 0, as combined returns its own.
        kyImage* result = built.get();
        result->ref();
        built = nullptr;
        result->unrefNoDelete();
        return result;
    }

    // Adding 0.5 turns the truncating cast into rounding, so a product of 3 components and 1 byte
    // that came out just below 3 would still give 3.
    static unsigned int cmvFrameBytes(const kyImage& image)
    {
        return static_cast<unsigned int>(image.getComponents() * image.getBytesPerComponent() + 0.5f);
    }

    // Holds a reference to each frame until take() clears the list.
    std::vector<kyRefPointer<kyImage>> m_frames;
    // Sum of the widths and largest height of the frames added so far, which is the size of the
    // combined image.
    unsigned int m_width = 0;
    unsigned int m_height = 0;
};

/// Reads one frame's pixels; null (with the warning) when the data cannot
/// hold them or the size is over the pixel limit.
kyImage* cmvReadFrame(kySerializeAdapter* adapter, const CmvFrameType& type, unsigned int size, double stamp,
                      unsigned int width, unsigned int height)
{
    const kyString name = adapter->getName();
    if (!kyImagePixelLimit::allows(width, height, name))
        return nullptr;
    // Size of the pixels without row padding, compared with the bytes left before any image is
    // created. A 640 x 480 KY_CMV_GREY_8_IN_16 frame needs 640 * 2 * 480 = 614400 bytes.
    const unsigned long long packedRow = static_cast<unsigned long long>(width) * type.streamBytes;
    const unsigned long long packed = packedRow * height;
    if (packed > adapter->length()) {
        kyMessage::message(KY_MESSAGE_WARNING, "Frame data out of range in cmv image '%s'", name);
        return nullptr;
    }
    // The image is named by its time stamp; the adapter's name serves the warnings.
    kyImage* image = kyImage::createImage(type.preset, kyString(stamp, kyString()));
    try {
        image->setSize(width, height, 1);
        // The size field tells padded rows from packed ones. For 5 x 2 BGR pixels with rows
        // aligned to 4, packedRow is 15 and row is 16: a size of 2 * 16 + 16 = 48 means padded
        // rows, read in one block, while 46 means packed rows, read one at a time. The padded
        // block is longer than the packed size checked above, hence its own length test.
        const unsigned int row = image->getRowSize(width);
        unsigned char* pixels = reinterpret_cast<unsigned char*>(image->createArray(true).getData());
        // The second byte of each pair becomes the pixel and the first is dropped. The target is
        // computed from i because image rows may be padded: with width 5, i = 7 lands in row 1,
        // column 2.
        if (type.record == KY_CMV_GREY_8_IN_16) {
            unsigned char pair[2];
            for (unsigned long long i = 0; i < static_cast<unsigned long long>(width) * height; ++i) {
                adapter->read(pair, 2);
                pixels[(i / width) * row + i % width] = pair[1];
            }
        } else if (packedRow != row && size == static_cast<unsigned long long>(row) * height + kCmvFrameHead &&
                   static_cast<unsigned long long>(row) * height <= adapter->length()) {
            // Written with its rows padded, as the image holds them; the
            // padding itself is no pixel data and stays 0.
            adapter->read(pixels, row * height);
            for (unsigned int y = 0; y < height; ++y)
                std::memset(pixels + static_cast<unsigned long long>(y) * row + packedRow, 0,
                            static_cast<std::size_t>(row - packedRow));
        } else {
            for (unsigned int y = 0; y < height; ++y)
                adapter->read(pixels + static_cast<unsigned long long>(y) * row, static_cast<unsigned int>(packedRow));
        }
    } catch (...) {
        // No reference pointer holds the image yet, so a failing read must delete it here.
        delete image;
        throw;
    }
    return image;
}

} // namespace

KY_DEFINE_TYPE(kyImageManager_cmv, kyImageManager);

kyImageManager_cmv::kyImageManager_cmv() = default;

kyImageManager_cmv::~kyImageManager_cmv() = default;

// Reads records until fewer than 9 bytes remain, a record number is unknown, or a frame is
// refused. Stopping early does not discard earlier frames: they are still combined and returned.
// Null comes back when no frame was kept.
kyImage* kyImageManager_cmv::loadImage(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    const bool single =
        kySerializeAdapter::getURLAttributeValue(kyString("single"), adapter->getAttributes(), kyString("no")).yesNo();
    CmvFrames frames;
    int record = 0;
    unsigned int size = 0;
    double stamp = 0.0;
    unsigned int width = 0;
    unsigned int height = 0;
    bool ended = false;
    // Nine bytes are the 4-byte record number, the 4-byte size and at least one byte of content.
    while (!ended && adapter->hasData(9)) {
        cmvReadIfThere(adapter, record);
        if (adapter->hasData(4)) {
            kySerializeBinary<unsigned int> field(true);
            field.read(adapter);
            size = field.m_value;
            // Some streams carry no size, and the four bytes just read then belong to the time
            // stamp. If they read as 0x40290000, the high half of the double 12.5, the value is
            // 1076428800, over the limit, and they go back to the stream so that the stamp is read
            // whole.
            if (size > kCmvLargestSize)
                field.pushBack(adapter);
        }
        // Event and user data records have no stamp, width or height; their content follows the
        // size directly.
        if (record != KY_CMV_EVENT && record != KY_CMV_USER_DATA) {
            cmvReadIfThere(adapter, stamp);
            cmvReadIfThere(adapter, width);
            cmvReadIfThere(adapter, height);
        }
        if (record == KY_CMV_EVENT) {
            kyString event;
            if (adapter->hasData(1)) {
                kySerializeString text;
                text.read(adapter);
                event = static_cast<const kyString&>(text);
            }
            kyMessage::message(kCmvMessageLevel, "Read CMV Image Event %s", event);
            kyRefPointer<kyUserDataAttributeContainer> attributes(new kyUserDataAttributeContainer);
            attributes->read(adapter);
            // The event was read in full even when no frame exists to take it, so the stream
            // stands at the next record either way.
            if (kyImage* image = frames.current())
                image->addUserData(event, attributes.get());
            continue;
        }
        if (record == KY_CMV_USER_DATA) {
            // The qualified call runs the kyObject part of reading alone, the counterpart of
            // kyObject::write in saveImage, and leaves the pixels as they are.
            if (kyImage* image = frames.current())
                image->kyObject::read(adapter);
            continue;
        }
        const CmvFrameType* type = cmvFrameType(record);
        if (!type) {
            kyMessage::message(kCmvMessageLevel, "Unknown image format in 'cmv/ibg'");
            break;
        }
        // The pointer owns the frame from here on; one that is not added to frames is deleted when
        // it goes out of scope.
        kyRefPointer<kyImage> frame(cmvReadFrame(adapter, *type, size, stamp, width, height));
        if (!frame.valid())
            break;
        // With "single", later frames are still read, which moves the stream past their pixels.
        // Events and user data behind them then go to the one frame kept.
        if (single && !frames.empty())
            continue;
        if (!frames.add(frame.get(), adapter->getName()))
            ended = true;
    }
    return frames.take();
}

// The refusals come before the first write, so a refused image leaves nothing in the stream.
bool kyImageManager_cmv::saveImage(kyImage* image, kySerializeAdapter* adapter)
{
    if (!image || !adapter)
        return false;
    const int record = cmvRecordFor(*image);
    const CmvFrameType* type = cmvFrameType(record);
    if (!type)
        return false;
    const unsigned int width = image->getWidth();
    const unsigned int height = image->getHeight();
    const unsigned int row = image->getRowSize(width);
    const unsigned long long packedRow = static_cast<unsigned long long>(width) * type->streamBytes;
    const unsigned long long packed = packedRow * height;
    // A larger size field would be taken for half a time stamp by loadImage. The array is measured
    // with padded rows, since the loop below steps through it by row.
    if (packed + kCmvFrameHead > kCmvLargestSize ||
        image->getArray().getSize() < static_cast<unsigned long long>(row) * height)
        return false;
    double stamp = 0.0;
    if (!cmvStampFromName(adapter->getName(), stamp))
        stamp = kyTime::systemSeconds();

    // The order must match loadImage: record, size, stamp, width, height, pixels. The size counts
    // neither itself nor the record number: 640 x 480 RGB gives 921600 + 16 = 921616, the 16 being
    // stamp (8), width (4) and height (4).
    kySerializeBinary<int>(record, true).write(adapter);
    kySerializeBinary<unsigned int>(static_cast<unsigned int>(packed + kCmvFrameHead), true).write(adapter);
    kySerializeBinary<double>(stamp, true).write(adapter);
    kySerializeBinary<unsigned int>(width, true).write(adapter);
    kySerializeBinary<unsigned int>(height, true).write(adapter);
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(image->getArray().getData());
    // Row padding is left out, in agreement with the size written above.
    for (unsigned int y = 0; y < height; ++y)
        adapter->write(pixels + static_cast<unsigned long long>(y) * row, static_cast<unsigned int>(packedRow));
    // Placed after the frame because loadImage gives user data to the newest frame it holds.
    if (image->getUserDataDictionary()) {
        kySerializeBinary<int>(KY_CMV_USER_DATA, true).write(adapter);
        kySerializeBinary<unsigned int>(image->kyObject::getDataSize(adapter), true).write(adapter);
        image->kyObject::write(adapter);
    }
    return true;
}

// Two extensions separated by a colon.
kyString kyImageManager_cmv::getExtensions()
{
    return kyString("ibg:cmv");
}

unsigned int kyImageManager_cmv::getVersion(const kyString&)
{
    return 1;
}

bool kyImageManager_cmv::canSave()
{
    return true;
}
