/*
 * Owns particle systems and draws them in the frame of one scene node. Adding a system makes this
 * space its owner and takes it out of its former space, and each render traversal stores the
 * current transform before the systems draw. Emitters are tied to a space by rebindParticleSpaces,
 * which walks a loaded or built tree, hands the space's systems to the emitters and starts them.
 * Systems point back to their space without keeping it alive, so the destructor has to clear those
 * pointers.
 */
#include "kyParticleSpace.h"

#include "kyContext.h"
#include "kyGroup.h"
#include "kyParticleEmitter.h"
#include "kyRenderAction.h"
#include "kyScene.h"
#include "kyTraverseAction.h"

#include "implementation/kyGraphStream.h"
#include "implementation/kyParticleStream.h"

KY_DEFINE_TYPE(kyParticleSpace, kyNode);

kyParticleSpace::kyParticleSpace(const kyString& name) : kyNode(name)
{
    setBoundaryCenter(kyVec3(0.0f, 0.0f, 0.0f));
    setBoundaryRadius(1.0f);
    unResetBoundary();
}

kyParticleSpace::kyParticleSpace(const kyParticleSpace& other) : kyNode(other)
{
    setBoundaryCenter(kyVec3(0.0f, 0.0f, 0.0f));
    setBoundaryRadius(1.0f);
    unResetBoundary();
    for (auto* node = other.m_systems.getFirstNode(); node; node = node->m_next) {
        // Systems are cloned, not shared, because a system has a single owning space and adding
        // the original would take it away from the source. The local reference holds the clone
        // until the list does.
        kyRefPointer<kyReference> copy = node->m_item->clone();
        addParticleSystem(dynamic_cast<kyParticleSystem*>(copy.get()));
    }
}

kyParticleSpace::~kyParticleSpace()
{
    // Emitters may keep a system alive beyond its space, so the back pointer is cleared, but only
    // where it still names this space.
    for (auto* node = m_systems.getFirstNode(); node; node = node->m_next) {
        if (node->m_item->getParticleSpace() == this)
            node->m_item->setParticleSpace(nullptr);
    }
    m_systems.clear();
}

kyReference* kyParticleSpace::clone() const
{
    return new kyParticleSpace(*this);
}

bool kyParticleSpace::releaseRefs()
{
    for (auto* node = m_systems.getFirstNode(); node; node = node->m_next) {
        if (!node->m_item->releaseRefs())
            return false;
    }
    return kyNode::releaseRefs();
}

void kyParticleSpace::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !action->isRenderTraverser() || !context)
        return;
    m_currentTransform = context->getInverseSceneTransform() * context->getModelView();
    for (auto* node = m_systems.getFirstNode(); node; node = node->m_next)
        node->m_item->renderParticles(context);
}

kyActionStage kyParticleSpace::useActionStage(kyTraverseAction* /*action*/, kyContext* /*context*/)
{
    return KY_ACTION_STAGE_TRANSPARENT;
}

void kyParticleSpace::addParticleSystem(kyParticleSystem* system)
{
    if (!system)
        return;
    // Keeps the system alive while it moves: the former owner's list may hold the last reference,
    // and removing it there would destroy it before the append.
    kyRefPointer<kyParticleSystem> held(system);
    kyParticleSpace* owner = system->getParticleSpace();
    if (owner && owner != this) {
        owner->m_systems.remove(system);
        owner->setDirtyNodeData(true);
    }
    system->setParticleSpace(this);
    m_systems.append(system);
    setDirtyNodeData(true);
}

void kyParticleSpace::removeParticleSystem(kyParticleSystem* system)
{
    if (!system)
        return;
    // Cleared before the removal, since the list may hold the last reference and system may be
    // gone afterwards.
    system->setParticleSpace(nullptr);
    m_systems.remove(system);
    setDirtyNodeData(true);
}

void kyParticleSpace::addEmitter(kyParticleEmitter* emitter)
{
    if (!emitter)
        return;
    // The emitter gets the systems present at this moment; systems added to the space later are
    // not passed on, and a second call appends the same ones again.
    for (auto* node = m_systems.getFirstNode(); node; node = node->m_next)
        emitter->addParticleSystem(node->m_item);
}

void kyParticleSpace::attachSceneSimulationTrigger(kyScene* scene, kyNode* node)
{
    if (!node)
        return;
    if (kyParticleSpace* space = dynamic_cast<kyParticleSpace*>(node)) {
        for (auto* link = space->m_systems.getFirstNode(); link; link = link->m_next)
            link->m_item->attachSceneSimulationTrigger(scene);
    } else if (kyGroup* group = dynamic_cast<kyGroup*>(node)) {
        // Groups are searched to any depth, so a space is found wherever it sits below node.
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            attachSceneSimulationTrigger(scene, group->getNode(i));
    }
}

// Returns true when at least one emitter at or below node was bound. The space passed in is the
// one inherited from the groups above.
bool kyParticleSpace::rebindParticleSpaces(kyNode* node, kyParticleSpace* space)
{
    if (!node)
        return false;
    kyGroup* group = dynamic_cast<kyGroup*>(node);
    if (group) {
        // Direct children are searched before any emitter is bound, so a space also serves
        // siblings listed before it. The last one wins: with children A, emitter, B, where A and B
        // are spaces, the emitter gets B. Without one the inherited space stays in force.
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i) {
            if (kyParticleSpace* child = dynamic_cast<kyParticleSpace*>(group->getNode(i)))
                space = child;
        }
    }
    bool bound = false;
    if (kyParticleEmitter* emitter = dynamic_cast<kyParticleEmitter*>(node)) {
        // An emitter with no space in reach is neither fed nor started.
        if (space) {
            space->addEmitter(emitter);
            emitter->setIsRunning(1);
            bound = true;
        }
    }
    if (group) {
        // The recursive call stands left of the "or" so that it runs for every child; the other
        // way round, the walk would stop descending after the first bound emitter.
        for (unsigned int i = 0; i < group->getNumberOfNodes(); ++i)
            bound = rebindParticleSpaces(group->getNode(i), space) || bound;
    }
    return bound;
}

void kyParticleSpace::write(kySerializeAdapter* adapter)
{
    kyNode::write(adapter);
    kyParticleStream::putSystems(adapter, m_systems);
}

void kyParticleSpace::read(kySerializeAdapter* adapter)
{
    kyNode::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    // Goes through addParticleSystem, not a plain append, so that each system read also learns its
    // space.
    kyParticleStream::takeSystems(adapter, [this](kyParticleSystem* system) { addParticleSystem(system); });
}

unsigned int kyParticleSpace::getDataSize(kySerializeAdapter* adapter) const
{
    // The 4 bytes are the system count ahead of the systems.
    return kyNode::getDataSize(adapter) + 4u + kyParticleStream::systemsSize(adapter, m_systems);
}

namespace {
const bool s_kyParticleSpaceFactoryRegistered = (kyObject::registerFactoryObject(new kyParticleSpace), true);
}
