#ifndef KYQUADTEXMAPPING_H
#define KYQUADTEXMAPPING_H

#include "kyGraphExport.h"
#include "kyVec.h"

class kySerializeAdapter;

/// The texture coordinates of the four corners of a quad, in order; by
/// default (0, 0), (1, 0), (1, 1), (0, 1). Its record is 32 bytes: each
/// corner's x and y as big-endian floats.
class KYGRAPH_EXPORT kyQuadTexMapping
{
public:
    kyQuadTexMapping();
    kyQuadTexMapping(const kyVec2& c0, const kyVec2& c1, const kyVec2& c2, const kyVec2& c3);

    /// The mean of the four corners.
    kyVec2 center() const;

    void write(kySerializeAdapter* adapter) const;
    /// Each coordinate only when its 4 bytes are there (else it keeps its
    /// value); false when any was missing.
    bool read(kySerializeAdapter* adapter);
    unsigned int getDataSize(kySerializeAdapter* /*adapter*/ = nullptr) const { return 32; }
    /// Gives the record's bytes back to the adapter's read side.
    void pushBack(kySerializeAdapter* adapter) const;

    kyVec2 m_corner[4];

private:
    void encode(unsigned char* bytes) const;
};

#endif
