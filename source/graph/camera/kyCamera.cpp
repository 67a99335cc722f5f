/*
 * Keeps a viewpoint as a double position plus heading, pitch and roll in degrees, together with
 * the matrix from scene to eye space and its inverse. Changing the position, the angles or the ROI
 * mode rebuilds both matrices through calculateTransform, while setTransform goes the other way
 * and derives angles and position from a given matrix. In ROI mode the matrices leave out the
 * translation, and the position travels separately. render fills the context with the projection,
 * the scene transform and their inverses, then hands it to the scene. The static node tests work
 * from the context's model-view matrix, not from the camera's own.
 */
#include "kyCamera.h"

#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyCuller.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyMath.h"
#include "kyMatrixFunctions.h"
#include "kyMessage.h"
#include "kyNode.h"
#include "kyPerformanceSection.h"
#include "kyScene.h"
#include "kyTraverseAction.h"
#include "implementation/kyRenderConstants.h"

#include <cmath>
#include <numbers>

KY_DEFINE_TYPE(kyCamera, kyObject);

namespace {
// asin and atan2 return radians, while m_hpr holds degrees.
constexpr double kyCameraDegrees = 180.0 / std::numbers::pi;

/// The unit vector of v; a zero vector stays zero.
kyVec3_<float> kyCameraUnit(const kyVec3_<float>& v)
{
    const float length = kySqrt(v.length2());
    return length != 0.0f ? v / length : kyVec3_<float>();
}
} // namespace

kyCamera::kyCamera(const kyString& name)
    : kyObject(), kyNameInterface(name), kyMutex(), m_nearClipPlane(1.0f), m_farClipPlane(500.0f),
      m_position(0.0, 0.0, 1.0), m_hpr(), m_transform(), m_inverseTransform(), m_scene(), m_flags(0)
{
    // The position starts at (0, 0, 1), so the matrices have to be computed before first use. The
    // flags are already 0, so the translation is included.
    calculateTransform();
}

// Copies the matrices as they are, so one given to setTransform survives. The copy gets a mutex of
// its own but refers to the same scene.
kyCamera::kyCamera(const kyCamera& other)
    : kyObject(other), kyNameInterface(other), kyMutex(), m_nearClipPlane(other.m_nearClipPlane),
      m_farClipPlane(other.m_farClipPlane), m_position(other.m_position), m_hpr(other.m_hpr),
      m_transform(other.m_transform), m_inverseTransform(other.m_inverseTransform), m_scene(other.m_scene),
      m_flags(other.m_flags)
{
}

kyCamera::~kyCamera() = default;

kyCamera::EyeSphere kyCamera::eyeSphere(kyContext* context, kyNode* node)
{
    EyeSphere sphere;
    // The point M·(c, 1), as kyMatrix4's product computes it (divided by w
    // when w is not 1), written out here on the culling path of every node.
    const kyMatrix4& m = context->getModelView();
    const kyVec3& c = node->getBoundaryCenter();
    sphere.p = kyVec3(m.m[0] * c.x + m.m[4] * c.y + m.m[8] * c.z + m.m[12],
                      m.m[1] * c.x + m.m[5] * c.y + m.m[9] * c.z + m.m[13],
                      m.m[2] * c.x + m.m[6] * c.y + m.m[10] * c.z + m.m[14]);
    const float w = m.m[3] * c.x + m.m[7] * c.y + m.m[11] * c.z + m.m[15];
    if (w != 1.0f)
        sphere.p *= 1.0f / w;
    // The eye looks down negative z, so a centre at z = -20 lies 20 ahead; a negative d means
    // behind the eye.
    sphere.d = -sphere.p.z;
    sphere.radius = node->getBoundaryRadius();
    // The radius is in the node's local units; the largest scale brings it to eye units, so radius
    // 3 at scale 2 gives 6.
    sphere.r = sphere.radius * context->getCurrentMaxScale();
    sphere.useRadius = node->useRadius();
    return sphere;
}

bool kyCamera::acceptedByCullers(kyContext* context, const kyVec3_<float>& center, float radius, kyNode* node)
{
    // One refusal settles it. Entries without a culler are skipped, and an empty list accepts the
    // node.
    for (auto* entry = context->getCullers().getFirstNode(); entry; entry = entry->m_next)
        if (entry->m_item && !entry->m_item->isVisible(center, radius, node))
            return false;
    return true;
}

