/*
 * Creates and copies a view on header bytes held elsewhere; the pointer starts null and is not
 * freed here, so the bytes must outlive every copy.
 */
#include "kyDistProtocolMessageHeader.h"

#include "kyMath.h"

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
