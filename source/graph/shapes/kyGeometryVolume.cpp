/*
 * Draws a box as three stacks of textured slices, sending strips that are cached per axis through
 * immediate-mode calls. Changes of size, slice counts or flags all go through updateLayout, which
 * fits the tables to the counts, empties the strips and sets m_rebuild. The next render traversal
 * then refills the strips through rebuild before it sends them. Each cached strip runs from low to
 * high slice index, and drawing walks it from either end depending on the view, so a moving viewer
 * needs no rebuild.
 */
#include "kyGeometryVolume.h"

#include "kyContext.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

#include <cmath>

KY_DEFINE_TYPE(kyGeometryVolume, kyBaseGeometry);

namespace {

constexpr unsigned int kVolumeTriangleStrip = 0x0005;

/// The cached lists grow by this many entries.
constexpr unsigned int kVolumeChunk = 100;

/// Positions along an axis inside a slice: the count, or 2 (the two faces)
/// for fewer than 2 points.
unsigned int volumeSpan(unsigned int count)
{
    return count < 2 ? 2u : count;
}

/// Lattice position t of an axis inside a slice.
float volumeInside(unsigned int t, unsigned int count, float size)
{
    // An axis with 0 or 1 points still has to give the slice an extent, so t = 0 and t = 1 stand
    // for the two faces. With count 5 and size 1 the positions are -1, -0.5, 0, 0.5 and 1.
    if (count < 2)
        return t == 0 ? -size : size;
    return static_cast<float>(t) * (2.0f * size / static_cast<float>(count - 1)) - size;
}

/// Lattice position of slice t of the slicing axis.
float volumeSlice(unsigned int t, unsigned int count, float size)
{
    // A single slice goes through the centre, unlike volumeInside, which uses the faces. The early
    // return also avoids dividing by count - 1 = 0.
    if (count < 2)
        return 0.0f;
    return static_cast<float>(t) * (2.0f * size / static_cast<float>(count - 1)) - size;
}

/// The index a table is read at for lattice index t of an axis of count
/// points: index 0 for both faces of an axis of fewer than 2 points.
unsigned int volumeTableIndex(unsigned int t, unsigned int count)
{
    return count < 2 ? 0u : t;
}

/// m(n) = max(n, 2) - 1.
float volumeSteps(unsigned int count)
{
    // At least 1, so the texture mappings can divide by it whatever the slice count.
    return static_cast<float>((count < 2 ? 2u : count) - 1);
}

// Brings a table in line with its flag by changing the caller's pointer itself, which is why
// updateLayout can ignore the result. An existing table is kept when it is still wanted.
kyRefPointer<kyImage> volumeTable(bool wanted, kyRefPointer<kyImage>& table)
{
    if (!wanted)
        table = nullptr;
    else if (!table.valid())
        table = kyImage::createImage(KY_IMAGE_TYPE_DEPTH_32F, kyString());
    return table;
}

// Works on the image in place. As clones share their tables, resizing through one object also
// changes the image the others hold.
void volumeResize(kyImage* table, unsigned int width, unsigned int height)
{
    if (!table)
        return;
    table->setSize(width, height, 1);
    if (width && height)
        table->createArray(false);
}

void volumeSet(kyImage* table, unsigned int a, unsigned int b, float value)
{
    if (!table || a >= table->getWidth() || b >= table->getHeight())
        return;
    table->setPixel(a, b, kyRGBA(value, 0.0f, 0.0f, 0.0f), 0);
}

/// The rectangle of a slice into its four pixels.
void volumeSetRectangle(kyImage* table, unsigned int slice, const kyVec2& first, const kyVec2& second)
{
    // Worked in 64 bits so that a huge slice number cannot wrap round to a valid pixel. Slice 2
    // uses pixels 8 to 11 and needs a width of at least 12; a rectangle that does not fit whole is
    // not written at all.
    if (!table || 4ull * slice + 3 >= table->getWidth())
        return;
    const float p[4] = {first.x, first.y, second.x, second.y};
    for (unsigned int n = 0; n < 4; ++n)
        volumeSet(table, 4 * slice + n, 0, p[n]);
}

} // namespace