bool kyCamera::isBeyondFarPlaneDistance(kyContext* context, kyNode* node)
{
    const kyMatrix4& m = context->getModelView();
    const kyVec3& c = node->getBoundaryCenter();
    float z = m[2] * c.x + m[6] * c.y + m[10] * c.z + m[14];
    const float w = m[3] * c.x + m[7] * c.y + m[11] * c.z + m[15];
    if (w != 1.0f)
        z /= w;
    // Measures to the far side of the sphere: with z = -495, radius 10 and scale 1, e is 505, so a
    // far plane at 500 already counts the node as beyond. Without the radius e is 495 and it does
    // not.
    const float e = node->useRadius() ? node->getBoundaryRadius() * context->getCurrentMaxScale() - z : -z;
    return getFarClipPlane() < e;
}

bool kyCamera::isRenderTraversal(kyTraverseAction* action)
{
    return action && action->isRenderTraverser();
}

void kyCamera::setPosition(const kyVec3_<double>& position)
{
    m_position = position;
    calculateTransform();
}

void kyCamera::setPosition(double x, double y, double z)
{
    setPosition(kyVec3_<double>(x, y, z));
}

kyVec3_<float> kyCamera::getLocalPosition() const
{
    // Without a translation in the matrices the eye sits at their origin.
    return useRoiPosition() ? kyVec3_<float>() : kyVec3_<float>(m_position);
}

void kyCamera::setHPR(const kyVec3_<float>& hpr)
{
    m_hpr = hpr;
    calculateTransform();
}

void kyCamera::setHPR(float heading, float pitch, float roll)
{
    setHPR(kyVec3_<float>(heading, pitch, roll));
}

void kyCamera::getHPR(float& heading, float& pitch, float& roll) const
{
    heading = m_hpr.x;
    pitch = m_hpr.y;
    roll = m_hpr.z;
}

void kyCamera::calculateTransform()
{
    kyMatrix4 roll;
    kyMatrix4 pitch;
    kyMatrix4 heading;
    // The angles are negated because this matrix moves the scene into the eye's frame, the
    // opposite of placing the camera. A heading of 90 looks along negative x.
    kyGetRotationMatrix(roll, kyVec3_<float>(0.0f, 0.0f, -1.0f), -m_hpr.z);
    kyGetRotationMatrix(pitch, kyVec3_<float>(1.0f, 0.0f, 0.0f), -m_hpr.y);
    kyGetRotationMatrix(heading, kyVec3_<float>(0.0f, 1.0f, 0.0f), -m_hpr.x);
    kyMatrix4 translation;
    // The position is narrowed to float here; near 10,000,000 floats are a whole unit apart. ROI
    // mode keeps it out of the product.
    if (!useRoiPosition())
        kyGetTranslationMatrix(translation, -kyVec3_<float>(m_position));
    // The rightmost factor acts first: points are moved relative to the eye, then turned by
    // heading, pitch and roll. Another order would give the angles a different meaning from the
    // one lookAt and setTransform solve for.
    m_transform = roll * pitch * heading * translation;
    m_transform.inverse(m_inverseTransform);
}

void kyCamera::lookAt(const kyVec3_<double>& target, double roll, const kyVec3_<float>& up)
{
    kyVec3_<float> v(target - m_position);
    // A target at the camera's own position gives no direction, so the camera stays as it is.
    if (v.length2() == 0.0f)
        return;
    v = kyCameraUnit(v);
    // Removes the part of up that lies along the view, leaving the upright direction as seen on
    // screen.
    const kyVec3_<float> u = kyCameraUnit(up - v * up.dot(v));
    m_hpr.y = static_cast<float>(std::asin(v.y) * kyCameraDegrees);
    // Straight up or down, v.x and v.z vanish and cannot give a heading, so it comes from up,
    // which is horizontal there. Looking down with up along negative z gives heading 0.
    if (std::fabs(v.y) > 0.99999999) {
        m_hpr.x = static_cast<float>(std::atan2(u.x * v.y, u.z * v.y) * kyCameraDegrees);
        m_hpr.z = static_cast<float>(roll);
    } else {
        m_hpr.x = static_cast<float>(std::atan2(-v.x, -v.z) * kyCameraDegrees);
        // Measures how far u leans from upright about the view direction, then adds the caller's
        // roll. Looking along negative z, up = (0, 1, 0) gives 0 and up = (1, 0, 0) gives 90.
        m_hpr.z = static_cast<float>(std::atan2(u.z * v.x - u.x * v.z, u.y) * kyCameraDegrees + roll);
    }
    calculateTransform();
}

