/*
 * Moves a position's three doubles between the fields and a serialize adapter, through an array
 * whose order x, y, z must be the same in write, read and pushBack.
 */
#include "kyAttribute_CartPos.h"

#include "implementation/kyDbGeoFields.h"
#include "kyDynamicTypeCustom.h"

kyAttribute_CartPos::~kyAttribute_CartPos() = default;

void kyAttribute_CartPos::write(kySerializeAdapter* adapter)
{
    double values[3] = {x, y, z};
    kyDbGeoFields::writeDoubles(adapter, values, 3);
}

void kyAttribute_CartPos::read(kySerializeAdapter* adapter)
{
    // Starts from the present fields, so values that the input no longer holds come back
    // unchanged.
    double values[3] = {x, y, z};
    kyDbGeoFields::readDoubles(adapter, values, 3);
    x = values[0];
    y = values[1];
    z = values[2];
}

void kyAttribute_CartPos::pushBack(kySerializeAdapter* adapter)
{
    double values[3] = {x, y, z};
    kyDbGeoFields::pushBackDoubles(adapter, values, 3);
}

unsigned int kyAttribute_CartPos::getDataSize(kySerializeAdapter* adapter) const
{
    (void)adapter;
    // Three doubles of 8 bytes.
    return 24;
}

kyString kyAttribute_CartPos::getDataTag()
{
    return kyString("CartPos");
}

bool kyAttribute_CartPos::fromDynamic(const kyDynamicType& value, kyAttribute_CartPos& out)
{
    // The tag is tested before the conversion, so out is not touched on a mismatch.
    if (!value.is(getDataTag()))
        return false;
    out = kyDynamicTypeCustom<kyAttribute_CartPos>(value).getCustomData();
    return true;
}
