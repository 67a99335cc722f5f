/*
 * Brings images from the library under test and from independent decoders (Pillow through a Python
 * script, ImageMagick, OpenSceneGraph) into one common form and reports the first place where they
 * differ. A Picture holds samples scaled to 0..1, top row first with channels interleaved; Floats
 * does the same for unscaled float arrays by row, column and page. A decoder that fails returns a
 * result without values, which the comparisons report as a missing picture or array. Fixture files
 * are generated once per process in a shared temporary directory, and the loaders feed files or
 * raw bytes to an image manager.
 */
#include "kyImageOracles.h"

#include "kyFileTestSupport.h"
#include "kyHalf.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"

#include <osg/Image>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace kyImageTestSupport {

namespace {

// Formats not listed count as four channels, which is what BGRA relies on in fromImage.
unsigned int oracleComponents(kyImageFormat format)
{
    switch (format) {
    case KY_IMAGE_FORMAT_LUMINANCE:
        return 1;
    case KY_IMAGE_FORMAT_LUMINANCE_ALPHA:
        return 2;
    case KY_IMAGE_FORMAT_RGB:
    case KY_IMAGE_FORMAT_BGR:
        return 3;
    default:
        return 4;
    }
}

} // namespace

// Copies count neighbouring channels starting at first; first + count must stay within the
// source's channels. On an RGBA picture, channelRange(3, 1) gives the alpha alone.
Picture Picture::channelRange(unsigned int first, unsigned int count) const
{
    Picture part;
    part.width = width;
    part.height = height;
    part.channels = count;
    part.depth = depth;
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            for (unsigned int c = 0; c < count; ++c)
                part.values.push_back(at(x, y, first + c));
    return part;
}

// Channels come out in list order and may repeat: {2, 1, 0} reverses three channels, and
// widenGrey's {0, 0, 0} copies grey into all three.
Picture Picture::pick(std::initializer_list<unsigned int> list) const
{
    Picture part;
    part.width = width;
    part.height = height;
    part.channels = static_cast<unsigned int>(list.size());
    part.depth = depth;
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            for (unsigned int c : list)
                part.values.push_back(at(x, y, c));
    return part;
}

Picture widenGrey(const Picture& grey)
{
    return grey.pick({0, 0, 0});
}

namespace {

// Returns an empty string for a match, otherwise a description of the first mismatch from the top
// left. With channels at 0 both pictures must have the same channel count and all are compared;
// any other value compares just that many leading channels, so RGB can be held against RGBA with
// 3. The rule is a plain function pointer, so the lambdas passed in cannot capture and get the
// tolerance as an argument.
std::string compareWith(const Picture& ours, const Picture& theirs, unsigned int channels,
                               bool (*agree)(double, double, double), double tolerance)
{
    // Checked first, so that two failed decodes cannot pass as equal.
    if (!ours.valid() || !theirs.valid())
        return std::string("no picture from ") + (ours.valid() ? "the oracle" : "our reader");
    if (ours.width != theirs.width || ours.height != theirs.height)
        return "size " + std::to_string(ours.width) + "x" + std::to_string(ours.height) + " against " +
               std::to_string(theirs.width) + "x" + std::to_string(theirs.height);
    if (channels == 0 && ours.channels != theirs.channels)
        return "channels " + std::to_string(ours.channels) + " against " + std::to_string(theirs.channels);
    const unsigned int count = channels ? channels : ours.channels;
    if (count > ours.channels || count > theirs.channels)
        return "too few channels";
    for (unsigned int y = 0; y < ours.height; ++y)
        for (unsigned int x = 0; x < ours.width; ++x)
            for (unsigned int c = 0; c < count; ++c)
                if (!agree(ours.at(x, y, c), theirs.at(x, y, c), tolerance)) {
                    std::ostringstream text;
                    text << "pixel (" << x << ", " << y << ") channel " << c << ": " << ours.at(x, y, c)
                         << " against " << theirs.at(x, y, c);
                    return text.str();
                }
    return "";
}

} // namespace

std::string compare(const Picture& ours, const Picture& theirs, double tolerance, unsigned int channels)
{
    // The extra 1e-9 absorbs rounding in the divisions by 255 or 65535, so a difference of exactly
    // one step still passes with a tolerance of one step.
    return compareWith(ours, theirs, channels,
                       [](double a, double b, double t) { return std::fabs(a - b) <= t + 1e-9; }, tolerance);
}

