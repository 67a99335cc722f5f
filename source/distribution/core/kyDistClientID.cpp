/*
 * Pairs a client name with the instance it lives in and converts that pair to and from its stored
 * form. The constructors differ only in where the instance comes from: null, the current process,
 * a given one, or a process and machine id. write and pushBack both take the fixed block from
 * instanceBlock, and read undoes it, so a change to the layout must be made in these and in
 * getDataSize together.
 */
#include "kyDistClientID.h"

#include "kyDistCurrentInstance.h"
#include "kySerializeAdapter.h"
#include "kySerializeString.h"
#include "implementation/kyDistBytes.h"

#include <cstring>

namespace {

constexpr unsigned int kClientInstanceBlock = 16;

} // namespace

kyDistClientID::kyDistClientID() : m_name(), m_instance()
{
}

kyDistClientID::kyDistClientID(const kyString& name) : m_name(name), m_instance(kyDistGetCurrentInstanceID())
{
}

kyDistClientID::kyDistClientID(const kyString& name, const kyDistInstanceID& instance)
    : m_name(name), m_instance(instance)
{
}

kyDistClientID::kyDistClientID(const kyString& name, unsigned int processID, unsigned int machineID)
    : m_name(name), m_instance(processID, machineID)
{
}

// The base is default-constructed; just the name and the instance are taken from other.
kyDistClientID::kyDistClientID(const kyDistClientID& other)
    : kySerializeData(), m_name(other.m_name), m_instance(other.m_instance)
{
}

kyDistClientID& kyDistClientID::operator=(const kyDistClientID& other)
{
    m_name = other.m_name;
    m_instance = other.m_instance;
    return *this;
}

kyDistClientID::~kyDistClientID()
{
}

kyString kyDistClientID::asString() const
{
    if (isNull())
        return kyString();
    return m_name + " @ " + m_instance.asString(false);
}

void kyDistClientID::instanceBlock(unsigned char* bytes) const
{
    kyDistBytes::putU32(bytes, m_instance.getMachineID());
    kyDistBytes::putU32(bytes + 4, m_instance.getProcessID());
    std::memset(bytes + 8, 0, kClientInstanceBlock - 8);
}

void kyDistClientID::write(kySerializeAdapter* adapter)
{
    // The name as a kySerializeString writes it: its bytes and one 0 byte.
    adapter->write(reinterpret_cast<const unsigned char*>(m_name.getString()), m_name.length());
    // One extra byte in front lets the name's terminator and the block go out in a single write of
    // 17 bytes.
    unsigned char block[1 + kClientInstanceBlock];
    block[0] = 0;
    instanceBlock(block + 1);
    adapter->write(block, sizeof(block));
}

void kyDistClientID::read(kySerializeAdapter* adapter)
{
    if (adapter->length() >= 1)
        kyDistBytes::readName(adapter, m_name);
    if (adapter->length() < kClientInstanceBlock)
        return;
    unsigned char block[kClientInstanceBlock];
    if (adapter->read(block, kClientInstanceBlock) != kClientInstanceBlock)
        return;
    // Bytes 8 to 15 are filler.
    m_instance = kyDistInstanceID(kyDistBytes::getU32(block + 4), kyDistBytes::getU32(block));
}

void kyDistClientID::pushBack(kySerializeAdapter* adapter)
{
    unsigned char block[kClientInstanceBlock];
    instanceBlock(block);
    // Pushing back puts data in front of what is there, so the parts go in reverse: block first,
    // then name.
    adapter->pushBack(block, kClientInstanceBlock);
    kySerializeString name(m_name, 0);
    name.pushBack(adapter);
}

unsigned int kyDistClientID::getDataSize(kySerializeAdapter*) const
{
    // 17 is the 0 byte plus the 16-byte block: a name of 5 bytes takes 22.
    return static_cast<unsigned int>(m_name.length()) + 17;
}
