#ifndef KYNORMALINTERPOLATOR_H
#define KYNORMALINTERPOLATOR_H

#include "kyGraphExport.h"
#include "kyVertexInterpolator.h"

/// One keyed frame of a kyNormalInterpolator: a frame number and one value a vertex.
class KYGRAPH_EXPORT kyFrameNormal : public kyVertexFrame<kyFrameNormal, kyVec3>
{
public:
    explicit kyFrameNormal(unsigned int frame = 0) : kyVertexFrame(frame) {}
};

/// Animates the normals of the geometries it is attached to (see
/// kyVertexInterpolator).
class KYGRAPH_EXPORT kyNormalInterpolator : public kyVertexInterpolator<kyFrameNormal>
{
    KY_DECLARE_TYPE()
public:
    explicit kyNormalInterpolator(const kyString& name = kyString());
    ~kyNormalInterpolator() override;

protected:
    kyArray<kyVec3>& targetArray(kyGeometry* geometry) override { return geometry->getNormalArray(false); }
};

#endif
