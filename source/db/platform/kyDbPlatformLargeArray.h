#ifndef KYDBPLATFORMLARGEARRAY_H
#define KYDBPLATFORMLARGEARRAY_H

#include <cstddef>

/// Asks that the whole 2 MB pages inside a freshly allocated array that a
/// reader is about to write whole be backed by huge pages when first
/// touched. Only a request: the contents are the same either way.
void kyDbPlatformPrepareLargeArray(void* data, std::size_t size);

#endif
