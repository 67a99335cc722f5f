#ifndef KYPARTICLEEMITTER_H
#define KYPARTICLEEMITTER_H

#include "kyGraphExport.h"
#include "kyMatrix.h"
#include "kyNode.h"
#include "kyParticleSystem.h"
#include "kyRefList.h"
#include "kyVec.h"

/// A scene node that creates particles into the systems it feeds, every
/// render traversal, stamping each with its own world transform. It runs
/// only while its boundary's force-recursive-include flag is set (the
/// running flag mirrors it): a stopped emitter is never visited.
///
/// Record: node record, running byte, system count (32 bits) and the
/// systems as object chunks (only particle systems are kept), from version
/// 11 the particle type, from version 12 the particle colour. With adapter
/// flag bit 31 only the node record is read.
class KYGRAPH_EXPORT kyParticleEmitter : public kyNode
{
    KY_DECLARE_TYPE()
public:
    explicit kyParticleEmitter(const kyString& name = kyString());
    /// The node part, the particle type and colour; not running, identity
    /// transform, no systems.
    kyParticleEmitter(const kyParticleEmitter& other);
    ~kyParticleEmitter() override;

    kyReference* clone() const override = 0;
    /// releaseRefs of every fed system (false as soon as one answers false),
    /// then the node's.
    bool releaseRefs() override;
    /// Render traversals: the current world transform, then emitParticles at
    /// the context's render time.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Creates this pass's particles.
    virtual void emitParticles(const double& time) = 0;

    /// Appended with a reference (null ignored, no duplicate check).
    void addParticleSystem(kyParticleSystem* system);
    /// The first occurrence removed (null ignored).
    void removeParticleSystem(kyParticleSystem* system);
    kyRefList<kyParticleSystem>& getParticleSystems() { return m_systems; }

    /// Stores the flag and sets the boundary's force-recursive-include flag
    /// to match.
    void setIsRunning(const unsigned char& running);
    const unsigned char& getIsRunning() const { return m_running; }
    const kyMatrix4& getCurrentTransform() const { return m_currentTransform; }
    void setCurrentTransform(const kyMatrix4& transform) { m_currentTransform = transform; }
    const kyParticleType& getParticleType() const { return m_particleType; }
    void setParticleType(const kyParticleType& type) { m_particleType = type; }
    const kyVec3& getParticleColor() const { return m_particleColor; }
    void setParticleColor(const kyVec3& colour) { m_particleColor = colour; }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

protected:
    unsigned char m_running;
    kyMatrix4 m_currentTransform;
    kyParticleType m_particleType;
    kyVec3 m_particleColor;
    kyRefList<kyParticleSystem> m_systems;
};

#endif
