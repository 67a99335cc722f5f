/*
 * Checks that a billboard turns toward the camera by recomputing its matrix during a transform
 * traversal. The node tests hang one board below a parent, write a camera view and its inverse
 * into the context, walk the tree and compare the board's matrix with values worked out separately
 * in glm. They also cover when the matrix is left alone: for an eye that has hardly moved, or one
 * that gives no usable direction. The last part renders a quad on Mesa and compares the covered
 * pixels between cameras.
 */
#include "kyBillboard.h"
#include "kyContext.h"
#include "kyRefPointer.h"
#include "kyTransform.h"

#include "select/kySelectMesaFixture.h"
#include "select/kySelectTestSupport.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace {

// Both types hold column c, row r at position 4 * c + r, so the translation sits at elements 12 to
// 14.
kyMatrix4 billboardFromGlm(const glm::mat4& g)
{
    kyMatrix4 m;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            m[4 * c + r] = g[c][r];
    return m;
}

glm::mat4 billboardToGlm(const kyMatrix4& m)
{
    glm::mat4 g;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            g[c][r] = m[4 * c + r];
    return g;
}

glm::vec3 billboardPoint(const glm::mat4& m, const glm::vec3& p)
{
    const glm::vec4 q = m * glm::vec4(p, 1.0f);
    return glm::vec3(q) / q.w;
}

/// a without its component along unit n.
glm::vec3 billboardPerp(const glm::vec3& a, const glm::vec3& n)
{
    // n must have length 1; otherwise the subtracted part is scaled by the square of its length.
    return a - glm::dot(a, n) * n;
}

void expectNearVec(const glm::vec3& actual, const glm::vec3& expected, float tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

/// A billboard below a parent transform, traversed with a camera view.
class kyBillboardNode : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_parent = new kyTransform("parent");
        m_billboard = new kyBillboard("board");
        m_parent->addNode(m_billboard.get());
    }

    /// One transform traversal with the view of a camera at eye looking at
    /// target.
    void look(const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up = glm::vec3(0, 1, 0))
    {
        m_view = glm::lookAt(eye, target, up);
        // The view and its inverse have to agree and be in place before the walk, because the
        // board is turned during the traversal.
        m_context->getSceneTransform() = billboardFromGlm(m_view);
        m_context->getInverseSceneTransform() = billboardFromGlm(glm::inverse(m_view));
        m_context->resetTraversalIndex(&m_walk);
        m_walk.traverse(m_parent.get(), m_context.get());
    }

    glm::mat4 board() const { return billboardToGlm(m_billboard->getTransform()); }

    kyRefPointer<kyContext> m_context{new kyContext};
    kyRefPointer<kyTransform> m_parent;
    kyRefPointer<kyBillboard> m_billboard;
    kySelectTest::Walk m_walk{true, false};
    glm::mat4 m_view{1.0f};
};

struct BoardKind
{
    const char* name;
    kyBillboardType type;
    bool planar;
};

// The planar flag is paired with the point and screen kinds only. The test below expects their up
// rule to stay the same and swaps just the facing direction.
const BoardKind kBoardKinds[] = {
    {"Axis", KY_BILLBOARD_AXIS, false},
    {"Point", KY_BILLBOARD_POINT, false},
    {"Screen", KY_BILLBOARD_POINT_SCREEN, false},
    {"Radial", KY_BILLBOARD_POINT_RADIAL, false},
    {"PlanarPoint", KY_BILLBOARD_POINT, true},
    {"PlanarScreen", KY_BILLBOARD_POINT_SCREEN, true},
};

class kyBillboardKinds : public kyBillboardNode, public ::testing::WithParamInterface<BoardKind>
{
};

