// Windows 3.x bitmaps: 1, 4 and 8-bit palette images (8-bit also run-length
// encoded), 16, 24 and 32-bit images, bottom-up, with the 40-byte
// information header; read through the records of kyWin3xBitmap.h. Every
// count in the headers is checked against the data before it sizes
// anything. Written whole, as 24 or 32-bit files, by a direct call only.
#include "kyImageManager_bmp.h"

#include "kyImage.h"
#include "kyImagePixelLimit.h"
#include "kyMessage.h"
#include "kyWin3xBitmap.h"

#include <cstring>
#include <vector>

namespace {

const unsigned int kBmpHeadersSize = 14 + kyWin3xBitmapInfoHeader::SIZE;
const kyMessageLevel kBmpDebugLevel = static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);

/// The palette in output order: red, green, blue for each index.
struct BmpColours
{
    unsigned int count = 0;
    unsigned char rgb[256][3] = {};
};

/// Bytes of one stored row of width pixels, padded to 4.
unsigned long long bmpRowBytes(unsigned long long width, unsigned int bits)
{
    return (width * bits + 31) / 32 * 4;
}

/// The cursor of the run-length decoder: runs and literals write from (x,
/// y) to the end of the row and drop what lies beyond it (encoders run
/// over the row's padding), and nothing may be written below the last row.
struct BmpRunCursor
{
    unsigned char* out;
    unsigned long long width;
    unsigned long long height;
    unsigned long long x = 0;
    unsigned long long y = 0;

    /// Writes count pixels, all value or (with source) the source bytes;
    /// false when they would lie past the image.
    bool put(unsigned long long count, unsigned char value, const unsigned char* source)
    {
        if (count == 0)
            return true;
        if (y >= height)
            return false;
        const unsigned long long kept = x < width ? (count < width - x ? count : width - x) : 0;
        if (kept > 0) {
            unsigned char* to = out + y * width + x;
            if (source)
                std::memcpy(to, source, kept);
            else
                std::memset(to, value, kept);
        }
        x += count;
        return true;
    }
};

/// Decodes run-length encoded 8-bit indices into out (width x height,
/// zero-filled); false when a run or literal goes past the image. End of
/// line moves to the start of the next row, a delta right and up; the end
/// of the data ends the bitmap like its escape.
bool bmpDecodeRle8(const unsigned char* in, unsigned long long size, unsigned char* out, unsigned long long width,
                   unsigned long long height)
{
    BmpRunCursor cursor{out, width, height};
    unsigned long long i = 0;
    while (i + 1 < size) {
        const unsigned int count = in[i];
        const unsigned int value = in[i + 1];
        i += 2;
        if (count > 0) {
            if (!cursor.put(count, static_cast<unsigned char>(value), nullptr))
                return false;
            continue;
        }
        switch (value) {
        case 0:
            cursor.x = 0;
            ++cursor.y;
            break;
        case 1:
            return true;
        case 2:
            if (i + 2 > size)
                return true;
            cursor.x += in[i];
            cursor.y += in[i + 1];
            i += 2;
            break;
        default: {
            const unsigned long long taken = size - i < value ? size - i : value;
            if (!cursor.put(taken, 0, in + i))
                return false;
            i += taken;
            if (taken < value)
                return true;
            // Literals end on an even position of the data.
            if (i & 1)
                ++i;
            break;
        }
        }
    }
    return true;
}

/// Reads the palette entries the header asks for, when the data hold them.
bool bmpReadPalette(kySerializeAdapter* adapter, const kyWin3xBitmapInfoHeader& info, BmpColours& colours,
                    unsigned long long& entries)
{
    const unsigned int bits = info.m_bitsPerPixel;
    entries = info.m_coloursUsed;
    if (entries == 0 && (bits == 1 || bits == 4 || bits == 8))
        entries = 1ull << bits;
    if (entries * 4 > 0xFFFFFFFFull || !adapter->hasData(static_cast<unsigned int>(entries * 4)))
        return false;
    // An index reaches at most 256 entries: the rest is passed over.
    const unsigned int kept = entries < 256 ? static_cast<unsigned int>(entries) : 256;
    kyWin3xPalette palette;
    palette.setSize(kept);
    palette.read(adapter);
    adapter->read(nullptr, static_cast<unsigned int>((entries - kept) * 4));
    colours.count = static_cast<unsigned int>(entries);
    for (unsigned int i = 0; i < kept; ++i) {
        colours.rgb[i][0] = palette[i].m_red;
        colours.rgb[i][1] = palette[i].m_green;
        colours.rgb[i][2] = palette[i].m_blue;
    }
    return true;
}

