#ifndef KYLOADDEPENDANCYGROUP_H
#define KYLOADDEPENDANCYGROUP_H

#include "kyDynamicLoader.h"
#include "kyDynamicLoaderInfoInterface.h"
#include "kyGraphExport.h"
#include "kyGroup.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyRoiDependancyInterface.h"

#include <atomic>

/// A group whose subtree sees the mask of a dependency manager while loads it
/// depends on are in progress. It subscribes to the loaders it waits for
/// (kyDynamicLoader::addSubscriber, or reading restores the subscriptions),
/// forwards the start of each load (state 2) and its end (states 1 and 3) to
/// its manager, and during a transform traversal publishes the manager's
/// mask as the context's force-LOD mask (0 without a manager), refreshed
/// before each child and restored from the context's mask stack on the way
/// out. Level-of-detail nodes and loaders below follow that mask.
///
/// Load states arrive on the thread that changes them, with the node lock
/// held; the pending count is atomic.
class KYGRAPH_EXPORT kyLoadDependancyGroup : public kyGroup, public kyDynamicLoaderInfoInterface
{
    KY_DECLARE_TYPE()
public:
    explicit kyLoadDependancyGroup(const kyString& name = kyString());
    /// The group part, subscribed to the same loaders, the pending count, a
    /// new mutex and the manager by the copy-mode rule.
    kyLoadDependancyGroup(const kyLoadDependancyGroup& other);
    kyLoadDependancyGroup& operator=(const kyLoadDependancyGroup&) = delete;
    /// Drops the subscriptions, then the manager.
    ~kyLoadDependancyGroup() override;

    kyReference* clone() const override;
    /// Drops every subscription, then the node's release.
    bool releaseRefs() override;
    /// The group's lines; with flag 2 and a manager "%sDependancy Mask:%d".
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Publishes the manager's current mask again before each child.
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    void onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node) override;

    /// A reference to manager is taken before the old one goes; the same
    /// manager again does nothing.
    void setDependacyManager(kyRoiDependancyInterface* manager);
    kyRoiDependancyInterface* getDependacyManager() const { return m_manager.get(); }
    unsigned int getPendingCount() const { return m_pending; }

    /// The group record, the manager chunk, the subscriptions (under their
    /// locks) and the pending count (u32, little-endian).
    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    kyMutex m_mutex{true};
    std::atomic<unsigned int> m_pending{0};
    kyRefPointer<kyRoiDependancyInterface> m_manager;
};

#endif
