/*
 * Feeds the audio library's listener with position, orientation and gain, from the scene graph or
 * straight from the setters. In a render traversal, preTraverseAction sends all three, taking the
 * place and axes from a followed camera or else from the stored fields. The setters store their
 * value and call the library only when asked to apply it. Orientation is kept as angles:
 * getDirectionAngles derives them from vectors, and getAudioOrientation turns them back into the
 * at and up pair the library takes.
 */
#include "kyAudioListener.h"

#include "kyAudioAbstractionLayer.h"
#include "kyAudioEngine.h"
#include "kyCamera.h"
#include "kyContext.h"
#include "kyMatrixFunctions.h"
#include "kyScene.h"
#include "kyTraverseAction.h"

#include <algorithm>
#include <cmath>

KY_DEFINE_TYPE(kyAudioListener, kyNode);

namespace {
// Listener and source parameters of the audio library.
constexpr kyEnum kyListenerPosition = 0x1004;
constexpr kyEnum kyListenerOrientation = 0x100F;
constexpr kyEnum kyListenerGain = 0x100A;

// Degrees per radian (180 / pi): asin(1) = 1.5708 becomes 90.
constexpr float kyListenerDegrees = 57.29577951308232f;

/// The library's orientation pair: at, then up.
void kyListenerPair(const kyVec3_<float>& at, const kyVec3_<float>& up, float atUp[6])
{
    atUp[0] = at.x;
    atUp[1] = at.y;
    atUp[2] = at.z;
    atUp[3] = up.x;
    atUp[4] = up.y;
    atUp[5] = up.z;
}

bool kyListenerLibraryOk()
{
    // The library keeps an error until it is read, so a false answer can also stem from an earlier
    // call.
    return kyAudioAbstractionLayer::imp_kyAudioGetError() == 0;
}
} // namespace

kyAudioListener::kyAudioListener(const kyString& name) : kyNode(name), m_position(0.0f, 0.0f, 0.0f)
{
    setForceRecursiveIncludeBoundary(true);
}

kyAudioListener::kyAudioListener(const kyAudioListener& other)
    : kyNode(other), m_position(other.m_position), m_heading(other.m_heading), m_pitch(other.m_pitch),
      m_roll(other.m_roll), m_gain(other.m_gain)
{
    // Both listeners follow the same camera unless it asks for deep copies; then the new listener
    // gets its own clone.
    if (kyCamera* camera = other.m_camera.get()) {
        if (camera->useDeepCopy())
            m_camera = static_cast<kyCamera*>(camera->clone());
        else
            m_camera = camera;
    }
    setForceRecursiveIncludeBoundary(true);
}

kyReference* kyAudioListener::clone() const
{
    return new kyAudioListener(*this);
}

void kyAudioListener::getAudioOrientation(float heading, float pitch, float roll, float atUp[6])
{
    kyMatrix4_<float> r;
    kyGetRotationMatrix(r, heading, pitch, roll);
    // An unrotated listener looks along +z with +y up, which matches heading 0 in
    // getDirectionAngles.
    const kyVec3_<float> at = r * kyVec3_<float>(0.0f, 0.0f, 1.0f);
    const kyVec3_<float> up = r * kyVec3_<float>(0.0f, 1.0f, 0.0f);
    kyListenerPair(at, up, atUp);
}

bool kyAudioListener::getDirectionAngles(const kyVec3_<float>& direction, float roll, const kyVec3_<float>& up,
                                         float& heading, float& pitch, float& rollOut)
{
    const float length = direction.length();
    // A zero vector has no direction; the outputs stay untouched.
    if (length == 0.0f)
        return false;
    const kyVec3_<float> d = direction * (1.0f / length);
    // Takes the part along d out of up, leaving the two perpendicular: d = (0, 0, 1) and up = (0,
    // 1, 1) give u = (0, 1, 0). An up parallel to d leaves zero, which must not be divided by its
    // length.
    kyVec3_<float> u = up - d * d.dot(up);
    const float upLength = u.length();
    if (upLength != 0.0f)
        u = u * (1.0f / upLength);
    // Rounding may leave |d.y| a hair above 1; asin would answer NaN.
    pitch = std::asin(std::clamp(-d.y, -1.0f, 1.0f)) * kyListenerDegrees;
    if (std::fabs(d.y) != 1.0f) {
        heading = std::atan2(d.x, d.z) * kyListenerDegrees;
        // The tilt of up is added to the given roll: d = (0, 0, 1) with u = (1, 0, 0) gives -90 +
        // roll.
        rollOut = std::atan2(u.z * d.x - u.x * d.z, u.y) * kyListenerDegrees + roll;
    } else {
        // Straight up or down, d.x and d.z hold no heading, so it comes from up: d = (0, -1, 0)
        // with u = (1, 0, 0) gives 90.
        heading = std::atan2(-(u.x * d.y), -(u.z * d.y)) * kyListenerDegrees;
        rollOut = roll;
    }
    return true;
}

