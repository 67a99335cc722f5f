#ifndef CLEANUPPARTICLESYSTEMS_H
#define CLEANUPPARTICLESYSTEMS_H

#include "kyGraphExport.h"
#include "kyReference.h"

/// Held by the graph library's clean-up of level 1: releasing it empties the
/// particle-system name registry.
class KYGRAPH_EXPORT CleanUpParticleSystems : public kyReference
{
public:
    ~CleanUpParticleSystems() override;
};

#endif
