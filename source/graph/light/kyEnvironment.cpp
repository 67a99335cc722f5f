/*
 * Scopes lights, clip planes and fog to a subtree by recording the context's state under a rising
 * index at each change, so that it can be replayed later by number. A pass starts with the reset
 * methods, which fill entry 0; preTraverseAction then saves and changes the current states and
 * postTraverseAction pops them, so the two must pair up on one context. The index activations send
 * a recorded state only when it is not already the active one. The light model setters hand values
 * to the context, and setLightModel sends what the context holds.
 */
#include "kyEnvironment.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyTraverseAction.h"

#include "implementation/kyLightConstants.h"

KY_DEFINE_TYPE(kyEnvironment, kyGroup);

namespace {

/// Object streams create the class from the moment the library is loaded
/// (after the type record above).
const bool s_kyEnvironmentFactoryRegistered = (kyObject::registerFactoryObject(new kyEnvironment()), true);

/// The next index after the context's current one (indices only grow during
/// a traversal).
unsigned int kyEnvironmentNextIndex(int current)
{
    return current < 0 ? 0u : static_cast<unsigned int>(current) + 1u;
}

} // namespace

kyEnvironment::kyEnvironment(const kyString& name) : kyGroup(name) {}

kyEnvironment::kyEnvironment(const kyEnvironment& other)
    : kyGroup(other), m_lights(other.m_lights), m_clips(other.m_clips), m_fog(other.m_fog)
{
}

kyEnvironment::~kyEnvironment() = default;

kyReference* kyEnvironment::clone() const
{
    return new kyEnvironment(*this);
}

void kyEnvironment::setFogColor(const kyRGBA& colour)
{
    m_fog.m_colour = colour;
    // Converted once here, while the node is being edited, so that sending the fog during
    // rendering has only floats to read.
    m_fog.m_colour.convertToFloat();
}

void kyEnvironment::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isRenderTraverser())
        return;
    const unsigned int transformIndex = static_cast<unsigned int>(context->getTransformIndex());

    // Clip planes: the group's planes bound to the transform in force, on a
    // copy (the group itself stays unwritten).
    kyContextClips& clips = context->getClips();
    clips.m_stack.push(clips.m_current);
    kyClipState ownClips(m_clips);
    ownClips.setTransformIndex(transformIndex);
    // Inherited planes come first and so win the slots: with five inherited and two of its own,
    // the group gets only its first plane in.
    clips.m_current.add(ownClips);
    const unsigned int clipIndex = kyEnvironmentNextIndex(context->getClipStateIndex());
    context->setClipStateIndex(static_cast<int>(clipIndex));
    // A value copy, so later changes to m_current leave the entry that drawables remember as it
    // is.
    clips.m_recorded[clipIndex] = clips.m_current;

    // Lights, the same way.
    kyContextLights& lights = context->getLights();
    kyLightState ownLights(m_lights);
    ownLights.setAllTransformIndex(transformIndex);
    lights.m_stack.push(lights.m_current);
    lights.m_current.add(ownLights);
    const unsigned int lightIndex = kyEnvironmentNextIndex(context->getLightStateIndex());
    context->setLightStateIndex(static_cast<int>(lightIndex));
    lights.m_recorded[lightIndex] = lights.m_current;

    // Fog: the group's replaces the current one.
    kyContextFog& fog = context->getFog();
    fog.m_stack.push(fog.m_current);
    // The whole record is replaced, not merged, so an environment whose fog is off switches an
    // outer fog off for its subtree.
    fog.m_current = m_fog;
    const unsigned int fogIndex = kyEnvironmentNextIndex(context->getFogStateIndex());
    context->setFogStateIndex(static_cast<int>(fogIndex));
    fog.m_recorded[fogIndex] = fog.m_current;
}

void kyEnvironment::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isRenderTraverser())
        return;

    kyContextFog& fog = context->getFog();
    fog.m_current = fog.m_stack.pop();
    // The restored state takes a fresh index rather than its old one. Entering at index 3 records
    // 4, and leaving records 5 with the state saved on entry. Going back to 3 would let the next
    // environment take 4 again and overwrite an entry that drawables still refer to.
    const unsigned int fogIndex = kyEnvironmentNextIndex(context->getFogStateIndex());
    context->setFogStateIndex(static_cast<int>(fogIndex));
    fog.m_recorded[fogIndex] = fog.m_current;

    kyContextLights& lights = context->getLights();
    lights.m_current = lights.m_stack.pop();
    const unsigned int lightIndex = kyEnvironmentNextIndex(context->getLightStateIndex());
    context->setLightStateIndex(static_cast<int>(lightIndex));
    lights.m_recorded[lightIndex] = lights.m_current;

    kyContextClips& clips = context->getClips();
    clips.m_current = clips.m_stack.pop();
    const unsigned int clipIndex = kyEnvironmentNextIndex(context->getClipStateIndex());
    context->setClipStateIndex(static_cast<int>(clipIndex));
    clips.m_recorded[clipIndex] = clips.m_current;
}

