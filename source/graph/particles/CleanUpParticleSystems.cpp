/*
 * Unregisters all particle systems when the object held by the static clean-up reference is
 * destroyed.
 */
#include "CleanUpParticleSystems.h"

#include "kyCleanupReference.h"
#include "kyParticleSystem.h"

CleanUpParticleSystems::~CleanUpParticleSystems()
{
    kyParticleSystem::unregisterAllParticleSystems();
}

namespace {
const kyCleanupReference s_particleSystemsCleanup(new CleanUpParticleSystems(), 1);
}
