#ifndef KYPLATFORMLARGEARRAY_H
#define KYPLATFORMLARGEARRAY_H

#include <cstddef>

/// Asks that the whole 2 MB pages inside a freshly allocated array, not yet
/// written, be backed by huge pages when first touched: one page fault for
/// each 2 MB instead of one for each 4 KB. With populate (for an array about
/// to be written whole) the range is also made present in one call. Only a
/// request: the contents and the array's use are the same either way, and
/// arrays below one huge page are left alone.
void kyPlatformPrepareLargeArray(void* data, std::size_t size, bool populate);

#endif
