/*
 * Writes the records of a BMP file (file header, info header, palette, pixel data) to an in-memory
 * FIFO queue and checks the exact bytes, then pushes records back and reads them again to show
 * that nothing is lost or reordered. The queue stands in for a file: what one call leaves in it is
 * what the next call reads, so each test depends on the order of its calls. The last test starves
 * a header of bytes and checks the error that comes out.
 */
#include "kyWin3xBitmap.h"

#include "kyRefPointer.h"
#include "kySerializeAdapterQueue.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Empties the adapter and returns what was left. The length is taken before the read, and an empty
// adapter is not read at all, since data() of an empty vector may be null.
std::vector<unsigned char> win3xDrain(kySerializeAdapter& adapter)
{
    std::vector<unsigned char> bytes(adapter.length());
    if (!bytes.empty())
        adapter.read(bytes.data(), static_cast<unsigned int>(bytes.size()));
    return bytes;
}

TEST(kyWin3xBitmap, HeadersAreLittleEndianFieldsInFileOrder)
{
    kyWin3xBitmapHeader header;
    header.m_type = kyWin3xBitmapHeader::TYPE_BM;
    // Four different bytes, so a wrong byte order shows: the file must hold 4, 3, 2, 1.
    header.m_fileSize = 0x01020304u;
    header.m_dataOffset = 0x36u;
    kyWin3xBitmapInfoHeader info;
    info.m_width = 0x0A0B0C0Du;
    info.m_height = 3u;
    info.m_bitsPerPixel = static_cast<unsigned short>(24);
    info.m_coloursUsed = 0x11223344u;
    kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    header.write(out.get());
    info.write(out.get());
    // 14 bytes of file header plus 40 of info header.
    EXPECT_EQ(header.getDataSize(out.get()) + info.getDataSize(out.get()), 54u);
    const std::vector<unsigned char> bytes = win3xDrain(*out);
    ASSERT_EQ(bytes.size(), 54u);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 14),
              (std::vector<unsigned char>{'B', 'M', 4, 3, 2, 1, 0, 0, 0, 0, 0x36, 0, 0, 0}));
    // The info header begins at byte 14 with its own size, which the test never sets.
    EXPECT_EQ(bytes[14], 40);
    // Width sits 4 bytes into the info header, so at 14 + 4 = 18. In the same way bits per pixel
    // is at 14 + 14 = 28 and colours used at 14 + 32 = 46.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 18, bytes.begin() + 22),
              (std::vector<unsigned char>{0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(bytes[28], 24);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 46, bytes.begin() + 50),
              (std::vector<unsigned char>{0x44, 0x33, 0x22, 0x11}));
}

// A record pushed back reads as itself again: its fields go back last first.
TEST(kyWin3xBitmap, PushedBackRecordsReadTheSame)
{
    kyRefPointer<kySerializeAdapterQueue> stream(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    kyWin3xBitmapHeader header;
    header.m_type = kyWin3xBitmapHeader::TYPE_BM;
    header.m_fileSize = 1234u;
    header.m_reserved2 = static_cast<unsigned short>(7);
    header.m_dataOffset = 66u;
    kyWin3xBitmapInfoHeader info;
    info.m_width = 5u;
    info.m_height = 9u;
    info.m_planes = static_cast<unsigned short>(1);
    info.m_compression = 1u;
    info.m_importantColours = 3u;
    kyWin3xPalette palette;
    palette.setSize(3);
    for (unsigned int i = 0; i < 3; ++i) {
        // Blue runs 1, 2, 3 and red 0, 10, 20, so swapped channels or reversed entries would be
        // noticed.
        palette[i].m_blue = static_cast<unsigned char>(i + 1);
        palette[i].m_red = static_cast<unsigned char>(10 * i);
    }
    header.pushBack(stream.get());
    kyWin3xBitmapHeader headerAgain;
    headerAgain.read(stream.get());
    EXPECT_EQ(headerAgain.m_type.m_value, kyWin3xBitmapHeader::TYPE_BM);
    EXPECT_EQ(headerAgain.m_fileSize.m_value, 1234u);
    EXPECT_EQ(headerAgain.m_reserved2.m_value, 7);
    EXPECT_EQ(headerAgain.m_dataOffset.m_value, 66u);

    info.pushBack(stream.get());
    kyWin3xBitmapInfoHeader infoAgain;
    infoAgain.read(stream.get());
    EXPECT_EQ(infoAgain.m_headerSize.m_value, 40u);
    EXPECT_EQ(infoAgain.m_width.m_value, 5u);
    EXPECT_EQ(infoAgain.m_height.m_value, 9u);
    EXPECT_EQ(infoAgain.m_compression.m_value, 1u);
    EXPECT_EQ(infoAgain.m_importantColours.m_value, 3u);

    palette.pushBack(stream.get());
    kyWin3xPalette paletteAgain;
    // The palette gets its entry count before reading; the final length check shows that three
    // entries used up exactly what was pushed back.
    paletteAgain.setSize(3);
    paletteAgain.read(stream.get());
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_EQ(paletteAgain[i].m_blue.m_value, i + 1);
        EXPECT_EQ(paletteAgain[i].m_red.m_value, 10 * i);
    }
    EXPECT_EQ(stream->length(), 0u);
}

TEST(kyWin3xBitmap, DataTakesEveryByteLeft)
{
    std::vector<unsigned char> bytes(10000);
    // The pattern repeats only every 256 bytes because 7 is odd, so a lost or misplaced block of
    // another length breaks the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    kyRefPointer<kySerializeAdapterQueue> stream(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    stream->write(bytes.data(), static_cast<unsigned int>(bytes.size()));
    kyWin3xData data;
    data.read(stream.get());
    ASSERT_EQ(data.getDataSize(stream.get()), 10000u);
    EXPECT_EQ(std::vector<unsigned char>(data.getBytes().getData(), data.getBytes().getData() + 10000), bytes);
    data.pushBack(stream.get());
    EXPECT_EQ(win3xDrain(*stream), bytes);
}

TEST(kyWin3xBitmap, ShortHeaderFailsAsAShortField)
{
    kyRefPointer<kySerializeAdapterQueue> stream(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
    // The type takes two bytes, which leaves three for the four-byte file size, so that field is
    // the one that fails.
    const unsigned char few[5] = {'B', 'M', 1, 2, 3};
    stream->write(few, 5);
    kyWin3xBitmapHeader header;
    EXPECT_EQ(kyTestSupport::fatalText([&] { header.read(stream.get()); }),
              "Template-Failed to read kySerializeBinary (4) bytes");
    // The stream keeps the plain message; the "Template-" prefix appears only in the fatal text.
    EXPECT_EQ(kyTestSupport::text(stream->getError()), "Failed to read kySerializeBinary (4) bytes");
}

} // namespace
