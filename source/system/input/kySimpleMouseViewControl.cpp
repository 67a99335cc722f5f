/*
 * Turns held keys and the pointer's offset into camera motion. The input callbacks record what is
 * held, where the pointer is and how fast to go in atomic values; onKeyEvaluation reads them and
 * applies one step to the camera. onKey, onKeyFocus and onTick all lead to it, from the window's
 * thread or the ticker's, and the camera's lock makes those evaluations take turns. The lock also
 * guards the time of the last evaluation and the smoothed frame time, from which the length of a
 * step follows.
 */
#include "kySimpleMouseViewControl.h"

#include "kyCamera.h"
#include "kyTime.h"

#include <cmath>

namespace {

constexpr unsigned int kViewControlMovementCount = 14;

/// The order in which a key's movement is looked for: turn left before turn
/// right, roll left before roll right.
constexpr kyViewControlMovements kViewControlSearchOrder[kViewControlMovementCount] = {
    KY_MOVE_FORWARD, KY_MOVE_BACKWARD, KY_MOVE_LEFT,  KY_MOVE_RIGHT,  KY_MOVE_UP,   KY_MOVE_DOWN,  KY_TURN_LEFT,
    KY_TURN_RIGHT,   KY_PITCH_UP,      KY_PITCH_DOWN, KY_ROLL_LEFT,   KY_ROLL_RIGHT, KY_SPEED_UP,  KY_MOUSE_LOOK};

// Indexed by the movement's value, not by the search order: slot 6, turn right, holds the right
// arrow and slot 7 the left arrow.
constexpr kyKeyValue kViewControlDefaultKeys[kViewControlMovementCount] = {
    kyKeyValue(97),  kyKeyValue(122), kyKeyValue(113), kyKeyValue(119), kyKeyValue(115),
    kyKeyValue(120), KY_KEY_RIGHT,    KY_KEY_LEFT,     KY_KEY_DOWN,     KY_KEY_UP,
    kyKeyValue(114), kyKeyValue(101), KY_KEY_RIGHT_MOUSE, KY_KEY_LEFT_MOUSE};

/// Degrees to radians in single precision.
constexpr float kViewControlDegree = 0.017453292f;

// The movement's bit in m_held: KY_MOVE_UP, value 4, gives 16.
constexpr unsigned int viewControlBit(kyViewControlMovements movement)
{
    return 1u << static_cast<unsigned int>(movement);
}

/// v cos a + w sin a (sign +1) or v cos a - w sin a (sign -1), each
/// component rounded to single precision.
kyVec3_<float> viewControlTurn(const kyVec3_<float>& v, const kyVec3_<float>& w, float a, float sign)
{
    // When v and w are perpendicular unit vectors the result is a unit vector too; a quarter turn
    // with sign +1 gives w itself.
    const float c = std::cos(a);
    const float s = std::sin(a) * sign;
    return kyVec3_<float>(v.x * c + w.x * s, v.y * c + w.y * s, v.z * c + w.z * s);
}

} // namespace

kySimpleMouseViewControl::kySimpleMouseViewControl(kyCamera* camera)
    : kyInputInterface(), kyThreadTicker(3, KY_THREAD_PRIORITY_NORMAL), m_camera(camera),
      m_keyMap(kViewControlMovementCount), m_speed(10.0), m_rotationSpeed(10.0f), m_mouseLookFactor(0.005f),
      m_headUp(true), m_proportional(true), m_invertedMouse(true), m_mousePosition(kyXY<int>{0, 0}),
      m_dragStart(kyXY<int>{0, 0}), m_held(0), m_lastEvaluation(kyTime::systemSeconds()), m_smoothedFrameTime(0.3f)
{
    for (unsigned int i = 0; i < kViewControlMovementCount; ++i)
        m_keyMap[i] = kViewControlDefaultKeys[i];
}

kySimpleMouseViewControl::~kySimpleMouseViewControl()
{
    // No tick may start, or still run, while the members go.
    deleteThreadTicker();
    m_keyMap.setSize(0);
    m_camera = nullptr;
    // The input interface's destructor detaches from the providers.
}

kyKeyValue kySimpleMouseViewControl::mapKey(kyViewControlMovements movement, kyKeyValue key)
{
    kyKeyValue& slot = m_keyMap[static_cast<unsigned int>(movement)];
    const kyKeyValue previous = slot;
    slot = key;
    return previous;
}

