#ifndef KYBRIDGEGEOMETRY_H
#define KYBRIDGEGEOMETRY_H

#include "kyGraphBridgeTypes.h"

// The raw arrays of a geometry for a host that draws or analyses the scene
// itself. Arrays the geometry stores come back as pointers into its own
// storage (taking them counts as a writable access; the geometry is not told
// of changes made through them). Indices the bridge computes (0 to n - 1 for
// unindexed triangles, triangles converted from strips) come back in the
// calling thread's index buffer, valid until the next Geometry_getVertexData
// on that thread. An empty array answers 0 with a count of 0 and a null
// pointer. A null or foreign handle is reported as "<export>: invalid
// geometry handle" and answers 0 with nothing written.
//
// Elements: vertices and normals three floats, colours four floats (red,
// green, blue, alpha), texture coordinates two floats, indices unsigned
// 32-bit vertex numbers, three per triangle.

extern "C" {

/// A new kyGeometry with that name (use count 0).
KYGRAPHBRIDGE_EXPORT kyBridgeHandle Geometry_create(kyBridgeText name);
/// The vertices, and for triangle and triangle-strip geometry the triangle
/// indices: triangles hand out the geometry's index array, or 0 to n - 1
/// without one; strips are converted to triangles of the same winding,
/// degenerate ones dropped, and indexCount is the number written. Strips
/// shorter than 3 give nothing; conversion stops at the end of the index
/// array; a strip geometry without indices numbers its vertices 0 to n - 1.
/// Other primitive types leave the index outputs as they are. 0 when a
/// triangle or strip geometry gives no index.
KYGRAPHBRIDGE_EXPORT int Geometry_getVertexData(kyBridgeHandle geometry, int* vertexCount, float** vertices,
                                                unsigned int* indexCount, unsigned int** indices);
KYGRAPHBRIDGE_EXPORT int Geometry_getNormalData(kyBridgeHandle geometry, int* count, float** normals);
KYGRAPHBRIDGE_EXPORT int Geometry_getColorData(kyBridgeHandle geometry, int* count, float** colors);
KYGRAPHBRIDGE_EXPORT int Geometry_getTextureUnits(kyBridgeHandle geometry);
/// The coordinates of unit; a unit the geometry does not have is an empty
/// array.
KYGRAPHBRIDGE_EXPORT int Geometry_getTexCoordData(kyBridgeHandle geometry, int* count, float** texCoords, int unit);

}

#endif
