#ifndef KYINDEXVERTEX_H
#define KYINDEXVERTEX_H

#include "kyArray.h"
#include "kyGraphExport.h"
#include "kyReference.h"
#include "kyVec.h"
#include "kyWeightValue.h"

#include <cstring>

/// One vertex of a geometry with the attributes that tell it from others, as
/// kyGeometry::convertToIndexed compares them: the position always, and the
/// normal, colour, weights and each texture unit's coordinate when their
/// flags say so. A key of the vertex dictionaries: hash() sums bit patterns,
/// operator== allows 2.3841858e-6 per component, so two vertices meet only
/// when their bits sum alike and they lie within the tolerance (0.0 and -0.0
/// hash apart).
class KYGRAPH_EXPORT kyIndexVertex : public kyReference
{
public:
    kyIndexVertex();
    kyIndexVertex(const kyIndexVertex& other);
    kyIndexVertex& operator=(const kyIndexVertex& other);
    ~kyIndexVertex() override;

    /// The 32-bit wrapping sum of the components' bit patterns: x + 2y + 4z
    /// of the position; x + 2y + 4z of the normal with the normal flag;
    /// r + 2g + 4b + 8a of the colour with the colour flag; u + 2v of each
    /// flagged texture unit. Weights do not enter it.
    unsigned int hash() const;
    /// Evaluated with this vertex's flags (the stored key): positions within
    /// the tolerance; then the normal, the colour and every flagged texture
    /// unit within it (other must hold that unit); with weights, the same
    /// count and every pair with the same index and exactly the same weight.
    bool operator==(const kyIndexVertex& other) const;

    /// The parts of hash(), shared with the conversion's own vertex table.
    static unsigned int bits(float value)
    {
        unsigned int raw;
        std::memcpy(&raw, &value, 4);
        return raw;
    }
    static unsigned int hashOf(const kyVec3& v) { return bits(v.x) + 2u * bits(v.y) + 4u * bits(v.z); }
    static unsigned int hashOf(const kyVec4& v)
    {
        return bits(v.x) + 2u * bits(v.y) + 4u * bits(v.z) + 8u * bits(v.w);
    }
    static unsigned int hashOf(const kyVec2& v) { return bits(v.x) + 2u * bits(v.y); }

    int m_index;
    unsigned char m_hasNormal;
    unsigned char m_hasColor;
    /// One entry per texture unit: 1 when that unit's coordinate takes part.
    kyArray<unsigned char> m_texFlags;
    unsigned char m_hasWeights;
    kyVec3 m_position;
    kyVec3 m_normal;
    kyVec4 m_color;
    kyArray<kyVec2> m_texCoords;
    kyArray<kyWeightValue> m_weights;
};

#endif
