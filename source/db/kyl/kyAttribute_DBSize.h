#ifndef KYATTRIBUTE_DBSIZE_H
#define KYATTRIBUTE_DBSIZE_H

#include "kyDbExport.h"
#include "kyDynamicType.h"
#include "kySerializeData.h"
#include "kyString.h"

/// The extent of a database: the first corner (minX, minY, minZ) and the second
/// (maxX, maxY, maxZ). Readers put the smaller value of each axis first; the
/// value does not enforce it.
/// Used by value; carried as a custom dynamic value tagged "DBSize" whose data
/// bytes are the serialized form: the 6 doubles in field order, big-endian,
/// 48 bytes without header or padding. A read takes a field only while its
/// eight bytes remain, so a short block leaves the later fields as they were.
class KYDB_EXPORT kyAttribute_DBSize : public kySerializeData
{
public:
    kyAttribute_DBSize() = default;
    kyAttribute_DBSize(double minX, double minY, double minZ, double maxX, double maxY, double maxZ) : minX(minX), minY(minY), minZ(minZ), maxX(maxX), maxY(maxY), maxZ(maxZ) {}
    ~kyAttribute_DBSize() override;

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    /// Returns the value's bytes to the front of the input, last field first,
    /// so that the next read gives the value again.
    void pushBack(kySerializeAdapter* adapter) override;
    /// 48, whatever the adapter.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// "DBSize": the tag of the custom dynamic value.
    static kyString getDataTag();
    /// The value held by a dynamic value tagged "DBSize" (fields missing from
    /// its data stay 0) into out, and true; false, out untouched, for any
    /// other tag.
    static bool fromDynamic(const kyDynamicType& value, kyAttribute_DBSize& out);

    double minX = 0;
    double minY = 0;
    double minZ = 0;
    double maxX = 0;
    double maxY = 0;
    double maxZ = 0;
};

#endif
