// The drawing of a geometry: what a render traversal does with it, the
// buffer objects of each context, the display lists, and the twenty draw
// routines over buffer objects, client arrays and immediate mode. The
// statistics and debug normals are in kyGeometryStatistics.cpp.

#include "kyGeometry.h"

#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyIntersectorAction.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kyTraverseAction.h"
#include "kyVertexArrayState.h"
#include "kyWeightGeomInfo.h"

#include <atomic>
#include <cstdint>

namespace {

// Turns the visit of a render traversal into OpenGL calls for one geometry. preTraverseAction
// checks the arrays against the primitives, lets preTraverseBuffers upload them when the context
// has budget left, sends the overall colour, normal and sizes, and then draws or replays a display
// list. The draw routines all meet in drawRoutine, which picks buffer objects, client arrays or
// immediate mode. Upload and buffer drawing share a block order and the counts kept in
// m_bufferInfo, so a change to one needs the same change in the other. Buffers and lists are kept
// per context, under the ID and serial number of its state owner.
constexpr kyEnum GEOMETRY_FLOAT = 0x1406;
constexpr kyEnum GEOMETRY_UNSIGNED_INT = 0x1405;
constexpr kyEnum GEOMETRY_ARRAY_BUFFER = 0x8892;
constexpr kyEnum GEOMETRY_ELEMENT_ARRAY_BUFFER = 0x8893;
constexpr kyEnum GEOMETRY_STATIC_DRAW = 0x88E4;
constexpr kyEnum GEOMETRY_STREAM_DRAW = 0x88E0;
constexpr kyEnum GEOMETRY_DYNAMIC_DRAW = 0x88E8;
constexpr kyEnum GEOMETRY_FLAT = 0x1D00;
constexpr kyEnum GEOMETRY_SMOOTH = 0x1D01;

/// The state owner of a context: its index and serial number pick the
/// per-context records.
kyContext* geometryResourceContext(kyContext* context)
{
    // A context without a state owner is its own owner, so contexts with a common owner use one
    // record and one set of buffer names.
    return context->getStateOwner() ? context->getStateOwner() : context;
}

/// The usage hint of a buffer type; 0 for a value outside the type range
/// (no storage is allocated then).
kyEnum geometryUsage(kyVertexBufferType type)
{
    switch (type) {
    case KY_VBO_DYNAMIC: return GEOMETRY_DYNAMIC_DRAW;
    case KY_VBO_STATIC:
    // The release type uploads with the same hint as plain static; it differs only in that
    // preTraverseBuffers empties the arrays afterwards.
    case KY_VBO_STATIC_RELEASE: return GEOMETRY_STATIC_DRAW;
    case KY_VBO_STREAM: return GEOMETRY_STREAM_DRAW;
    }
    return 0;
}

// With a buffer bound, OpenGL reads the pointer argument of the pointer and element calls as a
// byte offset into that buffer, so the number is passed as a pointer that is never dereferenced
// here.
const void* geometryOffset(std::uintptr_t offset)
{
    return reinterpret_cast<const void*>(offset);
}

// Skips the call when the context already records this name. That holds only while code that binds
// directly also calls setBoundArrayBuffer, as preTraverseBuffers does; otherwise a needed bind
// would be skipped.
void geometryBindArrayBuffer(kyContext* context, unsigned int name)
{
    if (context->getBoundArrayBuffer() != name) {
        kyGraphicsAbstractionLayer::imp_kyBindBuffer(GEOMETRY_ARRAY_BUFFER, name);
        context->setBoundArrayBuffer(name);
    }
}

// Works like geometryBindArrayBuffer for the index buffer. Name 0 unbinds, after which element
// calls read their indices from client memory again.
void geometryBindElementBuffer(kyContext* context, unsigned int name)
{
    if (context->getBoundElementBuffer() != name) {
        kyGraphicsAbstractionLayer::imp_kyBindBuffer(GEOMETRY_ELEMENT_ARRAY_BUFFER, name);
        context->setBoundElementBuffer(name);
    }
}

/// Guards the dropping of buffer descriptions in an engine without buffer
/// objects, where every render thread drawing a geometry comes to drop its
/// description (taken once per description, never on the drawing path).
kyMutex& geometryDropLock()
{
    // The mutex is created on first use, which the language makes thread-safe, and is not deleted,
    // so it stays valid for threads that still draw while static objects are being destroyed.
    static kyMutex* lock = new kyMutex;
    return *lock;
}

/// One block of the array buffer: size bytes from data at offset.
void geometryWriteBlock(unsigned int& offset, unsigned int size, const void* data)
{
    kyGraphicsAbstractionLayer::imp_kyBufferSubData(GEOMETRY_ARRAY_BUFFER, static_cast<int>(offset),
                                                    static_cast<int>(size), data);
    // Moves the caller's offset past the block, so successive calls pack the blocks without gaps.
    // An empty block leaves the offset where it was.
    offset += size;
}

template <class T>
const T* geometryData(const kyArray<T>& array)
{
    // An empty array has no element 0 to take the address of, so it gives null instead.
    return array.getSize() ? &array.get(0) : nullptr;
}

/// Whether an array bound by binding has what a geometry of n vertices and
/// primitives primitives reads from it.
bool geometryBindingFits(kyGeoAttribBinding binding, unsigned int size, unsigned int n, unsigned int primitives)
{
    switch (binding) {
    case KY_BIND_OVERALL: return size >= 1;
    case KY_BIND_PER_PRIM: return size >= primitives;
    case KY_BIND_PER_VERTEX: return size >= n;
    // Other bindings read nothing from the array, so any size fits, even an empty one.
    default: return true;
    }
}

} // namespace

