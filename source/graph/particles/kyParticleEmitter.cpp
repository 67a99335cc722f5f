/*
 * Feeds particle systems from a node of the scene graph. On a render traversal preTraverseAction
 * stores the node's current transform and then calls emitParticles, which derived classes
 * implement to add particles to the systems in m_systems. Running state and the boundary's include
 * flag are changed together through setIsRunning. The record methods share one field order and the
 * same version limits, so a change to one of them needs the others changed too.
 */
#include "kyParticleEmitter.h"

#include "kyContext.h"
#include "kyTraverseAction.h"

#include "implementation/kyGraphStream.h"
#include "implementation/kyParticleStream.h"

KY_DEFINE_TYPE(kyParticleEmitter, kyNode);

kyParticleEmitter::kyParticleEmitter(const kyString& name)
    : kyNode(name), m_running(0), m_particleType(0), m_particleColor(1.0f, 1.0f, 1.0f)
{
    setForceRecursiveIncludeBoundary(false);
}

kyParticleEmitter::kyParticleEmitter(const kyParticleEmitter& other)
    : kyNode(other), m_running(0), m_particleType(other.m_particleType), m_particleColor(other.m_particleColor)
{
    // A copy starts stopped even when its source is running, so the flag is cleared again after
    // the node part was copied.
    setForceRecursiveIncludeBoundary(false);
}

kyParticleEmitter::~kyParticleEmitter()
{
    m_systems.clear();
}

bool kyParticleEmitter::releaseRefs()
{
    for (auto* node = m_systems.getFirstNode(); node; node = node->m_next) {
        if (!node->m_item->releaseRefs())
            return false;
    }
    return kyNode::releaseRefs();
}

void kyParticleEmitter::preTraverseAction(kyTraverseAction* action, kyContext* context)
{
    if (!action || !action->isRenderTraverser() || !context)
        return;
    // The inverse scene transform cancels the viewing part of the model-view matrix, leaving local
    // to world. It must be set before emitParticles, which stamps it on new particles.
    m_currentTransform = context->getInverseSceneTransform() * context->getModelView();
    emitParticles(context->getFrameTime());
}

void kyParticleEmitter::addParticleSystem(kyParticleSystem* system)
{
    if (system)
        m_systems.append(system);
}

void kyParticleEmitter::removeParticleSystem(kyParticleSystem* system)
{
    if (system)
        m_systems.remove(system);
}

void kyParticleEmitter::setIsRunning(const unsigned char& running)
{
    m_running = running;
    setForceRecursiveIncludeBoundary(running != 0);
}

void kyParticleEmitter::write(kySerializeAdapter* adapter)
{
    kyNode::write(adapter);
    kyGraphStream::put(adapter, m_running);
    kyParticleStream::putSystems(adapter, m_systems);
    const unsigned int version = adapter->getAdapterVersion();
    if (version >= 11)
        kyGraphStream::put(adapter, m_particleType);
    if (version >= 12)
        kyParticleStream::putVec3(adapter, m_particleColor);
}

void kyParticleEmitter::read(kySerializeAdapter* adapter)
{
    kyNode::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    kyGraphStream::take(adapter, m_running);
    // Systems are appended to those already held; the list is not emptied first.
    kyParticleStream::takeSystems(adapter, [this](kyParticleSystem* system) { m_systems.append(system); });
    const unsigned int version = adapter->getAdapterVersion();
    if (version >= 11)
        kyGraphStream::take(adapter, m_particleType);
    if (version >= 12)
        kyParticleStream::takeVec3(adapter, m_particleColor);
}

unsigned int kyParticleEmitter::getDataSize(kySerializeAdapter* adapter) const
{
    // The 5 bytes are the running byte and the 32-bit system count.
    unsigned int size = kyNode::getDataSize(adapter) + 5u + kyParticleStream::systemsSize(adapter, m_systems);
    // A null adapter counts as the newest version, so type (4 bytes) and colour (12 bytes) are
    // included.
    const unsigned int version = adapter ? adapter->getAdapterVersion() : ~0u;
    if (version >= 11)
        size += 4u;
    if (version >= 12)
        size += 12u;
    return size;
}
