/*
 * Checks the interpolators that write a blend of two key frames into a geometry's coordinates,
 * colours, normals or texture coordinates. A test stores arrays under frame numbers, sets the
 * current position in a kyContext, fires the pre-traverse event and reads the geometry's array
 * back. The event comes either from a real traversal after attach or straight from
 * interpolatorFire. Further tests cover the sorted frame list and its lookups, the bounding sphere
 * handed to the geometry, the renewed drawable check and what copies carry over.
 */
#include "kyColorInterpolator.h"
#include "kyContext.h"
#include "kyCoordinateInterpolator.h"
#include "kyGeometry.h"
#include "kyGroup.h"
#include "kyNormalInterpolator.h"
#include "kyRefPointer.h"
#include "kyTexCoordInterpolator.h"
#include "kyTraverseAction.h"

#include "geometry/kyGeometryTestSupport.h"
#include "kyGraphicsRecorder.h"
#include "kyMessageCapture.h"
#include "kyTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using kyGeometryTestSupport::array;

/// A plain traversal that fires the nodes' events (no drawing).
class InterpolatorAction : public kyTraverseAction
{
public:
    // The three answers are no, so the traversal claims none of these roles; the table test below
    // shows that an attached interpolator still runs on it.
    bool isTransformTraverser() override { return false; }
    bool isRenderTraverser() override { return false; }
    bool isIntersectorTraverser() override { return false; }
};

// One key frame: its number and one value per vertex.
struct InterpolatorFrame
{
    unsigned int frame;
    std::vector<kyVec3> values;
};

// One row of the blend table. The base takes the row's name, start and count set the
// interpolator's window, and frame, fraction and next go to setFrameData as they stand.
struct InterpolatorBlendCase : kyTestSupport::NamedRow
{
    std::vector<InterpolatorFrame> frames;
    unsigned int start;
    unsigned int count;
    unsigned int frame;
    // Added to frame to give the position: frame 4 with 0.5 stands at 4.5.
    double fraction;
    // The later key frame is looked up from this number and the earlier one from frame. With keys
    // 0 and 10, frame 4 and next 5 find 0 and 10.
    unsigned int next;
    std::vector<kyVec3> expected;
};

// Sizes the array first and then fills it by index; an empty vector gives an empty array.
kyArray<kyVec3> interpolatorArray(const std::vector<kyVec3>& values)
{
    kyArray<kyVec3> result(static_cast<unsigned int>(values.size()));
    for (unsigned int i = 0; i < result.getSize(); ++i)
        result[i] = values[i];
    return result;
}

// With x running from 0 to 10 over ten frames, the blended x equals the position, which makes
// wrong weights easy to spot.
const std::vector<InterpolatorFrame> kInterpolatorZeroTen = {{0, {kyVec3(0, 0, 0)}}, {10, {kyVec3(10, 0, 0)}}};
// Put into the geometry before the traversal. A row that expects it back claims that the event
// wrote nothing.
const std::vector<kyVec3> kInterpolatorHeld = {kyVec3(7, 7, 7), kyVec3(8, 8, 8)};

// Two outcomes are easy to mix up. Outside the window the geometry's array is left alone: frame 20
// is already outside start 0, count 20, and frame 4 is before start 5. Inside the window but
// before the first key, as with frame 3 and a single key at 5, the array is emptied. In the last
// row t = (1 - 0) / 2 = 0.5, so the first vertex becomes (1, 0, 0) and the second is dropped for
// want of a partner.
const InterpolatorBlendCase kInterpolatorBlendCases[] = {
    // t = (4 + 0.5 - 0) / 10 = 0.45.
    {{"BlendsBetweenTheFramesAround"}, kInterpolatorZeroTen, 0, 20, 4, 0.5, 5, {kyVec3(4.5f, 0, 0)}},
    {{"NoLaterFrameCopiesTheEarlier"}, kInterpolatorZeroTen, 0, 20, 10, 0.0, 11, {kyVec3(10, 0, 0)}},
    {{"PastTheLastFrameCopiesIt"}, kInterpolatorZeroTen, 0, 20, 12, 0.0, 13, {kyVec3(10, 0, 0)}},
    // Outside any frame sequence: frame 0 found both ways, copied as it is.
    {{"OutsideASequenceCopiesFrameZero"},
     {{0, {kyVec3(1, 2, 3)}}, {10, {kyVec3(10, 0, 0)}}},
     0,
     1,
     0,
     0.0,
     0,
     {kyVec3(1, 2, 3)}},
    {{"BeforeTheFirstFrameEmpties"}, {{5, {kyVec3(5, 0, 0)}}}, 0, 20, 3, 0.0, 4, {}},
    {{"OutsideTheWindowKeepsTheArray"}, kInterpolatorZeroTen, 0, 20, 20, 0.0, 21, kInterpolatorHeld},
    {{"BeforeAnOffsetWindowKeepsTheArray"}, kInterpolatorZeroTen, 5, 3, 4, 0.5, 5, kInterpolatorHeld},
    // Frames of two and one vertices blend over one.
    {{"TheShorterFrameSetsTheLength"},
     {{0, {kyVec3(0, 0, 0), kyVec3(1, 1, 1)}}, {2, {kyVec3(2, 0, 0)}}},
     0,
     20,
     1,
     0.0,
     2,
     {kyVec3(1, 0, 0)}},
};