/// What sets the draw routines apart: the mode, vertices per primitive (0 for
/// the kinds counted by primitive lengths), the flat type (-1 none), the
/// immediate-mode kind, whether the instanced twin applies the overall
/// normal, and whether immediate mode takes the skinned arrays.
struct kyGeometry::DrawKind
{
    // Chooses how drawImmediate sends the vertices: POINTS puts them all in one begin/end pair,
    // LINES uses a pair per primitive with colours and positions only, and SURFACE adds edge
    // flags, texture coordinates and normals.
    enum Immediate : unsigned char { POINTS, LINES, SURFACE };
    kyEnum m_mode;
    unsigned int m_perPrimitive;
    // Compared with getGeoPrimType() in drawRoutine, because the flat and smooth forms of strips
    // and fans share one routine and one mode.
    int m_flatType;
    Immediate m_immediate;
    bool m_instancedNormal;
    bool m_skinnedImmediate;
};

// --- Per-frame limits -------------------------------------------------------------------

void kyGeometry::setMaxVBOInitsPerFrame(kyContext* context, unsigned int count)
{
    // The limit is what preTraverseBuffers compares with the context's count of uploads. With 0 no
    // new buffers are made and geometries without them draw from client arrays. A null context is
    // ignored.
    if (context)
        context->setMaxVBOInits(count);
}

void kyGeometry::setMaxDisplayListsInitsPerFrame(kyContext* context, unsigned int count)
{
    // The limit is read in preTraverseAction before a list is compiled. A geometry over the limit
    // is drawn directly and may get its list on a later visit.
    if (context)
        context->setMaxDisplayListInits(count);
}

// --- Checks -----------------------------------------------------------------------------

bool kyGeometry::isDrawable()
{
    // The verdict is one 64-bit value, so a thread never sees the ID of one check with the result
    // of another: the update ID is in the high 32 bits and the low byte is 1 for fits or 2 for
    // does not fit. A low byte of 0 means not checked yet.
    const unsigned long long checked = m_drawCheck.load(std::memory_order_relaxed);
    if ((checked & 0xFF) != 0 && (checked >> 32) == getUpdateID())
        return (checked & 0xFF) == 1;
    const unsigned int n = m_coordinates.getSize();
    const unsigned int m = m_indices.getSize();
    // Indices, when there are any, are what the primitives consume, so 12 indices over 8 vertices
    // make 4 triangles. The per-vertex arrays are still measured against n, the 8 vertices.
    const unsigned int count = m ? m : n;
    bool fits = true;
    // An index of n or more would read past the vertex arrays. This also means that a drawable
    // geometry with indices has at least one vertex, which drawFromArrays needs for its n - 1.
    for (unsigned int i = 0; i < m && fits; ++i)
        fits = m_indices.get(i) < n;
    // Primitives of the fixed kinds, or the primitive lengths.
    unsigned int primitives = 0;
    // Division drops an incomplete last primitive, as drawing does: 8 unindexed vertices count as
    // 2 triangles, so per-primitive colours need 2 entries.
    switch (getGeoPrimType()) {
    case KY_PRIM_POINTS: primitives = count; break;
    case KY_PRIM_LINES: primitives = count / 2; break;
    case KY_PRIM_TRIS: primitives = count / 3; break;
    case KY_PRIM_QUADS: primitives = count / 4; break;
    default: {
        primitives = m_primLengths.getSize();
        // Summed in 64 bits so that large lengths cannot wrap round to a small total and pass the
        // test below.
        unsigned long long total = 0;
        for (unsigned int j = 0; j < primitives; ++j)
            total += m_primLengths.get(j);
        fits = fits && total <= count;
        break;
    }
    }
    fits = fits && geometryBindingFits(getColorBind(), m_colors.getSize(), n, primitives) &&
           geometryBindingFits(getNormalBind(), m_normals.getSize(), n, primitives);
    // Only per-vertex units are measured. A unit with a binding but no coordinate array counts as
    // size 0, which fails as soon as there are vertices.
    for (unsigned int unit = 0; unit < m_texBindings.getSize() && fits; ++unit) {
        const unsigned int size = unit < m_texCoordinates.getSize() ? m_texCoordinates.get(unit).getSize() : 0;
        fits = m_texBindings.get(unit) != KY_BIND_PER_VERTEX || size >= n;
    }
    // Edge flags are optional, but when present they are read by vertex number, so there must be
    // one for each vertex.
    fits = fits && (m_edges.getSize() == 0 || m_edges.getSize() >= n);
    if (fits && m_attributeLists.isActive()) {
        const kyArray<kyRefPointer<kyVertexAttributeList>> lists = m_attributeLists.getVertexAttributeLists();
        for (unsigned int i = 0; i < lists.getSize() && fits; ++i) {
            const kyVertexAttributeList* list = lists.get(i).get();
            const unsigned int values = list->getValueCount();
            // A list that reports 0xFFFFFFFF values is left out of the size test; the others are
            // held to the same rules as colours and normals.
            if (values != 0xFFFFFFFFu)
                fits = geometryBindingFits(list->getBind(), values, n, primitives);
        }
    }
    // For update ID 7 this gives 0x0000000700000001 when the arrays fit and 0x0000000700000002
    // when they do not. A new update ID makes the stored value stale and leads to a new check.
    const unsigned long long verdict = (static_cast<unsigned long long>(getUpdateID()) << 32) | (fits ? 1u : 2u);
    // The warning goes once, from the thread that records the verdict.
    if (m_drawCheck.exchange(verdict, std::memory_order_relaxed) == verdict)
        return fits;
    if (!fits)
        kyMessage::message(KY_MESSAGE_WARNING, "Geometry %s has arrays that do not fit its primitives, not drawn",
                           getName());
    return fits;
}

