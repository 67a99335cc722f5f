/*
 * Checks that kyObjectSender wraps an object in a self-contained frame, and that its name and URL
 * are enough to restore a working sender. The frame tests send into a ByteStream, cut the output
 * apart with parseFrame and unpack the payload, to compare it with the chunk kyObject::writeObject
 * makes alone. parseFrame itself checks only the mark at the start; name, checksum and end mark
 * are left to the calling test. Frames lie back to back, so the bytes behind one frame are parsed
 * as the next.
 */
#include "kyObjectSender.h"

#include "kyByteTestSupport.h"
#include "kyCompress.h"
#include "kyFileTestSupport.h"
#include "kyMessageCapture.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kyTestSupport::ByteStream;
using kyTestSupport::Bytes;

namespace {

// Shifting the earlier bytes up by eight puts the first byte on top: 0x01 0x02 with a count of 2
// gives 0x0102. A count above 8 would push the first bytes out, and at() throws if the range
// passes the end of bytes.
unsigned long long bigEndian(const Bytes& bytes, std::size_t at, unsigned int count)
{
    unsigned long long value = 0;
    for (unsigned int i = 0; i < count; ++i)
        value = (value << 8) | bytes.at(at + i);
    return value;
}

/// The chunk writeObject makes of object in a stream of its own.
Bytes chunkOf(kyObject* object)
{
    ByteStream stream;
    kyObject::writeObject(object, &stream, 0, kyString(), true);
    return stream.rest();
}

struct Frame
{
    std::string name;
    unsigned long long checksum;
    unsigned int length;
    unsigned long long endMark;
    Bytes payload;
};

/// Splits bytes that begin with one frame; the rest of the bytes go to rest.
Frame parseFrame(const Bytes& bytes, Bytes* rest = nullptr)
{
    Frame frame;
    EXPECT_EQ(bigEndian(bytes, 0, 8), 0xFEF0F0FAFEEEDA00ull);
    std::size_t at = 8;
    while (bytes.at(at) != 0)
        frame.name.push_back(static_cast<char>(bytes[at++]));
    ++at;
    frame.checksum = bigEndian(bytes, at, 8);
    frame.length = static_cast<unsigned int>(bigEndian(bytes, at + 8, 4));
    frame.endMark = bigEndian(bytes, at + 12, 8);
    // The fixed part behind the name is 8 + 4 + 8 bytes. With the name "scene" the checksum lies
    // at 14, the length at 22, the end mark at 26 and the payload at 34.
    at += 20;
    frame.payload.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + frame.length));
    if (rest)
        rest->assign(bytes.begin() + static_cast<long>(at + frame.length), bytes.end());
    return frame;
}

// kyUnCompress works on kyDynamicArray, so the payload is copied in and the result copied back
// out.
Bytes unpack(const Bytes& payload)
{
    kyDynamicArray<unsigned char> in, out;
    in.setSize(static_cast<unsigned int>(payload.size()));
    for (std::size_t i = 0; i < payload.size(); ++i)
        in[static_cast<unsigned int>(i)] = payload[i];
    EXPECT_TRUE(kyUnCompress(in, out));
    return Bytes(out.getData(), out.getData() + out.getSize());
}

} // namespace

TEST(kyObjectSender, FrameLayout)
{
    kyRefPointer<ByteStream> output(new ByteStream);
    kyObjectSender sender("scene", output.get());
    kyRefPointer<kyObject> object(new kyObject);
    object->addUserData("child", new kyObject);
    ASSERT_TRUE(sender.sendObject(object.get()));
    ASSERT_TRUE(sender.sendObject(object.get()));

    Bytes rest;
    const Frame first = parseFrame(output->rest(), &rest);
    EXPECT_EQ(first.name, "scene");
    EXPECT_EQ(first.endMark, static_cast<unsigned long long>(KY_OBJECT_FRAME_END_MARK));
    EXPECT_EQ(first.checksum, kyObjectSender::frameChecksum(first.payload.data(), first.length));
    // Each frame is a stream of its own: the second is the same bytes again,
    // identifiers from 0, no back reference to the first.
    const Frame second = parseFrame(rest, &rest);
    EXPECT_EQ(second.payload, first.payload);
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(unpack(first.payload), chunkOf(object.get()));
}

// The data is added up as 64-bit words, least significant byte first, and a tail of up to seven
// bytes does not count. Overflow wraps: 0xFFFFFFFFFFFFFFFF + 2 gives 1.
TEST(kyObjectSender, ChecksumSumsWholeEightByteGroupsOnly)
{
    struct Case
    {
        const char* name;
        Bytes data;
        unsigned long long sum;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"short tail only", {1, 2, 3, 4, 5, 6, 7}, 0},
        {"one group, least significant first", {1, 0, 0, 0, 0, 0, 0, 0x80}, 0x8000000000000001ull},
        {"tail ignored", {1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 1},
        {"wraps modulo 2^64",
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0, 0, 0, 0}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kyObjectSender::frameChecksum(c.data.data(), static_cast<unsigned int>(c.data.size())), c.sum)
            << c.name;
}

TEST(kyObjectSender, NothingToSend)
{
    kyRefPointer<ByteStream> output(new ByteStream);
    kyObjectSender sender("s", output.get());
    EXPECT_FALSE(sender.sendObject(nullptr));
    // A null object has to be refused before the start mark and name go out, or a reader would
    // find a frame cut short.
    EXPECT_EQ(output->length(), 0u);

    kyObjectSender unconnected("s");
    kyObject object;
    EXPECT_FALSE(unconnected.sendObject(&object));
    EXPECT_EQ(unconnected.getAdapter(), nullptr);
}

TEST(kyObjectSender, NameAndURLTravelAndOpen)
{
    kyTempDirectory directory;
    const std::string path = directory / "frames.bin";
    kyObjectSender sender("scene");
    EXPECT_TRUE(sender.openURL(path.c_str()));
    EXPECT_EQ(std::string(sender.getURL().getString()), path);
    // Name and URL take one terminating zero each, hence the 2.
    EXPECT_EQ(sender.getDataSize(nullptr), 5u + path.size() + 2u);

    ByteStream stored;
    sender.write(&stored);
    const Bytes bytes = stored.rest();
    Bytes expected{'s', 'c', 'e', 'n', 'e', 0};
    expected.insert(expected.end(), path.begin(), path.end());
    expected.push_back(0);
    EXPECT_EQ(bytes, expected);

    kyObjectSender restored("other");
    ByteStream input(bytes);
    restored.read(&input);
    EXPECT_EQ(std::string(restored.getName().getString()), "scene");
    // read opens the stored URL itself, so the adapter is there without a call of openURL.
    EXPECT_NE(restored.getAdapter(), nullptr);
    kyObject object;
    EXPECT_TRUE(restored.sendObject(&object));

    // A URL that cannot be opened leaves no output.
    kyMessageCapture capture(KY_MESSAGE_NOTICE);
    EXPECT_FALSE(restored.openURL((directory / "missing/dir/x.bin").c_str()));
    EXPECT_FALSE(restored.sendObject(&object));
}
