#ifndef KYSERIALIZEADAPTERMUX_H
#define KYSERIALIZEADAPTERMUX_H

#include "kyEvent.h"
#include "kySerializeAdapter.h"

#include <atomic>

/// A blocking first-in-first-out byte queue between threads: any number of
/// writers push bytes, one reader takes them and waits while none is there.
/// A parser can thus run on its own thread and simply read its input while
/// network code writes received bytes as they arrive.
///
/// While the queue is active, length reports 983,040 and hasData is true,
/// so readers that test before reading go on to read and then wait for the
/// next write. That number is a marker that more data may come, never a byte
/// count. Once inactive (setActive(false), or shutdown), length is 0, and
/// reads no longer wait: they return what is still queued and then 0.
///
/// The reader takes the queue in blocks: a one-byte read that finds no byte
/// taken ahead moves the bytes queued (up to 4 KiB) into the adapter's direct
/// window, so the reads that follow, and readers that scan the window in
/// place, take them without the lock. The window serves reads only: writers
/// on other threads write through this class's own write functions, which go
/// straight to the queue and never look at the reader's window.
///
/// Every access to the queue and the flag is made under the event's lock;
/// a waiting reader sleeps on the event at most 200 ms at a time, so even a
/// wake-up that never comes (setActive(false) fires nothing) costs at most
/// one such wait. The adapter must stay referenced while a reader is inside
/// a read, with one exception: destroying it while a reader waits is safe,
/// because the destructor first wakes the reader and waits until it has left.
class KYBASE_EXPORT kySerializeAdapterMux : public kySerializeAdapter
{
    KY_DECLARE_TYPE()

public:
    /// An empty, active queue without a name.
    kySerializeAdapterMux();
    /// Shuts down (see shutdown), then frees the queue.
    ~kySerializeAdapterMux() override;

    /// Stores the active flag as it is, without the lock and without waking
    /// a waiting reader: a reader blocked on an empty queue notices a cleared
    /// flag at the end of its current 200 ms wait.
    void setActive(bool active) { m_active.store(active, std::memory_order_release); }
    bool getActive() const { return m_active.load(std::memory_order_acquire); }

    /// Clears the active flag under the lock, wakes every waiting reader and
    /// returns once no reader is inside a read any more. Bytes still queued
    /// stay readable. The destructor's first step; callable before it.
    void shutdown();

    /// Appends the byte to the queue and wakes the reader; safe from any
    /// thread while the reader reads.
    void write(unsigned char value) { write_imp(value); }
    /// Appends the block in one piece (see write_imp); safe from any thread
    /// while the reader reads.
    void write(const unsigned char* data, unsigned int len) { write_imp(data, len); }

    /// Discards the pushed-back bytes and those taken ahead of the queue.
    void flush() override;

protected:
    /// Appends the byte and wakes the reader.
    void write_imp(unsigned char value) override;
    /// Appends the whole block at once (a block from one writer is never
    /// interleaved with another writer's bytes) and wakes the reader once.
    void write_imp(const unsigned char* data, unsigned int len) override;
    /// The oldest byte; waits while the queue is empty and active. Inactive
    /// and empty: 0 at once. The bytes queued behind it (up to 4 KiB) are
    /// taken with it into the direct window, so that the next reads return
    /// them in order without taking the lock.
    unsigned char read_imp() override;
    /// The bytes left in the window first, then bytes of the queue as they
    /// come until len have been read; while active it waits for the rest,
    /// once inactive it returns the count it has.
    unsigned int read_imp(unsigned char* data, unsigned int len) override;
    /// 983,040 while active, else 0; plus the bytes left in the window.
    unsigned int length_imp() override;
    /// The active flag, read under the lock.
    bool hasData_imp() override;

private:
    kySerializeAdapterMux(const kySerializeAdapterMux&) = delete;
    kySerializeAdapterMux& operator=(const kySerializeAdapterMux&) = delete;

    /// Appends bytes to the ring (lock held), growing it when full.
    void append(const unsigned char* data, unsigned int len);
    /// Moves up to len queued bytes out of the ring (lock held); a null
    /// buffer drops them. Returns the count.
    unsigned int take(unsigned char* data, unsigned int len);
    /// Leaves a read (lock held): the last reader to leave after shutdown
    /// wakes the destructor.
    void leaveRead();
    /// Bytes taken ahead and not read yet.
    unsigned int windowLeft() const { return static_cast<unsigned int>(m_windowEnd - getDirectCursor()); }

    /// Most bytes a one-byte read takes from the queue at once.
    static constexpr unsigned int READ_AHEAD = 4096;

    std::atomic<bool> m_active;
    /// Fired after every write and at shutdown; its lock guards everything below.
    kyEvent m_event;
    /// The queued bytes: a ring of m_capacity bytes starting at m_head.
    unsigned char* m_ring;
    unsigned int m_capacity;
    unsigned int m_head;
    unsigned int m_count;
    /// Threads inside a read.
    unsigned int m_readers;
    /// The reader's side: the block taken ahead, read through the direct
    /// window up to m_windowEnd (null before the first block).
    unsigned char* m_windowEnd;
    unsigned char m_window[READ_AHEAD];
};

#endif
