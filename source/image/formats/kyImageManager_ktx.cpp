// KTX 1.1 texture files holding ETC1, ETC2 or EAC blocks, in either byte
// order, with their mipmap levels as sub-images. Blocks are copied, never
// decoded. Every header field is read only while the stream holds it, and
// every level's size is checked against its blocks and against the stream
// before an array is made; the chain stops at 1 x 1 and at the first level
// the stream does not hold. Cube maps and texture arrays are refused.
#include "kyImageManager_ktx.h"

#include "kyImage.h"
#include "kyImagePixelLimit.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "implementation/kyTextureLevels.h"

namespace {

/// The twelve identifier bytes as three big-endian words.
const unsigned int kKtxIdentifier[3] = {0xAB4B5458, 0x203131BB, 0x0D0A1A0A};
/// The endianness word of a big-endian file, read big-endian.
const unsigned int kKtxBigEndian = 0x04030201;

/// The header after the identifier and the endianness word, in file order.
struct KtxHeader
{
    unsigned int glType;
    unsigned int glTypeSize;
    unsigned int glFormat;
    unsigned int glInternalFormat;
    unsigned int glBaseInternalFormat;
    unsigned int pixelWidth;
    unsigned int pixelHeight;
    unsigned int pixelDepth;
    unsigned int numberOfArrayElements;
    unsigned int numberOfFaces;
    unsigned int numberOfMipmapLevels;
    unsigned int bytesOfKeyValueData;
};

/// Reads 32-bit words in the file's byte order.
struct KtxWords
{
    kySerializeAdapter* adapter;
    bool bigEndian;

    /// False, nothing read, when fewer than 4 bytes remain.
    bool next(unsigned int& value)
    {
        if (!adapter->hasData(4))
            return false;
        unsigned char bytes[4];
        adapter->read(bytes, 4);
        value = bigEndian ? static_cast<unsigned int>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]
                          : static_cast<unsigned int>(bytes[3]) << 24 | bytes[2] << 16 | bytes[1] << 8 | bytes[0];
        return true;
    }
    /// The next word, or 0 when fewer than 4 bytes remain.
    unsigned int field()
    {
        unsigned int value = 0;
        next(value);
        return value;
    }
};

/// The image preset and block bytes of an internal format; false for
/// formats the reader does not take.
bool ktxPreset(unsigned int internalFormat, kyImageType& preset, unsigned int& blockBytes)
{
    blockBytes = 8;
    switch (internalFormat) {
    case 0x8D64: // ETC1 RGB8: a subset of ETC2 RGB8
    case KY_IMAGE_FORMAT_RGB8_ETC2:
        preset = KY_IMAGE_TYPE_RGB8_ETC2;
        return true;
    case KY_IMAGE_FORMAT_R11_EAC:
        preset = KY_IMAGE_TYPE_R11_EAC;
        return true;
    case KY_IMAGE_FORMAT_RG11_EAC:
        preset = KY_IMAGE_TYPE_RG11_EAC;
        blockBytes = 16;
        return true;
    case KY_IMAGE_FORMAT_RGB8_PUNCHTHROUGH_ALPHA1_ETC2:
        preset = KY_IMAGE_TYPE_RGB8A1_ETC2;
        return true;
    case KY_IMAGE_FORMAT_RGBA8_ETC2_EAC:
        preset = KY_IMAGE_TYPE_RGBA8_ETC2_EAC;
        blockBytes = 16;
        return true;
    default:
        return false;
    }
}

/// Reads one level of width x height x depth into image: its size word, its
/// bytes and the padding after them. False when the stream does not hold
/// them or the size does not cover the level's blocks.
bool ktxReadLevel(KtxWords& words, kyImage& image, unsigned int width, unsigned int height, unsigned int depth,
                  unsigned int blockBytes, unsigned long long flags)
{
    unsigned int imageSize = 0;
    if (!words.next(imageSize))
        return false;
    if (imageSize < kyTextureLevels::blockBytes(width, height, blockBytes) * depth)
        return false;
    image.setSize(width, height, depth);
    if (!kyTextureLevels::readBytes(words.adapter, image, imageSize))
        return false;
    words.adapter->read(nullptr, 3 - (imageSize + 3) % 4);
    if (flags & KY_IMAGE_LOAD_FLIP_LEVELS)
        image.flipVertical();
    return true;
}

} // namespace

