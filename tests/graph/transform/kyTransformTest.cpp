/*
 * Checks how kyTransform builds its matrix from optional parts, what it derives from that matrix,
 * and how the parts survive being written and read. Fixed points and products built with GLM
 * confirm the order: origin, base axes, translation, rotation and scale, followed by the inverse
 * axes and inverse origin. The update ID serves as the witness for whether a setter recomposed the
 * matrix. The record tests assemble the expected bytes by hand for stream versions before and from
 * 13, then read complete and shortened data back. Bounds, queries along the parents and the debug
 * text are covered as well, without a graphics context.
 */
#include "kyTransform.h"

#include "kyByteTestSupport.h"
#include "kyMatrixFunctions.h"
#include "kyMessageCapture.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#define GLM_FORCE_RADIANS
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#undef GLM_FORCE_RADIANS

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

/// A leaf with a fixed sphere and a fixed box.
class FixedSphereNode : public kyNode
{
public:
    FixedSphereNode(const kyVec3& center, float radius) : m_center(center), m_radius(radius) {}
    // Sets the fixed sphere again on every update, then marks the boundary as valid, so a parent's
    // computation has known numbers to work with.
    void updateNode() override
    {
        setBoundaryCenter(m_center);
        setBoundaryRadius(m_radius);
        unResetBoundary();
    }
    // Reports the cube around the sphere: centre (0.5, 0.5, 0.5) with radius 0.5 gives the corners
    // (0, 0, 0) and (1, 1, 1).
    bool getVisibilityExtent(kyVec3& min, kyVec3& max) const override
    {
        min = m_center - kyVec3(m_radius, m_radius, m_radius);
        max = m_center + kyVec3(m_radius, m_radius, m_radius);
        return true;
    }

private:
    kyVec3 m_center;
    float m_radius;
};

// Compares with a tolerance, since rotations by 90 or 180 degrees don't give exact zeros in float.
// The text tells which case failed.
void expectPoint(const kyVec3& actual, const kyVec3& expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5) << what;
}

// One table row: setup is applied to a new transform, whose matrix must then take point to
// expected. The name comes from the base type and also labels the failure.
struct PointCase : kyTestSupport::NamedRow
{
    std::function<void(kyTransform&)> setup;
    kyVec3 point;
    kyVec3 expected;
};

