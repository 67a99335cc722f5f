/*
 * Lets the host create groups and other node kinds, walk a group's children and read a transform's
 * translation through handles. Each export runs its body inside a shared call wrapper, which is
 * given the export's name and, where there is a result, a neutral value. A walk is created before
 * the first child, so the host must iterate before it reads the current child.
 */
#include "kyBridgeGroup.h"

#include "implementation/NodeIterator.h"
#include "implementation/kyBridgeCall.h"
#include "implementation/kyBridgeText.h"
#include "implementation/kyGraphBridgeHandles.h"
#include "kyLod.h"
#include "kyScene.h"
#include "kyTransform.h"

namespace {

/// A new node of kind Node named by the host's text (use count 0).
template <class Node>
kyBridgeHandle kyBridgeCreateNode(const char* exportName, kyBridgeText name)
{
    // The name comes in as a parameter because __func__ in this helper would name the helper, not
    // the export.
    return kyBridgeCall(exportName, kyBridgeHandle(nullptr),
                        [&]() -> kyBridgeHandle { return kyBridgeHandleOf(new Node(kyBridgeFromHost(name))); });
}

NodeIterator* iteratorOf(kyBridgeHandle iterator, const char* exportName)
{
    return kyBridgeHolder<NodeIterator>(iterator, exportName, "node iterator");
}

kyTransform* transformOf(kyBridgeHandle transform, const char* exportName)
{
    return kyBridgeObject<kyTransform>(transform, exportName, "transform");
}

} // namespace

kyBridgeHandle Group_create(kyBridgeText name)
{
    return kyBridgeCreateNode<kyGroup>(__func__, name);
}

void Group_addNode(kyBridgeHandle group, kyBridgeHandle node, int index)
{
    // The name is captured here because __func__ inside the lambda would name the lambda's call
    // operator.
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        kyGroup* g = kyBridgeGroup(group, exportName);
        // The group is checked first, so a bad group handle is reported even when node is null.
        if (!g || !node)
            return;
        if (kyNode* child = kyBridgeNode(node, exportName))
            g->addNode(child, index);
    });
}

kyBridgeHandle NodeIterator_create(kyBridgeHandle group)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        kyGroup* g = kyBridgeGroup(group, exportName);
        return g ? kyBridgeHandleOf(new NodeIterator(g)) : nullptr;
    });
}

int NodeIterator_iterate(kyBridgeHandle iterator)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        NodeIterator* walk = iteratorOf(iterator, exportName);
        // A rejected handle answers 0 just as the end of the walk does, so a host loop on this
        // result stops in both cases.
        return walk && walk->iterate() ? 1 : 0;
    });
}

kyBridgeHandle NodeIterator_current(kyBridgeHandle iterator)
{
    return kyBridgeCall(__func__, kyBridgeHandle(nullptr), [&, exportName = __func__]() -> kyBridgeHandle {
        NodeIterator* walk = iteratorOf(iterator, exportName);
        kyNode* node = walk ? walk->current() : nullptr;
        return node ? kyBridgeHandleOf(node) : nullptr;
    });
}

void NodeIteratorreset(kyBridgeHandle iterator)
{
    kyBridgeCallVoid(__func__, [&, exportName = __func__] {
        if (NodeIterator* walk = iteratorOf(iterator, exportName))
            walk->reset();
    });
}

kyBridgeHandle Transform_create(kyBridgeText name)
{
    return kyBridgeCreateNode<kyTransform>(__func__, name);
}

int Transform_hasTranslation(kyBridgeHandle transform)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyTransform* t = transformOf(transform, exportName);
        return t && t->hasTranslation() ? 1 : 0;
    });
}

int Transform_getTranslation(kyBridgeHandle transform, float* translation)
{
    return kyBridgeCall(__func__, 0, [&, exportName = __func__] {
        kyTransform* t = transformOf(transform, exportName);
        // The array needs room for three floats; a null one answers 0 without asking the
        // transform.
        if (!t || !translation)
            return 0;
        return t->getTranslation(translation[0], translation[1], translation[2]) ? 1 : 0;
    });
}

kyBridgeHandle Lod_create(kyBridgeText name)
{
    return kyBridgeCreateNode<kyLod>(__func__, name);
}

kyBridgeHandle Scene_create(kyBridgeText name)
{
    return kyBridgeCreateNode<kyScene>(__func__, name);
}
