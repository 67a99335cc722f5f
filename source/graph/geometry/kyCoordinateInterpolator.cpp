/*
 * Keeps one sphere around the coordinates of every frame, so the bounds hold at whichever keyed
 * frame is shown. Frame changes recompute it through calculateBoundary(), which passes it to each
 * attached geometry by handOverBoundary(); a new attachment gets the stored sphere.
 */
#include "kyCoordinateInterpolator.h"

#include "implementation/kyPointSphere.h"

KY_DEFINE_TYPE(kyCoordinateInterpolator, kyNodeAction);

kyCoordinateInterpolator::kyCoordinateInterpolator(const kyString& name) : kyVertexInterpolator(name) {}

kyCoordinateInterpolator::kyCoordinateInterpolator(const kyCoordinateInterpolator& other)
    : kyVertexInterpolator(other), m_sphere()
{
}

kyCoordinateInterpolator::~kyCoordinateInterpolator() = default;

void kyCoordinateInterpolator::calculateBoundary()
{
    kyPointSphere sphere;
    for (unsigned int f = 0; f < m_frames.getFrameCount(); ++f)
        sphere.box(m_frames.getFrame(f)->m_values);
    // The centre is final only after every frame went into the box, so distances need a second
    // pass.
    for (unsigned int f = 0; f < m_frames.getFrameCount(); ++f)
        sphere.reach(m_frames.getFrame(f)->m_values);
    m_sphere.resetBoundary();
    m_sphere.includeBoundary(sphere.center(), sphere.radius());
    kyListIterator<kyNodeActionProvider> it(getActionProviderInterfaces());
    while (kyNodeActionProvider* provider = it.iterate()) {
        // Providers that are not geometries are skipped.
        if (kyGeometry* geometry = dynamic_cast<kyGeometry*>(provider))
            handOverBoundary(geometry);
    }
}

void kyCoordinateInterpolator::handOverBoundary(kyGeometry* geometry) const
{
    static_cast<kyBoundary&>(*geometry) = m_sphere;
    geometry->setDirtyNodeData(true);
    geometry->setDirtyNodeData(false);
}
