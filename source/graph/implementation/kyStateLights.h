#ifndef KYSTATELIGHTS_H
#define KYSTATELIGHTS_H

// Where the state activation meets the light state of the environment: a
// material switched on after lighting was off by state makes the lights be
// sent again, a material switched off takes lighting with it.

#include "kyContext.h"
#include "kyEnvironment.h"

/// The light state in force is forgotten, so that the next activation sends it.
inline void kyStateInvalidateActiveLightState(kyContext* context)
{
    kyEnvironment::invalidateActiveLightState(context);
}
/// The light state recorded under the context's current light-state index is applied.
inline void kyStateActivateCurrentLightState(kyContext* context)
{
    kyEnvironment::activateLightStateIndex(context, static_cast<unsigned int>(context->getLightStateIndex()));
}

#endif
