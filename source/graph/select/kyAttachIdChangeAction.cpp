/*
 * Turns the watched group's node ID event into a new kyAttach::attachGroup call, so the children
 * follow the ID; a clone points at the same attach node.
 */
#include "kyAttachIdChangeAction.h"

#include "kyAttach.h"

KY_DEFINE_TYPE(kyAttachIdChangeAction, kyNodeActionInterface);

kyReference* kyAttachIdChangeAction::clone() const
{
    return new kyAttachIdChangeAction(*this);
}

void kyAttachIdChangeAction::onAction(kyNodeActionEvent event, kyContext* /*context*/,
                                      kyNodeActionProvider* /*provider*/, kyTraverseAction* /*action*/,
                                      void* /*userData*/)
{
    if (event == KY_NODE_ACTION_NODE_ID && m_attach)
        m_attach->attachGroup();
}
