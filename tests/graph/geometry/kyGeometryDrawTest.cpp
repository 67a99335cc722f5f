/*
 * Draws single geometries through preTraverseAction with a recorder in place of the graphics
 * library, then compares the recorded call strings with literal ones. A typical test sets the
 * engine's capability flags, creates the recorder, then a context and a geometry, draws once or
 * more and filters the record by call name. The flags and the generated object names are static
 * state shared by the tests, so the flags are put back at scope end and exact names are compared
 * only where the counter was reset first. Tables of rows cover the primitive kinds and the
 * statistics. Separate tests cover the choice of path, the per-frame limits, the lifetime of
 * buffers and lists per context, and two threads drawing one geometry.
 */
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyInstancedGeometry.h"
#include "kyRefIdStorage.h"
#include "kyState.h"
#include "kyStateAttribute.h"
#include "kyTraverseAction.h"
#include "kyWeightGeomInfo.h"

#include "geometry/kyGeometryTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using kyGeometryTestSupport::array;
using kyTestSupport::GraphicsRecorder;

/// A render traversal (or an intersector one) for calling preTraverseAction.
class DrawAction : public kyTraverseAction
{
public:
    // The render and intersector answers are always opposites, so one flag picks the kind of
    // traversal.
    explicit DrawAction(bool render = true) : m_render(render) {}
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return m_render; }
    bool isIntersectorTraverser() override { return !m_render; }

private:
    bool m_render;
};

/// The capability flags the drawing reads, set for one test and restored.
class DrawFlags
{
public:
    // The member initialiser saves the old values before the body overwrites them. Instancing
    // defaults to on, so only a test about its absence has to name it.
    DrawFlags(bool vertexArray, bool multitexture, bool buffers, bool lists, bool instanced = true)
        : m_saved{kyGraphicsEngine::s_vertex_array, kyGraphicsEngine::s_multitexture,
                  kyGraphicsEngine::s_vertex_buffer_object, kyGraphicsEngine::s_displaylist,
                  kyGraphicsEngine::s_draw_instanced}
    {
        kyGraphicsEngine::s_vertex_array = vertexArray;
        kyGraphicsEngine::s_multitexture = multitexture;
        kyGraphicsEngine::s_vertex_buffer_object = buffers;
        kyGraphicsEngine::s_displaylist = lists;
        kyGraphicsEngine::s_draw_instanced = instanced;
    }
    // Runs on any way out of the scope, including the early return of a failed ASSERT. The flags
    // are static, so without this one test's engine would leak into the next.
    ~DrawFlags()
    {
        kyGraphicsEngine::s_vertex_array = m_saved[0];
        kyGraphicsEngine::s_multitexture = m_saved[1];
        kyGraphicsEngine::s_vertex_buffer_object = m_saved[2];
        kyGraphicsEngine::s_displaylist = m_saved[3];
        kyGraphicsEngine::s_draw_instanced = m_saved[4];
    }

private:
    // Slot order is vertex arrays, multitexture, buffer objects, display lists, instancing. The
    // constructor's initialiser and the destructor both rely on it, so a new flag needs the same
    // slot in both.
    unsigned char m_saved[5];
};

// The last name handed out, shared by buffers and lists. It grows from test to test, so a test
// that compares an exact name must set it back to 100 first; the next name is then 101, or 0x65.
unsigned int s_drawTestNextName = 100;

// Increments before storing, so from 100 a request for two names gives 101 and 102. Zero is not
// handed out, as OpenGL uses it for "no buffer".
void drawTestGenBuffers(int n, unsigned int* names)
{
    GraphicsRecorder::record("GenBuffers", std::to_string(n));
    for (int i = 0; i < n; ++i)
        names[i] = ++s_drawTestNextName;
}

// Reserves a run of consecutive names and returns the first, as the real call does. From 100, a
// range of 3 returns 101 and leaves the counter at 103, so the next name is 104.
unsigned int drawTestGenLists(int range)
{
    GraphicsRecorder::record("GenLists", std::to_string(range));
    const unsigned int base = s_drawTestNextName + 1;
    s_drawTestNextName += static_cast<unsigned int>(range);
    return base;
}

/// A recorder whose name generators hand out names, so buffers and lists
/// exist as far as the drawing can tell.
class NamingRecorder : public GraphicsRecorder
{
public:
    // This body runs after the base constructor, so the two assignments replace whatever
    // generators that one installed.
    NamingRecorder()
    {
        kyGraphicsAbstractionLayer::imp_kyGenBuffers = &drawTestGenBuffers;
        kyGraphicsAbstractionLayer::imp_kyGenLists = &drawTestGenLists;
    }
    /// The calls whose names are in names, in order.
    std::vector<std::string> only(const std::set<std::string>& names) const
    {
        std::vector<std::string> kept;
        // The name is the text before the bracket, compared whole: asking for "Color4f" does not
        // pick up "Color4fv(ptr)". A call without a bracket is compared as it stands, because find
        // then returns npos and substr keeps the full string.
        for (const std::string& call : calls())
            if (names.count(call.substr(0, call.find('('))))
                kept.push_back(call);
        return kept;
    }
};

// Calls that draw, bracket a drawing or handle a list. Vertex and colour calls are left out, so an
// immediate triangle shows up just as Begin and End.
const std::set<std::string> kDrawCalls = {"DrawArrays", "DrawRangeElements", "Begin", "End", "ShadeModel",
                                          "CallList",   "NewList",           "EndList"};

// x counts up while y cycles through 0, 1, 2, so no two points are equal. Four points are (0,0,0),
// (1,1,0), (2,2,0) and (3,0,0); the normal line test relies on the last one.
std::vector<kyVec3> drawTestPoints(unsigned int n)
{
    std::vector<kyVec3> points;
    for (unsigned int i = 0; i < n; ++i)
        points.push_back(kyVec3(static_cast<float>(i), static_cast<float>(i % 3), 0.0f));
    return points;
}

// The same points as a kyArray. Some tests also pass the result as normals, where the number of
// entries is what matters.
kyArray<kyVec3> drawTestCoordinates(unsigned int n)
{
    const std::vector<kyVec3> points = drawTestPoints(n);
    kyArray<kyVec3> out(n);
    for (unsigned int i = 0; i < n; ++i)
        out[i] = points[i];
    return out;
}

// Builds a geometry named "g", a name the warning about unfitting arrays repeats. Kinds cut into
// fixed-size pieces, such as triangles or points, leave lengths empty; strips, fans, loops and
// polygons give one length per primitive.
kyRefPointer<kyGeometry> drawTestGeometry(kyGeoPrimType type, unsigned int vertices,
                                          std::initializer_list<unsigned int> lengths = {})
{
    kyRefPointer<kyGeometry> g = new kyGeometry(kyString("g"));
    g->setGeoPrimType(type);
    g->setCoordinateArray(drawTestCoordinates(vertices));
    // An empty list leaves the length array unset instead of setting an array of size zero.
    if (lengths.size())
        g->setPrimLengthArray(array(lengths));
    return g;
}

