#ifndef KYWEIGHTVALUE_H
#define KYWEIGHTVALUE_H

#include "kyGraphExport.h"

class kySerializeAdapter;

/// One skinning pair of a vertex: the 1-based matrix index of a base (0 means
/// none) and the weight the base's transform gets. A new value is index 1,
/// weight 0. Its record is 8 bytes, little-endian: the weight (float), then
/// the index (the reverse of the field order).
class KYGRAPH_EXPORT kyWeightValue
{
public:
    kyWeightValue() : m_index(1), m_weight(0.0f) {}
    kyWeightValue(float weight, unsigned int index) : m_index(index), m_weight(weight) {}

    unsigned int getIndex() const { return m_index; }
    float getWeight() const { return m_weight; }

    /// Same index and exactly the same weight (a NaN weight never matches).
    bool operator==(const kyWeightValue& other) const
    {
        return m_index == other.m_index && m_weight == other.m_weight;
    }
    bool operator!=(const kyWeightValue& other) const { return !(*this == other); }

    void write(kySerializeAdapter* adapter) const;
    /// Each field only when its 4 bytes are there (else it keeps its value);
    /// false when either was missing.
    bool read(kySerializeAdapter* adapter);
    unsigned int getDataSize(kySerializeAdapter* /*adapter*/ = nullptr) const { return 8; }
    /// Gives the record's bytes back to the adapter's read side.
    void pushBack(kySerializeAdapter* adapter) const;
    /// The 8 record bytes.
    void encode(unsigned char* bytes) const;

    unsigned int m_index;
    float m_weight;
};

#endif