// --- Replay by index ------------------------------------------------------------

void kyEnvironment::activateLightStateIndex(kyContext* context, unsigned int n)
{
    // Only the numbers are compared, so an entry rewritten under the active index is not sent
    // again from here; resetLightStateIndex activates regardless.
    if (static_cast<int>(n) == context->getActiveLightStateIndex())
        return;
    context->getLights().m_recorded[n].activate(context);
    context->setActiveLightStateIndex(static_cast<int>(n));
    context->setLightStateIndex(static_cast<int>(n));
}

void kyEnvironment::activateClipStateIndex(kyContext* context, unsigned int n)
{
    if (static_cast<int>(n) == context->getActiveClipStateIndex())
        return;
    context->getClips().m_recorded[n].activate(context);
    context->setActiveClipStateIndex(static_cast<int>(n));
    context->setClipStateIndex(static_cast<int>(n));
}

void kyEnvironment::activateFogStateIndex(kyContext* context, unsigned int n)
{
    if (static_cast<int>(n) == context->getActiveFogStateIndex())
        return;
    context->getFog().m_recorded[n].activate();
    context->setActiveFogStateIndex(static_cast<int>(n));
    context->setFogStateIndex(static_cast<int>(n));
}

void kyEnvironment::invalidateActiveLightState(kyContext* context)
{
    // No index handed out by a traversal is -1, so the comparison in activateLightStateIndex
    // cannot match. The current index keeps its value and numbering goes on from it.
    context->setActiveLightStateIndex(-1);
}

// --- Start of a pass ----------------------------------------------------------------

void kyEnvironment::resetLightStateIndex(kyContext* context)
{
    kyContextLights& lights = context->getLights();
    context->setLightStateIndex(0);
    context->setActiveLightStateIndex(0);
    // The base becomes both the running state and entry 0, so the first environment entered
    // afterwards records entry 1.
    lights.m_current = lights.m_base;
    lights.m_recorded[0] = lights.m_current;
    lights.m_current.activate(context);
}

void kyEnvironment::resetClipStateIndex(kyContext* context)
{
    kyContextClips& clips = context->getClips();
    context->setClipStateIndex(0);
    context->setActiveClipStateIndex(0);
    clips.m_current = clips.m_base;
    clips.m_recorded[0] = clips.m_current;
    clips.m_current.activate(context);
}

void kyEnvironment::resetFogStateIndex(kyContext* context)
{
    kyContextFog& fog = context->getFog();
    context->setFogStateIndex(0);
    context->setActiveFogStateIndex(0);
    // Fog starts from the default record instead of a stored base. That record has fog off, so
    // activating it only disables fog.
    fog.m_current = kyFogInfo();
    fog.m_recorded[0] = fog.m_current;
    fog.m_current.activate();
}

void kyEnvironment::setMainLightState(kyContext* context)
{
    // Only the active index changes: the current light state, the current index and the recorded
    // entries stay as they were.
    context->setActiveLightStateIndex(0);
    context->getLights().m_base.activate(context);
}

// --- Light model -------------------------------------------------------------------

void kyEnvironment::setGlobalAmbientColor(kyContext* context, float r, float g, float b, float a)
{
    context->setGlobalAmbient(kyVec4(r, g, b, a));
}

void kyEnvironment::setLocalViewer(kyContext* context, unsigned char on)
{
    context->setLocalViewer(on);
}

void kyEnvironment::setTwoSideLighting(kyContext* context, unsigned char on)
{
    context->setTwoSidedLighting(on);
}

void kyEnvironment::setLightModel(kyContext* context)
{
    const kyVec4& ambient = context->getGlobalAmbient();
    const float colour[4] = {ambient.x, ambient.y, ambient.z, ambient.w};
    kyGraphicsAbstractionLayer::imp_kyLightModelfv(KY_GL_LIGHT_MODEL_AMBIENT, colour);
    kyGraphicsAbstractionLayer::imp_kyLightModeli(KY_GL_LIGHT_MODEL_LOCAL_VIEWER, context->getLocalViewer());
    kyGraphicsAbstractionLayer::imp_kyLightModeli(KY_GL_LIGHT_MODEL_TWO_SIDE, context->getTwoSidedLighting());
    // The colour control setting came with OpenGL 1.2, and older versions reject it. Separate
    // specular adds highlights after texturing, so the texture does not darken them.
    if (kyGraphicsEngine::getVersion() >= 1.2f)
        kyGraphicsAbstractionLayer::imp_kyLightModeli(KY_GL_LIGHT_MODEL_COLOR_CONTROL,
                                                      static_cast<int>(KY_GL_SEPARATE_SPECULAR_COLOR));
}
