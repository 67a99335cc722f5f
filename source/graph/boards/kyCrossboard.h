#ifndef KYCROSSBOARD_H
#define KYCROSSBOARD_H

#include "kyArray.h"
#include "kyBaseGeometry.h"
#include "kyCrossboardObjectData.h"
#include "kyGraphExport.h"
#include "kyRefPointer.h"
#include "kyVec.h"

class kyGFXProgram;
class kyVertexBufferInfo;
class kyVertexBufferBindInfo;

/// A set of many small alike objects drawn in one pass: each object is three
/// crossed textured quads, one in each plane of its own axes, each showing
/// one quarter of a shared texture (upper left on the X-Y quad, lower left on
/// the Y-Z quad, lower right on the X-Z quad). An object has a position, a
/// record (size, heading, pitch, roll), optionally a colour, and an extra
/// value carried in files only. The set fades its objects by their distance
/// in object sizes (near and far with fade lengths).
///
/// The positions and records always hold N entries each, the colours N while
/// colours are on and none otherwise. Drawing copies (the expanded quads and
/// one buffer object per render context) are derived from the arrays and
/// thrown away by every operation that changes an object or N; writing
/// through the array references or the plain setters does not discard them:
/// call resetDrawingData(true) after such edits.
///
/// Per-object accessors take an index below N; a larger one raises the
/// fatal error "kyArray [] index out of bounds". Angles are passed in
/// degrees and stored in radians.
class KYGRAPH_EXPORT kyCrossboard : public kyBaseGeometry
{
    KY_DECLARE_TYPE()
public:
    explicit kyCrossboard(const kyString& name = kyString());
    /// Every member copied but the buffer records: a clone makes buffers of
    /// its own, so it never draws from names its source gave back. The node
    /// program is cloned when it asks for deep copies, else shared.
    kyCrossboard(const kyCrossboard& other);
    kyCrossboard& operator=(const kyCrossboard&) = delete;
    ~kyCrossboard() override;
    kyReference* clone() const override;

    // --- Object set ---------------------------------------------------------------
    unsigned int getNumberOfObjects() const { return m_positions.getSize(); }
    /// Resizes the set keeping the objects below n; new objects sit at the
    /// origin with the record (1, 0, 0, 0) and, with colours on, are white.
    /// The size range is recomputed when the set shrinks and left alone when
    /// it grows. Always resets the drawing copies.
    void setNumberOfObjects(unsigned int n);
    void clear() { setNumberOfObjects(0); }
    void removeLast();
    /// Removes object i; an index at or past the last object removes the
    /// last one, on an empty set only the size range is recomputed.
    void removeObject(unsigned int i);

    void setObjectPosition(unsigned int i, const kyVec3_<float>& position);
    kyVec3_<float> getObjectPosition(unsigned int i);
    void setObjectHeading(unsigned int i, const float& degrees);
    void setObjectPitch(unsigned int i, const float& degrees);
    void setObjectRoll(unsigned int i, const float& degrees);
    float getObjectHeading(unsigned int i);
    float getObjectPitch(unsigned int i);
    float getObjectRoll(unsigned int i);
    /// Stores the size and keeps the size range (see updateSizeRange).
    virtual void setObjectSize(unsigned int i, const float& size);
    virtual float getObjectSize(unsigned int i);
    /// Switches colours on first (every object white) when they are off.
    void setObjectColor(unsigned int i, const kyVec4_<float>& color);
    /// The colour of object i, or white without checking i while colours are off.
    kyVec4_<float> getObjectColor(unsigned int i);
    /// On: one white colour per object; off: the colours are freed.
    void setUseColors(const unsigned char& on);
    unsigned char getUseColors() const { return m_useColors; }

    kyArray<kyVec3_<float>>& getObjectPositionArray() { return m_positions; }
    kyArray<kyCrossboardObjectData>& getObjectDataArray() { return m_objectData; }
    kyArray<kyVec4_<float>>& getColorArray() { return m_colors; }
    kyArray<float>& getExtraValueArray() { return m_extraValues; }

    /// Places one object around (x, y, z) at a random heading about the
    /// hatch direction and a random size: appended when index is negative.
    void hatch(float x, float y, float z, const kyVec4_<float>& color, float size, int index);

