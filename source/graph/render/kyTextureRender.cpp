/*
 * Draws the scene of the renderer's camera into a texture through an OpenGL frame buffer object.
 * refresh only forwards to refreshTexture, which looks up the record of the current context's
 * state owner, has createFrameBuffer fill it while it has no name, and runs the base class's
 * render with that frame buffer bound. Two contexts take part: the one current on entry and the
 * renderer's own, which is current during the frame and hands the state back afterwards. The
 * matrices and attributes saved before render come back in reverse order, and mip maps are built
 * last, from the finished image.
 */
#include "kyTextureRender.h"

#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyRenderAction.h"
#include "kyTexture.h"
#include "implementation/kyRenderTargetHold.h"

KY_DEFINE_TYPE(kyTextureRender, kyRenderBase);

namespace {
using kyTextureRenderGAL = kyGraphicsAbstractionLayer;

constexpr unsigned int kyTextureRenderTexture2D = 0x0DE1;
constexpr unsigned int kyTextureRenderGenerateMipmap = 0x8191;
constexpr unsigned int kyTextureRenderFramebuffer = 0x8D40;
constexpr unsigned int kyTextureRenderRenderbuffer = 0x8D41;
constexpr unsigned int kyTextureRenderComplete = 0x8CD5;
constexpr unsigned int kyTextureRenderColorAttachment0 = 0x8CE0;
constexpr unsigned int kyTextureRenderDepthAttachment = 0x8D00;
constexpr unsigned int kyTextureRenderDepthComponent = 0x1902;
constexpr unsigned int kyTextureRenderDepth32 = 0x81A7;
constexpr unsigned int kyTextureRenderDepth24 = 0x81A6;
constexpr unsigned int kyTextureRenderDepth16 = 0x81A5;
constexpr unsigned int kyTextureRenderRGBA8 = 0x8058;
constexpr unsigned int kyTextureRenderRGBA = 0x1908;
constexpr unsigned int kyTextureRenderUnsignedByte = 0x1401;
constexpr unsigned int kyTextureRenderFloat = 0x1406;
constexpr unsigned int kyTextureRenderNone = 0;
constexpr unsigned int kyTextureRenderProjection = 0x1701;
constexpr unsigned int kyTextureRenderModelView = 0x1700;

// Allocates level 0 of whichever texture is bound to the 2D target, so the caller has to bind it
// first. The null pointer reserves storage without uploading content.
void kyTextureRenderDepthImage(unsigned int format, unsigned int width, unsigned int height)
{
    kyTextureRenderGAL::imp_kyTexImage2D(kyTextureRenderTexture2D, 0, static_cast<int>(format), static_cast<int>(width),
                                         static_cast<int>(height), 0, kyTextureRenderDepthComponent,
                                         kyTextureRenderFloat, nullptr);
}
} // namespace

kyTextureRender::kyTextureRender()
    : kyRenderBase(), m_texture(), m_size{1024, 1024}, m_renderType(KY_TEXTURE_RENDER_COLOR), m_autoMipMaps(1),
      m_frameBuffers(100)
{
}

kyTextureRender::~kyTextureRender()
{
    // The names are only queued for deletion here, since the contexts they were made in need not
    // be current when the renderer goes away.
    for (unsigned int i = 0; i < m_frameBuffers.getSize(); ++i)
        m_frameBuffers[i].release();
    m_texture = nullptr;
}

void kyTextureRender::setTexture(const kyRefPointer<kyTexture>& texture)
{
    // Assigning the raw pointer shares the caller's texture; copying the reference itself could
    // clone an object that asks for deep copies.
    m_texture = texture.get();
}

bool kyTextureRender::refresh()
{
    return refreshTexture();
}