// Calls the geometry's traversal hook directly, so no scene or real traversal is needed. State
// that lasts from one draw to the next can therefore sit only in the geometry, the context or the
// engine's statics, not in the action.
void drawOnce(kyGeometry& g, kyContext& context)
{
    DrawAction action;
    g.preTraverseAction(&action, &context);
}

// --- Draw routines: kinds × paths ------------------------------------------------------

enum DrawTestPath { CLIENT, BUFFERS, IMMEDIATE };

// One geometry drawn once on one path, with the filtered calls it must make in exactly this order.
struct RoutineRow : kyTestSupport::NamedRow
{
    DrawTestPath path;
    // A factory and not a geometry, because the table is a static object. The geometry is thus
    // made inside the test, once the flags and the recorder are in place.
    std::function<kyRefPointer<kyGeometry>()> make;
    std::vector<std::string> expected;
};

// Nine vertices split 4 + 5 into two strips, with one colour for each. The colour has to change
// between strips, so a Color4fv is expected before both draw calls.
kyRefPointer<kyGeometry> stripsWithColours(kyGeoPrimType type)
{
    kyRefPointer<kyGeometry> g = drawTestGeometry(type, 9, {4u, 5u});
    g->setColorArray(array({kyVec4(1, 0, 0, 1), kyVec4(0, 1, 0, 1)}));
    g->setColorBind(KY_BIND_PER_PRIM);
    return g;
}

// With points a primitive is a single vertex, so three points need three colours.
kyRefPointer<kyGeometry> pointsWithColours()
{
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_POINTS, 3);
    g->setColorArray(array({kyVec4(1, 0, 0, 1), kyVec4(0, 1, 0, 1), kyVec4(0, 0, 1, 1)}));
    g->setColorBind(KY_BIND_PER_PRIM);
    return g;
}

// Nine indices over four vertices. The highest index is 3, which gives the range 0x0 to 0x3 and
// the count 9 in the expected DrawRangeElements.
kyRefPointer<kyGeometry> indexedTris()
{
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 4);
    g->setIndexArray(array({0u, 1u, 2u, 2u, 1u, 3u, 0u, 2u, 3u}));
    return g;
}

// DrawArrays shows mode, first vertex and count. Incomplete primitives are cut off: 7 triangle
// vertices draw 6, 5 line vertices draw 4. Strips with lengths 4 and 5 start at 0 and 4. Indexed
// draws end in ptr from client memory and in null from a buffer, where the argument is an offset
// of zero. Flat kinds must set the shade model back afterwards, or the next geometry would inherit
// it. Coloured points go out in one call from client arrays but one by one from buffers.
const RoutineRow kRoutineCases[] = {
    {{"TrisLeftoverVertexClient"}, CLIENT, [] { return drawTestGeometry(KY_PRIM_TRIS, 7); }, {"DrawArrays(0x4,0,6)"}},
    {{"TrisLeftoverVertexBuffers"}, BUFFERS, [] { return drawTestGeometry(KY_PRIM_TRIS, 7); }, {"DrawArrays(0x4,0,6)"}},
    {{"TrisIndexedClient"}, CLIENT, indexedTris, {"DrawRangeElements(0x4,0x0,0x3,9,0x1405,ptr)"}},
    {{"TrisIndexedBuffersFromOffsetZero"}, BUFFERS, indexedTris, {"DrawRangeElements(0x4,0x0,0x3,9,0x1405,null)"}},
    {{"TrisImmediate"},
     IMMEDIATE,
     [] { return drawTestGeometry(KY_PRIM_TRIS, 7); },
     {"Begin(0x4)", "End()", "Begin(0x4)", "End()"}},
    {{"StripsClient"},
     CLIENT,
     [] { return stripsWithColours(KY_PRIM_TRI_STRIPS); },
     {"Color4fv(ptr)", "DrawArrays(0x5,0,4)", "Color4fv(ptr)", "DrawArrays(0x5,4,5)"}},
    {{"FlatStripsShadeFlatThenSmooth"},
     BUFFERS,
     [] { return stripsWithColours(KY_PRIM_FLAT_TRI_STRIPS); },
     {"ShadeModel(0x1d00)", "Color4fv(ptr)", "DrawArrays(0x5,0,4)", "Color4fv(ptr)", "DrawArrays(0x5,4,5)",
      "ShadeModel(0x1d01)"}},
    {{"FlatFans"},
     CLIENT,
     [] { return drawTestGeometry(KY_PRIM_FLAT_TRI_FANS, 4, {4u}); },
     {"ShadeModel(0x1d00)", "DrawArrays(0x6,0,4)", "ShadeModel(0x1d01)"}},
    {{"FansNoShadeModel"}, CLIENT, [] { return drawTestGeometry(KY_PRIM_TRI_FANS, 4, {4u}); }, {"DrawArrays(0x6,0,4)"}},
    {{"FlatLineStrips"},
     IMMEDIATE,
     [] { return drawTestGeometry(KY_PRIM_FLAT_LINE_STRIPS, 2, {2u}); },
     {"ShadeModel(0x1d00)", "Begin(0x3)", "End()", "ShadeModel(0x1d01)"}},
    {{"PointsPerPrimColoursBuffers"},
     BUFFERS,
     pointsWithColours,
     {"Color4fv(ptr)", "DrawArrays(0x0,0,1)", "Color4fv(ptr)", "DrawArrays(0x0,1,1)", "Color4fv(ptr)",
      "DrawArrays(0x0,2,1)"}},
    {{"PointsPerPrimColoursClientInOneCall"}, CLIENT, pointsWithColours, {"DrawArrays(0x0,0,3)"}},
    {{"PointsPerPrimColoursImmediate"},
     IMMEDIATE,
     pointsWithColours,
     {"Begin(0x0)", "Color4fv(ptr)", "Color4fv(ptr)", "Color4fv(ptr)", "End()"}},
    {{"LinesOddVertex"}, CLIENT, [] { return drawTestGeometry(KY_PRIM_LINES, 5); }, {"DrawArrays(0x1,0,4)"}},
    {{"LineLoops"}, BUFFERS, [] { return drawTestGeometry(KY_PRIM_LINE_LOOPS, 5, {3u, 2u}); },
     {"DrawArrays(0x2,0,3)", "DrawArrays(0x2,3,2)"}},
    {{"Quads"}, CLIENT, [] { return drawTestGeometry(KY_PRIM_QUADS, 8); }, {"DrawArrays(0x7,0,8)"}},
    {{"QuadStrips"}, CLIENT, [] { return drawTestGeometry(KY_PRIM_QUAD_STRIPS, 6, {6u}); }, {"DrawArrays(0x8,0,6)"}},
    {{"Polys"}, IMMEDIATE, [] { return drawTestGeometry(KY_PRIM_POLYS, 5, {5u}); }, {"Begin(0x9)", "End()"}},
    {{"NoneDrawsNothing"}, CLIENT, [] { return drawTestGeometry(KY_PRIM_NONE, 3); }, {}},
    {{"HiddenDrawsNothing"}, BUFFERS, [] { return drawTestGeometry(KY_PRIM_HIDDEN, 3); }, {}},
};

