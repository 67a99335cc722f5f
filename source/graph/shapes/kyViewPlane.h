#ifndef KYVIEWPLANE_H
#define KYVIEWPLANE_H

#include "kyGeometry.h"
#include "kyGraphExport.h"
#include "kyVec.h"

/// A plane facing the viewer, in one overall colour, placed by one value
/// (the distance along the view direction; -1 by default). This form keeps
/// the value and the colour; it draws nothing of its own yet. Its record is
/// the geometry's.
class KYGRAPH_EXPORT kyViewPlane : public kyGeometry
{
    KY_DECLARE_TYPE()
public:
    kyViewPlane(float distance = -1.0f, const kyVec4& colour = kyVec4(1.0f, 1.0f, 1.0f, 1.0f),
                const kyString& name = kyString());
    kyViewPlane(const kyViewPlane& other) = default;

    kyReference* clone() const override;

    void setDistance(float distance) { m_distance = distance; }
    float getDistance() const { return m_distance; }

private:
    float m_distance;
};

#endif
