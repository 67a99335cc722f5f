#ifndef KYVERTEXBUFFERINFO_H
#define KYVERTEXBUFFERINFO_H

#include "kyContextRecords.h"
#include "kyGraphExport.h"
#include "kyRefIdStorage.h"
#include "kyRefPointer.h"

#include <atomic>

/// The usage of a geometry's buffer objects and whether its client arrays
/// survive the upload.
enum kyVertexBufferType : unsigned int {
    KY_VBO_DYNAMIC = 0,
    KY_VBO_STATIC = 1,
    KY_VBO_STATIC_RELEASE = 2,
    KY_VBO_STREAM = 3,
};

/// The buffer objects of one geometry in one render context: the array
/// buffer of all vertex attributes, the element buffer, the serial number of
/// the context they belong to and that context's buffer deletion queue. It
/// never deletes a buffer: names go to the queue.
class KYGRAPH_EXPORT kyVertexBufferBindInfo
{
public:
    kyVertexBufferBindInfo() : m_vertexBuffer(0), m_indexBuffer(0), m_generation(0), m_queue() {}
    /// The names, serial number and queue reference (shared, never cloned).
    kyVertexBufferBindInfo(const kyVertexBufferBindInfo& other);
    kyVertexBufferBindInfo& operator=(const kyVertexBufferBindInfo& other);
    /// Releases the queue reference only.
    virtual ~kyVertexBufferBindInfo();

    /// Appends a non-zero vertex buffer name and then a non-zero index
    /// buffer name to the queue and sets them to 0; nothing without a queue.
    void release();

    unsigned int m_vertexBuffer;
    unsigned int m_indexBuffer;
    unsigned int m_generation;
    kyRefPointer<kyRefIdStorage> m_queue;
};

/// The buffer description a geometry owns while buffer objects are on: the
/// usage type, the vertex and index counts and the edge-flag mark of the last
/// upload, and one record per context ID (records never move when the
/// table grows, so render threads of other contexts may draw meanwhile).
class KYGRAPH_EXPORT kyVertexBufferInfo
{
public:
    kyVertexBufferInfo();
    /// The type, the counts and every record.
    kyVertexBufferInfo(const kyVertexBufferInfo& other);
    kyVertexBufferInfo& operator=(const kyVertexBufferInfo& other) = delete;

    /// release() on every record: each context builds its buffers anew.
    void releaseBuffers();

    kyVertexBufferType m_type;
    // The counts of the last upload: written by whichever render thread
    // uploads (the same values for every context) while others draw.
    std::atomic<unsigned int> m_vertexCount;
    std::atomic<unsigned int> m_indexCount;
    std::atomic<unsigned char> m_hasEdgeFlags;
    kyContextRecords<kyVertexBufferBindInfo> m_records;
};

#endif
