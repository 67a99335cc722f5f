/*
 * Builds cmv streams byte by byte, or with Python, and checks what the image manager makes of them
 * when loading and saving. The small writers append big-endian fields to a byte vector, the load
 * helper feeds such a vector through a memory adapter, and the save helper collects the manager's
 * output from a queue, so a test can go from image to bytes and back. The helpers keep no state: a
 * load or save makes its own manager and adapter. Some tests put refused records behind a good
 * frame to see what survives.
 */
#include "kyImageManager_cmv.h"

#include "kyFileTestSupport.h"
#include "kyImage.h"
#include "kyImageManager.h"
#include "kyImagePixelLimit.h"
#include "kyMessageCapture.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"
#include "kyUserDataAttributeContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using CmvBytes = std::vector<unsigned char>;

// Appends value most significant byte first, so 48 becomes 0, 0, 0, 48. The loop counter is signed
// because it has to drop to -8 to end; an unsigned one would wrap and go on.
void cmvPut32(CmvBytes& out, unsigned int value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// A double cannot be shifted, so memcpy moves its bit pattern into an integer first; a cast would
// round the value instead. As an IEEE double 12.5 is 0x4029000000000000 and gives 0x40, 0x29 and
// six zero bytes.
void cmvPutStamp(CmvBytes& out, double stamp)
{
    unsigned long long bits;
    std::memcpy(&bits, &stamp, 8);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(bits >> shift));
}

/// One frame record; withSize false leaves the size field out.
void cmvPutFrame(CmvBytes& out, unsigned int type, double stamp, unsigned int width, unsigned int height,
                 const CmvBytes& pixels, bool withSize = true)
{
    cmvPut32(out, type);
    // The size counts what follows it: 8 bytes of stamp, 4 of width, 4 of height and the pixels,
    // hence the 16. The pixels are not checked against width and height, which lets a test
    // announce more than it delivers.
    if (withSize)
        cmvPut32(out, static_cast<unsigned int>(pixels.size() + 16));
    cmvPutStamp(out, stamp);
    cmvPut32(out, width);
    cmvPut32(out, height);
    out.insert(out.end(), pixels.begin(), pixels.end());
}

// Loads bytes under the name frames.cmv, which the expected messages quote. A refused stream gives
// an invalid pointer, so callers test valid() before they use the image. The attributes carry load
// options such as single=yes.
kyRefPointer<kyImage> cmvLoad(const CmvBytes& bytes, const char* attributes = "")
{
    kyRefPointer<kySerializeAdapterMemory> in(
        new kySerializeAdapterMemory(const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())));
    in->setName(kyString("frames.cmv"));
    in->setAttributes(kyString(attributes));
    kyImageManager_cmv manager;
    return kyRefPointer<kyImage>(manager.loadImage(in.get()));
}

/// What saveImage writes to an adapter named name; empty when it refused.
CmvBytes cmvSave(kyImage* image, const char* name = "frames.cmv")
{
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    out->setName(kyString(name));
    kyImageManager_cmv manager;
    const bool saved = manager.saveImage(image, out.get());
    CmvBytes bytes(out->length());
    out->read(bytes.data(), static_cast<unsigned int>(bytes.size()));
    // A save that reports failure must leave nothing in the queue, and one that reports success
    // must have written something.
    EXPECT_EQ(saved, !bytes.empty());
    return bytes;
}

// Gives one row as numbers, one byte per pixel, so it suits the 8-bit grey images here and not
// wider layouts. Stepping by getRowSize instead of the width keeps padding at the row ends out of
// the result.
std::vector<unsigned int> cmvRow(kyImage* image, unsigned int y)
{
    std::vector<unsigned int> row;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(image->getArray().getData());
    for (unsigned int x = 0; x < image->getWidth(); ++x)
        row.push_back(bytes[y * image->getRowSize(image->getWidth()) + x]);
    return row;
}

// Byte i of row y is 1 + y * 31 + i, so in a 4 x 2 RGBA picture row 0 holds 1 to 16 and row 1
// holds 32 to 47. Padding is not written here and keeps what createArray left in it.
kyRefPointer<kyImage> cmvPicture(kyImageType type, unsigned int width, unsigned int height)
{
    kyRefPointer<kyImage> image(kyImage::createImage(type, kyString("picture")));
    image->setSize(width, height, 1);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(image->createArray(true).getData());
    const unsigned int row = image->getRowSize(width);
    const unsigned int used = static_cast<unsigned int>(width * image->getComponents() * image->getBytesPerComponent());
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int i = 0; i < used; ++i)
            bytes[y * row + i] = static_cast<unsigned char>(1 + y * 31 + i);
    return image;
}

