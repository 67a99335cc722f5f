#ifndef KYNETCHUNKQUEUE_H
#define KYNETCHUNKQUEUE_H

#include "kyMutex.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySocket.h"
#include "kyTime.h"

#include <cmath>

#include <deque>
#include <vector>

/// The received-chunk queue of the network adapters: a FIFO of received
/// byte blocks (kyNetData) and a memory reader over the block being read.
/// Reads take bytes from the reader and move on to the next block when it is
/// used up, so a read spans block borders and the reader never copies.
///
/// Every member is guarded by lock; the owner takes it.
class kyNetChunkQueue
{
public:
    kyNetChunkQueue() : lock(true), pendingBytes(0), reader(nullptr, 0) {}
    ~kyNetChunkQueue() { clear(); }

    kyNetChunkQueue(const kyNetChunkQueue&) = delete;
    kyNetChunkQueue& operator=(const kyNetChunkQueue&) = delete;

    /// The most bytes one receive takes into a block: blocks of this size
    /// stay in the processor's caches and are reused, where blocks of
    /// everything pending (up to the megabyte of the socket buffer) would
    /// be fresh, cold memory on every receive.
    static constexpr unsigned int MAX_CHUNK = 65536;
    /// The most read blocks kept for reuse.
    static constexpr size_t MAX_SPARES = 32;

    /// A block to receive into, with one reference for the caller: a block
    /// already read that nobody else holds, else a new one (lock held).
    kyNetData* newChunk()
    {
        if (!spares.empty()) {
            kyNetData* chunk = spares.back();
            spares.pop_back();
            return chunk;
        }
        kyNetData* chunk = new kyNetData;
        chunk->ref();
        return chunk;
    }

    /// Makes a block's bytes count exactly size without copying what the
    /// block held before; the storage grows by half again, so that a reused
    /// block soon stops growing. New storage is not cleared: the receive
    /// writes the bytes counted.
    static unsigned char* sizeChunk(kyNetData* chunk, unsigned int size)
    {
        kyDynamicArray<unsigned char>& bytes = chunk->data.getData();
        bytes.setSize(0);
        if (bytes.getCapacity() < size)
            bytes.setSizeUninitialised(size + size / 2);
        bytes.setSize(size);
        return bytes.getData();
    }

    /// Appends a block (lock held).
    void append(kyNetData* chunk)
    {
        pendingBytes += chunk->data->getSize();
        chunk->ref();
        chunks.push_back(chunk);
    }

    /// Makes the first queued block the one being read (lock held); false
    /// when none is queued.
    bool takeFront()
    {
        if (chunks.empty())
            return false;
        kyNetData* front = chunks.front();
        chunks.pop_front();
        kyNetData* done = current.get();
        if (done && spares.size() < MAX_SPARES && done->getRef() == 1) {
            done->ref();
            spares.push_back(done);
        }
        // Assignment takes its own reference; the queue's goes.
        current = front;
        front->unref();
        const unsigned int size = current->data->getSize();
        pendingBytes -= size;
        reader.reset(size ? current->data->getData() : nullptr, size);
        if (!size)
            reader.flush();
        return true;
    }

    /// Bytes left in the block being read (lock held).
    unsigned int readerLeft() { return current.valid() ? reader.length() : 0; }

    /// Reads up to length bytes of the block being read (lock held).
    unsigned int readCurrent(unsigned char* data, unsigned int length)
    {
        const unsigned int left = readerLeft();
        const unsigned int count = length < left ? length : left;
        return count ? reader.read(data, count) : 0;
    }

    /// Drops every block (lock held).
    void clear()
    {
        for (kyNetData* chunk : chunks)
            chunk->unref();
        chunks.clear();
        pendingBytes = 0;
        reader.reset(nullptr, 0);
        reader.flush();
        current = nullptr;
        for (kyNetData* chunk : spares)
            chunk->unref();
        spares.clear();
    }

    kyMutex lock;
    /// Each queued block holds one reference of the queue's.
    std::deque<kyNetData*> chunks;
    /// Bytes of the queued blocks, the one being read not counted.
    unsigned int pendingBytes;
    kyRefPointer<kyNetData> current;
    kySerializeAdapterMemory reader;
    /// Blocks already read, kept (one reference each) for the next receives.
    std::vector<kyNetData*> spares;
};

/// The block read of the network adapters: bytes of the current block,
/// then of the next ones that take() makes current, until len bytes are read
/// or take() answers false. A null destination drops the bytes.
template <class Take>
unsigned int kyNetChunkRead(kyNetChunkQueue& queue, unsigned char* data, unsigned int len, Take take)
{
    unsigned char scratch[256];
    unsigned int total = 0;
    while (total < len) {
        queue.lock.waitLock();
        const unsigned int left = queue.readerLeft();
        if (left == 0) {
            queue.lock.unLock();
            if (!take())
                return total;
            continue;
        }
        unsigned int want = len - total;
        unsigned char* into = data ? data + total : scratch;
        if (!data && want > sizeof(scratch))
            want = sizeof(scratch);
        const unsigned int got = queue.readCurrent(into, want);
        queue.lock.unLock();
        if (got == 0)
            return total;
        total += got;
    }
    return total;
}

/// The length of a stream adapter: the bytes of the block being read and
/// of the queued ones, after checkPacket() moved what has arrived or, with
/// nothing left in the block being read, takePacket() made the next one
/// current.
template <class CheckPacket, class TakePacket>
unsigned int kyNetChunkLength(kyNetChunkQueue& queue, CheckPacket checkPacket, TakePacket takePacket)
{
    queue.lock.waitLock();
    const unsigned int left = queue.readerLeft();
    queue.lock.unLock();
    if (left > 0)
        checkPacket();
    else
        takePacket();
    queue.lock.waitLock();
    const unsigned int length = queue.readerLeft() + queue.pendingBytes;
    queue.lock.unLock();
    return length;
}

/// Milliseconds from now to deadline (system seconds), rounded up, 0 once
/// it has passed, at most 4,000,000,000: a time-out for the socket waits.
inline unsigned int kyNetMillisecondsLeft(double deadline)
{
    const double left = (deadline - kyTime::systemSeconds()) * 1000.0;
    if (left <= 0.0)
        return 0;
    return left >= 4.0e9 ? 4000000000u : static_cast<unsigned int>(std::ceil(left));
}

/// Makes the next received block current for a stream adapter reading from
/// socket: checkPacket() moves what has arrived into the queue; a blocking
/// read sleeps until data, the end of the stream or timeout seconds, and
/// closes the socket when the time is up. False when no block came.
template <class CheckPacket>
bool kyNetChunkTake(kyNetChunkQueue& queue, kySocket& socket, bool blocking, double timeout, CheckPacket checkPacket)
{
    queue.lock.waitLock();
    const double deadline = kyTime::systemSeconds() + timeout;
    while (queue.chunks.empty()) {
        if (socket.isActive()) {
            queue.lock.unLock();
            checkPacket();
            queue.lock.waitLock();
        }
        if (!queue.chunks.empty())
            break;
        if (!blocking || !socket.isActive()) {
            queue.lock.unLock();
            return false;
        }
        const unsigned int left = kyNetMillisecondsLeft(deadline);
        if (left == 0) {
            socket.close(false);
            queue.lock.unLock();
            return false;
        }
        // Asleep until data, the end of the stream or the deadline.
        queue.lock.unLock();
        socket.isReadyToReceive(left);
        queue.lock.waitLock();
    }
    queue.takeFront();
    queue.lock.unLock();
    return true;
}

#endif
