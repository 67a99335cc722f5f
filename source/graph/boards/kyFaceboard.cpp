// The faceboard: size and aspect packed in one float, the shuffled order,
// the boxes its boards take up, its record fields, and its drawing steps
// (absolute distances and thinning beyond far) on the crossboard's paths.

#include "kyFaceboard.h"

#include "kyBoardSerialize.h"
#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"
#include "kyRandom.h"

#include <algorithm>
#include <cfloat>
#include <utility>

KY_DEFINE_TYPE(kyFaceboard, kyBaseGeometry);

namespace {

constexpr unsigned int kFaceboardColourVersion = 14;
constexpr unsigned int kFaceboardVertices = 4;

/// x = v / 100 splits into the size (integer part / 1000) and the aspect
/// (fraction x 100), all in 32-bit float arithmetic.
float faceboardSizeOf(float v)
{
    return static_cast<float>(static_cast<int>(v / 100.0f)) / 1000.0f;
}

float faceboardAspectOf(float v)
{
    const float x = v / 100.0f;
    return (x - static_cast<float>(static_cast<int>(x))) * 100.0f;
}

float faceboardPack(float size, float aspect)
{
    return static_cast<float>(static_cast<int>(size * 1000.0f)) * 100.0f + aspect;
}

} // namespace

kyFaceboard::kyFaceboard(const kyString& name)
    : kyCrossboard(name), m_useWind(0), m_windSpeed(1), m_windStrength(0.5f), m_frameThinning(1), m_frameKept(0),
      m_frameScale(1)
{
    m_maxHalfDist = 0;
}

kyFaceboard::kyFaceboard(const kyFaceboard& other)
    : kyCrossboard(other), m_useWind(other.m_useWind), m_windSpeed(other.m_windSpeed),
      m_windStrength(other.m_windStrength), m_frameThinning(1), m_frameKept(0), m_frameScale(1)
{
}

kyFaceboard::~kyFaceboard() = default;

kyReference* kyFaceboard::clone() const
{
    return new kyFaceboard(*this);
}

kyCrossboardObjectData kyFaceboard::newRecord() const
{
    kyCrossboardObjectData record;
    record.m_size = kyFaceboardObjectData().m_sizeAspect;
    return record;
}

// --- Size and aspect -----------------------------------------------------------------------------

float kyFaceboard::getObjectSize(unsigned int i)
{
    return static_cast<float>(static_cast<int>(m_objectData[i].m_size)) / 100.0f / 1000.0f;
}

void kyFaceboard::setObjectSize(unsigned int i, const float& size)
{
    float& v = m_objectData[i].m_size;
    const float old = faceboardSizeOf(v);
    v = faceboardPack(size, faceboardAspectOf(v));
    // As the crossboard: a bound left by an object moving inward is recomputed.
    const bool stale = (old == m_minObjectSize && size > old) || (old == m_maxObjectSize && size < old);
    if (size > m_maxObjectSize)
        m_maxObjectSize = size;
    if (size < m_minObjectSize)
        m_minObjectSize = size;
    if (stale)
        updateSizeRange();
    resetDrawingData(true);
}

float kyFaceboard::getObjectAspect(unsigned int i)
{
    return faceboardAspectOf(m_objectData[i].m_size);
}

void kyFaceboard::setObjectAspect(unsigned int i, const float& aspect)
{
    float& v = m_objectData[i].m_size;
    v = faceboardPack(faceboardSizeOf(v), aspect);
    resetDrawingData(true);
}

void kyFaceboard::updateSizeRange()
{
    m_minObjectSize = FLT_MAX;
    m_maxObjectSize = 0.0f;
    for (unsigned int i = 0; i < m_objectData.getSize(); ++i) {
        const float s = faceboardSizeOf(m_objectData.get(i).m_size);
        m_minObjectSize = std::min(m_minObjectSize, s);
        m_maxObjectSize = std::max(m_maxObjectSize, s);
    }
}

