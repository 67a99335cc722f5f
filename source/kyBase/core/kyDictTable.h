#ifndef KYDICTTABLE_H
#define KYDICTTABLE_H

#include "kyBaseExport.h"

#include <cstddef>

/// Memory for the tables of the dictionaries (bucket tables and lookup index
/// tables) and of other hash tables built and dropped as often. A table of
/// KY_DICT_CACHED_TABLE bytes and more that is freed waits in a small cache
/// of the calling thread (at most 8 tables, 4 MB) for the next table of its
/// size, instead of going back to the heap: the C runtime answers the free
/// of such a block by merging the free heap and handing its top back to the
/// system, and the next table then faults every page in again. Smaller
/// tables come from operator new directly. Throws std::bad_alloc when memory
/// runs out.
constexpr std::size_t KY_DICT_CACHED_TABLE = 64 * 1024;
KYBASE_EXPORT void* kyDictTableAllocate(std::size_t bytes);
/// Frees a table of kyDictTableAllocate; bytes is the size it was allocated with.
KYBASE_EXPORT void kyDictTableRelease(void* table, std::size_t bytes) noexcept;

#endif
