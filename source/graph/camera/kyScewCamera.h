#ifndef KYSCEWCAMERA_H
#define KYSCEWCAMERA_H

#include "kyCamera.h"

/// The off-axis camera of physically placed screens and stereo eyes: the
/// eye displaced by D from the axis of a screen of half extents W x H at the
/// focus distance F. With D = 0 and F = n it is the perspective frustum.
class KYGRAPH_EXPORT kyScewCamera : public kyCamera
{
    KY_DECLARE_TYPE()
public:
    /// Focus distance n, no displacement, fields of view and extents 0.
    explicit kyScewCamera(const kyString& name = kyString());
    kyScewCamera(const kyScewCamera& other) = default;
    kyReference* clone() const override;

    kyMatrix4_<float> getProjectionTransform() override;
    /// The frame's extents as the perspective camera makes them (a screen
    /// width of 0 counts as the viewport's) and the four side planes, loads
    /// the projection, then the base frame.
    void render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                kyTraverseAction* action) override;
    bool isVisible(kyContext* context, kyNode* node) override;
    bool isBeyondFarPlane(kyContext* context, kyNode* node) override;

    /// As in the perspective camera: negative becomes 0, a value other than
    /// 0 sets the extent at once.
    void setHorizontalFOV(const float& degrees);
    void setVerticalFOV(const float& degrees);
    float getHorizontalFOV() const { return m_horizontalFOV; }
    float getVerticalFOV() const { return m_verticalFOV; }
    void setWidth(float width) { m_width = width; }
    void setHeight(float height) { m_height = height; }
    float getWidth() const { return m_width; }
    float getHeight() const { return m_height; }
    void setFocus(float focus) { m_focus = focus; }
    float getFocus() const { return m_focus; }
    void setDisplacement(const kyVec3_<float>& displacement) { m_displacement = displacement; }
    const kyVec3_<float>& getDisplacement() const { return m_displacement; }
    /// Side plane i (left, top, right, bottom) of the last frame.
    const kyVec3_<float>& getPlaneNormal(unsigned int i) const { return m_planeNormal[i & 3]; }
    float getPlaneOffset(unsigned int i) const { return m_planeOffset[i & 3]; }

private:
    float m_verticalFOV;
    float m_horizontalFOV;
    float m_width;
    float m_height;
    float m_focus;
    kyVec3_<float> m_displacement;
    kyVec3_<float> m_planeNormal[4];
    float m_planeOffset[4];
};

#endif
