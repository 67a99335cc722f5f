/*
 * Checks a cross volume's texture table, its passes per level, its whole-set culling and its byte
 * record. The draw tests set engine flags, build a node and a context at the origin, call the
 * node's pre-traversal step directly and then read the calls a recorder kept; one test hooks the
 * draw entry to note the pass index through file-level variables. The record tests take expected
 * bytes from a Python script, put the plain node part in front, read them into a fresh volume and
 * compare fields or rewritten bytes.
 */
#include "kyBoardSerialize.h"
#include "kyContext.h"
#include "kyCrossVolume.h"
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyState.h"
#include "kyStateAttribute.h"
#include "kyTraverseAction.h"

#include "kyBoardTestSupport.h"
#include "kyByteTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cfloat>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kyTestSupport::GraphicsRecorder;

using kyBoardTestSupport::BoardFlags;
using kyBoardTestSupport::BoardRenderAction;

/// Client arrays and geometry programs as given; no buffers, no vertex programs alone.
struct VolumeFlags : BoardFlags
{
    // The vertex-shader flag keeps its false default. The base destructor puts the engine flags
    // back, so the object has to outlive the draws of its test.
    VolumeFlags(bool vertexArray, bool geometry) : BoardFlags(vertexArray, false, false, geometry) {}
};

kyRefPointer<kyContext> volumeContext()
{
    return kyBoardTestSupport::boardContext();
}

void volumeDraw(kyCrossVolume& volume, kyContext& context)
{
    BoardRenderAction action;
    volume.preTraverseAction(&action, &context);
}

/// The "index" the node program held at each point draw.
kyGFXProgram* s_volumeProgram = nullptr;
std::vector<int> s_volumeIndices;

// Logs the call and reads the program's index at that moment; a look after the frame would show
// only the value of the last pass. s_volumeProgram is a plain pointer, so it is set before the
// draw and cleared before the program goes.
void volumeDrawArrays(kyEnum mode, int first, int count)
{
    GraphicsRecorder::record("DrawArrays", std::to_string(mode) + "," + std::to_string(first) + "," +
                                               std::to_string(count));
    const kyGFXProgramParameter* index =
        s_volumeProgram ? s_volumeProgram->getLocalParameter("index", KY_GFX_PARAMETER_INT) : nullptr;
    // A missing program, parameter or value is kept as -1, which equals no pass number, so the
    // comparison fails visibly.
    s_volumeIndices.push_back(index && index->m_values.getSize() ? index->m_values.get(0).i : -1);
}

/// n objects of size 1 in a row 10 units ahead, with a program of its own.
kyRefPointer<kyCrossVolume> volumeRow(unsigned int n, kyRefPointer<kyGFXProgram>& program)
{
    kyRefPointer<kyCrossVolume> volume = new kyCrossVolume(kyString("volume"));
    volume->setNumberOfObjects(n);
    for (unsigned int i = 0; i < n; ++i)
        volume->setObjectPosition(i, kyVec3(float(i), 0, -10));
    program = new kyGFXProgram(kyString("own"));
    kyRefPointer<kyState> state = new kyState();
    state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, program.get());
    volume->setState(state.get());
    volume->updateNode();
    return volume;
}

