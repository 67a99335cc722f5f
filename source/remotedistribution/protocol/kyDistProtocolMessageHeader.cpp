#include "kyDistProtocolMessageHeader.h"

#include "kyMath.h"

#include <cstring>

kyDistProtocolMessageHeader::kyDistProtocolMessageHeader() : m_buffer(nullptr), m_swap(!kyBigEndian())
{
}

kyDistProtocolMessageHeader::kyDistProtocolMessageHeader(const kyDistProtocolMessageHeader& other)
    : m_buffer(other.m_buffer), m_swap(other.m_swap)
{
}

kyDistProtocolMessageHeader& kyDistProtocolMessageHeader::operator=(const kyDistProtocolMessageHeader& other)
{
    m_buffer = other.m_buffer;
    m_swap = other.m_swap;
    return *this;
}

kyDistProtocolMessageHeader::~kyDistProtocolMessageHeader()
{
}

unsigned char kyDistProtocolMessageHeader::getVersion() const
{
    return m_buffer ? m_buffer[0] : 0;
}

void kyDistProtocolMessageHeader::setVersion(unsigned char version)
{
    if (m_buffer)
        m_buffer[0] = version;
}

unsigned char kyDistProtocolMessageHeader::getPrio() const
{
    return m_buffer ? static_cast<unsigned char>(m_buffer[1] >> 7) : 0;
}

void kyDistProtocolMessageHeader::setPrio(unsigned char prio)
{
    if (m_buffer)
        m_buffer[1] = static_cast<unsigned char>((m_buffer[1] & 0x7F) | (prio ? 0x80 : 0));
}

unsigned char kyDistProtocolMessageHeader::getChannel() const
{
    return m_buffer ? static_cast<unsigned char>(m_buffer[1] & 0x7F) : 0;
}

void kyDistProtocolMessageHeader::setChannel(unsigned char channel)
{
    if (m_buffer)
        m_buffer[1] = static_cast<unsigned char>((m_buffer[1] & 0x80) | channel);
}

unsigned char kyDistProtocolMessageHeader::getMessageType() const
{
    return m_buffer ? m_buffer[2] : 0;
}

void kyDistProtocolMessageHeader::setMessageType(unsigned char type)
{
    if (m_buffer)
        m_buffer[2] = type;
}

unsigned int kyDistProtocolMessageHeader::readLongVal(unsigned char offset) const
{
    if (!m_buffer)
        return 0;
    const unsigned char* p = m_buffer + offset;
    if (!m_swap) {
        unsigned int value;
        std::memcpy(&value, p, 4);
        return value;
    }
    return static_cast<unsigned int>(p[0]) << 24 | static_cast<unsigned int>(p[1]) << 16 |
           static_cast<unsigned int>(p[2]) << 8 | p[3];
}

unsigned short kyDistProtocolMessageHeader::readShortVal(unsigned char offset) const
{
    if (!m_buffer)
        return 0;
    const unsigned char* p = m_buffer + offset;
    if (!m_swap) {
        unsigned short value;
        std::memcpy(&value, p, 2);
        return value;
    }
    return static_cast<unsigned short>(p[0] << 8 | p[1]);
}

void kyDistProtocolMessageHeader::writeLongVal(unsigned int value, unsigned char offset)
{
    if (!m_buffer)
        return;
    unsigned char* p = m_buffer + offset;
    if (!m_swap) {
        std::memcpy(p, &value, 4);
        return;
    }
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

void kyDistProtocolMessageHeader::writeShortVal(unsigned short value, unsigned char offset)
{
    if (!m_buffer)
        return;
    unsigned char* p = m_buffer + offset;
    if (!m_swap) {
        std::memcpy(p, &value, 2);
        return;
    }
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}
