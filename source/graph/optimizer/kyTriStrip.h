#ifndef KYTRISTRIP_H
#define KYTRISTRIP_H

#include "kyGraphExport.h"
#include "kyReference.h"
#include "kyVertexList.h"

/// One triangle strip built by kyTriOptimizer: its vertices in strip order,
/// in a pooled vertex list (one vertex may stand in it twice, where a strip
/// opens with a degenerate triangle). The list is emptied when the strip
/// goes.
class KYGRAPH_EXPORT kyTriStrip : public kyReference
{
public:
    kyTriStrip() = default;
    ~kyTriStrip() override;

    bool useDeepCopy() const override { return false; }

    kyVertexList m_vertices;

private:
    kyTriStrip(const kyTriStrip&) = delete;
    kyTriStrip& operator=(const kyTriStrip&) = delete;
};

#endif
