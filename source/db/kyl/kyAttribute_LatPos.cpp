/*
 * Turns the position into its serialized form and back by copying the members through a local
 * array, whose order (latitude, longitude, height) must stay the same in write, read and pushBack.
 * fromDynamic tests the tag first and then has kyDynamicTypeCustom rebuild the value.
 */
#include "kyAttribute_LatPos.h"

#include "implementation/kyDbGeoFields.h"
#include "kyDynamicTypeCustom.h"

kyAttribute_LatPos::~kyAttribute_LatPos() = default;

void kyAttribute_LatPos::write(kySerializeAdapter* adapter)
{
    double values[3] = {latitude, longitude, height};
    kyDbGeoFields::writeDoubles(adapter, values, 3);
}

void kyAttribute_LatPos::read(kySerializeAdapter* adapter)
{
    // Preloaded with the current members, since all three are assigned back below: with 16 bytes
    // left, height gets its old value again.
    double values[3] = {latitude, longitude, height};
    kyDbGeoFields::readDoubles(adapter, values, 3);
    latitude = values[0];
    longitude = values[1];
    height = values[2];
}

void kyAttribute_LatPos::pushBack(kySerializeAdapter* adapter)
{
    double values[3] = {latitude, longitude, height};
    kyDbGeoFields::pushBackDoubles(adapter, values, 3);
}

unsigned int kyAttribute_LatPos::getDataSize(kySerializeAdapter* adapter) const
{
    (void)adapter;
    return 24;
}

kyString kyAttribute_LatPos::getDataTag()
{
    return kyString("LatPos");
}

bool kyAttribute_LatPos::fromDynamic(const kyDynamicType& value, kyAttribute_LatPos& out)
{
    if (!value.is(getDataTag()))
        return false;
    out = kyDynamicTypeCustom<kyAttribute_LatPos>(value).getCustomData();
    return true;
}
