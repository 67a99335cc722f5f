#ifndef KYREFNORMALINFO_H
#define KYREFNORMALINFO_H

#include "kyBlockPoolAlloc.h"
#include "kyGraphExport.h"
#include "kyReference.h"
#include "kyVec.h"

/// Where kyRefNormalInfo objects live: one block pool of the library named
/// "kyRefNormalInfo", 100,000 blocks of the object's size, made and enabled
/// on first use. Requests beyond the pool go to the memory manager. The pool
/// is never torn down, so that dictionaries released at process exit still
/// give their blocks back to it.
class KYGRAPH_EXPORT kyMemBaseAlloc_kyRefNormalInfo : public kyBlockPoolAlloc<kyMemBaseAlloc_kyRefNormalInfo>
{
public:
    /// The pool.
    static kyMemOptimizer& getAllocator();
};

/// One vertex entered in a normal dictionary by kyGeometry::averageNormals:
/// its vertex group (1 when the geometry has no group information), its
/// position (the dictionary key), its index in the normal array and whether
/// it has been handled (set from the start for group 0, which is never
/// averaged).
class KYGRAPH_EXPORT kyRefNormalInfo : public kyReference, public kyMemBaseAlloc_kyRefNormalInfo
{
public:
    using kyMemBaseAlloc_kyRefNormalInfo::operator new;
    using kyMemBaseAlloc_kyRefNormalInfo::operator delete;

    kyRefNormalInfo(int group, const kyVec3& position, unsigned int vertexIndex)
        : m_group(group), m_position(position), m_vertexIndex(vertexIndex), m_done(group == 0 ? 1 : 0)
    {
    }
    ~kyRefNormalInfo() override;

    int m_group;
    kyVec3 m_position;
    unsigned int m_vertexIndex;
    unsigned char m_done;
};

#endif
