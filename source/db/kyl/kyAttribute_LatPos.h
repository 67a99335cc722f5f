#ifndef KYATTRIBUTE_LATPOS_H
#define KYATTRIBUTE_LATPOS_H

#include "kyDbExport.h"
#include "kyDynamicType.h"
#include "kySerializeData.h"
#include "kyString.h"

/// A geographic position: latitude and longitude in degrees, and a height.
/// Used by value; carried as a custom dynamic value tagged "LatPos" whose data
/// bytes are the serialized form: the 3 doubles in field order, big-endian,
/// 24 bytes without header or padding. A read takes a field only while its
/// eight bytes remain, so a short block leaves the later fields as they were.
class KYDB_EXPORT kyAttribute_LatPos : public kySerializeData
{
public:
    kyAttribute_LatPos() = default;
    kyAttribute_LatPos(double latitude, double longitude, double height) : latitude(latitude), longitude(longitude), height(height) {}
    ~kyAttribute_LatPos() override;

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    /// Returns the value's bytes to the front of the input, last field first,
    /// so that the next read gives the value again.
    void pushBack(kySerializeAdapter* adapter) override;
    /// 24, whatever the adapter.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// "LatPos": the tag of the custom dynamic value.
    static kyString getDataTag();
    /// The value held by a dynamic value tagged "LatPos" (fields missing from
    /// its data stay 0) into out, and true; false, out untouched, for any
    /// other tag.
    static bool fromDynamic(const kyDynamicType& value, kyAttribute_LatPos& out);

    double latitude = 0;
    double longitude = 0;
    double height = 0;
};

#endif
