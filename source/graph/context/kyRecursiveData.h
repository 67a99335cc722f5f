#ifndef KYRECURSIVEDATA_H
#define KYRECURSIVEDATA_H

#include "kyGraphExport.h"
#include "kyQueue.h"

/// The per-group record of a recursive group: its current depth and the
/// depths saved on entering it again. The state owner context keeps one per
/// group unique ID for traversals (kyContext::getRecursionRecord); the tree
/// walks outside traversals keep one per thread as a visit counter.
class KYGRAPH_EXPORT kyRecursiveData
{
public:
    kyRecursiveData() = default;
    kyRecursiveData(const kyRecursiveData&) = default;
    kyRecursiveData& operator=(const kyRecursiveData&) = default;
    virtual ~kyRecursiveData() = default;

    float m_depth = 0.0f;
    kyQueue<float> m_depthStack{KY_QUEUE_STACK, 100};
};

#endif
