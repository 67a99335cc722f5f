/*
 * Checks what a faceboard does beyond a plain set: packing size and aspect into one float,
 * bounding stretched boards, shuffling, thinning beyond the far distance, and reading and writing
 * records. The draw tests fill a context by hand, run one traversal and compare the recorded
 * graphics calls with the expected vertex counts. An updateNode call precedes each traversal. The
 * record tests take their bytes from an external script, put the base node's bytes in front and
 * compare both directions of the conversion.
 */
#include "kyContext.h"
#include "kyFaceboard.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyRandom.h"
#include "kyTraverseAction.h"

#include "kyBoardTestSupport.h"
#include "kyByteTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using kyTestSupport::GraphicsRecorder;

using kyBoardTestSupport::BoardRenderAction;

/// Client arrays and geometry programs as given; no buffers, no vertex programs alone.
struct FaceFlags : kyBoardTestSupport::BoardFlags
{
    FaceFlags(bool vertexArray, bool geometry) : BoardFlags(vertexArray, false, false, geometry) {}
};

// Keeps the array draws in call order and drops all other recorded calls. Searching backwards from
// position 0 is a prefix test.
std::vector<std::string> faceDraws(const GraphicsRecorder& recorder)
{
    std::vector<std::string> draws;
    for (const std::string& call : recorder.calls())
        if (call.rfind("DrawArrays(", 0) == 0)
            draws.push_back(call);
    return draws;
}

// One float carries both values. The size, in steps of 0.001, fills the hundreds and up, and the
// aspect is added below 100: 2.5 and 1.5 give 250000 + 1.5. Reading the size divides the whole
// part by 100000, so the aspect's whole number stays in it as 0.00001.
TEST(kyFaceboard, SizeAndAspectPackInThirtyTwoBitFloats)
{
    kyRefPointer<kyFaceboard> face = new kyFaceboard;
    EXPECT_EQ(face->getMaxHalfDist(), 0.0f);
    EXPECT_EQ(face->getUseWind(), 0);
    EXPECT_EQ(face->getWindStrength(), 0.5f);
    face->setNumberOfObjects(1);
    EXPECT_EQ(face->getObjectDataArray()[0].m_size, 100001.0f);
    EXPECT_EQ(face->getObjectSize(0), 1.00001f);
    EXPECT_EQ(face->getObjectAspect(0), 1.0009765625f);

    face->setObjectSize(0, 2.5f);
    EXPECT_EQ(face->getObjectDataArray()[0].m_size, 250001.0f);
    EXPECT_EQ(face->getObjectAspect(0), 1.0009765625f);
    EXPECT_EQ(face->getObjectSize(0), 2.50001f);
    // The range keeps the size as it was passed in, without the residue that reading the packed
    // value shows.
    EXPECT_EQ(face->getMaxObjectSize(), 2.5f);

    face->setObjectAspect(0, 1.5f);
    EXPECT_EQ(face->getObjectDataArray()[0].m_size, 250001.5f);
    // The loss comes from float precision: 250001.5 / 100 is held as 2500.014892578125, whose
    // fraction times 100 is 1.4892578125. The packed value itself is exact.
    EXPECT_EQ(face->getObjectAspect(0), 1.4892578125f);
    EXPECT_EQ(face->getObjectSize(0), 2.50001f);

    kyRefPointer<kyFaceboard> small = new kyFaceboard;
    small->setNumberOfObjects(1);
    // This size is less than one step of 0.001, so nothing is left of it and the float holds the
    // aspect alone.
    small->setObjectSize(0, 0.0004f);
    EXPECT_EQ(small->getObjectDataArray()[0].m_size, 1.0009765625f);
    EXPECT_EQ(small->getObjectSize(0), 0.00001f);
}

