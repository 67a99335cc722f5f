/*
 * Renders a scene into off-screen frame buffers and copies the pixels into a kyImage. refreshImage
 * lets one refresh through at a time, then refreshGuarded settles the size and image, makes sure a
 * graphics context is current, finds or builds the frame buffers of the state owner in use, draws,
 * and calls renderImage to read back. Frame-buffer records live in two arrays indexed by context
 * ID, one single-sampled and one multisampled, and are reused between refreshes. Scope objects
 * undo the running count and the pushed platform context when a refresh returns; GL state is
 * restored by hand.
 */
#include "kyImageRender.h"

#include "kyActiveRenderContext.h"
#include "kyContext.h"
#include "kyGraphicsEngine.h"
#include "kyGraphicsFormat.h"
#include "kyImage.h"
#include "kyPerformanceSection.h"
#include "kyRenderAction.h"
#include "implementation/kyRenderTargetHold.h"

#include <atomic>

KY_DEFINE_TYPE(kyImageRender, kyRenderBase);

namespace {
using kyImageRenderGAL = kyGraphicsAbstractionLayer;

constexpr unsigned int kyImageRenderFramebuffer = 0x8D40;
constexpr unsigned int kyImageRenderReadFramebuffer = 0x8CA8;
constexpr unsigned int kyImageRenderDrawFramebuffer = 0x8CA9;
constexpr unsigned int kyImageRenderRenderbuffer = 0x8D41;
constexpr unsigned int kyImageRenderComplete = 0x8CD5;
constexpr unsigned int kyImageRenderColorAttachment0 = 0x8CE0;
constexpr unsigned int kyImageRenderDepthAttachment = 0x8D00;
constexpr unsigned int kyImageRenderDepthComponent = 0x1902;
constexpr unsigned int kyImageRenderRGBA32F = 0x8814;
constexpr unsigned int kyImageRenderRGBA16 = 0x805B;
constexpr unsigned int kyImageRenderRGBA = 0x1908;
constexpr unsigned int kyImageRenderMultisample = 0x809D;
constexpr unsigned int kyImageRenderProjection = 0x1701;
constexpr unsigned int kyImageRenderModelView = 0x1700;
constexpr unsigned int kyImageRenderNearest = 0x2600;
constexpr unsigned int kyImageRenderBlitMask = 0x4100;

/// How many refreshImage calls run, over all threads.
std::atomic<unsigned int> s_kyImageRenderRunning{0};

/// Counts one running refreshImage for its scope.
class kyImageRenderRunning
{
public:
    // fetch_add returns the count before the addition, so adding 1 gives this call's own position:
    // the first call gets 1 and one that overlaps it gets 2. Doing it in one atomic step keeps two
    // threads from both seeing 1.
    kyImageRenderRunning() : m_depth(s_kyImageRenderRunning.fetch_add(1) + 1) {}
    ~kyImageRenderRunning() { s_kyImageRenderRunning.fetch_sub(1); }
    kyImageRenderRunning(const kyImageRenderRunning&) = delete;
    kyImageRenderRunning& operator=(const kyImageRenderRunning&) = delete;
    unsigned int depth() const { return m_depth; }

private:
    unsigned int m_depth;
};

/// Bytes of one component of type (0: bitmaps and unknown types).
unsigned int kyImageRenderElementBytes(unsigned int type)
{
    switch (type) {
    case 0x1400: // BYTE
    case 0x1401: // UNSIGNED_BYTE
        return 1;
    case 0x1402: // SHORT
    case 0x1403: // UNSIGNED_SHORT
    case 0x140B: // HALF_FLOAT
    case 0x8364:
    case 0x8365:
    case 0x8366:
        return 2;
    case 0x1404: // INT
    case 0x1405: // UNSIGNED_INT
    case 0x1406: // FLOAT
        return 4;
    default:
        return 0;
    }
}

/// Components ReadPixels writes per pixel for format (0: unknown).
unsigned int kyImageRenderFormatComponents(unsigned int format)
{
    switch (format) {
    case 0x1902: // DEPTH_COMPONENT
    case 0x1909: // LUMINANCE
    case 0x1903: // RED
    case 0x1904: // GREEN
    case 0x1905: // BLUE
    case 0x1906: // ALPHA
        return 1;
    case 0x190A: // LUMINANCE_ALPHA
        return 2;
    case 0x1907: // RGB
    case 0x80E0: // BGR
        return 3;
    case 0x1908: // RGBA
    case 0x80E1: // BGRA
        return 4;
    default:
        return 0;
    }
}

/// The bytes ReadPixels of width x height writes into image's layout with
/// the pack values sent (row length and skips only with advanced storage);
/// 0 when the layout is one the check cannot size.
unsigned long long kyImageRenderSpan(kyImage* image, unsigned int width, unsigned int height, bool advanced)
{
    if (width == 0 || height == 0)
        return 0;
    const unsigned int type = static_cast<unsigned int>(image->getComponentType());
    const unsigned long long element = kyImageRenderElementBytes(type);
    // These types store a whole pixel in one two-byte element, so the component count is 1
    // whatever the format says.
    const bool packed = type >= 0x8364 && type <= 0x8366;
    const unsigned long long components =
        packed ? 1 : kyImageRenderFormatComponents(static_cast<unsigned int>(image->getFormat()));
    if (element == 0 || components == 0)
        return 0;
    const unsigned long long pixel = element * components;
    const unsigned long long alignment = image->getAlignment() ? image->getAlignment() : 1;
    // A row length of 0 means that rows are width pixels long, as in GL.
    const unsigned long long rowLength = advanced && image->getRowLength() ? image->getRowLength() : width;
    const unsigned long long skipRows = advanced ? image->getSkipRows() : 0;
    const unsigned long long skipPixels = advanced ? image->getSkipPixels() : 0;
    unsigned long long rowBytes = pixel * rowLength;
    // GL pads rows only when the element is smaller than the alignment. With 3-byte pixels, width
    // 101 and alignment 4, a row of 303 bytes rounds up to 304.
    if (element < alignment)
        rowBytes = (rowBytes + alignment - 1) / alignment * alignment;
    // The last row counts only up to its final pixel, because its padding is not written.
    // Continuing the example with height 10 and no skips: 9 * 304 + 303 = 3039 bytes.
    return (skipRows + height - 1) * rowBytes + (skipPixels + width) * pixel;
}

/// A render buffer of format (samples > 0: multisampled) bound to
/// attachment of the bound frame buffer, recorded with record.
void kyImageRenderAttach(kyFrameBufferBindInfo& record, unsigned int attachment, unsigned int format, int samples,
                         int width, int height)
{
    unsigned int buffer = 0;
    kyImageRenderGAL::imp_kyGenRenderbuffers(1, &buffer);
    // Recorded as soon as it exists, so that releasing the record also queues this buffer if the
    // frame buffer turns out incomplete.
    record.addRenderBuffer(buffer);
    kyImageRenderGAL::imp_kyBindRenderbuffer(kyImageRenderRenderbuffer, buffer);
    if (samples > 0)
        kyImageRenderGAL::imp_kyRenderbufferStorageMultisample(kyImageRenderRenderbuffer, samples, format, width,
                                                               height);
    else
        kyImageRenderGAL::imp_kyRenderbufferStorage(kyImageRenderRenderbuffer, format, width, height);
    kyImageRenderGAL::imp_kyBindRenderbuffer(kyImageRenderRenderbuffer, 0);
    kyImageRenderGAL::imp_kyFramebufferRenderbuffer(kyImageRenderFramebuffer, attachment, kyImageRenderRenderbuffer,
                                                    buffer);
}

/// Pops a platform context pushed for a refresh when the scope ends.
class kyImageRenderPushed
{
public:
    kyImageRenderPushed() = default;
    // Does nothing unless set was called. The pointer is not owned, so the platform context has to
    // outlive this scope.
    ~kyImageRenderPushed()
    {
        if (m_platform)
            m_platform->popCurrentContext();
    }
    kyImageRenderPushed(const kyImageRenderPushed&) = delete;
    kyImageRenderPushed& operator=(const kyImageRenderPushed&) = delete;
    void set(kyActiveRenderContext* platform) { m_platform = platform; }

private:
    kyActiveRenderContext* m_platform = nullptr;
};
} // namespace