kyGeometryVolume::kyGeometryVolume(const kyString& name)
    : kyBaseGeometry(name), m_baseColor(1, 1, 1, 1), m_useXOffsets(false), m_useYOffsets(false),
      m_useZOffsets(false), m_useXTexMapping(false), m_useYTexMapping(false), m_useZTexMapping(false), m_sizeX(0),
      m_sizeY(0), m_sizeZ(0), m_slicesX(0), m_slicesY(0), m_slicesZ(0), m_rebuild(true),
      m_vertices{kyDynamicArray<kyVec3>(kVolumeChunk), kyDynamicArray<kyVec3>(kVolumeChunk),
                 kyDynamicArray<kyVec3>(kVolumeChunk)},
      m_textures{kyDynamicArray<kyVec2>(kVolumeChunk), kyDynamicArray<kyVec2>(kVolumeChunk),
                 kyDynamicArray<kyVec2>(kVolumeChunk)}
{
    // All flags are off and all counts are 0 here, so this creates no tables and leaves nothing to
    // draw until sizes and slices are set.
    updateLayout();
}

// Takes the strips together with m_rebuild, so a clone of a built volume can draw without
// rebuilding. It does not call updateLayout, which would throw the copied strips away and resize
// the tables shared with the source.
kyGeometryVolume::kyGeometryVolume(const kyGeometryVolume& other)
    : kyBaseGeometry(other), m_baseColor(other.m_baseColor), m_useXOffsets(other.m_useXOffsets),
      m_useYOffsets(other.m_useYOffsets), m_useZOffsets(other.m_useZOffsets),
      m_useXTexMapping(other.m_useXTexMapping), m_useYTexMapping(other.m_useYTexMapping),
      m_useZTexMapping(other.m_useZTexMapping), m_sizeX(other.m_sizeX), m_sizeY(other.m_sizeY),
      m_sizeZ(other.m_sizeZ), m_slicesX(other.m_slicesX), m_slicesY(other.m_slicesY), m_slicesZ(other.m_slicesZ),
      m_xOffsets(other.m_xOffsets.get()), m_yOffsets(other.m_yOffsets.get()), m_zOffsets(other.m_zOffsets.get()),
      m_xTexMapping(other.m_xTexMapping.get()), m_yTexMapping(other.m_yTexMapping.get()),
      m_zTexMapping(other.m_zTexMapping.get()), m_rebuild(other.m_rebuild),
      m_vertices{other.m_vertices[0], other.m_vertices[1], other.m_vertices[2]},
      m_textures{other.m_textures[0], other.m_textures[1], other.m_textures[2]}
{
}

kyGeometryVolume::~kyGeometryVolume() = default;

kyReference* kyGeometryVolume::clone() const
{
    return new kyGeometryVolume(*this);
}

void kyGeometryVolume::setSize(float x, float y, float z)
{
    m_sizeX = x;
    m_sizeY = y;
    m_sizeZ = z;
    // The sizes do not affect the tables' dimensions, but they are part of the cached positions,
    // so the strips have to be made again.
    updateLayout();
    setDirtyNodeData(true);
}

void kyGeometryVolume::setSlices(unsigned int x, unsigned int y, unsigned int z)
{
    m_slicesX = x;
    m_slicesY = y;
    m_slicesZ = z;
    // Must follow the assignments, because updateLayout takes the table dimensions from the stored
    // counts.
    updateLayout();
    setDirtyNodeData(true);
}

void kyGeometryVolume::setUseXOffsets(const bool& on)
{
    // Set before updateLayout, which creates or drops the table according to the flag. Switching
    // off lets go of the table, so switching on again starts with a new image and the offsets have
    // to be set again. The other five flag setters work the same way.
    m_useXOffsets = on;
    updateLayout();
}
void kyGeometryVolume::setUseYOffsets(const bool& on)
{
    m_useYOffsets = on;
    updateLayout();
}
void kyGeometryVolume::setUseZOffsets(const bool& on)
{
    m_useZOffsets = on;
    updateLayout();
}
void kyGeometryVolume::setUseXTexMapping(const bool& on)
{
    m_useXTexMapping = on;
    updateLayout();
}
void kyGeometryVolume::setUseYTexMapping(const bool& on)
{
    m_useYTexMapping = on;
    updateLayout();
}
void kyGeometryVolume::setUseZTexMapping(const bool& on)
{
    m_useZTexMapping = on;
    updateLayout();
}

