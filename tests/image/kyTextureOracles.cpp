/*
 * Brings textures from several sources into one form, a format number and a list of levels with
 * tightly packed bytes, so that compareTextures can hold them against each other byte for byte.
 * The levels come from an OpenSceneGraph plugin, from an image with its sub-images, or from a
 * fixture file cut up by its list of offsets. A second path turns S3TC blocks into RGBA, once with
 * libsquish and once with the image's own uncompress, and largestDifference measures how far the
 * two results lie apart. The fixture files are made on the first request and shared by later calls
 * in the process.
 */
#include "kyTextureOracles.h"

#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyImageOracles.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <osg/Image>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <squish.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace kyTextureTestSupport {

namespace {

/// Bytes of one pixel of an uncompressed level of ours as the file holds it.
unsigned int texturePixelBytes(const kyImage& image)
{
    // In the packed types a whole pixel is one 16-bit value, so the number of components does not
    // give its size. The other types are counted as one byte per component.
    switch (image.getComponentType()) {
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_5_6_5_REV:
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_4_4_4_4_REV:
    case KY_COMPONENT_TYPE_UNSIGNED_SHORT_1_5_5_5_REV:
        return 2;
    default:
        return image.getComponents();
    }
}

Level textureLevelOf(kyImage& image)
{
    Level level;
    level.width = image.getWidth();
    level.height = image.getHeight();
    const unsigned char* data = reinterpret_cast<const unsigned char*>(image.getArray().getData());
    // Compressed data are blocks, not pixel rows, so there is no row padding to strip and the
    // array is taken whole.
    if (image.isCompressed()) {
        level.bytes.assign(data, data + image.getArray().getSize());
        return level;
    }
    // row is the part of a stored row that holds pixels, stride the distance from one row to the
    // next. With 3 pixels of 3 bytes and a stride of 12, 9 bytes are copied and 3 skipped; without
    // this the padding would show up as a difference.
    const std::size_t row = static_cast<std::size_t>(level.width) * texturePixelBytes(image);
    const std::size_t stride = image.getRowSize(level.width);
    for (unsigned int y = 0; y < level.height; ++y)
        level.bytes.insert(level.bytes.end(), data + y * stride, data + y * stride + row);
    return level;
}

} // namespace

// A missing plugin or a failed read gives a texture without levels and with format 0, which
// compareTextures reports as a missing peer.
Texture osgLoad(const std::string& path, const std::string& extension)
{
    Texture texture;
    osgDB::ReaderWriter* reader = osgDB::Registry::instance()->getReaderWriterForExtension(extension);
    if (!reader)
        return texture;
    osgDB::ReaderWriter::ReadResult result = reader->readImage(path);
    osg::ref_ptr<osg::Image> image = result.getImage();
    if (!image.valid() || !image->data())
        return texture;
    texture.format = static_cast<unsigned int>(image->getPixelFormat());
    const unsigned int count = image->getNumMipmapLevels();
    const unsigned int total = image->getTotalSizeInBytesIncludingMipmaps();
    for (unsigned int l = 0; l < count; ++l) {
        Level level;
        // Each level halves the size, rounding down, and no side falls below 1: an 8x2 image has
        // levels 8x2, 4x1, 2x1 and 1x1, where the shift alone would give a height of 0 from the
        // third level on.
        level.width = std::max(1, image->s() >> l);
        level.height = std::max(1, image->t() >> l);
        const unsigned int begin = image->getMipmapOffset(l);
        // The levels lie one after the other in one buffer, so a level ends where the next begins,
        // and the last one ends at the total size.
        const unsigned int end = l + 1 < count ? image->getMipmapOffset(l + 1) : total;
        level.bytes.assign(image->data() + begin, image->data() + end);
        texture.levels.push_back(level);
    }
    return texture;
}

Texture levelsOf(kyImage& image)
{
    Texture texture;
    texture.format = static_cast<unsigned int>(image.getFormat());
    // The image itself is the largest level and its sub-images follow in their own order, so the
    // list lines up with that of osgLoad.
    texture.levels.push_back(textureLevelOf(image));
    for (unsigned int i = 0; i < image.getNumberOfSubImages(); ++i)
        texture.levels.push_back(textureLevelOf(*image.getSubImage(i)));
    return texture;
}

// Stops at the first difference, going from format to level count to the size and bytes of each
// level. An empty peer is reported before anything else, so two failed loads do not pass as equal.
std::string compareTextures(const Texture& ours, const Texture& theirs, bool compareFormats)
{
    std::ostringstream text;
    if (theirs.levels.empty())
        return "no levels from the peer";
    if (compareFormats && ours.format != theirs.format) {
        text << std::hex << "format " << ours.format << " against " << theirs.format;
        return text.str();
    }
    if (ours.levels.size() != theirs.levels.size()) {
        text << ours.levels.size() << " levels against " << theirs.levels.size();
        return text.str();
    }
    for (std::size_t l = 0; l < ours.levels.size(); ++l) {
        const Level& a = ours.levels[l];
        const Level& b = theirs.levels[l];
        if (a.width != b.width || a.height != b.height) {
            text << "level " << l << ": " << a.width << "x" << a.height << " against " << b.width << "x" << b.height;
            return text.str();
        }
        if (a.bytes != b.bytes) {
            text << "level " << l << ": " << a.bytes.size() << " bytes differ from " << b.bytes.size();
            return text.str();
        }
    }
    return "";
}