// The first three rows fix the convention: heading turns about y, pitch about x and roll about z,
// with positive angles right-handed.
const PointCase kTransformPointCases[] = {
    {{"Heading90MapsZOntoX"}, [](kyTransform& t) { t.setHPR(90, 0, 0); }, {0, 0, 1}, {1, 0, 0}},
    {{"Pitch90MapsYOntoZ"}, [](kyTransform& t) { t.setHPR(0, 90, 0); }, {0, 1, 0}, {0, 0, 1}},
    {{"Roll90MapsXOntoY"}, [](kyTransform& t) { t.setHPR(0, 0, 90); }, {1, 0, 0}, {0, 1, 0}},
    {{"TranslationAfterRotation"},
     [](kyTransform& t) {
         // The setters may come in either order. The rotation acts first and takes (0, 0, 1) to
         // (1, 0, 0); the translation then gives (2, 2, 3).
         t.setTranslation(1, 2, 3);
         t.setHPR(kyVec3(90, 0, 0));
     },
     {0, 0, 1},
     {2, 2, 3}},
    {{"OriginKeepsItsOwnPoint"},
     [](kyTransform& t) {
         // The point is the pivot itself, so the half turn leaves it in place. In the next row (0,
         // 0, 0) lies at -1 from the pivot, turns to +1 and ends at x = 2.
         t.setOrigin(1, 0, 0);
         t.setHPR(180, 0, 0);
     },
     {1, 0, 0},
     {1, 0, 0}},
    {{"OriginMovesTheZeroPoint"}, [](kyTransform& t) { t.setHPR(180, 0, 0), t.setOrigin(1, 0, 0); }, {0, 0, 0},
     {2, 0, 0}},
    {{"ScaleInBaseAxesStretchesY"},
     [](kyTransform& t) {
         // The first base axis is the world's y, so an x scale of 2 stretches along y: (0, 1, 0)
         // is (1, 0, 0) in the base axes, becomes (2, 0, 0) and returns as (0, 2, 0).
         t.setBaseAxis({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, false);
         t.setScale(2, 1, 1);
     },
     {0, 1, 0},
     {0, 2, 0}},
    {{"ScaleInBaseAxesKeepsX"},
     [](kyTransform& t) {
         t.setBaseAxis({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, false);
         // World x lies along the negative second base axis, whose factor is 1, so the point
         // stays.
         t.setScale(2, 1, 1);
     },
     {1, 0, 0},
     {1, 0, 0}},
    {{"RelativeRotationAboutTheOrigin"},
     [](kyTransform& t) {
         t.setOrigin(1, 0, 0);
         // The relative turn also pivots on the origin (1, 0, 0), which carries (0, 0, 0) to (2,
         // 0, 0).
         t.rotateHPR(180, 0, 0);
     },
     {0, 0, 0},
     {2, 0, 0}},
    {{"RelativeTranslationInFront"},
     [](kyTransform& t) {
         t.setHPR(90, 0, 0);
         // The step is applied after the existing heading: (0, 0, 1) turns to (1, 0, 0) and then
         // moves to (1, 0, 5). Applied before the heading, it would end at (6, 0, 0).
         t.translate(0, 0, 5);
     },
     {0, 0, 1},
     {1, 0, 5}},
};

class kyTransformPoints : public ::testing::TestWithParam<PointCase>
{
};

TEST_P(kyTransformPoints, MapsThePoint)
{
    kyRefPointer<kyTransform> t(new kyTransform);
    GetParam().setup(*t);
    expectPoint(multiply(t->getTransform(), GetParam().point), GetParam().expected, GetParam().name);
    EXPECT_TRUE(t->isActive());
}

INSTANTIATE_TEST_SUITE_P(kyTransform, kyTransformPoints, ::testing::ValuesIn(kTransformPointCases),
                         kyTestSupport::RowName());

TEST(kyTransform, MaxScaleFollowsTheLongestAxis)
{
    kyRefPointer<kyTransform> t(new kyTransform);
    t->setScale(2, 3, 4);
    EXPECT_FLOAT_EQ(t->getMaxScale(), 4.0f);
    // The scale is taken as a length, so a mirrored axis of -3 counts as 3.
    t->setScale(-3, 1, 1);
    EXPECT_FLOAT_EQ(t->getMaxScale(), 3.0f);

    // A given max scale makes an identity transform active and lasts until
    // the next composition.
    kyRefPointer<kyTransform> u(new kyTransform);
    u->setMaxScale(1.5f);
    EXPECT_TRUE(u->isActive());
    EXPECT_FLOAT_EQ(u->getMaxScale(), 1.5f);
    // Composes a new matrix, which replaces the given 1.5 by the longest axis, 2.
    u->setScale(1, 1, 2);
    EXPECT_FLOAT_EQ(u->getMaxScale(), 2.0f);
}

TEST(kyTransform, NeutralSettersChangeNothing)
{
    kyRefPointer<kyTransform> t(new kyTransform);
    EXPECT_FALSE(t->isActive());
    EXPECT_EQ(t->getTransform(), kyMatrix4());
    EXPECT_FLOAT_EQ(t->getMaxScale(), 1.0f);
    // The update ID grows by one with a recomposition, so an unchanged ID proves that a setter
    // returned early.
    const unsigned int id = t->getUpdateID();
    t->setScale(1, 1, 1);
    t->setTranslation(0, 0, 0);
    // This overload compares with the present value, unlike the one taking three floats that is
    // tested further down.
    t->setHPR(kyVec3(0, 0, 0));
    t->setOrigin(0, 0, 0);
    t->setMaxScale(1.0f);
    EXPECT_EQ(t->getUpdateID(), id);
    EXPECT_FALSE(t->hasScale() || t->hasTranslation() || t->hasHPR() || t->hasOrigin());

    // An equal value changes nothing either.
    t->setTranslation(1, 2, 3);
    const unsigned int set = t->getUpdateID();
    // The four neutral setters and setMaxScale(1) added nothing; the single real translation added
    // one.
    EXPECT_EQ(set, id + 1);
    t->setTranslation(kyVec3(1, 2, 3));
    EXPECT_EQ(t->getUpdateID(), set);
    // The neutral value frees a present component and recomposes.
    t->setTranslation(0, 0, 0);
    EXPECT_FALSE(t->hasTranslation());
    EXPECT_FALSE(t->isActive());
    EXPECT_EQ(t->getUpdateID(), set + 1);

    // The three-float HPR has no equality test.
    t->setHPR(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(t->getUpdateID(), set + 2);
    EXPECT_FALSE(t->isActive());
    EXPECT_FALSE(t->hasHPR());
    // Filled with 9 to show that a failed query still writes: it returns false but sets the angles
    // to 0.
    kyVec3 hpr(9, 9, 9);
    EXPECT_FALSE(t->getHPR(hpr));
    EXPECT_EQ(hpr.x, 0.0f);
}

TEST(kyTransform, SetTransformOfTheIdentityDropsTheComponents)
{
    kyRefPointer<kyTransform> t(new kyTransform);
    t->setScale(2, 2, 2);
    t->setHPR(10, 0, 0);
    t->setTranslation(1, 0, 0);
    t->setOrigin(0, 1, 0);
    t->setTransform(kyMatrix4());
    EXPECT_FALSE(t->isActive());
    EXPECT_FALSE(t->hasScale() || t->hasHPR() || t->hasTranslation());
    // The origin isn't dropped with the other parts, and on its own it doesn't make the transform
    // active.
    EXPECT_TRUE(t->hasOrigin());
    EXPECT_FLOAT_EQ(t->getMaxScale(), 1.0f);

    // The next composition rebuilds from HPR alone (about the kept origin).
    t->setOrigin(0, 0, 0);
    t->setHPR(0, 45, 0);
    kyMatrix4 expected;
    kyGetRotationMatrix(expected, 0.0f, 45.0f, 0.0f);
    // The origin was set back to zero first, so a plain pitch of 45 degrees must come out, with
    // nothing left of the old scale, heading or translation.
    EXPECT_EQ(t->getTransform(), expected);
    EXPECT_TRUE(t->isActive());

    // Setting an equal matrix without components does nothing.
    kyRefPointer<kyTransform> u(new kyTransform);
    // A new transform already holds the identity and has no components to drop, so the ID must
    // stay.
    const unsigned int id = u->getUpdateID();
    u->setTransform(kyMatrix4());
    EXPECT_EQ(u->getUpdateID(), id);
}

TEST(kyTransform, RotationAndDirectionStoreHPR)
{
    kyRefPointer<kyTransform> t(new kyTransform);
    t->setRotation(kyVec3(0, 1, 0), 90.0f);
    float h = 0, p = 0, r = 0;
    EXPECT_TRUE(t->getHPR(h, p, r));
    // The axis and angle aren't kept as such; a turn of 90 degrees about y is stored as heading
    // 90.
    EXPECT_NEAR(h, 90.0f, 1e-4);
    EXPECT_NEAR(p, 0.0f, 1e-4);
    EXPECT_NEAR(r, 0.0f, 1e-4);

    // Straight up: pitch -90, heading from the up vector, roll 0.
    t->setDirection(kyVec3(0, 1, 0), 0.0f, kyVec3(0, 0, 1));
    EXPECT_TRUE(t->getHPR(h, p, r));
    EXPECT_NEAR(p, -90.0f, 1e-4);
    // +180 and -180 are the same heading, so the sign is ignored. The half turn is needed because
    // pitch -90 alone takes local y to -z, while the up vector asks for +z.
    EXPECT_NEAR(std::fabs(h), 180.0f, 1e-4);
    EXPECT_EQ(r, 0.0f);
    expectPoint(t->getTransform().transformVector(kyVec3(0, 0, 1)), kyVec3(0, 1, 0), "local +Z points up");

    // A general direction: +Z maps onto it.
    t->setDirection(kyVec3(1, 1, 1), 0.0f, kyVec3(0, 1, 0));
    // Each part of (1, 1, 1) at unit length, about 0.577; the rotation must not take over the
    // length of the direction given.
    const float s = 1.0f / std::sqrt(3.0f);
    expectPoint(t->getTransform().transformVector(kyVec3(0, 0, 1)), kyVec3(s, s, s), "diagonal");
    // A zero direction changes nothing.
    const unsigned int id = t->getUpdateID();
    // A zero vector gives no heading or pitch, so the call must return before the roll of 10 is
    // stored.
    t->setDirection(kyVec3(0, 0, 0), 10.0f, kyVec3(0, 1, 0));
    EXPECT_EQ(t->getUpdateID(), id);
}

TEST(kyTransform, UnitScaleFitsTheUnitSphere)
{
    kyRefPointer<kyTransform> t(new kyTransform);
    // Has to be in place before unitScale, which derives its scale and translation from the bounds
    // of the children.
    t->addNode(new FixedSphereNode(kyVec3(10, 0, 0), 5.0f));
    // Set so that the check below can show unitScale removing it.
    t->setHPR(30, 0, 0);
    t->unitScale();
    kyVec3 scale, translation;
    EXPECT_TRUE(t->getScale(scale));
    // Radius 5 needs the factor 1 / 5 = 0.2; the centre at x = 10 then lies at 2, hence the
    // translation of -2.
    EXPECT_FLOAT_EQ(scale.x, 0.2f);
    EXPECT_FALSE(t->hasHPR());
    EXPECT_TRUE(t->getTranslation(translation));
    expectPoint(translation, kyVec3(-2, 0, 0), "minus the scaled centre");
    // Recomputes the bounds through the new matrix: 0.2 * 10 - 2 = 0 for the centre and 0.2 * 5 =
    // 1 for the radius.
    t->updateNodeData(false);
    expectPoint(t->getBoundaryCenter(), kyVec3(0, 0, 0), "centre");
    EXPECT_NEAR(t->getBoundaryRadius(), 1.0f, 1e-6);
}

TEST(kyTransform, VisibilityExtentMapsAllEightCorners)
{
    kyRefPointer<kyTransform> t(new kyTransform);
    kyVec3 min, max;
    // Without children there is no extent, and the call says so by returning false.
    EXPECT_FALSE(t->getVisibilityExtent(min, max));
    t->addNode(new FixedSphereNode(kyVec3(0.5f, 0.5f, 0.5f), 0.5f));
    // Turns the unit cube about y. Mapping only its minimum and maximum corners would give z = 0
    // for both; the corners (1, y, 0) and (0, y, 1) supply -h and +h.
    t->setHPR(45, 0, 0);
    ASSERT_TRUE(t->getVisibilityExtent(min, max));
    const float h = std::sqrt(0.5f);
    expectPoint(min, kyVec3(0, 0, -h), "min");
    // The corner (1, 1, 1) lands at x = 2h, about 1.414, while y is untouched by a heading.
    expectPoint(max, kyVec3(2 * h, 1, h), "max");
}

TEST(kyTransform, AccumulatedQueriesFollowTheFirstParents)
{
    kyRefPointer<kyGroup> root(new kyGroup("root"));
    kyTransform* outer = new kyTransform("outer");
    // A plain group between the transforms; the search has to climb past it to reach the outer
    // one.
    kyGroup* middle = new kyGroup("middle");
    kyTransform* inner = new kyTransform("inner");
    kyNode* leaf = new kyNode("leaf");
    root->addNode(outer);
    outer->addNode(middle);
    middle->addNode(inner);
    inner->addNode(leaf);
    outer->setTranslation(1, 0, 0);
    inner->setScale(2, 2, 2);

    EXPECT_EQ(kyTransform::getClosestTransform(leaf), inner);
    EXPECT_EQ(kyTransform::getClosestTransform(middle), outer);
    EXPECT_EQ(kyTransform::getClosestTransform(root.get()), nullptr);
    // A null node is allowed: it has no closest transform, and its accumulated matrix is the
    // identity.
    EXPECT_EQ(kyTransform::getClosestTransform(nullptr), nullptr);
    EXPECT_EQ(kyTransform::getAccumTransform(nullptr), kyMatrix4());
    EXPECT_EQ(kyTransform::getAccumTransform(middle), outer->getTransform());
    // The inner scale acts first: 1 * 2 + 1 = 3. The reverse order would give (1 + 1) * 2 = 4.
    expectPoint(multiply(kyTransform::getAccumTransform(leaf), kyVec3(1, 0, 0)), kyVec3(3, 0, 0), "scale then move");
}

// --- Against GLM -------------------------------------------------------------------

float glmMaxScale(const glm::mat4& m)
{
    // The image of the zero point is subtracted below, so that a translation doesn't count as
    // scale.
    const glm::vec4 o = m * glm::vec4(0, 0, 0, 1);
    float best = 0;
    for (int a = 0; a < 3; ++a) {
        glm::vec4 unit(0, 0, 0, 1);
        unit[a] = 1;
        const glm::vec4 p = m * unit;
        // The length of an axis after mapping, whatever its sign or direction; factors of 2, -3
        // and 1 give 3.
        best = std::max(best, glm::length(glm::vec3(p) / p.w - glm::vec3(o) / o.w));
    }
    return best;
}

// Both sides are column-major: GLM's expected[c][r] is element 4 * c + r here, so the x
// translation is element 12.
void expectNearGlm(const kyMatrix4& actual, const glm::mat4& expected, const std::string& what)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[4 * c + r], expected[c][r], 1e-5) << what << " element " << (4 * c + r);
}

TEST(kyTransform, RandomComponentsMatchGlm)
{
    // The fixed seed makes the generator's sequence repeatable. The distributions may still turn
    // it into other values with another standard library.
    std::mt19937 random(39);
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
    std::uniform_real_distribution<float> offset(-2.0f, 2.0f);
    // Starts at 0.25 and not at 0, which keeps the stretched axes invertible.
    std::uniform_real_distribution<float> factor(0.25f, 3.0f);
    std::bernoulli_distribution present(0.7);
    const glm::vec3 yAxis(0, 1, 0), xAxis(1, 0, 0), zAxis(0, 0, 1);
    for (int round = 0; round < 300; ++round) {
        kyRefPointer<kyTransform> t(new kyTransform);
        // One GLM matrix per part. A part that isn't drawn stays the identity and drops out of the
        // product.
        glm::mat4 o(1), oi(1), b(1), bi(1), tr(1), rot(1), sc(1);
        if (present(random)) {
            const glm::vec3 v(offset(random), offset(random), offset(random));
            t->setOrigin(kyVec3(v.x, v.y, v.z), false);
            o = glm::translate(glm::mat4(1), v);
            oi = glm::translate(glm::mat4(1), -v);
        }
        if (present(random)) {
            // Axes of a random rotation, some stretched.
            const glm::mat4 axes = glm::scale(
                glm::rotate(glm::rotate(glm::mat4(1), glm::radians(angle(random)), yAxis),
                            glm::radians(angle(random)), xAxis),
                glm::vec3(factor(random), 1.0f, factor(random)));
            // The axes are the columns read back from the GLM matrix, so both sides use the same
            // numbers in whatever order the draws were evaluated.
            t->setBaseAxis(kyVec3(axes[0][0], axes[0][1], axes[0][2]), kyVec3(axes[1][0], axes[1][1], axes[1][2]),
                           kyVec3(axes[2][0], axes[2][1], axes[2][2]), false);
            b = axes;
            bi = glm::inverse(axes);
        }
        if (present(random)) {
            const glm::vec3 v(offset(random), offset(random), offset(random));
            t->setTranslation(kyVec3(v.x, v.y, v.z));
            tr = glm::translate(glm::mat4(1), v);
        }
        if (present(random)) {
            const float h = angle(random), p = angle(random), r = angle(random);
            t->setHPR(kyVec3(h, p, r));
            // Roll is applied first, then pitch, then heading.
            rot = glm::rotate(glm::mat4(1), glm::radians(h), yAxis) * glm::rotate(glm::mat4(1), glm::radians(p), xAxis) *
                  glm::rotate(glm::mat4(1), glm::radians(r), zAxis);
        }
        if (present(random)) {
            // The negated y factor mirrors every scaled round, which also tests that the max scale
            // comes out positive.
            const glm::vec3 v(factor(random), -factor(random), factor(random));
            t->setScale(kyVec3(v.x, v.y, v.z));
            sc = glm::scale(glm::mat4(1), v);
        }
        // Origin and base axes don't count: without scale, HPR or translation the matrix is the
        // identity and the transform inactive.
        const bool any = t->hasScale() || t->hasHPR() || t->hasTranslation();
        // Read from the right: a point goes to the origin's frame and into the base axes, is
        // scaled, rotated and translated there, and then goes back.
        const glm::mat4 expected = any ? o * b * tr * rot * sc * bi * oi : glm::mat4(1);
        const std::string what = "round " + std::to_string(round);
        expectNearGlm(t->getTransform(), expected, what);
        EXPECT_NEAR(t->getMaxScale(), glmMaxScale(expected), 1e-5) << what;
        EXPECT_EQ(t->isActive(), any) << what;

        // A relative step goes in front, about the origin and in the axes.
        const float h = angle(random);
        t->rotateHPR(h, 0, 0);
        // The step multiplies from the left, so it acts on points the existing matrix has already
        // moved. It uses the same origin and axes, and it works on an inactive transform too,
        // where expected is the identity.
        expectNearGlm(t->getTransform(), o * b * glm::rotate(glm::mat4(1), glm::radians(h), yAxis) * bi * oi * expected,
                      what + " relative");
    }
}

// --- Records -----------------------------------------------------------------------

void transformPutFloat(kyTestSupport::Bytes& bytes, float value)
{
    unsigned char raw[4];
    // Keeps the exact bit pattern, since the records are compared byte for byte and not with a
    // tolerance.
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
}

void transformPutU32(kyTestSupport::Bytes& bytes, unsigned int value)
{
    // Low byte first: 0x901 becomes 01 09 00 00.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

kyTestSupport::Bytes transformWrite(kySerializeData* object, unsigned int version)
{
    kyTestSupport::ByteStream out;
    // Has to be set before the write, because the layout depends on the stream's version.
    out.setAdapterVersion(version);
    object->write(&out);
    return out.rest();
}

struct RecordCase : kyTestSupport::NamedRow
{
    unsigned int version;
    bool mirrored;
};

// Version 12 still carries the front face block that version 13 has dropped. The mirrored row
// covers the other winding value.
const RecordCase kTransformRecordCases[] = {
    {{"Version12"}, 12, false},
    {{"Version12Mirrored"}, 12, true},
    {{"Version13"}, 13, false},
};

class kyTransformRecord : public ::testing::TestWithParam<RecordCase>
{
};

TEST_P(kyTransformRecord, ByteForByte)
{
    const RecordCase& row = GetParam();
    kyRefPointer<kyTransform> t(new kyTransform("t"));
    t->setHPR(kyVec3(90, 0, 0));
    t->setScale(row.mirrored ? -2.0f : 2.0f, 1.0f, 1.0f);
    t->setBaseAxis({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, true);
    t->setBaseID(7);
    // A transform's record starts with its group part, so a group of the same name supplies that
    // prefix. Another name would change the bytes.
    kyRefPointer<kyGroup> group(new kyGroup("t"));
    kyTestSupport::Bytes expected = transformWrite(group.get(), row.version);
    for (unsigned int i = 0; i < 16; ++i)
        transformPutFloat(expected, t->getTransform()[i]);
    // The older layout has five more bytes here: one byte of 1 and a 32-bit winding, 0x900 when
    // the negative scale mirrors the matrix and 0x901 otherwise.
    if (row.version < 13) {
        expected.push_back(1);
        transformPutU32(expected, row.mirrored ? 0x900u : 0x901u);
    }
    transformPutFloat(expected, t->getMaxScale());
    transformPutU32(expected, 7);
    // An optional part is one presence byte, followed by its floats only when that byte is 1. An
    // absent part, like the translation below, takes a single 0.
    expected.push_back(1);
    for (float v : {90.0f, 0.0f, 0.0f})
        transformPutFloat(expected, v);
    expected.push_back(1);
    for (float v : {row.mirrored ? -2.0f : 2.0f, 1.0f, 1.0f})
        transformPutFloat(expected, v);
    expected.push_back(0); // translation
    expected.push_back(0); // origin
    expected.push_back(1);
    // The nine floats are the x, y and z base axes one after another.
    for (float v : {0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f})
        transformPutFloat(expected, v);
    expected.push_back(1); // accumulate
    expected.push_back(1); // active

    const kyTestSupport::Bytes written = transformWrite(t.get(), row.version);
    EXPECT_EQ(written, expected);
    kyTestSupport::ByteStream sizing;
    sizing.setAdapterVersion(row.version);
    // The size needs the stream as well, because five bytes depend on its version.
    EXPECT_EQ(t->getDataSize(&sizing), written.size());

    // Read back into a fresh transform.
    kyRefPointer<kyTransform> copy(new kyTransform);
    kyTestSupport::ByteStream in(written);
    in.setAdapterVersion(row.version);
    copy->read(&in);
    // Nothing may be left over; a reader that missed or added a field would leave bytes or run
    // short.
    EXPECT_EQ(in.length(), 0u);
    EXPECT_EQ(copy->getTransform(), t->getTransform());
    EXPECT_EQ(copy->getBaseID(), 7u);
    EXPECT_TRUE(copy->hasHPR() && copy->hasScale() && copy->hasBaseAxis());
    EXPECT_FALSE(copy->hasTranslation() || copy->hasOrigin());
    EXPECT_TRUE(copy->isActive());
    EXPECT_TRUE(copy->useAccumulatedTransform());
}

INSTANTIATE_TEST_SUITE_P(kyTransform, kyTransformRecord, ::testing::ValuesIn(kTransformRecordCases),
                         kyTestSupport::RowName());

TEST(kyTransformRecordSize, EqualsTheBytesWritten)
{
    // The setups range from no parts at all to all five at once, so the size is checked with and
    // without the optional floats.
    const std::vector<std::function<void(kyTransform&)>> setups = {
        [](kyTransform&) {},
        [](kyTransform& t) { t.setTranslation(1, 2, 3); },
        [](kyTransform& t) { t.setOrigin(1, 0, 0, false); },
        [](kyTransform& t) {
            t.setHPR(1, 2, 3);
            t.setScale(2);
            t.setTranslation(1, 1, 1);
            t.setOrigin(4, 5, 6);
            t.setBaseAxis({0, 0, 1}, {0, 1, 0}, {-1, 0, 0});
            t.useAccumulatedTransform(false);
        },
    };
    // Two versions lie below 13 and two from 13 on, so the sizes with and without the older block
    // are both covered.
    for (unsigned int version : {0u, 12u, 13u, 20u}) {
        for (size_t i = 0; i < setups.size(); ++i) {
            kyRefPointer<kyTransform> t(new kyTransform("size"));
            // Gives the group part a child, whose bytes have to be counted too.
            t->addNode(new kyNode("child"));
            setups[i](*t);
            kyTestSupport::ByteStream out;
            out.setAdapterVersion(version);
            const unsigned int size = t->getDataSize(&out);
            t->write(&out);
            EXPECT_EQ(out.rest().size(), size) << "version " << version << " setup " << i;
        }
    }
    kyRefPointer<kyTransformBase> base(new kyTransformBase("b"));
    base->setNumberOfBases(3);
    const kyTestSupport::Bytes bytes = transformWrite(base.get(), 13);
    ASSERT_GE(bytes.size(), 4u);
    // A null stream is accepted here and must give the size of the version 13 record.
    EXPECT_EQ(base->getDataSize(nullptr), bytes.size());
    // The number of bases is the last field, stored as 32 bits with the low byte first.
    EXPECT_EQ(kyTestSupport::Bytes(bytes.end() - 4, bytes.end()), kyTestSupport::Bytes({3, 0, 0, 0}));
    kyRefPointer<kyTransformBase> copy(new kyTransformBase);
    kyTestSupport::ByteStream in(bytes);
    copy->read(&in);
    EXPECT_EQ(copy->getNumberOfBases(), 3u);
}

TEST(kyTransformRecord, ShortDataKeepsOrFreesByTheRules)
{
    kyRefPointer<kyTransform> source(new kyTransform("s"));
    source->setTranslation(1, 2, 3);
    // Set after the translation, whose composition would otherwise put the max scale back to 1.
    source->setMaxScale(5.0f);
    const kyTestSupport::Bytes full = transformWrite(source.get(), 13);
    const size_t group = transformWrite(kyRefPointer<kyGroup>(new kyGroup("s")).get(), 13).size();
    // The group part, then 16 matrix floats of 4 bytes, then 4 bytes of max scale.
    const size_t afterMaxScale = group + 64 + 4;

    // Ending after the max scale: base ID, components and flags stay.
    {
        kyRefPointer<kyTransform> t(new kyTransform);
        // These values are set beforehand to tell a field that keeps its value from one that a
        // short read clears.
        t->setBaseID(4);
        t->setHPR(1, 0, 0);
        t->useAccumulatedTransform(false);
        kyTestSupport::ByteStream in(kyTestSupport::Bytes(full.begin(), full.begin() + afterMaxScale));
        in.setAdapterVersion(13);
        t->read(&in);
        EXPECT_FLOAT_EQ(t->getMaxScale(), 5.0f);
        // A missing base ID leaves the old value, unlike a missing presence byte.
        EXPECT_EQ(t->getBaseID(), 4u);
        // Missing presence bytes count as 0: the components go.
        EXPECT_FALSE(t->hasHPR());
        // The missing accumulate byte counts as 0 and the active byte repeats it.
        EXPECT_FALSE(t->useAccumulatedTransform());
    }
    // Ending after the accumulate byte: active repeats it.
    {
        kyRefPointer<kyTransform> t(new kyTransform);
        // Drops only the final byte, which is the active flag.
        kyTestSupport::ByteStream in(kyTestSupport::Bytes(full.begin(), full.end() - 1));
        in.setAdapterVersion(13);
        t->read(&in);
        EXPECT_TRUE(t->hasTranslation());
        EXPECT_TRUE(t->useAccumulatedTransform());
        EXPECT_TRUE(t->isActive());
    }
    // A version-12 stream skips the legacy block.
    {
        const kyTestSupport::Bytes old = transformWrite(source.get(), 12);
        // The five bytes are the older block: one byte and a 32-bit winding.
        EXPECT_EQ(old.size(), full.size() + 5);
        kyRefPointer<kyTransform> t(new kyTransform);
        kyTestSupport::ByteStream in(old);
        in.setAdapterVersion(12);
        t->read(&in);
        // Had the block not been skipped, five bytes would remain and the max scale would have
        // been read from the wrong place.
        EXPECT_EQ(in.length(), 0u);
        kyVec3 v;
        EXPECT_TRUE(t->getTranslation(v));
        EXPECT_EQ(v.z, 3.0f);
        EXPECT_FLOAT_EQ(t->getMaxScale(), 5.0f);
    }
}

TEST(kyTransformRecord, ObjectFrameRoundTrip)
{
    kyRefPointer<kyTransform> t(new kyTransform("frame"));
    t->setOrigin(1, 2, 3);
    t->setScale(0.5f, 2.0f, 1.0f);
    t->addNode(new kyNode("leaf"));
    kyTestSupport::ByteStream out;
    kyObject::writeObject(t.get(), &out, 0, kyString(), true);
    kyTestSupport::ByteStream in(out.rest());
    kyRefPointer<kyObject> read(kyObject::readObject(&in, 0, kyString(), true));
    ASSERT_TRUE(read.valid());
    // Guards the static_cast on the next line, which does no check of its own.
    ASSERT_TRUE(read->isExactType(kyTransform::getClassType()));
    kyTransform* copy = static_cast<kyTransform*>(read.get());
    EXPECT_EQ(copy->getTransform(), t->getTransform());
    EXPECT_EQ(copy->getNumberOfNodes(), 1u);
    kyVec3 origin;
    // An equal matrix alone wouldn't show this: the origin has to come back as a separate part, so
    // that later setters can still use it.
    EXPECT_TRUE(copy->getOrigin(origin));
    EXPECT_EQ(origin.y, 2.0f);
    kyRefPointer<kyTransform> clone(static_cast<kyTransform*>(t->clone()));
    EXPECT_EQ(clone->getTransform(), t->getTransform());
    EXPECT_TRUE(clone->hasOrigin() && clone->hasScale());
}

TEST(kyTransform, DebugLinesOfThePresentParts)
{
    kyRefPointer<kyTransform> t(new kyTransform("dbg"));
    t->setTranslation(1, 2, 3);
    t->setScale(2);
    t->setBaseAxis({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, true);
    kyMessageCapture capture(KY_MESSAGE_DEBUG);
    t->debugOutput(kyString(">"), kyString(), 2);
    std::vector<std::string> lines;
    for (const auto& line : capture.lines())
        lines.push_back(line.text);
    // The base axes are printed as columns. In the matrix they cancel against the uniform scale,
    // but they turn the translation (1, 2, 3) into (-2, 1, 3), the last column.
    const std::vector<std::string> expected = {
        ">[Tx,Ty,Tz]:    1.0000,    2.0000,    3.0000",
        ">[Sx,Sy,Sz]:    2.0000,    2.0000,    2.0000",
        ">Base [Xx,Yx,Zx]:    0.0000,   -1.0000,    0.0000",
        ">     [Xy,Yy,Zy]:    1.0000,    0.0000,    0.0000",
        ">     [Xz,Yz,Zz]:    0.0000,    0.0000,    1.0000",
        ">[Matrix]:      2.0000,    0.0000,    0.0000,   -2.0000",
        ">               0.0000,    2.0000,    0.0000,    1.0000",
        ">               0.0000,    0.0000,    2.0000,    3.0000",
        ">               0.0000,    0.0000,    0.0000,    1.0000",
    };
    ASSERT_GE(lines.size(), expected.size());
    // Only the end of the output is compared, because the lines of the group part come first.
    const std::vector<std::string> tail(lines.end() - static_cast<long>(expected.size()), lines.end());
    EXPECT_EQ(tail, expected);

    // HPR and origin lines; an identity matrix has no matrix lines.
    kyRefPointer<kyTransform> u(new kyTransform("hpr"));
    u->setOrigin(4, 5, 6, false);
    u->setHPR(kyVec3(0.5f, 0, 0));
    // Drops the HPR but keeps the origin, and the two zero HPR calls that follow leave it absent.
    // That makes a transform with an origin and an identity matrix.
    u->setTransform(kyMatrix4());
    u->setHPR(0.0f, 0.0f, 0.0f);
    u->setHPR(kyVec3(0, 0, 0));
    kyRefPointer<kyTransform> w(new kyTransform("w"));
    w->setHPR(kyVec3(12.5f, -3, 0));
    // Opened after the setup, so that it gathers the lines of u and w alone.
    kyMessageCapture second(KY_MESSAGE_DEBUG);
    u->debugOutput(kyString(">"), kyString(), 2);
    w->debugOutput(kyString(">"), kyString(), 2);
    EXPECT_EQ(second.linesWith("[Ox,Oy,Oz]"),
              std::vector<std::string>({">[Ox,Oy,Oz]:    4.0000,    5.0000,    6.0000"}));
    EXPECT_EQ(second.linesWith("[H ,P ,R ]"),
              std::vector<std::string>({">[H ,P ,R ]:   12.5000,   -3.0000,    0.0000"}));
    // The single line comes from w, since u has the identity matrix.
    EXPECT_EQ(second.linesWith("[Matrix]").size(), 1u);

    // Without flag value 2 only the group's lines.
    kyMessageCapture plain(KY_MESSAGE_DEBUG);
    // The translation is still set on t, so its missing line is due to the flag value 0.
    t->debugOutput(kyString(">"), kyString(), 0);
    EXPECT_TRUE(plain.linesWith("[Tx,Ty,Tz]").empty());
}

} // namespace
