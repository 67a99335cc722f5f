/*
 * Checks the byte form in which images and reference images are serialized, and how reading copes
 * with truncated, oversized or unresolvable input. Helpers build known images and expected bytes;
 * the tests write an image to a byte stream, compare or alter the bytes, and read them back
 * through a memory adapter into an image whose starting values reveal which fields were replaced.
 * The reference image tests share a fixture with its own small file and loader, so a name can be
 * followed to the URL opened and the pixels delivered. Managers and the image cache are static
 * state, which that fixture resets around each test.
 */
#include "kyByteTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyMessageCapture.h"
#include "kyRefImage.h"
#include "kyRefPointer.h"
#include "kySerializeBinary.h"
#include "kySerializeAdapterMemory.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/// The object part of an object without user data, as kyObject writes it.
kyTestSupport::Bytes streamEmptyObjectPart()
{
    kyRefPointer<kyObject> object(new kyObject());
    return kyTestSupport::written(*object);
}

/// A 2 x 2 RGBA image of 8-bit components, alignment 4, pixels 0..15.
kyImage* streamSmallRGBA()
{
    kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_RGBA_8);
    image->setSize(2, 2, 1);
    image->createArray(true);
    for (unsigned int i = 0; i < 16; ++i)
        image->getArray()[i] = static_cast<unsigned char>(i);
    return image;
}

// Appends the low 32 bits of value, least significant byte first, whatever the byte order of the
// host: 2 becomes 02 00 00 00.
void streamAppendLE(kyTestSupport::Bytes& bytes, unsigned int value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

TEST(kyImageStream, SmallRGBAWritesTheExactForm)
{
    kyRefPointer<kyImage> image(streamSmallRGBA());
    kyTestSupport::ByteStream stream;
    // Sizing and writing use the same stream, so the size comparison at the end would also fail if
    // getDataSize left bytes in it.
    const unsigned int size = image->getDataSize(&stream);
    image->write(&stream);
    const kyTestSupport::Bytes bytes = stream.rest();

    kyTestSupport::Bytes expected = streamEmptyObjectPart();
    const std::size_t objectPart = expected.size();
    expected.push_back(0x00);                  // empty name
    streamAppendLE(expected, KY_IMAGE_TYPE_RGBA_8);
    // The count is a varint; 16 is below 128 and therefore fits in one byte.
    expected.push_back(0x10);                  // n = 16
    for (unsigned char i = 0; i < 16; ++i)
        expected.push_back(i);
    streamAppendLE(expected, 0);               // row length
    streamAppendLE(expected, 0);               // skip rows
    streamAppendLE(expected, 0);               // skip pixels
    expected.push_back(0);                     // LSB first
    expected.push_back(0);                     // swap bytes
    streamAppendLE(expected, 2);               // width
    streamAppendLE(expected, 2);               // height
    streamAppendLE(expected, KY_IMAGE_FORMAT_RGBA);
    streamAppendLE(expected, KY_COMPONENT_TYPE_UNSIGNED_BYTE);
    expected.push_back(4);                     // components
    const float one = 1.0f;
    // The float is compared by its bit pattern, so its bits are copied into an integer before they
    // are appended in little-endian order.
    unsigned int oneBits;
    std::memcpy(&oneBits, &one, 4);
    streamAppendLE(expected, oneBits);         // bytes per component
    expected.push_back(4);                     // alignment
    expected.push_back(0);                     // no sub-images
    EXPECT_EQ(bytes, expected);
    // After the object part: 1 for the name's terminator, 1 for the pixel count, 16 pixels, 40 for
    // the fixed-size fields and 1 for the sub-image count. The 40 are type 4, row length and skips
    // 12, two flags 2, width to component type 16, components 1, bytes per component 4 and
    // alignment 1.
    EXPECT_EQ(size, objectPart + 1 + 1 + 16 + 40 + 1);
    EXPECT_EQ(size, bytes.size());
}

TEST(kyImageStream, PixelCountIsAVarint)
{
    kyRefPointer<kyImage> image(kyImage::createImage(KY_IMAGE_TYPE_LUMINANCE_8, kyString("lum")));
    std::vector<unsigned char> pixels(200, 7);
    image->setArray(pixels.data(), 200);
    // With a sub-image in the list, the size check at the end also covers the bytes of a nested
    // image.
    image->addSubImage(kyImage::createImage(KY_IMAGE_TYPE_RGB_8));
    kyTestSupport::ByteStream stream;
    const unsigned int size = image->getDataSize(&stream);
    kyTestSupport::ByteStream out;
    image->write(&out);
    const kyTestSupport::Bytes bytes = out.rest();
    const std::size_t at = streamEmptyObjectPart().size() + 4 + 4; // object part, "lum\0", image type
    // Guards the two indexed reads below, since a short stream would otherwise be read past its
    // end.
    ASSERT_GT(bytes.size(), at + 2);
    // 200 needs two varint bytes: its low seven bits 0x48 with the continuation bit 0x80 give
    // 0xC8, and 200 >> 7 gives 0x01. A plain one-byte count would also start with 0xC8, but a
    // pixel of value 7 would follow, so the second byte is the one that tells them apart.
    EXPECT_EQ(bytes[at], 0xC8);
    EXPECT_EQ(bytes[at + 1], 0x01);
    EXPECT_EQ(size, bytes.size());
}

/// Reads bytes into image through a memory adapter.
void streamReadInto(kyImage& image, const kyTestSupport::Bytes& bytes)
{
    // The adapter takes a non-const pointer, hence the cast. The bytes belong to the caller and
    // must stay alive for the whole read.
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())));
    image.read(adapter.get());
}

