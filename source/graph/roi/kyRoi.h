#ifndef KYROI_H
#define KYROI_H

#include "kyDbFlags.h"
#include "kyGraphExport.h"
#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kyRoiNode.h"
#include "kySpatialData.h"
#include "kyTransform.h"
#include "kyVec.h"

#include <memory>
#include <vector>

class kyDynamicLoader;

/// A region of interest: a transform that pages a large set of regions
/// (kyRoiNode, each with the loader of its content) in and out around the
/// eye. Inactive regions wait in a spatial index (kySpatialData, cells of
/// J = 3 starting with the unit frame at the origin, each region entered
/// with the half-extent loadDistance / sqrt(LOD scale)); active ones are the
/// ROI's children and are traversed.
///
/// Every transform traversal (render or ray query) takes the eye from the
/// context, sets the ROI's own translation, and, when the context asks for
/// dynamic loading, checks the regions: at most every 0.3 s of context time
/// unless the eye moved farther than the minimum check distance or the
/// context waits for data; between checks only the active regions are
/// re-examined. A check moves regions between the index and the children
/// and requests loads and unloads (see checkRoiNodeActivation). Only the
/// outermost ROI of a traversal runs in camera mode (the context's camera
/// position added to the eye, content placed relative to it).
///
/// Locking: the ROI's mutex guards the index and every move between index
/// and children; every use of the index takes it. Load and unload requests
/// (which take the node lock) are sent only after the mutex is given back,
/// so a traversal and an application thread that holds the edit lock while
/// it calls addRoiNode never wait on each other. Structural changes of the
/// child list from the application (addRoiNode into an empty ROI,
/// removeRoiNode, restoreRoiNode) are made under the edit hold of
/// kyNodeLock, like every other change of a traversed graph.
///
/// Record (after the transform part): the three use-distance bytes, the
/// minimum check distance squared and the purge delay (doubles), the number
/// of index entries (u32) and their chunks, from adapter version 3 the
/// useOnlyRoiNodes byte and from 13 the radius (double), all big-endian.
class KYGRAPH_EXPORT kyRoi : public kyTransform
{
    KY_DECLARE_TYPE()
public:
    typedef kySpatialData<kyRefPointer<kyRoiNode>> Index;

    explicit kyRoi(const kyString& name = kyString());
    /// The transform part, every setting and state, a new mutex and an index
    /// of its own holding the same regions.
    kyRoi(const kyRoi& other);
    kyRoi& operator=(const kyRoi&) = delete;
    /// Asks every region's loader (active and inactive) to unload.
    ~kyRoi() override;

    kyReference* clone() const override;
    /// The transform's lines; with flag 2 "%sPosition:%s".
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    /// The traversal step (transform traversers only): a changed LOD scale
    /// rebuilds the index and forces a check; the eye; the own translation;
    /// the activation check when due (else the active regions only); the
    /// transform's push; the context's ROI depth + 1.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The ROI depth - 1, then the transform's pop.
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The transform's sphere grown by every region's load sphere around the
    /// ROI position.
    void updateNode() override;
    /// With a radius, false while the eye is at least radius away from the
    /// ROI position; otherwise refreshes dirty node data and answers true.
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;

    void write(kySerializeAdapter* adapter) override;
    /// Each value only while its bytes remain; every chunk that is a region
    /// enters the index; the count is bounded by the bytes left.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// Makes a region (node, or a new one) at position with its loader for
    /// url, enters it into the index (inactive until a check finds it near)
    /// and answers it. The first region of a ROI without children sets
    /// useOnlyRoiNodes.
    kyRoiNode* addRoiNode(const kyVec3_<double>& position, const double& loadDistance, const double& purgeDistance,
                          const kyString& url, unsigned char origoAtRoiNodePosition,
                          unsigned long long loadFlags = KY_DB_FLAG_LOADER_DEFAULT, const float& scale = 1.0f,
                          const float& heading = 0.0f,
                          const float& pitch = 0.0f, const float& roll = 0.0f, const double& loadPriority = 0.0,
                          kyRoiNode* node = nullptr)
    {
        // Inline: a paging tree makes thousands of regions through it.
        return addRegion(node, position, loadDistance, purgeDistance, url, origoAtRoiNodePosition, loadFlags, scale,
                         heading, pitch, roll, loadPriority);
    }
    /// addRoiNode with a node of the caller's.
    kyRoiNode* addCustomRoiNode(kyRoiNode* node, const kyVec3_<double>& position, const double& loadDistance,
                                const double& purgeDistance, const kyString& url,
                                unsigned char origoAtRoiNodePosition,
                                unsigned long long loadFlags = KY_DB_FLAG_LOADER_DEFAULT,
                                const float& scale = 1.0f, const float& heading = 0.0f, const float& pitch = 0.0f,
                                const float& roll = 0.0f, const double& loadPriority = 0.0)
    {
        return addRegion(node, position, loadDistance, purgeDistance, url, origoAtRoiNodePosition, loadFlags, scale,
                         heading, pitch, roll, loadPriority);
    }
    /// Removes every region (active or not) at exactly position with name.
    void removeRoiNode(const kyVec3_<double>& position, const kyString& name);
    /// Activates node when it is in the index, without a distance test.
    void restoreRoiNode(kyRoiNode* node);
    /// The region nearest to position over all three axes (children first,
    /// the first of equals wins), or null; no reference is added.
    kyRoiNode* getClosestRoiNode(const kyVec3_<double>& position);
    /// One activation check at position (see the class notes).
    void loadAtPosition(kyContext* context, const kyVec3_<double>& position, unsigned char wait);

