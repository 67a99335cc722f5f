#ifndef KYINTERSECTOR_H
#define KYINTERSECTOR_H

#include "kyDynamicArray.h"
#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyIntersectMask.h"
#include "kyIntersectQuery.h"
#include "kyIntersectorResult.h"
#include "kyMatrix.h"
#include "kyNameInterface.h"
#include "kyObject.h"
#include "kyRefPointer.h"
#include "kyVec.h"

class kyCamera;

/// Which surfaces a ray hits in a node tree. The ray (a start position and
/// a direction) is given in the caller's space; a base transform (or a
/// camera's viewing matrix) maps it into base space, the space the
/// traversal starts in. intersect runs a kyIntersectorAction over the tree
/// with the intersector's private render context: it culls subtrees by
/// bounding sphere, intersect mask and optionally the camera's frustum, and
/// geometry nodes add a kyIntersectorResult for every hit. getResult answers
/// the nearest hit or all of them, mapped back into the caller's space.
///
/// Private contexts come from a process-wide pool of at most four (under
/// its mutex): a constructor takes one (or makes one), a destructor gives
/// its context back while the pool holds fewer than four.
///
/// Locking: a query holds a render hold of kyNodeLock, so any number of
/// queries run at once; a thread that holds the edit hold nests an edit
/// hold, and a query that waits for dynamic data takes the edit hold unless
/// its thread already holds a render hold (it takes another render hold
/// then, never an edit hold it could not get). One intersector serves one
/// thread at a time.
///
/// Failure: intersect without a start position or direction warns
/// "Direction or Start Position not set before intersect() in kyIntersector"
/// and answers false, leaving the results as they were.
class KYGRAPH_EXPORT kyIntersector : public kyObject, public kyNameInterface, public kyIntersectMask
{
    KY_DECLARE_TYPE()
public:
    explicit kyIntersector(const kyString& name = kyString());
    /// The same name; everything else at its default (a context from the pool).
    kyIntersector(const kyIntersector& other);
    kyIntersector& operator=(const kyIntersector&) = delete;
    ~kyIntersector() override;
    kyReference* clone() const override;

    /// Start := p; in base space B p with a base transform.
    void setStartPosition(const kyVec3_<float>& p);
    /// The same with p - origin computed in double (a large world position
    /// relative to a local origin).
    void setStartPosition(const kyVec3_<double>& p, const kyVec3_<double>& origin);
    /// Direction := d; with a base transform the base-space direction is the
    /// unit direction from the base-space start to B (start + 1000 n) (n the
    /// unit d), or from B 0 to B n without a start; without one d as given.
    void setDirection(const kyVec3_<float>& d);
    /// Base transform m and its inverse; the start position must be set again.
    void setBaseTransform(const kyMatrix4_<float>& m);
    void setProjectionTransform(const kyMatrix4_<float>& m);
    /// Holds camera; a camera also becomes the base transform (its viewing
    /// matrix, the start position to be set again) and the projection. Null
    /// only clears the camera.
    void setCamera(const kyCamera* camera);

    const kyRefPointer<kyCamera>& getCamera() const { return m_camera; }
    const kyRefPointer<kyContext>& getContext() const { return m_context; }
    void setContext(const kyRefPointer<kyContext>& context);
    const kyMatrix4_<float>& getBaseTransform() const { return m_baseTransform; }
    const kyMatrix4_<float>& getInvBaseTransform() const { return m_invBaseTransform; }
    const kyMatrix4_<float>& getProjectionTransform() const { return m_projectionTransform; }
    const kyMatrix4_<float>& getInvProjectionTransform() const { return m_invProjectionTransform; }
    const unsigned char& getHasBaseTransform() const { return m_hasBaseTransform; }
    const unsigned char& getHasProjectionTransform() const { return m_hasProjectionTransform; }
    const unsigned char& getUseCameraFrustrum() const { return m_useCameraFrustum; }
    void setUseCameraFrustrum(const unsigned char& on) { m_useCameraFrustum = on; }
    const unsigned char& getUpdateDynamicLoading() const { return m_updateDynamicLoading; }
    void setUpdateDynamicLoading(const unsigned char& on) { m_updateDynamicLoading = on; }
    const unsigned char& getWaitForDynamicData() const { return m_waitForDynamicData; }
    void setWaitForDynamicData(const unsigned char& on) { m_waitForDynamicData = on; }
    /// The start and direction as the traversal's root sees them (base space).
    const kyVec3_<float>& getBaseStartPosition() const { return m_baseStart; }
    const kyVec3_<float>& getBaseDirection() const { return m_baseDirection; }

    /// Runs a query over root (see the class notes); true when at least one
    /// hit was collected. lodFactor goes into the context's LOD factor; with
    /// a camera, the region-of-interest position and camera position come
    /// from it instead of useRoiPosition and cameraPosition.
    bool intersect(kyNode* root, kyIntersectQuery query, float lodFactor = 1.0f, unsigned char useRoiPosition = 0,
                   const kyVec3_<double>& cameraPosition = kyVec3_<double>());
    /// With KY_INTERSECT_NEAREST the hit nearest to the start (the earlier
    /// of equal ones) with flag 0x001 added; else with KY_INTERSECT_ALL all
    /// hits in traversal order; else nothing. With a base transform the
    /// positions, corners (KY_INTERSECT_TRIANGLE) and normals
    /// (KY_INTERSECT_NORMAL, not renormalised) are mapped back by its inverse.
    kyDynamicArray<kyIntersectorResult> getResult();
    /// Appends a copy (geometry calls it during the traversal).
    void addResult(const kyIntersectorResult& result);
    kyIntersectQuery getQueryType() const { return m_queryType; }
    /// True when the query has KY_INTERSECT_FIRST_HIT and a result exists.
    virtual bool terminate();

    /// Empties the process-wide context pool.
    static void clearCurrentIntersector();
    /// The number of contexts the pool holds now.
    static unsigned int getPooledContextCount();
    /// Sets the private context's intersect count to 0.
    void clearCurrentIntersectorCount();

private:
    /// The base-space direction from the given one.
    void updateBaseDirection();

    unsigned char m_hasBaseTransform;
    unsigned char m_hasProjectionTransform;
    kyMatrix4_<float> m_projectionTransform;
    kyMatrix4_<float> m_invProjectionTransform;
    kyMatrix4_<float> m_baseTransform;
    kyMatrix4_<float> m_invBaseTransform;
    kyRefPointer<kyCamera> m_camera;
    unsigned char m_useCameraFrustum;
    unsigned char m_updateDynamicLoading;
    unsigned char m_waitForDynamicData;
    kyRefPointer<kyContext> m_context;
    kyVec3_<float> m_baseStart;
    kyVec3_<float> m_baseDirection;
    kyVec3_<float> m_givenStart;
    kyVec3_<float> m_givenDirection;
    unsigned char m_startSet;
    unsigned char m_directionSet;
    kyIntersectQuery m_queryType;
    kyDynamicArray<kyIntersectorResult> m_results;
};

#endif
