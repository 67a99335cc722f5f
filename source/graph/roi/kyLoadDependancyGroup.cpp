/*
 * Ties the loads a group depends on to the level-of-detail mask its children see. Load states
 * arrive through onDynamicLoadState, which passes them with the pending count to the manager; a
 * transform traversal then puts the manager's mask into the context on the way in, renews it
 * before each child and takes it off on the way out. Push and pop test the same conditions, which
 * keeps the context's mask stack balanced.
 */
#include "kyLoadDependancyGroup.h"

#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyDynamicLoader.h"
#include "kyMessage.h"
#include "kyTraverseAction.h"
#include "implementation/kyGraphStream.h"
#include "implementation/kyRoiShared.h"

KY_DEFINE_TYPE(kyLoadDependancyGroup, kyGroup);

kyLoadDependancyGroup::kyLoadDependancyGroup(const kyString& name) : kyGroup(name) {}

kyLoadDependancyGroup::kyLoadDependancyGroup(const kyLoadDependancyGroup& other)
    : kyGroup(other), kyDynamicLoaderInfoInterface(), m_pending(other.m_pending.load())
{
    kyRoiShared::copyByMode(m_manager, other.m_manager.get());
    kyRoiShared::subscribeLike(this, other);
}

kyLoadDependancyGroup::~kyLoadDependancyGroup()
{
    // The subscriptions go first, while the members that a load state would use still exist.
    dropSubscriptions();
}

kyReference* kyLoadDependancyGroup::clone() const
{
    return new kyLoadDependancyGroup(*this);
}

bool kyLoadDependancyGroup::releaseRefs()
{
    dropSubscriptions();
    return kyGroup::releaseRefs();
}

void kyLoadDependancyGroup::setDependacyManager(kyRoiDependancyInterface* manager)
{
    kyRoiShared::setManager(m_manager, manager);
}

void kyLoadDependancyGroup::onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode*)
{
    kyRoiShared::forwardLoadState(state, loader, m_pending, m_manager.get());
}

void kyLoadDependancyGroup::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    // The base class enters first and leaves last, so the mask is pushed and popped inside the
    // group's own traversal state.
    kyGroup::preTraverseAction(action, context);
    if (action && context && action->isTransformTraverser())
        kyRoiShared::pushMask(context, m_manager.get());
}

void kyLoadDependancyGroup::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (action && context && action->isTransformTraverser())
        kyRoiShared::popMask(context);
    kyGroup::postTraverseAction(action, context);
}

bool kyLoadDependancyGroup::isTraversable(kyTraverseAction* action, kyNode*, unsigned int, kyContext* context)
{
    // The mask may have changed since the push, for example when a load state arrived while an
    // earlier child was visited. No child is refused here.
    if (m_manager.valid() && context && action && action->isTransformTraverser())
        context->setForceLodMask(m_manager->getDependancyMask());
    return true;
}

void kyLoadDependancyGroup::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyGroup::debugOutput(base, indent, flags);
    if ((flags & 2) && m_manager.valid())
        kyMessage::message(KY_MESSAGE_DEBUG, "%sDependancy Mask:%d", base + indent,
                           static_cast<int>(m_manager->getDependancyMask()));
}

void kyLoadDependancyGroup::write(kySerializeAdapter* adapter)
{
    kyGroup::write(adapter);
    // Manager, subscriptions and pending count have to keep this order, since read takes them back
    // in the same sequence.
    kyRoiShared::writeDependency(adapter, m_manager.get(), *this);
    kyGraphStream::put(adapter, m_pending.load());
}

void kyLoadDependancyGroup::read(kySerializeAdapter* adapter)
{
    kyGroup::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    kyBodyGuard guard(m_mutex);
    kyRoiShared::readDependency(adapter, m_manager, *this);
    unsigned int pending = 0;
    // If the stream ends early, the count keeps its present value.
    if (kyGraphStream::take(adapter, pending))
        m_pending = pending;
    unLockSubscriptions();
}

unsigned int kyLoadDependancyGroup::getDataSize(kySerializeAdapter* adapter) const
{
    auto* self = const_cast<kyLoadDependancyGroup*>(this);
    // The last 4 bytes are the pending count.
    return kyGroup::getDataSize(adapter) + kyGraphStream::frameSize(m_manager.get(), adapter) +
           self->kyDynamicLoaderInfoInterface::getDataSize(adapter) + 4u;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyLoadDependancyGroupFactoryRegistered = (kyObject::registerFactoryObject(new kyLoadDependancyGroup), true);
} // namespace