// Follows one node's table from empty to filled, written and cloned. The order matters, because
// later steps check values that earlier ones left.
TEST(kyCrossVolume, DefaultsAndTheTextureTable)
{
    kyRefPointer<kyCrossVolume> volume = new kyCrossVolume;
    EXPECT_EQ(volume->getNumberOfObjects(), 0u);
    EXPECT_EQ(volume->getTextureParamArray().getSize(), 0u);
    EXPECT_EQ(volume->getLevel(), 0u);
    EXPECT_EQ(volume->getUseWind(), 1);
    EXPECT_EQ(volume->getWindSpeed(), 1.0f);
    EXPECT_EQ(volume->getWindStrength(), 2.0f);
    EXPECT_EQ(volume->getMaxHalfDist(), 300.0f);
    EXPECT_TRUE(volume->isOfType(kyBaseGeometry::getClassType()));
    EXPECT_FALSE(volume->isOfType(kyCrossboard::getClassType()));

    // Slot 5: pass 1's top slice, cell 1 of the lower-right quadrant.
    const kyCrossVolumeTextureData five = volume->getTextureParams(5);
    // Reading one slot built the whole table of 48 slots with 8 floats each. A slot is 3 x pass +
    // slice, so slot 5 is pass 1, slice 2.
    ASSERT_EQ(volume->getTextureParamArray().getSize(), 384u);
    // Cells are 0.125 wide. The right half starts at 0.5, so cell 1 spans 0.625 to 0.75 in s and 0
    // to 0.125 in t; the last four values are the scales.
    const float want[8] = {0.625f, 0, 0.75f, 0.125f, 1, 1, 1, 1};
    for (unsigned int k = 0; k < 8; ++k)
        EXPECT_EQ(five.values()[k], want[k]) << k;
    // The front slice of pass 15 sits in the last cell of the upper-left quadrant.
    const kyCrossVolumeTextureData front15 = volume->getTextureParams(45);
    // Slot 45 is 3 x 15 + 0. Pass 15 is the fourth cell of the fourth row, so s starts at 3 x
    // 0.125 and t ends at 1.
    EXPECT_EQ(front15.texture_offset_lowleft_s, 0.375f);
    EXPECT_EQ(front15.texture_offset_topright_t, 1.0f);

    // Hidden set-up: all scales 0, and nothing changes on a node with a table.
    kyRefPointer<kyCrossVolume> hidden = new kyCrossVolume;
    hidden->setupDefaultTextureData(1);
    for (unsigned int slot = 0; slot < 48; ++slot)
        EXPECT_EQ(hidden->getTextureParams(slot).base_scale_topright_t, 0.0f);
    volume->setupDefaultTextureData(1);
    EXPECT_EQ(volume->getTextureParams(5).base_scale_lowleft_s, 1.0f);

    // Slots past 47 clamp to 47.
    kyCrossVolumeTextureData d;
    d.texture_offset_lowleft_s = 0.5f;
    d.base_scale_topright_t = 3.0f;
    volume->setTextureParams(100, d);
    EXPECT_EQ(volume->getTextureParamArray().get(8 * 47), 0.5f);
    EXPECT_EQ(volume->getTextureParams(47).base_scale_topright_t, 3.0f);
    EXPECT_EQ(volume->getTextureParams(46).base_scale_topright_t, 1.0f);

    // A clone keeps the table and the level.
    volume->setLevel(4);
    kyRefPointer<kyCrossVolume> copy = static_cast<kyCrossVolume*>(volume->clone());
    EXPECT_EQ(copy->getLevel(), 4u);
    EXPECT_EQ(copy->getTextureParams(47).base_scale_topright_t, 3.0f);
}

// Compares the indices seen by the hook with the set bits of passMask from low to high, so the
// order of the passes is checked too. Levels 16 and 17 are there to show the clamp to 15.
TEST(kyCrossVolumeDraw, EachLevelDrawsItsPassesWithTheirIndex)
{
    VolumeFlags flags(true, true);
    for (unsigned int level = 0; level < 18; ++level) {
        GraphicsRecorder recorder;
        kyGraphicsAbstractionLayer::imp_kyDrawArrays = &volumeDrawArrays;
        s_volumeIndices.clear();
        kyRefPointer<kyGFXProgram> program;
        kyRefPointer<kyCrossVolume> volume = volumeRow(3, program);
        s_volumeProgram = program.get();
        volume->setLevel(level);
        kyRefPointer<kyContext> context = volumeContext();
        kyRefPointer<kyState> debug = new kyState();
        debug->setMode(KY_STATE_DEBUG, KY_STATE_ON);
        debug->setDebugMode(0x4);
        kyStateAttribute attribute;
        attribute.copyAll(debug->getOwnAttribute());
        context->setCurrentStateAttribute(&attribute);
        volumeDraw(*volume, *context);
        // The attribute and the program belong to this round, so the context and the hook let go
        // of their pointers before the round ends.
        context->setCurrentStateAttribute(nullptr);
        s_volumeProgram = nullptr;

        // Levels past 15 draw as 15 instead of reading past the mask table.
        const unsigned int mask = kyCrossVolume::passMask(level);
        std::vector<int> want;
        for (int pass = 0; pass < 16; ++pass)
            if (mask & (1u << pass))
                want.push_back(pass);
        EXPECT_EQ(s_volumeIndices, want) << "level " << level;
        EXPECT_EQ(want.size(), 16u - std::min(level, 15u)) << "level " << level;
        // Ten triangles for each object and pass: 3 x 10 x 16 = 480 at level 0, and 30 from level
        // 15 on.
        EXPECT_EQ(context->getStatistics().m_triangles, 3u * 10u * (16u - std::min(level, 15u))) << level;
        // The texture table went with the frame.
        const kyGFXProgramParameter* table = program->getLocalParameter("texData", KY_GFX_PARAMETER_FLOAT);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->m_values.getSize(), 384u);
    }
    // 0x0080 is bit 7 alone, so level 15 draws only pass 7. 0x55AA has bits 1, 3, 5, 7, 8, 10, 12
    // and 14, the eight passes of level 8.
    EXPECT_EQ(kyCrossVolume::passMask(15), 0x0080u);
    EXPECT_EQ(kyCrossVolume::passMask(8), 0x55AAu);
}