class kyGeometryRoutines : public ::testing::TestWithParam<RoutineRow>
{
};

// The flags come first and the recorder second, so that the context and the geometry are created
// and drawn under the row's engine with the calls already captured.
TEST_P(kyGeometryRoutines, DrawAsTheirRowSays)
{
    const RoutineRow& row = GetParam();
    // Buffer support stays on for all three paths, so a CLIENT row shows that a geometry which did
    // not ask for buffers gets none. Lists are off to keep list calls out of the record.
    DrawFlags flags(row.path != IMMEDIATE, true, true, false);
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyGeometry> g = row.make();
    if (row.path == BUFFERS)
        g->setBind(true, KY_VBO_STATIC);
    drawOnce(*g, *context);
    // A copy, because kDrawCalls is shared by other tests that do not expect colour calls.
    std::set<std::string> names = kDrawCalls;
    names.insert("Color4fv");
    EXPECT_EQ(recorder.only(names), row.expected);
    // Drawing must neither switch buffers on nor drop them. This holds for the hidden kind too,
    // which asks for buffers and draws nothing.
    EXPECT_EQ(g->isBind(), row.path == BUFFERS);
}

INSTANTIATE_TEST_SUITE_P(Kinds, kyGeometryRoutines, ::testing::ValuesIn(kRoutineCases),
                         kyTestSupport::RowName());

TEST(kyGeometryDraw, WrongTypeIsReportedEveryTraversalAndDrawsNothing)
{
    DrawFlags flags(true, true, true, false);
    NamingRecorder recorder;
    kyMessageCapture capture(KY_MESSAGE_FATAL);
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
    // No primitive kind has the value 20. The message shows it as -12, which is how 20 reads as a
    // signed five-bit number: binary 10100 is -16 + 4.
    g->setGeoPrimType(static_cast<kyGeoPrimType>(20));
    drawOnce(*g, *context);
    drawOnce(*g, *context);
    char expected[96];
    // %lx takes an unsigned long, so the pointer is converted to an integer before it is passed.
    std::snprintf(expected, sizeof(expected), "Wrong prim type (-12) in kyGeometry (0x%lx)",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(g.get())));
    // Two draws give two identical messages. The report is repeated on purpose here, unlike the
    // warning about arrays that do not fit, which comes once.
    EXPECT_EQ(capture.linesWith("Wrong prim type"), (std::vector<std::string>{expected, expected}));
    EXPECT_TRUE(recorder.only(kDrawCalls).empty());
}

TEST(kyGeometryDraw, ImmediateLinesSendNoNormalsOrTextureCoordinates)
{
    // Turning vertex arrays off forces the immediate path. Normals and texture coordinates are
    // both set and bound per vertex below, so their absence from the record is due to the
    // primitive kind and not to missing data.
    DrawFlags flags(false, true, true, false);
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_LINES, 2);
    g->setNormalArray(drawTestCoordinates(2));
    g->setNormalBind(KY_BIND_PER_VERTEX);
    g->setTexCoordinateArray(array({kyVec2(), kyVec2()}), 0);
    g->setTexBind(KY_BIND_PER_VERTEX, 0);
    drawOnce(*g, *context);
    EXPECT_EQ(recorder.only({"Begin", "Vertex3fv", "Normal3fv", "TexCoord2fv", "End"}),
              (std::vector<std::string>{"Begin(0x1)", "Vertex3fv(ptr)", "Vertex3fv(ptr)", "End()"}));
}

TEST(kyGeometryDraw, TextureUnitsEnableOnlyPerVertexOnesInBothArrayPaths)
{
    // Flags, recorder, context and geometry are made anew in each round, so the second path starts
    // from the same enabled units as the first.
    for (const bool buffers : {false, true}) {
        SCOPED_TRACE(buffers ? "buffers" : "client arrays");
        DrawFlags flags(true, true, true, false);
        NamingRecorder recorder;
        kyRefPointer<kyContext> context = new kyContext();
        // Units 0 and 2 were enabled by an earlier geometry.
        kyContextClientArrays& arrays = context->getClientArrays();
        // Writes the context's own record of enabled units directly, which makes no graphics call.
        // The draw then has to compare against this record.
        arrays.m_texCoord = kyArray<unsigned char>(4);
        arrays.m_texCoord[0] = 1;
        arrays.m_texCoord[1] = 0;
        arrays.m_texCoord[2] = 1;
        // Unit 3 lies past the three units of the geometry below and is marked as on, so the draw
        // must look beyond the geometry's own units to switch it off.
        arrays.m_texCoord[3] = 1;
        kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
        g->setTextureUnits(3);
        g->setTexCoordinateArray(array({kyVec2(), kyVec2(), kyVec2()}), 1);
        g->setTexBind(KY_BIND_PER_VERTEX, 1);
        if (buffers)
            g->setBind(true, KY_VBO_STATIC);
        drawOnce(*g, *context);
        // From the record 1, 0, 1, 1 and a geometry with coordinates only on unit 1, unit 0 goes
        // off, unit 1 on, and units 2 and 3 off. The client unit is selected before each of these,
        // since the texture array state belongs to the selected unit. The last call enables the
        // vertex array, which needs no unit.
        EXPECT_EQ(recorder.only({"ClientActiveTexture", "EnableClientState", "DisableClientState"}),
                  (std::vector<std::string>{"ClientActiveTexture(0x84c0)", "DisableClientState(0x8078)",
                                            "ClientActiveTexture(0x84c1)", "EnableClientState(0x8078)",
                                            "ClientActiveTexture(0x84c2)", "DisableClientState(0x8078)",
                                            "ClientActiveTexture(0x84c3)", "DisableClientState(0x8078)",
                                            "EnableClientState(0x8074)"}));
    }
}

TEST(kyGeometryDraw, WithoutMultitextureThePassUnitGoesToUnitZero)
{
    // The second flag turns multitexture off, so one texture unit has to serve whichever pass is
    // being drawn.
    DrawFlags flags(true, false, false, false);
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    // The pass asks for unit 2, the one unit that has coordinates below. They must arrive at
    // 0x84c0, the first unit. The 2 in TexCoordPointer is the number of components in a kyVec2,
    // not the unit.
    context->setTexturePassUnit(2);
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
    g->setTextureUnits(3);
    g->setTexCoordinateArray(array({kyVec2(), kyVec2(), kyVec2()}), 2);
    g->setTexBind(KY_BIND_PER_VERTEX, 2);
    drawOnce(*g, *context);
    EXPECT_EQ(recorder.only({"ClientActiveTexture", "EnableClientState", "TexCoordPointer"}),
              (std::vector<std::string>{"ClientActiveTexture(0x84c0)", "EnableClientState(0x8078)",
                                        "TexCoordPointer(2,0x1406,0,ptr)", "EnableClientState(0x8074)"}));
}

