// pfi files: a 52-byte big-endian header (and optional further header
// bytes) followed by the pixel array of an 8-bit luminance,
// luminance-alpha, RGB or RGBA image byte for byte. Every size in the
// header is checked before anything is read into memory, so that a header
// cannot make the reader allocate more than the file holds.
#include "kyImageManager_pfi.h"

#include "kyImage.h"
#include "kyImagePixelLimit.h"
#include "kyMessage.h"
#include "kySerializeBinary.h"

namespace {

const unsigned int kPfiMagic = 0xDB0FDB00u;
const int kPfiFixedHeader = 52;

/// The fields after the magic, in file order.
enum PfiField : unsigned int {
    PFI_UNUSED,
    PFI_HEADER_SIZE,
    PFI_DATA_SIZE,
    PFI_WIDTH,
    PFI_HEIGHT,
    PFI_THIRD_DIMENSION,
    PFI_PIXEL_TYPE,
    PFI_COMPONENT_LAYOUT,
    PFI_PACKING,
    PFI_FIELD_COUNT = 12,
};

} // namespace

KY_DEFINE_TYPE(kyImageManager_pfi, kyImageManager);

kyImageManager_pfi::kyImageManager_pfi() = default;

kyImageManager_pfi::~kyImageManager_pfi() = default;

kyImage* kyImageManager_pfi::loadImage(kySerializeAdapter* adapter)
{
    if (!adapter || !adapter->hasData(4))
        return nullptr;
    kySerializeBinary<unsigned int> magic;
    magic.read(adapter);
    if (magic.m_value != kPfiMagic) {
        magic.pushBack(adapter);
        return nullptr;
    }
    int fields[PFI_FIELD_COUNT];
    kySerializeBinary<int> field;
    for (int& value : fields) {
        field.read(adapter);
        value = field.m_value;
    }
    const kyString name = adapter->getName();
    if (fields[PFI_PACKING] != 0)
        kyMessage::message(KY_MESSAGE_WARNING, "Packing not implemented in pfi image '%s'.", name);
    const int headerSize = fields[PFI_HEADER_SIZE];
    if (headerSize < kPfiFixedHeader || !adapter->hasData(static_cast<unsigned int>(headerSize - kPfiFixedHeader))) {
        kyMessage::message(KY_MESSAGE_WARNING, "Header size out of range in pfi image '%s'.", name);
        return nullptr;
    }
    adapter->read(nullptr, static_cast<unsigned int>(headerSize - kPfiFixedHeader));

    kyImageType type;
    switch (fields[PFI_PIXEL_TYPE]) {
    case 1:
        type = KY_IMAGE_TYPE_LUMINANCE_8;
        break;
    case 2:
        type = KY_IMAGE_TYPE_LUMINANCE_ALPHA_8;
        break;
    case 3:
        type = KY_IMAGE_TYPE_RGB_8;
        break;
    case 4:
        type = KY_IMAGE_TYPE_RGBA_8;
        break;
    default:
        return nullptr;
    }
    const int width = fields[PFI_WIDTH];
    const int height = fields[PFI_HEIGHT];
    if (width <= 0 || height <= 0) {
        kyMessage::message(KY_MESSAGE_WARNING, "Image size out of range in pfi image '%s'.", name);
        return nullptr;
    }
    if (!kyImagePixelLimit::allows(static_cast<unsigned int>(width), static_cast<unsigned int>(height), name))
        return nullptr;
    if (fields[PFI_COMPONENT_LAYOUT] != 1) {
        kyMessage::message(KY_MESSAGE_WARNING, "Components not implemented in pfi image '%s'.", name);
        return nullptr;
    }

    kyImage* image = kyImage::createImage(type);
    try {
        image->setHeight(static_cast<unsigned int>(height));
        image->setWidth(static_cast<unsigned int>(width));
        const unsigned int dataSize = static_cast<unsigned int>(fields[PFI_DATA_SIZE]);
        const unsigned int arraySize = image->getArraySize(image->getWidth(), image->getHeight(), 1);
        const char* refusal = nullptr;
        if (dataSize != arraySize)
            refusal = "Component mismatch size in pfi image '%s'.";
        else if (!adapter->hasData(dataSize))
            refusal = "Pixel data cut short in pfi image '%s'.";
        if (refusal) {
            kyMessage::message(KY_MESSAGE_WARNING, refusal, name);
            delete image;
            return nullptr;
        }
        // The array takes the data directly: every byte of it is read over,
        // so it is not cleared first.
        adapter->read(reinterpret_cast<unsigned char*>(image->setArrayUninitialised(dataSize).getData()), dataSize);
    } catch (...) {
        delete image;
        throw;
    }
    image->setName(adapter->getURL());
    return image;
}

kyString kyImageManager_pfi::getExtensions()
{
    return kyString("pfi");
}

unsigned int kyImageManager_pfi::getVersion(const kyString&)
{
    return 1;
}

bool kyImageManager_pfi::canSave()
{
    return false;
}
