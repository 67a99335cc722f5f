/*
 * Maintains a bounding sphere that grows as others are included, with flags that force inclusion.
 * The RESET flag means the sphere is empty: the first sphere included replaces it, later ones
 * enlarge it. includeBoundary may move the centre to get the smallest enclosing sphere, while
 * includeMaxBoundary pins it to a reference point and only widens the radius. FORCE_INCLUDE is
 * derived from three other flags, so code changing one of those must call updateForceInclude
 * afterwards. write and read exchange a fixed sequence of fields and must stay in step.
 */
#include "kyBoundary.h"

#include "implementation/kyGraphStream.h"

#include <cmath>

void kyBoundary::setFlag(unsigned char bit, bool on)
{
    if (on)
        m_flags |= bit;
    else
        m_flags &= static_cast<unsigned char>(~bit);
    updateForceInclude();
}

void kyBoundary::updateForceInclude()
{
    if (m_flags & (FORCE_RECURSIVE_INCLUDE | FORCE_CHILD_RECURSIVE_INCLUDE | FORCE_LOCAL_INCLUDE))
        m_flags |= FORCE_INCLUDE;
    else
        m_flags &= static_cast<unsigned char>(~FORCE_INCLUDE);
}

void kyBoundary::resetBoundary()
{
    m_center = kyVec3(0.0f, 0.0f, 0.0f);
    m_radius = 0.0f;
    // Only the flag gathered from included boundaries is dropped; the recursive and local force
    // flags stay set across a reset.
    m_flags &= static_cast<unsigned char>(~FORCE_CHILD_RECURSIVE_INCLUDE);
    m_flags |= RESET;
    updateForceInclude();
}

void kyBoundary::includeBoundary(const kyVec3& center, const float& radius)
{
    if (m_flags & RESET) {
        m_flags &= static_cast<unsigned char>(~RESET);
        m_center = center;
        m_radius = radius;
        return;
    }
    // Exact comparison: equal centres need no square root and no division.
    if (m_center.x == center.x && m_center.y == center.y && m_center.z == center.z) {
        if (radius > m_radius)
            m_radius = radius;
        return;
    }
    const float dx = m_center.x - center.x;
    const float dy = m_center.y - center.y;
    const float dz = m_center.z - center.z;
    const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The two containment tests also leave t strictly between -1 and 1 in exact arithmetic, so
    // both weights below are positive and the new centre falls between the old ones.
    if (m_radius >= radius + d)
        return;
    if (radius >= m_radius + d) {
        m_center = center;
        m_radius = radius;
        return;
    }
    // The smallest sphere enclosing both lies on the line through the two
    // centres, reaching from the far side of one to the far side of the other.
    const float t = (m_radius - radius) / d;
    // Centres at x 0 and 4 with radii 3 and 1: d is 4, t is 0.5, the new centre is (1.5 * 0 + 0.5
    // * 4) / 2 = 1 and the radius (3 + 4 + 1) / 2 = 4, covering -3 to 5.
    m_center.x = ((t + 1.0f) * m_center.x + (1.0f - t) * center.x) / 2.0f;
    m_center.y = ((t + 1.0f) * m_center.y + (1.0f - t) * center.y) / 2.0f;
    m_center.z = ((t + 1.0f) * m_center.z + (1.0f - t) * center.z) / 2.0f;
    m_radius = (m_radius + d + radius) / 2.0f;
}

void kyBoundary::includeBoundary(const kyVec3& center, const float& radius, const kyVec3& offset)
{
    includeBoundary(center + offset, radius);
}

void kyBoundary::takeRecursiveInclude(const kyBoundary* other)
{
    if (!(m_flags & FORCE_CHILD_RECURSIVE_INCLUDE) && other->getRecursiveIncludeBoundary()) {
        m_flags |= FORCE_CHILD_RECURSIVE_INCLUDE;
        updateForceInclude();
    }
}

void kyBoundary::includeBoundary(const kyBoundary* other, kyMatrix4* matrix, float scale)
{
    if (!other)
        return;
    // Taken before the reset test, so an empty boundary still passes on its forced inclusion.
    takeRecursiveInclude(other);
    if (other->isResetBoundary())
        return;
    // scale applies only together with a matrix, and it is the caller's job to make it match, as
    // the matrix is not examined for scaling.
    if (matrix)
        includeBoundary((*matrix) * other->m_center, scale * other->m_radius);
    else
        includeBoundary(other->m_center, other->m_radius);
}

// The reach is the distance to the far side of the sphere: 3 away with radius 2 gives 5. The
// centre is set only by the first call after a reset, so pass the same reference until the next
// one.
void kyBoundary::includeMaxBoundary(const kyVec3& center, const float& radius, const kyVec3& reference)
{
    const kyVec3 d = center - reference;
    const float reach = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) + radius;
    if (m_flags & RESET) {
        m_flags &= static_cast<unsigned char>(~RESET);
        m_center = reference;
        m_radius = reach;
        return;
    }
    if (reach > m_radius)
        m_radius = reach;
}

void kyBoundary::includeMaxBoundary(const kyBoundary* other, kyMatrix4* matrix, float scale, const kyVec3& reference)
{
    if (!other)
        return;
    takeRecursiveInclude(other);
    if (other->isResetBoundary())
        return;
    if (matrix)
        includeMaxBoundary((*matrix) * other->m_center, scale * other->m_radius, reference);
    else
        includeMaxBoundary(other->m_center, other->m_radius, reference);
}

void kyBoundary::adjustBoundary()
{
    if (m_mode != 1)
        return;
    // The radius grows by the distance the centre moves, so the old sphere stays enclosed: y -4
    // with radius 3 becomes y 0 with radius 7. Repeating the call adds 0.
    m_radius += std::fabs(m_center.y);
    m_center.y = 0.0f;
}

// --- Record -----------------------------------------------------------------------

namespace {
constexpr unsigned char kyBoundaryRecordFlags = 0x3F;
}

void kyBoundary::write(kySerializeAdapter* adapter) const
{
    kyGraphStream::put(adapter, m_center.x);
    kyGraphStream::put(adapter, m_center.y);
    kyGraphStream::put(adapter, m_center.z);
    kyGraphStream::put(adapter, m_baseOffset);
    kyGraphStream::put(adapter, m_radius);
    kyGraphStream::put(adapter, static_cast<int>(m_mode));
    kyGraphStream::put(adapter, static_cast<unsigned char>(m_flags & kyBoundaryRecordFlags));
}

void kyBoundary::read(kySerializeAdapter* adapter)
{
    // Three floats take 12 bytes; with less the centre keeps its value as a whole.
    if (adapter->length() >= 12) {
        kyGraphStream::take(adapter, m_center.x);
        kyGraphStream::take(adapter, m_center.y);
        kyGraphStream::take(adapter, m_center.z);
    }
    kyGraphStream::take(adapter, m_baseOffset);
    kyGraphStream::take(adapter, m_radius);
    int mode = 0;
    if (kyGraphStream::take(adapter, mode))
        m_mode = static_cast<kyBoundaryMode>(mode);
    unsigned char flags = 0;
    kyGraphStream::take(adapter, flags);
    // Bits outside the mask keep this object's value: flags 0xC1 with 0x02 read give 0xC2.
    m_flags = static_cast<unsigned char>((m_flags & ~kyBoundaryRecordFlags) | (flags & kyBoundaryRecordFlags));
}

unsigned int kyBoundary::getDataSize(kySerializeAdapter*) const
{
    // Centre 12, base offset 4, radius 4, mode 4 and flags 1; change it together with write.
    return 25;
}
