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
    // The slot number splits into pass i and plane. The bits of i walk a 4 x 4 grid of cells 0.125
    // wide: bits 0 and 2 choose the column, bits 1 and 3 the row. The plane then picks the
    // quadrant by adding 0.5 to s or t. Slot 17 is pass 5, plane 2: c is 0.375 and e is 0, so the
    // rectangle runs from (0.875, 0) to (1, 0.125).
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
    : kyWindBoard(name, 1, 1.0f, 2.0f), m_level(0)
{
    m_maxHalfDist = 300;
}

kyCrossVolume::kyCrossVolume(const kyCrossVolume& other)
    : kyWindBoard(other), m_level(other.m_level), m_textureParams(other.m_textureParams)
{
}

kyCrossVolume::~kyCrossVolume() = default;

kyReference* kyCrossVolume::clone() const
{
    return new kyCrossVolume(*this);
}

unsigned int kyCrossVolume::passMask(unsigned int level)
{
    // The clamp keeps the index inside the 16 masks. Each mask after the first has one bit fewer
    // than the one before and adds none, so a higher level only removes passes: level 14 leaves 7
    // and 8, level 15 leaves 7.
    return kCrossVolumeMasks[std::min(level, kCrossVolumeMaxLevel)];
}

// --- Texture table ----------------------------------------------------------------------------

void kyCrossVolume::setupDefaultTextureData(unsigned char hidden)
{
    // Filling only an empty table lets the accessors and prepareDraw call this freely without
    // losing stored slots.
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
    return outsideBands(D, R, 1.0f, 1.0f) || outsideHalfDistance(context, D, R, 2.0f);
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
    setSharedParameters(context);
    kyGFXProgram* program = m_nodeProgram.get();
    setBandParameters();
    setWindParameters();
    // The whole table is sent on each call, so an edited slot needs no reset. prepareDraw fills a
    // table that is still empty.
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
            // The passes draw the same points and the program tells them apart by this index, so
            // it has to be set and refreshed before the pass is drawn.
            program->setLocalParameter("index", static_cast<float>(pass), true);
            kyState::refreshActiveGFXProgram(context);
        }
        kyGraphicsAbstractionLayer::imp_kyDrawArrays(kCrossVolumePoints, 0, static_cast<int>(n));
    }
}

unsigned int kyCrossVolume::countedPrimitives(unsigned int n, bool points) const
{
    // A level draws 16 minus level passes, the number of bits in its mask, so a change to the
    // masks must keep that count. 10 objects drawn as points at level 3 count 10 x 10 x 13 = 1300.
    return n * (points ? 10u : 6u) * (kCrossVolumePasses - std::min(m_level, kCrossVolumeMaxLevel));
}

// --- Record ---------------------------------------------------------------------------------------

void kyCrossVolume::writeTrailingFields(kySerializeAdapter* adapter)
{
    // The order is the record format: level, then the wind board's fields, then the table. The
    // table is read back in readVersionedFields, not in readTrailingFields.
    kyWriteSerialized(adapter, m_level, false);
    kyWindBoard::writeTrailingFields(adapter);
    if (adapter->getAdapterVersion() >= kCrossVolumeTableVersion)
        kyWriteSerializedArray(adapter, m_textureParams, false);
}

bool kyCrossVolume::readTrailingFields(kySerializeAdapter* adapter)
{
    return kyReadSerialized(adapter, m_level, false) && kyWindBoard::readTrailingFields(adapter);
}

unsigned int kyCrossVolume::trailingFieldBytes(kySerializeAdapter* adapter) const
{
    // Has to follow writeTrailingFields field by field; the 4 is the level. Without an adapter the
    // version is unknown and the table is left out.
    unsigned int size = 4 + kyWindBoard::trailingFieldBytes(adapter);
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
    // A cut table still counts when some floats arrived; when none did, the member table stays. A
    // whole array with count 0 empties it, and the defaults come back on next use.
    if (kyReadSerializedArray(adapter, table, false) || table.getSize() != 0) {
        // Every pass and getTextureParams index all 48 slots: a table of
        // another length is cut to them or padded with the default cells.
        if (table.getSize() != kTextureFloats && table.getSize() != 0) {
            // Emptied first because setupDefaultTextureData leaves a filled table alone. With 100
            // floats read, entries 0 to 99 come from the record and 100 to 383 stay default.
            m_textureParams.setSize(0);
            setupDefaultTextureData(0);
            const unsigned int kept = std::min(table.getSize(), kTextureFloats);
            for (unsigned int k = 0; k < kept; ++k)
                m_textureParams[k] = table.get(k);
        } else {
            m_textureParams.swap(table);
        }
    }
    kyWindBoard::readVersionedFields(adapter);
}

namespace {
const bool s_kyCrossVolumeFactoryRegistered = (kyObject::registerFactoryObject(new kyCrossVolume), true);
} // namespace
