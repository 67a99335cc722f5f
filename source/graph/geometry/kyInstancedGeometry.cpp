#include "kyInstancedGeometry.h"

#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyTraverseAction.h"
#include "kyWeightGeomInfo.h"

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

void kyInstancedGeometry::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !context || !action->isRenderTraverser() || !kyGraphicsEngine::s_draw_instanced)
        return;
    if (context->getTexturePassUnit() >= getTexBindArray().getSize())
        return;
    const unsigned char skinned = useVertexWeights() ? 1 : 0;
    kyWeightGeomInfo* weights = skinned ? getWeightInfo() : nullptr;
    if (weights)
        weights->waitLock();
    // Drawn once, without a display list; the routines apply the overall
    // settings themselves. The instance count multiplies the statistics.
    if (isDrawable()) {
        preTraverseBuffers(context, skinned);
        if (canDrawInContext(context))
            drawPrimitiveType(context, true);
    }
    preTraverseStatistics(context, skinned, m_instances, 0);
    if (weights)
        weights->unLock();
}
