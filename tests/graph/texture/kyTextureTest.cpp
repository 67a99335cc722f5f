/*
 * Checks the state that kyTexture keeps on the CPU side: defaults, format choice, equality,
 * copying and the binary object stream. Tests that call activate first set up a GraphicsRecorder
 * and texture names, then look at the per-context entries, which hold the update ID of the image
 * last applied. Setters either reset that ID or give the texture name up to the context's storage.
 * The stream tests write a texture into a byte buffer and check sizes, field order and what a
 * reader makes of older, shortened or altered records.
 */
#include "kyTexture.h"

#include "kyContext.h"
#include "kyImageManager.h"
#include "kyRefPointer.h"
#include "kyVideo.h"

#include "kyByteTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"
#include "kyTextureTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

TEST(kyTexture, Defaults)
{
    kyRefPointer<kyTexture> texture = new kyTexture();
    EXPECT_EQ(texture->getTextureType(), 0x0DE1u);
    EXPECT_EQ(texture->getInternalFormat(), 0x1907u);
    EXPECT_EQ(texture->getWrapS(), 0x812Fu);
    EXPECT_EQ(texture->getWrapT(), 0x812Fu);
    EXPECT_EQ(texture->getWrapR(), 0x812Fu);
    EXPECT_EQ(texture->getMagFilter(), 0x2601u);
    EXPECT_EQ(texture->getMinFilter(), 0x2601u);
    EXPECT_EQ(texture->getTextureCompareMode(), 0u);
    EXPECT_EQ(texture->getTextureCompareFunc(), 0x0207u);
    EXPECT_TRUE(texture->getBind());
    EXPECT_FALSE(texture->useMipMaps());
    EXPECT_EQ(texture->getBorderColor(), nullptr);
    EXPECT_EQ(texture->getBorderWidth(), 0u);
    EXPECT_EQ(texture->getImage(), nullptr);
    EXPECT_EQ(texture->getFlags(), KY_TEXTURE_FLAG_BIND);
    EXPECT_TRUE(texture->useDeepCopy());
    // setCopyMode replaces the whole mode. Value 4 turns deep copying off, while 0x10 does not, so
    // the answer hangs on particular bits and not on the mode being nonzero.
    texture->setCopyMode(4);
    EXPECT_FALSE(texture->useDeepCopy());
    texture->setCopyMode(0x10);
    EXPECT_TRUE(texture->useDeepCopy()) << "0x10 is the texture environment's bit";
}

// A setter call and its effect on a texture that has already been activated in one context.
struct TextureSetterCase : kyTestSupport::NamedRow
{
    std::function<void(kyTexture&)> change;
    // True when the change makes the texture give up its name: the name moves to the context's
    // texture storage and the per-context entries are removed.
    bool rebinds;
    // True when the applied update ID reads 0 afterwards. That is so after a rebind too, since no
    // entry is left, so only calls that must have no effect at all set it to false.
    bool clears = true;
};