TEST_P(kyBillboardKinds, TurnsTowardTheEyeForRandomViews)
{
    const BoardKind& kind = GetParam();
    // A fixed seed brings up the same views on every run with a given standard library, so a
    // failing round can be repeated.
    std::mt19937 random(82);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    m_billboard->setType(kind.type);
    m_billboard->usePlanarBillboard(kind.planar);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Adding 1.5 keeps y at 0.5 or more, so the vector cannot be zero when it is normalised.
        const glm::vec3 axis = glm::normalize(glm::vec3(unit(random), unit(random), unit(random)) + glm::vec3(0, 1.5f, 0));
        m_billboard->setAxis(kyVec3(axis.x, axis.y, axis.z));
        const glm::vec3 t(4 * unit(random), 4 * unit(random), 4 * unit(random));
        m_billboard->setTranslation(t.x, t.y, t.z);
        const glm::mat4 parent =
            glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(5 * unit(random), 5 * unit(random), 5 * unit(random))),
                        3.0f * unit(random), glm::normalize(glm::vec3(unit(random), unit(random), unit(random)) + 0.1f));
        m_parent->setTransform(billboardFromGlm(parent));
        // The board's position in world space. Eye and target are scattered around it separately,
        // so the board is usually off the view axis.
        const glm::vec3 centre = billboardPoint(parent, t);
        const glm::vec3 eye = centre + glm::vec3(20 * unit(random), 20 * unit(random), 20 * unit(random));
        const glm::vec3 target = centre + glm::vec3(3 * unit(random), 3 * unit(random), 3 * unit(random));
        look(eye, target);

        // The eye and the camera's axes in the parent's frame.
        const glm::mat4 V = glm::inverse(m_view * parent);
        const glm::vec3 c = billboardPoint(V, glm::vec3(0));
        const glm::vec3 cameraUp = glm::normalize(glm::vec3(V * glm::vec4(0, 1, 0, 0)));
        const glm::vec3 viewAxis = glm::normalize(glm::vec3(V * glm::vec4(0, 0, -1, 0)));
        // A planar board faces against the view direction, wherever it stands; the others face the
        // eye point itself.
        const glm::vec3 toEye = kind.planar ? -viewAxis : c - t;

        glm::vec3 z, y;
        switch (kind.type) {
        case KY_BILLBOARD_AXIS:
            // Local +Y is tied to the axis and only the turn about it is free, so the direction to
            // the eye loses its part along the axis.
            z = glm::normalize(billboardPerp(toEye, axis));
            y = axis;
            break;
        case KY_BILLBOARD_POINT:
            z = glm::normalize(toEye);
            // Facing the eye exactly comes first. The axis is then only a hint for up, bent until
            // it stands at right angles to z.
            y = glm::normalize(billboardPerp(axis, z));
            break;
        case KY_BILLBOARD_POINT_SCREEN:
            z = glm::normalize(toEye);
            // The same rule as for the point kind, with the camera's up in place of the axis, so
            // the board follows a rolling camera.
            y = glm::normalize(billboardPerp(cameraUp, z));
            break;
        default: {
            // Up points from the view axis to the board.
            z = glm::normalize(toEye);
            // t - c runs from the eye to the board; without its part along the view axis it is the
            // sideways displacement. The continue below belongs to the for loop, so a round with
            // less than 1 unit of it skips all the checks that follow.
            const glm::vec3 away = billboardPerp(t - c, viewAxis);
            // Near the view axis "away" has no stable direction.
            if (glm::length(away) < 1.0f)
                continue;
            y = glm::normalize(billboardPerp(away, z));
            break;
        }
        }
        // Columns 0 to 2 are the images of the local axes and column 3 is the translation. No
        // scale is set, so the first three are expected to have length 1.
        const glm::mat4 m = board();
        expectNearVec(glm::vec3(m[2]), z, 1e-5f, "local +Z");
        expectNearVec(glm::vec3(m[1]), y, 1e-5f, "local +Y");
        expectNearVec(glm::vec3(m[0]), glm::cross(y, z), 1e-5f, "local +X");
        expectNearVec(glm::vec3(m[3]), t, 1e-5f, "translation");
        EXPECT_FLOAT_EQ(m_billboard->getMaxScale(), 1.0f);
        if (kind.planar) {
            // Parallel to the view plane: +Z along the view axis in eye space.
            const glm::vec3 eyeZ = glm::normalize(glm::vec3(m_view * parent * m[2]));
            expectNearVec(eyeZ, glm::vec3(0, 0, 1), 1e-5f, "eye-space +Z");
        }
    }
}

// The table's names become test name suffixes, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, kyBillboardKinds, ::testing::ValuesIn(kBoardKinds),
                         [](const ::testing::TestParamInfo<BoardKind>& info) { return std::string(info.param.name); });