// Holds no state; TEST_P needs a class that carries the row type.
class kyCoordinateInterpolatorBlend : public ::testing::TestWithParam<InterpolatorBlendCase>
{
};

// Runs a row the long way, through attach and a traversal from a parent group, so that the event
// delivery is tested along with the blend.
TEST_P(kyCoordinateInterpolatorBlend, WritesTheBlendOfTheFramePosition)
{
    const InterpolatorBlendCase& c = GetParam();
    kyRefPointer<kyCoordinateInterpolator> interpolator(new kyCoordinateInterpolator);
    for (const InterpolatorFrame& frame : c.frames)
        interpolator->setFrameArray(frame.frame, interpolatorArray(frame.values));
    interpolator->setStartFrameOffset(c.start);
    interpolator->setNumberOfFrames(c.count);
    kyRefPointer<kyGroup> root(new kyGroup);
    kyGeometry* geometry = new kyGeometry;
    // Must come before the traversal, or the rows that expect an untouched array would have
    // nothing to compare.
    geometry->setCoordinateArray(interpolatorArray(kInterpolatorHeld));
    root->addNode(geometry);
    // From here on, traversing the geometry also reaches the interpolator.
    interpolator->attach(geometry);
    kyRefPointer<kyContext> context(new kyContext);
    context->setFrameData(c.frame, c.fraction, c.next);
    kyRefPointer<InterpolatorAction> action(new InterpolatorAction);
    action->traverse(root.get(), context.get());
    const kyArray<kyVec3>& got = geometry->getCoordinateArray();
    // Stops the test on a wrong size, since the loop below indexes expected by the size of the
    // array it got.
    ASSERT_EQ(got.getSize(), c.expected.size());
    for (unsigned int i = 0; i < got.getSize(); ++i) {
        // A tolerance is needed because weights such as 0.45 have no exact binary form.
        EXPECT_NEAR(got.get(i).x, c.expected[i].x, 1e-6f);
        EXPECT_NEAR(got.get(i).y, c.expected[i].y, 1e-6f);
        EXPECT_NEAR(got.get(i).z, c.expected[i].z, 1e-6f);
    }
}

// Runs the test once per table row, so a new case needs only a new row.
INSTANTIATE_TEST_SUITE_P(kyCoordinateInterpolator, kyCoordinateInterpolatorBlend,
                         ::testing::ValuesIn(kInterpolatorBlendCases), kyTestSupport::RowName());

/// Fires event 0 of interpolator on geometry at frame, fraction, next.
template <class Interpolator>
void interpolatorFire(Interpolator* interpolator, kyGeometry* geometry, unsigned int frame, double fraction,
                      unsigned int next)
{
    // Calls the interpolator directly, so the geometry needs neither a parent nor an attach.
    kyRefPointer<kyContext> context(new kyContext);
    context->setFrameData(frame, fraction, next);
    interpolator->onAction(KY_NODE_ACTION_PRE_TRAVERSE, context.get(), geometry, nullptr, nullptr);
}