// The test's RGB image has already set format 0x1907. setInternalFormat and useMipMaps ignore an
// unchanged value, but setTextureType clears the IDs even for the type already set, and
// setComponents does so even when it arrives at the same format.
const TextureSetterCase kTextureSetterCases[] = {
    {{"WrapS"}, [](kyTexture& t) { t.setWrapS(0x2901); }, false},
    {{"WrapT"}, [](kyTexture& t) { t.setWrapT(0x2901); }, false},
    {{"WrapR"}, [](kyTexture& t) { t.setWrapR(0x2901); }, false},
    {{"MagFilter"}, [](kyTexture& t) { t.setMagFilter(0x2600); }, false},
    {{"MinFilter"}, [](kyTexture& t) { t.setMinFilter(0x2600); }, false},
    {{"CompareMode"}, [](kyTexture& t) { t.setTextureCompareMode(0x884E); }, false},
    {{"CompareFunc"}, [](kyTexture& t) { t.setTextureCompareFunc(0x0203); }, false},
    {{"TextureType"}, [](kyTexture& t) { t.setTextureType(0x0DE1); }, false},
    {{"Border"}, [](kyTexture& t) { t.setBorder(1, 0, 0, 1); }, false},
    {{"SameInternalFormat"}, [](kyTexture& t) { t.setInternalFormat(0x1907); }, false, false},
    {{"InternalFormat"}, [](kyTexture& t) { t.setInternalFormat(0x1908); }, true},
    {{"UseMipMaps"}, [](kyTexture& t) { t.useMipMaps(true); }, true},
    {{"UseMipMapsUnchanged"}, [](kyTexture& t) { t.useMipMaps(false); }, false, false},
    {{"SetMipMaps"}, [](kyTexture& t) { t.setMipMaps(kyRefList<kyImage>()); }, true},
    {{"CompressOnGPU"}, [](kyTexture& t) { t.compressImageOnGPU(true); }, true},
    {{"DisposeImage"}, [](kyTexture& t) { t.disposeImage(true); }, true},
    {{"ComponentsNewFormat"}, [](kyTexture& t) { t.setComponents(4, KY_COMPONENT_TYPE_UNSIGNED_BYTE, false); }, true},
    {{"ComponentsSameFormat"}, [](kyTexture& t) { t.setComponents(3, KY_COMPONENT_TYPE_UNSIGNED_BYTE, false); }, false},
    {{"UnbindGivesUpTheName"}, [](kyTexture& t) { t.setBind(false); }, true},
};

class kyTextureSetters : public ::testing::TestWithParam<TextureSetterCase>
{
};

// Activates a texture once, applies the row's setter and reads the outcome from three places: the
// applied ID, the context's storage and the number of entries.
TEST_P(kyTextureSetters, RebindOrOnlyClearTheAppliedIDs)
{
    const TextureSetterCase& row = GetParam();
    kyTestSupport::GraphicsRecorder recorder;
    kyTestSupport::useTextureNames();
    kyRefPointer<kyContext> context = new kyContext();
    const unsigned int id = context->getContextID();
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 4, 4);
    texture->setImage(image.get());
    ASSERT_TRUE(texture->activate(context.get()));
    // Establishes the starting point; without an applied ID from the image, a cleared one would
    // prove nothing.
    ASSERT_EQ(texture->getAppliedUpdateID(id), image->getUpdateID());

    row.change(*texture);
    EXPECT_EQ(texture->getAppliedUpdateID(id), row.clears ? 0u : image->getUpdateID());
    // The storage holds the one name given up by a rebind, and stays empty when the texture keeps
    // its name.
    EXPECT_EQ(context->getTextureStorage()->getSize(), row.rebinds ? 1u : 0u);
    // Entries are indexed by context ID, so activating in context 2 would leave three of them, 0
    // to 2.
    EXPECT_EQ(texture->getNumberOfContextEntries(), row.rebinds ? 0u : id + 1);
}

INSTANTIATE_TEST_SUITE_P(kyTexture, kyTextureSetters, ::testing::ValuesIn(kTextureSetterCases),
                         kyTestSupport::RowName());

// Input of setComponents and the internal format expected from it.
struct TextureComponentsCase : kyTestSupport::NamedRow
{
    unsigned char components;
    kyComponentType type;
    // Matters for 2 and 4 components, where the last one is alpha: the format becomes that of 1 or
    // 3 components.
    bool dropAlpha;
    unsigned int format;
};

