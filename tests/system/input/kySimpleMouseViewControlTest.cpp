#include "kyInputProvider.h"
#include "kyPerspCamera.h"
#include "kySimpleMouseViewControl.h"
#include "kyTestSupport.h"
#include "kyTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

/// The control on a clock the test moves. The clock starts at a whole second
/// after the control's construction, so the first interval is never
/// negative, and the tests' steps (binary fractions) give exact intervals.
class DrivenViewControl : public kySimpleMouseViewControl
{
public:
    explicit DrivenViewControl(kyCamera* camera)
        : kySimpleMouseViewControl(camera), clock(std::ceil(kyTime::systemSeconds()) + 1.0)
    {
    }
    ~DrivenViewControl() override { deleteThreadTicker(); }

    double now() const override
    {
        ++clockReads;
        return clock;
    }

    double clock;
    mutable int clockReads = 0;
};

// The formulas of the control, in its precision, as the oracle.

/// The smoothed frame time after an evaluation dt seconds after the last
/// applied one.
float nextSmoothedTime(float smoothed, double dt)
{
    float step = static_cast<float>(dt);
    if (step > 0.3f)
        step = 0.3f;
    return step * 0.1f + smoothed * 0.9f;
}

/// v cos a + sign w sin a, componentwise in single precision.
kyVec3_<float> turnedBy(const kyVec3_<float>& v, const kyVec3_<float>& w, float a, float sign)
{
    const float c = std::cos(a);
    const float s = std::sin(a) * sign;
    return kyVec3_<float>(v.x * c + w.x * s, v.y * c + w.y * s, v.z * c + w.z * s);
}

kyVec3_<float> unitOf(const kyVec3_<float>& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return kyVec3_<float>(v.x / length, v.y / length, v.z / length);
}

constexpr float kTestDegree = 0.017453292f;

void expectNear(const kyVec3_<double>& actual, const kyVec3_<double>& expected, double tolerance, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

void expectNear(const kyVec3_<float>& actual, const kyVec3_<float>& expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, 2e-5) << what;
    EXPECT_NEAR(actual.y, expected.y, 2e-5) << what;
    EXPECT_NEAR(actual.z, expected.z, 2e-5) << what;
}

/// A perspective camera at (1, 2, 3) looking at a point off the axes, and
/// the control on it, primed by one evaluation. Every evaluation the test
/// causes goes through the helpers below, which follow the smoothed frame
/// time and the last applied evaluation with the formulas above.
class ViewControlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        camera = new kyPerspCamera();
        camera->setPosition(1.0, 2.0, 3.0);
        camera->lookAt(4.0, 2.0, -1.0, 0.0, kyVec3_<float>(0.0f, 1.0f, 0.0f));
        control = std::make_unique<DrivenViewControl>(camera.get());
        control->clock += 1.0;
        control->onKeyEvaluation();
        smoothed = nextSmoothedTime(0.3f, 1.0);
        lastApplied = control->clock;
    }
    void TearDown() override { control.reset(); }

    /// Follows one evaluation at the control's clock.
    void evaluated()
    {
        smoothed = nextSmoothedTime(smoothed, control->clock - lastApplied);
        if (smoothed >= 0.01f)
            lastApplied = control->clock;
    }
    /// A key event at the current pointer position.
    void key(int value, kyKeyState state)
    {
        EXPECT_FALSE(control->onKey(kyKeyValue(value), state, pointer, kyXY<int>{0, 0}, nullptr));
        if (state != KY_KEY_REPEATED)
            evaluated();
    }
    void tickAfter(double seconds)
    {
        control->clock += seconds;
        control->onTick();
        evaluated();
    }
    /// The speed, measured by the forward movement of one evaluation half a
    /// second later (after that evaluation's speed-up, if one is held).
    double measuredSpeed()
    {
        const kyVec3_<double> before = camera->getPosition();
        control->clock += 0.5;
        key(97, KY_KEY_PRESSED);
        const float t = smoothed;
        key(97, KY_KEY_RELEASED); // no time passed, and A is up: no step
        const kyVec3_<double> after = camera->getPosition();
        return std::sqrt((after.x - before.x) * (after.x - before.x) + (after.y - before.y) * (after.y - before.y) +
                         (after.z - before.z) * (after.z - before.z)) /
               t;
    }

    kyRefPointer<kyPerspCamera> camera;
    std::unique_ptr<DrivenViewControl> control;
    kyXY<int> pointer{0, 0};
    float smoothed = 0.3f;
    double lastApplied = 0;
};

