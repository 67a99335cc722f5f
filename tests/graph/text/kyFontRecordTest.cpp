/*
 * Tests the byte form of fonts and font descriptions, and how a font file named by the
 * TOLVANE_FONTS user key feeds the process-wide font dictionary. A script run through python
 * writes reference records; the fixture's tests set the key and then look a font up, because a
 * lookup on an empty dictionary is what installs the fonts. So the key must be set, and the
 * dictionary empty, before the first getFont of a case. The later tests write a font or
 * description to a memory stream, read it back whole, cut short or in the other byte order, and
 * compare the fields.
 */
#include "kyFont.h"
#include "kyImage.h"
#include "kyKeyDatabase.h"
#include "kySerializeAdapterCompress.h"
#include "kySerializeFontInfo.h"
#include "kyTexture.h"

#include "kyByteTestSupport.h"
#include "kyFileTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

/// The records the oracle script writes, compressed (or raw), as a file in dir.
std::string fontRecordOracleFile(const kyTempDirectory& dir, bool raw = false)
{
    const std::string path = dir / (raw ? "raw.bin" : "fonts.kyf");
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    kyTestSupport::commandOutput(python + " " KY_FONT_ORACLE " '" + path + "'" + (raw ? " raw" : ""));
    return path;
}

kyTestSupport::Bytes fontRecordBytes(kyFont* font)
{
    kyTestSupport::ByteStream out;
    font->write(&out);
    return out.rest();
}

/// Points the font-file key at a file while it lives; the dictionary starts
/// and ends empty.
class kyFontFile : public ::testing::Test
{
protected:
    // A dictionary that already holds fonts would answer lookups without opening the file, so each
    // case has to begin with none.
    void SetUp() override { kyFont::clearFontDictionary(); }
    void TearDown() override
    {
        // The key is removed while m_dir still exists, so no later lookup in the process installs
        // from a deleted file.
        kyKeyDatabase::removeUserKey(kyString("TOLVANE_FONTS"));
        kyFont::clearFontDictionary();
    }
    void useFontFile(const std::string& path) { kyKeyDatabase::setUserKey(kyString("TOLVANE_FONTS"), kyString(path.c_str())); }
    kyTempDirectory m_dir;
};

TEST_F(kyFontFile, RecordsOfTheFileReplaceBuiltInOnes)
{
    useFontFile(fontRecordOracleFile(m_dir));
    kyFont* font = kyFont::getFont(kyFontInfo(kyString("arial"), 256, 24, 0, 0, 0, 0, 0, 1));
    // Still eight: the file's arial records take the places of entries under equal keys instead of
    // adding to them.
    EXPECT_EQ(kyFont::getFontDictionarySize(), 8u);
    // The file's font: 66 glyphs, no texture, the 'A' of the table.
    ASSERT_EQ(font->getCharacterCount(), 66);
    EXPECT_EQ(font->getFontTexture(), nullptr);
    // Code 65 is the last index of a 66-entry table. The description asks for 256 characters, so
    // the table's length comes from the record's own glyph count and not from the description.
    EXPECT_EQ(font->getGlyphs().get(65), kyGlyphInfo(17, 17, 64, 108, 15, 0, -1, 4));
    EXPECT_EQ(font->getFontInfo().rowHeight, 27);
    EXPECT_EQ(font->getBaseOffset(), 21.0f);
    EXPECT_EQ(font->getTextureWidth(), 1024u);
    EXPECT_STREQ(font->getName().getString(), "arial-24-*-*-*");
    kyFont* underlined = kyFont::getFont(kyFontInfo(kyString("arial"), 256, 24, 0, 0, 0, 1, 0, 1));
    EXPECT_EQ(underlined->getCharacterCount(), 3);
    // The rest are the built-in ones.
    EXPECT_EQ(kyFont::getFont()->getCharacterCount(), 256);
}

