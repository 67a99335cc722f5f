/*
 * Checks the bridge's texture calls against the texture objects behind the handles: image access,
 * filters, the mip-map switch and, above all, the export that packs an image and its mip maps into
 * one run of bytes. Images are built from fixed seeds, pack() runs the export into a struct preset
 * with marker values, and bytesOf() and chainOf() derive the expected bytes from the texture
 * itself. An export can change its texture, by building a chain or decoding the image, so
 * chainOf() has to run after pack().
 */
#include "kyBridgeReference.h"
#include "kyBridgeTestSupport.h"
#include "kyBridgeTexture.h"
#include "kyGraphicsEngine.h"
#include "kyImage.h"
#include "kyMessageCapture.h"
#include "kyTexture.h"

#include <gtest/gtest.h>
#include <squish.h>

#include <cstring>
#include <random>
#include <vector>

using kyBridgeTestSupport::Held;

namespace {

typedef std::vector<unsigned char> Bytes;

// A handle to any other kind of object gives null here, so the tests use this on handles they know
// to be textures.
kyTexture* textureOf(kyBridgeHandle handle)
{
    return dynamic_cast<kyTexture*>(handle);
}

// The bytes are copied out, so the result stays comparable after the image's own array is
// replaced, for example by decoding.
Bytes bytesOf(kyImage* image)
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(image->getArray().getData());
    return Bytes(data, data + image->getArray().getSize());
}

/// A width x height RGBA image of random bytes.
kyImage* randomImage(unsigned int width, unsigned int height, unsigned int seed)
{
    kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8, kyString("random"));
    image->setSize(width, height, 1);
    // The standard fixes the output of mt19937 for a given seed, so a failing comparison shows the
    // same bytes on each run.
    std::mt19937 random(seed);
    // Four bytes per pixel: 64 x 32 gives 8192. The cast makes the product a size_t before it can
    // overflow unsigned int.
    Bytes pixels(std::size_t(width) * height * 4);
    for (unsigned char& b : pixels)
        b = static_cast<unsigned char>(random());
    image->setArray(pixels.data(), static_cast<unsigned int>(pixels.size()));
    return image;
}

/// A texture holding image (use count 0).
kyBridgeHandle textureWith(kyImage* image)
{
    kyBridgeHandle handle = Texture_create();
    textureOf(handle)->setImage(image);
    return handle;
}

// What one export answered. The presets are values a successful export would not give, so a test
// can tell an output that was left alone from one that was written. data is borrowed: it points
// into a buffer that the next export on the same thread reuses.
struct Packed
{
    int result = -1;
    unsigned int size = 0xDEADu;
    unsigned char* data = nullptr;
    int format = -1, componentType = -1, components = -1, width = -1, height = -1, depth = -1;
    // The null check comes first because size still holds its marker when the export wrote
    // nothing.
    Bytes copy() const { return data ? Bytes(data, data + size) : Bytes(); }
};

// The two switches are independent: pack(t, 1, 0) asks for the chain, pack(t, 0, 1) for decoding
// only.
Packed pack(kyBridgeHandle texture, int withMipMaps, int uncompress)
{
    Packed p;
    p.result = Texture_getMipMapImageArray(texture, withMipMaps, uncompress, &p.size, &p.data, &p.format,
                                           &p.componentType, &p.components, &p.width, &p.height, &p.depth);
    return p;
}

// The layout describes the base image even when a chain follows it. For a decoded export, pass the
// decoded image, since format and components differ from those of the blocks.
void expectLayoutOf(const Packed& p, kyImage* image)
{
    EXPECT_EQ(p.format, int(image->getFormat()));
    EXPECT_EQ(p.componentType, int(image->getComponentType()));
    EXPECT_EQ(p.components, int(image->getComponents()));
    EXPECT_EQ(p.width, int(image->getWidth()));
    EXPECT_EQ(p.height, int(image->getHeight()));
    EXPECT_EQ(p.depth, int(image->getDepth()));
}

/// The base image's bytes, then each mip-map image's, as the export must pack them.
Bytes chainOf(kyTexture* texture)
{
    Bytes all = bytesOf(texture->getImage());
    kyListIterator<kyImage> it(texture->getMipMaps());
    for (kyImage* level = it.iterate(); level; level = it.iterate()) {
        const Bytes bytes = bytesOf(level);
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    return all;
}

} // namespace

