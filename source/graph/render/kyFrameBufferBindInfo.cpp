/*
 * Records the GL names made for one context and hands them to that context's storage queues
 * instead of deleting them itself.
 */
#include "kyFrameBufferBindInfo.h"

#include "kyContext.h"

kyFrameBufferBindInfo::kyFrameBufferBindInfo()
    : m_name(0), m_serialNumber(0), m_deletionQueue(), m_renderBufferQueue(), m_renderBuffers{0, 0}
{
}

kyFrameBufferBindInfo::~kyFrameBufferBindInfo() = default;

void kyFrameBufferBindInfo::renew(kyContext* owner)
{
    if (!owner || owner->getSerialNumber() == m_serialNumber)
        return;
    // Must come before the queues are replaced: the held names belong to the old context's queues,
    // not to owner's.
    release();
    m_deletionQueue = owner->getFrameBufferStorage();
    m_renderBufferQueue = owner->getRenderBufferStorage();
    m_serialNumber = owner->getSerialNumber();
}

void kyFrameBufferBindInfo::release()
{
    if (m_deletionQueue.valid() && m_name != 0) {
        m_deletionQueue->addID(m_name);
        m_name = 0;
    }
    for (unsigned int& buffer : m_renderBuffers) {
        if (m_renderBufferQueue.valid() && buffer != 0)
            m_renderBufferQueue->addID(buffer);
        // Without a queue the name stays recorded, since clearing it would lose the only reference
        // to it.
        if (m_renderBufferQueue.valid())
            buffer = 0;
    }
}

void kyFrameBufferBindInfo::addRenderBuffer(unsigned int name)
{
    for (unsigned int& buffer : m_renderBuffers) {
        if (buffer == 0) {
            buffer = name;
            return;
        }
    }
}
