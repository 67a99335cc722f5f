#ifndef KYATTACHIDCHANGEACTION_H
#define KYATTACHIDCHANGEACTION_H

#include "kyNodeActionInterface.h"

class kyAttach;

/// Registered by an attach node on the group it is attached to: when that
/// group's node ID is set, changed or removed (event 15) the attach node
/// attaches again. Holds its attach node without counting it (the attach
/// node removes this action before it goes).
class KYGRAPH_EXPORT kyAttachIdChangeAction : public kyNodeActionInterface
{
    KY_DECLARE_TYPE()
public:
    explicit kyAttachIdChangeAction(kyAttach* attach = nullptr) : m_attach(attach) {}
    kyAttachIdChangeAction(const kyAttachIdChangeAction& other) = default;

    kyReference* clone() const override;
    /// Event 15: kyAttach::attachGroup of its attach node; others nothing.
    void onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* provider,
                  kyTraverseAction* action, void* userData) override;
    kyAttach* getAttach() const { return m_attach; }

private:
    kyAttach* m_attach;
};

#endif
