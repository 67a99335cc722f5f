// The crossboard's object set, its bounding sphere, the state it prepares
// and its record. The drawing is in kyCrossboardDraw.cpp.

#include "kyCrossboard.h"

#include "kyBoardSerialize.h"
#include "kyGFXProgram.h"
#include "implementation/kyGraphStream.h"
#include "kyGraphicsEngine.h"
#include "kyMatrixFunctions.h"
#include "kyRandom.h"
#include "kyState.h"
#include "kyVertexBufferInfo.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

KY_DEFINE_TYPE(kyCrossboard, kyBaseGeometry);

namespace {

constexpr float kCrossboardToRadians = 0.017453292f;
constexpr float kCrossboardToDegrees = 57.29578f;
/// Fields 3, 6 to 13 of the record: the flag to max half dist but the plane offsets.
constexpr unsigned int kCrossboardFixedBytes = 77;
constexpr unsigned int kCrossboardExtraVersion = 8;
constexpr unsigned int kCrossboardColourVersion = 14;
constexpr kyStateBlendFactor kCrossboardSrcAlpha = 0x0302;
constexpr kyStateBlendFactor kCrossboardOneMinusSrcAlpha = 0x0303;
constexpr kyAlphaFuncFactor kCrossboardGreater = 0x0204;

/// Resizes array to n keeping the first entries; new ones take fill.
template <class T>
void crossboardResize(kyArray<T>& array, unsigned int n, const T& fill)
{
    const unsigned int old = array.getSize();
    if (n <= old) {
        array.setSize(n);
        return;
    }
    kyArray<T> grown(n);
    for (unsigned int i = 0; i < old; ++i)
        grown[i] = array.get(i);
    for (unsigned int i = old; i < n; ++i)
        grown[i] = fill;
    array.swap(grown);
}

/// Moves the entries after i down by one and drops the last.
template <class T>
void crossboardRemove(kyArray<T>& array, unsigned int i)
{
    const unsigned int n = array.getSize();
    if (n == 0)
        return;
    // The clamp makes an index past the end remove the last entry, and keeps k + 1 from wrapping
    // to 0 for the largest unsigned value. With n = 5 and i = 1, entries 2 to 4 move to 1 to 3.
    for (unsigned int k = std::min(i, n - 1); k + 1 < n; ++k)
        array[k] = array.get(k + 1);
    array.setSize(n - 1);
}

} // namespace

// The size range starts inverted, FLT_MAX as minimum and 0 as maximum, so that the first positive
// size given sets both bounds. A far distance of FLT_MAX sets no practical limit.
kyCrossboard::kyCrossboard(const kyString& name)
    : kyBaseGeometry(name), m_planeOffsets(0, 0, 0), m_hatchOffsets(0, 0, 0), m_hatchDirection(0, 1, 0), m_hatchSize(1),
      m_hatchSizeVariance(0), m_useColors(0), m_baseColor(1, 1, 1, 1), m_near(0), m_nearFade(0), m_far(FLT_MAX),
      m_farFade(0), m_maxHalfDist(200), m_minObjectSize(FLT_MAX), m_maxObjectSize(0), m_bufferInfo(nullptr)
{
}

