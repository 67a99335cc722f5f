#ifndef KYTHREADDATA_H
#define KYTHREADDATA_H

#include "kyArray.h"
#include "kyBaseExport.h"
#include "kyBodyGuard.h"
#include "kyCompareInterface.h"
#include "kyMutex.h"
#include "kyRefDict.h"
#include "kyRefPointer.h"

namespace kyThreadDataImplementation {
/// The calling thread's system identifier, the key of the per-thread table.
KYBASE_EXPORT unsigned int currentThreadID();
} // namespace kyThreadDataImplementation

/// Hands every calling thread its own T, or its own ring of ringSize Ts given
/// out in rotation, created on the thread's first request. With a ring of n,
/// up to n results of getData() can be in use at once in one thread (scratch
/// buffers of nested calls). A thread's data lives until the kyThreadData is
/// destroyed; the lookup is serialised on one lock, and a call from the thread
/// served last skips the table lookup.
template <class T>
class kyThreadData
{
public:
    /// One thread's data: the ring and the index of the element the next
    /// request receives.
    template <class U>
    class _localData : public kyReference
    {
    public:
        explicit _localData(unsigned char ringSize) : m_data(ringSize), m_ringIndex(0) {}

        kyArray<U> m_data;
        unsigned char m_ringIndex;
    };
    typedef _localData<T> LocalData;

    /// A ring size of 1 gives a plain per-thread object.
    explicit kyThreadData(unsigned char ringSize = 1)
        : m_lastThread(0), m_lastLocal(), m_threadTable(10, false), m_lock(false), m_ringSize(ringSize)
    {
    }
    /// Releases every thread's data.
    virtual ~kyThreadData()
    {
        kyBodyGuard guard(m_lock);
        m_threadTable.clear();
        m_lastLocal = nullptr;
        m_lastThread = 0;
    }

    /// The calling thread's next ring element. A ring size of 0 raises the
    /// fatal template error "kyArray [] index out of bounds".
    T& getData()
    {
        kyBodyGuard guard(m_lock);
        const unsigned int id = kyThreadDataImplementation::currentThreadID();
        if (id != m_lastThread || !m_lastLocal.valid()) {
            LocalData* local = m_threadTable.find(id);
            if (!local) {
                kyRefPointer<LocalData> created(new LocalData(m_ringSize));
                m_threadTable.enter(id, created.get());
                local = created.get();
            }
            m_lastThread = id;
            m_lastLocal = local;
        }
        LocalData* local = m_lastLocal.get();
        const unsigned char i = local->m_ringIndex;
        // The array's bounds test raises the error for an empty ring; the
        // writable access also clears the array's marker.
        T& item = local->m_data[i];
        local->m_ringIndex = static_cast<unsigned char>((i + 1u) % m_ringSize);
        return item;
    }

    unsigned char getRingSize() const { return m_ringSize; }
    /// Releases every thread's data under the lock (no thread may be using it).
    void clear() { kyBodyGuard guard(m_lock); m_threadTable.clear(); m_lastLocal = nullptr; m_lastThread = 0; }

private:
    kyThreadData(const kyThreadData&) = delete;
    kyThreadData& operator=(const kyThreadData&) = delete;

    unsigned int m_lastThread;
    kyRefPointer<LocalData> m_lastLocal;
    kyRefDict<kyCompareInterface<unsigned int>, LocalData> m_threadTable;
    kyMutex m_lock;
    unsigned char m_ringSize;
};

#endif