TEST(kyGraphBridgeTexture, ImageFiltersAndMipMapSwitch)
{
    Held texture(Texture_create());
    EXPECT_EQ(Texture_hasImage(texture), 0);
    EXPECT_EQ(Texture_getImage(texture), nullptr);
    kyImage* image = randomImage(4, 4, 1);
    textureOf(texture)->setImage(image);
    EXPECT_EQ(Texture_hasImage(texture), 1);
    EXPECT_EQ(Texture_getImage(texture), static_cast<kyReference*>(image));
    // The single count is the texture's own, so the handle from Texture_getImage is borrowed and
    // must not be released by its receiver.
    EXPECT_EQ(Reference_getRef(image), 1u) << "no reference is added";

    // The two filters get different values, so a mix-up between mag and min would show.
    Texture_setMagFilter(texture, 0x2600);
    Texture_setMinFilter(texture, 0x2703);
    EXPECT_EQ(textureOf(texture)->getMagFilter(), 0x2600u);
    EXPECT_EQ(Texture_getMagFilter(texture), 0x2600);
    EXPECT_EQ(Texture_getMinFilter(texture), 0x2703);
    // 7 stands for any non-zero flag: the setter takes it as true and the getter answers 1, not 7.
    for (int flag : {1, 0, 7}) {
        Texture_setUseMipMaps(texture, flag);
        EXPECT_EQ(textureOf(texture)->useMipMaps(), flag != 0);
        EXPECT_EQ(Texture_getUseMipMaps(texture), flag != 0 ? 1 : 0);
    }
}

TEST(kyGraphBridgeTexture, BaseImageAloneIsItsArray)
{
    Held texture(textureWith(randomImage(64, 32, 2)));
    kyImage* image = textureOf(texture)->getImage();
    const Packed p = pack(texture, 0, 0);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.size, image->getArray().getSize());
    EXPECT_EQ(p.copy(), bytesOf(image));
    expectLayoutOf(p, image);
    EXPECT_TRUE(textureOf(texture)->getMipMaps().isEmpty()) << "no chain was asked for";
}

TEST(kyGraphBridgeTexture, MipMapChainFollowsTheBaseImage)
{
    Held texture(textureWith(randomImage(64, 32, 3)));
    kyTexture* t = textureOf(texture);
    const Packed p = pack(texture, 1, 0);
    EXPECT_EQ(p.result, 1);
    // Each level halves both sides, with 1 as the floor: 32x16, 16x8, 8x4, 4x2, 2x1, 1x1, which
    // makes six.
    ASSERT_EQ(t->getMipMaps().getSize(), 6u) << "32x16 down to 1x1";
    unsigned int sum = t->getImage()->getArray().getSize();
    kyListIterator<kyImage> it(t->getMipMaps());
    for (kyImage* level = it.iterate(); level; level = it.iterate())
        sum += level->getArray().getSize();
    EXPECT_EQ(p.size, sum);
    EXPECT_EQ(p.copy(), chainOf(t));
    expectLayoutOf(p, t->getImage());

    // A chain the texture holds is used as it is, not made again.
    kyImage* firstLevel = t->getMipMaps().getFirst();
    // The unchanged address of the first level shows that the second export did not rebuild the
    // chain.
    const Packed again = pack(texture, 1, 0);
    EXPECT_EQ(t->getMipMaps().getFirst(), firstLevel);
    EXPECT_EQ(again.copy(), p.copy());
    EXPECT_EQ(again.data, p.data) << "the thread's buffer is reused";
}

TEST(kyGraphBridgeTexture, ChainIsBuiltInSoftwareWhereTheGraphicsLibraryWouldMakeIt)
{
    // The flag is static and would carry over into later tests, so it is put back straight after
    // the export, before any check.
    const unsigned char saved = kyGraphicsEngine::s_auto_mipmap;
    kyGraphicsEngine::s_auto_mipmap = 1;
    Held texture(textureWith(randomImage(8, 8, 4)));
    const Packed p = pack(texture, 1, 0);
    kyGraphicsEngine::s_auto_mipmap = saved;
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(textureOf(texture)->getMipMaps().getSize(), 3u);
    // 256 + 64 + 16 + 4 = 340 bytes: the 8x8 base and its three levels, with no padding between
    // them.
    EXPECT_EQ(p.size, 8u * 8 * 4 + 4 * 4 * 4 + 2 * 2 * 4 + 4);
    EXPECT_EQ(p.copy(), chainOf(textureOf(texture)));
}

