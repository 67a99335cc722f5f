#ifndef KYBOUNDARY_H
#define KYBOUNDARY_H

#include "kyGraphExport.h"
#include "kyMatrix.h"
#include "kyVec.h"

class kySerializeAdapter;

/// What a bounding sphere does with its centre height: 1 folds it into the
/// radius (adjustBoundary); other values change nothing.
typedef unsigned int kyBoundaryMode;

/// The bounding sphere every node carries: a centre, a radius, a stored base
/// offset, a mode and flag bits. A new sphere is empty (reset): the first
/// sphere included is taken as it is. Including a sphere grows this one to
/// the smallest sphere enclosing both.
///
/// Flag bits: 0 force include (always bit 1 | bit 2 | bit 4), 1 force
/// recursive include, 2 force child recursive include (set when a sphere with
/// bit 1 or 2 is included), 3 reset (empty), 4 force local include, 5 use
/// radius. A plain value: no virtual functions, no locking.
class KYGRAPH_EXPORT kyBoundary
{
public:
    enum : unsigned char {
        FORCE_INCLUDE = 0x01,
        FORCE_RECURSIVE_INCLUDE = 0x02,
        FORCE_CHILD_RECURSIVE_INCLUDE = 0x04,
        RESET = 0x08,
        FORCE_LOCAL_INCLUDE = 0x10,
        USE_RADIUS = 0x20,
    };

    kyBoundary()
        : m_center(0.0f, 0.0f, 0.0f), m_baseOffset(0.0f), m_radius(0.0f), m_mode(0), m_flags(RESET | USE_RADIUS)
    {
    }

    const kyVec3& getBoundaryCenter() const { return m_center; }
    void setBoundaryCenter(kyVec3 center) { m_center = center; }
    const float& getBoundaryRadius() const { return m_radius; }
    void setBoundaryRadius(float radius) { m_radius = radius; }
    float getBaseOffsetBoundary() const { return m_baseOffset; }
    void setBaseOffsetBoundary(float offset) { m_baseOffset = offset; }
    kyBoundaryMode getBoundaryMode() const { return m_mode; }
    void setBoundaryMode(kyBoundaryMode mode) { m_mode = mode; }
    /// All flag bits.
    unsigned char getBoundaryFlags() const { return m_flags; }

    /// Empty: centre and radius 0, bit 2 cleared, bit 3 set; base offset,
    /// mode and use radius stay.
    void resetBoundary();
    /// Clears the reset bit only.
    void unResetBoundary() { m_flags &= static_cast<unsigned char>(~RESET); }
    bool isResetBoundary() const { return (m_flags & RESET) != 0; }

    bool getForceIncludeBoundary() const { return (m_flags & FORCE_INCLUDE) != 0; }
    void setForceRecursiveIncludeBoundary(bool on) { setFlag(FORCE_RECURSIVE_INCLUDE, on); }
    bool getForceRecursiveIncludeBoundary() const { return (m_flags & FORCE_RECURSIVE_INCLUDE) != 0; }
    void setForceChildRecursiveIncludeBoundary(bool on) { setFlag(FORCE_CHILD_RECURSIVE_INCLUDE, on); }
    bool getForceChildRecursiveIncludeBoundary() const { return (m_flags & FORCE_CHILD_RECURSIVE_INCLUDE) != 0; }
    void setForceLocalIncludeBoundary(bool on) { setFlag(FORCE_LOCAL_INCLUDE, on); }
    bool getForceLocalIncludeBoundary() const { return (m_flags & FORCE_LOCAL_INCLUDE) != 0; }
    /// Bit 1 or bit 2.
    bool getRecursiveIncludeBoundary() const
    {
        return (m_flags & (FORCE_RECURSIVE_INCLUDE | FORCE_CHILD_RECURSIVE_INCLUDE)) != 0;
    }
    void useRadius(bool on) { setFlag(USE_RADIUS, on); }
    bool useRadius() const { return (m_flags & USE_RADIUS) != 0; }

    /// Grows the sphere to enclose the sphere (centre, radius).
    void includeBoundary(const kyVec3& center, const float& radius);
    /// The same with the given sphere moved by offset.
    void includeBoundary(const kyVec3& center, const float& radius, const kyVec3& offset);
    /// Takes over bit 2 when other carries bit 1 or 2; then, unless other is
    /// empty, grows by other's sphere, transformed by matrix (centre as a
    /// point, radius times scale) when a matrix is given.
    void includeBoundary(const kyBoundary* other, kyMatrix4* matrix, float scale);
    /// Keeps the centre on reference (an empty sphere takes it) and only grows
    /// the radius to |centre - reference| + radius.
    void includeMaxBoundary(const kyVec3& center, const float& radius, const kyVec3& reference);
    void includeMaxBoundary(const kyBoundary* other, kyMatrix4* matrix, float scale, const kyVec3& reference);
    /// Mode 1 only: radius += |centre.y|, then centre.y = 0.
    void adjustBoundary();

    /// The 25-byte little-endian record: centre (3 floats), base offset,
    /// radius, mode (int32), then flag bits 0 to 5 in one byte.
    void write(kySerializeAdapter* adapter) const;
    /// Each field only when the adapter holds its bytes, else it stays; a
    /// missing flag byte counts as 0. Bits 6 and 7 are never touched.
    void read(kySerializeAdapter* adapter);
    unsigned int getDataSize(kySerializeAdapter* adapter) const;

private:
    void setFlag(unsigned char bit, bool on);
    void updateForceInclude();
    /// The bit-2 rule shared by the includes of another boundary.
    void takeRecursiveInclude(const kyBoundary* other);

    kyVec3 m_center;
    float m_baseOffset;
    float m_radius;
    kyBoundaryMode m_mode;
    unsigned char m_flags;
};

#endif
