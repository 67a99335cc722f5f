/*
 * Keeps one grid of vertices per width and height, shared by the callers of getIndexSet, and draws
 * it in one of two forms. Where vertex programs can read textures, a single strip covers the whole
 * grid; otherwise the indices span two rows and draw repeats them for each row pair, moving the
 * offsets into the grid and the caller's depth buffer. The constructor settles the form, so the
 * engine's shader support must be known by then. The buffers are uploaded on first use and
 * recorded per state owner.
 */
#include "kyIBRIndexSets.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyRefList.h"
#include "kyVertexArrayState.h"
#include "kyVertexBufferInfo.h"

#include <cstdint>
#include <mutex>

namespace {

constexpr unsigned int kIBRArrayBuffer = 0x8892;
constexpr unsigned int kIBRElementBuffer = 0x8893;
constexpr unsigned int kIBRStaticDraw = 0x88E4;
constexpr unsigned int kIBRShort = 0x1402;
constexpr unsigned int kIBRUnsignedInt = 0x1405;
constexpr unsigned int kIBRFloat = 0x1406;
constexpr unsigned int kIBRTriangleStrip = 0x0005;
/// The vertex attribute the attribute path reads each vertex's depth from.
constexpr unsigned int kIBRDepthAttribute = 1;

struct kyIBRIndexSetList
{
    std::mutex m_lock;
    kyRefList<kyIBRIndexSets> m_sets;
};

kyIBRIndexSetList& kyIBRSets()
{
    // Built on the first call, which C++ makes safe between threads, so it is ready even for
    // callers running during static initialisation.
    static kyIBRIndexSetList list;
    return list;
}

const void* kyIBROffset(std::uintptr_t offset)
{
    return reinterpret_cast<const void*>(offset);
}

void kyIBRBindArray(kyContext* context, unsigned int name)
{
    // The context remembers the bound name to save repeated binds; this holds only while code that
    // binds directly updates that record too.
    if (context->getBoundArrayBuffer() != name) {
        kyGraphicsAbstractionLayer::imp_kyBindBuffer(kIBRArrayBuffer, name);
        context->setBoundArrayBuffer(name);
    }
}

void kyIBRBindElements(kyContext* context, unsigned int name)
{
    if (context->getBoundElementBuffer() != name) {
        kyGraphicsAbstractionLayer::imp_kyBindBuffer(kIBRElementBuffer, name);
        context->setBoundElementBuffer(name);
    }
}

} // namespace

kyIBRIndexSets::kyIBRIndexSets(unsigned int width, unsigned int height)
    : m_width(width), m_height(height), m_fullStrip(0), m_buffers(nullptr)
{
    setCopyMode(1);
    const unsigned int w = width, h = height;
    m_fullStrip = (kyGraphicsEngine::s_vertex_program_texture_lookup && kyGraphicsEngine::getShaderVersion() != 0.0f)
                      ? 1
                      : 0;
    if (m_fullStrip) {
        // Each of the h - 1 row pairs takes 2 * w indices and each of the h - 2 joins takes 2. A 3
        // by 3 grid needs 4 * 3 + 2 = 14. One row is handled apart because the unsigned sum would
        // wrap.
        m_indices.setSize(h > 1 ? (2 * h - 2) * w + 2 * h - 4 : 0);
        unsigned int k = 0;
        for (unsigned int i = 0; i + 1 < h; ++i) {
            if (i > 0) {
                // The last index of the previous pair and the first of the next are repeated,
                // which gives triangles without area that join the rows. For w = 3 the strip runs
                // 3 0 4 1 5 2, then 2 6, then 6 3 7 4 8 5.
                m_indices[k++] = i * w - 1;
                m_indices[k++] = (i + 1) * w;
            }
            for (unsigned int j = 0; j < w; ++j) {
                m_indices[k++] = (i + 1) * w + j;
                m_indices[k++] = i * w + j;
            }
        }
    } else {
        m_indices.setSize(2 * w);
        for (unsigned int j = 0; j < w; ++j) {
            // Indices are relative to the upper row of a pair: for w = 3 they are 3 0 4 1 5 2,
            // none above 2 * w - 1.
            m_indices[2 * j] = j + w;
            m_indices[2 * j + 1] = j;
        }
    }
    m_grid.setSize(w * h);
    for (unsigned int i = 0; i < h; ++i)
        for (unsigned int j = 0; j < w; ++j)
            m_grid[i * w + j] = kyXY<short>{static_cast<short>(j), static_cast<short>(i)};
}

kyIBRIndexSets::~kyIBRIndexSets()
{
    if (m_buffers) {
        m_buffers->releaseBuffers();
        delete m_buffers;
    }
}

