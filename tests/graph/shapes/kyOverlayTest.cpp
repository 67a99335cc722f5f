/*
 * Checks debug overlays and the line of sight by the GL calls they make, without rendering a
 * pixel. A GraphicsRecorder that lives during a draw collects the calls as text, and
 * overlayPrimitives() replays them into primitives with their vertices, colour, width and stipple,
 * which the tests compare. The line-of-sight tests set the frame time by hand, because the
 * blinking grey, the moving stipple and the search for a hit depend on it. Bearings, label formats
 * and cloning are checked on the objects directly, with no recording.
 */
#include "kyContext.h"
#include "kyDebugDraw.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyIntersector.h"
#include "kyLineOfSight.h"
#include "kyLod.h"
#include "kyMessage.h"
#include "kyMessageTranslatorInterface.h"
#include "kyPerspCamera.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kyState.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include "kyGraphicsRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

/// One primitive of the recorded calls: its mode, its vertices and the
/// colour, line width and stipple pattern in force at its Begin.
struct OverlayPrimitive
{
    unsigned int mode = 0;
    std::vector<kyVec3> vertices;
    // Four components after Color4f, or the single value -1 after Color4fv, whose components are
    // not read.
    std::vector<float> colour;
    float width = 0.0f;
    unsigned int stipple = 0;
    bool stippleOn = false;
};

std::vector<float> overlayArguments(const std::string& call)
{
    // Reads the numbers between the brackets: "LineWidth(2)" gives {2}, and empty brackets give an
    // empty list. Callers that index the result rely on the call having that many arguments.
    std::vector<float> values;
    const char* p = call.c_str() + call.find('(') + 1;
    while (*p && *p != ')') {
        char* end = nullptr;
        values.push_back(std::strtof(p, &end));
        // strtof leaves end at p when it finds no number. The loop would then stay on the same
        // character, so it stops, with a 0 already added for that part.
        if (end == p)
            break;
        p = *end == ',' ? end + 1 : end;
    }
    return values;
}

std::vector<OverlayPrimitive> overlayPrimitives(const kyTestSupport::GraphicsRecorder& recorder)
{
    std::vector<OverlayPrimitive> found;
    // Works like GL's own state: colour, width and stipple carry over from one primitive to the
    // next, and only the vertices are cleared at Begin. A value not set during the recording keeps
    // its default, such as width 0.
    OverlayPrimitive current;
    bool open = false;
    for (const std::string& call : recorder.calls()) {
        const std::string name = call.substr(0, call.find('('));
        if (name == "Color4f") {
            current.colour = overlayArguments(call);
        } else if (name == "Color4fv") {
            // Marks a colour passed by pointer; -1 cannot be mistaken for a real component.
            current.colour = {-1.0f};
        } else if (name == "LineWidth") {
            current.width = overlayArguments(call)[0];
        } else if (name == "LineStipple") {
            // The pattern is the second argument, so reading starts behind the comma, in base 16.
            current.stipple = static_cast<unsigned int>(std::strtoul(call.c_str() + call.find(',') + 1, nullptr, 16));
        } else if (call == "Enable(0xb24)") {
            // Compared as a whole call, since the name Enable alone would match other capabilities
            // too.
            current.stippleOn = true;
        } else if (call == "Disable(0xb24)") {
            current.stippleOn = false;
        } else if (name == "Begin") {
            // Skips the six characters of "Begin(", so "Begin(0x2)" gives mode 2.
            current.mode = static_cast<unsigned int>(std::strtoul(call.c_str() + 6, nullptr, 16));
            current.vertices.clear();
            open = true;
        } else if (name == "Vertex3f" && open) {
            const std::vector<float> v = overlayArguments(call);
            current.vertices.push_back(kyVec3(v[0], v[1], v[2]));
        } else if (name == "End" && open) {
            // Stores a copy, so current goes on carrying the state for the next primitive.
            found.push_back(current);
            open = false;
        }
    }
    return found;
}

/// A node with a text of its own and a sphere.
class OverlayInfoNode : public kyNode
{
public:
    // The sphere is set by hand, and the empty updateNode() leaves it alone, so the tests know the
    // exact centre and radius.
    OverlayInfoNode(const char* info, const kyVec3& centre, float radius) : m_info(info)
    {
        setBoundaryCenter(centre);
        setBoundaryRadius(radius);
        unResetBoundary();
    }
    kyString nodeInfo() override { return m_info; }
    void updateNode() override {}

private:
    kyString m_info;
};

