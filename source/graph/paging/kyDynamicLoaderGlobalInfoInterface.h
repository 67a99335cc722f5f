#ifndef KYDYNAMICLOADERGLOBALINFOINTERFACE_H
#define KYDYNAMICLOADERGLOBALINFOINTERFACE_H

#include "kyDynamicLoadingState.h"
#include "kyGraphExport.h"

class kyDynamicLoader;
class kyNode;

/// What follows every dynamic loader of the process. The constructor enters
/// the process-wide list and the destructor leaves it; the list has no lock
/// and is meant to be changed while no loads run. Global subscribers are told
/// before a loader's own ones.
class KYGRAPH_EXPORT kyDynamicLoaderGlobalInfoInterface
{
public:
    kyDynamicLoaderGlobalInfoInterface();
    kyDynamicLoaderGlobalInfoInterface(const kyDynamicLoaderGlobalInfoInterface&) = delete;
    kyDynamicLoaderGlobalInfoInterface& operator=(const kyDynamicLoaderGlobalInfoInterface&) = delete;
    virtual ~kyDynamicLoaderGlobalInfoInterface();

    /// For KY_DYNAMIC_LOADED only: "Dynamic Loader:%s loaded node %s"
    /// (debug, internal) with the loader's and the node's names.
    virtual void onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node);

    /// Calls every global subscriber in list order.
    static void notifyAll(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node);
};

#endif
