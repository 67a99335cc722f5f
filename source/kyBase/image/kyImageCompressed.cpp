// The compressed formats of kyImage: the test, decoding into a plain layout
// and the vertical flip (block-wise where the height allows it).
#include "kyImage.h"

#include "implementation/kyImageBlocks.h"

#include <cstring>
#include <vector>

/// Every field a decoder changes, as it was before.
struct kyImage::LayoutState
{
    kyImageType imageType;
    kyImageFormat format;
    kyComponentType componentType;
    unsigned char components;
    unsigned char alignment;
    float bytesPerComponent;
    unsigned int rowSize;
    bool createdArray;
    bool rowSizeValid;
};

namespace {

/// Writes one decoded pixel: the first count bytes or floats of a value
/// array at an offset, when the array holds them.
struct kyImageDecodeTarget
{
    unsigned char* data;
    unsigned long long count;
    unsigned long long rowSize;
    unsigned long long stride;

    unsigned char* at(unsigned int x, unsigned int y, unsigned long long bytes) const
    {
        const unsigned long long offset = rowSize * y + stride * x;
        return offset + bytes <= count ? data + offset : nullptr;
    }
};

/// One block's place in the image: its top left pixel and how much of it
/// lies inside (edge blocks are clipped).
struct kyImageBlockArea
{
    unsigned int x0;
    unsigned int y0;
    unsigned int xs;
    unsigned int ys;
};

/// The plain layout a compressed format decodes to.
void kyImageSetDecodedLayout(kyImage& image, kyImageFormat format)
{
    switch (format) {
    case KY_IMAGE_FORMAT_RGB_S3TC_DXT1:
    case KY_IMAGE_FORMAT_RGB8_ETC2:
        image.setFormat(KY_IMAGE_FORMAT_RGB);
        break;
    case KY_IMAGE_FORMAT_R11_EAC:
        image.setFormat(KY_IMAGE_FORMAT_LUMINANCE);
        image.setComponentType(KY_COMPONENT_TYPE_FLOAT);
        image.setComponents(1);
        image.setAlignment(1);
        image.setBytesPerComponent(4.0f);
        break;
    case KY_IMAGE_FORMAT_RG11_EAC:
        image.setFormat(KY_IMAGE_FORMAT_RGB);
        image.setComponentType(KY_COMPONENT_TYPE_FLOAT);
        image.setComponents(3);
        image.setAlignment(12);
        image.setBytesPerComponent(4.0f);
        break;
    default:
        image.setFormat(KY_IMAGE_FORMAT_RGBA);
        break;
    }
}

/// Writes an R11 or RG11 EAC block as floats (blue of RG11 is 0).
void kyImageWriteEACBlock(const kyImageDecodeTarget& target, kyImageFormat format, const unsigned char* block,
                          const kyImageBlockArea& area, unsigned int components)
{
    unsigned short red[16];
    unsigned short green[16];
    kyImageBlocks::decodeEAC11(block, red);
    if (format == KY_IMAGE_FORMAT_RG11_EAC)
        kyImageBlocks::decodeEAC11(block + 8, green);
    for (unsigned int y = 0; y < area.ys; ++y) {
        for (unsigned int x = 0; x < area.xs; ++x) {
            const unsigned int i = 4 * y + x;
            float value[3] = {static_cast<float>(red[i]) / 2047.0f, 0.0f, 0.0f};
            if (format == KY_IMAGE_FORMAT_RG11_EAC)
                value[1] = static_cast<float>(green[i]) / 2047.0f;
            const unsigned long long bytes = 4ull * (components < 3 ? components : 3);
            if (unsigned char* p = target.at(area.x0 + x, area.y0 + y, bytes))
                std::memcpy(p, value, bytes);
        }
    }
}

/// Decodes an S3TC or ETC2 block: as bytes into pixels, or (S3TC into a
/// layout of other components than bytes) as floats into colours.
void kyImageDecodeColourBlock(kyImageFormat format, const unsigned char* block, bool s3tc, bool plainBytes,
                              unsigned char (&pixels)[16][4], float (&colours)[16][4])
{
    if (s3tc) {
        if (plainBytes)
            kyImageBlocks::decodeS3TCBytes(format, block, pixels);
        else
            kyImageBlocks::decodeS3TC(format, block, colours);
    } else if (format == KY_IMAGE_FORMAT_RGBA8_ETC2_EAC) {
        unsigned char alpha[16];
        kyImageBlocks::decodeETC2(block + 8, false, pixels);
        kyImageBlocks::decodeEAC8(block, alpha);
        for (unsigned int i = 0; i < 16; ++i)
            pixels[i][3] = alpha[i];
    } else {
        kyImageBlocks::decodeETC2(block, format == KY_IMAGE_FORMAT_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, pixels);
    }
}

/// Writes the first used bytes of each decoded pixel of a block into a
/// layout of plain bytes.
void kyImageWriteByteBlock(const kyImageDecodeTarget& target, const unsigned char (&pixels)[16][4],
                           const kyImageBlockArea& area, unsigned int used)
{
    for (unsigned int y = 0; y < area.ys; ++y) {
        // One check per block row; four-byte pixels are one copy.
        unsigned char* p = target.at(area.x0, area.y0 + y, (area.xs - 1) * target.stride + used);
        if (!p)
            continue;
        if (used == 4 && target.stride == 4) {
            std::memcpy(p, pixels[4 * y], 4 * area.xs);
        } else {
            for (unsigned int x = 0; x < area.xs; ++x) {
                for (unsigned int c = 0; c < used; ++c)
                    p[x * target.stride + c] = pixels[4 * y + x][c];
            }
        }
    }
}

} // namespace

