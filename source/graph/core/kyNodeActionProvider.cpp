/*
 * Stores which interfaces a provider calls for which event, and passes events on to them. An
 * attachment is recorded on both sides: a handle in the table, which owns a reference, and the
 * provider's entry in the interface's list, which owns none. Handlers may change attachments while
 * they run, so firing and detaching copy a handle before calling its interface. The table goes
 * with its last handle, which makes a null pointer the quick test for having nothing to do.
 */
#include "kyNodeActionProvider.h"

#include "kyMessage.h"
#include "implementation/kyGraphHold.h"

kyNodeActionProvider::kyNodeActionProvider(const kyNodeActionProvider& other) : kyObject(other), m_table(nullptr)
{
    copyAttachments(other);
}

kyNodeActionProvider& kyNodeActionProvider::operator=(const kyNodeActionProvider& other)
{
    // Self-assignment must stop here, since the removal below would empty the very lists that are
    // to be copied.
    if (&other == this)
        return *this;
    kyObject::operator=(other);
    removeAllActionInterfaces(nullptr);
    copyAttachments(other);
    return *this;
}

void kyNodeActionProvider::copyAttachments(const kyNodeActionProvider& other)
{
    if (!other.m_table)
        return;
    for (unsigned int event = 0; event < KY_NODE_ACTION_TABLE_SIZE; ++event) {
        // A copy of the list: attaching calls onAction(19), which must not
        // see other's list change under the walk.
        const HandleList handles = other.m_table->m_lists[event];
        // Events are copied in rising order, so an interface attached for events 3 and 5 hears
        // event 19 once, with the user data of event 3.
        for (const kyNodeActionInterfaceHandle& handle : handles)
            addActionInterface(handle.m_interface.get(), static_cast<kyNodeActionEvent>(event), handle.m_userData);
    }
}

void kyNodeActionProvider::ref()
{
    atomicRef();
    if (m_table)
        action(KY_NODE_ACTION_REF, nullptr, nullptr);
}

void kyNodeActionProvider::unref()
{
    if (m_table)
        action(KY_NODE_ACTION_UNREF, nullptr, nullptr);
    // Comes last, because dropping the final reference may delete this object, which the handlers
    // above still use.
    atomicUnref();
}

bool kyNodeActionProvider::releaseRefs()
{
    removeAllActionInterfaces(nullptr);
    return true;
}

void kyNodeActionProvider::debugOutput(kyString base, kyString indent, kyDebugFlags)
{
    // Only the table decides here; the flags are not read, so filtering by flag is up to the
    // caller.
    if (m_table)
        kyMessage::message(KY_MESSAGE_DEBUG, "%s- Node Actions -", base + indent);
}

kyString kyNodeActionProvider::nodeInfo()
{
    return kyString();
}

void kyNodeActionProvider::addActionInterface(kyNodeActionInterface* iface, kyNodeActionEvent event, void* userData)
{
    if (!iface)
        return;
    // Held for the whole call: the removal below may drop the last handle.
    kyGraphHold<kyNodeActionInterface> hold(iface);
    // Keeps at most one handle per interface and event; a renewed one moves to the end of the
    // list. This may free the table, hence the null test that follows.
    removeActionInterface(iface, event);
    if (!m_table)
        m_table = new Table;
    if (event < KY_NODE_ACTION_TABLE_SIZE)
        m_table->m_lists[event].push_back(kyNodeActionInterfaceHandle(iface, userData));
    if (!iface->m_providers.contains(this)) {
        iface->m_providers.append(this);
        iface->onAction(KY_NODE_ACTION_ATTACHED, nullptr, this, nullptr, userData);
    }
    // Matters for an event above 17: nothing was stored, so a table made just for this call is
    // deleted again.
    freeTableWhenEmpty();
}