bool kyGeometry::arraysReleased() const
{
    // A non-zero m_vertexCount shows that an upload took place, so empty coordinates mean they
    // were given up to the buffers. A geometry that never had vertices keeps a count of 0 and is
    // not taken for a released one.
    return m_bufferInfo && m_bufferInfo->m_type == KY_VBO_STATIC_RELEASE && m_bufferInfo->m_vertexCount != 0 &&
           m_coordinates.getSize() == 0;
}

const kyVec3* kyGeometry::drawCoordinates() const
{
    // The skinned copy is used only when it has as many entries as the source array. A copy that
    // was not built, or was built for another size, falls back to the unskinned coordinates, so
    // vertex numbers stay in range.
    if (m_weights.getSize() && m_weightInfo && m_weightInfo->m_skinnedCoordinates.getSize() == m_coordinates.getSize())
        return geometryData(m_weightInfo->m_skinnedCoordinates);
    return geometryData(m_coordinates);
}

const kyVec3* kyGeometry::drawNormals() const
{
    // Sizes are compared separately from the coordinates, so skinned positions can go together
    // with unskinned normals when only the normals have no matching copy.
    if (m_weights.getSize() && m_weightInfo && m_weightInfo->m_skinnedNormals.getSize() == m_normals.getSize())
        return geometryData(m_weightInfo->m_skinnedNormals);
    return geometryData(m_normals);
}

// --- The traversal --------------------------------------------------------------------

void kyGeometry::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !context)
        return;
    // An intersector traversal tests the geometry's primitives; other
    // traversals that do not render pass.
    if (!action->isRenderTraverser()) {
        if (action->isIntersectorTraverser()) {
            // Other traversals may call themselves intersector traversals
            // without being the intersector's action: those find no ray here.
            if (kyIntersectorAction* intersector = dynamic_cast<kyIntersectorAction*>(action))
                calculateIntersections(intersector, context);
        }
        return;
    }
    // The geometry takes part only in texture passes that have an entry in m_texBindings: with two
    // entries, passes 0 and 1 draw and pass 2 returns here. An empty m_texBindings draws nothing.
    if (context->getTexturePassUnit() >= m_texBindings.getSize())
        return;
    const unsigned char skinned = m_weights.getSize() != 0 ? 1 : 0;
    kyWeightGeomInfo* weights = skinned ? getWeightInfo() : nullptr;
    if (weights) {
        // The lock is held from the skinning update until after the statistics, because the upload
        // and the draw read the skinned arrays that another thread drawing this geometry would
        // rewrite. A return added in between would have to unlock first.
        weights->waitLock();
        updateWeightInfo(context);
    }
    const bool drawable = isDrawable();
    // The upload comes after the check, since it reads n entries from each per-vertex array
    // without testing sizes again, and before canDrawInContext, which looks for the buffer made
    // here.
    if (drawable)
        preTraverseBuffers(context, skinned);
    // Sent outside the display list, so a list holds neither the overall values nor the sizes.
    // Line width and point size are also recorded in the context, and that record would be wrong
    // if the calls were compiled instead of executed.
    applyOverallSettings(context, true);

    kyContext* owner = geometryResourceContext(context);
    if (!drawable || !canDrawInContext(context)) {
        // Reported once by the checks.
    } else if (useDisplayList() && !m_bufferInfo && kyGraphicsEngine::s_displaylist) {
        kyDisplayListInfo& list = m_displayLists.get(owner->getContextID());
        // The same context ID with another serial number means the list belongs to an earlier
        // context, so it is discarded before its state is looked at.
        if (list.getGeneration() != static_cast<int>(owner->getSerialNumber()))
            list.destroy();
        // A list is replayed only if no recompile is asked for and it was compiled for the present
        // update ID. Changed arrays with a new ID therefore lead to a new compile, or to a direct
        // draw when the budget is used up.
        const bool current = !(m_flags & FLAG_RECOMPILE) && list.getCompiledID() == getUpdateID();
        if (current && list.getListBase()) {
            list.execute(0);
        } else if (context->getDisplayListInits() < context->getMaxDisplayListInits()) {
            context->setDisplayListInits(context->getDisplayListInits() + 1);
            list.create(context, 1);
            list.compile(0);
            // Between compile and endCompile the calls are recorded for the list; the execute that
            // follows is what draws the geometry on this visit.
            drawPrimitiveType(context, false);
            list.endCompile();
            list.setCompiledID(getUpdateID());
            m_flags &= static_cast<unsigned char>(~FLAG_RECOMPILE);
            list.execute(0);
        } else {
            drawPrimitiveType(context, false);
        }
    } else {
        drawPrimitiveType(context, false);
    }
    preTraverseStatistics(context, skinned, 1, 1);
    if (weights)
        weights->unLock();
}

bool kyGeometry::canDrawInContext(kyContext* context)
{
    if (!arraysReleased())
        return true;
    // Buffers belong to a context, so arrays released by an upload in one context cannot be drawn
    // in another that has no vertex buffer of its own. There is nothing left in memory to upload
    // for it.
    const kyVertexBufferBindInfo* record =
        m_bufferInfo->m_records.find(geometryResourceContext(context)->getContextID());
    if (record && record->m_vertexBuffer && kyGraphicsEngine::s_vertex_array)
        return true;
    // The exchange lets only the first thread that gets here send the warning, so the message does
    // not return with each frame.
    if (!m_releasedWarned.exchange(1, std::memory_order_relaxed))
        kyMessage::message(KY_MESSAGE_WARNING, "Geometry %s released its arrays to buffer objects, not drawn without them",
                           getName());
    return false;
}

