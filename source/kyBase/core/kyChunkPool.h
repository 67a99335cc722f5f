#ifndef KYCHUNKPOOL_H
#define KYCHUNKPOOL_H

#include "kyBaseExport.h"
#include "kyList.h"

#include <cstddef>

/// Memory for the many objects that one operation makes together on one
/// thread (the items of an XML read, the region nodes and loaders of a paging
/// tree), cut from 64 KB chunks in the order they are made.
///
/// Chunks start at multiples of 64 KB, and a process-wide table marks the
/// ones alive, so a block's chunk is known from its address alone (holds()).
/// Most blocks also carry a word before them that names their chunk (null for
/// a block from the general heap); list links made by the thousand do without
/// it (kyAddressPooledListLink). Each chunk counts the blocks in it that are
/// alive, and a pool's hold while it still cuts from it. A chunk is given back
/// when its count reaches zero, whichever thread releases the last block: an
/// object that is kept keeps its own chunk, never the whole operation's.
/// Releasing the objects runs each destructor as usual and only counts the
/// blocks down, so when an object goes is not changed by where it lives.
/// Emptied chunks wait for the next pool in a small process-wide reserve
/// (2 MB at most; none in the address sanitizer's builds, which free them at
/// once so that a use after the end stays visible): giving a whole tree's memory
/// back to the heap at once lets the heap shrink, and the next tree would
/// fault its pages in again.
///
/// One thread cuts from a pool; blocks may be released on any thread.
class KYBASE_EXPORT kyChunkPool
{
public:
    kyChunkPool();
    /// Lets go of the chunk being cut; the blocks made stay valid.
    ~kyChunkPool();
    kyChunkPool(const kyChunkPool&) = delete;
    kyChunkPool& operator=(const kyChunkPool&) = delete;

    /// Installs a pool for the objects of the pooled classes (kyPooledMemory)
    /// made on the calling thread for the scope's lifetime (null installs
    /// none); the pool installed before comes back afterwards.
    class KYBASE_EXPORT Scope
    {
    public:
        explicit Scope(kyChunkPool* pool);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        kyChunkPool* m_previous;
    };

    /// The class operators of the pooled classes: a block from the pool
    /// installed on this thread, else (none installed, a block too large, a
    /// text naming the allocation site, or allocation tracking on, which then
    /// sees each object) from the heap; aligned to 16 bytes, or to 8 for a
    /// pool block whose size is no multiple of 16.
    static void* allocateObject(std::size_t size, const char* text = nullptr);
    static void releaseObject(void* p) noexcept;
    /// The class operators of pooled list links (kyPooledListLink): as
    /// allocateObject, aligned to 8 bytes.
    static void* allocateLink(std::size_t size);
    static void releaseLink(void* p) noexcept;
    /// A block of the pool installed on this thread, aligned to 8 bytes and
    /// given back with releaseLink; null when allocateLink would use the
    /// heap. For holders that mark where their block came from themselves
    /// (a name's holder, kyNameInterface).
    static void* allocateInstalled(std::size_t size);
    /// The class operators of list links without a word before them
    /// (kyAddressPooledListLink): as allocateLink, but a block not cut from
    /// the installed pool comes from the language's operator new, as a plain
    /// link's does, and release tells the two apart by the address (holds()).
    static void* allocateBareLink(std::size_t size);
    static void releaseBareLink(void* p) noexcept;
    /// Whether p lies in a chunk alive in the process: exact, lock-free and a
    /// few instructions; a block of the general heap is never taken for one.
    static bool holds(const void* p) noexcept;