void kySimpleMouseViewControl::setSpeed(double speed)
{
    m_speed.store(speed);
}

void kySimpleMouseViewControl::setRotationSpeed(float degreesPerSecond)
{
    m_rotationSpeed.store(degreesPerSecond);
}

void kySimpleMouseViewControl::setHeadUp(const bool& on)
{
    storeFlag(m_headUp, on);
}

void kySimpleMouseViewControl::setInvertedMouse(const bool& on)
{
    storeFlag(m_invertedMouse, on);
}

void kySimpleMouseViewControl::storeFlag(bool& flag, bool on)
{
    // The evaluation reads the flags under the camera's lock.
    kyCamera* camera = m_camera.get();
    // Without a camera no evaluation gets as far as reading the flags, so the store then needs no
    // lock.
    if (camera)
        camera->waitLock();
    flag = on;
    if (camera)
        camera->unLock();
}

void kySimpleMouseViewControl::setProportional(const bool& on)
{
    m_proportional = on;
}

void kySimpleMouseViewControl::scaleSpeed(double factor)
{
    double speed = m_speed.load();
    // A failed exchange reloads speed with the current value, so the factor is applied to what the
    // other thread stored and neither change is lost.
    while (!m_speed.compare_exchange_weak(speed, speed * factor)) {
    }
}

bool kySimpleMouseViewControl::onKey(kyKeyValue key, kyKeyState state, const kyXY<int>& position,
                                     const kyXY<int>& /*centred*/, kyTypeInterface* /*source*/)
{
    m_mousePosition.store(position);
    for (const kyViewControlMovements movement : kViewControlSearchOrder) {
        // A key mapped to no movement leaves m_held alone, but its press or release still
        // evaluates below.
        if (m_keyMap.get(static_cast<unsigned int>(movement)) != key)
            continue;
        // Setting the bit again on a repeat is harmless, and brings a movement back if a focus
        // loss cleared it while the key stayed down.
        if (state == KY_KEY_PRESSED || state == KY_KEY_REPEATED)
            m_held.fetch_or(viewControlBit(movement));
        else if (state == KY_KEY_RELEASED)
            m_held.fetch_and(~viewControlBit(movement));
        // The offset for mouse look is measured from here until the next press.
        if (movement == KY_MOUSE_LOOK && state == KY_KEY_PRESSED)
            m_dragStart.store(position);
        break;
    }
    if (state != KY_KEY_REPEATED)
        onKeyEvaluation();
    return false;
}

void kySimpleMouseViewControl::onMouseMove(const kyXY<int>& position, const kyXY<int>& /*centred*/,
                                           kyTypeInterface* /*source*/)
{
    m_mousePosition.store(position);
}

void kySimpleMouseViewControl::onMouseWheel(const int& delta, const kyXY<int>& position,
                                            const kyXY<int>& /*centred*/, kyTypeInterface* /*source*/)
{
    m_mousePosition.store(position);
    // Only the sign of delta counts: 3 notches forward take a speed of 10 to 20, not to 80.
    scaleSpeed(delta > 0 ? 2.0 : 0.5);
}

void kySimpleMouseViewControl::onKeyFocus(bool focus, kyTypeInterface* /*source*/)
{
    // A release that happens while another window has the focus may not arrive here, so the bits
    // are cleared now rather than left held.
    if (!focus)
        m_held.fetch_and(viewControlBit(KY_SPEED_UP));
    onKeyEvaluation();
}

void kySimpleMouseViewControl::onTick()
{
    onKeyEvaluation();
}

double kySimpleMouseViewControl::now() const
{
    return kyTime::systemSeconds();
}

