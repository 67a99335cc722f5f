/*
 * Keeps one process-wide list of instances, searched linearly by identity and built on first use.
 * An entry starts without a handler, is claimed by the first handler that asks about it, and
 * leaves when a different handler asks or the list is cleared. The static functions take the lock
 * before they touch the list, because find does no locking itself.
 */
#include "kyDistInternals.h"

#include "kyList.h"
#include "kyMutex.h"

namespace {

/// One pending remote instance and the first channel that saw it pending.
struct PendingInstance
{
    kyDistInstanceID instance;
    const void* handler;
};

/// The list and its lock, for the life of the library.
struct PendingInstances
{
    kyMutex lock{true};
    kyList<PendingInstance> list;

    ~PendingInstances() { list.clearAndDelete(); }

    // Also hands back the node before the match, null when the match is the first node, because
    // removeAfter unlinks an entry through its predecessor. Without a match, previous is left
    // untouched.
    kyListNode<PendingInstance>* find(const kyDistInstanceID& instance, kyListNode<PendingInstance>** previous)
    {
        kyListNode<PendingInstance>* before = nullptr;
        for (kyListNode<PendingInstance>* node = list.getFirstNode(); node; node = node->m_next) {
            if (node->m_item->instance == instance) {
                if (previous)
                    *previous = before;
                return node;
            }
            before = node;
        }
        return nullptr;
    }
};

PendingInstances& pendingInstances()
{
    static PendingInstances pending;
    return pending;
}

} // namespace

void kyDistInternals::kyDistAddPendingInstance(const kyDistInstanceID& instance)
{
    PendingInstances& pending = pendingInstances();
    kyBodyGuard guard(pending.lock);
    if (pending.find(instance, nullptr))
        return;
    pending.list.append(new PendingInstance{instance, nullptr});
}

bool kyDistInternals::kyDistProcessPendingInstance(const kyDistInstanceID& instance, void* handler)
{
    PendingInstances& pending = pendingInstances();
    kyBodyGuard guard(pending.lock);
    kyListNode<PendingInstance>* previous = nullptr;
    kyListNode<PendingInstance>* node = pending.find(instance, &previous);
    if (!node)
        return false;
    PendingInstance* entry = node->m_item;
    // If A, A and B ask in turn, all three get true: the first call records A, the second changes
    // nothing, and B's removes the entry. A fourth call gets false.
    if (!entry->handler)
        entry->handler = handler;
    else if (entry->handler != handler)
        delete pending.list.removeAfter(previous);
    return true;
}

void kyDistInternals::kyDistClearPendingInstances()
{
    PendingInstances& pending = pendingInstances();
    kyBodyGuard guard(pending.lock);
    pending.list.clearAndDelete();
}

unsigned int kyDistInternals::kyDistGetPendingInstanceCount()
{
    PendingInstances& pending = pendingInstances();
    kyBodyGuard guard(pending.lock);
    return pending.list.getSize();
}
