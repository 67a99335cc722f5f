#ifndef KYSPLIT_H
#define KYSPLIT_H

#include "kyDynamicArray.h"
#include "kyGroup.h"
#include "kyMutex.h"

/// Spreads its children over repeated traversals of one frame: per render
/// context, the first traversal with a frame time sees child 0, the n-th
/// traversal with the same frame time child n - 1, traversals beyond the
/// number of children none. Every kind of traversal counts. Each context
/// keeps its own record (made on first use); records never move once made
/// and their array grows under the split's lock, so contexts on different
/// threads count separately and safely.
class KYGRAPH_EXPORT kySplit : public kyGroup
{
    KY_DECLARE_TYPE()
public:
    struct Record
    {
        double m_frameTime = 0.0;
        unsigned int m_count = 0;
    };

    explicit kySplit(const kyString& name = kyString());
    /// The group and the records.
    kySplit(const kySplit& other);

    kyReference* clone() const override;
    /// The group's output, nothing more.
    void debugOutput(kyString base, kyString indent, kyDebugFlags flags) override;
    bool isTraversable(kyTraverseAction* action, kyNode* child, unsigned int index, kyContext* context) override;
    bool isChildOrderDependant() const override { return true; }

    /// The traversal count of a context ID (0 without a record).
    unsigned int getTraversalCount(unsigned int contextID) const;

private:
    kySplit& operator=(const kySplit&) = delete;

    /// Records by context ID, growth chunk 10.
    kyDynamicArray<Record> m_records;
    kyMutex m_lock;
};

#endif