    /// Chunks alive (being cut or holding blocks) in the whole process.
    static std::size_t liveChunks();

protected:
    /// A block from pool (when not null) after poolPrefix bytes, else from
    /// the heap after prefix bytes (8 or 16, the block's alignment either
    /// way); release gives it back, stepping back prefix bytes for a heap
    /// block.
    static void* allocate(kyChunkPool* pool, std::size_t size, std::size_t prefix, std::size_t poolPrefix,
                          const char* text);
    static void release(void* p, std::size_t prefix) noexcept;

private:
    struct Chunk;
    /// A block of size bytes whose start is aligned to prefix (8 or 16),
    /// preceded by prefix bytes ending in the chunk's word; null when the
    /// block is too large for a chunk. Inline in kyChunkPool.cpp, as is
    /// place(): the entry points above reach a cut without a call.
    void* cut(std::size_t size, std::size_t prefix);
    /// cut() when the chunk being cut has no room (or there is none yet).
    void* cutFromNewChunk(std::size_t size, std::size_t prefix);
    /// What release() does (inline in kyChunkPool.cpp, as is releaseChunk()).
    static void give(void* p, std::size_t prefix) noexcept;
    /// allocateObject past its inline cut from the chunk in hand (another
    /// chunk, a heap block): out of line, so that the cut saves no registers.
    [[gnu::noinline]] static void* allocateObjectSlowly(kyChunkPool* pool, std::size_t size, std::size_t poolPrefix,
                                                        const char* text);
    /// What allocate() does.
    static void* place(kyChunkPool* pool, std::size_t size, std::size_t prefix, std::size_t poolPrefix,
                       const char* text);
    void dropChunk();
    /// Counts count blocks (one, or the pool's hold less the blocks it cut)
    /// out of chunk; gives it back at zero.
    static void releaseChunk(Chunk* chunk, unsigned int count = 1) noexcept;

    Chunk* m_chunk;
    unsigned char* m_cursor;
    unsigned char* m_end;
    /// Blocks cut from m_chunk.
    unsigned int m_cut;
};

/// Base of classes whose objects a kyChunkPool installed on the making
/// thread holds (kyRoiNode, kyDynamicLoader). A class that also derives from
/// kySharedMemory (every kyReference) names these operators with using
/// declarations; its arrays stay with kySharedMemory.
class KYBASE_EXPORT kyPooledMemory
{
public:
    static void* operator new(std::size_t size) { return kyChunkPool::allocateObject(size); }
    static void* operator new(std::size_t size, const char* text) { return kyChunkPool::allocateObject(size, text); }
    static void* operator new(std::size_t size, void* place) noexcept
    {
        (void)size;
        return place;
    }
    static void operator delete(void* p) noexcept { kyChunkPool::releaseObject(p); }
    static void operator delete(void* p, const char* text) noexcept
    {
        (void)text;
        kyChunkPool::releaseObject(p);
    }
    static void operator delete(void* p, void* place) noexcept
    {
        (void)p;
        (void)place;
    }
};

/// A kyList link that a kyChunkPool installed on the making thread holds:
/// kyListNode's fields in its order. A header that declares lists of an item
/// type made by the thousand together specializes kyListNode of that type as
/// this, before any use of the list (a loader's subscribers and a
/// subscriber's loaders, kyDynamicLoaderLinks.h).
template <class T>
struct kyPooledListLink
{
    double m_sortValue;
    T* m_item;
    kyListNode<T>* m_next;

    static void* operator new(std::size_t size) { return kyChunkPool::allocateLink(size); }
    static void operator delete(void* p) noexcept { kyChunkPool::releaseLink(p); }
};

/// A kyList link that a kyChunkPool installed on the making thread holds,
/// of kyListNode's size: release knows a pool block by its address (for lists
/// whose links must stay as small as plain ones, the scene graph's node and
/// parent lists, kyGraphFwd.h). Links made without a pool come from the
/// language's operator new, as plain links do.
template <class T>
struct kyAddressPooledListLink
{
    double m_sortValue;
    T* m_item;
    kyListNode<T>* m_next;

    static void* operator new(std::size_t size) { return kyChunkPool::allocateBareLink(size); }
    static void operator delete(void* p) noexcept { kyChunkPool::releaseBareLink(p); }
};

#endif
