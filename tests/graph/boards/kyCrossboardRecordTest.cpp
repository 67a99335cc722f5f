/*
 * Checks how a crossboard is serialized by comparing it with bytes that an external Python script
 * builds from a JSON description. The script's output covers only the board's own fields, so the
 * helpers put the node part of a fresh crossboard in front of it before reading, and before
 * comparing it with what the board writes. The record tests then vary the version, the cut point,
 * the adapter flags and the counts. The last two tests leave the script out and call the array,
 * record and value routines directly on handmade streams.
 */
#include "kyBoardSerialize.h"
#include "kyCrossboard.h"

#include "kyByteTestSupport.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef kyTestSupport::Bytes BoardBytes;

/// The sample record: three objects with colours, every value set, and a
/// stored size range that the records do not give (0.5 .. 7 against 1 .. 3).
const char* const kBoardSample =
    R"({"positions":[[1,2,3],[4,5,6],[-7,8,-9]],"records":[[1,0.5,0,0],[2,0,0.25,0],[3,0,0,-0.75]],)"
    R"("useColors":1,"colors":[[1,0,0,1],[0,1,0,0.5],[0,0,1,0.25]],"planeOffsets":[0.1,0.2,0.3],)"
    R"("hatchOffsets":[0,-1,0],"hatchSize":2,"hatchSizeVariance":0.5,"hatchDirection":[0,0,1],)"
    R"("baseColor":[0.5,0.6,0.7,0.8],"fades":[2,1,50,10],"sizeRange":[0.5,7],"maxHalfDist":120,)"
    R"("extra":[1.5,2.5]})";

struct BoardOracle
{
    // The board's own fields only; boardRead puts the node part in front of them.
    BoardBytes bytes;
    std::vector<std::size_t> ends; // where each field ends
};

// The JSON goes to the shell inside single quotes, so it must not contain one itself. The field
// ends are the numbers that follow the first newline of the output.
BoardOracle boardOracle(unsigned int version, const std::string& json)
{
    // Without the system interpreter at its usual path, the shell looks python3 up on PATH.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string out =
        kyTestSupport::commandOutput(python + " " KY_BOARD_RECORD_ORACLE " " + std::to_string(version) + " '" + json + "'");
    BoardOracle oracle;
    oracle.bytes = kyTestSupport::hexBytes(out);
    std::istringstream ends(out.substr(out.find('\n') + 1));
    // Extraction stops at the first token that is not a number, or at the end of the text.
    for (std::size_t end = 0; ends >> end;)
        oracle.ends.push_back(end);
    return oracle;
}

/// The node part a fresh crossboard writes first.
BoardBytes boardNodePart(unsigned int version)
{
    kyRefPointer<kyCrossboard> fresh = new kyCrossboard;
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(version);
    // The qualified call bypasses virtual dispatch, so only the base class part is written and
    // none of the board's fields.
    fresh->kyNode::write(&out);
    return out.rest();
}

// The node part is generated for the same version as the board part, so that the reader reaches
// the first board field exactly where part begins. A cut part therefore ends the stream inside the
// board fields, never inside the node part.
kyRefPointer<kyCrossboard> boardRead(const BoardBytes& part, unsigned int version, unsigned long long flags = 0)
{
    BoardBytes all = boardNodePart(version);
    all.insert(all.end(), part.begin(), part.end());
    kyTestSupport::ByteStream in(all);
    in.setAdapterVersion(version);
    in.setAdapterFlags(flags);
    kyRefPointer<kyCrossboard> board = new kyCrossboard;
    board->read(&in);
    return board;
}

BoardBytes boardWrite(kyCrossboard& board, unsigned int version)
{
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(version);
    board.write(&out);
    return out.rest();
}

// The stream stays empty and serves only to tell getDataSize which version to measure.
unsigned int boardDataSize(kyCrossboard& board, unsigned int version)
{
    kyTestSupport::ByteStream adapter;
    adapter.setAdapterVersion(version);
    return board.getDataSize(&adapter);
}

