// Level-5 MAT-files: the first matrix of the file, a single-precision array
// of rows x columns x 3 or 4 pages, as an RGB or RGBA float image. Compressed
// elements are inflated with one call and parsed in memory; a plain matrix is
// parsed in place when the adapter's direct window holds it, else its header
// is read piece by piece and its real part streamed in blocks straight into
// the image. Every size is checked against the bytes that hold it before it
// sizes a buffer or an image. Failures are silent: the answer is null.
#include "kyImageManager_mat.h"

#include "kyCompress.h"
#include "kyImage.h"
#include "kyImagePixelLimit.h"
#include "kyMemory.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeBinary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <vector>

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

/// An element's type and data in memory; a plain matrix that is not in
/// memory has null data and is still in the stream, its tag read.
struct MatElement
{
    unsigned int type = 0;
    const unsigned char* data = nullptr;
    unsigned int size = 0;
    /// The data are the adapter's direct window, not yet passed over.
    bool inWindow = false;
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

/// A tag in either form, taking at most room bytes; false when the adapter
/// (or room) does not hold it, or a small tag claims more than four bytes.
bool matReadTag(kySerializeAdapter* adapter, bool bigEndian, MatTag& tag, unsigned int room = ~0u)
{
    unsigned int first;
    if (room < 4 || !matReadWord(adapter, bigEndian, first))
        return false;
    tag.small = (first >> 16) != 0;
    if (tag.small) {
        tag.type = first & 0xFFFF;
        tag.size = first >> 16;
        return tag.size <= 4;
    }
    tag.type = first;
    return room >= 8 && matReadWord(adapter, bigEndian, tag.size);
}

/// A sub-element of a matrix: its tag, and its data passed over and
/// returned. False when the matrix does not hold them.
template <class Source>
bool matSubElement(Source& matrix, MatTag& tag, const unsigned char*& data)
{
    if (!matrix.tag(tag))
        return false;
    data = matrix.take(tag.small ? 4 : tag.size);
    return data != nullptr;
}

unsigned int matWordAt(const unsigned char* bytes, bool bigEndian)
{
    return bigEndian ? static_cast<unsigned int>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]
                     : static_cast<unsigned int>(bytes[3]) << 24 | bytes[2] << 16 | bytes[1] << 8 | bytes[0];
}

/// Columns c0 .. c0 + count - 1, rows r0 .. rows - 1, of every page of the
/// real part (page p's first of the columns at in[p], rows floats per
/// column) into their pixels: element (r, c, p) becomes component p of
/// pixel (c, rows - 1 - r). Tiles of rows x columns stay in the first-level
/// cache, and each pixel gets all its components in one visit.
void matTransposeFloats(const unsigned char* const* in, unsigned int rows, unsigned int r0, unsigned int c0,
                        unsigned int count, unsigned int pages, std::size_t rowFloats, bool swap, float* out)
{
    const unsigned int tileRows = 64;
    const unsigned int tileColumns = 16;
    for (unsigned int k0 = 0; k0 < count; k0 += tileColumns) {
        const unsigned int k1 = count - k0 < tileColumns ? count : k0 + tileColumns;
        for (unsigned int t0 = r0; t0 < rows; t0 += tileRows) {
            const unsigned int t1 = rows - t0 < tileRows ? rows : t0 + tileRows;
            for (unsigned int p = 0; p < pages; ++p)
                for (unsigned int k = k0; k < k1; ++k) {
                    const unsigned char* column = in[p] + 4 * static_cast<std::size_t>(k) * rows;
                    float* target = out + static_cast<std::size_t>(c0 + k) * pages + p;
                    for (unsigned int r = t0; r < t1; ++r) {
                        unsigned int bits;
                        std::memcpy(&bits, column + 4 * static_cast<std::size_t>(r), 4);
                        if (swap)
                            bits = __builtin_bswap32(bits);
                        std::memcpy(target + (rows - 1 - r) * rowFloats, &bits, 4);
                    }
                }
        }
    }
}

