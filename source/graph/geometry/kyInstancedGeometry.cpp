#include "kyInstancedGeometry.h"

KY_DEFINE_TYPE(kyInstancedGeometry, kyGeometry);

namespace {
/// Object streams create instanced geometry from the moment the library is
/// loaded (after the type record above).
const bool s_instancedGeometryFactoryRegistered = (kyObject::registerFactoryObject(new kyInstancedGeometry), true);
} // namespace

kyInstancedGeometry::kyInstancedGeometry(const kyString& name)
    : kyGeometry(name), m_instances(0), m_center(0.0f, 0.0f, 0.0f), m_radius(0.0f)
{
}

kyReference* kyInstancedGeometry::clone() const
{
    return new kyInstancedGeometry(*this);
}

void kyInstancedGeometry::updateNode()
{
    resetBoundary();
    includeBoundary(m_center, m_radius);
}

void kyInstancedGeometry::setCenter(const kyVec3& center)
{
    setDirtyNodeData(true);
    m_center = center;
}

void kyInstancedGeometry::setRadius(const float& radius)
{
    setDirtyNodeData(true);
    m_radius = radius;
}