// Tables are created or dropped first and resized afterwards, so a new table gets its dimensions
// in the same call. This runs in full even when a setter repeats the current value, which costs a
// rebuild at the next draw.
void kyGeometryVolume::updateLayout()
{
    volumeTable(m_useXOffsets, m_xOffsets);
    volumeTable(m_useYOffsets, m_yOffsets);
    volumeTable(m_useZOffsets, m_zOffsets);
    volumeTable(m_useXTexMapping, m_xTexMapping);
    volumeTable(m_useYTexMapping, m_yTexMapping);
    volumeTable(m_useZTexMapping, m_zTexMapping);
    // An offset table is indexed by the two other axes, in x, y, z order. With slice counts 4, 5
    // and 6 the X table is 5 by 6 pixels, the Y table 4 by 6 and the Z table 4 by 5.
    volumeResize(m_xOffsets.get(), m_slicesY, m_slicesZ);
    volumeResize(m_yOffsets.get(), m_slicesX, m_slicesZ);
    volumeResize(m_zOffsets.get(), m_slicesX, m_slicesY);
    // Four pixels in a row per slice, so counts 4, 5 and 6 give widths 16, 20 and 24.
    volumeResize(m_xTexMapping.get(), 4 * m_slicesX, 1);
    volumeResize(m_yTexMapping.get(), 4 * m_slicesY, 1);
    volumeResize(m_zTexMapping.get(), 4 * m_slicesZ, 1);
    m_rebuild = true;
    // The strips are emptied here and not just marked, because rebuild skips an axis without
    // slices and would otherwise leave its old strip to be drawn.
    for (unsigned int axis = 0; axis < 3; ++axis) {
        m_vertices[axis].setSize(0);
        m_textures[axis].setSize(0);
    }
}

float kyGeometryVolume::tableValue(kyImage* table, unsigned int a, unsigned int b)
{
    // The last test compares the stored pixel array with what the dimensions call for, so getPixel
    // is reached only when the array is large enough.
    if (!table || a >= table->getWidth() || b >= table->getHeight() ||
        table->getArray().getSize() < table->getArraySize(table->getWidth(), table->getHeight(), 1))
        return 0.0f;
    return table->getPixel(a, b, 0).getRed();
}

void kyGeometryVolume::rectangle(kyImage* table, unsigned int slice, float p[4])
{
    // The rectangle comes either wholly from the table or wholly from the default. The default
    // applies when the table is absent or too small, not when a slice merely has not been set.
    if (!table || 4ull * slice + 3 >= table->getWidth() || table->getHeight() == 0) {
        p[0] = 0;
        p[1] = 0;
        p[2] = 1;
        p[3] = 1;
        return;
    }
    for (unsigned int n = 0; n < 4; ++n)
        p[n] = tableValue(table, 4 * slice + n, 0);
}

void kyGeometryVolume::setXOffset(unsigned int a, unsigned int b, float value)
{
    // Changes the pixel and leaves m_rebuild alone, so strips that are already built keep the old
    // offset. After a series of changes, call rebuild once to bring them in.
    volumeSet(m_xOffsets.get(), a, b, value);
}
void kyGeometryVolume::setYOffset(unsigned int a, unsigned int b, float value)
{
    volumeSet(m_yOffsets.get(), a, b, value);
}
void kyGeometryVolume::setZOffset(unsigned int a, unsigned int b, float value)
{
    volumeSet(m_zOffsets.get(), a, b, value);
}

