/*
 * Shows another child at each repeated traversal within a frame. isTraversable keeps a frame time
 * and a count per context ID: the question about child 0 updates them, and later children only
 * compare their index with the count. Children must therefore be asked in order, starting at index
 * 0.
 */
#include "kySplit.h"

#include "kyBodyGuard.h"
#include "kyContext.h"

KY_DEFINE_TYPE(kySplit, kyGroup);

kySplit::kySplit(const kyString& name) : kyGroup(name), m_records(10) {}

kySplit::kySplit(const kySplit& other) : kyGroup(other), m_records(10)
{
    // Traversals of other may be changing its records on another thread; this object's own lock is
    // not needed, as nothing else can reach it yet.
    const kyBodyGuard guard(other.m_lock);
    m_records = other.m_records;
}

kyReference* kySplit::clone() const
{
    return new kySplit(*this);
}

void kySplit::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyGroup::debugOutput(base, indent, flags);
}

unsigned int kySplit::getTraversalCount(unsigned int contextID) const
{
    const kyBodyGuard guard(m_lock);
    return contextID < m_records.getSize() ? m_records[contextID].m_count : 0;
}

bool kySplit::isTraversable(kyTraverseAction* /*action*/, kyNode* /*child*/, unsigned int index, kyContext* context)
{
    const kyBodyGuard guard(m_lock);
    Record& record = m_records.get(context->getContextID());
    if (index == 0) {
        // The time comes from the state owner where there is one, while the record stays under
        // this context's own ID.
        const kyContext* owner = context->getStateOwner() ? context->getStateOwner() : context;
        const double t = owner->getFrameTime();
        // Traversals at times 1.0, 1.0 and 2.0 leave the counts 0, 1 and 0.
        if (t != record.m_frameTime) {
            record.m_frameTime = t;
            record.m_count = 0;
        } else {
            ++record.m_count;
        }
    }
    return index == record.m_count;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kySplitFactoryRegistered = (kyObject::registerFactoryObject(new kySplit), true);
} // namespace
