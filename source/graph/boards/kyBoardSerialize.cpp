/*
 * Makes, copies and deletes the heap objects a board may own through a pointer that stays null
 * until needed: a copy of null is null, and deletion releases the buffers before freeing the
 * description.
 */
#include "kyBoardSerialize.h"

#include "kyVertexBufferInfo.h"

kyVertexBufferInfo* kyCopyOwnedVertexBufferInfo(const kyVertexBufferInfo* source)
{
    return source ? new kyVertexBufferInfo(*source) : nullptr;
}

kyVertexBufferInfo* kyGetVertexBufferInfo(kyVertexBufferInfo*& info)
{
    if (!info)
        info = new kyVertexBufferInfo;
    return info;
}

void kyDeleteOwnedVertexBufferInfo(kyVertexBufferInfo*& info)
{
    if (!info)
        return;
    info->releaseBuffers();
    delete info;
    info = nullptr;
}

kyVec3_<float>* kyCopyOwnedVec3(const kyVec3_<float>* source)
{
    return source ? new kyVec3_<float>(*source) : nullptr;
}
