#ifndef KYOBJFACECORNER_H
#define KYOBJFACECORNER_H

/// One corner of an OBJ face: 1-based element indices after negative
/// (counted-back) indices have been resolved. 0 in texCoordIndex or
/// normalIndex means the corner has none.
struct kyObjFaceCorner
{
    int vertexIndex = 0;
    int texCoordIndex = 0;
    int normalIndex = 0;
};

#endif
