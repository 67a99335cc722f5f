#include "kyDictTable.h"

#include <new>

namespace {

/// The large tables a thread freed last, kept for the next tables of the
/// same sizes: a dictionary that is built and destroyed over and over (or
/// whose index grows through the same sizes again) reuses them instead of
/// freeing and allocating them anew. Bounded in count and bytes.
struct TableCache
{
    static constexpr unsigned int SLOTS = 8;
    static constexpr std::size_t MAX_BYTES = 4 * 1024 * 1024;

    void* tables[SLOTS] = {};
    std::size_t sizes[SLOTS] = {};
    std::size_t held = 0;

    ~TableCache();
    void* take(std::size_t bytes)
    {
        for (unsigned int i = 0; i < SLOTS; ++i) {
            if (tables[i] && sizes[i] == bytes) {
                void* table = tables[i];
                tables[i] = nullptr;
                held -= bytes;
                return table;
            }
        }
        return nullptr;
    }
    /// Keeps table when a slot and the byte budget allow, else returns false.
    bool keep(void* table, std::size_t bytes)
    {
        if (held + bytes > MAX_BYTES)
            return false;
        for (unsigned int i = 0; i < SLOTS; ++i) {
            if (!tables[i]) {
                tables[i] = table;
                sizes[i] = bytes;
                held += bytes;
                return true;
            }
        }
        return false;
    }
};

// Set once the calling thread's cache is destroyed (at thread or program
// exit), so that tables freed after it, by static dictionaries, go straight
// back to the heap. Trivially destructible: it stays readable until the end.
thread_local bool t_cacheGone = false;
thread_local TableCache t_cache;

TableCache::~TableCache()
{
    t_cacheGone = true;
    for (unsigned int i = 0; i < SLOTS; ++i)
        ::operator delete(tables[i]);
}

} // namespace

void* kyDictTableAllocate(std::size_t bytes)
{
    if (bytes >= KY_DICT_CACHED_TABLE && !t_cacheGone) {
        if (void* table = t_cache.take(bytes))
            return table;
    }
    return ::operator new(bytes);
}

void kyDictTableRelease(void* table, std::size_t bytes) noexcept
{
    if (!table)
        return;
    if (bytes >= KY_DICT_CACHED_TABLE && !t_cacheGone && t_cache.keep(table, bytes))
        return;
    ::operator delete(table);
}
