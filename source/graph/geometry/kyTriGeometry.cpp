/*
 * Fills the inherited kyGeometry arrays with separate triangles: triangle n owns entries 3n to 3n
 * + 2 in the coordinate, normal, texture coordinate, edge and per-vertex colour arrays. The
 * triangle count must be set before the per-triangle setters run, because they compare array sizes
 * with it and resize on a mismatch. calculateNormals belongs after the corners are stored, since
 * it derives fresh normals from them and then averages.
 */
#include "kyTriGeometry.h"

#include "implementation/kyFaceNormal.h"

kyTriGeometry::kyTriGeometry(const kyString& name) : kyGeometry(name), m_triangleCount(0)
{
    kyArray<kyVec4>& colors = getColorArray(false);
    colors.setSize(1);
    colors[0] = kyVec4(1.0f, 1.0f, 1.0f, 1.0f);
    setPackedBinding(COLOR_SHIFT, KY_BIND_OVERALL);
}

kyReference* kyTriGeometry::clone() const
{
    return new kyTriGeometry(*this);
}

void kyTriGeometry::setTri(unsigned int n, const kyVec3& a, const kyVec3& b, const kyVec3& c)
{
    // With 4 triangles this is 12 entries, and triangle 2 writes 6, 7 and 8. The size test makes
    // the first call after a count change do the sizing; later calls only write.
    const unsigned int need = 3 * m_triangleCount;
    kyArray<kyVec3>& coordinates = getCoordinateArray(false);
    kyArray<kyVec3>& normals = getNormalArray(false);
    if (coordinates.getSize() != need) {
        coordinates.setSize(need);
        setPackedPrimType(KY_PRIM_TRIS);
        normals.setSize(need);
        setPackedBinding(NORMAL_SHIFT, KY_BIND_PER_VERTEX);
    }
    coordinates[3 * n] = a;
    coordinates[3 * n + 1] = b;
    coordinates[3 * n + 2] = c;
    // Corner order decides the side the normal points to: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1),
    // and swapping the last two corners gives (0,0,-1).
    const kyVec3 face = (b - a).cross(c - a).normalized();
    normals[3 * n] = face;
    normals[3 * n + 1] = face;
    normals[3 * n + 2] = face;
    setDirtyNodeData(true);
}

void kyTriGeometry::setTexCord(unsigned int n, const kyVec2& t0, const kyVec2& t1, const kyVec2& t2,
                               unsigned int unit)
{
    kyArray<kyVec2>& coordinates = getTexCoordinateArray(unit, false);
    const unsigned int need = 3 * m_triangleCount;
    if (coordinates.getSize() != need) {
        coordinates.setSize(need);
        getTexBindArray(false)[unit] = KY_BIND_PER_VERTEX;
    }
    coordinates[3 * n] = t0;
    coordinates[3 * n + 1] = t1;
    coordinates[3 * n + 2] = t2;
}

void kyTriGeometry::setColor(const kyVec4& c)
{
    kyArray<kyVec4>& colors = getColorArray(false);
    // Per-vertex sizing yields a multiple of three entries, so a size of 1 tells the overall form
    // apart from it, and switching back resets the binding too.
    if (colors.getSize() != 1) {
        colors.setSize(1);
        setPackedBinding(COLOR_SHIFT, KY_BIND_OVERALL);
    }
    colors[0] = c;
}

void kyTriGeometry::setColor(unsigned int n, const kyVec4& c0, const kyVec4& c1, const kyVec4& c2)
{
    kyArray<kyVec4>& colors = getColorArray(false);
    const unsigned int need = 3 * m_triangleCount;
    if (colors.getSize() != need) {
        colors.setSize(need);
        setPackedBinding(COLOR_SHIFT, KY_BIND_PER_VERTEX);
    }
    colors[3 * n] = c0;
    colors[3 * n + 1] = c1;
    colors[3 * n + 2] = c2;
}

void kyTriGeometry::setColor(unsigned int n, const kyVec4& c)
{
    setColor(n, c, c, c);
}

void kyTriGeometry::setEdge(unsigned int n, unsigned char e0, unsigned char e1, unsigned char e2)
{
    kyArray<unsigned char>& edges = getEdgeArray(false);
    const unsigned int need = 3 * m_triangleCount;
    // Unlike the colour and texture setters, sizing here sets no binding.
    if (edges.getSize() != need)
        edges.setSize(need);
    edges[3 * n] = e0;
    edges[3 * n + 1] = e1;
    edges[3 * n + 2] = e2;
}

void kyTriGeometry::calculateNormals()
{
    const kyArray<kyVec3>& coordinates = getCoordinateArray();
    kyArray<kyVec3>& normals = getNormalArray(false);
    normals.setSize(3 * m_triangleCount);
    setPackedBinding(NORMAL_SHIFT, KY_BIND_PER_VERTEX);
    for (unsigned int t = 0; t < m_triangleCount; ++t) {
        const kyVec3 face =
            kyFaceNormal::of(coordinates.get(3 * t), coordinates.get(3 * t + 1), coordinates.get(3 * t + 2));
        normals[3 * t] = face;
        normals[3 * t + 1] = face;
        normals[3 * t + 2] = face;
    }
    updateGeomInternals();
    // Runs last because the averaging works on the face normals stored by the loop.
    averageNormals(nullptr, 0);
}
