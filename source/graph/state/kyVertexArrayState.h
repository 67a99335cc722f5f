#ifndef KYVERTEXARRAYSTATE_H
#define KYVERTEXARRAYSTATE_H

#include "kyGraphExport.h"

class kyContext;

/// The client vertex-array enables of a render context. Each call sends
/// EnableClientState or DisableClientState only when the cached enable (kept
/// on the context's state owner) differs. Texture-coordinate arrays are kept
/// per texture unit.
class KYGRAPH_EXPORT kyVertexArrayState
{
public:
    static void enableVertex(kyContext* context);
    static void disableVertex(kyContext* context);
    static void enableNormal(kyContext* context);
    static void disableNormal(kyContext* context);
    static void enableColor(kyContext* context);
    static void disableColor(kyContext* context);
    static void enableIndex(kyContext* context);
    static void disableIndex(kyContext* context);
    static void enableEdgeFlag(kyContext* context);
    static void disableEdgeFlag(kyContext* context);
    /// Always selects the unit (ClientActiveTexture), then enables its array
    /// when not cached as enabled.
    static void enableTexCoord(kyContext* context, unsigned int unit);
    /// Nothing when the unit's array is not cached as enabled; else selects
    /// the unit and disables it.
    static void disableTexCoord(kyContext* context, unsigned int unit);
    /// disableTexCoord for every cached unit from first on.
    static void disableRemainingTexCoord(kyContext* context, unsigned int first);
    /// Buffer 0 bound to both buffer targets where a buffer is cached as
    /// bound; the colour, vertex, index, normal and texture-coordinate
    /// arrays disabled. The edge-flag array keeps its state.
    static void deactivateAll(kyContext* context);
};

#endif
