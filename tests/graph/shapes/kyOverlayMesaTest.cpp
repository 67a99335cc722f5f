/*
 * Draws view planes, a line of sight and a node's debug sphere with a live GL renderer and judges
 * them by the pixels read back. The first two tests share an 800 x 600 frame buffer that SetUp
 * binds and TearDown releases; frame() clears it, runs a drawing function and returns the bytes,
 * which overlayBox() reduces to the box of one bright colour component. The sphere test draws
 * through a 64 x 64 selection frame instead and asks for single pixels. Expected positions are
 * worked out from the viewport size, with some pixels of tolerance where text or lines are
 * rasterised.
 */
#include "kyContext.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyLineOfSight.h"
#include "kyState.h"
#include "kyViewPlane.h"

#include "select/kySelectMesaFixture.h"
#include "shapes/kyShapesMesaFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// The sides differ, so a placement that mixed up width and height would give another box than the
// expected one.
constexpr int kOverlayWidth = 800;
constexpr int kOverlayHeight = 600;

/// A node of a given sphere that draws nothing itself.
class OverlayMesaNode : public kyNode
{
public:
    // The sphere is given by hand, since there is no geometry to derive it from; unResetBoundary()
    // follows once both values are set.
    OverlayMesaNode(const kyVec3& centre, float radius)
    {
        setBoundaryCenter(centre);
        setBoundaryRadius(radius);
        unResetBoundary();
    }
    // Left empty, so an update keeps the sphere given in the constructor.
    void updateNode() override {}
};

/// The shape fixture drawing into an 800 x 600 frame buffer of its own.
class kyOverlayOnMesa : public kyShapesMesa::ShapesOnMesa
{
protected:
    void SetUp() override
    {
        kyShapesMesa::ShapesOnMesa::SetUp();
        // Without a usable renderer no GL entry point is fetched; TearDown makes the same check
        // before releasing.
        if (!m_ready)
            return;
        gl<void (*)(int, unsigned int*)>("glGenRenderbuffers")(1, &m_colour);
        gl<void (*)(unsigned int, unsigned int)>("glBindRenderbuffer")(0x8D41, m_colour);
        gl<void (*)(unsigned int, unsigned int, int, int)>("glRenderbufferStorage")(0x8D41, 0x8058, kOverlayWidth,
                                                                                     kOverlayHeight);
        gl<void (*)(int, unsigned int*)>("glGenFramebuffers")(1, &m_frame);
        // The renderbuffer is the only attachment. With no depth buffer GL's depth test passes, so
        // later drawing covers earlier drawing.
        gl<void (*)(unsigned int, unsigned int)>("glBindFramebuffer")(0x8D40, m_frame);
        gl<void (*)(unsigned int, unsigned int, unsigned int, unsigned int)>("glFramebufferRenderbuffer")(
            0x8D40, 0x8CE0, 0x8D41, m_colour);
        // A fatal failure here makes gtest skip the test body but still run TearDown, which
        // releases both objects.
        ASSERT_EQ(gl<unsigned int (*)(unsigned int)>("glCheckFramebufferStatus")(0x8D40), 0x8CD5u);
        gl<void (*)(int, int, int, int)>("glViewport")(0, 0, kOverlayWidth, kOverlayHeight);
        // The context holds a viewport of its own beside GL's. The view plane test later changes
        // this one alone, and the plane stops drawing.
        m_context->setViewport(0, 0, kOverlayWidth, kOverlayHeight);
    }
    void TearDown() override
    {
        if (m_ready) {
            // Unbinds before deleting, and runs before the base TearDown because these calls still
            // need the renderer.
            gl<void (*)(unsigned int, unsigned int)>("glBindFramebuffer")(0x8D40, 0);
            gl<void (*)(int, const unsigned int*)>("glDeleteFramebuffers")(1, &m_frame);
            gl<void (*)(int, const unsigned int*)>("glDeleteRenderbuffers")(1, &m_colour);
            gl<void (*)(int, int, int, int)>("glViewport")(0, 0, kyShapesMesa::kShapeMesaSize,
                                                           kyShapesMesa::kShapeMesaSize);
        }
        kyShapesMesa::ShapesOnMesa::TearDown();
    }

