// The geometry node: construction and copies, the accessors and setters with
// their invalidation rules, the bounding sphere, the coordinate transform,
// the drawing options and the debug lines. The record is in
// kyGeometryRecord.cpp, validation and indexing in kyGeometryIndexing.cpp.

#include "kyGeometry.h"

#include "kyError.h"
#include "kyMath.h"
#include "kyMatrix.h"
#include "kyMessage.h"
#include "kySpatialData.h"
#include "kyWeightGeomInfo.h"
#include "implementation/kyPointSphere.h"

#include <atomic>

KY_DEFINE_TYPE(kyGeometry, kyBaseGeometry);

namespace {

/// Object streams create geometry from the moment the library is loaded
/// (after the type record above).
const bool s_geometryFactoryRegistered = (kyObject::registerFactoryObject(new kyGeometry), true);

// Indexed by the value of kyGeoPrimType, so the order must match the enum. A new type needs its
// name at the same index, a larger array and a higher bound in kyGeoPrimTypeName().
const char* const kPrimTypeNames[15] = {"No Prim", "Points",    "Lines",          "LineStrips",   "Flat LineStrips",
                                        "LineLoops", "Tris",    "Quads",          "TriStrips",    "Flat Tristrips",
                                        "TriFans",  "Flat TriFans", "Polys",      "QuadStrips",   "Hidden"};

/// The container's bounds error for a texture unit at or past count.
void geometryCheckUnit(unsigned int unit, unsigned int count)
{
    // A count of 0 rejects every unit, and a negative number passed by a caller turns into a huge
    // unsigned one and is rejected too.
    if (unit >= count)
        throwFatalTemplateError("kyArray [] index out of bounds");
}

/// array resized to n elements, the leading min(n, count) kept and new ones
/// set to fill.
template <class T>
void geometryResizeKeeping(kyArray<T>& array, unsigned int n, const T& fill)
{
    // An unchanged size leaves the array and its storage alone.
    if (n == array.getSize())
        return;
    kyArray<T> resized(n);
    // Growing from 1 to 3 keeps element 0 and sets 1 and 2 to fill; shrinking from 3 to 1 keeps
    // element 0 only.
    for (unsigned int i = 0; i < n; ++i)
        resized[i] = i < array.getSize() ? array.get(i) : fill;
    array.swap(resized);
}

// Copies element by element because the two container types differ. The target takes the source's
// size first, so an empty source empties it.
template <class T>
void geometryCopy(kyArray<T>& to, const kyDynamicArray<T>& from)
{
    to.setSize(from.getSize());
    for (unsigned int i = 0; i < from.getSize(); ++i)
        to[i] = from.get(i);
}

} // namespace

const char* kyGeoPrimTypeName(int type)
{
    // The lower bound matters as well: the packed type field sign-extends, so a stored 16 reads
    // back as -16 and must not index the table.
    return type >= 0 && type < 15 ? kPrimTypeNames[type] : "Unknown";
}

// --- Construction and copies ----------------------------------------------------------

kyGeometry::kyGeometry(const kyString& name)
    : kyBaseGeometry(name), m_pointSize(1.0f), m_lineWidth(1.0f), m_packed(0), m_flags(FLAG_RECOMPILE),
      m_displayLists(), m_texBindings(1), m_texCoordinates(1), m_weightInfo(nullptr), m_combineList(nullptr),
      m_bufferInfo(nullptr), m_spatialIndex(nullptr), m_drawCheck(0), m_releasedWarned(0)
{
    m_texBindings[0] = KY_BIND_NONE;
}