KY_DEFINE_TYPE(kyImageManager_ktx, kyImageManager);

kyImageManager_ktx::kyImageManager_ktx() = default;

kyImageManager_ktx::~kyImageManager_ktx() = default;

kyImage* kyImageManager_ktx::loadImage(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    const kyString name = adapter->getName();
    KtxWords words{adapter, true};
    for (unsigned int expected : kKtxIdentifier) {
        unsigned int word = 0;
        if (!words.next(word) || word != expected) {
            kyMessage::message(KY_MESSAGE_WARNING, "Wrong magic header in '%s'", name);
            return nullptr;
        }
    }
    words.bigEndian = words.field() == kKtxBigEndian;
    KtxHeader header;
    header.glType = words.field();
    header.glTypeSize = words.field();
    header.glFormat = words.field();
    header.glInternalFormat = words.field();
    header.glBaseInternalFormat = words.field();
    header.pixelWidth = words.field();
    header.pixelHeight = words.field();
    header.pixelDepth = words.field();
    header.numberOfArrayElements = words.field();
    header.numberOfFaces = words.field();
    header.numberOfMipmapLevels = words.field();
    header.bytesOfKeyValueData = words.field();

    // Uncompressed data, and the faces of a cube map or the layers of an
    // array (which would be misread as levels), are not taken.
    if (header.glType != 0 || header.numberOfFaces > 1 || header.numberOfArrayElements > 0) {
        kyMessage::message(KY_MESSAGE_WARNING, "Unknown KTX format in '%s'", name);
        return nullptr;
    }
    kyImageType preset;
    unsigned int blockBytes;
    if (!ktxPreset(header.glInternalFormat, preset, blockBytes)) {
        kyMessage::message(KY_MESSAGE_WARNING, "Unknown KTX compression format in '%s'", name);
        return nullptr;
    }
    unsigned int width = header.pixelWidth;
    unsigned int height = header.pixelHeight;
    unsigned int depth = header.pixelDepth < 2 ? 1 : header.pixelDepth;
    if (!kyImagePixelLimit::allows(width, height, name))
        return nullptr;
    adapter->read(nullptr, header.bytesOfKeyValueData);

    const unsigned long long flags = adapter->getAdapterFlags();
    kyImage* image = kyImage::createImage(preset);
    // The levels' type is taken before the top level is read: flipping a
    // level whose height is not a multiple of 4 decodes it.
    kyRefPointer<kyImage> levelType(image->cloneImageType());
    try {
        if (!ktxReadLevel(words, *image, width, height, depth, blockBytes, flags)) {
            delete image;
            kyTextureLevels::warnCutShort(name);
            return nullptr;
        }
        // 0 levels ask the loader to make the chain: the file holds one.
        unsigned int levels = header.numberOfMipmapLevels;
        const unsigned int chain = kyTextureLevels::chainLength(width, height, depth);
        if (levels > chain)
            levels = chain;
        for (unsigned int level = 1; level < levels; ++level) {
            width = kyTextureLevels::halve(width);
            height = kyTextureLevels::halve(height);
            depth = kyTextureLevels::halve(depth);
            kyRefPointer<kyImage> sub(levelType->cloneImageType());
            // A level the stream does not hold ends the chain.
            if (!ktxReadLevel(words, *sub, width, height, depth, blockBytes, flags))
                break;
            image->addSubImage(sub.get(), -1);
        }
    } catch (...) {
        delete image;
        throw;
    }
    image->setName(adapter->getURL());
    return image;
}

kyString kyImageManager_ktx::getExtensions()
{
    return kyString("ktx");
}

unsigned int kyImageManager_ktx::getVersion(const kyString&)
{
    return 1;
}

bool kyImageManager_ktx::canSave()
{
    return false;
}