// Holds just the values that versions 7, 10 and 14 have in common; colours, size range and extra
// values differ by version and are checked by the caller. The assertion on the count protects the
// indexed reads below it, but it leaves only this helper, not the calling test.
void expectSampleValues(kyCrossboard& board, const char* where)
{
    ASSERT_EQ(board.getNumberOfObjects(), 3u) << where;
    EXPECT_EQ(board.getObjectPosition(2).z, -9.0f) << where;
    EXPECT_EQ(board.getObjectDataArray()[1].m_pitch, 0.25f) << where;
    EXPECT_EQ(board.getObjectSize(2), 3.0f) << where;
    EXPECT_EQ(board.getPlaneOffsets().z, 0.3f) << where;
    EXPECT_EQ(board.getHatchDirection().z, 1.0f) << where;
    EXPECT_EQ(board.getHatchSizeVariance(), 0.5f) << where;
    EXPECT_EQ(board.getBaseColor().w, 0.8f) << where;
    EXPECT_EQ(board.getNearFade(), 1.0f) << where;
    EXPECT_EQ(board.getFarFade(), 10.0f) << where;
    EXPECT_EQ(board.getMaxHalfDist(), 120.0f) << where;
}

// Each version is read from the script's bytes, checked by value, then written again and compared
// byte for byte as hex text. The size that getDataSize reports must equal the written length, node
// part included.
TEST(kyCrossboardRecord, VersionsSevenTenAndFourteenReadAndWriteAsTheLayoutSays)
{
    // 7: no extra values; colours and the stored range kept.
    const BoardOracle v7 = boardOracle(7, kBoardSample);
    kyRefPointer<kyCrossboard> board = boardRead(v7.bytes, 7);
    expectSampleValues(*board, "v7");
    EXPECT_EQ(board->getUseColors(), 1);
    EXPECT_EQ(board->getObjectColor(1).w, 0.5f);
    EXPECT_EQ(board->getMinObjectSize(), 0.5f);
    EXPECT_EQ(board->getMaxObjectSize(), 7.0f);
    EXPECT_EQ(board->getExtraValueArray().getSize(), 0u);
    BoardBytes want = boardNodePart(7);
    want.insert(want.end(), v7.bytes.begin(), v7.bytes.end());
    EXPECT_EQ(kyTestSupport::hexText(boardWrite(*board, 7)), kyTestSupport::hexText(want));
    EXPECT_EQ(boardDataSize(*board, 7), want.size());

    // 10: the colours go and the range is recomputed from the records.
    board = boardRead(boardOracle(10, kBoardSample).bytes, 10);
    expectSampleValues(*board, "v10");
    EXPECT_EQ(board->getUseColors(), 0);
    EXPECT_EQ(board->getColorArray().getSize(), 0u);
    EXPECT_EQ(board->getMinObjectSize(), 1.0f);
    EXPECT_EQ(board->getMaxObjectSize(), 3.0f);
    ASSERT_EQ(board->getExtraValueArray().getSize(), 2u);
    EXPECT_EQ(board->getExtraValueArray()[1], 2.5f);
    // A board read at version 10 has lost its colours and its stored range, so writing it cannot
    // give the input bytes back. The expected bytes come from a JSON edited to match: colours off,
    // an empty colour list, and the range 1 to 3 taken from the record sizes 1, 2 and 3.
    std::string cleared = kBoardSample;
    cleared.replace(cleared.find("\"useColors\":1"), 13, "\"useColors\":0");
    cleared.replace(cleared.find("[[1,0,0,1],[0,1,0,0.5],[0,0,1,0.25]]"), 36, "[]");
    cleared.replace(cleared.find("[0.5,7]"), 7, "[1,3]");
    want = boardNodePart(10);
    const BoardOracle v10 = boardOracle(10, cleared);
    want.insert(want.end(), v10.bytes.begin(), v10.bytes.end());
    EXPECT_EQ(kyTestSupport::hexText(boardWrite(*board, 10)), kyTestSupport::hexText(want));
    EXPECT_EQ(boardDataSize(*board, 10), want.size());

    // 14: colours and the stored range stay.
    const BoardOracle v14 = boardOracle(14, kBoardSample);
    board = boardRead(v14.bytes, 14);
    expectSampleValues(*board, "v14");
    EXPECT_EQ(board->getUseColors(), 1);
    EXPECT_EQ(board->getObjectColor(2).z, 1.0f);
    EXPECT_EQ(board->getMaxObjectSize(), 7.0f);
    want = boardNodePart(14);
    want.insert(want.end(), v14.bytes.begin(), v14.bytes.end());
    EXPECT_EQ(kyTestSupport::hexText(boardWrite(*board, 14)), kyTestSupport::hexText(want));
    EXPECT_EQ(boardDataSize(*board, 14), want.size());
}