// The arrays and options are copied, while the spatial index starts out null and is not shared.
// The mask 0x7FF keeps eleven bits of m_packed, the width of the 5-bit type and the two 3-bit
// bindings together; 0x1F keeps the five lowest flags. Weight, combine and buffer records are
// allocated anew, because each geometry deletes its own in the destructor.
kyGeometry::kyGeometry(const kyGeometry& other)
    : kyBaseGeometry(other), m_pointSize(other.m_pointSize), m_lineWidth(other.m_lineWidth),
      m_packed(other.m_packed & 0x7FFu), m_flags(other.m_flags & 0x1Fu), m_displayLists(),
      m_texBindings(other.m_texBindings), m_primLengths(other.m_primLengths), m_coordinates(other.m_coordinates),
      m_colors(other.m_colors), m_normals(other.m_normals), m_indices(other.m_indices), m_weights(other.m_weights),
      m_texCoordinates(other.m_texCoordinates), m_edges(other.m_edges), m_weightInfo(nullptr),
      m_combineList(nullptr), m_attributeLists(other.m_attributeLists), m_bufferInfo(nullptr),
      m_spatialIndex(nullptr), m_drawCheck(0), m_releasedWarned(0)
{
    // The display-list and buffer records name graphics objects of the
    // source: the copy makes its own when it is first drawn.
    if (other.m_weightInfo)
        m_weightInfo = new kyWeightGeomInfo(*other.m_weightInfo);
    if (other.m_combineList)
        m_combineList = new kyRefList<kyGeometry>(*other.m_combineList);
    // Only the buffer type carries over, so the copy draws in the same mode but begins with a
    // fresh record.
    if (other.m_bufferInfo) {
        m_bufferInfo = new kyVertexBufferInfo();
        m_bufferInfo->m_type = other.m_bufferInfo->m_type;
    }
}

kyGeometry::~kyGeometry()
{
    // Buffers are released while m_bufferInfo still exists, and the display-list names are queued
    // for deletion. The four records below may be null, which delete accepts.
    reBind();
    useDisplayList(false);
    delete m_spatialIndex;
    delete m_bufferInfo;
    delete m_combineList;
    delete m_weightInfo;
}

kyReference* kyGeometry::clone() const
{
    return new kyGeometry(*this);
}

// --- Changes ----------------------------------------------------------------------------

void kyGeometry::updateGeomInternals()
{
    // The common invalidation behind nearly every change. The new update ID lets each context
    // notice that its compiled list is older than the geometry. Validation is only requested here
    // and runs in the next updateNode(), so several arrays can be replaced one after another
    // before they are checked against each other.
    updateID();
    m_flags |= FLAG_RECOMPILE | FLAG_VALIDATE;
    // Buffers and spatial index were built from the former contents, so both go; the buffer record
    // and its type stay.
    reBind();
    deleteSpatialIndex();
}

// The exchange takes the pointer out in one step, so of two threads arriving together only one
// gets the index and the other deletes null.
void kyGeometry::deleteSpatialIndex()
{
    // Queries publish the index atomically (kyGeometryIntersection.cpp).
    delete std::atomic_ref<kySpatialData<kySpatialIndex>*>(m_spatialIndex).exchange(nullptr, std::memory_order_acq_rel);
}

void kyGeometry::updateNode()
{
    // Validation runs once per invalidation, not at every update. A geometry that fails gets the
    // type KY_PRIM_NONE and keeps its arrays. The type is written straight into the packed field
    // because setGeoPrimType() would invalidate everything again.
    if (m_flags & FLAG_VALIDATE) {
        if (!checkValidGeometry(1))
            setPackedPrimType(KY_PRIM_NONE);
        m_flags &= static_cast<unsigned char>(~FLAG_VALIDATE);
    }
    // Without coordinates the boundary stays as reset, and the early return skips
    // adjustBoundary().
    resetBoundary();
    if (m_coordinates.getSize() == 0)
        return;
    // The box over all points fixes the centre, then reach() finds the largest distance from it,
    // so the calls must keep this order. For (0,0,0), (4,0,0) and (2,1,0) the centre is (2,0.5,0)
    // and the radius about 2.06, set by the first two points.
    kyPointSphere sphere;
    sphere.box(m_coordinates);
    sphere.reach(m_coordinates);
    includeBoundary(sphere.center(), sphere.radius());
    adjustBoundary();
}

