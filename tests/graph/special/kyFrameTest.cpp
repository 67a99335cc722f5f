/*
 * Checks a group that turns frame time, or distance moved, into a frame index, a fraction and a
 * next frame, and publishes them in the context for the nodes below it. A probe leaf copies those
 * values out during a traversal, and the tests set the frame time by hand so the results do not
 * depend on the real clock, apart from the few that test how the start time is taken. Further
 * cases cover nodes that consume the published frame, such as frame keys, keyframed transforms and
 * interpolators. The last part tests the stored record, whole and cut short, and cloning.
 */
#include "kyByteTestSupport.h"
#include "kyContext.h"
#include "kyCoordinateInterpolator.h"
#include "kyFrame.h"
#include "kyFrameKey.h"
#include "kyFrameTransform.h"
#include "kyGeometry.h"
#include "kyRefPointer.h"
#include "kyTime.h"
#include "kyTransform.h"

#include "select/kySelectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using kySelectTest::Entered;
using kySelectTest::Walk;

/// The frame values a traversal showed a leaf.
struct FrameSeen
{
    // The starting values match no expected result, so a probe that was never reached shows up as
    // a mismatch.
    unsigned int frame = 0xFFFFFFFFu;
    double fraction = -1.0;
    unsigned int next = 0xFFFFFFFFu;
};

// Records what the context holds at the moment the traversal gets to this node, which is after the
// groups above it have published their values.
class FrameProbe : public kyNode
{
public:
    // Only the address is kept, so the record has to outlive every traversal that reaches the
    // probe.
    explicit FrameProbe(FrameSeen& seen) : m_seen(&seen) {}
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override
    {
        // Other traversals leave the record alone, so the values of the last transform traversal
        // stay readable.
        if (!action->isTransformTraverser())
            return;
        m_seen->frame = context->getFrame();
        m_seen->fraction = context->getFrameFraction();
        m_seen->next = context->getNextFrame();
    }

private:
    FrameSeen* m_seen;
};

// A positive start is taken as given. Zero and negative starts are worked out from the system
// clock, so they would not give repeatable frames.
constexpr double kFrameT0 = 1000.0;

/// A frame group over a probe, traversed at chosen frame times.
class kyFrameGroup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_frame = new kyFrame("frames");
        m_frame->addNode(new FrameProbe(m_seen));
    }

    /// One traversal with frame time kFrameT0 + t.
    FrameSeen at(double t, kyNode* root = nullptr)
    {
        m_context->setFrameTime(kFrameT0 + t);
        m_context->resetTraversalIndex(&m_walk);
        m_walk.traverse(root ? root : m_frame.get(), m_context.get());
        // If the traversal did not reach the probe, this still holds the values of an earlier one.
        return m_seen;
    }

    /// A uniform sequence of n frames of d seconds started at kFrameT0.
    void start(kyFrameType type, unsigned int n, float d, unsigned int repeat = 0)
    {
        m_frame->setFrameType(type);
        m_frame->setNumberOfFrames(n);
        m_frame->setFrameDuration(d);
        // A count of 0 repeats without end.
        m_frame->setRepeatCount(repeat);
        m_frame->startFrameCounter(kFrameT0);
    }

    kyRefPointer<kyContext> m_context{new kyContext};
    kyRefPointer<kyFrame> m_frame;
    FrameSeen m_seen;
    Walk m_walk{true, false};
};

// The indices have to match exactly; the fraction gets a tolerance because durations are stored as
// float.
void expectFrame(const FrameSeen& seen, unsigned int frame, double fraction, unsigned int next)
{
    EXPECT_EQ(seen.frame, frame);
    EXPECT_NEAR(seen.fraction, fraction, 1e-5);
    EXPECT_EQ(seen.next, next);
}

struct UniformCase
{
    const char* name;
    kyFrameType type;
    unsigned int n;
    float d;
    float speed;
    double t;
    unsigned int frame;
    double fraction;
    unsigned int next;
};

