/*
 * Serializes the zone and designator as single fields and x, y, z as one array of doubles, with
 * read following the order of write and pushBack running it backwards. A change of order in one of
 * the three has to be made in the other two.
 */
#include "kyAttribute_UTMPos.h"

#include "implementation/kyDbGeoFields.h"
#include "kyDynamicTypeCustom.h"

kyAttribute_UTMPos::~kyAttribute_UTMPos() = default;

void kyAttribute_UTMPos::write(kySerializeAdapter* adapter)
{
    kyDbGeoFields::writeField(adapter, zone);
    kyDbGeoFields::writeField(adapter, designator);
    const double values[3] = {x, y, z};
    kyDbGeoFields::writeDoubles(adapter, values, 3);
}

void kyAttribute_UTMPos::read(kySerializeAdapter* adapter)
{
    kyDbGeoFields::readField(adapter, zone);
    kyDbGeoFields::readField(adapter, designator);
    // Preloaded so that a double the input no longer holds is assigned back unchanged.
    double values[3] = {x, y, z};
    kyDbGeoFields::readDoubles(adapter, values, 3);
    x = values[0];
    y = values[1];
    z = values[2];
}

void kyAttribute_UTMPos::pushBack(kySerializeAdapter* adapter)
{
    const double values[3] = {x, y, z};
    kyDbGeoFields::pushBackDoubles(adapter, values, 3);
    kyDbGeoFields::pushBackField(adapter, designator);
    kyDbGeoFields::pushBackField(adapter, zone);
}

unsigned int kyAttribute_UTMPos::getDataSize(kySerializeAdapter* adapter) const
{
    (void)adapter;
    // 4 bytes of zone, 1 of designator and 3 * 8 of doubles: 4 + 1 + 24 = 29.
    return 29;
}

kyString kyAttribute_UTMPos::getDataTag()
{
    return kyString("UTMPos");
}

bool kyAttribute_UTMPos::fromDynamic(const kyDynamicType& value, kyAttribute_UTMPos& out)
{
    if (!value.is(getDataTag()))
        return false;
    out = kyDynamicTypeCustom<kyAttribute_UTMPos>(value).getCustomData();
    return true;
}
