#ifndef KYGEOMETRY_H
#define KYGEOMETRY_H

#include "kyArray.h"
#include "kyBaseGeometry.h"
#include "kyDisplayListInfo.h"
#include "kyDynamicArray.h"
#include "kyGeoAttribBinding.h"
#include "kyGeoPrimType.h"
#include "kyGeometryOptimizer.h"
#include "kyGraphExport.h"
#include "kyRefList.h"
#include "kyVec.h"
#include "kyVertexAttributeManager.h"
#include "kyVertexBufferInfo.h"
#include "kyContextRecords.h"
#include "kyWeight.h"
#include "kyWeightMethod.h"

#include <atomic>

class kySerializeAdapter;
class kyVertexGroupInfo;
class kyWeightGeomInfo;
template <class T>
class kySpatialData;

/// The general geometry node: a primitive type, arrays of coordinates,
/// colours, normals, texture coordinates per texture unit, indices,
/// primitive lengths, edge flags and vertex weights, a binding per attribute
/// (how its array maps onto vertices and primitives), a point size, a line
/// width and the drawing options (display lists, buffer objects, generic
/// vertex attribute lists).
///
/// Changes. Every change of the drawable data goes through
/// updateGeomInternals(): the update ID is bumped, the display list is
/// marked for recompiling, validation is flagged, buffer objects are
/// released (reBind) and the spatial index is dropped. Coordinate, index and
/// primitive-length changes also mark the node dirty, so that the next update
/// pass (updateNode) validates the geometry and recomputes its sphere. An
/// array accessor with its change flag true announces an edit in place; with
/// it false it costs nothing. Setters copy the given array.
///
/// Validation: a geometry flagged for it is checked in updateNode; one whose
/// arrays contradict its bindings keeps them but gets KY_PRIM_NONE and draws
/// nothing.
///
/// Record (object streams): see write(). Copies own their arrays, their
/// attribute lists (cloned by the lists' copy rule) and their combine list;
/// a copy starts with empty display-list and buffer records and without a
/// spatial index. No locks: one writer at a time; the weight info carries
/// the mutex the drawing takes.
class KYGRAPH_EXPORT kyGeometry : public kyBaseGeometry
{
    KY_DECLARE_TYPE()
public:
    /// One triangle of the ray-test index: its three corner indices into the
    /// coordinates and its primitive number.
    struct kySpatialIndex
    {
        unsigned int m_corner[3];
        unsigned int m_primitive;
    };

    /// The flag byte.
    enum : unsigned char {
        FLAG_USE_DISPLAY_LIST = 0x01,
        FLAG_RECOMPILE = 0x02,
        FLAG_PERFECT_WEIGHTED_NORMALS = 0x04,
        FLAG_SMOOTH_ALL_WEIGHTED_NORMALS = 0x08,
        FLAG_VALIDATE = 0x10,
    };

    /// No primitives (KY_PRIM_NONE), colour and normal bindings none, one
    /// texture unit bound none without coordinates, point size and line width
    /// 1, flags 0x02 (recompile), room for 4 display-list records.
    explicit kyGeometry(const kyString& name = kyString());
    kyGeometry(const kyGeometry& other);
    /// Releases buffer objects (reBind) and display lists first, then every
    /// owned part.
    ~kyGeometry() override;

    kyReference* clone() const override;
    /// True unless the copy mode has the bit of value 2.
    bool useDeepCopy() const override { return (getCopyMode() & 2u) == 0; }
    /// The node's lines; with flag 0x02 also "%sPrimType:%s" and
    /// "%sPrimCount:%ld" (coordinates / 3 for triangles, else the primitive
    /// length count).
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;

