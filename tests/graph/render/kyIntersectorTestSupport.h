#ifndef KYINTERSECTORTESTSUPPORT_H
#define KYINTERSECTORTESTSUPPORT_H

#include "kyGeometry.h"
#include "kyIntersector.h"
#include "kyRefPointer.h"

#include <gtest/gtest.h>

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

/// Checks a nearest query through triangle indices against the nearest of
/// all hits as an all-hits query through the same indices collects them
/// (their walk order): the least distance from start, the earlier of equal
/// ones, the same position and corners to the bit. Without a base
/// transform. Answers whether the ray hit at all.
inline bool expectNearestOfAllHits(kyNode* root, const kyVec3& start, const kyVec3& direction)
{
    kyIntersector all;
    aim(all, start, direction);
    // The first query may build the indices, testing in primitive order.
    all.intersect(root, KY_INTERSECT_ALL | KY_INTERSECT_BUILD_INDEX);
    const bool any = all.intersect(root, KY_INTERSECT_ALL | KY_INTERSECT_TRIANGLE | KY_INTERSECT_BUILD_INDEX);
    kyIntersector nearest;
    aim(nearest, start, direction);
    EXPECT_EQ(nearest.intersect(root, KY_INTERSECT_NEAREST | KY_INTERSECT_TRIANGLE | KY_INTERSECT_BUILD_INDEX), any);
    kyDynamicArray<kyIntersectorResult> hits = all.getResult();
    kyDynamicArray<kyIntersectorResult> answer = nearest.getResult();
    if (!any) {
        EXPECT_EQ(answer.getSize(), 0u);
        return false;
    }
    unsigned int best = 0;
    double bestDistance = 0.0;
    for (unsigned int i = 0; i < hits.getSize(); ++i) {
        const kyVec3& p = hits[i].m_position;
        const double dx = double(p.x) - start.x, dy = double(p.y) - start.y, dz = double(p.z) - start.z;
        const double distance = dx * dx + dy * dy + dz * dz;
        if (i == 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    if (answer.getSize() != 1u) {
        ADD_FAILURE() << "nearest query answered " << answer.getSize() << " results";
        return true;
    }
    const kyIntersectorResult& a = answer[0];
    const kyIntersectorResult& b = hits[best];
    const kyVec3* got[4] = {&a.m_position, &a.m_corner[0], &a.m_corner[1], &a.m_corner[2]};
    const kyVec3* want[4] = {&b.m_position, &b.m_corner[0], &b.m_corner[1], &b.m_corner[2]};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(got[k]->x, want[k]->x) << k;
        EXPECT_EQ(got[k]->y, want[k]->y) << k;
        EXPECT_EQ(got[k]->z, want[k]->z) << k;
    }
    return true;
}

} // namespace kyIntersectorTestSupport

#endif