    // --- Plain members (the setters only store) --------------------------------------
    const float& getNear() const { return m_near; }
    void setNear(const float& value) { m_near = value; }
    const float& getNearFade() const { return m_nearFade; }
    void setNearFade(const float& value) { m_nearFade = value; }
    const float& getFar() const { return m_far; }
    void setFar(const float& value) { m_far = value; }
    const float& getFarFade() const { return m_farFade; }
    void setFarFade(const float& value) { m_farFade = value; }
    const float& getMaxHalfDist() const { return m_maxHalfDist; }
    void setMaxHalfDist(const float& value) { m_maxHalfDist = value; }
    const kyVec4_<float>& getBaseColor() const { return m_baseColor; }
    void setBaseColor(const kyVec4_<float>& value) { m_baseColor = value; }
    /// Reaches the sphere and the expanded quads at the next resetDrawingData(true).
    const kyVec3_<float>& getPlaneOffsets() const { return m_planeOffsets; }
    void setPlaneOffsets(const kyVec3_<float>& value) { m_planeOffsets = value; }
    const kyVec3_<float>& getHatchOffsets() const { return m_hatchOffsets; }
    void setHatchOffsets(const kyVec3_<float>& value) { m_hatchOffsets = value; }
    const kyVec3_<float>& getHatchDirection() const { return m_hatchDirection; }
    void setHatchDirection(const kyVec3_<float>& value) { m_hatchDirection = value; }
    const float& getHatchSize() const { return m_hatchSize; }
    void setHatchSize(const float& value) { m_hatchSize = value; }
    const float& getHatchSizeVariance() const { return m_hatchSizeVariance; }
    void setHatchSizeVariance(const float& value) { m_hatchSizeVariance = value; }
    float getMinObjectSize() const { return m_minObjectSize; }
    float getMaxObjectSize() const { return m_maxObjectSize; }
    kyGFXProgram* getNodeProgram() const { return m_nodeProgram.get(); }

    // --- Node behaviour ----------------------------------------------------------------
    /// Takes the state's vertex program as the node program. A state without
    /// one gets the board programs the engine can run (geometry programs:
    /// "KY_CROSSBOARD_VP", "_GP", "_FP"; vertex programs only:
    /// "KY_ALPHA_NORMAL_LOD_VP") with blending, the alpha test (greater than
    /// 0) and filled polygons. Null only detaches the state.
    void setState(kyState* state) override;
    bool retainState() const override { return true; }
    /// The sphere around every object's box (position +- size, widened by
    /// the plane offsets).
    void updateNode() override;
    /// Draws the set during render traversals (kyCrossboardDraw.cpp).
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;

    /// The node part, then positions, records, the colour flag, colours, the
    /// plane and hatch values, base colour, fades, size range, max half dist
    /// and, from adapter version 8, the extra values (little-endian).
    void write(kySerializeAdapter* adapter) override;
    /// Reads what write wrote, field by field while each is there whole (a
    /// record cut inside a field leaves it and the later ones as they were);
    /// adapter flag bit 31 reads the node part only. Versions 8 to 13 drop
    /// the colours and recompute the size range. Positions, records and
    /// colours are cut to the smallest of their counts.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    // --- Shared with the other boards ---------------------------------------------------
    /// Frees the expanded quads and hands every buffer name to its context's
    /// deletion list; with markDirty the node is marked for updateNode.
    void resetDrawingData(bool markDirty);
    /// Minimum and maximum object size over all records.
    virtual void updateSizeRange();

    /// The expanded quads (12 vertices an object), built on first need.
    const kyArray<kyVec3_<float>>& getExpandedCoordinates() const { return m_expandedCoordinates; }
    const kyArray<kyVec3_<float>>& getExpandedNormals() const { return m_expandedNormals; }
    const kyArray<kyVec2_<float>>& getExpandedTexCoords() const { return m_expandedTexCoords; }
    const kyArray<kyVec4_<float>>& getExpandedColors() const { return m_expandedColors; }
    virtual void buildExpandedGeometry();
    const kyVertexBufferInfo* getBufferInfo() const { return m_bufferInfo; }

protected:
    // The steps the other boards of the family (cross volumes) replace.
    /// True when the set lies outside the near and far bands (or the half
    /// distance in half-alpha pass 3); the crossboard's bands are in object sizes.
    virtual bool culledAsWhole(kyContext* context);
    /// Work before the uniforms are set: the crossboard has none.
    virtual void prepareDraw(kyContext* context);
    virtual void setProgramParameters(kyContext* context);
    /// What the culling of every board shares, at squared distance D from a
    /// sphere of radius R: outside the near and far bands, the distances
    /// measured in the given units (object sizes or 1).
    bool outsideBands(float D, float R, float nearUnit, float farUnit) const;
    /// In half-alpha pass 3: no half distance, or beyond it in the given unit.
    bool outsideHalfDistance(kyContext* context, float D, float R, float halfUnit) const;
    /// The uniforms every board sets: "invScaleMag", "invLodFactorMag",
    /// "maxHalfDist" and "useColors".
    void setSharedParameters(kyContext* context);
    /// "lodNear", "lodNearFade", "lodFar" and "lodFarFade".
    void setBandParameters();
    /// Sizes the expanded arrays for every object (colours only while on);
    /// returns the objects.
    unsigned int sizeExpandedArrays();
    /// The point draws of the geometry-program path over n objects.
    virtual void drawPointElements(kyContext* context, unsigned int n);
    /// The primitives one frame adds to the statistics.
    virtual unsigned int countedPrimitives(unsigned int n, bool points) const;
    /// The record fields between the colours and the hatch offsets.
    virtual void writeLeadingFields(kySerializeAdapter* adapter);
    virtual bool readLeadingFields(kySerializeAdapter* adapter);
    virtual unsigned int leadingFieldBytes() const;
    /// The record fields after max half dist, and what follows the fixed
    /// fields by adapter version (the crossboard's extra values).
    virtual void writeTrailingFields(kySerializeAdapter* adapter);
    virtual bool readTrailingFields(kySerializeAdapter* adapter);
    virtual unsigned int trailingFieldBytes(kySerializeAdapter* adapter) const;
    virtual void readVersionedFields(kySerializeAdapter* adapter);
    /// Takes the state's vertex program as the node program, else puts the
    /// given board programs (or, with vertex programs only, the fallback and,
    /// when clearOthers, no geometry and fragment programs) with blending.
    void prepareBoardState(kyState* state, const char* vertex, const char* geometry, const char* fragment,
                           bool clearOthers);

