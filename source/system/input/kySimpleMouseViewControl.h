#ifndef KYSIMPLEMOUSEVIEWCONTROL_H
#define KYSIMPLEMOUSEVIEWCONTROL_H

#include "kySystemExport.h"
#include "kyArray.h"
#include "kyInputInterface.h"
#include "kyRefPointer.h"
#include "kyThreadTicker.h"

#include <atomic>

class kyCamera;

/// The movements of kySimpleMouseViewControl, with their default keys. d is
/// the camera's viewing direction, u its up vector, s = u x d the side
/// vector (to the viewer's left).
enum kyViewControlMovements : int
{
    KY_MOVE_FORWARD = 0,  ///< A (97): along d
    KY_MOVE_BACKWARD = 1, ///< Z (122): against d
    KY_MOVE_LEFT = 2,     ///< Q (113): along s
    KY_MOVE_RIGHT = 3,    ///< W (119): against s
    KY_MOVE_UP = 4,       ///< S (115): along u
    KY_MOVE_DOWN = 5,     ///< X (120): against u
    KY_TURN_RIGHT = 6,    ///< right arrow
    KY_TURN_LEFT = 7,     ///< left arrow
    KY_PITCH_UP = 8,      ///< down arrow
    KY_PITCH_DOWN = 9,    ///< up arrow
    KY_ROLL_RIGHT = 10,   ///< R (114)
    KY_ROLL_LEFT = 11,    ///< E (101)
    KY_SPEED_UP = 12,     ///< right mouse button: speed x 1.01 per evaluation
    KY_MOUSE_LOOK = 13    ///< left mouse button: turn by the pointer's offset from where it went down
};

/// Flies a camera from keys and the mouse. Attached to a window as an input
/// interface, its key, button, wheel and focus events set the movements
/// held down; every evaluation (onKeyEvaluation: after each key event but
/// repeats, on focus changes, and on each tick of its ticker) moves and
/// turns the camera by the held movements in proportion to a smoothed frame
/// time, under the camera's own lock.
///
/// The ticker belongs to the shared pool 3; it ticks only once the owner
/// gives it an interval (kyThreadTicker::setTickInterval), for steady motion
/// while keys are held. The wheel doubles the speed forward and halves it
/// otherwise; the speed-up movement raises it 1 % per evaluation. With
/// head-up on (the default) the camera's up vector is (0, 1, 0) after every
/// evaluation, so rolls do not last.
///
/// Threads: the input callbacks run on the window's thread and the ticks on
/// the pool's; the values both touch are atomic, and the camera changes only
/// under its lock. The destructor waits for a running tick to end before it
/// releases anything. A null camera makes every evaluation do nothing.
class KYSYSTEM_EXPORT kySimpleMouseViewControl : public kyInputInterface, public kyThreadTicker
{
public:
    /// Default keys, speed 10 units/s, rotation speed 10 degrees/s,
    /// mouse-look factor 0.005, head-up, proportional and inverted mouse on;
    /// holds a reference to camera.
    explicit kySimpleMouseViewControl(kyCamera* camera);
    ~kySimpleMouseViewControl() override;

    /// Makes key drive movement and answers the key it drove before. A
    /// movement outside 0 to 13 raises kyFatalError "kyArray [] index out of
    /// bounds" and changes nothing. A key mapped to two movements drives the
    /// first in the search order 0, 1, 2, 3, 4, 5, 7, 6, 8, 9, 11, 10, 12, 13.
    kyKeyValue mapKey(kyViewControlMovements movement, kyKeyValue key);
    /// Translation speed, scene units per second.
    void setSpeed(double speed);
    /// Turning speed, degrees per second.
    void setRotationSpeed(float degreesPerSecond);

    const bool& getHeadUp() const { return m_headUp; }
    void setHeadUp(const bool& on);
    const bool& getInvertedMouse() const { return m_invertedMouse; }
    void setInvertedMouse(const bool& on);
    /// Kept for the owner; no motion depends on it.
    const bool& getProportional() const { return m_proportional; }
    void setProportional(const bool& on);

    /// Sets or clears the key's movement and evaluates (not on a repeat);
    /// never consumes the key.
    bool onKey(kyKeyValue key, kyKeyState state, const kyXY<int>& position, const kyXY<int>& centred,
               kyTypeInterface* source) override;
    void onMouseMove(const kyXY<int>& position, const kyXY<int>& centred, kyTypeInterface* source) override;
    void onMouseWheel(const int& delta, const kyXY<int>& position, const kyXY<int>& centred,
                      kyTypeInterface* source) override;
    /// Applies the held movements to the camera (see the class notes).
    void onKeyEvaluation() override;
    /// Losing the focus releases every movement but the speed-up; both
    /// directions then evaluate.
    void onKeyFocus(bool focus, kyTypeInterface* source) override;
    /// The ticker's tick: one evaluation.
    void onTick() override;

protected:
    /// The clock of the evaluations: kyTime::systemSeconds(). Subclasses
    /// (and tests) may drive the control on a clock of their own.
    virtual double now() const;

private:
    /// speed := speed x factor, safe against the other thread's change.
    void scaleSpeed(double factor);
    /// Stores a flag the evaluation reads, under the camera's lock.
    void storeFlag(bool& flag, bool on);

    kyRefPointer<kyCamera> m_camera;
    kyArray<kyKeyValue> m_keyMap;
    std::atomic<double> m_speed;
    std::atomic<float> m_rotationSpeed;
    float m_mouseLookFactor;
    bool m_headUp;
    bool m_proportional;
    bool m_invertedMouse;
    std::atomic<kyXY<int>> m_mousePosition;
    std::atomic<kyXY<int>> m_dragStart;
    /// One bit per movement held down.
    std::atomic<unsigned int> m_held;
    /// The evaluation's own state, under the camera's lock.
    double m_lastEvaluation;
    float m_smoothedFrameTime;
};

#endif
