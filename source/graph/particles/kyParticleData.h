#ifndef KYPARTICLEDATA_H
#define KYPARTICLEDATA_H

#include "kyGraphExport.h"
#include "kyMatrix.h"
#include "kyMemBaseAlloc_kyParticleData.h"
#include "kyReference.h"
#include "kyVec.h"

/// A particle's kind, copied from its emitter; the framework does not
/// interpret it.
typedef int kyParticleType;

/// One particle, allocated from the "kyParticleData" pool. Position,
/// velocity and acceleration are in the emitter's local frame until the
/// first simulation step moves them into the frame of the system's space
/// (initialised). Energy is the remaining life in seconds and, clamped to 1,
/// the drawn opacity; scale is half the drawn quad's size.
class KYGRAPH_EXPORT kyParticleData : public kyReference, public kyMemBaseAlloc_kyParticleData
{
public:
    using kyMemBaseAlloc_kyParticleData::operator new;
    using kyMemBaseAlloc_kyParticleData::operator delete;

    kyParticleData();
    ~kyParticleData() override;

    bool useDeepCopy() const override { return false; }

    const kyVec3& getPosition() const { return m_position; }
    void setPosition(const kyVec3& position) { m_position = position; }
    const kyVec3& getVelocity() const { return m_velocity; }
    void setVelocity(const kyVec3& velocity) { m_velocity = velocity; }
    const kyVec3& getAcceleration() const { return m_acceleration; }
    void setAcceleration(const kyVec3& acceleration) { m_acceleration = acceleration; }
    const float& getScale() const { return m_scale; }
    void setScale(const float& scale) { m_scale = scale; }
    const float& getEnergy() const { return m_energy; }
    void setEnergy(const float& energy) { m_energy = energy; }
    const float& getMass() const { return m_mass; }
    void setMass(const float& mass) { m_mass = mass; }
    const double& getTimeStamp() const { return m_timeStamp; }
    void setTimeStamp(const double& stamp) { m_timeStamp = stamp; }
    const unsigned char& getInitialised() const { return m_initialised; }
    void setInitialised(const unsigned char& on) { m_initialised = on; }
    const kyMatrix4& getWorldTransform() const { return m_worldTransform; }
    void setWorldTransform(const kyMatrix4& transform) { m_worldTransform = transform; }
    const kyParticleType& getParticleType() const { return m_particleType; }
    void setParticleType(const kyParticleType& type) { m_particleType = type; }
    const kyVec3& getParticleColor() const { return m_particleColor; }
    void setParticleColor(const kyVec3& colour) { m_particleColor = colour; }

private:
    kyVec3 m_position;
    kyVec3 m_velocity;
    kyVec3 m_acceleration;
    float m_scale;
    float m_energy;
    float m_mass;
    double m_timeStamp;
    unsigned char m_initialised;
    kyMatrix4 m_worldTransform;
    kyParticleType m_particleType;
    kyVec3 m_particleColor;
};

#endif