// The aspect stretches only the height, here by 0.5 to 12.5, so a sphere built from the sizes
// alone would miss the tall boards.
TEST(kyFaceboard, TheSphereHoldsEveryBoard)
{
    kyRefPointer<kyFaceboard> face = new kyFaceboard;
    face->setNumberOfObjects(40);
    for (unsigned int i = 0; i < 40; ++i) {
        face->setObjectPosition(i, kyVec3(float((i * 37) % 23) - 11.0f, float((i * 11) % 7), float((i * 5) % 13)));
        face->setObjectSize(i, 0.5f + float(i % 5));
        face->setObjectAspect(i, 0.5f + float(i % 9) * 1.5f);
    }
    face->updateNode();
    const kyVec3 c = face->getBoundaryCenter();
    const float r = face->getBoundaryRadius();
    for (unsigned int i = 0; i < 40; ++i) {
        const kyVec3 P = face->getObjectPosition(i);
        // Size and aspect are read back instead of reusing the values set above, because packing
        // changes them slightly and the sphere has to hold the boards as stored.
        const float s = face->getObjectSize(i);
        const float a = face->getObjectAspect(i);
        for (int corner = 0; corner < 8; ++corner) {
            const kyVec3 q(P.x + ((corner & 1) ? s : -s), P.y + ((corner & 2) ? a * s : -a * s),
                           P.z + ((corner & 4) ? s : -s));
            EXPECT_LE((q - c).length(), r * 1.0001f + 1e-4f) << i << " corner " << corner;
        }
    }
}

// Position, size and colour each encode the starting index, so a shuffle that moved one array
// without the others would show up.
TEST(kyFaceboard, RandomizeShufflesObjectsWhole)
{
    kyRefPointer<kyFaceboard> face = new kyFaceboard;
    const unsigned int n = 9;
    face->setNumberOfObjects(n);
    for (unsigned int i = 0; i < n; ++i) {
        face->setObjectPosition(i, kyVec3(float(i), 0, 0));
        face->setObjectSize(i, float(i + 1));
        face->setObjectColor(i, kyVec4(float(i), 0, 0, 1));
    }
    std::vector<float> sizes(n);
    // Packed sizes are not exactly i + 1, so the exact comparison below needs the values as read
    // before the shuffle.
    for (unsigned int i = 0; i < n; ++i)
        sizes[i] = face->getObjectSize(i);
    // The permutation the same draws give.
    kyRandomInit(1234);
    std::vector<unsigned int> order(n);
    for (unsigned int i = 0; i < n; ++i)
        order[i] = i;
    // One draw per index picks a partner from the whole set. The factor just under 1 keeps the
    // partner in range even for a draw of 1: 9 * 0.99999999 truncates to 8.
    for (unsigned int i = 0; i < n; ++i)
        std::swap(order[i], order[static_cast<unsigned int>(kyRandom() * n * 0.99999999)]);
    kyRandomInit(1234);
    face->randomize();
    bool moved = false;
    for (unsigned int i = 0; i < n; ++i) {
        EXPECT_EQ(face->getObjectPosition(i).x, float(order[i])) << i;
        EXPECT_EQ(face->getObjectSize(i), sizes[order[i]]) << i;
        EXPECT_EQ(face->getObjectColor(i).x, float(order[i])) << i;
        moved = moved || order[i] != i;
    }
    // Guards against a draw that leaves the order unchanged, which would let a shuffle that does
    // nothing pass.
    EXPECT_TRUE(moved);

    kyRefPointer<kyFaceboard> one = new kyFaceboard;
    one->setNumberOfObjects(1);
    one->setObjectPosition(0, kyVec3(3, 4, 5));
    one->randomize();
    EXPECT_EQ(one->getObjectPosition(0).y, 4.0f);
    EXPECT_EQ(one->getObjectSize(0), 1.00001f);
}

