#ifndef KYSTEREOCAMERA_H
#define KYSTEREOCAMERA_H

#include "kyCamera.h"

/// Renders each frame twice, through a left and a right eye camera placed
/// at the stereo camera's position and angles: into the left and right back
/// buffers of a stereo context, or side by side (dual desktop). Off-axis eye
/// cameras are displaced by half the eye distance each way and focused at
/// the focus distance. Projection and culling are the current eye's during
/// render (identity and "visible" outside it).
class KYGRAPH_EXPORT kyStereoCamera : public kyCamera
{
    KY_DECLARE_TYPE()
public:
    /// Eyes: two new kyScewCamera named "LeftEye" and "RightEye"; eye
    /// distance 0.02, focus distance 3.
    explicit kyStereoCamera(const kyString& name = kyString());
    kyStereoCamera(const kyStereoCamera& other);
    kyReference* clone() const override;

    kyMatrix4_<float> getProjectionTransform() override;
    /// Raises the fatal error "kyStereoCamera '%s' is missing left eye
    /// camera" (right eye likewise) when an eye is missing.
    void render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                kyTraverseAction* action) override;
    bool isVisible(kyContext* context, kyNode* node) override;
    bool isBeyondFarPlane(kyContext* context, kyNode* node) override;

    void setLeftEyeCamera(kyCamera* camera) { m_leftEye = camera; }
    void setRightEyeCamera(kyCamera* camera) { m_rightEye = camera; }
    /// Both eyes the same camera.
    void setCamera(kyCamera* camera);
    kyCamera* getLeftEyeCamera() const { return m_leftEye.get(); }
    kyCamera* getRightEyeCamera() const { return m_rightEye.get(); }
    void setEyeDistance(float distance) { m_eyeDistance = distance; }
    float getEyeDistance() const { return m_eyeDistance; }
    void setFocusDistance(float distance) { m_focusDistance = distance; }
    float getFocusDistance() const { return m_focusDistance; }
    void setUseDualDesktop(bool on) { m_useDualDesktop = on ? 1 : 0; }
    unsigned char getUseDualDesktop() const { return m_useDualDesktop; }
    /// The eye being rendered, null outside render.
    kyCamera* getCurrentEyeCamera() const { return m_currentEye; }

private:
    /// The stereo camera's place, angles, clip planes and scene given to eye.
    void prepareEye(kyCamera* eye, float displacement);

    unsigned char m_useDualDesktop;
    kyRefPointer<kyCamera> m_leftEye;
    kyRefPointer<kyCamera> m_rightEye;
    float m_eyeDistance;
    float m_focusDistance;
    kyCamera* m_currentEye;
};

#endif