void kyGeometry::applyOverallSettings(kyContext* context, bool normal)
{
    if (getColorBind() == KY_BIND_OVERALL && m_colors.getSize()) {
        const kyVec4& colour = m_colors.get(0);
        // The state's transparency scales the alpha of the overall colour only: alpha 0.8 with
        // transparency 0.5 is sent as 0.4. Per-primitive and per-vertex colours go out unchanged.
        if (context->getStateTransparent())
            kyGraphicsAbstractionLayer::imp_kyColor4f(colour.x, colour.y, colour.z,
                                                      colour.w * context->getStateTransparency());
        else
            kyGraphicsAbstractionLayer::imp_kyColor4fv(&colour.x);
    }
    if (normal && getNormalBind() == KY_BIND_OVERALL && m_normals.getSize())
        kyGraphicsAbstractionLayer::imp_kyNormal3fv(&m_normals.get(0).x);
    // Written as != so that a NaN on either side sends the value again.
    if (m_lineWidth != context->getLineWidth()) {
        kyGraphicsAbstractionLayer::imp_kyLineWidth(m_lineWidth);
        context->setLineWidth(m_lineWidth);
    }
    if (m_pointSize != context->getPointSize()) {
        kyGraphicsAbstractionLayer::imp_kyPointSize(m_pointSize);
        context->setPointSize(m_pointSize);
    }
}

bool kyGeometry::drawPrimitiveType(kyContext* context, bool instanced)
{
    // The instanced twins apply the overall settings themselves, while the plain routines rely on
    // the caller, as preTraverseAction does. The result is false only for an unknown type; a type
    // that draws nothing still gives true.
    const int type = getGeoPrimType();
    switch (type) {
    case KY_PRIM_NONE:
    case KY_PRIM_HIDDEN: return true;
    case KY_PRIM_POINTS: instanced ? drawPointsInstanced(context) : drawPoints(context); return true;
    case KY_PRIM_LINES: instanced ? drawLinesInstanced(context) : drawLines(context); return true;
    case KY_PRIM_LINE_STRIPS:
    case KY_PRIM_FLAT_LINE_STRIPS:
        instanced ? drawLineStripsInstanced(context) : drawLineStrips(context);
        return true;
    case KY_PRIM_LINE_LOOPS: instanced ? drawLineLoopsInstanced(context) : drawLineLoops(context); return true;
    case KY_PRIM_TRIS: instanced ? drawTrisInstanced(context) : drawTris(context); return true;
    case KY_PRIM_QUADS: instanced ? drawQuadsInstanced(context) : drawQuads(context); return true;
    case KY_PRIM_TRI_STRIPS:
    case KY_PRIM_FLAT_TRI_STRIPS: instanced ? drawTriStripsInstanced(context) : drawTriStrips(context); return true;
    case KY_PRIM_TRI_FANS:
    case KY_PRIM_FLAT_TRI_FANS: instanced ? drawTriFansInstanced(context) : drawTriFans(context); return true;
    case KY_PRIM_POLYS: instanced ? drawPolysInstanced(context) : drawPolys(context); return true;
    case KY_PRIM_QUAD_STRIPS: instanced ? drawQuadStripsInstanced(context) : drawQuadStrips(context); return true;
    default: break;
    }
    kyMessage::message(KY_MESSAGE_FATAL, "Wrong prim type (%d) in kyGeometry (0x%lx)", type,
                       static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)));
    return false;
}

// --- Buffer objects --------------------------------------------------------------------

