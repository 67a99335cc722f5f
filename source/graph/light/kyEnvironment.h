#ifndef KYENVIRONMENT_H
#define KYENVIRONMENT_H

#include "kyClipState.h"
#include "kyFogInfo.h"
#include "kyGraphExport.h"
#include "kyGroup.h"
#include "kyLightState.h"

/// The group that brings lights, user clip planes and fog into effect for its
/// subtree. Entering it in a render traversal saves the context's current
/// light state, clip state and fog, adds its own lights (beyond eight the
/// oldest go) and planes (beyond six the rest are ignored), each bound to
/// the transform index in force at the group, and replaces the fog; every
/// change is recorded under a new light, clip and fog index, which drawables
/// remember and render stages replay with activateLightStateIndex,
/// activateClipStateIndex and activateFogStateIndex. Leaving it restores the
/// saved values and records them under new indices again.
///
/// The node itself is only read during a traversal: the transform index is
/// written into the copies added to the context, never into the group's own
/// states, so several render threads may traverse one environment at once
/// under shared render holds. Structural changes (adding lights or planes)
/// are made under the edit hold. The object stream stores the group part
/// only.
///
/// The statics also keep the light model of a context (global ambient
/// colour, local viewer, two-sided lighting).
class KYGRAPH_EXPORT kyEnvironment : public kyGroup
{
    KY_DECLARE_TYPE()

public:
    explicit kyEnvironment(const kyString& name = kyString());
    /// The group copy, with copies of the light state, clip state (sharing
    /// the light and plane objects) and fog.
    kyEnvironment(const kyEnvironment& other);
    kyEnvironment& operator=(const kyEnvironment&) = delete;
    ~kyEnvironment() override;

    kyReference* clone() const override;

    void addLight(kyLight* light) { m_lights.addLight(light); }
    void removeLight(kyLight* light) { m_lights.removeLight(light); }
    /// Null at or past the count.
    kyLight* getLight(unsigned int i) const { return m_lights.getLight(i); }
    unsigned int getNumberOfLights() const { return m_lights.getNumberOfLights(); }
    void addClipPlane(kyClip* plane) { m_clips.addClipPlane(plane); }
    void removeClipPlane(kyClip* plane) { m_clips.removeClipPlane(plane); }
    /// Null at or past the count.
    kyClip* getClipPlane(unsigned int i) const { return m_clips.getClipPlane(i); }
    unsigned int getNumberOfClipPlanes() const { return m_clips.getNumberOfClipPlanes(); }
    const kyLightState& getLightState() const { return m_lights; }
    const kyClipState& getClipState() const { return m_clips; }

    void useFog(unsigned char on) { m_fog.m_useFog = on; }
    void setFogMode(kyFogMode mode) { m_fog.m_mode = mode; }
    void setFogDensity(float density) { m_fog.m_density = density; }
    void setFogStart(float start) { m_fog.m_start = start; }
    void setFogEnd(float end) { m_fog.m_end = end; }
    /// Stored as floats.
    void setFogColor(const kyRGBA& colour);
    const kyFogInfo& getFog() const { return m_fog; }

    /// Render traversals only: saves and extends the context's light state,
    /// clip state and fog and records each under a new index.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Render traversals only: restores what preTraverseAction saved (fog,
    /// lights, clip planes) and records each under a new index.
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;

    // --- Replay by index -------------------------------------------------

    /// Nothing when n is the active light index; otherwise activates recorded
    /// light state n (the list grows to hold it) and makes n the active and
    /// current light index.
    static void activateLightStateIndex(kyContext* context, unsigned int n);
    /// The same for clip states.
    static void activateClipStateIndex(kyContext* context, unsigned int n);
    /// The same for fog.
    static void activateFogStateIndex(kyContext* context, unsigned int n);
    /// Active light index := -1: the next light-state activation is sent.
    static void invalidateActiveLightState(kyContext* context);

    // --- Start of a pass ---------------------------------------------------

    /// Current and active light index 0, current light state and recorded
    /// entry 0 := the base light state, which is activated.
    static void resetLightStateIndex(kyContext* context);
    /// The same for clip states.
    static void resetClipStateIndex(kyContext* context);
    /// Current and active fog index 0, current fog and recorded entry 0 :=
    /// the default fog, which is activated.
    static void resetFogStateIndex(kyContext* context);
    /// Active light index 0 and the base light state activated.
    static void setMainLightState(kyContext* context);

    // --- Light model -------------------------------------------------------

    static void setGlobalAmbientColor(kyContext* context, float r, float g, float b, float a);
    static void setLocalViewer(kyContext* context, unsigned char on);
    static void setTwoSideLighting(kyContext* context, unsigned char on);
    /// Sends the global ambient colour, local viewer and two-sided lighting,
    /// and from graphics-library version 1.2 on the separate specular colour.
    static void setLightModel(kyContext* context);

private:
    kyLightState m_lights;
    kyClipState m_clips;
    kyFogInfo m_fog;
};

#endif
