#include "implementation/kyPngReader.h"

#include "kyError.h"
#include "kyHalf.h"
#include "kyImage.h"
#include "kyImagePixelLimit.h"
#include "kyMemory.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

const unsigned long long kPngSignature = 0x89504E470D0A1A0Aull;
const unsigned int kPngChunkIHDR = 0x49484452;
const unsigned int kPngChunkPLTE = 0x504C5445;
const unsigned int kPngChunkIDAT = 0x49444154;
const unsigned int kPngChunkIEND = 0x49454E44;
const unsigned int kPngChunkTRNS = 0x74524E53;
/// The half-float bits of 1.0, the alpha of RGB images read as RGBA halves.
const unsigned short kPngHalfOne = 0x3C00;

unsigned int pngRead32(const unsigned char* p)
{
    return (static_cast<unsigned int>(p[0]) << 24) | (static_cast<unsigned int>(p[1]) << 16) |
           (static_cast<unsigned int>(p[2]) << 8) | p[3];
}

void pngWrite32(unsigned char* p, unsigned int value)
{
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

/// The half of v / 65535 (the division in single precision) for every
/// 16-bit sample v, built once.
struct PngHalfTable
{
    unsigned short half[65536];
    PngHalfTable()
    {
        for (unsigned int v = 0; v < 65536; ++v)
            half[v] = kyHalf(static_cast<float>(v) / 65535.0f).bits();
    }
};

const unsigned short* pngHalves()
{
    static const PngHalfTable s_table;
    return s_table.half;
}

bool pngDepthFits(unsigned char colourType, unsigned char depth)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PNG_COLOR_TYPE_PALETTE:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    default:
        return depth == 8 || depth == 16;
    }
}

/// Samples per pixel of the decoded rows (indexed rows hold one index).
unsigned int pngChannels(unsigned char colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

} // namespace

kyPngReader::kyPngReader(kySerializeAdapter* adapter)
    : m_adapter(adapter), m_png(nullptr), m_info(nullptr), m_failure(FAIL_NONE), m_chunk(), m_headerSeen(false),
      m_dataSeen(false), m_endPresented(false), m_width(0), m_height(0), m_bitDepth(0), m_colourType(0),
      m_interlace(0), m_transparency(false), m_paletteCount(0), m_palette(), m_image(nullptr), m_pixels(nullptr),
      m_rowSize(0), m_decodedRow(0), m_stepRow(nullptr)
{
}

kyPngReader::~kyPngReader()
{
    if (m_png)
        png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    // A partly decoded image is never handed out (its count is 0).
    delete m_image;
}

kyImage* kyPngReader::read()
{
    kySerializeBinary<unsigned long long> signature(true);
    signature.read(m_adapter);
    if (signature.m_value != kPngSignature) {
        // Not a PNG stream: the next reader sees the bytes again.
        signature.pushBack(m_adapter);
        return nullptr;
    }

    m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, errorCallback, warningCallback);
    if (m_png)
        m_info = png_create_info_struct(m_png);
    if (!m_png || !m_info)
        KY_BAD_ALLOC();
    png_set_read_fn(m_png, this, readCallback);
    png_set_sig_bytes(m_png, 8);
    // CRCs are read and not checked, of every chunk.
    png_set_crc_action(m_png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    // What libpng would pass over with a warning in the image data (a wrong
    // zlib check sum, compressed data after the stream's end, image data
    // beyond the rows) is a corrupt file here.
    png_set_benign_errors(m_png, 0);
    // The walk checks width x height against the pixel limit; libpng's own
    // limits are set to the same bound for each side.
    const unsigned long long limit = kyImagePixelLimit::get();
    const png_uint_32 side = limit > PNG_UINT_31_MAX ? PNG_UINT_31_MAX : limit == 0 ? 1 : static_cast<png_uint_32>(limit);
    png_set_user_limits(m_png, side, side);

    if (!guarded([](kyPngReader& r) { png_read_info(r.m_png, r.m_info); }) || !decode() ||
        !guarded([](kyPngReader& r) { png_read_end(r.m_png, nullptr); }))
        return reportFailure();
    readTrailingChunks();

    m_image->setName(m_adapter->getURL());
    kyImage* image = m_image;
    m_image = nullptr;
    return image;
}