    /// Validation when flagged (a failure sets KY_PRIM_NONE), then the sphere
    /// around the box of the coordinates: centre the box's middle, radius the
    /// largest distance to a vertex. No coordinates: an empty sphere.
    void updateNode() override;
    /// Moves every coordinate by m (divided by w when w is not 1); normals
    /// turn by the inverse transpose of m's 3x3 part and are renormalised.
    /// Goes through updateGeomInternals and marks the node dirty.
    virtual void transform(kyMatrix4& m);
    /// kyGeometryOptimizer::optimize(this, level).
    virtual void optimize(kyGeoOptimizeLevel level);
    /// The reaction to every change of the drawable data (see the class notes).
    virtual void updateGeomInternals();

    kyPolygonWinding polygonWinding(const kyVec3& reference);
    void stitchGeometry(const kyVec3& reference, kyStitchSettings settings, float tolerance);

    // --- Arrays: read ---------------------------------------------------------------
    const kyArray<kyVec3>& getCoordinateArray() const { return m_coordinates; }
    const kyArray<kyVec4>& getColorArray() const { return m_colors; }
    const kyArray<kyVec3>& getNormalArray() const { return m_normals; }
    const kyArray<unsigned int>& getIndexArray() const { return m_indices; }
    const kyArray<unsigned int>& getPrimLengthArray() const { return m_primLengths; }
    const kyArray<unsigned char>& getEdgeArray() const { return m_edges; }
    const kyArray<kyWeight>& getWeightArray() const { return m_weights; }
    const kyArray<kyGeoAttribBinding>& getTexBindArray() const { return m_texBindings; }
    const kyArray<kyArray<kyVec2>>& getTexCoordinateArrays() const { return m_texCoordinates; }
    /// Unit checked ("kyArray [] index out of bounds").
    const kyArray<kyVec2>& getTexCoordinateArray(unsigned int unit) const;

    // --- Arrays: edit in place (change true announces the edit) ---------------------
    /// updateGeomInternals, then the node is marked dirty.
    kyArray<kyVec3>& getCoordinateArray(bool change);
    /// The node is marked dirty, then updateGeomInternals.
    kyArray<unsigned int>& getIndexArray(bool change);
    kyArray<unsigned int>& getPrimLengthArray(bool change);
    /// updateGeomInternals.
    kyArray<kyVec4>& getColorArray(bool change);
    kyArray<kyVec3>& getNormalArray(bool change);
    kyArray<unsigned char>& getEdgeArray(bool change);
    kyArray<kyGeoAttribBinding>& getTexBindArray(bool change);
    kyArray<kyArray<kyVec2>>& getTexCoordinateArrays(bool change);
    /// updateGeomInternals, then the unit is checked.
    kyArray<kyVec2>& getTexCoordinateArray(unsigned int unit, bool change);
    /// updateGeomInternals, then the weight info is made when there is none.
    kyArray<kyWeight>& getWeightArray(bool change);

    // --- Setters --------------------------------------------------------------------
    /// Copies; the node is marked dirty, then updateGeomInternals.
    void setCoordinateArray(const kyArray<kyVec3>& array);
    void setCoordinateArray(const kyDynamicArray<kyVec3>& array);
    void setIndexArray(const kyArray<unsigned int>& array);
    void setIndexArray(const kyDynamicArray<unsigned int>& array);
    void setPrimLengthArray(const kyArray<unsigned int>& array);
    void setPrimLengthArray(const kyDynamicArray<unsigned int>& array);
    /// Copies; updateGeomInternals.
    void setNormalArray(const kyArray<kyVec3>& array);
    void setNormalArray(const kyDynamicArray<kyVec3>& array);
    void setColorArray(const kyArray<kyVec4>& array);
    void setColorArray(const kyDynamicArray<kyVec4>& array);
    void setEdgeArray(const kyArray<unsigned char>& array);
    void setEdgeArray(const kyDynamicArray<unsigned char>& array);
    /// The unit checked first.
    void setTexCoordinateArray(const kyArray<kyVec2>& array, unsigned int unit);
    void setTexCoordinateArray(const kyDynamicArray<kyVec2>& array, unsigned int unit);
    /// All units: their number becomes the source's count; the texture
    /// bindings are not resized.
    void setTexCoordinateArrays(const kyArray<kyArray<kyVec2>>& arrays);
    void setTexCoordinateArrays(const kyDynamicArray<kyArray<kyVec2>>& arrays);
    void setTexBindArray(const kyArray<kyGeoAttribBinding>& array);
    void setWeightArray(const kyArray<kyWeight>& array);
    /// Copies; bumps the update ID and marks the display list for
    /// recompiling only (buffers and spatial index stay); an empty source
    /// drops the weight info, another makes it when missing.
    void setWeightArray(const kyDynamicArray<kyWeight>& array);