// Each object becomes three quads, so two objects give 2 x 3 x 4 = 24 vertices, both in the one
// call and in the expanded array.
TEST(kyCrossVolumeDraw, WithoutGeometryProgramsTheQuadsDrawOnce)
{
    VolumeFlags flags(true, false);
    GraphicsRecorder recorder;
    kyRefPointer<kyGFXProgram> program;
    kyRefPointer<kyCrossVolume> volume = volumeRow(2, program);
    volume->setLevel(15);
    kyRefPointer<kyContext> context = volumeContext();
    volumeDraw(*volume, *context);
    ASSERT_EQ(recorder.names().size() > 0, true);
    std::size_t draws = 0;
    for (const std::string& call : recorder.calls())
        if (call.rfind("DrawArrays(", 0) == 0) {
            ++draws;
            EXPECT_EQ(call, "DrawArrays(0x7,0,24)");
        }
    EXPECT_EQ(draws, 1u);
    EXPECT_EQ(volume->getExpandedCoordinates().getSize(), 24u);
}

// One culling case, with the distance measured from the eye to the centre of a sphere of radius 1.
// The near limit is near - nearFade - radius, not below 0. In pass 3 the far limit is 2 x
// maxHalfDist + radius: 2 x 300 + 1 = 601 lets 600 through and stops 602.
struct VolumeCullRow
{
    const char* name;
    float distance, near, nearFade, maxHalfDist;
    unsigned char pass;
    bool drawn;
};

// One object of size 0 (sphere radius 0) and one of size 1 around it: the
// sphere is centred on the object with radius sqrt(3); the table puts a set
// of radius 1 at the distance, by a size-0 object sitting 1 unit farther.
const VolumeCullRow kVolumeCullRows[] = {
    {"CulledBeforeNear", 3, 10, 5, 300, 0, false}, // max(0, 10 - 5 - 1)^2 = 16 > 9
    {"DrawnPastNear", 6, 10, 5, 300, 0, true},
    {"PassThreeWithoutHalfDistance", 6, 0, 0, 0, 3, false},
    {"PassThreeWithinHalfDistance", 600, 0, 0, 300, 3, true}, // D <= (600 + 1)^2
    {"PassThreePastHalfDistance", 602, 0, 0, 300, 3, false},
    {"PassTwoIgnoresHalfDistance", 6, 0, 0, 0, 2, true},
};

TEST(kyCrossVolumeDraw, WholeSetCullingInAbsoluteUnits)
{
    VolumeFlags flags(true, true);
    for (const VolumeCullRow& row : kVolumeCullRows) {
        GraphicsRecorder recorder;
        kyRefPointer<kyContext> context = volumeContext();
        context->setHalfAlphaPass(row.pass);
        kyRefPointer<kyCrossVolume> volume = new kyCrossVolume;
        // Two size-0 objects 2 apart: the sphere has radius 1, its centre at the distance.
        volume->setNumberOfObjects(2);
        // Size 0 adds nothing to the sphere, so its radius of 1 comes from the two positions
        // alone.
        volume->setObjectSize(0, 0.0f);
        volume->setObjectSize(1, 0.0f);
        volume->setObjectPosition(0, kyVec3(-1, 0, -row.distance));
        volume->setObjectPosition(1, kyVec3(1, 0, -row.distance));
        volume->setNear(row.near);
        volume->setNearFade(row.nearFade);
        volume->setMaxHalfDist(row.maxHalfDist);
        // Level 15 has a single pass, so a set that survives culling gives exactly one draw call.
        volume->setLevel(15);
        volume->updateNode();
        ASSERT_FLOAT_EQ(volume->getBoundaryRadius(), 1.0f) << row.name;
        volumeDraw(*volume, *context);
        std::size_t draws = 0;
        for (const std::string& name : recorder.names())
            draws += name == "DrawArrays" ? 1 : 0;
        EXPECT_EQ(draws, row.drawn ? 1u : 0u) << row.name;
    }
}

