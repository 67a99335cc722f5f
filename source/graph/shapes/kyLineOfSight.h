#ifndef KYLINEOFSIGHT_H
#define KYLINEOFSIGHT_H

#include "kyGeometry.h"
#include "kyGraphExport.h"
#include "kyVec.h"

/// A line of sight drawn as one line segment from a start to a stop
/// position in one overall colour (no normals or texture coordinates).
/// Its record is the geometry's.
class KYGRAPH_EXPORT kyLineOfSight : public kyGeometry
{
    KY_DECLARE_TYPE()
public:
    kyLineOfSight(const kyVec3& start = kyVec3(0.0f, 0.0f, 0.0f), const kyVec3& stop = kyVec3(0.0f, 0.0f, 0.0f),
                  const kyVec4& colour = kyVec4(1.0f, 1.0f, 1.0f, 1.0f), const kyString& name = kyString());
    kyLineOfSight(const kyLineOfSight& other) = default;

    kyReference* clone() const override;

    /// Moves the segment's ends (rebuilds the line).
    void setPositions(const kyVec3& start, const kyVec3& stop);
    kyVec3 getStart() const;
    kyVec3 getStop() const;
};

#endif
