#ifndef KYPNGREADER_H
#define KYPNGREADER_H

// Private: the PNG reader behind kyImageManager_png::loadImage.

#include "kyRGBA.h"
#include "kyString.h"

#include <exception>
#include <vector>

class kyImage;
class kySerializeAdapter;

struct png_struct_def;
struct png_info_def;

/// Reads one PNG stream from an adapter into a new kyImage. The chunks are
/// walked here (so that the manager decides what a chunk means: the palette,
/// its alphas, which chunks count, the header checks), and libpng is handed a
/// stream of only the chunks it needs to decode the pixels: IHDR, PLTE, IDAT
/// and IEND, served from the adapter as libpng asks for them (no copy of the
/// file). Palettes are expanded here, 16-bit samples turned into halves
/// here; libpng unfilters, inflates, de-interlaces and unpacks. The outcomes
/// are those kyImageManager_png.h lists.
///
/// libpng reports errors by longjmp: every libpng call runs inside guarded(),
/// whose frame holds no object with a destructor, and the callbacks leave no
/// such object alive when they call png_error. A C++ exception from the
/// adapter is caught in the callback, libpng is stopped, and the exception
/// is thrown again outside libpng.
class kyPngReader
{
public:
    explicit kyPngReader(kySerializeAdapter* adapter);
    ~kyPngReader();
    kyPngReader(const kyPngReader&) = delete;
    kyPngReader& operator=(const kyPngReader&) = delete;

    /// The image (reference count 0), or null; may throw (see the manager).
    kyImage* read();

private:
    /// Why the walk or libpng stopped.
    enum Failure {
        FAIL_NONE,
        /// libpng refused the data, or the stream ended between chunks before IEND.
        FAIL_UNPACK,
        FAIL_INTERLACE,
        FAIL_COLOUR_TYPE,
        FAIL_BIT_DEPTH,
        FAIL_PIXEL_LIMIT,
        /// A palette index or tRNS entry beyond the palette.
        FAIL_PALETTE_INDEX,
        /// The stream ended inside a chunk.
        FAIL_SHORT,
        /// The adapter threw; m_exception holds it.
        FAIL_EXCEPTION,
    };

    /// A chunk as handed to libpng: bytes already prepared (header, and the
    /// data of IHDR and PLTE), then data still in the adapter, then bytes
    /// dropped, then the CRC.
    struct Presented
    {
        unsigned char bytes[8 + 256 * 3 + 4];
        unsigned int count;
        unsigned int next;
        unsigned int dataLeft;
        unsigned int skipAfterData;
        bool crcPending;
    };

    static void readCallback(png_struct_def* png, unsigned char* data, std::size_t length);
    static void errorCallback(png_struct_def* png, const char* message);
    static void warningCallback(png_struct_def* png, const char* message);

    /// Runs step(this) with libpng's error return set up; false when libpng
    /// (or a callback) stopped it.
    bool guarded(void (*step)(kyPngReader&));

    /// Serves length bytes of the presented stream; false (m_failure set) when it cannot.
    bool serve(unsigned char* data, std::size_t length);
    /// Walks to the next chunk libpng is to see and prepares it in m_chunk.
    bool nextChunk();
    /// Reads count bytes; a short read is FAIL_SHORT, an exception FAIL_EXCEPTION.
    bool readBytes(unsigned char* data, unsigned int count);
    bool skipBytes(unsigned int count);
    bool fail(Failure failure);
    bool readHeaderChunk(unsigned int length);
    bool checkHeader(const unsigned char* data);
    bool readPaletteChunk(unsigned int length);
    bool readTransparencyChunk(unsigned int length);

    /// After libpng's header pass: transformations, the image, the pixels.
    bool decode();
    void createImage();
    bool decodeDirect();
    bool decodeRowwise();
    bool decodeWhole();
    /// One decoded row (file row r, as libpng gives it) into the image.
    void storeRow(const unsigned char* row, unsigned int r);
    /// Reads the chunks after IEND until the stream ends (throws on a cut chunk).
    void readTrailingChunks();
    /// The failure's message or exception; null for the caller to return.
    kyImage* reportFailure();

    kySerializeAdapter* m_adapter;
    png_struct_def* m_png;
    png_info_def* m_info;
    Failure m_failure;
    std::exception_ptr m_exception;
    Presented m_chunk;
    bool m_headerSeen;
    bool m_dataSeen;
    bool m_endPresented;

    unsigned int m_width;
    unsigned int m_height;
    unsigned char m_bitDepth;
    unsigned char m_colourType;
    unsigned char m_interlace;
    bool m_transparency;
    /// The palette as the chunks give it (alpha 255 until tRNS sets it).
    unsigned int m_paletteCount;
    unsigned char m_palette[256][4];

    kyImage* m_image;
    unsigned char* m_pixels;
    unsigned int m_rowSize;
    /// libpng's bytes per decoded row, and scratch rows or the whole decoded image.
    std::size_t m_decodedRow;
    std::vector<unsigned char> m_scratch;
    std::vector<unsigned char*> m_rows;
    /// The row being read by a guarded step.
    unsigned char* m_stepRow;
};

#endif
