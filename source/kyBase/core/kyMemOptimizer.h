#ifndef KYMEMOPTIMIZER_H
#define KYMEMOPTIMIZER_H

#include "kyBaseExport.h"
#include "kyBaseFwd.h"

#include <atomic>

/// A pool of fixed-size blocks with its own free stack: requests up to the
/// block size are served from the pool in constant time while it has free
/// blocks, everything else comes from the memory manager or the C runtime
/// (untracked). When the pool runs dry, the fill level is reported as a debug
/// message at every multiple of the report percentage ("Mem Optimizer %s size
/// is %d%%"); figures above 100 tell how far demand exceeds the pool.
class KYBASE_EXPORT kyMemOptimizer
{
public:
    /// Name may be null. The pool is enabled at once when enable is set and
    /// the count is not 0.
    kyMemOptimizer(unsigned int blockCount, unsigned int blockSize, const char* name = nullptr, bool enable = true);
    /// Disables the pool (pending when blocks are still out).
    virtual ~kyMemOptimizer();

    void* malloc(unsigned long long size);
    /// Takes back a block of this pool, or releases one that came from the
    /// memory manager or the C runtime.
    void free(void* p);
    /// Allocates the pool; on failure the report line "No memory for
    /// kyMemOptimizer(%d,%d)" is sent and requests go to the allocator.
    void enable();
    /// Releases the pool when every block is back. Otherwise, with pending,
    /// the pool stops serving requests and is released when its last block
    /// comes back; without pending it stays enabled.
    void disable(bool pending = false);
    /// Sets the block count while no pool is allocated; false otherwise.
    bool tryResize(unsigned int blockCount);
    /// Whether p lies in the pool (enabled, or waiting for its blocks).
    bool isManaged(const void* p) const;
    /// 0 switches the fill-level messages off.
    void setReportPercentage(unsigned int percent);

    bool isEnabled() const { return m_state.load(std::memory_order_acquire) == ENABLED; }
    unsigned int getBlockSize() const { return m_blockSize; }
    unsigned int getBlockCount() const { return m_blockCount; }
    /// Blocks handed out and not yet freed, from the pool or beyond it.
    unsigned int getBlocksInUse() const;
    /// Blocks on the free stack.
    unsigned int getFreeCount() const;

    /// Pools own their memory: they are not copied.
    kyMemOptimizer(const kyMemOptimizer&) = delete;
    kyMemOptimizer& operator=(const kyMemOptimizer&) = delete;

private:
    static constexpr unsigned int ENABLED = 0x27498633u;
    static constexpr unsigned int PENDING = 0x22323423u;

    bool inPool(const void* p) const;
    /// Under the lock: gives the pool and the stack back.
    void releasePool();

    unsigned char* m_start;
    void** m_freeStack;
    std::atomic<unsigned int> m_state;
    unsigned int m_freeCount;
    kyMutex* m_lock;
    unsigned int m_blockSize;
    unsigned int m_blockCount;
    unsigned char* m_end;
    kyString* m_name;
    unsigned int m_blocksInUse;
    unsigned int m_lastReported;
    unsigned int m_reportPercentage;
};

#endif
