#ifndef KYVERTEXLIST_H
#define KYVERTEXLIST_H

#include "kyGraphExport.h"
#include "kyRecycleData_kyGeometryOptimizer.h"
#include "kyRefList.h"
#include "kyVertex.h"

typedef kyRefList<kyVertex> kyVertexRefList;

extern template class KYGRAPH_EXPORT kyRecycleData_kyBase<kyVertexRefList, KY_GEOMETRY_OPTIMIZER_CLEANUP_LEVEL>;

/// A loop or run of vertices from the optimizer's pool of vertex lists: a
/// new list recycles its nodes, and every holder finds its list empty. The
/// list references each vertex it holds; one vertex may stand in it more
/// than once.
class KYGRAPH_EXPORT kyVertexList : public kyRecycleData_kyGeometryOptimizer<kyVertexRefList>
{
public:
    kyVertexList() = default;
    ~kyVertexList() override;

protected:
    void onNewItem(kyVertexRefList& item) override;
    void onInitItem(kyVertexRefList& item) override;
};

#endif
