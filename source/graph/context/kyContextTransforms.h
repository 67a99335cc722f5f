#ifndef KYCONTEXTTRANSFORMS_H
#define KYCONTEXTTRANSFORMS_H

#include "kyDynamicArray.h"
#include "kyMatrix.h"
#include "kyQueue.h"

/// One numbered transform base of a kyTransformBase block: which transform
/// filled it during the traversal and the path values weighted geometry
/// compares to see that a transform above it changed.
struct kyTransformBaseRecord
{
    /// The transform index of the transform that filled this base.
    unsigned int m_transformIndex = 0;
    /// First record of a block only: the block's size.
    unsigned int m_numberOfBases = 0;
    /// First record of a block only: sum of the path values that filled it.
    unsigned int m_updateIDTotal = 0;
    /// The transform path value seen when the base was last filled.
    unsigned int m_updateID = 0;
    /// Kept by the weighted geometry that consumes the record.
    unsigned int m_seenUpdateID = 0;
    /// Set when the update ID changed; the consumer clears it.
    unsigned char m_changed = 1;
    // --- Kept by the skinning step (kyGeometry::updateWeightInfo) ---
    /// Carries a point from the base's frame into the geometry's frame.
    kyMatrix4 m_baseMatrix;
    /// The transpose of the inverse of the base matrix (for normals).
    kyMatrix4 m_normalMatrix;
};

/// The transform stack of a render context: the model-view matrix of the
/// current position, the stacks the transforms save it on, and the matrix,
/// accumulated scale and path value recorded per transform index for the
/// whole traversal (deferred drawing re-establishes any of them). The
/// transform index, the loaded index, the accumulated scale, the base starts
/// and the compiled flag are the context's own fields. Owned and used by the
/// thread that renders with the context; nothing here locks.
struct kyContextTransforms
{
    /// Arrays by index and stacks take room for this many entries at a time.
    static constexpr unsigned int CHUNK = 2000;

    kyContextTransforms()
    {
        m_matrices.setCapacity(CHUNK);
        m_scales.setCapacity(CHUNK);
        m_pathValues.setCapacity(CHUNK);
        m_baseRecords.setCapacity(CHUNK);
    }

    /// Empties the arrays and stacks and gives their memory back.
    void clean()
    {
        m_matrices.setSize(0);
        m_matrices.setCapacity(0);
        m_scales.setSize(0);
        m_scales.setCapacity(0);
        m_pathValues.setSize(0);
        m_pathValues.setCapacity(0);
        m_baseRecords.setSize(0);
        m_baseRecords.setCapacity(0);
        m_matrixStack = kyQueue<kyMatrix4>(KY_QUEUE_STACK, CHUNK);
        m_indexStack = kyQueue<unsigned int>(KY_QUEUE_STACK, CHUNK);
        m_scaleStack = kyQueue<float>(KY_QUEUE_STACK, CHUNK);
        m_pathValueStack = kyQueue<unsigned int>(KY_QUEUE_STACK, CHUNK);
        m_baseStartStack = kyQueue<unsigned int>(KY_QUEUE_STACK, CHUNK);
        m_numberOfBasesStack = kyQueue<unsigned int>(KY_QUEUE_STACK, CHUNK);
        m_originIDStack = kyQueue<unsigned int>(KY_QUEUE_STACK, CHUNK);
    }

    // model-view matrices
    kyDynamicArray<kyMatrix4> m_matrices{CHUNK};
    kyQueue<kyMatrix4> m_matrixStack{KY_QUEUE_STACK, CHUNK};
    kyQueue<unsigned int> m_indexStack{KY_QUEUE_STACK, CHUNK};
    unsigned int m_nextIndex = 1;
    kyMatrix4 m_modelView;
    kyMatrix4 m_inverseModelView;
    unsigned int m_inverseIndex = 0xFFFFFFFFu;
    // accumulated scales
    kyQueue<float> m_scaleStack{KY_QUEUE_STACK, CHUNK};
    kyDynamicArray<float> m_scales{CHUNK};
    float m_sceneScale = 1.0f;
    unsigned int m_baseTransformIndex = 0;
    // transform path values
    kyDynamicArray<unsigned int> m_pathValues{CHUNK};
    kyQueue<unsigned int> m_pathValueStack{KY_QUEUE_STACK, CHUNK};
    unsigned int m_pathValue = 0;
    // transform bases
    unsigned int m_nextBaseStart = 1;
    kyQueue<unsigned int> m_baseStartStack{KY_QUEUE_STACK, CHUNK};
    unsigned int m_numberOfBases = 0;
    kyQueue<unsigned int> m_numberOfBasesStack{KY_QUEUE_STACK, CHUNK};
    kyDynamicArray<kyTransformBaseRecord> m_baseRecords{CHUNK};
    // origins
    unsigned int m_originID = 0;
    kyQueue<unsigned int> m_originIDStack{KY_QUEUE_STACK, CHUNK};
    /// The location of "gl_ModelViewMatrixInverse" in the program current in
    /// the context, -1 while no program is current or it has none (kept by the
    /// program work).
    int m_modelViewInverseLocation = -1;
};

#endif