// The copy takes the expanded arrays but starts with no buffer description, so neither board
// releases the other's buffers.
kyCrossboard::kyCrossboard(const kyCrossboard& other)
    : kyBaseGeometry(other), m_planeOffsets(other.m_planeOffsets), m_hatchOffsets(other.m_hatchOffsets),
      m_hatchDirection(other.m_hatchDirection), m_hatchSize(other.m_hatchSize),
      m_hatchSizeVariance(other.m_hatchSizeVariance), m_useColors(other.m_useColors), m_baseColor(other.m_baseColor),
      m_near(other.m_near), m_nearFade(other.m_nearFade), m_far(other.m_far), m_farFade(other.m_farFade),
      m_maxHalfDist(other.m_maxHalfDist), m_positions(other.m_positions), m_objectData(other.m_objectData),
      m_extraValues(other.m_extraValues), m_colors(other.m_colors), m_expandedCoordinates(other.m_expandedCoordinates),
      m_expandedNormals(other.m_expandedNormals), m_expandedTexCoords(other.m_expandedTexCoords),
      m_expandedColors(other.m_expandedColors), m_minObjectSize(other.m_minObjectSize),
      m_maxObjectSize(other.m_maxObjectSize), m_bufferInfo(nullptr), m_nodeProgram()
{
    if (kyGFXProgram* program = other.m_nodeProgram.get())
        m_nodeProgram = program->useDeepCopy() ? static_cast<kyGFXProgram*>(program->clone()) : program;
}

kyCrossboard::~kyCrossboard()
{
    resetDrawingData(false);
    m_nodeProgram = nullptr;
    kyDeleteOwnedVertexBufferInfo(m_bufferInfo);
}

kyReference* kyCrossboard::clone() const
{
    return new kyCrossboard(*this);
}

// --- Object set -------------------------------------------------------------------------

void kyCrossboard::setNumberOfObjects(unsigned int n)
{
    // Keeps positions, records and colours at one count, which drawing relies on. Colours have
    // entries only while m_useColors is set. New objects start at the origin, white, with the
    // record newRecord() gives.
    const unsigned int old = getNumberOfObjects();
    crossboardResize(m_positions, n, kyVec3_<float>(0, 0, 0));
    crossboardResize(m_objectData, n, newRecord());
    if (m_useColors)
        crossboardResize(m_colors, n, kyVec4_<float>(1, 1, 1, 1));
    else
        m_colors.setSize(0);
    if (n < old)
        updateSizeRange();
    resetDrawingData(true);
}

void kyCrossboard::removeLast()
{
    if (getNumberOfObjects() != 0)
        setNumberOfObjects(getNumberOfObjects() - 1);
}

void kyCrossboard::removeObject(unsigned int i)
{
    // The same index goes to each array so that their entries keep belonging together. Objects
    // after i move down by one, so indices held by callers shift.
    if (m_positions.getSize() != 0) {
        crossboardRemove(m_positions, i);
        crossboardRemove(m_objectData, i);
        if (m_useColors)
            crossboardRemove(m_colors, i);
    }
    updateSizeRange();
    resetDrawingData(true);
}

void kyCrossboard::setObjectPosition(unsigned int i, const kyVec3_<float>& position)
{
    m_positions[i] = position;
    resetDrawingData(true);
}

kyVec3_<float> kyCrossboard::getObjectPosition(unsigned int i)
{
    return m_positions[i];
}

void kyCrossboard::setObjectHeading(unsigned int i, const float& degrees)
{
    // Angles are stored in radians, as objectFrame needs them, and cross the interface in degrees:
    // 90 is kept as about 1.5708.
    m_objectData[i].m_heading = degrees * kCrossboardToRadians;
    resetDrawingData(true);
}

void kyCrossboard::setObjectPitch(unsigned int i, const float& degrees)
{
    m_objectData[i].m_pitch = degrees * kCrossboardToRadians;
    resetDrawingData(true);
}

void kyCrossboard::setObjectRoll(unsigned int i, const float& degrees)
{
    m_objectData[i].m_roll = degrees * kCrossboardToRadians;
    resetDrawingData(true);
}

float kyCrossboard::getObjectHeading(unsigned int i)
{
    return m_objectData[i].m_heading * kCrossboardToDegrees;
}

float kyCrossboard::getObjectPitch(unsigned int i)
{
    return m_objectData[i].m_pitch * kCrossboardToDegrees;
}

float kyCrossboard::getObjectRoll(unsigned int i)
{
    return m_objectData[i].m_roll * kCrossboardToDegrees;
}

