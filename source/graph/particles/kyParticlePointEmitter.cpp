/*
 * Emits particles from one local point at a given rate. Each pass, emitParticles turns the time
 * since m_lastEmissionTime into a whole number, thins it by a random draw and two waves of the
 * time, and makes that many particles for each fed system that has room. New particles take the
 * transform, type and colour held by the base class. The last emission time is not part of the
 * record, so reading leaves it alone.
 */
#include "kyParticlePointEmitter.h"

#include "kyRandom.h"

#include "implementation/kyGraphStream.h"
#include "implementation/kyParticleStream.h"

#include <cmath>

KY_DEFINE_TYPE(kyParticlePointEmitter, kyParticleEmitter);

kyParticlePointEmitter::kyParticlePointEmitter(const kyString& name)
    : kyParticleEmitter(name), m_position(0.0f, 0.0f, 0.0f), m_particlesPerSecond(1000.0f), m_particleEnergy(10.0f),
      m_lastEmissionTime(0.0)
{
}

kyParticlePointEmitter::kyParticlePointEmitter(const kyParticlePointEmitter& other)
    : kyParticleEmitter(other), m_position(other.m_position), m_particlesPerSecond(other.m_particlesPerSecond),
      m_particleEnergy(other.m_particleEnergy), m_lastEmissionTime(other.m_lastEmissionTime)
{
}

kyReference* kyParticlePointEmitter::clone() const
{
    return new kyParticlePointEmitter(*this);
}

void kyParticlePointEmitter::emitParticles(const double& time)
{
    // A last emission time of 0 means that nothing has been emitted yet; there is no elapsed time
    // to use, so n stays 1.
    unsigned int n = 1;
    if (m_lastEmissionTime != 0.0) {
        const double a = (time - m_lastEmissionTime) * static_cast<double>(m_particlesPerSecond);
        // Written as a negated test so that NaN and a clock that went backwards also return here,
        // before the conversion to unsigned. At 1000 per second, 0.0005 s gives 0.5 and returns,
        // while 0.016 s gives n = 16.
        if (!(a >= 1.0))
            return;
        n = static_cast<unsigned int>(a + 0.5);
        if (n == 0)
            return;
    }
    const double r = kyRandom();
    // The wave factors run from 0.2 to 1 and from 0.4 to 1, so they only ever reduce n, and the
    // result is cut down to a whole number. With n = 16, r = 0.5 and factors 0.6 and 1, 4.8
    // becomes 4.
    const unsigned int count = static_cast<unsigned int>(r * n * (std::sin(5.0 * time) * 0.4 + 0.6) *
                                                         (std::cos(7.0 * time) * 0.3 + 0.7));
    for (auto* node = m_systems.getFirstNode(); node; node = node->m_next) {
        kyParticleSystem* system = node->m_item;
        // Each system gets up to the full count, not a share of it; room is asked for again before
        // every particle.
        for (unsigned int made = 0; made < count && system->canAddParticle(); ++made) {
            kyParticleData* particle = new kyParticleData();
            particle->setPosition(m_position);
            const double r1 = kyRandom();
            // At the default energy of 10, a draw of 0.5 gives 0.95 x 10 = 9.5.
            particle->setEnergy(static_cast<float>((r1 * 0.1 + 0.9) * m_particleEnergy));
            const double r2 = kyRandom();
            const double r3 = kyRandom();
            const double r4 = kyRandom();
            // The draws are used in reverse, r4 for x and r2 for z; changing their order changes
            // the particles a given random sequence yields. The time waves make x and z drift, y
            // has none.
            particle->setVelocity(kyVec3(static_cast<float>(r4 * 2.0 - 1.0 + std::cos(time / 2.0) * std::sin(time)),
                                         static_cast<float>(r3 * 2.0 - 1.0),
                                         static_cast<float>(r2 * 2.0 - 1.0 + std::sin(time / 3.0) * std::cos(time / 5.0))));
            particle->setTimeStamp(time);
            const double r5 = kyRandom();
            particle->setScale(static_cast<float>(r5 * 0.5 + 0.5));
            particle->setWorldTransform(m_currentTransform);
            particle->setParticleType(m_particleType);
            particle->setParticleColor(m_particleColor);
            system->addParticle(particle);
        }
    }
    // Moves on even when count was 0 or the systems were full; only the early returns above keep
    // the old time.
    m_lastEmissionTime = time;
}

void kyParticlePointEmitter::write(kySerializeAdapter* adapter)
{
    kyParticleEmitter::write(adapter);
    kyParticleStream::putVec3(adapter, m_position);
    kyGraphStream::put(adapter, m_particlesPerSecond);
    kyGraphStream::put(adapter, m_particleEnergy);
}

void kyParticlePointEmitter::read(kySerializeAdapter* adapter)
{
    kyParticleEmitter::read(adapter);
    if (kyGraphStream::baseRecordOnly(adapter))
        return;
    kyParticleStream::takeVec3(adapter, m_position);
    kyGraphStream::take(adapter, m_particlesPerSecond);
    kyGraphStream::take(adapter, m_particleEnergy);
}

unsigned int kyParticlePointEmitter::getDataSize(kySerializeAdapter* adapter) const
{
    // Position takes 12 bytes, rate and energy 4 each.
    return kyParticleEmitter::getDataSize(adapter) + 20u;
}

namespace {
const bool s_kyParticlePointEmitterFactoryRegistered =
    (kyObject::registerFactoryObject(new kyParticlePointEmitter), true);
}