// --- libpng's side -----------------------------------------------------------------------

void kyPngReader::readCallback(png_struct_def* png, unsigned char* data, std::size_t length)
{
    kyPngReader* reader = static_cast<kyPngReader*>(png_get_io_ptr(png));
    if (!reader->serve(data, length))
        png_error(png, "stream stopped");
}

void kyPngReader::errorCallback(png_struct_def* png, const char*)
{
    // Back to guarded(); the reason is m_failure, or libpng's refusal.
    png_longjmp(png, 1);
}

void kyPngReader::warningCallback(png_struct_def*, const char*)
{
    // libpng's warnings (ancillary data it dropped, a wrong check sum after
    // the last row) change nothing in the pixels: not passed on.
}

bool kyPngReader::guarded(void (*step)(kyPngReader&))
{
    // Nothing in this frame needs destroying when libpng jumps back here.
    if (setjmp(png_jmpbuf(m_png)))
        return false;
    step(*this);
    return true;
}

// --- The chunk walk ----------------------------------------------------------------------

bool kyPngReader::fail(Failure failure)
{
    if (m_failure == FAIL_NONE)
        m_failure = failure;
    return false;
}

bool kyPngReader::readBytes(unsigned char* data, unsigned int count)
{
    unsigned int got = 0;
    bool threw = false;
    try {
        got = m_adapter->read(data, count);
    } catch (...) {
        m_exception = std::current_exception();
        threw = true;
    }
    if (threw)
        return fail(FAIL_EXCEPTION);
    return got == count || fail(FAIL_SHORT);
}

bool kyPngReader::skipBytes(unsigned int count)
{
    return readBytes(nullptr, count);
}

bool kyPngReader::serve(unsigned char* data, std::size_t length)
{
    while (length > 0) {
        Presented& c = m_chunk;
        if (c.next < c.count) {
            const std::size_t n = length < c.count - c.next ? length : c.count - c.next;
            std::memcpy(data, c.bytes + c.next, n);
            c.next += static_cast<unsigned int>(n);
            data += n;
            length -= n;
            continue;
        }
        if (c.dataLeft > 0) {
            const unsigned int n = length < c.dataLeft ? static_cast<unsigned int>(length) : c.dataLeft;
            if (!readBytes(data, n))
                return false;
            c.dataLeft -= n;
            data += n;
            length -= n;
            continue;
        }
        if (c.skipAfterData > 0) {
            if (!skipBytes(c.skipAfterData))
                return false;
            c.skipAfterData = 0;
        }
        if (c.crcPending) {
            if (!readBytes(c.bytes, 4))
                return false;
            c.crcPending = false;
            c.count = 4;
            c.next = 0;
            continue;
        }
        // libpng asks for more after IEND: it has not seen the image through.
        if (m_endPresented || !nextChunk())
            return fail(FAIL_UNPACK);
    }
    return true;
}

bool kyPngReader::nextChunk()
{
    for (;;) {
        bool more = false;
        try {
            more = m_adapter->hasData(1);
        } catch (...) {
            m_exception = std::current_exception();
            return fail(FAIL_EXCEPTION);
        }
        // The stream ended between chunks before IEND.
        if (!more)
            return fail(FAIL_UNPACK);
        Presented& c = m_chunk;
        if (!readBytes(c.bytes, 8))
            return false;
        const unsigned int length = pngRead32(c.bytes);
        const unsigned int type = pngRead32(c.bytes + 4);
        c.count = 8;
        c.next = 0;
        c.dataLeft = length;
        c.skipAfterData = 0;
        c.crcPending = true;
        switch (type) {
        case kPngChunkIHDR:
            return readHeaderChunk(length);
        case kPngChunkIDAT:
            m_dataSeen = true;
            return true;
        case kPngChunkIEND:
            m_endPresented = true;
            return true;
        case kPngChunkPLTE:
            // Before IHDR libpng refuses it; a suggested palette of a true-
            // colour image and a palette after the data are dropped.
            if (!m_headerSeen)
                return true;
            if (m_colourType == PNG_COLOR_TYPE_PALETTE && !m_dataSeen)
                return readPaletteChunk(length);
            break;
        case kPngChunkTRNS:
            if (m_headerSeen && m_colourType == PNG_COLOR_TYPE_PALETTE && !m_dataSeen) {
                if (!readTransparencyChunk(length))
                    return false;
                continue;
            }
            break;
        default:
            break;
        }
        // Skipped: its data and CRC.
        if (!skipBytes(length) || !skipBytes(4))
            return false;
    }
}

