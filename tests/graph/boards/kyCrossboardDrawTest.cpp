/*
 * Checks which graphics calls a crossboard sends for different engine capabilities, and when it
 * uploads, culls, fades and gives up its buffers. A test sets the engine flags, makes a recorder,
 * a context and a board, draws by calling the node's pre-traversal step directly and then compares
 * the recorded calls. The recorder's hooks hand out buffer names and keep immediate-mode vertices
 * and colours in file-level lists, which a new recorder empties. Names of dropped buffers are
 * followed through the deletion list of the context they belong to.
 */
#include "kyContext.h"
#include "kyCrossboard.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyRefIdStorage.h"
#include "kyState.h"
#include "kyStateAttribute.h"
#include "kyTraverseAction.h"
#include "kyVertexBufferInfo.h"

#include "kyBoardTestSupport.h"
#include "kyGraphicsRecorder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using kyTestSupport::GraphicsRecorder;

using kyBoardTestSupport::BoardFlags;
using kyBoardTestSupport::BoardRenderAction;
using kyBoardTestSupport::boardContext;

// Raised before use, so the first name is 501 and none is 0. It is not reset between tests, so a
// later buffer does not get an earlier one's name.
unsigned int s_boardNextName = 500;
std::vector<kyVec3> s_boardVertices;
std::vector<kyVec4> s_boardColours;

void boardGenBuffers(int n, unsigned int* names)
{
    GraphicsRecorder::record("GenBuffers", std::to_string(n));
    for (int i = 0; i < n; ++i)
        names[i] = ++s_boardNextName;
}

void boardVertex(const float* v)
{
    GraphicsRecorder::record("Vertex3fv", "");
    s_boardVertices.push_back(kyVec3(v[0], v[1], v[2]));
}

void boardColour(const float* v)
{
    GraphicsRecorder::record("Color4fv", "");
    s_boardColours.push_back(kyVec4(v[0], v[1], v[2], v[3]));
}

/// A recorder that hands out buffer names and keeps the immediate-mode
/// vertices and colours.
class BoardRecorder : public GraphicsRecorder
{
public:
    // The base constructor has already run here, so these hooks replace its entries. The lists are
    // shared by the whole file, so only one recorder should be in use at a time, and clear() on
    // the recorder does not empty them.
    BoardRecorder()
    {
        kyGraphicsAbstractionLayer::imp_kyGenBuffers = &boardGenBuffers;
        kyGraphicsAbstractionLayer::imp_kyVertex3fv = &boardVertex;
        kyGraphicsAbstractionLayer::imp_kyColor4fv = &boardColour;
        s_boardVertices.clear();
        s_boardColours.clear();
    }
    // Compares the text before the opening bracket with the wanted names and keeps the order of
    // the calls, so a test can check sequence and arguments together.
    std::vector<std::string> only(const std::set<std::string>& names) const
    {
        std::vector<std::string> kept;
        for (const std::string& call : calls())
            if (names.count(call.substr(0, call.find('('))))
                kept.push_back(call);
        return kept;
    }
    std::size_t countOf(const std::string& name) const
    {
        std::size_t n = 0;
        for (const std::string& call : names())
            n += call == name ? 1 : 0;
        return n;
    }
};

/// n objects of size 1 in a row 10 units ahead, sphere computed.
kyRefPointer<kyCrossboard> boardRow(unsigned int n, bool colours = false)
{
    kyRefPointer<kyCrossboard> board = new kyCrossboard(kyString("row"));
    board->setNumberOfObjects(n);
    for (unsigned int i = 0; i < n; ++i) {
        board->setObjectPosition(i, kyVec3(float(i), 0, -10));
        board->setObjectSize(i, 1.0f);
    }
    // One coloured object is enough to give the whole set colours: the path test then expects 44
    // bytes for each of its three objects.
    if (colours)
        board->setObjectColor(0, kyVec4(1, 0, 0, 1));
    board->updateNode();
    return board;
}

/// Takes every queued name off a deletion list.
void boardEmpty(kyRefIdStorage* names)
{
    // getID does the work in the loop condition: it takes one name for each call and returns false
    // when the list is empty. Tests that count queued names use this to start again from zero.
    for (unsigned int id = 0; names->getID(id);)
        ;
}

