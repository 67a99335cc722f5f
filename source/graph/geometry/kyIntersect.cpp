/*
 * Hands the ray test to kyIntersectTriangle and finds a point's coordinates along two triangle
 * edges by solving a 2 x 2 linear system.
 */
#include "kyIntersect.h"

#include "implementation/kyIntersectTriangle.h"

unsigned char kyIntersect(const kyVec3_<float>& origin, const kyVec3_<float>& direction, const kyVec3_<float>& a,
                          const kyVec3_<float>& b, const kyVec3_<float>& c, kyVec3_<float>& hit)
{
    return kyIntersectTriangle(origin, direction, a, b, c, hit);
}

void kyUVMap(const kyVec3_<float>& a, const kyVec3_<float>& b, const kyVec3_<float>& c, const kyVec3_<float>& p,
             float& u, float& v)
{
    const kyVec3_<float> e1(b.x - a.x, b.y - a.y, b.z - a.z);
    const kyVec3_<float> e2(c.x - a.x, c.y - a.y, c.z - a.z);
    const kyVec3_<float> w(p.x - a.x, p.y - a.y, p.z - a.z);
    const float e1w = kyIntersectDot(e1, w);
    const float e2w = kyIntersectDot(e2, w);
    const float e1e2 = kyIntersectDot(e1, e2);
    const float e1e1 = kyIntersectDot(e1, e1);
    const float e2e2 = kyIntersectDot(e2, e2);
    // With a at the origin, b = (2, 0, 0), c = (0, 4, 0) and p = (1, 1, 0): u = 2 x 16 / 64 = 0.5,
    // then v = 4 / 16 = 0.25.
    u = (e1w * e2e2 - e2w * e1e2) / (e1e1 * e2e2 - e1e2 * e1e2);
    v = (e2w - u * e1e2) / e2e2;
}