void kyGeometry::transform(kyMatrix4& m)
{
    // The elements are read column by column, so e[12], e[13] and e[14] hold the translation.
    const float* e = m.data();
    for (unsigned int i = 0; i < m_coordinates.getSize(); ++i) {
        kyVec3& p = m_coordinates[i];
        // All four results go into locals before p is written, since each of them needs the old x,
        // y and z.
        const float x = e[0] * p.x + e[4] * p.y + e[8] * p.z + e[12];
        const float y = e[1] * p.x + e[5] * p.y + e[9] * p.z + e[13];
        const float z = e[2] * p.x + e[6] * p.y + e[10] * p.z + e[14];
        const float w = e[3] * p.x + e[7] * p.y + e[11] * p.z + e[15];
        // With a bottom row of 0, 0, 0, 1 w is exactly 1 and the division is skipped. A projective
        // matrix gives other values: x, y, z of 4, 6, 2 with w = 2 become (2,3,1).
        if (w != 1.0f) {
            const float inverse = 1.0f / w;
            p = kyVec3(x * inverse, y * inverse, z * inverse);
        } else {
            p = kyVec3(x, y, z);
        }
    }
    if (m_normals.getSize()) {
        // Normals stay perpendicular to the surface under any linear part: they
        // turn by the inverse transpose of the 3x3 part (its adjugate when that
        // part is singular), then are made unit length again.
        kyMatrix3 linear;
        for (unsigned int column = 0; column < 3; ++column) {
            for (unsigned int row = 0; row < 3; ++row)
                linear(row, column) = m(row, column);
        }
        kyMatrix3 inverse;
        linear.inverse(inverse);
        // Example: a scale of 2 along x turns the normal direction (1,1,0) into (0.5,1,0), about
        // (0.45,0.89,0) at unit length. The surface direction (1,-1,0) becomes (2,-1,0), and the
        // two are still perpendicular; scaling the normal like a point would give (2,1,0), which
        // is not.
        const kyMatrix3 normalMatrix = inverse.transpose();
        for (unsigned int i = 0; i < m_normals.getSize(); ++i) {
            kyVec3& n = m_normals[i];
            n = (normalMatrix * n).normalized();
        }
    }
    updateGeomInternals();
    // The points moved, so the sphere must be computed again.
    setDirtyNodeData(true);
}

void kyGeometry::optimize(kyGeoOptimizeLevel level)
{
    kyGeometryOptimizer::optimize(this, level);
}

kyPolygonWinding kyGeometry::polygonWinding(const kyVec3& reference)
{
    return kyGeometryOptimizer::polygonWinding(this, reference);
}

void kyGeometry::stitchGeometry(const kyVec3& reference, kyStitchSettings settings, float tolerance)
{
    kyGeometryOptimizer::stitchGeometry(this, reference, settings, tolerance);
}

// --- Accessors -------------------------------------------------------------------------------

const kyArray<kyVec2>& kyGeometry::getTexCoordinateArray(unsigned int unit) const
{
    geometryCheckUnit(unit, m_texCoordinates.getSize());
    return m_texCoordinates.get(unit);
}

kyArray<kyVec3>& kyGeometry::getCoordinateArray(bool change)
{
    // The invalidation happens now, before the caller writes through the returned reference.
    // Writes made after a later update or draw need another call with true. With false nothing is
    // invalidated, which is how the coordinate interpolator fetches its target while its own
    // sphere covers the movement.
    if (change) {
        updateGeomInternals();
        setDirtyNodeData(true);
    }
    return m_coordinates;
}

kyArray<unsigned int>& kyGeometry::getIndexArray(bool change)
{
    if (change) {
        setDirtyNodeData(true);
        updateGeomInternals();
    }
    return m_indices;
}