// One distance and the thinning expected there. Where drawn is false the last three numbers are
// fillers and are not compared.
struct ThinRow
{
    const char* name;
    float distance, farFade, maxHalfDist;
    unsigned char pass;
    bool drawn;
    float c;
    unsigned int kept; // of 100
    // Boards that remain are enlarged to make up for the missing ones, but not without limit: 1 /
    // 0.16 would be 6.25, while the row expects 1.25.
    float scale;
};

// Far 100: at 125 c is negative, at 110 c = 0.16, at 101 c = 0.9196.
const ThinRow kThinRows[] = {
    {"PastTheFade", 125, 50, 0, 0, false, 0, 0, 0},
    {"DeepInTheFade", 110, 50, 0, 0, true, 0.16f, 16, 1.25f},
    {"JustPastFar", 101, 50, 0, 0, true, 0.9196f, 91, 1.0f / 0.9196f},
    {"NoFadeNoThinning", 99, 0, 0, 0, true, 1, 100, 1},
    {"NoFadeCulledPastFar", 101, 0, 0, 0, false, 0, 0, 0},
    {"PassThreeWithoutHalfDistance", 50, 50, 0, 3, false, 0, 0, 0},
    {"PassThreeWithHalfDistance", 50, 50, 30, 3, true, 1, 100, 1},
};

TEST(kyFaceboardDraw, ThinningBeyondFar)
{
    FaceFlags flags(true, false);
    for (const ThinRow& row : kThinRows) {
        // A new recorder for each row keeps the draws of earlier rows out of the count.
        GraphicsRecorder recorder;
        kyRefPointer<kyContext> context = new kyContext();
        // With an identity view and scale 1, a board at z = -distance is exactly that far from the
        // eye.
        context->getModelView().makeIdentity();
        context->setCurrentMaxScale(1.0f);
        context->setInverseMaxScaleStale(true);
        context->setHalfAlphaPass(row.pass);
        kyRefPointer<kyFaceboard> face = new kyFaceboard;
        // 100 boards of size 0 on one spot: the sphere has radius 0.
        face->setNumberOfObjects(100);
        for (unsigned int i = 0; i < 100; ++i) {
            face->setObjectPosition(i, kyVec3(0, 0, -row.distance));
            face->setObjectSize(i, 0.0f);
        }
        face->setFar(100);
        face->setFarFade(row.farFade);
        face->setMaxHalfDist(row.maxHalfDist);
        face->setBaseColor(kyVec4(1, 1, 1, 0.5f));
        face->updateNode();
        BoardRenderAction action;
        face->preTraverseAction(&action, context.get());
        const std::vector<std::string> draws = faceDraws(recorder);
        if (!row.drawn) {
            EXPECT_TRUE(draws.empty()) << row.name;
            continue;
        }
        EXPECT_NEAR(face->getFrameThinning(), row.c, 1e-4f) << row.name;
        // The count is truncated, not rounded: 100 * 0.9196 = 91.96 keeps 91 boards.
        EXPECT_EQ(face->getFrameKept(), static_cast<unsigned int>(100.0f * face->getFrameThinning())) << row.name;
        // One board of slack, since a rounding error in c can tip 16.0 to just under 16 and so to
        // 15.
        EXPECT_NEAR(float(face->getFrameKept()), float(row.kept), 1.0f) << row.name;
        EXPECT_NEAR(face->getFrameScale(), row.scale, 1e-4f) << row.name;
        ASSERT_EQ(draws.size(), 1u) << row.name;
        // Four vertices are drawn per board, so 16 boards make 64.
        EXPECT_EQ(draws[0], "DrawArrays(0x7,0," + std::to_string(4 * face->getFrameKept()) + ")") << row.name;
        // The expansion holds every board.
        EXPECT_EQ(face->getExpandedCoordinates().getSize(), 400u) << row.name;
    }
}