bool kyPngReader::readHeaderChunk(unsigned int length)
{
    // A header of another length goes to libpng as it is, which refuses it.
    if (length != 13)
        return true;
    Presented& c = m_chunk;
    unsigned char* data = c.bytes + 8;
    if (!readBytes(data, 13 + 4))
        return false;
    c.count = 8 + 13 + 4;
    c.dataLeft = 0;
    c.crcPending = false;
    if (!m_headerSeen) {
        if (!checkHeader(data))
            return false;
        m_headerSeen = true;
    }
    // The compression and filter methods are not checked: libpng sees the
    // only methods there are.
    data[10] = 0;
    data[11] = 0;
    return true;
}

bool kyPngReader::checkHeader(const unsigned char* data)
{
    m_width = pngRead32(data);
    m_height = pngRead32(data + 4);
    m_bitDepth = data[8];
    m_colourType = data[9];
    m_interlace = data[12];
    if (m_colourType != PNG_COLOR_TYPE_GRAY && m_colourType != PNG_COLOR_TYPE_RGB &&
        m_colourType != PNG_COLOR_TYPE_PALETTE && m_colourType != PNG_COLOR_TYPE_GRAY_ALPHA &&
        m_colourType != PNG_COLOR_TYPE_RGB_ALPHA)
        return fail(FAIL_COLOUR_TYPE);
    if (!pngDepthFits(m_colourType, m_bitDepth))
        return fail(FAIL_BIT_DEPTH);
    if (m_interlace > 1)
        return fail(FAIL_INTERLACE);
    // In 64 bits, before anything is allocated (the warning is sent outside libpng).
    if (!kyImagePixelLimit::fits(m_width, m_height))
        return fail(FAIL_PIXEL_LIMIT);
    return true;
}

bool kyPngReader::readPaletteChunk(unsigned int length)
{
    // length / 3 entries; libpng is shown at most the 256 an index can reach,
    // and the remainder of a length that is no multiple of 3 is skipped.
    Presented& c = m_chunk;
    const unsigned int count = length / 3;
    const unsigned int shown = count < 256 ? count : 256;
    if (!readBytes(c.bytes + 8, shown * 3))
        return false;
    pngWrite32(c.bytes, shown * 3);
    c.count = 8 + shown * 3;
    c.dataLeft = 0;
    c.skipAfterData = length - shown * 3;
    m_paletteCount = count;
    for (unsigned int i = 0; i < shown; ++i) {
        m_palette[i][0] = c.bytes[8 + 3 * i];
        m_palette[i][1] = c.bytes[8 + 3 * i + 1];
        m_palette[i][2] = c.bytes[8 + 3 * i + 2];
        m_palette[i][3] = 255;
    }
    return true;
}

bool kyPngReader::readTransparencyChunk(unsigned int length)
{
    // The alphas of palette entries 0 to length - 1; an entry beyond the
    // palette is a fault of the file. libpng does not see the chunk.
    if (length > m_paletteCount)
        return fail(FAIL_PALETTE_INDEX);
    unsigned char alpha[256];
    const unsigned int shown = length < 256 ? length : 256;
    if (!readBytes(alpha, shown) || !skipBytes(length - shown) || !skipBytes(4))
        return false;
    for (unsigned int i = 0; i < shown; ++i)
        m_palette[i][3] = alpha[i];
    m_transparency = true;
    return true;
}

// --- Decoding ----------------------------------------------------------------------------