kyArray<unsigned int>& kyGeometry::getPrimLengthArray(bool change)
{
    if (change) {
        setDirtyNodeData(true);
        updateGeomInternals();
    }
    return m_primLengths;
}

kyArray<kyVec4>& kyGeometry::getColorArray(bool change)
{
    // Colours do not enter the sphere, so the node is not marked dirty here, unlike for
    // coordinates, indices and primitive lengths. The requested validation waits for the next
    // updateNode().
    if (change)
        updateGeomInternals();
    return m_colors;
}

kyArray<kyVec3>& kyGeometry::getNormalArray(bool change)
{
    if (change)
        updateGeomInternals();
    return m_normals;
}

kyArray<unsigned char>& kyGeometry::getEdgeArray(bool change)
{
    if (change)
        updateGeomInternals();
    return m_edges;
}

kyArray<kyGeoAttribBinding>& kyGeometry::getTexBindArray(bool change)
{
    if (change)
        updateGeomInternals();
    return m_texBindings;
}

kyArray<kyArray<kyVec2>>& kyGeometry::getTexCoordinateArrays(bool change)
{
    if (change)
        updateGeomInternals();
    return m_texCoordinates;
}

kyArray<kyVec2>& kyGeometry::getTexCoordinateArray(unsigned int unit, bool change)
{
    if (change)
        updateGeomInternals();
    geometryCheckUnit(unit, m_texCoordinates.getSize());
    return m_texCoordinates[unit];
}

kyArray<kyWeight>& kyGeometry::getWeightArray(bool change)
{
    if (change) {
        updateGeomInternals();
        // Called for its side effect: weights handed out for change have a weight record from then
        // on.
        getWeightInfo();
    }
    return m_weights;
}

kyGeoAttribBinding kyGeometry::getTexBind(unsigned int unit) const
{
    geometryCheckUnit(unit, m_texBindings.getSize());
    return m_texBindings.get(unit);
}

// --- Setters ---------------------------------------------------------------------------------

void kyGeometry::setCoordinateArray(const kyArray<kyVec3>& array)
{
    // The array is replaced before the invalidation, and the node is marked dirty because the
    // sphere depends on the coordinates.
    m_coordinates = array;
    setDirtyNodeData(true);
    updateGeomInternals();
}

void kyGeometry::setCoordinateArray(const kyDynamicArray<kyVec3>& array)
{
    geometryCopy(m_coordinates, array);
    setDirtyNodeData(true);
    updateGeomInternals();
}

void kyGeometry::setIndexArray(const kyArray<unsigned int>& array)
{
    m_indices = array;
    setDirtyNodeData(true);
    updateGeomInternals();
}

void kyGeometry::setIndexArray(const kyDynamicArray<unsigned int>& array)
{
    geometryCopy(m_indices, array);
    setDirtyNodeData(true);
    updateGeomInternals();
}

void kyGeometry::setPrimLengthArray(const kyArray<unsigned int>& array)
{
    m_primLengths = array;
    setDirtyNodeData(true);
    updateGeomInternals();
}

void kyGeometry::setPrimLengthArray(const kyDynamicArray<unsigned int>& array)
{
    geometryCopy(m_primLengths, array);
    setDirtyNodeData(true);
    updateGeomInternals();
}

void kyGeometry::setNormalArray(const kyArray<kyVec3>& array)
{
    m_normals = array;
    updateGeomInternals();
}

void kyGeometry::setNormalArray(const kyDynamicArray<kyVec3>& array)
{
    geometryCopy(m_normals, array);
    updateGeomInternals();
}

void kyGeometry::setColorArray(const kyArray<kyVec4>& array)
{
    m_colors = array;
    updateGeomInternals();
}

void kyGeometry::setColorArray(const kyDynamicArray<kyVec4>& array)
{
    geometryCopy(m_colors, array);
    updateGeomInternals();
}