void kyGeometry::preTraverseBuffers(kyContext* context, unsigned char skinned)
{
    // Every render thread drawing this geometry comes here: without buffer
    // objects in the engine the description is taken out under a lock, so
    // that exactly one thread releases and deletes it and the others find
    // none (the draw that follows in each thread reads it only after this).
    std::atomic_ref<kyVertexBufferInfo*> description(m_bufferInfo);
    if (!description.load(std::memory_order_acquire))
        return;
    // Without the needed engine features the description can serve no draw, so it is removed and
    // client arrays or immediate mode take over.
    if (!kyGraphicsEngine::s_multitexture || !kyGraphicsEngine::s_vertex_buffer_object) {
        kyVertexBufferInfo* info = nullptr;
        {
            kyBodyGuard guard(geometryDropLock());
            // Read again under the lock, because another thread may have taken the description
            // since the first load. The thread that finds it non-null stores null and becomes the
            // only one to delete it, which it does after leaving the lock.
            info = description.load(std::memory_order_relaxed);
            if (info)
                description.store(nullptr, std::memory_order_release);
        }
        if (info) {
            info->releaseBuffers();
            delete info;
        }
        return;
    }
    kyContext* owner = geometryResourceContext(context);
    kyVertexBufferBindInfo& record = m_bufferInfo->m_records.get(owner->getContextID());
    // A record made for an earlier context with the same ID holds names that mean nothing in this
    // one. It is released while it still has its old queue, and only then given the storage and
    // serial number of the present owner.
    if (record.m_generation != owner->getSerialNumber() || !record.m_queue.valid()) {
        record.release();
        record.m_queue = owner->getBufferStorage();
        record.m_generation = owner->getSerialNumber();
    }
    // An upload happens only while the record has no vertex buffer. Contents already there are
    // left as they are by this method, whatever has happened to the arrays since.
    if (record.m_vertexBuffer)
        return;
    // Released arrays have nothing left to upload: the counts of the upload
    // stay for the contexts holding its buffers.
    if (arraysReleased())
        return;
    // A type outside the defined ones allocates nothing: client arrays draw.
    kyEnum usage = geometryUsage(m_bufferInfo->m_type);
    // Over the budget the method leaves without a buffer and the geometry draws from client
    // arrays, to try again on its next visit. This spreads the uploads of a large scene over
    // several frames.
    if (usage == 0 || context->getVBOInits() >= context->getMaxVBOInits())
        return;
    context->setVBOInits(context->getVBOInits() + 1);
    if (skinned) {
        // Skinned vertices change, so the type becomes dynamic whatever it was. As release is
        // worked out from m_type further down, this also keeps the arrays of a skinned geometry
        // from being emptied.
        m_bufferInfo->m_type = KY_VBO_DYNAMIC;
        usage = GEOMETRY_DYNAMIC_DRAW;
    }

    const unsigned int n = m_coordinates.getSize();
    const unsigned int m = m_indices.getSize();
    const unsigned int e = m_edges.getSize();
    // The counts are stored because drawing cannot ask the arrays once they are emptied:
    // drawRoutine passes these to drawFromArrays on the buffer path.
    m_bufferInfo->m_vertexCount = n;
    m_bufferInfo->m_indexCount = m;
    m_bufferInfo->m_hasEdgeFlags = e ? 1 : 0;
    if (m)
        kyGraphicsAbstractionLayer::imp_kyGenBuffers(1, &record.m_indexBuffer);
    kyGraphicsAbstractionLayer::imp_kyGenBuffers(1, &record.m_vertexBuffer);

    kyGraphicsAbstractionLayer::imp_kyBindBuffer(GEOMETRY_ARRAY_BUFFER, record.m_vertexBuffer);
    // Recorded in the context so that geometryBindArrayBuffer sees the new binding and unbinds it
    // before client pointers are set.
    context->setBoundArrayBuffer(record.m_vertexBuffer);
    unsigned int units = 0;
    for (unsigned int i = 0; i < m_texBindings.getSize(); ++i)
        units += m_texBindings.get(i) == KY_BIND_PER_VERTEX ? 1 : 0;
    const bool colours = getColorBind() == KY_BIND_PER_VERTEX;
    const bool normals = getNormalBind() == KY_BIND_PER_VERTEX;
    // Two floats per texture coordinate, four per colour, three per normal and position. With 4
    // vertices, one texture unit, colours, normals and no edge flags this is 32 + 64 + 48 + 48 =
    // 192 bytes.
    const unsigned int size = e + 8 * n * units + (colours ? 16 * n : 0) + (normals ? 12 * n : 0) + 12 * n;
    // Null data only reserves the storage; the blocks are then written one by one from their
    // separate arrays.
    kyGraphicsAbstractionLayer::imp_kyBufferData(GEOMETRY_ARRAY_BUFFER, static_cast<int>(size), nullptr, usage);

    const bool release = m_bufferInfo->m_type == KY_VBO_STATIC_RELEASE;
    unsigned int offset = 0;
    // From here the order is edge flags, texture units, colours, normals, positions.
    // setUpBufferPath works out its offsets by walking the same order, so a block added or moved
    // here must be added or moved there.
    geometryWriteBlock(offset, e, geometryData(m_edges));
    for (unsigned int i = 0; i < m_texBindings.getSize(); ++i) {
        if (m_texBindings.get(i) == KY_BIND_PER_VERTEX)
            geometryWriteBlock(offset, 8 * n, geometryData(m_texCoordinates.get(i)));
    }
    // Emptied only after the loop, since the loop still reads the coordinates of later units.
    if (release && units)
        m_texCoordinates.setSize(0);
    if (colours) {
        geometryWriteBlock(offset, 16 * n, geometryData(m_colors));
        // Colours are emptied only inside the per-vertex branch. Overall and per-primitive colours
        // are not in the buffer and are still read from the array at each draw; the same goes for
        // normals.
        if (release)
            m_colors.setSize(0);
    }
    if (normals) {
        geometryWriteBlock(offset, 12 * n, skinned ? drawNormals() : geometryData(m_normals));
        if (release)
            m_normals.setSize(0);
    }
    geometryWriteBlock(offset, 12 * n, skinned ? drawCoordinates() : geometryData(m_coordinates));
    // Once this is done arraysReleased() gives true and later visits upload nothing more.
    if (release && n)
        m_coordinates.setSize(0);
    if (record.m_indexBuffer) {
        kyGraphicsAbstractionLayer::imp_kyBindBuffer(GEOMETRY_ELEMENT_ARRAY_BUFFER, record.m_indexBuffer);
        context->setBoundElementBuffer(record.m_indexBuffer);
        // Indices are 4 bytes each, so 6 of them take 24 bytes. The buffer path then draws with
        // byte offsets into this storage and no longer touches m_indices.
        kyGraphicsAbstractionLayer::imp_kyBufferData(GEOMETRY_ELEMENT_ARRAY_BUFFER, static_cast<int>(4 * m),
                                                     geometryData(m_indices), usage);
        if (release)
            m_indices.setSize(0);
    }
}

// --- The draw routines --------------------------------------------------------------------

#define KY_GEOMETRY_DRAW_ROUTINE(name, mode, perPrimitive, flat, immediate, instancedNormal, skinned)               \
    void kyGeometry::name(kyContext* context)                                                                       \
    {                                                                                                               \
        static const DrawKind kind = {mode, perPrimitive, flat, DrawKind::immediate, instancedNormal, skinned};     \
        drawRoutine(context, kind, false);                                                                          \
    }                                                                                                               \
    void kyGeometry::name##Instanced(kyContext* context)                                                            \
    {                                                                                                               \
        static const DrawKind kind = {mode, perPrimitive, flat, DrawKind::immediate, instancedNormal, skinned};     \
        drawRoutine(context, kind, true);                                                                           \
    }