bool kyTextureRender::createFrameBuffer(kyFrameBufferBindInfo& record, unsigned int t)
{
    unsigned int name = 0;
    kyTextureRenderGAL::imp_kyGenFramebuffers(1, &name);
    if (name == 0)
        return false;
    // The name is recorded before anything can fail, so that release on the failure path below
    // finds it.
    record.setName(name);
    const int w = static_cast<int>(m_size.x);
    const int h = static_cast<int>(m_size.y);
    kyTextureRenderGAL::imp_kyBindTexture(kyTextureRenderTexture2D, t);
    kyTextureRenderGAL::imp_kyTexParameteri(kyTextureRenderTexture2D, kyTextureRenderGenerateMipmap, m_autoMipMaps);
    kyTextureRenderGAL::imp_kyBindFramebuffer(kyTextureRenderFramebuffer, name);
    // A depth frame buffer has no colour attachment. Draw and read buffer are set to none for it,
    // because OpenGL can otherwise report it as incomplete; both settings belong to the frame
    // buffer bound just above.
    if (m_renderType == KY_TEXTURE_RENDER_DEPTH) {
        kyTextureRenderDepthImage(kyTextureRenderDepth32, m_size.x, m_size.y);
        kyTextureRenderGAL::imp_kyDrawBuffer(kyTextureRenderNone);
        kyTextureRenderGAL::imp_kyReadBuffer(kyTextureRenderNone);
        kyTextureRenderGAL::imp_kyFramebufferTexture2D(kyTextureRenderFramebuffer, kyTextureRenderDepthAttachment,
                                                       kyTextureRenderTexture2D, t, 0);
    } else if (m_renderType == KY_TEXTURE_RENDER_COLOR) {
        kyTextureRenderGAL::imp_kyTexImage2D(kyTextureRenderTexture2D, 0, static_cast<int>(kyTextureRenderRGBA8), w, h,
                                             0, kyTextureRenderRGBA, kyTextureRenderUnsignedByte, nullptr);
        unsigned int depth = 0;
        kyTextureRenderGAL::imp_kyGenRenderbuffers(1, &depth);
        // The record takes the render buffer's name as well, so releasing the record covers the
        // frame buffer and its depth storage together.
        record.addRenderBuffer(depth);
        kyTextureRenderGAL::imp_kyBindRenderbuffer(kyTextureRenderRenderbuffer, depth);
        kyTextureRenderGAL::imp_kyRenderbufferStorage(kyTextureRenderRenderbuffer, kyTextureRenderDepthComponent, w, h);
        kyTextureRenderGAL::imp_kyBindRenderbuffer(kyTextureRenderRenderbuffer, 0);
        kyTextureRenderGAL::imp_kyFramebufferTexture2D(kyTextureRenderFramebuffer, kyTextureRenderColorAttachment0,
                                                       kyTextureRenderTexture2D, t, 0);
        kyTextureRenderGAL::imp_kyFramebufferRenderbuffer(kyTextureRenderFramebuffer, kyTextureRenderDepthAttachment,
                                                          kyTextureRenderRenderbuffer, depth);
    }
    kyTextureRenderGAL::imp_kyBindTexture(kyTextureRenderTexture2D, 0);

    static const unsigned int fallbacks[] = {kyTextureRenderDepth24, kyTextureRenderDepth16,
                                             kyTextureRenderDepthComponent};
    unsigned int next = 0;
    // The 32-bit depth image was the first try. Each failed check takes the next fallback: 24
    // bits, 16 bits, then the unsized format, so a depth target is checked at most four times
    // before giving up. A colour target has no other format to try and fails after the same number
    // of checks.
    while (kyTextureRenderGAL::imp_kyCheckFramebufferStatus(kyTextureRenderFramebuffer) != kyTextureRenderComplete) {
        if (next == sizeof(fallbacks) / sizeof(fallbacks[0])) {
            // Still incomplete after the last depth format: nothing stays
            // bound or recorded, so no later refresh draws into it.
            kyTextureRenderGAL::imp_kyBindFramebuffer(kyTextureRenderFramebuffer, 0);
            record.release();
            // With the name back at 0, the next refresh tries to make the frame buffer again.
            record.setName(0);
            return false;
        }
        kyTextureRenderGAL::imp_kyBindTexture(kyTextureRenderTexture2D, t);
        if (m_renderType == KY_TEXTURE_RENDER_DEPTH) {
            kyTextureRenderDepthImage(fallbacks[next], m_size.x, m_size.y);
            kyTextureRenderGAL::imp_kyFramebufferTexture2D(kyTextureRenderFramebuffer, kyTextureRenderDepthAttachment,
                                                           kyTextureRenderTexture2D, t, 0);
        }
        kyTextureRenderGAL::imp_kyBindTexture(kyTextureRenderTexture2D, 0);
        ++next;
    }
    return true;
}

