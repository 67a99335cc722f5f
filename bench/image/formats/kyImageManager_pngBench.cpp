// PNG decoding from memory, 2048 x 2048: ours (kyImageManager_png over a
// memory adapter, into a kyImage) against libpng alone (the same expansions,
// rows into one buffer) and OpenSceneGraph's png plugin (from a stream).
#include "kyImage.h"
#include "kyImageBenchInputs.h"
#include "kyImageManager_png.h"
#include "kyImagePixelLimit.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One encoded picture. The three integers are its key in the cache, and they hold libpng's own
// constants and bit depth.
struct PngBenchFile
{
    int colourType;
    int depth;
    int interlace;
    std::string bytes;
};

// libpng hands over the stream in pieces, in order; the io pointer is the output string given to
// png_set_write_fn.
void pngBenchWrite(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// A string has nothing to flush, but the function is still needed: given a null one, libpng uses
// its default, which treats the io pointer as a FILE.
void pngBenchFlush(png_structp) {}

/// The picture encoded by libpng with its default compression and filters.
std::string pngBenchEncode(int colourType, int depth, int interlace)
{
    const unsigned int side = kyImageBench::kSide;
    // Anything but RGB and RGBA gets one channel, which for a palette picture is the index.
    const unsigned int channels = colourType == PNG_COLOR_TYPE_RGB ? 3 : colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
    const unsigned int bytes = depth / 8;
    std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side * channels * bytes);
    // The largest sample: 255 at 8 bits, 65535 at 16. For palettes it is held at 255, the last of
    // the 256 entries.
    const unsigned int top = colourType == PNG_COLOR_TYPE_PALETTE ? 255 : (1u << depth) - 1;
    std::size_t i = 0;
    for (unsigned int y = 0; y < side; ++y)
        for (unsigned int x = 0; x < side; ++x)
            for (unsigned int c = 0; c < channels; ++c) {
                const unsigned int v = kyImageBench::sample(x, y, c, top);
                // PNG stores 16-bit samples high byte first, so 0x1234 goes out as 0x12, 0x34.
                if (bytes == 2)
                    pixels[i++] = static_cast<unsigned char>(v >> 8);
                pixels[i++] = static_cast<unsigned char>(v);
            }
    std::vector<png_bytep> rows(side);
    // These pointers lead into the pixel vector, which must not be resized until the image is
    // written.
    for (unsigned int y = 0; y < side; ++y)
        rows[y] = pixels.data() + static_cast<std::size_t>(y) * side * channels * bytes;
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No error handler was given, so a libpng error jumps back here. The encoder then answers an
    // empty string, which the rows later report as not decoded.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::string();
    }
    png_set_write_fn(png, &out, pngBenchWrite, pngBenchFlush);
    png_set_IHDR(png, info, side, side, depth, colourType, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be set before png_write_info, which writes it out. Entry 100, for
    // example, is (100, 155, 188), as 700 wraps to 188 in a byte.
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        for (unsigned int k = 0; k < 256; ++k)
            palette[k] = {static_cast<png_byte>(k), static_cast<png_byte>(255 - k), static_cast<png_byte>(k * 7)};
        png_set_PLTE(png, info, palette, 256);
    }
    png_write_info(png, info);
    // Takes the full-size rows and makes the interlace passes itself, so the same call serves both
    // interlace modes.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Encodes each combination once and finds it again by a linear search. Entries are allocated one
// by one, so a returned reference stays valid when the vector of pointers grows.
const PngBenchFile& pngBenchFile(int colourType, int depth, int interlace)
{
    static std::vector<PngBenchFile*> s_files;
    for (const PngBenchFile* file : s_files)
        if (file->colourType == colourType && file->depth == depth && file->interlace == interlace)
            return *file;
    s_files.push_back(new PngBenchFile{colourType, depth, interlace, pngBenchEncode(colourType, depth, interlace)});
    return *s_files.back();
}

// --- libpng alone -------------------------------------------------------------------------

struct PngBenchSource
{
    // Borrowed; the string must outlive the decode.
    const std::string* bytes;
    std::size_t position;
};

void pngBenchRead(png_structp png, png_bytep data, png_size_t length)
{
    // A request beyond the end raises png_error, which does not return but jumps to the setjmp of
    // the decoder, so the copy below is not reached.
    PngBenchSource* source = static_cast<PngBenchSource*>(png_get_io_ptr(png));
    if (source->position + length > source->bytes->size())
        png_error(png, "short");
    std::memcpy(data, source->bytes->data() + source->position, length);
    source->position += length;
}

