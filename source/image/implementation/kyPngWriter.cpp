/*
 * Encodes a bottom-up 8-bit image as a PNG through libpng, which pulls rows from a table of
 * pointers into the image's own pixels. A caller checks accepts() first, because write() reads the
 * layout without testing it again. write() creates the libpng structs, builds the row table and
 * runs the encoding step inside guarded(). Encoded bytes leave through writeCallback to the
 * adapter, and a failure there or in libpng returns to guarded() by longjmp.
 */
#include "implementation/kyPngWriter.h"

#include "kyImage.h"
#include "kyMemory.h"
#include "kySerializeAdapter.h"

#include <png.h>

#include <csetjmp>

namespace {

/// libpng's colour type for an 8-bit image format, or -1.
int pngWriterColourType(const kyImage& image)
{
    // Format and component count must agree because libpng takes the bytes per pixel from the
    // colour type: RGB with 4 components gives -1.
    switch (image.getFormat()) {
    case KY_IMAGE_FORMAT_LUMINANCE:
        return image.getComponents() == 1 ? PNG_COLOR_TYPE_GRAY : -1;
    case KY_IMAGE_FORMAT_LUMINANCE_ALPHA:
        return image.getComponents() == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA : -1;
    case KY_IMAGE_FORMAT_RGB:
    case KY_IMAGE_FORMAT_BGR:
        return image.getComponents() == 3 ? PNG_COLOR_TYPE_RGB : -1;
    case KY_IMAGE_FORMAT_RGBA:
    case KY_IMAGE_FORMAT_BGRA:
        return image.getComponents() == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : -1;
    default:
        return -1;
    }
}

} // namespace

kyPngWriter::kyPngWriter(kyImage* image, kySerializeAdapter* adapter)
    : m_image(image), m_adapter(adapter), m_png(nullptr), m_info(nullptr)
{
}

kyPngWriter::~kyPngWriter()
{
    // Both pointers stay null until write() runs, and m_info can be null alone if its creation
    // failed.
    if (m_png)
        png_destroy_write_struct(&m_png, m_info ? &m_info : nullptr);
}

bool kyPngWriter::accepts(kyImage* image)
{
    if (!image || image->getComponentType() != KY_COMPONENT_TYPE_UNSIGNED_BYTE || pngWriterColourType(*image) < 0)
        return false;
    const unsigned int width = image->getWidth();
    const unsigned int height = image->getHeight();
    if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX)
        return false;
    // The rows the layout promises must all be in the array.
    const unsigned long long rows = static_cast<unsigned long long>(image->getRowSize(width)) * height;
    return image->getRowSize(width) >= width * image->getComponents() && image->getArray().getSize() >= rows;
}

bool kyPngWriter::write()
{
    m_png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, errorCallback, warningCallback);
    if (m_png)
        m_info = png_create_info_struct(m_png);
    if (!m_png || !m_info)
        KY_BAD_ALLOC();
    png_set_write_fn(m_png, this, writeCallback, flushCallback);

    const unsigned int height = m_image->getHeight();
    const unsigned int rowSize = m_image->getRowSize(m_image->getWidth());
    unsigned char* pixels = reinterpret_cast<unsigned char*>(m_image->getArray().getData());
    m_rows.resize(height);
    // Row 0 of the image is the bottom one, so with height 3 the table points at rows 2, 1, 0.
    for (unsigned int r = 0; r < height; ++r)
        m_rows[r] = pixels + static_cast<std::size_t>(height - 1 - r) * rowSize;

    const bool written = guarded([](kyPngWriter& w) {
        png_set_IHDR(w.m_png, w.m_info, w.m_image->getWidth(), w.m_image->getHeight(), 8,
                     pngWriterColourType(*w.m_image), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(w.m_png, w.m_info);
        const kyImageFormat format = w.m_image->getFormat();
        // The header already says RGB or RGBA; this swaps the bytes as rows are written and leaves
        // the image's pixels alone.
        if (format == KY_IMAGE_FORMAT_BGR || format == KY_IMAGE_FORMAT_BGRA)
            png_set_bgr(w.m_png);
        png_write_image(w.m_png, w.m_rows.data());
        png_write_end(w.m_png, nullptr);
    });
    // An adapter exception takes precedence over the false that guarded() returned for the same
    // failure.
    if (m_exception)
        std::rethrow_exception(m_exception);
    return written && !m_adapter->hasError();
}

void kyPngWriter::writeCallback(png_struct_def* png, unsigned char* data, std::size_t length)
{
    kyPngWriter* writer = static_cast<kyPngWriter*>(png_get_io_ptr(png));
    bool threw = false;
    try {
        // libpng hands out at most one chunk's data at a time.
        while (length > 0) {
            // The adapter takes a 32-bit count, so a length of 0x50000000 goes out as 0x40000000,
            // then 0x10000000.
            const unsigned int piece = length > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(length);
            writer->m_adapter->write(data, piece);
            data += piece;
            length -= piece;
        }
    } catch (...) {
        writer->m_exception = std::current_exception();
        threw = true;
    }
    // Raised only after the catch block has ended, so the longjmp does not jump out of an active
    // handler.
    if (threw)
        png_error(png, "adapter failed");
}

void kyPngWriter::flushCallback(png_struct_def*)
{
    // The adapter's owner flushes it.
}

void kyPngWriter::errorCallback(png_struct_def* png, const char*)
{
    // libpng requires its error handler not to return; this lands in guarded()'s setjmp with value
    // 1.
    png_longjmp(png, 1);
}

void kyPngWriter::warningCallback(png_struct_def*, const char*)
{
}

bool kyPngWriter::guarded(void (*step)(kyPngWriter&))
{
    if (setjmp(png_jmpbuf(m_png)))
        return false;
    step(*this);
    return true;
}