TEST(kyImageManager_cmv, RgbaFrameFileHasItsBytesAndReadsBack)
{
    kyRefPointer<kyImage> image(cmvPicture(KY_IMAGE_TYPE_RGBA_8, 4, 2));
    const CmvBytes bytes = cmvSave(image.get(), "/data/12.5.cmv");
    CmvBytes expected;
    // The stamp 12.5 comes from the file name, with folder and extension taken off. The picture
    // has 4 * 2 * 4 = 32 bytes, so the size field is 48, whose lowest byte lies at index 7.
    cmvPutFrame(expected, 11, 12.5, 4, 2,
                CmvBytes(reinterpret_cast<const unsigned char*>(image->getArray().getData()),
                         reinterpret_cast<const unsigned char*>(image->getArray().getData()) + 32));
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(expected[7], 48u);

    kyRefPointer<kyImage> back(cmvLoad(bytes));
    ASSERT_TRUE(back.valid());
    EXPECT_EQ(back->getImageType(), KY_IMAGE_TYPE_RGBA_8);
    EXPECT_EQ(back->getWidth(), 4u);
    EXPECT_EQ(back->getHeight(), 2u);
    EXPECT_EQ(back->getName(), kyString(12.5, kyString()));
    EXPECT_EQ(std::memcmp(back->getArray().getData(), image->getArray().getData(), 32), 0);

    // Without a number in the name the stamp is the current time.
    const CmvBytes now = cmvSave(image.get(), "frames.cmv");
    // Bytes 8 to 15 hold the stamp, behind type and size. Joining them from the most significant
    // down is the reverse of cmvPutStamp. The bound lets a current clock in seconds since 1970
    // pass, but not a stamp of zero.
    double stamp;
    unsigned long long bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | now[8 + i];
    std::memcpy(&stamp, &bits, 8);
    EXPECT_GT(stamp, 1.6e9);
}

TEST(kyImageManager_cmv, PythonFramesLieSideBySideOrSingleKeepsTheFirst)
{
    kyTempDirectory folder;
    const std::string path = folder / "three.cmv";
    // Three 2 x 2 grey frames (type 4) whose pixels name their frame.
    kyTestSupport::commandOutput("python3 -c \"import struct,sys\n"
                                 "out=open(sys.argv[1],'wb')\n"
                                 "for f in range(3):\n"
                                 " out.write(struct.pack('>IIdII',4,20,100.0+f,2,2)+bytes([f*10+1,f*10+2,f*10+3,f*10+4]))\n"
                                 "\" " + path);
    const CmvBytes bytes = kyReadWholeFile(path);
    // Each record is 24 bytes of fields and 4 pixels. The '>' in the Python format asks for
    // big-endian without padding, and the size written is 4 + 16 = 20, so these bytes come from a
    // writer independent of the helpers above.
    ASSERT_EQ(bytes.size(), 3u * 28u);
    kyRefPointer<kyImage> all(cmvLoad(bytes));
    ASSERT_TRUE(all.valid());
    EXPECT_EQ(all->getImageType(), KY_IMAGE_TYPE_LUMINANCE_8);
    EXPECT_EQ(all->getWidth(), 6u);
    EXPECT_EQ(all->getHeight(), 2u);
    EXPECT_EQ(cmvRow(all.get(), 0), (std::vector<unsigned int>{1, 2, 11, 12, 21, 22}));
    EXPECT_EQ(cmvRow(all.get(), 1), (std::vector<unsigned int>{3, 4, 13, 14, 23, 24}));
    EXPECT_EQ(all->getName(), kyString(102.0, kyString()));

    kyRefPointer<kyImage> single(cmvLoad(bytes, "single=yes"));
    ASSERT_TRUE(single.valid());
    EXPECT_EQ(single->getWidth(), 2u);
    EXPECT_EQ(cmvRow(single.get(), 1), (std::vector<unsigned int>{3, 4}));
}

