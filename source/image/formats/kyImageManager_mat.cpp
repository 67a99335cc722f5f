// Level-5 MAT-files: the first matrix of the file, a single-precision array
// of rows x columns x 3 or 4 pages, as an RGB or RGBA float image. Elements
// are read into memory whole (compressed ones inflated with one call) and
// parsed there; every size is checked against the bytes that hold it before
// it sizes a buffer or an image. Failures are silent: the answer is null.
#include "kyImageManager_mat.h"

#include "kyCompress.h"
#include "kyImage.h"
#include "kyImagePixelLimit.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeBinary.h"

#include <cstring>
#include <memory>

namespace {

const unsigned int kMatMatrix = 14;
const unsigned int kMatCompressed = 15;
/// The array-flags word of a plain single-precision array: class 7, no flag bits.
const unsigned int kMatSingleFlags = 7;
/// The element buffer grows in steps of this many bytes.
const unsigned int kMatElementChunk = 1000;

/// A tag: type and size, and whether it was the small form (its data are
/// then the next four bytes, of which size count).
struct MatTag
{
    unsigned int type = 0;
    unsigned int size = 0;
    bool small = false;
};

/// An element's type and data in memory.
struct MatElement
{
    unsigned int type = 0;
    const unsigned char* data = nullptr;
    unsigned int size = 0;
};

bool matReadWord(kySerializeAdapter* adapter, bool bigEndian, unsigned int& value)
{
    if (!adapter->hasData(4))
        return false;
    kySerializeBinary<unsigned int> word(bigEndian);
    word.read(adapter);
    value = word.m_value;
    return true;
}

/// A tag in either form; false when the adapter does not hold it, or a
/// small tag claims more than four bytes.
bool matReadTag(kySerializeAdapter* adapter, bool bigEndian, MatTag& tag)
{
    unsigned int first;
    if (!matReadWord(adapter, bigEndian, first))
        return false;
    tag.small = (first >> 16) != 0;
    if (tag.small) {
        tag.type = first & 0xFFFF;
        tag.size = first >> 16;
        return tag.size <= 4;
    }
    tag.type = first;
    return matReadWord(adapter, bigEndian, tag.size);
}

/// A sub-element of a matrix held in a memory adapter: its data are
/// returned in place and passed over. False when the matrix does not hold them.
bool matSubElement(kySerializeAdapterMemory& matrix, bool bigEndian, MatTag& tag, const unsigned char*& data)
{
    if (!matReadTag(&matrix, bigEndian, tag))
        return false;
    const unsigned int stored = tag.small ? 4 : tag.size;
    if (matrix.length() < stored)
        return false;
    data = matrix.getCurrentAddress();
    matrix.read(nullptr, stored);
    return true;
}

/// Passes over the bytes up to the next multiple of 8 from the matrix's start.
void matAlign(kySerializeAdapterMemory& matrix)
{
    matrix.read(nullptr, (8 - matrix.getCurrentPos() % 8) % 8);
}

unsigned int matWordAt(const unsigned char* bytes, bool bigEndian)
{
    return bigEndian ? static_cast<unsigned int>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]
                     : static_cast<unsigned int>(bytes[3]) << 24 | bytes[2] << 16 | bytes[1] << 8 | bytes[0];
}

/// Element (r, c, p) of the real part (column-major, rows x columns x pages
/// floats in file order) into component p of pixel (c, rows - 1 - r), in
/// tiles that stay in the first-level cache.
void matTranspose(const unsigned char* real, unsigned int rows, unsigned int columns, unsigned int pages,
                  bool bigEndian, float* out)
{
    const unsigned int tileRows = 64;
    const unsigned int tileColumns = 16;
    const std::size_t rowFloats = static_cast<std::size_t>(columns) * pages;
    const std::size_t pageFloats = static_cast<std::size_t>(rows) * columns;
    const bool swap = bigEndian != kyBigEndian();
    for (unsigned int c0 = 0; c0 < columns; c0 += tileColumns) {
        const unsigned int c1 = columns - c0 < tileColumns ? columns : c0 + tileColumns;
        for (unsigned int r0 = 0; r0 < rows; r0 += tileRows) {
            const unsigned int r1 = rows - r0 < tileRows ? rows : r0 + tileRows;
            for (unsigned int p = 0; p < pages; ++p)
                for (unsigned int c = c0; c < c1; ++c) {
                    const unsigned char* in = real + 4 * (p * pageFloats + static_cast<std::size_t>(c) * rows);
                    float* column = out + static_cast<std::size_t>(c) * pages + p;
                    for (unsigned int r = r0; r < r1; ++r) {
                        unsigned int bits;
                        std::memcpy(&bits, in + 4 * static_cast<std::size_t>(r), 4);
                        if (swap)
                            bits = __builtin_bswap32(bits);
                        std::memcpy(column + (rows - 1 - r) * rowFloats, &bits, 4);
                    }
                }
        }
    }
}