TEST_F(ViewControlTest, OneSecondOfForwardMovesSpeedUnitsAlongTheDirection)
{
    // Ticks every 1/16 s until the smoothed time has settled there.
    for (int i = 0; i < 200; ++i)
        tickAfter(0.0625);
    const kyVec3_<double> start = camera->getPosition();
    const kyVec3_<float> d = camera->getDirection();
    key(97, KY_KEY_PRESSED);
    double travelled = 10.0 * smoothed;
    for (int i = 0; i < 16; ++i) {
        tickAfter(0.0625);
        travelled += 10.0 * smoothed;
    }
    key(97, KY_KEY_RELEASED);
    tickAfter(0.0625);

    const kyVec3_<double> expected(start.x + d.x * travelled, start.y + d.y * travelled, start.z + d.z * travelled);
    expectNear(camera->getPosition(), expected, 1e-4, "position");
    EXPECT_NEAR(travelled, 10.0, 0.7);
    expectNear(camera->getDirection(), d, "direction");
}

TEST_F(ViewControlTest, UnmappedKeyEvaluatesExceptOnRepeatAndPassesOn)
{
    std::string log;
    class NextInLine : public kyInputInterface
    {
    public:
        explicit NextInLine(std::string& log) : m_log(log) {}
        bool onKey(kyKeyValue key, kyKeyState, const kyXY<int>&, const kyXY<int>&, kyTypeInterface*) override
        {
            m_log += std::to_string(key) + " ";
            return false;
        }

    private:
        std::string& m_log;
    } next(log);
    kyInputProvider provider;
    provider.addInputInterface(control.get());
    provider.addInputInterface(&next);

    const int reads = control->clockReads;
    EXPECT_FALSE(provider.triggerOnKey(kyKeyValue(107), KY_KEY_PRESSED, pointer, pointer, nullptr));
    EXPECT_EQ(control->clockReads, reads + 1);
    EXPECT_FALSE(provider.triggerOnKey(kyKeyValue(107), KY_KEY_REPEATED, pointer, pointer, nullptr));
    EXPECT_EQ(control->clockReads, reads + 1);
    EXPECT_FALSE(provider.triggerOnKey(kyKeyValue(97), KY_KEY_RELEASED, pointer, pointer, nullptr));
    EXPECT_EQ(control->clockReads, reads + 2);
    EXPECT_EQ(log, "107 107 97 ");
}

TEST_F(ViewControlTest, RightButtonRaisesTheSpeedOnePercentPerEvaluationAndKeepsIt)
{
    control->clock += 0.5;
    key(KY_KEY_RIGHT_MOUSE, KY_KEY_PRESSED);
    tickAfter(0.5);
    tickAfter(0.5);
    control->clock += 0.5;
    key(KY_KEY_RIGHT_MOUSE, KY_KEY_RELEASED); // released before the evaluation
    EXPECT_NEAR(measuredSpeed(), 10.0 * 1.01 * 1.01 * 1.01, 1e-5);
    tickAfter(0.5);
    EXPECT_NEAR(measuredSpeed(), 10.0 * 1.01 * 1.01 * 1.01, 1e-5);
}

struct WheelCase : kyTestSupport::NamedRow
{
    std::vector<int> deltas;
    double speed;
};

