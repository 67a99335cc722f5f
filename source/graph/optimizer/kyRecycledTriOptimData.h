#ifndef KYRECYCLEDTRIOPTIMDATA_H
#define KYRECYCLEDTRIOPTIMDATA_H

#include "kyGraphExport.h"
#include "kyRecycleData_kyGeometryOptimizer.h"
#include "kyTriOptimData.h"

extern template class KYGRAPH_EXPORT kyRecycleData_kyBase<kyTriOptimData, KY_GEOMETRY_OPTIMIZER_CLEANUP_LEVEL>;

/// Holder of one kyTriOptimData from the optimizer's pool. A new data item
/// gets a corner dictionary of 100 buckets that grows (to 4n + 3 buckets at
/// 2n entries) and recycles its entries and bucket nodes, and lists that
/// recycle their nodes; every holder finds the dictionary and both lists
/// empty. kyTriOptimizer empties the data at the end of its run, so that a
/// pooled item holds no triangles, strips or corner entries between runs.
class KYGRAPH_EXPORT kyRecycledTriOptimData : public kyRecycleData_kyGeometryOptimizer<kyTriOptimData>
{
public:
    kyRecycledTriOptimData() = default;
    ~kyRecycledTriOptimData() override;

protected:
    void onNewItem(kyTriOptimData& item) override;
    void onInitItem(kyTriOptimData& item) override;
};

#endif
