#ifndef KYWEIGHTGEOMINFO_H
#define KYWEIGHTGEOMINFO_H

#include "kyArray.h"
#include "kyGraphExport.h"
#include "kyMutex.h"
#include "kyVec.h"

/// The skinning data of a geometry with weights: the blended positions and
/// normals the drawing takes instead of the stored arrays, and the key of the
/// inputs they were computed from. The mutex (recording its owner) is held
/// by the drawing around the skinning step and the draw. A copy has a new,
/// unlocked mutex and copies of the arrays and the key.
class KYGRAPH_EXPORT kyWeightGeomInfo : public kyMutex
{
public:
    kyWeightGeomInfo() : kyMutex(true), m_cacheKey(0) {}
    kyWeightGeomInfo(const kyWeightGeomInfo& other) = default;
    ~kyWeightGeomInfo() override;

    kyArray<kyVec3> m_skinnedCoordinates;
    kyArray<kyVec3> m_skinnedNormals;
    unsigned int m_cacheKey;
    /// The update ID of the geometry whose weight count was last refused
    /// (its warning went), valid while m_refused is set.
    unsigned int m_refusedUpdateID = 0;
    unsigned char m_refused = 0;

private:
    kyWeightGeomInfo& operator=(const kyWeightGeomInfo&) = delete;
};

#endif