    /// RGBA bytes of the frame after draw, bottom row first.
    std::vector<unsigned char> frame(const std::function<void()>& draw)
    {
        gl<void (*)(float, float, float, float)>("glClearColor")(0, 0, 0, 0);
        gl<void (*)(unsigned int)>("glClear")(0x4100);
        draw();
        // A row takes 800 * 4 = 3200 bytes, a multiple of GL's default pack alignment of 4, so
        // rows follow each other without padding.
        std::vector<unsigned char> pixels(static_cast<size_t>(kOverlayWidth) * kOverlayHeight * 4);
        gl<void (*)()>("glFinish")();
        gl<void (*)(int, int, int, int, unsigned int, unsigned int, void*)>("glReadPixels")(
            0, 0, kOverlayWidth, kOverlayHeight, 0x1908, 0x1401, pixels.data());
        return pixels;
    }

    /// The box (x0, y0, x1, y1), ends excluded, of the pixels whose
    /// component c exceeds 128 within columns [from, to); x0 = -1 when none.
    static std::vector<int> overlayBox(const std::vector<unsigned char>& pixels, int c, int from = 0,
                                       int to = kOverlayWidth)
    {
        std::vector<int> box = {-1, -1, -1, -1};
        for (int y = 0; y < kOverlayHeight; ++y) {
            for (int x = from; x < to; ++x) {
                // Rows are stored one after another with four bytes a pixel: component 0 of pixel
                // (700, 550) is at (550 * 800 + 700) * 4 = 1762800. A value of exactly 128 does
                // not count.
                if (pixels[(static_cast<size_t>(y) * kOverlayWidth + x) * 4 + c] <= 128)
                    continue;
                // A negative x0 doubles as the mark for "nothing found yet", which works because
                // columns are never negative.
                if (box[0] < 0) {
                    box = {x, y, x + 1, y + 1};
                    continue;
                }
                // The ends are one past the pixel: a lone pixel (5, 7) gives {5, 7, 6, 8}. The
                // list is built from the old box before it is assigned.
                box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
            }
        }
        return box;
    }

    unsigned int m_colour = 0;
    unsigned int m_frame = 0;
};

TEST_F(kyOverlayOnMesa, ViewPlanePlacementsCoverTheirPixels)
{
    kyRefPointer<kyViewPlane> plane = new kyViewPlane();
    EXPECT_EQ(overlayBox(frame([&] { drawNode(*plane); }), 0), std::vector<int>({0, 0, 800, 600}))
        << "the default covers all";

    plane->usePixelPosition(1);
    // 100 x 50 pixels against the right top corner: x starts at 800 - 100 = 700 and y at 600 - 50
    // = 550.
    plane->setCoordinates(kyVec2(0.0f, 0.0f), kyVec2(100.0f, 50.0f), 0);
    plane->setAlignment(KY_VIEW_PLANE_ALIGN_RIGHT_TOP);
    EXPECT_EQ(overlayBox(frame([&] { drawNode(*plane); }), 0), std::vector<int>({700, 550, 800, 600}));

    // The width is still 110 - 10 = 100, so centring puts the left edge at (800 - 100) / 2 = 350,
    // and the lower x of 10 moves it to 360.
    plane->setCoordinates(kyVec2(10.0f, 0.0f), kyVec2(110.0f, 40.0f), 0);
    plane->setAlignment(KY_VIEW_PLANE_ALIGN_CENTER_TOP);
    EXPECT_EQ(overlayBox(frame([&] { drawNode(*plane); }), 0), std::vector<int>({360, 560, 460, 600}))
        << "centred and shifted 10 pixels right";

    m_context->setViewport(0, 0, 0, 600);
    EXPECT_EQ(overlayBox(frame([&] { drawNode(*plane); }), 0)[0], -1) << "a zero viewport draws nothing";
}

