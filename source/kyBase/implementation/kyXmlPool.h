#ifndef KYXMLPOOL_H
#define KYXMLPOOL_H

// The memory of the XML document tree, behind the class operators of its
// items, attributes and list links (kyXmlItem.cpp). Exported for its test.

#include "kyBaseExport.h"

#include <cstddef>

/// Memory for the items, attributes and list links that one document read
/// makes, cut from 64 KB chunks in the order the tree is built.
///
/// Each block carries a word before it that names its chunk (null for a block
/// from the general heap), and each chunk counts the blocks in it that are
/// alive, plus one while a pool still cuts from it. A chunk is freed when its
/// count reaches zero, whichever thread releases the last block: an item that
/// is detached, kept or moved into another tree keeps its own chunk, never
/// the whole read. Freeing a tree runs each destructor and only counts the
/// blocks down; the chunks go back to the heap as they empty.
///
/// A pool is installed for one thread with Scope; while it is installed,
/// every item, attribute and list link made on that thread is cut from it.
/// Without one, blocks come from the heap (ky_new). One thread cuts from a
/// pool; blocks may be released on any thread.
class KYBASE_EXPORT kyXmlPool
{
public:
    kyXmlPool();
    /// Lets go of the chunk being cut; the blocks made stay valid.
    ~kyXmlPool();
    kyXmlPool(const kyXmlPool&) = delete;
    kyXmlPool& operator=(const kyXmlPool&) = delete;

    /// Installs a pool for the calling thread for the scope's lifetime (null
    /// installs none); the pool installed before comes back afterwards.
    class KYBASE_EXPORT Scope
    {
    public:
        explicit Scope(kyXmlPool* pool);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        kyXmlPool* m_previous;
    };

    /// The class operators of items and attributes: blocks aligned to 16
    /// bytes, or to 8 for a pool block whose size is no multiple of 16. text, when not null, is the allocation site for tracking and
    /// sends the block to the heap.
    static void* allocateObject(std::size_t size, const char* text = nullptr);
    static void releaseObject(void* p) noexcept;
    /// The class operators of list links: blocks aligned to 8 bytes.
    static void* allocateLink(std::size_t size);
    static void releaseLink(void* p) noexcept;

    /// Chunks alive (being cut or holding blocks) in the whole process.
    static std::size_t liveChunks();

private:
    struct Chunk;
    /// A block of size bytes whose start is aligned to prefix (8 or 16),
    /// preceded by prefix bytes ending in the chunk's word; null when the
    /// block is too large for a chunk.
    void* cut(std::size_t size, std::size_t prefix);
    void dropChunk();
    /// A block from the installed pool after poolPrefix bytes, else from the
    /// heap after prefix bytes (8 or 16, the block's alignment either way);
    /// release gives it back, stepping back prefix bytes for a heap block.
    static void* allocate(std::size_t size, std::size_t prefix, std::size_t poolPrefix, const char* text);
    static void release(void* p, std::size_t prefix) noexcept;
    /// Counts a block (or the pool's hold) out of chunk; frees it at zero.
    static void releaseChunk(Chunk* chunk) noexcept;

    Chunk* m_chunk;
    unsigned char* m_cursor;
    unsigned char* m_end;
};

#endif