TEST(kyGraphBridgeTexture, CompressedImageIsDecodedOnRequest)
{
    // A 16 x 8 DXT1 image made by libsquish.
    const unsigned int width = 16, height = 8;
    Bytes rgba(width * height * 4);
    std::mt19937 random(5);
    // Alpha is 255 throughout, so no pixel counts as transparent. The colours are noise of 0 to 63
    // plus 12 per column, at most 63 + 15 * 12 = 243, which fits a byte. Byte 20 belongs to pixel
    // 5 and gets 60 added.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = (i % 4 == 3) ? 255 : static_cast<unsigned char>(random() % 64 + (i / 4 % width) * 12);
    // DXT1 stores each 4 x 4 block in 8 bytes, so 4 x 2 blocks take 64 bytes.
    Bytes blocks(squish::GetStorageRequirements(width, height, squish::kDxt1));
    squish::CompressImage(rgba.data(), width, height, blocks.data(), squish::kDxt1);
    // Each call makes a fresh image, because decoding changes an image in place and would spoil a
    // shared one for the next case.
    auto dxt1 = [&] {
        kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_RGB_DXT1, kyString("blocks"));
        image->setSize(width, height, 1);
        image->setArray(blocks.data(), static_cast<unsigned int>(blocks.size()));
        return image;
    };
    kyRefPointer<kyImage> decoded(dxt1());
    ASSERT_TRUE(decoded->uncompress());

    Held kept(textureWith(dxt1()));
    const Packed raw = pack(kept, 0, 0);
    EXPECT_EQ(raw.result, 1);
    EXPECT_EQ(raw.copy(), blocks);
    EXPECT_EQ(raw.format, int(KY_IMAGE_FORMAT_RGB_S3TC_DXT1));
    EXPECT_TRUE(textureOf(kept)->getImage()->isCompressed());

    Held texture(textureWith(dxt1()));
    kyImage* image = textureOf(texture)->getImage();
    const Packed p = pack(texture, 0, 1);
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.copy(), bytesOf(decoded.get()));
    expectLayoutOf(p, decoded.get());
    // The image object is the same as before the export; only its contents were decoded.
    EXPECT_EQ(textureOf(texture)->getImage(), image);
    EXPECT_FALSE(image->isCompressed()) << "the texture keeps the decoded image";

    // Building the chain of a compressed image decodes it first: the sizes
    // are those of the decoded image and its levels (no read past the blocks).
    Held chained(textureWith(dxt1()));
    const Packed withChain = pack(chained, 1, 0);
    EXPECT_EQ(withChain.result, 1);
    EXPECT_FALSE(textureOf(chained)->getImage()->isCompressed());
    // 8x4, 4x2, 2x1 and 1x1.
    EXPECT_EQ(textureOf(chained)->getMipMaps().getSize(), 4u);
    EXPECT_EQ(withChain.copy(), chainOf(textureOf(chained)));
    // chainOf() reads the texture the export has just changed, so the base part is also compared
    // with the separately decoded reference.
    EXPECT_EQ(Bytes(withChain.data, withChain.data + decoded->getArray().getSize()), bytesOf(decoded.get()));
    expectLayoutOf(withChain, decoded.get());

    // A block array shorter than the size needs cannot be decoded.
    Held broken(Texture_create());
    kyImage* shortImage = dxt1();
    // 8 bytes are one block, where 16 x 8 pixels need eight of them.
    shortImage->setArray(blocks.data(), 8);
    textureOf(broken)->setImage(shortImage);
    Packed failed = pack(broken, 0, 1);
    EXPECT_EQ(failed.result, 0);
    // The marker is still there: a failed decode does not write the size.
    EXPECT_EQ(failed.size, 0xDEADu);
}

TEST(kyGraphBridgeTexture, NoImageWritesNothing)
{
    // The capture has to exist before the first call, since the line counts below cover the whole
    // test.
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    Held texture(Texture_create());
    for (kyBridgeHandle handle : {texture.get(), static_cast<kyBridgeHandle>(nullptr)}) {
        const Packed p = pack(handle, 1, 1);
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.size, 0xDEADu);
        EXPECT_EQ(p.data, nullptr);
        EXPECT_EQ(p.width, -1);
        EXPECT_EQ(p.format, -1);
    }
    // A live object of the wrong type, as opposed to the null handle above.
    Held image(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8));
    EXPECT_EQ(pack(image, 0, 0).result, 0);
    EXPECT_EQ(Texture_hasImage(image), 0);
    // Three exports have been refused by now, and exactly one of them may log this line.
    EXPECT_EQ(capture.linesWith("Texture_getMipMapImageArray: invalid texture handle").size(), 1u) << capture.text();
    EXPECT_EQ(capture.linesWith("Texture_hasImage: invalid texture handle").size(), 1u);

    // An image without pixels: a layout, but size 0 answers 0.
    Held empty(textureWith(kyImage::createImage(KY_IMAGE_TYPE_RGBA_8)));
    const Packed p = pack(empty, 0, 0);
    EXPECT_EQ(p.result, 0);
    // Here the size is written, as 0, while a texture without an image leaves the marker in place.
    EXPECT_EQ(p.size, 0u);
}