    /// The low 5 bits; updateGeomInternals.
    void setGeoPrimType(kyGeoPrimType type);
    /// The low 3 bits. KY_BIND_NONE empties the colour (normal) array; then
    /// updateGeomInternals.
    void setColorBind(kyGeoAttribBinding binding);
    void setNormalBind(kyGeoAttribBinding binding);
    /// The unit checked; KY_BIND_NONE empties that unit's coordinates.
    void setTexBind(kyGeoAttribBinding binding, unsigned int unit);
    /// Resizes the coordinate arrays and the bindings to n units, keeping
    /// the leading ones (new units are empty and bound none).
    void setTextureUnits(unsigned int n);
    void setLineWidth(float width);
    void setPointSize(float size);
    /// Flag bit 3 and flag bit 2; nothing else.
    void smoothAllWeightedNormals(bool on);
    void usePerfectWeightedNormals(bool on);

    // --- Getters --------------------------------------------------------------------
    /// Sign-extended from their fields: a stored type of 16 to 31 reads as
    /// -16 to -1, a binding of 4 to 7 as -4 to -1.
    kyGeoPrimType getGeoPrimType() const { return static_cast<kyGeoPrimType>(static_cast<int>(m_packed << 27) >> 27); }
    kyGeoAttribBinding getNormalBind() const
    {
        return static_cast<kyGeoAttribBinding>(static_cast<int>(m_packed << 24) >> 29);
    }
    kyGeoAttribBinding getColorBind() const
    {
        return static_cast<kyGeoAttribBinding>(static_cast<int>(m_packed << 21) >> 29);
    }
    /// Unit checked.
    kyGeoAttribBinding getTexBind(unsigned int unit) const;
    unsigned int getTextureUnits() const { return m_texCoordinates.getSize(); }
    float getLineWidth() const { return m_lineWidth; }
    float getPointSize() const { return m_pointSize; }
    bool isBind() const { return m_bufferInfo != nullptr; }
    bool useVertexWeights() const { return m_weights.getSize() != 0; }
    bool smoothAllWeightedNormals() const { return (m_flags & FLAG_SMOOTH_ALL_WEIGHTED_NORMALS) != 0; }
    bool usePerfectWeightedNormals() const { return (m_flags & FLAG_PERFECT_WEIGHTED_NORMALS) != 0; }
    bool useDisplayList() const { return (m_flags & FLAG_USE_DISPLAY_LIST) != 0; }
    /// The flag byte (see the enumerators).
    unsigned char getGeometryFlags() const { return m_flags; }

