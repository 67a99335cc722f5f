/*
 * Draws a frame as two passes, one per eye camera, and steers each pass to its own back buffer or
 * half of the viewport. Both eyes are first given their displacement, clip planes and scene; each
 * then gets the position and angles just before its pass. m_currentEye ties the passes to the
 * traversal: projection and culling queries put to this camera go to the eye being drawn. Once
 * both passes are done, the context's viewport and the draw buffer are put back.
 */
#include "kyStereoCamera.h"

#include "kyContext.h"
#include "kyError.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyScene.h"
#include "kyScewCamera.h"
#include "implementation/kyRenderConstants.h"

KY_DEFINE_TYPE(kyStereoCamera, kyCamera);

kyStereoCamera::kyStereoCamera(const kyString& name)
    : kyCamera(name), m_useDualDesktop(0), m_leftEye(new kyScewCamera("LeftEye")),
      m_rightEye(new kyScewCamera("RightEye")), m_eyeDistance(0.02f), m_focusDistance(3.0f), m_currentEye(nullptr)
{
}

// The copy refers to the same two eye cameras, so a change to an eye shows in both stereo cameras.
// m_currentEye belongs to a running render and is not carried over.
kyStereoCamera::kyStereoCamera(const kyStereoCamera& other)
    : kyCamera(other), m_useDualDesktop(other.m_useDualDesktop), m_leftEye(other.m_leftEye),
      m_rightEye(other.m_rightEye), m_eyeDistance(other.m_eyeDistance), m_focusDistance(other.m_focusDistance),
      m_currentEye(nullptr)
{
}

kyReference* kyStereoCamera::clone() const
{
    return new kyStereoCamera(*this);
}

void kyStereoCamera::setCamera(kyCamera* camera)
{
    m_leftEye = camera;
    m_rightEye = camera;
}

kyMatrix4_<float> kyStereoCamera::getProjectionTransform()
{
    return m_currentEye ? m_currentEye->getProjectionTransform() : kyMatrix4_<float>();
}

bool kyStereoCamera::isVisible(kyContext* context, kyNode* node)
{
    return m_currentEye ? m_currentEye->isVisible(context, node) : true;
}

bool kyStereoCamera::isBeyondFarPlane(kyContext* context, kyNode* node)
{
    return m_currentEye ? m_currentEye->isBeyondFarPlane(context, node) : false;
}

void kyStereoCamera::prepareEye(kyCamera* eye, float displacement)
{
    // An off-axis eye is overwritten each frame: with an eye distance of 0.02 the left eye gets x
    // = -0.01 and the right x = 0.01, and y and z become 0. Its clip planes are set here even when
    // there is no scene.
    if (eye->isOfType(kyScewCamera::getClassType())) {
        kyScewCamera* scew = static_cast<kyScewCamera*>(eye);
        scew->setDisplacement(kyVec3_<float>(displacement, 0.0f, 0.0f));
        scew->setFarClipPlane(getFarClipPlane());
        scew->setNearClipPlane(getNearClipPlane());
        scew->setFocus(m_focusDistance);
    }
    // Without a scene, an eye of another type keeps its own clip planes.
    if (getScene()) {
        eye->setScene(getScene());
        eye->setNearClipPlane(getNearClipPlane());
        eye->setFarClipPlane(getFarClipPlane());
    }
}

void kyStereoCamera::render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                            kyTraverseAction* action)
{
    // Both eyes are checked before either is changed, so a missing right eye stops the frame
    // before the left one is drawn.
    if (!m_leftEye.valid())
        kyExceptionThrows::kyThrowFatal("kyStereoCamera '%s' is missing left eye camera", getName());
    if (!m_rightEye.valid())
        kyExceptionThrows::kyThrowFatal("kyStereoCamera '%s' is missing right eye camera", getName());
    kyCamera* left = m_leftEye.get();
    kyCamera* right = m_rightEye.get();
    prepareEye(left, -0.5f * m_eyeDistance);
    prepareEye(right, 0.5f * m_eyeDistance);

    // Other traversals also go through both eyes, but make no graphics calls here.
    const bool draws = isRenderTraversal(action);
    // Dual desktop takes precedence over the stereo buffers.
    const bool stereoBuffers = context->getStereoBuffers() && !m_useDualDesktop;
    // Kept from before the halving below, so that the full size can be put back after the second
    // pass.
    const unsigned int viewportWidth = context->getViewportWidth();
    const unsigned int viewportHeight = context->getViewportHeight();
    const unsigned int halfWidth = viewportWidth / 2;

    m_currentEye = left;
    left->setPosition(getPosition());
    left->setHPR(getHPR());
    if (stereoBuffers && draws)
        kyGraphicsAbstractionLayer::imp_kyDrawBuffer(KY_GL_BACK_LEFT);
    if (m_useDualDesktop) {
        context->setViewport(context->getViewportX(), context->getViewportY(), halfWidth, viewportHeight);
        // Halved once for both passes, as the right eye reuses these values. A width of 1920 gives
        // two halves of 960; an odd viewport width such as 1281 gives 640 each and leaves the last
        // column unused.
        width /= 2;
        screenWidth /= 2;
        if (draws)
            kyGraphicsAbstractionLayer::imp_kyViewport(0, 0, static_cast<int>(halfWidth),
                                                       static_cast<int>(viewportHeight));
    }
    left->render(context, width, height, screenWidth, action);

    // Switched before the right pass starts, otherwise its nodes would be culled against the left
    // eye's planes.
    m_currentEye = right;
    right->setPosition(getPosition());
    right->setHPR(getHPR());
    if (draws) {
        if (stereoBuffers)
            kyGraphicsAbstractionLayer::imp_kyDrawBuffer(KY_GL_BACK_RIGHT);
        // kyScewCamera::render makes no matrix mode call of its own before loading its projection,
        // so the projection matrix is selected here after the left eye's frame.
        kyGraphicsAbstractionLayer::imp_kyMatrixMode(KY_GL_PROJECTION);
        kyGraphicsAbstractionLayer::imp_kyLoadIdentity();
        if (m_useDualDesktop)
            kyGraphicsAbstractionLayer::imp_kyViewport(static_cast<int>(halfWidth), 0, static_cast<int>(halfWidth),
                                                       static_cast<int>(viewportHeight));
    }
    right->render(context, width, height, screenWidth, action);

    context->setViewport(context->getViewportX(), context->getViewportY(), viewportWidth, viewportHeight);
    // In OpenGL this selects both back buffers of a stereo context, so later drawing reaches both
    // eyes.
    if (draws)
        kyGraphicsAbstractionLayer::imp_kyDrawBuffer(KY_GL_BACK);
    // The pointer holds no reference, so it must not outlast the pass: an eye may be replaced
    // between frames.
    m_currentEye = nullptr;
}
