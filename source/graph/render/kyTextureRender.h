#ifndef KYTEXTURERENDER_H
#define KYTEXTURERENDER_H

#include "kyDynamicArray.h"
#include "kyFrameBufferBindInfo.h"
#include "kyGraphExport.h"
#include "kyRefPointer.h"
#include "kyRenderBase.h"
#include "kyXY.h"

class kyTexture;

/// What a texture render draws into its texture.
enum kyTextureRenderType : unsigned int {
    KY_TEXTURE_RENDER_COLOR = 0,
    KY_TEXTURE_RENDER_DEPTH = 1,
};

/// Draws its camera's scene off screen into the graphics-library texture of
/// a kyTexture (colour with a depth render buffer, or depth alone) through a
/// frame-buffer object per state owner context, on the calling thread's
/// current render context. The texture is meant to have no image: its own
/// activation then only sends its parameters and keeps the rendered content.
///
/// A refresh runs under the node lock (the edit lock when the renderer's
/// context asks for it) and, unless that context allows multi-thread
/// rendering, only on the thread that made the renderer.
class KYGRAPH_EXPORT kyTextureRender : public kyRenderBase
{
    KY_DECLARE_TYPE()
public:
    /// 1024 x 1024, colour, automatic mip maps.
    kyTextureRender();
    /// Queues every frame buffer made (with its render buffers) for deletion.
    ~kyTextureRender() override;

    const kyRefPointer<kyTexture>& getTexture() const { return m_texture; }
    void setTexture(const kyRefPointer<kyTexture>& texture);
    const kyXY<unsigned>& getSize() const { return m_size; }
    void setSize(const kyXY<unsigned>& size) { m_size = size; }
    const kyTextureRenderType& getRenderType() const { return m_renderType; }
    void setRenderType(const kyTextureRenderType& type) { m_renderType = type; }
    const unsigned char& getAutoMipMaps() const { return m_autoMipMaps; }
    void setAutoMipMaps(const unsigned char& on) { m_autoMipMaps = on; }

    /// One frame into the texture; false (nothing drawn) on the wrong
    /// thread, without a current context or a texture, or when no complete
    /// frame buffer can be made.
    virtual bool refreshTexture();
    bool refresh() override;

private:
    /// Makes record's frame buffer with texture name t attached; false, with
    /// the names queued and the record cleared, when it stays incomplete.
    bool createFrameBuffer(kyFrameBufferBindInfo& record, unsigned int t);

    kyRefPointer<kyTexture> m_texture;
    kyXY<unsigned> m_size;
    kyTextureRenderType m_renderType;
    unsigned char m_autoMipMaps;
    kyDynamicArray<kyFrameBufferBindInfo> m_frameBuffers;
};

#endif