/// One load: the byte order and the buffers, reused from element to element.
class MatLoad
{
public:
    explicit MatLoad(kySerializeAdapter* adapter) : m_adapter(adapter) {}

    kyImage* run()
    {
        if (!readHeader())
            return nullptr;
        while (m_adapter->hasData(1)) {
            MatElement element;
            if (!readTopElement(element))
                return nullptr;
            if (element.type == kMatCompressed && !inflate(element))
                return nullptr;
            if (element.type == kMatMatrix)
                return readMatrix(element);
        }
        return nullptr;
    }

private:
    bool readHeader()
    {
        unsigned int first;
        if (!matReadWord(m_adapter, true, first) || first == 0)
            return false;
        kySerializeBinary<unsigned int>(first, true).pushBack(m_adapter);
        m_adapter->read(nullptr, 116);
        kySerializeBinary<unsigned long long> offset(false);
        kySerializeBinary<unsigned short> version(false);
        kySerializeBinary<unsigned short> indicator(false);
        if (m_adapter->hasData(8))
            offset.read(m_adapter);
        if (m_adapter->hasData(2))
            version.read(m_adapter);
        if (m_adapter->hasData(2))
            indicator.read(m_adapter);
        if (indicator.m_value == 0x494D) {
            // "MI": the same fields again, big-endian.
            m_bigEndian = true;
            indicator.pushBack(m_adapter);
            version.pushBack(m_adapter);
            offset.pushBack(m_adapter);
            offset.setBigEndian(true);
            version.setBigEndian(true);
            indicator.setBigEndian(true);
            offset.read(m_adapter);
            version.read(m_adapter);
            indicator.read(m_adapter);
        }
        return true;
    }

    /// The next element of the stream, its data in the element buffer;
    /// other types than 14 and 15 are passed over with their padding.
    bool readTopElement(MatElement& element)
    {
        MatTag tag;
        if (!matReadTag(m_adapter, m_bigEndian, tag))
            return false;
        const unsigned int stored = tag.small ? 4 : tag.size;
        if (!m_adapter->hasData(stored))
            return false;
        if (stored > m_elementCapacity) {
            // Not cleared: every byte used is read first.
            m_elementCapacity = (static_cast<std::size_t>(stored) + kMatElementChunk - 1) / kMatElementChunk *
                                kMatElementChunk;
            m_element.reset(new unsigned char[m_elementCapacity]);
        }
        if (stored)
            m_adapter->read(m_element.get(), stored);
        element.type = tag.type;
        element.data = m_element.get();
        element.size = tag.size;
        if (!tag.small && tag.type != kMatMatrix && tag.type != kMatCompressed)
            m_adapter->read(nullptr, (8 - tag.size % 8) % 8);
        return true;
    }

