#ifndef KYIBRINDEXSETS_H
#define KYIBRINDEXSETS_H

#include "kyArray.h"
#include "kyGraphExport.h"
#include "kyReference.h"
#include "kyXY.h"

class kyContext;
class kyVertexBufferInfo;

/// The grid of one image-based size, shared by every node of that size: one
/// vertex per texel (x = column, y = row, row-major) and the triangle strip
/// over it: the whole grid in one strip where vertex programs read textures,
/// else one row pair drawn once per row. Buffers are made per context on
/// first draw and handed back to the contexts when the set goes.
class KYGRAPH_EXPORT kyIBRIndexSets : public kyReference
{
public:
    /// The set of width x height from the process-wide list (under a lock),
    /// made and kept when absent. Sets are never removed.
    static kyIBRIndexSets* getIndexSet(unsigned int width, unsigned int height);

    kyIBRIndexSets(const kyIBRIndexSets&) = delete;
    kyIBRIndexSets& operator=(const kyIBRIndexSets&) = delete;
    ~kyIBRIndexSets() override;

    unsigned int getWidth() const { return m_width; }
    unsigned int getHeight() const { return m_height; }
    /// Whether the indices are the whole grid's strip (else one row pair).
    bool isFullStrip() const { return m_fullStrip != 0; }
    const kyArray<unsigned int>& getIndices() const { return m_indices; }
    const kyArray<kyXY<short>>& getGrid() const { return m_grid; }

    /// Draws the grid (buffer objects needed). Without a full strip each
    /// row takes its depths as attribute 1 from depthBuffer, a buffer of
    /// width x height floats the caller owns.
    void draw(kyContext* context, unsigned int depthBuffer);

private:
    kyIBRIndexSets(unsigned int width, unsigned int height);

    unsigned int m_width;
    unsigned int m_height;
    unsigned char m_fullStrip;
    kyArray<unsigned int> m_indices;
    kyArray<kyXY<short>> m_grid;
    kyVertexBufferInfo* m_buffers;
};

#endif