// Frames of ten and eight colours blend over the shorter length. At frame 1 between keys 0 and 4,
// t = 1 / 4 = 0.25.
TEST(kyColorInterpolator, TenColoursBlendedWithEightGiveEight)
{
    kyRefPointer<kyColorInterpolator> interpolator(new kyColorInterpolator("colours"));
    // The window has to reach frame 1, or the event would leave the colours alone.
    interpolator->setNumberOfFrames(10);
    interpolator->setFrameArray(0, kyArray<kyVec4>(10));
    kyArray<kyVec4> later(8);
    for (unsigned int i = 0; i < 8; ++i)
        later[i] = kyVec4(1, 0.5f, 0.25f, 1);
    interpolator->setFrameArray(4, later);
    kyRefPointer<kyGeometry> geometry(new kyGeometry);
    interpolatorFire(interpolator.get(), geometry.get(), 1, 0.0, 2);
    const kyArray<kyVec4>& colours = geometry->getColorArray();
    ASSERT_EQ(colours.getSize(), 8u);
    // The earlier colours add nothing, so each part is a quarter of the later one: 1, 0.5, 0.25, 1
    // become 0.25, 0.125, 0.0625, 0.25. These are exact in binary, so plain equality works.
    EXPECT_EQ(colours.get(7), kyVec4(0.25f, 0.125f, 0.0625f, 0.25f));
    EXPECT_EQ(interpolator->getType(), kyColorInterpolator::getClassType());
    EXPECT_STREQ(kyColorInterpolator::getClassType()->getName(), "kyColorInterpolator");
}

// The only key is 0 and the search for a later one starts at 1, so there is no partner. The
// fraction 0.75 must then have no effect.
TEST(kyNormalInterpolator, WithoutALaterFrameEveryNormalIsCopiedWhole)
{
    kyRefPointer<kyNormalInterpolator> interpolator(new kyNormalInterpolator);
    const kyArray<kyVec3> normals = array<kyVec3>({kyVec3(0.1f, 0.2f, 0.3f), kyVec3(-1, 0, 0), kyVec3(0, 0, 1)});
    interpolator->setFrameArray(0, normals);
    kyRefPointer<kyGeometry> geometry(new kyGeometry);
    interpolatorFire(interpolator.get(), geometry.get(), 0, 0.75, 1);
    ASSERT_EQ(geometry->getNormalArray().getSize(), 3u);
    // Equality without a tolerance: a copied 0.1f keeps its bits, while a blend might round it.
    for (unsigned int i = 0; i < 3; ++i)
        EXPECT_EQ(geometry->getNormalArray().get(i), normals.get(i));
}

TEST(kyTexCoordInterpolator, BlendsTheCoordinatesOfUnitZero)
{
    kyRefPointer<kyTexCoordInterpolator> interpolator(new kyTexCoordInterpolator);
    interpolator->setNumberOfFrames(5);
    interpolator->setFrameArray(0, array<kyVec2>({kyVec2(0, 0)}));
    interpolator->setFrameArray(4, array<kyVec2>({kyVec2(1, 2)}));
    kyRefPointer<kyGeometry> geometry(new kyGeometry);
    interpolatorFire(interpolator.get(), geometry.get(), 1, 0.0, 2);
    ASSERT_EQ(geometry->getTexCoordinateArray(0).getSize(), 1u);
    // t = 1 / 4, so (1, 2) scaled from zero gives (0.25, 0.5).
    EXPECT_EQ(geometry->getTexCoordinateArray(0).get(0), kyVec2(0.25f, 0.5f));
}

