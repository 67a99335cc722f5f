#ifndef KYTEXTUREPRECACHE_H
#define KYTEXTUREPRECACHE_H

#include "kyGraphExport.h"
#include "kyMutex.h"
#include "kyRefList.h"

class kyContext;
class kyTexture;

/// The textures a render context uploads ahead of use: loader threads queue
/// the textures of loaded models (addTexture) and the render pass uploads
/// them (upload), at most a budget of real uploads per frame (default 2).
/// Textures that turn out to be up to date leave the queue without using
/// the budget. Both operations hold the pre-cache's lock.
class KYGRAPH_EXPORT kyTexturePreCache
{
public:
    kyTexturePreCache();
    ~kyTexturePreCache();
    kyTexturePreCache(const kyTexturePreCache&) = delete;
    kyTexturePreCache& operator=(const kyTexturePreCache&) = delete;

    /// Appends the texture (a reference is taken; it may be queued twice).
    void addTexture(kyTexture* texture);
    /// Activates queued textures on the context's current texture unit until
    /// the queue is empty, its head is null or budget uploads were made.
    void upload(kyContext* context);
    unsigned int getMaxUploadsPerFrame() const { return m_maxUploadsPerFrame; }
    void setMaxUploadsPerFrame(unsigned int count) { m_maxUploadsPerFrame = count; }
    /// Textures waiting.
    unsigned int getSize() const;

private:
    unsigned int m_maxUploadsPerFrame;
    kyMutex m_mutex;
    kyRefList<kyTexture>* m_queue;
};

#endif