// Float and half float have formats of their own, while bytes and shorts share the plain ones:
// Short2Drop ends at 0x1909 just like Byte1.
const TextureComponentsCase kTextureComponentsCases[] = {
    {{"Float1"}, 1, KY_COMPONENT_TYPE_FLOAT, false, 0x8818},
    {{"Float2"}, 2, KY_COMPONENT_TYPE_FLOAT, false, 0x8819},
    {{"Float2Drop"}, 2, KY_COMPONENT_TYPE_FLOAT, true, 0x8818},
    {{"Float3"}, 3, KY_COMPONENT_TYPE_FLOAT, false, 0x8815},
    {{"Float4"}, 4, KY_COMPONENT_TYPE_FLOAT, false, 0x8814},
    {{"Float4Drop"}, 4, KY_COMPONENT_TYPE_FLOAT, true, 0x8815},
    {{"Half1"}, 1, KY_COMPONENT_TYPE_HALF_FLOAT, false, 0x881E},
    {{"Half2"}, 2, KY_COMPONENT_TYPE_HALF_FLOAT, false, 0x881F},
    {{"Half2Drop"}, 2, KY_COMPONENT_TYPE_HALF_FLOAT, true, 0x881E},
    {{"Half3"}, 3, KY_COMPONENT_TYPE_HALF_FLOAT, false, 0x881B},
    {{"Half4"}, 4, KY_COMPONENT_TYPE_HALF_FLOAT, false, 0x881A},
    {{"Half4Drop"}, 4, KY_COMPONENT_TYPE_HALF_FLOAT, true, 0x881B},
    {{"Byte1"}, 1, KY_COMPONENT_TYPE_UNSIGNED_BYTE, false, 0x1909},
    {{"Byte2"}, 2, KY_COMPONENT_TYPE_UNSIGNED_BYTE, false, 0x190A},
    {{"Short2Drop"}, 2, KY_COMPONENT_TYPE_UNSIGNED_SHORT, true, 0x1909},
    {{"Byte3"}, 3, KY_COMPONENT_TYPE_UNSIGNED_BYTE, false, 0x1907},
    {{"Byte4"}, 4, KY_COMPONENT_TYPE_UNSIGNED_BYTE, false, 0x1908},
    {{"Byte4Drop"}, 4, KY_COMPONENT_TYPE_UNSIGNED_BYTE, true, 0x1907},
};

class kyTextureComponents : public ::testing::TestWithParam<TextureComponentsCase>
{
};

TEST_P(kyTextureComponents, ChooseTheInternalFormat)
{
    const TextureComponentsCase& row = GetParam();
    kyRefPointer<kyTexture> texture = new kyTexture();
    // A new texture already has 0x1907, so the Byte3 and Byte4Drop rows would pass without any
    // effect if the test began from the default.
    texture->setInternalFormat(0x8051); // none of the table's
    texture->setComponents(row.components, row.type, row.dropAlpha);
    EXPECT_EQ(texture->getInternalFormat(), row.format);
}

INSTANTIATE_TEST_SUITE_P(kyTexture, kyTextureComponents, ::testing::ValuesIn(kTextureComponentsCases),
                         kyTestSupport::RowName());

// Zero components are reported for floats but ignored silently for bytes, and 7 is reported for
// bytes. In none of these cases does the internal format move from its default.
TEST(kyTexture, ComponentCountsOutsideTheTableWarnAndKeepTheFormat)
{
    kyMessageCapture capture(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL));
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setComponents(7, KY_COMPONENT_TYPE_UNSIGNED_BYTE, false);
    texture->setComponents(0, KY_COMPONENT_TYPE_FLOAT, false);
    EXPECT_EQ(capture.linesWith("Wrong component number in kyTexture").size(), 2u);
    // Comparing the total as well shows that the two warnings are the only messages.
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0].level, static_cast<kyMessageLevel>(0x4800));
    // 0 components of a plain type change nothing and say nothing.
    texture->setComponents(0, KY_COMPONENT_TYPE_UNSIGNED_BYTE, false);
    EXPECT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(texture->getInternalFormat(), 0x1907u);
}

