/*
 * Registers the type with kyNodeAction as parent and hands the name to the base.
 */
#include "kyTexCoordInterpolator.h"

KY_DEFINE_TYPE(kyTexCoordInterpolator, kyNodeAction);

kyTexCoordInterpolator::kyTexCoordInterpolator(const kyString& name) : kyVertexInterpolator(name) {}

kyTexCoordInterpolator::~kyTexCoordInterpolator() = default;
