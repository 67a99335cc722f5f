/*
 * Defines the colour interpolator's type record; its keyframe behaviour comes from
 * kyVertexInterpolator.
 */
#include "kyColorInterpolator.h"

KY_DEFINE_TYPE(kyColorInterpolator, kyNodeAction);

kyColorInterpolator::kyColorInterpolator(const kyString& name) : kyVertexInterpolator(name) {}

kyColorInterpolator::~kyColorInterpolator() = default;