/// An image whose every field differs from streamSmallRGBA's, with a sub-image list.
kyImage* streamOddImage()
{
    kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_LUMINANCE_16F);
    // Size, alignment and row length are set before createArray, so they are in place when the
    // pixels are allocated. Tests take the resulting array size from the image instead of
    // computing it.
    image->setSize(3, 5, 4);
    image->setAlignment(8);
    image->setRowLength(9);
    image->setSwapBytes(true);
    image->createArray(true);
    image->addSubImage(kyImage::createImage(KY_IMAGE_TYPE_RGB_8));
    // Cleared after createArray, so that a true value after a read shows that reading set the
    // flag.
    image->setCreatedArray(false);
    return image;
}

// One truncation point together with the groups of fields that the shortened stream is still
// expected to deliver. Fields outside those groups must keep the values from streamOddImage.
struct ImageStreamCutCase : kyTestSupport::NamedRow
{
    unsigned int keep; // bytes kept after the object part
    bool pixelsTaken;
    unsigned int rowLength; // 9: not taken
    bool unpackFlagsTaken;
    bool sizeTaken;
};

// After the object part: name 1, type 4, count 1, pixels 16 (to 22), row
// length, skip rows, skip pixels (to 34), LSB first and swap bytes (to 36),
// width (40), height, format, component type, components, bytes per
// component, alignment (58), sub-image count (59).
const ImageStreamCutCase kImageStreamCutCases[] = {
    // The pixels that are there stay in the stream and feed the next fields.
    {{"InsidePixels"}, 14, false, 0x03020100u, false, false},
    {{"AfterSkipPixels"}, 34, true, 0, false, false},
    {{"AfterSwapBytes"}, 36, true, 0, true, false},
    {{"BeforeSubImageCount"}, 58, true, 0, true, true},
};

// Holds no state of its own; each test gets its row of the table through GetParam.
class kyImageStreamCut : public ::testing::TestWithParam<ImageStreamCutCase>
{
};

