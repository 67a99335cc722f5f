#ifndef NODEACTION_H
#define NODEACTION_H

#include "implementation/kyBridgeCallbackFamily.h"
#include "kyCompareInterface.h"
#include "kyNodeAction.h"
#include "kyRefDict.h"

/// The host's node-action callback: (action, event, context, node, traverse
/// action, user data). Context and traverse action are null for events 19
/// (attached) and 20 (removed); the user data is the attachment's.
typedef void (*NodeActionCallback)(kyReference* action, unsigned int event, kyReference* context, kyReference* node,
                                   kyReference* traverseAction, void* userData);

/// The node action the host attaches to nodes. Every event reaches the host
/// through the one process-wide callback, except that events 16 (the child
/// will be traversed) and 17 (its parent refused it), which fire on every
/// frame, are passed on only when a node changes between the two: the host
/// sees transitions, not a stream. Each node's last passed-on event is kept
/// in the trigger dictionary from the node's first event 16 or 17 (or its
/// attachment, event 19) until its removal (event 20).
///
/// Every onAction of every NodeAction, with its dictionary update and the
/// host call, runs under the callback family's mutex, on the traversing
/// thread.
class NodeAction : public kyNodeAction
{
public:
    /// What a node's trigger entry says was passed on last.
    class TriggerRefData : public kyReference
    {
    public:
        enum : unsigned int { NOTHING = 0, TRAVERSED = 1, REFUSED = 2 };
        TriggerRefData() = default;
        ~TriggerRefData() override { m_trigger = NOTHING; }
        unsigned int m_trigger = NOTHING;
    };

    /// An empty trigger dictionary of 10,000 hash lists without growth.
    explicit NodeAction(const kyString& name);
    ~NodeAction() override;

    void onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* provider,
                  kyTraverseAction* action, void* userData) override;

    /// The trigger state of provider's entry (NOTHING without one); for tests.
    unsigned int getTrigger(kyNodeActionProvider* provider);
    /// The entries in the dictionary; for tests.
    unsigned int getTriggerCount();

    /// The host callback and the mutex that serialises every NodeAction.
    static kyBridgeCallbackFamily<NodeActionCallback>& callbacks();

private:
    /// Passes event 16 or 17 on when provider's state is not already trigger.
    bool changeTrigger(kyNodeActionProvider* provider, unsigned int trigger);

    kyRefDict<kyInstanceCompareInterface, TriggerRefData> m_triggers;
};

#endif
