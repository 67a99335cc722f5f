#ifndef KYDYNAMICTYPEARRAY_H
#define KYDYNAMICTYPEARRAY_H

#include "kyDynamicArray.h"
#include "kyDynamicType.h"

/// An "array" value: a variable-length count, then each item in its
/// serialized form. Holds the referenced objects of all its items.
class KYBASE_EXPORT kyDynamicTypeArray : public kyDynamicType
{
public:
    /// An empty array without data bytes.
    kyDynamicTypeArray();
    kyDynamicTypeArray(const kyArray<kyDynamicType>& items);
    kyDynamicTypeArray(const kyDynamicArray<kyDynamicType>& items);
    kyDynamicTypeArray(const kyDynamicType& value);
    ~kyDynamicTypeArray() override;

    /// The items, without reference lists; empty when there are no data bytes.
    kyArray<kyDynamicType> getArray() const;
    operator kyArray<kyDynamicType>() const { return getArray(); }

private:
    void build(const kyDynamicType* items, unsigned int count);
};

/// A "ttag" value: a time tag in seconds (8-byte double) and one value.
class KYBASE_EXPORT kyDynamicTypeTimeTagged : public kyDynamicType
{
public:
    kyDynamicTypeTimeTagged(const double& time = 0.0, const kyDynamicType& value = kyDynamicType());
    kyDynamicTypeTimeTagged(const kyDynamicType& value);
    ~kyDynamicTypeTimeTagged() override;

    double getTimeTag() const;
    /// The tagged value, without a reference list.
    kyDynamicType getData() const;
};

#endif