// Presents itself as a render traversal and nothing else, so that a test can call
// preTraverseAction() directly, without a camera or a scene.
class OverlayDrawAction : public kyTraverseAction
{
public:
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return true; }
    bool isIntersectorTraverser() override { return false; }
};

// --- Debug drawing ---------------------------------------------------------------

TEST(kyDebugDraw, SphereIsThreeLoopsOfFortyAndAxesInOneColourPerNode)
{
    const kyVec3 c(1.0f, 2.0f, 3.0f);
    const float r = 4.0f;
    kyRefPointer<OverlayInfoNode> a = new OverlayInfoNode("a", c, r);
    kyRefPointer<OverlayInfoNode> b = new OverlayInfoNode("b", c, r);
    kyRefPointer<kyContext> context = new kyContext();
    // Filled in the order a, b, a, b over the two frames, so entries 0 and 2 belong to one node
    // and 1 and 3 to the other.
    std::vector<std::vector<float>> colours;
    for (int frame = 0; frame < 2; ++frame) {
        for (kyNode* node : {static_cast<kyNode*>(a.get()), static_cast<kyNode*>(b.get())}) {
            // A new recorder for each draw, so the primitives below come from one call of
            // kyDrawBoundingSphere().
            kyTestSupport::GraphicsRecorder recorder;
            kyDrawBoundingSphere(node, context.get());
            const std::vector<OverlayPrimitive> drawn = overlayPrimitives(recorder);
            ASSERT_EQ(drawn.size(), 4u);
            for (int loop = 0; loop < 3; ++loop) {
                EXPECT_EQ(drawn[loop].mode, 2u);
                ASSERT_EQ(drawn[loop].vertices.size(), 40u);
                EXPECT_EQ(drawn[loop].width, 2.0f);
                for (const kyVec3& v : drawn[loop].vertices)
                    EXPECT_NEAR((v - c).length(), r, 1e-4) << loop;
            }
            // The first loop lies in the xy plane, the second in yz, the third in xz.
            EXPECT_NEAR(drawn[0].vertices[10].z, c.z, 1e-5);
            EXPECT_NEAR(drawn[1].vertices[10].x, c.x, 1e-5);
            EXPECT_NEAR(drawn[2].vertices[10].y, c.y, 1e-5);
            EXPECT_EQ(drawn[3].mode, 1u);
            ASSERT_EQ(drawn[3].vertices.size(), 6u);
            // The six axis ends lie at half the radius, 4 / 2 = 2 from the centre.
            for (const kyVec3& v : drawn[3].vertices)
                EXPECT_NEAR((v - c).length(), r / 2, 1e-5);
            ASSERT_EQ(drawn[0].colour.size(), 4u);
            for (int k = 0; k < 3; ++k) {
                // The colour differs by node, so only its range is checked: at least 0.1 in each
                // component, with a margin for float rounding.
                EXPECT_GE(drawn[0].colour[k], 0.1f - 1e-6f);
                EXPECT_LE(drawn[0].colour[k], 1.0f + 1e-6f);
            }
            EXPECT_EQ(drawn[0].colour[3], 1.0f);
            colours.push_back(drawn[0].colour);
        }
    }
    EXPECT_EQ(colours[0], colours[2]) << "a node keeps its colour from frame to frame";
    EXPECT_EQ(colours[1], colours[3]);
    EXPECT_EQ(context->getLineWidth(), 2.0f);

    // A null node must lead to no GL call at all, not even a state change.
    kyTestSupport::GraphicsRecorder recorder;
    kyDrawBoundingSphere(nullptr, context.get());
    kyDrawNodeInfo(nullptr, context.get());
    EXPECT_TRUE(recorder.calls().empty());
}

