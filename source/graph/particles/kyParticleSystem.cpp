/*
 * Keeps a capped list of particles and ties it to what advances it, what finds it by name and what
 * stores it. Attaching to a scene creates an action that points back at the system; destruction,
 * releaseRefs and a new attachment all go through one detach step that breaks this link. The name
 * registry is shared by the whole process, and the registry methods take its mutex before they
 * touch the dictionary.
 */
#include "kyParticleSystem.h"

#include "kyBodyGuard.h"
#include "kyMutex.h"
#include "kyParticleSimulationAction.h"
#include "kyParticleSpace.h"
#include "kyRefDict.h"
#include "kyScene.h"

#include "implementation/kyGraphStream.h"

KY_DEFINE_TYPE(kyParticleSystem, kyObject);

namespace {

struct ParticleSystemRegistry
{
    ParticleSystemRegistry() : m_systems(10, false) {}
    kyRefDict<kyString, kyParticleSystem> m_systems;
    kyMutex m_lock;
};

ParticleSystemRegistry& particleSystemRegistry()
{
    // Never destroyed: the clean-up of level 1 empties it, possibly after
    // function-local statics are gone.
    static ParticleSystemRegistry* registry = new ParticleSystemRegistry();
    return *registry;
}

} // namespace

kyParticleSystem::kyParticleSystem() : m_maxParticles(10000), m_space(nullptr), m_action(nullptr)
{
    m_particles.setNodeRecycling(true);
}

kyParticleSystem::kyParticleSystem(const kyParticleSystem& other)
    : kyObject(other), kyBoundary(), m_maxParticles(other.m_maxParticles), m_space(nullptr), m_action(nullptr)
{
    m_particles.setNodeRecycling(true);
}

kyParticleSystem::~kyParticleSystem()
{
    detachSimulationAction();
}

// The member is cleared before the action is touched, so a nested call finds null and returns. The
// action then loses its pointer to the system, next its registrations, and last the reference
// taken in attachSceneSimulationTrigger; unref comes last because it may free the action.
void kyParticleSystem::detachSimulationAction()
{
    if (!m_action)
        return;
    kyParticleSimulationAction* action = m_action;
    m_action = nullptr;
    action->setParticleSystem(nullptr);
    action->removeAllActions();
    action->unref();
}

bool kyParticleSystem::releaseRefs()
{
    detachSimulationAction();
    return true;
}

void kyParticleSystem::updateSimulation(double& /*time*/) {}

// At the maximum the particle is dropped without a sign to the caller: with the default of 10000,
// a call that finds 10000 particles in the list adds nothing.
void kyParticleSystem::addParticle(kyParticleData* particle)
{
    if (particle && canAddParticle())
        m_particles.append(particle);
}

void kyParticleSystem::removeParticle(kyParticleData* particle)
{
    m_particles.remove(particle);
}

void kyParticleSystem::registerParticleSystem(const kyString& name)
{
    ParticleSystemRegistry& registry = particleSystemRegistry();
    kyBodyGuard guard(registry.m_lock);
    registry.m_systems.enter(name, this);
}

void kyParticleSystem::unregisterParticleSystem(const kyString& name)
{
    ParticleSystemRegistry& registry = particleSystemRegistry();
    kyBodyGuard guard(registry.m_lock);
    registry.m_systems.remove(name, this);
}

kyParticleSystem* kyParticleSystem::findParticleSystem(const kyString& name, kyParticleSystem* after)
{
    ParticleSystemRegistry& registry = particleSystemRegistry();
    kyBodyGuard guard(registry.m_lock);
    return registry.m_systems.find(name, after);
}

void kyParticleSystem::unregisterAllParticleSystems()
{
    ParticleSystemRegistry& registry = particleSystemRegistry();
    kyBodyGuard guard(registry.m_lock);
    registry.m_systems.clear();
}

// The old action goes first, so a system has at most one trigger, and a null scene simply
// detaches. The reference taken here keeps m_action valid until detachSimulationAction releases
// it.
void kyParticleSystem::attachSceneSimulationTrigger(kyScene* scene)
{
    detachSimulationAction();
    if (!scene)
        return;
    m_action = new kyParticleSimulationAction(this);
    m_action->ref();
    scene->addActionInterface(m_action, KY_NODE_ACTION_PRE_SCENE_UPDATE, nullptr);
}

void kyParticleSystem::write(kySerializeAdapter* adapter)
{
    kyObject::write(adapter);
    kyGraphStream::put(adapter, m_maxParticles);
    kyObject::writeObject(static_cast<kyObject*>(m_space), adapter, 0, kyString(), true);
}

void kyParticleSystem::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    kyGraphStream::take(adapter, m_maxParticles);
    // A record that ends after the maximum leaves m_space as it was.
    if (adapter->length() == 0)
        return;
    // The space's chunk usually encloses this system's (a space written with
    // its systems): its back reference is accepted, the space is not counted.
    kyObject* object = kyObject::readObject(adapter, 0, kyString(), true, true);
    m_space = dynamic_cast<kyParticleSpace*>(object);
}

unsigned int kyParticleSystem::getDataSize(kySerializeAdapter* adapter) const
{
    return kyObject::getDataSize(adapter) + 4u +
           kyGraphStream::frameSize(static_cast<kyObject*>(m_space), adapter);
}
