#ifndef KYFACEBOARD_H
#define KYFACEBOARD_H

#include "kyWindBoard.h"
#include "kyFaceboardObjectData.h"

/// The single-board member of the board family: each object is one textured
/// board standing on its position, as wide as its size and as high as its
/// size times its own aspect. Size and aspect share the first float of the
/// object's record (see kyFaceboardObjectData); the object set's records
/// (getObjectDataArray) hold that packed float in place of the size.
///
/// Beyond far the set is thinned: with c = 1 - (D - far²) / farFade² it
/// fades to alpha x c, the expanded paths draw only the first (unsigned)(N c)
/// boards, each enlarged (1 / c above 0.8, else 1.25), and nothing is drawn
/// once c is negative. The order of the objects decides which boards stay:
/// randomize() shuffles it. Distances are absolute local units.
class KYGRAPH_EXPORT kyFaceboard : public kyWindBoard
{
    KY_DECLARE_TYPE()
public:
    explicit kyFaceboard(const kyString& name = kyString());
    kyFaceboard(const kyFaceboard& other);
    kyFaceboard& operator=(const kyFaceboard&) = delete;
    ~kyFaceboard() override;
    kyReference* clone() const override;

    /// The size part: (float)(int)v / 100 / 1000 (the aspect leaves a residue below 0.001).
    float getObjectSize(unsigned int i) override;
    /// Stores the size with three decimals, keeping the aspect and the size range.
    void setObjectSize(unsigned int i, const float& size) override;
    /// The aspect part: (x - (float)(int)x) x 100 with x = v / 100.
    float getObjectAspect(unsigned int i);
    /// Stores an aspect in [0, 100) beside the size; the size range stays.
    void setObjectAspect(unsigned int i, const float& aspect);
    /// Shuffles the objects (position, record and colour of each kept
    /// together) with kyRandom, and resets the drawing copies.
    void randomize();
    void updateSizeRange() override;

    /// What the last drawn frame computed: the thinning factor, the boards
    /// kept and their enlargement.
    float getFrameThinning() const { return m_frameThinning; }
    unsigned int getFrameKept() const { return m_frameKept; }
    float getFrameScale() const { return m_frameScale; }

    /// As the crossboard's, with "KY_FACEBOARD_VP", "_GP", "_FP"; with vertex
    /// programs only the state's other programs stay.
    void setState(kyState* state) override;
    /// Four vertices a board, for every board (the frame draws the kept ones).
    void buildExpandedGeometry() override;

protected:
    /// A board's box: position +- (s, a s, s).
    void objectBox(unsigned int i, kyVec3_<float>& lo, kyVec3_<float>& hi) const override;
    bool culledAsWhole(kyContext* context) override;
    void prepareDraw(kyContext* context) override;
    void setProgramParameters(kyContext* context) override;
    unsigned int countedPrimitives(unsigned int n, bool points) const override;
    unsigned int expandedVerticesPerObject() const override { return 4; }
    /// The frame's thinning factor, whatever the distance within the bands.
    float immediateFade(float d) const override;
    kyVec4_<float> drawColour(kyContext* context) const override;
    unsigned int quadVerticesToDraw(unsigned int v) const override;
    kyCrossboardObjectData newRecord() const override;

private:
    float m_frameThinning;
    unsigned int m_frameKept;
    float m_frameScale;
};

#endif