kyImageRender::kyImageRender(unsigned width, unsigned height, kyGraphicsFormat* format)
    : kyRenderBase(), m_image(), m_size{width, height}, m_frameBuffers(100), m_multisampleFrameBuffers(100),
      m_format(format)
{
}

kyImageRender::~kyImageRender()
{
    // Destroying a record does not queue its names, so each one has to be released before the
    // arrays go.
    for (unsigned int i = 0; i < m_frameBuffers.getSize(); ++i)
        m_frameBuffers[i].release();
    for (unsigned int i = 0; i < m_multisampleFrameBuffers.getSize(); ++i)
        m_multisampleFrameBuffers[i].release();
    m_format = nullptr;
    m_image = nullptr;
}

// Null is accepted: refreshGuarded then makes an image of the current m_size. An image that has a
// size changes m_size only at the next refresh, not here.
void kyImageRender::setImage(const kyRefPointer<kyImage>& image)
{
    m_image = image.get();
}

bool kyImageRender::refresh()
{
    return refreshImage();
}

bool kyImageRender::createFrameBuffer(kyFrameBufferBindInfo& record, unsigned int colourFormat, int samples)
{
    unsigned int name = 0;
    kyImageRenderGAL::imp_kyGenFramebuffers(1, &name);
    if (name == 0)
        return false;
    // Set before anything is attached, so that the failure path below can give up the frame buffer
    // and its render buffers through one release.
    record.setName(name);
    const int w = static_cast<int>(m_size.x);
    const int h = static_cast<int>(m_size.y);
    kyImageRenderGAL::imp_kyBindFramebuffer(kyImageRenderFramebuffer, name);
    kyImageRenderAttach(record, kyImageRenderColorAttachment0, colourFormat, samples, w, h);
    // Depth uses the same sample count as colour, since GL treats a frame buffer with differing
    // sample counts as incomplete.
    kyImageRenderAttach(record, kyImageRenderDepthAttachment, kyImageRenderDepthComponent, samples, w, h);
    if (kyImageRenderGAL::imp_kyCheckFramebufferStatus(kyImageRenderFramebuffer) == kyImageRenderComplete)
        return true;
    // Nothing incomplete stays bound or recorded, so no later refresh
    // reports success into it.
    kyImageRenderGAL::imp_kyBindFramebuffer(kyImageRenderFramebuffer, 0);
    record.release();
    // release clears the name only when the record has a deletion queue; this covers a record
    // without one.
    record.setName(0);
    return false;
}

