#ifndef KYTRANSFERTRANSFORM_H
#define KYTRANSFERTRANSFORM_H

#include "kyContextTransforms.h"

/// Records the transform source holds under index under target's next free
/// transform index (matrix, accumulated scale and path value) and returns
/// that index: lights and clip planes handed to another context keep their
/// place in the scene there.
inline unsigned int kyTransferTransform(kyContextTransforms& source, kyContextTransforms& target, unsigned int index)
{
    const unsigned int next = target.m_nextIndex++;
    target.m_matrices[next] = source.m_matrices[index];
    target.m_scales[next] = source.m_scales[index];
    target.m_pathValues[next] = source.m_pathValues[index];
    return next;
}

#endif
