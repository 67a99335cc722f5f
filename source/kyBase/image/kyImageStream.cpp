// The stream form of kyImage and kyRefImage inside object streams.
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyRefImage.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

#include <cstring>

namespace {

/// The bytes of items image type, row length ... alignment together.
const unsigned int kImageStreamFixedBytes = 40;
/// The smallest object chunk (a null chunk): a sub-image count that would
/// need more bytes than the stream holds is not followed.
const unsigned int kImageStreamMinChunk = 4;
/// The adapter-flag bit that makes a reference image's load quiet.
const unsigned long long kImageStreamQuietLoadFlag = 0x400;

template <class T>
void imageStreamPut(kySerializeAdapter* adapter, const T& value)
{
    kySerializeBinary<T>(value, false).write(adapter);
}

/// Reads a value of T into field when the adapter holds enough bytes.
template <class T>
bool imageStreamTake(kySerializeAdapter* adapter, T& field)
{
    if (adapter->length() < sizeof(T))
        return false;
    kySerializeBinary<T> value(false);
    value.read(adapter);
    field = value.getValue();
    return true;
}

/// The same for an enumeration stored as its 32-bit value.
template <class E>
void imageStreamTakeEnum(kySerializeAdapter* adapter, E& field)
{
    int value = 0;
    if (imageStreamTake(adapter, value))
        field = static_cast<E>(value);
}

void imageStreamTakeBool(kySerializeAdapter* adapter, bool& field)
{
    unsigned char value = 0;
    if (imageStreamTake(adapter, value))
        field = value != 0;
}

} // namespace

void kyImage::write(kySerializeAdapter* adapter)
{
    kyObject::write(adapter);
    kyNameInterface::write(adapter);
    imageStreamPut<unsigned int>(adapter, static_cast<unsigned int>(m_imageType));
    const unsigned int count = m_array.getSize();
    kyVarUInt64(count).write(adapter);
    if (count)
        adapter->write(reinterpret_cast<const unsigned char*>(m_array.getData()), count);
    imageStreamPut<unsigned int>(adapter, m_rowLength);
    imageStreamPut<unsigned int>(adapter, m_skipRows);
    imageStreamPut<unsigned int>(adapter, m_skipPixels);
    imageStreamPut<unsigned char>(adapter, m_lsbFirst ? 1 : 0);
    imageStreamPut<unsigned char>(adapter, m_swapBytes ? 1 : 0);
    imageStreamPut<unsigned int>(adapter, m_width);
    imageStreamPut<unsigned int>(adapter, m_height);
    imageStreamPut<int>(adapter, static_cast<int>(m_format));
    imageStreamPut<int>(adapter, static_cast<int>(m_componentType));
    imageStreamPut<unsigned char>(adapter, m_components);
    imageStreamPut<float>(adapter, m_bytesPerComponent);
    imageStreamPut<unsigned char>(adapter, m_alignment);
    const unsigned int subImages = m_subImages ? m_subImages->getSize() : 0;
    kyVarUInt64(subImages).write(adapter);
    if (subImages) {
        // A null entry is written as a null chunk, so that the count written
        // always matches the chunks that follow.
        for (kyRefList<kyImage>::Node* node = m_subImages->getFirstNode(); node; node = node->m_next)
            kyObject::writeObject(node->m_item, adapter, 0, kyString(), true);
    }
}

unsigned int kyImage::getDataSize(kySerializeAdapter* adapter) const
{
    const unsigned int count = m_array.getSize();
    unsigned int size = kyObject::getDataSize(adapter) + kyNameInterface::getDataSize(adapter) +
                        kyVarUInt64(count).getDataSize() + count + kImageStreamFixedBytes;
    if (!m_subImages)
        return size + 1;
    size += kyVarUInt64(m_subImages->getSize()).getDataSize();
    for (kyRefList<kyImage>::Node* node = m_subImages->getFirstNode(); node; node = node->m_next)
        size += kyObject::getChunkSize(node->m_item, adapter);
    return size;
}

