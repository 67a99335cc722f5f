/*
 * Builds, copies, hashes and compares single vertices so that equal ones can be found through a
 * hash table. The flags choose the attributes that take part: hash() sums the flagged ones to
 * narrow the search, and operator== then decides with the flags of its left operand. Keys of one
 * table should therefore carry the same flags, or the answer depends on which side a vertex
 * stands.
 */
#include "kyIndexVertex.h"

kyIndexVertex::kyIndexVertex()
    : m_index(0), m_hasNormal(0), m_hasColor(0), m_texFlags(1), m_hasWeights(0), m_position(), m_normal(), m_color()
{
    m_texFlags[0] = 0;
}

// The reference base is constructed afresh instead of being copied from other; assignment leaves
// it alone too.
kyIndexVertex::kyIndexVertex(const kyIndexVertex& other)
    : kyReference(), m_index(other.m_index), m_hasNormal(other.m_hasNormal), m_hasColor(other.m_hasColor),
      m_texFlags(other.m_texFlags), m_hasWeights(other.m_hasWeights), m_position(other.m_position),
      m_normal(other.m_normal), m_color(other.m_color), m_texCoords(other.m_texCoords), m_weights(other.m_weights)
{
}

kyIndexVertex& kyIndexVertex::operator=(const kyIndexVertex& other)
{
    if (this != &other) {
        m_index = other.m_index;
        m_hasNormal = other.m_hasNormal;
        m_hasColor = other.m_hasColor;
        m_texFlags = other.m_texFlags;
        m_hasWeights = other.m_hasWeights;
        m_position = other.m_position;
        m_normal = other.m_normal;
        m_color = other.m_color;
        m_texCoords = other.m_texCoords;
        m_weights = other.m_weights;
    }
    return *this;
}

kyIndexVertex::~kyIndexVertex() = default;

unsigned int kyIndexVertex::hash() const
{
    unsigned int h = hashOf(m_position);
    if (m_hasNormal)
        h += hashOf(m_normal);
    if (m_hasColor)
        h += hashOf(m_color);
    // A flagged unit without a coordinate adds nothing here, while operator== answers false for
    // it.
    for (unsigned int u = 0; u < m_texFlags.getSize() && u < m_texCoords.getSize(); ++u) {
        if (m_texFlags.get(u) == 1)
            h += hashOf(m_texCoords.get(u));
    }
    return h;
}

bool kyIndexVertex::operator==(const kyIndexVertex& other) const
{
    if (!(m_position == other.m_position))
        return false;
    if (m_hasNormal && !(m_normal == other.m_normal))
        return false;
    if (m_hasColor && !(m_color == other.m_color))
        return false;
    // Weights are not hashed, so vertices that differ only in them share a hash and are told apart
    // here. Pairs are compared by position: the same weights in another order do not match.
    if (m_hasWeights) {
        if (m_weights.getSize() != other.m_weights.getSize())
            return false;
        for (unsigned int i = 0; i < m_weights.getSize(); ++i) {
            if (m_weights.get(i) != other.m_weights.get(i))
                return false;
        }
    }
    for (unsigned int u = 0; u < m_texFlags.getSize(); ++u) {
        if (m_texFlags.get(u) != 1)
            continue;
        if (u >= m_texCoords.getSize() || u >= other.m_texCoords.getSize())
            return false;
        const kyVec2& a = m_texCoords.get(u);
        const kyVec2& b = other.m_texCoords.get(u);
        if (!kyNearlyEqual(a.x, b.x) || !kyNearlyEqual(a.y, b.y))
            return false;
    }
    return true;
}
