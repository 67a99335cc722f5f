#ifndef KYSERIALIZEADAPTERQUEUE_H
#define KYSERIALIZEADAPTERQUEUE_H

#include "kyArray.h"
#include "kyDynamicArray.h"
#include "kyQuadWordAligned.h"
#include "kyQueue.h"
#include "kySerializeAdapter.h"

/// Stack order under the name the stream layer uses for it.
enum : kyQueueMode { KY_QUEUE_LIFO = KY_QUEUE_STACK };

/// A growing in-memory byte queue: what is written can be read back in
/// writing order (KY_QUEUE_FIFO) or in reverse (KY_QUEUE_LIFO). Producers
/// write into it and then take the collected bytes out with getQueueData.
/// Storage grows in chunks and is reused once everything pending was read,
/// so a queue used for many messages in a row stops allocating. Not locked.
///
/// The direct window serves the direction used last: after a write, further
/// writes append inline; after a read in writing order, further reads take
/// bytes inline. Every other member first folds the window back into the
/// read and write positions.
class KYBASE_EXPORT kySerializeAdapterQueue : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// An empty queue with the given order and growth chunk (0 becomes 1).
    explicit kySerializeAdapterQueue(kyQueueMode mode = KY_QUEUE_LIFO, unsigned int chunkSize = 100);
    /// Copies the pending bytes, order and chunk besides the base's state.
    kySerializeAdapterQueue(const kySerializeAdapterQueue& other);
    ~kySerializeAdapterQueue() override;

    /// Empties the queue and the push-back stack; the storage stays.
    void flush() override;

    /// Moves every pending byte (not the pushed-back ones) into the
    /// destination, sized to their count, in reading order; the queue is
    /// empty afterwards. A kyArray with nothing to hold frees its storage;
    /// a kyDynamicArray grows its capacity by its chunk. The aligned forms
    /// hand out storage that starts on a 16-byte boundary, whatever the
    /// queue's own read position.
    void getQueueData(kyArray<unsigned char>& destination);
    void getQueueData(kyArray<kyQuadWordAligned<unsigned char>>& destination);
    void getQueueData(kyDynamicArray<unsigned char>& destination);
    void getQueueData(kyDynamicArray<kyQuadWordAligned<unsigned char>>& destination);

    /// The first pending byte; valid until the next write.
    unsigned char* getAddress() const { return m_data + readPos(); }
    /// Appends up to len bytes read from source (its read(data, len))
    /// straight into the storage, without a buffer between; returns the
    /// count appended. The storage grows first to hold len more bytes.
    unsigned int writeFrom(kySerializeAdapter* source, unsigned int len);
    /// Drops every pending byte; the storage stays, pushed-back bytes stay.
    void clear();
    /// Moves the pending bytes to the start of the storage.
    void cleanUp();
    void setChunkSize(unsigned int size) { m_chunk = size ? size : 1; }
    unsigned int getChunkSize() const { return m_chunk; }
    kyQueueMode getMode() const { return m_mode; }
    /// Bytes reserved for the queue.
    unsigned int getCapacity() const { return m_capacity; }

protected:
    using kySerializeAdapter::read_imp;
    using kySerializeAdapter::write_imp;

    void write_imp(const unsigned char* data, unsigned int len) override;
    void write_imp(unsigned char value) override;
    /// Up to len pending bytes (fewer is no error); a null buffer drops them.
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    /// Reading an empty queue raises the fatal "kyQueue:pop out of data".
    unsigned char read_imp() override;
    unsigned int length_imp() override { return writePos() - readPos(); }

    /// Grows the storage to hold at least needed bytes.
    void reserve(unsigned long long needed);

private:
    enum WindowMode : unsigned char { WINDOW_NONE, WINDOW_WRITE, WINDOW_READ };

    unsigned int readPos() const
    {
        return m_window == WINDOW_READ ? static_cast<unsigned int>(getDirectCursor() - m_data) : m_read;
    }
    unsigned int writePos() const
    {
        return m_window == WINDOW_WRITE ? static_cast<unsigned int>(getDirectCursor() - m_data) : m_write;
    }
    /// Folds the window into the positions and closes it.
    void settle();
    /// Sizes the destination to the pending bytes and reads them all into it.
    template <class Array> void moveOutInto(Array& destination);
    void openWriteWindow();
    void openReadWindow();

    unsigned char* m_data;
    unsigned int m_capacity;
    unsigned int m_chunk;
    kyQueueMode m_mode;
    unsigned int m_read;
    unsigned int m_write;
    WindowMode m_window;
};

#endif
