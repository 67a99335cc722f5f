#ifndef KYIMAGERENDER_H
#define KYIMAGERENDER_H

#include "kyDynamicArray.h"
#include "kyFrameBufferBindInfo.h"
#include "kyGraphExport.h"
#include "kyRefPointer.h"
#include "kyRenderBase.h"
#include "kyXY.h"

class kyGraphicsFormat;
class kyImage;

/// Draws its camera's scene off screen into frame-buffer storage (through a
/// multisampled frame buffer when the graphics format asks for one and the
/// library has it) and reads the pixels back into a kyImage.
///
/// refreshImage is serialised process-wide: a call while another runs, on
/// any thread, answers false at once. Without a current render context on
/// the calling thread the renderer makes its own platform context current
/// for the refresh and pops it afterwards.
class KYGRAPH_EXPORT kyImageRender : public kyRenderBase
{
    KY_DECLARE_TYPE()
public:
    /// Stores the size and references format (null allowed).
    kyImageRender(unsigned width, unsigned height, kyGraphicsFormat* format);
    /// Queues every frame buffer made (with its render buffers) for deletion.
    ~kyImageRender() override;

    const kyRefPointer<kyImage>& getImage() const { return m_image; }
    void setImage(const kyRefPointer<kyImage>& image);
    const kyXY<unsigned>& getSize() const { return m_size; }
    void setSize(const kyXY<unsigned>& size) { m_size = size; }
    kyGraphicsFormat* getGraphicsFormat() const { return m_format.get(); }

    /// One frame read into the image (made when missing: RGB float above 48
    /// colour bits of the format, RGB 16-bit above 24, else RGB 8-bit; an
    /// image with a size sets the render size). False when another refresh
    /// runs, on the wrong thread, without a context, when no complete frame
    /// buffer can be made or the read-back would not fit the image.
    virtual bool refreshImage();
    bool refresh() override;
    /// Reads the frame into the image (after blitting ms into fb when both
    /// are names); false, reading nothing, when the bytes ReadPixels would
    /// write do not fit the image's array.
    bool renderImage(unsigned multisampleFrameBuffer, unsigned frameBuffer);

private:
    /// Makes record's frame buffer with colour and depth render buffers
    /// (samples 0: single-sample storage); false, with the names queued and
    /// the record cleared, when it stays incomplete.
    bool createFrameBuffer(kyFrameBufferBindInfo& record, unsigned int colourFormat, int samples);
    /// Everything of refreshImage after the process-wide guard.
    bool refreshGuarded();

    kyRefPointer<kyImage> m_image;
    kyXY<unsigned> m_size;
    kyDynamicArray<kyFrameBufferBindInfo> m_frameBuffers;
    kyDynamicArray<kyFrameBufferBindInfo> m_multisampleFrameBuffers;
    kyRefPointer<kyGraphicsFormat> m_format;
};

#endif