    // --- Drawing options --------------------------------------------------------------
    /// A change sets the recompile flag; off queues every record's lists
    /// for deletion.
    void useDisplayList(bool on);
    /// The next draw compiles anew.
    void reCreateDisplayList() { m_flags |= FLAG_RECOMPILE; }
    /// reBind(); on makes the buffer description when there is none and
    /// stores the type; off drops the description with its records.
    void setBind(bool on, kyVertexBufferType type);
    /// Releases the buffer objects of every context (their names go to the
    /// contexts' deletion queues); nothing without a description.
    void reBind();
    /// One display-list record per context ID (see kyContextRecords).
    const kyContextRecords<kyDisplayListInfo>& getDisplayListRecords() const { return m_displayLists; }
    kyContextRecords<kyDisplayListInfo>& getDisplayListRecords() { return m_displayLists; }
    kyVertexBufferInfo* getVertexBufferInfo() const { return m_bufferInfo; }
    /// The skinning data, made when there is none.
    kyWeightGeomInfo* getWeightInfo();
    /// The skinning data, or null.
    kyWeightGeomInfo* findWeightInfo() const { return m_weightInfo; }
    /// The skinning step: blends every vertex (and per-vertex normal) by its
    /// weights over the base slots the context holds for the enclosing
    /// kyTransformBase, keeps the results in the weight info, gives the node
    /// a sphere around them and marks its parents dirty. Does nothing
    /// outside a base set (the copies stay) and when the stamp sum, update
    /// ID and transform stamp add up to the key of the last run. A weight
    /// array of other than one kyWeight a vertex empties the copies (the
    /// stored arrays draw) with the warning "Geometry %s has %u weights for
    /// %u vertices, not skinned", once per change; indices past the set's
    /// size are skipped. Takes no lock: the caller holds the weight info's
    /// mutex (the render traversal does).
    void updateWeightInfo(kyContext* context);
    /// Forgets the cached draw check, so the next draw checks the arrays
    /// again (for writers that change array sizes without announcing it).
    void recheckBeforeDraw() { m_drawCheck.store(0, std::memory_order_relaxed); }
    /// The geometries collected for merging, made when there is none.
    kyRefList<kyGeometry>* getCombineList();
    kyRefList<kyGeometry>* findCombineList() const { return m_combineList; }
    /// The ray-test index, or null (only complete indices are published;
    /// see calculateIntersections).
    kySpatialData<kySpatialIndex>* getSpatialIndex() const;

    // --- Drawing ------------------------------------------------------------------------
    /// Render traversals draw the geometry in the current context: within
    /// the texture passes of its units, skinned data locked, buffer objects
    /// built (within the context's per-frame limit), the overall colour and
    /// normal, line width and point size applied, then a display list or the
    /// draw routine of the primitive type, then statistics and debug
    /// normals. Intersector traversals test the geometry
    /// (calculateIntersections); others do nothing. Before any array reaches
    /// the graphics library the arrays are checked against the primitives
    /// (once per change, see isDrawable); a geometry that fails draws
    /// nothing. A type of 15 to 31 draws nothing and sends "Wrong prim type
    /// (%d) in kyGeometry (0x%lx)" (level 0x5000) each time.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The context's limit of buffer-object builds per frame; null ignored.
    static void setMaxVBOInitsPerFrame(kyContext* context, unsigned int count);
    /// The context's limit of display-list compilations per frame; null ignored.
    static void setMaxDisplayListsInitsPerFrame(kyContext* context, unsigned int count);
    /// Whether the arrays fit what the draw paths read: indices and
    /// primitive lengths within the vertices, per-vertex arrays (and
    /// per-vertex attribute lists) at least one value a vertex, per-primitive
    /// ones one a primitive, overall ones one value, edge flags none or one a
    /// vertex. Computed once per change (update ID); a failure is reported
    /// once with the warning "Geometry %s has arrays that do not fit its
    /// primitives, not drawn".
    bool isDrawable();

    // --- Vertex attribute lists --------------------------------------------------------
    /// The holder's operations; none of them calls updateGeomInternals.
    void addVertexAttributeList(kyVertexAttributeList* list) { m_attributeLists.insert(list); }
    void removeVertexAttributeList(kyVertexAttributeList* list) { m_attributeLists.remove(list); }
    void removeAllVertexAttributeLists() { m_attributeLists.removeAll(); }
    kyRefPointer<kyVertexAttributeList> getVertexAttributeList(unsigned int index) const
    {
        return m_attributeLists.getVertexAttributeList(index);
    }
    kyArray<kyRefPointer<kyVertexAttributeList>> getVertexAttributeLists() const
    {
        return m_attributeLists.getVertexAttributeLists();
    }
    bool hasActiveVertexAttributeList() const { return m_attributeLists.isActive(); }
    kyVertexAttributeManager& getVertexAttributeManager() { return m_attributeLists; }
    const kyVertexAttributeManager& getVertexAttributeManager() const { return m_attributeLists; }