float kyGeometryVolume::getXOffset(unsigned int a, unsigned int b)
{
    return m_useXOffsets ? tableValue(m_xOffsets.get(), a, b) : 0.0f;
}
float kyGeometryVolume::getYOffset(unsigned int a, unsigned int b)
{
    return m_useYOffsets ? tableValue(m_yOffsets.get(), a, b) : 0.0f;
}
float kyGeometryVolume::getZOffset(unsigned int a, unsigned int b)
{
    return m_useZOffsets ? tableValue(m_zOffsets.get(), a, b) : 0.0f;
}

void kyGeometryVolume::setXTexMapping(unsigned int slice, const kyVec2& first, const kyVec2& second)
{
    // As with the offsets, a strip that is already built keeps its old texture coordinates until
    // the next rebuild.
    volumeSetRectangle(m_xTexMapping.get(), slice, first, second);
}
void kyGeometryVolume::setYTexMapping(unsigned int slice, const kyVec2& first, const kyVec2& second)
{
    volumeSetRectangle(m_yTexMapping.get(), slice, first, second);
}
void kyGeometryVolume::setZTexMapping(unsigned int slice, const kyVec2& first, const kyVec2& second)
{
    volumeSetRectangle(m_zTexMapping.get(), slice, first, second);
}

kyVec2 kyGeometryVolume::getXTexMapping(unsigned int i, unsigned int j, unsigned int k)
{
    float p[4];
    rectangle(m_xTexMapping.get(), i, p);
    // i picks the rectangle. The first coordinate falls from p[2] to p[0] as k grows, and the
    // second rises from p[1] to p[3] with j. With the default rectangle and 5 slices in z, k = 1
    // gives 1 - 1 / 4 = 0.75.
    return kyVec2(p[2] - (p[2] - p[0]) * static_cast<float>(k) / volumeSteps(m_slicesZ),
                  p[1] + (p[3] - p[1]) * static_cast<float>(j) / volumeSteps(m_slicesY));
}
kyVec2 kyGeometryVolume::getYTexMapping(unsigned int i, unsigned int j, unsigned int k)
{
    float p[4];
    rectangle(m_yTexMapping.get(), j, p);
    // j picks the rectangle. The first coordinate rises with i, while the second falls from p[3]
    // to p[1] as k grows, so the default rectangle gives 1 at k = 0.
    return kyVec2(p[0] + (p[2] - p[0]) * static_cast<float>(i) / volumeSteps(m_slicesX),
                  p[3] - (p[3] - p[1]) * static_cast<float>(k) / volumeSteps(m_slicesZ));
}
kyVec2 kyGeometryVolume::getZTexMapping(unsigned int i, unsigned int j, unsigned int k)
{
    float p[4];
    rectangle(m_zTexMapping.get(), k, p);
    // k picks the rectangle and neither direction is reversed: with the default rectangle and 3
    // slices in x, i = 1 gives 0.5.
    return kyVec2(p[0] + (p[2] - p[0]) * static_cast<float>(i) / volumeSteps(m_slicesX),
                  p[1] + (p[3] - p[1]) * static_cast<float>(j) / volumeSteps(m_slicesY));
}

const kyDynamicArray<kyVec3>& kyGeometryVolume::getVertexList(unsigned int axis) const
{
    // An axis above 2 is read as 2, so the index stays inside the array.
    return m_vertices[axis < 3 ? axis : 2];
}

const kyDynamicArray<kyVec2>& kyGeometryVolume::getTextureList(unsigned int axis) const
{
    return m_textures[axis < 3 ? axis : 2];
}