// A half has 11 significant bits, so rounding to nearest is off by at most 2^-11 of the value:
// about 0.00049 at 1.0. Below 2^-13 that bound falls under 2^-24, the spacing of the smallest
// halves, which then serves as the floor.
bool withinHalf(double half, double value)
{
    return std::fabs(half - value) <= std::max(std::fabs(value) * std::ldexp(1.0, -11), std::ldexp(1.0, -24));
}

// The order of arguments matters: ours must hold the half values, because the permitted error is
// scaled by theirs.
std::string compareHalves(const Picture& ours, const Picture& theirs, unsigned int channels)
{
    return compareWith(ours, theirs, channels, [](double a, double b, double) { return withinHalf(a, b); }, 0.0);
}

// Reads the stored samples directly, undoing the bottom-up row order and the BGR channel order.
// Bytes, halves and 16-bit integers are handled; float images go through fromFloatImage instead.
Picture fromImage(kyImage& image)
{
    Picture picture;
    picture.width = image.getWidth();
    picture.height = image.getHeight();
    picture.channels = oracleComponents(image.getFormat());
    const kyComponentType type = image.getComponentType();
    picture.depth = type == KY_COMPONENT_TYPE_UNSIGNED_BYTE ? 8 : 16;
    const unsigned int rowSize = image.getRowSize(picture.width);
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(image.getArray().getData());
    const bool swap = image.getFormat() == KY_IMAGE_FORMAT_BGR || image.getFormat() == KY_IMAGE_FORMAT_BGRA;
    for (unsigned int y = 0; y < picture.height; ++y) {
        // Picture row 0 is the last stored row. Stepping by rowSize rather than by width times
        // channels also allows for padded rows.
        const unsigned char* row = pixels + static_cast<std::size_t>(picture.height - 1 - y) * rowSize;
        for (unsigned int x = 0; x < picture.width; ++x) {
            for (unsigned int c = 0; c < picture.channels; ++c) {
                // For BGR and BGRA, channels 0, 1, 2 are taken from 2, 1, 0, while alpha stays at
                // 3.
                const unsigned int k = swap && c < 3 ? 2 - c : c;
                // Counts samples, not bytes, hence the 2 * i for the two-byte types below.
                const std::size_t i = static_cast<std::size_t>(x) * picture.channels + k;
                double v;
                if (type == KY_COMPONENT_TYPE_UNSIGNED_BYTE) {
                    v = row[i] / 255.0;
                } else if (type == KY_COMPONENT_TYPE_HALF_FLOAT) {
                    kyHalf h;
                    unsigned short bits;
                    // memcpy, because a row of bytes need not be aligned for a short.
                    std::memcpy(&bits, row + 2 * i, 2);
                    h.setBits(bits);
                    v = static_cast<float>(h);
                } else {
                    unsigned short s;
                    std::memcpy(&s, row + 2 * i, 2);
                    v = s / 65535.0;
                }
                picture.values.push_back(v);
            }
        }
    }
    return picture;
}

// Goes through getPixel, so the image's own conversion to RGBA is tested, whereas fromImage looks
// at the raw storage. The result has four 8-bit channels whatever the format.
Picture fromImageRGBA(kyImage& image)
{
    Picture picture;
    picture.width = image.getWidth();
    picture.height = image.getHeight();
    picture.channels = 4;
    picture.depth = 8;
    for (unsigned int y = 0; y < picture.height; ++y)
        for (unsigned int x = 0; x < picture.width; ++x) {
            const kyRGBA c = image.getPixel(x, picture.height - 1 - y, 0);
            picture.values.push_back(c.getRedByte() / 255.0);
            picture.values.push_back(c.getGreenByte() / 255.0);
            picture.values.push_back(c.getBlueByte() / 255.0);
            picture.values.push_back(c.getAlphaByte() / 255.0);
        }
    return picture;
}

