#ifndef KYTRANSFORM_H
#define KYTRANSFORM_H

#include "kyGraphExport.h"
#include "kyGroup.h"
#include "kyMatrix.h"
#include "kyTransformBase.h"
#include "kyVec.h"

#include <memory>

class kyContext;

/// The group that places its children in space. It holds one local matrix,
/// either set directly or composed from optional heading/pitch/roll, scale
/// and translation components applied about an optional origin point and in
/// optional base axes:
///
///     matrix = O x B x T x R x S x B^-1 x O^-
///
/// (column vectors, absent factors left out). A transform traversal
/// multiplies the matrix onto the context's model-view matrix for the
/// subtree (the transform stack of kyContextTransforms). The max scale is the
/// largest factor by which the matrix lengthens a distance. A base ID k >= 1
/// makes the transform fill base k of the enclosing kyTransformBase.
///
/// Every change the traversal must notice increments the node's update ID;
/// the context sums these along the path.
class KYGRAPH_EXPORT kyTransform : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    /// Flag bits.
    enum : unsigned char { TRANSFORM_ACCUMULATE = 0x01, TRANSFORM_ACTIVE = 0x02 };
    /// Debug flag value that adds the component and matrix lines.
    static constexpr unsigned int DEBUG_TRANSFORM_DETAILS = 2;

    /// Starts with its data dirty (kyNode's constructor sets it) and its
    /// update ID one past the address-based start.
    explicit kyTransform(const kyString& name = kyString()) : kyGroup(name) { updateID(); }
    kyTransform(const kyTransform& other);
    /// The group part, matrix, max scale, own copies of the components, the
    /// base ID and the flags.
    kyTransform& operator=(const kyTransform& other);
    ~kyTransform() override;

    kyReference* clone() const override;
    /// The group's lines, then with flag value 2 the present components and
    /// a matrix other than the identity.
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    void postTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The children's spheres through the matrix, scaled by the max scale.
    void updateNode() override;
    /// The group's box with all eight corners mapped through the matrix.
    bool getVisibilityExtent(kyVec3& min, kyVec3& max) const override;

    /// The group part, the matrix, below version 13 the legacy block, max
    /// scale, base ID, the components each behind a presence byte, and the
    /// accumulate and active bytes (little-endian).
    void write(kySerializeAdapter* adapter) override;
    /// Reads what write wrote, each field only while its bytes remain; the
    /// matrix is taken as read.
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    // --- Components ---------------------------------------------------------
    // Each getter fills the stored value, or the neutral one when absent, and
    // tells whether the component is present. A setter keeps a component only
    // while it differs from its neutral value.

    void setHPR(const kyVec3& hpr);
    /// No equality test: always recomposes (the update ID always moves).
    void setHPR(float h, float p, float r);
    bool getHPR(kyVec3& hpr) const;
    bool getHPR(float& h, float& p, float& r) const;
    bool hasHPR() const { return m_hpr != nullptr; }

    void setScale(const kyVec3& scale);
    void setScale(float x, float y, float z);
    void setScale(float s) { setScale(s, s, s); }
    bool getScale(kyVec3& scale) const;
    bool getScale(float& x, float& y, float& z) const;
    bool hasScale() const { return m_scale != nullptr; }

    void setTranslation(const kyVec3& translation);
    void setTranslation(float x, float y, float z);
    bool getTranslation(kyVec3& translation) const;
    bool getTranslation(float& x, float& y, float& z) const;
    bool hasTranslation() const { return m_translation != nullptr; }

    /// Recomposes only when recalculate is true.
    void setOrigin(const kyVec3& origin, bool recalculate = true);
    void setOrigin(float x, float y, float z, bool recalculate = true);
    bool getOrigin(kyVec3& origin) const;
    bool getOrigin(float& x, float& y, float& z) const;
    bool hasOrigin() const { return m_origin != nullptr; }

    /// Axes within 2.3841858e-6 of the unit axes free the component.
    void setBaseAxis(const kyVec3& x, const kyVec3& y, const kyVec3& z, bool recalculate = true);
    bool getBaseAxis(kyVec3& x, kyVec3& y, kyVec3& z) const;
    bool hasBaseAxis() const { return m_baseAxis != nullptr; }

    /// HPR of the rotation of angle degrees about axis.
    void setRotation(const kyVec3& axis, float angle);
    /// HPR that points the local +Z axis along direction, with up fixing the
    /// roll and roll added to it.
    void setDirection(const kyVec3& direction, float roll, const kyVec3& up);

    /// Sets the matrix directly; scale, HPR and translation are dropped.
    void setTransform(const kyMatrix4& matrix);
    kyMatrix4& getTransform() { return m_matrix; }
    const kyMatrix4& getTransform() const { return m_matrix; }
    /// matrix = m x matrix, through setTransform.
    void accumulate(const kyMatrix4& m);

    // Relative operations: the change D goes in front of the matrix about the
    // origin and in the base axes: O x B x D x B^-1 x O^- x matrix.
    void rotate(const kyVec3& axis, float angle);
    void rotateHPR(float h, float p, float r);
    void scale(float x, float y, float z);
    void scale(float s) { scale(s, s, s); }
    void translate(float x, float y, float z);

    /// matrix: identity, max scale 1, inactive, update ID moves. Always drops
    /// HPR, translation and scale; pivot also drops origin and base axes.
    void reset(bool matrix, bool pivot);
    /// Fits the subtree into the unit sphere at the local origin.
    void unitScale();

    /// Lasts until the next composition or setTransform.
    void setMaxScale(const float& scale);
    float getMaxScale() const { return m_maxScale; }
    void setBaseID(unsigned int id) { m_baseID = id; }
    unsigned int getBaseID() const { return m_baseID; }
    /// Clear: the matrix replaces the model-view matrix (and the node is
    /// never culled through its parents' spheres).
    void useAccumulatedTransform(bool on);
    bool useAccumulatedTransform() const { return (m_transformFlags & TRANSFORM_ACCUMULATE) != 0; }
    bool isActive() const { return (m_transformFlags & TRANSFORM_ACTIVE) != 0 || m_baseID != 0; }

    /// The product of the matrices of the transforms up the first-parent chain.
    static kyMatrix4 getAccumTransform(kyNode* node);
    /// The node itself when it is a transform, else the nearest one up the
    /// first-parent chain; null when there is none.
    static kyTransform* getClosestTransform(kyNode* node);

    // --- Context operations -------------------------------------------------

    /// Re-establishes the recorded position index: matrix and accumulated
    /// scale, the graphics library's matrix when the index is not loaded.
    static void activateIndex(kyContext* context, unsigned int index);
    static void resetIndex(kyContext* context);
    static void resetPostIndex(kyContext* context);
    /// Accumulated scale = |scale|.
    static void setCurrentMaxScale(kyContext* context, float scale);
    /// The inverse of the model-view matrix, computed once per index.
    static kyMatrix4& getCurrentInvertedTransform(kyContext* context);
    /// The push of a transform's entry (model-view matrix, accumulated
    /// scale, path value and index saved; the next index taken and returned)
    /// and, once the model-view matrix and scale are set, their record under
    /// index with updateID added to the path value. popTransformStack undoes
    /// both. Recursive groups apply their recursion transform with them.
    static unsigned int pushTransformStack(kyContext* context);
    static void recordTransformStack(kyContext* context, unsigned int index, unsigned int updateID);
    static void popTransformStack(kyContext* context);