TEST(kyTexture, SetImageChoosesTheFormatFromTheImage)
{
    kyRefPointer<kyTexture> texture = new kyTexture();
    kyRefPointer<kyImage> rgba = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGBA_32F, 4, 4);
    // The second argument drops alpha, so a four-component float image gets the three-component
    // format 0x8815.
    EXPECT_EQ(texture->setImage(rgba.get(), true), rgba.get());
    EXPECT_EQ(texture->getInternalFormat(), 0x8815u);
    kyRefPointer<kyImage> la = kyTestSupport::textureImage(KY_IMAGE_TYPE_LUMINANCE_ALPHA_16F, 4, 4);
    texture->setImage(la.get(), false);
    EXPECT_EQ(texture->getInternalFormat(), 0x881Fu);
    kyRefPointer<kyImage> l = kyTestSupport::textureImage(KY_IMAGE_TYPE_LUMINANCE_8, 4, 4);
    texture->setImage(l.get(), false);
    EXPECT_EQ(texture->getInternalFormat(), 0x1909u);
    // The size is known as soon as the image is set, without activate: 4 x 4 pixels of one byte.
    EXPECT_EQ(texture->getTextureMemory(), 16u);
    // A video counts its video components (a plain video reports those of its layout).
    kyRefPointer<kyVideo> video = new kyVideo();
    texture->setImage(video.get(), false);
    // The expected format is worked out from the video's own component count, so the test holds
    // for either layout.
    EXPECT_EQ(texture->getInternalFormat(), video->getVideoComponents() == 4 ? 0x1908u : 0x1907u);
    // Removing the image returns null and resets the memory count to 0.
    EXPECT_EQ(texture->setImage(nullptr, false), nullptr);
    EXPECT_EQ(texture->getTextureMemory(), 0u);
}

// Two textures whose images are both named "_NORMAL_" count as equal whatever else differs.
// Otherwise the settings are compared, with some left out.
TEST(kyTexture, EqualityByNamedNormalMapsOrFieldByField)
{
    kyRefPointer<kyImage> normalA = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 4, 4);
    kyRefPointer<kyImage> normalB = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 8, 8);
    normalA->setName(kyString("_NORMAL_"));
    normalB->setName(kyString("_NORMAL_"));
    kyRefPointer<kyTexture> a = new kyTexture();
    kyRefPointer<kyTexture> b = new kyTexture();
    a->setImage(normalA.get());
    b->setImage(normalB.get());
    b->setWrapS(0x2901);
    b->setInternalFormat(0x1908);
    b->useMipMaps(true);
    // The two differ in image, wrap S, internal format and mipmap flag, so only the shared name
    // can make them equal.
    EXPECT_TRUE(*a == *b) << "both \"_NORMAL_\"";

    normalB->setName(kyString("_SPECULAR_"));
    EXPECT_TRUE(*a != *b);

    // Field by field: same image, then one difference at a time.
    normalA->setName(kyString("plain"));
    kyRefPointer<kyTexture> c = new kyTexture();
    c->setImage(normalA.get());
    EXPECT_TRUE(*a == *c);
    c->setBind(false);
    EXPECT_TRUE(*a == *c) << "the bind flag is not compared";
    // A texture with a border never equals one without, even if the rest matches. Once both have a
    // border of the same colour they are equal again.
    c->setBorder(0, 0, 0, 1);
    EXPECT_TRUE(*a != *c);
    a->setBorder(0, 0, 0, 1);
    EXPECT_TRUE(*a == *c);
    c->disposeImage(true);
    EXPECT_TRUE(*a != *c);
    // Undone first, so that the compare function is the only difference left for the last check.
    c->disposeImage(false);
    c->setTextureCompareFunc(0x0203);
    EXPECT_TRUE(*a != *c);
}

