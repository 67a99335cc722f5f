/*
 * Shows or hides a group's children as a whole by looking up the context's current frame index in
 * a per-frame flag array, and registers one instance with the object factory at load time.
 */
#include "kyFrameKey.h"

#include "kyContext.h"

KY_DEFINE_TYPE(kyFrameKey, kyGroup);

kyFrameKey::kyFrameKey(const kyString& name) : kyGroup(name) {}

kyFrameKey::kyFrameKey(const kyFrameKey& other) : kyGroup(other), m_active(other.m_active) {}

kyReference* kyFrameKey::clone() const
{
    return new kyFrameKey(*this);
}

void kyFrameKey::setFlag(unsigned int frame, unsigned char value)
{
    // get grows the array to frame + 1 entries, value-initialised (0).
    m_active.get(frame) = value;
}

void kyFrameKey::activateFrame(unsigned int frame)
{
    setFlag(frame, 1);
}

void kyFrameKey::deactivateFrame(unsigned int frame)
{
    setFlag(frame, 0);
}

bool kyFrameKey::isFrameActive(unsigned int frame) const
{
    // The size test comes first: with 5 flags, frame 7 is reported inactive without being read.
    return frame < m_active.getSize() && m_active[frame] != 0;
}

bool kyFrameKey::isTraversable(kyTraverseAction*, kyNode*, unsigned int, kyContext* context)
{
    return isFrameActive(context ? context->getFrame() : 0u);
}

namespace {
const bool s_kyFrameKeyFactoryRegistered = (kyObject::registerFactoryObject(new kyFrameKey), true);
} // namespace
