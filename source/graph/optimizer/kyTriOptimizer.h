#ifndef KYTRIOPTIMIZER_H
#define KYTRIOPTIMIZER_H

#include "kyGeometryOptimizer.h"
#include "kyGraphExport.h"
#include "kyRecycledTriOptimData.h"

#include <vector>

class kyGeometry;
class kyTriangle;
class kyTriCountIndex;

/// The triangle strip builder: turns the triangle list of a non-indexed
/// geometry of primitive type 6 into triangle strips (type 8) when they cost
/// less (16 bytes a vertex and 36 a strip, against 16 bytes a listed
/// vertex), and derives the bindings of the result. Triangles are joined
/// across an edge their two corners share in opposite directions when
/// colours, normals and texture coordinates agree there; strips grow both
/// ways from a triangle with the fewest joins. Under
/// KY_GEO_OPTIMIZE_TRIANGLES it only raises the bindings to per vertex. One
/// object serves one call on one thread; its working data comes from a pool
/// shared by all threads.
class KYGRAPH_EXPORT kyTriOptimizer
{
public:
    kyTriOptimizer();
    virtual ~kyTriOptimizer();

    /// Non-zero when the geometry was rewritten (strips written, or bindings
    /// raised). When the strips are rejected, colours all equal become one
    /// overall colour and then, likewise, normals; false is still answered.
    unsigned char optimize(kyGeometry* geometry, kyGeoOptimizeLevel level);
    /// On which side of direction the triangles face (0x1 some against it,
    /// 0x2 some along it; 0 none, or every one degenerate or edge-on).
    kyPolygonWinding polygonWinding(kyGeometry* geometry, const kyVec3_<float>& direction);

private:
    kyTriOptimizer(const kyTriOptimizer&) = delete;
    kyTriOptimizer& operator=(const kyTriOptimizer&) = delete;

    void readFlags();
    void expandBindings();
    void buildTriangles();
    void buildAdjacency();
    kyTriangle* findNeighbour(kyTriangle* f, unsigned int edge, unsigned int& slot);
    bool cornersAgree(const kyVertex& a, const kyVertex& b) const;
    void consume(kyTriangle* x);
    void buildStrips();
    void isolatedPass(unsigned int& remaining);
    /// Keeps the index of available triangles by neighbour count in step.
    void setCount(kyTriangle* t, unsigned char count);
    void retire(kyTriangle* t);
    kyTriangle* findStart();
    unsigned int growStrip(kyTriangle* start, unsigned int exit, unsigned int& remaining);
    bool writeBack();
    /// Gives the run's triangles, strips and corner entries back.
    void releaseRun();
    void reduceRejected(bool& normalsDiffer);

    kyGeometry* m_geometry;
    kyRecycledTriOptimData m_data;
    kyGeoOptimizeLevel m_level;
    kyTriangle* m_startCandidate;
    unsigned char m_minimumCount;
    bool m_hasNormals;
    bool m_hasTexCoordinates;
    bool m_hasEdgeFlags;
    bool m_hasColors;
    bool m_hasWeights;
    /// Texture units carried: the geometry's units with a binding array entry.
    unsigned int m_units;
    /// The available triangles by neighbour count, in triangle order: the
    /// first one of a count is the one a walk of the triangle list would find
    /// first, without walking the list at every strip start (four sets).
    kyTriCountIndex* m_byCount;
    std::vector<kyTriangle*> m_byIndex;
};

#endif
