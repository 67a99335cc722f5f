#ifndef KYCOORDINATEINTERPOLATOR_H
#define KYCOORDINATEINTERPOLATOR_H

#include "kyGraphExport.h"
#include "kyVertexInterpolator.h"

/// One keyed frame of a kyCoordinateInterpolator: a frame number and one value a vertex.
class KYGRAPH_EXPORT kyFrameCoordinate : public kyVertexFrame<kyFrameCoordinate, kyVec3>
{
public:
    explicit kyFrameCoordinate(unsigned int frame = 0) : kyVertexFrame(frame) {}
};

/// Animates the vertex coordinates of the geometries it is attached to (see
/// kyVertexInterpolator) and keeps one sphere around the values of every
/// frame, handed to those geometries at the attachment and whenever a frame
/// is set: a geometry's sphere becomes a copy, its parents are marked dirty
/// and the geometry is not, so its own update keeps the sphere and culling
/// stays right while the vertices move.
class KYGRAPH_EXPORT kyCoordinateInterpolator : public kyVertexInterpolator<kyFrameCoordinate>
{
    KY_DECLARE_TYPE()
public:
    explicit kyCoordinateInterpolator(const kyString& name = kyString());
    /// A copy starts with the empty sphere.
    kyCoordinateInterpolator(const kyCoordinateInterpolator& other);
    /// Window and frames as kyVertexInterpolator's; the sphere stays as it is.
    kyCoordinateInterpolator& operator=(const kyCoordinateInterpolator& other)
    {
        kyVertexInterpolator::operator=(other);
        return *this;
    }

    /// Recomputes the sphere (the box's centre, the largest distance from it
    /// to a value; the point (0,0,0) without values) and hands it over.
    void calculateBoundary();
    /// The sphere enclosing every frame (empty until a frame was set).
    const kyBoundary& getBoundary() const { return m_sphere; }
    ~kyCoordinateInterpolator() override;

protected:
    kyArray<kyVec3>& targetArray(kyGeometry* geometry) override { return geometry->getCoordinateArray(false); }
    void framesChanged() override { calculateBoundary(); }
    void attached(kyGeometry* geometry) override { handOverBoundary(geometry); }

private:
    void handOverBoundary(kyGeometry* geometry) const;

    kyBoundary m_sphere;
};

#endif