bool kyPngReader::decode()
{
    // libpng's header pass went through the checked IHDR.
    if (!m_headerSeen)
        return fail(FAIL_UNPACK);
    const bool transformed = guarded([](kyPngReader& r) {
        if (r.m_colourType == PNG_COLOR_TYPE_PALETTE)
            png_set_packing(r.m_png);
        else if (r.m_bitDepth < 8)
            png_set_expand_gray_1_2_4_to_8(r.m_png);
        png_set_interlace_handling(r.m_png);
        png_read_update_info(r.m_png, r.m_info);
    });
    if (!transformed)
        return false;
    const std::size_t sampleBytes = m_bitDepth == 16 ? 2 : 1;
    m_decodedRow = png_get_rowbytes(m_png, m_info);
    if (m_decodedRow != static_cast<std::size_t>(m_width) * pngChannels(m_colourType) * sampleBytes)
        return fail(FAIL_UNPACK);

    createImage();
    if (m_bitDepth <= 8 && m_colourType != PNG_COLOR_TYPE_PALETTE)
        return decodeDirect();
    return m_interlace ? decodeWhole() : decodeRowwise();
}

void kyPngReader::createImage()
{
    kyImageType type;
    const bool wide = m_bitDepth == 16;
    switch (m_colourType) {
    case PNG_COLOR_TYPE_GRAY:
        type = wide ? KY_IMAGE_TYPE_LUMINANCE_16F : KY_IMAGE_TYPE_LUMINANCE_8;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        type = wide ? KY_IMAGE_TYPE_LUMINANCE_ALPHA_16F : KY_IMAGE_TYPE_LUMINANCE_ALPHA_8;
        break;
    case PNG_COLOR_TYPE_PALETTE:
        type = m_transparency ? KY_IMAGE_TYPE_RGBA_8 : KY_IMAGE_TYPE_RGB_8;
        break;
    case PNG_COLOR_TYPE_RGB:
        type = wide ? KY_IMAGE_TYPE_RGBA_16F : KY_IMAGE_TYPE_RGB_8;
        break;
    default:
        type = wide ? KY_IMAGE_TYPE_RGBA_16F : KY_IMAGE_TYPE_RGBA_8;
        break;
    }
    m_image = kyImage::createImage(type, m_adapter->getName());
    m_image->setSize(m_width, m_height, 1);
    // Sized directly (its bytes start at 0 once, where createArray would
    // clear them a second time); libpng fills it.
    m_image->getArray().setSize(m_image->getArraySize(m_width, m_height, 1));
    m_image->setCreatedArray(true);
    m_pixels = reinterpret_cast<unsigned char*>(m_image->getArray().getData());
    m_rowSize = m_image->getRowSize(m_width);
}

bool kyPngReader::decodeDirect()
{
    // libpng writes each row (every pass of an interlaced image) straight
    // into the image's own row, the first file row at the top.
    m_rows.resize(m_height);
    for (unsigned int r = 0; r < m_height; ++r)
        m_rows[r] = m_pixels + static_cast<std::size_t>(m_height - 1 - r) * m_rowSize;
    return guarded([](kyPngReader& r) { png_read_image(r.m_png, r.m_rows.data()); });
}

bool kyPngReader::decodeRowwise()
{
    m_scratch.resize(m_decodedRow);
    for (unsigned int r = 0; r < m_height; ++r) {
        m_stepRow = m_scratch.data();
        if (!guarded([](kyPngReader& reader) { png_read_row(reader.m_png, reader.m_stepRow, nullptr); }))
            return false;
        storeRow(m_scratch.data(), r);
    }
    return true;
}

bool kyPngReader::decodeWhole()
{
    // The passes of an interlaced image fill every row bit by bit: the whole
    // decoded picture is kept (its size is bounded by the pixel limit).
    m_scratch.resize(m_decodedRow * m_height);
    m_rows.resize(m_height);
    for (unsigned int r = 0; r < m_height; ++r)
        m_rows[r] = m_scratch.data() + m_decodedRow * r;
    if (!guarded([](kyPngReader& r) { png_read_image(r.m_png, r.m_rows.data()); }))
        return false;
    for (unsigned int r = 0; r < m_height; ++r)
        storeRow(m_rows[r], r);
    return true;
}

