#ifndef KYPARAMETRICGEOMETRY_H
#define KYPARAMETRICGEOMETRY_H

#include "kyArray.h"
#include "kyBaseGeometry.h"
#include "kyGraphExport.h"
#include "kyLODItem.h"
#include "kyRefPointer.h"
#include "kyVec.h"

class kyContext;
class kyIntersector;
class kyIntersectorAction;
class kyIntersectorResult;
class kyLODContainer;
class kyLODContainerItem;

/// A surface given by a function of two parameters (u, v), sampled on a
/// regular grid into per-vertex arrays: coordinates, and optionally normals,
/// colours and texture coordinates per texture unit. A subclass supplies the
/// surface by overriding the evaluators (getCoordinate, getNormal, getColor,
/// getTexCoordinate) and calls createPatch once its parameters are set.
///
/// Grid: vertex (i, j), 0 <= i <= count u, 0 <= j <= count v, has index
/// i x (count v + 1) + j; its parameters are start + i x step (u) and
/// start + j x step (v), the last column and row taking the stop values
/// exactly. createPatch samples with v running fastest: for every u all v
/// from the start upwards, the first sample at (start u, start v).
///
/// The counts come from the parameter setters (calculateMaxIndex) or from
/// setStepIndex. A render traversal draws the samples as one quad strip per
/// grid row or, with dynamic level of detail on (createDynamicLOD), as the
/// triangles a shared bisection tree selects for the eye (kyLODContainer);
/// an intersector traversal tests its ray against the same triangles. Only
/// the node part is stored in object streams.
class KYGRAPH_EXPORT kyParametricGeometry : public kyBaseGeometry
{
    KY_DECLARE_TYPE()
public:
    /// The attribute flags.
    enum : unsigned char {
        USE_COLOR = 0x01,
        USE_NORMAL = 0x02,
    };

    /// Start (0, 0), stop (1, 1), step (0, 0), counts 0, one texture unit
    /// switched off, colours on, normals off, point size and line width 1.
    explicit kyParametricGeometry(const kyString& name = kyString());
    /// Every setting and a deep copy of every array.
    kyParametricGeometry(const kyParametricGeometry& other);
    ~kyParametricGeometry() override;

    /// True unless the copy mode has the bit of value 2.
    bool useDeepCopy() const override { return (getCopyMode() & 2u) == 0; }
    /// Render traversals draw (nothing when the texture pass is past the
    /// units or a step is 0); intersector traversals test the ray.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The sphere around the box of the coordinates (centre the box's
    /// middle, radius the distance to its maximum corner; no coordinates:
    /// the box at the origin).
    void updateNode() override;

    // --- The surface ------------------------------------------------------------------
    /// (u, h, -v), h a sum of bumps and waves (a test landscape).
    virtual kyVec3 getCoordinate(double u, double v);
    /// (0, 1, 0).
    virtual kyVec3 getNormal(double u, double v);
    /// (y / 10, y / 10, 0.7, 1), y the height getCoordinate gives.
    virtual kyVec4 getColor(double u, double v);
    /// The position of (u, v) in the parameter rectangle, for every unit.
    virtual kyVec2 getTexCoordinate(double u, double v, unsigned int unit);

    // --- Parameters -------------------------------------------------------------------
    /// Each stores the pair, then calculateMaxIndex (which may throw).
    void setStartParams(double u, double v);
    void setStopParams(double u, double v);
    void setStepParams(double u, double v);
    void getStartParams(double& u, double& v) const { u = m_startU, v = m_startV; }
    void getStopParams(double& u, double& v) const { u = m_stopU, v = m_stopV; }
    void getStepParams(double& u, double& v) const { u = m_stepU, v = m_stepV; }
    /// Both counts nonzero: stores them and makes the steps divide the
    /// ranges into that many intervals; either zero: nothing changes.
    /// Counts whose index list (6 per vertex) would pass 32 bits raise
    /// "Too large index in kyParametricGeometry (>65534)".
    void setStepIndex(unsigned short countU, unsigned short countV);
    void getStepIndex(unsigned short& countU, unsigned short& countV) const
    {
        countU = m_countU;
        countV = m_countV;
    }

