// DirectDraw Surface files: DXT1, DXT3 and DXT5 blocks and the 16, 24 and
// 32-bit RGB layouts, with their mipmap chain as sub-images; read through the
// records of ddsHeader.h. Blocks are copied, never decoded. Every level's
// size is worked out in 64 bits and checked against the stream before an
// array is made; the chain stops at 1 x 1 and at the first level the stream
// does not hold. Cube maps and volume textures give their first surface.
#include "kyImageManager_dds.h"

#include "ddsHeader.h"
#include "kyImage.h"
#include "kyImagePixelLimit.h"
#include "kyMessage.h"
#include "implementation/kyTextureLevels.h"

#include <cstring>

namespace {

/// The image layout a pixel format gives, and how its levels are stored.
struct DdsLayout
{
    kyImageType preset;
    /// Set over the preset when not NONE (the RGB layouts).
    kyImageFormat format;
    kyComponentType componentType;
    unsigned char components;
    float bytesPerComponent;
    /// Bytes of a 4 x 4 block; 0 for the uncompressed layouts.
    unsigned int blockBytes;
    /// Bytes of a pixel in the file (uncompressed layouts).
    unsigned int pixelBytes;
};

enum DdsChoice { DDS_LAYOUT, DDS_UNKNOWN_FOURCC, DDS_UNKNOWN_RGB_LAYOUT, DDS_UNKNOWN_RGB_BIT_COUNT, DDS_NO_LAYOUT };

/// One uncompressed layout: bit count and the four masks.
struct DdsRgbLayout
{
    unsigned int bits;
    unsigned int red, green, blue, alpha;
    DdsLayout layout;
};

const DdsRgbLayout kDdsRgbLayouts[] = {
    {24, 0xFF0000, 0xFF00, 0xFF, 0,
     {KY_IMAGE_TYPE_RGB_8, KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_NONE, 0, 0.0f, 0, 3}},
    {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000,
     {KY_IMAGE_TYPE_RGBA_8, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_NONE, 0, 0.0f, 0, 4}},
    {16, 0x0F00, 0xF0, 0x0F, 0xF000,
     {KY_IMAGE_TYPE_RGBA_8, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV, 4, 0.5f, 0, 2}},
    {16, 0x7C00, 0x3E0, 0x1F, 0x8000,
     {KY_IMAGE_TYPE_RGBA_8, KY_IMAGE_FORMAT_BGRA, KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV, 4, 0.5f, 0, 2}},
    {16, 0xF800, 0x7E0, 0x1F, 0,
     {KY_IMAGE_TYPE_RGB_8, KY_IMAGE_FORMAT_BGR, KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV, 3, 0.6666667f, 0, 2}},
};

/// The layout of the pixel format; the FourCC flag is tested first.
DdsChoice ddsChooseLayout(const ddsPixelFormat& pixelFormat, DdsLayout& layout)
{
    const unsigned int flags = pixelFormat.m_flags;
    if (flags & ddsPixelFormat::FLAG_FOURCC) {
        layout = {KY_IMAGE_TYPE_RGB_DXT1, KY_IMAGE_FORMAT_NONE, KY_COMPONENT_TYPE_NONE, 0, 0.0f, 8, 0};
        switch (pixelFormat.m_fourCC) {
        case ddsPixelFormat::FOURCC_DXT1:
            if (flags & ddsPixelFormat::FLAG_ALPHA_PIXELS)
                layout.preset = KY_IMAGE_TYPE_RGBA_DXT1;
            return DDS_LAYOUT;
        case ddsPixelFormat::FOURCC_DXT3:
            layout.preset = KY_IMAGE_TYPE_RGBA_DXT3;
            layout.blockBytes = 16;
            return DDS_LAYOUT;
        case ddsPixelFormat::FOURCC_DXT5:
            layout.preset = KY_IMAGE_TYPE_RGBA_DXT5;
            layout.blockBytes = 16;
            return DDS_LAYOUT;
        default:
            return DDS_UNKNOWN_FOURCC;
        }
    }
    if (!(flags & ddsPixelFormat::FLAG_RGB))
        return DDS_NO_LAYOUT;
    const unsigned int bits = pixelFormat.m_rgbBitCount;
    if (bits != 16 && bits != 24 && bits != 32)
        return DDS_UNKNOWN_RGB_BIT_COUNT;
    for (const DdsRgbLayout& rgb : kDdsRgbLayouts) {
        if (rgb.bits == bits && rgb.red == pixelFormat.m_redMask && rgb.green == pixelFormat.m_greenMask &&
            rgb.blue == pixelFormat.m_blueMask && rgb.alpha == pixelFormat.m_alphaMask) {
            layout = rgb.layout;
            return DDS_LAYOUT;
        }
    }
    return DDS_UNKNOWN_RGB_LAYOUT;
}

/// A new empty image of the layout.
kyImage* ddsCreateImage(const DdsLayout& layout)
{
    kyImage* image = kyImage::createImage(layout.preset);
    if (layout.format != KY_IMAGE_FORMAT_NONE)
        image->setFormat(layout.format);
    if (layout.componentType != KY_COMPONENT_TYPE_NONE) {
        image->setComponentType(layout.componentType);
        image->setComponents(layout.components);
        image->setBytesPerComponent(layout.bytesPerComponent);
        image->setAlignment(1);
        image->setLSBFirst(true);
    }
    return image;
}

/// Reads a level of width x height into image: blocks in one read, or packed
/// file rows placed at the image's row size. False, nothing read, when the
/// stream does not hold the level.
bool ddsReadLevel(kySerializeAdapter* adapter, kyImage& image, const DdsLayout& layout, unsigned int width,
                  unsigned int height)
{
    image.setSize(width, height, 1);
    if (layout.blockBytes)
        return kyTextureLevels::readBytes(adapter, image, kyTextureLevels::blockBytes(width, height, layout.blockBytes));
    const unsigned long long fileRow = static_cast<unsigned long long>(width) * layout.pixelBytes;
    if (!kyTextureLevels::holds(adapter, fileRow * height))
        return false;
    const unsigned int rowSize = image.getRowSize(width);
    if (rowSize == fileRow)
        return kyTextureLevels::readBytes(adapter, image, fileRow * height);
    // Padded image rows: each row's pixels are read over, its padding is set to 0.
    unsigned char* pixels = reinterpret_cast<unsigned char*>(image.createArrayUninitialised().getData());
    for (unsigned int y = 0; y < height; ++y)
        adapter->read(pixels + static_cast<unsigned long long>(rowSize) * y, static_cast<unsigned int>(fileRow));
    return true;
}

void ddsFlip(kyImage& image, unsigned long long flags)
{
    if (flags & KY_IMAGE_LOAD_FLIP_LEVELS)
        image.flipVertical();
}

/// Reads the top level into image, scans a DXT1 image for transparent
/// texels, and appends the mipmap levels the stream holds. False when the
/// stream does not hold the top level.
bool ddsReadLevels(kySerializeAdapter* adapter, kyImage& image, DdsLayout layout, const ddsHeader& header,
                   unsigned long long flags)
{
    unsigned int width = header.m_width;
    unsigned int height = header.m_height;
    if (!ddsReadLevel(adapter, image, layout, width, height))
        return false;
    // The scan reads the blocks as stored: before any flip, which may decode them.
    if (layout.preset == KY_IMAGE_TYPE_RGB_DXT1 && width >= 4 && !(flags & KY_IMAGE_LOAD_DXT1_OPAQUE) &&
        kyImageManager_dds::hasTransparentDxt1Texel(image)) {
        layout.preset = KY_IMAGE_TYPE_RGBA_DXT1;
        image.setComponents(4);
        image.setFormat(KY_IMAGE_FORMAT_RGBA_S3TC_DXT1);
        image.setCreatedArray(true);
    }
    ddsFlip(image, flags);

    unsigned int levels = header.m_mipMapCount;
    const unsigned int chain = kyTextureLevels::chainLength(width, height, 1);
    if (levels > chain)
        levels = chain;
    if (flags & KY_IMAGE_LOAD_TOP_LEVEL_ONLY)
        levels = 1;
    for (unsigned int level = 1; level < levels; ++level) {
        width = kyTextureLevels::halve(width);
        height = kyTextureLevels::halve(height);
        kyRefPointer<kyImage> sub(ddsCreateImage(layout));
        // A level the stream does not hold ends the chain.
        if (!ddsReadLevel(adapter, *sub, layout, width, height))
            break;
        ddsFlip(*sub, flags);
        image.addSubImage(sub.get(), -1);
    }
    return true;
}

} // namespace