void boardDraw(kyCrossboard& board, kyContext& context)
{
    BoardRenderAction action;
    board.preTraverseAction(&action, &context);
}

const std::set<std::string> kBoardCalls = {"GenBuffers", "BufferData", "DrawArrays", "Begin", "End"};

// One combination of capabilities with the exact calls expected, in order. Three objects give 3 x
// 28 = 84 bytes as points, or 3 x 12 x 32 = 1152 as quads. Without multitexture the quads stay in
// client arrays even though buffers are on, and without vertex arrays the geometry flag makes no
// difference.
struct PathRow
{
    const char* name;
    bool vertexArray, multitexture, buffers, geometry;
    bool colours;
    std::vector<std::string> expected;
    std::size_t vertices; // immediate-mode vertices
};

// Three objects: points from a buffer of 28 or 44 bytes an object, quads
// from one of 32 or 48 bytes a vertex (36 vertices), or immediate mode.
const PathRow kPathRows[] = {
    {"PointsFromABuffer", true, true, true, true, false,
     {"GenBuffers(1)", "BufferData(0x8892,84,null,0x88e4)", "DrawArrays(0x0,0,3)"}, 0},
    {"PointsWithColours", true, true, true, true, true,
     {"GenBuffers(1)", "BufferData(0x8892,132,null,0x88e4)", "DrawArrays(0x0,0,3)"}, 0},
    {"PointsFromClientArrays", true, true, false, true, false, {"DrawArrays(0x0,0,3)"}, 0},
    {"QuadsFromABuffer", true, true, true, false, false,
     {"GenBuffers(1)", "BufferData(0x8892,1152,null,0x88e4)", "DrawArrays(0x7,0,36)"}, 0},
    {"QuadsWithColours", true, true, true, false, true,
     {"GenBuffers(1)", "BufferData(0x8892,1728,null,0x88e4)", "DrawArrays(0x7,0,36)"}, 0},
    {"QuadsFromClientArrays", true, false, true, false, false, {"DrawArrays(0x7,0,36)"}, 0},
    {"Immediate", false, true, true, false, false, {"Begin(0x7)", "End()"}, 36},
    {"ImmediateWithGeometryPrograms", false, true, true, true, false, {"Begin(0x7)", "End()"}, 36},
};

// Each row draws the same board twice. The first frame must take the expected path, and the second
// must make and fill no buffer, since nothing has changed in between.
TEST(kyCrossboardDraw, EachEngineGetsItsPath)
{
    for (const PathRow& row : kPathRows) {
        BoardFlags flags(row.vertexArray, row.multitexture, row.buffers, row.geometry);
        BoardRecorder recorder;
        kyRefPointer<kyContext> context = boardContext();
        kyRefPointer<kyCrossboard> board = boardRow(3, row.colours);
        boardDraw(*board, *context);
        EXPECT_EQ(recorder.only(kBoardCalls), row.expected) << row.name;
        EXPECT_EQ(s_boardVertices.size(), row.vertices) << row.name;
        if (row.vertexArray && row.geometry) {
            // Records on attribute 10, enabled around the draw only.
            const std::vector<std::string> attribute =
                recorder.only({"VertexAttribPointer", "EnableVertexAttribArray", "DisableVertexAttribArray"});
            ASSERT_EQ(attribute.size(), 3u) << row.name;
            // The compared 33 characters end behind the component type, so the remaining
            // arguments, which follow from where the records lie, are left open.
            EXPECT_EQ(attribute[0].substr(0, 33), "VertexAttribPointer(0xa,4,0x1406,") << row.name;
            EXPECT_EQ(attribute[1], "EnableVertexAttribArray(0xa)") << row.name;
            EXPECT_EQ(attribute[2], "DisableVertexAttribArray(0xa)") << row.name;
        }
        // The second frame draws from what the first made.
        recorder.clear();
        // The vertex count was checked before this draw, because immediate mode adds another 36
        // vertices to the same list.
        boardDraw(*board, *context);
        EXPECT_EQ(recorder.countOf("GenBuffers") + recorder.countOf("BufferData"), 0u) << row.name;
        boardEmpty(context->getBufferStorage());
    }
}

