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

// The type macro names kyBaseGeometry, not the C++ base kyWindBoard, which declares no type of its
// own.
KY_DEFINE_TYPE(kyFaceboard, kyBaseGeometry);

namespace {

constexpr unsigned int kFaceboardVertices = 4;

/// x = v / 100 splits into the size (integer part / 1000) and the aspect
/// (fraction x 100), all in 32-bit float arithmetic.
float faceboardSizeOf(float v)
{
    return static_cast<float>(static_cast<int>(v / 100.0f)) / 1000.0f;
}

float faceboardAspectOf(float v)
{
    // The fraction of x carries the aspect: 1000.01 leaves 0.01, so 1. Near 100001 neighbouring
    // floats lie 1/128 apart, so an aspect beside size 1 is kept only about that finely, and more
    // coarsely beside larger sizes.
    const float x = v / 100.0f;
    return (x - static_cast<float>(static_cast<int>(x))) * 100.0f;
}

float faceboardPack(float size, float aspect)
{
    // Size 2.5 with aspect 1 gives 2500 x 100 + 1 = 250001. Decimals of the size beyond the third
    // are cut off, not rounded. An aspect of 100 or more would carry into the size digits.
    return static_cast<float>(static_cast<int>(size * 1000.0f)) * 100.0f + aspect;
}

} // namespace

kyFaceboard::kyFaceboard(const kyString& name)
    : kyWindBoard(name, 0, 1.0f, 0.5f), m_frameThinning(1), m_frameKept(0), m_frameScale(1)
{
    m_maxHalfDist = 0;
}

kyFaceboard::kyFaceboard(const kyFaceboard& other)
    : kyWindBoard(other), m_frameThinning(1), m_frameKept(0), m_frameScale(1)
{
}

kyFaceboard::~kyFaceboard() = default;

kyReference* kyFaceboard::clone() const
{
    return new kyFaceboard(*this);
}

kyCrossboardObjectData kyFaceboard::newRecord() const
{
    // The plain record's default of 1 would unpack as size 0, so the packed default 100001 (size
    // 1, aspect 1) replaces it. The angles stay 0.
    kyCrossboardObjectData record;
    record.m_size = kyFaceboardObjectData().m_sizeAspect;
    return record;
}

// --- Size and aspect -----------------------------------------------------------------------------

float kyFaceboard::getObjectSize(unsigned int i)
{
    // Only the decimals of the packed value are cut here, so the aspect still shows: 100001 gives
    // 1.00001, where faceboardSizeOf gives 1. Code that needs the bare size uses faceboardSizeOf.
    return static_cast<float>(static_cast<int>(m_objectData[i].m_size)) / 100.0f / 1000.0f;
}

void kyFaceboard::setObjectSize(unsigned int i, const float& size)
{
    float& v = m_objectData[i].m_size;
    // The old size has to be read before v is overwritten, because keepSizeRange compares it with
    // the new one.
    const float old = faceboardSizeOf(v);
    v = faceboardPack(size, faceboardAspectOf(v));
    keepSizeRange(old, size);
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
    // With no objects the range stays inverted, minimum FLT_MAX and maximum 0.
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
        // The factor just below 1 keeps j under n even for a random value of exactly 1: with n =
        // 1000 the product is 999.99999, so j is 999. The same j serves all the arrays, or boards
        // would trade records or colours.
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
    // The angles are left out of the box. Size 2 with aspect 1.5 reaches 2 in x and z and 3 in y
    // to either side of the position.
    const kyVec3_<float> e(s, faceboardAspectOf(v) * s, s);
    // Taking P itself into the minimum and maximum makes a negative extent collapse to the point
    // instead of turning the box inside out.
    lo = kyVec3_<float>(std::min(P.x, P.x - e.x), std::min(P.y, P.y - e.y), std::min(P.z, P.z - e.z));
    hi = kyVec3_<float>(std::max(P.x, P.x + e.x), std::max(P.y, P.y + e.y), std::max(P.z, P.z + e.z));
}