    /// Inflates a compressed element and puts the element it holds in its
    /// place (data in the inflate buffer).
    bool inflate(MatElement& element)
    {
        // Deflate expands a byte to at most 1032: the buffer never needs
        // more than that, nor more than the limit.
        const unsigned long long most = static_cast<unsigned long long>(element.size) * 1032 + 4096;
        const unsigned int want = most < kyImageManager_mat::INFLATE_LIMIT
                                      ? static_cast<unsigned int>(most)
                                      : kyImageManager_mat::INFLATE_LIMIT;
        if (want > m_inflatedCapacity) {
            m_inflated.reset(new unsigned char[want]);
            m_inflatedCapacity = want;
        }
        unsigned int produced = m_inflatedCapacity;
        if (!kyUnCompress(element.data, element.size, m_inflated.get(), produced))
            return false;
        kySerializeAdapterMemory inner(m_inflated.get(), produced);
        MatTag tag;
        bool ok = matReadTag(&inner, m_bigEndian, tag);
        const unsigned int stored = tag.small ? 4 : tag.size;
        ok = ok && inner.length() >= stored;
        if (ok) {
            element.type = tag.type;
            element.data = inner.getCurrentAddress();
            element.size = tag.size;
        }
        return ok;
    }

    /// The image of a matrix element, or null when it is not a single
    /// array of rows x columns x 3 or 4 pages that its bytes hold.
    kyImage* readMatrix(const MatElement& element)
    {
        kySerializeAdapterMemory matrix(const_cast<unsigned char*>(element.data), element.size);
        return parseMatrix(matrix);
    }

    kyImage* parseMatrix(kySerializeAdapterMemory& matrix)
    {
        MatTag tag;
        const unsigned char* data;
        if (!matSubElement(matrix, m_bigEndian, tag, data) || tag.size < 8)
            return nullptr;
        const unsigned int flags = matWordAt(data, m_bigEndian);
        const unsigned int second = matWordAt(data + 4, m_bigEndian);
        if (!matSubElement(matrix, m_bigEndian, tag, data))
            return nullptr;
        const unsigned int dimensions = tag.size / 4;
        matAlign(matrix);
        MatTag nameTag;
        const unsigned char* name;
        if (!matSubElement(matrix, m_bigEndian, nameTag, name))
            return nullptr;
        matAlign(matrix);
        if (flags != kMatSingleFlags || second != 0 || dimensions != 3)
            return nullptr;
        const unsigned int rows = matWordAt(data, m_bigEndian);
        const unsigned int columns = matWordAt(data + 4, m_bigEndian);
        const unsigned int pages = matWordAt(data + 8, m_bigEndian);
        if ((pages != 3 && pages != 4) || !kyImagePixelLimit::fits(columns, rows))
            return nullptr;
        // The real part must hold every float of the matrix.
        const unsigned long long bytes = 4ull * rows * columns * pages;
        if (!matReadTag(&matrix, m_bigEndian, tag) || tag.small || tag.size < bytes || matrix.length() < bytes)
            return nullptr;

        kyImage* image = kyImage::createImage(pages == 3 ? KY_IMAGE_TYPE_RGB_32F : KY_IMAGE_TYPE_RGBA_32F);
        try {
            image->setSize(columns, rows, 1);
            // Rows of whole pixels: no padding, every byte is written.
            image->getArray().setSize(image->getArraySize(columns, rows, 1));
            image->setCreatedArray(true);
            matTranspose(matrix.getCurrentAddress(), rows, columns, pages, m_bigEndian,
                         reinterpret_cast<float*>(image->getArray().getData()));
        } catch (...) {
            delete image;
            throw;
        }
        return image;
    }

    kySerializeAdapter* m_adapter;
    bool m_bigEndian = false;
    std::unique_ptr<unsigned char[]> m_element;
    std::size_t m_elementCapacity = 0;
    std::unique_ptr<unsigned char[]> m_inflated;
    unsigned int m_inflatedCapacity = 0;
};

} // namespace

KY_DEFINE_TYPE(kyImageManager_mat, kyImageManager);

kyImageManager_mat::kyImageManager_mat() = default;

kyImageManager_mat::~kyImageManager_mat() = default;

kyImage* kyImageManager_mat::loadImage(kySerializeAdapter* adapter)
{
    if (!adapter)
        return nullptr;
    MatLoad load(adapter);
    return load.run();
}

kyString kyImageManager_mat::getExtensions()
{
    return kyString("mat");
}

unsigned int kyImageManager_mat::getVersion(const kyString&)
{
    return 1;
}

bool kyImageManager_mat::canSave()
{
    return false;
}