TEST(kyDebugDraw, TransformAddsOctahedronAndLevelOfDetailRedAxesAtItsCentre)
{
    kyRefPointer<kyContext> context = new kyContext();
    kyRefPointer<kyTransform> transform = new kyTransform("t");
    transform->setBoundaryCenter(kyVec3(0.0f, 0.0f, 0.0f));
    transform->setBoundaryRadius(5.0f);
    transform->unResetBoundary();
    {
        // The block ends this recorder before the loop below creates its own.
        kyTestSupport::GraphicsRecorder recorder;
        kyDrawBoundingSphere(transform.get(), context.get());
        const std::vector<OverlayPrimitive> drawn = overlayPrimitives(recorder);
        ASSERT_EQ(drawn.size(), 5u);
        // Index 4 follows the three loops and the axes that any node gets.
        const OverlayPrimitive& octahedron = drawn[4];
        EXPECT_EQ(octahedron.colour, drawn[0].colour);
        ASSERT_EQ(octahedron.vertices.size(), 24u);
        // Twelve edges, each between two of the six corners at distance 5.
        for (size_t i = 0; i < 24; i += 2) {
            EXPECT_NEAR(octahedron.vertices[i].length(), 5.0f, 1e-6);
            EXPECT_NEAR(octahedron.vertices[i + 1].length(), 5.0f, 1e-6);
            // Neighbouring corners are 5 * sqrt(2), about 7.07, apart. Opposite corners would be
            // 10 apart, so a diagonal through the centre would fail here.
            EXPECT_NEAR((octahedron.vertices[i] - octahedron.vertices[i + 1]).length(), 5.0f * std::sqrt(2.0f), 1e-5);
        }
    }
    kyRefPointer<kyLod> lod = new kyLod("l");
    lod->setBoundaryCenter(kyVec3(1.0f, 1.0f, 1.0f));
    lod->setBoundaryRadius(10.0f);
    lod->unResetBoundary();
    // Differs from the sphere's centre (1, 1, 1), so the axes show which of the two points was
    // used.
    lod->setCenter(7.0f, 8.0f, 9.0f);
    for (const unsigned char useBoundary : {0, 1}) {
        lod->setUseBoundaryCenter(useBoundary);
        kyTestSupport::GraphicsRecorder recorder;
        kyDrawBoundingSphere(lod.get(), context.get());
        const std::vector<OverlayPrimitive> drawn = overlayPrimitives(recorder);
        ASSERT_EQ(drawn.size(), 5u);
        EXPECT_EQ(drawn[4].colour, std::vector<float>({1.0f, 0.0f, 0.0f, 1.0f}));
        const kyVec3 centre = useBoundary ? kyVec3(1.0f, 1.0f, 1.0f) : kyVec3(7.0f, 8.0f, 9.0f);
        ASSERT_EQ(drawn[4].vertices.size(), 6u);
        // Vertex 0 is the low end along x and vertex 5 the high end along z, each 2 units out:
        // around (7, 8, 9) that is x = 5 and z = 11.
        EXPECT_EQ(drawn[4].vertices[0], kyVec3(centre.x - 2.0f, centre.y, centre.z));
        EXPECT_EQ(drawn[4].vertices[5], kyVec3(centre.x, centre.y, centre.z + 2.0f));
    }
}

/// The glyph scale of a node info block: the leader line ends 11 s below
/// the diagonal point (d, d) from the centre.
float overlayInfoScale(const char* info, float radius)
{
    kyRefPointer<OverlayInfoNode> node = new OverlayInfoNode(info, kyVec3(0.0f, 0.0f, 0.0f), radius);
    kyRefPointer<kyContext> context = new kyContext();
    context->setViewport(0, 0, 100, 100);
    kyTestSupport::GraphicsRecorder recorder;
    kyDrawNodeInfo(node.get(), context.get());
    const std::vector<OverlayPrimitive> drawn = overlayPrimitives(recorder);
    // Returns -1 when no leader line came first, so the caller's comparison fails and nothing is
    // read from an empty list.
    if (drawn.empty() || drawn[0].vertices.size() != 2)
        return -1.0f;
    EXPECT_EQ(drawn[0].colour, std::vector<float>({1.0f, 1.0f, 1.0f, 0.3f}));
    const std::vector<std::string> calls = recorder.calls();
    // Each call must occur somewhere in the recording; their order is not checked.
    for (const char* call : {"Enable(0xbe2)", "BlendFunc(0x302,0x303)", "Enable(0xbc0)", "AlphaFunc(0x204,0)",
                             "PolygonMode(0x408,0x1b02)", "Disable(0xb44)"})
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
    const kyVec3& end = drawn[0].vertices[1];
    // The end point is (d, d - 11 s), so x - y = 11 s whatever d is. A scale of 2 shows as a
    // difference of 22.
    return (end.x - end.y) / 11.0f;
}

