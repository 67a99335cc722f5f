#include "kySerializeAdapterPacket.h"

#include "kyBodyGuard.h"

#include <algorithm>
#include <cstring>

KY_DEFINE_TYPE(kySerializeAdapterPacket, kySerializeAdapter);

// --- kyPacketAdapterData ------------------------------------------------------------

kySerializeAdapterPacket::kyPacketAdapterData::kyPacketAdapterData(unsigned int packetSize)
    : kyRecycleData_kyBase<kyDynamicArray<unsigned char>>(), kyReference(), m_packetSize(packetSize)
{
}

kySerializeAdapterPacket::kyPacketAdapterData::~kyPacketAdapterData() = default;

void kySerializeAdapterPacket::kyPacketAdapterData::onNewItem(kyDynamicArray<unsigned char>& bytes)
{
    bytes.setChunk(m_packetSize ? m_packetSize : 1);
}

void kySerializeAdapterPacket::kyPacketAdapterData::onInitItem(kyDynamicArray<unsigned char>& bytes)
{
    // The pool is shared with other users of byte arrays: an array comes back
    // with their contents and growth step.
    bytes.setSize(0);
    bytes.setChunk(m_packetSize ? m_packetSize : 1);
}

// --- kySerializeAdapterPacket -------------------------------------------------------

kySerializeAdapterPacket::kySerializeAdapterPacket(unsigned int packetSize)
    : kySerializeAdapter(), m_lock(true), m_packets(), m_current(), m_packetSize(packetSize),
      m_reader(nullptr, 0), m_pending(0)
{
}

kySerializeAdapterPacket::~kySerializeAdapterPacket()
{
    // The reader points into the current packet: it forgets the block
    // before the packet goes.
    m_reader.flush();
    m_current = nullptr;
    m_packets.clear();
}

unsigned int kySerializeAdapterPacket::getPacketCount() const
{
    kyBodyGuard guard(m_lock);
    return m_packets.getSize();
}

void kySerializeAdapterPacket::write_imp(unsigned char value)
{
    write_imp(&value, 1);
}

void kySerializeAdapterPacket::write_imp(const unsigned char* data, unsigned int len)
{
    if (!data || len == 0)
        return;
    kyBodyGuard guard(m_lock);
    kyPacketAdapterData* last = m_packets.getLast();
    kyDynamicArray<unsigned char>* bytes = last ? &last->getData() : nullptr;
    if (!bytes || static_cast<unsigned long long>(bytes->getSize()) + len >= m_packetSize) {
        kyRefPointer<kyPacketAdapterData> packet(new kyPacketAdapterData(m_packetSize));
        bytes = &packet->getData();
        m_packets.append(packet.get());
    }
    const unsigned int at = bytes->getSize();
    bytes->setSize(at + len);
    std::memcpy(bytes->getData() + at, data, len);
    m_pending += len;
}

bool kySerializeAdapterPacket::refill()
{
    kyBodyGuard guard(m_lock);
    kyPacketAdapterData* next = m_packets.getFirst();
    if (!next)
        return false;
    // Held here before the list lets go of it; the previous packet goes.
    m_current = next;
    m_packets.removeFirst();
    kyDynamicArray<unsigned char>& bytes = m_current->getData();
    const unsigned int size = bytes.getSize();
    if (size)
        m_reader.reset(bytes.getData(), size);
    else
        m_reader.flush(); // nothing to read, not the previous packet again
    m_pending -= size;
    return true;
}

unsigned char kySerializeAdapterPacket::read_imp()
{
    while (readerEmpty())
        if (!refill())
            return 0;
    return m_reader.read();
}

unsigned int kySerializeAdapterPacket::read_imp(unsigned char* data, unsigned int len)
{
    // One packet after the other in a loop: a read across any number of
    // packets needs no more stack than a read within one.
    unsigned int count = 0;
    while (count < len) {
        if (readerEmpty() && !refill())
            break;
        // Never more than the packet holds, so the reader sets no error text.
        const unsigned int want = std::min(len - count, m_reader.length());
        count += m_reader.read(data ? data + count : nullptr, want);
    }
    return count;
}

unsigned int kySerializeAdapterPacket::length_imp()
{
    kyBodyGuard guard(m_lock);
    return m_reader.length() + m_pending;
}
