#ifndef KYCROSSVOLUME_H
#define KYCROSSVOLUME_H

#include "kyClampType.h"
#include "kyCrossVolumeTextureData.h"
#include "kyWindBoard.h"

/// A cross-volume object's record: size, heading, pitch, roll (radians),
/// laid out and uploaded as the crossboard's.
typedef kyCrossboardObjectData kyCrossVolumeObjectData;

/// The volume member of the board family: each object is three families of
/// parallel slices, one per plane of its own axes, drawn in up to 16 passes
/// by the geometry program; each pass shows, per plane, a rectangle of a
/// shared texture atlas taken from a table of 48 texture records (slot =
/// 3 x pass + plane; plane 0 front (X-Y), 1 side (Y-Z), 2 top (X-Z)). The
/// level (0 to 15) drops one pass more per step. Without geometry programs
/// the objects are drawn once as the crossboard's crossed quads.
///
/// The object set, its invariants and the drawing copies are the
/// crossboard's; the cross volume has no plane offsets (they stay 0) and no
/// extra values, and its near and far distances are absolute local units.
class KYGRAPH_EXPORT kyCrossVolume : public kyWindBoard
{
    KY_DECLARE_TYPE()
public:
    static constexpr unsigned int kTextureSlots = 48;
    static constexpr unsigned int kTextureFloats = 8 * kTextureSlots;

    explicit kyCrossVolume(const kyString& name = kyString());
    kyCrossVolume(const kyCrossVolume& other);
    kyCrossVolume& operator=(const kyCrossVolume&) = delete;
    ~kyCrossVolume() override;
    kyReference* clone() const override;

    // --- Texture table -----------------------------------------------------------------------
    /// Fills an empty table with the default atlas cells (pass i uses cell i
    /// of the upper-left, lower-left and lower-right quadrants), every base
    /// scale 0 when hidden, else 1. A table with entries stays as it is.
    void setupDefaultTextureData(unsigned char hidden);
    /// Stores a slot (clamped to 0..47), creating the default table first.
    /// The table reaches the programs on the next frame; no reset needed.
    void setTextureParams(kyClampType<unsigned int, 0, 47> slot, const kyCrossVolumeTextureData& data);
    kyCrossVolumeTextureData getTextureParams(kyClampType<unsigned int, 0, 47> slot);
    /// The table: empty until first use, then 384 floats.
    const kyArray<float>& getTextureParamArray() const { return m_textureParams; }

    // --- Plain members (the setters only store) -------------------------------------------------
    /// Selects the pass mask; levels above 15 draw as 15.
    const unsigned int& getLevel() const { return m_level; }
    void setLevel(const unsigned int& value) { m_level = value; }

    /// The passes a level draws, bit i for pass i; levels above 15 take 15's.
    static unsigned int passMask(unsigned int level);

    // --- Node behaviour ----------------------------------------------------------------------------
    /// As the crossboard's, with "KY_CROSSVOLUME_VP", "_GP", "_FP".
    void setState(kyState* state) override;

protected:
    bool culledAsWhole(kyContext* context) override;
    void prepareDraw(kyContext* context) override;
    void setProgramParameters(kyContext* context) override;
    void drawPointElements(kyContext* context, unsigned int n) override;
    unsigned int countedPrimitives(unsigned int n, bool points) const override;
    /// The level before the wind, the table after it (from version 8).
    void writeTrailingFields(kySerializeAdapter* adapter) override;
    bool readTrailingFields(kySerializeAdapter* adapter) override;
    unsigned int trailingFieldBytes(kySerializeAdapter* adapter) const override;
    void readVersionedFields(kySerializeAdapter* adapter) override;

private:
    unsigned int m_level;
    kyArray<float> m_textureParams;
};

#endif