    // --- Validation and indexing ---------------------------------------------------------
    /// Whether arrays, bindings and primitive type agree with each other and
    /// with what the active engine draws; with report, the first failure is
    /// sent as a warning (0x4800). Changes nothing.
    unsigned char checkValidGeometry(unsigned char report);
    /// The part of checkValidGeometry that does not ask the engine: primitive
    /// lengths and indices against the coordinates, arrays against their
    /// bindings. What the optimizer checks before it rewrites a geometry.
    unsigned char checkValidArrays(unsigned char report);
    /// Makes a non-indexed geometry indexed: vertices equal in every
    /// per-vertex attribute share one entry (first occurrence order and
    /// values); does nothing with an index array. A geometry whose per-vertex
    /// arrays or weights are shorter than its coordinates is refused with
    /// the warning "Geometry %s has per vertex arrays shorter than its
    /// coordinates, not converted to indexed".
    void convertToIndexed();
    /// Expands every per-vertex array through the index array and drops it;
    /// does nothing without one. A geometry with an index at or past its
    /// coordinate count, or per-vertex arrays or weights shorter than its
    /// coordinates, is refused with the warning "Geometry %s has indices or
    /// per vertex arrays outside its coordinates, not converted to
    /// non-indexed".
    void convertToNonIndexed();

    // --- Derived vertex data --------------------------------------------------------------
    // Skinned shape: while the geometry holds skinning data (findWeightInfo()),
    // generateNormals, averageNormals and generateTangents read the positions
    // from its skinned coordinates (and count those), and generateNormals and
    // averageNormals write its skinned normals instead of the normal array.
    // Otherwise generateNormals and averageNormals announce their change
    // (updateGeomInternals), as generateWeights always does.

    /// Per-vertex normals from the primitives: the normal array is sized to
    /// the coordinates and bound per vertex, then filled for triangles, strips
    /// and fans (indexed: each vertex gets the normalised sum of the unit face
    /// normals around it, every triangle counting alike whatever its area;
    /// strips alternate their winding; non-indexed triangles and strips are
    /// shaded flat, fans get their rim and centre normals). Other primitive
    /// types keep the resized array as it is. A face normal is (b - a) x
    /// (c - a) divided by its length, or zero for a degenerate triangle.
    /// Triangles with an index outside the positions are skipped; a
    /// primitive length running past the array ends the walk.
    void generateNormals();
    /// Makes the normals of vertices at one position (within the vector
    /// tolerance of the first of them, among those whose bit patterns sum
    /// alike) and of one group equal to their normalised sum; a chain of
    /// positions each near the next is not merged as a whole. Group 0 is
    /// never averaged; without groups every vertex is in group 1. Nothing
    /// happens unless the normals are bound per vertex, for 3 vertices or
    /// fewer, or for indexed geometry unless evenIfIndexed. The vertices are
    /// sorted by that sum into a flat array; runs of one sum whose positions
    /// have equal bits, or lie beyond the tolerance of each other, are
    /// averaged there, the others through a dictionary from the pool of
    /// kyRefNormalDict with records from the block pool of kyRefNormalInfo
    /// (both shared by all threads). A group array shorter than the
    /// vertices raises the array's bounds error.
    void averageNormals(kyVertexGroupInfo* groups, unsigned char evenIfIndexed);
    /// Adds a kyVec3 vertex attribute list of per-vertex tangents (bound per
    /// vertex, not normalised, at listIndex; 10 feeds "ky_Tangent") and
    /// answers 1; for non-indexed triangles each corner gets the unit
    /// direction of increasing s of its triangle's texture coordinates on
    /// unit, every other geometry zero tangents. Answers 0 and adds nothing,
    /// with a debug message, when the unit is not bound per vertex ("Generate
    /// Tangents must have valid texture coordinates"), when its coordinate
    /// count differs from the positions ("Generate Tangents must have texture
    /// coordinates that matches the coordinates") or is 2 or less ("Generate
    /// Tangents must have at least 3 texture coordinates"). A unit at or past
    /// the texture units raises "kyArray [] index out of bounds".
    unsigned char generateTangents(unsigned int unit, unsigned int listIndex);
    /// Fills slot weightIndex - 1 of every vertex's weight with (weightIndex,
    /// factor x profile), the profile by method along axis (0 x, 1 y, 2 and
    /// above z) between the coordinates' minimum and maximum; other slots
    /// stay, so calls with several indexes build several weights. The weight
    /// array is sized to the coordinates (a shorter one starts again empty)
    /// and the skinning data is made when missing. Nothing happens when all
    /// coordinates are equal along the axis; weightIndex 0 then raises
    /// "kyArray [] index out of bounds" before anything changes.
    void generateWeights(const float& exponent, unsigned int axis, kyWeightMethod method, unsigned int weightIndex,
                         float factor);

