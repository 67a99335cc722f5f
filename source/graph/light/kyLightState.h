#ifndef KYLIGHTSTATE_H
#define KYLIGHTSTATE_H

#include "kyGraphExport.h"
#include "kyLight.h"
#include "kyMutex.h"
#include "kyRefPointer.h"

class kyContext;

/// Up to eight lights, each with the transform index it is placed with. An
/// environment carries one for its subtree; the render context keeps the
/// current one, a stack of saved ones and the ones recorded per light-state
/// index (kyContextLights).
///
/// Slots 0 to count - 1 are in use. Copies share the light objects (counted
/// references, never clones) and copy the indices and the count; the mutex
/// copies only its owner-recording flag and is not taken by the operations
/// here (a state is used by one rendering thread).
class KYGRAPH_EXPORT kyLightState
{
public:
    static constexpr unsigned int MAX_LIGHTS = 8;

    kyLightState();
    kyLightState(const kyLightState& other);
    kyLightState& operator=(const kyLightState& other);
    virtual ~kyLightState();

    /// Into the next slot while fewer than eight are held (the slot keeps
    /// the transform index it had); with eight, the lights and their indices
    /// move down one slot (the first is dropped) and the new light takes the
    /// last slot. A null light is ignored.
    void addLight(kyLight* light);
    /// Appends each light of other with its transform index, dropping the
    /// oldest once eight are held.
    void add(const kyLightState& other);
    /// Releases the light and moves the later lights (with their transform
    /// indices) down one slot; nothing when the light is not held.
    void removeLight(kyLight* light);
    /// The light in slot i; null at or past the count.
    kyLight* getLight(unsigned int i) const;
    unsigned int getNumberOfLights() const { return m_count; }
    /// The transform index of the slot holding light; 0 when it is not held.
    unsigned int getTransformIndex(kyLight* light) const;
    /// The transform index of slot i; 0 past the eight slots.
    unsigned int getSlotTransformIndex(unsigned int i) const { return i < MAX_LIGHTS ? m_transformIndex[i] : 0; }
    /// Sets the index of every used slot.
    void setAllTransformIndex(unsigned int index);
    /// Drops every light.
    void clear();

    /// Switches lighting and the eight lights of the context to this state:
    /// lighting on with "ky_EnabledLight" 1 when some light is enabled and
    /// lighting is not disabled by state, else off with 0; every enabled
    /// light sent, every other light that was on switched off.
    void activate(kyContext* context);
    /// Makes from's recorded light state at its current light index to's base
    /// light state, each light re-recorded under a new transform index of to
    /// with from's matrix, scale and path value of its old index.
    static void transferActiveLightStates(kyContext* from, kyContext* to);
    /// Publishes "ky_EnabledLight" (the lighting flag) for shader programs.
    static void publishLighting(bool on);

private:
    kyRefPointer<kyLight> m_lights[MAX_LIGHTS];
    unsigned int m_transformIndex[MAX_LIGHTS];
    kyMutex m_mutex;
    unsigned char m_count;
};

#endif
