#ifndef KYGRAPHBRIDGEHANDLES_H
#define KYGRAPHBRIDGEHANDLES_H

// The graph bridge's handle kinds, checked as the base bridge's are
// (implementation/kyBridgeHandles.h): a null or foreign handle is reported as
// "<export>: invalid <kind> handle" and the export answers its neutral result.

#include "implementation/kyBridgeHandles.h"
#include "kyGroup.h"
#include "kyNode.h"
#include "kyState.h"
#include "kyTexture.h"

inline kyNode* kyBridgeNode(kyReference* handle, const char* exportName)
{
    return kyBridgeObject<kyNode>(handle, exportName, "node");
}
inline kyGroup* kyBridgeGroup(kyReference* handle, const char* exportName)
{
    return kyBridgeObject<kyGroup>(handle, exportName, "group");
}
inline kyState* kyBridgeState(kyReference* handle, const char* exportName)
{
    return kyBridgeObject<kyState>(handle, exportName, "state");
}
/// A texture handle, where null is a valid answer (no texture).
inline bool kyBridgeOptionalTexture(kyReference* handle, const char* exportName, kyTexture*& texture)
{
    texture = nullptr;
    if (!handle)
        return true;
    texture = kyBridgeObject<kyTexture>(handle, exportName, "texture");
    return texture != nullptr;
}

#endif