void kyCrossboard::setObjectSize(unsigned int i, const float& size)
{
    kyCrossboardObjectData& record = m_objectData[i];
    // The old size is saved before the overwrite because keepSizeRange compares it with the
    // bounds; the new one must already be stored by then, as a rescan reads the records.
    const float old = record.m_size;
    record.m_size = size;
    keepSizeRange(old, size);
    resetDrawingData(true);
}

// Adjusts the bounds without scanning unless the object that held one moved inward. The == tests
// work because the bounds are plain copies of sizes. With sizes 2, 3 and 5, changing 5 to 1 first
// lowers the minimum to 1, then the rescan brings the maximum down to 3.
void kyCrossboard::keepSizeRange(float old, float size)
{
    // An object that held a bound and moves inward leaves the bound stale,
    // also when its new size becomes the other bound: recompute then.
    const bool stale = (old == m_minObjectSize && size > old) || (old == m_maxObjectSize && size < old);
    if (size > m_maxObjectSize)
        m_maxObjectSize = size;
    if (size < m_minObjectSize)
        m_minObjectSize = size;
    if (stale)
        updateSizeRange();
}

float kyCrossboard::getObjectSize(unsigned int i)
{
    return m_objectData[i].m_size;
}

void kyCrossboard::setObjectColor(unsigned int i, const kyVec4_<float>& color)
{
    // The first colour switches colours on for the whole set, and the other objects become white.
    // The array is emptied first so that crossboardResize fills each entry instead of keeping old
    // ones.
    if (!m_useColors) {
        m_colors.setSize(0);
        crossboardResize(m_colors, getNumberOfObjects(), kyVec4_<float>(1, 1, 1, 1));
        m_useColors = 1;
    }
    m_colors[i] = color;
    resetDrawingData(true);
}

kyVec4_<float> kyCrossboard::getObjectColor(unsigned int i)
{
    if (!m_useColors)
        return kyVec4_<float>(1, 1, 1, 1);
    return m_colors[i];
}

void kyCrossboard::setUseColors(const unsigned char& on)
{
    if (on == m_useColors)
        return;
    m_useColors = on;
    m_colors.setSize(0);
    if (on)
        crossboardResize(m_colors, getNumberOfObjects(), kyVec4_<float>(1, 1, 1, 1));
    resetDrawingData(true);
}

// Places one object at (x, y, z) along m_hatchDirection, with a random size and turn. It goes
// through the object setters, so the size range and the drawing data stay in step. A negative
// index appends an object; any other index overwrites that object.
void kyCrossboard::hatch(float x, float y, float z, const kyVec4_<float>& color, float size, int index)
{
    if (index < 0) {
        index = static_cast<int>(getNumberOfObjects());
        setNumberOfObjects(getNumberOfObjects() + 1);
    }
    const unsigned int i = static_cast<unsigned int>(index);
    const float r1 = static_cast<float>(kyRandom());
    // The random value moves the size up or down around m_hatchSize before the caller's factor
    // applies. For r1 = 0.75, variance 0.2, m_hatchSize 1 and size 2 this is (0.5 x 0.2 + 1) x 2 =
    // 2.2.
    const float s = ((2.0f * r1 - 1.0f) * m_hatchSizeVariance + m_hatchSize) * size;

    const kyVec3_<float>& d = m_hatchDirection;
    // A vector at right angles to d, needed to build the base. (d.y, -d.x, 0) would be zero for a
    // direction along z, so that case takes the y axis. The default direction (0, 1, 0) gives (1,
    // 0, 0).
    const kyVec3_<float> side = (d.x != 0.0f || d.y != 0.0f) ? kyVec3_<float>(d.y, -d.x, 0) : kyVec3_<float>(0, d.z, 0);
    kyMatrix4 B;
    kyGetBaseMatrix(B, side, d);
    kyMatrix4 R;
    const float r2 = static_cast<float>(kyRandom());
    kyGetRotationMatrix(R, 360.0f * r2, 0.0f, 0.0f);
    // The random turn applies first, in the object's own frame, and the base built from the hatch
    // direction applies after it.
    const kyMatrix4 M = B * R;
    const kyVec3_<float> o = M * m_hatchOffsets;
    // Moves the position back so that the object's point at m_hatchOffsets, turned by M and scaled
    // by s, falls on (x, y, z). If o is (0, -1, 0) and s is 2, the object is set at y + 2.
    setObjectPosition(i, kyVec3_<float>(x - s * o.x, y - s * o.y, z - s * o.z));

    float h = 0.0f;
    float p = 0.0f;
    float r = 0.0f;
    kyGetHPR(M, h, p, r);
    setObjectHeading(i, h);
    setObjectPitch(i, p);
    setObjectRoll(i, r);
    setObjectSize(i, s);
    // Guarded because setObjectColor would switch colours on; while they are off, color is
    // ignored.
    if (m_useColors)
        setObjectColor(i, color);
    resetDrawingData(true);
}

