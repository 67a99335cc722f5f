#include "kyLineOfSight.h"

KY_DEFINE_TYPE(kyLineOfSight, kyGeometry);

kyLineOfSight::kyLineOfSight(const kyVec3& start, const kyVec3& stop, const kyVec4& colour, const kyString& name)
    : kyGeometry(name)
{
    setLineWidth(1.0f);
    setNormalBind(KY_BIND_NONE);
    setColorBind(KY_BIND_OVERALL);
    kyArray<kyVec4> colours(1);
    colours[0] = colour;
    setColorArray(colours);
    setGeoPrimType(KY_PRIM_LINES);
    setPositions(start, stop);
}

kyReference* kyLineOfSight::clone() const
{
    return new kyLineOfSight(*this);
}

void kyLineOfSight::setPositions(const kyVec3& start, const kyVec3& stop)
{
    kyArray<kyVec3> line(2);
    line[0] = start;
    line[1] = stop;
    setCoordinateArray(line);
    updateNode();
}

kyVec3 kyLineOfSight::getStart() const
{
    return getCoordinateArray().getSize() == 2 ? getCoordinateArray().get(0) : kyVec3(0.0f, 0.0f, 0.0f);
}

kyVec3 kyLineOfSight::getStop() const
{
    return getCoordinateArray().getSize() == 2 ? getCoordinateArray().get(1) : kyVec3(0.0f, 0.0f, 0.0f);
}