TEST(kyTexture, CopiesShareTheImageAndStartWithoutContexts)
{
    kyTestSupport::GraphicsRecorder recorder;
    kyTestSupport::useTextureNames();
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 4, 4);
    kyRefPointer<kyImage> mip = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 2, 2);
    kyRefPointer<kyImage> sharedMip = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 1, 1);
    // Mode 1 makes this image shared instead of cloned; the test uses one image of each kind to
    // see both paths through setMipMaps and clone.
    sharedMip->setCopyMode(1);
    kyRefList<kyImage> mips;
    mips.append(mip.get());
    mips.append(sharedMip.get());
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    texture->setMipMaps(mips);
    texture->setBorder(0.5f, 0.25f, 0, 1);
    texture->setWrapT(0x2901);
    texture->disposeImage(true);
    ASSERT_TRUE(texture->getMipMaps().getFirst() != mip.get()) << "a deep-copy image is cloned into the list";
    EXPECT_EQ(texture->getMipMaps().getLast(), sharedMip.get());

    // The copy refers to the same base image but gets its own border colour object. The mip list
    // is handled image by image: the first is cloned once more, the shared one is passed on.
    kyRefPointer<kyTexture> copy = static_cast<kyTexture*>(texture->clone());
    EXPECT_EQ(copy->getImage(), image.get());
    EXPECT_EQ(copy->getWrapT(), 0x2901u);
    ASSERT_NE(copy->getBorderColor(), nullptr);
    EXPECT_NE(copy->getBorderColor(), texture->getBorderColor());
    EXPECT_FLOAT_EQ(copy->getBorderColor()->getGreen(), 0.25f);
    EXPECT_EQ(copy->getFlags(), texture->getFlags());
    EXPECT_EQ(copy->getMipMaps().getSize(), 2u);
    EXPECT_EQ(copy->getMipMaps().getLast(), sharedMip.get());
    EXPECT_NE(copy->getMipMaps().getFirst(), texture->getMipMaps().getFirst());
    EXPECT_TRUE(*copy != *texture) << "the cloned mip image is another object";

    texture->disposeImage(false);
    texture->activate(context.get());
    // Copied after an activate, when the source has a context entry. The copy must not take it
    // over, or two textures would refer to the same texture name.
    kyRefPointer<kyTexture> later = new kyTexture(*texture);
    EXPECT_EQ(later->getNumberOfContextEntries(), 0u);
    EXPECT_EQ(later->getAppliedUpdateID(context->getContextID()), 0u);
}

// --- Object stream -----------------------------------------------------------

std::size_t textureObjectPartSize()
{
    // Measures the part of a record that belongs to kyObject, so the offsets below count from the
    // first texture field. This fits textures whose kyObject settings are still at their defaults.
    kyRefPointer<kyObject> empty = new kyObject();
    return kyTestSupport::written(*empty).size();
}

// Returns the record written for the given adapter version and stores the size predicted by
// getDataSize in size. Both streams need the version, because it decides whether the compare
// fields are included.
kyTestSupport::Bytes textureWritten(kyTexture& texture, unsigned int version, unsigned int* size)
{
    kyTestSupport::ByteStream sizing;
    sizing.setAdapterVersion(version);
    *size = texture.getDataSize(&sizing);
    kyTestSupport::ByteStream stream;
    stream.setAdapterVersion(version);
    texture.write(&stream);
    return stream.rest();
}

// The predicted size has to match the written bytes for each combination. Version 12 adds two
// 4-byte compare fields, and a border adds four floats: 37 + 16 = 53.
TEST(kyTextureStream, RecordSizesWithAndWithoutBorderAndCompareFields)
{
    kyRefPointer<kyTexture> texture = new kyTexture();
    const std::size_t objectPart = textureObjectPartSize();
    unsigned int size = 0;
    // No image: a null chunk of 4 bytes.
    kyTestSupport::Bytes bytes = textureWritten(*texture, 11, &size);
    EXPECT_EQ(bytes.size(), objectPart + 37 + 4);
    EXPECT_EQ(size, bytes.size());
    bytes = textureWritten(*texture, 12, &size);
    EXPECT_EQ(bytes.size(), objectPart + 37 + 4 + 8);
    EXPECT_EQ(size, bytes.size());
    texture->setBorder(1, 0, 0, 1);
    bytes = textureWritten(*texture, 11, &size);
    EXPECT_EQ(bytes.size(), objectPart + 53 + 4);
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(texture->getDataSize(nullptr), objectPart + 53 + 4 + 8) << "no adapter counts the compare fields";

    // Field order: type, mag, min, wrap R, S, T, mip flag, internal format, border flag.
    const kyTestSupport::Bytes head(bytes.begin() + static_cast<long>(objectPart),
                                    bytes.begin() + static_cast<long>(objectPart + 34));
    // Numbers are stored low byte first, so 0x0DE1 becomes E1 0D 00 00. These bytes come from the
    // last write, the one with a border, so the border flag is 1 and the final four bytes are its
    // red value 1.0. Together 6 x 4 + 1 + 4 + 1 + 4 = 34.
    const kyTestSupport::Bytes expected = {0xE1, 0x0D, 0, 0, 0x01, 0x26, 0, 0, 0x01, 0x26, 0, 0, 0x2F, 0x81, 0, 0,
                                           0x2F, 0x81, 0, 0,   0x2F, 0x81, 0, 0, 0,    0x07, 0x19, 0, 0, 1,
                                           0,    0,    0x80, 0x3F};
    EXPECT_EQ(head, expected);
}

