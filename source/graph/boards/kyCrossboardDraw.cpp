// The crossboard's drawing: whole-set culling by the size range, the
// uniforms of the board programs, one buffer object per render context
// within the frame's budget, and the three paths (points expanded by the
// geometry program, expanded quads from a buffer or client arrays, and
// immediate mode).

#include "kyCrossboard.h"

#include "kyBoardSerialize.h"
#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyGraphicsEngine.h"
#include "kyState.h"
#include "kyStateAttribute.h"
#include "kyTraverseAction.h"
#include "kyVertexArrayState.h"
#include "kyVertexBufferInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// OpenGL enumerants, handed unchanged to the abstraction layer's calls.
constexpr kyEnum kCrossboardFloat = 0x1406;
constexpr kyEnum kCrossboardArrayBuffer = 0x8892;
constexpr kyEnum kCrossboardElementBuffer = 0x8893;
constexpr kyEnum kCrossboardStaticDraw = 0x88E4;
constexpr kyEnum kCrossboardPoints = 0x0000;
constexpr kyEnum kCrossboardQuads = 0x0007;
constexpr kyEnum kCrossboardTexture0 = 0x84C0;
// Generic vertex attribute that carries the four floats of an object record on the point path;
// drawPoints enables it before the draw and disables it afterwards.
constexpr unsigned int kCrossboardAttribute = 10;
// Bit of the debug mode that turns on the primitive counting at the end of preTraverseAction.
constexpr unsigned int kCrossboardDebugCount = 0x4;
constexpr unsigned int kCrossboardVertices = 12;

// While an array buffer is bound, OpenGL reads the pointer argument of the gl*Pointer calls as a
// byte offset into that buffer, so the offset has to travel as a pointer.
const void* crossboardOffset(std::uintptr_t offset)
{
    return reinterpret_cast<const void*>(offset);
}

// Compares with the name the context remembers and skips the call when it already matches. Name 0
// selects client memory: with nothing bound, a draw from client arrays makes no buffer call here
// at all.
void crossboardBindArrayBuffer(kyContext* context, unsigned int name)
{
    if (context->getBoundArrayBuffer() != name) {
        kyGraphicsAbstractionLayer::imp_kyBindBuffer(kCrossboardArrayBuffer, name);
        context->setBoundArrayBuffer(name);
    }
}

void crossboardUnbindElementBuffer(kyContext* context)
{
    if (context->getBoundElementBuffer() != 0) {
        kyGraphicsAbstractionLayer::imp_kyBindBuffer(kCrossboardElementBuffer, 0);
        context->setBoundElementBuffer(0);
    }
}

/// One range of the bound array buffer.
void crossboardUpload(unsigned int& offset, unsigned int size, const void* data)
{
    // The offset is taken by reference and moves on by each range, so successive calls pack their
    // ranges back to back. The order of the calls therefore fixes the layout that the draw
    // functions rebuild from the vertex count.
    if (size != 0)
        kyGraphicsAbstractionLayer::imp_kyBufferSubData(kCrossboardArrayBuffer, static_cast<int>(offset),
                                                        static_cast<int>(size), data);
    offset += size;
}

// First element of the array, or null when it is empty, because element 0 does not exist then. The
// pointer goes stale as soon as the array is resized.
template <class T>
const T* crossboardData(const kyArray<T>& array)
{
    return array.getSize() ? &array.get(0) : nullptr;
}

} // namespace

unsigned int kyCrossboard::drawCount() const
{
    // The arrays can be edited separately through their references, so the smallest count is the
    // only one safe to index in each of them. With 5 records, 4 positions and 3 colours this gives
    // 3 while colours are on and 4 while they are off.
    unsigned int n = std::min(m_objectData.getSize(), m_positions.getSize());
    if (m_useColors)
        n = std::min(n, m_colors.getSize());
    return n;
}

kyVec4_<float> kyCrossboard::drawColour(kyContext* context) const
{
    // Works on a copy, so the transparency never accumulates in m_baseColor from frame to frame: a
    // base alpha of 0.8 at transparency 0.5 gives 0.4 on every draw.
    kyVec4_<float> colour = m_baseColor;
    if (context->getStateTransparent())
        colour.w *= context->getStateTransparency();
    return colour;
}

