/*
 * Checks three stream filters that rewrite bytes on their way to or from a parent adapter: hex
 * digits, Base64 text and a seeded scrambler. Tests put a FIFO queue under a filter, then either
 * write plain bytes and drain the queue, or fill the queue and read through the filter. The
 * parent's flags choose between one and two bytes for a text character. Base64 holds back an
 * incomplete group of three bytes until flush or destruction, so its writers are flushed or go out
 * of scope before the queue is compared.
 */
#include "kySerializeAdapterEncoder.h"
#include "kySerializeAdapterQueue.h"
#include "kyByteTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A literal passed here ends at its first zero byte, so the wide texts below spell out their bytes
// instead.
kyTestSupport::Bytes bytesOf(const std::string& text) { return kyTestSupport::Bytes(text.begin(), text.end()); }

/// A FIFO queue holding bytes, referenced so that filters may hold it too.
kyRefPointer<kySerializeAdapterQueue> queueOf(const kyTestSupport::Bytes& bytes, unsigned long long flags = 0)
{
    kyRefPointer<kySerializeAdapterQueue> queue(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    queue->setAdapterFlags(flags);
    if (!bytes.empty())
        queue->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return queue;
}

/// Reads count bytes through the filter.
kyTestSupport::Bytes readThrough(kySerializeAdapter& filter, std::size_t count)
{
    // Takes count bytes without asking length(), so the caller must know how many bytes the text
    // decodes to.
    kyTestSupport::Bytes bytes;
    for (std::size_t i = 0; i < count; ++i)
        bytes.push_back(filter.read());
    return bytes;
}

TEST(kySerializeAdapterBCDEncoder, WritesUpperCaseDigits)
{
    const kyTestSupport::Bytes data{0x00, 0xFF, 0x3C};
    kyRefPointer<kySerializeAdapterQueue> narrow = queueOf({});
    // The high half of a byte comes first: 0x3C gives '3', then 'C'. A zero byte gives two digits
    // as well, so the text has a fixed width of two characters a byte.
    kySerializeAdapterBCDEncoder(narrow.get()).write(data.data(), 3);
    EXPECT_EQ(kyTestSupport::drain(*narrow), bytesOf("00FF3C"));

    kyRefPointer<kySerializeAdapterQueue> wide = queueOf({}, KY_ADAPTER_FLAG_WIDE_TEXT);
    kySerializeAdapterBCDEncoder(wide.get()).write(data.data(), 3);
    // A zero byte follows each character, which makes 12 bytes out of 3.
    EXPECT_EQ(kyTestSupport::drain(*wide), (kyTestSupport::Bytes{'0', 0, '0', 0, 'F', 0, 'F', 0, '3', 0, 'C', 0}));
}

TEST(kySerializeAdapterBCDEncoder, ReadsDigitsSkippingWhiteSpace)
{
    // Digits may be of either case, and white space may stand between pairs: '3' and 'c' give 3 *
    // 16 + 12 = 0x3C, and the line break before 7f is passed over.
    kyRefPointer<kySerializeAdapterQueue> text = queueOf(bytesOf("3c 0A\r\n7f"));
    kySerializeAdapterBCDEncoder hex(text.get());
    EXPECT_EQ(readThrough(hex, 3), (kyTestSupport::Bytes{0x3C, 0x0A, 0x7F}));

    kyRefPointer<kySerializeAdapterQueue> junk = queueOf(bytesOf("zz"));
    kySerializeAdapterBCDEncoder junkHex(junk.get());
    // Characters that are not hex digits give 0 too, without an error.
    EXPECT_EQ(junkHex.read(), 0x00);
    // Past the end the digits count as 0.
    EXPECT_EQ(junkHex.read(), 0x00);

    kyRefPointer<kySerializeAdapterQueue> wide =
        queueOf({'a', 0, 'B', 0, ' ', 0, '0', 0, '1', 0}, KY_ADAPTER_FLAG_WIDE_TEXT);
    kySerializeAdapterBCDEncoder wideHex(wide.get());
    EXPECT_EQ(readThrough(wideHex, 2), (kyTestSupport::Bytes{0xAB, 0x01}));
}

TEST(kySerializeAdapterBCDEncoder, LengthAndPythonText)
{
    kyRefPointer<kySerializeAdapterQueue> ten = queueOf(kyTestSupport::Bytes(10, '1'));
    EXPECT_EQ(kySerializeAdapterBCDEncoder(ten.get()).length(), 5u);
    kyRefPointer<kySerializeAdapterQueue> tenWide = queueOf(kyTestSupport::Bytes(10, '1'), KY_ADAPTER_FLAG_WIDE_TEXT);
    // Wide digits take two bytes, so ten bytes hold five digits: two whole pairs, with the odd
    // digit not counted.
    EXPECT_EQ(kySerializeAdapterBCDEncoder(tenWide.get()).length(), 2u);

    const kyTestSupport::Bytes binary = kyTestSupport::readDataFile("kySerializeAdapterEncoder_binary.bin");
    kyRefPointer<kySerializeAdapterQueue> text = queueOf(kyTestSupport::readDataFile("kySerializeAdapterEncoder_binary.hex"));
    kySerializeAdapterBCDEncoder hex(text.get());
    EXPECT_EQ(hex.length(), binary.size());
    EXPECT_EQ(kyTestSupport::drain(hex), binary);
}

TEST(kySerializeAdapterBase64Encoder, WritesGroupsWithoutPadding)
{
    struct Row
    {
        kyTestSupport::Bytes data;
        const char* text;
    };
    // 0x4D is 010011 01; the last two bits are filled up with zeros to 010000, so the text is T
    // (19) and Q (16). In the last row 0xFE ends in 1110, filled up to 111000, which is 56 or '4'.
    const Row rows[] = {
        {{0x4D, 0x61, 0x6E}, "TWFu"},
        {{0x4D}, "TQ"},
        {{0x4D, 0x61}, "TWE"},
        {{0x4D, 0x61, 0x6E, 0xFF, 0xFE}, "TWFu//4"},
    };
    for (const Row& row : rows) {
        kyRefPointer<kySerializeAdapterQueue> queue = queueOf({});
        kySerializeAdapterBase64Encoder base64(queue.get());
        base64.write(row.data.data(), static_cast<unsigned int>(row.data.size()));
        base64.flush();
        EXPECT_EQ(kyTestSupport::drain(*queue), bytesOf(row.text)) << row.text;
    }

    // The destructor writes a pending partial group.
    kyRefPointer<kySerializeAdapterQueue> queue = queueOf({});
    {
        kySerializeAdapterBase64Encoder base64(queue.get());
        base64.write(0x4D);
        // One byte is only part of a three-byte group, so nothing has reached the queue yet.
        EXPECT_EQ(queue->length(), 0u);
    }
    EXPECT_EQ(kyTestSupport::drain(*queue), bytesOf("TQ"));

    kyRefPointer<kySerializeAdapterQueue> wide = queueOf({}, KY_ADAPTER_FLAG_WIDE_TEXT);
    {
        kySerializeAdapterBase64Encoder base64(wide.get());
        base64.write(0x4D);
    }
    EXPECT_EQ(kyTestSupport::drain(*wide), (kyTestSupport::Bytes{'T', 0, 'Q', 0}));
}

TEST(kySerializeAdapterBase64Encoder, ReadsWithAndWithoutPadding)
{
    struct Row
    {
        const char* text;
        kyTestSupport::Bytes data;
    };
    // Padding is optional when reading, and white space may fall even inside a group.
    const Row rows[] = {
        {"TWFu", {0x4D, 0x61, 0x6E}},
        {"TQ==", {0x4D}},
        {"TQ", {0x4D}},
        {"TWE=", {0x4D, 0x61}},
        {"TWE", {0x4D, 0x61}},
        {"T W\r\nF\tu", {0x4D, 0x61, 0x6E}},
    };
    for (const Row& row : rows) {
        kyRefPointer<kySerializeAdapterQueue> queue = queueOf(bytesOf(row.text));
        kySerializeAdapterBase64Encoder base64(queue.get());
        EXPECT_EQ(readThrough(base64, row.data.size()), row.data) << row.text;
        EXPECT_EQ(base64.length(), 0u) << row.text;
    }

    // A lone character makes no byte.
    kyRefPointer<kySerializeAdapterQueue> lone = queueOf(bytesOf("T"));
    kySerializeAdapterBase64Encoder loneBase64(lone.get());
    // 'T' stands for six bits, two short of a byte; the read gives 0 and does not fail.
    EXPECT_EQ(loneBase64.read(), 0);
}

TEST(kySerializeAdapterBase64Encoder, DecodesPythonText)
{
    const kyTestSupport::Bytes binary = kyTestSupport::readDataFile("kySerializeAdapterEncoder_binary.bin");
    for (const char* name : {"kySerializeAdapterEncoder_binary.b64", "kySerializeAdapterEncoder_binary_nopad.b64"}) {
        kyRefPointer<kySerializeAdapterQueue> text = queueOf(kyTestSupport::readDataFile(name));
        kySerializeAdapterBase64Encoder base64(text.get());
        EXPECT_EQ(readThrough(base64, binary.size()), binary) << name;
    }
    kyRefPointer<kySerializeAdapterQueue> prefix = queueOf(kyTestSupport::readDataFile("kySerializeAdapterEncoder_prefix20.b64"));
    kySerializeAdapterBase64Encoder base64(prefix.get());
    // 20 bytes are six groups of three and two bytes over, so this text ends in a partial group.
    EXPECT_EQ(readThrough(base64, 20), kyTestSupport::Bytes(binary.begin(), binary.begin() + 20));

    // And what we write, python's decoder reads: the same text without padding.
    kyRefPointer<kySerializeAdapterQueue> out = queueOf({});
    {
        kySerializeAdapterBase64Encoder writer(out.get());
        writer.write(binary.data(), static_cast<unsigned int>(binary.size()));
    }
    // Compared after the writer's scope, since bytes past the last full group come out only when
    // it is destroyed.
    EXPECT_EQ(kyTestSupport::drain(*out), kyTestSupport::readDataFile("kySerializeAdapterEncoder_binary_nopad.b64"));
}

TEST(kySerializeAdapterBase64Encoder, WideTextRoundTrip)
{
    const kyTestSupport::Bytes data{0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20};
    kyRefPointer<kySerializeAdapterQueue> queue = queueOf({}, KY_ADAPTER_FLAG_WIDE_TEXT);
    {
        kySerializeAdapterBase64Encoder writer(queue.get());
        writer.write(data.data(), static_cast<unsigned int>(data.size()));
    }
    // Seven bytes make two full groups, 8 characters, and one byte over, 2 characters; each of the
    // 10 takes two bytes.
    EXPECT_EQ(queue->length(), 2u * 10u);
    kySerializeAdapterBase64Encoder reader(queue.get());
    EXPECT_EQ(readThrough(reader, data.size()), data);
}

TEST(kySerializeAdapterEncoder, ScramblesAndRestores)
{
    kyTestSupport::Bytes plain = bytesOf("scene data scene data");
    // The text is 21 bytes long, so the zeros stand at 21 to 23 and the 0xFF bytes at 24 and 25,
    // the places compared below.
    plain.insert(plain.end(), {0, 0, 0, 0xFF, 0xFF});
    const unsigned long long seed = 0x1234567890ABCDEFull;

    kyRefPointer<kySerializeAdapterQueue> queue = queueOf({});
    kySerializeAdapterEncoder writer(queue.get(), seed);
    writer.write(plain.data(), static_cast<unsigned int>(plain.size()));
    // The writer is neither flushed nor destroyed here: scrambled bytes go to the parent as they
    // are written, one for one.
    const kyTestSupport::Bytes cipher = kyTestSupport::drain(*queue);
    ASSERT_EQ(cipher.size(), plain.size());
    EXPECT_NE(cipher, plain);
    // Equal plain bytes in a row give different cipher bytes.
    EXPECT_NE(cipher[21], cipher[22]);
    EXPECT_NE(cipher[24], cipher[25]);

    kyRefPointer<kySerializeAdapterQueue> same = queueOf(cipher);
    // A new filter with the same seed starts the sequence over, so it must read from the first
    // scrambled byte on.
    kySerializeAdapterEncoder reader(same.get(), seed);
    EXPECT_EQ(reader.length(), plain.size());
    EXPECT_EQ(kyTestSupport::drain(reader), plain);

    kyRefPointer<kySerializeAdapterQueue> other = queueOf(cipher);
    kySerializeAdapterEncoder wrongSeed(other.get(), seed + 1);
    EXPECT_NE(kyTestSupport::drain(wrongSeed), plain);
}

TEST(kySerializeAdapterEncoder, FiltersForwardToTheirParent)
{
    kyRefPointer<kySerializeAdapterQueue> queue = queueOf({}, 0x2);
    queue->setURLBase("mem:");
    queue->setName("x.bin");
    kySerializeAdapterEncoder scrambler(queue.get(), 1);
    kySerializeAdapterBCDEncoder hex(queue.get());
    kySerializeAdapterBase64Encoder base64(queue.get());
    EXPECT_EQ(queue->getRef(), 4u); // the test holds one
    // The casts give the list one element type; three different pointer types would not form an
    // initializer list.
    for (kySerializeAdapter* filter : {static_cast<kySerializeAdapter*>(&scrambler),
                                       static_cast<kySerializeAdapter*>(&hex),
                                       static_cast<kySerializeAdapter*>(&base64)}) {
        EXPECT_EQ(filter->getURL(), queue->getURL());
        EXPECT_EQ(filter->getAdapterFlags(), 0x2ull);
        EXPECT_EQ(&filter->getRefInstanceDictionary(), &queue->getRefInstanceDictionary());
    }
    // One counter serves all three filters: each takes the next number from the shared parent, so
    // no ID comes up twice.
    EXPECT_EQ(scrambler.getNewSharedInstanceID(), 0u);
    EXPECT_EQ(hex.getNewSharedInstanceID(), 1u);
    EXPECT_EQ(base64.getNewSharedInstanceID(), 2u);
    EXPECT_STREQ(scrambler.getTypeName(), "kySerializeAdapterEncoder");
    EXPECT_TRUE(base64.isOfType(kySerializeAdapter::getClassType()));
}

} // namespace