// Writes and reads the same texture at both versions. The reader begins as a new texture, so
// whatever the record lacks must show the default value.
TEST(kyTextureStream, SettingsRoundTripAtVersionTwelveAndElevenKeepsCompareDefaults)
{
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setTextureType(0x0DE0);
    texture->setMagFilter(0x2600);
    texture->setMinFilter(0x2703);
    texture->setWrapR(0x2901);
    texture->setWrapS(0x8370);
    texture->setWrapT(0x812D);
    texture->useMipMaps(true);
    texture->setInternalFormat(0x8058);
    texture->setBorder(0.25f, 0.5f, 0.75f, 1.0f);
    texture->setTextureCompareMode(0x884E);
    texture->setTextureCompareFunc(0x0203);

    for (unsigned int version : {12u, 11u}) {
        unsigned int size = 0;
        const kyTestSupport::Bytes bytes = textureWritten(*texture, version, &size);
        kyTestSupport::ByteStream in(bytes);
        in.setAdapterVersion(version);
        kyRefPointer<kyTexture> read = new kyTexture();
        read->read(&in);
        // Nothing may be left over: a reader that expected other fields than the writer stored for
        // this version would stop early or run short.
        EXPECT_EQ(in.length(), 0u);
        EXPECT_EQ(read->getTextureType(), 0x0DE0u);
        EXPECT_EQ(read->getMinFilter(), 0x2703u);
        EXPECT_EQ(read->getWrapS(), 0x8370u);
        EXPECT_TRUE(read->useMipMaps());
        EXPECT_EQ(read->getInternalFormat(), 0x8058u);
        ASSERT_NE(read->getBorderColor(), nullptr);
        EXPECT_FLOAT_EQ(read->getBorderColor()->getBlue(), 0.75f);
        if (version == 12) {
            EXPECT_EQ(read->getTextureCompareMode(), 0x884Eu);
            EXPECT_EQ(read->getTextureCompareFunc(), 0x0203u);
        } else {
            // Version 11 has no compare fields, so the values set on the source are lost and the
            // defaults 0 and 0x0207 remain.
            EXPECT_EQ(read->getTextureCompareMode(), 0u);
            EXPECT_EQ(read->getTextureCompareFunc(), 0x0207u);
        }
    }
}

TEST(kyTextureStream, ShortStreamKeepsTheUnreadSettings)
{
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setMagFilter(0x2600);
    texture->setMinFilter(0x2600);
    texture->setWrapS(0x2901);
    texture->useMipMaps(true);
    texture->setInternalFormat(0x1908);
    unsigned int size = 0;
    const kyTestSupport::Bytes bytes = textureWritten(*texture, 12, &size);
    const std::size_t objectPart = textureObjectPartSize();

    // Ends after the minification filter (and with two stray bytes of wrap R).
    const kyTestSupport::Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(objectPart + 14));
    kyTestSupport::ByteStream in(cut);
    in.setAdapterVersion(12);
    kyRefPointer<kyTexture> read = new kyTexture();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGB_8, 2, 2);
    // Image and border are set before reading, to show that a record ending before their fields
    // does not wipe them out.
    read->setImage(image.get());
    read->setBorder(0, 1, 0, 1);
    read->read(&in);
    EXPECT_EQ(read->getMinFilter(), 0x2600u);
    EXPECT_EQ(read->getWrapR(), 0x812Fu);
    // The writer had 0x2901 here, but that field lies behind the cut, so the reader keeps its own
    // value.
    EXPECT_EQ(read->getWrapS(), 0x812Fu);
    EXPECT_FALSE(read->useMipMaps());
    EXPECT_EQ(read->getInternalFormat(), 0x1907u);
    ASSERT_NE(read->getBorderColor(), nullptr);
    EXPECT_EQ(read->getImage(), image.get());
}