TEST(kyDebugDraw, NodeInfoOfThreeLinesIsAThirdOfOneLine)
{
    const float one = overlayInfoScale("one line", 110.0f);
    const float three = overlayInfoScale("one\ntwo\nthree", 110.0f);
    // With the same radius of 110, one line gives scale 2 and three lines give 2 / 3, about 0.667.
    EXPECT_NEAR(one, 2.0f, 1e-4);
    EXPECT_NEAR(three, one / 3.0f, 1e-4);

    // An empty text has nothing to show, so the blending and polygon state must stay untouched as
    // well.
    kyRefPointer<OverlayInfoNode> empty = new OverlayInfoNode("", kyVec3(0.0f, 0.0f, 0.0f), 1.0f);
    kyRefPointer<kyContext> context = new kyContext();
    kyTestSupport::GraphicsRecorder recorder;
    kyDrawNodeInfo(empty.get(), context.get());
    EXPECT_TRUE(recorder.calls().empty());
}

/// A node drawn through the render action with the given debug mode (0: no
/// debug flag), or selected for debugging: which overlays appear.
struct DebugModeCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and a valid
    // gtest name.
    const char* name;
    unsigned int mode;
    bool selected;
    bool sphere;
    bool info;
};

class kyDebugDrawByRenderAction : public ::testing::TestWithParam<DebugModeCase>
{
};

TEST_P(kyDebugDrawByRenderAction, DrawsTheOverlaysTheStateAsksFor)
{
    const DebugModeCase& c = GetParam();
    kyRefPointer<kyScene> scene = new kyScene();
    kyRefPointer<OverlayInfoNode> node = new OverlayInfoNode("three\nline\ninfo", kyVec3(0.0f, 0.0f, -10.0f), 1.0f);
    scene->addNode(node.get());
    // Mode 0 leaves the node without a state of its own, which is also how the selected case runs.
    if (c.mode) {
        kyRefPointer<kyState> state = new kyState();
        state->setMode(KY_STATE_DEBUG, KY_STATE_ON);
        state->setDebugMode(c.mode);
        node->setState(state.get());
    }
    kyRefPointer<kyPerspCamera> camera = new kyPerspCamera();
    // With a 90-degree view the half width at distance 10 is 10, so the sphere of radius 1 at z =
    // -10 is well inside.
    camera->setPosition(0, 0, 0);
    camera->setHorizontalFOV(90.0f);
    camera->setVerticalFOV(90.0f);
    camera->setScene(scene.get());
    kyRefPointer<kyContext> context = new kyContext();
    kyRenderAction action;
    if (c.selected) {
        // The path runs from the root down to the node, so the scene has to be appended first.
        kyList<kyNode> path;
        path.append(scene.get());
        path.append(node.get());
        context->setSelectedNode(path);
    }
    kyTestSupport::GraphicsRecorder recorder;
    camera->render(context.get(), 100, 100, 100, &action);
    unsigned int loops = 0, leaders = 0;
    for (const OverlayPrimitive& p : overlayPrimitives(recorder)) {
        // The overlays are recognised by their form: a sphere by loops of 40 vertices, an info
        // block by its one white leader line with alpha 0.3.
        loops += p.mode == 2 && p.vertices.size() == 40 ? 1 : 0;
        leaders += p.mode == 1 && p.colour == std::vector<float>({1.0f, 1.0f, 1.0f, 0.3f}) ? 1 : 0;
    }
    EXPECT_EQ(loops, c.sphere ? 3u : 0u);
    EXPECT_EQ(leaders, c.info ? 1u : 0u);
    context->setNoSelectedNode();
}