// The order matters: the size range must be known before culling, since a maximum size of 0 would
// shrink the far limit to the sphere's radius. Culling comes before program setup, expansion and
// upload, so a hidden set costs none of them and takes nothing from the upload budget.
void kyCrossboard::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isRenderTraverser())
        return;
    // Every path reads as many positions and colours as records.
    const unsigned int n = drawCount();
    if (n == 0)
        return;
    // A set filled through the arrays has no size range yet.
    if (m_maxObjectSize == 0.0f)
        updateSizeRange();
    if (culledAsWhole(context))
        return;

    // A node that reaches its first draw without a program passes its own state through setState
    // again, which picks or installs the board programs. The program is tested again below because
    // it may still be absent.
    if (!m_nodeProgram.valid() && kyGraphicsEngine::s_vertex_shader)
        setState(getState());
    prepareDraw(context);
    if (m_nodeProgram.valid()) {
        setProgramParameters(context);
        kyState::refreshActiveGFXProgram(context);
    }
    // The quads are expanded once where a path draws them: without geometry
    // programs, and in immediate mode whatever programs exist.
    const bool points = kyGraphicsEngine::s_vertex_array && kyGraphicsEngine::s_geometry_shader;
    // Empty coordinates serve as the "needs rebuilding" mark: resetDrawingData frees them, and the
    // next draw that needs quads fills them again. This must precede bufferRecord, which uploads
    // from these arrays.
    if (!points && m_expandedCoordinates.getSize() == 0)
        buildExpandedGeometry();

    if (points) {
        // A null record, from missing buffer support or a spent budget, makes the draw read the
        // client arrays instead, so the set still appears in that frame.
        drawPoints(context, kyGraphicsEngine::s_vertex_buffer_object ? bufferRecord(context, false) : nullptr);
    } else if (kyGraphicsEngine::s_vertex_array) {
        const bool buffers = kyGraphicsEngine::s_multitexture && kyGraphicsEngine::s_vertex_buffer_object;
        drawQuads(context, buffers ? bufferRecord(context, true) : nullptr);
    } else {
        drawImmediate(context);
    }

    const kyStateAttribute* attribute = context->getCurrentStateAttribute();
    if (attribute && attribute->isEnabled(KY_STATE_DEBUG) && (attribute->getDebugMode() & kCrossboardDebugCount)) {
        kyContextStatistics& statistics = context->getStatistics();
        // Counts the objects of the whole set, including those that immediate mode skips one by
        // one.
        const unsigned int primitives = countedPrimitives(n, points);
        statistics.m_totalTriangles += primitives;
        statistics.m_triangles += primitives;
    }
}

void kyCrossboard::prepareDraw(kyContext*)
{
}

unsigned int kyCrossboard::countedPrimitives(unsigned int n, bool points) const
{
    // Without the geometry program an object is three quads of two triangles, hence 6; on the
    // point path 10 are counted for each object.
    return n * (points ? 10u : 6u);
}

bool kyCrossboard::culledAsWhole(kyContext* context)
{
    const float D = context->getLodScaledDistance2(getBoundaryCenter());
    const float R = getBoundaryRadius();
    // The near test takes the smallest size and the far test the largest, the two that hide least.
    // The set is dropped only when neither its smallest objects have reached the near band nor its
    // largest are still within the far one.
    return outsideBands(D, R, m_minObjectSize, m_maxObjectSize) ||
           outsideHalfDistance(context, D, R, m_maxObjectSize);
}

bool kyCrossboard::outsideBands(float D, float R, float nearUnit, float farUnit) const
{
    // The whole sphere must lie inside the near limit, so R is subtracted; the clamp keeps a
    // negative difference from turning into a positive square. With near 10, fade 2, unit 1.5 and
    // R 4, g is 8 and the set is culled while D is below 64.
    const float g = std::max(0.0f, (m_near - m_nearFade) * nearUnit - R);
    if (g * g > D)
        return true;
    // Here R is added, as the nearest point of the sphere decides. With far 100, fade 20, unit 2
    // and R 5, f is 245 and the set is culled once D exceeds 60025.
    const float f = (m_far + m_farFade) * farUnit + R;
    return D > f * f;
}