// --- Records -------------------------------------------------------------------------------------

typedef kyTestSupport::Bytes VolumeBytes;

// Level, wind and half distance differ from the node's defaults, so a field that was not read
// shows up. The table holds 0.5 to 6.5, which floats store exactly. The text must contain no
// single quotes, because the command line wraps it in them.
std::string volumeSample(bool colours)
{
    std::string table = "[";
    for (unsigned int k = 0; k < 384; ++k)
        table += (k ? "," : "") + std::to_string(k % 7) + ".5";
    table += "]";
    return std::string(R"({"positions":[[1,2,3],[4,5,6]],"records":[[1,0.5,0,0],[2,0,0.25,0]],"useColors":)") +
           (colours ? R"(1,"colors":[[1,0,0,1],[0,1,0,0.5]],)" : R"(0,"colors":[],)") +
           R"("hatchOffsets":[0,-1,0],"hatchSize":2,"hatchSizeVariance":0.5,"hatchDirection":[0,0,1],)"
           R"("baseColor":[0.5,0.6,0.7,0.8],"fades":[2,1,50,10],"sizeRange":[0.5,7],"maxHalfDist":120,)"
           R"("level":9,"useWind":0,"windSpeed":3,"windStrength":0.25,"texture":)" +
           table + "}";
}

// Returns the bytes of the cross volume's own part, without the node part. When ends is given, it
// receives the numbers after the first output line, the offset just past each field in record
// order.
VolumeBytes volumeOracle(unsigned int version, const std::string& json, std::vector<std::size_t>* ends = nullptr)
{
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string out = kyTestSupport::commandOutput(python + " " KY_BOARD_RECORD_ORACLE " " +
                                                         std::to_string(version) + " '" + json + "' crossvolume");
    if (ends) {
        std::istringstream in(out.substr(out.find('\n') + 1));
        for (std::size_t end = 0; in >> end;)
            ends->push_back(end);
    }
    return kyTestSupport::hexBytes(out);
}

// The qualified call bypasses the virtual write and puts out only the kyNode part. It comes from a
// fresh node, so it matches only volumes whose node fields are still at their defaults.
VolumeBytes volumeNodePart(unsigned int version)
{
    kyRefPointer<kyCrossVolume> fresh = new kyCrossVolume;
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(version);
    fresh->kyNode::write(&out);
    return out.rest();
}

// The read expects a whole node, so the node part goes in front. Version and flags must be on the
// stream before the read, and the version must be the one the part was made for.
kyRefPointer<kyCrossVolume> volumeRead(const VolumeBytes& part, unsigned int version, unsigned long long flags = 0)
{
    VolumeBytes all = volumeNodePart(version);
    all.insert(all.end(), part.begin(), part.end());
    kyTestSupport::ByteStream in(all);
    in.setAdapterVersion(version);
    in.setAdapterFlags(flags);
    kyRefPointer<kyCrossVolume> volume = new kyCrossVolume;
    volume->read(&in);
    return volume;
}

std::string volumeWritten(kyCrossVolume& volume, unsigned int version, unsigned int* dataSize)
{
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(version);
    volume.write(&out);
    *dataSize = volume.getDataSize(&out);
    return kyTestSupport::hexText(out.rest());
}

// A round trip for each version: the script's bytes are read, checked, written again and compared.
// Version 10 drops colours and sizes on reading, so its wanted bytes come from a changed sample
// and not from the input.
TEST(kyCrossVolumeRecord, VersionsSevenTenAndFourteenAgainstTheScript)
{
    for (unsigned int version : {7u, 10u, 14u}) {
        kyRefPointer<kyCrossVolume> volume = volumeRead(volumeOracle(version, volumeSample(true)), version);
        const std::string where = "version " + std::to_string(version);
        ASSERT_EQ(volume->getNumberOfObjects(), 2u) << where;
        EXPECT_EQ(volume->getObjectPosition(1).y, 5.0f) << where;
        EXPECT_EQ(volume->getLevel(), 9u) << where;
        EXPECT_EQ(volume->getUseWind(), 0) << where;
        EXPECT_EQ(volume->getWindSpeed(), 3.0f) << where;
        EXPECT_EQ(volume->getWindStrength(), 0.25f) << where;
        EXPECT_EQ(volume->getMaxHalfDist(), 120.0f) << where;
        EXPECT_EQ(volume->getTextureParamArray().getSize(), version >= 8 ? 384u : 0u) << where;
        // 10: colours cleared, sizes 1; 7 and 14 keep both as stored.
        const bool cleared = version == 10;
        EXPECT_EQ(volume->getUseColors(), cleared ? 0 : 1) << where;
        EXPECT_EQ(volume->getMinObjectSize(), cleared ? 1.0f : 0.5f) << where;
        EXPECT_EQ(volume->getMaxObjectSize(), cleared ? 1.0f : 7.0f) << where;

        std::string sample = volumeSample(!cleared);
        // The replaced text is seven characters long. The new range is what a version 10 read
        // leaves in the node, and so what it writes back.
        if (cleared)
            sample.replace(sample.find("[0.5,7]"), 7, "[1,1]");
        VolumeBytes want = volumeNodePart(version);
        const VolumeBytes part = volumeOracle(version, sample);
        want.insert(want.end(), part.begin(), part.end());
        unsigned int size = 0;
        EXPECT_EQ(volumeWritten(*volume, version, &size), kyTestSupport::hexText(want)) << where;
        EXPECT_EQ(size, want.size()) << where;
    }
}

