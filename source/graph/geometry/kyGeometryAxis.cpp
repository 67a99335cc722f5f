/*
 * Builds and clones a node that holds axis settings.
 */
#include "kyGeometryAxis.h"

KY_DEFINE_TYPE(kyGeometryAxis, kyNode);

kyGeometryAxis::kyGeometryAxis(float size, float step, const kyVec4& colour, const kyString& name)
    : kyNode(name), m_size(size), m_step(step), m_colour(colour)
{
}

kyReference* kyGeometryAxis::clone() const
{
    // The defaulted copy constructor carries over size, step and colour.
    return new kyGeometryAxis(*this);
}
