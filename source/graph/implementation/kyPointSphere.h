#ifndef KYPOINTSPHERE_H
#define KYPOINTSPHERE_H

#include "kyArray.h"
#include "kyMath.h"
#include "kyVec.h"

/// The bounding sphere of one or more point arrays, as the geometry nodes
/// compute theirs: the centre of the axis-aligned box (the point (0,0,0)
/// without points) and the largest distance from it. Feed every array to
/// box, then every array to reach.
class kyPointSphere
{
public:
    void box(const kyArray<kyVec3>& points)
    {
        for (unsigned int i = 0; i < points.getSize(); ++i) {
            const kyVec3& p = points.get(i);
            if (m_empty) {
                m_low = m_high = p;
                m_empty = false;
                continue;
            }
            m_low.x = p.x < m_low.x ? p.x : m_low.x;
            m_low.y = p.y < m_low.y ? p.y : m_low.y;
            m_low.z = p.z < m_low.z ? p.z : m_low.z;
            m_high.x = p.x > m_high.x ? p.x : m_high.x;
            m_high.y = p.y > m_high.y ? p.y : m_high.y;
            m_high.z = p.z > m_high.z ? p.z : m_high.z;
        }
    }
    void reach(const kyArray<kyVec3>& points)
    {
        const kyVec3 c = center();
        for (unsigned int i = 0; i < points.getSize(); ++i) {
            const float d = (points.get(i) - c).length2();
            m_largest = d > m_largest ? d : m_largest;
        }
    }
    kyVec3 center() const { return (m_low + m_high) * 0.5f; }
    float radius() const { return kySqrt(m_largest); }
    bool empty() const { return m_empty; }

private:
    kyVec3 m_low;
    kyVec3 m_high;
    float m_largest = 0.0f;
    bool m_empty = true;
};

#endif
