/*
 * Moves the six doubles of an extent between the fields and a serialize adapter, the minimum
 * corner first; write, read and pushBack must keep the same array order.
 */
#include "kyAttribute_DBSize.h"

#include "implementation/kyDbGeoFields.h"
#include "kyDynamicTypeCustom.h"

kyAttribute_DBSize::~kyAttribute_DBSize() = default;

void kyAttribute_DBSize::write(kySerializeAdapter* adapter)
{
    double values[6] = {minX, minY, minZ, maxX, maxY, maxZ};
    kyDbGeoFields::writeDoubles(adapter, values, 6);
}

void kyAttribute_DBSize::read(kySerializeAdapter* adapter)
{
    // Filled beforehand because a short input sets only the first values: with 24 bytes the
    // minimum corner is read and the maximum stays.
    double values[6] = {minX, minY, minZ, maxX, maxY, maxZ};
    kyDbGeoFields::readDoubles(adapter, values, 6);
    minX = values[0];
    minY = values[1];
    minZ = values[2];
    maxX = values[3];
    maxY = values[4];
    maxZ = values[5];
}

void kyAttribute_DBSize::pushBack(kySerializeAdapter* adapter)
{
    double values[6] = {minX, minY, minZ, maxX, maxY, maxZ};
    kyDbGeoFields::pushBackDoubles(adapter, values, 6);
}

unsigned int kyAttribute_DBSize::getDataSize(kySerializeAdapter* adapter) const
{
    (void)adapter;
    // Six doubles of 8 bytes.
    return 48;
}

kyString kyAttribute_DBSize::getDataTag()
{
    return kyString("DBSize");
}

bool kyAttribute_DBSize::fromDynamic(const kyDynamicType& value, kyAttribute_DBSize& out)
{
    // Another tag returns before out is assigned.
    if (!value.is(getDataTag()))
        return false;
    out = kyDynamicTypeCustom<kyAttribute_DBSize>(value).getCustomData();
    return true;
}