// Draws the same node twice, far and then near. Thinning has to shorten the draw for that frame
// only; if it dropped boards from the expanded arrays, the second draw could not reach all 100.
TEST(kyFaceboardDraw, BoardsThinnedAwayComeBackCloseUp)
{
    FaceFlags flags(true, false);
    kyRefPointer<kyFaceboard> face = new kyFaceboard;
    face->setNumberOfObjects(100);
    for (unsigned int i = 0; i < 100; ++i)
        face->setObjectSize(i, 0.0f);
    face->setFar(100);
    face->setFarFade(50);
    face->updateNode();
    kyRefPointer<kyContext> context = new kyContext();
    context->setCurrentMaxScale(1.0f);
    context->setInverseMaxScaleStale(true);
    BoardRenderAction action;
    std::vector<std::string> seen;
    for (float distance : {110.0f, 10.0f}) {
        GraphicsRecorder recorder;
        context->getModelView().makeIdentity();
        // Element 14 is the view's z translation. The boards stay at the origin and the view
        // moves, so nothing in the node changes between the two draws.
        context->getModelView()[14] = -distance;
        face->preTraverseAction(&action, context.get());
        const std::vector<std::string> draws = faceDraws(recorder);
        ASSERT_EQ(draws.size(), 1u);
        seen.push_back(draws[0]);
    }
    EXPECT_EQ(seen[0], "DrawArrays(0x7,0,64)");
    EXPECT_EQ(seen[1], "DrawArrays(0x7,0,400)");
}

// At 110 units the client-side path would keep 16 boards. With geometry programs all 100 are sent,
// one point each, and no thinning is applied to the count.
TEST(kyFaceboardDraw, GeometryProgramsDrawEveryBoardAsPoints)
{
    FaceFlags flags(true, true);
    GraphicsRecorder recorder;
    kyRefPointer<kyFaceboard> face = new kyFaceboard;
    face->setNumberOfObjects(100);
    for (unsigned int i = 0; i < 100; ++i)
        face->setObjectPosition(i, kyVec3(0, 0, -110));
    face->setFar(100);
    face->setFarFade(50);
    face->updateNode();
    kyRefPointer<kyContext> context = new kyContext();
    context->getModelView().makeIdentity();
    context->setCurrentMaxScale(1.0f);
    context->setInverseMaxScaleStale(true);
    BoardRenderAction action;
    face->preTraverseAction(&action, context.get());
    const std::vector<std::string> draws = faceDraws(recorder);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0], "DrawArrays(0x0,0,100)");
}

// Kept outside the test because the graphics hook is a plain function pointer and cannot carry a
// capture.
std::vector<kyVec3> s_faceVertices;

// Stands in for the immediate-mode vertex call. It still records the call and copies the three
// floats at once, so the pointer is not needed afterwards.
void faceVertex(const float* v)
{
    GraphicsRecorder::record("Vertex3fv", "");
    s_faceVertices.push_back(kyVec3(v[0], v[1], v[2]));
}

// The skipped board is the middle one. If the loop did not step over its vertices, board 2 would
// be drawn with board 1's corners.
TEST(kyFaceboardDraw, ImmediateModeSkipsByDistanceWithoutShiftingBoards)
{
    FaceFlags flags(false, true); // geometry programs but no client arrays: expanded first
    GraphicsRecorder recorder;
    kyGraphicsAbstractionLayer::imp_kyVertex3fv = &faceVertex;
    // The list is shared by the whole program, so it is emptied before counting.
    s_faceVertices.clear();
    kyRefPointer<kyFaceboard> face = new kyFaceboard;
    face->setNumberOfObjects(3);
    const float z[3] = {-10, -2, -12};
    for (unsigned int i = 0; i < 3; ++i) {
        face->setObjectPosition(i, kyVec3(i == 1 ? 0.0f : float(10 * i), 0, z[i]));
        face->setObjectSize(i, 0.5f);
    }
    face->setNear(5);
    face->setNearFade(1); // the board at 2 units lies before near - near fade
    face->updateNode();
    kyRefPointer<kyContext> context = new kyContext();
    context->getModelView().makeIdentity();
    context->setCurrentMaxScale(1.0f);
    context->setInverseMaxScaleStale(true);
    BoardRenderAction action;
    face->preTraverseAction(&action, context.get());
    ASSERT_EQ(s_faceVertices.size(), 8u);
    // Boards 0 and 2, each from its own four vertices (half size 0.5 and
    // the aspect's residue of 0.00001).
    auto near = [](const kyVec3& got, const kyVec3& want) { return (got - want).length() < 1e-4f; };
    EXPECT_TRUE(near(s_faceVertices[0], kyVec3(-0.5f, -0.5f, -10)));
    // Index 4 is the first corner of the second board drawn, which is board 2: x is 20 - 0.5.
    EXPECT_TRUE(near(s_faceVertices[4], kyVec3(19.5f, -0.5f, -12)));
    EXPECT_TRUE(near(s_faceVertices[6], kyVec3(20.5f, 0.5f, -12)));
}

