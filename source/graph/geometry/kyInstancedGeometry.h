#ifndef KYINSTANCEDGEOMETRY_H
#define KYINSTANCEDGEOMETRY_H

#include "kyGeometry.h"
#include "kyGraphExport.h"

/// A geometry drawn as several instances, with its bounding sphere given
/// explicitly (centre and radius) rather than taken from the coordinates.
/// Its record is kyGeometry's: instance count, centre and radius are not
/// stored (a read one has 0, (0, 0, 0) and 0).
class KYGRAPH_EXPORT kyInstancedGeometry : public kyGeometry
{
    KY_DECLARE_TYPE()
public:
    /// Instance count 0, centre (0, 0, 0), radius 0.
    explicit kyInstancedGeometry(const kyString& name = kyString());
    kyInstancedGeometry(const kyInstancedGeometry& other) = default;

    /// The geometry part as kyGeometry copies it, the instance count, the
    /// centre and the radius.
    kyReference* clone() const override;
    /// The sphere is reset and takes (centre, radius); no validation, the
    /// coordinates are not looked at.
    void updateNode() override;
    /// Render traversals only, and only on engines with instanced drawing:
    /// the geometry is drawn once (no display list), its instanced routine
    /// applying the overall settings, and its primitives count the instance
    /// count times in the statistics (no debug normals).
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;

    const unsigned int& getInstances() const { return m_instances; }
    void setInstances(const unsigned int& count) { m_instances = count; }
    const kyVec3& getCenter() const { return m_center; }
    /// Marks the node dirty, then stores.
    void setCenter(const kyVec3& center);
    const float& getRadius() const { return m_radius; }
    void setRadius(const float& radius);

private:
    unsigned int m_instances;
    kyVec3 m_center;
    float m_radius;
};

#endif