protected:
    void calculateTransform(bool notify);
    void calculateMaxScale();
    /// Sets the active bit (used by keyframed transforms).
    void setActiveFlag() { m_transformFlags |= TRANSFORM_ACTIVE; }
    /// Stores the max scale alone (keyframed transforms compute their own).
    void setMaxScaleValue(float scale) { m_maxScale = scale; }
    /// Stores hpr as the HPR component (frees it when zero) and recomposes
    /// the matrix without touching the update ID or the dirty flag: a
    /// per-traversal variation (seed transforms).
    void storeTraversalHPR(float h, float p, float r);

private:
    /// O x B x d x B^-1 x O^- x matrix through setTransform.
    void applyRelative(const kyMatrix4& d);
    /// Stores hpr, or frees the component when it is zero, and recomposes.
    void storeHPR(float h, float p, float r);
    /// The shared rule of the vector setters.
    void setComponent(std::unique_ptr<kyVec3>& component, const kyVec3& value, const kyVec3& neutral);
    /// Step 7 of the push: the base record of the current block.
    void fillTransformBase(kyContext* context, unsigned int index);

    struct BaseAxes
    {
        kyVec3 x, y, z;
    };

    // What a transform traversal reads comes first, next to each other.
    kyMatrix4 m_matrix;
    float m_maxScale = 1.0f;
    unsigned int m_baseID = 0;
    unsigned char m_transformFlags = TRANSFORM_ACCUMULATE;
    /// Set once a base ID above its block's size was reported.
    bool m_baseIDReported = false;
    std::unique_ptr<kyVec3> m_hpr;
    std::unique_ptr<kyVec3> m_scale;
    std::unique_ptr<kyVec3> m_translation;
    std::unique_ptr<kyVec3> m_origin;
    std::unique_ptr<BaseAxes> m_baseAxis;
};

#endif
