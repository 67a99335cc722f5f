#ifndef KYGFXPROGRAMPRECACHE_H
#define KYGFXPROGRAMPRECACHE_H

#include "kyGraphExport.h"
#include "kyMutex.h"
#include "kyRefList.h"

class kyContext;
class kyState;

/// The states whose programs a render context compiles and links ahead of
/// use: loader threads queue the states of loaded models (addState) and the
/// render pass works through them (upload), at most a budget of states per
/// frame (default 1). Both operations hold the pre-cache's lock.
class KYGRAPH_EXPORT kyGFXProgramPreCache
{
public:
    kyGFXProgramPreCache();
    ~kyGFXProgramPreCache();
    kyGFXProgramPreCache(const kyGFXProgramPreCache&) = delete;
    kyGFXProgramPreCache& operator=(const kyGFXProgramPreCache&) = delete;

    /// Appends the state (a reference is taken); null is ignored, so that
    /// no entry can stop the queue for good.
    void addState(kyState* state);
    /// Activates the programs of up to the budget of queued states
    /// (kyState::activatePrograms), then deactivates the programs
    /// (kyState::deactivatePrograms, also when nothing was queued) and
    /// releases the states taken. The context's current state and state
    /// attribute are those it had before: a state taken may be gone after.
    void upload(kyContext* context);
    unsigned int getMaxUploadsPerFrame() const { return m_maxUploadsPerFrame; }
    void setMaxUploadsPerFrame(const unsigned int& count) { m_maxUploadsPerFrame = count; }
    /// States waiting.
    unsigned int getSize() const;

private:
    unsigned int m_maxUploadsPerFrame;
    kyMutex m_mutex;
    kyRefList<kyState>* m_queue;
};

#endif
