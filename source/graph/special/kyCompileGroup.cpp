#include "kyCompileGroup.h"

#include "kyClipState.h"
#include "kyContext.h"
#include "kyLightState.h"
#include "kyRenderAction.h"
#include "kyTransform.h"
#include "kyTraverseAction.h"

KY_DEFINE_TYPE(kyCompileGroup, kyGroup);

namespace {
/// The render action of a compile: it keeps every node, whatever the
/// camera sees of it now. The compiled stages are replayed under every
/// later view, so a part culled while compiling would never be drawn again.
class kyCompileGroupAction : public kyRenderAction
{
protected:
    bool checkBoundary(kyContext*, kyNode*) override { return true; }
};

/// The render context a context draws for: per-context data lives under
/// its state owner's ID.
unsigned int kyCompileGroupIndex(kyContext* context)
{
    return context->getStateOwner()->getContextID();
}
} // namespace

kyCompileGroup::kyCompileGroup(const kyString& name) : kyGroup(name) {}

kyCompileGroup::kyCompileGroup(const kyCompileGroup& other)
    : kyGroup(other),
      m_contexts(other.m_contexts),
      m_expandGeometry(other.m_expandGeometry),
      m_dropSource(other.m_dropSource)
{
    for (unsigned int i = 0; i < m_contexts.getSize(); ++i)
        if (kyContext* compiled = m_contexts[i].get())
            kyRenderAction::addReferenceToCompiledStages(compiled);
    if (other.getNumberOfHeldNodes()) {
        m_held = new kyGroup;
        m_held->addGroupNodes(other.m_held.get());
    }
}

kyCompileGroup::~kyCompileGroup()
{
    reset();
}

kyReference* kyCompileGroup::clone() const
{
    return new kyCompileGroup(*this);
}

kyRefPointer<kyContext>& kyCompileGroup::entry(unsigned int index)
{
    return m_contexts.get(index);
}

kyContext* kyCompileGroup::getCompiledContext(unsigned int index) const
{
    return index < m_contexts.getSize() ? m_contexts[index].get() : nullptr;
}

unsigned int kyCompileGroup::getNumberOfHeldNodes() const
{
    return m_held.get() ? m_held->getNumberOfNodes() : 0u;
}

void kyCompileGroup::reset()
{
    for (unsigned int i = 0; i < m_contexts.getSize(); ++i)
        if (kyContext* compiled = m_contexts[i].get())
            kyRenderAction::releaseReferenceToCompiledStages(compiled);
    m_contexts.setSize(0);
    m_contexts.setCapacity(0);
    if (m_held.get()) {
        m_held->removeAllNodes(false);
        m_held = nullptr;
    }
}

void kyCompileGroup::expandGeometry(unsigned char on)
{
    if ((on != 0) == (m_expandGeometry != 0))
        return;
    m_expandGeometry = on ? 1 : 0;
    reset();
}

void kyCompileGroup::dropSource(unsigned char on)
{
    m_dropSource = on ? 1 : 0;
    if (on)
        reset();
}

kyActionStage kyCompileGroup::useActionStage(kyTraverseAction*, kyContext* context)
{
    if (!context)
        return KY_ACTION_STAGE_IMMEDIATE;
    return entry(kyCompileGroupIndex(context)).get() ? KY_ACTION_STAGE_DEFAULT : KY_ACTION_STAGE_IMMEDIATE;
}

bool kyCompileGroup::isTraversable(kyTraverseAction*, kyNode*, unsigned int, kyContext*)
{
    return false;
}

void kyCompileGroup::updateNode()
{
    if (getNumberOfNodes())
        kyGroup::updateNode();
}

void kyCompileGroup::postTraverseAction(kyTraverseAction*, kyContext*) {}

void kyCompileGroup::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!context || !action->isRenderTraverser())
        return;
    kyRefPointer<kyContext>& slot = entry(kyCompileGroupIndex(context));
    if (kyContext* compiled = slot.get())
        replay(context, compiled);
    else
        compile(context, slot);
    context->reactivate();
}

void kyCompileGroup::replay(kyContext* context, kyContext* compiled)
{
    kyRenderAction action;
    // The compiled transforms are relative to the group: the transform in
    // force here is their base.
    compiled->getSceneTransform() = context->getModelView();
    context->getModelView().inverse(compiled->getInverseSceneTransform());
    // The stage being executed here goes on after the replay.
    const int stage = context->getCurrentRenderStage();
    const unsigned char halfAlphaPass = context->getHalfAlphaPass();
    context->transferStateTo(compiled);
    compiled->setTransformIndex(-1);
    compiled->setActiveTransformIndex(-1);
    action.executeRenderStages(compiled);
    compiled->transferStateTo(context);
    context->setCurrentRenderStage(stage);
    context->setHalfAlphaPass(halfAlphaPass);
}

void kyCompileGroup::compile(kyContext* context, kyRefPointer<kyContext>& slot)
{
    kyCompileGroupAction action;
    kyContext* compiled = new kyContext;
    slot = compiled;
    compiled->getSceneTransform() = context->getModelView();
    compiled->getTransforms().m_sceneScale = context->getCurrentMaxScale();
    context->getModelView().inverse(compiled->getInverseSceneTransform());
    context->transferStateTo(compiled);
    // The transform list restarts at index 0 from the group's transform.
    compiled->getTransforms().m_baseTransformIndex = 0;
    kyTransform::resetIndex(compiled);
    // Nodes without a state of their own draw with the state in force here.
    if (kyStateAttribute* current = context->getCurrentStateAttribute())
        compiled->getStateAttributes()[0] = *current;
    compiled->setStateIndex(0);
    kyClipState::transferActiveClipStates(context, compiled);
    kyLightState::transferActiveLightStates(context, compiled);
    compiled->getCullers() = context->getCullers();

    // Dropped children held for the other render contexts are compiled in
    // place of the (empty) child list.
    kyGroup* source = getNumberOfNodes() || !m_held.get() ? static_cast<kyGroup*>(this) : m_held.get();
    action.renderGroup(source, compiled, false);
    compiled->transferStateTo(context);
    kyRenderAction::convertToCompiledStages(compiled->getInverseSceneTransform(), compiled);
    kyRenderAction::addReferenceToCompiledStages(compiled);
    if (m_expandGeometry)
        kyRenderAction::expandMatrixGeometry(compiled);
    if (m_dropSource && getNumberOfNodes()) {
        if (!m_held.get())
            m_held = new kyGroup;
        m_held->addGroupNodes(this);
        removeAllNodes(true);
    }
}

namespace {
const bool s_kyCompileGroupFactoryRegistered = (kyObject::registerFactoryObject(new kyCompileGroup), true);
} // namespace
