#include "kyIntersect.h"

namespace {
inline kyVec3_<float> kyIntersectCross(const kyVec3_<float>& a, const kyVec3_<float>& b)
{
    return kyVec3_<float>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float kyIntersectDot(const kyVec3_<float>& a, const kyVec3_<float>& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
} // namespace

unsigned char kyIntersect(const kyVec3_<float>& origin, const kyVec3_<float>& direction, const kyVec3_<float>& a,
                          const kyVec3_<float>& b, const kyVec3_<float>& c, kyVec3_<float>& hit)
{
    const kyVec3_<float> e1(b.x - a.x, b.y - a.y, b.z - a.z);
    const kyVec3_<float> e2(c.x - a.x, c.y - a.y, c.z - a.z);
    const kyVec3_<float> p = kyIntersectCross(direction, e2);
    const double det = kyIntersectDot(e1, p);
    const kyVec3_<float> s(origin.x - a.x, origin.y - a.y, origin.z - a.z);
    const double u = kyIntersectDot(s, p);
    const kyVec3_<float> q = kyIntersectCross(s, e1);
    const double v = kyIntersectDot(direction, q);
    if (det >= 0.0) {
        if (det < 1e-8 || u < 0.0 || u > det || v < 0.0 || u + v > det)
            return 0;
    } else {
        if (det > -1e-8 || u > 0.0 || u < det || v > 0.0 || u + v < det)
            return 0;
    }
    const float tf = kyIntersectDot(e2, q) / static_cast<float>(det);
    if (static_cast<double>(tf) < 0.0)
        return 0;
    hit = kyVec3_<float>(origin.x + tf * direction.x, origin.y + tf * direction.y, origin.z + tf * direction.z);
    return 1;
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
    u = (e1w * e2e2 - e2w * e1e2) / (e1e1 * e2e2 - e1e2 * e1e2);
    v = (e2w - u * e1e2) / e2e2;
}
