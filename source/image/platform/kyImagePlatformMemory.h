#ifndef KYIMAGEPLATFORMMEMORY_H
#define KYIMAGEPLATFORMMEMORY_H

#include <cstddef>

/// Prepares a large array before its first writes: its pages are asked to
/// be backed by huge pages, so that they fault in 2 MB at a time instead of
/// one fault per 4 KB page (tens of thousands for a 64 MB image), and, with
/// populate (for an array about to be written whole), made present in one
/// call. Only the huge-page-aligned part of the array is advised; smaller
/// arrays are left alone. A system that refuses either request leaves the
/// array as it was: the writes then fault its pages in as usual.
void kyImagePlatformPrepareLargeArray(void* data, std::size_t size, bool populate);

#endif