// Each row defines two methods, the plain one and its Instanced twin, which differ only in the
// last argument to drawRoutine. The columns after the name are the fields of DrawKind in order, so
// drawTris has mode 0x0004, 3 vertices per primitive, no flat type, surface data, an instanced
// normal and skinned arrays in immediate mode. A 0 for vertices per primitive makes drawing follow
// m_primLengths.
KY_GEOMETRY_DRAW_ROUTINE(drawPoints, 0x0000, 1, -1, POINTS, false, false)
KY_GEOMETRY_DRAW_ROUTINE(drawLines, 0x0001, 2, -1, LINES, false, false)
KY_GEOMETRY_DRAW_ROUTINE(drawLineStrips, 0x0003, 0, KY_PRIM_FLAT_LINE_STRIPS, LINES, false, false)
KY_GEOMETRY_DRAW_ROUTINE(drawLineLoops, 0x0002, 0, -1, LINES, true, false)
KY_GEOMETRY_DRAW_ROUTINE(drawTris, 0x0004, 3, -1, SURFACE, true, true)
KY_GEOMETRY_DRAW_ROUTINE(drawQuads, 0x0007, 4, -1, SURFACE, true, false)
KY_GEOMETRY_DRAW_ROUTINE(drawTriStrips, 0x0005, 0, KY_PRIM_FLAT_TRI_STRIPS, SURFACE, true, false)
KY_GEOMETRY_DRAW_ROUTINE(drawTriFans, 0x0006, 0, KY_PRIM_FLAT_TRI_FANS, SURFACE, true, false)
KY_GEOMETRY_DRAW_ROUTINE(drawPolys, 0x0009, 0, -1, SURFACE, true, false)
KY_GEOMETRY_DRAW_ROUTINE(drawQuadStrips, 0x0008, 0, -1, SURFACE, true, false)

#undef KY_GEOMETRY_DRAW_ROUTINE

void kyGeometry::drawRoutine(kyContext* context, const DrawKind& kind, bool instanced)
{
    // True only for the flat variant of the kind, for example KY_PRIM_FLAT_TRI_STRIPS in
    // drawTriStrips. The shade model goes back to smooth at the end without asking what it was, so
    // smooth is the state the other kinds rely on.
    const bool flat = kind.m_flatType >= 0 && getGeoPrimType() == kind.m_flatType;
    if (flat)
        kyGraphicsAbstractionLayer::imp_kyShadeModel(GEOMETRY_FLAT);
    // The plain routines skip this because preTraverseAction has already sent the settings,
    // outside any display list being compiled.
    if (instanced)
        applyOverallSettings(context, kind.m_instancedNormal);
    bool edges = m_edges.getSize() != 0;
    if (!kyGraphicsEngine::s_vertex_array) {
        drawImmediate(kind, kind.m_skinnedImmediate ? drawCoordinates() : geometryData(m_coordinates),
                      kind.m_skinnedImmediate ? drawNormals() : geometryData(m_normals));
    } else {
        kyContext* owner = geometryResourceContext(context);
        const kyVertexBufferBindInfo* record =
            m_bufferInfo ? &m_bufferInfo->m_records.get(owner->getContextID()) : nullptr;
        // The presence of a vertex buffer name decides the path. A context whose upload was put
        // off for lack of budget has none and takes the client path with the same result on
        // screen.
        if (record && record->m_vertexBuffer) {
            setUpBufferPath(context, *record);
            // Taken from the description, so that the reset below follows what was put in the
            // buffer, not the present size of m_edges.
            edges = m_bufferInfo->m_hasEdgeFlags != 0;
            drawFromArrays(kind, true, false, m_bufferInfo->m_vertexCount, m_bufferInfo->m_indexCount);
        } else {
            setUpClientPath(context, drawCoordinates(), drawNormals());
            drawFromArrays(kind, false, kind.m_immediate == DrawKind::POINTS, m_coordinates.getSize(),
                           m_indices.getSize());
        }
        // Undoes the activation made by either setup, so attribute arrays do not stay enabled for
        // the next geometry.
        m_attributeLists.deactivate();
    }
    // Drawing with edge flags leaves the current flag at an unspecified or last-sent value.
    // Setting it to 1 keeps the next geometry without flags from losing edges in line mode.
    if (edges)
        kyGraphicsAbstractionLayer::imp_kyEdgeFlag(1);
    if (flat)
        kyGraphicsAbstractionLayer::imp_kyShadeModel(GEOMETRY_SMOOTH);
}

void kyGeometry::setUpBufferPath(kyContext* context, const kyVertexBufferBindInfo& record)
{
    const unsigned int n = m_bufferInfo->m_vertexCount;
    // Must come before the pointer calls, since each of them takes the array buffer bound at that
    // moment.
    geometryBindArrayBuffer(context, record.m_vertexBuffer);
    // Without indices the record's index buffer name is 0, which unbinds whatever element buffer
    // an earlier geometry left.
    geometryBindElementBuffer(context, record.m_indexBuffer);
    // The offset walks the blocks in upload order. With 4 vertices, one texture unit, colours,
    // normals and no edge flags, texture coordinates start at 0, colours at 32, normals at 96 and
    // positions at 144.
    std::uintptr_t offset = 0;
    if (m_bufferInfo->m_hasEdgeFlags) {
        kyVertexArrayState::enableEdgeFlag(context);
        kyGraphicsAbstractionLayer::imp_kyEdgeFlagPointer(0, geometryOffset(0));
        offset = n;
    } else {
        kyVertexArrayState::disableEdgeFlag(context);
    }
    const unsigned int units = m_texBindings.getSize();
    for (unsigned int i = 0; i < units; ++i) {
        if (m_texBindings.get(i) == KY_BIND_PER_VERTEX) {
            kyVertexArrayState::enableTexCoord(context, i);
            kyGraphicsAbstractionLayer::imp_kyTexCoordPointer(2, GEOMETRY_FLOAT, 0, geometryOffset(offset));
            offset += 8u * n;
        } else {
            // A unit that is not per-vertex has no block in the buffer, so the offset stays put.
            kyVertexArrayState::disableTexCoord(context, i);
        }
    }
    // Units beyond this geometry's own may still be enabled by the one drawn before, and would
    // read through its old pointers.
    kyVertexArrayState::disableRemainingTexCoord(context, units);
    if (getColorBind() == KY_BIND_PER_VERTEX) {
        kyVertexArrayState::enableColor(context);
        kyGraphicsAbstractionLayer::imp_kyColorPointer(4, GEOMETRY_FLOAT, 0, geometryOffset(offset));
        offset += 16u * n;
    } else {
        kyVertexArrayState::disableColor(context);
    }
    if (getNormalBind() == KY_BIND_PER_VERTEX) {
        kyVertexArrayState::enableNormal(context);
        kyGraphicsAbstractionLayer::imp_kyNormalPointer(GEOMETRY_FLOAT, 0, geometryOffset(offset));
        offset += 12u * n;
    } else {
        kyVertexArrayState::disableNormal(context);
    }
    kyVertexArrayState::disableIndex(context);
    kyVertexArrayState::enableVertex(context);
    kyGraphicsAbstractionLayer::imp_kyVertexPointer(3, GEOMETRY_FLOAT, 0, geometryOffset(offset));
    // Attribute lists hand client pointers, which a bound array buffer would
    // read as offsets into itself.
    if (m_attributeLists.isActive()) {
        // Unbinding here does not disturb the pointers set above, which keep the buffer that was
        // bound when they were made.
        geometryBindArrayBuffer(context, 0);
        m_attributeLists.activateOverall();
    }
}

