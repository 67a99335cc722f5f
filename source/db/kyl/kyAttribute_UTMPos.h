#ifndef KYATTRIBUTE_UTMPOS_H
#define KYATTRIBUTE_UTMPOS_H

#include "kyDbExport.h"
#include "kyDynamicType.h"
#include "kySerializeData.h"
#include "kyString.h"

/// A position in a UTM zone: the zone number, a second zone designator held
/// as a number, and x, y, z. Used by value; carried as a custom dynamic value
/// tagged "UTMPos" whose data bytes are the serialized form: the zone as a
/// big-endian signed 32-bit integer, the designator byte, then the three
/// doubles big-endian, 29 bytes. A read takes a field only while its bytes
/// remain, so a short block leaves the later fields as they were.
class KYDB_EXPORT kyAttribute_UTMPos : public kySerializeData
{
public:
    kyAttribute_UTMPos() = default;
    kyAttribute_UTMPos(int zone, unsigned char designator, double x, double y, double z)
        : zone(zone), designator(designator), x(x), y(y), z(z)
    {
    }
    ~kyAttribute_UTMPos() override;

    void write(kySerializeAdapter* adapter) override;
    void read(kySerializeAdapter* adapter) override;
    /// The doubles last first, then the designator, then the zone.
    void pushBack(kySerializeAdapter* adapter) override;
    /// 29, whatever the adapter.
    unsigned int getDataSize(kySerializeAdapter* adapter) const override;

    /// "UTMPos": the tag of the custom dynamic value.
    static kyString getDataTag();
    /// As kyAttribute_LatPos::fromDynamic for "UTMPos".
    static bool fromDynamic(const kyDynamicType& value, kyAttribute_UTMPos& out);

    int zone = 0;
    unsigned char designator = 0;
    double x = 0;
    double y = 0;
    double z = 0;
};

#endif