// Reads a text line "width height channels depth" followed by raw samples. Two-byte samples have
// the high byte first: 01 02 is 258 / 65535.
Picture readExpect(const std::string& path)
{
    Picture picture;
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    const auto end = std::find(bytes.begin(), bytes.end(), '\n');
    if (end == bytes.end())
        return picture;
    std::istringstream head(std::string(bytes.begin(), end));
    unsigned int width = 0, height = 0, channels = 0, depth = 0;
    head >> width >> height >> channels >> depth;
    const std::size_t count = static_cast<std::size_t>(width) * height * channels;
    const std::size_t start = static_cast<std::size_t>(end - bytes.begin()) + 1;
    // The depth is tested first, so depth / 8 is 1 or 2 in the size check. A header that does not
    // parse leaves the depth at 0 and is refused here, before any field of the picture is set.
    if ((depth != 8 && depth != 16) || bytes.size() - start != count * (depth / 8))
        return picture;
    picture.width = width;
    picture.height = height;
    picture.channels = channels;
    picture.depth = depth;
    for (std::size_t i = 0; i < count; ++i)
        picture.values.push_back(depth == 8 ? bytes[start + i] / 255.0
                                            : (bytes[start + 2 * i] << 8 | bytes[start + 2 * i + 1]) / 65535.0);
    return picture;
}

std::string fixtureScript()
{
    return std::string(KY_TEST_DATA_DIR) + "/kyImageFixtures.py";
}

std::string python()
{
    return "/usr/bin/python3";
}

std::string magick()
{
    return "/usr/bin/convert";
}

// True only if the command exits with 0; its output is thrown away, so a failing tool has to be
// run by hand to see why.
bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The script writes its result to scratch in the form readExpect parses.
Picture pillowDecode(const std::string& path, const std::string& scratch)
{
    if (!run(python() + " '" + fixtureScript() + "' pillow '" + path + "' '" + scratch + "'"))
        return Picture();
    return readExpect(scratch);
}

// The plugin is chosen by the extension passed in, not by the path. A missing plugin, a failed
// read or an unhandled pixel format gives a picture without values.
Picture osgDecode(const std::string& path, const std::string& extension)
{
    Picture picture;
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    if (!reader)
        return picture;
    osgDB::ReaderWriter::ReadResult result = reader->readImage(path);
    osg::ref_ptr<osg::Image> image = result.getImage();
    if (!image.valid() || !image->data())
        return picture;
    switch (image->getPixelFormat()) {
    case 0x1909: // GL_LUMINANCE
        picture.channels = 1;
        break;
    case 0x190A: // GL_LUMINANCE_ALPHA
        picture.channels = 2;
        break;
    case 0x1907: // GL_RGB
        picture.channels = 3;
        break;
    case 0x1908: // GL_RGBA
        picture.channels = 4;
        break;
    default:
        return picture;
    }
    const bool shorts = image->getDataType() == 0x1403; // GL_UNSIGNED_SHORT
    // The channel count is already set here, so a fresh Picture is returned instead of the
    // half-filled one.
    if (!shorts && image->getDataType() != 0x1401)      // GL_UNSIGNED_BYTE
        return Picture();
    picture.width = static_cast<unsigned int>(image->s());
    picture.height = static_cast<unsigned int>(image->t());
    picture.depth = shorts ? 16 : 8;
    // OpenSceneGraph keeps row 0 at the bottom, as we do.
    for (unsigned int y = 0; y < picture.height; ++y) {
        const unsigned char* row = image->data(0, static_cast<int>(picture.height - 1 - y));
        for (unsigned int i = 0; i < picture.width * picture.channels; ++i) {
            if (shorts) {
                // These shorts are in the machine's own byte order, unlike the high-byte-first
                // samples in readExpect.
                unsigned short s;
                std::memcpy(&s, row + 2 * i, 2);
                picture.values.push_back(s / 65535.0);
            } else {
                picture.values.push_back(row[i] / 255.0);
            }
        }
    }
    return picture;
}

// Raw RGBA output has no header, so a first run writes the size to a side file and a second writes
// the pixels. The result has four channels even for grey or opaque sources; compare it with
// fromImageRGBA or limit the channel count.
Picture magickDecode(const std::string& path, const std::string& scratch)
{
    Picture picture;
    const std::string size = scratch + ".size";
    if (!run(magick() + " '" + path + "' -format '%w %h' info:'" + size + "'") ||
        !run(magick() + " '" + path + "' -depth 8 'rgba:" + scratch + "'"))
        return picture;
    std::ifstream in(size);
    unsigned int width = 0, height = 0;
    in >> width >> height;
    const std::vector<unsigned char> bytes = kyReadWholeFile(scratch);
    // Four one-byte samples per pixel; any other length means that the two runs do not fit
    // together.
    if (bytes.size() != static_cast<std::size_t>(width) * height * 4)
        return picture;
    picture.width = width;
    picture.height = height;
    picture.channels = 4;
    picture.depth = 8;
    for (unsigned char b : bytes)
        picture.values.push_back(b / 255.0);
    return picture;
}