// Cuts the record at the end of each of its 14 fields and one byte before it, which gives 28
// reads. A field that is one byte short must not disturb those before it.
TEST(kyCrossboardRecord, ACutRecordKeepsTheFieldsItNoLongerHolds)
{
    const BoardOracle v14 = boardOracle(14, kBoardSample);
    kyRefPointer<kyCrossboard> defaults = new kyCrossboard;
    ASSERT_EQ(v14.ends.size(), 14u);
    for (std::size_t k = 0; k < v14.ends.size(); ++k) {
        for (std::size_t cut : {v14.ends[k] - 1, v14.ends[k]}) {
            const BoardBytes part(v14.bytes.begin(), v14.bytes.begin() + static_cast<long>(cut));
            kyRefPointer<kyCrossboard> board = boardRead(part, 14);
            const std::string where = "cut at " + std::to_string(cut);
            // The counts always agree, whatever was cut.
            EXPECT_EQ(board->getObjectDataArray().getSize(), board->getNumberOfObjects()) << where;
            // With the colour flag read but the colours cut, the object count has to shrink with
            // the colour array.
            EXPECT_EQ(board->getColorArray().getSize(), board->getUseColors() ? board->getNumberOfObjects() : 0u)
                << where;
            const bool whole = cut == v14.ends[k];
            // Fields 5 to 13: read when whole, else their defaults.
            auto field = [&](std::size_t index) { return k > index || (k == index && whole); };
            EXPECT_EQ(board->getPlaneOffsets().z, field(4) ? 0.3f : 0.0f) << where;
            EXPECT_EQ(board->getHatchSize(), field(6) ? 2.0f : 1.0f) << where;
            EXPECT_EQ(board->getBaseColor().x, field(9) ? 0.5f : 1.0f) << where;
            // The four fades and the two sizes are single floats each.
            const std::size_t fades = v14.ends[9];
            // The fades start where field 9 ends, in the order near, near fade, far, far fade.
            // Near thus needs 4 bytes and far 12. A cut one byte before the end of the fades
            // leaves 15, so both are still read.
            EXPECT_EQ(board->getNear(), cut >= fades + 4 ? 2.0f : 0.0f) << where;
            EXPECT_EQ(board->getFar(), cut >= fades + 12 ? 50.0f : FLT_MAX) << where;
            EXPECT_EQ(board->getMinObjectSize(), cut >= v14.ends[10] + 4 ? 0.5f : FLT_MAX) << where;
            EXPECT_EQ(board->getMaxHalfDist(), field(12) ? 120.0f : 200.0f) << where;
            // The extra values are two floats. One byte short leaves 7 bytes, enough for one whole
            // float, so the array keeps one element instead of none.
            EXPECT_EQ(board->getExtraValueArray().getSize(), field(13) ? 2u : (k == 13 ? 1u : 0u)) << where;
            // Whole records, colours read: the three objects are there.
            if (field(3)) {
                EXPECT_EQ(board->getNumberOfObjects(), 3u) << where;
            }
        }
    }
}

// The whole record is in the stream, yet with this flag set the board keeps its defaults: no
// objects, a half distance of 200 and no colours.
TEST(kyCrossboardRecord, BitThirtyOneReadsTheNodePartOnly)
{
    kyRefPointer<kyCrossboard> board = boardRead(boardOracle(14, kBoardSample).bytes, 14, 0x80000000ull);
    EXPECT_EQ(board->getNumberOfObjects(), 0u);
    EXPECT_EQ(board->getMaxHalfDist(), 200.0f);
    EXPECT_EQ(board->getUseColors(), 0);
}

// Three positions and three records meet two colours, so all three arrays end up with two entries.
TEST(kyCrossboardRecord, CountsDisagreeingAreCutToTheSmallest)
{
    std::string json = kBoardSample;
    json.replace(json.find("[[1,0,0,1],[0,1,0,0.5],[0,0,1,0.25]]"), 36, "[[1,0,0,1],[0,1,0,0.5]]");
    kyRefPointer<kyCrossboard> board = boardRead(boardOracle(14, json).bytes, 14);
    EXPECT_EQ(board->getNumberOfObjects(), 2u);
    EXPECT_EQ(board->getObjectDataArray().getSize(), 2u);
    EXPECT_EQ(board->getColorArray().getSize(), 2u);
}

