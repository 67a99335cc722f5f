/*
 * Holds waiting textures in one locked list and activates them from the front, so that uploads are
 * spread over several frames.
 */
#include "kyTexturePreCache.h"

#include "kyBodyGuard.h"
#include "kyTexture.h"

kyTexturePreCache::kyTexturePreCache() : m_maxUploadsPerFrame(2), m_queue(new kyRefList<kyTexture>())
{
}

kyTexturePreCache::~kyTexturePreCache()
{
    delete m_queue;
}

void kyTexturePreCache::addTexture(kyTexture* texture)
{
    kyBodyGuard guard(m_mutex);
    m_queue->append(texture);
}

unsigned int kyTexturePreCache::getSize() const
{
    kyBodyGuard guard(m_mutex);
    return m_queue->getSize();
}

void kyTexturePreCache::upload(kyContext* context)
{
    kyBodyGuard guard(m_mutex);
    unsigned int budget = m_maxUploadsPerFrame;
    while (!m_queue->isEmpty() && m_queue->getFirst() && budget > 0) {
        // Activation runs under the lock, so a thread in addTexture waits until the whole batch is
        // done.
        const bool changed = m_queue->getFirst()->activate(context);
        m_queue->removeFirst(); // releases the queue's reference
        if (changed)
            --budget;
    }
}
