/*
 * Queues states under a mutex and lets a render pass take a limited number from the front,
 * activating their programs ahead of drawing and then putting the context's current state and
 * attribute back.
 */
#include "kyGFXProgramPreCache.h"

#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyState.h"

kyGFXProgramPreCache::kyGFXProgramPreCache() : m_maxUploadsPerFrame(1), m_queue(new kyRefList<kyState>())
{
}

kyGFXProgramPreCache::~kyGFXProgramPreCache()
{
    delete m_queue;
}

void kyGFXProgramPreCache::addState(kyState* state)
{
    if (!state)
        return;
    kyBodyGuard guard(m_mutex);
    m_queue->append(state);
}

unsigned int kyGFXProgramPreCache::getSize() const
{
    kyBodyGuard guard(m_mutex);
    return m_queue->getSize();
}

void kyGFXProgramPreCache::upload(kyContext* context)
{
    kyBodyGuard guard(m_mutex);
    kyState* const previousState = context->getCurrentState();
    kyStateAttribute* const previousAttribute = context->getCurrentStateAttribute();
    // The states taken stay referenced until their programs are deactivated.
    kyRefList<kyState> taken;
    while (taken.getSize() < m_maxUploadsPerFrame && !m_queue->isEmpty()) {
        kyState* state = m_queue->getFirst();
        if (!state)
            break;
        // Must come before removeFirst: the queue may hold the last reference, and the state is
        // still used below. A budget of 0 never gets here.
        taken.append(state);
        m_queue->removeFirst();
        state->activatePrograms(context);
    }
    kyState::deactivatePrograms(context);
    context->setCurrentState(previousState);
    context->setCurrentStateAttribute(previousAttribute);
}
