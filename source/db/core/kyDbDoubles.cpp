/*
 * Moves one double between a variable and an adapter, leaving the byte order to kySerializeBinary.
 */
#include "kyDbDoubles.h"

#include "kySerializeAdapter.h"
#include "kySerializeBinary.h"

bool kyReadDouble(kySerializeAdapter* adapter, double& value, bool bigEndian)
{
    // Tested before anything is read: an adapter of length 7 is left untouched.
    if (!adapter || adapter->length() < sizeof(double))
        return false;
    kySerializeBinary<double> field(value, bigEndian);
    field.read(adapter);
    value = field.m_value;
    return true;
}

void kyWriteDouble(kySerializeAdapter* adapter, const double& value, bool bigEndian)
{
    kySerializeBinary<double> field(value, bigEndian);
    field.write(adapter);
}
