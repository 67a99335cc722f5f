/*
 * Serves requests from a preallocated array of equal blocks and sends the rest to rawAllocate and
 * rawRelease. m_freeStack holds the addresses of the m_freeCount blocks at home: malloc pops one,
 * free pushes it back. m_state goes from 0 to ENABLED, and back to 0 either directly or through
 * PENDING while blocks are still out. malloc, free and isManaged first read it without the lock as
 * a cheap way out, then decide under m_lock.
 */
#include "kyMemOptimizer.h"

#include "implementation/kyMemoryTracking.h"
#include "kyBodyGuard.h"
#include "kyMemoryControl.h"
#include "kyMessage.h"
#include "kyMutex.h"
#include "kyString.h"

#include <functional>

using kyMemoryImplementation::rawAllocate;
using kyMemoryImplementation::rawRelease;

kyMemOptimizer::kyMemOptimizer(unsigned int blockCount, unsigned int blockSize, const char* name, bool enable)
    : m_start(nullptr), m_freeStack(nullptr), m_state(0), m_freeCount(0), m_lock(new kyMutex(false)),
      m_blockSize(blockSize), m_blockCount(blockCount), m_end(nullptr), m_name(name ? new kyString(name) : nullptr),
      m_blocksInUse(0), m_lastReported(0), m_reportPercentage(10)
{
    if (enable && blockCount != 0)
        this->enable();
}

kyMemOptimizer::~kyMemOptimizer()
{
    // disable() takes m_lock, so it has to run before the lock is deleted.
    disable(true);
    delete m_name;
    delete m_lock;
}

// Call with m_lock held, since m_start and m_end change together. The range is half open: 4 blocks
// of 64 bytes at 0x1000 give m_end 0x1100, so 0x10FF is inside and 0x1100 is not.
bool kyMemOptimizer::inPool(const void* p) const
{
    // Compared as addresses: p need not point into the pool at all.
    return m_start && !std::less<const void*>()(p, m_start) && std::less<const void*>()(p, m_end);
}

void kyMemOptimizer::releasePool()
{
    rawRelease(m_start);
    rawRelease(m_freeStack);
    m_start = m_end = nullptr;
    m_freeStack = nullptr;
    m_freeCount = 0;
    m_state.store(0, std::memory_order_release);
}

void kyMemOptimizer::enable()
{
    // Noted under the lock but reported after it is released, so that sending the message never
    // happens with m_lock held.
    bool failed = false;
    {
        kyBodyGuard guard(*m_lock);
        const unsigned int state = m_state.load(std::memory_order_relaxed);
        if (state == ENABLED || m_blockCount == 0)
            return;
        // PENDING without m_start means an earlier allocation failed; that case falls through and
        // tries again.
        if (state == PENDING && m_start) {
            // A pool waiting for its blocks is intact: it simply serves again.
            m_state.store(ENABLED, std::memory_order_release);
            return;
        }
        // Widened before multiplying: 70000 blocks of 65536 bytes make 4587520000, which does not
        // fit in 32 bits.
        const unsigned long long bytes = static_cast<unsigned long long>(m_blockCount) * m_blockSize;
        m_start = static_cast<unsigned char*>(rawAllocate(bytes));
        m_freeStack = m_start ? static_cast<void**>(rawAllocate(m_blockCount * sizeof(void*))) : nullptr;
        if (!m_start || !m_freeStack) {
            if (m_start)
                rawRelease(m_start);
            m_start = m_end = nullptr;
            m_freeStack = nullptr;
            // With m_start null, malloc uses rawAllocate, inPool() is false for whatever comes
            // back, and tryResize() may still change the count.
            m_state.store(PENDING, std::memory_order_release);
            failed = true;
        } else {
            // Stacked so that the first pops hand out the blocks in address order.
            for (unsigned int i = 0; i < m_blockCount; ++i)
                m_freeStack[i] = m_start + static_cast<unsigned long long>(m_blockCount - 1 - i) * m_blockSize;
            // With 3 blocks of 64 bytes the stack now holds offsets 128, 64 and 0, and the first
            // malloc takes m_freeStack[2], offset 0.
            m_freeCount = m_blockCount;
            m_end = m_start + bytes;
            m_state.store(ENABLED, std::memory_order_release);
        }
    }
    if (failed)
        kyMemoryControl::memprintf(false, "No memory for kyMemOptimizer(%d,%d)\n", m_blockSize, m_blockCount);
}