void kyImage::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    kyNameInterface::read(adapter);
    m_createdArray = true;
    m_rowSizeValid = false;

    imageStreamTakeEnum(adapter, m_imageType);
    if (adapter->length() >= 1) {
        kyVarUInt64 count;
        count.read(adapter);
        // A count beyond 32 bits or beyond the bytes at hand is not followed:
        // the array stays as it was and the bytes stay in the stream.
        const unsigned long long n = count.getValue();
        if (n <= 0xFFFFFFFFull && n <= adapter->length()) {
            const unsigned int bytes = static_cast<unsigned int>(n);
            // The stream fills every byte; storage is not cleared first (an
            // atlas of megabytes would be written twice). Bytes a failing
            // read leaves are cleared.
            m_array.setSizeUninitialised(bytes);
            if (bytes) {
                unsigned char* data = reinterpret_cast<unsigned char*>(m_array.getData());
                const unsigned int got = adapter->read(data, bytes);
                if (got < bytes)
                    std::memset(data + got, 0, bytes - got);
            }
        }
    }
    imageStreamTake(adapter, m_rowLength);
    imageStreamTake(adapter, m_skipRows);
    imageStreamTake(adapter, m_skipPixels);
    // Taken only when present, so that a stream ending here reads no
    // phantom bytes.
    imageStreamTakeBool(adapter, m_lsbFirst);
    imageStreamTakeBool(adapter, m_swapBytes);
    imageStreamTake(adapter, m_width);
    imageStreamTake(adapter, m_height);
    imageStreamTakeEnum(adapter, m_format);
    imageStreamTakeEnum(adapter, m_componentType);
    imageStreamTake(adapter, m_components);
    imageStreamTake(adapter, m_bytesPerComponent);
    imageStreamTake(adapter, m_alignment);

    registerImageData();

    unsigned long long subImages = 0;
    if (adapter->length() >= 1) {
        kyVarUInt64 count;
        count.read(adapter);
        subImages = count.getValue();
    }
    if (subImages == 0) {
        removeAllSubImages();
        return;
    }
    kyRefList<kyImage>& list = getSubImageList();
    list.clear();
    // Every chunk takes at least 4 bytes, so a count the stream cannot hold
    // ends with the data instead of spinning through empty reads.
    for (unsigned long long i = 0; i < subImages; ++i) {
        if (adapter->length() < kImageStreamMinChunk || adapter->hasError())
            break;
        kyObject* object = kyObject::readObject(adapter, 0, kyString(), true);
        if (object && object->isOfType(kyImage::getClassType()))
            list.append(static_cast<kyImage*>(object));
    }
}

// --- kyRefImage ------------------------------------------------------------------------------

void kyRefImage::write(kySerializeAdapter* adapter)
{
    kyObject::write(adapter);
    kyNameInterface::write(adapter);
}

unsigned int kyRefImage::getDataSize(kySerializeAdapter* adapter) const
{
    return kyObject::getDataSize(adapter) + kyNameInterface::getDataSize(adapter);
}

void kyRefImage::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    kyNameInterface::read(adapter);

    const kyString& name = getName();
    kyString url;
    if (kySerializeAdapter::getURLBaseEncoding(name, nullptr, nullptr, nullptr, nullptr)) {
        url = name;
    } else {
        kyString relative = name;
        if (relative.length() >= 2 && relative.getString()[0] == '.' &&
            (relative.getString()[1] == '/' || relative.getString()[1] == '\\'))
            relative = kyString(relative.getString() + 2, static_cast<unsigned short>(relative.length() - 2));
        url = adapter->getURLBase() + adapter->getDefaultPath() + relative;
    }
    if (!adapter->getAttributes().isEmpty())
        url = url + kyString("?") + adapter->getAttributes();

    const unsigned long long adapterFlags = adapter->getAdapterFlags();
    // The name comes from a file: it may never reach into this process's
    // memory through "mem:" or "adapt:".
    unsigned long long flags = adapterFlags | KY_IMAGE_LOAD_NO_CACHE | KY_ADAPTER_FLAG_NO_RAW_ADDRESS;
    if (adapterFlags & kImageStreamQuietLoadFlag)
        flags |= KY_IMAGE_LOAD_QUIET;
    kyRefPointer<kyImage> loaded(kyImageManager::loadImage(url, kyString(), flags, 0, adapter->getPassword(),
                                                           adapter->getAssociatedData().get()));
    if (!loaded.get())
        return;

    setImageType(loaded->getImageType());
    setFormat(loaded->getFormat());
    setComponentType(loaded->getComponentType());
    setAlignment(loaded->getAlignment());
    setSwapBytes(loaded->getSwapBytes());
    setRowLength(loaded->getRowLength());
    setSkipRows(loaded->getSkipRows());
    setSkipPixels(loaded->getSkipPixels());
    setLSBFirst(loaded->getLSBFirst());
    setBytesPerComponent(loaded->getBytesPerComponent());
    setComponents(loaded->getComponents());
    setWidth(loaded->getWidth());
    setHeight(loaded->getHeight());
    if (loaded->getDepth() != 0)
        setDepth(loaded->getDepth());
    getArray().swap(loaded->getArray());
    setCreatedArray(true);
    // The registered amount follows the pixels it counts.
    if (loaded->getRegisteredAmount() != 0) {
        loaded->unRegisterImageData();
        registerImageData();
    }
}