/// A kyVarUInt64 count and then raw bytes.
BoardBytes boardCounted(unsigned long long count, const BoardBytes& data)
{
    kyTestSupport::ByteStream out;
    kyVarUInt64(count).write(&out);
    BoardBytes bytes = out.rest();
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// Copies the floats as they lie in memory, so in the byte order of the host.
BoardBytes boardFloats(const std::vector<float>& values)
{
    BoardBytes bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

TEST(kyCrossboardRecord, RecordRoutineFillsDefaultsAndNeverSizesPastTheBytes)
{
    kyArray<kyCrossboardObjectData> records;
    // Two records announced, six floats there: the second keeps pitch and roll 0.
    kyTestSupport::ByteStream in(boardCounted(2, boardFloats({2, 0.5f, 0.25f, 0.125f, 3, 0.75f})));
    // Two records need 32 bytes and only 24 are there. The result is false, yet both records are
    // kept, with the missing floats of the second at 0.
    EXPECT_FALSE(kyReadSerializedObjectData(&in, records));
    ASSERT_EQ(records.getSize(), 2u);
    EXPECT_EQ(records[1].m_size, 3.0f);
    EXPECT_EQ(records[1].m_heading, 0.75f);
    EXPECT_EQ(records[1].m_pitch, 0.0f);
    // A count of 2^40 over one record's bytes makes one record.
    kyTestSupport::ByteStream huge(boardCounted(1ull << 40, boardFloats({5, 0, 0, 0})));
    // The array is sized by the 16 bytes at hand, not by the announced count, so a corrupt count
    // cannot cause a huge allocation.
    EXPECT_FALSE(kyReadSerializedObjectData(&huge, records));
    EXPECT_EQ(records.getSize(), 1u);
    // An empty adapter changes nothing.
    kyTestSupport::ByteStream empty;
    EXPECT_FALSE(kyReadSerializedObjectData(&empty, records));
    // The record from the previous read is still there, which shows that a failed read leaves the
    // array as it was.
    EXPECT_EQ(records[0].m_size, 5.0f);

    // A count whose continuation runs past the end reads nothing.
    kyTestSupport::ByteStream open(BoardBytes{0x80, 0x80});
    // Both bytes have the continuation bit set, so the count never ends.
    EXPECT_FALSE(kyReadSerializedObjectData(&open, records));
    EXPECT_EQ(records.getSize(), 1u);

    kyArray<kyVec3> positions;
    kyTestSupport::ByteStream many(boardCounted(1000000000ull, boardFloats({1, 2, 3, 4})));
    EXPECT_FALSE(kyReadSerializedArray(&many, positions, false));
    // Sixteen bytes hold one 12-byte vector and 4 bytes over. Unlike the record routine, which
    // fills up a partial record, this one drops the partial element but still consumes its bytes.
    EXPECT_EQ(positions.getSize(), 1u);
    EXPECT_EQ(positions[0].z, 3.0f);
    EXPECT_EQ(many.length(), 0u); // the partial element went with the array
}

TEST(kyCrossboardRecord, ArraysAndValuesRoundTripInEitherByteOrder)
{
    kyArray<kyVec4> colours(2);
    colours[0] = kyVec4(1, 2, 3, 4);
    colours[1] = kyVec4(-1, 0.5f, 0, 8);
    for (bool big : {false, true}) {
        kyTestSupport::ByteStream stream;
        kyWriteSerializedArray(&stream, colours, big);
        kyWriteSerialized(&stream, 2.5f, big);
        BoardBytes bytes = stream.rest();
        // Byte 0 is the count, 2, which fits in one byte. Byte 1 is the first byte of 1.0f, or
        // 0x3f800000: 0x3f when big-endian and 0x00 when little-endian.
        EXPECT_EQ(bytes[1], big ? 0x3f : 0x00);
        kyTestSupport::ByteStream in(bytes);
        kyArray<kyVec4> back;
        float value = 0;
        unsigned char flag = 7;
        ASSERT_TRUE(kyReadSerializedArray(&in, back, big));
        EXPECT_TRUE(kyReadSerialized(&in, value, big));
        // The array and the float have used up the stream, so this read must fail and leave flag
        // at its starting value of 7.
        EXPECT_FALSE(kyReadSerialized(&in, flag, big));
        ASSERT_EQ(back.getSize(), 2u);
        EXPECT_EQ(back[1].y, 0.5f);
        EXPECT_EQ(value, 2.5f);
        EXPECT_EQ(flag, 7);
    }
}

} // namespace