void kyGeometry::setEdgeArray(const kyArray<unsigned char>& array)
{
    m_edges = array;
    updateGeomInternals();
}

void kyGeometry::setEdgeArray(const kyDynamicArray<unsigned char>& array)
{
    geometryCopy(m_edges, array);
    updateGeomInternals();
}

void kyGeometry::setTexCoordinateArray(const kyArray<kyVec2>& array, unsigned int unit)
{
    // The unit is checked before anything is written or invalidated. Units are not added on
    // demand; setTextureUnits() makes room for them.
    geometryCheckUnit(unit, m_texCoordinates.getSize());
    m_texCoordinates[unit] = array;
    updateGeomInternals();
}

void kyGeometry::setTexCoordinateArray(const kyDynamicArray<kyVec2>& array, unsigned int unit)
{
    geometryCheckUnit(unit, m_texCoordinates.getSize());
    geometryCopy(m_texCoordinates[unit], array);
    updateGeomInternals();
}

void kyGeometry::setTexCoordinateArrays(const kyArray<kyArray<kyVec2>>& arrays)
{
    m_texCoordinates = arrays;
    updateGeomInternals();
}

void kyGeometry::setTexCoordinateArrays(const kyDynamicArray<kyArray<kyVec2>>& arrays)
{
    geometryCopy(m_texCoordinates, arrays);
    updateGeomInternals();
}

void kyGeometry::setTexBindArray(const kyArray<kyGeoAttribBinding>& array)
{
    m_texBindings = array;
    updateGeomInternals();
}

void kyGeometry::setWeightArray(const kyArray<kyWeight>& array)
{
    m_weights = array;
    updateGeomInternals();
}

void kyGeometry::setWeightArray(const kyDynamicArray<kyWeight>& array)
{
    geometryCopy(m_weights, array);
    updateID();
    m_flags |= FLAG_RECOMPILE;
    // No weights means no weight record. The pointer is cleared so that a later getWeightInfo()
    // makes a new one, and pointers obtained from it earlier end here.
    if (array.getSize() == 0) {
        delete m_weightInfo;
        m_weightInfo = nullptr;
    } else {
        getWeightInfo();
    }
}

void kyGeometry::setGeoPrimType(kyGeoPrimType type)
{
    // The type is stored unchecked. The next updateNode() validates it against the arrays and may
    // replace it by KY_PRIM_NONE, so matching arrays should be in place by then.
    setPackedPrimType(type);
    updateGeomInternals();
}

void kyGeometry::setColorBind(kyGeoAttribBinding binding)
{
    setPackedBinding(COLOR_SHIFT, binding);
    // Unbinding also discards the values, so binding again later needs a new colour array. The
    // normals and texture coordinates follow the same rule.
    if (binding == KY_BIND_NONE && m_colors.getSize())
        m_colors.setSize(0);
    updateGeomInternals();
}

void kyGeometry::setNormalBind(kyGeoAttribBinding binding)
{
    setPackedBinding(NORMAL_SHIFT, binding);
    if (binding == KY_BIND_NONE && m_normals.getSize())
        m_normals.setSize(0);
    updateGeomInternals();
}

void kyGeometry::setTexBind(kyGeoAttribBinding binding, unsigned int unit)
{
    geometryCheckUnit(unit, m_texBindings.getSize());
    m_texBindings[unit] = binding;
    // Bindings and coordinates can differ in length, because their arrays can be set separately.
    // With two bindings and one coordinate array, unit 1 changes its binding only.
    if (binding == KY_BIND_NONE && unit < m_texCoordinates.getSize())
        m_texCoordinates[unit].setSize(0);
    updateGeomInternals();
}

