#ifndef KYPOLYGON_H
#define KYPOLYGON_H

#include "kyGeometryOptimizer.h"
#include "kyGraphExport.h"
#include "kyMatrix.h"
#include "kyMemBaseAlloc_kyPolygon.h"
#include "kyRefList.h"
#include "kyVec.h"
#include "kyVertexList.h"

/// One polygon of the polygon pass: a loop of vertices in winding order
/// (the last connects back to the first; a vertex's edge flag describes the
/// edge to the next one), its unit normal, the transform into its plane,
/// its winding against a reference direction (0 undecided, 1 against, 2
/// along) and the polygons nested inside it (holes, whose own nested
/// polygons are islands). Polygons come from the block pool "kyPolygon";
/// the loop from the optimizer's pool of vertex lists.
///
/// The plane operations (contains, intersect, the vertex-in-triangle test)
/// need calcNormal with the plane option to have run. Two plane positions
/// coincide, and two vectors are equal, when no component differs by more
/// than 2.3841858e-6.
class KYGRAPH_EXPORT kyPolygon : public kyReference, public kyMemBaseAlloc_kyPolygon
{
public:
    using kyMemBaseAlloc_kyPolygon::operator new;
    using kyMemBaseAlloc_kyPolygon::operator delete;

    /// An empty loop, no nested polygons, winding 0, a zero normal.
    kyPolygon();
    ~kyPolygon() override;

    /// Lists that copy polygons share them.
    bool useDeepCopy() const override { return false; }

    kyVertexRefList& getVertices() { return *m_vertices; }
    unsigned int getVertexCount() { return m_vertices->getSize(); }

    /// The unit normal of the fan from the first vertex (zero for fewer than
    /// three vertices or no area). With withPlane also the plane transform,
    /// which maps p to (n.(p - f), u.(p - f), w.(p - f)) with f the first
    /// vertex, u = (n.y, -n.x, 0) normalised or (1, 0, 0) when n has no x and
    /// y (a zero normal included) and w = n x u, and every vertex's plane
    /// position (u.(p - f), w.(p - f)).
    void calcNormal(unsigned char withPlane);
    /// Removes vertices that lie on the line through their neighbours (or
    /// coincide with one), walking the loop once; nothing for a level of
    /// exactly KY_GEO_OPTIMIZE_KEEP_BINDINGS. Under KY_GEO_OPTIMIZE_KEEP_EDGES
    /// a vertex whose edge flag differs from its predecessor's stays.
    void clean(const kyGeoOptimizeLevel& level);
    /// Whether point lies within tolerance of the plane and inside the loop
    /// (by the crossing rule in the plane); a point on a vertex is not inside.
    unsigned char contains(const kyVec3& point, float tolerance);
    /// Whether some vertex of other lies inside this polygon (as above).
    unsigned char contains(kyPolygon* other, float tolerance);
    /// Whether the segment a-b crosses an edge of the loop in the plane. Only
    /// edges starting at a vertex inside the segment's bounding rectangle
    /// count, and edges that start or end on a or b do not (they meet the
    /// segment at its end, they do not cross it); parallel edges never cross.
    unsigned char intersect(const kyVec3& a, const kyVec3& b);
    /// Whether a vertex of polygon that coincides with none of the corners
    /// lies inside the triangle a, b, c of plane positions (crossing rule).
    static unsigned char vertexInTriangle(const kyVec2& a, const kyVec2& b, const kyVec2& c, kyPolygon& polygon);

    /// Nests other below this polygon (or deeper, below the nested polygon
    /// that contains it; nested polygons that other contains move below
    /// other). False, changing nothing, when this polygon does not contain
    /// other.
    unsigned char addSubPoly(kyPolygon* other, float tolerance);
    /// Merges every hole of the list into this loop, nearest pair of
    /// vertices first, each walked opposite to this loop; empties the list.
    void subtractPolyList(kyRefList<kyPolygon>& holes);
    /// The loop becomes this polygon's vertices 0..thisIndex, other's loop
    /// from otherIndex round to otherIndex again (forward when opposite is
    /// clear and the windings are equal or opposite is set and they differ,
    /// else backward), then thisIndex again and the rest of this loop. The
    /// vertices are shared, not copied. False, changing nothing, for an index
    /// outside its loop.
    unsigned char insertPoly(kyPolygon* other, unsigned int thisIndex, unsigned int otherIndex,
                             unsigned char opposite);
    /// The smallest squared distance between a vertex of this polygon and one
    /// of other (the first such pair in loop order), its indices stored
    /// through the pointers that are not null; the largest double, indices
    /// untouched, when either loop is empty.
    double minVertexDistanceMag(kyPolygon* other, unsigned int* thisIndex, unsigned int* otherIndex);
    /// The loop in reverse order (each vertex keeps its edge flag), the
    /// winding swapped (1 and 2), the normal negated; the plane transform and
    /// plane positions stay.
    void reverse();

    /// (distance from the plane, first plane coordinate, second plane
    /// coordinate) of point.
    kyVec3 toPlane(const kyVec3& point) const;

    kyVertexList m_vertices;
    kyVec3 m_normal;
    kyMatrix4 m_planeTransform;
    unsigned int m_winding;
    kyRefList<kyPolygon> m_subPolygons;
};

#endif