// Refills one stack's strip from the current tables. Rows inside a slice, and the slices
// themselves, are joined by two repeated vertices: 3 slices with 2 rows and 2 runs take 4 + 6 + 6
// = 16 vertices.
void kyGeometryVolume::rebuildStack(unsigned int axis)
{
    kyDynamicArray<kyVec3>& vertices = m_vertices[axis];
    kyDynamicArray<kyVec2>& textures = m_textures[axis];
    vertices.setSize(0);
    textures.setSize(0);
    const unsigned int counts[3] = {m_slicesX, m_slicesY, m_slicesZ};
    const float sizes[3] = {m_sizeX, m_sizeY, m_sizeZ};
    const unsigned int slices = counts[axis];
    // Rows and strips inside a slice: X slices rows along y, strips along z;
    // Y slices rows along z, strips along x; Z slices rows along y, strips along x.
    const unsigned int rowAxis = axis == 1 ? 2 : 1;
    const unsigned int stripAxis = axis == 0 ? 2 : 0;
    // At least 2 each way, so a slice has at least one quad even when the other axes have 0 or 1
    // points.
    const unsigned int rows = volumeSpan(counts[rowAxis]);
    const unsigned int runs = volumeSpan(counts[stripAxis]);
    unsigned int n = 0;
    // Turns slice, row and run back into x, y and z indices, so one loop serves all three stacks.
    // It writes at n and advances it, and the joining code below shares that counter.
    const auto append = [&](unsigned int slice, unsigned int r, unsigned int s) {
        unsigned int index[3];
        index[axis] = slice;
        index[rowAxis] = r;
        index[stripAxis] = s;
        float position[3];
        for (unsigned int a = 0; a < 3; ++a)
            position[a] = a == axis ? volumeSlice(index[a], counts[a], sizes[a])
                                    : volumeInside(index[a], counts[a], sizes[a]);
        // Offsets are read at index 0 for both faces of an axis of fewer
        // than 2 points.
        const unsigned int ti = volumeTableIndex(index[0], counts[0]);
        const unsigned int tj = volumeTableIndex(index[1], counts[1]);
        const unsigned int tk = volumeTableIndex(index[2], counts[2]);
        // All three offsets are applied whichever stack is being built, so on axes with at least 2
        // points a lattice point is displaced alike in every stack that contains it.
        position[0] += getXOffset(tj, tk);
        position[1] += getYOffset(ti, tk);
        position[2] += getZOffset(ti, tj);
        // Uses the plain indices, not the table indices: on an axis with one point the faces are 0
        // and 1 and volumeSteps is 1, so the texture still spans the whole rectangle.
        const kyVec2 t = axis == 0 ? getXTexMapping(index[0], index[1], index[2])
                                   : (axis == 1 ? getYTexMapping(index[0], index[1], index[2])
                                                : getZTexMapping(index[0], index[1], index[2]));
        vertices[n] = kyVec3(position[0], position[1], position[2]);
        textures[n] = t;
        ++n;
    };
    for (unsigned int slice = 0; slice < slices; ++slice) {
        for (unsigned int r = 0; r + 1 < rows; ++r) {
            // Skipped only for the very first row, which has nothing before it. A join adds two
            // vertices and a row an even number, so each row starts with the same winding.
            if (n) {
                // Join the rows (and slices) into one strip: the last vertex
                // again, then the first of the new row.
                // Copies first: growing the list may move its storage.
                const kyVec3 lastVertex = vertices[n - 1];
                const kyVec2 lastTexture = textures[n - 1];
                vertices[n] = lastVertex;
                textures[n] = lastTexture;
                ++n;
                append(slice, r, 0);
            }
            for (unsigned int s = 0; s < runs; ++s) {
                append(slice, r, s);
                append(slice, r + 1, s);
            }
        }
    }
}

void kyGeometryVolume::rebuild()
{
    // The flag is cleared but not tested, so a direct call always refills the strips and picks up
    // table values changed since the last build.
    m_rebuild = false;
    const unsigned int counts[3] = {m_slicesX, m_slicesY, m_slicesZ};
    for (unsigned int axis = 0; axis < 3; ++axis) {
        if (counts[axis])
            rebuildStack(axis);
    }
}

