#ifndef KYIBRGEOMETRY_H
#define KYIBRGEOMETRY_H

#include "kyBaseGeometry.h"
#include "kyGraphExport.h"
#include "kyMatrix.h"
#include "kyRefPointer.h"

class kyGFXProgram;
class kyIBRIndexSets;
class kyImage;
class kyVertexBufferInfo;

/// A surface from a captured colour and depth image pair: a grid of one
/// vertex per depth texel, each pushed back to its place by un-projecting
/// (texel x, texel y, depth) through the inverse of the capture camera's
/// transform. A built-in vertex program does the displacement (reading the
/// depth map as a texture where vertex programs can, else taking the depth
/// as a vertex attribute from a buffer of the node's own), so the grid is
/// shared by every node of one size (kyIBRIndexSets). Texels the capture saw
/// edge-on can be dropped (the cut-off value and the side filter), as can
/// texels of infinite depth. Drawn in render stage 6; without shaders, or
/// without a program (no map set), nothing is drawn.
class KYGRAPH_EXPORT kyIBRGeometry : public kyBaseGeometry
{
    KY_DECLARE_TYPE()
public:
    explicit kyIBRGeometry(const kyString& name = kyString("kyIBRGeometry"));
    kyIBRGeometry(const kyIBRGeometry& other);
    ~kyIBRGeometry() override;

    kyReference* clone() const override;
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;
    /// Always stage 6.
    kyActionStage useActionStage(kyTraverseAction* action, kyContext* context) override;
    /// Takes the state's vertex program when it suits this engine; else
    /// installs the built-in programs on the state.
    void setState(kyState* state) override;
    bool retainState() const override { return true; }
    /// The sphere around the eight corners of the captured volume.
    void updateNode() override;

    /// The depth image (its size becomes the grid's). Without vertex
    /// texture reads a depth image that is not one float per texel is
    /// converted to one (packed 24-bit depth decoded). Filters the sides.
    void setDepthMap(kyImage* image);
    /// The colour image, texture unit 0 (4 unsigned bytes a texel).
    void setColorMap(kyImage* image);
    /// The normal image for bump lighting, texture unit 2.
    void setNormalMap(kyImage* image);
    kyImage* getDepthMap() const { return m_depthMap.get(); }
    kyImage* getColorMap() const { return m_colorMap.get(); }
    kyImage* getNormalMap() const { return m_normalMap.get(); }
    /// Ignored when either is below 2 or both are unchanged.
    void setSize(unsigned int width, unsigned int height);
    unsigned int getWidth() const { return m_width; }
    unsigned int getHeight() const { return m_height; }
    kyIBRIndexSets* getIndexSets() const { return m_indexSets.get(); }
    kyGFXProgram* getProgram() const { return m_program.get(); }
    /// T maps object space to the capture camera's clip space.
    void setTransform(const kyMatrix4& transform);
    /// Maps (u, v, depth) in [0, 1]^3 to object space.
    const kyMatrix4& getGridTransform() const { return m_gridTransform; }

    void setCutOffValue(const float& value) { m_cutOffValue = value; }
    const float& getCutOffValue() const { return m_cutOffValue; }
    void setUseFPX(const unsigned char& on) { m_useFPX = on; }
    const unsigned char& getUseFPX() const { return m_useFPX; }
    void setHideInifiniteDepth(const unsigned char& on) { m_hideInfiniteDepth = on; }
    const unsigned char& getHideInifiniteDepth() const { return m_hideInfiniteDepth; }

    /// Alpha 0 for every colour texel whose depth texel is 1 or differs from
    /// a neighbour by more than threshold (weighted by the larger depth),
    /// else 1. Needs both maps and a float depth map.
    void filterSideGeometry(float threshold);

private:
    kyIBRGeometry& operator=(const kyIBRGeometry&) = delete;
    /// The node's state, made when it has none.
    kyState* ownState();
    /// The node's depth buffer of this context (the attribute path).
    unsigned int depthBuffer(kyContext* context);

    float m_cutOffValue;
    unsigned char m_useFPX;
    unsigned char m_hideInfiniteDepth;
    unsigned int m_width;
    unsigned int m_height;
    kyRefPointer<kyIBRIndexSets> m_indexSets;
    kyRefPointer<kyImage> m_depthMap;
    kyRefPointer<kyImage> m_colorMap;
    kyRefPointer<kyImage> m_normalMap;
    kyRefPointer<kyGFXProgram> m_program;
    kyMatrix4 m_gridTransform;
    /// The depths uploaded per context for the attribute path, and the
    /// depth map's update ID they were made from.
    kyVertexBufferInfo* m_depthBuffers;
    unsigned int m_depthUpdate;
};

#endif
