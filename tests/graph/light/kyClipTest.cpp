/*
 * Checks how a clipping plane gets its equation and how a state gathers planes, flips them and
 * sends them to the graphics layer. Parameterised rows cover the equation, while the other tests
 * fill states with planes and read back slots, transform indices and equations. The last test
 * activates two states in turn on one context and compares the recorded calls, so its second
 * result depends on what the first left enabled.
 */
#include "kyClip.h"
#include "kyClipState.h"

#include "kyContext.h"
#include "kyRefPointer.h"

#include "kyTestSupport.h"

#include "kyLightTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The normal may have any length. The expected equation holds the unit normal, then minus its dot
// product with the point, so a point on the plane gives zero.
struct ClipPlaneRow : kyTestSupport::NamedRow
{
    kyVec3_<float> normal;
    kyVec3_<float> point;
    double equation[4];
};

// SlantedPlane, worked through: (3, 4, 0) has length 5 and becomes (0.6, 0.8, 0); its dot product
// with (1, 1, 7) is 1.4, hence the last term -1.4. A zero normal must give four zeros rather than
// a division by zero.
const ClipPlaneRow kClipPlaneCases[] = {
    {{"NormalIsNormalised"}, {0, 0, 2}, {0, 0, 5}, {0, 0, 1, -5}},
    {{"ZeroNormalStaysZero"}, {0, 0, 0}, {1, 2, 3}, {0, 0, 0, 0}},
    {{"SlantedPlane"}, {3, 4, 0}, {1, 1, 7}, {0.6, 0.8, 0, -1.4}},
    {{"PointBehindTheOrigin"}, {-1, 0, 0}, {-2, 5, 5}, {-1, 0, 0, -2}},
};

class kyClipPlaneCase : public ::testing::TestWithParam<ClipPlaneRow>
{
};

