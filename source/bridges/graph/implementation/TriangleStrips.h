#ifndef TRIANGLESTRIPS_H
#define TRIANGLESTRIPS_H

// Triangle strips to a triangle list, for Geometry_getVertexData.

/// The strips' vertex numbers: a geometry's index array, or (data null) the
/// numbers 0 to size - 1 of a strip geometry without one.
struct TriangleStripSource
{
    const unsigned int* data;
    unsigned int size;
    unsigned int at(unsigned int i) const { return data ? data[i] : i; }
};

/// The number of indices the strips of lengths give, three per triangle,
/// degenerate triangles included: strips shorter than 3 give none, and a
/// strip that runs past the end of the source counts only the positions the
/// source holds (the strips after it none). Above 2^32 - 1 the answer is
/// that sum, which the caller refuses.
unsigned long long triangleStripIndexCount(const unsigned int* lengths, unsigned int strips, unsigned int sourceSize);

/// Converts the strips into out (room for the count triangleStripIndexCount
/// answers) and answers the number of indices written. Strip j starts at the sum of the
/// lengths before it; triangle k of a strip (k from 2) is newest, then for
/// odd k newer, older and for even k older, newer: the strip's winding.
/// A triangle with two equal vertex numbers is dropped.
unsigned int convertTriangleStrips(const TriangleStripSource& source, const unsigned int* lengths,
                                   unsigned int strips, unsigned int* out);

#endif