TEST(kyGeometryDraw, EdgeFlagsAreRestoredAfterEveryPath)
{
    // The edge flag is current state in OpenGL and would carry over to the next geometry, so every
    // path has to end with it set to true. Only the last EdgeFlag call is compared, as the paths
    // may send different numbers of them.
    for (const DrawTestPath path : {CLIENT, BUFFERS, IMMEDIATE}) {
        SCOPED_TRACE(static_cast<int>(path));
        DrawFlags flags(path != IMMEDIATE, true, true, false);
        NamingRecorder recorder;
        kyRefPointer<kyContext> context = new kyContext();
        kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
        g->setEdgeArray(array({static_cast<unsigned char>(1), static_cast<unsigned char>(0),
                               static_cast<unsigned char>(1)}));
        if (path == BUFFERS)
            g->setBind(true, KY_VBO_STATIC);
        drawOnce(*g, *context);
        const std::vector<std::string> edges = recorder.only({"EdgeFlag"});
        // Has to stop the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE(edges.empty());
        EXPECT_EQ(edges.back(), "EdgeFlag(0x1)");
    }
}

TEST(kyGeometryDraw, OverallColourTakesTheStateTransparency)
{
    DrawFlags flags(true, true, true, false);
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    // With the state marked transparent, its transparency scales the alpha of the overall colour:
    // 0.8 × 0.5 = 0.4. Red, green and blue stay as given.
    context->setStateTransparent(1);
    context->setStateTransparency(0.5f);
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
    g->setColorArray(array({kyVec4(1, 0.5f, 0.25f, 0.8f)}));
    g->setColorBind(KY_BIND_OVERALL);
    g->setLineWidth(2.0f);
    drawOnce(*g, *context);
    drawOnce(*g, *context);
    // The colour every time; line width and point size only when they differ.
    EXPECT_EQ(recorder.only({"Color4f", "LineWidth", "PointSize"}),
              (std::vector<std::string>{"Color4f(1,0.5,0.25,0.4)", "LineWidth(2)", "PointSize(1)",
                                        "Color4f(1,0.5,0.25,0.4)"}));
    // The context remembers what was last sent. That is how the second draw can leave out
    // LineWidth and PointSize.
    EXPECT_EQ(context->getLineWidth(), 2.0f);
    EXPECT_EQ(context->getPointSize(), 1.0f);
}

// While an array buffer is bound, OpenGL takes the pointer given to VertexAttribPointer as an
// offset into that buffer. The list's values sit in a kyArray, so buffer 0 has to be bound before
// the list is activated.
TEST(kyGeometryDraw, AttributeListsActivateWithNoArrayBufferBound)
{
    DrawFlags flags(true, true, true, false);
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
    kyVertexAttributeListTemplate<float>* list = new kyVertexAttributeListTemplate<float>();
    // Three values for three vertices. A shorter list would count as not fitting and nothing would
    // be drawn.
    list->getValues() = kyArray<float>(3);
    g->addVertexAttributeList(list);
    g->setBind(true, KY_VBO_STATIC);
    drawOnce(*g, *context);
    const std::vector<std::string> calls = recorder.only({"BindBuffer", "VertexAttribPointer", "DrawArrays"});
    // Stops the test unless the record has exactly four calls, since the lines below index into
    // it.
    ASSERT_EQ(calls.size(), 4u);
    // Only the front part is compared, because the buffer name after it depends on how many names
    // earlier tests have used.
    EXPECT_EQ(calls[0].substr(0, 17), "BindBuffer(0x8892");
    EXPECT_EQ(calls[1], "BindBuffer(0x8892,0x0)");
    EXPECT_EQ(calls[2].substr(0, 20), "VertexAttribPointer(");
}

TEST(kyGeometryDraw, ArraysThatDoNotFitDrawNothingWithOneWarning)
{
    DrawFlags flags(true, true, true, false);
    // Each entry breaks a sound triangle of three vertices in one way: an index of 3 where 2 is
    // the highest allowed, a strip of length 4, two per-vertex normals, one edge flag, and two
    // attribute values.
    const std::function<void(kyGeometry&)> spoilers[] = {
        [](kyGeometry& g) { g.setIndexArray(array({0u, 1u, 3u})); },
        [](kyGeometry& g) {
            g.setGeoPrimType(KY_PRIM_TRI_STRIPS);
            g.setPrimLengthArray(array({4u}));
        },
        [](kyGeometry& g) {
            g.setNormalArray(drawTestCoordinates(2));
            g.setNormalBind(KY_BIND_PER_VERTEX);
        },
        [](kyGeometry& g) { g.setEdgeArray(array({static_cast<unsigned char>(1)})); },
        [](kyGeometry& g) {
            kyVertexAttributeListTemplate<float>* list = new kyVertexAttributeListTemplate<float>();
            list->getValues() = kyArray<float>(2);
            g.addVertexAttributeList(list);
        },
    };
    for (const auto& spoil : spoilers) {
        // A new recorder and capture per entry, so the count of one warning applies to this
        // geometry alone. Two draws follow to show that the second one stays silent.
        NamingRecorder recorder;
        kyMessageCapture capture(KY_MESSAGE_WARNING);
        kyRefPointer<kyContext> context = new kyContext();
        kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
        spoil(*g);
        drawOnce(*g, *context);
        drawOnce(*g, *context);
        EXPECT_EQ(capture.linesWith("do not fit"),
                  std::vector<std::string>{"Geometry g has arrays that do not fit its primitives, not drawn"});
        // VertexPointer is in the filter as well: the check has to come before any array is handed
        // over, not merely before the draw call.
        EXPECT_TRUE(recorder.only({"DrawArrays", "DrawRangeElements", "Begin", "VertexPointer"}).empty());
    }
}

// --- Path choice and limits -------------------------------------------------------------