/// Fills the image's rows from the pixel data (rowBytes per stored row).
void bmpConvertRows(kyImage& image, const unsigned char* data, unsigned long long rowBytes, unsigned int bits,
                    const BmpColours& colours)
{
    const unsigned int width = image.getWidth();
    // An image without columns has nothing to convert, however many rows it names.
    const unsigned int height = width ? image.getHeight() : 0;
    const unsigned int outRow = image.getRowSize(width);
    unsigned char* pixels = reinterpret_cast<unsigned char*>(image.getArray().getData());
    for (unsigned int y = 0; y < height; ++y) {
        const unsigned char* in = data + rowBytes * y;
        unsigned char* out = pixels + static_cast<unsigned long long>(outRow) * y;
        switch (bits) {
        case 32:
            for (unsigned int x = 0; x < width; ++x, in += 4, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = in[3];
            }
            break;
        case 24:
            for (unsigned int x = 0; x < width; ++x, in += 3, out += 3) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
            break;
        case 16:
            std::memcpy(out, in, 2ull * width);
            break;
        default: {
            // The first pixel of a byte sits in its most significant bits.
            const unsigned int perByte = 8 / bits;
            const unsigned int mask = (1u << bits) - 1;
            for (unsigned int x = 0; x < width; ++x, out += 3) {
                const unsigned int shift = (perByte - 1 - x % perByte) * bits;
                const unsigned int index = (in[x / perByte] >> shift) & mask;
                if (index >= colours.count)
                    throwFatalTemplateError("kyArray [] index out of bounds");
                std::memcpy(out, colours.rgb[index], 3);
            }
            break;
        }
        }
    }
}

/// One output row of the writer: blue, green, red (and alpha) per pixel.
void bmpWriterRow(kyImage& image, unsigned int y, unsigned int bytesPerPixel, unsigned char* row)
{
    const unsigned int width = image.getWidth();
    const kyImageFormat format = image.getFormat();
    const bool plainBytes = image.getComponentType() == KY_COMPONENT_TYPE_UNSIGNED_BYTE &&
                            ((format == KY_IMAGE_FORMAT_RGB && image.getComponents() == 3) ||
                             (format == KY_IMAGE_FORMAT_BGR && image.getComponents() == 3) ||
                             (format == KY_IMAGE_FORMAT_RGBA && image.getComponents() == 4) ||
                             (format == KY_IMAGE_FORMAT_BGRA && image.getComponents() == 4));
    if (!plainBytes) {
        for (unsigned int x = 0; x < width; ++x, row += bytesPerPixel) {
            const kyRGBA colour = image.getPixel(x, y, 0);
            row[0] = colour.getBlueByte();
            row[1] = colour.getGreenByte();
            row[2] = colour.getRedByte();
            if (bytesPerPixel == 4)
                row[3] = colour.getAlphaByte();
        }
        return;
    }
    const unsigned int components = image.getComponents();
    const bool bgr = format == KY_IMAGE_FORMAT_BGR || format == KY_IMAGE_FORMAT_BGRA;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(image.getArray().getData()) +
                              static_cast<unsigned long long>(image.getRowSize(width)) * y;
    for (unsigned int x = 0; x < width; ++x, in += components, row += bytesPerPixel) {
        row[0] = bgr ? in[0] : in[2];
        row[1] = in[1];
        row[2] = bgr ? in[2] : in[0];
        if (bytesPerPixel == 4)
            row[3] = in[3];
    }
}

} // namespace

KY_DEFINE_TYPE(kyImageManager_bmp, kyImageManager);

kyImageManager_bmp::kyImageManager_bmp() = default;

kyImageManager_bmp::~kyImageManager_bmp() = default;

