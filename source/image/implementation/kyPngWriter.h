#ifndef KYPNGWRITER_H
#define KYPNGWRITER_H

// Private: the PNG writer behind kyImageManager_png::saveImage.

#include <exception>
#include <vector>

class kyImage;
class kySerializeAdapter;

struct png_struct_def;
struct png_info_def;

/// Writes one 8-bit image as a PNG stream through libpng onto an adapter:
/// grey, grey-alpha, RGB and RGBA as they are, BGR and BGRA swizzled, the
/// image's top row (row height - 1) first. The same longjmp discipline as
/// kyPngReader: libpng runs inside guarded(), the write callback catches the
/// adapter's exceptions and they are thrown again outside libpng.
class kyPngWriter
{
public:
    kyPngWriter(kyImage* image, kySerializeAdapter* adapter);
    ~kyPngWriter();
    kyPngWriter(const kyPngWriter&) = delete;
    kyPngWriter& operator=(const kyPngWriter&) = delete;

    /// Whether write() takes the image (see kyImageManager_png.h).
    static bool accepts(kyImage* image);
    /// Writes the file; true when libpng finished and the adapter has no error.
    bool write();

private:
    static void writeCallback(png_struct_def* png, unsigned char* data, std::size_t length);
    static void flushCallback(png_struct_def* png);
    static void errorCallback(png_struct_def* png, const char* message);
    static void warningCallback(png_struct_def* png, const char* message);
    bool guarded(void (*step)(kyPngWriter&));

    kyImage* m_image;
    kySerializeAdapter* m_adapter;
    png_struct_def* m_png;
    png_info_def* m_info;
    std::exception_ptr m_exception;
    std::vector<unsigned char*> m_rows;
};

#endif
