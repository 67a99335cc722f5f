#ifndef KYPARTICLESYSTEM_H
#define KYPARTICLESYSTEM_H

#include "kyBoundary.h"
#include "kyGraphExport.h"
#include "kyGraphFwd.h"
#include "kyObject.h"
#include "kyParticleData.h"
#include "kyRefList.h"
#include "kyString.h"

class kyParticleSpace;
class kyParticleSimulationAction;
class kyScene;

/// A named set of particles that advances (updateSimulation) and draws
/// (renderParticles) them; kyParticleSystemSmoke is the concrete kind.
/// A system belongs to at most one kyParticleSpace (not counted), which
/// draws it; a simulation action attached to a scene advances it once per
/// renderScene.
///
/// Systems may be registered under names in one process-wide registry
/// (guarded by one mutex; one name may hold several systems, in
/// registration order). The graph library's clean-up of level 1 empties it.
///
/// Record: object record, maximum count (32 bits), the owning space as an
/// object chunk (kept only when it is a kyParticleSpace). Particles are not
/// stored.
class KYGRAPH_EXPORT kyParticleSystem : public kyObject, public kyBoundary
{
    KY_DECLARE_TYPE()
public:
    kyParticleSystem();
    /// The object part and the maximum; no particles, space or trigger.
    kyParticleSystem(const kyParticleSystem& other);
    /// Detaches the simulation action first, so a scene rendered later never
    /// calls into a freed system.
    ~kyParticleSystem() override;

    kyReference* clone() const override = 0;
    /// Detaches and releases the simulation action; true.
    bool releaseRefs() override;

    /// Draws the particles in the current frame.
    virtual void renderParticles(kyContext* context) = 0;
    /// One simulation step at render time (seconds); nothing here.
    virtual void updateSimulation(double& time);

    /// Appends the particle (reference taken) unless the maximum is reached.
    void addParticle(kyParticleData* particle);
    /// Unlinks the first list node holding the particle.
    void removeParticle(kyParticleData* particle);
    bool canAddParticle() const { return m_particles.getSize() < m_maxParticles; }
    unsigned int getNumberOfParticles() const { return m_particles.getSize(); }
    kyRefList<kyParticleData>& getParticles() { return m_particles; }
    const unsigned int& getMaxNumberOfParticles() const { return m_maxParticles; }
    void setMaxNumberOfParticles(const unsigned int& count) { m_maxParticles = count; }

    kyParticleSpace* getParticleSpace() const { return m_space; }
    /// Set by kyParticleSpace when it adds or removes the system.
    void setParticleSpace(kyParticleSpace* space) { m_space = space; }
    kyParticleSimulationAction* getSimulationAction() const { return m_action; }

    /// Enters (name, this) into the registry.
    void registerParticleSystem(const kyString& name);
    /// Removes the first entry of name whose system is this one.
    void unregisterParticleSystem(const kyString& name);
    /// With after null the first system registered under name; otherwise
    /// the one registered under name after after; null when none.
    static kyParticleSystem* findParticleSystem(const kyString& name, kyParticleSystem* after = nullptr);
    static void unregisterAllParticleSystems();

    /// Replaces the simulation action by a new one attached to scene for
    /// node event 9 (before the update pass).
    void attachSceneSimulationTrigger(kyScene* scene);

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

protected:
    void detachSimulationAction();

    unsigned int m_maxParticles;
    kyRefList<kyParticleData> m_particles;
    kyParticleSpace* m_space;
    kyParticleSimulationAction* m_action;
};

#endif