// --- Shared internals ------------------------------------------------------------------------

void kyCrossboard::resetDrawingData(bool markDirty)
{
    // Of the expanded arrays only the coordinates are emptied; the others keep their contents. The
    // buffer description stays allocated, with its buffers released.
    if (m_expandedCoordinates.getSize() != 0)
        m_expandedCoordinates.setSize(0);
    if (m_bufferInfo)
        m_bufferInfo->releaseBuffers();
    if (markDirty)
        setDirtyNodeData(true);
}

void kyCrossboard::updateSizeRange()
{
    m_minObjectSize = FLT_MAX;
    m_maxObjectSize = 0.0f;
    for (unsigned int i = 0; i < m_objectData.getSize(); ++i) {
        const float s = m_objectData.get(i).m_size;
        m_minObjectSize = std::min(m_minObjectSize, s);
        m_maxObjectSize = std::max(m_maxObjectSize, s);
    }
}

void kyCrossboard::cutToCommonCount()
{
    // A record may give arrays of different lengths. With 5 positions, 4 records and 3 colours in
    // use, 3 objects remain; with colours off the colours do not count and 4 remain.
    unsigned int n = std::min(m_positions.getSize(), m_objectData.getSize());
    if (m_useColors)
        n = std::min(n, m_colors.getSize());
    else
        m_colors.setSize(0);
    m_positions.setSize(std::min(n, m_positions.getSize()));
    m_objectData.setSize(std::min(n, m_objectData.getSize()));
    if (m_useColors)
        m_colors.setSize(n);
}

// --- Node behaviour ---------------------------------------------------------------------------

void kyCrossboard::objectBox(unsigned int i, kyVec3_<float>& lo, kyVec3_<float>& hi) const
{
    // The box spans s around the position on each axis and is stretched to reach position plus
    // plane offset, which is not scaled by s. With P.x = 10, s = 2 and q.x = 5 it runs from 8 to
    // 15 along x.
    const kyVec3_<float>& q = m_planeOffsets;
    const kyVec3_<float>& P = m_positions.get(i);
    const float s = m_objectData.get(i).m_size;
    lo = kyVec3_<float>(std::min(P.x + q.x, P.x - s), std::min(P.y + q.y, P.y - s), std::min(P.z + q.z, P.z - s));
    hi = kyVec3_<float>(std::max(P.x + q.x, P.x + s), std::max(P.y + q.y, P.y + s), std::max(P.z + q.z, P.z + s));
}

