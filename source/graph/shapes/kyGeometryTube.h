#ifndef KYGEOMETRYTUBE_H
#define KYGEOMETRYTUBE_H

#include "kyGeometry.h"
#include "kyGraphExport.h"
#include "kyVec.h"
#include "kyXY.h"

/// Radius function of a tube: f(t, angle) with t = y / length of the ring
/// in [0, 1] and the vertex's angle in radians; added to the tube's radius.
typedef float (*kyTubeRadiusFunction)(float t, float angle);
/// Path function of a tube: p(t) once per ring; the first component moves
/// the ring centre along z, the second along x.
typedef kyXY<float> (*kyTubePathFunction)(float t);

/// The ready-made radius function: 1 - t, whatever the angle. With radius 0
/// it makes a cone of base radius 1 at y = 0 closing to a point at y = length.
KYGRAPH_EXPORT float KY_TUBE_CONE(float t, float angle);

/// A tube swept along the y axis from 0 to length, built once at
/// construction as one indexed triangle strip (rings joined by degenerate
/// triangles); afterwards a plain geometry (the arguments are not kept).
///
/// rows rings of sides vertices plus a closing vertex at angle 0; angle
/// s 2 pi / sides, vertex (py + rho sin a, y, px + rho cos a) with rho the
/// radius plus the radius function and (px, py) the path offset. Per vertex
/// a normal across the ring and along the tube (outward unit vectors for a
/// plain cylinder; the closing vertex takes its ring's first normal, the
/// last ring the one before it), texture coordinates on unit 0 repeated as
/// asked around and along; the overall colour; smoothing of all weighted
/// normals on.
///
/// Fewer than 2 rows or no side builds nothing (an empty geometry), with
/// the warning "Tube geometry %s not built: %u rows and %u sides (at least
/// 2 rows and 1 side)"; so does a tube whose vertices or indices a 32-bit
/// array cannot hold ("Tube geometry %s not built: %u rows and %u sides give
/// too many vertices"). Records are the geometry's; the object stream brings
/// a tube back as a kyGeometryTube holding the stored arrays (its factory
/// prototype holds none).
class KYGRAPH_EXPORT kyGeometryTube : public kyGeometry
{
    KY_DECLARE_TYPE()
public:
    kyGeometryTube(float length = 10.0f, float radius = 1.0f, unsigned int rows = 10, unsigned int sides = 10,
                   kyTubeRadiusFunction radiusFunction = nullptr, kyTubePathFunction pathFunction = nullptr,
                   float repeatAround = 1.0f, float repeatAlong = 1.0f,
                   const kyVec4& colour = kyVec4(1.0f, 1.0f, 1.0f, 1.0f), const kyString& name = kyString());
    kyGeometryTube(const kyGeometryTube& other) = default;

    kyReference* clone() const override;

    /// The empty prototype the object stream reads records into.
    static kyGeometryTube* createStoredForm();

private:
    struct Stored
    {
    };
    explicit kyGeometryTube(Stored) : kyGeometry(kyString()) {}
};

#endif
