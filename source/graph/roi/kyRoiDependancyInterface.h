#ifndef KYROIDEPENDANCYINTERFACE_H
#define KYROIDEPENDANCYINTERFACE_H

#include "kyGraphExport.h"
#include "kyObject.h"

class kyDynamicLoader;

/// A dependency manager: told by a dependant (a kyLoadDependancyGroup or a
/// kyRoiNode) when its loads start and end, it answers the 32-bit mask the
/// dependant publishes as the context's force-LOD mask while its subtree is
/// traversed. Dependants call it from whichever thread changes a loader's
/// state (the traversal requesting a load, a loader thread finishing one),
/// so implementations keep their values atomic.
class KYGRAPH_EXPORT kyRoiDependancyInterface : public kyObject
{
    KY_DECLARE_TYPE()
public:
    kyRoiDependancyInterface() = default;
    kyRoiDependancyInterface(const kyRoiDependancyInterface& other) = default;
    ~kyRoiDependancyInterface() override;

    /// The mask the dependant publishes.
    virtual unsigned int getDependancyMask() = 0;
    /// A dependant's first load started (true) or its last one ended (false).
    virtual void setDependancy(unsigned char on);
    /// One load of loader started (add) or ended (remove).
    virtual void addDependancy(kyDynamicLoader* loader);
    virtual void removeDependancy(kyDynamicLoader* loader);
};

#endif