// --- Records -------------------------------------------------------------------------------------

typedef kyTestSupport::Bytes FaceBytes;

// The size range 0.5 to 7 deliberately differs from the packed sizes 2.5 and 1, which shows
// whether a reader takes the stored range or computes its own.
const char* const kFaceSample =
    R"({"positions":[[1,2,3],[4,5,6]],"records":[[250001.5,0.5,0,0],[100001,0,0.25,0]],"useColors":1,)"
    R"("colors":[[1,0,0,1],[0,1,0,0.5]],"hatchOffsets":[0,-1,0],"hatchSize":2,"hatchSizeVariance":0.5,)"
    R"("hatchDirection":[0,0,1],"baseColor":[0.5,0.6,0.7,0.8],"fades":[2,1,50,10],"sizeRange":[0.5,7],)"
    R"("maxHalfDist":120,"useWind":1,"windSpeed":3,"windStrength":0.25})";

// Runs the script and returns the record's bytes. The first output line is the hex text; the lines
// after it list the offsets where fields end, parsed only on request. The JSON is passed inside
// single quotes and so must not contain one.
FaceBytes faceOracle(unsigned int version, const std::string& json, std::vector<std::size_t>* ends = nullptr)
{
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string out = kyTestSupport::commandOutput(python + " " KY_BOARD_RECORD_ORACLE " " +
                                                         std::to_string(version) + " '" + json + "' faceboard");
    if (ends) {
        std::istringstream in(out.substr(out.find('\n') + 1));
        for (std::size_t end = 0; in >> end;)
            ends->push_back(end);
    }
    return kyTestSupport::hexBytes(out);
}

// The script's bytes start after the base class part. The qualified call writes just that part
// from a fresh node, for use as a prefix.
FaceBytes faceNodePart(unsigned int version)
{
    kyRefPointer<kyFaceboard> fresh = new kyFaceboard;
    kyTestSupport::ByteStream out;
    out.setAdapterVersion(version);
    fresh->kyNode::write(&out);
    return out.rest();
}

// The version is set before reading because the layout depends on it. The plane offsets get a
// value first, so a test can see that reading leaves them alone.
kyRefPointer<kyFaceboard> faceRead(const FaceBytes& part, unsigned int version, unsigned long long flags = 0)
{
    FaceBytes all = faceNodePart(version);
    all.insert(all.end(), part.begin(), part.end());
    kyTestSupport::ByteStream in(all);
    in.setAdapterVersion(version);
    in.setAdapterFlags(flags);
    kyRefPointer<kyFaceboard> face = new kyFaceboard;
    face->setPlaneOffsets(kyVec3(0, 0, 0.5f));
    face->read(&in);
    return face;
}