TEST(kyGeometryDraw, PathChoiceFollowsTheEngine)
{
    // One engine setup and one pair of wishes from the geometry, with the calls, the bind state
    // and the number of buffer builds that must follow.
    struct Case
    {
        const char* name;
        bool vertexArray, buffers, lists, bind, useList;
        std::vector<std::string> draws;
        bool bindAfter;
        unsigned int builds;
    };
    // Bound buffers win over a list even when both are wanted and supported. A new list is
    // compiled and then called within the same draw. Without buffer support the wish for buffers
    // is dropped, so bindAfter is false. With buffers but no vertex arrays they are still built
    // and kept, while the drawing goes through Begin and End.
    const Case cases[] = {
        {"buffers", true, true, true, true, true, {"DrawArrays(0x4,0,3)"}, true, 1},
        {"list", true, true, true, false, true, {"NewList(0x65,0x1300)", "DrawArrays(0x4,0,3)", "EndList()",
                                                 "CallList(0x65)"}, false, 0},
        {"client arrays", true, true, false, false, true, {"DrawArrays(0x4,0,3)"}, false, 0},
        {"no buffer support", true, false, false, true, false, {"DrawArrays(0x4,0,3)"}, false, 0},
        {"immediate", false, true, false, false, false, {"Begin(0x4)", "End()"}, false, 0},
        {"buffers built, immediate draws", false, true, false, true, false, {"Begin(0x4)", "End()"}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawFlags flags(c.vertexArray, true, c.buffers, c.lists);
        // Makes the first generated name 101, so the list row can expect exactly 0x65.
        s_drawTestNextName = 100;
        NamingRecorder recorder;
        kyRefPointer<kyContext> context = new kyContext();
        kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
        if (c.bind)
            g->setBind(true, KY_VBO_STATIC);
        g->useDisplayList(c.useList);
        drawOnce(*g, *context);
        EXPECT_EQ(recorder.only(kDrawCalls), c.draws);
        EXPECT_EQ(g->isBind(), c.bindAfter);
        EXPECT_EQ(context->getVBOInits(), c.builds);
        // These geometries have no index array, so a build uploads one buffer and the two counts
        // agree.
        EXPECT_EQ(recorder.only({"BufferData"}).size(), c.builds);
    }
}

TEST(kyGeometryDraw, TwoThreadsWithoutBufferSupportDropTheDescriptionOnce)
{
    // Each round switches buffers on and lets two render threads draw the
    // geometry at once in an engine without buffer objects: both find the
    // description and drop it, and only one of them may delete it.
    DrawFlags flags(true, true, false, false);
    NamingRecorder recorder;
    // Both threads make graphics calls at the same time, and nothing in this test is compared with
    // the record.
    recorder.setLogging(false);
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
    g->useDisplayList(false);
    // As many rounds as fit in the time (a loaded two-core machine under
    // the sanitizers manages some thousands); every round that completes
    // must have dropped the description.
    constexpr int kRounds = 20000;
    // Starts at -1 so that the workers wait even for round 0, until the main thread has set the
    // geometry up.
    std::atomic<int> round{-1};
    // Counts finished draws of both threads over all rounds, so round r is complete at 2 × (r +
    // 1): 2 after round 0, 4 after round 1.
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto worker = [&] {
        // One context per thread, so the geometry is what the two share.
        kyRefPointer<kyContext> context = new kyContext();
        for (int r = 0; r < kRounds; ++r) {
            // Spinning, so that both threads leave the wait together; a
            // yield now and then lets the other threads run where there are
            // fewer cores than spinning threads.
            for (unsigned int spins = 1; round.load() < r && !stop.load(); ++spins)
                if (spins % 1024 == 0)
                    std::this_thread::yield();
            if (stop.load())
                return;
            drawOnce(*g, *context);
            // Counted only after the draw has returned. The main thread can then change the
            // geometry again, knowing that neither worker is still inside it.
            ++done;
        }
    };
    std::thread first(worker);
    std::thread second(worker);
    int completed = 0;
    int dropped = 0;
    for (int r = 0; r < kRounds; ++r) {
        // Must come before the round is published. Otherwise a worker could draw before the
        // buffers were switched on and find no description to drop.
        g->setBind(true, KY_VBO_STATIC);
        round.store(r);
        bool finished = true;
        while (done.load() < 2 * (r + 1)) {
            // An unfinished round leaves both loops before it is counted, so running out of time
            // does not read as a description that was kept.
            if (std::chrono::steady_clock::now() > deadline) {
                finished = false;
                break;
            }
            std::this_thread::yield();
        }
        if (!finished)
            break;
        ++completed;
        dropped += g->isBind() ? 0 : 1;
    }
    // Releases workers still spinning for a round that will not come after a timeout; without it
    // the joins below would wait forever.
    stop.store(true);
    first.join();
    second.join();
    // A lower bound, so that a run with hardly any completed rounds fails instead of passing with
    // 0 equal to 0.
    EXPECT_GE(completed, 500);
    EXPECT_EQ(dropped, completed);
}

TEST(kyGeometryDraw, BufferBuildsAreCappedPerFrame)
{
    DrawFlags flags(true, true, true, false);
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    std::vector<kyRefPointer<kyGeometry>> geometries;
    // Copying a geometry pointer clones the geometry: no reallocation.
    geometries.reserve(16);
    for (int i = 0; i < 15; ++i) {
        geometries.push_back(drawTestGeometry(KY_PRIM_TRIS, 3));
        geometries.back()->setBind(true, KY_VBO_STATIC);
    }
    // Draws all geometries as one frame and returns the number of uploads and the VertexPointer
    // calls. resetFrame starts the per-frame count afresh. The loop takes references, since
    // copying the pointers would clone the geometries.
    const auto frame = [&] {
        context->resetFrame();
        recorder.clear();
        for (auto& g : geometries)
            drawOnce(*g, *context);
        return std::make_pair(recorder.only({"BufferData"}).size(), recorder.only({"VertexPointer"}));
    };
    auto [built, pointers] = frame();
    // The limit that applies without any setting is 10, so of 15 geometries 10 build their buffers
    // and draw from offset null. The other 5 draw from client memory in this frame instead of
    // being skipped.
    EXPECT_EQ(built, 10u);
    EXPECT_EQ(std::count(pointers.begin(), pointers.end(), "VertexPointer(3,0x1406,0,null)"), 10);
    EXPECT_EQ(std::count(pointers.begin(), pointers.end(), "VertexPointer(3,0x1406,0,ptr)"), 5);
    std::tie(built, pointers) = frame();
    // The 5 left over are built in the second frame. The first 10 are not built again, and all 15
    // now draw from buffers.
    EXPECT_EQ(built, 5u);
    EXPECT_EQ(std::count(pointers.begin(), pointers.end(), "VertexPointer(3,0x1406,0,null)"), 15);

    // Limit 0 keeps new geometry on client arrays; a null context is ignored.
    kyGeometry::setMaxVBOInitsPerFrame(nullptr, 3);
    kyGeometry::setMaxVBOInitsPerFrame(context.get(), 0);
    // The sixteenth geometry still fits the reserved capacity, so the vector does not move its
    // elements.
    geometries.push_back(drawTestGeometry(KY_PRIM_TRIS, 3));
    geometries.back()->setBind(true, KY_VBO_STATIC);
    std::tie(built, pointers) = frame();
    EXPECT_EQ(built, 0u);
    // The new geometry is drawn last, so the last pointer call is its own.
    EXPECT_EQ(pointers.back(), "VertexPointer(3,0x1406,0,ptr)");
}

TEST(kyGeometryDraw, ListCompilationsAreCappedPerFrame)
{
    DrawFlags flags(true, true, false, true);
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    context->resetFrame();
    // Pretends that ten lists were already compiled in this frame, which reaches the limit. The
    // draw below must then go straight to DrawArrays without making a list.
    context->setDisplayListInits(10);
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
    g->useDisplayList(true);
    drawOnce(*g, *context);
    EXPECT_EQ(recorder.only(kDrawCalls), std::vector<std::string>{"DrawArrays(0x4,0,3)"});
    // A new frame clears the count, so the same geometry can compile now.
    context->resetFrame();
    recorder.clear();
    drawOnce(*g, *context);
    drawOnce(*g, *context);
    const std::vector<std::string> draws = recorder.only(kDrawCalls);
    // The first draw gives NewList, DrawArrays, EndList and CallList, the second just CallList.
    // That makes five, and the last two must call the same list.
    ASSERT_EQ(draws.size(), 5u);
    EXPECT_EQ(draws[0].substr(0, 8), "NewList(");
    EXPECT_EQ(draws[4].substr(0, 9), "CallList(");
    EXPECT_EQ(draws[3], draws[4]);
    // Limit 0: directly drawn.
    kyGeometry::setMaxDisplayListsInitsPerFrame(context.get(), 0);
    // Marks the list as out of date, so the next draw would have to compile. With the limit at 0
    // it must draw directly and not fall back to the old list.
    g->reCreateDisplayList();
    recorder.clear();
    drawOnce(*g, *context);
    EXPECT_EQ(recorder.only(kDrawCalls), std::vector<std::string>{"DrawArrays(0x4,0,3)"});
}

// List names belong to the context that made them, so a replaced list waits in that context's own
// storage. The sizes checked below count these waiting names. For the first context they go 0, 1,
// 2, 3: after the change, after reCreateDisplayList and after switching off. The second context is
// not drawn between the last two steps, so it ends at 2.
TEST(kyGeometryDraw, DisplayListsRecompileAfterChangesInEveryContext)
{
    DrawFlags flags(true, true, false, true);
    NamingRecorder recorder;
    kyRefPointer<kyContext> first = new kyContext();
    kyRefPointer<kyContext> second = new kyContext();
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);

    // On and off before a draw compiles and queues nothing.
    g->useDisplayList(true);
    g->useDisplayList(false);
    drawOnce(*g, *first);
    EXPECT_TRUE(recorder.only({"NewList"}).empty());
    EXPECT_EQ(first->getDisplayListStorage()->getSize(), 0u);

    g->useDisplayList(true);
    drawOnce(*g, *first);
    drawOnce(*g, *second);
    // One compilation per context, although both draw the same geometry.
    EXPECT_EQ(recorder.only({"NewList"}).size(), 2u);

    // A change: both contexts compile anew, the old lists queued first.
    g->getCoordinateArray(true)[0] = kyVec3(5, 5, 5);
    recorder.clear();
    drawOnce(*g, *first);
    drawOnce(*g, *second);
    EXPECT_EQ(recorder.only({"NewList"}).size(), 2u);
    EXPECT_EQ(first->getDisplayListStorage()->getSize(), 1u);
    EXPECT_EQ(second->getDisplayListStorage()->getSize(), 1u);

    // reCreateDisplayList: the next draw compiles.
    g->reCreateDisplayList();
    recorder.clear();
    drawOnce(*g, *first);
    EXPECT_EQ(recorder.only({"NewList"}).size(), 1u);
    EXPECT_EQ(first->getDisplayListStorage()->getSize(), 2u);

    // Off queues each record's list on its own context's queue.
    g->useDisplayList(false);
    EXPECT_EQ(first->getDisplayListStorage()->getSize(), 3u);
    EXPECT_EQ(second->getDisplayListStorage()->getSize(), 2u);
}

