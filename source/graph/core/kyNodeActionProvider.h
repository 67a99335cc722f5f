#ifndef KYNODEACTIONPROVIDER_H
#define KYNODEACTIONPROVIDER_H

#include "kyArray.h"
#include "kyDebugInterface.h"
#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyNodeActionInterface.h"
#include "kyObject.h"
#include "kyRefPointer.h"

#include <vector>

/// One attachment: the interface (one counted reference) and the user data
/// passed back on every call. Copies share the interface (never a clone).
struct KYGRAPH_EXPORT kyNodeActionInterfaceHandle
{
    kyNodeActionInterfaceHandle() = default;
    kyNodeActionInterfaceHandle(kyNodeActionInterface* iface, void* userData) : m_userData(userData)
    {
        m_interface = iface;
    }
    kyNodeActionInterfaceHandle(const kyNodeActionInterfaceHandle& other) : m_userData(other.m_userData)
    {
        m_interface = other.m_interface.get();
    }
    kyNodeActionInterfaceHandle& operator=(const kyNodeActionInterfaceHandle& other)
    {
        m_interface = other.m_interface.get();
        m_userData = other.m_userData;
        return *this;
    }

    kyRefPointer<kyNodeActionInterface> m_interface;
    void* m_userData = nullptr;
};

/// The node side of node-action attachments: per event 0 to 17 the ordered
/// handles of the attached interfaces. The table exists from the first
/// attachment until no handle is left.
///
/// Reference counting is atomic (no lock per object): nodes are referenced
/// and released by loaders, render threads and deallocator threads alike.
/// ref fires event 13 after the count is raised and unref event 14 before it
/// is lowered, when the table exists.
///
/// Attachments themselves are not locked: they change under the edit hold of
/// the node lock and fire under the render hold or the edit hold.
class KYGRAPH_EXPORT kyNodeActionProvider : public kyObject
{
public:
    kyNodeActionProvider() : m_table(nullptr) {}
    /// The object part, then every attachment of other for the same events
    /// with the same user data (events 0 to 17, list order within each).
    kyNodeActionProvider(const kyNodeActionProvider& other);
    /// The object part; all current attachments are removed, then other's
    /// are attached as the copy does.
    kyNodeActionProvider& operator=(const kyNodeActionProvider& other);
    /// removeAllActionInterfaces(null).
    ~kyNodeActionProvider() override { removeAllActionInterfaces(nullptr); }

    void ref() override;
    void unref() override;
    unsigned int unrefNoDelete() override { return atomicUnrefNoDelete(); }
    bool checkDelete() override { return atomicCheckDelete(); }
    unsigned int getRef() const override { return atomicGetRef(); }
    /// removeAllActionInterfaces(null); true.
    bool releaseRefs() override;

    /// With flag 0x20 and attachments: "%s- Node Actions -" (base + indent).
    virtual void debugOutput(kyString base, kyString indent, kyDebugFlags flags);
    /// An information text; empty here.
    virtual kyString nodeInfo();

    /// Replaces an earlier attachment of iface for event (20, then 19), then
    /// appends iface with userData to the event's list (events above 17 store
    /// nothing). The first attachment to this provider sends iface event 19.
    /// Null does nothing.
    void addActionInterface(kyNodeActionInterface* iface, kyNodeActionEvent event, void* userData);
    /// Removes the first handle of iface for event; when this provider was
    /// still in iface's list it leaves it and iface gets event 20.
    void removeActionInterface(kyNodeActionInterface* iface, kyNodeActionEvent event);
    /// Every attachment (type null) or those whose interface is of type.
    /// Inline for the provider without attachments (most nodes, and every
    /// node's destructor passes here twice).
    void removeAllActionInterfaces(kyType* type)
    {
        if (m_table)
            removeAttachments(type);
    }
    /// Calls every interface attached for event, in order, on a snapshot of
    /// counted references: interfaces attached during the call are not
    /// called, and one detached during the call stays alive until its call
    /// is made.
    void action(kyNodeActionEvent event, kyContext* context, kyTraverseAction* traverseAction);

    bool hasActiveActions() const { return m_table != nullptr; }
    bool hasActiveAction(kyNodeActionEvent event) const;
    bool hasActionInterfaceType(kyType* type) const;
    /// Copies of the handles of one event in order (empty without a table).
    kyArray<kyNodeActionInterfaceHandle> getActionInterfaces(kyNodeActionEvent event) const;

private:
    typedef std::vector<kyNodeActionInterfaceHandle> HandleList;
    struct Table
    {
        HandleList m_lists[KY_NODE_ACTION_TABLE_SIZE];
    };
    void copyAttachments(const kyNodeActionProvider& other);
    /// removeAllActionInterfaces with a table.
    void removeAttachments(kyType* type);
    void freeTableWhenEmpty();
    /// Takes the handle at index out of the event's list, telling the
    /// interface when this provider was still in its list.
    void detachHandle(HandleList& list, std::size_t index);

    Table* m_table;
};

#endif