// Reads a script record, checks the fields, writes it back and compares the bytes. Version 13
// comes back with colours off and the range at 1 to 1, whatever the record says; version 14 keeps
// both.
TEST(kyFaceboardRecord, VersionsThirteenAndFourteenAgainstTheScript)
{
    for (unsigned int version : {13u, 14u}) {
        kyRefPointer<kyFaceboard> face = faceRead(faceOracle(version, kFaceSample), version);
        const std::string where = "version " + std::to_string(version);
        ASSERT_EQ(face->getNumberOfObjects(), 2u) << where;
        EXPECT_EQ(face->getObjectAspect(0), 1.4892578125f) << where;
        EXPECT_EQ(face->getUseWind(), 1) << where;
        EXPECT_EQ(face->getWindStrength(), 0.25f) << where;
        EXPECT_EQ(face->getPlaneOffsets().z, 0.5f) << where; // never in a record
        const bool cleared = version == 13;
        EXPECT_EQ(face->getUseColors(), cleared ? 0 : 1) << where;
        EXPECT_EQ(face->getMinObjectSize(), cleared ? 1.0f : 0.5f) << where;
        EXPECT_EQ(face->getMaxObjectSize(), cleared ? 1.0f : 7.0f) << where;

        std::string sample = kFaceSample;
        // What is written follows the cleared object, so the expected JSON is changed to match.
        // The lengths 13, 23 and 7 are those of the texts searched for and must change with the
        // sample.
        if (cleared) {
            sample.replace(sample.find("\"useColors\":1"), 13, "\"useColors\":0");
            sample.replace(sample.find("[[1,0,0,1],[0,1,0,0.5]]"), 23, "[]");
            sample.replace(sample.find("[0.5,7]"), 7, "[1,1]");
        }
        FaceBytes want = faceNodePart(version);
        const FaceBytes part = faceOracle(version, sample);
        want.insert(want.end(), part.begin(), part.end());
        kyTestSupport::ByteStream out;
        out.setAdapterVersion(version);
        face->write(&out);
        EXPECT_EQ(kyTestSupport::hexText(out.rest()), kyTestSupport::hexText(want)) << where;
        EXPECT_EQ(face->getDataSize(&out), want.size()) << where;
    }
}

TEST(kyFaceboardRecord, CutsAndBitThirtyOne)
{
    std::vector<std::size_t> ends;
    const FaceBytes whole = faceOracle(14, kFaceSample, &ends);
    ASSERT_EQ(ends.size(), 15u);
    for (std::size_t k = 0; k < ends.size(); ++k) {
        // Each field is tried one byte short and exactly complete.
        for (std::size_t cut : {ends[k] - 1, ends[k]}) {
            kyRefPointer<kyFaceboard> face =
                faceRead(FaceBytes(whole.begin(), whole.begin() + static_cast<long>(cut)), 14);
            const std::string where = "cut at " + std::to_string(cut);
            // True when the field at that index arrived whole. For maxHalfDist, index 11, a cut at
            // ends[11] - 1 leaves the default 0, and a cut at ends[11] gives 120.
            auto field = [&](std::size_t index) { return k > index || (k == index && cut == ends[k]); };
            EXPECT_EQ(face->getMaxHalfDist(), field(11) ? 120.0f : 0.0f) << where;
            EXPECT_EQ(face->getUseWind(), field(12) ? 1 : 0) << where;
            EXPECT_EQ(face->getWindStrength(), field(14) ? 0.25f : 0.5f) << where;
            // A cut after the count but inside the records must not leave a count larger than the
            // array.
            EXPECT_EQ(face->getObjectDataArray().getSize(), face->getNumberOfObjects()) << where;
        }
    }
    // With bit 31 set in the adapter flags the record is complete but its fields are not taken up,
    // so the object keeps its defaults.
    kyRefPointer<kyFaceboard> only = faceRead(whole, 14, 0x80000000ull);
    EXPECT_EQ(only->getNumberOfObjects(), 0u);
    EXPECT_EQ(only->getUseWind(), 0);
}

} // namespace
