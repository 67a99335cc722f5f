#ifndef KYMEMBASEALLOC_KYPARTICLEDATA_H
#define KYMEMBASEALLOC_KYPARTICLEDATA_H

#include "kyBlockPoolAlloc.h"
#include "kyGraphExport.h"

/// Where particles live: the block pool "kyParticleData" of 100,000 blocks
/// of one particle, made and enabled on first use and never torn down
/// (systems held until exit may release their particles late).
class KYGRAPH_EXPORT kyMemBaseAlloc_kyParticleData : public kyBlockPoolAlloc<kyMemBaseAlloc_kyParticleData>
{
public:
    static constexpr unsigned int BLOCK_COUNT = 100000;

    /// The pool.
    static kyMemOptimizer& getAllocator();
};

#endif
