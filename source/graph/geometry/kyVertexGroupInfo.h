#ifndef KYVERTEXGROUPINFO_H
#define KYVERTEXGROUPINFO_H

#include "kyArray.h"

/// The vertex group of every vertex of a geometry, in vertex order, for
/// kyGeometry::averageNormals: only vertices of one group at one position
/// share their normals, and group 0 is never averaged.
class kyVertexGroupInfo : public kyArray<int>
{
public:
    kyVertexGroupInfo() = default;
    explicit kyVertexGroupInfo(unsigned int size) : kyArray<int>(size) {}
};

#endif