TEST(kyGeometryDraw, AGeometryWithBuffersNeverUsesItsLists)
{
    // Both features are supported and the geometry asks for both, so the missing list calls come
    // from the preference for buffers.
    DrawFlags flags(true, true, true, true);
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
    g->useDisplayList(true);
    g->setBind(true, KY_VBO_STATIC);
    drawOnce(*g, *context);
    drawOnce(*g, *context);
    EXPECT_TRUE(recorder.only({"NewList", "CallList"}).empty());
    // Not even an empty record may be left behind for the context.
    EXPECT_EQ(g->getDisplayListRecords().getSize(), 0u);
}

TEST(kyGeometryDraw, ANewContextAtAReusedIndexQueuesTheOldNamesOnTheOldQueue)
{
    DrawFlags flags(true, true, true, true);
    NamingRecorder recorder;
    kyRefPointer<kyGeometry> buffered = drawTestGeometry(KY_PRIM_TRIS, 3);
    // With indices the geometry needs two buffers, one for vertices and one for indices. This is
    // why 2 is expected for the old queue and for the new uploads.
    buffered->setIndexArray(array({0u, 1u, 2u}));
    buffered->setBind(true, KY_VBO_STATIC);
    kyRefPointer<kyGeometry> listed = drawTestGeometry(KY_PRIM_TRIS, 3);
    listed->useDisplayList(true);

    kyRefPointer<kyContext> old = new kyContext();
    const unsigned int index = old->getContextID();
    drawOnce(*buffered, *old);
    drawOnce(*listed, *old);
    // Holds the two queues by reference, so they can still be examined once their context is gone.
    kyRefPointer<kyRefIdStorage> oldBuffers = old->getBufferStorage();
    kyRefPointer<kyRefIdStorage> oldLists = old->getDisplayListStorage();
    // Gives up the test's reference to the context so that its index becomes free for the next
    // one.
    old = nullptr;
    kyRefPointer<kyContext> renewed = new kyContext();
    // If the index were not reused, the draws below would meet a context that is merely new, and
    // the checks would say nothing about old records.
    ASSERT_EQ(renewed->getContextID(), index);
    recorder.clear();
    drawOnce(*buffered, *renewed);
    drawOnce(*listed, *renewed);
    EXPECT_EQ(oldBuffers->getSize(), 2u);
    EXPECT_EQ(oldLists->getSize(), 1u);
    // The old names mean nothing in the new context. Queued here, they could delete buffers that
    // the new context has since been given under the same numbers.
    EXPECT_EQ(renewed->getBufferStorage()->getSize(), 0u);
    EXPECT_EQ(recorder.only({"BufferData"}).size(), 2u);
    EXPECT_EQ(recorder.only({"NewList"}).size(), 1u);
}

