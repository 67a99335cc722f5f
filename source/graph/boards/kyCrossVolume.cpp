// The cross volume: its texture table, pass masks, record fields and the
// drawing steps that differ from the crossboard's (absolute distances, one
// point draw per pass of the level).

#include "kyCrossVolume.h"

#include "kyBoardSerialize.h"
#include "kyContext.h"
#include "kyGFXProgram.h"
#include "kyGraphicsAbstractionLayer.h"

#include <algorithm>

KY_DEFINE_TYPE(kyCrossVolume, kyBaseGeometry);

namespace {

constexpr unsigned int kCrossVolumeTableVersion = 8;
constexpr unsigned int kCrossVolumeColourVersion = 14;
constexpr unsigned int kCrossVolumePasses = 16;
constexpr unsigned int kCrossVolumeMaxLevel = 15;
constexpr kyEnum kCrossVolumePoints = 0x0000;

/// Bit i set: pass i is drawn at that level.
constexpr unsigned short kCrossVolumeMasks[kCrossVolumePasses] = {
    0xFFFF, 0x7FFF, 0x7FFE, 0x77FE, 0x77EE, 0x57EE, 0x57EA, 0x55EA,
    0x55AA, 0x15AA, 0x15A8, 0x1588, 0x1188, 0x0188, 0x0180, 0x0080};

/// The default record of one slot: cell `pass` of the slot's quadrant.
void crossVolumeDefaultSlot(float* out, unsigned int slot, float scale)
{
    const unsigned int i = slot / 3;
    const unsigned int plane = slot % 3;
    const float c = 0.25f * static_cast<float>((i >> 2) & 1) + 0.125f * static_cast<float>(i & 1);
    const float e = 0.25f * static_cast<float>((i >> 3) & 1) + 0.125f * static_cast<float>((i >> 1) & 1);
    const float s0 = plane == 2 ? c + 0.5f : c;
    const float t0 = plane == 0 ? e + 0.5f : e;
    out[0] = s0;
    out[1] = t0;
    out[2] = s0 + 0.125f;
    out[3] = t0 + 0.125f;
    out[4] = out[5] = out[6] = out[7] = scale;
}

} // namespace

kyCrossVolume::kyCrossVolume(const kyString& name)
    : kyCrossboard(name), m_level(0), m_useWind(1), m_windSpeed(1), m_windStrength(2)
{
    m_maxHalfDist = 300;
}

kyCrossVolume::kyCrossVolume(const kyCrossVolume& other)
    : kyCrossboard(other), m_level(other.m_level), m_useWind(other.m_useWind), m_windSpeed(other.m_windSpeed),
      m_windStrength(other.m_windStrength), m_textureParams(other.m_textureParams)
{
}

kyCrossVolume::~kyCrossVolume() = default;

kyReference* kyCrossVolume::clone() const
{
    return new kyCrossVolume(*this);
}

unsigned int kyCrossVolume::passMask(unsigned int level)
{
    return kCrossVolumeMasks[std::min(level, kCrossVolumeMaxLevel)];
}

// --- Texture table ----------------------------------------------------------------------------

void kyCrossVolume::setupDefaultTextureData(unsigned char hidden)
{
    if (m_textureParams.getSize() != 0)
        return;
    kyArray<float> table(kTextureFloats);
    for (unsigned int slot = 0; slot < kTextureSlots; ++slot)
        crossVolumeDefaultSlot(&table[8 * slot], slot, hidden ? 0.0f : 1.0f);
    m_textureParams.swap(table);
}

void kyCrossVolume::setTextureParams(kyClampType<unsigned int, 0, 47> slot, const kyCrossVolumeTextureData& data)
{
    setupDefaultTextureData(0);
    const float* values = data.values();
    for (unsigned int k = 0; k < 8; ++k)
        m_textureParams[8 * slot + k] = values[k];
}

kyCrossVolumeTextureData kyCrossVolume::getTextureParams(kyClampType<unsigned int, 0, 47> slot)
{
    setupDefaultTextureData(0);
    kyCrossVolumeTextureData data;
    float* values = data.values();
    for (unsigned int k = 0; k < 8; ++k)
        values[k] = m_textureParams.get(8 * slot + k);
    return data;
}

// --- Node behaviour -------------------------------------------------------------------------------

void kyCrossVolume::setState(kyState* state)
{
    prepareBoardState(state, "KY_CROSSVOLUME_VP", "KY_CROSSVOLUME_GP", "KY_CROSSVOLUME_FP", true);
}

// --- Drawing --------------------------------------------------------------------------------------

bool kyCrossVolume::culledAsWhole(kyContext* context)
{
    const float D = context->getLodScaledDistance2(getBoundaryCenter());
    const float R = getBoundaryRadius();
    const float g = std::max(0.0f, m_near - m_nearFade - R);
    if (g * g > D)
        return true;
    const float f = m_far + m_farFade + R;
    if (D > f * f)
        return true;
    if (context->getHalfAlphaPass() == 3) {
        if (m_maxHalfDist == 0.0f)
            return true;
        const float h = 2.0f * m_maxHalfDist + R;
        if (D > h * h)
            return true;
    }
    return false;
}

