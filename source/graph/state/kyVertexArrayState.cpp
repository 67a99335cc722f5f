/*
 * Switches the client-side vertex arrays on and off, using flags kept on the context's state owner
 * to leave out calls that would change nothing. The simple arrays all go through one helper that
 * compares, sends and records. Texture coordinates have a flag per unit and need the client
 * texture unit selected before the library call. The flags are only right while these arrays are
 * changed through this code, and contexts with the same state owner share them.
 */
#include "kyVertexArrayState.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"

#include "implementation/kyStateConstants.h"

namespace {

kyContextClientArrays& kyVertexArrays(kyContext* context)
{
    return context->getStateOwner()->getClientArrays();
}

// cache must be the owner's own flag, passed by reference, because the new state is written back
// through it. Any non-zero value counts as on.
void kyVertexArraySet(unsigned char& cache, kyEnum array, bool on)
{
    if ((cache != 0) == on)
        return;
    if (on)
        kyGraphicsAbstractionLayer::imp_kyEnableClientState(array);
    else
        kyGraphicsAbstractionLayer::imp_kyDisableClientState(array);
    cache = on ? 1 : 0;
}

} // namespace

void kyVertexArrayState::enableVertex(kyContext* context)
{
    kyVertexArraySet(kyVertexArrays(context).m_vertex, KY_GL_VERTEX_ARRAY, true);
}
void kyVertexArrayState::disableVertex(kyContext* context)
{
    kyVertexArraySet(kyVertexArrays(context).m_vertex, KY_GL_VERTEX_ARRAY, false);
}
void kyVertexArrayState::enableNormal(kyContext* context)
{
    kyVertexArraySet(kyVertexArrays(context).m_normal, KY_GL_NORMAL_ARRAY, true);
}
void kyVertexArrayState::disableNormal(kyContext* context)
{
    kyVertexArraySet(kyVertexArrays(context).m_normal, KY_GL_NORMAL_ARRAY, false);
}
void kyVertexArrayState::enableColor(kyContext* context)
{
    kyVertexArraySet(kyVertexArrays(context).m_color, KY_GL_COLOR_ARRAY, true);
}
void kyVertexArrayState::disableColor(kyContext* context)
{
    kyVertexArraySet(kyVertexArrays(context).m_color, KY_GL_COLOR_ARRAY, false);
}
void kyVertexArrayState::enableIndex(kyContext* context)
{
    kyVertexArraySet(kyVertexArrays(context).m_index, KY_GL_INDEX_ARRAY, true);
}
void kyVertexArrayState::disableIndex(kyContext* context)
{
    kyVertexArraySet(kyVertexArrays(context).m_index, KY_GL_INDEX_ARRAY, false);
}
void kyVertexArrayState::enableEdgeFlag(kyContext* context)
{
    kyVertexArraySet(kyVertexArrays(context).m_edgeFlag, KY_GL_EDGE_FLAG_ARRAY, true);
}
void kyVertexArrayState::disableEdgeFlag(kyContext* context)
{
    kyVertexArraySet(kyVertexArrays(context).m_edgeFlag, KY_GL_EDGE_FLAG_ARRAY, false);
}

void kyVertexArrayState::enableTexCoord(kyContext* context, unsigned int unit)
{
    kyArray<unsigned char>& units = kyVertexArrays(context).m_texCoord;
    // Units not yet listed count as off. With one flag stored, asking for unit 3 builds four: the
    // first is carried over and the other three start at 0.
    if (unit >= units.getSize()) {
        // kyArray discards its contents when it grows: the flags move over.
        kyArray<unsigned char> grown(unit + 1u);
        for (unsigned int i = 0; i <= unit; ++i)
            grown[i] = i < units.getSize() ? units.get(i) : 0;
        units = grown;
    }
    // The unit is selected even when its array is already on, because a texture coordinate pointer
    // set afterwards applies to the selected client unit.
    kyGraphicsAbstractionLayer::imp_kyClientActiveTexture(KY_GL_TEXTURE0 + unit);
    if (!units[unit]) {
        kyGraphicsAbstractionLayer::imp_kyEnableClientState(KY_GL_TEXTURE_COORD_ARRAY);
        units[unit] = 1;
    }
}

void kyVertexArrayState::disableTexCoord(kyContext* context, unsigned int unit)
{
    kyArray<unsigned char>& units = kyVertexArrays(context).m_texCoord;
    // An early return leaves the client unit selection as it was; otherwise this unit stays
    // selected on return.
    if (unit >= units.getSize() || !units.get(unit))
        return;
    units[unit] = 0;
    kyGraphicsAbstractionLayer::imp_kyClientActiveTexture(KY_GL_TEXTURE0 + unit);
    kyGraphicsAbstractionLayer::imp_kyDisableClientState(KY_GL_TEXTURE_COORD_ARRAY);
}

void kyVertexArrayState::disableRemainingTexCoord(kyContext* context, unsigned int first)
{
    // The count can be read once because disableTexCoord never resizes the list. With 4 units and
    // first = 2, units 2 and 3 are handled; a first at or past the count does nothing.
    const unsigned int count = kyVertexArrays(context).m_texCoord.getSize();
    for (unsigned int unit = first; unit < count; ++unit)
        disableTexCoord(context, unit);
}

void kyVertexArrayState::deactivateAll(kyContext* context)
{
    kyContext* owner = context->getStateOwner();
    // While an array buffer is bound, the library takes array pointers as offsets into it, so code
    // passing client memory afterwards needs binding 0. The owner's record is cleared with each
    // unbind to keep the two in step.
    if (owner->getBoundArrayBuffer()) {
        kyGraphicsAbstractionLayer::imp_kyBindBuffer(KY_GL_ARRAY_BUFFER, 0);
        owner->setBoundArrayBuffer(0);
    }
    if (owner->getBoundElementBuffer()) {
        kyGraphicsAbstractionLayer::imp_kyBindBuffer(KY_GL_ELEMENT_ARRAY_BUFFER, 0);
        owner->setBoundElementBuffer(0);
    }
    disableColor(context);
    disableVertex(context);
    disableIndex(context);
    disableNormal(context);
    // Starting at 0 covers every listed unit, and units whose flag is already clear cost no
    // library call.
    disableRemainingTexCoord(context, 0);
}
