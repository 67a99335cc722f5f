#ifndef KYCONTEXTENVIRONMENT_H
#define KYCONTEXTENVIRONMENT_H

#include "kyClipState.h"
#include "kyDynamicArray.h"
#include "kyFogInfo.h"
#include "kyLightState.h"
#include "kyQueue.h"

// The light, clip-plane and fog sections of a render context: the current
// value of the traversal, the stack environments save it on, the values
// recorded per index for the whole traversal (deferred drawing replays them
// by index, kyEnvironment::activate...StateIndex), the pass's base value and
// what the graphics library has enabled. The current and active indices are
// the context's own fields. Owned and used by the thread that renders with
// the context; nothing here locks.

/// What every section holds: the current value of the traversal, the stack
/// environments save it on and the values recorded per index.
template <class Value>
struct kyContextSection
{
    /// Recorded arrays and stacks take room for this many entries at a time.
    static constexpr unsigned int CHUNK = 100;

    /// Empties the recorded list and the stack and gives their memory back.
    void cleanRecords()
    {
        m_recorded.setSize(0);
        m_recorded.setCapacity(0);
        m_stack = kyQueue<Value>(KY_QUEUE_STACK, CHUNK);
    }

    Value m_current;
    kyQueue<Value> m_stack{KY_QUEUE_STACK, CHUNK};
    kyDynamicArray<Value> m_recorded{CHUNK};
};

/// Lights of a render context.
struct kyContextLights : kyContextSection<kyLightState>
{
    static constexpr unsigned int LIGHTS = kyLightState::MAX_LIGHTS;

    /// Empties the recorded list and the stack (their memory given back)
    /// and the current light state.
    void clean()
    {
        cleanRecords();
        m_current.clear();
    }

    /// The light state a pass starts with (another context's, after
    /// kyLightState::transferActiveLightStates).
    kyLightState m_base;
    /// What was last sent with GL_LIGHT0 + n.
    unsigned char m_enabled[LIGHTS] = {0, 0, 0, 0, 0, 0, 0, 0};
    /// Set by state activation while the applied attribute set has no
    /// material: lighting stays off until one comes.
    unsigned char m_disabledByState = 0;
};

/// User clip planes of a render context.
struct kyContextClips : kyContextSection<kyClipState>
{
    static constexpr unsigned int PLANES = kyClipState::MAX_PLANES;

    void clean()
    {
        cleanRecords();
        m_current.clear();
    }

    /// The clip state a pass starts with.
    kyClipState m_base;
    /// What was last sent with GL_CLIP_PLANE0 + n.
    unsigned char m_enabled[PLANES] = {0, 0, 0, 0, 0, 0};
};

/// Fog of a render context (a pass starts with the default fog).
struct kyContextFog : kyContextSection<kyFogInfo>
{
    void clean()
    {
        cleanRecords();
        m_current = kyFogInfo();
    }
};

#endif
