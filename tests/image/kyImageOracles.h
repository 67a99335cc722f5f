#ifndef KYIMAGEORACLES_H
#define KYIMAGEORACLES_H

// Pictures for the image-format tests, from every source the tests compare:
// our decode (a kyImage), the samples a fixture script wrote (.expect files
// of data/kyImageFixtures.py), Pillow's decode (through the same script),
// OpenSceneGraph's png, bmp and rgb plugins, and ImageMagick's convert. All
// are held alike: rows top first, samples as values in 0..1. MAT-files are
// compared as arrays of floats (ours, the script's and libmatio's matdump).

#include <initializer_list>
#include <string>
#include <vector>

class kyImage;
class kyImageManager;

namespace kyImageTestSupport {

/// One decoded picture; channels 0 means none (the source refused it).
struct Picture
{
    unsigned int width = 0;
    unsigned int height = 0;
    unsigned int channels = 0;
    /// Bits per sample of the source: 8, or 16 (halves count as 16).
    unsigned int depth = 0;
    /// width x height x channels values in 0..1, rows top first.
    std::vector<double> values;

    bool valid() const { return channels != 0; }
    double at(unsigned int x, unsigned int y, unsigned int c) const
    {
        return values[(static_cast<std::size_t>(y) * width + x) * channels + c];
    }
    /// The picture with only channels first .. first + count - 1.
    Picture channelRange(unsigned int first, unsigned int count) const;
    /// The picture with only the listed channels, in that order.
    Picture pick(std::initializer_list<unsigned int> list) const;
};

/// A grey picture as RGB (grey in every colour channel).
Picture widenGrey(const Picture& grey);

/// The first difference beyond tolerance over the first `channels` channels
/// (all when 0) as text, or "" when the pictures agree. Sizes must agree,
/// and so must the channel counts when all channels are compared.
std::string compare(const Picture& ours, const Picture& theirs, double tolerance, unsigned int channels = 0);
/// The tolerance of a half against value / 65535: half precision (11
/// significant bits), never less than the smallest normal step.
bool withinHalf(double half, double value);
/// compare() with withinHalf for every sample.
std::string compareHalves(const Picture& ours, const Picture& theirs, unsigned int channels = 0);

/// Our image: 8-bit samples, halves, or 16-bit shorts, in the image's own
/// components; row 0 of the image is the bottom row.
Picture fromImage(kyImage& image);
/// Our image through getPixel as RGBA bytes (the form ImageMagick gives).
Picture fromImageRGBA(kyImage& image);
/// A .expect file (see data/kyImageFixtures.py).
Picture readExpect(const std::string& path);

/// The fixture script (python3 with Pillow, not on PATH's python).
std::string fixtureScript();
std::string python();
/// ImageMagick's convert of the system (never a stand-in on PATH).
std::string magick();
/// Runs a shell command; true on exit status 0. Output goes to /dev/null.
bool run(const std::string& command);

/// Pillow's decode of a file (palettes expanded, tRNS applied only to them).
Picture pillowDecode(const std::string& path, const std::string& scratch);
/// OpenSceneGraph's plugin for extension ("png", "bmp") on the file.
Picture osgDecode(const std::string& path, const std::string& extension);
/// ImageMagick's decode as RGBA bytes.
Picture magickDecode(const std::string& path, const std::string& scratch);

/// A single-precision array of rows x columns x pages; pages 0 means none.
struct Floats
{
    unsigned int rows = 0;
    unsigned int columns = 0;
    unsigned int pages = 0;
    /// Element (r, c, p) at (r x columns + c) x pages + p.
    std::vector<float> values;

    bool valid() const { return pages != 0; }
    float at(unsigned int r, unsigned int c, unsigned int p) const
    {
        return values[(static_cast<std::size_t>(r) * columns + c) * pages + p];
    }
};

/// A .floats file (see data/kyImageFixtures.py).
Floats readFloats(const std::string& path);
/// libmatio's matdump printing of a variable of a MAT-file, read back by the
/// fixture script.
Floats matdumpFloats(const std::string& path, const std::string& variable, const std::string& scratch);
/// Our float image as the matrix it came from: component p of pixel (c,
/// height - 1 - r) is element (r, c, p).
Floats fromFloatImage(kyImage& image);
/// The first element that differs (exactly) as text, or "" when the arrays agree.
std::string compareFloats(const Floats& ours, const Floats& theirs);

/// The folder of the script's fixtures and ImageMagick's sources, made once
/// per process (removed at exit): `png`, `bmp`, `source`, `pillow-bmp32`,
/// `sgi`, `pillow-sgi`, `pfi` and `mat` of data/kyImageFixtures.py. Empty
/// when the script failed.
const std::string& fixtureDirectory();
/// fixtureDirectory() + "/" + name.
std::string fixture(const std::string& name);
/// Runs ImageMagick's convert with arguments in the fixture folder; true on success.
bool magickMake(const std::string& arguments);

/// The manager's decode of a file through a "file:" adapter (may throw what it throws).
kyImage* loadFile(kyImageManager& manager, const std::string& path);
/// The manager's decode of bytes through a memory adapter over an exactly
/// sized copy, named name.
kyImage* loadBytes(kyImageManager& manager, const std::vector<unsigned char>& bytes,
                   const std::string& name = "bytes");
/// Loads bytes that are not the manager's format through a memory adapter:
/// "" when the answer is null and the adapter still holds every byte, the
/// first one next; else what went wrong.
std::string foreignStreamLeftAlone(kyImageManager& manager, const std::vector<unsigned char>& bytes);

/// Colour type, bit depth and interlace method of a PNG's IHDR; false when
/// the file does not start with one.
bool pngHeader(const std::string& path, int& colourType, int& bitDepth, int& interlace);
/// Bits per pixel and compression of a BMP's information header.
bool bmpHeader(const std::string& path, int& bits, int& compression);

} // namespace kyImageTestSupport

#endif