TEST(kyImageManager_cmv, FramesOfOtherHeightsOrWithoutSizeFieldCombine)
{
    // One record has a size field and the other has none, so the loader must tell them apart from
    // the data: after the type comes either a small count or the top half of a double, 0x40000000
    // for 2.0.
    CmvBytes bytes;
    cmvPutFrame(bytes, 4, 1.0, 1, 2, {5, 6});
    // No size field: type, then directly the time stamp.
    cmvPutFrame(bytes, 4, 2.0, 2, 3, {7, 8, 9, 10, 11, 12}, false);
    kyRefPointer<kyImage> image(cmvLoad(bytes));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->getWidth(), 3u);
    EXPECT_EQ(image->getHeight(), 3u);
    EXPECT_EQ(cmvRow(image.get(), 0), (std::vector<unsigned int>{5, 7, 8}));
    EXPECT_EQ(cmvRow(image.get(), 2), (std::vector<unsigned int>{0, 11, 12}));

    // The frames laid side by side once give the pixels of combining them
    // pair by pair, each new frame's copy receiving the image built so far.
    CmvBytes third;
    cmvPutFrame(third, 4, 3.0, 2, 1, {13, 14});
    bytes.insert(bytes.end(), third.begin(), third.end());
    kyRefPointer<kyImage> once(cmvLoad(bytes));
    kyRefPointer<kyImage> built;
    // The three records are 26 bytes long: 24 + 2, 20 + 6 and 24 + 2. Cutting there gives streams
    // that load one by one.
    for (const CmvBytes& frameBytes : {CmvBytes(bytes.begin(), bytes.begin() + 26),
                                       CmvBytes(bytes.begin() + 26, bytes.end() - 26), third}) {
        kyRefPointer<kyImage> frame(cmvLoad(frameBytes));
        ASSERT_TRUE(frame.valid());
        if (!built.valid()) {
            built = frame;
            continue;
        }
        // The frame is cloned because addImage writes into its receiver while frame is still one
        // of its sources. The offset is minus the width built so far, -1 and then -3, which puts
        // the new frame to the right of the earlier ones.
        kyRefPointer<kyImage> copy(static_cast<kyImage*>(frame->clone()));
        copy->addImage(built.get(), frame.get(), 0, 0, -static_cast<int>(built->getWidth()), 0);
        built = copy;
    }
    ASSERT_TRUE(once.valid());
    ASSERT_EQ(once->getArray().getSize(), built->getArray().getSize());
    EXPECT_EQ(std::memcmp(once->getArray().getData(), built->getArray().getData(), once->getArray().getSize()), 0);
    EXPECT_EQ(once->getName(), built->getName());

    // A frame without columns takes no place (and no pixels are copied from it).
    CmvBytes empty;
    // The middle frame adds no column but still counts for the height: its 2 rows make the result
    // 2 high although both other frames have one row.
    cmvPutFrame(empty, 4, 1.0, 1, 1, {9});
    cmvPutFrame(empty, 4, 2.0, 0, 2, {});
    cmvPutFrame(empty, 4, 3.0, 1, 1, {10});
    kyRefPointer<kyImage> skipped(cmvLoad(empty));
    ASSERT_TRUE(skipped.valid());
    EXPECT_EQ(cmvRow(skipped.get(), 0), (std::vector<unsigned int>{9, 10}));
    EXPECT_EQ(skipped->getHeight(), 2u);

    // Frames of several layouts: combined pair by pair in the newest layout.
    CmvBytes mixed;
    cmvPutFrame(mixed, 4, 1.0, 1, 1, {200});
    cmvPutFrame(mixed, 14, 2.0, 1, 1, {1, 2, 3});
    kyRefPointer<kyImage> rgb(cmvLoad(mixed));
    ASSERT_TRUE(rgb.valid());
    EXPECT_EQ(rgb->getImageType(), KY_IMAGE_TYPE_RGB_8);
    EXPECT_EQ(rgb->getWidth(), 2u);
    const unsigned char* pixels = reinterpret_cast<const unsigned char*>(rgb->getArray().getData());
    EXPECT_EQ(pixels[0], 200u);
    EXPECT_EQ(pixels[3], 1u);
}