TEST_F(kyOverlayOnMesa, LineOfSightLabelsSitBesideTheirPointsFifteenPixelsApart)
{
    // One unit a pixel: the frame's pixels as model coordinates.
    kyMatrix4& projection = m_context->getProjection();
    projection.makeIdentity();
    // Maps x from 0..800 to -1..1: 400 becomes 2 / 800 * 400 - 1 = 0. Indices are row, then
    // column, so the shift sits in column 3.
    projection(0, 0) = 2.0f / kOverlayWidth;
    projection(1, 1) = 2.0f / kOverlayHeight;
    projection(0, 3) = -1.0f;
    projection(1, 3) = -1.0f;
    m_context->getModelView().makeIdentity();
    // GL's matrices are separate from the context's and need the same mapping. glOrtho multiplies
    // the current matrix, so this counts on finding an identity there.
    gl<void (*)(unsigned int)>("glMatrixMode")(0x1701);
    gl<void (*)(double, double, double, double, double, double)>("glOrtho")(0, kOverlayWidth, 0, kOverlayHeight, -1, 1);
    gl<void (*)(unsigned int)>("glMatrixMode")(0x1700);

    // A wall across x = 400 stops the line from (100, 100) to (700, 120) at
    // (400, 110), 10 pixels below the stop.
    kyRefPointer<kyGeometry> wall = new kyGeometry("wall");
    kyArray<kyVec3> corners(3);
    // At z = 0 the triangle still reaches from about y = -909 to 909, so the hit at y = 110 is
    // well inside.
    corners[0] = kyVec3(400.0f, -1000.0f, -10.0f);
    corners[1] = kyVec3(400.0f, 1000.0f, -10.0f);
    corners[2] = kyVec3(400.0f, 0.0f, 100.0f);
    wall->setCoordinateArray(corners);
    wall->setGeoPrimType(KY_PRIM_TRIS);
    wall->updateNode();
    kyRefPointer<kyLineOfSight> line =
        new kyLineOfSight(kyVec3(100.0f, 100.0f, 0.0f), kyVec3(700.0f, 120.0f, 0.0f), kyVec4(0, 1, 0, 1), "los");
    line->setNodeTree(wall.get());
    // Half a second into the frame the points are black.
    m_context->setForcedFrameTime(100.5);
    const std::vector<unsigned char> pixels = frame([&] { drawNode(*line); });
    EXPECT_NEAR(line->getHitPosition().x, 400.0f, 1e-3);
    EXPECT_NEAR(line->getHitPosition().y, 110.0f, 1e-3);

    // White text has blue; the lines and points have none.
    const std::vector<int> total = overlayBox(pixels, 2, 650, kOverlayWidth);
    const std::vector<int> free = overlayBox(pixels, 2, 380, 650);
    ASSERT_GE(total[0], 0) << "the total distance label";
    ASSERT_GE(free[0], 0) << "the line-of-sight label";
    EXPECT_GE(total[0], 715);
    EXPECT_LE(total[0], 719) << "15 pixels right of the stop";
    EXPECT_GE(free[0], 415);
    EXPECT_LE(free[0], 419) << "15 pixels right of the hit";
    // Rows count from the bottom, so element 1 is a label's lower edge. The points are 120 - 110 =
    // 10 rows apart, the labels must be 15.
    EXPECT_NEAR(total[1] - free[1], 15, 1) << "moved from 10 to 15 pixels below the total distance label";
}

/// A frame of the selection fixture (64 x 64, 90-degree camera at the origin).
class kyOverlayFrameOnMesa : public kySelectTest::MesaFixture
{
protected:
    kyOverlayFrameOnMesa() : kySelectTest::MesaFixture(64, 0) {}
};

TEST_F(kyOverlayFrameOnMesa, RenderActionDrawsTheSphereAStateAsksFor)
{
    kyRefPointer<OverlayMesaNode> node = new OverlayMesaNode(kyVec3(0.0f, 0.0f, -10.0f), 5.0f);
    m_scene->addNode(node.get());
    frame();
    // Counts each pixel once, however many of its components are lit.
    int lit = 0;
    for (int y = 0; y < m_size; ++y)
        for (int x = 0; x < m_size; ++x)
            lit += at(x, y, 0) + at(x, y, 1) + at(x, y, 2) > 0 ? 1 : 0;
    EXPECT_EQ(lit, 0) << "no debug mode, nothing drawn";

    // Scene and camera stay as they were; the state alone makes the second frame differ.
    kyRefPointer<kyState> state = new kyState();
    state->setMode(KY_STATE_DEBUG, KY_STATE_ON);
    state->setDebugMode(0x2);
    node->setState(state.get());
    frame();
    // The loop in the view plane passes 5 / 10 of the half width from the
    // centre: pixels 16 and 48 of the middle row; the axes cross the centre.
    const auto litNear = [&](int x, int y) {
        // Searches 3 x 3 pixels to allow for rounding in rasterisation, so x and y must lie at
        // least one pixel inside the frame.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (at(x + dx, y + dy, 0) + at(x + dx, y + dy, 1) + at(x + dx, y + dy, 2) > 0)
                    return true;
        return false;
    };
    EXPECT_TRUE(litNear(48, 32));
    EXPECT_TRUE(litNear(16, 32));
    EXPECT_TRUE(litNear(32, 48));
    EXPECT_TRUE(litNear(32, 32));
    // The point is 8 pixels off in x and y, about 11.3 from the centre and so within the loop's
    // 16. The two loops seen edge-on fall on the middle row and column.
    EXPECT_FALSE(litNear(40, 40)) << "inside the loop, off the axes";
}

} // namespace
