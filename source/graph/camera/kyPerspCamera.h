#ifndef KYPERSPCAMERA_H
#define KYPERSPCAMERA_H

#include "kyCamera.h"

/// The perspective camera, every renderer's default: a symmetric frustum of
/// half extents width x height at the near plane, given directly, by fields
/// of view, or (fields of view 0) by each frame's viewport: 0.3 n for a
/// viewport as wide as the screen, the height keeping the pixel aspect. The
/// far plane may be infinite.
class KYGRAPH_EXPORT kyPerspCamera : public kyCamera
{
    KY_DECLARE_TYPE()
public:
    explicit kyPerspCamera(const kyString& name = kyString());
    kyPerspCamera(const kyPerspCamera& other) = default;
    kyReference* clone() const override;

    /// Stores n, then width = n * tan(hfov / 2) (0.3 n without one) and
    /// height = n * tan(vfov / 2) (the new width without one).
    void setNearClipPlane(const float& plane) override;
    kyMatrix4_<float> getProjectionTransform() override;
    /// The frame's extents and factors from the fields of view or the
    /// viewport (a screen width of 0 counts as the viewport's), loads the
    /// projection, then the base frame.
    void render(kyContext* context, unsigned int width, unsigned int height, unsigned int screenWidth,
                kyTraverseAction* action) override;
    bool isVisible(kyContext* context, kyNode* node) override;
    /// False with an infinite far plane.
    bool isBeyondFarPlane(kyContext* context, kyNode* node) override;

    /// Degrees; a negative value becomes 0; a value other than 0 sets the
    /// width (height) to n * tan(fov / 2) at once.
    void setHorizontalFOV(float degrees);
    void setVerticalFOV(float degrees);
    float getHorizontalFOV() const { return m_horizontalFOV; }
    float getVerticalFOV() const { return m_verticalFOV; }
    void setWidth(float width) { m_width = width; }
    void setHeight(float height) { m_height = height; }
    float getWidth() const { return m_width; }
    float getHeight() const { return m_height; }
    /// sqrt(n^2 + width^2) and sqrt(n^2 + height^2), set by render.
    float getWidthFactor() const { return m_widthFactor; }
    float getHeightFactor() const { return m_heightFactor; }
    void useInfiniteFarPlane(bool on) { m_infiniteFarPlane = on ? 1 : 0; }
    unsigned char useInfiniteFarPlane() const { return m_infiniteFarPlane; }

private:
    float m_width;
    float m_height;
    float m_verticalFOV;
    float m_horizontalFOV;
    float m_widthFactor;
    float m_heightFactor;
    unsigned char m_infiniteFarPlane;
};

#endif