TEST(kyImageManager_cmv, EventsAndUserDataAttachToTheImage)
{
    kyRefPointer<kyImage> image(cmvPicture(KY_IMAGE_TYPE_LUMINANCE_16, 3, 2));
    kyRefPointer<kyUserDataAttributeContainer> data(new kyUserDataAttributeContainer);
    data->setAttribute(kyString("gain"), kyDynamicType(2.5));
    image->addUserData(kyString("camera"), data.get());
    CmvBytes bytes = cmvSave(image.get());
    EXPECT_EQ(bytes[3], 6u); // 16-bit grey
    // An event after the frame: its name and an attribute container.
    kyRefPointer<kySerializeAdapterQueue> event(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    kyUserDataAttributeContainer attributes;
    attributes.setAttribute(kyString("id"), kyDynamicType(7.0));
    attributes.write(event.get());
    CmvBytes eventBody(event->length());
    event->read(eventBody.data(), static_cast<unsigned int>(eventBody.size()));
    cmvPut32(bytes, 5);
    // For an event the size covers the name, its closing zero and the container: "trigger" has 7
    // letters, so 8 bytes come on top of the body.
    cmvPut32(bytes, static_cast<unsigned int>(eventBody.size() + 8));
    for (char c : std::string("trigger"))
        bytes.push_back(static_cast<unsigned char>(c));
    bytes.push_back(0);
    bytes.insert(bytes.end(), eventBody.begin(), eventBody.end());

    kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
    kyRefPointer<kyImage> back(cmvLoad(bytes));
    ASSERT_TRUE(back.valid());
    EXPECT_EQ(back->getImageType(), KY_IMAGE_TYPE_LUMINANCE_16);
    EXPECT_EQ(std::memcmp(back->getArray().getData(), image->getArray().getData(), image->getArray().getSize()), 0);
    auto* camera = dynamic_cast<kyUserDataAttributeContainer*>(back->getUserData(kyString("camera")));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->getAttribute(kyString("gain")).getNumber(), 2.5);
    auto* trigger = dynamic_cast<kyUserDataAttributeContainer*>(back->getUserData(kyString("trigger")));
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->getAttribute(kyString("id")).getNumber(), 7.0);
    EXPECT_EQ(capture.linesWith("Read CMV Image Event trigger").size(), 1u) << capture.text();
}

TEST(kyImageManager_cmv, PaddedRowsRoundTripAndOnlyTheWritableLayoutsSave)
{
    // RGB rows of width 3 carry padding in the image, not in the file.
    for (kyImageType type : {KY_IMAGE_TYPE_RGB_8, KY_IMAGE_TYPE_RGB_16, KY_IMAGE_TYPE_LUMINANCE_32F}) {
        SCOPED_TRACE(type);
        kyRefPointer<kyImage> image(cmvPicture(type, 3, 3));
        const CmvBytes bytes = cmvSave(image.get());
        // RGB_8 gives 3 * 3 * 3 = 27 packed bytes, so 51 with the fields, while the image itself
        // keeps rows of 12. The comparison below spans the whole arrays, so the padding of the
        // loaded image must match too.
        const unsigned int packed =
            static_cast<unsigned int>(3 * 3 * image->getComponents() * image->getBytesPerComponent());
        EXPECT_EQ(bytes.size(), 24u + packed);
        kyRefPointer<kyImage> back(cmvLoad(bytes));
        ASSERT_TRUE(back.valid());
        EXPECT_EQ(back->getImageType(), type);
        ASSERT_EQ(back->getArray().getSize(), image->getArray().getSize());
        EXPECT_EQ(std::memcmp(back->getArray().getData(), image->getArray().getData(), image->getArray().getSize()), 0);
    }
    // A frame written with its padded rows (size = padded bytes + 16).
    kyRefPointer<kyImage> rgb(cmvPicture(KY_IMAGE_TYPE_RGB_8, 3, 2));
    CmvBytes padded;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(rgb->getArray().getData());
    // Two rows of 12 bytes give a size of 40, where packed rows of 9 would give 18 + 16 = 34. A
    // reader that took these rows as packed would start the second one 3 bytes too early.
    cmvPutFrame(padded, 14, 1.0, 3, 2, CmvBytes(data, data + 24));
    kyRefPointer<kyImage> back(cmvLoad(padded));
    ASSERT_TRUE(back.valid());
    EXPECT_EQ(std::memcmp(back->getArray().getData(), data, 24), 0);
    // Blue-first layouts have no record type of the writer.
    for (kyImageType type : {KY_IMAGE_TYPE_BGR_8, KY_IMAGE_TYPE_BGRA_8, KY_IMAGE_TYPE_RGBA_32F}) {
        kyRefPointer<kyImage> other(cmvPicture(type, 2, 2));
        EXPECT_TRUE(cmvSave(other.get()).empty()) << type;
    }
    EXPECT_TRUE(cmvSave(nullptr).empty());
}