bool kyImage::isCompressed() const
{
    return kyImageBlocks::blockBytes(m_format) != 0;
}

bool kyImage::compress(kyImageFormat format)
{
    if (!isCompressed())
        return false;
    if (format == m_format)
        return true;
    uncompress();
    return false;
}

bool kyImage::uncompress()
{
    if (!isCompressed())
        return true;
    return decodeBlocks();
}

bool kyImage::hasAlphaComponent() const
{
    switch (m_format) {
    case KY_IMAGE_FORMAT_RGBA:
    case KY_IMAGE_FORMAT_LUMINANCE_ALPHA:
    case KY_IMAGE_FORMAT_RGBA_S3TC_DXT1:
    case KY_IMAGE_FORMAT_RGBA_S3TC_DXT3:
    case KY_IMAGE_FORMAT_RGBA_S3TC_DXT5:
        return true;
    default:
        return false;
    }
}

void kyImage::saveLayout(LayoutState& state) const
{
    state.imageType = m_imageType;
    state.format = m_format;
    state.componentType = m_componentType;
    state.components = m_components;
    state.alignment = m_alignment;
    state.bytesPerComponent = m_bytesPerComponent;
    state.rowSize = m_rowSize;
    state.createdArray = m_createdArray;
    state.rowSizeValid = m_rowSizeValid;
}

void kyImage::restoreLayout(const LayoutState& state)
{
    m_imageType = state.imageType;
    m_format = state.format;
    m_componentType = state.componentType;
    m_components = state.components;
    m_alignment = state.alignment;
    m_bytesPerComponent = state.bytesPerComponent;
    m_rowSize = state.rowSize;
    m_createdArray = state.createdArray;
    m_rowSizeValid = state.rowSizeValid;
}