// Stores frames out of order and one number twice: the list must end up sorted, with one entry per
// number.
TEST(kyCoordinateInterpolator, FramesAreReplacedAndKeptInOrder)
{
    kyRefPointer<kyCoordinateInterpolator> interpolator(new kyCoordinateInterpolator);
    interpolator->setFrameArray(5, array<kyVec3>({kyVec3(1, 0, 0)}));
    interpolator->setFrameArray(5, array<kyVec3>({kyVec3(2, 0, 0)}));
    ASSERT_EQ(interpolator->getFrames().getFrameCount(), 1u);
    // getFrame takes a position in the list, not a frame number: position 0 holds frame 5 here.
    EXPECT_EQ(interpolator->getFrames().getFrame(0u)->m_values.get(0), kyVec3(2, 0, 0));
    interpolator->setFrameArray(10, array<kyVec3>({kyVec3(10, 0, 0)}));
    interpolator->setFrameArray(0, array<kyVec3>({kyVec3(0, 0, 0)}));
    std::vector<unsigned int> order;
    for (unsigned int i = 0; i < interpolator->getFrames().getFrameCount(); ++i)
        order.push_back(interpolator->getFrames().getFrame(i)->m_frame);
    EXPECT_EQ(order, (std::vector<unsigned int>{0, 5, 10}));

    // getFrameArray takes the frame at or before the number asked.
    kyArray<kyVec3> values;
    // With keys 0, 5 and 10, asking for 7 gives the array of frame 5; nothing is blended.
    ASSERT_TRUE(interpolator->getFrameArray(7, values));
    EXPECT_EQ(values.get(0), kyVec3(2, 0, 0));
    kyRefPointer<kyCoordinateInterpolator> late(new kyCoordinateInterpolator);
    late->setFrameArray(10, array<kyVec3>({kyVec3(10, 0, 0)}));
    // Filled beforehand to show that a failed lookup leaves the caller's array as it was.
    values = array<kyVec3>({kyVec3(9, 9, 9)});
    EXPECT_FALSE(late->getFrameArray(7, values));
    EXPECT_EQ(values.get(0), kyVec3(9, 9, 9));
}

// The sphere is built from the vertices of all key frames, so it holds whichever frame is showing,
// and it replaces the geometry's own.
TEST(kyCoordinateInterpolator, TheSphereEnclosesEveryFrameAndIsHandedOver)
{
    kyRefPointer<kyCoordinateInterpolator> interpolator(new kyCoordinateInterpolator);
    // Without frames there is nothing to enclose.
    EXPECT_TRUE(interpolator->getBoundary().isResetBoundary());
    interpolator->setFrameArray(0, array<kyVec3>({kyVec3(0, 0, 0), kyVec3(2, 0, 0)}));
    interpolator->setFrameArray(1, array<kyVec3>({kyVec3(0, 4, 0)}));
    // The points span 0 to 2 in x and 0 to 4 in y, so the centre is (1, 2, 0), and each point lies
    // sqrt(1 + 4) away from it.
    EXPECT_EQ(interpolator->getBoundary().getBoundaryCenter(), kyVec3(1, 2, 0));
    EXPECT_FLOAT_EQ(interpolator->getBoundary().getBoundaryRadius(), std::sqrt(5.0f));

    kyRefPointer<kyGroup> parent(new kyGroup);
    kyGeometry* geometry = new kyGeometry;
    // Far from the key frames, so a sphere made from the geometry's own vertex could not pass for
    // the interpolator's.
    geometry->setCoordinateArray(array<kyVec3>({kyVec3(50, 0, 0)}));
    parent->addNode(geometry);
    // Bring the geometry up to date and clear both marks, so that a mark seen after attach was set
    // by attach.
    geometry->updateNode();
    geometry->setDirtyNodeData(false);
    parent->setDirtyNodeData(false);
    interpolator->attach(geometry);
    EXPECT_EQ(geometry->getBoundaryCenter(), kyVec3(1, 2, 0));
    EXPECT_FLOAT_EQ(geometry->getBoundaryRadius(), std::sqrt(5.0f));
    EXPECT_EQ(geometry->getBoundaryFlags(), interpolator->getBoundary().getBoundaryFlags());
    // The geometry is not marked after receiving the ready-made sphere, but its parent is, because
    // the child's extent has changed.
    EXPECT_FALSE(geometry->hasDirtyNodeData());
    EXPECT_TRUE(parent->hasDirtyNodeData());

    // A new frame recomputes the sphere and hands it to the geometry again.
    interpolator->setFrameArray(2, array<kyVec3>({kyVec3(0, -4, 0)}));
    EXPECT_EQ(geometry->getBoundaryCenter(), interpolator->getBoundary().getBoundaryCenter());
    EXPECT_FLOAT_EQ(geometry->getBoundaryRadius(), interpolator->getBoundary().getBoundaryRadius());
}

