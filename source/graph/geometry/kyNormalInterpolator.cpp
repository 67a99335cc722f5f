/*
 * Defines the type record, constructor and destructor; kyVertexInterpolator does the animating.
 */
#include "kyNormalInterpolator.h"

KY_DEFINE_TYPE(kyNormalInterpolator, kyNodeAction);

kyNormalInterpolator::kyNormalInterpolator(const kyString& name) : kyVertexInterpolator(name) {}

kyNormalInterpolator::~kyNormalInterpolator() = default;