    // Drawing steps (kyCrossboardDraw.cpp).
    const kyVertexBufferBindInfo* bufferRecord(kyContext* context, bool expanded);
    void drawPoints(kyContext* context, const kyVertexBufferBindInfo* record);
    void drawQuads(kyContext* context, const kyVertexBufferBindInfo* record);
    virtual void drawImmediate(kyContext* context);
    void uploadBuffer(kyContext* context, kyVertexBufferBindInfo& record, bool expanded);
    /// Cuts positions, records and colours to the smallest of their counts.
    void cutToCommonCount();
    /// The current colour of the quads: the base colour, its alpha times the
    /// state transparency while the state is transparent.
    virtual kyVec4_<float> drawColour(kyContext* context) const;
    /// The box object i takes up, for the bounding sphere.
    virtual void objectBox(unsigned int i, kyVec3_<float>& lo, kyVec3_<float>& hi) const;
    /// The unit axes of a record's heading, pitch and roll.
    static void objectFrame(const kyCrossboardObjectData& record, kyVec3_<float>& nX, kyVec3_<float>& nY,
                            kyVec3_<float>& nZ);
    /// Expanded vertices an object: 12 for three crossed quads.
    virtual unsigned int expandedVerticesPerObject() const { return 12; }
    /// The alpha factor of an object at lod-scaled squared distance d in
    /// immediate mode (never called for an object outside the bands).
    virtual float immediateFade(float d) const;
    /// Older records (version below 14) drop their colours; the size range
    /// then reads 1 to 1.
    void dropColoursOfAnOldRecord();
    /// The expanded vertices a frame draws of the v there are.
    virtual unsigned int quadVerticesToDraw(unsigned int v) const { return v; }
    /// The record new objects get.
    virtual kyCrossboardObjectData newRecord() const { return kyCrossboardObjectData(); }
    /// Widens the size range to an object's new size; recomputes it when
    /// the object held a bound and moved inward.
    void keepSizeRange(float old, float size);
    /// The objects every array holds: records, positions and, with colours on, colours.
    unsigned int drawCount() const;


    kyVec3_<float> m_planeOffsets;
    kyVec3_<float> m_hatchOffsets;
    kyVec3_<float> m_hatchDirection;
    float m_hatchSize;
    float m_hatchSizeVariance;
    unsigned char m_useColors;
    kyVec4_<float> m_baseColor;
    float m_near;
    float m_nearFade;
    float m_far;
    float m_farFade;
    float m_maxHalfDist;
    kyArray<kyVec3_<float>> m_positions;
    kyArray<kyCrossboardObjectData> m_objectData;
    kyArray<float> m_extraValues;
    kyArray<kyVec4_<float>> m_colors;
    kyArray<kyVec3_<float>> m_expandedCoordinates;
    kyArray<kyVec3_<float>> m_expandedNormals;
    kyArray<kyVec2_<float>> m_expandedTexCoords;
    kyArray<kyVec4_<float>> m_expandedColors;
    float m_minObjectSize;
    float m_maxObjectSize;
    kyVertexBufferInfo* m_bufferInfo;
    kyRefPointer<kyGFXProgram> m_nodeProgram;
};

#endif
