#ifndef KYROINODE_H
#define KYROINODE_H

#include "kyChunkPool.h"
#include "kyDynamicLoader.h"
#include "kyDynamicLoaderInfoInterface.h"
#include "kyGraphExport.h"
#include "kyRefPointer.h"
#include "kyRoiDependancyInterface.h"
#include "kyTransform.h"
#include "kyVec.h"

#include <atomic>
#include <limits>


/// One region of a kyRoi: a transform at a world position owning the loader
/// of the region's content, with a load distance and a purge distance (both
/// kept with their squares), an optional cull sphere and a dependency manager
/// that sees the region's loads (as kyLoadDependancyGroup does). While
/// inactive it waits in the index of its kyRoi; while active it is one of
/// its children and the ROI sets its translation on every check.
///
/// Record (after the transform part): origoAtRoiNodePosition (byte), the
/// position (three doubles), load and purge distance (doubles), cull radius
/// (float), roiTranslation (byte), all little-endian; the manager chunk; the
/// subscriptions; from adapter version 3 the cull-disable distance (float).
///
/// Regions made while a kyChunkPool is installed on the thread live in its
/// chunks (a paging tree's regions are made together); each still goes at
/// its own last reference.
class KYGRAPH_EXPORT kyRoiNode : public kyTransform, public kyDynamicLoaderInfoInterface, public kyPooledMemory
{
    KY_DECLARE_TYPE()
public:
    using kyPooledMemory::operator new;
    using kyPooledMemory::operator delete;

    /// Its purge timer starts at the time of construction (systemSeconds).
    explicit kyRoiNode(const kyString& name = kyString());
    /// Its purge timer starts at purgeTimer: a caller that makes many regions
    /// at once reads the clock once for all of them.
    kyRoiNode(const kyString& name, double purgeTimer)
        : kyTransform(name), m_loadDistance(std::numeric_limits<double>::max()),
          m_loadDistance2(std::numeric_limits<double>::max()), m_purgeTimer(purgeTimer)
    {
    }
    /// The transform part, every field (pending count and purge timer too),
    /// subscribed to the same loaders; loader and manager by the copy-mode
    /// rule (cloned when they ask for deep copies, else shared).
    kyRoiNode(const kyRoiNode& other);
    kyRoiNode& operator=(const kyRoiNode&) = delete;
    /// Drops the subscriptions; the manager and loader references go.
    ~kyRoiNode() override;

    kyReference* clone() const override;
    /// The transform's lines; with flag 2 the region's settings and, with a
    /// manager, "%sDependancy Mask:%d".
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    /// Transform traversers: publishes the manager's mask (0 without one),
    /// then the transform's push when the transform is active.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode* node) override;

    void write(kySerializeAdapter* adapter) override;
    /// Each field only while its bytes remain; the squares follow the
    /// distances read; a first child that is a loader is set to unload (a
    /// read region starts unloaded) and serves as the loader.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// Each distance is kept with its square.
    void setLoadDistance(const double& d)
    {
        m_loadDistance = d;
        m_loadDistance2 = d * d;
    }
    const double& getLoadDistance() const { return m_loadDistance; }
    const double& getLoadDistanceSquared() const { return m_loadDistance2; }
    void setPurgeDistance(const double& d)
    {
        m_purgeDistance = d;
        m_purgeDistance2 = d * d;
    }
    const double& getPurgeDistance() const { return m_purgeDistance; }
    const double& getPurgeDistanceSquared() const { return m_purgeDistance2; }
    void setRoiPosition(const kyVec3_<double>& position, unsigned char origoAtRoiNodePosition)
    {
        m_position = position;
        m_origoAtRoiNodePosition = origoAtRoiNodePosition;
    }
    void setPosition(const kyVec3_<double>& position) { m_position = position; }
    const kyVec3_<double>& getPosition() const { return m_position; }
    void setCullRadius(const float& radius) { m_cullRadius = radius; }
    const float& getCullRadius() const { return m_cullRadius; }
    void setCullDisableDistance(const float& distance) { m_cullDisableDistance = distance; }
    const float& getCullDisableDistance() const { return m_cullDisableDistance; }
    void setOrigoAtRoiNodePosition(const unsigned char& on) { m_origoAtRoiNodePosition = on; }
    const unsigned char& getOrigoAtRoiNodePosition() const { return m_origoAtRoiNodePosition; }
    void setRoiTranslation(const unsigned char& on) { m_roiTranslation = on; }
    const unsigned char& getRoiTranslation() const { return m_roiTranslation; }
    void setLoader(kyDynamicLoader* loader) { m_loader = loader; }
    kyDynamicLoader* getLoader() const { return m_loader.get(); }
    /// The loader; without one, the first child when it is a loader; else null.
    kyDynamicLoader* getDynamicLoader() const;

    /// A reference to manager is taken before the old one goes; the same
    /// manager again does nothing.
    void setDependacyManager(kyRoiDependancyInterface* manager);
    kyRoiDependancyInterface* getDependacyManager() const { return m_manager.get(); }
    unsigned int getPendingCount() const { return m_pending; }

    /// Context time at which a purge condition was first seen; 0 when idle.
    double getPurgeTimer() const { return m_purgeTimer; }
    void setPurgeTimer(double time) { m_purgeTimer = time; }

private:
    unsigned char m_origoAtRoiNodePosition = 1;
    unsigned char m_roiTranslation = 1;
    double m_loadDistance;
    double m_purgeDistance = 0.0;
    kyVec3_<double> m_position;
    float m_cullRadius = 0.0f;
    float m_cullDisableDistance = 0.0f;
    kyRefPointer<kyDynamicLoader> m_loader;
    double m_loadDistance2;
    double m_purgeDistance2 = 0.0;
    std::atomic<unsigned int> m_pending{0};
    /// Written only by the checks of the owning ROI, under its mutex.
    double m_purgeTimer;
    kyRefPointer<kyRoiDependancyInterface> m_manager;
};

#endif
