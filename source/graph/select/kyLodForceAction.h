#ifndef KYLODFORCEACTION_H
#define KYLODFORCEACTION_H

#include "kyNodeAction.h"

/// Sets the context's force LOD mask for the subtree of every node it is
/// attached to: before the node's traversal (event 0) it saves the mask on
/// the context's force mask stack and puts its own in place; after the
/// traversal (event 3) the saved mask comes back.
class KYGRAPH_EXPORT kyLodForceAction : public kyNodeAction
{
    KY_DECLARE_TYPE()
public:
    explicit kyLodForceAction(const kyString& name = kyString());
    kyLodForceAction(const kyLodForceAction& other);

    /// The name and the mask.
    kyReference* clone() const override;
    void onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* provider,
                  kyTraverseAction* action, void* userData) override;
    /// Events 0 and 3, null user data.
    void attach(kyNode* node) override;
    void deattach(kyNode* node) override;

    void setForceLodMask(unsigned int mask) { m_forceMask = mask; }
    unsigned int getForceLodMask() const { return m_forceMask; }

private:
    unsigned int m_forceMask;
};

#endif