TEST_F(kyBillboardNode, ScaleAndOriginStayInForce)
{
    m_billboard->setType(KY_BILLBOARD_POINT);
    m_billboard->setScale(2, 3, 4);
    m_billboard->setTranslation(1, 2, 3);
    m_billboard->setOrigin(0.5f, 0, 0);
    // The eye is 10 units along +z from the pivot T + O = (1.5, 2, 3), not from the translation
    // alone.
    look(glm::vec3(1.5f, 2, 13), glm::vec3(1.5f, 2, 3));
    EXPECT_FLOAT_EQ(m_billboard->getMaxScale(), 4.0f);
    const glm::mat4 m = board();
    // Facing the eye straight ahead: no turn, so the scale shows unmixed.
    expectNearVec(glm::vec3(m[0]), glm::vec3(2, 0, 0), 1e-5f, "x");
    expectNearVec(glm::vec3(m[1]), glm::vec3(0, 3, 0), 1e-5f, "y");
    expectNearVec(glm::vec3(m[2]), glm::vec3(0, 0, 4), 1e-5f, "z");
    // T x O x R x S x O^-1 maps the origin onto T + O.
    expectNearVec(billboardPoint(m, glm::vec3(0.5f, 0, 0)), glm::vec3(1.5f, 2, 3), 1e-5f, "pivot");
    // Children are scaled before they are turned.
    look(glm::vec3(11.5f, 2, 3), glm::vec3(1.5f, 2, 3));
    // The eye is now 10 units along +x from the pivot, so local +Z turns to +x. Scaling first
    // gives (0, 0, 4) and then (4, 0, 0); turning first would give (1, 0, 0) and then (2, 0, 0).
    const glm::mat4 turned = board();
    EXPECT_NEAR(glm::length(glm::vec3(turned[0])), 2.0f, 1e-5f);
    EXPECT_NEAR(glm::length(glm::vec3(turned[1])), 3.0f, 1e-5f);
    expectNearVec(glm::vec3(turned[2]), glm::vec3(4, 0, 0), 1e-5f, "z turned");
}

TEST_F(kyBillboardNode, AnUnchangedEyeKeepsMatrixAndCounter)
{
    m_billboard->setType(KY_BILLBOARD_POINT);
    look(glm::vec3(3, 1, 10), glm::vec3(0));
    const unsigned int counter = m_billboard->getUpdateID();
    const kyMatrix4 matrix = m_billboard->getTransform();
    look(glm::vec3(3, 1, 10), glm::vec3(0, 0.5f, 0)); // turning the camera moves no eye
    // A shift of a millionth, seen from about 10.5 units away, is too small to cause a rebuild.
    look(glm::vec3(3, 1 + 1e-6f, 10), glm::vec3(0));
    EXPECT_EQ(m_billboard->getUpdateID(), counter);
    EXPECT_EQ(std::memcmp(matrix.data(), m_billboard->getTransform().data(), sizeof(float) * 16), 0);
    // The same type set again rebuilds.
    m_billboard->setType(KY_BILLBOARD_POINT);
    // The eye is back where the matrix was built, so only the setType call can have caused this
    // rebuild.
    look(glm::vec3(3, 1, 10), glm::vec3(0));
    EXPECT_EQ(m_billboard->getUpdateID(), counter + 1);
    look(glm::vec3(4, 1, 10), glm::vec3(0));
    EXPECT_EQ(m_billboard->getUpdateID(), counter + 2);
}

TEST_F(kyBillboardNode, AnEyeOnTheAxisOrPivotKeepsThePreviousMatrix)
{
    m_billboard->setType(KY_BILLBOARD_AXIS);
    look(glm::vec3(3, 1, 10), glm::vec3(0));
    const glm::mat4 before = board();
    const unsigned int counter = m_billboard->getUpdateID();
    // From straight above, the direction to the eye has no part at right angles to the axis, so
    // there is nothing to turn toward. Up is (0, 0, -1) here because an up along y would be
    // parallel to the view and break lookAt.
    look(glm::vec3(0, 10, 0), glm::vec3(0), glm::vec3(0, 0, -1));
    EXPECT_EQ(m_billboard->getUpdateID(), counter);
    expectNearVec(glm::vec3(board()[2]), glm::vec3(before[2]), 0.0f, "kept");
    // Kinds 4 to 7 leave the matrix as it is.
    m_billboard->setType(static_cast<kyBillboardType>(6));
    EXPECT_EQ(m_billboard->getBillboardType(), 6u);
    look(glm::vec3(-8, 1, -3), glm::vec3(0));
    // The eye has moved well away, so a kind that turns would have rebuilt. It also shows that
    // setType does not raise the counter by itself.
    EXPECT_EQ(m_billboard->getUpdateID(), counter);
    // Unlike 6, the value 9 is not kept: it reads back as the point kind.
    m_billboard->setType(static_cast<kyBillboardType>(9));
    EXPECT_EQ(m_billboard->getBillboardType(), KY_BILLBOARD_POINT);
}

