#include "kyViewPlane.h"

KY_DEFINE_TYPE(kyViewPlane, kyGeometry);

kyViewPlane::kyViewPlane(float distance, const kyVec4& colour, const kyString& name)
    : kyGeometry(name), m_distance(distance)
{
    setNormalBind(KY_BIND_NONE);
    setColorBind(KY_BIND_OVERALL);
    kyArray<kyVec4> colours(1);
    colours[0] = colour;
    setColorArray(colours);
}

kyReference* kyViewPlane::clone() const
{
    return new kyViewPlane(*this);
}