    // --- Combining ------------------------------------------------------------------------
    /// Collects other into this geometry's combine list for combineFinalGeometry
    /// and answers 1 (the list holds a reference), or answers 0 when the two
    /// cannot be drawn as one: attribute lists, weights or edge flags on
    /// either, different point sizes or line widths, primitive types, normal
    /// or colour bindings, overall normals or colours, texture units or their
    /// bindings, or one indexed and the other not. With convert, overall or
    /// per-primitive normals and colours of small or triangle geometry are
    /// first handed to the optimizer (level 68); an overall normal or colour
    /// of a geometry of at most 20 primitives becomes per primitive. Even an
    /// answer of 0 may leave such changes behind.
    unsigned char combineGeometry(kyGeometry* other, unsigned char convert);
    /// Appends the arrays of every collected geometry to this one's in list
    /// order (indices shifted past the coordinates before them; arrays bound
    /// overall are not appended, this geometry's first entry stands for all),
    /// drops the list, optimizes with level 132 when asked, marks the node
    /// dirty and announces the change (updateGeomInternals). Weights, edge
    /// flags, skinning data and attribute lists are this geometry's own.
    /// Without a list it only optimizes with level 4 when asked.
    void combineFinalGeometry(unsigned char optimize);
    /// Joins the strips of a triangle, flat triangle or quad strip geometry of
    /// several strips into one, repeating the end of each strip and the start
    /// of the next (once more where the next would start at an odd place, so
    /// that every strip keeps its winding): in the index array of an indexed
    /// geometry, else in every per-vertex array. Nothing happens with
    /// attribute lists, anything bound per primitive, a single strip, an
    /// empty strip, or strips running past an array they would join.
    void combineInternalGeometry();