TEST_P(kyImageStreamCut, TruncatedStreamKeepsTheFieldsNotTaken)
{
    const ImageStreamCutCase& row = GetParam();
    kyRefPointer<kyImage> source(streamSmallRGBA());
    kyTestSupport::Bytes bytes = kyTestSupport::written(*source);
    // Cuts the stream at the row's offset. With keep 14, name, type and count use 6 bytes and 8
    // pixel bytes remain. That is less than the count of 16, so no pixels are taken; row length
    // then reads the bytes 0, 1, 2, 3 as 0x03020100, skip rows uses the last four, and nothing is
    // left for the flags.
    bytes.resize(streamEmptyObjectPart().size() + row.keep);

    kyRefPointer<kyImage> target(streamOddImage());
    // Taken before the read, because a count that cannot be met must leave the array at this size.
    const unsigned int oldArray = target->getArray().getSize();
    streamReadInto(*target, bytes);

    EXPECT_TRUE(target->hasCreatedArray());
    // The target started with one sub-image, so the old list has to be dropped even when the
    // stream ends before its sub-image count.
    EXPECT_FALSE(target->hasSubImage());
    EXPECT_EQ(target->getNumberOfSubImages(), 0u);
    // The type ends 5 bytes after the object part and the shortest row keeps 14, so it is taken in
    // all rows.
    EXPECT_EQ(target->getImageType(), KY_IMAGE_TYPE_RGBA_8);
    EXPECT_EQ(target->getArray().getSize(), row.pixelsTaken ? 16u : oldArray);
    // The registered amount has to match the array both when the pixels were replaced and when the
    // old ones were kept.
    EXPECT_EQ(target->getRegisteredAmount(), target->getArray().getSize());
    EXPECT_EQ(target->getRowLength(), row.rowLength);
    // The source writes 0 and the target starts with true, so false means that the flag came from
    // the stream.
    EXPECT_EQ(target->getSwapBytes(), !row.unpackFlagsTaken);
    EXPECT_EQ(target->getWidth(), row.sizeTaken ? 2u : 3u);
    EXPECT_EQ(target->getHeight(), row.sizeTaken ? 2u : 5u);
    EXPECT_EQ(target->getAlignment(), row.sizeTaken ? 4 : 8);
    EXPECT_EQ(target->getFormat(), row.sizeTaken ? KY_IMAGE_FORMAT_RGBA : KY_IMAGE_FORMAT_LUMINANCE);
    EXPECT_EQ(target->getDepth(), 4u); // never part of the form
}

// Turns each row of the table into a separate test, named after the row.
INSTANTIATE_TEST_SUITE_P(kyImageStream, kyImageStreamCut, ::testing::ValuesIn(kImageStreamCutCases),
                         kyTestSupport::RowName());

TEST(kyImageStream, ImpossiblePixelCountsAreNotFollowed)
{
    // 2^32 would become 0 if cut to 32 bits, 1000 fits in 32 bits but exceeds the 60 bytes that
    // follow, and the 40-bit value would become 0xFFFFFFFF if cut. The old array must survive all
    // three.
    for (unsigned long long count : {0x100000000ull, 1000ull, 0xFFFFFFFFFFull}) {
        kyTestSupport::Bytes bytes = streamEmptyObjectPart();
        bytes.push_back(0);
        streamAppendLE(bytes, KY_IMAGE_TYPE_RGB_8);
        // A varint carries seven bits per byte, so a 64-bit value takes at most ten bytes.
        unsigned char varint[10];
        const unsigned int n = kyVarUInt64(count).encode(varint);
        bytes.insert(bytes.end(), varint, varint + n);
        for (int i = 0; i < 60; ++i)
            bytes.push_back(0x11);
        kyRefPointer<kyImage> target(streamOddImage());
        const unsigned int oldArray = target->getArray().getSize();
        streamReadInto(*target, bytes);
        EXPECT_EQ(target->getArray().getSize(), oldArray) << count;
        // The bytes stay in the stream and are read as the following fields.
        EXPECT_EQ(target->getRowLength(), 0x11111111u) << count;
    }
}

