#ifndef KYATTRIBUTE_CARTPOS_H
#define KYATTRIBUTE_CARTPOS_H

#include "kyDbExport.h"
#include "kyDynamicType.h"
#include "kySerializeData.h"
#include "kyString.h"

/// A Cartesian position: x, y and z, in the units of the database.
/// Used by value; carried as a custom dynamic value tagged "CartPos" whose data
/// bytes are the serialized form: the 3 doubles in field order, big-endian,
/// 24 bytes without header or padding. A read takes a field only while its
/// eight bytes remain, so a short block leaves the later fields as they were.
class KYDB_EXPORT kyAttribute_CartPos : public kySerializeData
{
public:
    kyAttribute_CartPos() = default;
    kyAttribute_CartPos(double x, double y, double z) : x(x), y(y), z(z) {}
    ~kyAttribute_CartPos() override;

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    /// Returns the value's bytes to the front of the input, last field first,
    /// so that the next read gives the value again.
    void pushBack(kySerializeAdapter* adapter) override;
    /// 24, whatever the adapter.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// "CartPos": the tag of the custom dynamic value.
    static kyString getDataTag();
    /// The value held by a dynamic value tagged "CartPos" (fields missing from
    /// its data stay 0) into out, and true; false, out untouched, for any
    /// other tag.
    static bool fromDynamic(const kyDynamicType& value, kyAttribute_CartPos& out);

    double x = 0;
    double y = 0;
    double z = 0;
};

#endif