// Like readExpect, but the header line is "rows columns pages" and the values are 32-bit floats
// with the low byte first.
Floats readFloats(const std::string& path)
{
    Floats floats;
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    const auto end = std::find(bytes.begin(), bytes.end(), '\n');
    if (end == bytes.end())
        return floats;
    std::istringstream head(std::string(bytes.begin(), end));
    unsigned int rows = 0, columns = 0, pages = 0;
    head >> rows >> columns >> pages;
    const std::size_t count = static_cast<std::size_t>(rows) * columns * pages;
    const std::size_t start = static_cast<std::size_t>(end - bytes.begin()) + 1;
    if (bytes.size() - start != 4 * count)
        return floats;
    floats.rows = rows;
    floats.columns = columns;
    floats.pages = pages;
    floats.values.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* b = bytes.data() + start + 4 * i;
        // Built byte by byte so that the machine's byte order plays no part: 00 00 80 3F becomes
        // 0x3F800000, which is 1.0. The top byte is cast before the shift because 128 or more
        // shifted by 24 does not fit an int.
        const unsigned int bits = static_cast<unsigned int>(b[0]) | b[1] << 8 | b[2] << 16 |
                                  static_cast<unsigned int>(b[3]) << 24;
        std::memcpy(&floats.values[i], &bits, 4);
    }
    return floats;
}

Floats matdumpFloats(const std::string& path, const std::string& variable, const std::string& scratch)
{
    if (!run(python() + " '" + fixtureScript() + "' matdump '" + path + "' '" + variable + "' '" + scratch + "'"))
        return Floats();
    return readFloats(scratch);
}

// Height, width and components become rows, columns and pages. Any component type but float gives
// an empty result.
Floats fromFloatImage(kyImage& image)
{
    Floats floats;
    if (image.getComponentType() != KY_COMPONENT_TYPE_FLOAT)
        return floats;
    floats.rows = image.getHeight();
    floats.columns = image.getWidth();
    floats.pages = image.getComponents();
    const unsigned int rowSize = image.getRowSize(floats.columns);
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(image.getArray().getData());
    for (unsigned int r = 0; r < floats.rows; ++r)
        for (unsigned int c = 0; c < floats.columns; ++c)
            for (unsigned int p = 0; p < floats.pages; ++p) {
                float v;
                // Rows are flipped as in fromImage. Pages are interleaved within a pixel: with 3
                // pages, column 2, page 1 is float 7, at byte 28 of its row.
                std::memcpy(&v, pixels + static_cast<std::size_t>(floats.rows - 1 - r) * rowSize +
                                    (static_cast<std::size_t>(c) * floats.pages + p) * 4,
                            4);
                floats.values.push_back(v);
            }
    return floats;
}

// Values must match exactly, with no tolerance. A NaN counts as a mismatch even against another
// NaN, because it never equals itself.
std::string compareFloats(const Floats& ours, const Floats& theirs)
{
    if (!ours.valid() || !theirs.valid())
        return std::string("no array from ") + (ours.valid() ? "the oracle" : "our reader");
    if (ours.rows != theirs.rows || ours.columns != theirs.columns || ours.pages != theirs.pages)
        return "shape " + std::to_string(ours.rows) + "x" + std::to_string(ours.columns) + "x" +
               std::to_string(ours.pages) + " against " + std::to_string(theirs.rows) + "x" +
               std::to_string(theirs.columns) + "x" + std::to_string(theirs.pages);
    for (unsigned int r = 0; r < ours.rows; ++r)
        for (unsigned int c = 0; c < ours.columns; ++c)
            for (unsigned int p = 0; p < ours.pages; ++p)
                if (ours.at(r, c, p) != theirs.at(r, c, p)) {
                    std::ostringstream text;
                    text << "element (" << r << ", " << c << ", " << p << "): " << ours.at(r, c, p) << " against "
                         << theirs.at(r, c, p);
                    return text.str();
                }
    return "";
}