kyImage* kyImageManager_bmp::loadImage(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    kySerializeBinary<unsigned short> signature(false);
    signature.read(adapter);
    signature.pushBack(adapter);
    if (signature.m_value != kyWin3xBitmapHeader::TYPE_BM)
        return nullptr;
    kyWin3xBitmapHeader header;
    header.read(adapter);
    if (header.m_reserved1 != 0 || header.m_reserved2 != 0)
        return nullptr;
    kyWin3xBitmapInfoHeader info;
    info.read(adapter);
    if (info.m_headerSize != kyWin3xBitmapInfoHeader::SIZE)
        return nullptr;

    const kyString name = adapter->getName();
    const unsigned int width = info.m_width;
    const unsigned int height = info.m_height;
    const unsigned int bits = info.m_bitsPerPixel;
    if ((width | height) & 0x80000000u) {
        kyMessage::message(KY_MESSAGE_WARNING, "Top-down or negative-width bmp file not supported (%s)", name);
        return nullptr;
    }
    BmpColours colours;
    unsigned long long entries = 0;
    if (!bmpReadPalette(adapter, info, colours, entries)) {
        kyMessage::message(KY_MESSAGE_WARNING, "Palette beyond the data in bmp file (%s)", name);
        return nullptr;
    }
    // Pixel data start at the data offset when it lies after the palette.
    const unsigned long long position = kBmpHeadersSize + entries * 4;
    if (header.m_dataOffset > position)
        adapter->read(nullptr, static_cast<unsigned int>(header.m_dataOffset - position));
    kyWin3xData data;
    data.read(adapter);
    const unsigned long long available = data.getBytes().getSize();
    if (available + header.m_dataOffset != header.m_fileSize)
        kyMessage::message(kBmpDebugLevel, "Minor size error in bmp file");

    const bool rle = info.m_compression == kyWin3xBitmapInfoHeader::COMPRESSION_RLE8;
    if ((info.m_compression != kyWin3xBitmapInfoHeader::COMPRESSION_NONE && !rle) || (rle && bits != 8))
        return nullptr;
    kyImageType type;
    switch (bits) {
    case 1:
    case 4:
    case 8:
    case 24:
        type = KY_IMAGE_TYPE_RGB_8;
        break;
    case 16:
        type = KY_IMAGE_TYPE_LUMINANCE_ALPHA_8;
        break;
    case 32:
        type = KY_IMAGE_TYPE_RGBA_8;
        break;
    default:
        kyMessage::message(kBmpDebugLevel, "BitsPerPixel error in bmp file");
        return nullptr;
    }
    if (!kyImagePixelLimit::allows(width, height, name))
        return nullptr;

    // Run-length data become rows of exactly width indices.
    const unsigned char* pixels = data.getBytes().getData();
    unsigned long long rowBytes = bmpRowBytes(width, bits);
    std::vector<unsigned char> decoded;
    if (rle) {
        decoded.assign(static_cast<std::size_t>(width) * height, 0);
        if (!bmpDecodeRle8(pixels, available, decoded.data(), width, height)) {
            kyMessage::message(KY_MESSAGE_WARNING, "Run past the image in bmp file (%s)", name);
            return nullptr;
        }
        pixels = decoded.data();
        rowBytes = width;
    } else if (height > 0 && available < rowBytes * (height - 1) + (static_cast<unsigned long long>(width) * bits + 7) / 8) {
        kyMessage::message(KY_MESSAGE_WARNING, "Pixel data too short in bmp file (%s)", name);
        return nullptr;
    }

    kyImage* image = kyImage::createImage(type, name);
    try {
        image->setSize(width, height, 1);
        image->setAlignment(4);
        // Sized directly: its bytes start at 0 once (createArray would clear
        // them a second time).
        image->getArray().setSize(image->getArraySize(width, height, 1));
        image->setCreatedArray(true);
        bmpConvertRows(*image, pixels, rowBytes, bits, colours);
    } catch (...) {
        delete image;
        throw;
    }
    image->setName(adapter->getURL());
    return image;
}

bool kyImageManager_bmp::saveImage(kyImage* image, kySerializeAdapter* adapter)
{
    if (!image || !adapter)
        return false;
    const unsigned int width = image->getWidth();
    const unsigned int height = image->getHeight();
    const bool alpha = image->hasAlphaComponent() || image->getFormat() == KY_IMAGE_FORMAT_BGRA;
    const unsigned int bytesPerPixel = alpha ? 4 : 3;
    const unsigned long long rowBytes = bmpRowBytes(width, bytesPerPixel * 8);
    const unsigned long long fileSize = kBmpHeadersSize + rowBytes * height;
    if (image->isCompressed() || ((width | height) & 0x80000000u) || fileSize > 0xFFFFFFFFull ||
        image->getArray().getSize() < static_cast<unsigned long long>(image->getRowSize(width)) * height) {
        kyMessage::message(KY_MESSAGE_WARNING, "BMP writer cannot save image '%s'", image->getName());
        return false;
    }

    kyWin3xBitmapHeader header;
    header.m_type = kyWin3xBitmapHeader::TYPE_BM;
    header.m_fileSize = static_cast<unsigned int>(fileSize);
    header.m_dataOffset = kBmpHeadersSize;
    kyWin3xBitmapInfoHeader info;
    info.m_width = width;
    info.m_height = height;
    info.m_planes = static_cast<unsigned short>(1);
    info.m_bitsPerPixel = static_cast<unsigned short>(bytesPerPixel * 8);
    info.m_imageSize = static_cast<unsigned int>(rowBytes * height);
    header.write(adapter);
    info.write(adapter);

    kyWin3xData row;
    row.getBytes().setSize(static_cast<unsigned int>(rowBytes));
    if (rowBytes)
        std::memset(row.getBytes().getData(), 0, static_cast<std::size_t>(rowBytes));
    for (unsigned int y = 0; rowBytes && y < height; ++y) {
        bmpWriterRow(*image, y, bytesPerPixel, row.getBytes().getData());
        row.write(adapter);
    }
    return !adapter->hasError();
}

kyString kyImageManager_bmp::getExtensions()
{
    return kyString("bmp");
}

unsigned int kyImageManager_bmp::getVersion(const kyString&)
{
    return 200;
}

bool kyImageManager_bmp::canSave()
{
    return false;
}