// Bit 0x2 asks for the sphere and 0x8 for the text, so 0xA gives both and 0x5, which has neither
// bit, gives nothing. Selection brings both without any mode.
const DebugModeCase kDebugModeCases[] = {
    {"NoDebugFlag", 0, false, false, false}, {"Spheres", 0x2, false, true, false},
    {"NodeInfo", 0x8, false, false, true},   {"Both", 0xA, false, true, true},
    {"OtherBits", 0x5, false, false, false}, {"Selected", 0, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Modes, kyDebugDrawByRenderAction, ::testing::ValuesIn(kDebugModeCases),
                         [](const ::testing::TestParamInfo<DebugModeCase>& info) { return info.param.name; });

// --- Line of sight -------------------------------------------------------------------

/// A wall of two triangles in the plane x = at, 20 x 20 around the x axis.
kyRefPointer<kyGeometry> overlayWall(float at)
{
    kyRefPointer<kyGeometry> wall = new kyGeometry("wall");
    // There is no index list, so corners 0 and 2 appear again as 3 and 4. They are the ends of the
    // diagonal y = z that both triangles share; a hit on it, such as (5, 2, 2), is the same point
    // for either.
    kyArray<kyVec3> corners(6);
    corners[0] = kyVec3(at, -10.0f, -10.0f);
    corners[1] = kyVec3(at, 10.0f, -10.0f);
    corners[2] = kyVec3(at, 10.0f, 10.0f);
    corners[3] = kyVec3(at, -10.0f, -10.0f);
    corners[4] = kyVec3(at, 10.0f, 10.0f);
    corners[5] = kyVec3(at, -10.0f, 10.0f);
    wall->setCoordinateArray(corners);
    wall->setGeoPrimType(KY_PRIM_TRIS);
    wall->updateNode();
    return wall;
}

/// Draws line once at forced frame time t (seconds) on the recording layer.
std::vector<OverlayPrimitive> overlayFrame(kyLineOfSight& line, kyContext& context, double t)
{
    // The time is set before resetFrame(), so the new frame already runs at t. The line keeps its
    // stipple and last hit between calls, so calls with rising t act like successive frames.
    context.setForcedFrameTime(t);
    context.resetFrame();
    OverlayDrawAction action;
    kyTestSupport::GraphicsRecorder recorder;
    line.preTraverseAction(&action, &context);
    return overlayPrimitives(recorder);
}

TEST(kyLineOfSight, WithoutSceneTheWholeLineIsDrawnThreeTimesAndNoLabel)
{
    const kyVec3 start(0.0f, 0.0f, 0.0f), stop(10.0f, 0.0f, 0.0f);
    kyRefPointer<kyLineOfSight> line = new kyLineOfSight(start, stop, kyVec4(0.0f, 1.0f, 0.0f, 1.0f), "los");
    EXPECT_EQ(line->useActionStage(nullptr, nullptr), 20);
    // The sphere is the segment's own: its midpoint, and half its length of 10.
    EXPECT_EQ(line->getBoundaryCenter(), kyVec3(5.0f, 0.0f, 0.0f));
    EXPECT_EQ(line->getBoundaryRadius(), 5.0f);
    kyRefPointer<kyContext> context = new kyContext();
    context->setViewport(0, 0, 800, 600);
    // Recorded here and not through overlayFrame(), because the raw calls are searched for
    // textures further down.
    kyTestSupport::GraphicsRecorder recorder;
    context->setForcedFrameTime(10.25);
    context->resetFrame();
    OverlayDrawAction action;
    line->preTraverseAction(&action, context.get());
    const std::vector<OverlayPrimitive> drawn = overlayPrimitives(recorder);
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[0].mode, 0u);
    EXPECT_EQ(drawn[0].vertices, std::vector<kyVec3>({start, stop}));
    EXPECT_EQ(drawn[0].colour, std::vector<float>({0.5f, 0.5f, 0.5f, 1.0f})) << "grey of |2 * 0.25 - 1|";
    // The value -1 is the mark overlayPrimitives() sets for Color4fv, the call that passes the
    // line's own colour.
    const std::vector<float> yellow = {1.0f, 1.0f, 0.0f, 1.0f}, black = {0.0f, 0.0f, 0.0f, 1.0f}, own = {-1.0f};
    EXPECT_EQ(drawn[1].colour, yellow);
    EXPECT_TRUE(drawn[1].stippleOn);
    EXPECT_EQ(drawn[1].width, 3.0f);
    // The black line is 5 wide and comes before the coloured one of width 1, which then shows with
    // a black edge.
    EXPECT_EQ(drawn[2].colour, black);
    EXPECT_FALSE(drawn[2].stippleOn);
    EXPECT_EQ(drawn[2].width, 5.0f);
    EXPECT_EQ(drawn[3].colour, own);
    EXPECT_EQ(drawn[3].width, 1.0f);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(drawn[i].vertices, std::vector<kyVec3>({start, stop})) << i;
    // No label: nothing but the four primitives, and no texture.
    for (const std::string& call : recorder.calls())
        EXPECT_EQ(call.find("BindTexture"), std::string::npos) << call;
    // Values left in the context by the drawing: the width of the last line, the size of the end
    // points, and stippling switched off again.
    EXPECT_EQ(context->getLineWidth(), 1.0f);
    EXPECT_EQ(context->getPointSize(), 7.0f);
    EXPECT_FALSE(context->getLineStippleEnabled());

    // Start on the stop: nothing at all.
    kyRefPointer<kyLineOfSight> point = new kyLineOfSight(start, start, kyVec4(1.0f, 1.0f, 1.0f, 1.0f), "");
    // Even with a wall to test against, a line of no length draws nothing and reports its start as
    // the hit.
    point->setNodeTree(overlayWall(5.0f).get());
    EXPECT_TRUE(overlayFrame(*point, *context, 11.0).empty());
    EXPECT_EQ(point->getHitPosition(), start);
}

