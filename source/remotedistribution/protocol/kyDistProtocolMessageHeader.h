#ifndef KYDISTPROTOCOLMESSAGEHEADER_H
#define KYDISTPROTOCOLMESSAGEHEADER_H

#include "kyRemoteDistributionExport.h"

#include <cstring>

/// Reads and writes the 29-byte header at the start of every fragment a
/// remote channel sends, in a buffer owned by somebody else. Multi-byte
/// fields are big-endian on the wire whatever the host:
///
///     offset  size  field
///      0      1     version (20)
///      1      1     bit 7 priority flag, bits 0 to 6 channel (message class)
///      2      1     message type (0 in the channel's control messages)
///      3      4     sender process id
///      7      4     sender machine id
///     11      4     sender index (running number of the message)
///     15      2     fragment length, header included (29 to 1,024)
///     17      4     destination process id (0 with machine id 0: everybody)
///     21      4     destination machine id
///     25      2     fragment index (1 to fragments)
///     27      2     fragments of the message
///
/// A plain value: copies share the buffer. Without a buffer the getters
/// answer 0 and the setters do nothing.
class KYREMOTEDISTRIBUTION_EXPORT kyDistProtocolMessageHeader
{
public:
    /// The header's bytes at the start of every fragment.
    static constexpr unsigned int SIZE = 29;
    /// The protocol version this system speaks; receivers drop other values.
    static constexpr unsigned char VERSION = 20;

    kyDistProtocolMessageHeader();
    kyDistProtocolMessageHeader(const kyDistProtocolMessageHeader& other);
    kyDistProtocolMessageHeader& operator=(const kyDistProtocolMessageHeader& other);
    ~kyDistProtocolMessageHeader();

    /// The header's 29 bytes (not owned).
    void setBuffer(unsigned char* buffer) { m_buffer = buffer; }
    unsigned char* getBuffer() const { return m_buffer; }

    unsigned char getVersion() const;
    void setVersion(unsigned char version);
    /// Bit 7 of byte 1: 1 when set, else 0.
    unsigned char getPrio() const;
    /// Any non-zero value sets the priority bit, 0 clears it; the channel
    /// bits stay.
    void setPrio(unsigned char prio);
    /// Bits 0 to 6 of byte 1: always 0 to 127.
    unsigned char getChannel() const;
    /// Keeps the priority bit and ORs channel in (not masked: a value above
    /// 127 sets the priority bit too).
    void setChannel(unsigned char channel);
    unsigned char getMessageType() const;
    void setMessageType(unsigned char type);
    unsigned int getSenderProcessID() const { return readLongVal(3); }
    void setSenderProcessID(unsigned int id) { writeLongVal(id, 3); }
    unsigned int getSenderMachineID() const { return readLongVal(7); }
    void setSenderMachineID(unsigned int id) { writeLongVal(id, 7); }
    unsigned int getSenderIndex() const { return readLongVal(11); }
    void setSenderIndex(unsigned int index) { writeLongVal(index, 11); }
    unsigned short getFragmentLength() const { return readShortVal(15); }
    void setFragmentLength(unsigned short length) { writeShortVal(length, 15); }
    unsigned int getDestinationProcessID() const { return readLongVal(17); }
    void setDestinationProcessID(unsigned int id) { writeLongVal(id, 17); }
    unsigned int getDestinationMachineID() const { return readLongVal(21); }
    void setDestinationMachineID(unsigned int id) { writeLongVal(id, 21); }
    unsigned short getFragmentIndex() const { return readShortVal(25); }
    void setFragmentIndex(unsigned short index) { writeShortVal(index, 25); }
    unsigned short getFragments() const { return readShortVal(27); }
    void setFragments(unsigned short count) { writeShortVal(count, 27); }

private:
    /// The big-endian value at offset.
    unsigned int readLongVal(unsigned char offset) const;
    unsigned short readShortVal(unsigned char offset) const;
    /// Writes value big-endian at offset.
    void writeLongVal(unsigned int value, unsigned char offset);
    void writeShortVal(unsigned short value, unsigned char offset);
    /// The size-byte big-endian value at offset (0 without a buffer), and
    /// its writing; the helpers of the four above.
    unsigned int readBigEndian(unsigned char offset, unsigned int size) const;
    void writeBigEndian(unsigned int value, unsigned char offset, unsigned int size);

    unsigned char* m_buffer;
    /// True on a little-endian host: multi-byte fields are byte-reversed.
    bool m_swap;
};

// Inline: the channel reads and writes every field of every fragment it
// sends and receives.

inline unsigned char kyDistProtocolMessageHeader::getVersion() const
{
    return m_buffer ? m_buffer[0] : 0;
}

inline void kyDistProtocolMessageHeader::setVersion(unsigned char version)
{
    if (m_buffer)
        m_buffer[0] = version;
}

inline unsigned char kyDistProtocolMessageHeader::getPrio() const
{
    return m_buffer ? static_cast<unsigned char>(m_buffer[1] >> 7) : 0;
}

inline void kyDistProtocolMessageHeader::setPrio(unsigned char prio)
{
    if (m_buffer)
        m_buffer[1] = static_cast<unsigned char>((m_buffer[1] & 0x7F) | (prio ? 0x80 : 0));
}

inline unsigned char kyDistProtocolMessageHeader::getChannel() const
{
    return m_buffer ? static_cast<unsigned char>(m_buffer[1] & 0x7F) : 0;
}

inline void kyDistProtocolMessageHeader::setChannel(unsigned char channel)
{
    if (m_buffer)
        m_buffer[1] = static_cast<unsigned char>((m_buffer[1] & 0x80) | channel);
}

inline unsigned char kyDistProtocolMessageHeader::getMessageType() const
{
    return m_buffer ? m_buffer[2] : 0;
}

inline void kyDistProtocolMessageHeader::setMessageType(unsigned char type)
{
    if (m_buffer)
        m_buffer[2] = type;
}

inline unsigned int kyDistProtocolMessageHeader::readLongVal(unsigned char offset) const
{
    return readBigEndian(offset, 4);
}

inline unsigned short kyDistProtocolMessageHeader::readShortVal(unsigned char offset) const
{
    return static_cast<unsigned short>(readBigEndian(offset, 2));
}

inline void kyDistProtocolMessageHeader::writeLongVal(unsigned int value, unsigned char offset)
{
    writeBigEndian(value, offset, 4);
}

inline void kyDistProtocolMessageHeader::writeShortVal(unsigned short value, unsigned char offset)
{
    writeBigEndian(value, offset, 2);
}

inline unsigned int kyDistProtocolMessageHeader::readBigEndian(unsigned char offset, unsigned int size) const
{
    if (!m_buffer)
        return 0;
    const unsigned char* p = m_buffer + offset;
    if (!m_swap && size == 4) {
        // A big-endian host reads the wire's order as it is.
        unsigned int value;
        std::memcpy(&value, p, 4);
        return value;
    }
    unsigned int value = 0;
    for (unsigned int i = 0; i < size; ++i)
        value = value << 8 | p[i];
    return value;
}

inline void kyDistProtocolMessageHeader::writeBigEndian(unsigned int value, unsigned char offset, unsigned int size)
{
    if (!m_buffer)
        return;
    unsigned char* p = m_buffer + offset;
    for (unsigned int i = size; i-- > 0; value >>= 8)
        p[i] = static_cast<unsigned char>(value);
}

#endif