TEST_F(kyFontFile, OurWriterProducesTheScriptsBytes)
{
    useFontFile(fontRecordOracleFile(m_dir));
    kyFont* first = kyFont::getFont(kyFontInfo(kyString("arial"), 256, 24, 0, 0, 0, 0, 0, 1));
    kyFont* second = kyFont::getFont(kyFontInfo(kyString("arial"), 256, 24, 0, 0, 0, 1, 0, 1));
    kyRefPointer<kyTestSupport::ByteStream> sink(new kyTestSupport::ByteStream);
    {
        kyRefPointer<kySerializeAdapterCompress> stream(new kySerializeAdapterCompress(sink.get()));
        // getDataSize counts bytes before compression: the two sizes together must match the raw
        // file, though the stream asked about is a compressing one.
        EXPECT_EQ(first->getDataSize(stream.get()) + second->getDataSize(stream.get()),
                  kyReadWholeFile(fontRecordOracleFile(m_dir, true)).size());
        first->write(stream.get());
        second->write(stream.get());
        stream->flush();
    }
    EXPECT_EQ(sink->rest(), kyReadWholeFile(m_dir / "fonts.kyf"));
    EXPECT_EQ(fontRecordBytes(first).size() + fontRecordBytes(second).size(),
              kyReadWholeFile(fontRecordOracleFile(m_dir, true)).size());
}

/// The fonts of stream's records, each written again (a record read back
/// writes the same bytes, whatever number its texture had in the process
/// that wrote it); keys receives their descriptions.
kyTestSupport::Bytes rewrittenFontRecords(kySerializeAdapter* stream, std::vector<kyFontInfo>& keys)
{
    // Records stand back to back with no count in front, so the loop runs until the stream is
    // empty. An error also ends it, and a caller tells the two apart with hasError.
    kyTestSupport::Bytes bytes;
    while (stream->length() > 0 && !stream->hasError()) {
        kyRefPointer<kyFont> font(new kyFont(kyFontInfo(), false));
        font->read(stream);
        if (stream->hasError())
            break;
        const kyTestSupport::Bytes record = fontRecordBytes(font.get());
        bytes.insert(bytes.end(), record.begin(), record.end());
        keys.push_back(font->getFontInfo());
    }
    return bytes;
}

TEST_F(kyFontFile, TheBuiltInSetBesideTheLibraryIsTheRasterisedSet)
{
    // The file the build wrote holds exactly the eight fonts this machine
    // rasterises now, and the dictionary installs those.
    kyTestSupport::ByteStream rasterised;
    ASSERT_EQ(kyFont::writeBuiltInFonts(&rasterised), 8u);
    std::vector<kyFontInfo> rasterisedKeys;
    const kyTestSupport::Bytes expected = rewrittenFontRecords(&rasterised, rasterisedKeys);
    ASSERT_EQ(rasterisedKeys.size(), 8u);

    kyRefPointer<kyTestSupport::ByteStream> file(new kyTestSupport::ByteStream(kyReadWholeFile(KY_GRAPH_FONTS_FILE)));
    ASSERT_GT(file->length(), 0u) << KY_GRAPH_FONTS_FILE;
    kyRefPointer<kySerializeAdapterCompress> stream(new kySerializeAdapterCompress(file.get()));
    std::vector<kyFontInfo> keys;
    const kyTestSupport::Bytes stored = rewrittenFontRecords(stream.get(), keys);
    EXPECT_FALSE(stream->hasError());
    ASSERT_EQ(keys.size(), 8u);
    EXPECT_TRUE(stored == expected);
    EXPECT_STREQ(keys[0].face.getString(), "courier");
    EXPECT_STREQ(keys[7].face.getString(), "palace script mt");

    // The installed fonts are written in the order of keys, which is the order of the file, since
    // expected is one run of concatenated records.
    kyRefPointer<kyTestSupport::ByteStream> installed(new kyTestSupport::ByteStream);
    for (const kyFontInfo& key : keys)
        kyFont::getFont(key)->write(installed.get());
    // A lookup that found no entry would have made a font and added it, so eight also shows that
    // each key was found.
    EXPECT_EQ(kyFont::getFontDictionarySize(), 8u);
    std::vector<kyFontInfo> installedKeys;
    EXPECT_TRUE(rewrittenFontRecords(installed.get(), installedKeys) == expected);
}