void kyCamera::lookAt(double x, double y, double z, double roll, const kyVec3_<float>& up)
{
    lookAt(kyVec3_<double>(x, y, z), roll, up);
}

void kyCamera::setTransform(const kyMatrix4_<float>& matrix)
{
    kyMatrix4 inverse;
    const bool invertible = matrix.inverse(inverse);
    // The inverse's columns are the camera's axes in the scene: the third points backwards, hence
    // the minus, and the second points up. Scaling to unit length removes any scale in the matrix
    // before asin.
    const kyVec3_<float> d = kyCameraUnit(kyVec3_<float>(-inverse[8], -inverse[9], -inverse[10]));
    const kyVec3_<float> u = kyCameraUnit(kyVec3_<float>(inverse[4], inverse[5], inverse[6]));
    m_hpr.y = static_cast<float>(std::asin(d.y) * kyCameraDegrees);
    if (std::fabs(d.y) != 1.0f) {
        m_hpr.x = static_cast<float>(std::atan2(-d.x, -d.z) * kyCameraDegrees);
        m_hpr.z = static_cast<float>(std::atan2(u.z * d.x - u.x * d.z, u.y) * kyCameraDegrees);
    } else {
        // Looking straight up or down, heading and roll turn about the same line. The whole turn
        // goes into the roll here, whereas lookAt puts it into the heading.
        m_hpr.x = 0.0f;
        m_hpr.z = static_cast<float>(std::atan2(u.x, u.z * d.y) * kyCameraDegrees);
    }
    // In ROI mode the matrices carry no translation, so the position already held is kept.
    if (!useRoiPosition())
        m_position = kyVec3_<double>(inverse[12], inverse[13], inverse[14]);
    // Stored as given, not rebuilt from the angles, so a scale in it lasts only until the next
    // calculateTransform, such as from setPosition.
    m_transform = matrix;
    m_inverseTransform = inverse;
    if (!invertible)
        kyMessage::message(KY_MESSAGE_WARNING, "Not able to calculate inverse Model Matrix");
}

kyVec3_<float> kyCamera::getDirection() const
{
    const kyVec3_<float> a = m_inverseTransform * kyVec3_<float>();
    // Subtracting two transformed points cancels the translation. With far at 500 the second lies
    // 250 ahead; with far at 0 the points coincide and the result is the zero vector.
    const kyVec3_<float> b = m_inverseTransform * kyVec3_<float>(0.0f, 0.0f, -m_farClipPlane / 2.0f);
    return kyCameraUnit(b - a);
}

kyVec3_<float> kyCamera::getNormal() const
{
    const kyVec3_<float> a = m_inverseTransform * kyVec3_<float>();
    const kyVec3_<float> b = m_inverseTransform * kyVec3_<float>(0.0f, m_farClipPlane / 2.0f, 0.0f);
    return kyCameraUnit(b - a);
}

float kyCamera::distance(kyContext* context, kyNode* node)
{
    const kyVec3_<float> p = context->getModelView() * node->getBoundaryCenter();
    // Dividing by the scale turns the eye-space length back into the node's units: 20 at scale 2
    // gives 10.
    return kySqrt(p.length2()) / context->getCurrentMaxScale();
}