const WheelCase kWheelCases[] = {
    {"ForwardDoubles", {1}, 20.0},
    {"SeveralNotchesDoubleOnce", {3}, 20.0},
    {"BackwardHalves", {-1}, 5.0},
    {"ZeroHalves", {0}, 5.0},
    {"Sequence", {1, 1, 0, -2}, 10.0},
};

class kySimpleMouseViewControlWheel : public ViewControlTest, public ::testing::WithParamInterface<WheelCase>
{
};

TEST_P(kySimpleMouseViewControlWheel, ScalesTheSpeed)
{
    for (const int delta : GetParam().deltas)
        control->onMouseWheel(delta, pointer, pointer, nullptr);
    EXPECT_NEAR(measuredSpeed(), GetParam().speed, 1e-5);
    control->setSpeed(3.0);
    EXPECT_NEAR(measuredSpeed(), 3.0, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(kySimpleMouseViewControl, kySimpleMouseViewControlWheel, ::testing::ValuesIn(kWheelCases),
                         kyTestSupport::RowName());

TEST_F(ViewControlTest, KeyMappedToBothTurnsTurnsLeft)
{
    EXPECT_EQ(control->mapKey(KY_TURN_RIGHT, KY_KEY_LEFT), KY_KEY_RIGHT);
    const kyVec3_<float> d = camera->getDirection();
    const kyVec3_<float> u = camera->getNormal();
    const kyVec3_<float> s = u.cross(d);
    control->clock += 0.5;
    key(KY_KEY_LEFT, KY_KEY_PRESSED);
    const float a = smoothed * 10.0f * kTestDegree;
    const kyVec3_<float> left = unitOf(turnedBy(d, s, a, 1));
    expectNear(camera->getDirection(), left, "turned left");
    EXPECT_GT(left.dot(s), 0.0f);
    // The right arrow now drives nothing.
    key(KY_KEY_LEFT, KY_KEY_RELEASED);
    const kyVec3_<float> before = camera->getDirection();
    control->clock += 0.5;
    key(KY_KEY_RIGHT, KY_KEY_PRESSED);
    expectNear(camera->getDirection(), before, "right arrow unmapped");
}

TEST_F(ViewControlTest, FocusLossReleasesAllButTheSpeedUp)
{
    control->clock += 0.5;
    key(119, KY_KEY_PRESSED); // W: sideways
    key(KY_KEY_RIGHT_MOUSE, KY_KEY_PRESSED);
    const kyVec3_<double> before = camera->getPosition();
    control->clock += 0.5;
    control->onKeyFocus(false, nullptr);
    evaluated();
    expectNear(camera->getPosition(), before, 1e-12, "no sideways motion after focus loss");
    tickAfter(0.5);
    expectNear(camera->getPosition(), before, 1e-12, "still none");
    // Speed-ups so far: the right button's press, the focus change, the
    // tick, and the measuring press's own; its release evaluates once more.
    EXPECT_NEAR(measuredSpeed(), 10.0 * std::pow(1.01, 4), 1e-5);
    key(KY_KEY_RIGHT_MOUSE, KY_KEY_RELEASED);
    EXPECT_NEAR(measuredSpeed(), 10.0 * std::pow(1.01, 5), 1e-5);
}

TEST_F(ViewControlTest, EvaluationsTooCloseTogetherChangeNothing)
{
    control->clock += 0.5;
    key(97, KY_KEY_PRESSED);
    // Evaluations at the same instant: the smoothed time falls by a tenth
    // each, moving less and less, until it is below 0.01 s.
    int moving = 0;
    for (;;) {
        const kyVec3_<double> before = camera->getPosition();
        control->onKeyEvaluation();
        evaluated();
        const kyVec3_<double> after = camera->getPosition();
        if (after.x == before.x && after.y == before.y && after.z == before.z)
            break;
        ++moving;
        ASSERT_LT(moving, 100);
    }
    EXPECT_LT(smoothed, 0.01f);
    EXPECT_GT(moving, 20);
    // The next evaluation counts from the last applied one.
    const kyVec3_<double> before = camera->getPosition();
    const kyVec3_<float> d = camera->getDirection();
    tickAfter(0.125);
    ASSERT_GE(smoothed, 0.01f);
    const double step = 10.0 * smoothed;
    expectNear(camera->getPosition(),
               kyVec3_<double>(before.x + d.x * step, before.y + d.y * step, before.z + d.z * step), 1e-5,
               "step after the pause");
}

TEST_F(ViewControlTest, HeadUpUndoesTheRollAndWithoutItTheRollStays)
{
    const kyVec3_<float> d = camera->getDirection();
    const kyVec3_<float> u = camera->getNormal();
    const kyVec3_<float> s = u.cross(d);
    control->clock += 0.5;
    key(114, KY_KEY_PRESSED); // R: roll right
    expectNear(camera->getNormal(), kyVec3_<float>(0.0f, 1.0f, 0.0f), "head up");
    key(114, KY_KEY_RELEASED);

    const bool off = false;
    control->setHeadUp(off);
    EXPECT_FALSE(control->getHeadUp());
    control->clock += 0.5;
    key(114, KY_KEY_PRESSED);
    const float a = smoothed * 10.0f * kTestDegree;
    const kyVec3_<float> rolled = unitOf(turnedBy(u, s, a, -1));
    expectNear(camera->getNormal(), rolled, "rolled right");
    EXPECT_LT(rolled.dot(s), 0.0f);
    expectNear(camera->getDirection(), d, "direction kept");
    key(114, KY_KEY_RELEASED);
    tickAfter(0.5);
    expectNear(camera->getNormal(), rolled, "roll stays");
}

struct MouseLookCase : kyTestSupport::NamedRow
{
    bool inverted;
    kyXY<int> to;
};

const MouseLookCase kMouseLookCases[] = {
    {"InvertedBelowPitchesUp", true, {100, 160}},
    {"PlainBelowPitchesDown", false, {100, 160}},
    {"InvertedAbovePitchesDown", true, {100, 40}},
    {"RightTurnsRight", true, {180, 100}},
    {"DiagonalPlain", false, {30, 20}},
};

class kySimpleMouseViewControlMouseLook : public ViewControlTest,
                                          public ::testing::WithParamInterface<MouseLookCase>
{
};

TEST_P(kySimpleMouseViewControlMouseLook, TurnsByTheOffsetFromTheDragStart)
{
    const MouseLookCase& row = GetParam();
    control->setInvertedMouse(row.inverted);
    EXPECT_EQ(control->getInvertedMouse(), row.inverted);
    pointer = kyXY<int>{100, 100};
    control->clock += 0.5;
    key(KY_KEY_LEFT_MOUSE, KY_KEY_PRESSED); // no offset yet: nothing turns
    const kyVec3_<float> d = camera->getDirection();
    const kyVec3_<float> u = camera->getNormal();
    const kyVec3_<float> s = u.cross(d);
    control->onMouseMove(row.to, row.to, nullptr);
    tickAfter(0.5);

    const float k = smoothed * 10.0f * kTestDegree * 0.005f;
    const float a1 = static_cast<float>(row.to.x - 100) * k;
    const float a2 = static_cast<float>(row.inverted ? row.to.y - 100 : 100 - row.to.y) * k;
    const kyVec3_<float> expected = unitOf(turnedBy(turnedBy(d, s, a1, -1), u, a2, 1));
    const kyVec3_<float> turned = camera->getDirection();
    expectNear(turned, expected, "mouse look");
    if (row.to.x == 100) {
        EXPECT_EQ(turned.y > d.y, row.inverted == (row.to.y > 100)) << "pitched up";
    } else if (row.to.y == 100) {
        EXPECT_LT(turned.dot(s), 0.0f) << "turned right";
    }
}

INSTANTIATE_TEST_SUITE_P(kySimpleMouseViewControl, kySimpleMouseViewControlMouseLook,
                         ::testing::ValuesIn(kMouseLookCases), kyTestSupport::RowName());

TEST_F(ViewControlTest, KeyMapSearchOrderAndBounds)
{
    EXPECT_EQ(control->mapKey(KY_SPEED_UP, kyKeyValue(97)), KY_KEY_RIGHT_MOUSE);
    // A still only moves forward at the unchanged speed, and the right button
    // drives nothing.
    EXPECT_NEAR(measuredSpeed(), 10.0, 1e-5);
    control->clock += 0.5;
    key(KY_KEY_RIGHT_MOUSE, KY_KEY_PRESSED);
    tickAfter(0.5);
    key(KY_KEY_RIGHT_MOUSE, KY_KEY_RELEASED);
    EXPECT_NEAR(measuredSpeed(), 10.0, 1e-5);

    EXPECT_EQ(kyTestSupport::fatalText([&] { control->mapKey(kyViewControlMovements(14), kyKeyValue(98)); }),
              "Template-kyArray [] index out of bounds");
    EXPECT_EQ(control->mapKey(KY_MOUSE_LOOK, KY_KEY_LEFT_MOUSE), KY_KEY_LEFT_MOUSE);
}

TEST(kySimpleMouseViewControl, WithoutACameraNothingHappens)
{
    kySimpleMouseViewControl control(nullptr);
    EXPECT_TRUE(control.getHeadUp());
    EXPECT_TRUE(control.getProportional());
    const bool off = false;
    control.setProportional(off);
    control.setHeadUp(off);
    EXPECT_FALSE(control.getProportional());
    EXPECT_FALSE(control.onKey(kyKeyValue(97), KY_KEY_PRESSED, kyXY<int>{0, 0}, kyXY<int>{0, 0}, nullptr));
    control.onKeyFocus(false, nullptr);
    control.onTick();
}

TEST(kySimpleMouseViewControl, TickerAndInputThreadDriveOneCamera)
{
    // Real clock and threads: the pool ticks every 2 ms while another thread
    // presses and releases keys, turns the wheel and moves the pointer, and
    // this thread reads the camera under its lock. Each round ends by
    // destroying the control while it ticks.
    kyRefPointer<kyPerspCamera> camera = new kyPerspCamera();
    for (int round = 0; round < 3; ++round) {
        auto control = std::make_unique<kySimpleMouseViewControl>(camera.get());
        control->setSpeed(1.0);
        control->setRotationSpeed(45.0f);
        control->setTickInterval(0.002);
        kyTestSupport::Signal done;
        std::thread input([&] {
            const int keys[] = {97, 113, KY_KEY_LEFT, KY_KEY_DOWN, 114, KY_KEY_RIGHT_MOUSE, KY_KEY_LEFT_MOUSE};
            for (int i = 0; i < 200; ++i) {
                const kyXY<int> at{i % 50, (i * 7) % 50};
                const int key = keys[i % 7];
                control->onKey(kyKeyValue(key), KY_KEY_PRESSED, at, at, nullptr);
                control->onMouseMove(at, at, nullptr);
                control->onKey(kyKeyValue(key), KY_KEY_REPEATED, at, at, nullptr);
                if (i % 20 == 0)
                    control->onMouseWheel(i % 40 == 0 ? 1 : -1, at, at, nullptr);
                control->onKey(kyKeyValue(key), KY_KEY_RELEASED, at, at, nullptr);
                if (i % 50 == 0)
                    control->onKeyFocus(false, nullptr);
            }
            done.raise();
        });
        while (done.count() == 0) {
            kyBodyGuard guard(*camera);
            const kyVec3_<float> d = camera->getDirection();
            EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0f, 1e-3f);
        }
        input.join();
        control.reset();
    }
    const kyVec3_<double> p = camera->getPosition();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}

} // namespace
