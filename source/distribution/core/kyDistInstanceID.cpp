#include "kyDistInstanceID.h"

#include "kySerializeAdapter.h"
#include "implementation/kyDistBytes.h"

namespace {

/// An id as upper-case hexadecimal without leading zeros ("0" for 0).
kyString instanceHexText(unsigned int value)
{
    char digits[16];
    unsigned short length = 0;
    kyLtoA(digits, static_cast<long long>(value), 16, 0, &length, 1);
    return kyString(digits, length);
}

} // namespace

kyDistInstanceID::~kyDistInstanceID()
{
}

kyString kyDistInstanceID::asString(bool compact) const
{
    if (isNull())
        return kyString();
    return instanceHexText(m_processID) + (compact ? ":" : " : ") + instanceHexText(m_machineID);
}

void kyDistInstanceID::write(kySerializeAdapter* adapter)
{
    unsigned char bytes[8];
    kyDistBytes::putU32(bytes, m_processID);
    kyDistBytes::putU32(bytes + 4, m_machineID);
    adapter->write(bytes, sizeof(bytes));
}

void kyDistInstanceID::read(kySerializeAdapter* adapter)
{
    kyDistBytes::readU32IfThere(adapter, m_processID);
    kyDistBytes::readU32IfThere(adapter, m_machineID);
}

void kyDistInstanceID::pushBack(kySerializeAdapter* adapter)
{
    unsigned char bytes[8];
    kyDistBytes::putU32(bytes, m_processID);
    kyDistBytes::putU32(bytes + 4, m_machineID);
    // The block push-back puts the last byte in first: the machine id's
    // bytes, then the process id's, so the next read meets them in order.
    adapter->pushBack(bytes, sizeof(bytes));
}

unsigned int kyDistInstanceID::getDataSize(kySerializeAdapter*) const
{
    return 8;
}
