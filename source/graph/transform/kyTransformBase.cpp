/*
 * Opens a numbered block of transform bases for the subtree of a group and closes it again after
 * the children. On the way down the enclosing block's count and start go onto stacks in the
 * context's transform state, and a new block is taken at the next unused start. On the way up the
 * count and start come back, but the next unused start does not, so the records of a finished
 * block stay intact for later readers. resetIndex has to run before a traversal numbers its
 * blocks.
 */
#include "kyTransformBase.h"

#include "kyContext.h"
#include "kyTraverseAction.h"
#include "implementation/kyGraphStream.h"

KY_DEFINE_TYPE(kyTransformBase, kyGroup);

kyTransformBase::kyTransformBase(const kyString& name) : kyGroup(name) {}

kyReference* kyTransformBase::clone() const
{
    return new kyTransformBase(*this);
}

void kyTransformBase::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser())
        return;
    kyContextTransforms& t = context->getTransforms();
    t.m_numberOfBasesStack.push(t.m_numberOfBases);
    t.m_numberOfBases = m_numberOfBases;
    t.m_baseStartStack.push(static_cast<unsigned int>(context->getTransformBaseIndex()));
    // With the next start at 1 after a reset, blocks of 3 and 2 bases start at 1 and 4 and leave 6
    // as the next start, whether they are nested or siblings.
    const unsigned int start = t.m_nextBaseStart;
    context->setTransformBaseIndex(static_cast<int>(start));
    kyTransformBaseRecord& first = t.m_baseRecords[start];
    first.m_updateIDTotal = 0;
    first.m_numberOfBases = m_numberOfBases;
    t.m_nextBaseStart += m_numberOfBases;
}

void kyTransformBase::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action->isTransformTraverser())
        return;
    kyContextTransforms& t = context->getTransforms();
    context->setTransformBaseIndex(static_cast<int>(t.m_baseStartStack.pop()));
    t.m_numberOfBases = t.m_numberOfBasesStack.pop();
}

void kyTransformBase::resetIndex(kyContext* context)
{
    kyContextTransforms& t = context->getTransforms();
    t.m_nextBaseStart = 1;
    t.m_numberOfBases = 0;
    context->setTransformBaseIndex(0);
    // As unsigned, -1 becomes the largest value, which no ordinary start equals, so the first
    // activateIndex after a reset gets past its early return.
    context->setActiveTransformBaseIndex(-1);
}

void kyTransformBase::activateIndex(kyContext* context, unsigned int start)
{
    if (start == static_cast<unsigned int>(context->getActiveTransformBaseIndex()))
        return;
    context->setActiveTransformBaseIndex(static_cast<int>(start));
    context->setTransformBaseIndex(static_cast<int>(start));
}

void kyTransformBase::write(kySerializeAdapter* adapter)
{
    kyGroup::write(adapter);
    kyGraphStream::put(adapter, m_numberOfBases);
}

void kyTransformBase::read(kySerializeAdapter* adapter)
{
    kyGroup::read(adapter);
    // In this case the count keeps the value it had before the call.
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    kyGraphStream::take(adapter, m_numberOfBases);
}

unsigned int kyTransformBase::getDataSize(kySerializeAdapter* adapter) const
{
    // The 4 bytes are the count that write appends, so both must change together.
    return kyGroup::getDataSize(adapter) + 4u;
}

namespace {
/// The object-stream factory, registered when the library is loaded.
const bool s_kyTransformBaseFactoryRegistered = (kyObject::registerFactoryObject(new kyTransformBase), true);
} // namespace