    void setPointSize(float size) { m_pointSize = size; }
    float getPointSize() const { return m_pointSize; }
    void setLineWidth(float width) { m_lineWidth = width; }
    float getLineWidth() const { return m_lineWidth; }

    /// Attribute flag bit 0 (1) becomes on & 1.
    void useColor(unsigned char on);
    void useNormal(unsigned char on);
    bool usesColor() const { return (m_attributes & USE_COLOR) != 0; }
    bool usesNormal() const { return (m_attributes & USE_NORMAL) != 0; }
    /// The switch of one texture unit; a unit at or past the units raises
    /// "kyArray [] index out of bounds" and stores nothing.
    void useTexture(unsigned char on, unsigned int unit);
    /// n unit switches and n coordinate arrays: growing starts n empty
    /// arrays and switches the new units off, shrinking keeps the first n.
    void setTextureUnits(unsigned int n);
    unsigned int getTextureUnits() const { return m_textureUnits.getSize(); }
    bool usesTexture(unsigned int unit) const { return m_textureUnits.get(unit) != 0; }

    // --- The samples ------------------------------------------------------------------
    /// Samples the surface on the grid into the arrays (the arrays of
    /// switched-off attributes are freed) and marks the node dirty. A
    /// switched-on unit without a coordinate array raises "kyArray [] index
    /// out of bounds".
    void createPatch();
    const kyArray<kyVec3>& getCoordinateArray() const { return m_coordinates; }
    kyArray<kyVec3>& getCoordinateArray() { return m_coordinates; }
    const kyArray<kyVec3>& getNormalArray() const { return m_normals; }
    const kyArray<kyVec4>& getColorArray() const { return m_colors; }
    /// Unit checked ("kyArray get() index out of bounds").
    const kyArray<kyVec2>& getTexCoordinateArray(unsigned int unit) const { return m_texCoordinates.get(unit); }
    /// Room for the indices of the drawing (6 per vertex after createPatch).
    const kyArray<unsigned int>& getIndexArray() const { return m_indices; }
    /// The indices the last level-of-detail output wrote (or the last row
    /// drawn as a quad strip).
    unsigned int getIndexCount() const { return m_indexCount; }

    // --- Dynamic level of detail ------------------------------------------------------
    /// Fetches or builds the bisection tree of the current step counts and
    /// computes this patch's error records from its samples (createPatch
    /// first). Counts that are not powers of two: a warning, and the patch
    /// keeps drawing quad strips.
    void createDynamicLOD();
    /// Drops the tree and the records: quad strips again.
    void deleteDynamicLOD();
    bool hasDynamicLOD() const;
    kyLODContainer* getLODContainer() const;
    /// The split scale becomes f x 50000; the next traversal selects again.
    void setLODFactor(float f);
    /// The split scale (50000 x the factor set).
    float getLODFactor() const { return m_lodFactor; }
    /// The relative eye movements (of the squared eye distance) that make a
    /// traversal select again and write the index list again.
    void setViewParams(float markThreshold, float outputThreshold);
    void getViewParams(float& markThreshold, float& outputThreshold) const
    {
        markThreshold = m_markThreshold;
        outputThreshold = m_outputThreshold;
    }
    /// Makes the border records of this patch and other agree (the larger
    /// weighted error wins), so both split their common border alike; true
    /// when a record changed.
    bool unifyDynamicLOD(kyParametricGeometry* other);
    /// The records of the tree's nodes (indexed by node id).
    const kyArray<kyLODItem>& getLODItems() const { return m_items; }
    /// The current and the previous marking pass (1..32000, 0 before any).
    unsigned short getMarkCounter() const { return m_markCounter; }
    unsigned short getPreviousMarkCounter() const { return m_previousMarkCounter; }
    /// Moves the current marking pass (tests of the counter's wrap).
    void setMarkCounter(unsigned short counter) { m_markCounter = counter; }
    /// Updates the selection and, when due, the index list for an eye given
    /// in the patch's own coordinates (what a traversal does before drawing).
    void updateSelection(const kyVec3& eye);

protected:
    /// The step counts from the ranges and steps: 0 for a zero step, else
    /// the quotient rounded up. A quotient whose whole part is 65535 or more
    /// (or -1 or less) raises "Too large index in kyParametricGeometry
    /// (>65534)" and keeps the counts; so do counts whose index list (6 per
    /// vertex) would pass 32 bits.
    void calculateMaxIndex();

