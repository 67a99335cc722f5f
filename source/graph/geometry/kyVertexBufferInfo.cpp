/*
 * Copies and empties the per-context buffer records of a geometry. Releasing hands buffer names to
 * each record's queue and deletes nothing itself, while copying passes names, counts and queue
 * references on as they stand.
 */
#include "kyVertexBufferInfo.h"

kyVertexBufferBindInfo::kyVertexBufferBindInfo(const kyVertexBufferBindInfo& other)
    : m_vertexBuffer(other.m_vertexBuffer), m_indexBuffer(other.m_indexBuffer), m_generation(other.m_generation),
      m_queue()
{
    // Assigned through the raw pointer so that the queue stays shared; copying the kyRefPointer
    // itself could clone it.
    m_queue = other.m_queue.get();
}

kyVertexBufferBindInfo& kyVertexBufferBindInfo::operator=(const kyVertexBufferBindInfo& other)
{
    m_vertexBuffer = other.m_vertexBuffer;
    m_indexBuffer = other.m_indexBuffer;
    m_generation = other.m_generation;
    m_queue = other.m_queue.get();
    return *this;
}

kyVertexBufferBindInfo::~kyVertexBufferBindInfo() = default;

void kyVertexBufferBindInfo::release()
{
    // Without a queue the names are kept, not dropped.
    if (!m_queue.valid())
        return;
    if (m_vertexBuffer) {
        m_queue->addID(m_vertexBuffer);
        // Zeroing the name makes a second release() add nothing.
        m_vertexBuffer = 0;
    }
    if (m_indexBuffer) {
        m_queue->addID(m_indexBuffer);
        m_indexBuffer = 0;
    }
}

kyVertexBufferInfo::kyVertexBufferInfo()
    : m_type(KY_VBO_DYNAMIC), m_vertexCount(0), m_indexCount(0), m_hasEdgeFlags(0), m_records()
{
}

void kyVertexBufferInfo::releaseBuffers()
{
    for (unsigned int i = 0; i < m_records.getSize(); ++i)
        m_records[i].release();
}

// Atomics cannot be copied, so each count is loaded on its own.
kyVertexBufferInfo::kyVertexBufferInfo(const kyVertexBufferInfo& other)
    : m_type(other.m_type), m_vertexCount(other.m_vertexCount.load()), m_indexCount(other.m_indexCount.load()),
      m_hasEdgeFlags(other.m_hasEdgeFlags.load()), m_records(other.m_records)
{
}
