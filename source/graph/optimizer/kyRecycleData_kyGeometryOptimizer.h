#ifndef KYRECYCLEDATA_KYGEOMETRYOPTIMIZER_H
#define KYRECYCLEDATA_KYGEOMETRYOPTIMIZER_H

#include "kyRecycleData_kyBase.h"

/// The cleanup level of the optimizer's recycle pools: the graph library's.
constexpr int KY_GEOMETRY_OPTIMIZER_CLEANUP_LEVEL = 1;

/// Holder of one pooled T of the geometry optimizer's working data (vertex
/// loops, per-run triangle data): the base library's recycle holder with
/// pools of its own, emptied at the graph library's clean-up
/// (kyCleanupReference level 1). The pool is last-in, first-out; a fresh item
/// that was never accessed is released, not pooled; after the clean-up
/// holders release their items. Subclasses give the new-item and init-item
/// hooks (onNewItem, onInitItem).
template <class T>
class kyRecycleData_kyGeometryOptimizer : public kyRecycleData_kyBase<T, KY_GEOMETRY_OPTIMIZER_CLEANUP_LEVEL>
{
public:
    kyRecycleData_kyGeometryOptimizer() = default;
    ~kyRecycleData_kyGeometryOptimizer() override = default;
};

#endif
