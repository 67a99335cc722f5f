#ifndef KYINTERSECTMASK_H
#define KYINTERSECTMASK_H

#include "kyGraphExport.h"

typedef unsigned int kyIntersectMaskValue;

/// A node's intersect mask (default all bits): intersection queries test a
/// node only when their mask shares a bit with it.
class KYGRAPH_EXPORT kyIntersectMask
{
public:
    kyIntersectMask() : m_intersectMask(0xFFFFFFFFu) {}
    kyIntersectMask(const kyIntersectMask& other) = default;
    kyIntersectMask& operator=(const kyIntersectMask& other) = default;
    virtual ~kyIntersectMask() = default;

    const kyIntersectMaskValue& getIntersectMask() const { return m_intersectMask; }
    void setIntersectMask(const kyIntersectMaskValue& mask) { m_intersectMask = mask; }
    /// True when the two masks share a bit.
    bool isIntersecting(const kyIntersectMaskValue& mask) const { return (m_intersectMask & mask) != 0; }
    /// The same against another mask; null shares nothing.
    bool isIntersecting(kyIntersectMask* other) const
    {
        return other && (m_intersectMask & other->m_intersectMask) != 0;
    }

private:
    kyIntersectMaskValue m_intersectMask;
};

#endif
