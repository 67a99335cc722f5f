/*
 * Hands every subtree back unchanged, null included, whatever the level.
 */
#include "kyNodeOptimizer.h"

kyNodeOptimizer::kyNodeOptimizer() = default;

kyNodeOptimizer::~kyNodeOptimizer() = default;

kyNode* kyNodeOptimizer::optimize(kyNode* node, kyNodeOptimizeLevel /*level*/)
{
    return node;
}