bool kyImage::decodeBlocks()
{
    const kyImageFormat format = m_format;
    const unsigned int blockBytes = kyImageBlocks::blockBytes(format);
    // Files store ceil(width / 4) blocks per row; a block array shorter than
    // the size needs is refused before anything changes.
    const unsigned long long blocksX = (static_cast<unsigned long long>(m_width) + 3) / 4;
    const unsigned long long blocksY = (static_cast<unsigned long long>(m_height) + 3) / 4;
    if (blocksX * blocksY * blockBytes > m_array.getSize())
        return false;

    LayoutState saved;
    saveLayout(saved);
    kyImageSetDecodedLayout(*this, format);

    // The decoded array is zero-filled, so any pixel a decoder does not
    // reach holds 0.
    PixelArray decoded(1);
    unsigned int rowSize;
    try {
        decoded.setSize(getArraySize(m_width, m_height, m_depth));
        rowSize = getRowSize(m_width);
    } catch (...) {
        restoreLayout(saved);
        throw;
    }
    m_array.swap(decoded);
    m_createdArray = true;
    const unsigned char* blocks = reinterpret_cast<const unsigned char*>(decoded.getData());

    kyImageDecodeTarget target;
    target.data = reinterpret_cast<unsigned char*>(m_array.getData());
    target.count = m_array.getSize();
    target.rowSize = rowSize;

    const bool eac = format == KY_IMAGE_FORMAT_R11_EAC || format == KY_IMAGE_FORMAT_RG11_EAC;
    const bool s3tc = format == KY_IMAGE_FORMAT_RGB_S3TC_DXT1 || format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT1 ||
                      format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT3 || format == KY_IMAGE_FORMAT_RGBA_S3TC_DXT5;
    // The kept layouts are written byte by byte when they are plain bytes,
    // otherwise through setPixel.
    const bool plainBytes = m_componentType == KY_COMPONENT_TYPE_UNSIGNED_BYTE;
    const unsigned int used = m_components < 4 ? m_components : 4;
    target.stride = eac ? 4ull * m_components : m_components;

    for (unsigned long long by = 0; by < blocksY; ++by) {
        for (unsigned long long bx = 0; bx < blocksX; ++bx) {
            const unsigned char* block = blocks + (by * blocksX + bx) * blockBytes;
            kyImageBlockArea area;
            area.x0 = static_cast<unsigned int>(bx * 4);
            area.y0 = static_cast<unsigned int>(by * 4);
            // Edge blocks are clipped to the image.
            area.xs = m_width - area.x0 < 4 ? m_width - area.x0 : 4;
            area.ys = m_height - area.y0 < 4 ? m_height - area.y0 : 4;
            if (eac) {
                kyImageWriteEACBlock(target, format, block, area, m_components);
                continue;
            }
            unsigned char pixels[16][4];
            float colours[16][4];
            kyImageDecodeColourBlock(format, block, s3tc, plainBytes, pixels, colours);
            if (plainBytes) {
                kyImageWriteByteBlock(target, pixels, area, used);
                continue;
            }
            for (unsigned int y = 0; y < area.ys; ++y) {
                for (unsigned int x = 0; x < area.xs; ++x) {
                    const unsigned int i = 4 * y + x;
                    const kyRGBA colour = s3tc ? kyRGBA(colours[i][0], colours[i][1], colours[i][2], colours[i][3])
                                               : kyRGBA(pixels[i][0], pixels[i][1], pixels[i][2], pixels[i][3]);
                    setPixel(area.x0 + x, area.y0 + y, colour, 0);
                }
            }
        }
    }

    // The sub-images (mip levels) stay compressed and no longer match.
    removeAllSubImages();
    updateID(KY_IMAGE_FEATURE_CONTENT | KY_IMAGE_FEATURE_LAYOUT);
    return true;
}

bool kyImage::flipBlocks()
{
    const unsigned int blockBytes = kyImageBlocks::blockBytes(m_format);
    const unsigned long long blocksX = (static_cast<unsigned long long>(m_width) + 3) / 4;
    const unsigned long long blocksY = m_height / 4;
    const unsigned long long rowBytes = blocksX * blockBytes;
    if (rowBytes * blocksY > m_array.getSize())
        return false;
    if (rowBytes == 0)
        return true;
    unsigned char* data = reinterpret_cast<unsigned char*>(m_array.getData());
    std::vector<unsigned char> row(rowBytes);
    for (unsigned long long k = 0; k < blocksY / 2; ++k) {
        unsigned char* top = data + k * rowBytes;
        unsigned char* bottom = data + (blocksY - 1 - k) * rowBytes;
        std::memcpy(row.data(), top, rowBytes);
        std::memcpy(top, bottom, rowBytes);
        std::memcpy(bottom, row.data(), rowBytes);
        for (unsigned long long b = 0; b < blocksX; ++b) {
            kyImageBlocks::flipBlock(m_format, top + b * blockBytes);
            kyImageBlocks::flipBlock(m_format, bottom + b * blockBytes);
        }
    }
    if (blocksY % 2) {
        unsigned char* middle = data + (blocksY / 2) * rowBytes;
        for (unsigned long long b = 0; b < blocksX; ++b)
            kyImageBlocks::flipBlock(m_format, middle + b * blockBytes);
    }
    return true;
}

bool kyImage::flipVertical()
{
    if (isCompressed()) {
        if (m_height % 4 == 0)
            return flipBlocks();
        // Whole blocks cannot turn a height that is not a multiple of 4.
        if (!uncompress())
            return false;
    }
    if (m_height < 2)
        return true;
    const unsigned long long rowSize = getRowSize(m_width);
    if (rowSize * m_height > m_array.getSize())
        return false;
    // Rows without bytes have nothing to exchange.
    if (rowSize == 0)
        return true;
    unsigned char* data = reinterpret_cast<unsigned char*>(m_array.getData());
    std::vector<unsigned char> row(rowSize);
    for (unsigned int i = 0; i < m_height / 2; ++i) {
        unsigned char* top = data + rowSize * i;
        unsigned char* bottom = data + rowSize * (m_height - 1 - i);
        std::memcpy(row.data(), top, rowSize);
        std::memcpy(top, bottom, rowSize);
        std::memcpy(bottom, row.data(), rowSize);
    }
    return true;
}
