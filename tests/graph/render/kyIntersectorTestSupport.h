#ifndef KYINTERSECTORTESTSUPPORT_H
#define KYINTERSECTORTESTSUPPORT_H

#include "kyGeometry.h"
#include "kyIntersector.h"
#include "kyRefPointer.h"

#include <vector>

/// Helpers of the ray-query tests.
namespace kyIntersectorTestSupport {

/// A geometry that skips the drawing validation, so that the ray tests see
/// arrays the active engine would refuse to draw (quads, per-primitive
/// bindings, indices past the coordinates) as they are.
class RayGeometry : public kyGeometry
{
public:
    void skipValidation() { setGeometryFlags(getGeometryFlags() & ~FLAG_VALIDATE); }
};

/// A geometry of primitive type with the given corners (and indices when
/// not empty).
inline kyRefPointer<kyGeometry> geometry(kyGeoPrimType type, const std::vector<kyVec3>& corners,
                                         const std::vector<unsigned int>& indices = {},
                                         const std::vector<unsigned int>& lengths = {})
{
    kyRefPointer<RayGeometry> g(new RayGeometry);
    kyArray<kyVec3> c(static_cast<unsigned int>(corners.size()));
    for (unsigned int i = 0; i < c.getSize(); ++i)
        c[i] = corners[i];
    g->setCoordinateArray(c);
    if (!indices.empty()) {
        kyArray<unsigned int> a(static_cast<unsigned int>(indices.size()));
        for (unsigned int i = 0; i < a.getSize(); ++i)
            a[i] = indices[i];
        g->setIndexArray(a);
    }
    if (!lengths.empty()) {
        kyArray<unsigned int> a(static_cast<unsigned int>(lengths.size()));
        for (unsigned int i = 0; i < a.getSize(); ++i)
            a[i] = lengths[i];
        g->setPrimLengthArray(a);
    }
    g->setGeoPrimType(type);
    g->skipValidation();
    return kyRefPointer<kyGeometry>(g.get());
}

/// One triangle in the plane z, around the z axis.
inline kyRefPointer<kyGeometry> triangleAt(float z)
{
    return geometry(KY_PRIM_TRIS, {kyVec3(-2, -2, z), kyVec3(2, -2, z), kyVec3(0, 2, z)});
}

/// A ray from start along direction.
inline void aim(kyIntersector& intersector, const kyVec3& start, const kyVec3& direction)
{
    intersector.setStartPosition(start);
    intersector.setDirection(direction);
}

} // namespace kyIntersectorTestSupport

#endif