    // --- Record ------------------------------------------------------------------------
    /// The node part, then (little-endian): point size, line width, the
    /// type and the two bindings as signed bytes, the display-list byte, the
    /// texture-binding count and bindings (a byte each), the primitive
    /// lengths, coordinates, colours, normals and indices as arrays (var-uint
    /// count, elements), the weights (count, kyWeight records), the unit
    /// count and each unit's coordinate array, the edge flags (count, bytes),
    /// the attribute-list holder, and from adapter version 5 on the perfect
    /// and smooth weighted-normal bytes and a constant 1. More than 255
    /// texture units or bindings cannot be stored: the adapter gets the
    /// error "Geometry %s has more than 255 texture units or bindings" and
    /// nothing of the geometry part is written.
    void write(kySerializeAdapter* adapter) override;
    /// Reads the record into this geometry. With adapter flag bit 31 only
    /// the node part is read; with bit 19 the display list is used whatever
    /// the stored byte says. Each count is checked against the bytes left
    /// before anything is allocated; a field or count the data cannot hold
    /// ends the record there (the fields after it keep their values). Calls
    /// no updateGeomInternals and marks nothing dirty.
    void read(kySerializeAdapter* adapter) override;
    /// The bytes write produces.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

protected:
    /// Tests the geometry's primitives against the action's local ray and
    /// hands every hit to the intersector, with the parts the query's bits
    /// ask for; stops when the intersector's terminate answers true. Points
    /// are hit within 0.1 of the ray; triangles, quads, strips, fans and
    /// quad strips are split into triangles; lines and polygons are never
    /// hit. An index value or a strip running past its array ends the walk.
    ///
    /// A query for the nearest hit only (without the first-hit bit) adds
    /// only this geometry's nearest hit when it goes through the index:
    /// the one that adding them all would have made the nearest.
    ///
    /// The triangle index: with KY_INTERSECT_BUILD_INDEX and no index yet,
    /// the query enters every triangle it tests into a new index and
    /// publishes it once complete; an index a query cut short (first hit)
    /// is dropped. A published index serves every later query until the
    /// drawable data changes. Queries run under shared holds of the node
    /// lock, so the building is guarded by a lock of this geometry: one
    /// query builds, others test by brute force meanwhile.
    virtual void calculateIntersections(kyIntersectorAction* action, kyContext* context);
    /// Tests one triangle (degenerate corner indices skipped), entering it
    /// into the index being built when build is set, and adds a result on a
    /// hit.
    void checkIntersection(kyIntersectorAction* action, kyContext* context, const kySpatialIndex& record,
                           kyIntersectorResult& result, unsigned char build);

    /// The low 5 bits become the primitive type; nothing else happens.
    void setPackedPrimType(int type) { m_packed = (m_packed & ~0x1Fu) | (static_cast<unsigned int>(type) & 0x1Fu); }
    /// The low 3 bits become the binding at shift (5 normals, 8 colours);
    /// nothing else happens.
    void setPackedBinding(unsigned int shift, int binding)
    {
        m_packed = (m_packed & ~(0x7u << shift)) | ((static_cast<unsigned int>(binding) & 0x7u) << shift);
    }
    static constexpr unsigned int NORMAL_SHIFT = 5;
    static constexpr unsigned int COLOR_SHIFT = 8;
    /// Sets the whole flag byte (the drawing clears the recompile flag).
    void setGeometryFlags(unsigned char flags) { m_flags = flags; }

    /// Makes sure the buffer objects of the context's state owner exist,
    /// building them within the per-frame limit; a missing engine capability
    /// drops the buffer description.
    void preTraverseBuffers(kyContext* context, unsigned char skinned);
    /// Adds the primitives (times multiplier) to the context's statistics
    /// when the current state asks for it (debug bit 4), and with debug set
    /// draws each normal as a line in a random colour (debug bit 1).
    void preTraverseStatistics(kyContext* context, unsigned char skinned, unsigned int multiplier,
                               unsigned char debugDraw);
    /// The overall colour (alpha scaled by the state transparency when the
    /// context is transparent), the overall normal when normal is true, and
    /// the line width and point size where they differ from the context's.
    void applyOverallSettings(kyContext* context, bool normal);
    /// False (with one warning for the geometry) when its arrays were
    /// released to buffer objects that this context does not hold.
    bool canDrawInContext(kyContext* context);
    /// The draw routine of the primitive type (instanced twins with
    /// instanced); false for an invalid type, after the message.
    bool drawPrimitiveType(kyContext* context, bool instanced);

