#ifndef KYPARTICLEPOINTEMITTER_H
#define KYPARTICLEPOINTEMITTER_H

#include "kyGraphExport.h"
#include "kyParticleEmitter.h"

/// An emitter that emits from one point of its local frame at a rate, each
/// pass making n = round(elapsed x rate) particles scaled by a random draw
/// and two slow waves of the time (the first pass at most one). A pass whose
/// elapsed time gives less than one particle is skipped without moving the
/// last emission time, so the debt carries over to slow rates and fast
/// frames. Draws come from kyRandom: one per pass, then five per particle.
///
/// Record: the emitter record, position, rate and particle energy.
class KYGRAPH_EXPORT kyParticlePointEmitter : public kyParticleEmitter
{
    KY_DECLARE_TYPE()
public:
    explicit kyParticlePointEmitter(const kyString& name = kyString());
    kyParticlePointEmitter(const kyParticlePointEmitter& other);

    kyReference* clone() const override;
    void emitParticles(const double& time) override;

    const kyVec3& getPosition() const { return m_position; }
    void setPosition(const kyVec3& position) { m_position = position; }
    const float& getParticlesPerSecond() const { return m_particlesPerSecond; }
    void setParticlesPerSecond(const float& rate) { m_particlesPerSecond = rate; }
    const float& getParticleEnergy() const { return m_particleEnergy; }
    void setParticleEnergy(const float& energy) { m_particleEnergy = energy; }
    const double& getLastEmissionTime() const { return m_lastEmissionTime; }

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

private:
    kyVec3 m_position;
    float m_particlesPerSecond;
    float m_particleEnergy;
    double m_lastEmissionTime;
};

#endif