/// Four pages in the machine's byte order: blocks of 4 rows x 4 columns of
/// each page are loaded as 16 vectors of one column's 4 rows, turned into
/// the 16 pixels they make, and stored past the caches, so that every
/// image line of 4 pixels is written whole and never read. Bands of 16 rows
/// take the columns in tiles of 16, whose 64 input lines (one per column
/// and page) stay in the second-level cache while the band's 16 image rows
/// are written one after the other.
void matTransposeRGBA(const unsigned char* const* in, unsigned int rows, unsigned int c0, unsigned int count,
                      std::size_t rowFloats, float* out)
{
    const unsigned int blockRows = rows & ~3u;
    const unsigned int blockColumns = count & ~3u;
    const unsigned int bandRows = 16;
    const unsigned int tileColumns = 16;
    for (unsigned int b0 = 0; b0 < blockRows; b0 += bandRows) {
        const unsigned int b1 = blockRows - b0 < bandRows ? blockRows : b0 + bandRows;
        for (unsigned int t0 = 0; t0 < blockColumns; t0 += tileColumns) {
            const unsigned int t1 = blockColumns - t0 < tileColumns ? blockColumns : t0 + tileColumns;
            for (unsigned int r = b0; r < b1; r += 4) {
                float* pixel = out + (rows - 1 - r) * rowFloats + static_cast<std::size_t>(c0) * 4;
                for (unsigned int k = t0; k < t1; ++k) {
                    const std::size_t at = 4 * (static_cast<std::size_t>(k) * rows + r);
                    __m128 red = _mm_loadu_ps(reinterpret_cast<const float*>(in[0] + at));
                    __m128 green = _mm_loadu_ps(reinterpret_cast<const float*>(in[1] + at));
                    __m128 blue = _mm_loadu_ps(reinterpret_cast<const float*>(in[2] + at));
                    __m128 alpha = _mm_loadu_ps(reinterpret_cast<const float*>(in[3] + at));
                    _MM_TRANSPOSE4_PS(red, green, blue, alpha);
                    _mm_stream_ps(pixel + 4 * k, red);
                    _mm_stream_ps(pixel + 4 * k - rowFloats, green);
                    _mm_stream_ps(pixel + 4 * k - 2 * rowFloats, blue);
                    _mm_stream_ps(pixel + 4 * k - 3 * rowFloats, alpha);
                }
            }
        }
    }
    _mm_sfence();
    // The rows and columns past the last whole block.
    if (blockRows < rows)
        matTransposeFloats(in, rows, blockRows, c0, blockColumns, 4, rowFloats, false, out);
    if (blockColumns < count) {
        const unsigned char* rest[4];
        for (unsigned int p = 0; p < 4; ++p)
            rest[p] = in[p] + 4 * static_cast<std::size_t>(blockColumns) * rows;
        matTransposeFloats(rest, rows, 0, c0 + blockColumns, count - blockColumns, 4, rowFloats, false, out);
    }
}

/// Columns c0 .. c0 + count - 1 of every page of the real part (page p's
/// first of them at in[p], rows floats per column) into their pixels:
/// element (r, c, p) becomes component p of pixel (c, rows - 1 - r).
void matTranspose(const unsigned char* const* in, unsigned int rows, unsigned int c0, unsigned int count,
                  unsigned int pages, std::size_t rowFloats, bool swap, float* out)
{
    if (pages == 4 && !swap && reinterpret_cast<std::uintptr_t>(out) % 16 == 0)
        matTransposeRGBA(in, rows, c0, count, rowFloats, out);
    else
        matTransposeFloats(in, rows, 0, c0, count, pages, rowFloats, swap, out);
}

/// Floats of page p of the real part, columns c0 .. c0 + count - 1 with rows
/// r0 .. r0 + length - 1 of each (in holds them column after column, length
/// floats each), into component p of their pixels; rows in tiles so that
/// the rows written stay in the first-level cache.
void matScatter(const unsigned char* in, unsigned int rows, unsigned int pages, unsigned int p, unsigned int c0,
                unsigned int count, unsigned int r0, unsigned int length, std::size_t rowFloats, bool swap, float* out)
{
    const unsigned int tileRows = 64;
    for (unsigned int t = 0; t < length; t += tileRows) {
        const unsigned int t1 = length - t < tileRows ? length : t + tileRows;
        for (unsigned int k = 0; k < count; ++k) {
            const unsigned char* column = in + 4 * static_cast<std::size_t>(k) * length;
            float* target = out + static_cast<std::size_t>(c0 + k) * pages + p;
            for (unsigned int i = t; i < t1; ++i) {
                unsigned int bits;
                std::memcpy(&bits, column + 4 * static_cast<std::size_t>(i), 4);
                if (swap)
                    bits = __builtin_bswap32(bits);
                std::memcpy(target + (rows - 1 - (r0 + i)) * rowFloats, &bits, 4);
            }
        }
    }
}