// Makes the fixtures on the first call and returns the same path afterwards. If any command fails
// the result is an empty string, and that is remembered too: later calls do not try again. Callers
// should test for empty before using the path.
const std::string& fixtureDirectory()
{
    // Must be declared before s_made, whose initialiser uses it; as a static it needs no capture
    // in the lambda.
    static kyTempDirectory s_directory;
    static const std::string s_made = [] {
        const std::string script = python() + " '" + fixtureScript() + "' ";
        const std::string folder = " '" + s_directory.path() + "'";
        for (const char* command : {"png", "bmp", "source", "pillow-bmp32", "sgi", "pillow-sgi", "pfi", "mat"})
            if (!run(script + command + folder))
                return std::string();
        return s_directory.path();
    }();
    return s_made;
}

std::string fixture(const std::string& name)
{
    return fixtureDirectory() + "/" + name;
}

// Runs in the fixture directory, so the arguments can name files without a path. They go to the
// shell as written, so the caller quotes them where needed. The test for empty keeps the command
// from running when the fixtures could not be made.
bool magickMake(const std::string& arguments)
{
    return !fixtureDirectory().empty() &&
           run("cd '" + fixtureDirectory() + "' && " + magick() + " " + arguments);
}

// Returns null when no adapter can be opened for the path; otherwise the result is whatever the
// manager makes of the stream.
kyImage* loadFile(kyImageManager& manager, const std::string& path)
{
    kyRefPointer<kySerializeAdapter> adapter(kySerializeAdapter::getURLAdapter(kyString(("file:" + path).c_str()),
                                                                             KY_SERIALIZE_INPUT));
    if (!adapter.get())
        return nullptr;
    return manager.loadImage(adapter.get());
}

// Loads from memory under a name of the caller's choice. The copy is freed on return, so the image
// must not go on pointing into it. At least one byte is allocated, but the adapter is told the
// true length, 0 for empty input.
kyImage* loadBytes(kyImageManager& manager, const std::vector<unsigned char>& bytes, const std::string& name)
{
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(copy.get(), static_cast<unsigned int>(bytes.size())));
    adapter->setName(kyString(name.c_str()));
    return manager.loadImage(adapter.get());
}

// For bytes that no reader should accept: returns an empty string if no image came out and the
// stream is as it was. Readers that look at the first bytes must therefore put them back.
std::string foreignStreamLeftAlone(kyImageManager& manager, const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> copy = bytes;
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(copy.data(), static_cast<unsigned int>(copy.size())));
    kyRefPointer<kyImage> image(manager.loadImage(adapter.get()));
    if (image.valid())
        return "an image was read";
    if (adapter->length() != bytes.size())
        return std::to_string(adapter->length()) + " bytes left of " + std::to_string(bytes.size());
    // Runs after the length check because it consumes a byte itself. It catches bytes that were
    // put back in the wrong order, as far as this changes the first one.
    if (!bytes.empty() && adapter->read() != bytes[0])
        return "another byte next";
    return "";
}

// The 8-byte signature and a 4-byte chunk length put "IHDR" at 12 and its data at 16. After width
// and height come bit depth at 24, colour type at 25 and interlace at 28. With 13 data bytes and a
// 4-byte checksum the chunk ends at 33, the minimum size. The outputs are untouched on failure.
bool pngHeader(const std::string& path, int& colourType, int& bitDepth, int& interlace)
{
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    if (bytes.size() < 33 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
        return false;
    bitDepth = bytes[24];
    colourType = bytes[25];
    interlace = bytes[28];
    return true;
}

// Needs both headers, 14 + 40 = 54 bytes. Bits per pixel is at 28 and compression at 30, low byte
// first: 18 00 in hex is 24 bits. As in pngHeader, a false return leaves the outputs alone.
bool bmpHeader(const std::string& path, int& bits, int& compression)
{
    const std::vector<unsigned char> bytes = kyReadWholeFile(path);
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M')
        return false;
    bits = bytes[28] | bytes[29] << 8;
    compression = bytes[30] | bytes[31] << 8 | bytes[32] << 16 | bytes[33] << 24;
    return true;
}

} // namespace kyImageTestSupport