void kyGeometryVolume::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !action->isRenderTraverser() || !context)
        return;
    // The view vector, from the far side of the view towards the viewer, in
    // the node's own coordinates.
    const kyMatrix4& m = kyTransform::getCurrentInvertedTransform(context);
    // The eye is the origin of view space taken through the inverted matrix, and the far point is
    // (0, 0, -10000) taken the same way. An identity matrix gives eye (0, 0, 0), far (0, 0,
    // -10000) and d = (0, 0, 10000). The w tests avoid division by zero.
    const float eyeW = m[15] != 0.0f ? m[15] : 1.0f;
    const kyVec3 eye(m[12] / eyeW, m[13] / eyeW, m[14] / eyeW);
    kyVec3 far(m[8] * -10000.0f + m[12], m[9] * -10000.0f + m[13], m[10] * -10000.0f + m[14]);
    const float farW = m[11] * -10000.0f + m[15];
    if (farW != 1.0f && farW != 0.0f)
        far = kyVec3(far.x / farW, far.y / farW, far.z / farW);
    const kyVec3 d(eye.x - far.x, eye.y - far.y, eye.z - far.z);

    kyGraphicsAbstractionLayer::imp_kyColor4f(m_baseColor.x, m_baseColor.y, m_baseColor.z, m_baseColor.w);
    // Done before the strip is begun and before the vertex counts are read, since the strips may
    // still be empty after a layout change.
    if (m_rebuild)
        rebuild();
    kyGraphicsAbstractionLayer::imp_kyBegin(kVolumeTriangleStrip);
    const unsigned int order[3] = {0, 2, 1};
    const float toward[3] = {d.x, d.y, d.z};
    bool drawn = false;
    kyVec3 last;
    for (const unsigned int axis : order) {
        const kyDynamicArray<kyVec3>& vertices = m_vertices[axis];
        const kyDynamicArray<kyVec2>& textures = m_textures[axis];
        const unsigned int count = vertices.getSize();
        if (count == 0)
            continue;
        // For positive sizes, low slice indices lie at the negative end of the axis. If the view
        // vector points to the positive side, that end is the farther one and the strip is sent
        // from its start; otherwise it is sent from its end.
        const bool forward = toward[axis] >= 0.0f;
        const unsigned int first = forward ? 0 : count - 1;
        // Joins this stack to the one before with triangles of no area: the previous vertex again,
        // then the first new vertex, which the loop below sends once more. The texture coordinate
        // is switched in between, so it already belongs to the new stack.
        if (drawn) {
            kyGraphicsAbstractionLayer::imp_kyVertex3fv(&last.x);
            kyGraphicsAbstractionLayer::imp_kyTexCoord2fv(&textures[first].x);
            kyGraphicsAbstractionLayer::imp_kyVertex3fv(&vertices[first].x);
        }
        const float sign = forward ? 1.0f : -1.0f;
        // Points along the axis to the viewer's side. It is set after the join, so it applies from
        // the stack's own vertices onwards.
        kyGraphicsAbstractionLayer::imp_kyNormal3f(axis == 0 ? sign : 0.0f, axis == 1 ? sign : 0.0f,
                                                   axis == 2 ? sign : 0.0f);
        for (unsigned int v = 0; v < count; ++v) {
            // Reading a strip backwards keeps the same groups of three neighbouring vertices, so
            // the triangles are the same and only their order is reversed.
            const unsigned int at = forward ? v : count - 1 - v;
            kyGraphicsAbstractionLayer::imp_kyTexCoord2fv(&textures[at].x);
            kyGraphicsAbstractionLayer::imp_kyVertex3fv(&vertices[at].x);
        }
        // Remembers the vertex sent last, which is the strip's first entry after a backward walk.
        // Empty stacks are skipped before this point, so the next join starts from the last stack
        // that was really drawn.
        last = vertices[forward ? count - 1 : 0];
        drawn = true;
    }
    kyGraphicsAbstractionLayer::imp_kyEnd();
}

void kyGeometryVolume::updateNode()
{
    resetBoundary();
    // The radius is the distance from the centre to a corner of the box: half extents 3, 4 and 12
    // give 13.
    includeBoundary(kyVec3(0, 0, 0), std::sqrt(m_sizeX * m_sizeX + m_sizeY * m_sizeY + m_sizeZ * m_sizeZ));
    adjustBoundary();
}

namespace {
// A default-built volume can serve as the prototype directly, because with zero sizes and counts
// its constructor builds no slices.
const bool s_kyGeometryVolumeFactoryRegistered = (kyObject::registerFactoryObject(new kyGeometryVolume), true);
}