bool kyTextureRender::refreshTexture()
{
    kyContext* renderContext = getContext();
    if (!renderContext)
        return false;
    if (!kyRenderTargetThreadAllowed(renderContext))
        return false;
    kyRenderTargetHold hold(renderContext);

    // Held by reference for the whole refresh, because another context becomes current below and
    // this one must be put back at the end.
    kyRefPointer<kyContext> current(kyContext::getCurrentContext());
    if (!current.valid() || !m_texture.valid() || !kyGraphicsEngine::s_frame_buffer_object)
        return false;

    // The frame buffer lives in the current context's graphics context:
    // its record is kept (and its names queued) with that context's state
    // owner, whose queue is drained there.
    kyContext* owner = current->getStateOwner();
    kyFrameBufferBindInfo& record = m_frameBuffers[owner->getContextID()];
    record.renew(owner);
    if (record.getName() == 0 && !createFrameBuffer(record, m_texture->getTextureID(current.get())))
        return false;
    if (record.getName() == 0)
        return false;

    // createFrameBuffer leaves its frame buffer bound only in the refresh that made it; later
    // refreshes reuse the recorded name and depend on this bind.
    kyTextureRenderGAL::imp_kyBindFramebuffer(kyTextureRenderFramebuffer, record.getName());
    kyContext::setCurrentContext(renderContext);
    current->transferStateTo(renderContext);
    renderContext->setFrameCounter(renderContext->getFrameCounter() + 1);
    const unsigned char depthRender = renderContext->getDepthRender();
    renderContext->setDepthRender(m_renderType == KY_TEXTURE_RENDER_DEPTH ? 1 : 0);
    // This push saves the matrix of the mode in force on entry, while its matching pop runs in
    // model-view mode, so the code counts on model-view mode being current here.
    kyTextureRenderGAL::imp_kyPushMatrix();
    kyTextureRenderGAL::imp_kyMatrixMode(kyTextureRenderProjection);
    kyTextureRenderGAL::imp_kyPushMatrix();
    // The mask has every bit set, which saves all server attribute groups OpenGL can push.
    kyTextureRenderGAL::imp_kyPushAttrib(0xFFFFFFFFu);
    {
        // The block ends the action's life before the saved attributes and matrices are restored.
        kyRenderAction action;
        render(renderContext, m_size.x, m_size.y, m_size.x, &action);
    }
    kyTextureRenderGAL::imp_kyPopAttrib();
    kyTextureRenderGAL::imp_kyMatrixMode(kyTextureRenderProjection);
    kyTextureRenderGAL::imp_kyPopMatrix();
    kyTextureRenderGAL::imp_kyMatrixMode(kyTextureRenderModelView);
    kyTextureRenderGAL::imp_kyPopMatrix();

    kyContext::setCurrentContext(current.get());
    renderContext->transferStateTo(current.get());
    current->setFrameCounter(current->getFrameCounter() + 1);
    current->setDepthRender(depthRender);
    kyTextureRenderGAL::imp_kyBindFramebuffer(kyTextureRenderFramebuffer, 0);

    kyTextureRenderGAL::imp_kyBindTexture(kyTextureRenderTexture2D, m_texture->getTextureID(current.get()));
    // Only level 0 is attached to the frame buffer, so the smaller levels still show an earlier
    // image until they are regenerated from the new one.
    if (m_autoMipMaps)
        kyTextureRenderGAL::imp_kyGenerateMipmap(kyTextureRenderTexture2D);
    kyTextureRenderGAL::imp_kyBindTexture(kyTextureRenderTexture2D, 0);
    return true;
}
