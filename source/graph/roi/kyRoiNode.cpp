/*
 * Implements a transform that passes its loader's states on to a dependency manager and publishes
 * the manager's mask during traversal. Load states arrive in onDynamicLoadState, which hands them
 * on together with the pending count. preTraverseAction pushes the mask and postTraverseAction
 * pops it, so the two have to run as a pair. write, read and getDataSize must agree on the fields,
 * their order and the version that adds the last one.
 */
#include "kyRoiNode.h"

#include "kyContext.h"
#include "kyDynamicLoader.h"
#include "kyMessage.h"
#include "kyTime.h"
#include "kyTraverseAction.h"
#include "implementation/kyGraphStream.h"
#include "implementation/kyRoiShared.h"

#include <limits>

KY_DEFINE_TYPE(kyRoiNode, kyTransform);

namespace {
/// The first version with the cull-disable distance.
constexpr unsigned int kyRoiNodeVersionCullDisable = 3;
} // namespace

kyRoiNode::kyRoiNode(const kyString& name) : kyRoiNode(name, kyTime::systemSeconds()) {}

kyRoiNode::kyRoiNode(const kyRoiNode& other)
    : kyTransform(other), kyDynamicLoaderInfoInterface(), m_origoAtRoiNodePosition(other.m_origoAtRoiNodePosition),
      m_roiTranslation(other.m_roiTranslation), m_loadDistance(other.m_loadDistance),
      m_purgeDistance(other.m_purgeDistance), m_position(other.m_position), m_cullRadius(other.m_cullRadius),
      m_cullDisableDistance(other.m_cullDisableDistance), m_loadDistance2(other.m_loadDistance2),
      m_purgeDistance2(other.m_purgeDistance2), m_pending(other.m_pending.load()), m_purgeTimer(other.m_purgeTimer)
{
    kyRoiShared::copyByMode(m_loader, other.m_loader.get());
    kyRoiShared::copyByMode(m_manager, other.m_manager.get());
    // The interface base was default constructed, so the copy has no subscriptions until here. It
    // comes last because a subscribed node can be told load states by another thread, and these
    // use the pending count and the manager set above.
    kyRoiShared::subscribeLike(this, other);
}

kyRoiNode::~kyRoiNode()
{
    // Before the members go: a loader thread may tell a subscribed node its
    // loader's state until the node has left the loader.
    if (!getSubscribedLoaders().isEmpty())
        dropSubscriptions();
}

kyReference* kyRoiNode::clone() const
{
    return new kyRoiNode(*this);
}

kyDynamicLoader* kyRoiNode::getDynamicLoader() const
{
    if (m_loader.valid())
        return m_loader.get();
    // The stream record has no field for m_loader, so a fresh region filled by read gets its
    // loader from here.
    kyNode* first = getNode(0);
    if (first && first->isOfType(kyDynamicLoader::getClassType()))
        return static_cast<kyDynamicLoader*>(first);
    return nullptr;
}

void kyRoiNode::setDependacyManager(kyRoiDependancyInterface* manager)
{
    kyRoiShared::setManager(m_manager, manager);
}

void kyRoiNode::onDynamicLoadState(kyDynamicLoadingState state, kyDynamicLoader* loader, kyNode*)
{
    // Both the traversal and loader threads can arrive here, which is why the pending count is
    // atomic.
    kyRoiShared::forwardLoadState(state, loader, m_pending, m_manager.get());
}

void kyRoiNode::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    // postTraverseAction makes the same test. Both must skip the same traversals, or the pushes
    // and pops of the mask no longer match.
    if (!action || !context || !action->isTransformTraverser())
        return;
    // Pushed before isActive is asked, because postTraverseAction pops the mask for an inactive
    // transform too.
    kyRoiShared::pushMask(context, m_manager.get());
    if (isActive())
        kyTransform::preTraverseAction(action, context);
}

void kyRoiNode::postTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !context || !action->isTransformTraverser())
        return;
    // Undoes the steps in reverse, the transform first and the mask last. isActive is asked a
    // second time here, so the active state has to stay the same between the two calls of one
    // traversal.
    if (isActive())
        kyTransform::postTraverseAction(action, context);
    kyRoiShared::popMask(context);
}