bool kyCrossboard::outsideHalfDistance(kyContext* context, float D, float R, float halfUnit) const
{
    if (context->getHalfAlphaPass() != 3)
        return false;
    // Zero means that no half distance is set, which leaves the set out of pass 3 altogether
    // rather than drawing it without a limit.
    if (m_maxHalfDist == 0.0f)
        return true;
    const float h = m_maxHalfDist * halfUnit + R;
    return D > h * h;
}

// Uses the node program without a check, so it may be called only while m_nodeProgram is valid, as
// preTraverseAction ensures.
void kyCrossboard::setSharedParameters(kyContext* context)
{
    kyGFXProgram* program = m_nodeProgram.get();
    program->setLocalParameter("invScaleMag", context->getInverseSquaredScale());
    program->setLocalParameter("invLodFactorMag", context->getInverseSquaredLodFactor());
    program->setLocalParameter("maxHalfDist", m_maxHalfDist);
    program->setLocalParameter("useColors", m_useColors ? 1.0f : 0.0f, true);
}

void kyCrossboard::setBandParameters()
{
    kyGFXProgram* program = m_nodeProgram.get();
    program->setLocalParameter("lodNear", m_near);
    program->setLocalParameter("lodNearFade", m_nearFade);
    program->setLocalParameter("lodFar", m_far);
    program->setLocalParameter("lodFarFade", m_farFade);
}

// Runs on every draw, because the scale, LOD and transparency values belong to the context being
// drawn and one node can be drawn by several.
void kyCrossboard::setProgramParameters(kyContext* context)
{
    setSharedParameters(context);
    kyGFXProgram* program = m_nodeProgram.get();
    program->setLocalParameter("offset", m_planeOffsets);
    setBandParameters();
    program->setLocalParameter("maxScale", context->getCurrentMaxScale());
    program->setLocalParameter("baseColor", drawColour(context));
}

// --- Buffers ---------------------------------------------------------------------------------

const kyVertexBufferBindInfo* kyCrossboard::bufferRecord(kyContext* context, bool expanded)
{
    // The record, its deletion list and its serial number follow the state owner when there is
    // one, so contexts with the same owner use one buffer. The upload budget below is still
    // charged to the context that draws.
    kyContext* owner = context->getStateOwner() ? context->getStateOwner() : context;
    kyVertexBufferBindInfo& record = kyGetVertexBufferInfo(m_bufferInfo)->m_records.get(owner->getContextID());
    // The serial number tells a new context from an earlier one that had the same ID, whose buffer
    // names mean nothing here. A record without a deletion list is set up the same way.
    if (record.m_generation != owner->getSerialNumber() || !record.m_queue.valid()) {
        // Names of an earlier context at this index go to that context's list.
        record.release();
        record.m_queue = owner->getBufferStorage();
        record.m_generation = owner->getSerialNumber();
    }
    // Uploads are limited per context by its budget; once it is spent the result is null and a
    // later draw tries again. The expanded flag matters only at the upload: an existing buffer is
    // returned whatever layout is asked for.
    if (!record.m_vertexBuffer && context->getVBOInits() < context->getMaxVBOInits()) {
        context->setVBOInits(context->getVBOInits() + 1);
        uploadBuffer(context, record, expanded);
    }
    return record.m_vertexBuffer ? &record : nullptr;
}