kyIBRIndexSets* kyIBRIndexSets::getIndexSet(unsigned int width, unsigned int height)
{
    kyIBRIndexSetList& list = kyIBRSets();
    // The lock covers both search and append, so two threads asking for one size cannot each add a
    // set.
    std::lock_guard<std::mutex> guard(list.m_lock);
    kyListIterator<kyIBRIndexSets> it(list.m_sets);
    while (kyIBRIndexSets* set = it.iterate())
        if (set->m_width == width && set->m_height == height)
            return set;
    auto* set = new kyIBRIndexSets(width, height);
    list.m_sets.append(set);
    return set;
}

void kyIBRIndexSets::draw(kyContext* context, unsigned int depthBuffer)
{
    if (!kyGraphicsEngine::s_vertex_buffer_object || !context || m_indices.getSize() == 0)
        return;
    kyContext* owner = context->getStateOwner() ? context->getStateOwner() : context;
    if (!m_buffers)
        m_buffers = new kyVertexBufferInfo;
    kyVertexBufferBindInfo& record = m_buffers->m_records.get(owner->getContextID());
    // A changed serial number or a lost queue means the recorded buffer names are no longer valid
    // for this context, so they are made again.
    if (record.m_generation != owner->getSerialNumber() || !record.m_queue.valid()) {
        record.release();
        record.m_queue = owner->getBufferStorage();
        record.m_generation = owner->getSerialNumber();
    }
    const unsigned int n = m_width * m_height;
    if (!record.m_vertexBuffer) {
        kyGraphicsAbstractionLayer::imp_kyGenBuffers(1, &record.m_indexBuffer);
        kyGraphicsAbstractionLayer::imp_kyGenBuffers(1, &record.m_vertexBuffer);
        if (!record.m_vertexBuffer || !record.m_indexBuffer)
            return;
        kyIBRBindElements(context, record.m_indexBuffer);
        kyGraphicsAbstractionLayer::imp_kyBufferData(kIBRElementBuffer, static_cast<int>(4 * m_indices.getSize()),
                                                     &m_indices.get(0), kIBRStaticDraw);
        kyIBRBindArray(context, record.m_vertexBuffer);
        kyGraphicsAbstractionLayer::imp_kyBufferData(kIBRArrayBuffer, static_cast<int>(4 * n), &m_grid.get(0),
                                                     kIBRStaticDraw);
    }
    // Arrays left enabled by an earlier draw would otherwise be read along with this one.
    kyVertexArrayState::deactivateAll(context);
    kyIBRBindElements(context, record.m_indexBuffer);
    kyVertexArrayState::enableVertex(context);
    if (m_fullStrip) {
        kyIBRBindArray(context, record.m_vertexBuffer);
        kyGraphicsAbstractionLayer::imp_kyVertexPointer(2, kIBRShort, 0, kyIBROffset(0));
        kyGraphicsAbstractionLayer::imp_kyDrawRangeElements(kIBRTriangleStrip, 0, n - 1,
                                                            static_cast<int>(m_indices.getSize()), kIBRUnsignedInt,
                                                            kyIBROffset(0));
    } else if (depthBuffer) {
        // Each row pair: the grid from row i, the node's depths from row i.
        kyGraphicsAbstractionLayer::imp_kyEnableVertexAttribArray(kIBRDepthAttribute);
        for (unsigned int i = 0; i + 1 < m_height; ++i) {
            // OpenGL ties each pointer to the array buffer bound at the time of the call, so both
            // buffers are bound in turn for each row pair. For width 3 and i = 1 the offset is 12
            // bytes, which is row 1 in both, as a float and a pair of shorts each take 4 bytes.
            kyIBRBindArray(context, depthBuffer);
            kyGraphicsAbstractionLayer::imp_kyVertexAttribPointer(kIBRDepthAttribute, 1, kIBRFloat, 0, 0,
                                                                  kyIBROffset(4u * i * m_width));
            kyIBRBindArray(context, record.m_vertexBuffer);
            kyGraphicsAbstractionLayer::imp_kyVertexPointer(2, kIBRShort, 0, kyIBROffset(4u * i * m_width));
            kyGraphicsAbstractionLayer::imp_kyDrawRangeElements(kIBRTriangleStrip, 0, 2 * m_width - 1,
                                                                static_cast<int>(2 * m_width), kIBRUnsignedInt,
                                                                kyIBROffset(0));
        }
        kyGraphicsAbstractionLayer::imp_kyDisableVertexAttribArray(kIBRDepthAttribute);
    }
    // With a buffer still bound, later code passing client memory would have its pointers taken as
    // offsets.
    kyIBRBindArray(context, 0);
    kyIBRBindElements(context, 0);
}
