/*
 * Gates a whole group of children on the force mask of the traversing context and stores the three
 * values that steer the decision. The test looks at nothing about the child, so one answer covers
 * them all. Writing, reading and the size calculation share one field layout and must change
 * together.
 */
#include "kyForceTraverse.h"

#include "kyContext.h"
#include "kySerializeAdapter.h"
#include "implementation/kyGraphStream.h"

KY_DEFINE_TYPE(kyForceTraverse, kyGroup);

kyForceTraverse::kyForceTraverse(const kyString& name) : kyGroup(name) {}

kyForceTraverse::kyForceTraverse(const kyForceTraverse& other)
    : kyGroup(other),
      m_defaultEnable(other.m_defaultEnable),
      m_forceEnableMask(other.m_forceEnableMask),
      m_forceDisableMask(other.m_forceDisableMask)
{
}

kyReference* kyForceTraverse::clone() const
{
    return new kyForceTraverse(*this);
}

bool kyForceTraverse::isTraversable(kyTraverseAction*, kyNode*, unsigned int, kyContext* context)
{
    const unsigned int mask = context ? context->getForceLodMask() : 0u;
    if (mask == 0)
        return m_defaultEnable != 0;
    // Tested before the enable mask so that a shared bit refuses: with disable 6 and enable 3, a
    // context mask of 2 is refused and 1 admitted, while 8 falls through to the default.
    if (m_forceDisableMask & mask)
        return false;
    if (m_forceEnableMask & mask)
        return true;
    return m_defaultEnable != 0;
}

void kyForceTraverse::write(kySerializeAdapter* adapter)
{
    kyGroup::write(adapter);
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_defaultEnable ? 1 : 0));
    kyGraphStream::put(adapter, m_forceEnableMask);
    kyGraphStream::put(adapter, m_forceDisableMask);
}

void kyForceTraverse::read(kySerializeAdapter* adapter)
{
    kyGroup::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    // Stops at the first field the data cannot hold.
    if (kyGraphStream::take(adapter, m_defaultEnable) && kyGraphStream::take(adapter, m_forceEnableMask))
        kyGraphStream::take(adapter, m_forceDisableMask);
}

unsigned int kyForceTraverse::getDataSize(kySerializeAdapter* adapter) const
{
    // One byte for the default enable plus 4 for each mask.
    return kyGroup::getDataSize(adapter) + 9u;
}

namespace {
const bool s_kyForceTraverseFactoryRegistered = (kyObject::registerFactoryObject(new kyForceTraverse), true);
} // namespace