// Fills one buffer with whole arrays one after another, not interleaved. If no name can be
// generated the record stays empty and the caller falls back to client arrays.
void kyCrossboard::uploadBuffer(kyContext* context, kyVertexBufferBindInfo& record, bool expanded)
{
    kyGraphicsAbstractionLayer::imp_kyGenBuffers(1, &record.m_vertexBuffer);
    if (!record.m_vertexBuffer)
        return;
    // As many as every uploaded array holds, whatever was written through
    // the array references since the last reset.
    const unsigned int count = expanded ? m_expandedCoordinates.getSize() : drawCount();
    // The draw functions derive their offsets from this count and not from the current array
    // sizes, since the buffer's layout is fixed from here on.
    m_bufferInfo->m_vertexCount = count;
    const bool colours = m_useColors && (expanded ? m_expandedColors.getSize() : m_colors.getSize()) >= count;
    // Bytes per vertex: 8 for texture coordinates, 12 for a normal, 12 for a position, 16 for a
    // colour; a point has a 16-byte record in place of the first two. For 100 objects with colours
    // that is 4400 bytes as points, and 57600 as 1200 expanded vertices.
    unsigned int size = 0;
    if (expanded)
        size = count * (8u + 12u + 12u + (colours ? 16u : 0u));
    else
        size = count * (16u + 12u + (colours ? 16u : 0u));
    kyGraphicsAbstractionLayer::imp_kyBindBuffer(kCrossboardArrayBuffer, record.m_vertexBuffer);
    // Null data only reserves the storage; the ranges are filled one by one below.
    kyGraphicsAbstractionLayer::imp_kyBufferData(kCrossboardArrayBuffer, static_cast<int>(size), nullptr,
                                                 kCrossboardStaticDraw);
    unsigned int offset = 0;
    if (expanded) {
        crossboardUpload(offset, 8u * count, crossboardData(m_expandedTexCoords));
        crossboardUpload(offset, 12u * count, crossboardData(m_expandedNormals));
        crossboardUpload(offset, 12u * count, crossboardData(m_expandedCoordinates));
        if (colours)
            crossboardUpload(offset, 16u * count, crossboardData(m_expandedColors));
    } else {
        crossboardUpload(offset, 16u * count, crossboardData(m_objectData));
        crossboardUpload(offset, 12u * count, crossboardData(m_positions));
        if (colours)
            crossboardUpload(offset, 16u * count, crossboardData(m_colors));
    }
    // The draw binds it again and sets its pointers.
    context->setBoundArrayBuffer(0);
}

// --- Paths -----------------------------------------------------------------------------------

void kyCrossboard::drawPoints(kyContext* context, const kyVertexBufferBindInfo* record)
{
    unsigned int n = drawCount();
    const void* records = crossboardData(m_objectData);
    const void* positions = crossboardData(m_positions);
    const void* colours = crossboardData(m_colors);
    if (record) {
        n = m_bufferInfo->m_vertexCount;
        crossboardBindArrayBuffer(context, record->m_vertexBuffer);
        records = crossboardOffset(0);
        // Offsets follow the upload order of records, positions and colours: for n = 100 the
        // positions start at byte 1600 and the colours at 2800.
        positions = crossboardOffset(16u * n);
        colours = crossboardOffset(28u * n);
    } else {
        crossboardBindArrayBuffer(context, 0);
    }
    crossboardUnbindElementBuffer(context);
    // Arrays left enabled by an earlier draw would be read along with these, through pointers that
    // do not belong to this set, so the unused ones are switched off.
    kyVertexArrayState::disableEdgeFlag(context);
    kyVertexArrayState::disableRemainingTexCoord(context, 0);
    kyVertexArrayState::disableNormal(context);
    kyVertexArrayState::disableIndex(context);
    // Stride 0 means tightly packed, so kyCrossboardObjectData must stay exactly four floats;
    // another member would shift every following record.
    kyGraphicsAbstractionLayer::imp_kyVertexAttribPointer(kCrossboardAttribute, 4, kCrossboardFloat, 0, 0, records);
    kyGraphicsAbstractionLayer::imp_kyVertexPointer(3, kCrossboardFloat, 0, positions);
    if (m_useColors)
        kyGraphicsAbstractionLayer::imp_kyColorPointer(4, kCrossboardFloat, 0, colours);
    kyGraphicsAbstractionLayer::imp_kyEnableVertexAttribArray(kCrossboardAttribute);
    kyVertexArrayState::enableVertex(context);
    if (m_useColors)
        kyVertexArrayState::enableColor(context);
    else
        kyVertexArrayState::disableColor(context);
    drawPointElements(context, n);
    kyGraphicsAbstractionLayer::imp_kyDisableVertexAttribArray(kCrossboardAttribute);
}

void kyCrossboard::drawPointElements(kyContext*, unsigned int n)
{
    kyGraphicsAbstractionLayer::imp_kyDrawArrays(kCrossboardPoints, 0, static_cast<int>(n));
}