TEST_F(kyFontFile, ANameOfRawMemoryIsRefused)
{
    // The key comes from the environment or the registry: a "mem:" URL
    // there would read any address of the process.
    const std::vector<unsigned char> bytes = kyReadWholeFile(fontRecordOracleFile(m_dir));
    // The buffer holds a complete font file and outlives the lookups, so accepting the name would
    // yield its 66 glyphs. The 256 expected below is the built-in font's count.
    ASSERT_FALSE(bytes.empty());
    useFontFile("mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(bytes.data())) + "," +
                std::to_string(bytes.size()));
    EXPECT_EQ(kyFont::getFont(kyFontInfo(kyString("arial"), 256, 24, 0, 0, 0, 0, 0, 1))->getCharacterCount(), 256);
    EXPECT_EQ(kyFont::getFontDictionarySize(), 8u);
}

TEST_F(kyFontFile, MissingOrEmptyFileLeavesTheBuiltInFonts)
{
    for (const bool exists : {false, true}) {
        const std::string path = m_dir / (exists ? "empty.kyf" : "none.kyf");
        if (exists)
            kyWriteWholeFile(path, {});
        useFontFile(path);
        // The second round would otherwise be answered from the fonts the first one installed, and
        // the empty file would not be tried.
        kyFont::clearFontDictionary();
        EXPECT_EQ(kyFont::getFont()->getCharacterCount(), 256) << exists;
        EXPECT_EQ(kyFont::getFontDictionarySize(), 8u) << exists;
    }
}

TEST_F(kyFontFile, ACorruptFileStopsTheInstallation)
{
    // A block that claims data it does not hold, then garbage.
    kyWriteWholeFile(m_dir / "bad.kyf", {0x90, 0x4e, 0x01, 0x78, 0x9c, 0xff, 0xff, 0xff, 0x00, 0x13});
    useFontFile(m_dir / "bad.kyf");
    EXPECT_EQ(kyFont::getFont()->getCharacterCount(), 256);
    EXPECT_EQ(kyFont::getFontDictionarySize(), 8u);
}

TEST(kyFontRecord, RoundTripKeepsEveryFieldAndTheTexture)
{
    kyRefPointer<kyFont> font(new kyFont(kyFontInfo(kyString("DejaVu Sans"), 40, 12, 0, 1, 0, 1, 0, 1)));
    kyTestSupport::ByteStream sized;
    const unsigned int size = font->getDataSize(&sized);
    const kyTestSupport::Bytes bytes = fontRecordBytes(font.get());
    EXPECT_EQ(bytes.size(), size);
    kyTestSupport::ByteStream in(bytes);
    kyRefPointer<kyFont> back(new kyFont(kyFontInfo(), false));
    back->read(&in);
    EXPECT_FALSE(in.hasError());
    // read has to consume exactly one record, because records follow one another in a file with
    // nothing between them.
    EXPECT_EQ(in.length(), 0u);
    EXPECT_STREQ(back->getName().getString(), "DejaVu Sans-12-*-I-U");
    EXPECT_STREQ(back->getFontInfo().face.getString(), "dejavu sans");
    // Checked one by one since operator== ignores rowHeight and takes a width of 0 as equal to any
    // other.
    EXPECT_EQ(back->getFontInfo().rowHeight, font->getFontInfo().rowHeight);
    EXPECT_EQ(back->getFontInfo().width, font->getFontInfo().width);
    EXPECT_EQ(back->getFontInfo(), font->getFontInfo());
    ASSERT_EQ(back->getCharacterCount(), 40);
    for (unsigned int i = 0; i < 40; ++i)
        EXPECT_EQ(back->getGlyphs().get(i), font->getGlyphs().get(i)) << i;
    EXPECT_EQ(back->getBaseOffset(), font->getBaseOffset());
    EXPECT_EQ(back->getTextureWidth(), font->getTextureWidth());
    ASSERT_NE(back->getFontTexture(), nullptr);
    EXPECT_EQ(back->getFontTexture()->getMinFilter(), 0x2703u);
    EXPECT_EQ(back->getFontTexture()->getMagFilter(), 0x2601u);
    EXPECT_TRUE(*back->getFontTexture()->getImage() == *font->getFontTexture()->getImage());
}