// Once this returns, list may be gone, as a handler can remove the last handles and free the
// table. Callers must not use it again before testing m_table.
void kyNodeActionProvider::detachHandle(HandleList& list, std::size_t index)
{
    // The handle leaves the list before the interface hears of it, so that a
    // handler changing attachments meets a consistent table; the local copy
    // keeps the interface alive for the call.
    kyNodeActionInterfaceHandle handle = list[index];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    kyNodeActionInterface* iface = handle.m_interface.get();
    // Only the first detachment finds the provider listed: with handles for events 0 and 3,
    // removing 0 sends event 20 and removing 3 is silent.
    if (iface->m_providers.remove(this))
        iface->onAction(KY_NODE_ACTION_DETACHED, nullptr, this, nullptr, handle.m_userData);
}

void kyNodeActionProvider::removeActionInterface(kyNodeActionInterface* iface, kyNodeActionEvent event)
{
    if (!m_table || !iface || event >= KY_NODE_ACTION_TABLE_SIZE) {
        freeTableWhenEmpty();
        return;
    }
    HandleList& list = m_table->m_lists[event];
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].m_interface.get() == iface) {
            detachHandle(list, i);
            // Ending the loop is required, not just quicker: the handler may have invalidated both
            // list and i.
            break;
        }
    }
    freeTableWhenEmpty();
}

void kyNodeActionProvider::removeAttachments(kyType* type)
{
    for (unsigned int event = 0; event < KY_NODE_ACTION_TABLE_SIZE && m_table; ++event) {
        std::size_t i = 0;
        while (m_table && i < m_table->m_lists[event].size()) {
            HandleList& list = m_table->m_lists[event];
            // The index moves only past handles that stay. With A, B, C and only B matching, B is
            // removed at 1, C slides to 1 and is tested next.
            if (type && !list[i].m_interface->isOfType(type))
                ++i;
            else
                detachHandle(list, i);
        }
    }
    freeTableWhenEmpty();
}

// Run after changes so that, between calls, a table means at least one handle; hasActiveActions,
// ref and unref rely on that.
void kyNodeActionProvider::freeTableWhenEmpty()
{
    if (!m_table)
        return;
    for (const HandleList& list : m_table->m_lists) {
        if (!list.empty())
            return;
    }
    delete m_table;
    m_table = nullptr;
}

void kyNodeActionProvider::action(kyNodeActionEvent event, kyContext* context, kyTraverseAction* traverseAction)
{
    if (!m_table || event >= KY_NODE_ACTION_TABLE_SIZE)
        return;
    const HandleList& list = m_table->m_lists[event];
    if (list.empty())
        return;
    // A single handle is copied without allocating a vector; the copy keeps interface and user
    // data usable if the handler detaches itself.
    if (list.size() == 1) {
        const kyNodeActionInterfaceHandle handle = list.front();
        handle.m_interface->onAction(event, context, this, traverseAction, handle.m_userData);
        return;
    }
    const HandleList snapshot = list;
    for (const kyNodeActionInterfaceHandle& handle : snapshot)
        handle.m_interface->onAction(event, context, this, traverseAction, handle.m_userData);
}

bool kyNodeActionProvider::hasActiveAction(kyNodeActionEvent event) const
{
    return m_table && event < KY_NODE_ACTION_TABLE_SIZE && !m_table->m_lists[event].empty();
}

// Null gets no special meaning here, unlike in removeAttachments, where it selects every handle.
bool kyNodeActionProvider::hasActionInterfaceType(kyType* type) const
{
    if (!m_table)
        return false;
    for (const HandleList& list : m_table->m_lists) {
        for (const kyNodeActionInterfaceHandle& handle : list) {
            if (handle.m_interface->isOfType(type))
                return true;
        }
    }
    return false;
}

kyArray<kyNodeActionInterfaceHandle> kyNodeActionProvider::getActionInterfaces(kyNodeActionEvent event) const
{
    kyArray<kyNodeActionInterfaceHandle> handles;
    if (!m_table || event >= KY_NODE_ACTION_TABLE_SIZE)
        return handles;
    const HandleList& list = m_table->m_lists[event];
    handles.setSize(static_cast<unsigned int>(list.size()));
    // Each copied handle takes its own reference, so the result stays usable after the interfaces
    // are detached.
    for (std::size_t i = 0; i < list.size(); ++i)
        handles[static_cast<unsigned int>(i)] = list[i];
    return handles;
}