// In a loop of 4 frames of 0.5 s, time 1.25 is 2.5 frames in: frame 2, fraction 0.5. A swing of 3
// frames of 1 s runs back after 3 s, so time 4.25 stands at 6 - 4.25 = 1.75: frame 1, fraction
// 0.75. The next frame is the frame plus one, also on the way back and on the last frame, where it
// is not wrapped to 0.
const UniformCase kUniformCases[] = {
    {"LoopQuarterInto", KY_FRAME_TYPE_LOOP, 4, 0.5f, 1.0f, 1.25, 2, 0.5, 3},
    {"LoopWrapsAround", KY_FRAME_TYPE_LOOP, 4, 0.5f, 1.0f, 2.1, 0, 0.2, 1},
    {"SwingBackwardHalf", KY_FRAME_TYPE_SWING, 3, 1.0f, 1.0f, 3.5, 2, 0.5, 3},
    {"SwingBackwardLater", KY_FRAME_TYPE_SWING, 3, 1.0f, 1.0f, 4.25, 1, 0.75, 2},
    {"SwingForwardAgain", KY_FRAME_TYPE_SWING, 3, 1.0f, 1.0f, 6.5, 0, 0.5, 1},
    {"SpeedTwoHalvesThePeriod", KY_FRAME_TYPE_LOOP, 4, 0.5f, 2.0f, 0.625, 2, 0.5, 3},
    {"SpeedZeroFreezes", KY_FRAME_TYPE_LOOP, 4, 0.5f, 0.0f, 7.3, 0, 0.0, 1},
    {"FrameTimeBeforeTheStartHoldsTheFirstFrame", KY_FRAME_TYPE_SWING, 4, 0.5f, 1.0f, -3.3, 0, 0.0, 1},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base next to the one from kyFrameGroup.
class kyFrameUniform : public kyFrameGroup, public ::testing::WithParamInterface<UniformCase>
{
};

TEST_P(kyFrameUniform, PublishesTheFrameOfTheClock)
{
    const UniformCase& c = GetParam();
    start(c.type, c.n, c.d);
    m_frame->setSpeedFactor(c.speed);
    expectFrame(at(c.t), c.frame, c.fraction, c.next);
    // Without a repeat count the group goes on running, even at speed zero or before its start
    // time.
    EXPECT_TRUE(m_frame->getRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, kyFrameUniform, ::testing::ValuesIn(kUniformCases),
                         [](const ::testing::TestParamInfo<UniformCase>& info) { return std::string(info.param.name); });

TEST_F(kyFrameGroup, RepeatCountStopsOnTheLastFrame)
{
    start(KY_FRAME_TYPE_LOOP, 4, 0.5f, 2);
    expectFrame(at(3.9), 3, 0.8, 4);
    const FrameSeen stopped = at(4.0);
    EXPECT_EQ(stopped.frame, 3u);
    EXPECT_DOUBLE_EQ(stopped.fraction, 1.0);
    EXPECT_FALSE(m_frame->getRunning());
    const FrameSeen later = at(9.3);
    EXPECT_EQ(later.frame, 3u);
    EXPECT_DOUBLE_EQ(later.fraction, 1.0);
}

// Each direction counts as one repeat, so two repeats of 3 s end at 6.0, back at the beginning. At
// 5.5 the swing is half a second short of that: frame 0, fraction 0.5.
TEST_F(kyFrameGroup, SwingRepeatCountEndsEachPassWhereItTurns)
{
    start(KY_FRAME_TYPE_SWING, 3, 1.0f, 2);
    expectFrame(at(5.5), 0, 0.5, 1);
    const FrameSeen stopped = at(6.2);
    EXPECT_EQ(stopped.frame, 0u);
    EXPECT_DOUBLE_EQ(stopped.fraction, 0.0);
    EXPECT_FALSE(m_frame->getRunning());
}

// Here the duration of 2 s covers the whole run and not one frame. The index stays on the start
// frame while the fraction goes from 0 to 1, so 1.0 s gives 0.5 and 2.5 s is held at 1.
TEST_F(kyFrameGroup, FractionModeRunsOnceOverOneDuration)
{
    start(KY_FRAME_TYPE_FRACTION, 4, 2.0f);
    m_frame->setStartFrame(1);
    // start() ran the counter before the start frame was set, so it is started again.
    m_frame->startFrameCounter(kFrameT0);
    const FrameSeen half = at(1.0);
    EXPECT_EQ(half.frame, 1u);
    EXPECT_NEAR(half.fraction, 0.5, 1e-6);
    EXPECT_TRUE(m_frame->getRunning());
    EXPECT_DOUBLE_EQ(at(2.5).fraction, 1.0);
    // Running ends only when a traversal finds the duration used up, so this has to come after
    // at(2.5).
    EXPECT_FALSE(m_frame->getRunning());
}

// In this mode the duration of 2 is a length per frame. The path adds up over traversals and wraps
// at the frame count: 5.5 frames in a sequence of 4 are frame 1, fraction 0.5.
TEST_F(kyFrameGroup, DistanceModeFollowsTheMovingTransform)
{
    kyRefPointer<kyTransform> carrier(new kyTransform);
    // The frame group has to be below the transform and the traversal has to start at the
    // transform, or no movement would be seen.
    carrier->addNode(m_frame.get());
    start(KY_FRAME_TYPE_DISTANCE, 4, 2.0f);
    // The first traversal only takes the position.
    carrier->setTranslation(10, 0, 0);
    expectFrame(at(0, carrier.get()), 0, 0.0, 1);
    carrier->setTranslation(13, 4, 0); // 5 units: 2.5 frames
    expectFrame(at(0, carrier.get()), 2, 0.5, 3);
    carrier->setTranslation(13, 4, 6); // 6 more: 3 frames, 5.5 in all
    expectFrame(at(0, carrier.get()), 1, 0.5, 2);
    // The clock does not drive it.
    expectFrame(at(50, carrier.get()), 1, 0.5, 2);
}

// One row for a sequence whose frames last different times, with the expected state after a single
// traversal at time t.
struct PerFrameCase
{
    const char* name;
    kyFrameType type;
    unsigned int start;
    unsigned int repeat;
    double t;
    unsigned int frame;
    double fraction;
    bool running;
};

// Durations 1, 2, 1 at positions s, s + 1, s + 2: a cycle of 4 seconds.
const PerFrameCase kPerFrameCases[] = {
    {"FirstFrame", KY_FRAME_TYPE_LOOP, 0, 0, 0.5, 0, 0.5, true},
    {"LongSecondFrame", KY_FRAME_TYPE_LOOP, 0, 0, 2.0, 1, 0.5, true},
    {"LastFrame", KY_FRAME_TYPE_LOOP, 0, 0, 3.5, 2, 0.5, true},
    {"CycleBoundaryTakesTheStartFrame", KY_FRAME_TYPE_LOOP, 0, 0, 4.0, 0, 0.0, true},
    {"SecondCycle", KY_FRAME_TYPE_LOOP, 0, 0, 6.5, 1, 0.75, true},
    {"RepeatCountUsedUp", KY_FRAME_TYPE_LOOP, 0, 1, 4.5, 2, 1.0, false},
    {"SwingBackward", KY_FRAME_TYPE_SWING, 0, 0, 4.5, 2, 0.5, true},
    {"SwingBackwardLong", KY_FRAME_TYPE_SWING, 0, 0, 6.0, 1, 0.5, true},
    {"SwingBackwardRepeatUsedUp", KY_FRAME_TYPE_SWING, 0, 1, 4.5, 0, 0.0, false},
    {"StartFrameTwoReadsPositionsTwoOn", KY_FRAME_TYPE_LOOP, 2, 0, 2.0, 3, 0.5, true},
};

class kyFramePerFrame : public kyFrameGroup, public ::testing::WithParamInterface<PerFrameCase>
{
};

// Finds the frame by using up the durations one after the other. At 6.5 the first cycle of 4 s is
// over, and of the 2.5 s left frame 0 takes 1, so frame 1 is 1.5 of its 2 s in: fraction 0.75.
// Swinging back, 4.5 stands at 8 - 4.5 = 3.5, half way through frame 2.
TEST_P(kyFramePerFrame, WalksTheDurations)
{
    const PerFrameCase& c = GetParam();
    m_frame->setFrameType(c.type);
    m_frame->setNumberOfFrames(3);
    m_frame->setStartFrame(c.start);
    m_frame->setRepeatCount(c.repeat);
    // Durations are stored by frame index, so with a start frame of 2 they go to positions 2, 3
    // and 4.
    m_frame->setFrameDuration(c.start + 0, 1.0f);
    m_frame->setFrameDuration(c.start + 1, 2.0f);
    m_frame->setFrameDuration(c.start + 2, 1.0f);
    // Setting a duration by position is enough to switch the group from uniform to per-frame
    // durations.
    EXPECT_FALSE(m_frame->getUniformFrames());
    m_frame->startFrameCounter(kFrameT0);
    const FrameSeen seen = at(c.t);
    EXPECT_EQ(seen.frame, c.frame);
    EXPECT_NEAR(seen.fraction, c.fraction, 1e-5);
    EXPECT_EQ(m_frame->getRunning(), c.running);
    EXPECT_FLOAT_EQ(m_frame->getDurationSum(), 4.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, kyFramePerFrame, ::testing::ValuesIn(kPerFrameCases),
                         [](const ::testing::TestParamInfo<PerFrameCase>& info) { return std::string(info.param.name); });

TEST_F(kyFrameGroup, NothingToDivideByHoldsTheStartFrame)
{
    // No frames, a zero duration, zero per-frame durations: the start frame
    // with fraction 0, for every mode that divides.
    for (const kyFrameType type : {KY_FRAME_TYPE_LOOP, KY_FRAME_TYPE_SWING, KY_FRAME_TYPE_DISTANCE}) {
        SCOPED_TRACE(static_cast<unsigned int>(type));
        start(type, 0, 1.0f);
        // A start frame other than 0 tells the fallback to the start frame from a plain zero.
        m_frame->setStartFrame(5);
        expectFrame(at(3.7), 5, 0.0, 6);
        start(type, 3, 0.0f);
        m_frame->setStartFrame(5);
        expectFrame(at(3.7), 5, 0.0, 6);
    }
    start(KY_FRAME_TYPE_LOOP, 3, 1.0f);
    m_frame->setStartFrame(0);
    m_frame->setNumberOfDefinedFrameDurations(3);
    // Has to be switched by hand, since no duration was set by position here.
    m_frame->setUniformFrames(false);
    expectFrame(at(3.7), 0, 0.0, 1);
    // Undefined positions count 0: only position 0 of 3 has a duration.
    m_frame->setFrameDuration(0, 2.0f);
    m_frame->setNumberOfDefinedFrameDurations(1);
    // The cycle is just the 2 s of position 0, so 3.0 is 1 s into its second round: fraction 0.5.
    expectFrame(at(3.0), 0, 0.5, 1);
}

// Negative durations become 0. Setting position 5 grows the array to 6 entries, while reading a
// position past the end returns 0.
TEST_F(kyFrameGroup, DurationSettersClampAndGrow)
{
    m_frame->setFrameDuration(-3.0f);
    EXPECT_EQ(m_frame->getFrameDuration(), 0.0f);
    m_frame->setFrameDuration(5, 0.2f);
    EXPECT_EQ(m_frame->getNumberOfDefinedFrameDurations(), 6u);
    EXPECT_FALSE(m_frame->getUniformFrames());
    EXPECT_FLOAT_EQ(m_frame->getFrameDuration(5), 0.2f);
    m_frame->setFrameDuration(2, -1.0f);
    EXPECT_EQ(m_frame->getFrameDuration(2), 0.0f);
    EXPECT_EQ(m_frame->getFrameDuration(400), 0.0f);
}

// A start of -10 means the latest multiple of 10 on the system clock: a clock at 1237.4 would give
// 1230. Groups started that way at different moments within the same 10 s share a start time.
TEST_F(kyFrameGroup, NegativeStartCountsFromTheClocksLastMultiple)
{
    const double before = kyTime::systemSeconds();
    m_frame->startFrameCounter(-10.0);
    const double after = kyTime::systemSeconds();
    const double start = m_frame->getStartTime();
    EXPECT_EQ(std::fmod(start, 10.0), 0.0);
    // The clock is read before and after the call, so the start must lie no later than the second
    // reading and less than 10 s before the first.
    EXPECT_LE(start, after);
    EXPECT_GT(start, before - 10.0);
    EXPECT_TRUE(m_frame->getRunning());
    m_frame->startFrameCounter(0.0);
    EXPECT_GE(m_frame->getStartTime(), after);
}

// Until the counter is started, the first traversal publishes the indices set by hand and takes
// the start time. The next index of 7 shows that it is not worked out as 2 + 1.
TEST_F(kyFrameGroup, UnstartedGroupTakesTheClockAtItsFirstTraversal)
{
    const double before = kyTime::systemSeconds();
    m_frame->setFrameIndex(2);
    m_frame->setNextFrameIndex(7);
    expectFrame(at(0), 2, 0.0, 7);
    EXPECT_GE(m_frame->getStartTime(), before);
}

// The frame index picks the child directly, start frame included: two frames from start frame 2
// show children 2 and 3, and the other three leaves are not entered.
TEST_F(kyFrameGroup, ChildPerFrameShowsOnlyTheChildOfTheFrame)
{
    Entered journal;
    kyRefPointer<kyFrame> book(new kyFrame);
    kySelectTest::addLeaves(book.get(), 5, journal);
    book->setSelectChildPerFrame(true);
    book->setNumberOfFrames(2);
    book->setStartFrame(2);
    book->setFrameDuration(1.0f);
    book->startFrameCounter(kFrameT0);
    EXPECT_TRUE(book->isChildOrderDependant());
    m_context->setFrameTime(kFrameT0 + 0.5);
    EXPECT_EQ(kySelectTest::enter(book.get(), m_context.get(), m_walk, journal), Entered({"2"}));
    m_context->setFrameTime(kFrameT0 + 1.5);
    EXPECT_EQ(kySelectTest::enter(book.get(), m_context.get(), m_walk, journal), Entered({"3"}));
    // Not a transform traversal: the frame index stands, the choice too.
    Walk plain(false, false);
    EXPECT_EQ(kySelectTest::enter(book.get(), m_context.get(), plain, journal), Entered({"3"}));
}

// The flags reach just up to the highest activated frame, so activating 3 makes four of them. A
// frame without a flag counts as inactive, and looking it up must not grow the array.
TEST_F(kyFrameGroup, FrameKeyShowsItsChildrenInActiveFramesOnly)
{
    Entered journal;
    kyRefPointer<kyFrameKey> key(new kyFrameKey);
    kySelectTest::addLeaves(key.get(), 2, journal);
    key->activateFrame(1);
    key->activateFrame(3);
    const unsigned int flags = key->getNumberOfFrameFlags();
    EXPECT_EQ(flags, 4u);
    for (unsigned int frame = 0; frame < 6; ++frame) {
        // Puts the frame straight into the context, which stands in for an enclosing frame group.
        m_context->setFrameData(frame, 0.0, frame + 1);
        const bool shown = frame == 1 || frame == 3;
        EXPECT_EQ(kySelectTest::enter(key.get(), m_context.get(), m_walk, journal),
                  shown ? Entered({"0", "1"}) : Entered()) << frame;
    }
    // A frame far beyond the flags hides the children without growing them.
    m_context->setFrameData(100, 0.0, 101);
    EXPECT_TRUE(kySelectTest::enter(key.get(), m_context.get(), m_walk, journal).empty());
    m_context->setFrameData(0xFFFFFFF0u, 0.0, 0xFFFFFFF1u);
    EXPECT_TRUE(kySelectTest::enter(key.get(), m_context.get(), m_walk, journal).empty());
    EXPECT_EQ(key->getNumberOfFrameFlags(), flags);
    key->deactivateFrame(3);
    m_context->setFrameData(3, 0.0, 4);
    EXPECT_TRUE(kySelectTest::enter(key.get(), m_context.get(), m_walk, journal).empty());
    // Driven by an enclosing sequence.
    m_frame->removeAllNodes();
    m_frame->addNode(key.get());
    start(KY_FRAME_TYPE_LOOP, 4, 1.0f);
    // Frame 0 is inactive for the key, so children shown below can only come from the frame that
    // the sequence publishes.
    m_context->setFrameData(0, 0.0, 0);
    m_context->setFrameTime(kFrameT0 + 1.5);
    EXPECT_EQ(kySelectTest::enter(m_frame.get(), m_context.get(), m_walk, journal), Entered({"0", "1"}));
    m_context->setFrameTime(kFrameT0 + 2.5);
    EXPECT_TRUE(kySelectTest::enter(m_frame.get(), m_context.get(), m_walk, journal).empty());
}

// The group's values apply only below it. When it is left, those that were in the context before
// come back, here the 7, 0.25 and 8 set by hand.
TEST_F(kyFrameGroup, NestedGroupsRestoreTheOuterValues)
{
    FrameSeen inner, after;
    kyRefPointer<kyFrame> nested(new kyFrame);
    nested->addNode(new FrameProbe(inner));
    nested->setNumberOfFrames(10);
    nested->setFrameDuration(0.1f);
    nested->startFrameCounter(kFrameT0);
    m_frame->addNode(nested.get());
    m_frame->addNode(new FrameProbe(after));
    start(KY_FRAME_TYPE_LOOP, 4, 0.5f);
    m_context->setFrameData(7, 0.25, 8);
    expectFrame(at(1.25), 2, 0.5, 3);
    expectFrame(inner, 2, 0.5, 3); // 12.5 frames of 0.1: frame 2 of 10
    expectFrame(after, 2, 0.5, 3);
    EXPECT_EQ(m_context->getFrame(), 7u);
    EXPECT_DOUBLE_EQ(m_context->getFrameFraction(), 0.25);
    EXPECT_EQ(m_context->getNextFrame(), 8u);
    // A depth of 0 means that each group has taken back what it pushed.
    EXPECT_EQ(m_context->getFrameDataDepth(), 0u);
    // Non-transform traversals publish nothing.
    Walk plain(false, false);
    m_seen = FrameSeen();
    plain.traverse(m_frame.get(), m_context.get());
    EXPECT_EQ(m_context->getFrameDataDepth(), 0u);
}

// Keys at frame 0 with x = 0 and frame 4 with x = 8 make 2 units per frame, so frame plus
// fraction, times 2, is the expected x.
TEST_F(kyFrameGroup, KeyframedTransformBelowFollowsTheFrame)
{
    kyRefPointer<kyFrameTransform> keyed(new kyFrameTransform);
    keyed->setFrameTranslation(0, 0, 0, 0);
    keyed->setFrameTranslation(4, 8, 0, 0);
    kyMatrix4 seen;
    class MatrixProbe : public kyNode
    {
    public:
        explicit MatrixProbe(kyMatrix4& m) : m_m(&m) {}
        void preTraverseAction(kyTraverseAction*, kyContext* context) override { *m_m = context->getModelView(); }
        kyMatrix4* m_m;
    };
    keyed->addNode(new MatrixProbe(seen));
    m_frame->addNode(keyed.get());
    start(KY_FRAME_TYPE_LOOP, 5, 1.0f);
    at(2.5); // frame 2, fraction 0.5: x = 5
    // Row 0, column 3 of the matrix holds the x translation.
    EXPECT_NEAR(seen(0, 3), 5.0f, 1e-4f);
    at(3.25); // frame 3, fraction 0.25: x = 6.5
    EXPECT_NEAR(seen(0, 3), 6.5f, 1e-4f);
}

// The interpolator has no place in the tree. Attached to the geometry, it writes the coordinates
// for the published frame into the geometry's own array during the traversal.
TEST_F(kyFrameGroup, InterpolatorBelowFollowsTheFrame)
{
    kyArray<kyVec3> first(1), last(1);
    first[0] = kyVec3(0, 0, 0);
    last[0] = kyVec3(0, 8, 0);
    kyRefPointer<kyCoordinateInterpolator> interpolator(new kyCoordinateInterpolator);
    interpolator->setNumberOfFrames(5);
    interpolator->setFrameArray(0, first);
    interpolator->setFrameArray(4, last);
    // The frame group takes this geometry over in addNode(), so the bare pointer stays good while
    // it is a child.
    kyGeometry* geometry = new kyGeometry;
    geometry->setCoordinateArray(first);
    m_frame->addNode(geometry);
    interpolator->attach(geometry);
    start(KY_FRAME_TYPE_LOOP, 5, 1.0f);
    at(2.5); // frame 2, fraction 0.5: y = 5
    EXPECT_NEAR(geometry->getCoordinateArray().get(0).y, 5.0f, 1e-5f);
    at(1.25);
    EXPECT_NEAR(geometry->getCoordinateArray().get(0).y, 2.5f, 1e-5f);
}

// --- Record ------------------------------------------------------------------------

kyTestSupport::Bytes frameRecord(kyFrame* frame)
{
    kyTestSupport::ByteStream out;
    frame->write(&out);
    return out.rest();
}

/// A frame group with every stored field away from its default.
kyRefPointer<kyFrame> storedFrame()
{
    kyRefPointer<kyFrame> frame(new kyFrame("stored"));
    frame->setFrameType(KY_FRAME_TYPE_SWING);
    frame->setNumberOfFrames(6);
    frame->setStartFrame(3);
    frame->startFrameCounter(1234.5);
    // Set after the counter was started, so the record carries these indices, which differ from
    // the start frame.
    frame->setFrameIndex(5);
    frame->setNextFrameIndex(6);
    frame->setRepeatCount(9);
    frame->setFrameDuration(1, 0.5f);
    // Setting positions 1 and 3 defines four durations, 0 to 3.
    frame->setFrameDuration(3, 1.5f);
    frame->setSelectChildPerFrame(true);
    frame->setFrameFraction(0.375f);
    frame->setSpeedFactor(2.5f);
    frame->setFrameDuration(0.25f);
    return frame;
}

// Reads back a record in which the fields differ from their defaults, so a field that is skipped
// or swapped shows up.
TEST(kyFrameRecord, RoundTripsEveryStoredField)
{
    kyRefPointer<kyFrame> frame = storedFrame();
    const kyTestSupport::Bytes bytes = frameRecord(frame.get());
    kyTestSupport::ByteStream sized;
    EXPECT_EQ(frame->getDataSize(&sized), bytes.size());
    kyRefPointer<kyFrame> read(new kyFrame);
    kyTestSupport::ByteStream in(bytes);
    read->read(&in);
    // Nothing may be left over, or whatever follows in a stream would be read from the wrong
    // place.
    EXPECT_EQ(in.length(), 0u);
    EXPECT_EQ(read->getFrameType(), KY_FRAME_TYPE_SWING);
    EXPECT_EQ(read->getNumberOfFrames(), 6u);
    EXPECT_EQ(read->getStartFrame(), 3u);
    EXPECT_EQ(read->getFrameIndex(), 5u);
    EXPECT_EQ(read->getNextFrameIndex(), 6u);
    EXPECT_EQ(read->getRepeatCount(), 9u);
    EXPECT_TRUE(read->getRunning());
    EXPECT_FALSE(read->getUniformFrames());
    EXPECT_TRUE(read->getSelectChildPerFrame());
    ASSERT_EQ(read->getNumberOfDefinedFrameDurations(), 4u);
    EXPECT_FLOAT_EQ(read->getFrameDuration(1u), 0.5f);
    EXPECT_FLOAT_EQ(read->getFrameDuration(3u), 1.5f);
    EXPECT_FLOAT_EQ(read->getFrameFraction(), 0.375f);
    EXPECT_FLOAT_EQ(read->getSpeedFactor(), 2.5f);
    // Not stored: the uniform duration; ignored: the start time.
    EXPECT_FLOAT_EQ(read->getFrameDuration(), 1.0f);
    EXPECT_EQ(read->getStartTime(), 0.0);
    // The stored bytes after the group part, little-endian.
    kyTestSupport::ByteStream group;
    static_cast<kyGroup*>(frame.get())->kyGroup::write(&group);
    const size_t base = group.rest().size();
    // 24 bytes come before the duration count, then 1 byte for a count of 4, 16 bytes for the four
    // floats, and 24 bytes after them.
    ASSERT_EQ(bytes.size(), base + 48 + 1 + 16);
    EXPECT_EQ(bytes[base], 5);        // frame index
    EXPECT_EQ(bytes[base + 8], 3);    // start frame
    EXPECT_EQ(bytes[base + 20], 1);   // running
    EXPECT_EQ(bytes[base + 24], 4);   // duration count
    EXPECT_EQ(bytes[bytes.size() - 4], 1); // frame type
}

// The uniform duration is not part of the record, so the reader falls back to 1 s and time 1.5 is
// frame 1, fraction 0.5. With the 0.25 s set before writing it would be 6 frames in, which wraps
// to frame 2.
TEST(kyFrameRecord, UniformDurationRestartsAtOneSecond)
{
    kyRefPointer<kyFrame> frame(new kyFrame);
    frame->setNumberOfFrames(4);
    frame->setFrameDuration(0.25f);
    frame->startFrameCounter(kFrameT0);
    const kyTestSupport::Bytes bytes = frameRecord(frame.get());
    kyRefPointer<kyFrame> read(new kyFrame);
    kyTestSupport::ByteStream in(bytes);
    read->read(&in);
    FrameSeen seen;
    read->addNode(new FrameProbe(seen));
    kyRefPointer<kyContext> context(new kyContext);
    Walk walk(true, false);
    // The clock restarts at the first traversal: frame 0 now, frame 1 a
    // second of frame time later.
    walk.traverse(read.get(), context.get());
    // The start comes from the real clock at the first traversal, so later frame times have to be
    // built on it.
    const double start = read->getStartTime();
    EXPECT_GT(start, 0.0);
    context->setFrameTime(start + 1.5);
    walk.traverse(read.get(), context.get());
    EXPECT_EQ(seen.frame, 1u);
    EXPECT_NEAR(seen.fraction, 0.5, 1e-3);
}

TEST(kyFrameRecord, CutAnywhereKeepsTheFieldsNotReached)
{
    kyRefPointer<kyFrame> frame = storedFrame();
    const kyTestSupport::Bytes bytes = frameRecord(frame.get());
    kyTestSupport::ByteStream group;
    static_cast<kyGroup*>(frame.get())->kyGroup::write(&group);
    const size_t base = group.rest().size();
    // Field ends after the group part; the duration count and array end at 25 and 41.
    for (size_t cut = base; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut - base);
        kyRefPointer<kyFrame> read(new kyFrame);
        // Values other than the defaults, so that a field left alone can be told from one that was
        // reset.
        read->setSpeedFactor(7.0f);
        read->setRepeatCount(77);
        kyTestSupport::ByteStream in(kyTestSupport::Bytes(bytes.begin(), bytes.begin() + cut));
        read->read(&in);
        const size_t got = cut - base;
        EXPECT_EQ(read->getFrameIndex(), got >= 4 ? 5u : 0u);
        EXPECT_EQ(read->getRepeatCount(), got >= 20 ? 9u : 77u);
        EXPECT_EQ(read->getRunning(), got >= 21);
        // The durations are taken as a whole or not at all: at 40 bytes three floats are complete,
        // yet none is defined.
        EXPECT_EQ(read->getNumberOfDefinedFrameDurations(), got >= 41 ? 4u : 0u);
        EXPECT_FLOAT_EQ(read->getSpeedFactor(), got >= 61 ? 2.5f : 7.0f);
        // The type is in the last four bytes and the loop stops one byte short of the full record,
        // so it is never read.
        EXPECT_EQ(read->getFrameType(), KY_FRAME_TYPE_LOOP);
        EXPECT_EQ(read->getStartTime(), 0.0);
    }
}

// A count larger than the remaining data must end the reading there: no durations are defined and
// the fields behind them keep their values.
TEST(kyFrameRecord, DurationCountBeyondTheDataEndsTheRecord)
{
    kyRefPointer<kyFrame> frame(new kyFrame);
    kyTestSupport::Bytes bytes = frameRecord(frame.get());
    kyTestSupport::ByteStream group;
    static_cast<kyGroup*>(frame.get())->kyGroup::write(&group);
    const size_t count = group.rest().size() + 24;
    // A new group defines no durations, so its count is a single zero byte that can be swapped for
    // the five-byte one.
    ASSERT_EQ(bytes[count], 0);
    // 2^32 - 1 durations claimed, 24 bytes there.
    const unsigned char huge[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
    bytes.erase(bytes.begin() + static_cast<long>(count));
    bytes.insert(bytes.begin() + static_cast<long>(count), huge, huge + 5);
    kyRefPointer<kyFrame> read(new kyFrame);
    read->setSpeedFactor(3.0f);
    kyTestSupport::ByteStream in(bytes);
    read->read(&in);
    EXPECT_EQ(read->getNumberOfDefinedFrameDurations(), 0u);
    EXPECT_FLOAT_EQ(read->getSpeedFactor(), 3.0f);
}

// Unlike the record, a clone also keeps the uniform duration and the start time. Named frame
// states come along and are found under the same name.
TEST(kyFrameRecord, CloneCopiesTheSequence)
{
    kyRefPointer<kyFrame> frame = storedFrame();
    kyRefPointer<kyFrameState> state(new kyFrameState);
    state->setNumberOfFrames(3);
    state->setStartFrameOffset(2);
    frame->addFrameState("walk", state.get());
    kyRefPointer<kyFrame> copy(static_cast<kyFrame*>(frame->clone()));
    EXPECT_FLOAT_EQ(copy->getFrameDuration(), 0.25f);
    EXPECT_EQ(copy->getStartTime(), 1234.5);
    EXPECT_EQ(copy->getNumberOfDefinedFrameDurations(), 4u);
    ASSERT_NE(copy->findFrameState("walk"), nullptr);
    EXPECT_EQ(copy->findFrameState("walk")->getStartFrameOffset(), 2u);
}

} // namespace