TEST(kyFontRecord, AFontWithoutTextureWritesFourZeroBytes)
{
    kyRefPointer<kyFont> font(new kyFont(kyFontInfo(kyString("courier"), 256, 11), false));
    const kyTestSupport::Bytes bytes = fontRecordBytes(font.get());
    // name 17, face 8, 33 fixed bytes and the null image.
    ASSERT_EQ(bytes.size(), 17u + 8u + 33u + 4u);
    // The last 16 bytes are the 12 fixed bytes that follow the empty glyph table, then the 4 of
    // the null image.
    EXPECT_EQ(kyTestSupport::hexText(kyTestSupport::Bytes(bytes.end() - 16, bytes.end())),
              "000000000000000000000000" "00000000");
    EXPECT_EQ(font->getDataSize(nullptr), bytes.size());
    kyTestSupport::ByteStream in(bytes);
    kyRefPointer<kyFont> back(new kyFont(kyFontInfo(kyString("x"), 1, 1), false));
    back->read(&in);
    EXPECT_EQ(back->getFontTexture(), nullptr);
    EXPECT_STREQ(back->getFontInfo().face.getString(), "courier");
    EXPECT_EQ(back->getFontInfo().rowHeight, 11);
}

TEST(kyFontRecord, ARecordCutAtAnyFieldKeepsTheRestAndAllocatesNoMore)
{
    kyRefPointer<kyFont> font(new kyFont(kyFontInfo(kyString("DejaVu Sans Mono"), 8, 11)));
    const kyTestSupport::Bytes bytes = fontRecordBytes(font.get());
    // Strings are stored with their terminating zero, hence the + 1: here 26 bytes of name and 17
    // of face, so the fixed fields begin at offset 43.
    const unsigned int name = font->getName().length() + 1, face = font->getFontInfo().face.length() + 1;
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        kyTestSupport::ByteStream in(kyTestSupport::Bytes(bytes.begin(), bytes.begin() + cut));
        // 99 and 77 differ from the stored 8 and 11, so a field that was not read can be told from
        // one that was.
        kyRefPointer<kyFont> back(new kyFont(kyFontInfo(kyString("keep"), 99, 77), false));
        ASSERT_EQ(kyTestSupport::fatalText([&] { back->read(&in); }), "<no error>") << cut << " of " << bytes.size();
        const kyFontInfo& info = back->getFontInfo();
        // characters takes two bytes, at offsets 43 and 44: a cut at 44 leaves half the field and
        // keeps 99, a cut at 45 gives 8. The four bytes of size follow in the same way.
        EXPECT_EQ(info.characters, cut < name + face + 2 ? 99 : 8) << cut;
        if (cut < name + face + 6) {
            EXPECT_EQ(info.size, 77) << cut;
        }
        // The glyph table holds only glyphs whose 32 bytes are all there.
        const std::size_t glyphStart = name + face + 21;
        // The comparison guards the unsigned subtraction against wrapping. With glyphStart at 64,
        // a cut at 104 leaves 40 bytes and so one whole glyph.
        const std::size_t whole = cut > glyphStart ? (cut - glyphStart) / 32 : 0;
        EXPECT_EQ(back->getCharacterCount(), std::min<std::size_t>(whole, 8)) << cut;
        if (back->getCharacterCount() > 0) {
            EXPECT_EQ(back->getGlyphs().get(back->getCharacterCount() - 1),
                      font->getGlyphs().get(back->getCharacterCount() - 1)) << cut;
        }
        EXPECT_EQ(back->getFontTexture(), nullptr) << cut;
    }
    // A count larger than the data: only the whole glyphs there are read.
    kyTestSupport::Bytes inflated(bytes.begin(), bytes.begin() + name + face + 19);
    // These two bytes take the place of the glyph count, right after the 19 fixed bytes of the
    // description. The 40 zeros hold one glyph of 32 bytes and 8 bytes over.
    inflated.insert(inflated.end(), {0xFF, 0xFF});
    inflated.insert(inflated.end(), 40, 0);
    kyTestSupport::ByteStream in(inflated);
    kyRefPointer<kyFont> back(new kyFont(kyFontInfo(), false));
    back->read(&in);
    EXPECT_EQ(back->getCharacterCount(), 1);
}