/// A matrix element's data in memory (an inflated element or the adapter's
/// window), parsed in place.
class MatMemorySource
{
public:
    MatMemorySource(const unsigned char* data, unsigned int size, bool bigEndian)
        : m_matrix(const_cast<unsigned char*>(data), size), m_bigEndian(bigEndian)
    {
    }
    bool tag(MatTag& tag) { return matReadTag(&m_matrix, m_bigEndian, tag); }
    /// The next stored bytes in place, passed over; null when not all there.
    const unsigned char* take(unsigned int stored)
    {
        if (m_matrix.length() < stored)
            return nullptr;
        const unsigned char* data = m_matrix.getCurrentAddress();
        m_matrix.read(nullptr, stored);
        return data;
    }
    /// Passes over the bytes up to the next multiple of 8 from the matrix's start.
    void align() { m_matrix.read(nullptr, (8 - m_matrix.getCurrentPos() % 8) % 8); }
    unsigned int left() { return m_matrix.length(); }
    /// The real part, which the caller checked is all there, into out.
    bool realPart(unsigned int rows, unsigned int columns, unsigned int pages, float* out)
    {
        const unsigned char* in[4];
        for (unsigned int p = 0; p < pages; ++p)
            in[p] = m_matrix.getCurrentAddress() + 4 * static_cast<std::size_t>(p) * rows * columns;
        matTranspose(in, rows, 0, columns, pages, static_cast<std::size_t>(columns) * pages,
                     m_bigEndian != kyBigEndian(), out);
        return true;
    }

private:
    kySerializeAdapterMemory m_matrix;
    bool m_bigEndian;
};

/// A plain matrix element still in the stream: its header is read piece by
/// piece, never past the element's size, and its real part in blocks of
/// whole columns of one page (or pieces of one column) that go straight into
/// the image.
class MatStreamSource
{
public:
    /// Blocks of the real part: large enough for the adapters' direct reads,
    /// small enough to stay in the second-level cache.
    static const unsigned int BLOCK = 1 << 17;

    MatStreamSource(kySerializeAdapter* adapter, unsigned int size, bool bigEndian)
        : m_adapter(adapter), m_left(size), m_bigEndian(bigEndian)
    {
    }
    /// Passes over what the parse left of the element.
    ~MatStreamSource() { m_adapter->read(nullptr, m_left); }

    bool tag(MatTag& tag)
    {
        if (!matReadTag(m_adapter, m_bigEndian, tag, m_left))
            return false;
        const unsigned int taken = tag.small ? 4 : 8;
        m_left -= taken;
        m_pos += taken;
        return true;
    }
    /// The next stored bytes, read into one of two buffers in turn (the
    /// bytes of the take before stay valid); null when not all there.
    const unsigned char* take(unsigned int stored)
    {
        if (m_left < stored)
            return nullptr;
        m_turn ^= 1;
        std::vector<unsigned char>& buffer = m_taken[m_turn];
        buffer.resize(stored + 1);
        if (m_adapter->read(buffer.data(), stored) != stored)
            return nullptr;
        m_left -= stored;
        m_pos += stored;
        return buffer.data();
    }
    void align()
    {
        const unsigned int pad = std::min((8 - m_pos % 8) % 8, m_left);
        m_adapter->read(nullptr, pad);
        m_left -= pad;
        m_pos += pad;
    }
    unsigned int left() { return m_left; }
    bool realPart(unsigned int rows, unsigned int columns, unsigned int pages, float* out)
    {
        const std::size_t rowFloats = static_cast<std::size_t>(columns) * pages;
        const bool swap = m_bigEndian != kyBigEndian();
        if (rows <= BLOCK / 4 && m_adapter->canSeek())
            return realPartSeeking(rows, columns, pages, rowFloats, swap, out);
        std::unique_ptr<unsigned char[]> block(new unsigned char[BLOCK]);
        // Whole columns per block where a column fits, else pieces of one.
        const unsigned int span = rows <= BLOCK / 4 ? BLOCK / 4 / rows : 1;
        const unsigned int piece = rows <= BLOCK / 4 ? rows : BLOCK / 4;
        for (unsigned int p = 0; p < pages; ++p)
            for (unsigned int c = 0; c < columns; c += span) {
                const unsigned int count = columns - c < span ? columns - c : span;
                for (unsigned int r = 0; r < rows; r += piece) {
                    const unsigned int length = rows - r < piece ? rows - r : piece;
                    const unsigned int bytes = 4 * count * length;
                    if (bytes > m_left || m_adapter->read(block.get(), bytes) != bytes)
                        return false;
                    m_left -= bytes;
                    m_pos += bytes;
                    matScatter(block.get(), rows, pages, p, c, count, r, length, rowFloats, swap, out);
                }
            }
        return true;
    }

private:
    /// Blocks of whole columns taken from every page in turn (the adapter
    /// seeks between the pages), so that each pixel is written once; the
    /// adapter is left after the real part.
    bool realPartSeeking(unsigned int rows, unsigned int columns, unsigned int pages, std::size_t rowFloats,
                         bool swap, float* out)
    {
        const unsigned long long pageBytes = 4ull * rows * columns;
        const unsigned int span = BLOCK / 4 / rows;
        std::unique_ptr<unsigned char[]> block(new unsigned char[static_cast<std::size_t>(BLOCK) * pages]);
        const unsigned char* in[4];
        unsigned long long at = 0;
        for (unsigned int c = 0; c < columns; c += span) {
            const unsigned int count = columns - c < span ? columns - c : span;
            const unsigned int bytes = 4 * count * rows;
            for (unsigned int p = 0; p < pages; ++p) {
                unsigned char* into = block.get() + static_cast<std::size_t>(p) * BLOCK;
                if (!seekTo(at, p * pageBytes + 4ull * c * rows) || m_adapter->read(into, bytes) != bytes)
                    return false;
                at += bytes;
                in[p] = into;
            }
            matTranspose(in, rows, c, count, pages, rowFloats, swap, out);
        }
        if (!seekTo(at, pages * pageBytes))
            return false;
        m_left -= static_cast<unsigned int>(at);
        m_pos += static_cast<unsigned int>(at);
        return true;
    }
    /// Moves the adapter from offset at of the real part to offset to.
    bool seekTo(unsigned long long& at, unsigned long long to)
    {
        if (at != to) {
            // Past the file header no position is 0: either answer is a failure.
            const unsigned long long now = m_adapter->seek(static_cast<long long>(to - at), KY_ORIGIN_CURRENT);
            if (now == 0 || now == ~0ull)
                return false;
        }
        at = to;
        return true;
    }