TEST(kyColorInterpolator, AttachedToAGroupItWarnsAndLeavesItAlone)
{
    // The capture has to be in place before attach, which gives the warning.
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    kyRefPointer<kyColorInterpolator> interpolator(new kyColorInterpolator);
    interpolator->setFrameArray(0, kyArray<kyVec4>(3));
    kyRefPointer<kyGroup> group(new kyGroup);
    interpolator->attach(group.get());
    EXPECT_EQ(capture.linesWith("You can not attach a kyCoordinateInterpolator to a class other than kyGeometry").size(),
              1u);
    kyRefPointer<kyContext> context(new kyContext);
    kyRefPointer<InterpolatorAction> action(new InterpolatorAction);
    action->traverse(group.get(), context.get());
    // The attach is refused in effect only: the group still counts as a provider, and the
    // traversal above has to pass over it quietly.
    EXPECT_EQ(interpolator->getActionProviderInterfaces().getSize(), 1u);
}

TEST(kyCoordinateInterpolator, AResizedArrayIsCheckedAgainBeforeItIsDrawn)
{
    // Three indexed vertices, then a frame of two: the indices would read past.
    kyRefPointer<kyGeometry> geometry(new kyGeometry("shrunk"));
    geometry->setGeoPrimType(KY_PRIM_TRIS);
    geometry->setCoordinateArray(array<kyVec3>({kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0)}));
    geometry->setIndexArray(array<unsigned int>({0u, 1u, 2u}));
    // Asked once while the arrays fit. The event below must not leave this answer standing.
    ASSERT_TRUE(geometry->isDrawable());
    kyRefPointer<kyCoordinateInterpolator> interpolator(new kyCoordinateInterpolator);
    // Two vertices leave index 2 without a target.
    interpolator->setFrameArray(0, array<kyVec3>({kyVec3(0, 0, 0), kyVec3(1, 0, 0)}));
    kyMessageCapture capture(KY_MESSAGE_WARNING);
    interpolatorFire(interpolator.get(), geometry.get(), 0, 0.0, 0);
    EXPECT_EQ(geometry->getCoordinateArray().getSize(), 2u);
    EXPECT_FALSE(geometry->isDrawable());
    EXPECT_EQ(capture.linesWith("Geometry shrunk has arrays that do not fit its primitives, not drawn").size(), 1u);
    // Emptied before the first frame: nothing to draw either.
    interpolator->setStartFrameOffset(0);
    interpolator->setNumberOfFrames(100);
    kyRefPointer<kyCoordinateInterpolator> later(new kyCoordinateInterpolator);
    later->setNumberOfFrames(100);
    // At frame 60 this key is copied whole, and three vertices fit the indices again. Frame 3 is
    // inside the window but before key 50, so the array is emptied.
    later->setFrameArray(50, array<kyVec3>({kyVec3(0, 0, 0), kyVec3(1, 0, 0), kyVec3(0, 1, 0)}));
    interpolatorFire(later.get(), geometry.get(), 60, 0.0, 61);
    EXPECT_TRUE(geometry->isDrawable());
    interpolatorFire(later.get(), geometry.get(), 3, 0.0, 4);
    EXPECT_EQ(geometry->getCoordinateArray().getSize(), 0u);
    EXPECT_FALSE(geometry->isDrawable());
}

/// The frame numbers at or before / after a by a plain search; -1 none.
int interpolatorPlainBefore(const std::vector<unsigned int>& frames, unsigned int a)
{
    // The result is a position in frames, not a frame number. With {3, 8}, 7 gives 0 and 2 gives
    // -1.
    int found = -1;
    // Runs to the end so that the last match wins, which is the nearest frame because the list
    // ascends.
    for (unsigned int i = 0; i < frames.size(); ++i)
        if (frames[i] <= a)
            found = static_cast<int>(i);
    return found;
}

// The first frame not below a is the nearest, again because the list ascends: with {3, 8}, 4 gives
// 1 and 9 gives -1.
int interpolatorPlainAfter(const std::vector<unsigned int>& frames, unsigned int a)
{
    for (unsigned int i = 0; i < frames.size(); ++i)
        if (frames[i] >= a)
            return static_cast<int>(i);
    return -1;
}

