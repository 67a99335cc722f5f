#include "kyDbManager_BaseTransform.h"

// A type of its own, without a parent type: readers test for it exactly.
KY_DEFINE_ROOT_TYPE(kyDbManager_BaseTransform);

kyDbManager_BaseTransform::~kyDbManager_BaseTransform() = default;