TEST(kyImageStream, HugeSubImageCountEndsWithTheData)
{
    kyRefPointer<kyImage> source(streamSmallRGBA());
    kyTestSupport::Bytes bytes = kyTestSupport::written(*source);
    // The last byte of the source's stream is its sub-image count of 0; it is removed so that a
    // huge count can take its place.
    bytes.pop_back();
    unsigned char varint[10];
    const unsigned int n = kyVarUInt64(0xFFFFFFFFFFFFull).encode(varint);
    bytes.insert(bytes.end(), varint, varint + n);
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0, 0, 0}); // two null chunks
    kyRefPointer<kyImage> target(new kyImage());
    // The count promises 2^48 - 1 entries but only eight bytes follow, so the read has to stop
    // when the data runs out. The null chunks must not be added as sub-images.
    streamReadInto(*target, bytes);
    EXPECT_EQ(target->getNumberOfSubImages(), 0u);
    EXPECT_EQ(target->getWidth(), 2u);
}

TEST(kyImageStream, MipChainRoundTripsThroughAnObjectStream)
{
    // Done first, because readObject below creates the image itself instead of filling one that is
    // passed in.
    kyImageManager::registerImageFactoryObjects();
    kyRefPointer<kyImage> image(kyImage::createChecker(kyRGBA(1.0f, 0.0f, 0.0f, 1.0f), kyRGBA(0.0f, 0.0f, 1.0f, 1.0f), KY_IMAGE_TYPE_RGBA_8,
                                                       8, 8, 2, 2));
    image->setName(kyString("mipmapped"));
    // Depth is not part of the written form, so this value is expected to be lost in the round
    // trip.
    image->setDepth(4);
    // Adds sizes 4, 2 and 1; halving 1 gives 0, which ends the loop after three sub-images.
    for (unsigned int size = 4; size >= 1; size /= 2)
        image->addSubImage(kyImage::createChecker(kyRGBA(0.0f, 1.0f, 0.0f, 1.0f), kyRGBA(1.0f, 1.0f, 1.0f, 1.0f), KY_IMAGE_TYPE_RGB_8, size,
                                                  size, 1, 1));
    // A non-image chunk in the list is written and dropped again on reading.
    image->getSubImageList().append(nullptr);

    kyTestSupport::ByteStream sizing;
    const unsigned int size = image->getDataSize(&sizing);
    kyTestSupport::ByteStream stream;
    kyObject::writeObject(image.get(), &stream, 0, kyString(), true);
    const kyTestSupport::Bytes bytes = stream.rest();
    // writeObject puts a head of fixed size in front of the object's data, and getDataSize does
    // not count that head.
    EXPECT_EQ(bytes.size(), size + KY_OBJECT_STREAM_HEAD_SIZE);

    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())));
    kyRefPointer<kyObject> read(kyObject::readObject(adapter.get(), 0, kyString(), true));
    ASSERT_NE(read.get(), nullptr);
    ASSERT_TRUE(read->isOfType(kyImage::getClassType()));
    // The type assertion above must come first, since static_cast does not check what the object
    // really is.
    kyImage* copy = static_cast<kyImage*>(read.get());
    EXPECT_EQ(kyTestSupport::text(copy->getName()), "mipmapped");
    // Holds although the depths differ, 4 in the original and 1 in the copy, so equality does not
    // depend on depth.
    EXPECT_TRUE(*copy == *image);
    EXPECT_EQ(copy->getWidth(), 8u);
    EXPECT_EQ(copy->getDepth(), 1u);
    EXPECT_EQ(copy->getFormat(), KY_IMAGE_FORMAT_RGBA);
    // The list held four entries when written; the null one is gone. An assertion is used because
    // the loop below indexes three sub-images.
    ASSERT_EQ(copy->getNumberOfSubImages(), 3u);
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_TRUE(*copy->getSubImage(i) == *image->getSubImage(i)) << i;
        EXPECT_EQ(copy->getSubImage(i)->getWidth(), image->getSubImage(i)->getWidth()) << i;
    }
    EXPECT_FALSE(adapter->hasError()) << kyTestSupport::text(adapter->getError());
}

