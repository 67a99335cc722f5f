#ifndef KYBRIDGESTATE_H
#define KYBRIDGESTATE_H

#include "kyGraphBridgeTypes.h"

// Render states: creation, textures by unit and modes. A negative unit
// names no unit: the queries answer 0 and null and the setter does nothing,
// so a host's -1 never grows the texture list to four billion entries.

extern "C" {

KYGRAPHBRIDGE_EXPORT kyBridgeHandle State_create();
/// 1 when the state holds a texture in unit.
KYGRAPHBRIDGE_EXPORT int State_hasTexture(kyBridgeHandle state, int unit);
/// The texture of unit; no reference is added.
KYGRAPHBRIDGE_EXPORT kyBridgeHandle State_getTexture(kyBridgeHandle state, int unit);
/// The state holds a reference to texture (null empties the unit).
KYGRAPHBRIDGE_EXPORT void State_setTexture(kyBridgeHandle state, kyBridgeHandle texture, int unit);
/// kyState::getMode: a kyStateModeActivation for the kyStateMode bits.
KYGRAPHBRIDGE_EXPORT unsigned int State_getMode(kyBridgeHandle state, unsigned int mode);

}

#endif
