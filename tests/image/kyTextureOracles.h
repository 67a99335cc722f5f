#ifndef KYTEXTUREORACLES_H
#define KYTEXTUREORACLES_H

// The texture-container tests' peers: mipmap levels as OpenSceneGraph's dds
// and ktx plugins load them, as our images hold them, and as the fixture
// script placed them in its files; libsquish's S3TC decode; our own decode
// of a level as RGBA bytes. Levels are held as their bytes in storage order
// (blocks as stored, or pixel rows without padding, first stored row first).

#include <string>
#include <vector>

class kyImage;
class kyImageManager;

namespace kyTextureTestSupport {

struct Level
{
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<unsigned char> bytes;
};

/// A texture: the pixel format (a graphics enumerant; 0 when nothing loaded)
/// and its levels, largest first.
struct Texture
{
    unsigned int format = 0;
    std::vector<Level> levels;
};

/// OpenSceneGraph's plugin for extension ("dds", "ktx") on the file.
Texture osgLoad(const std::string& path, const std::string& extension);
/// The image and its sub-images; rows of uncompressed levels without padding.
Texture levelsOf(kyImage& image);
/// The first difference of sizes, formats (when both are given) or bytes as
/// text, "" when the textures agree.
std::string compareTextures(const Texture& ours, const Texture& theirs, bool compareFormats = true);

/// One level of a fixture file: its size and where its data lie.
struct PlacedLevel
{
    unsigned int width;
    unsigned int height;
    unsigned int depth;
    unsigned long long offset;
    unsigned long long size;
};
/// The lines of a .levels file of data/kyTextureFixtures.py.
std::vector<PlacedLevel> readPlacedLevels(const std::string& path);
/// The levels a fixture's .levels file names, their bytes taken from the file.
Texture placedTexture(const std::string& file, const std::string& levels);

/// The folder of data/kyTextureFixtures.py's files (made once per process,
/// removed at exit); empty when the script failed.
const std::string& textureFixtureDirectory();
/// textureFixtureDirectory() + "/" + name.
std::string textureFixture(const std::string& name);

/// libsquish's decode of width x height pixels of S3TC blocks (squish flags
/// kDxt1, kDxt3 or kDxt5) as RGBA bytes, first stored row first.
std::vector<unsigned char> squishDecode(const std::vector<unsigned char>& blocks, unsigned int width,
                                        unsigned int height, int flags);
/// Our decode of a compressed level (a copy of it, uncompressed) as RGBA
/// bytes, first stored row first; RGB layouts get alpha 255. Empty when
/// the decode fails.
std::vector<unsigned char> ourDecode(const kyImage& image);
/// The largest difference of two byte arrays of one size over the channels
/// in mask (bit c for channel c of every 4), or 999 for arrays of other sizes.
int largestDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                      unsigned int mask = 15);

/// The manager's reading of bytes through a memory adapter over an exact
/// copy, with the given load flags as the adapter's flags, named name.
kyImage* loadWithFlags(kyImageManager& manager, const std::vector<unsigned char>& bytes, unsigned long long flags,
                       const std::string& name = "bytes");

} // namespace kyTextureTestSupport

#endif