void kyCrossboard::objectFrame(const kyCrossboardObjectData& r, kyVec3_<float>& nX, kyVec3_<float>& nY,
                               kyVec3_<float>& nZ)
{
    // Gives the object's unit axes for angles in radians. Three zero angles give the x, y and z
    // axes; a heading of 90 degrees alone turns nX to (0, 0, -1) and nZ to (1, 0, 0).
    const float sh = std::sin(r.m_heading), ch = std::cos(r.m_heading);
    const float sp = std::sin(r.m_pitch), cp = std::cos(r.m_pitch);
    const float sr = std::sin(r.m_roll), cr = std::cos(r.m_roll);
    nX = kyVec3_<float>(ch * cr + sh * sp * sr, cp * sr, ch * sp * sr - sh * cr);
    nY = kyVec3_<float>(sh * sp * cr - ch * sr, cp * cr, sh * sr + ch * sp * cr);
    nZ = kyVec3_<float>(sh * cp, -sp, ch * cp);
}

void kyCrossboard::updateNode()
{
    resetBoundary();
    // Goes over the objects twice: the centre is known only after each box is merged, and the
    // radius is measured from it. Without objects the boundary stays reset.
    const unsigned int n = std::min(m_positions.getSize(), m_objectData.getSize());
    if (n == 0)
        return;
    kyVec3_<float> boxLo(FLT_MAX, FLT_MAX, FLT_MAX);
    kyVec3_<float> boxHi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (unsigned int i = 0; i < n; ++i) {
        kyVec3_<float> lo;
        kyVec3_<float> hi;
        objectBox(i, lo, hi);
        boxLo = kyVec3_<float>(std::min(boxLo.x, lo.x), std::min(boxLo.y, lo.y), std::min(boxLo.z, lo.z));
        boxHi = kyVec3_<float>(std::max(boxHi.x, hi.x), std::max(boxHi.y, hi.y), std::max(boxHi.z, hi.z));
    }
    const kyVec3_<float> c((boxLo.x + boxHi.x) * 0.5f, (boxLo.y + boxHi.y) * 0.5f, (boxLo.z + boxHi.z) * 0.5f);
    // The farthest corner of each box, not only its low and high corners:
    // a box beside the centre on one axis and across it on another has its
    // farthest corner elsewhere.
    float r2 = 0.0f;
    for (unsigned int i = 0; i < n; ++i) {
        kyVec3_<float> lo;
        kyVec3_<float> hi;
        objectBox(i, lo, hi);
        const kyVec3_<float> far(std::max(std::fabs(c.x - lo.x), std::fabs(c.x - hi.x)),
                                 std::max(std::fabs(c.y - lo.y), std::fabs(c.y - hi.y)),
                                 std::max(std::fabs(c.z - lo.z), std::fabs(c.z - hi.z)));
        r2 = std::max(r2, far.length2());
    }
    includeBoundary(c, std::sqrt(r2));
    adjustBoundary();
}

void kyCrossboard::setState(kyState* state)
{
    prepareBoardState(state, "KY_CROSSBOARD_VP", "KY_CROSSBOARD_GP", "KY_CROSSBOARD_FP", true);
}