TEST(kyGeometryDraw, StaticReleaseEmptiesTheArraysAndStillDraws)
{
    DrawFlags flags(true, true, true, false);
    NamingRecorder recorder;
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
    g->setIndexArray(array({0u, 1u, 2u}));
    g->setColorArray(array({kyVec4(), kyVec4(), kyVec4()}));
    g->setColorBind(KY_BIND_PER_VERTEX);
    g->setNormalArray(drawTestCoordinates(3));
    g->setNormalBind(KY_BIND_PER_VERTEX);
    g->setTextureUnits(2);
    g->setTexCoordinateArray(array({kyVec2(), kyVec2(), kyVec2()}), 0);
    g->setTexBind(KY_BIND_PER_VERTEX, 0);
    g->setTexCoordinateArray(array({kyVec2(), kyVec2(), kyVec2()}), 1);
    g->setTexBind(KY_BIND_PER_VERTEX, 1);
    g->setEdgeArray(array({static_cast<unsigned char>(1), static_cast<unsigned char>(1),
                           static_cast<unsigned char>(0)}));
    // In this mode the arrays are emptied once they have been uploaded, so later draws must rely
    // on the buffers and the counts kept with them.
    g->setBind(true, KY_VBO_STATIC_RELEASE);
    drawOnce(*g, *context);
    EXPECT_EQ(g->getCoordinateArray().getSize(), 0u);
    EXPECT_EQ(g->getColorArray().getSize(), 0u);
    EXPECT_EQ(g->getNormalArray().getSize(), 0u);
    EXPECT_EQ(g->getIndexArray().getSize(), 0u);
    EXPECT_EQ(g->getTexCoordinateArrays().getSize(), 0u);
    // The edge flags are the one array that stays filled after the upload.
    EXPECT_EQ(g->getEdgeArray().getSize(), 3u);
    // Edge flags, two units, colours, normals, coordinates.
    EXPECT_EQ(recorder.only({"BufferSubData"}),
              (std::vector<std::string>{"BufferSubData(0x8892,0,3,ptr)", "BufferSubData(0x8892,3,24,ptr)",
                                        "BufferSubData(0x8892,27,24,ptr)", "BufferSubData(0x8892,51,48,ptr)",
                                        "BufferSubData(0x8892,99,36,ptr)", "BufferSubData(0x8892,135,36,ptr)"}));
    recorder.clear();
    drawOnce(*g, *context);
    // The index array is empty by now, yet the range 0 to 2 and the count 3 are still right, so
    // they cannot be read from it at draw time.
    EXPECT_EQ(recorder.only(kDrawCalls),
              std::vector<std::string>{"DrawRangeElements(0x4,0x0,0x2,3,0x1405,null)"});
    EXPECT_TRUE(capture.linesWith("released").empty());

    // Another context has nothing to build from: nothing drawn, one warning.
    kyRefPointer<kyContext> other = new kyContext();
    recorder.clear();
    drawOnce(*g, *other);
    drawOnce(*g, *other);
    EXPECT_TRUE(recorder.only(kDrawCalls).empty());
    EXPECT_TRUE(recorder.only({"BufferData"}).empty());
    EXPECT_EQ(capture.linesWith("released").size(), 1u);
    // The failed draws in the other context must leave the kept vertex count alone, as the first
    // context still draws with it.
    EXPECT_EQ(g->getVertexBufferInfo()->m_vertexCount, 3u);
}

TEST(kyGeometryDraw, OnlyRenderTraversalsAndOwnTexturePassesDraw)
{
    DrawFlags flags(true, true, true, false);
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 3);
    // Three draws that must do nothing: a traversal that is not a render one, a pass for unit 1 on
    // a geometry that was given no such unit, and a geometry with no texture units at all.
    DrawAction intersector(false);
    g->preTraverseAction(&intersector, context.get());
    context->setTexturePassUnit(1);
    drawOnce(*g, *context);
    context->setTexturePassUnit(0);
    g->setTextureUnits(0);
    drawOnce(*g, *context);
    // Counts calls of any kind, so state changes are ruled out along with draws.
    EXPECT_EQ(recorder.count(), 0u);
}

// --- Instanced geometry --------------------------------------------------------------

TEST(kyGeometryDraw, InstancedGeometryDrawsOnceAndNotWithoutInstancing)
{
    // Declared before the flags and used for both engine setups. The inner block ends the first
    // DrawFlags before the second one saves its values.
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyInstancedGeometry> g = new kyInstancedGeometry(kyString("i"));
    g->setGeoPrimType(KY_PRIM_TRIS);
    g->setCoordinateArray(drawTestCoordinates(3));
    g->setInstances(100);
    g->setNormalArray(array({kyVec3(0, 0, 1)}));
    g->setNormalBind(KY_BIND_OVERALL);
    {
        DrawFlags flags(true, true, true, true, false);
        drawOnce(*g, *context);
        EXPECT_EQ(recorder.count(), 0u);
    }
    DrawFlags flags(true, true, true, true, true);
    // Lists are supported and asked for, yet the expected calls hold no NewList or CallList: the
    // geometry is drawn directly. The 100 instances do not turn into 100 recorded draws, and the
    // overall normal goes out once.
    g->useDisplayList(true);
    drawOnce(*g, *context);
    EXPECT_EQ(recorder.only(kDrawCalls), std::vector<std::string>{"DrawArrays(0x4,0,3)"});
    EXPECT_EQ(recorder.only({"Normal3fv"}).size(), 1u);
}

// --- Statistics ---------------------------------------------------------------------------

struct StatisticsRow : kyTestSupport::NamedRow
{
    std::function<kyRefPointer<kyGeometry>()> make;
    // A pointer to member, so a row can name the counter its kind must raise and a single test
    // body can read it.
    unsigned int kyContextStatistics::*counter;
    unsigned int count;
    // Triangles the kind amounts to when cut up, checked as well as the kind's own counter. It is
    // 0 for points and lines.
    unsigned int totalTriangles;
};

