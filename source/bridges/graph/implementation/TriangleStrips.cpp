/*
 * Turns triangle strips into a plain triangle list in two passes: the first gives an upper bound
 * for sizing the output, the second writes the indices and returns how many it wrote. Both clip
 * strips to the source in the same way, so the second never writes more than the bound.
 */
#include "implementation/TriangleStrips.h"

unsigned long long triangleStripIndexCount(const unsigned int* lengths, unsigned int strips, unsigned int sourceSize)
{
    unsigned long long count = 0;
    unsigned long long start = 0;
    for (unsigned int j = 0; j < strips && start < sourceSize; ++j) {
        const unsigned long long room = sourceSize - start;
        const unsigned long long length = lengths[j] < room ? lengths[j] : room;
        // A strip of 5 positions gives 3 triangles, so 9 indices.
        if (length >= 3)
            count += 3 * (length - 2);
        start += lengths[j];
    }
    return count;
}

unsigned int convertTriangleStrips(const TriangleStripSource& source, const unsigned int* lengths,
                                   unsigned int strips, unsigned int* write)
{
    unsigned int written = 0;
    unsigned long long start = 0;
    for (unsigned int j = 0; j < strips && start < source.size; ++j) {
        const unsigned long long room = source.size - start;
        const unsigned int length = static_cast<unsigned int>(lengths[j] < room ? lengths[j] : room);
        const unsigned int s = static_cast<unsigned int>(start);
        start += lengths[j];
        if (length < 3)
            continue;
        unsigned int older = source.at(s);
        unsigned int newer = source.at(s + 1);
        for (unsigned int k = 2; k < length; ++k) {
            const unsigned int newest = source.at(s + k);
            if (older != newer && newer != newest && older != newest) {
                write[written] = newest;
                // For vertex numbers 0, 1, 2, 3, k = 2 writes 2, 0, 1 and k = 3 writes 3, 2, 1,
                // which keeps both triangles facing the same way.
                if (k & 1u) {
                    write[written + 1] = newer;
                    write[written + 2] = older;
                } else {
                    write[written + 1] = older;
                    write[written + 2] = newer;
                }
                written += 3;
            }
            // The window also moves past a dropped triangle.
            older = newer;
            newer = newest;
        }
    }
    return written;
}
