/*
 * Flat exports that walk the attributes of a container. The host creates an iterator from a
 * container handle, calls iterate before the first look at current or current_name, and goes on
 * until iterate returns 0. The position lives in the iterator object, so two iterators on one
 * container move independently.
 */
#include "kyBridgeDynamicTypeContainerIterator.h"

#include "implementation/DynamicTypeContainerIterator.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"

namespace {

DynamicTypeContainerIterator* iteratorOf(kyBridgeHandle iterator, const char* exportName)
{
    // The last argument is the kind of handle to name when the check fails.
    return kyBridgeHolder<DynamicTypeContainerIterator>(iterator, exportName, "container iterator");
}

} // namespace

kyBridgeHandle DynamicTypeContainerIterator_create(kyBridgeHandle container)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, name = __func__]() -> kyBridgeHandle {
        kyBridgeContainerHolder* attributes = kyBridgeContainer(container, name);
        return attributes ? kyBridgeHandleOf(new DynamicTypeContainerIterator(attributes)) : nullptr;
    });
}

int DynamicTypeContainerIterator_iterate(kyBridgeHandle iterator)
{
    return kyBridgeCall(__func__, 0, [&, name = __func__] {
        DynamicTypeContainerIterator* walk = iteratorOf(iterator, name);
        // The call operator does the step itself, so each iterate call moves the walk on; the
        // result is 0 for a rejected handle as well as at the end.
        return walk && (*walk)() ? 1 : 0;
    });
}

kyBridgeHandle DynamicTypeContainerIterator_current(kyBridgeHandle iterator)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, name = __func__]() -> kyBridgeHandle {
        DynamicTypeContainerIterator* walk = iteratorOf(iterator, name);
        kyDynamicTypeRefData* item = walk ? walk->currentItem() : nullptr;
        // The item goes out as it is, not through kyBridgeNewValue, so a host that wants to keep
        // it beyond the attribute must take its own reference.
        return item ? kyBridgeHandleOf(item) : nullptr;
    });
}

kyBridgeText DynamicTypeContainerIterator_current_name(kyBridgeHandle iterator)
{
    return kyBridgeCall(__func__, kyBridgeText(nullptr), [&, name = __func__]() -> kyBridgeText {
        DynamicTypeContainerIterator* walk = iteratorOf(iterator, name);
        return walk ? kyBridgeToHost(walk->currentName()) : nullptr;
    });
}

void DynamicTypeContainerIterator_reset(kyBridgeHandle iterator)
{
    kyBridgeCallVoid(__func__, [&, name = __func__] {
        if (DynamicTypeContainerIterator* walk = iteratorOf(iterator, name))
            walk->reset();
    });
}
