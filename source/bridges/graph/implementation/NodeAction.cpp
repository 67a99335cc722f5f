#include "implementation/NodeAction.h"

#include "implementation/kyBridgeHandles.h"
#include "kyBodyGuard.h"
#include "kyContext.h"
#include "kyNode.h"
#include "kyTraverseAction.h"

NodeAction::NodeAction(const kyString& name) : kyNodeAction(name), m_triggers(10000, false) {}

NodeAction::~NodeAction()
{
    // The entries go under the mutex other actions' events hold.
    kyBodyGuard guard(callbacks().mutex());
    m_triggers.clear();
}

kyBridgeCallbackFamily<NodeActionCallback>& NodeAction::callbacks()
{
    // Never destroyed: host threads may traverse while the library unloads.
    static kyBridgeCallbackFamily<NodeActionCallback>* family = new kyBridgeCallbackFamily<NodeActionCallback>;
    return *family;
}

bool NodeAction::changeTrigger(kyNodeActionProvider* provider, unsigned int trigger)
{
    TriggerRefData* entry = m_triggers.findOrEnter(kyInstanceCompareInterface(provider),
                                                   [] { return new TriggerRefData; });
    if (entry->m_trigger == trigger)
        return false;
    entry->m_trigger = trigger;
    return true;
}

void NodeAction::onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* provider,
                          kyTraverseAction* action, void* userData)
{
    kyBridgeCallbackFamily<NodeActionCallback>& family = callbacks();
    kyBodyGuard guard(family.mutex());
    const kyInstanceCompareInterface key(provider);
    switch (event) {
    case KY_NODE_ACTION_TRAVERSE_CHILD:
        if (!changeTrigger(provider, TriggerRefData::TRAVERSED))
            return;
        break;
    case KY_NODE_ACTION_SKIP_CHILD:
        if (!changeTrigger(provider, TriggerRefData::REFUSED))
            return;
        break;
    case KY_NODE_ACTION_ATTACHED:
        // One entry per node: an entry left by events 16 and 17 that
        // arrived while the action was detached from the node's event 0 (it
        // may stay registered for other events) starts over, rather than a
        // second entry being entered behind it, where no lookup would find it.
        m_triggers.findOrEnter(key, [] { return new TriggerRefData; })->m_trigger = TriggerRefData::NOTHING;
        return;
    case KY_NODE_ACTION_DETACHED:
        m_triggers.remove(key);
        return;
    default:
        break;
    }
    family.call(kyBridgeHandleOf(this), static_cast<unsigned int>(event),
                context ? kyBridgeHandleOf(context) : nullptr,
                provider ? kyBridgeHandleOf(provider) : nullptr,
                action ? kyBridgeHandleOf(action) : nullptr, userData);
}

unsigned int NodeAction::getTrigger(kyNodeActionProvider* provider)
{
    kyBodyGuard guard(callbacks().mutex());
    TriggerRefData* entry = m_triggers.find(kyInstanceCompareInterface(provider));
    return entry ? entry->m_trigger : TriggerRefData::NOTHING;
}

unsigned int NodeAction::getTriggerCount()
{
    kyBodyGuard guard(callbacks().mutex());
    return m_triggers.getSize();
}
