// SGI image files: one byte per channel, one to four channels, verbatim or
// run-length encoded planes behind a 512-byte big-endian header, read
// directly. The run-length rows are checked against the data and the row
// length before a byte is copied.
#include "kyImageManager_rgb.h"

#include "kyImage.h"
#include "kyImagePixelLimit.h"
#include "kyMessage.h"
#include "kySerializeBinary.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

const unsigned short kSgiMagic = 474;
const unsigned int kSgiHeaderSize = 512;

/// The header fields the reader uses.
struct SgiHeader
{
    unsigned char storage = 0;
    unsigned char bytesPerChannel = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int channels = 0;
};

/// A big-endian 16 or 32-bit field, or 0 when the data no longer hold it.
template <typename T>
T sgiField(kySerializeAdapter* adapter)
{
    if (!adapter->hasData(sizeof(T)))
        return 0;
    kySerializeBinary<T> value;
    value.read(adapter);
    return value.m_value;
}

/// The header after the magic; the two byte fields are required.
SgiHeader sgiReadHeader(kySerializeAdapter* adapter)
{
    SgiHeader header;
    kySerializeBinary<unsigned char> byte;
    byte.read(adapter);
    header.storage = byte.m_value;
    byte.read(adapter);
    header.bytesPerChannel = byte.m_value;
    sgiField<unsigned short>(adapter); // dimension
    header.width = sgiField<unsigned short>(adapter);
    header.height = sgiField<unsigned short>(adapter);
    header.channels = sgiField<unsigned short>(adapter);
    sgiField<unsigned int>(adapter); // minimum
    sgiField<unsigned int>(adapter); // maximum
    adapter->read(nullptr, 4 + 80); // dummy and name
    sgiField<unsigned int>(adapter); // colour map
    adapter->read(nullptr, 404);
    return header;
}

/// Bytes read for the planes: a view of the adapter's direct window when it
/// holds them all, else a copy.
class SgiBytes
{
public:
    /// Takes count bytes from the adapter (the caller made sure it holds them).
    void take(kySerializeAdapter* adapter, unsigned long long count)
    {
        unsigned int shown = 0;
        const unsigned char* window = adapter->peekDirectBytes(shown);
        if (window && shown >= count) {
            m_data = window;
            m_size = count;
            adapter->skipDirectBytes(static_cast<unsigned int>(count));
            return;
        }
        m_copy.reset(new unsigned char[count ? count : 1]);
        m_size = count ? adapter->read(m_copy.get(), static_cast<unsigned int>(count)) : 0;
        m_data = m_copy.get();
    }
    const unsigned char* data() const { return m_data; }
    unsigned long long size() const { return m_size; }

private:
    std::unique_ptr<unsigned char[]> m_copy;
    const unsigned char* m_data = nullptr;
    unsigned long long m_size = 0;
};

/// Decodes one run-length row starting at offset into out (width bytes);
/// false when a run would pass the row or the data.
bool sgiDecodeRow(const unsigned char* data, unsigned long long size, unsigned long long offset, unsigned char* out,
                  unsigned int width)
{
    unsigned long long i = offset;
    unsigned int x = 0;
    for (;;) {
        if (i >= size)
            return false;
        const unsigned int count = data[i++];
        const unsigned int n = count & 0x7F;
        if (n == 0)
            return true;
        if (n > width - x)
            return false;
        if (count & 0x80) {
            if (n > size - i)
                return false;
            std::memcpy(out + x, data + i, n);
            i += n;
        } else {
            if (i >= size)
                return false;
            std::memset(out + x, data[i++], n);
        }
        x += n;
    }
}

/// Reads the tables and the rows after them and decodes the rows into
/// planes (width x height x channels bytes); null when the data break a
/// rule of the header's contract. The planes are made only once the tables
/// have been checked.
std::unique_ptr<unsigned char[]> sgiDecodeRunLength(kySerializeAdapter* adapter, const SgiHeader& header)
{
    std::unique_ptr<unsigned char[]> planes;
    const unsigned int rows = header.height * header.channels;
    if (!adapter->hasData(8 * rows))
        return planes;
    std::vector<unsigned int> starts(rows);
    kySerializeBinary<unsigned int> entry;
    for (unsigned int i = 0; i < rows; ++i) {
        entry.read(adapter);
        starts[i] = entry.m_value;
    }
    adapter->read(nullptr, 4 * rows); // the length table
    // Offsets count from the header's first byte; the rows follow the tables.
    const unsigned long long base = kSgiHeaderSize + 8ull * rows;
    unsigned long long last = 0;
    for (unsigned int start : starts) {
        if (start < base)
            return planes;
        last = start - base > last ? start - base : last;
    }
    // A row takes at most two bytes per sample and its end byte: nothing
    // past the last row's longest form is read.
    const unsigned long long needed = last + 2ull * header.width + 1;
    const unsigned long long held = adapter->length();
    SgiBytes data;
    data.take(adapter, needed < held ? needed : held);
    if (rows > 0 && last >= data.size())
        return planes;
    const std::size_t plane = static_cast<std::size_t>(header.width) * header.height;
    const std::size_t total = plane * header.channels;
    planes.reset(new unsigned char[total > 0 ? total : 1]());
    for (unsigned int c = 0; c < header.channels; ++c)
        for (unsigned int y = 0; y < header.height; ++y) {
            unsigned char* out = planes.get() + c * plane + static_cast<std::size_t>(y) * header.width;
            if (!sgiDecodeRow(data.data(), data.size(), starts[c * header.height + y] - base, out, header.width)) {
                planes.reset();
                return planes;
            }
        }
    return planes;
}

