#ifndef KYCULLMASK_H
#define KYCULLMASK_H

#include "kyGraphExport.h"

typedef unsigned int kyCullMaskValue;

/// A node's cull mask (default 0): a traversal whose context mask shares a
/// bit with it skips the node.
class KYGRAPH_EXPORT kyCullMask
{
public:
    kyCullMask() : m_cullMask(0) {}
    kyCullMask(const kyCullMask& other) = default;
    kyCullMask& operator=(const kyCullMask& other) = default;
    virtual ~kyCullMask() = default;

    const kyCullMaskValue& getCullMask() const { return m_cullMask; }
    void setCullMask(const kyCullMaskValue& mask) { m_cullMask = mask; }
    /// True when the two masks share a bit.
    bool isCulled(const kyCullMaskValue& mask) const { return (m_cullMask & mask) != 0; }
    /// The same against another mask; null shares nothing.
    bool isCulled(kyCullMask* other) const { return other && (m_cullMask & other->m_cullMask) != 0; }

private:
    kyCullMaskValue m_cullMask;
};

#endif
