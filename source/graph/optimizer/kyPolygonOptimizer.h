#ifndef KYPOLYGONOPTIMIZER_H
#define KYPOLYGONOPTIMIZER_H

#include "kyGeometryOptimizer.h"
#include "kyGraphExport.h"
#include "kyPolygon.h"
#include "kyRefList.h"

#include <vector>

class kyGeometry;

/// The polygon pass of the geometry optimizer, made on the stack for one
/// call on one non-indexed polygon geometry (type 12):
///
/// optimize cuts every polygon into pieces each drawable as a triangle fan
/// around its first vertex (a convex polygon stays one piece starting at its
/// second vertex; a concave one is cut into fans anchored at its reflex
/// corners; collinear vertices go, see kyPolygon::clean) and writes them back
/// as type 10, re-deriving every binding from what the pieces carry. A
/// polygon of up to 31 vertices that the cutter would leave one piece is
/// checked and written straight from the geometry's arrays (the same tests,
/// the same result); the others go through kyPolygon and its vertices. While
/// every primitive stays one whole fan, the write-back rotates the per-vertex
/// arrays in place (arrays whose binding changes are made anew).
/// Primitives of fewer than three vertices give nothing; when nothing at all
/// results the geometry stays as it was. A polygon the cutter cannot finish
/// (no progress in more than twice its vertex count of attempts) keeps the
/// pieces already cut and sends the warning "Unable to convert polygon to
/// renderable primitive in %s" (or "Unable to convert polygon to renderable
/// primitive" without a geometry name).
///
/// polygonWinding answers on which side of direction the polygons face
/// (KY_POLYGON_WINDING_AGAINST, KY_POLYGON_WINDING_ALONG), without writing.
///
/// stitchGeometry nests the polygons facing direction (|normal . direction|
/// above 0.9) into outlines, holes and islands (within tolerance of the
/// containing plane). KY_STITCH_MERGE_HOLES bridges each hole into its
/// outline at the nearest vertices, walked opposite to it, and turns the
/// outlines to face along direction; islands come out as outlines of their
/// own. Other settings write the facing polygons back as they were. The
/// other polygons come first, unchanged. The geometry stays type 12.
///
/// Colours, normals, texture units, edge flags and weights travel with their
/// vertices; a texture unit bound none stays unbound. Arrays that disagree
/// with their bindings are left alone (checked by kyGeometry::checkValidArrays).
class KYGRAPH_EXPORT kyPolygonOptimizer
{
public:
    kyPolygonOptimizer();
    virtual ~kyPolygonOptimizer();

    /// False for a null geometry, one without primitives or one whose
    /// primitive lengths run past its coordinates; else true.
    unsigned char optimize(kyGeometry* geometry, kyGeoOptimizeLevel level);
    kyPolygonWinding polygonWinding(kyGeometry* geometry, const kyVec3& direction);
    void stitchGeometry(kyGeometry* geometry, const kyVec3& direction, kyStitchSettings settings, float tolerance);

    /// The pieces (optimize) or the polygons to write (stitching).
    kyRefList<kyPolygon>& getPolygons() { return m_polygons; }
    /// One step of optimize: cuts polygon (its normal and plane positions
    /// current, see kyPolygon::calcNormal) into pieces appended to the
    /// polygon list, cleaned at level; geometry names the failure warning.
    /// The polygon's loop is used up.
    void tessellate(kyGeometry* geometry, kyGeoOptimizeLevel level, kyPolygon& polygon);

private:
    /// One piece to write: a polygon of the polygon list, or (polygon null)
    /// count running coordinate indices of primitive from the corner list
    /// at begin, with the normal of the primitive's polygon.
    struct Piece
    {
        kyPolygon* polygon;
        unsigned int begin;
        unsigned int count;
        unsigned int primitive;
        kyVec3 normal;
    };

    /// Reads every primitive into a polygon, collected into the polygon list.
    void buildPolygons();
    /// Cuts every primitive into pieces (optimize): single fans as corner
    /// lists, the rest through tessellate into the polygon list.
    void buildPieces();
    /// The pieces of a primitive of length n from running index k that the
    /// cutter leaves whole: false, adding nothing, when it would not.
    bool addSingleFan(unsigned int primitive, unsigned int k, unsigned int n);
    /// Leaves rotation mode: the rotations so far become corner-list pieces.
    void endRotations();
    /// writePieces for rotation mode: the per-vertex arrays that keep their
    /// binding are rotated in place, the others made as writePieces would.
    void writeRotations();
    void tessellate(kyPolygon& polygon);
    /// The polygon list becomes the piece list.
    void polygonPieces();
    /// The pieces become the geometry's primitives (fans: type 10, else
    /// type 12); no piece empties the geometry when clearWhenEmpty.
    void writePieces(bool clearWhenEmpty, bool fans);
    void finishPiece(kyPolygon* piece);
    void readBindings();

    kyGeometry* m_geometry;
    kyRefList<kyPolygon> m_polygons;
    kyRefList<kyPolygon> m_roots;
    std::vector<Piece> m_pieces;
    std::vector<unsigned int> m_corners;
    /// Rotation mode (optimize): while every primitive so far is one piece
    /// holding all its corners, from corner m_rotations[primitive] round,
    /// only that start is kept; the first primitive that is not ends it.
    bool m_rotating;
    std::vector<unsigned char> m_rotations;
    unsigned int m_units;
    kyGeoOptimizeLevel m_level;
    bool m_hasNormals;
    bool m_hasTexCoordinates;
    bool m_hasEdgeFlags;
    bool m_hasColors;
    bool m_hasWeights;
};

#endif
