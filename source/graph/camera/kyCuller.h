#ifndef KYCULLER_H
#define KYCULLER_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyMatrix.h"
#include "kyReference.h"
#include "kyVec.h"

/// A visibility test a camera asks after its own frustum test: the render
/// context keeps a list of them (kyContext::getCullers), and a node is
/// visible only when every culler of the list accepts its sphere.
class KYGRAPH_EXPORT kyCuller : public kyReference
{
    KY_DECLARE_TYPE()
public:
    kyCuller() = default;
    kyCuller(const kyCuller& other) = default;

    kyReference* clone() const override = 0;
    /// Whether the sphere of centre (eye coordinates) and radius (scaled) of
    /// node may be seen: non-zero for visible.
    virtual unsigned char isVisible(const kyVec3_<float>& center, const float& radius, kyNode* node) = 0;
};

/// Accepts the spheres that overlap the cone from the eye (the origin of eye
/// coordinates) around a node's bounding sphere: the view through a portal.
class KYGRAPH_EXPORT kyConeCuller : public kyCuller
{
    KY_DECLARE_TYPE()
public:
    /// The cone the node's sphere subtends from the eye: its centre moved by
    /// matrix (the current model-view matrix), its radius times scale (the
    /// accumulated scale). An eye inside the sphere gives a cone that
    /// accepts everything.
    kyConeCuller(kyNode* node, kyMatrix4_<float>& matrix, float& scale);
    kyConeCuller(const kyConeCuller& other) = default;

    kyReference* clone() const override;
    /// Visible when the eye lies in either sphere or the angle between the
    /// cone axis and the direction to center is within the cone's half-angle
    /// widened by the sphere's angular radius (the test squares the cosine,
    /// so the opposite direction answers alike).
    unsigned char isVisible(const kyVec3_<float>& center, const float& radius, kyNode* node) override;

    const kyVec3_<float>& getConeCenter() const { return m_coneCenter; }
    float getConeRadius() const { return m_coneRadius; }
    float getConeDistance() const { return m_coneDistance; }
    /// atan(R / L) in radians, -1 when the eye lies inside the sphere.
    float getHalfAngle() const { return m_halfAngle; }

private:
    kyVec3_<float> m_coneCenter;
    float m_coneRadius;
    float m_coneDistance;
    float m_halfAngle;
};

#endif