void kyCrossboard::drawQuads(kyContext* context, const kyVertexBufferBindInfo* record)
{
    unsigned int v = m_expandedCoordinates.getSize();
    const bool colours = m_useColors && m_expandedColors.getSize() >= v;
    unsigned int drawn = quadVerticesToDraw(v);
    const void* texCoords = crossboardData(m_expandedTexCoords);
    const void* normals = crossboardData(m_expandedNormals);
    const void* coordinates = crossboardData(m_expandedCoordinates);
    const void* vertexColours = crossboardData(m_expandedColors);
    if (record) {
        v = m_bufferInfo->m_vertexCount;
        // Taken again from the count in the buffer, which may differ from the present size of the
        // arrays.
        drawn = quadVerticesToDraw(v);
        crossboardBindArrayBuffer(context, record->m_vertexBuffer);
        texCoords = crossboardOffset(0);
        // Same order as the upload, at 8, 20 and 32 bytes times v: 1200 vertices put the normals
        // at 9600, the coordinates at 24000 and the colours at 38400.
        normals = crossboardOffset(8u * v);
        coordinates = crossboardOffset(20u * v);
        vertexColours = crossboardOffset(32u * v);
    } else {
        crossboardBindArrayBuffer(context, 0);
    }
    crossboardUnbindElementBuffer(context);
    const kyVec4_<float> colour = drawColour(context);
    kyGraphicsAbstractionLayer::imp_kyColor4f(colour.x, colour.y, colour.z, colour.w);
    kyVertexArrayState::disableEdgeFlag(context);
    kyGraphicsAbstractionLayer::imp_kyClientActiveTexture(kCrossboardTexture0);
    kyGraphicsAbstractionLayer::imp_kyTexCoordPointer(2, kCrossboardFloat, 0, texCoords);
    kyVertexArrayState::disableColor(context);
    kyGraphicsAbstractionLayer::imp_kyNormalPointer(kCrossboardFloat, 0, normals);
    kyVertexArrayState::disableIndex(context);
    kyGraphicsAbstractionLayer::imp_kyVertexPointer(3, kCrossboardFloat, 0, coordinates);
    if (colours)
        kyGraphicsAbstractionLayer::imp_kyColorPointer(4, kCrossboardFloat, 0, vertexColours);
    kyVertexArrayState::enableNormal(context);
    kyVertexArrayState::enableTexCoord(context, 0);
    kyVertexArrayState::disableRemainingTexCoord(context, 1);
    kyVertexArrayState::enableVertex(context);
    if (colours)
        kyVertexArrayState::enableColor(context);
    else
        kyVertexArrayState::disableColor(context);
    kyGraphicsAbstractionLayer::imp_kyDrawArrays(kCrossboardQuads, 0, static_cast<int>(drawn));
}

// Fades linearly in squared distance, not in distance. With near 10 and fade 2, d = 82 lies midway
// between 64 and 100 and gives 0.5; with far 100 and fade 20, d = 12200 lies midway between 10000
// and 14400 and gives 0.5 too.
float kyCrossboard::immediateFade(float d) const
{
    const float nearIn = m_near - m_nearFade;
    const float farOut = m_far + m_farFade;
    const float near2 = m_near * m_near;
    const float far2 = m_far * m_far;
    if (near2 > d)
        return 1.0f - (near2 - d) / (near2 - nearIn * nearIn);
    if (d > far2)
        return 1.0f - (d - far2) / (farOut * farOut - far2);
    return 1.0f;
}

