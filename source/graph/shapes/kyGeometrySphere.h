#ifndef KYGEOMETRYSPHERE_H
#define KYGEOMETRYSPHERE_H

#include "kyGeometry.h"
#include "kyGraphExport.h"
#include "kyVec.h"

/// A textured, lit sphere of triangle strips, built once at construction;
/// afterwards a plain geometry (the arguments are not kept).
///
/// n = max(count, 3) vertices around and m = max(n / 2, 2) bands from the
/// north pole (+y) to the south pole, one strip of 2 (n + 1) vertices a
/// band: per vertex the position, the unit normal (position / radius), the
/// texture coordinate (theta / 2 pi, 1 - polar angle / pi) on unit 0 and,
/// in the vertex attribute list of index 10, the unit tangent
/// (cos theta, 0, -sin theta); the overall colour. The seam column
/// (theta = 2 pi) repeats the positions of the first column exactly, with
/// u = 1 instead of 0, and the poles are exactly (0, +-radius, 0).
///
/// A count whose vertices a 32-bit array cannot hold builds nothing, with
/// the warning "Sphere geometry %s not built: count %d gives too many
/// vertices". Records are the geometry's; the object stream brings a sphere
/// back as a kyGeometrySphere holding the stored arrays (its factory
/// prototype holds none).
class KYGRAPH_EXPORT kyGeometrySphere : public kyGeometry
{
    KY_DECLARE_TYPE()
public:
    kyGeometrySphere(float radius = 10.0f, int count = 30, const kyVec4& colour = kyVec4(1.0f, 1.0f, 1.0f, 1.0f),
                     const kyString& name = kyString());
    kyGeometrySphere(const kyGeometrySphere& other) = default;

    kyReference* clone() const override;

    /// The empty prototype the object stream reads records into.
    static kyGeometrySphere* createStoredForm();

private:
    struct Stored
    {
    };
    explicit kyGeometrySphere(Stored) : kyGeometry(kyString()) {}
    void build(float radius, int count, const kyVec4& colour);
};

#endif
