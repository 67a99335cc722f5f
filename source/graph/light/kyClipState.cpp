/*
 * Keeps a bounded array of shared clip planes, each paired with the transform index it is sent
 * under, and hands the set to the graphics library. Slots below m_count hold non-null planes and
 * the slots from m_count on hold null, so flipPlanes and activate can dereference used slots
 * unchecked. Adding, removing and clearing all preserve that packing, and transferActiveClipStates
 * carries a recorded set into another context.
 */
#include "kyClipState.h"

#include "kyContext.h"

#include "implementation/kyTransferTransform.h"

kyClipState::kyClipState() : m_count(0)
{
    for (unsigned int& index : m_transformIndex)
        index = 0;
}

kyClipState::kyClipState(const kyClipState& other) : m_count(other.m_count)
{
    // Assignment shares the planes: a copy constructor of the pointers would
    // clone planes that ask for deep copies.
    for (unsigned int i = 0; i < MAX_PLANES; ++i) {
        m_planes[i] = other.m_planes[i].get();
        m_transformIndex[i] = other.m_transformIndex[i];
    }
}

kyClipState& kyClipState::operator=(const kyClipState& other)
{
    if (this == &other)
        return *this;
    for (unsigned int i = 0; i < MAX_PLANES; ++i) {
        m_planes[i] = other.m_planes[i].get();
        m_transformIndex[i] = other.m_transformIndex[i];
    }
    m_count = other.m_count;
    return *this;
}

kyClipState::~kyClipState() = default;

void kyClipState::addClipPlane(kyClip* plane)
{
    if (plane && m_count < MAX_PLANES)
        m_planes[m_count++] = plane;
}

void kyClipState::add(const kyClipState& other)
{
    // Read from a copy: other may be this state.
    const kyClipState source(other);
    // With 4 planes held and 3 in source, two are taken, the count reaches 6 and the third is
    // dropped.
    for (unsigned int j = 0; j < source.m_count && m_count < MAX_PLANES; ++j) {
        m_planes[m_count] = source.m_planes[j].get();
        m_transformIndex[m_count] = source.m_transformIndex[j];
        ++m_count;
    }
}

void kyClipState::removeClipPlane(kyClip* plane)
{
    unsigned int slot = 0;
    while (slot < m_count && m_planes[slot].get() != plane)
        ++slot;
    if (!plane || slot == m_count)
        return;
    // Closes the gap in order: removing B from A, B, C moves C and its index to slot 1.
    for (unsigned int i = slot + 1; i < m_count; ++i) {
        m_planes[i - 1] = m_planes[i].get();
        m_transformIndex[i - 1] = m_transformIndex[i];
    }
    --m_count;
    // Without this the vacated slot would keep a reference to a plane that is no longer counted.
    m_planes[m_count] = nullptr;
}

kyClip* kyClipState::getClipPlane(unsigned int i) const
{
    return i < m_count ? m_planes[i].get() : nullptr;
}

void kyClipState::setTransformIndex(unsigned int index)
{
    for (unsigned int i = 0; i < m_count; ++i)
        m_transformIndex[i] = index;
}

void kyClipState::flipPlanes()
{
    for (unsigned int i = 0; i < m_count; ++i)
        m_planes[i]->flipPlane();
}

void kyClipState::clear()
{
    for (unsigned int i = 0; i < m_count; ++i)
        m_planes[i] = nullptr;
    m_count = 0;
}

void kyClipState::activate(kyContext* context)
{
    // Visits every slot number, so planes left on by an earlier state go off: with two held, 0 and
    // 1 are sent and 2 to 5 are deactivated.
    for (unsigned int n = 0; n < MAX_PLANES; ++n) {
        if (n < m_count)
            m_planes[n]->activate(context, n, m_transformIndex[n]);
        else
            kyClip::deactivate(context, n);
    }
}

void kyClipState::transferActiveClipStates(kyContext* from, kyContext* to)
{
    if (!from || !to)
        return;
    const int index = from->getClipStateIndex();
    // A negative current index falls back to entry 0. The copy keeps from's recorded entry on its
    // own transform indices.
    kyClipState state(from->getClips().m_recorded[index < 0 ? 0u : static_cast<unsigned int>(index)]);
    kyContextTransforms& source = from->getTransforms();
    kyContextTransforms& target = to->getTransforms();
    for (unsigned int i = 0; i < state.m_count; ++i) {
        state.m_transformIndex[i] = kyTransferTransform(source, target, state.m_transformIndex[i]);
    }
    // Only the base changes here; resetClipStateIndex later copies it into to's current state and
    // entry 0.
    to->getClips().m_base = state;
}
