#ifndef KYWEIGHT_H
#define KYWEIGHT_H

#include "kyArray.h"
#include "kyGraphExport.h"
#include "kyWeightValue.h"

class kySerializeAdapter;

/// The skinning weights of one vertex: (matrix index, weight) pairs in order.
/// Its record is a var-uint count and that many 8-byte kyWeightValue records.
class KYGRAPH_EXPORT kyWeight
{
public:
    kyWeight() = default;
    /// One value: index 1, weight w.
    explicit kyWeight(float w);
    /// Two values: (1, w1) and (2, w2).
    kyWeight(float w1, float w2);

    unsigned int getSize() const { return m_values.getSize(); }
    /// Value n; a weight shorter than n + 1 values first grows to n + 1,
    /// keeping its values (new ones are index 1, weight 0).
    kyWeightValue& operator[](unsigned int n);
    const kyArray<kyWeightValue>& getValues() const { return m_values; }
    kyArray<kyWeightValue>& getValues() { return m_values; }

    /// The same number of values, pair by pair equal.
    bool operator==(const kyWeight& other) const;
    bool operator!=(const kyWeight& other) const { return !(*this == other); }

    void write(kySerializeAdapter* adapter) const;
    /// The count and the values. False, with the weight unchanged, when no
    /// count can be read or the data cannot hold its values.
    bool read(kySerializeAdapter* adapter);
    unsigned int getDataSize(kySerializeAdapter* adapter = nullptr) const;
    /// Gives the record's bytes back to the adapter's read side.
    void pushBack(kySerializeAdapter* adapter) const;

private:
    kyArray<kyWeightValue> m_values;
};

#endif
