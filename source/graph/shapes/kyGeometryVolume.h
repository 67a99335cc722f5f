#ifndef KYGEOMETRYVOLUME_H
#define KYGEOMETRYVOLUME_H

#include "kyBaseGeometry.h"
#include "kyDynamicArray.h"
#include "kyGraphExport.h"
#include "kyImage.h"
#include "kyRefPointer.h"
#include "kyVec.h"

/// An axis-aligned box (-size..+size on each axis) drawn as three stacks of
/// textured slices, one stack across each axis, each stack back to front as
/// seen from the viewer, in one immediate-mode triangle strip with one normal
/// per stack. slices x/y/z lattice points per axis give that many slices
/// across it (1: one slice through the centre, 0: none).
///
/// Tables (float images, one value a pixel in red): per-axis offsets move
/// the lattice points along their axis (X offsets: width slices y, height
/// slices z, pixel (j, k) moves the points of y index j and z index k along
/// x; likewise Y and Z); per-slice texture rectangles (p0, p1, p2, p3) in
/// pixels 4 n .. 4 n + 3 of the stack's table, (0, 0, 1, 1) without one.
/// A table exists while its flag is on; clones share the tables. Tables are
/// read only when the cached strips are rebuilt, which setSize, setSlices
/// and the flag setters ask for (not the offset and rectangle setters). A
/// read outside a table's pixels gives 0 (or the default rectangle).
///
/// Draws only (render traversals, in preTraverseAction); answers no ray
/// queries; stores only its node record. One thread draws an object at a
/// time (drawing rebuilds the strips).
class KYGRAPH_EXPORT kyGeometryVolume : public kyBaseGeometry
{
    KY_DECLARE_TYPE()
public:
    explicit kyGeometryVolume(const kyString& name = kyString());
    /// Colour, flags, sizes, counts, rebuild flag and cached strips copied;
    /// the tables shared.
    kyGeometryVolume(const kyGeometryVolume& other);
    ~kyGeometryVolume() override;

    kyReference* clone() const override;

    void setBaseColor(const kyVec4& colour) { m_baseColor = colour; }
    const kyVec4& getBaseColor() const { return m_baseColor; }
    /// Half extents; the layout is updated and the node marked dirty.
    void setSize(float x, float y, float z);
    kyVec3 getSize() const { return kyVec3(m_sizeX, m_sizeY, m_sizeZ); }
    /// Lattice points per axis; the layout is updated and the node marked dirty.
    void setSlices(unsigned int x, unsigned int y, unsigned int z);
    unsigned int getSlicesX() const { return m_slicesX; }
    unsigned int getSlicesY() const { return m_slicesY; }
    unsigned int getSlicesZ() const { return m_slicesZ; }

    void setUseXOffsets(const bool& on);
    void setUseYOffsets(const bool& on);
    void setUseZOffsets(const bool& on);
    void setUseXTexMapping(const bool& on);
    void setUseYTexMapping(const bool& on);
    void setUseZTexMapping(const bool& on);
    const bool& getUseXOffsets() const { return m_useXOffsets; }
    const bool& getUseYOffsets() const { return m_useYOffsets; }
    const bool& getUseZOffsets() const { return m_useZOffsets; }
    const bool& getUseXTexMapping() const { return m_useXTexMapping; }
    const bool& getUseYTexMapping() const { return m_useYTexMapping; }
    const bool& getUseZTexMapping() const { return m_useZTexMapping; }

    /// Pixel (a, b) of the table; nothing without a table or outside it.
    void setXOffset(unsigned int a, unsigned int b, float value);
    void setYOffset(unsigned int a, unsigned int b, float value);
    void setZOffset(unsigned int a, unsigned int b, float value);
    /// 0 with the flag off or outside the table.
    float getXOffset(unsigned int a, unsigned int b);
    float getYOffset(unsigned int a, unsigned int b);
    float getZOffset(unsigned int a, unsigned int b);
    /// The rectangle of a slice: p0 = first.x, p1 = first.y, p2 = second.x,
    /// p3 = second.y; nothing without a table or outside it.
    void setXTexMapping(unsigned int slice, const kyVec2& first, const kyVec2& second);
    void setYTexMapping(unsigned int slice, const kyVec2& first, const kyVec2& second);
    void setZTexMapping(unsigned int slice, const kyVec2& first, const kyVec2& second);
    /// The texture coordinate of lattice point (i, j, k) on its slice of
    /// that stack.
    kyVec2 getXTexMapping(unsigned int i, unsigned int j, unsigned int k);
    kyVec2 getYTexMapping(unsigned int i, unsigned int j, unsigned int k);
    kyVec2 getZTexMapping(unsigned int i, unsigned int j, unsigned int k);

    /// The cached strip of a stack (0 X, 1 Y, 2 Z): vertices and texture
    /// coordinates, filled at the next draw after a layout change.
    const kyDynamicArray<kyVec3>& getVertexList(unsigned int axis) const;
    const kyDynamicArray<kyVec2>& getTextureList(unsigned int axis) const;
    bool needsRebuild() const { return m_rebuild; }
    /// Fills the cached strips now (drawing does it when needed).
    void rebuild();

    /// Render traversals: the base colour, then the stacks X, Z, Y in one
    /// strip, each from the end farther from the viewer.
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// The sphere at the origin of radius |(size x, size y, size z)|.
    void updateNode() override;

private:
    void updateLayout();
    /// The table value at (a, b): red of the pixel, or 0 outside it.
    static float tableValue(kyImage* table, unsigned int a, unsigned int b);
    /// The rectangle of a slice from a table, the default one without it.
    static void rectangle(kyImage* table, unsigned int slice, float p[4]);
    void rebuildStack(unsigned int axis);

    kyVec4 m_baseColor;
    bool m_useXOffsets, m_useYOffsets, m_useZOffsets;
    bool m_useXTexMapping, m_useYTexMapping, m_useZTexMapping;
    float m_sizeX, m_sizeY, m_sizeZ;
    unsigned int m_slicesX, m_slicesY, m_slicesZ;
    kyRefPointer<kyImage> m_xOffsets, m_yOffsets, m_zOffsets;
    kyRefPointer<kyImage> m_xTexMapping, m_yTexMapping, m_zTexMapping;
    bool m_rebuild;
    kyDynamicArray<kyVec3> m_vertices[3];
    kyDynamicArray<kyVec2> m_textures[3];
};

#endif