TEST(kyLineOfSight, StippleMovesEveryFortyMilliseconds)
{
    kyRefPointer<kyLineOfSight> line =
        new kyLineOfSight(kyVec3(0.0f, 0.0f, 0.0f), kyVec3(1.0f, 0.0f, 0.0f), kyVec4(1.0f, 1.0f, 1.0f, 1.0f), "");
    kyRefPointer<kyContext> context = new kyContext();
    EXPECT_EQ(line->getStipplePattern(), 0xFF00);
    std::vector<OverlayPrimitive> drawn = overlayFrame(*line, *context, 100.0);
    // One step turns the 16 bits left by one: 0xFF00 becomes 0xFE00, and the bit pushed out at the
    // top returns as bit 0, giving 0xFE01. The first frame already makes a step.
    EXPECT_EQ(line->getStipplePattern(), 0xFE01);
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].stipple, 0xFE01u);
    // 20 ms later: no step.
    overlayFrame(*line, *context, 100.02);
    EXPECT_EQ(line->getStipplePattern(), 0xFE01);
    // Fifteen steps of 40 ms join the one made at 100.0, so the pattern has turned by all 16 bits.
    // The frame at 100.02 must not restart the wait.
    for (int step = 1; step < 16; ++step)
        overlayFrame(*line, *context, 100.0 + 0.04 * step);
    EXPECT_EQ(line->getStipplePattern(), 0xFF00) << "sixteen steps turn the pattern once round";
}