TEST(kyCrossboardDraw, AnEmptySetSendsNothing)
{
    BoardFlags flags(true, true, true, true);
    BoardRecorder recorder;
    kyRefPointer<kyContext> context = boardContext();
    kyRefPointer<kyCrossboard> board = new kyCrossboard;
    boardDraw(*board, *context);
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(board->getBufferInfo(), nullptr);
}

// The limit is one buffer set-up and one is already counted, so the first frame has to draw
// without a buffer. Setting the count to 0 stands for the next frame, which makes the buffer and
// raises the count to 1.
TEST(kyCrossboardDraw, ASpentBudgetDrawsFromClientArraysAndBuffersAFrameLater)
{
    for (bool geometry : {true, false}) {
        BoardFlags flags(true, true, true, geometry);
        BoardRecorder recorder;
        kyRefPointer<kyContext> context = boardContext();
        context->setMaxVBOInits(1);
        context->setVBOInits(1);
        kyRefPointer<kyCrossboard> board = boardRow(2);
        boardDraw(*board, *context);
        EXPECT_EQ(recorder.countOf("GenBuffers"), 0u);
        EXPECT_EQ(recorder.only({"VertexPointer"}), std::vector<std::string>{"VertexPointer(3,0x1406,0,ptr)"});
        recorder.clear();
        context->setVBOInits(0);
        boardDraw(*board, *context);
        EXPECT_EQ(recorder.countOf("GenBuffers"), 1u);
        EXPECT_EQ(context->getVBOInits(), 1u);
        // The arrays now point into the buffer.
        const std::vector<std::string> binds = recorder.only({"BindBuffer"});
        ASSERT_FALSE(binds.empty());
        EXPECT_NE(binds.back(), "BindBuffer(0x8892,0x0)");
        boardEmpty(context->getBufferStorage());
    }
}

// A buffer name belongs to the context that made it. The test follows one through three events
// that retire it: a new context under the same ID, a changed object and the end of the node. Each
// time it must appear in the list of its own context.
TEST(kyCrossboardDraw, ChangesAndNewContextsQueueTheOldNames)
{
    BoardFlags flags(true, true, true, true);
    BoardRecorder recorder;
    kyRefPointer<kyCrossboard> board = boardRow(2);
    kyRefPointer<kyContext> old = boardContext();
    const unsigned int index = old->getContextID();
    boardDraw(*board, *old);
    // This reference keeps the list alive after its context is gone, so the name queued later can
    // still be seen.
    kyRefPointer<kyRefIdStorage> oldNames = old->getBufferStorage();
    EXPECT_EQ(oldNames->getSize(), 0u);
    // Released before the next context is made, so that the ID is free and gets used again; the
    // assertion below depends on that.
    old = nullptr;
    kyRefPointer<kyContext> renewed = boardContext();
    ASSERT_EQ(renewed->getContextID(), index);
    recorder.clear();
    boardDraw(*board, *renewed);
    EXPECT_EQ(oldNames->getSize(), 1u);
    EXPECT_EQ(renewed->getBufferStorage()->getSize(), 0u);
    EXPECT_EQ(recorder.countOf("BufferData"), 1u);

    // A changed object hands the name to the context's list.
    board->setObjectSize(0, 2.0f);
    EXPECT_EQ(renewed->getBufferStorage()->getSize(), 1u);
    boardEmpty(renewed->getBufferStorage());
    // So does the node's end.
    boardDraw(*board, *renewed);
    board = nullptr;
    EXPECT_EQ(renewed->getBufferStorage()->getSize(), 1u);
    boardEmpty(renewed->getBufferStorage());
}

// Points count ten triangles an object, 5 x 10 = 50. Quads count two for each of the three quads,
// 5 x 6 = 30.
TEST(kyCrossboardDraw, StatisticsCountTenOrSixAnObject)
{
    for (bool geometry : {true, false}) {
        BoardFlags flags(true, true, false, geometry);
        BoardRecorder recorder;
        kyRefPointer<kyContext> context = boardContext();
        kyRefPointer<kyState> state = new kyState();
        state->setMode(KY_STATE_DEBUG, KY_STATE_ON);
        state->setDebugMode(0x4);
        kyStateAttribute attribute;
        attribute.copyAll(state->getOwnAttribute());
        context->setCurrentStateAttribute(&attribute);
        kyRefPointer<kyCrossboard> board = boardRow(5);
        boardDraw(*board, *context);
        EXPECT_EQ(context->getStatistics().m_totalTriangles, geometry ? 50u : 30u);
        EXPECT_EQ(context->getStatistics().m_triangles, geometry ? 50u : 30u);
        context->setCurrentStateAttribute(nullptr);
    }
}