// --- kyRefImage -------------------------------------------------------------------------------

/// A manager of ".rimg" files: a 1 x N luminance image of the file's bytes;
/// records the URL of the adapter it read.
class StreamRefManager : public kyImageManager
{
public:
    // Drains the adapter byte by byte until its length, the number of bytes still unread, reaches
    // 0. A file of five bytes becomes an image 5 pixels wide and 1 high.
    kyImage* loadImage(kySerializeAdapter* adapter) override
    {
        urls.push_back(kyTestSupport::text(adapter->getURL()));
        attributes.push_back(kyTestSupport::text(adapter->getAttributes()));
        std::vector<unsigned char> bytes;
        while (adapter->length() != 0)
            bytes.push_back(adapter->read());
        kyImage* image = kyImage::createImage(KY_IMAGE_TYPE_LUMINANCE_8);
        image->setSize(static_cast<unsigned int>(bytes.size()), 1, 1);
        // Alignment 1 keeps a row of five one-byte pixels at five bytes; an alignment of 4 would
        // pad it to eight, more than the file supplies.
        image->setAlignment(1);
        image->setArray(bytes.data(), static_cast<unsigned int>(bytes.size()));
        return image;
    }
    kyString getExtensions() override { return kyString("rimg"); }
    unsigned int getVersion(const kyString&) override { return 1; }
    bool canSave() override { return false; }

    std::vector<std::string> urls;
    std::vector<std::string> attributes;
};

// Gives each test a temporary tex/a.rimg and a manager list that holds just the recording manager,
// so its urls show which loads took place.
class kyRefImageStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Managers and cached images left by other tests are dropped before the recording manager
        // is registered; otherwise one of them could answer the load.
        kyImageManager::unregisterManagers();
        kyImageManager::clearCachedImages(false);
        m_manager = new StreamRefManager();
        kyImageManager::registerManager(m_manager.get());
        std::filesystem::create_directories(m_dir / "tex");
        kyWriteWholeFile(m_dir / "tex/a.rimg", {1, 2, 3, 4, 5});
    }
    void TearDown() override
    {
        // Runs while m_manager still holds the manager, and leaves neither it nor its images
        // behind for later tests.
        kyImageManager::unregisterManagers();
        kyImageManager::clearCachedImages(false);
    }

    /// Reads a reference image named name from an adapter with the given URL parts.
    kyRefPointer<kyRefImage> readRef(const std::string& name, const std::string& base, const std::string& path,
                                     const std::string& options = "")
    {
        // Writes a reference image that has just a name, then reads those bytes into a nameless
        // one, so the returned image owes its name and pixels to the read.
        kyRefPointer<kyRefImage> source(new kyRefImage(kyString(name.c_str())));
        kyTestSupport::ByteStream out;
        const unsigned int size = source->getDataSize(&out);
        source->write(&out);
        // Kept in a member so that the memory under the adapter outlives this function; the next
        // call replaces it.
        m_bytes = out.rest();
        EXPECT_EQ(size, m_bytes.size());
        kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(
            const_cast<unsigned char*>(m_bytes.data()), static_cast<unsigned int>(m_bytes.size())));
        // The URL parts must be set before read, because reading resolves the name against them
        // and loads the file at once.
        adapter->setURLBase(kyString(base.c_str()));
        adapter->setDefaultPath(kyString(path.c_str()));
        adapter->setAttributes(kyString(options.c_str()));
        kyRefPointer<kyRefImage> target(new kyRefImage());
        target->read(adapter.get());
        return target;
    }

    kyTempDirectory m_dir;
    kyRefPointer<StreamRefManager> m_manager;
    kyTestSupport::Bytes m_bytes;
};