void kyGeometry::setUpClientPath(kyContext* context, const kyVec3* coordinates, const kyVec3* normals)
{
    // Both buffers have to be unbound first; with one still bound, the client addresses below or
    // the index pointer of the draw call would be taken as offsets into it.
    geometryBindArrayBuffer(context, 0);
    geometryBindElementBuffer(context, 0);
    if (m_edges.getSize()) {
        kyVertexArrayState::enableEdgeFlag(context);
        kyGraphicsAbstractionLayer::imp_kyEdgeFlagPointer(0, geometryData(m_edges));
    } else {
        kyVertexArrayState::disableEdgeFlag(context);
    }
    const unsigned int units = m_texBindings.getSize();
    if (kyGraphicsEngine::s_multitexture) {
        for (unsigned int i = 0; i < units; ++i) {
            if (m_texBindings.get(i) == KY_BIND_PER_VERTEX && i < m_texCoordinates.getSize()) {
                kyVertexArrayState::enableTexCoord(context, i);
                kyGraphicsAbstractionLayer::imp_kyTexCoordPointer(2, GEOMETRY_FLOAT, 0,
                                                                  geometryData(m_texCoordinates.get(i)));
            } else {
                kyVertexArrayState::disableTexCoord(context, i);
            }
        }
        kyVertexArrayState::disableRemainingTexCoord(context, units);
    } else {
        // Without multitexturing there is one texture unit and a pass for each set of coordinates:
        // in pass 1 the array of unit 1 is handed to unit 0.
        const unsigned int pass = context->getTexturePassUnit();
        if (pass < units && m_texBindings.get(pass) == KY_BIND_PER_VERTEX && pass < m_texCoordinates.getSize()) {
            kyVertexArrayState::enableTexCoord(context, 0);
            kyGraphicsAbstractionLayer::imp_kyTexCoordPointer(2, GEOMETRY_FLOAT, 0,
                                                              geometryData(m_texCoordinates.get(pass)));
        } else {
            kyVertexArrayState::disableTexCoord(context, 0);
        }
    }
    if (getColorBind() == KY_BIND_PER_VERTEX) {
        kyVertexArrayState::enableColor(context);
        kyGraphicsAbstractionLayer::imp_kyColorPointer(4, GEOMETRY_FLOAT, 0, geometryData(m_colors));
    } else {
        kyVertexArrayState::disableColor(context);
    }
    if (getNormalBind() == KY_BIND_PER_VERTEX) {
        kyVertexArrayState::enableNormal(context);
        kyGraphicsAbstractionLayer::imp_kyNormalPointer(GEOMETRY_FLOAT, 0, normals);
    } else {
        kyVertexArrayState::disableNormal(context);
    }
    kyVertexArrayState::disableIndex(context);
    kyVertexArrayState::enableVertex(context);
    // The coordinates and normals come from the caller, which passes the skinned copies when they
    // are there, so this method does not have to know about weights.
    kyGraphicsAbstractionLayer::imp_kyVertexPointer(3, GEOMETRY_FLOAT, 0, coordinates);
    m_attributeLists.activateOverall();
}