TEST(kyCrossVolumeRecord, CutsBitThirtyOneAndTablesOfOtherLengths)
{
    std::vector<std::size_t> ends;
    const VolumeBytes whole = volumeOracle(14, volumeSample(true), &ends);
    ASSERT_EQ(ends.size(), 17u);
    for (std::size_t k = 0; k < ends.size(); ++k) {
        // One cut leaves the field a byte short and the other ends exactly behind it.
        for (std::size_t cut : {ends[k] - 1, ends[k]}) {
            kyRefPointer<kyCrossVolume> volume =
                volumeRead(VolumeBytes(whole.begin(), whole.begin() + static_cast<long>(cut)), 14);
            const std::string where = "cut at " + std::to_string(cut);
            // True when the field with this index lies wholly inside the cut. For k = 12 the
            // shorter cut gives field(11) but not field(12), so the half distance is 120 while the
            // level is still 0; the longer cut gives level 9.
            auto field = [&](std::size_t index) { return k > index || (k == index && cut == ends[k]); };
            EXPECT_EQ(volume->getMaxHalfDist(), field(11) ? 120.0f : 300.0f) << where;
            EXPECT_EQ(volume->getLevel(), field(12) ? 9u : 0u) << where;
            EXPECT_EQ(volume->getWindStrength(), field(15) ? 0.25f : 2.0f) << where;
            // A table is always whole: read, padded, or not there.
            const unsigned int table = volume->getTextureParamArray().getSize();
            EXPECT_TRUE(table == 0 || table == 384u) << where;
            EXPECT_EQ(volume->getObjectDataArray().getSize(), volume->getNumberOfObjects()) << where;
        }
    }

    // The bytes hold two objects and level 9, so the zeros below show that bit 31 kept the
    // volume's own part from being read.
    kyRefPointer<kyCrossVolume> only = volumeRead(whole, 14, 0x80000000ull);
    EXPECT_EQ(only->getNumberOfObjects(), 0u);
    EXPECT_EQ(only->getLevel(), 0u);

    // A table of 10 floats keeps them and gets the defaults behind them;
    // one of 400 is cut to 384.
    for (unsigned int count : {10u, 400u}) {
        std::string sample = volumeSample(false);
        std::string table = "[";
        for (unsigned int k = 0; k < count; ++k)
            table += (k ? "," : "") + std::string("9");
        table += "]";
        // The key with its quotes and colon takes 10 characters. The table comes last, so the
        // closing brace is cut off with it and added again.
        sample.replace(sample.find("\"texture\":") + 10, std::string::npos, table + "}");
        kyRefPointer<kyCrossVolume> volume = volumeRead(volumeOracle(14, sample), 14);
        ASSERT_EQ(volume->getTextureParamArray().getSize(), 384u) << count;
        EXPECT_EQ(volume->getTextureParamArray().get(9), 9.0f) << count;
        EXPECT_EQ(volume->getTextureParams(47).base_scale_topright_t, count == 10 ? 1.0f : 9.0f) << count;
        // Slot 5 starts at float 8 x 5 = 40, behind the ten given, so it shows the default; with
        // 400 floats it holds the record's 9.
        EXPECT_EQ(volume->getTextureParams(5).texture_offset_lowleft_s, count == 10 ? 0.625f : 9.0f) << count;
    }
}

} // namespace