void* kyMemOptimizer::malloc(unsigned long long size)
{
    if (m_state.load(std::memory_order_acquire) != ENABLED || size > m_blockSize)
        return rawAllocate(size);
    unsigned int report = 0;
    {
        kyBodyGuard guard(*m_lock);
        // Another thread may have disabled the pool since the unlocked test, leaving m_freeStack
        // null.
        if (m_state.load(std::memory_order_relaxed) != ENABLED)
            return rawAllocate(size);
        ++m_blocksInUse;
        if (m_freeCount != 0)
            return m_freeStack[--m_freeCount];
        // Testing for 0 here also protects the modulo below.
        if (m_reportPercentage != 0) {
            const unsigned int percent =
                static_cast<unsigned int>(static_cast<unsigned long long>(m_blocksInUse) * 100 / m_blockCount);
            // m_lastReported only rises, so a level is announced once. With 200 blocks, the 201st
            // in use gives 100 and is reported, the 202nd gives 101 and is only remembered, and
            // the 220th gives 110 and is reported.
            if (percent > m_lastReported) {
                m_lastReported = percent;
                if (percent % m_reportPercentage == 0)
                    report = percent;
            }
        }
    }
    if (report) {
        if (m_name)
            kyMessage::message(KY_MESSAGE_DEBUG, "Mem Optimizer %s size is %d%%", *m_name, report);
        else
            kyMessage::message(KY_MESSAGE_DEBUG, "Mem Optimizer size (%d) is %d%%", m_blockSize, report);
    }
    return rawAllocate(size);
}

void kyMemOptimizer::free(void* p)
{
    if (!p)
        return;
    const unsigned int state = m_state.load(std::memory_order_acquire);
    if (state == ENABLED || state == PENDING) {
        kyBodyGuard guard(*m_lock);
        if (m_blocksInUse)
            --m_blocksInUse;
        if (inPool(p)) {
            // The last block freed is the next one served. Each block may come back only once: a
            // second push would hand it to two callers.
            m_freeStack[m_freeCount++] = p;
            // A pending disable completes with the last block back.
            if (m_state.load(std::memory_order_relaxed) == PENDING && m_freeCount == m_blockCount)
                releasePool();
            return;
        }
    }
    rawRelease(p);
}

void kyMemOptimizer::disable(bool pending)
{
    kyBodyGuard guard(*m_lock);
    // releasePool() sets the state to 0, so the pending test below then does nothing.
    if (m_state.load(std::memory_order_relaxed) == ENABLED && m_freeCount == m_blockCount)
        releasePool();
    if (pending && m_state.load(std::memory_order_relaxed) == ENABLED)
        m_state.store(PENDING, std::memory_order_release);
}

bool kyMemOptimizer::tryResize(unsigned int blockCount)
{
    kyBodyGuard guard(*m_lock);
    // A pending pool still has m_start. Changing the count then would break the comparison with
    // m_freeCount by which free() recognises the last block.
    if (m_state.load(std::memory_order_relaxed) == ENABLED || m_start)
        return false;
    m_blockCount = blockCount;
    return true;
}

bool kyMemOptimizer::isManaged(const void* p) const
{
    const unsigned int state = m_state.load(std::memory_order_acquire);
    if (state != ENABLED && state != PENDING)
        return false;
    kyBodyGuard guard(*m_lock);
    return inPool(p);
}

void kyMemOptimizer::setReportPercentage(unsigned int percent)
{
    kyBodyGuard guard(*m_lock);
    m_reportPercentage = percent;
}

unsigned int kyMemOptimizer::getBlocksInUse() const
{
    kyBodyGuard guard(*m_lock);
    return m_blocksInUse;
}

unsigned int kyMemOptimizer::getFreeCount() const
{
    kyBodyGuard guard(*m_lock);
    return m_freeCount;
}