void kyCrossVolume::prepareDraw(kyContext* context)
{
    // A node without a table draws the visible defaults.
    setupDefaultTextureData(0);
    if (context->getStateTransparent()) {
        kyGraphicsAbstractionLayer::imp_kyColor4f(m_baseColor.x, m_baseColor.y, m_baseColor.z,
                                                  m_baseColor.w * context->getStateTransparency());
    } else {
        kyGraphicsAbstractionLayer::imp_kyColor4fv(&m_baseColor.x);
    }
}

void kyCrossVolume::setProgramParameters(kyContext* context)
{
    kyGFXProgram* program = m_nodeProgram.get();
    program->setLocalParameter("invScaleMag", context->getInverseSquaredScale());
    program->setLocalParameter("invLodFactorMag", context->getInverseSquaredLodFactor());
    program->setLocalParameter("maxHalfDist", m_maxHalfDist);
    program->setLocalParameter("useColors", m_useColors ? 1.0f : 0.0f, true);
    program->setLocalParameter("lodNear", m_near);
    program->setLocalParameter("lodNearFade", m_nearFade);
    program->setLocalParameter("lodFar", m_far);
    program->setLocalParameter("lodFarFade", m_farFade);
    program->setLocalParameter("useWind", m_useWind ? 1.0f : 0.0f, true);
    program->setLocalParameter("windSpeed", m_windSpeed);
    program->setLocalParameter("windStrength", m_windStrength);
    program->setLocalParameter("texData", m_textureParams);
}

void kyCrossVolume::drawPointElements(kyContext* context, unsigned int n)
{
    const unsigned int mask = passMask(m_level);
    kyGFXProgram* program = m_nodeProgram.get();
    for (unsigned int pass = 0; pass < kCrossVolumePasses; ++pass) {
        if (!(mask & (1u << pass)))
            continue;
        if (program) {
            program->setLocalParameter("index", static_cast<float>(pass), true);
            kyState::refreshActiveGFXProgram(context);
        }
        kyGraphicsAbstractionLayer::imp_kyDrawArrays(kCrossVolumePoints, 0, static_cast<int>(n));
    }
}

unsigned int kyCrossVolume::countedPrimitives(unsigned int n, bool points) const
{
    return n * (points ? 10u : 6u) * (kCrossVolumePasses - std::min(m_level, kCrossVolumeMaxLevel));
}

// --- Record ---------------------------------------------------------------------------------------

void kyCrossVolume::writeLeadingFields(kySerializeAdapter*)
{
}

bool kyCrossVolume::readLeadingFields(kySerializeAdapter*)
{
    return true;
}

unsigned int kyCrossVolume::leadingFieldBytes() const
{
    return 0;
}

void kyCrossVolume::writeTrailingFields(kySerializeAdapter* adapter)
{
    kyWriteSerialized(adapter, m_level, false);
    kyWriteSerialized(adapter, m_useWind, false);
    kyWriteSerialized(adapter, m_windSpeed, false);
    kyWriteSerialized(adapter, m_windStrength, false);
    if (adapter->getAdapterVersion() >= kCrossVolumeTableVersion)
        kyWriteSerializedArray(adapter, m_textureParams, false);
}

bool kyCrossVolume::readTrailingFields(kySerializeAdapter* adapter)
{
    return kyReadSerialized(adapter, m_level, false) && kyReadSerialized(adapter, m_useWind, false) &&
           kyReadSerialized(adapter, m_windSpeed, false) && kyReadSerialized(adapter, m_windStrength, false);
}

unsigned int kyCrossVolume::trailingFieldBytes(kySerializeAdapter* adapter) const
{
    unsigned int size = 13;
    if (adapter && adapter->getAdapterVersion() >= kCrossVolumeTableVersion)
        size += kySerializedArraySize(m_textureParams);
    return size;
}

void kyCrossVolume::readVersionedFields(kySerializeAdapter* adapter)
{
    const unsigned int version = adapter->getAdapterVersion();
    if (version < kCrossVolumeTableVersion)
        return;
    kyArray<float> table;
    if (kyReadSerializedArray(adapter, table, false) || table.getSize() != 0) {
        // Every pass and getTextureParams index all 48 slots: a table of
        // another length is cut to them or padded with the default cells.
        if (table.getSize() != kTextureFloats && table.getSize() != 0) {
            m_textureParams.setSize(0);
            setupDefaultTextureData(0);
            const unsigned int kept = std::min(table.getSize(), kTextureFloats);
            for (unsigned int k = 0; k < kept; ++k)
                m_textureParams[k] = table.get(k);
        } else {
            m_textureParams.swap(table);
        }
    }
    if (version >= kCrossVolumeColourVersion)
        return;
    dropColoursOfAnOldRecord();
}

namespace {
const bool s_kyCrossVolumeFactoryRegistered = (kyObject::registerFactoryObject(new kyCrossVolume), true);
} // namespace
