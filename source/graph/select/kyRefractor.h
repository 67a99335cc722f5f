#ifndef KYREFRACTOR_H
#define KYREFRACTOR_H

#include "kyPortal.h"

/// A portal whose view bends at the window as light entering a medium of
/// the refraction index: with θ the angle between the window normal and the
/// direction to the eye and θ' = asin(min(1, sin θ / index)), the view turns
/// by X = θ' - θ (degrees) about the axis across both and stretches by
/// Y = |cos θ' / cos θ| along the line of sight. Seen from behind, and when
/// |X| < 0.01 degrees (index 1, a head-on view), the view is untransformed.
/// The angles are computed in double precision; n · d is clamped to [-1, 1]
/// before acos.
class KYGRAPH_EXPORT kyRefractor : public kyPortal
{
    KY_DECLARE_TYPE()
public:
    explicit kyRefractor(const kyString& name = kyString()) : kyPortal(name), m_refractionIndex(1.0) {}
    kyRefractor(const kyRefractor& other) = default;

    kyReference* clone() const override;
    void calculateTransform(kyContext* context) override;

    void setRefractionIndex(double index) { m_refractionIndex = index; }
    double getRefractionIndex() const { return m_refractionIndex; }
    /// X and Y for the unit normal n and the unit direction d to the eye;
    /// false when the view stays untransformed.
    bool angles(const kyVec3& n, const kyVec3& d, float& x, float& y) const;

private:
    double m_refractionIndex;
};

#endif
