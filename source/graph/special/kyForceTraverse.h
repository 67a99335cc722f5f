#ifndef KYFORCETRAVERSE_H
#define KYFORCETRAVERSE_H

#include "kyGraphExport.h"
#include "kyGroup.h"

/// A group whose children the traversing context's force mask (the mask
/// kyLod::setForceLodMask sets) switches on or off: a mask bit shared with
/// the force disable mask refuses them, else one shared with the force
/// enable mask admits them, else the default enable decides (as it does for
/// a context mask of 0 or a traversal without a context). A bit in both
/// masks disables.
class KYGRAPH_EXPORT kyForceTraverse : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    explicit kyForceTraverse(const kyString& name = kyString());
    kyForceTraverse(const kyForceTraverse& other);
    kyReference* clone() const override;

    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;

    /// After the group's part: default enable (1 byte, 0 or 1), force
    /// enable mask and force disable mask (u32 little-endian each).
    void write(kySerializeAdapter* adapter) override;
    /// Each field only while its bytes remain.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    void setDefaultEnable(const unsigned char& on) { m_defaultEnable = on; }
    const unsigned char& getDefaultEnable() const { return m_defaultEnable; }
    void setForceEnableMask(const unsigned int& mask) { m_forceEnableMask = mask; }
    const unsigned int& getForceEnableMask() const { return m_forceEnableMask; }
    void setForceDisableMask(const unsigned int& mask) { m_forceDisableMask = mask; }
    const unsigned int& getForceDisableMask() const { return m_forceDisableMask; }

private:
    kyForceTraverse& operator=(const kyForceTraverse&) = delete;

    unsigned char m_defaultEnable = 1;
    unsigned int m_forceEnableMask = 0;
    unsigned int m_forceDisableMask = 0;
};

#endif