void kyAudioListener::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!kyAudioEngine::hasValidEngine() || !action || !action->isRenderTraverser() || !context)
        return;
    typedef kyAudioAbstractionLayer A;
    kyVec3_<float> position;
    float atUp[6];
    // A followed camera takes precedence, and its position and axes are sent without applying the
    // transform stack.
    if (kyCamera* camera = m_camera.get()) {
        const kyVec3_<double>& p = camera->getPosition();
        position = kyVec3_<float>(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
        kyListenerPair(camera->getDirection(), camera->getNormal(), atUp);
    } else {
        getAudioOrientation(m_heading, m_pitch, m_roll, atUp);
        const kyContextTransforms& t = context->getTransforms();
        if (t.m_matrixStack.isEmpty()) {
            position = m_position;
        } else {
            // Two points along the axes carried through the transform give
            // the axes in the transformed frame.
            const kyMatrix4& m = t.m_modelView;
            position = m * m_position;
            // Subtracting the transformed position cancels the translation, so a matrix that only
            // moves the listener leaves its axes unchanged.
            const kyVec3_<float> at = m * (m_position + kyVec3_<float>(atUp[0], atUp[1], atUp[2])) - position;
            const kyVec3_<float> up = m * (m_position + kyVec3_<float>(atUp[3], atUp[4], atUp[5])) - position;
            kyListenerPair(at, up, atUp);
        }
    }
    A::imp_kyAudioListener3f(kyListenerPosition, position.x, position.y, position.z);
    A::imp_kyAudioListenerfv(kyListenerOrientation, atUp);
    A::imp_kyAudioListenerf(kyListenerGain, m_gain);
}

void kyAudioListener::followCamera(kyCamera* camera, unsigned char attach)
{
    if (attach) {
        if (camera) {
            kyScene* scene = camera->getScene();
            // The check keeps a repeated call from adding the listener to the same scene twice.
            if (scene && !scene->hasSiblingNode(this))
                scene->addNode(this);
        } else {
            removeFromParents();
        }
    }
    if (m_camera.get() != camera)
        m_camera = camera;
}

bool kyAudioListener::setPosition(const kyVec3_<float>& position, unsigned char apply)
{
    // Stored before any check, so even when false is answered the next traversal without a camera
    // uses the new position.
    m_position = position;
    if (!apply)
        return true;
    if (!kyAudioEngine::hasValidEngine())
        return false;
    kyAudioAbstractionLayer::imp_kyAudioListener3f(kyListenerPosition, position.x, position.y, position.z);
    return kyListenerLibraryOk();
}

bool kyAudioListener::sendOrientation()
{
    if (!kyAudioEngine::hasValidEngine())
        return false;
    float atUp[6];
    getAudioOrientation(m_heading, m_pitch, m_roll, atUp);
    kyAudioAbstractionLayer::imp_kyAudioListenerfv(kyListenerOrientation, atUp);
    return kyListenerLibraryOk();
}

bool kyAudioListener::setOrientation(float heading, float pitch, float roll, unsigned char apply)
{
    m_heading = heading;
    m_pitch = pitch;
    m_roll = roll;
    return apply ? sendOrientation() : true;
}

bool kyAudioListener::setDirection(const kyVec3_<float>& direction, float roll, const kyVec3_<float>& up,
                                   unsigned char apply)
{
    // The angles go straight into the fields; a zero direction leaves the old ones and sends
    // nothing.
    if (!getDirectionAngles(direction, roll, up, m_heading, m_pitch, m_roll))
        return false;
    return apply ? sendOrientation() : true;
}

bool kyAudioListener::setGain(float gain, unsigned char apply)
{
    // Kept even when no engine is valid; preTraverseAction sends it later, with or without a
    // camera.
    m_gain = gain;
    if (!apply)
        return true;
    if (!kyAudioEngine::hasValidEngine())
        return false;
    kyAudioAbstractionLayer::imp_kyAudioListenerf(kyListenerGain, gain);
    return kyListenerLibraryOk();
}
