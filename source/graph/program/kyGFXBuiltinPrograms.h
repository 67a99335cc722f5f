#ifndef KYGFXBUILTINPROGRAMS_H
#define KYGFXBUILTINPROGRAMS_H

// The built-in shader library: the two program managers, the GLSL programs
// registered under well-known names ("KY_PHONG_FP", "KY_CROSSBOARD_GP", ...;
// each marked "Builtin" = 1 in its "kyGFXProgram" user data) and two
// ready-made render states.

#include "kyGraphExport.h"

class kyState;

/// Registers a VFP and a GLSL program manager and creates and registers the
/// 17 built-in programs, once (a second call does nothing until
/// kyUninitializeGFXProgramManagers).
KYGRAPH_EXPORT void kyInitializeGFXProgramManagers();
/// Unregisters the managers and releases the shared default textures; the
/// programs stay registered (kyGFXProgram::clearPrograms empties them).
KYGRAPH_EXPORT void kyUninitializeGFXProgramManagers();
/// A new state (the caller owns it) with the per-pixel lighting programs
/// and the default textures: unit 0 white, unit 1 a flat normal map, unit 2
/// full specular, unit 3 an unshadowed depth map. Empty when the shading
/// language is older than 1.1.
KYGRAPH_EXPORT kyState* kyGetBuiltInState_Phong();
/// A new water state: the water vertex program (or the Phong one when
/// useWaterVertexProgram is false), the water fragment program and the
/// default textures of units 0 to 2.
KYGRAPH_EXPORT kyState* kyGetBuiltInState_Water(bool useWaterVertexProgram);

#endif