void kyFaceboard::buildExpandedGeometry()
{
    // Every board, whatever this frame keeps: a frame drawing more boards
    // later (closer up) and immediate mode find theirs.
    const unsigned int n = sizeExpandedArrays();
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
        // The plane offsets count in half boards: q.y = 0 centres the board on its position, while
        // q.y = 1 lets it rise from 0 to 2Y. q.z shifts it along its normal.
        const V3 base = m_positions.get(i) + Z * q.z;
        const V3 corners[kFaceboardVertices] = {base + X * (q.x - 1) + Y * (q.y - 1), base + X * (q.x + 1) + Y * (q.y - 1),
                                                base + X * (q.x + 1) + Y * (q.y + 1), base + X * (q.x - 1) + Y * (q.y + 1)};
        // Z carries the size as a factor, so it is brought back to unit length for use as a
        // normal.
        const V3 normal = Z.normalized();
        for (unsigned int k = 0; k < kFaceboardVertices; ++k) {
            // A board's four vertices lie together and in object order, so cutting the draw at 4 x
            // m_frameKept vertices leaves exactly the first boards.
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
    // D is a squared distance. This early return leaves the frame values of the previous call in
    // place.
    if (outsideBands(D, R, 1.0f, 1.0f))
        return true;
    // Thinning beyond far: fewer, larger, fainter boards.
    m_frameThinning = 1.0f;
    m_frameKept = drawCount();
    m_frameScale = 1.0f;
    if (m_far > 0.0f && m_farFade > 0.0f && D > m_far * m_far) {
        // With far 100 and farFade 50, D = 11250 gives c = 1 - 1250 / 2500 = 0.5: of 1000 boards
        // 500 stay, at half alpha and scale 1.25. Beyond D = 12500 c is negative and the set is
        // culled.
        const float c = 1.0f - (D - m_far * m_far) / (m_farFade * m_farFade);
        if (c < 0.0f)
            return true;
        m_frameThinning = c;
        m_frameKept = static_cast<unsigned int>(static_cast<float>(drawCount()) * c);
        // The two cases meet at c = 0.8, where 1 / c is 1.25, so the boards do not jump in size.
        m_frameScale = c > 0.8f ? 1.0f / c : 1.25f;
    }
    return outsideHalfDistance(context, D, R, 2.0f);
}

kyVec4_<float> kyFaceboard::drawColour(kyContext* context) const
{
    // Works on a copy, so the factors do not pile up in m_baseColor from frame to frame.
    kyVec4_<float> colour = m_baseColor;
    colour.w *= m_frameThinning;
    if (context->getStateTransparent())
        colour.w *= context->getStateTransparency();
    return colour;
}

void kyFaceboard::setProgramParameters(kyContext* context)
{
    setSharedParameters(context);
    // The node program must be set by now, as it is used here and in setWindParameters.
    kyGFXProgram* program = m_nodeProgram.get();
    program->setLocalParameter("scale", m_frameScale);
    setWindParameters();
    program->setLocalParameter("offset", m_planeOffsets);
}

void kyFaceboard::prepareDraw(kyContext* context)
{
    const kyVec4_<float> colour = drawColour(context);
    kyGraphicsAbstractionLayer::imp_kyColor4f(colour.x, colour.y, colour.z, colour.w);
}

unsigned int kyFaceboard::countedPrimitives(unsigned int, bool) const
{
    // Two triangles for each board kept; the arguments do not count.
    return 2u * m_frameKept;
}

unsigned int kyFaceboard::quadVerticesToDraw(unsigned int v) const
{
    // With 500 of 1000 boards kept, 4000 vertices are cut to 2000. The minimum also stops the draw
    // from passing the v vertices on hand.
    return std::min(v, kFaceboardVertices * m_frameKept);
}

float kyFaceboard::immediateFade(float) const
{
    return m_frameThinning;
}

namespace {
// The comma operator gives true whatever the call returns, so the registration can run as the
// initialiser of a static.
const bool s_kyFaceboardFactoryRegistered = (kyObject::registerFactoryObject(new kyFaceboard), true);
} // namespace
