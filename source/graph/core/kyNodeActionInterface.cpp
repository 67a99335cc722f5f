/*
 * Keeps the interface's side of its attachments: the provider list is not copied with the object,
 * and it is emptied on release and destruction.
 */
#include "kyNodeActionInterface.h"

#include "kyNodeActionProvider.h"

KY_DEFINE_TYPE(kyNodeActionInterface, kyReference);

kyNodeActionInterface::kyNodeActionInterface(const kyNodeActionInterface& other) : kyReference(other) {}

kyNodeActionInterface& kyNodeActionInterface::operator=(const kyNodeActionInterface& other)
{
    kyReference::operator=(other);
    return *this;
}

kyNodeActionInterface::~kyNodeActionInterface()
{
    removeAllActions();
}

bool kyNodeActionInterface::releaseRefs()
{
    removeAllActions();
    return true;
}

void kyNodeActionInterface::onAction(kyNodeActionEvent, kyContext*, kyNodeActionProvider*, kyTraverseAction*, void*)
{
}

void kyNodeActionInterface::removeAllActions()
{
    while (kyNodeActionProvider* provider = m_providers.removeFirst()) {
        // The provider list does not record events, so all 18 are tried; an event without a handle
        // for this interface changes nothing.
        for (unsigned int event = 0; event < KY_NODE_ACTION_TABLE_SIZE; ++event)
            provider->removeActionInterface(this, static_cast<kyNodeActionEvent>(event));
    }
    m_providers.clear();
}