bool kyImageRender::refreshImage()
{
    kyImageRenderRunning running;
    // This also refuses a nested call on the same thread, such as one started by the scene being
    // drawn, where a plain mutex would deadlock.
    if (running.depth() > 1)
        return false;
    return refreshGuarded();
}

bool kyImageRender::refreshGuarded()
{
    kyContext* renderContext = getContext();
    if (!renderContext || !kyRenderTargetThreadAllowed(renderContext))
        return false;
    kyRenderTargetHold hold(renderContext);

    const int colourBits = m_format.valid() ? m_format->getColorBits() : 0;
    // An image that has a size decides the render size; an image without one, or a new one, takes
    // m_size instead.
    if (m_image.valid() && m_image->getWidth() != 0 && m_image->getHeight() != 0) {
        m_size.x = m_image->getWidth();
        m_size.y = m_image->getHeight();
    } else {
        if (!m_image.valid()) {
            const kyImageType type = colourBits > 48   ? KY_IMAGE_TYPE_RGB_32F
                                     : colourBits > 24 ? KY_IMAGE_TYPE_RGB_16
                                                       : KY_IMAGE_TYPE_RGB_8;
            m_image = kyImage::createImage(type, kyString());
        }
        m_image->setSize(m_size.x, m_size.y, 1);
    }

    // Holds a reference to the caller's context for the whole refresh. It decides whether a
    // platform context must be pushed, whose state owner is used, and what is put back as current
    // at the end.
    kyRefPointer<kyContext> current(kyContext::getCurrentContext());
    // Declared after hold, so it is destroyed first and the platform context is popped before the
    // hold ends.
    kyImageRenderPushed pushed;
    if (!current.valid()) {
        if (!getRenderContext()) {
            kyRefPointer<kyActiveRenderContext> made(kyActiveRenderContext::createActiveRenderContext(
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
            if (!made.valid())
                return false;
            // Kept on the renderer, so later refreshes reuse this platform context instead of
            // making another.
            setRenderContext(made.get());
        }
        if (!getRenderContext()->pushCurrentContext(renderContext)) {
            // The push happened whatever makeCurrent said: undo it.
            getRenderContext()->popCurrentContext();
            kyMessage::message(static_cast<kyMessageLevel>(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL),
                               "Internal Error::Couldn't activate Render context!");
            return false;
        }
        // Set only after a successful push: the failure branch has already popped, and arming the
        // scope earlier would pop twice. From here on, each return undoes the push.
        pushed.set(getRenderContext());
    }
    if (!kyGraphicsEngine::s_frame_buffer_object)
        return false;

    // Frame buffers live in the graphics context current now: records go
    // with the current context's state owner (the renderer's own while its
    // platform context stands in).
    kyContext* owner = current.valid() ? current->getStateOwner() : renderContext->getStateOwner();
    kyFrameBufferBindInfo& record = m_frameBuffers[owner->getContextID()];
    kyFrameBufferBindInfo& multisampleRecord = m_multisampleFrameBuffers[owner->getContextID()];
    // The context ID only picks the slot; the serial number tells whether it still belongs to the
    // same context. If not, renew queues the old names and clears them, and a name of 0 makes the
    // code below build new frame buffers.
    record.renew(owner);
    multisampleRecord.renew(owner);

    // Above 48 bits without float textures, the choice falls through to the 16-bit format. A
    // 64-bit format would then draw into RGBA16 although an image made above is RGB float;
    // ReadPixels converts to the image's type.
    const unsigned int colourFormat = colourBits > 48 && kyGraphicsEngine::s_float_textures ? kyImageRenderRGBA32F
                                      : colourBits > 24                                   ? kyImageRenderRGBA16
                                                                                          : kyImageRenderRGBA;
    // Built even when multisampling is on, because the multisampled frame buffer is resolved into
    // this one before reading.
    if (record.getName() == 0 && !createFrameBuffer(record, colourFormat, 0))
        return false;

    const bool multisample = m_format.valid() && m_format->useMultisample() && kyGraphicsEngine::s_multisample_fbo &&
                             kyGraphicsEngine::s_multisample;
    unsigned int multisampleName = 0;
    if (multisample) {
        // At least 1, because kyImageRenderAttach takes 0 to mean single-sample storage.
        const int samples = m_format->getMultisamples() > 0 ? m_format->getMultisamples() : 1;
        // The result is not needed here: each failure path leaves the name at 0, and that is
        // tested next.
        if (multisampleRecord.getName() == 0)
            createFrameBuffer(multisampleRecord, colourFormat, samples);
        multisampleName = multisampleRecord.getName();
        if (multisampleName == 0) {
            // When no multisample name could be generated, nothing was unbound, and the
            // single-sample frame buffer made just before may still be bound.
            kyImageRenderGAL::imp_kyBindFramebuffer(kyImageRenderFramebuffer, 0);
            return false;
        }
        // Needed for a reused record too, since only a newly built frame buffer is already bound.
        kyImageRenderGAL::imp_kyBindFramebuffer(kyImageRenderFramebuffer, multisampleName);
    } else {
        kyImageRenderGAL::imp_kyBindFramebuffer(kyImageRenderFramebuffer, record.getName());
    }

    kyContext::setCurrentContext(renderContext);
    // This push goes to whichever matrix stack is selected, while the last pop below goes to
    // model-view, so the stacks balance when model-view mode is selected on entry.
    kyImageRenderGAL::imp_kyPushMatrix();
    kyImageRenderGAL::imp_kyMatrixMode(kyImageRenderProjection);
    kyImageRenderGAL::imp_kyPushMatrix();
    // Saves every attribute group, so the multisample enable below and the state changed by
    // drawing are undone by the one PopAttrib.
    kyImageRenderGAL::imp_kyPushAttrib(0xFFFFFFFFu);
    if (multisample)
        kyImageRenderGAL::imp_kyEnable(kyImageRenderMultisample);
    {
        // The inner scope destroys the action before the read-back starts.
        kyRenderAction action;
        render(renderContext, m_size.x, m_size.y, m_size.x, &action);
    }
    // The result is stored rather than returned so that the state below is restored even when
    // reading fails. Without multisampling the first name is 0, and renderImage skips the blit.
    const bool read = renderImage(multisampleName, record.getName());
    kyImageRenderGAL::imp_kyPopAttrib();
    kyImageRenderGAL::imp_kyMatrixMode(kyImageRenderProjection);
    kyImageRenderGAL::imp_kyPopMatrix();
    kyImageRenderGAL::imp_kyMatrixMode(kyImageRenderModelView);
    kyImageRenderGAL::imp_kyPopMatrix();
    kyContext::setCurrentContext(current.get());
    // Frame-buffer bindings are not part of the attribute stack, so PopAttrib does not undo them.
    kyImageRenderGAL::imp_kyBindFramebuffer(kyImageRenderFramebuffer, 0);
    return read;
}

// With either name 0 there is no blit, and the pixels come from the frame buffer the caller left
// bound for reading.
bool kyImageRender::renderImage(unsigned multisampleFrameBuffer, unsigned frameBuffer)
{
    kyImage* image = m_image.get();
    if (!image)
        return false;
    kyEnterPerformanceSection("_get_image_from_gpu");
    // The array has to exist before the size check below, which compares against its length.
    if (!image->hasCreatedArray())
        image->createArray(false);
    const bool advanced = kyGraphicsEngine::s_advanced_pixel_storage != 0;
    const unsigned long long span = kyImageRenderSpan(image, m_size.x, m_size.y, advanced);
    // A span of 0 means the layout could not be sized, so it is refused like one that is too
    // large. ReadPixels is given only a pointer and cannot check the length itself. This return
    // must leave the performance section entered above.
    if (span == 0 || span > image->getArray().getSize()) {
        kyMessage::message(KY_MESSAGE_WARNING, "kyImageRender::image '%s' holds %d bytes, reading the frame writes %d",
                           image->getName(), image->getArray().getSize(), span);
        kyLeavePerformanceSection();
        return false;
    }
    kyImageRenderGAL::imp_kyPixelStorei(0x0D05, image->getAlignment());
    if (advanced) {
        kyImageRenderGAL::imp_kyPixelStorei(0x0D00, image->getSwapBytes() ? 1 : 0);
        kyImageRenderGAL::imp_kyPixelStorei(0x0D02, static_cast<int>(image->getRowLength()));
        kyImageRenderGAL::imp_kyPixelStorei(0x0D03, static_cast<int>(image->getSkipRows()));
        kyImageRenderGAL::imp_kyPixelStorei(0x0D04, static_cast<int>(image->getSkipPixels()));
        kyImageRenderGAL::imp_kyPixelStorei(0x0D01, image->getLSBFirst() ? 1 : 0);
    }
    // ReadPixels cannot read a multisampled frame buffer, so the samples are first resolved into
    // the single-sample one. The source and destination rectangles are equal, as GL requires for
    // such a blit.
    if (multisampleFrameBuffer != 0 && frameBuffer != 0) {
        const int iw = static_cast<int>(image->getWidth());
        const int ih = static_cast<int>(image->getHeight());
        kyImageRenderGAL::imp_kyBindFramebuffer(kyImageRenderReadFramebuffer, multisampleFrameBuffer);
        kyImageRenderGAL::imp_kyBindFramebuffer(kyImageRenderDrawFramebuffer, frameBuffer);
        kyImageRenderGAL::imp_kyBlitFramebuffer(0, 0, iw, ih, 0, 0, iw, ih, kyImageRenderBlitMask,
                                                kyImageRenderNearest);
        // Binds the resolved frame buffer for both reading and drawing; otherwise ReadPixels would
        // still read from the multisampled one.
        kyImageRenderGAL::imp_kyBindFramebuffer(kyImageRenderFramebuffer, frameBuffer);
    }
    kyImageRenderGAL::imp_kyReadPixels(0, 0, static_cast<int>(m_size.x), static_cast<int>(m_size.y),
                                       static_cast<unsigned int>(image->getFormat()),
                                       static_cast<unsigned int>(image->getComponentType()),
                                       image->getArray().getData());
    // GL can hold several error flags and reports one per call, so the loop runs until none is
    // left. The errors are only logged and do not change the result.
    for (unsigned int error = kyImageRenderGAL::imp_kyGetError(); error != 0;
         error = kyImageRenderGAL::imp_kyGetError())
        kyMessage::message(KY_MESSAGE_DEBUG, "kyImageRender::Graphics Engine Error:%s",
                           kyImageRenderGAL::imp_kyGraphicsErrorDescription(error));
    image->updateID(1);
    kyLeavePerformanceSection();
    return true;
}