// Compares the frame list's lookups with the two plain searches above over one long run of
// questions on the same list, so whatever a lookup remembers is carried into the next.
TEST(kyCoordinateInterpolator, CachedLookupsFindWhatAPlainSearchFinds)
{
    // A fixed seed repeats the same frames and jumps on each run.
    std::mt19937 random(62);
    kyRefPointer<kyCoordinateInterpolator> interpolator(new kyCoordinateInterpolator);
    std::vector<unsigned int> frames;
    // Gaps run from 1 to 9. Starting at 3 and ending below 400 leaves numbers on both sides that
    // have no frame before or after them.
    for (unsigned int f = 3; f < 400; f += 1 + random() % 9) {
        frames.push_back(f);
        interpolator->setFrameArray(f, array<kyVec3>({kyVec3(static_cast<float>(f), 0, 0)}));
    }
    const kyVertexFrames<kyFrameCoordinate>& list = interpolator->getFrames();
    std::vector<unsigned int> sequence;
    for (unsigned int a = 0; a < 420; ++a)
        sequence.push_back(a); // forwards
    // Compares before it decrements, so the unsigned counter visits 419 down to 0 and the loop
    // then ends.
    for (unsigned int a = 420; a-- > 0;)
        sequence.push_back(a); // backwards
    for (unsigned int i = 0; i < 500; ++i)
        sequence.push_back(random() % 430); // jumps
    for (unsigned int a : sequence) {
        ASSERT_EQ(list.findAtOrBefore(a), interpolatorPlainBefore(frames, a)) << "at or before " << a;
        ASSERT_EQ(list.findAtOrAfter(a), interpolatorPlainAfter(frames, a)) << "at or after " << a;
    }
}

// A copy takes name, window and frames but not the attachment or the sphere; an assignment leaves
// the target's name and sphere as they were.
TEST(kyCoordinateInterpolator, CopiesAndAssignment)
{
    kyRefPointer<kyCoordinateInterpolator> source(new kyCoordinateInterpolator("source"));
    source->setStartFrameOffset(2);
    source->setNumberOfFrames(7);
    source->setFrameArray(3, array<kyVec3>({kyVec3(3, 0, 0)}));
    source->setFrameArray(6, array<kyVec3>({kyVec3(6, 0, 0)}));
    kyRefPointer<kyGeometry> geometry(new kyGeometry);
    // Gives the source a provider, so that the copy's count of 0 means something.
    source->attach(geometry.get());

    kyRefPointer<kyCoordinateInterpolator> copy(new kyCoordinateInterpolator(*source));
    EXPECT_STREQ(copy->getName(), "source");
    EXPECT_EQ(copy->getStartFrameOffset(), 2u);
    EXPECT_EQ(copy->getNumberOfFrames(), 7u);
    EXPECT_EQ(copy->getActionProviderInterfaces().getSize(), 0u);
    // The copy holds two frames, yet its sphere starts out reset.
    EXPECT_TRUE(copy->getBoundary().isResetBoundary());
    ASSERT_EQ(copy->getFrames().getFrameCount(), 2u);
    // Deep copies under the default copy mode: the frames are the copy's own.
    EXPECT_NE(copy->getFrames().getFrame(0u), source->getFrames().getFrame(0u));
    copy->setFrameArray(3, array<kyVec3>({kyVec3(30, 0, 0)}));
    EXPECT_EQ(source->getFrames().getFrame(0u)->m_values.get(0), kyVec3(3, 0, 0));

    kyRefPointer<kyCoordinateInterpolator> assigned(new kyCoordinateInterpolator("kept"));
    assigned->setFrameArray(1, array<kyVec3>({kyVec3(1, 1, 1)}));
    // Taken before the assignment, from a frame whose centre differs from the source's.
    const kyVec3 keptCenter = assigned->getBoundary().getBoundaryCenter();
    *assigned = *source;
    EXPECT_STREQ(assigned->getName(), "kept");
    EXPECT_EQ(assigned->getStartFrameOffset(), 2u);
    EXPECT_EQ(assigned->getBoundary().getBoundaryCenter(), keptCenter);
    kyArray<kyVec3> values;
    ASSERT_TRUE(assigned->getFrameArray(5, values));
    EXPECT_EQ(values.get(0), kyVec3(3, 0, 0));
    // The old frame 1 would have answered for 2, so this shows that the assignment replaced the
    // frames and did not merge them.
    EXPECT_FALSE(assigned->getFrameArray(2, values));
}

} // namespace
