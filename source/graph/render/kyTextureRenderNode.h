#ifndef KYTEXTURERENDERNODE_H
#define KYTEXTURERENDERNODE_H

#include "kyGraphExport.h"
#include "kyMutex.h"
#include "kyNode.h"
#include "kyRefPointer.h"
#include "kyTextureRender.h"

/// A node that refreshes its texture render whenever a render traversal
/// passes it, so that the texture shown in the main scene is drawn anew
/// every frame. Boundary tests never cull it (nor the groups above it). A
/// scene holding its own node skips it in the inner pass (busy flag).
class KYGRAPH_EXPORT kyTextureRenderNode : public kyNode
{
    KY_DECLARE_TYPE()
public:
    explicit kyTextureRenderNode(const kyString& name = kyString());
    /// The node part and the busy flag; the texture render is shared.
    kyTextureRenderNode(const kyTextureRenderNode& other);
    ~kyTextureRenderNode() override;
    kyReference* clone() const override;

    const kyRefPointer<kyTextureRender>& getTextureRender() const { return m_textureRender; }
    void setTextureRender(const kyRefPointer<kyTextureRender>& render);

    /// Render traversals only: refreshes the texture render unless this
    /// node's refresh is already running; a failed refresh warns
    /// "Failed to render Texture in kyTextureRender".
    void preTraverseAction(kyTraverseAction* action, kyContext* context) override;

private:
    kyTextureRenderNode& operator=(const kyTextureRenderNode&) = delete;

    kyRefPointer<kyTextureRender> m_textureRender;
    kyMutex m_busyMutex;
    unsigned char m_busy;
};

#endif