void kyFaceboard::randomize()
{
    const unsigned int n = drawCount();
    for (unsigned int i = 0; i < n; ++i) {
        const unsigned int j = static_cast<unsigned int>(kyRandom() * n * 0.99999999);
        std::swap(m_positions[i], m_positions[j]);
        std::swap(m_objectData[i], m_objectData[j]);
        if (m_useColors)
            std::swap(m_colors[i], m_colors[j]);
    }
    // The drawn subset and order follow the new order at once.
    resetDrawingData(false);
}

// --- Node behaviour -------------------------------------------------------------------------------

void kyFaceboard::setState(kyState* state)
{
    prepareBoardState(state, "KY_FACEBOARD_VP", "KY_FACEBOARD_GP", "KY_FACEBOARD_FP", false);
}

void kyFaceboard::objectBox(unsigned int i, kyVec3_<float>& lo, kyVec3_<float>& hi) const
{
    const kyVec3_<float>& P = m_positions.get(i);
    const float v = m_objectData.get(i).m_size;
    const float s = faceboardSizeOf(v);
    const kyVec3_<float> e(s, faceboardAspectOf(v) * s, s);
    lo = kyVec3_<float>(std::min(P.x, P.x - e.x), std::min(P.y, P.y - e.y), std::min(P.z, P.z - e.z));
    hi = kyVec3_<float>(std::max(P.x, P.x + e.x), std::max(P.y, P.y + e.y), std::max(P.z, P.z + e.z));
}

void kyFaceboard::buildExpandedGeometry()
{
    // Every board, whatever this frame keeps: a frame drawing more boards
    // later (closer up) and immediate mode find theirs.
    const unsigned int n = drawCount();
    const unsigned int v = kFaceboardVertices * n;
    m_expandedCoordinates.setSize(v);
    m_expandedNormals.setSize(v);
    m_expandedTexCoords.setSize(v);
    m_expandedColors.setSize(m_useColors ? v : 0);
    typedef kyVec3_<float> V3;
    typedef kyVec2_<float> V2;
    static const V2 tex[kFaceboardVertices] = {V2(0, 0.5f), V2(0.5f, 0.5f), V2(0.5f, 1), V2(0, 1)};
    const V3& q = m_planeOffsets;
    for (unsigned int i = 0; i < n; ++i) {
        const kyCrossboardObjectData& r = m_objectData.get(i);
        V3 nX, nY, nZ;
        objectFrame(r, nX, nY, nZ);
        const float s = static_cast<float>(static_cast<int>(r.m_size)) / 100.0f / 1000.0f;
        const V3 X = nX * s;
        const V3 Y = nY * s;
        const V3 Z = nZ * s;
        const V3 base = m_positions.get(i) + Z * q.z;
        const V3 corners[kFaceboardVertices] = {base + X * (q.x - 1) + Y * (q.y - 1), base + X * (q.x + 1) + Y * (q.y - 1),
                                                base + X * (q.x + 1) + Y * (q.y + 1), base + X * (q.x - 1) + Y * (q.y + 1)};
        const V3 normal = Z.normalized();
        for (unsigned int k = 0; k < kFaceboardVertices; ++k) {
            const unsigned int at = kFaceboardVertices * i + k;
            m_expandedCoordinates[at] = corners[k];
            m_expandedNormals[at] = normal;
            m_expandedTexCoords[at] = tex[k];
            if (m_useColors)
                m_expandedColors[at] = m_colors.get(i);
        }
    }
}

// --- Drawing --------------------------------------------------------------------------------------