void kyCrossboard::drawImmediate(kyContext* context)
{
    // An object always takes its own vertices, also after skipped ones.
    const unsigned int per = expandedVerticesPerObject();
    const unsigned int objects = m_expandedCoordinates.getSize() / per;
    const float nearIn = m_near - m_nearFade;
    const float farOut = m_far + m_farFade;
    kyGraphicsAbstractionLayer::imp_kyBegin(kCrossboardQuads);
    for (unsigned int i = 0; i < objects && i < m_positions.getSize(); ++i) {
        const float d = context->getLodScaledDistance2(m_positions.get(i));
        // Besides hiding the object, this keeps immediateFade from dividing by zero: with a fade
        // length of 0 the band is empty, and no d that passes here reaches its division.
        if (nearIn * nearIn > d || d >= farOut * farOut)
            continue;
        kyVec4_<float> colour = m_baseColor;
        if (m_useColors && i < m_colors.getSize()) {
            const kyVec4_<float>& own = m_colors.get(i);
            colour = kyVec4_<float>(colour.x * own.x, colour.y * own.y, colour.z * own.z, colour.w * own.w);
        }
        colour.w *= immediateFade(d);
        if (context->getStateTransparent())
            colour.w *= context->getStateTransparency();
        kyGraphicsAbstractionLayer::imp_kyColor4fv(&colour.x);
        for (unsigned int k = per * i; k < per * (i + 1); ++k) {
            kyGraphicsAbstractionLayer::imp_kyTexCoord2fv(&m_expandedTexCoords.get(k).x);
            kyGraphicsAbstractionLayer::imp_kyNormal3fv(&m_expandedNormals.get(k).x);
            kyGraphicsAbstractionLayer::imp_kyVertex3fv(&m_expandedCoordinates.get(k).x);
        }
    }
    kyGraphicsAbstractionLayer::imp_kyEnd();
}

// --- Expanded quads ------------------------------------------------------------------------------

unsigned int kyCrossboard::sizeExpandedArrays()
{
    // Sized by the common count, so the builder can index records, positions and colours below n
    // without further checks.
    const unsigned int n = drawCount();
    const unsigned int v = expandedVerticesPerObject() * n;
    m_expandedCoordinates.setSize(v);
    m_expandedNormals.setSize(v);
    m_expandedTexCoords.setSize(v);
    m_expandedColors.setSize(m_useColors ? v : 0);
    return n;
}

void kyCrossboard::buildExpandedGeometry()
{
    const unsigned int n = sizeExpandedArrays();
    typedef kyVec3_<float> V3;
    typedef kyVec2_<float> V2;
    static const V2 tex[kCrossboardVertices] = {V2(0, 0.5f),   V2(0.5f, 0.5f), V2(0.5f, 1), V2(0, 1),
                                                V2(0, 0),      V2(0.5f, 0),    V2(0.5f, 0.5f), V2(0, 0.5f),
                                                V2(0.5f, 0),   V2(1, 0),       V2(1, 0.5f), V2(0.5f, 0.5f)};
    // Each offset shifts a quad along its own normal and is scaled by the object's size, so it is
    // a fraction of that size and not a world distance.
    const V3& q = m_planeOffsets;
    for (unsigned int i = 0; i < n; ++i) {
        const kyCrossboardObjectData& r = m_objectData.get(i);
        V3 nX, nY, nZ;
        objectFrame(r, nX, nY, nZ);
        const float s = r.m_size;
        const V3 X = nX * s;
        const V3 Y = nY * s;
        const V3 Z = nZ * s;
        const V3& P = m_positions.get(i);
        const V3 pz = P + Z * q.z;
        const V3 px = P + X * q.x;
        const V3 py = P + Y * q.y;
        // Four corners a quad, in the order of tex above. The size is a half extent: size 2 gives
        // a quad 4 units wide.
        const V3 corners[kCrossboardVertices] = {pz - X - Y, pz + X - Y, pz + X + Y, pz - X + Y,
                                                 px + Z - Y, px - Z - Y, px - Z + Y, px + Z + Y,
                                                 py - X + Z, py + X + Z, py + X - Z, py - X - Z};
        const V3 normals[3] = {Z.normalized(), X.normalized(), Y.normalized()};
        for (unsigned int k = 0; k < kCrossboardVertices; ++k) {
            // Object i owns the 12 slots from 12 * i, and k / 4 picks the quad: vertex 5 of object
            // 2 goes to slot 29 with the X normal. drawImmediate relies on this fixed spacing to
            // find an object's vertices.
            const unsigned int at = kCrossboardVertices * i + k;
            m_expandedCoordinates[at] = corners[k];
            m_expandedNormals[at] = normals[k / 4];
            m_expandedTexCoords[at] = tex[k];
            if (m_useColors)
                m_expandedColors[at] = m_colors.get(i);
        }
    }
}
