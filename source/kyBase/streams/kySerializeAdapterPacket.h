#ifndef KYSERIALIZEADAPTERPACKET_H
#define KYSERIALIZEADAPTERPACKET_H

#include "kyCacheData.h"
#include "kyDynamicArray.h"
#include "kyMutex.h"
#include "kyRecycleData_kyBase.h"
#include "kyRefList.h"
#include "kyRefPointer.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterMemory.h"

/// A non-blocking queue of packets between threads: any number of writers,
/// one reader. Written bytes are collected into packets of bounded size, the
/// reader consumes them packet by packet, and a packet's memory goes back to
/// the pool of byte arrays as soon as it has been read. A read on an empty
/// queue returns at once (0, or a short count).
///
/// Packets: a byte or block is appended to the newest packet while the
/// packet then stays below the packet size; otherwise it starts a new
/// packet. So a packet filled by appends holds at most packet size - 1
/// bytes, and a block larger than the packet size forms one packet of its own.
///
/// Writes, the hand-over of the next packet to the reader and length run
/// under the adapter's lock; the reader takes bytes out of its current packet
/// without it (only the reader thread touches that packet).
class KYBASE_EXPORT kySerializeAdapterPacket : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// One packet: a byte array from the process-wide pool (given back when
    /// the packet is destroyed) and the packet size it was made for.
    class KYBASE_EXPORT kyPacketAdapterData : public kyRecycleData_kyBase<kyDynamicArray<unsigned char>>,
                                              public kyReference
    {
    public:
        explicit kyPacketAdapterData(unsigned int packetSize);
        ~kyPacketAdapterData() override;

        unsigned int getPacketSize() const { return m_packetSize; }

    protected:
        /// A new array grows in steps of the packet size (1 when it is 0).
        void onNewItem(kyDynamicArray<unsigned char>& bytes) override;
        /// Every packet starts empty, whatever the pooled array held before,
        /// and grows in steps of its own packet size.
        void onInitItem(kyDynamicArray<unsigned char>& bytes) override;

    private:
        unsigned int m_packetSize;
    };

    /// An empty queue whose packets are collected up to packetSize bytes.
    explicit kySerializeAdapterPacket(unsigned int packetSize = 1000);
    /// Drops every unread packet.
    ~kySerializeAdapterPacket() override;

    unsigned int getPacketSize() const { return m_packetSize; }
    /// The number of packets written and not yet handed to the reader.
    unsigned int getPacketCount() const;

protected:
    void write_imp(unsigned char value) override;
    void write_imp(const unsigned char* data, unsigned int len) override;
    /// The next byte, or 0 at once when nothing is queued.
    unsigned char read_imp() override;
    /// Up to len bytes across as many packets as needed; stops without
    /// waiting when the queue runs dry. A null buffer drops the bytes.
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    /// Unread bytes of the current packet plus the bytes of the queued packets.
    unsigned int length_imp() override;

private:
    kySerializeAdapterPacket(const kySerializeAdapterPacket&) = delete;
    kySerializeAdapterPacket& operator=(const kySerializeAdapterPacket&) = delete;

    /// Whether the reader has nothing left of its current packet.
    bool readerEmpty() { return m_reader.length() == 0; }
    /// Hands the oldest queued packet to the reader; false when none is queued.
    bool refill();

    mutable kyMutex m_lock;
    kyRefList<kyPacketAdapterData> m_packets;
    kyRefPointer<kyPacketAdapterData> m_current;
    unsigned int m_packetSize;
    /// Reads the current packet's bytes; its block is the packet's array.
    kySerializeAdapterMemory m_reader;
    /// Bytes in the queued packets (the current one not counted).
    unsigned int m_pending;
};

#endif
