#ifndef KYTEXCOORDINTERPOLATOR_H
#define KYTEXCOORDINTERPOLATOR_H

#include "kyGraphExport.h"
#include "kyVertexInterpolator.h"

/// One keyed frame of a kyTexCoordInterpolator: a frame number and one value a vertex.
class KYGRAPH_EXPORT kyFrameTexCoord : public kyVertexFrame<kyFrameTexCoord, kyVec2>
{
public:
    explicit kyFrameTexCoord(unsigned int frame = 0) : kyVertexFrame(frame) {}
};

/// Animates the texture coordinates (unit 0) of the geometries it is attached to (see
/// kyVertexInterpolator).
class KYGRAPH_EXPORT kyTexCoordInterpolator : public kyVertexInterpolator<kyFrameTexCoord>
{
    KY_DECLARE_TYPE()
public:
    explicit kyTexCoordInterpolator(const kyString& name = kyString());
    ~kyTexCoordInterpolator() override;

protected:
    kyArray<kyVec2>& targetArray(kyGeometry* geometry) override { return geometry->getTexCoordinateArray(0, false); }
};

#endif