TEST_F(kyRefImageStream, WritesOnlyTheObjectPartAndTheName)
{
    // The name refers to an existing file, yet no pixels or image fields may appear after the
    // terminator.
    kyRefPointer<kyRefImage> image(new kyRefImage(kyString("tex/a.rimg")));
    kyTestSupport::Bytes expected = streamEmptyObjectPart();
    const std::string name = "tex/a.rimg";
    expected.insert(expected.end(), name.begin(), name.end());
    expected.push_back(0);
    EXPECT_EQ(kyTestSupport::written(*image), expected);
}

TEST_F(kyRefImageStream, NameResolvesAgainstTheReadingAdapter)
{
    // The name is appended directly to this path, so the trailing slash is needed.
    const std::string path = m_dir.path() + "/";
    const std::string expectedURL = "file:" + path + "tex/a.rimg";
    // Both spellings must open the same URL, as the leading "./" is dropped when resolving, while
    // the image keeps its name as written.
    for (const char* name : {"tex/a.rimg", "./tex/a.rimg"}) {
        kyRefPointer<kyRefImage> image = readRef(name, "file:", path);
        ASSERT_EQ(m_manager->urls.size(), 1u) << name;
        EXPECT_EQ(m_manager->urls.back(), expectedURL) << name;
        EXPECT_EQ(image->getArray().getSize(), 5u);
        EXPECT_EQ(image->getWidth(), 5u);
        EXPECT_EQ(image->getFormat(), KY_IMAGE_FORMAT_LUMINANCE);
        EXPECT_TRUE(image->hasCreatedArray());
        EXPECT_EQ(kyTestSupport::text(image->getName()), name);
        // Emptied so that the next read can again be checked for exactly one load.
        m_manager->urls.clear();
    }

    // A name with a scheme is the URL; the adapter's options follow "?".
    kyRefPointer<kyRefImage> image = readRef(expectedURL, "file:", "/elsewhere/", "o");
    ASSERT_EQ(m_manager->urls.size(), 1u);
    EXPECT_EQ(m_manager->attributes.back(), "o");
    EXPECT_EQ(image->getArray().getSize(), 5u);
}

TEST_F(kyRefImageStream, NeverTouchesTheImageCache)
{
    const std::string url = m_dir / "tex/a.rimg";
    // This load through the manager records the first URL and puts the image in the cache under
    // the plain path.
    kyImage* cached = kyImageManager::loadImage(kyString(url.c_str()));
    ASSERT_NE(cached, nullptr);
    kyRefPointer<kyRefImage> image = readRef("tex/a.rimg", "", m_dir.path() + "/");
    EXPECT_EQ(m_manager->urls.size(), 2u); // loaded again, not taken from the cache
    EXPECT_EQ(image->getArray().getSize(), 5u);
    // Compares pointers: the entry must still be the same object, not an equal replacement.
    EXPECT_EQ(kyImageManager::findCachedImage(kyString(url.c_str())), cached);
    EXPECT_EQ(cached->getArray().getSize(), 5u); // the cached image kept its pixels
}

TEST_F(kyRefImageStream, RawMemoryNamesAreRefusedAndTheImageIsKept)
{
    static unsigned char s_memory[4] = {9, 9, 9, 9};
    // The name holds the buffer's address in decimal and its length. The buffer is real and
    // static, so a read that followed the name would yield 4 bytes instead of the expected 0.
    const std::string memName = "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(s_memory)) + ",4";
    kyMessageCapture capture(KY_MESSAGE_NOTICE | KY_MESSAGE_INTERNAL);
    for (const std::string& name : {memName, std::string("missing/none.rimg")}) {
        kyRefPointer<kyRefImage> image = readRef(name, "", m_dir.path() + "/");
        // The manager must not be called in either case: the first name is refused, and the second
        // has a matching extension but no file. The target image is still returned, without
        // pixels.
        EXPECT_TRUE(m_manager->urls.empty()) << name;
        EXPECT_EQ(image->getArray().getSize(), 0u) << name;
        EXPECT_EQ(image->getImageType(), KY_IMAGE_TYPE_CUSTOM) << name;
    }
}

} // namespace