TEST(kyImageManager_cmv, CountsBeyondTheDataEndTheStream)
{
    CmvBytes first;
    cmvPutFrame(first, 4, 1.0, 2, 1, {1, 2});
    struct Case
    {
        const char* name;
        CmvBytes tail;
        unsigned int width; // of the image returned; 0 for none
        const char* message;
    };
    CmvBytes huge;
    // Announces 4000 * 4000 * 4 = 64000000 bytes but brings 8. The size field agrees with the 8
    // bytes, so width and height are what must be held against the data.
    cmvPutFrame(huge, 11, 2.0, 4000, 4000, {1, 2, 3, 4, 5, 6, 7, 8});
    CmvBytes unknown;
    cmvPut32(unknown, 99);
    cmvPut32(unknown, 8);
    cmvPut32(unknown, 0);
    cmvPut32(unknown, 0);
    const Case cases[] = {
        {"frame larger than the data", huge, 2, "Frame data out of range in cmv image 'frames.cmv'"},
        {"unknown record", unknown, 2, "Unknown image format in 'cmv/ibg'"},
    };
    for (const Case& c : cases) {
        kyMessageCapture capture(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL);
        CmvBytes bytes = first;
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        kyRefPointer<kyImage> image(cmvLoad(bytes));
        ASSERT_TRUE(image.valid()) << c.name;
        EXPECT_EQ(image->getWidth(), c.width) << c.name;
        // Counted before the tail is loaded alone below, since that load may log the same message
        // again while the capture is still alive.
        EXPECT_EQ(capture.linesWith(c.message).size(), 1u) << capture.text();
        // Alone, the refused record gives no image.
        EXPECT_FALSE(cmvLoad(c.tail).valid()) << c.name;
    }
}

/// With KY_FUZZ_SEED_DIR set, leaves streams (behind the fuzz target's
/// option byte) as the cmv fuzz target's seeds.
TEST(kyImageManager_cmv, FuzzSeeds)
{
    const std::string folder = kyTestSupport::fuzzSeedFolder();
    if (folder.empty())
        GTEST_SKIP() << "KY_FUZZ_SEED_DIR is not set";
    // Braces make a vector of one byte with the value 0, the option byte; single is the same
    // stream with that byte at 1.
    CmvBytes frames{0};
    cmvPutFrame(frames, 4, 1.0, 2, 2, {1, 2, 3, 4});
    cmvPutFrame(frames, 4, 2.0, 1, 3, {5, 6, 7}, false);
    cmvPutFrame(frames, 1, 3.0, 1, 1, {0, 8});
    CmvBytes single = frames;
    single[0] = 1;
    kyRefPointer<kyImage> image(cmvPicture(KY_IMAGE_TYPE_RGB_16, 3, 2));
    kyRefPointer<kyUserDataAttributeContainer> data(new kyUserDataAttributeContainer);
    data->setAttribute(kyString("gain"), kyDynamicType(2.5));
    image->addUserData(kyString("camera"), data.get());
    CmvBytes userData{0};
    const CmvBytes saved = cmvSave(image.get());
    userData.insert(userData.end(), saved.begin(), saved.end());
    CmvBytes mixed{0};
    // Each 1 x 1 frame gets 8 bytes, more than types 11 and 14 need (4 and 3), so the seed also
    // covers frames with bytes left over.
    for (int type : {11, 12, 13, 14, 15, 16, 6, 7})
        cmvPutFrame(mixed, static_cast<unsigned int>(type), 1.0, 1, 1, CmvBytes(8, 0x40));
    kyTestSupport::writeFuzzSeeds(folder, {{"cmv_frames", frames},
                                           {"cmv_single", single},
                                           {"cmv_user_data", userData},
                                           {"cmv_mixed_layouts", mixed}});
}

TEST(kyImageManager_cmv, AnswersOfTheManager)
{
    kyImageManager_cmv manager;
    EXPECT_EQ(manager.getExtensions(), kyString("ibg:cmv"));
    EXPECT_EQ(manager.getVersion(kyString("cmv")), 1u);
    EXPECT_TRUE(manager.canSave());
}

} // namespace
