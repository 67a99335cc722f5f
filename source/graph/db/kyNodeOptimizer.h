#ifndef KYNODEOPTIMIZER_H
#define KYNODEOPTIMIZER_H

#include "kyGraphExport.h"
#include "kyGraphFwd.h"

/// The optimizer's level: a bit set, 0 asks for full optimization.
typedef unsigned int kyNodeOptimizeLevel;

/// Rewrites a freshly built scene subtree so that it renders with fewer
/// nodes, state changes and geometries. In this first form it changes
/// nothing: optimize hands the node back, so loads that ask for
/// optimization (KY_DB_FLAG_OPTIMIZE) get the scene as it was read.
class KYGRAPH_EXPORT kyNodeOptimizer
{
public:
    kyNodeOptimizer();
    virtual ~kyNodeOptimizer();
    kyNodeOptimizer(const kyNodeOptimizer&) = delete;
    kyNodeOptimizer& operator=(const kyNodeOptimizer&) = delete;

    /// The node that replaces node after optimization (node itself, a new
    /// node, or null when the whole subtree optimizes away); the caller puts
    /// it where node was. Here: node.
    kyNode* optimize(kyNode* node, kyNodeOptimizeLevel level);
};

#endif
