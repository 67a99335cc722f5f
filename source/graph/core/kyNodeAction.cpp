/*
 * Turns node events into debugger stops and performance sections. An action attaches itself to a
 * node, for one event or for a shared list of six; the node then calls onAction, which decides by
 * the event number and the action's own fields. The performance action needs its section names
 * ready before it attaches, and its enter and leave calls must pair up like brackets.
 */
#include "kyNodeAction.h"

#include "kyMessage.h"
#include "kyNode.h"
#include "kyObject.h"
#include "kyPerformanceSection.h"
#include "kyRefPointer.h"
#include "platform/kyPlatformDebugBreak.h"

#include <cstdint>

KY_DEFINE_TYPE(kyNodeAction, kyObject);
KY_DEFINE_TYPE(kyDebugAction, kyNodeAction);
KY_DEFINE_TYPE(kyPerformanceAction, kyNodeAction);

namespace {

/// The events the debug and performance actions serve, in attach order.
constexpr kyNodeActionEvent kyNodeActionMeasuredEvents[] = {
    KY_NODE_ACTION_PRE_TRAVERSE,    KY_NODE_ACTION_POST_TRAVERSE, KY_NODE_ACTION_PRE_STAGE_RENDER,
    KY_NODE_ACTION_POST_STAGE_RENDER, KY_NODE_ACTION_PRE_UPDATE,  KY_NODE_ACTION_POST_UPDATE,
};

void kyNodeActionAttachMeasured(kyNodeActionInterface* action, kyNode* node)
{
    kyRefPointer<kyNodeActionInterface> hold(action);
    for (kyNodeActionEvent event : kyNodeActionMeasuredEvents)
        node->addActionInterface(action, event, nullptr);
}

void kyNodeActionDetachMeasured(kyNodeActionInterface* action, kyNode* node)
{
    // The node's handles may own the last references to the action. Without this one, removing a
    // handle could delete the action while later turns of the loop still pass its pointer.
    kyRefPointer<kyNodeActionInterface> hold(action);
    for (kyNodeActionEvent event : kyNodeActionMeasuredEvents)
        node->removeActionInterface(action, event);
}

} // namespace

// --- kyNodeAction -----------------------------------------------------------------

kyNodeAction::kyNodeAction(const kyString& name) : kyNameInterface(name) {}

void kyNodeAction::attach(kyNode* node)
{
    kyRefPointer<kyNodeActionInterface> hold(this);
    node->addActionInterface(this, KY_NODE_ACTION_PRE_TRAVERSE, nullptr);
}

void kyNodeAction::deattach(kyNode* node)
{
    kyRefPointer<kyNodeActionInterface> hold(this);
    node->removeActionInterface(this, KY_NODE_ACTION_PRE_TRAVERSE);
}

// --- kyDebugAction ----------------------------------------------------------------

kyDebugAction::kyDebugAction(const kyString& name)
    : kyNodeAction(name), m_breakOnRender(false), m_breakOnTraverse(false), m_breakOnUpdate(false)
{
}

void kyDebugAction::attach(kyNode* node)
{
    kyNodeActionAttachMeasured(this, node);
}

void kyDebugAction::deattach(kyNode* node)
{
    kyNodeActionDetachMeasured(this, node);
}

void kyDebugAction::onAction(kyNodeActionEvent event, kyContext*, kyNodeActionProvider* provider,
                             kyTraverseAction*, void*)
{
    // Events 3, 6 and 12 arrive here too but match none of the three tests, so they do nothing.
    const bool stop = (event == KY_NODE_ACTION_PRE_TRAVERSE && m_breakOnTraverse) ||
                      (event == KY_NODE_ACTION_PRE_STAGE_RENDER && m_breakOnRender) ||
                      (event == KY_NODE_ACTION_PRE_UPDATE && m_breakOnUpdate);
    // The break is requested only when stop is true; a true result ends the handler, a false one
    // leads on to the notice.
    if (!stop || kyPlatformDebugBreak())
        return;
    // Providers of these events are nodes.
    const kyNode* node = dynamic_cast<const kyNode*>(provider);
    kyMessage::message(KY_MESSAGE_NOTICE, "kyDebugAction: break at event %d of node '%s'", static_cast<int>(event),
                       node ? node->getName() : kyString());
}

// --- kyPerformanceAction ----------------------------------------------------------

kyPerformanceAction::kyPerformanceAction(const kyString& name) : kyNodeAction(name) {}

void kyPerformanceAction::attach(kyNode* node)
{
    kyString base = getName();
    if (base.isEmpty())
        base = node->getName();
    // The cast keeps the low 32 bits of the address to fit %x: a node at 0x7f0012345678 gives "[
    // 0x12345678 ]".
    if (base.isEmpty())
        base.format("[ 0x%x ]", static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(node)));
    m_updateSection = base + ":update";
    m_traverseSection = base + ":traverse";
    m_renderSection = base + ":render";
    // Attaching comes last, because an event may enter a section as soon as the handles are in
    // place.
    kyNodeActionAttachMeasured(this, node);
}

void kyPerformanceAction::deattach(kyNode* node)
{
    kyNodeActionDetachMeasured(this, node);
}

void kyPerformanceAction::onAction(kyNodeActionEvent event, kyContext*, kyNodeActionProvider*, kyTraverseAction*,
                                   void*)
{
    switch (event) {
    case KY_NODE_ACTION_PRE_TRAVERSE:
        kyEnterPerformanceSection(m_traverseSection);
        break;
    case KY_NODE_ACTION_PRE_STAGE_RENDER:
        kyEnterPerformanceSection(m_renderSection);
        break;
    case KY_NODE_ACTION_PRE_UPDATE:
        kyEnterPerformanceSection(m_updateSection);
        break;
    // Leaving takes no name and closes the section entered last. For a parent and child the events
    // run 0, 0, 3, 3: the first 3 closes the child's section, the second the parent's.
    case KY_NODE_ACTION_POST_TRAVERSE:
    case KY_NODE_ACTION_POST_STAGE_RENDER:
    case KY_NODE_ACTION_POST_UPDATE:
        kyLeavePerformanceSection();
        break;
    default:
        break;
    }
}