bool kyFaceboard::culledAsWhole(kyContext* context)
{
    const float D = context->getLodScaledDistance2(getBoundaryCenter());
    const float R = getBoundaryRadius();
    const float g = std::max(0.0f, m_near - m_nearFade - R);
    if (g * g > D)
        return true;
    const float f = m_far + m_farFade + R;
    if (D > f * f)
        return true;
    // Thinning beyond far: fewer, larger, fainter boards.
    m_frameThinning = 1.0f;
    m_frameKept = drawCount();
    m_frameScale = 1.0f;
    if (m_far > 0.0f && m_farFade > 0.0f && D > m_far * m_far) {
        const float c = 1.0f - (D - m_far * m_far) / (m_farFade * m_farFade);
        if (c < 0.0f)
            return true;
        m_frameThinning = c;
        m_frameKept = static_cast<unsigned int>(static_cast<float>(drawCount()) * c);
        m_frameScale = c > 0.8f ? 1.0f / c : 1.25f;
    }
    if (context->getHalfAlphaPass() == 3) {
        if (m_maxHalfDist == 0.0f)
            return true;
        const float h = 2.0f * m_maxHalfDist + R;
        if (D > h * h)
            return true;
    }
    return false;
}

kyVec4_<float> kyFaceboard::drawColour(kyContext* context) const
{
    kyVec4_<float> colour = m_baseColor;
    colour.w *= m_frameThinning;
    if (context->getStateTransparent())
        colour.w *= context->getStateTransparency();
    return colour;
}

void kyFaceboard::setProgramParameters(kyContext* context)
{
    kyGFXProgram* program = m_nodeProgram.get();
    program->setLocalParameter("invScaleMag", context->getInverseSquaredScale());
    program->setLocalParameter("invLodFactorMag", context->getInverseSquaredLodFactor());
    program->setLocalParameter("maxHalfDist", m_maxHalfDist);
    program->setLocalParameter("useColors", m_useColors ? 1.0f : 0.0f, true);
    program->setLocalParameter("scale", m_frameScale);
    program->setLocalParameter("useWind", m_useWind ? 1.0f : 0.0f, true);
    program->setLocalParameter("windSpeed", m_windSpeed);
    program->setLocalParameter("windStrength", m_windStrength);
    program->setLocalParameter("offset", m_planeOffsets);
}

void kyFaceboard::prepareDraw(kyContext* context)
{
    const kyVec4_<float> colour = drawColour(context);
    kyGraphicsAbstractionLayer::imp_kyColor4f(colour.x, colour.y, colour.z, colour.w);
}

unsigned int kyFaceboard::countedPrimitives(unsigned int, bool) const
{
    return 2u * m_frameKept;
}

unsigned int kyFaceboard::quadVerticesToDraw(unsigned int v) const
{
    return std::min(v, kFaceboardVertices * m_frameKept);
}

float kyFaceboard::immediateFade(float) const
{
    return m_frameThinning;
}

// --- Record ---------------------------------------------------------------------------------------

void kyFaceboard::writeLeadingFields(kySerializeAdapter*)
{
}

bool kyFaceboard::readLeadingFields(kySerializeAdapter*)
{
    return true;
}

unsigned int kyFaceboard::leadingFieldBytes() const
{
    return 0;
}

void kyFaceboard::writeTrailingFields(kySerializeAdapter* adapter)
{
    kyWriteSerialized(adapter, m_useWind, false);
    kyWriteSerialized(adapter, m_windSpeed, false);
    kyWriteSerialized(adapter, m_windStrength, false);
}

bool kyFaceboard::readTrailingFields(kySerializeAdapter* adapter)
{
    return kyReadSerialized(adapter, m_useWind, false) && kyReadSerialized(adapter, m_windSpeed, false) &&
           kyReadSerialized(adapter, m_windStrength, false);
}

unsigned int kyFaceboard::trailingFieldBytes(kySerializeAdapter*) const
{
    return 9;
}

void kyFaceboard::readVersionedFields(kySerializeAdapter* adapter)
{
    if (adapter->getAdapterVersion() >= kFaceboardColourVersion)
        return;
    dropColoursOfAnOldRecord();
}

namespace {
const bool s_kyFaceboardFactoryRegistered = (kyObject::registerFactoryObject(new kyFaceboard), true);
} // namespace