void kySimpleMouseViewControl::onKeyEvaluation()
{
    kyCamera* camera = m_camera.get();
    if (!camera)
        return;
    // Taken before the clock is read, so time is not older than an m_lastEvaluation just stored by
    // the other thread.
    kyBodyGuard guard(*camera);

    const double time = now();
    float dt = static_cast<float>(time - m_lastEvaluation);
    // A pause of 5 seconds counts as 0.3, which bounds the jump after a stall.
    if (dt > 0.3f)
        dt = 0.3f;
    // A tenth of the new time joins nine tenths of the old: after 0.1, a dt of 0.02 gives 0.002 +
    // 0.09 = 0.092 seconds.
    m_smoothedFrameTime = dt * 0.1f + m_smoothedFrameTime * 0.9f;
    // Too soon after the last one: the time stays counted for the next.
    if (m_smoothedFrameTime < 0.01f)
        return;
    m_lastEvaluation = time;

    const float t = m_smoothedFrameTime;
    const unsigned int held = m_held.load();
    const auto holds = [held](kyViewControlMovements movement) { return (held & viewControlBit(movement)) != 0; };
    kyVec3_<double> position = camera->getPosition();
    kyVec3_<float> d = camera->getDirection();
    kyVec3_<float> u = camera->getNormal();
    // Computed once from the vectors as read; the turns below change d and u but keep using this
    // same side vector.
    const kyVec3_<float> s = u.cross(d);

    // Applied before step is computed, so the raised speed already counts in this evaluation.
    if (holds(KY_SPEED_UP))
        scaleSpeed(1.01);
    // At speed 10 and a frame time of 0.1 seconds the step is 1 unit.
    const double step = m_speed.load() * t;
    const auto move = [&position, step](const kyVec3_<float>& along, double sign) {
        position.x += along.x * step * sign;
        position.y += along.y * step * sign;
        position.z += along.z * step * sign;
    };
    if (holds(KY_MOVE_FORWARD))
        move(d, 1);
    if (holds(KY_MOVE_BACKWARD))
        move(d, -1);
    if (holds(KY_MOVE_LEFT))
        move(s, 1);
    if (holds(KY_MOVE_RIGHT))
        move(s, -1);
    if (holds(KY_MOVE_UP))
        move(u, 1);
    if (holds(KY_MOVE_DOWN))
        move(u, -1);

    const float rotationSpeed = m_rotationSpeed.load();
    // 10 degrees per second over 0.1 seconds is 1 degree, about 0.01745 radians.
    const float a = t * rotationSpeed * kViewControlDegree;
    if (holds(KY_TURN_LEFT))
        d = viewControlTurn(d, s, a, 1);
    if (holds(KY_TURN_RIGHT))
        d = viewControlTurn(d, s, a, -1);
    // Pitching tilts d towards or away from u and leaves u as it was read.
    if (holds(KY_PITCH_UP))
        d = viewControlTurn(d, u, a, 1);
    if (holds(KY_PITCH_DOWN))
        d = viewControlTurn(d, u, a, -1);
    // Rolling turns u towards or away from s and leaves the viewing direction alone.
    if (holds(KY_ROLL_LEFT))
        u = viewControlTurn(u, s, a, 1);
    if (holds(KY_ROLL_RIGHT))
        u = viewControlTurn(u, s, a, -1);

    // The turn follows the pointer's distance from the press point, not its latest movement, so a
    // pointer held off that point keeps turning the camera. With a frame time of 0.1 and rotation
    // speed 10, an offset of 100 pixels turns 100 x 0.005 x 1 degree = 0.5 degree per evaluation.
    if (holds(KY_MOUSE_LOOK)) {
        const kyXY<int> mouse = m_mousePosition.load();
        const kyXY<int> start = m_dragStart.load();
        const float k = t * rotationSpeed * kViewControlDegree * m_mouseLookFactor;
        // A pointer to the right of the press point gives a positive angle, and sign -1 turns d
        // away from s, to the right.
        const float a1 = static_cast<float>(mouse.x - start.x) * k;
        d = viewControlTurn(d, s, a1, -1);
        // Window y grows downwards, so with the inverted mouse a pointer below the press point
        // tilts the view up.
        const float a2 = static_cast<float>(m_invertedMouse ? mouse.y - start.y : start.y - mouse.y) * k;
        d = viewControlTurn(d, u, a2, 1);
    }

    camera->setPosition(position);
    // lookAt is given a point, so the direction is turned into one far ahead of the position just
    // set; using the old position would skew the view.
    const kyVec3_<double> target(position.x + static_cast<float>(d.x * 10000.0f),
                                 position.y + static_cast<float>(d.y * 10000.0f),
                                 position.z + static_cast<float>(d.z * 10000.0f));
    camera->lookAt(target, 0.0, m_headUp ? kyVec3_<float>(0.0f, 1.0f, 0.0f) : u);
}