// Picks the board's program and remembers it in m_nodeProgram. A vertex program already in the
// state wins, and the state's programs and modes are left as given. Otherwise the three named
// programs are used where geometry shaders are available, or one shared vertex program where only
// vertex shaders are. With neither, m_nodeProgram stays null, but the blending and alpha modes are
// still set. A null state skips all this and keeps the earlier program.
void kyCrossboard::prepareBoardState(kyState* state, const char* vertexName, const char* geometryName,
                                     const char* fragmentName, bool clearOthers)
{
    if (state) {
        kyGFXProgram* own = state->getGFXProgram(KY_GFX_VERTEX_PROGRAM);
        m_nodeProgram = own;
        if (!own) {
            if (kyGraphicsEngine::s_geometry_shader) {
                kyGFXProgram* vertex = kyGFXProgram::getProgram(vertexName, KY_GFX_VERTEX_PROGRAM);
                state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, vertex);
                state->setGFXProgram(KY_GFX_GEOMETRY_PROGRAM,
                                     kyGFXProgram::getProgram(geometryName, KY_GFX_GEOMETRY_PROGRAM));
                state->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM,
                                     kyGFXProgram::getProgram(fragmentName, KY_GFX_FRAGMENT_PROGRAM));
                m_nodeProgram = vertex;
            } else if (kyGraphicsEngine::s_vertex_shader) {
                kyGFXProgram* vertex = kyGFXProgram::getProgram("KY_ALPHA_NORMAL_LOD_VP", KY_GFX_VERTEX_PROGRAM);
                state->setGFXProgram(KY_GFX_VERTEX_PROGRAM, vertex);
                if (clearOthers) {
                    state->setGFXProgram(KY_GFX_GEOMETRY_PROGRAM, nullptr);
                    state->setGFXProgram(KY_GFX_FRAGMENT_PROGRAM, nullptr);
                }
                m_nodeProgram = vertex;
            }
            if (m_nodeProgram.valid())
                state->setMode(KY_STATE_GFX_PROGRAM, KY_STATE_ON);
            state->setMode(KY_STATE_BLENDING, KY_STATE_ON);
            state->setBlendFunction(kCrossboardSrcAlpha, kCrossboardOneMinusSrcAlpha);
            state->setMode(KY_STATE_ALPHA_FUNC, KY_STATE_ON);
            state->setAlphaFunc(kCrossboardGreater, 0.0f);
            state->setMode(KY_STATE_POLYGON_MODE, KY_STATE_ON);
            state->setFrontPolygonMode(0);
            state->setBackPolygonMode(0);
        }
    }
    kyNode::setState(state);
}

// --- Record -------------------------------------------------------------------------------

void kyCrossboard::write(kySerializeAdapter* adapter)
{
    // The order of these calls is the record format, and read takes the fields in the same order.
    // The colour array is written even when colours are off, as a count of 0. The leading and
    // trailing hooks let derived boards put their own fields at two fixed places.
    kyNode::write(adapter);
    kyWriteSerializedArray(adapter, m_positions, false);
    kyWriteSerializedObjectData(adapter, m_objectData);
    kyWriteSerialized(adapter, m_useColors, false);
    kyWriteSerializedArray(adapter, m_colors, false);
    writeLeadingFields(adapter);
    kyWriteSerialized(adapter, m_hatchOffsets, false);
    kyWriteSerialized(adapter, m_hatchSize, false);
    kyWriteSerialized(adapter, m_hatchSizeVariance, false);
    kyWriteSerialized(adapter, m_hatchDirection, false);
    kyWriteSerialized(adapter, m_baseColor, false);
    kyWriteSerialized(adapter, m_near, false);
    kyWriteSerialized(adapter, m_nearFade, false);
    kyWriteSerialized(adapter, m_far, false);
    kyWriteSerialized(adapter, m_farFade, false);
    kyWriteSerialized(adapter, m_minObjectSize, false);
    kyWriteSerialized(adapter, m_maxObjectSize, false);
    kyWriteSerialized(adapter, m_maxHalfDist, false);
    writeTrailingFields(adapter);
}

void kyCrossboard::read(kySerializeAdapter* adapter)
{
    kyNode::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    // Fields in order while each is there whole: a record cut inside a
    // field leaves that field and every later one as they were, and its
    // last bytes are not read as a later field.
    const bool whole =
        kyReadSerializedArray(adapter, m_positions, false) && kyReadSerializedObjectData(adapter, m_objectData) &&
           kyReadSerialized(adapter, m_useColors, false) && kyReadSerializedArray(adapter, m_colors, false) &&
           readLeadingFields(adapter) && kyReadSerialized(adapter, m_hatchOffsets, false) &&
           kyReadSerialized(adapter, m_hatchSize, false) && kyReadSerialized(adapter, m_hatchSizeVariance, false) &&
           kyReadSerialized(adapter, m_hatchDirection, false) && kyReadSerialized(adapter, m_baseColor, false) &&
           kyReadSerialized(adapter, m_near, false) && kyReadSerialized(adapter, m_nearFade, false) &&
           kyReadSerialized(adapter, m_far, false) && kyReadSerialized(adapter, m_farFade, false) &&
           kyReadSerialized(adapter, m_minObjectSize, false) && kyReadSerialized(adapter, m_maxObjectSize, false) &&
           kyReadSerialized(adapter, m_maxHalfDist, false) && readTrailingFields(adapter);
    // Drops what is left of a cut record, so that readVersionedFields finds no bytes and cannot
    // take stray ones for its own fields.
    if (!whole)
        adapter->read(nullptr, adapter->length());
    // Drawing takes the three counts to agree: cut them to the smallest.
    cutToCommonCount();
    resetDrawingData(true);
    readVersionedFields(adapter);
}

