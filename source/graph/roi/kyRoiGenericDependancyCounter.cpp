/*
 * Turns the load notifications of dependants into a mask by counting them. setDependancy moves the
 * count, and getDependancyMask answers that count unless a forced mask overrides it. The two
 * values are separate atomics: each is consistent by itself, but they are not read or changed
 * together.
 */
#include "kyRoiGenericDependancyCounter.h"

#include "implementation/kyGraphStream.h"
#include "implementation/kyRoiShared.h"

KY_DEFINE_TYPE(kyRoiGenericDependancyCounter, kyRoiDependancyInterface);

kyRoiGenericDependancyCounter::kyRoiGenericDependancyCounter() = default;

kyRoiGenericDependancyCounter::kyRoiGenericDependancyCounter(const kyRoiGenericDependancyCounter& other)
    : kyRoiDependancyInterface(other), m_counter(other.m_counter.load()), m_forcedMask(other.m_forcedMask.load())
{
}

kyReference* kyRoiGenericDependancyCounter::clone() const
{
    return new kyRoiGenericDependancyCounter(*this);
}

unsigned int kyRoiGenericDependancyCounter::getDependancyMask()
{
    // Read once into a local, so that the test and the returned value agree even when another
    // thread lowers the forced mask in between.
    const unsigned int forced = m_forcedMask;
    // Two loading dependants give 2, which is bit 1 alone; a third gives 3, bits 0 and 1.
    return forced != 0 ? forced : m_counter.load();
}

void kyRoiGenericDependancyCounter::setDependancy(unsigned char on)
{
    if (on)
        ++m_counter;
    else
        kyRoiShared::decrementFloor(m_counter);
}

void kyRoiGenericDependancyCounter::decreaseForceDependancy()
{
    // This lowers the number and does not clear a bit: 4 becomes 3, so bits 0 and 1 take the place
    // of bit 2.
    kyRoiShared::decrementFloor(m_forcedMask);
}

void kyRoiGenericDependancyCounter::write(kySerializeAdapter* adapter)
{
    kyObject::write(adapter);
    kyGraphStream::put(adapter, m_forcedMask.load());
}

void kyRoiGenericDependancyCounter::read(kySerializeAdapter* adapter)
{
    kyObject::read(adapter);
    unsigned int mask = 0;
    if (kyGraphStream::take(adapter, mask))
        m_forcedMask = mask;
}

unsigned int kyRoiGenericDependancyCounter::getDataSize(kySerializeAdapter* adapter) const
{
    return kyObject::getDataSize(adapter) + 4u;
}

namespace {
/// The object-stream factory, registered when the library is loaded (after
/// the type record above, which the key is made from).
const bool s_kyRoiGenericDependancyCounterFactoryRegistered = (kyObject::registerFactoryObject(new kyRoiGenericDependancyCounter), true);
} // namespace