/// Channel c of pixel (x, y) from byte x of row y of plane c, rows of the
/// image rowSize bytes apart; the padding of each row is not written.
template <unsigned int Channels>
void sgiInterleave(const unsigned char* planes, unsigned int width, unsigned int height, unsigned char* out,
                   unsigned int rowSize)
{
    const std::size_t plane = static_cast<std::size_t>(width) * height;
    for (unsigned int y = 0; y < height; ++y) {
        const unsigned char* in = planes + static_cast<std::size_t>(y) * width;
        unsigned char* row = out + static_cast<std::size_t>(y) * rowSize;
        if (Channels == 1) {
            std::memcpy(row, in, width);
            continue;
        }
        for (unsigned int x = 0; x < width; ++x)
            for (unsigned int c = 0; c < Channels; ++c)
                row[x * Channels + c] = in[c * plane + x];
    }
}

/// The interleave of planes of which only the first `available` bytes are
/// there (verbatim data cut short): the samples beyond stay as they are (0).
void sgiInterleavePart(const unsigned char* planes, unsigned long long available, const SgiHeader& header,
                       unsigned char* out, unsigned int rowSize)
{
    const unsigned long long plane = static_cast<unsigned long long>(header.width) * header.height;
    for (unsigned long long i = 0; i < available; ++i) {
        const unsigned int c = static_cast<unsigned int>(i / plane);
        const unsigned long long y = i % plane / header.width;
        const unsigned long long x = i % header.width;
        out[y * rowSize + x * header.channels + c] = planes[i];
    }
}

} // namespace

KY_DEFINE_TYPE(kyImageManager_rgb, kyImageManager);

kyImageManager_rgb::kyImageManager_rgb() = default;

kyImageManager_rgb::~kyImageManager_rgb() = default;

kyImage* kyImageManager_rgb::loadImage(kySerializeAdapter* adapter)
{
    if (!adapter || !adapter->hasData(2))
        return nullptr;
    kySerializeBinary<unsigned short> magic;
    magic.read(adapter);
    if (magic.m_value != kSgiMagic) {
        magic.pushBack(adapter);
        return nullptr;
    }
    const SgiHeader header = sgiReadHeader(adapter);
    const kyString name = adapter->getName();
    if (header.bytesPerChannel == 2) {
        kyMessage::message(KY_MESSAGE_WARNING, "Image format 2 Bytes / Pixel Channel not yet implemented : '%s'", name);
        return nullptr;
    }
    static const kyImageType types[] = {KY_IMAGE_TYPE_LUMINANCE_8, KY_IMAGE_TYPE_LUMINANCE_ALPHA_8, KY_IMAGE_TYPE_RGB_8,
                                        KY_IMAGE_TYPE_RGBA_8};
    if (header.channels == 0)
        return nullptr;
    if (header.channels > 4) {
        kyMessage::message(KY_MESSAGE_WARNING, "RGB Image format not following standard : '%s'", name);
        return nullptr;
    }
    if (!kyImagePixelLimit::allows(header.width, header.height, name))
        return nullptr;

    // One byte per sample: plane c, row y starts at (c x height + y) x width.
    const unsigned long long total = static_cast<unsigned long long>(header.width) * header.height * header.channels;
    SgiBytes verbatim;
    std::unique_ptr<unsigned char[]> decoded;
    const unsigned char* planes;
    unsigned long long available = total;
    if (header.storage == 0) {
        // Data cut short give what is there; the rest of the image stays 0.
        if (total > 0xFFFFFFFFull || !adapter->hasData(static_cast<unsigned int>(total))) {
            const unsigned long long held = adapter->length();
            available = held < total ? held : total;
        }
        verbatim.take(adapter, available);
        available = verbatim.size();
        planes = verbatim.data();
    } else {
        decoded = sgiDecodeRunLength(adapter, header);
        if (!decoded) {
            kyMessage::message(KY_MESSAGE_WARNING, "Run-length data out of range in RGB image : '%s'", name);
            return nullptr;
        }
        planes = decoded.get();
    }

    kyImage* image = kyImage::createImage(types[header.channels - 1], name);
    try {
        image->setWidth(header.width);
        image->setHeight(header.height);
        // With all the data every pixel byte is written, so only the rows'
        // padding is cleared; data cut short leave the rest of a cleared array.
        unsigned char* out = reinterpret_cast<unsigned char*>(
            (available < total ? image->createArray(true) : image->createArrayUninitialised()).getData());
        const unsigned int rowSize = image->getRowSize(header.width);
        if (total == 0) {
            // No rows or no columns: an empty array, nothing to copy.
        } else if (available < total) {
            sgiInterleavePart(planes, available, header, out, rowSize);
        } else {
            switch (header.channels) {
            case 1:
                sgiInterleave<1>(planes, header.width, header.height, out, rowSize);
                break;
            case 2:
                sgiInterleave<2>(planes, header.width, header.height, out, rowSize);
                break;
            case 3:
                sgiInterleave<3>(planes, header.width, header.height, out, rowSize);
                break;
            default:
                sgiInterleave<4>(planes, header.width, header.height, out, rowSize);
                break;
            }
        }
    } catch (...) {
        delete image;
        throw;
    }
    return image;
}

kyString kyImageManager_rgb::getExtensions()
{
    return kyString("rgb:rgba:int:inta");
}

unsigned int kyImageManager_rgb::getVersion(const kyString&)
{
    return 1;
}

bool kyImageManager_rgb::canSave()
{
    return false;
}