TEST(kyLineOfSight, FindsTheWallAndCountsHitsBeyondTheStopAsNone)
{
    kyRefPointer<kyGroup> scene = new kyGroup("scene");
    kyRefPointer<kyGeometry> wall = overlayWall(5.0f);
    scene->addNode(wall.get());
    scene->updateNode();
    const kyVec3 start(0.0f, 1.0f, 2.0f), stop(10.0f, 3.0f, 2.0f);
    kyRefPointer<kyLineOfSight> line = new kyLineOfSight(start, stop, kyVec4(1.0f, 1.0f, 1.0f, 1.0f), "");
    // With both labels off, the recorded primitives are just the points and the lines.
    line->setShowTotalDistance(0);
    line->setShowLineOfSightDistance(0);
    line->setNodeTree(scene.get());
    kyRefPointer<kyContext> context = new kyContext();
    context->setViewport(0, 0, 800, 600);

    std::vector<OverlayPrimitive> drawn = overlayFrame(*line, *context, 50.0);
    // Where the segment meets x = 5: halfway, at y = 2.
    const kyVec3 hit(5.0f, 2.0f, 2.0f);
    EXPECT_NEAR((line->getHitPosition() - hit).length(), 0.0f, 1e-5);
    // In order: the end points, the black and the coloured line up to the hit, and the stippled
    // rest from the hit to the stop.
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[1].vertices[1], line->getHitPosition()) << "black free part";
    EXPECT_EQ(drawn[2].vertices[1], line->getHitPosition()) << "coloured free part";
    EXPECT_TRUE(drawn[3].stippleOn);
    EXPECT_EQ(drawn[3].colour, std::vector<float>({1.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(drawn[3].vertices, std::vector<kyVec3>({line->getHitPosition(), stop})) << "blocked part stippled";

    // The wall moves; the line keeps its result until 0.3 s have passed.
    scene->removeNode(wall.get());
    // The returned pointer is a temporary, so after this statement the group's reference is what
    // keeps the new wall alive.
    scene->addNode(overlayWall(2.5f).get());
    scene->updateNode();
    // 0.2 s after the search at 50.0 the old hit at x = 5 still stands; at 50.3 a new search finds
    // the wall at 2.5.
    overlayFrame(*line, *context, 50.2);
    EXPECT_NEAR(line->getHitPosition().x, 5.0f, 1e-5);
    overlayFrame(*line, *context, 50.3);
    EXPECT_NEAR(line->getHitPosition().x, 2.5f, 1e-5);

    // A stop short of the wall: the hit lies beyond it and counts as none.
    line->setStopPosition(kyVec3(2.0f, 1.0f, 2.0f));
    // Only 0.05 s have passed since the last search, yet the result must change: a new stop
    // position does not wait for the 0.3 s.
    drawn = overlayFrame(*line, *context, 50.35);
    EXPECT_EQ(line->getHitPosition(), kyVec3(2.0f, 1.0f, 2.0f));
    ASSERT_EQ(drawn.size(), 3u) << "points, black and coloured line, no stippled part";
    EXPECT_EQ(drawn[0].vertices.size(), 2u);
}

struct BearingCase
{
    const char* name;
    // Offset from the start point (1, 1, 1) to the stop.
    kyVec3 d;
    kyAngleUnits units;
    float degrees;
    // The complete text expected after formatting, unit included.
    const char* label;
};

class kyLineOfSightBearing : public ::testing::TestWithParam<BearingCase>
{
};

TEST_P(kyLineOfSightBearing, MeasuresFromNorthTowardEast)
{
    const BearingCase& c = GetParam();
    kyRefPointer<kyLineOfSight> line =
        new kyLineOfSight(kyVec3(1.0f, 1.0f, 1.0f), kyVec3(1.0f, 1.0f, 1.0f) + c.d, kyVec4(1.0f, 1.0f, 1.0f, 1.0f), "");
    EXPECT_NEAR(line->getBearing() * 57.29577951308232, c.degrees, 1e-4);
    // The conversion to the label's unit is done by the test itself. A quarter turn is 1600 mils,
    // so a whole one is 6400, and the factor from radians is 6400 / (2 pi), about 1018.59.
    const double value = c.units == KY_ANGLE_UNITS_MILS    ? line->getBearing() * 1018.5916357881301
                         : c.units == KY_ANGLE_UNITS_RADIANS ? line->getBearing()
                                                             : line->getBearing() * 57.29577951308232;
    // The value stays a double even for "%d mils", and the string class has to turn it into 1600.
    // The bytes C2 B0 are the degree sign in UTF-8.
    const char* format = c.units == KY_ANGLE_UNITS_MILS      ? "%d mils"
                         : c.units == KY_ANGLE_UNITS_RADIANS ? "%0.3f rad"
                                                             : "%0.1f\xC2\xB0";
    EXPECT_STREQ(kyString(value, kyLineOfSight::labelFormat(format)).getString(), c.label);
}

// Bearings grow clockwise from +y: +x is 90 and -x is 270 degrees, or 3 pi / 2 = 4.712 rad. The
// last case also rises by 5 in z, which must not change the result.
const BearingCase kBearingCases[] = {
    {"East", kyVec3(1.0f, 0.0f, 0.0f), KY_ANGLE_UNITS_DEGREES, 90.0f, "90.0\xC2\xB0"},
    {"South", kyVec3(0.0f, -1.0f, 0.0f), KY_ANGLE_UNITS_DEGREES, 180.0f, "180.0\xC2\xB0"},
    {"West", kyVec3(-1.0f, 0.0f, 0.0f), KY_ANGLE_UNITS_DEGREES, 270.0f, "270.0\xC2\xB0"},
    {"EastInMils", kyVec3(1.0f, 0.0f, 0.0f), KY_ANGLE_UNITS_MILS, 90.0f, "1600 mils"},
    {"WestInRadians", kyVec3(-2.0f, 0.0f, 5.0f), KY_ANGLE_UNITS_RADIANS, 270.0f, "4.712 rad"},
};

INSTANTIATE_TEST_SUITE_P(Directions, kyLineOfSightBearing, ::testing::ValuesIn(kBearingCases),
                         [](const ::testing::TestParamInfo<BearingCase>& info) { return info.param.name; });

/// Answers fixed translations of the label formats.
class OverlayTranslator : public kyMessageTranslatorInterface
{
public:
    kyString translate(const kyString& sender, kyMessageLevel, const kyString& text) override
    {
        // Of the three altered formats, this one keeps the conversion %0.2f and may be used. The
        // next swaps %d for %s and the last adds %n, so labelFormat() has to fall back to the
        // original for both.
        if (sender == kyString("TolvaneSDK") && text == kyString("%0.2f m"))
            return kyString("%0.2f Meter");
        if (sender == kyString("TolvaneSDK") && text == kyString("%d mils"))
            return kyString("%s Strich");
        if (sender == kyString("TolvaneSDK") && text == kyString("%0.3f rad"))
            return kyString("%0.3f rad %n");
        // Formats without an entry, such as the one for degrees, come back unchanged.
        return text;
    }
    void setTranslation(const kyString&, const kyString&, const kyString&, const kyString&) override {}
};

TEST(kyLineOfSight, UsesATranslatedFormatOnlyWithTheOriginalsConversions)
{
    OverlayTranslator translator;
    // The translator is registered by address and lives on this function's stack, so it has to be
    // taken out again before the test returns. The checks are EXPECT, not ASSERT, so a failed one
    // does not skip that.
    kyMessage::setMessageTranslator(&translator);
    EXPECT_STREQ(kyLineOfSight::labelFormat("%0.2f m").getString(), "%0.2f Meter");
    EXPECT_STREQ(kyLineOfSight::labelFormat("%d mils").getString(), "%d mils") << "%s would read a double as a text";
    EXPECT_STREQ(kyLineOfSight::labelFormat("%0.3f rad").getString(), "%0.3f rad") << "an extra conversion";
    EXPECT_STREQ(kyLineOfSight::labelFormat("%0.1f\xC2\xB0").getString(), "%0.1f\xC2\xB0");
    kyMessage::setMessageTranslator(nullptr);
}

TEST(kyLineOfSight, CloneCopiesEveryMemberAndSharesTheScene)
{
    kyRefPointer<kyGroup> scene = new kyGroup("scene");
    // Sets every copy bit on the scene, so the copy must share the same scene object even when the
    // scene's own mode allows everything to be copied.
    scene->setCopyMode(static_cast<kyCopyMode>(~0u));
    kyRefPointer<kyLineOfSight> line =
        new kyLineOfSight(kyVec3(0.0f, 0.0f, 0.0f), kyVec3(0.0f, 4.0f, 0.0f), kyVec4(1.0f, 0.0f, 0.0f, 1.0f), "l");
    line->setNodeTree(scene.get());
    line->setShowBearing(1);
    line->setBearingUnits(KY_ANGLE_UNITS_MILS);
    line->setNorthVector(kyVec3(0.0f, 0.0f, 1.0f));
    kyRefPointer<kyLineOfSight> copy = static_cast<kyLineOfSight*>(line->clone());
    EXPECT_EQ(copy->getNodeTree(), scene.get());
    EXPECT_EQ(copy->getShowBearing(), 1);
    EXPECT_EQ(copy->getBearingUnits(), KY_ANGLE_UNITS_MILS);
    EXPECT_EQ(copy->getNorthVector(), kyVec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(copy->getStopPosition(), kyVec3(0.0f, 4.0f, 0.0f));
    EXPECT_EQ(copy->getColor(), kyVec4(1.0f, 0.0f, 0.0f, 1.0f));
    // Taken before the setter runs: changing the start must give the copy a new update ID and mark
    // its data dirty, while the original keeps its start at the origin.
    const unsigned int id = copy->getUpdateID();
    copy->setStartPosition(kyVec3(0.0f, 1.0f, 0.0f));
    EXPECT_NE(copy->getUpdateID(), id);
    EXPECT_TRUE(copy->hasDirtyNodeData());
    EXPECT_EQ(line->getStartPosition(), kyVec3(0.0f, 0.0f, 0.0f));
}

} // namespace