void kyGeometry::drawFromArrays(const DrawKind& kind, bool bufferPath, bool clientPoints, unsigned int n,
                                unsigned int m)
{
    // On the buffer path m_indices may already be empty, so it is not touched and positions in the
    // index buffer are given as offsets.
    const unsigned int* indices = bufferPath ? nullptr : geometryData(m_indices);
    // first and count are positions in the index list when there are indices, and vertex numbers
    // otherwise. Starting at index 6 gives byte offset 24 on the buffer path and indices + 6 on
    // the client path.
    const auto draw = [&](unsigned int first, unsigned int count) {
        if (m) {
            const void* from = bufferPath ? geometryOffset(4u * first) : static_cast<const void*>(indices + first);
            // The range 0 to n - 1 promises that no index lies outside it, which isDrawable has
            // checked. n is at least 1 here because indices with no vertices fail that check.
            kyGraphicsAbstractionLayer::imp_kyDrawRangeElements(kind.m_mode, 0, n - 1, static_cast<int>(count),
                                                                GEOMETRY_UNSIGNED_INT, from);
        } else {
            kyGraphicsAbstractionLayer::imp_kyDrawArrays(kind.m_mode, static_cast<int>(first),
                                                         static_cast<int>(count));
        }
    };
    const bool colourPerPrim = getColorBind() == KY_BIND_PER_PRIM;
    const bool normalPerPrim = getNormalBind() == KY_BIND_PER_PRIM;
    if (kind.m_perPrimitive == 0) {
        // Primitives lie one after another, so the start is the sum of the lengths before it:
        // lengths 4 and 3 are drawn as (0, 4) and (4, 3). isDrawable keeps the total within the
        // vertices or indices.
        unsigned int first = 0;
        for (unsigned int j = 0; j < m_primLengths.getSize(); ++j) {
            m_attributeLists.activatePerPrim(j);
            if (colourPerPrim)
                kyGraphicsAbstractionLayer::imp_kyColor4fv(&m_colors.get(j).x);
            if (normalPerPrim)
                kyGraphicsAbstractionLayer::imp_kyNormal3fv(&m_normals.get(j).x);
            const unsigned int length = m_primLengths.get(j);
            draw(first, length);
            first += length;
        }
        return;
    }
    const unsigned int per = kind.m_perPrimitive;
    // Left-over vertices are dropped: 8 vertices with 3 per triangle give 2 primitives, and the
    // single call below draws 6.
    const unsigned int primitives = (m ? m : n) / per;
    if ((colourPerPrim || normalPerPrim) && !clientPoints) {
        // A per-primitive value is current state and cannot change within a draw call, so each
        // primitive needs its own call. Without such values everything goes out in one.
        for (unsigned int j = 0; j < primitives; ++j) {
            if (colourPerPrim)
                kyGraphicsAbstractionLayer::imp_kyColor4fv(&m_colors.get(j).x);
            if (normalPerPrim)
                kyGraphicsAbstractionLayer::imp_kyNormal3fv(&m_normals.get(j).x);
            draw(j * per, per);
        }
    } else if (primitives) {
        draw(0, primitives * per);
    }
}

void kyGeometry::drawImmediate(const DrawKind& kind, const kyVec3* coordinates, const kyVec3* normals)
{
    const unsigned int m = m_indices.getSize();
    const unsigned int count = m ? m : m_coordinates.getSize();
    // Turns a position in the drawing order into a vertex number. With indices 5, 2, 7, position 1
    // is vertex 2; without indices the position is the vertex number itself.
    const auto vertex = [&](unsigned int i) { return m ? m_indices.get(i) : i; };
    const kyGeoAttribBinding colourBind = getColorBind();
    const kyGeoAttribBinding normalBind = getNormalBind();

    if (kind.m_immediate == DrawKind::POINTS) {
        // Points do not join up, so a single begin/end pair serves them all.
        kyGraphicsAbstractionLayer::imp_kyBegin(kind.m_mode);
        for (unsigned int i = 0; i < count; ++i) {
            const unsigned int v = vertex(i);
            if (colourBind == KY_BIND_PER_PRIM || colourBind == KY_BIND_PER_VERTEX)
                kyGraphicsAbstractionLayer::imp_kyColor4fv(&m_colors.get(v).x);
            kyGraphicsAbstractionLayer::imp_kyVertex3fv(&coordinates[v].x);
        }
        kyGraphicsAbstractionLayer::imp_kyEnd();
        return;
    }
    // The primitives as (first vertex number, length).
    const unsigned int per = kind.m_perPrimitive;
    // Fixed kinds derive their primitives from the count, and the others take one per entry in
    // m_primLengths. The loop below then treats both alike, with first moving on by each length.
    const unsigned int primitives = per ? count / per : m_primLengths.getSize();
    const bool surface = kind.m_immediate == DrawKind::SURFACE;
    const bool edges = m_edges.getSize() != 0;
    // Only unit 0 is sent in immediate mode, and only for surfaces; bindings of further units have
    // no effect here.
    const bool texture = surface && getTexBind(0) == KY_BIND_PER_VERTEX;
    unsigned int first = 0;
    for (unsigned int j = 0; j < primitives; ++j) {
        const unsigned int length = per ? per : m_primLengths.get(j);
        // Per-primitive values are sent before the begin and stay current for all vertices of the
        // primitive.
        if (colourBind == KY_BIND_PER_PRIM)
            kyGraphicsAbstractionLayer::imp_kyColor4fv(&m_colors.get(j).x);
        if (surface && normalBind == KY_BIND_PER_PRIM)
            kyGraphicsAbstractionLayer::imp_kyNormal3fv(&m_normals.get(j).x);
        kyGraphicsAbstractionLayer::imp_kyBegin(kind.m_mode);
        for (unsigned int i = first; i < first + length; ++i) {
            const unsigned int v = vertex(i);
            // Flag, texture coordinate, colour and normal must come before the position, because
            // the vertex call takes up the values current at that moment. Anything sent after it
            // would apply to the next vertex.
            if (surface) {
                if (edges)
                    kyGraphicsAbstractionLayer::imp_kyEdgeFlag(m_edges.get(v));
                if (texture)
                    kyGraphicsAbstractionLayer::imp_kyTexCoord2fv(&m_texCoordinates.get(0).get(v).x);
            }
            if (colourBind == KY_BIND_PER_VERTEX)
                kyGraphicsAbstractionLayer::imp_kyColor4fv(&m_colors.get(v).x);
            if (surface && normalBind == KY_BIND_PER_VERTEX)
                kyGraphicsAbstractionLayer::imp_kyNormal3fv(&normals[v].x);
            kyGraphicsAbstractionLayer::imp_kyVertex3fv(&coordinates[v].x);
        }
        kyGraphicsAbstractionLayer::imp_kyEnd();
        first += length;
    }
}