std::vector<PlacedLevel> readPlacedLevels(const std::string& path)
{
    std::vector<PlacedLevel> levels;
    std::ifstream in(path);
    PlacedLevel level;
    // Five numbers make a level, and reading ends at the first group that is incomplete or not
    // numeric. A file that cannot be opened gives an empty list.
    while (in >> level.width >> level.height >> level.depth >> level.offset >> level.size)
        levels.push_back(level);
    return levels;
}

// The format stays 0 because the list of levels does not carry one, so compare the result with
// compareFormats false.
Texture placedTexture(const std::string& file, const std::string& levels)
{
    Texture texture;
    const std::vector<unsigned char> bytes = kyReadWholeFile(file);
    for (const PlacedLevel& placed : readPlacedLevels(levels)) {
        Level level;
        level.width = placed.width;
        level.height = placed.height;
        // A level that ends beyond the file keeps its size but gets no bytes, so the comparison
        // can still name the level that is wrong.
        if (placed.offset + placed.size <= bytes.size())
            level.bytes.assign(bytes.begin() + static_cast<long>(placed.offset),
                               bytes.begin() + static_cast<long>(placed.offset + placed.size));
        texture.levels.push_back(level);
    }
    return texture;
}

const std::string& textureFixtureDirectory()
{
    // Both statics are set up once, on the first call, and in this order, since the script writes
    // into the directory's path. A failure is remembered as an empty string, and the script is not
    // run again.
    static kyTempDirectory s_directory;
    static const std::string s_made = [] {
        const std::string script = std::string(KY_TEST_DATA_DIR) + "/kyTextureFixtures.py";
        if (!kyImageTestSupport::run(kyImageTestSupport::python() + " '" + script + "' all '" + s_directory.path() +
                                     "'"))
            return std::string();
        return s_directory.path();
    }();
    return s_made;
}

std::string textureFixture(const std::string& name)
{
    return textureFixtureDirectory() + "/" + name;
}

std::vector<unsigned char> squishDecode(const std::vector<unsigned char>& blocks, unsigned int width,
                                        unsigned int height, int flags)
{
    // The output takes 4 bytes per pixel. libsquish is not told the size of the input, so blocks
    // must hold every 4x4 block the picture touches: 5x5 pixels of DXT1 need 2x2 blocks of 8
    // bytes, 32 in all.
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 4, 0);
    squish::DecompressImage(rgba.data(), static_cast<int>(width), static_cast<int>(height), blocks.data(), flags);
    return rgba;
}

std::vector<unsigned char> ourDecode(const kyImage& image)
{
    std::vector<unsigned char> rgba;
    // uncompress changes the image it is called on, so it runs on a clone and the caller's image
    // stays compressed.
    kyRefPointer<kyImage> copy(static_cast<kyImage*>(image.clone()));
    if (!copy->uncompress())
        return rgba;
    const unsigned int components = copy->getComponents();
    const unsigned int stride = copy->getRowSize(copy->getWidth());
    const unsigned char* data = reinterpret_cast<const unsigned char*>(copy->getArray().getData());
    for (unsigned int y = 0; y < copy->getHeight(); ++y)
        for (unsigned int x = 0; x < copy->getWidth(); ++x) {
            const unsigned char* p = data + static_cast<std::size_t>(y) * stride + x * components;
            for (unsigned int c = 0; c < 4; ++c)
                rgba.push_back(c < components ? p[c] : 255);
        }
    return rgba;
}

int largestDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, unsigned int mask)
{
    // Two bytes differ by 255 at most, so 999 exceeds any tolerance a caller can sensibly set.
    if (a.size() != b.size())
        return 999;
    int largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (mask & (1u << (i % 4)))
            largest = std::max(largest, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
    return largest;
}

kyImage* loadWithFlags(kyImageManager& manager, const std::vector<unsigned char>& bytes, unsigned long long flags,
                       const std::string& name)
{
    // The buffer has exactly the size of the data, so a memory checker can notice a read past the
    // end. Empty input still gets one byte of storage, while the adapter is told size 0.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    // Declared after the buffer, so this reference to the adapter is released before the buffer is
    // freed.
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(copy.get(), static_cast<unsigned int>(bytes.size())));
    adapter->setName(kyString(name.c_str()));
    // The flags have to be on the adapter before loadImage, which gets them through the adapter
    // alone.
    adapter->setAdapterFlags(flags);
    return manager.loadImage(adapter.get());
}

} // namespace kyTextureTestSupport