/// Decodes into one buffer with the expansions ours makes (palettes to
/// RGB, interlacing resolved); answers the buffer's size.
std::size_t pngBenchLibpng(const std::string& bytes, std::vector<unsigned char>& buffer)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    // The position starts at 0 for each decode, so the cached bytes can be read again and again.
    PngBenchSource source{&bytes, 0};
    png_set_read_fn(png, &source, pngBenchRead);
    png_read_info(png, info);
    // Transformations go between png_read_info and png_read_update_info. The update then reports
    // the row size after expansion: a palette row of 2048 bytes becomes 6144.
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const unsigned int height = png_get_image_height(png, info);
    // Sized from the updated row bytes. The row pointers are taken after this, since assign may
    // move the memory.
    buffer.assign(rowBytes * height, 0);
    rows.resize(height);
    for (unsigned int y = 0; y < height; ++y)
        rows[y] = buffer.data() + rowBytes * y;
    // Runs all the interlace passes over the same rows, so an Adam7 file ends up as a complete
    // picture.
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return buffer.size();
}

// --- The three sides ----------------------------------------------------------------------

void pngBenchOurs(benchmark::State& state, int colourType, int depth, int interlace)
{
    const PngBenchFile& file = pngBenchFile(colourType, depth, interlace);
    kyRefPointer<kyImageManager_png> manager(new kyImageManager_png);
    unsigned int width = 0;
    for (auto _ : state) {
        kyRefPointer<kySerializeAdapterMemory> adapter(
            new kySerializeAdapterMemory(const_cast<char*>(file.bytes.data()), static_cast<unsigned int>(file.bytes.size())));
        kyRefPointer<kyImage> image(manager->loadImage(adapter.get()));
        width = image.valid() ? image->getWidth() : 0;
        benchmark::DoNotOptimize(width);
    }
    if (width != kyImageBench::kSide)
        state.SkipWithError("not decoded");
    // The rate is in encoded bytes. All three sides use the same file and the same measure, so
    // their rates compare within a row, but not between pictures that compress differently.
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * file.bytes.size());
}

void pngBenchPeerLibpng(benchmark::State& state, int colourType, int depth, int interlace)
{
    const PngBenchFile& file = pngBenchFile(colourType, depth, interlace);
    std::size_t size = 0;
    for (auto _ : state) {
        // A new vector per iteration, so allocating and zeroing the buffer is timed, as is the
        // making of our image.
        std::vector<unsigned char> buffer;
        size = pngBenchLibpng(file.bytes, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    // pngBenchLibpng answers 0 after a libpng error, which no decoded picture can give.
    if (size == 0)
        state.SkipWithError("not decoded");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * file.bytes.size());
}

void pngBenchPeerOsg(benchmark::State& state, int colourType, int depth, int interlace)
{
    const PngBenchFile& file = pngBenchFile(colourType, depth, interlace);
    unsigned int width = 0;
    for (auto _ : state) {
        // The helper's answer is checked against the side below, just like the width of our image.
        width = kyImageBench::osgDecode("png", file.bytes);
        benchmark::DoNotOptimize(width);
    }
    if (width != kyImageBench::kSide)
        state.SkipWithError("not decoded");
    state.SetBytesProcessed(static_cast<long long>(state.iterations()) * file.bytes.size());
}

// Makes and registers the three functions of one picture, pasting the row name into theirs, so
// each name must be unique. The last registration has no semicolon; the use supplies it.
#define KY_PNG_BENCH_ROW(row, colourType, depth, interlace)                                                    \
    void BM_kyImage_##row(benchmark::State& state) { pngBenchOurs(state, colourType, depth, interlace); }      \
    void BM_libpng_##row(benchmark::State& state) { pngBenchPeerLibpng(state, colourType, depth, interlace); } \
    void BM_osg_##row(benchmark::State& state) { pngBenchPeerOsg(state, colourType, depth, interlace); }      \
    BENCHMARK(BM_kyImage_##row)->Unit(benchmark::kMillisecond);                                               \
    BENCHMARK(BM_libpng_##row)->Unit(benchmark::kMillisecond);                                                \
    BENCHMARK(BM_osg_##row)->Unit(benchmark::kMillisecond)

KY_PNG_BENCH_ROW(PngRgb8, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_NONE);
KY_PNG_BENCH_ROW(PngRgba8, PNG_COLOR_TYPE_RGB_ALPHA, 8, PNG_INTERLACE_NONE);
KY_PNG_BENCH_ROW(PngRgb16, PNG_COLOR_TYPE_RGB, 16, PNG_INTERLACE_NONE);
// Measures the palette expansion too: one stored byte becomes three on the libpng side.
KY_PNG_BENCH_ROW(PngPalette8, PNG_COLOR_TYPE_PALETTE, 8, PNG_INTERLACE_NONE);
// The same pixels as PngRgb8, so the difference between the two comes from the interlacing,
// including its effect on the compressed size.
KY_PNG_BENCH_ROW(PngRgb8Interlaced, PNG_COLOR_TYPE_RGB, 8, PNG_INTERLACE_ADAM7);

} // namespace