TEST(kyTextureStream, ImageAndMipImagesTravelAsObjectChunks)
{
    // The image types have to be registered before readObject meets the image chunks inside the
    // texture's record.
    kyImageManager::registerImageFactoryObjects();
    kyRefPointer<kyImage> image = kyTestSupport::textureImage(KY_IMAGE_TYPE_RGBA_8, 4, 4);
    image->setName(kyString("base"));
    kyRefList<kyImage> mips;
    // Runs for s = 2 and s = 1; then 1 / 2 gives 0 and ends the loop. The last argument gives the
    // two images different contents.
    for (unsigned int s = 2; s >= 1; s /= 2)
        mips.append(kyTestSupport::textureImage(KY_IMAGE_TYPE_RGBA_8, s, s, 1, static_cast<unsigned char>(s)));
    kyRefPointer<kyTexture> texture = new kyTexture();
    texture->setImage(image.get());
    texture->setMipMaps(mips);

    unsigned int size = 0;
    kyTestSupport::ByteStream sizing;
    size = texture->getDataSize(&sizing);
    kyTestSupport::ByteStream stream;
    kyObject::writeObject(texture.get(), &stream, 0, kyString(), true);
    const kyTestSupport::Bytes bytes = stream.rest();
    // getDataSize covers the record alone; writeObject puts a head of fixed size in front of it.
    EXPECT_EQ(bytes.size(), size + KY_OBJECT_STREAM_HEAD_SIZE);

    kyTestSupport::ByteStream in(bytes);
    kyRefPointer<kyObject> object = kyObject::readObject(&in, 0, kyString(), true);
    ASSERT_NE(object.get(), nullptr);
    // The type is confirmed before the static_cast below, which checks nothing itself.
    ASSERT_TRUE(object->isOfType(kyTexture::getClassType()));
    kyTexture* read = static_cast<kyTexture*>(object.get());
    ASSERT_NE(read->getImage(), nullptr);
    EXPECT_EQ(kyTestSupport::text(read->getImage()->getName()), "base");
    // The image read back is a new object, so it is compared by content and not by pointer.
    EXPECT_TRUE(*read->getImage() == *image);
    EXPECT_EQ(read->getInternalFormat(), 0x1908u);
    ASSERT_EQ(read->getMipMaps().getSize(), 2u);
    EXPECT_EQ(read->getMipMaps().getFirst()->getWidth(), 2u);
    EXPECT_TRUE(*read->getMipMaps().getLast() == *mips.getLast());
    // Nothing in this test calls useMipMaps(true); supplying mip images is enough for the texture
    // read back to report them as used.
    EXPECT_TRUE(read->useMipMaps());
}

// Plants a huge image count in front of just four more bytes. The reader has to bound its loop by
// what the stream still holds instead of running through the stated number.
TEST(kyTextureStream, MipImageCountIsCappedByTheBytesLeft)
{
    kyRefPointer<kyTexture> texture = new kyTexture();
    unsigned int size = 0;
    kyTestSupport::Bytes bytes = textureWritten(*texture, 0, &size);
    // The count sits right before the end (version 0: no compare fields).
    const std::size_t countAt = bytes.size() - 4;
    // The count is stored low byte first, so byte 3 is the highest and turns 0 into 0x7F000000.
    bytes[countAt + 3] = 0x7F; // about two thousand million images
    bytes.push_back(0); // one null chunk behind it
    bytes.push_back(0);
    bytes.push_back(0);
    bytes.push_back(0);
    kyTestSupport::ByteStream in(bytes);
    kyRefPointer<kyTexture> read = new kyTexture();
    read->read(&in);
    // The null chunk is consumed, which empties the stream, but it adds no image to the list.
    EXPECT_EQ(read->getMipMaps().getSize(), 0u);
    EXPECT_EQ(in.length(), 0u);
}

} // namespace
