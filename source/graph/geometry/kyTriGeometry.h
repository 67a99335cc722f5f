#ifndef KYTRIGEOMETRY_H
#define KYTRIGEOMETRY_H

#include "kyGeometry.h"
#include "kyGraphExport.h"

/// A geometry filled one triangle at a time: setSize gives the triangle
/// count, and each per-triangle setter sizes its array to three entries per
/// triangle when it has another count (contents not kept when it grows)
/// before it writes the triangle's three entries. A triangle number at or
/// past the count raises the array's bounds error after the sizing. None of
/// these setters calls updateGeomInternals; setTri marks the node dirty.
///
/// It has no type record of its own: getType answers kyGeometry's, so object
/// streams store it as a kyGeometry and read it back as one.
class KYGRAPH_EXPORT kyTriGeometry : public kyGeometry
{
public:
    /// Triangle count 0, one overall colour (1, 1, 1, 1).
    explicit kyTriGeometry(const kyString& name = kyString());
    kyTriGeometry(const kyTriGeometry& other) = default;

    /// The geometry part copied as kyGeometry copies it, and the count.
    kyReference* clone() const override;

    /// Stores the triangle count only.
    void setSize(unsigned int count) { m_triangleCount = count; }
    unsigned int getSize() const { return m_triangleCount; }
    /// Corners a, b, c; the three normals get the unit face normal
    /// normalize((b - a) x (c - a)), or 0 for a degenerate triangle. Sizing
    /// the coordinates also sizes the normals, makes the type KY_PRIM_TRIS
    /// and the normal binding per vertex.
    void setTri(unsigned int n, const kyVec3& a, const kyVec3& b, const kyVec3& c);
    /// The unit checked first; sizing binds the unit per vertex.
    void setTexCord(unsigned int n, const kyVec2& t0, const kyVec2& t1, const kyVec2& t2, unsigned int unit);
    /// One colour for the whole geometry (binding overall when the colour
    /// array did not hold exactly one).
    void setColor(const kyVec4& c);
    /// Colours per vertex (sizing binds them per vertex).
    void setColor(unsigned int n, const kyVec4& c0, const kyVec4& c1, const kyVec4& c2);
    void setColor(unsigned int n, const kyVec4& c);
    void setEdge(unsigned int n, unsigned char e0, unsigned char e1, unsigned char e2);

    /// Every triangle's three normals become its face normal (the normals
    /// sized to three per triangle and bound per vertex), then the normals of
    /// corners at one position are averaged (averageNormals without groups).
    /// Fewer coordinates than three per triangle raise the array's bounds
    /// error at the first missing corner.
    void calculateNormals();

private:
    unsigned int m_triangleCount;
};

#endif