void kyPngReader::storeRow(const unsigned char* row, unsigned int r)
{
    unsigned char* out = m_pixels + static_cast<std::size_t>(m_height - 1 - r) * m_rowSize;
    if (m_colourType == PNG_COLOR_TYPE_PALETTE) {
        // The row's largest index first (a pass the compiler vectorises),
        // then the expansion without a test per pixel.
        unsigned char largest = 0;
        for (unsigned int x = 0; x < m_width; ++x)
            largest = row[x] > largest ? row[x] : largest;
        if (largest >= m_paletteCount)
            throwFatalTemplateError("kyArray [] index out of bounds");
        if (m_transparency) {
            for (unsigned int x = 0; x < m_width; ++x, out += 4)
                std::memcpy(out, m_palette[row[x]], 4);
            return;
        }
        // Four bytes a pixel, the fourth overwritten by the next pixel; the
        // last pixel takes three, so nothing beyond the row is touched.
        const unsigned int last = m_width - 1;
        for (unsigned int x = 0; x < last; ++x, out += 3)
            std::memcpy(out, m_palette[row[x]], 4);
        std::memcpy(out, m_palette[row[last]], 3);
        return;
    }
    // 16-bit samples, big-endian, to halves; RGB gains alpha 1.0.
    const unsigned short* halves = pngHalves();
    const unsigned int channels = pngChannels(m_colourType);
    unsigned short* target = reinterpret_cast<unsigned short*>(out);
    if (m_colourType == PNG_COLOR_TYPE_RGB) {
        for (unsigned int x = 0; x < m_width; ++x, row += 6, target += 4) {
            target[0] = halves[(row[0] << 8) | row[1]];
            target[1] = halves[(row[2] << 8) | row[3]];
            target[2] = halves[(row[4] << 8) | row[5]];
            target[3] = kPngHalfOne;
        }
        return;
    }
    const unsigned int samples = m_width * channels;
    for (unsigned int i = 0; i < samples; ++i, row += 2)
        target[i] = halves[(row[0] << 8) | row[1]];
}

void kyPngReader::readTrailingChunks()
{
    // What libpng left of IEND, then whole chunks until the stream ends;
    // a cut chunk fails like any short field.
    if ((m_chunk.dataLeft && !skipBytes(m_chunk.dataLeft)) ||
        (m_chunk.skipAfterData && !skipBytes(m_chunk.skipAfterData)) || (m_chunk.crcPending && !skipBytes(4)))
        reportFailure();
    m_chunk = Presented();
    kySerializeBinary<unsigned int> length(true);
    kySerializeBinary<unsigned int> type(true);
    kySerializeBinary<unsigned int> crc(true);
    while (m_adapter->hasData(1)) {
        length.read(m_adapter);
        type.read(m_adapter);
        m_adapter->read(nullptr, length.m_value);
        crc.read(m_adapter);
    }
}

kyImage* kyPngReader::reportFailure()
{
    switch (m_failure) {
    case FAIL_SHORT:
        kySerializeBinaryReadFailed(m_adapter, 4);
    case FAIL_EXCEPTION:
        std::rethrow_exception(m_exception);
    case FAIL_BIT_DEPTH:
        kyExceptionThrows::kyThrowFatal("Unsupported bit depth (%d) in .png file (%s)", static_cast<int>(m_bitDepth),
                                        m_adapter->getName());
    case FAIL_PALETTE_INDEX:
        throwFatalTemplateError("kyArray [] index out of bounds");
    case FAIL_INTERLACE:
        kyMessage::message(KY_MESSAGE_WARNING, "Unknown interlace method in .png file");
        return nullptr;
    case FAIL_COLOUR_TYPE:
        kyMessage::message(KY_MESSAGE_WARNING, "Unsupported colour type (%d) in .png file (%s)",
                           static_cast<int>(m_colourType), m_adapter->getName());
        return nullptr;
    case FAIL_PIXEL_LIMIT:
        kyImagePixelLimit::allows(m_width, m_height, m_adapter->getName());
        return nullptr;
    default:
        kyMessage::message(KY_MESSAGE_WARNING, "Internal error in PNG unpack");
        return nullptr;
    }
}