KY_DEFINE_TYPE(kyImageManager_dds, kyImageManager);

kyImageManager_dds::kyImageManager_dds() = default;

kyImageManager_dds::~kyImageManager_dds() = default;

kyImage* kyImageManager_dds::loadImage(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    const kyString name = adapter->getName();
    kySerializeBinary<unsigned int> magic(false);
    magic.read(adapter);
    if (magic.m_value != ddsHeader::MAGIC) {
        kyMessage::message(KY_MESSAGE_WARNING, "Wrong magic header in '%s'", name);
        return nullptr;
    }
    ddsHeader header;
    header.read(adapter);

    DdsLayout layout;
    switch (ddsChooseLayout(header.m_pixelFormat, layout)) {
    case DDS_LAYOUT:
        break;
    case DDS_UNKNOWN_FOURCC:
        kyMessage::message(KY_MESSAGE_WARNING, "Unknown dxt compression format in '%s'", name);
        return nullptr;
    case DDS_UNKNOWN_RGB_LAYOUT:
        kyMessage::message(KY_MESSAGE_WARNING, "Unknown rgb layout in '%s'", name);
        return nullptr;
    case DDS_UNKNOWN_RGB_BIT_COUNT:
        kyMessage::message(KY_MESSAGE_WARNING, "Unknown rgb bit count in '%s'", name);
        return nullptr;
    case DDS_NO_LAYOUT:
        return nullptr;
    }
    if (!kyImagePixelLimit::allows(header.m_width, header.m_height, name))
        return nullptr;

    kyImage* image = ddsCreateImage(layout);
    try {
        if (!ddsReadLevels(adapter, *image, layout, header, adapter->getAdapterFlags())) {
            delete image;
            kyTextureLevels::warnCutShort(name);
            return nullptr;
        }
    } catch (...) {
        delete image;
        throw;
    }
    image->setName(adapter->getURL());
    return image;
}