void kyCamera::getScreenVectors(int x, int y, kyXY<unsigned int> size, kyVec3_<double>& position,
                                kyVec3_<float>& direction)
{
    // Guards the divisions by the size below.
    if (size.x == 0 || size.y == 0) {
        position = kyVec3_<double>();
        direction = kyVec3_<float>(0.0f, 0.0f, -1.0f);
    } else {
        const kyMatrix4 product = getProjectionTransform() * m_transform;
        // The product is widened so that the inversion and the unprojection run in double.
        kyMatrix4_<double> wide;
        for (int i = 0; i < 16; ++i)
            wide[i] = product[i];
        kyMatrix4_<double> inverse;
        wide.inverse(inverse);
        const double nx = 2.0 * x / size.x - 1.0;
        // Pixel rows count downwards but clip space counts upwards: with 600 rows, y = 0 gives 1
        // and y = 300 gives 0.
        const double ny = 1.0 - 2.0 * y / size.y;
        const kyVec4_<double> nearPoint = inverse * kyVec4_<double>(nx, ny, -1.0, 1.0);
        // Depth 0 lies between the clip planes at -1 and 1. Any second depth on the same pixel's
        // ray would do, since only the direction is taken from it.
        const kyVec4_<double> farPoint = inverse * kyVec4_<double>(nx, ny, 0.0, 1.0);
        position = kyVec3_<double>(nearPoint.x, nearPoint.y, nearPoint.z) / nearPoint.w;
        const kyVec3_<double> through = kyVec3_<double>(farPoint.x, farPoint.y, farPoint.z) / farPoint.w;
        direction = kyCameraUnit(kyVec3_<float>(through - position));
    }
    // Adds back the translation the matrices lack. This also applies to an empty size, which then
    // yields the camera's position.
    if (useRoiPosition())
        position += m_position;
}

void kyCamera::setScene(kyScene* scene)
{
    m_scene = scene;
}

kyScene* kyCamera::getScene() const
{
    return m_scene.get();
}

void kyCamera::useRoiPosition(bool on)
{
    m_flags = on ? (m_flags | USE_ROI_POSITION) : (m_flags & ~USE_ROI_POSITION);
    // The flag decides whether the translation is part of the matrices, so they must be rebuilt.
    calculateTransform();
}

void kyCamera::flipVerticalView(bool on)
{
    // No rebuild is needed: render applies the flips to the context's copy, and m_transform stays
    // unmirrored.
    m_flags = on ? (m_flags | FLIP_VERTICAL_VIEW) : (m_flags & ~FLIP_VERTICAL_VIEW);
}

void kyCamera::flipHorizontalView(bool on)
{
    m_flags = on ? (m_flags | FLIP_HORIZONTAL_VIEW) : (m_flags & ~FLIP_HORIZONTAL_VIEW);
}

void kyCamera::render(kyContext* context, unsigned int, unsigned int, unsigned int, kyTraverseAction* action)
{
    kyBodyGuard guard(*this);
    kyEnterPerformanceSection("_camera_render");
    context->resetFrame();
    context->setCamera(this);
    context->getProjection() = getProjectionTransform();
    // A projection without an inverse is only reported; the frame goes on.
    if (!context->getProjection().inverse(context->getInverseProjection()))
        kyMessage::message(KY_MESSAGE_WARNING, "Not able to calculate inverse Projection Matrix");
    // Other traversals get the same context but leave the graphics matrix state alone.
    const bool draws = isRenderTraversal(action);
    if (draws)
        kyGraphicsAbstractionLayer::imp_kyMatrixMode(KY_GL_MODELVIEW);
    if (!(m_flags & (FLIP_HORIZONTAL_VIEW | FLIP_VERTICAL_VIEW))) {
        context->getSceneTransform() = m_transform;
        context->getInverseSceneTransform() = m_inverseTransform;
    } else {
        // F mirrors x (flip vertical view) and/or y (flip horizontal view);
        // it is its own inverse, so the exact inverse of F * T is T^-1 * F.
        kyMatrix4 flip;
        flip[0] = (m_flags & FLIP_VERTICAL_VIEW) ? -1.0f : 1.0f;
        flip[5] = (m_flags & FLIP_HORIZONTAL_VIEW) ? -1.0f : 1.0f;
        context->getSceneTransform() = flip * m_transform;
        context->getInverseSceneTransform() = m_inverseTransform * flip;
    }
    if (draws)
        kyLoadMatrix(context->getSceneTransform());
    // Passed beside the matrices because in ROI mode the scene transform does not contain the
    // position.
    context->setCameraPosition(m_position);
    context->setUseRoiPosition(useRoiPosition());
    // Without a scene or an action the context is still fully set up, but nothing is traversed.
    if (m_scene.valid() && action)
        m_scene->renderScene(context, action);
    kyLeavePerformanceSection();
}