// One culling case for a single object at distance 10. It is dropped when near - nearFade - radius
// lies above 10 or far + farFade + radius below it. In pass 3 maxHalfDist + radius is a further
// limit: 8 + 1.73 = 9.73 drops the object, 9 + 1.73 = 10.73 keeps it.
struct CullRow
{
    const char* name;
    float near, nearFade, far, farFade, maxHalfDist;
    unsigned char pass;
    float size;     // every object's size
    bool drawn;
};

// One object of the given size at distance 10: its sphere (around the box
// of +- size) has the radius size x sqrt(3).
const CullRow kCullRows[] = {
    {"Open", 0, 0, 3.4028235e38f, 0, 200, 0, 1, true},
    {"NearBandReached", 12.5f, 1, 3.4028235e38f, 0, 200, 0, 1, true}, // g = 11.5 - 1.73
    {"BeforeTheNearBand", 13, 1, 3.4028235e38f, 0, 200, 0, 1, false}, // g = 12 - 1.73
    {"PastTheFarBand", 0, 0, 5, 3, 200, 0, 1, false},                  // f = 8 + 1.73
    {"WithinTheFarBand", 0, 0, 5, 4, 200, 0, 1, true},                 // f = 9 + 1.73
    {"ZeroSizesCullPastTheSphere", 0, 0, 3.4028235e38f, 0, 200, 0, 0, false},
    {"PassThreeWithoutHalfDistance", 0, 0, 3.4028235e38f, 0, 0, 3, 1, false},
    {"PassThreePastHalfDistance", 0, 0, 3.4028235e38f, 0, 8, 3, 1, false}, // 8 + 1.73 < 10
    {"PassThreeWithinHalfDistance", 0, 0, 3.4028235e38f, 0, 9, 3, 1, true},
    {"PassTwoIgnoresHalfDistance", 0, 0, 3.4028235e38f, 0, 0, 2, 1, true},
};

TEST(kyCrossboardDraw, WholeSetCulling)
{
    for (const CullRow& row : kCullRows) {
        BoardFlags flags(true, true, false, true);
        BoardRecorder recorder;
        kyRefPointer<kyContext> context = boardContext();
        context->setHalfAlphaPass(row.pass);
        kyRefPointer<kyCrossboard> board = new kyCrossboard;
        board->setNumberOfObjects(1);
        board->setObjectPosition(0, kyVec3(0, 0, -10));
        board->setObjectSize(0, row.size);
        board->setNear(row.near);
        board->setNearFade(row.nearFade);
        board->setFar(row.far);
        board->setFarFade(row.farFade);
        board->setMaxHalfDist(row.maxHalfDist);
        board->updateNode();
        boardDraw(*board, *context);
        EXPECT_EQ(recorder.countOf("DrawArrays"), row.drawn ? 1u : 0u) << row.name;
    }
}

// The size is written straight into the array and not through setObjectSize, so the draw itself
// has to work out the size range. Afterwards the maximum reads 2.
TEST(kyCrossboardDraw, ASetFilledThroughItsArraysGetsItsRangeBeforeCulling)
{
    BoardFlags flags(true, true, false, true);
    BoardRecorder recorder;
    kyRefPointer<kyContext> context = boardContext();
    kyRefPointer<kyCrossboard> board = new kyCrossboard;
    board->getObjectPositionArray().setSize(1);
    board->getObjectPositionArray()[0] = kyVec3(0, 0, -10);
    board->getObjectDataArray().setSize(1);
    board->getObjectDataArray()[0].m_size = 2.0f;
    board->setFar(20.0f);
    board->updateNode();
    boardDraw(*board, *context);
    EXPECT_EQ(recorder.countOf("DrawArrays"), 1u);
    EXPECT_EQ(board->getMaxObjectSize(), 2.0f);
}