TEST(kySerializeFontInfo, TwentySevenBytesForCourierInBothByteOrders)
{
    kyFontInfo info(kyString("courier"), 256, 11, 8, 0, 1, 0, 1, 1);
    info.rowHeight = 13;
    kySerializeFontInfo big(info);
    kySerializeFontInfo little(info);
    little.setBigEndian(false);
    // 8 for the face with its zero, 2 for characters, 3 times 4 for size, width and row height,
    // and 5 flags make 27.
    EXPECT_EQ(big.getDataSize(nullptr), 27u);
    EXPECT_EQ(kyTestSupport::hexText(kyTestSupport::written(big)),
              "636f757269657200" "0100" "0000000b" "00000008" "0000000d" "0001000101");
    const kyTestSupport::Bytes littleBytes = kyTestSupport::written(little);
    EXPECT_EQ(kyTestSupport::hexText(littleBytes),
              "636f757269657200" "0001" "0b000000" "08000000" "0d000000" "0001000101");
    // Read with the other order: the numbers come out byte-swapped.
    kyTestSupport::ByteStream in(littleBytes);
    kySerializeFontInfo swapped;
    swapped.read(&in);
    // characters 256 is stored as 00 01 in the little-endian form, which reads as 1 in the
    // big-endian default. Text and one-byte flags have no byte order, so bold survives.
    EXPECT_EQ(swapped.getFontInfo().characters, 1);
    EXPECT_EQ(swapped.getFontInfo().size, 0x0b000000);
    EXPECT_EQ(swapped.getFontInfo().width, 0x08000000);
    EXPECT_EQ(swapped.getFontInfo().rowHeight, 0x0d000000);
    EXPECT_EQ(swapped.getFontInfo().bold, 1);
}

TEST(kySerializeFontInfo, PushBackThenReadGivesTheSameDescription)
{
    kyFontInfo info(kyString("arial"), 300, 24, 11, 1, 0, 1, 0, 1);
    info.rowHeight = 27;
    for (const bool bigEndian : {true, false}) {
        kySerializeFontInfo out(info);
        out.setBigEndian(bigEndian);
        kyTestSupport::ByteStream stream(kyTestSupport::Bytes{0x42});
        // pushBack puts the description in front of the unread 0x42, so that byte must be what
        // remains after the read.
        out.pushBack(&stream);
        kySerializeFontInfo back{kyFontInfo(kyString("x"), 1, 1)};
        back.setBigEndian(bigEndian);
        back.read(&stream);
        const kyFontInfo& got = back.getFontInfo();
        EXPECT_EQ(got, info);
        EXPECT_EQ(got.width, 11);
        EXPECT_EQ(got.rowHeight, 27);
        EXPECT_EQ(stream.rest(), kyTestSupport::Bytes{0x42});
    }
}

TEST(kySerializeFontInfo, ShortDataKeepsTheFieldsItDoesNotHold)
{
    kySerializeFontInfo out(kyFontInfo(kyString("arial"), 300, 24, 11));
    const kyTestSupport::Bytes bytes = kyTestSupport::written(out);
    // Nine bytes: 6 for arial with its zero, 2 for characters and the first of the four of size.
    kyTestSupport::ByteStream in(kyTestSupport::Bytes(bytes.begin(), bytes.begin() + 9));
    kySerializeFontInfo back;
    back.read(&in);
    EXPECT_STREQ(back.getFontInfo().face.getString(), "arial");
    EXPECT_EQ(back.getFontInfo().characters, 300);
    // One byte is not enough for size, so it stays at the default 11 and does not become 24.
    EXPECT_EQ(back.getFontInfo().size, 11);
}

} // namespace