    // The draw routines, one per primitive kind and its instanced twin.
    void drawPoints(kyContext* context);
    void drawPointsInstanced(kyContext* context);
    void drawLines(kyContext* context);
    void drawLinesInstanced(kyContext* context);
    void drawLineStrips(kyContext* context);
    void drawLineStripsInstanced(kyContext* context);
    void drawLineLoops(kyContext* context);
    void drawLineLoopsInstanced(kyContext* context);
    void drawTris(kyContext* context);
    void drawTrisInstanced(kyContext* context);
    void drawQuads(kyContext* context);
    void drawQuadsInstanced(kyContext* context);
    void drawTriStrips(kyContext* context);
    void drawTriStripsInstanced(kyContext* context);
    void drawTriFans(kyContext* context);
    void drawTriFansInstanced(kyContext* context);
    void drawPolys(kyContext* context);
    void drawPolysInstanced(kyContext* context);
    void drawQuadStrips(kyContext* context);
    void drawQuadStripsInstanced(kyContext* context);

private:
    /// The nearest-only walk of the published index along the local line
    /// from o along d (see calculateIntersections).
    void nearestThroughIndex(const kySpatialData<kySpatialIndex>& index, kyIntersectorAction* action,
                             kyContext* context, kyIntersectorResult& result, const double o[3], const double d[3]);
    struct DrawKind;
    /// The frame every draw routine follows (flat shading, instanced
    /// settings, path choice, set-up, drawing, end).
    void drawRoutine(kyContext* context, const DrawKind& kind, bool instanced);
    void setUpBufferPath(kyContext* context, const kyVertexBufferBindInfo& record);
    void setUpClientPath(kyContext* context, const kyVec3* coordinates, const kyVec3* normals);
    void drawFromArrays(const DrawKind& kind, bool bufferPath, bool clientPoints, unsigned int n, unsigned int m);
    void drawImmediate(const DrawKind& kind, const kyVec3* coordinates, const kyVec3* normals);
    /// True while the arrays were released by KY_VBO_STATIC_RELEASE after an
    /// upload (only contexts holding the buffers can draw).
    bool arraysReleased() const;
    /// The skinned copies when they cover every vertex, else the stored arrays.
    const kyVec3* drawCoordinates() const;
    const kyVec3* drawNormals() const;
    void deleteSpatialIndex();
    /// The geometry part of read(); false where the record ended early.
    bool readGeometryPart(kySerializeAdapter* adapter);
    bool arraysFitForIndexing() const;
    bool arraysFitForExpanding() const;

    float m_pointSize;
    float m_lineWidth;
    /// Bits 0-4 primitive type, 5-7 normal binding, 8-10 colour binding.
    unsigned int m_packed;
    unsigned char m_flags;
    kyContextRecords<kyDisplayListInfo> m_displayLists;
    kyArray<kyGeoAttribBinding> m_texBindings;
    kyArray<unsigned int> m_primLengths;
    kyArray<kyVec3> m_coordinates;
    kyArray<kyVec4> m_colors;
    kyArray<kyVec3> m_normals;
    kyArray<unsigned int> m_indices;
    kyArray<kyWeight> m_weights;
    kyArray<kyArray<kyVec2>> m_texCoordinates;
    kyArray<unsigned char> m_edges;
    kyWeightGeomInfo* m_weightInfo;
    kyRefList<kyGeometry>* m_combineList;
    kyVertexAttributeManager m_attributeLists;
    kyVertexBufferInfo* m_bufferInfo;
    kySpatialData<kySpatialIndex>* m_spatialIndex;
    // drawing checks: the update ID last checked (high 32 bits) and the
    // verdict (0 unknown, 1 drawable, 2 not), one atomic word since render
    // threads of several contexts check alike; whether the released-arrays
    // warning was sent
    std::atomic<unsigned long long> m_drawCheck;
    std::atomic<unsigned char> m_releasedWarned;
};

#endif
