/*
 * Starts a particle at rest with unit scale, white colour and no energy, ready for an emitter to
 * fill.
 */
#include "kyParticleData.h"

kyParticleData::kyParticleData()
    : m_position(0.0f, 0.0f, 0.0f), m_velocity(0.0f, 0.0f, 0.0f), m_acceleration(0.0f, 0.0f, 0.0f), m_scale(1.0f),
      m_energy(0.0f), m_mass(0.0f), m_timeStamp(0.0), m_initialised(0), m_particleType(0),
      m_particleColor(1.0f, 1.0f, 1.0f)
{
}

kyParticleData::~kyParticleData() = default;