    kySerializeAdapter* m_adapter;
    unsigned int m_left;
    unsigned int m_pos = 0;
    bool m_bigEndian;
    std::vector<unsigned char> m_taken[2];
    unsigned int m_turn = 0;
};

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
            if (element.type == kMatMatrix && !element.data) {
                MatStreamSource matrix(m_adapter, element.size, m_bigEndian);
                return parseMatrix(matrix);
            }
            if (element.type == kMatMatrix) {
                MatMemorySource matrix(element.data, element.size, m_bigEndian);
                kyImage* image = parseMatrix(matrix);
                if (element.inWindow)
                    m_adapter->skipDirectBytes(element.size);
                return image;
            }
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
        element.type = tag.type;
        element.size = tag.size;
        if (!tag.small && tag.type == kMatMatrix) {
            // Parsed where it is: in the direct window when that holds it
            // all, else from the stream.
            unsigned int count;
            const unsigned char* window = m_adapter->peekDirectBytes(count);
            element.inWindow = window && count >= stored;
            element.data = element.inWindow ? window : nullptr;
            return true;
        }
        if (stored > m_elementCapacity) {
            // Not cleared: every byte used is read first.
            m_elementCapacity = (static_cast<std::size_t>(stored) + kMatElementChunk - 1) / kMatElementChunk *
                                kMatElementChunk;
            m_element.reset(new unsigned char[m_elementCapacity]);
        }
        if (stored)
            m_adapter->read(m_element.get(), stored);
        element.data = m_element.get();
        if (!tag.small && tag.type != kMatCompressed)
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
            // Not populated: only what the element inflates to is touched.
            kyPrepareLargeArray(m_inflated.get(), want, false);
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
    template <class Source>
    kyImage* parseMatrix(Source& matrix)
    {
        MatTag tag;
        const unsigned char* data;
        if (!matSubElement(matrix, tag, data) || tag.size < 8)
            return nullptr;
        const unsigned int flags = matWordAt(data, m_bigEndian);
        const unsigned int second = matWordAt(data + 4, m_bigEndian);
        if (!matSubElement(matrix, tag, data))
            return nullptr;
        const unsigned int dimensions = tag.size / 4;
        matrix.align();
        MatTag nameTag;
        const unsigned char* name;
        if (!matSubElement(matrix, nameTag, name))
            return nullptr;
        matrix.align();
        if (flags != kMatSingleFlags || second != 0 || dimensions != 3)
            return nullptr;
        const unsigned int rows = matWordAt(data, m_bigEndian);
        const unsigned int columns = matWordAt(data + 4, m_bigEndian);
        const unsigned int pages = matWordAt(data + 8, m_bigEndian);
        if ((pages != 3 && pages != 4) || !kyImagePixelLimit::fits(columns, rows))
            return nullptr;
        // The real part must hold every float of the matrix.
        const unsigned long long bytes = 4ull * rows * columns * pages;
        if (!matrix.tag(tag) || tag.small || tag.size < bytes || matrix.left() < bytes)
            return nullptr;

        kyImage* image = kyImage::createImage(pages == 3 ? KY_IMAGE_TYPE_RGB_32F : KY_IMAGE_TYPE_RGBA_32F);
        try {
            image->setSize(columns, rows, 1);
            // Rows of whole pixels: no padding, and every float is written
            // (or the image is dropped), so the array is not cleared first.
            kyImage::PixelArray& array = image->createArrayUninitialised();
            kyPrepareLargeArray(array.getData(), array.getSize(), true);
            if (!matrix.realPart(rows, columns, pages, reinterpret_cast<float*>(array.getData()))) {
                delete image;
                return nullptr;
            }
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