kyString kyImageManager_dds::getExtensions()
{
    return kyString("dds");
}

unsigned int kyImageManager_dds::getVersion(const kyString&)
{
    return 1;
}

bool kyImageManager_dds::canSave()
{
    return false;
}

bool kyImageManager_dds::hasTransparentDxt1Texel(const kyImage& image)
{
    const unsigned long long perRow = (static_cast<unsigned long long>(image.getWidth()) + 3) / 4;
    const unsigned int columns = image.getWidth() / 4;
    const unsigned int rows = image.getHeight() / 4;
    const unsigned char* blocks = reinterpret_cast<const unsigned char*>(image.getArray().getData());
    for (unsigned int by = 0; by < rows; ++by) {
        const unsigned char* block = blocks + by * perRow * 8;
        for (unsigned int bx = 0; bx < columns; ++bx, block += 8) {
            const unsigned int colour0 = block[0] | block[1] << 8;
            const unsigned int colour1 = block[2] | block[3] << 8;
            if (colour0 > colour1)
                continue;
            const unsigned int codes = block[4] | block[5] << 8 | block[6] << 16 | static_cast<unsigned int>(block[7]) << 24;
            // A code 3 has both bits of its pair set.
            if (codes & (codes >> 1) & 0x55555555u)
                return true;
        }
    }
    return false;
}