void kyCrossboard::readVersionedFields(kySerializeAdapter* adapter)
{
    const unsigned int version = adapter->getAdapterVersion();
    if (version < kCrossboardExtraVersion)
        return;
    // A cut array has already used up the adapter, so the result is not needed.
    kyReadSerializedArray(adapter, m_extraValues, false);
    if (version >= kCrossboardColourVersion)
        return;
    // Versions 8 to 13 reach this point: their colours are dropped, and the size range is taken
    // from the records read instead of the stored bounds.
    if (m_useColors) {
        m_useColors = 0;
        m_colors.setSize(0);
        resetDrawingData(true);
    }
    updateSizeRange();
}

void kyCrossboard::dropColoursOfAnOldRecord()
{
    if (m_useColors) {
        m_useColors = 0;
        m_colors.setSize(0);
        updateSizeRange();
        resetDrawingData(true);
    }
    m_minObjectSize = 1.0f;
    m_maxObjectSize = 1.0f;
}

void kyCrossboard::writeLeadingFields(kySerializeAdapter* adapter)
{
    // writeLeadingFields, readLeadingFields and leadingFieldBytes belong together: three floats,
    // 12 bytes. An override that changes one has to change the other two.
    kyWriteSerialized(adapter, m_planeOffsets, false);
}

bool kyCrossboard::readLeadingFields(kySerializeAdapter* adapter)
{
    return kyReadSerialized(adapter, m_planeOffsets, false);
}

unsigned int kyCrossboard::leadingFieldBytes() const
{
    return 12;
}

void kyCrossboard::writeTrailingFields(kySerializeAdapter* adapter)
{
    if (adapter->getAdapterVersion() >= kCrossboardExtraVersion)
        kyWriteSerializedArray(adapter, m_extraValues, false);
}

bool kyCrossboard::readTrailingFields(kySerializeAdapter*)
{
    // Nothing is read here: m_extraValues, written by writeTrailingFields, is read by
    // readVersionedFields after the counts have been cut.
    return true;
}

unsigned int kyCrossboard::trailingFieldBytes(kySerializeAdapter* adapter) const
{
    if (adapter && adapter->getAdapterVersion() >= kCrossboardExtraVersion)
        return kySerializedArraySize(m_extraValues);
    return 0;
}

unsigned int kyCrossboard::getDataSize(kySerializeAdapter* adapter) const
{
    // Must match write byte for byte. Three objects without colours take 37 bytes of positions, 49
    // of records (1 for the count and 16 each), 1 for the empty colour array, 77 fixed and 12
    // leading: 176, plus the node's part and the trailing fields.
    return kyNode::getDataSize(adapter) + kySerializedArraySize(m_positions) +
           kyVarUInt64(m_objectData.getSize()).getDataSize() + 16u * m_objectData.getSize() +
           kySerializedArraySize(m_colors) + kCrossboardFixedBytes + leadingFieldBytes() +
           trailingFieldBytes(adapter);
}

namespace {
const bool s_kyCrossboardFactoryRegistered = (kyObject::registerFactoryObject(new kyCrossboard), true);
} // namespace
