#ifndef KYORTHOCAMERA_H
#define KYORTHOCAMERA_H

#include "kyCamera.h"

/// The orthographic camera: a box of half extents width x height, fixed or
/// (magnification m other than 0) viewport / 2m each frame, m pixels a unit.
class KYGRAPH_EXPORT kyOrthoCamera : public kyCamera
{
    KY_DECLARE_TYPE()
public:
    /// Width, height and magnification 10.
    explicit kyOrthoCamera(const kyString& name = kyString());
    kyOrthoCamera(const kyOrthoCamera& other) = default;
    kyReference* clone() const override;

    kyMatrix4_<float> getProjectionTransform() override;
    void render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                kyTraverseAction* action) override;
    bool isVisible(kyContext* context, kyNode* node) override;
    bool isBeyondFarPlane(kyContext* context, kyNode* node) override;

    /// Store the extent and set the magnification to 0.
    void setWidth(float width);
    void setHeight(float height);
    float getWidth() const { return m_width; }
    float getHeight() const { return m_height; }
    /// A negative value becomes 0.
    void setMagnification(float magnification);
    float getMagnification() const { return m_magnification; }

private:
    float m_width;
    float m_height;
    float m_magnification;
};

#endif
