#ifndef KYNODEACTION_H
#define KYNODEACTION_H

#include "kyGraphExport.h"
#include "kyNameInterface.h"
#include "kyNodeActionInterface.h"
#include "kyString.h"

/// A named node-action interface that knows how to attach itself: attach
/// and deattach add and remove it on a node for the events it serves (event
/// 0 here) with null user data. Both hold a reference to the action for the
/// call, so an action nobody holds yet survives its own attach.
class KYGRAPH_EXPORT kyNodeAction : public kyNodeActionInterface, public kyNameInterface
{
    KY_DECLARE_TYPE()
public:
    explicit kyNodeAction(const kyString& name = kyString());

    void onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* provider,
                  kyTraverseAction* action, void* userData) override = 0;
    virtual void attach(kyNode* node);
    virtual void deattach(kyNode* node);
};

/// Stops in an attached debugger when a chosen point of a node is reached:
/// entering its traversal (event 0), drawing it from a render stage (event
/// 5) or updating it (event 11). Without a debugger the break is reported as
/// the notice "kyDebugAction: break at event %d of node '%s'" and the
/// program goes on. All three choices are off at construction.
class KYGRAPH_EXPORT kyDebugAction : public kyNodeAction
{
    KY_DECLARE_TYPE()
public:
    explicit kyDebugAction(const kyString& name = kyString());

    /// Attaches for events 0, 3, 5, 6, 11 and 12, in that order.
    void attach(kyNode* node) override;
    /// Detaches from the same events, in the same order.
    void deattach(kyNode* node) override;
    void onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* provider,
                  kyTraverseAction* action, void* userData) override;

    const bool& getBreakOnRender() const { return m_breakOnRender; }
    void setBreakOnRender(const bool& on) { m_breakOnRender = on; }
    const bool& getBreakOnTraverse() const { return m_breakOnTraverse; }
    void setBreakOnTraverse(const bool& on) { m_breakOnTraverse = on; }
    const bool& getBreakOnUpdate() const { return m_breakOnUpdate; }
    void setBreakOnUpdate(const bool& on) { m_breakOnUpdate = on; }

private:
    bool m_breakOnRender;
    bool m_breakOnTraverse;
    bool m_breakOnUpdate;
};

/// Measures the nodes it is attached to in the performance sections of the
/// base library: the traversal (events 0 to 3), the drawing from a render
/// stage (5 to 6) and the update (11 to 12) each in a section of their own,
/// nested as the events are, so a node's traverse section encloses its
/// children's.
///
/// The section names are base + ":traverse", ":render" and ":update", where
/// base is the action's name, else the node's name, else the node's address
/// as "[ 0x%x ]"; they are chosen at every attach, and the latest attach
/// names the sections of every node the action serves.
class KYGRAPH_EXPORT kyPerformanceAction : public kyNodeAction
{
    KY_DECLARE_TYPE()
public:
    explicit kyPerformanceAction(const kyString& name = kyString());

    /// Names the sections, then attaches for events 0, 3, 5, 6, 11 and 12.
    void attach(kyNode* node) override;
    void deattach(kyNode* node) override;
    /// 0, 5 and 11 enter the traverse, render and update section; 3, 6 and
    /// 12 leave the current section.
    void onAction(kyNodeActionEvent event, kyContext* context, kyNodeActionProvider* provider,
                  kyTraverseAction* action, void* userData) override;

    const kyString& getUpdateSection() const { return m_updateSection; }
    const kyString& getTraverseSection() const { return m_traverseSection; }
    const kyString& getRenderSection() const { return m_renderSection; }

private:
    kyString m_updateSection;
    kyString m_traverseSection;
    kyString m_renderSection;
};

#endif