// A strip, fan or polygon of n vertices makes n - 2 triangles: lengths 4 and 5 give 2 + 3 = 5, and
// a quad strip of 6 gives 4. Eight quad vertices are 2 quads, or 4 triangles. With indices their
// number counts and not the vertices, so 6 indices over 9 vertices are 2 triangles. The odd fifth
// line vertex adds nothing.
const StatisticsRow kStatisticsCases[] = {
    {{"Tris"}, [] { return drawTestGeometry(KY_PRIM_TRIS, 9); }, &kyContextStatistics::m_triangles, 3, 3},
    {{"TrisIndexed"},
     [] {
         kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 9);
         g->setIndexArray(array({0u, 1u, 2u, 3u, 4u, 5u}));
         return g;
     },
     &kyContextStatistics::m_triangles, 2, 2},
    {{"TriStrips"}, [] { return drawTestGeometry(KY_PRIM_TRI_STRIPS, 9, {4u, 5u}); },
     &kyContextStatistics::m_triangleStrips, 2, 5},
    {{"Quads"}, [] { return drawTestGeometry(KY_PRIM_QUADS, 8); }, &kyContextStatistics::m_quads, 2, 4},
    {{"Lines"}, [] { return drawTestGeometry(KY_PRIM_LINES, 5); }, &kyContextStatistics::m_lines, 2, 0},
    {{"Points"}, [] { return drawTestGeometry(KY_PRIM_POINTS, 4); }, &kyContextStatistics::m_points, 4, 0},
    {{"FlatFans"}, [] { return drawTestGeometry(KY_PRIM_FLAT_TRI_FANS, 9, {4u, 5u}); },
     &kyContextStatistics::m_triangleFans, 2, 5},
    {{"Polys"}, [] { return drawTestGeometry(KY_PRIM_POLYS, 5, {5u}); }, &kyContextStatistics::m_polygons, 1, 3},
    {{"QuadStrips"}, [] { return drawTestGeometry(KY_PRIM_QUAD_STRIPS, 6, {6u}); },
     &kyContextStatistics::m_quadStrips, 1, 4},
    {{"LineLoops"}, [] { return drawTestGeometry(KY_PRIM_LINE_LOOPS, 5, {3u, 2u}); },
     &kyContextStatistics::m_lineLoops, 2, 0},
    {{"FlatLineStrips"}, [] { return drawTestGeometry(KY_PRIM_FLAT_LINE_STRIPS, 5, {3u, 2u}); },
     &kyContextStatistics::m_lineStrips, 2, 0},
};

/// A current state attribute with the given modes and debug bits.
class DebugState
{
public:
    // The bits are set in either case and the mode only on request, so a test can show that bits
    // without the mode have no effect. The context is given the address of a member, so this
    // object has to live through the draws that read it.
    DebugState(kyContext& context, bool debugMode, unsigned int bits)
    {
        kyRefPointer<kyState> state = new kyState();
        if (debugMode)
            state->setMode(KY_STATE_DEBUG, KY_STATE_ON);
        state->setDebugMode(bits);
        // The state is local to this constructor, so its attribute is copied into the member that
        // outlives it.
        m_attribute.copyAll(state->getOwnAttribute());
        context.setCurrentStateAttribute(&m_attribute);
    }

private:
    kyStateAttribute m_attribute;
};

class kyGeometryStatisticsCounts : public ::testing::TestWithParam<StatisticsRow>
{
};

TEST_P(kyGeometryStatisticsCounts, AddTheirRowsCounts)
{
    const StatisticsRow& row = GetParam();
    DrawFlags flags(true, true, true, false);
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    // Bit 4 is the one under which the draw adds to the statistics. The normal line test uses 1,
    // and 5 sets both.
    DebugState debug(*context, true, 4);
    kyRefPointer<kyGeometry> g = row.make();
    drawOnce(*g, *context);
    // The context is new, so the counter holds the sum of this single draw.
    EXPECT_EQ(context->getStatistics().*row.counter, row.count);
    EXPECT_EQ(context->getStatistics().m_totalTriangles, row.totalTriangles);
}

INSTANTIATE_TEST_SUITE_P(Kinds, kyGeometryStatisticsCounts, ::testing::ValuesIn(kStatisticsCases),
                         kyTestSupport::RowName());

TEST(kyGeometryStatistics, InstancesMultiplyAndDebugModeIsRequired)
{
    DrawFlags flags(true, true, true, false);
    NamingRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyInstancedGeometry> g = new kyInstancedGeometry();
    g->setGeoPrimType(KY_PRIM_TRIS);
    g->setCoordinateArray(drawTestCoordinates(6));
    g->setNormalArray(drawTestCoordinates(6));
    g->setNormalBind(KY_BIND_PER_VERTEX);
    g->setInstances(10);
    {
        // The bits are there but the debug mode is not, so nothing may be counted.
        DebugState debug(*context, false, 5);
        drawOnce(*g, *context);
        EXPECT_EQ(context->getStatistics().m_triangles, 0u);
    }
    {
        DebugState debug(*context, true, 5);
        drawOnce(*g, *context);
        // Six vertices are 2 triangles, times 10 instances is 20.
        EXPECT_EQ(context->getStatistics().m_triangles, 20u);
        g->setInstances(0);
        drawOnce(*g, *context);
        // Statistics add up over draws, so another 10 instances would have made this 40. Zero
        // instances add nothing.
        EXPECT_EQ(context->getStatistics().m_triangles, 20u);
        // Detaches the attribute before the block ends and destroys it.
        context->setCurrentStateAttribute(nullptr);
    }
    // Instanced geometry draws no normal lines.
    EXPECT_TRUE(recorder.only({"Vertex3d"}).empty());
}

TEST(kyGeometryStatistics, NormalLinesFollowTheBinding)
{
    DrawFlags flags(true, true, true, false);
    // Runs one draw with the normal line bit and returns the end points of the lines. The caller's
    // function sets the normals after the geometry is made and before the record is cleared.
    const auto lines = [](const std::function<void(kyGeometry&)>& set) {
        NamingRecorder recorder;
        kyRefPointer<kyContext> context = new kyContext();
        // The scale divides the length of the lines: a unit normal at scale 2 is drawn 1 / 2 = 0.5
        // long.
        context->setCurrentMaxScale(2.0f);
        DebugState debug(*context, true, 1);
        kyRefPointer<kyGeometry> g = drawTestGeometry(KY_PRIM_TRIS, 6);
        set(*g);
        recorder.clear();
        drawOnce(*g, *context);
        context->setCurrentStateAttribute(nullptr);
        return recorder.only({"Vertex3d"});
    };
    // With one normal per triangle the line starts at the triangle's first vertex. These are
    // vertex 0 at (0,0,0) and vertex 3 at (3,0,0), with the normals pointing along z and y.
    EXPECT_EQ(lines([](kyGeometry& g) {
                  g.setNormalArray(array({kyVec3(0, 0, 1), kyVec3(0, 1, 0)}));
                  g.setNormalBind(KY_BIND_PER_PRIM);
              }),
              (std::vector<std::string>{"Vertex3d(0,0,0)", "Vertex3d(0,0,0.5)", "Vertex3d(3,0,0)",
                                        "Vertex3d(3,0.5,0)"}));
    // The same normals with an index array give no lines at all.
    EXPECT_TRUE(lines([](kyGeometry& g) {
                    g.setNormalArray(array({kyVec3(0, 0, 1), kyVec3(0, 1, 0)}));
                    g.setNormalBind(KY_BIND_PER_PRIM);
                    g.setIndexArray(array({0u, 1u, 2u, 3u, 4u, 5u}));
                }).empty());
    // One line per vertex and two end points per line: 6 × 2 = 12.
    EXPECT_EQ(lines([](kyGeometry& g) {
                  g.setNormalArray(drawTestCoordinates(6));
                  g.setNormalBind(KY_BIND_PER_VERTEX);
              }).size(),
              12u);
}

} // namespace