void kyGeometry::setTextureUnits(unsigned int n)
{
    // Both arrays get the same length. Going from 1 unit to 3 keeps unit 0 and adds two empty,
    // unbound ones; 0 removes them all, after which every unit index is rejected.
    geometryResizeKeeping(m_texCoordinates, n, kyArray<kyVec2>());
    geometryResizeKeeping(m_texBindings, n, KY_BIND_NONE);
    updateGeomInternals();
}

void kyGeometry::setLineWidth(float width)
{
    m_lineWidth = width;
    updateGeomInternals();
}

void kyGeometry::setPointSize(float size)
{
    m_pointSize = size;
    updateGeomInternals();
}

void kyGeometry::smoothAllWeightedNormals(bool on)
{
    if (on)
        m_flags |= FLAG_SMOOTH_ALL_WEIGHTED_NORMALS;
    else
        m_flags &= static_cast<unsigned char>(~FLAG_SMOOTH_ALL_WEIGHTED_NORMALS);
}

void kyGeometry::usePerfectWeightedNormals(bool on)
{
    if (on)
        m_flags |= FLAG_PERFECT_WEIGHTED_NORMALS;
    else
        m_flags &= static_cast<unsigned char>(~FLAG_PERFECT_WEIGHTED_NORMALS);
}

// --- Drawing options ---------------------------------------------------------------------------

void kyGeometry::useDisplayList(bool on)
{
    // Compared before the flag changes, so repeating the current setting forces no recompilation.
    if (on != useDisplayList())
        m_flags |= FLAG_RECOMPILE;
    if (on)
        m_flags |= FLAG_USE_DISPLAY_LIST;
    else
        m_flags &= static_cast<unsigned char>(~FLAG_USE_DISPLAY_LIST);
    if (!on) {
        // Turning lists off covers the entries of all contexts, not just the current one. This
        // works because destroy() queues names for the owning context and deletes nothing itself.
        for (unsigned int i = 0; i < m_displayLists.getSize(); ++i)
            m_displayLists[i].destroy();
    }
}

void kyGeometry::setBind(bool on, kyVertexBufferType type)
{
    // Buffers made under the former type are released before the type is overwritten or the record
    // deleted. A present record stands for buffer drawing being on, a null one for off.
    reBind();
    if (on) {
        if (!m_bufferInfo)
            m_bufferInfo = new kyVertexBufferInfo();
        m_bufferInfo->m_type = type;
    } else {
        delete m_bufferInfo;
        m_bufferInfo = nullptr;
    }
}

void kyGeometry::reBind()
{
    if (m_bufferInfo)
        m_bufferInfo->releaseBuffers();
}

kyWeightGeomInfo* kyGeometry::getWeightInfo()
{
    // Made on first use, so the result is never null. The geometry keeps ownership and callers
    // must not delete it.
    if (!m_weightInfo)
        m_weightInfo = new kyWeightGeomInfo();
    return m_weightInfo;
}

kyRefList<kyGeometry>* kyGeometry::getCombineList()
{
    // Also made on first use and owned by the geometry; merely asking for the list creates an
    // empty one.
    if (!m_combineList)
        m_combineList = new kyRefList<kyGeometry>();
    return m_combineList;
}

// --- Debug lines ---------------------------------------------------------------------------------

void kyGeometry::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyNode::debugOutput(base, indent, flags);
    // The node's own lines are printed whatever this bit says; it adds only the two lines below.
    if (!(flags & 0x02))
        return;
    const kyString lead = base + indent;
    const int type = getGeoPrimType();
    kyMessage::message(KY_MESSAGE_DEBUG, "%sPrimType:%s", lead, kyString(kyGeoPrimTypeName(type)));
    // Triangles are counted from their coordinates, three each and rounded down, so 9 or 10
    // coordinates print 3. For the other types the number of length entries is printed.
    const unsigned int count = type == KY_PRIM_TRIS ? m_coordinates.getSize() / 3 : m_primLengths.getSize();
    kyMessage::message(KY_MESSAGE_DEBUG, "%sPrimCount:%ld", lead, count);
}