void kyRoiNode::debugOutput(kyString base, kyString indent, kyDebugFlags flags)
{
    kyTransform::debugOutput(base, indent, flags);
    if (!(flags & 2))
        return;
    const kyString lead = base + indent;
    kyMessage::message(KY_MESSAGE_DEBUG, "%sOrigoAtRoiNodePosition:%s", lead, kyYesNo(m_origoAtRoiNodePosition, 0));
    kyMessage::message(KY_MESSAGE_DEBUG, "%sRoiTranslation:%s", lead, kyYesNo(m_roiTranslation, 0));
    kyMessage::message(KY_MESSAGE_DEBUG, "%sLoadDistance:%10.4f", lead, m_loadDistance);
    kyMessage::message(KY_MESSAGE_DEBUG, "%sPurgeDistance:%10.4f", lead, m_purgeDistance);
    kyMessage::message(KY_MESSAGE_DEBUG, "%sPosition:(%10.4f,%10.4f,%10.4f)", lead, m_position.x, m_position.y,
                       m_position.z);
    kyMessage::message(KY_MESSAGE_DEBUG, "%sCullRadius:%10.4f", lead, static_cast<double>(m_cullRadius));
    // The mask is printed as a signed number: with all 32 bits set it shows as -1.
    if (m_manager.valid())
        kyMessage::message(KY_MESSAGE_DEBUG, "%sDependancy Mask:%d", lead,
                           static_cast<int>(m_manager->getDependancyMask()));
}

void kyRoiNode::write(kySerializeAdapter* adapter)
{
    kyTransform::write(adapter);
    kyGraphStream::put(adapter, m_origoAtRoiNodePosition);
    kyGraphStream::put(adapter, m_position.x);
    kyGraphStream::put(adapter, m_position.y);
    kyGraphStream::put(adapter, m_position.z);
    kyGraphStream::put(adapter, m_loadDistance);
    kyGraphStream::put(adapter, m_purgeDistance);
    kyGraphStream::put(adapter, m_cullRadius);
    kyGraphStream::put(adapter, m_roiTranslation);
    // The manager and the subscriptions vary in length, so read must take them in full before it
    // can reach the field behind them.
    kyRoiShared::writeDependency(adapter, m_manager.get(), *this);
    if (adapter->getAdapterVersion() >= kyRoiNodeVersionCullDisable)
        kyGraphStream::put(adapter, m_cullDisableDistance);
}

void kyRoiNode::read(kySerializeAdapter* adapter)
{
    kyTransform::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    kyGraphStream::take(adapter, m_origoAtRoiNodePosition);
    // The components are taken in turn, and the first one missing ends the chain: with bytes for x
    // alone, y and z keep their earlier values.
    if (kyGraphStream::take(adapter, m_position.x) && kyGraphStream::take(adapter, m_position.y))
        kyGraphStream::take(adapter, m_position.z);
    // The distances go through a local and the setters to keep the squares in step: 100 read from
    // the stream gives a square of 10000. When the bytes are missing, the distance and its square
    // both stay as they were.
    double distance = 0.0;
    if (kyGraphStream::take(adapter, distance))
        setLoadDistance(distance);
    if (kyGraphStream::take(adapter, distance))
        setPurgeDistance(distance);
    kyGraphStream::take(adapter, m_cullRadius);
    kyGraphStream::take(adapter, m_roiTranslation);
    kyRoiShared::readDependency(adapter, m_manager, *this);
    if (adapter->getAdapterVersion() >= kyRoiNodeVersionCullDisable)
        kyGraphStream::take(adapter, m_cullDisableDistance);
    // A return added between the dependency read and this line would leave the subscriptions
    // locked.
    unLockSubscriptions();
    // A read region starts unloaded; its first child serves as the loader.
    // The request takes the node lock, so it waits until the subscription
    // locks (taken after the node lock everywhere else) are given back.
    kyNode* first = getNode(0);
    if (first && first->isOfType(kyDynamicLoader::getClassType()))
        static_cast<kyDynamicLoader*>(first)->setLoadState(0);
}

unsigned int kyRoiNode::getDataSize(kySerializeAdapter* adapter) const
{
    auto* self = const_cast<kyRoiNode*>(this);
    // Without an adapter the size is that of a record before version 3.
    const bool cullDisable = adapter && adapter->getAdapterVersion() >= kyRoiNodeVersionCullDisable;
    // The fixed part is 1 byte for the origo flag, 24 for the position, 16 for the two distances,
    // 4 for the cull radius and 1 for the translation flag, 46 in all. The cull-disable distance
    // adds 4 and makes it 50. A field added to write has to be counted here as well.
    return kyTransform::getDataSize(adapter) + kyGraphStream::frameSize(m_manager.get(), adapter) +
           self->kyDynamicLoaderInfoInterface::getDataSize(adapter) + (cullDisable ? 50u : 46u);
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyRoiNodeFactoryRegistered = (kyObject::registerFactoryObject(new kyRoiNode), true);
} // namespace