TEST_F(kyBillboardNode, RebuildDropsBaseAxes)
{
    m_billboard->setBaseAxis(kyVec3(0, 1, 0), kyVec3(-1, 0, 0), kyVec3(0, 0, 1));
    ASSERT_TRUE(m_billboard->hasBaseAxis());
    // One turning traversal is enough to lose axes set by hand.
    look(glm::vec3(3, 1, 10), glm::vec3(0));
    EXPECT_FALSE(m_billboard->hasBaseAxis());
    kyRefPointer<kyBillboard> copy(static_cast<kyBillboard*>(m_billboard->clone()));
    EXPECT_EQ(copy->getLastEyeVector().z, m_billboard->getLastEyeVector().z);
    // Element 8 is the x part of column 2, local +Z. It is not zero for an eye at x = 3, so a
    // clone left at identity would fail here.
    EXPECT_EQ(copy->getTransform()[8], m_billboard->getTransform()[8]);
}

TEST_F(kyBillboardNode, SphereHoldsTheChildrenUnderAnyRotation)
{
    kyRefPointer<kyNode> child(new kyNode);
    child->setBoundaryCenter(kyVec3(1, 0.5f, 0));
    child->setBoundaryRadius(0.5f);
    child->unResetBoundary();
    m_billboard->addNode(child.get());
    m_billboard->setScale(2, 1, 1);
    // A pivot near the scaled centre: measured from the unmoved centre the
    // sphere would be far too small.
    m_billboard->setTranslation(2, 0, 0);
    // Scaling takes the child's centre to (2, 0.5, 0) and its radius to 0.5 * 2 = 1. Turning about
    // the pivot (2, 0, 0) sweeps that centre over a sphere of radius sqrt(4.25), about 2.06, so a
    // sphere centred on the pivot needs about 3.06.
    m_billboard->updateNode();
    const glm::vec3 centre(m_billboard->getBoundaryCenter().x, m_billboard->getBoundaryCenter().y,
                           m_billboard->getBoundaryCenter().z);
    const float radius = m_billboard->getBoundaryRadius();
    std::mt19937 random(8);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int i = 0; i < 200; ++i) {
        const glm::mat4 r = glm::rotate(glm::mat4(1.0f), 3.2f * unit(random),
                                        glm::normalize(glm::vec3(unit(random), unit(random), unit(random)) + 0.01f));
        // Repeats the board's order by hand: the scaled centre, then the turn, then the
        // translation.
        const glm::vec3 moved = glm::vec3(2, 0, 0) + glm::vec3(r * glm::vec4(2, 0.5f, 0, 0));
        EXPECT_LE(glm::length(moved - centre) + 2.0f * 0.5f, radius + 1e-4f);
    }
}

// --- On Mesa -----------------------------------------------------------------------

class kyBillboardMesa : public kySelectTest::MesaFixture
{
protected:
    kyBillboardMesa() : MesaFixture(64, 0) {}

    // Counts by the green channel, because the quad drawn in the test is pure green.
    int covered() const
    {
        int count = 0;
        for (int y = 0; y < m_size; ++y)
            for (int x = 0; x < m_size; ++x)
                count += at(x, y, 1) > 128 ? 1 : 0;
        return count;
    }
};

TEST_F(kyBillboardMesa, QuadCoversTheSameFromEveryCamera)
{
    kyRefPointer<kyBillboard> board(new kyBillboard);
    board->setType(KY_BILLBOARD_POINT_SCREEN);
    board->setTranslation(0, 0, -5);
    board->addNode(kyTestSupport::frameSquare(kyVec3(0, 0, 0), 1.0f, kyVec4(0, 1, 0, 1)));
    m_scene->addNode(board.get());
    m_scene->updateNodeData(false);
    frame();
    const int front = covered();
    // Without this a blank frame would match other blank frames. It also makes front / 50, an
    // integer division, at least 2 pixels.
    ASSERT_GT(front, 100);
    const float angles[][2] = {{80, 0}, {-120, 10}, {30, 70}, {170, -45}, {0, -89}};
    for (const auto& a : angles) {
        SCOPED_TRACE(std::to_string(a[0]) + " " + std::to_string(a[1]));
        const float h = glm::radians(a[0]), p = glm::radians(a[1]);
        // h turns the eye about y and p raises it, at a constant 5 units from the board so that
        // its size on screen does not change. For {80, 0} the offset is about (4.92, 0, 0.87). The
        // steepest angle stops at -89, because at -90 the up vector given to lookAt would be
        // parallel to the view.
        const glm::vec3 eye = glm::vec3(0, 0, -5) + 5.0f * glm::vec3(std::sin(h) * std::cos(p), std::sin(p), std::cos(h) * std::cos(p));
        m_camera->setPosition(eye.x, eye.y, eye.z);
        m_camera->lookAt(0, 0, -5, 0, kyVec3_<float>(0, 1, 0));
        frame();
        EXPECT_NEAR(covered(), front, front / 50);
    }
}

} // namespace