// Five positions, three records and two colours leave two objects that are complete, and the draw
// is limited to those.
TEST(kyCrossboardDraw, ArraysOfDifferentLengthsDrawTheObjectsAllHold)
{
    for (bool geometry : {true, false}) {
        BoardFlags flags(true, true, true, geometry);
        BoardRecorder recorder;
        kyRefPointer<kyContext> context = boardContext();
        kyRefPointer<kyCrossboard> board = boardRow(3, true);
        board->getObjectPositionArray().setSize(5); // written past the records
        board->getColorArray().setSize(2);
        // Writing through the array references bypasses the node's setters, so the drawing data is
        // reset by hand before the draw.
        board->resetDrawingData(true);
        boardDraw(*board, *context);
        // Two objects: 2 x 44 bytes of records, positions and colours, or
        // 24 vertices of 48 bytes.
        EXPECT_EQ(recorder.only(kBoardCalls),
                  (std::vector<std::string>{"GenBuffers(1)",
                                            geometry ? "BufferData(0x8892,88,null,0x88e4)"
                                                     : "BufferData(0x8892,1152,null,0x88e4)",
                                            geometry ? "DrawArrays(0x0,0,2)" : "DrawArrays(0x7,0,24)"}));
        boardEmpty(context->getBufferStorage());
    }
}

// Immediate mode decides object by object. Near 10 with fade 5 fades objects in from 5 to 10, and
// far 15 with fade 5 fades them out from 15 to 20, so the object at 40 is skipped and the other
// two are drawn with reduced alpha.
TEST(kyCrossboardDraw, ImmediateModeSkipsByDistanceAndFades)
{
    BoardFlags flags(false, false, false, false);
    BoardRecorder recorder;
    kyRefPointer<kyContext> context = boardContext();
    context->setStateTransparent(1);
    context->setStateTransparency(0.5f);
    kyRefPointer<kyCrossboard> board = new kyCrossboard;
    board->setNumberOfObjects(3);
    // Distances 7.5 (in the near fade), 40 (past far + far fade) and 16 (in the far fade).
    board->setObjectPosition(0, kyVec3(0, 0, -7.5f));
    board->setObjectPosition(1, kyVec3(0, 0, -40));
    board->setObjectPosition(2, kyVec3(0, 0, -16));
    board->setNear(10);
    board->setNearFade(5);
    board->setFar(15);
    board->setFarFade(5);
    board->setBaseColor(kyVec4(1, 1, 1, 0.8f));
    board->setObjectColor(2, kyVec4(0.5f, 1, 1, 0.5f));
    board->updateNode();
    boardDraw(*board, *context);
    // Two objects of 12 vertices each. The expanded array still holds all three, so the third
    // object's vertices start at 24 there but at 12 in the recorded list.
    ASSERT_EQ(s_boardVertices.size(), 24u);
    const kyArray<kyVec3>& expanded = board->getExpandedCoordinates();
    for (unsigned int k = 0; k < 12; ++k) {
        EXPECT_EQ(s_boardVertices[k].z, expanded.get(k).z) << k;
        EXPECT_EQ(s_boardVertices[12 + k].z, expanded.get(24 + k).z) << k; // the third object's own
    }
    ASSERT_EQ(s_boardColours.size(), 2u);
    // Fades run over squared distances: 100 is 10 squared, 56.25 is 7.5 squared and 75 is 100 -
    // 25. The fade is about 0.417, and with base alpha 0.8 and the context's 0.5 the result is
    // about 0.167.
    EXPECT_NEAR(s_boardColours[0].w, 0.8f * (1 - (100 - 56.25f) / 75) * 0.5f, 1e-5f);
    // Here 256 is 16 squared, 225 is 15 squared and 175 is 400 - 225, a fade of about 0.823. The
    // object's own alpha of 0.5 comes in as well, which gives about 0.165.
    EXPECT_NEAR(s_boardColours[1].w, 0.8f * 0.5f * (1 - (256 - 225.0f) / 175) * 0.5f, 1e-5f);
    EXPECT_EQ(s_boardColours[1].x, 0.5f);
}

} // namespace
