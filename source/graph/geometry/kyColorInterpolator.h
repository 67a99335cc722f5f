#ifndef KYCOLORINTERPOLATOR_H
#define KYCOLORINTERPOLATOR_H

#include "kyGraphExport.h"
#include "kyVertexInterpolator.h"

/// One keyed frame of a kyColorInterpolator: a frame number and one value a vertex.
class KYGRAPH_EXPORT kyFrameColor : public kyVertexFrame<kyFrameColor, kyVec4>
{
public:
    explicit kyFrameColor(unsigned int frame = 0) : kyVertexFrame(frame) {}
};

/// Animates the colours of the geometries it is attached to (see
/// kyVertexInterpolator).
class KYGRAPH_EXPORT kyColorInterpolator : public kyVertexInterpolator<kyFrameColor>
{
    KY_DECLARE_TYPE()
public:
    explicit kyColorInterpolator(const kyString& name = kyString());
    ~kyColorInterpolator() override;

protected:
    kyArray<kyVec4>& targetArray(kyGeometry* geometry) override { return geometry->getColorArray(false); }
};

#endif