    void setRoiPosition(const kyVec3_<double>& position);
    void setPosition(const kyVec3_<double>& position) { m_position = position; }
    const kyVec3_<double>& getPosition() const { return m_position; }
    void setRadius(const double& radius) { m_radius = radius; }
    const double& getRadius() const { return m_radius; }
    void setPurgeDelayTime(const double& seconds) { m_purgeDelayTime = seconds; }
    const double& getPurgeDelayTime() const { return m_purgeDelayTime; }
    void setUseOnlyRoiNodes(const unsigned char& on);
    unsigned char getUseOnlyRoiNodes() const;
    /// Stores d * d.
    void setMinimumCheckDistance(double d) { m_minimumCheckDistance2 = d * d; }
    double getMinimumCheckDistanceSquared() const { return m_minimumCheckDistance2; }
    /// Which axes count in distances and index queries.
    void useDistanceValues(unsigned char x, unsigned char y, unsigned char z);
    /// Regions in the index.
    unsigned int getNumberOfInactiveRoiNodes() const;
    /// The regions in the index, in its query order (a writer saving the
    /// whole set takes them beside the active children). Take them by
    /// reference: a copied kyRefPointer clones a region that asks for deep copies.
    std::vector<kyRefPointer<kyRoiNode>> getInactiveRoiNodes() const;
    /// Context time of the last activation check.
    double getLastCheckTime() const;

    /// Sets the context's ROI cull radius scale (scale >= 0 and a context).
    static void setRoiCullRadiusScale(kyContext* context, float scale);

protected:
    /// While on, addRoiNode and addCustomRoiNode do not take the ROI's mutex:
    /// for a subclass building an ROI that no other thread reaches yet. Set
    /// and cleared on the building thread before anything publishes the ROI.
    void setUnpublished(bool unpublished) { m_unpublished = unpublished; }

    /// Under the mutex: re-examines every active region (they stay active).
    void checkCulledRoiNodes(kyContext* context, const kyVec3_<double>& eye);
    /// One region's check: its translation, culling by the context's camera,
    /// its distance and the outcome (load, keep, delayed purge); true when the
    /// region is or stays active. Its requests are sent before it returns.
    unsigned char checkRoiNodeActivation(kyContext* context, const kyVec3_<double>& eye, kyRoiNode* node,
                                         unsigned char wait, double time);

private:
    /// The requests decided under the mutex, sent after it.
    struct Requests;
    /// Regions whose load box is too wide for any finite frame of the index.
    struct Unbounded;

    unsigned char decideActivation(kyContext* context, const kyVec3_<double>& eye, kyRoiNode* node, bool wait,
                                   double time, Requests& requests);
    void checkActive(kyContext* context, const kyVec3_<double>& eye, Requests& requests);
    void checkAtPosition(kyContext* context, const kyVec3_<double>& eye, bool wait, Requests& requests);
    static void sendRequests(Requests& requests);
    /// Index insertion with the current half-extent (under the mutex).
    void enterIndex(kyRoiNode* node);
    /// Every region of the index, in query order (under the mutex).
    void collectIndex(std::vector<Index::Item*>& items) const;
    void rebuildIndex();
    void freeIndex();
    bool cameraMode(kyContext* context) const;
    kyRoiNode* addRegion(kyRoiNode* node, const kyVec3_<double>& position, const double& loadDistance,
                         const double& purgeDistance, const kyString& url, unsigned char origoAtRoiNodePosition,
                         unsigned long long loadFlags, const float& scale, const float& heading, const float& pitch,
                         const float& roll, const double& loadPriority);

    kyVec3_<double> m_position;
    unsigned char m_useOnlyRoiNodes = 0;
    double m_purgeDelayTime = 2.0;
    double m_radius = 0.0;
    kyVec3_<double> m_lastCheckPosition;
    double m_lastCheckTime = 0.0;
    double m_minimumCheckDistance2 = 0.0;
    unsigned char m_useDistance[3] = {1, 1, 1};
    std::unique_ptr<Index> m_index;
    /// Regions whose load box is too wide for any finite frame of the index
    /// (a default region's load distance is the largest double): they contain
    /// every eye and are kept beside the cells, in insertion order.
    std::unique_ptr<Unbounded> m_unbounded;
    double m_lodScale = 1.0;
    kyMutex m_mutex{true};
    bool m_unpublished = false;
};

#endif