    /// Appends one vertex index (never past the list's end).
    void outputIndex(unsigned int index);
    /// The node's triangle: first hypotenuse end, second end, apex.
    void outputIndex(kyLODContainerItem* item);
    /// The crack-filling triangle: second end, midpoint, first end.
    void outputIndexSplit(kyLODContainerItem* item);

    /// The ray of the action against the drawn triangles.
    virtual void calculateIntersections(kyIntersectorAction* action, kyContext* context);
    /// The ray against the node's triangle (respectively its crack-filling
    /// triangle): at most one result, with the matrix (0x400) and unit 0's
    /// texture coordinate (0x800) when asked.
    void isectorIndex(kyLODContainerItem* item, kyIntersectorAction* action, kyContext* context);
    void isectorIndexSplit(kyLODContainerItem* item, kyIntersectorAction* action, kyContext* context);

private:
    friend class kyLODContainer;
    friend class kyLODContainerItem;
    friend struct kyLODItem;
    /// The index count that the counts' grid needs (6 per vertex) fits in
    /// 32 bits.
    static bool gridFits(unsigned int countU, unsigned int countV);
    /// Draws the rows as quad strips, or the index list as triangles.
    void drawStrips(kyContext* context);
    void drawList(kyContext* context);
    void setUpArrays(kyContext* context);
    /// Sends the attributes of one vertex (the path without client arrays).
    void sendVertex(unsigned int index) const;
    /// Writes the selected triangles into the index list.
    void outputSelection();
    /// Tests one triangle of vertices i0, i1, i2; true on a hit.
    bool testTriangle(unsigned int i0, unsigned int i1, unsigned int i2, kyIntersectorAction* action,
                      kyContext* context, kyIntersectorResult& result, bool extras);
    /// The intersector of a query the node takes part in (masks shared),
    /// with result naming the node when asked; null: none.
    kyIntersector* beginQuery(kyIntersectorAction* action, kyContext* context, kyIntersectorResult& result);
    /// One triangle with the matrix and texture-coordinate parts.
    void isectorOne(unsigned int i0, unsigned int i1, unsigned int i2, kyIntersectorAction* action,
                    kyContext* context);
    /// The boxes of the ray test's cell blocks, made again when the
    /// coordinates were written since.
    void updateCellBoxes();
    /// The eye in the node's coordinates (the inverted transform's translation).
    static kyVec3 localEye(kyContext* context);

    kyParametricGeometry& operator=(const kyParametricGeometry&) = delete;
    /// The parameter of grid step i of count from start by step, stop at the end.
    static double gridParameter(unsigned int i, unsigned int count, double start, double step, double stop);

    double m_startU, m_startV;
    double m_stopU, m_stopV;
    double m_stepU, m_stepV;
    unsigned short m_countU, m_countV;
    kyVec3 m_markEye;
    kyVec3 m_outputEye;
    kyArray<unsigned char> m_textureUnits;
    unsigned char m_attributes;
    float m_pointSize;
    float m_lineWidth;
    kyArray<kyVec3> m_coordinates;
    kyArray<kyVec3> m_normals;
    kyArray<kyVec4> m_colors;
    kyArray<kyArray<kyVec2>> m_texCoordinates;
    float m_lodFactor;
    float m_markThreshold;
    float m_outputThreshold;
    kyArray<unsigned int> m_indices;
    unsigned int m_indexCount;
    kyArray<kyLODItem> m_items;
    kyRefPointer<kyLODContainer> m_container;
    /// Per grid row, per block of 16 cells: the box of its vertices.
    kyArray<float> m_cellBoxes;
    unsigned short m_markCounter;
    unsigned short m_previousMarkCounter;
};

/// Unifies a rectangular arrangement of patches, (x, y) at y x width + x,
/// neighbour with neighbour, until a pass changes nothing.
KYGRAPH_EXPORT void kyUnifyDynamicLOD(kyArray2D<kyParametricGeometry*>& patches);

#endif
