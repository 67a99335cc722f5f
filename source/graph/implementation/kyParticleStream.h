#ifndef KYPARTICLESTREAM_H
#define KYPARTICLESTREAM_H

// Fields of the particle records: vectors of three little-endian floats and
// counted lists of particle-system chunks.

#include "kyObject.h"
#include "kyParticleSystem.h"
#include "kyRefList.h"
#include "kySerializeAdapter.h"
#include "kyVec.h"

#include "implementation/kyGraphStream.h"

namespace kyParticleStream {

inline void putVec3(kySerializeAdapter* adapter, const kyVec3& v)
{
    kyGraphStream::put(adapter, v.x);
    kyGraphStream::put(adapter, v.y);
    kyGraphStream::put(adapter, v.z);
}

/// The vector only when its 12 bytes remain.
inline void takeVec3(kySerializeAdapter* adapter, kyVec3& v)
{
    if (adapter->length() < 12)
        return;
    kyGraphStream::take(adapter, v.x);
    kyGraphStream::take(adapter, v.y);
    kyGraphStream::take(adapter, v.z);
}

/// A 32-bit count and one chunk per system.
inline void putSystems(kySerializeAdapter* adapter, const kyRefList<kyParticleSystem>& systems)
{
    kyGraphStream::put(adapter, systems.getSize());
    for (auto* node = systems.getFirstNode(); node; node = node->m_next)
        kyObject::writeObject(node->m_item, adapter, 0, kyString(), true);
}

/// Reads a count and as many chunks as the data holds: each chunk takes at
/// least 4 bytes, so a count beyond that is cut, and reading stops at the
/// end of the data. Every chunk that is a particle system goes to add.
template <class Add>
inline void takeSystems(kySerializeAdapter* adapter, Add add)
{
    unsigned int count = 0;
    if (!kyGraphStream::take(adapter, count))
        return;
    if (count > adapter->length() / 4)
        count = adapter->length() / 4;
    for (unsigned int i = 0; i < count && adapter->length() > 0; ++i) {
        kyObject* object = kyObject::readObject(adapter, 0, kyString(), true, true);
        if (kyParticleSystem* system = dynamic_cast<kyParticleSystem*>(object))
            add(system);
    }
}

inline unsigned int systemsSize(kySerializeAdapter* adapter, const kyRefList<kyParticleSystem>& systems)
{
    unsigned int size = 0;
    for (auto* node = systems.getFirstNode(); node; node = node->m_next)
        size += kyGraphStream::frameSize(node->m_item, adapter);
    return size;
}

} // namespace kyParticleStream

#endif