TEST_P(kyClipPlaneCase, StoresNormalAndDistance)
{
    const ClipPlaneRow& row = GetParam();
    kyRefPointer<kyClip> plane = new kyClip("cut");
    plane->setClipPlane(row.normal, row.point);
    // A tolerance is needed because values such as 0.6 have no exact binary form.
    for (unsigned int i = 0; i < 4; ++i)
        EXPECT_NEAR(plane->getEquation()[i], row.equation[i], 1e-6) << i;
    // The clone keeps name and equation; flipping it leaves the original.
    kyRefPointer<kyClip> copy = static_cast<kyClip*>(plane->clone());
    copy->flipPlane();
    EXPECT_EQ(copy->getName(), kyString("cut"));
    for (unsigned int i = 0; i < 4; ++i) {
        // Exact comparison works here, as negation does not round and 0 equals -0.
        EXPECT_EQ(copy->getEquation()[i], -plane->getEquation()[i]) << i;
        EXPECT_NEAR(plane->getEquation()[i], row.equation[i], 1e-6) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(kyClip, kyClipPlaneCase, ::testing::ValuesIn(kClipPlaneCases), kyTestSupport::RowName());

TEST(kyClipState, FullStateIgnoresFurtherPlanes)
{
    std::vector<kyRefPointer<kyClip>> planes;
    planes.reserve(16); // growing would copy, and copies of the pointers clone
    kyClipState state;
    for (unsigned int i = 0; i < 8; ++i) {
        planes.push_back(new kyClip());
        state.addClipPlane(planes.back().get());
    }
    EXPECT_EQ(state.getNumberOfClipPlanes(), 6u);
    EXPECT_EQ(state.getClipPlane(0), planes[0].get());
    EXPECT_EQ(state.getClipPlane(5), planes[5].get());
    EXPECT_EQ(state.getClipPlane(6), nullptr);
    EXPECT_EQ(state.getClipPlane(100), nullptr);
    // The vector's own reference is the only one left, so the refused plane was not retained by
    // the state.
    EXPECT_EQ(planes[6]->getRef(), 1u);

    // add stops at six too, keeping the indices of what it takes.
    kyClipState four;
    kyClipState three;
    // Planes 0 to 3 go into the first state and 4 to 6 into the second, so the merge has seven
    // candidates for six slots and drops plane 6.
    for (unsigned int i = 0; i < 7; ++i)
        (i < 4 ? four : three).addClipPlane(planes[i].get());
    // Set after the planes are added, the index still applies to the slots already filled.
    four.setTransformIndex(3);
    three.setTransformIndex(9);
    four.add(three);
    ASSERT_EQ(four.getNumberOfClipPlanes(), 6u);
    EXPECT_EQ(four.getClipPlane(5), planes[5].get());
    EXPECT_EQ(four.getSlotTransformIndex(3), 3u);
    EXPECT_EQ(four.getSlotTransformIndex(4), 9u);

    four.removeClipPlane(planes[0].get());
    EXPECT_EQ(four.getNumberOfClipPlanes(), 5u);
    EXPECT_EQ(four.getClipPlane(0), planes[1].get());
    // Removal closes the gap, and each transform index moves with its plane: slot 3 now holds
    // plane 4, which came with index 9.
    EXPECT_EQ(four.getSlotTransformIndex(3), 9u);
    four.removeClipPlane(planes[7].get()); // not held
    EXPECT_EQ(four.getNumberOfClipPlanes(), 5u);
}

TEST(kyClipState, FlipPlanesTwiceRestoresTheEquations)
{
    kyRefPointer<kyClip> a = new kyClip();
    kyRefPointer<kyClip> b = new kyClip();
    a->setEquation(1, -2, 3, -4);
    b->setClipPlane(kyVec3_<float>(0, 1, 0), kyVec3_<float>(0, 2, 0));
    kyClipState state;
    state.addClipPlane(a.get());
    state.addClipPlane(b.get());
    // Copied before the flip, so a copy owning separate planes would still show the old signs.
    const kyClipState sharing(state);
    state.flipPlanes();
    // The planes are shared: the copy sees the flip.
    EXPECT_EQ(sharing.getClipPlane(0)->getEquation()[1], 2.0);
    EXPECT_EQ(b->getEquation()[3], 2.0);
    state.flipPlanes();
    const double restored[4] = {1, -2, 3, -4};
    for (unsigned int i = 0; i < 4; ++i)
        EXPECT_EQ(a->getEquation()[i], restored[i]);
    EXPECT_EQ(b->getEquation()[1], 1.0);
    EXPECT_EQ(b->getEquation()[3], -2.0);
}

TEST(kyClipState, ShorterStateDisablesTheRest)
{
    kyTestSupport::LightCallRecorder recorder;
    kyRefPointer<kyContext> context = new kyContext();
    kyContextTransforms& t = context->getTransforms();
    t.m_matrices[0].makeIdentity();
    t.m_scales[0] = 1.0f;
    t.m_matrices[1].makeIdentity();
    // Element 12 is the x translation; it makes this matrix show up as LoadMatrixf(4,0,0) in the
    // log, distinct from the identity at index 0.
    t.m_matrices[1][12] = 4.0f;
    t.m_scales[1] = 1.0f;

    std::vector<kyRefPointer<kyClip>> planes;

    planes.reserve(16); // growing would copy, and copies of the pointers clone
    kyClipState four;
    for (unsigned int i = 0; i < 4; ++i) {
        planes.push_back(new kyClip());
        // The first coefficient equals the plane's number, so the log tells which plane went to
        // which slot.
        planes.back()->setEquation(i, 0, 0, 1);
        four.addClipPlane(planes.back().get());
    }
    four.setTransformIndex(1);
    four.activate(context.get());
    EXPECT_EQ(recorder.calls(),
              (std::vector<std::string>{"LoadMatrixf(4,0,0)", "FrontFace(0x901)", "ClipPlane(0x3000,0,0,0,1)",
                                        "Enable(0x3000)", "ClipPlane(0x3001,1,0,0,1)", "Enable(0x3001)",
                                        "ClipPlane(0x3002,2,0,0,1)", "Enable(0x3002)", "ClipPlane(0x3003,3,0,0,1)",
                                        "Enable(0x3003)"}));

    recorder.clear();
    kyClipState two;
    // Added in reverse to show that the slot follows the order within the state: plane 3 is sent
    // to 0x3000 and plane 2 to 0x3001.
    two.addClipPlane(planes[3].get());
    two.addClipPlane(planes[2].get());
    two.activate(context.get());
    // Planes 0 and 1 are on already; 2 and 3 go off.
    EXPECT_EQ(recorder.calls(),
              (std::vector<std::string>{"LoadMatrixf(0,0,0)", "FrontFace(0x901)", "ClipPlane(0x3000,3,0,0,1)",
                                        "ClipPlane(0x3001,2,0,0,1)", "Disable(0x3002)", "Disable(0x3003)"}));
    // The context's own record must match the calls, since it decides which Enable and Disable
    // calls can be left out.
    for (unsigned int n = 0; n < 6; ++n)
        EXPECT_EQ(context->getClips().m_enabled[n], n < 2 ? 1 : 0) << n;

    recorder.clear();
    kyClip::deactivate(context.get(), 4); // off already
    kyClip::deactivate(context.get(), 9); // no such plane
    EXPECT_TRUE(recorder.calls().empty());
}

} // namespace
