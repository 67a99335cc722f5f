#ifndef KYXMLPOOL_H
#define KYXMLPOOL_H

// The memory of the XML document tree, behind the class operators of its
// items, attributes and list links (kyXmlItem.cpp). Exported for its test.

#include "kyChunkPool.h"

/// The chunk pool of one document read: its items, attributes and list links
/// are cut from it in the order the tree is built (see kyChunkPool). An item
/// that is detached, kept or moved into another tree keeps its own chunk,
/// never the whole read.
///
/// A pool is installed for one thread with Scope; while it is installed,
/// every item, attribute and list link made on that thread is cut from it.
/// Without one, blocks come from the heap (ky_new).
class KYBASE_EXPORT kyXmlPool : public kyChunkPool
{
public:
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
    /// bytes, or to 8 for a pool block whose size is no multiple of 16. text,
    /// when not null, is the allocation site for tracking and sends the block
    /// to the heap.
    static void* allocateObject(std::size_t size, const char* text = nullptr);
    static void releaseObject(void* p) noexcept { kyChunkPool::releaseObject(p); }
    /// The class operators of list links: blocks aligned to 8 bytes.
    static void* allocateLink(std::size_t size);
    static void releaseLink(void* p) noexcept;
};

#endif
