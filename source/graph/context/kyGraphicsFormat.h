#ifndef KYGRAPHICSFORMAT_H
#define KYGRAPHICSFORMAT_H

#include "kyGraphExport.h"
#include "kyRGBA.h"
#include "kyReference.h"

/// Flag bits of kyGraphicsFormat.
enum : unsigned short {
    KY_FORMAT_DOUBLE_BUFFER = 0x001,
    KY_FORMAT_ALPHA = 0x002,
    KY_FORMAT_ACCUM = 0x004,
    KY_FORMAT_STENCIL = 0x008,
    KY_FORMAT_DEPTH = 0x010,
    KY_FORMAT_STEREO = 0x020,
    KY_FORMAT_MULTISAMPLE = 0x040,
    KY_FORMAT_FULL_SCREEN = 0x080,
    KY_FORMAT_TRANSPARENT_COLOR = 0x100,
};

/// Which part of the screen a window takes (read by the system library).
typedef int kyGraphicsFormatScreenPart;

/// The pixel format a window or an off-screen target asks the platform for:
/// colour, depth, stencil and accumulation bit counts, double buffering,
/// stereo, multisampling, full screen and window placement. The libraries only
/// keep and report these values. One format is kept process-wide as the
/// default; it is not locked (set up and released on the thread that creates
/// windows).
class KYGRAPH_EXPORT kyGraphicsFormat : public kyReference
{
    KY_DECLARE_TYPE()

public:
    /// Flags: double buffer, plus alpha, depth and stencil when their counts
    /// are not 0.
    explicit kyGraphicsFormat(int red = 8, int green = 8, int blue = 8, int alpha = 0, int stencil = 0,
                              int depth = 32, int accumRed = 0, int accumGreen = 0, int accumBlue = 0,
                              int accumAlpha = 0);
    kyGraphicsFormat(const kyGraphicsFormat& other) = default;
    kyGraphicsFormat& operator=(const kyGraphicsFormat& other) = default;
    ~kyGraphicsFormat() override;

    // Bit counts; setting one changes no flag.
    void setRGBBits(int red, int green, int blue);
    void setRedBits(int bits) { m_redBits = bits; }
    void setGreenBits(int bits) { m_greenBits = bits; }
    void setBlueBits(int bits) { m_blueBits = bits; }
    void setAlphaBits(int bits) { m_alphaBits = bits; }
    void setDepthBits(int bits) { m_depthBits = bits; }
    void setStencilBits(int bits) { m_stencilBits = bits; }
    void setAccumBits(int red, int green, int blue, int alpha);
    void setAccumRedBits(int bits) { m_accumRedBits = bits; }
    void setAccumGreenBits(int bits) { m_accumGreenBits = bits; }
    void setAccumBlueBits(int bits) { m_accumBlueBits = bits; }
    void setAccumAlphaBits(int bits) { m_accumAlphaBits = bits; }
    void setMultisamples(int samples) { m_multisamples = samples; }
    int getRedBits() const { return m_redBits; }
    int getGreenBits() const { return m_greenBits; }
    int getBlueBits() const { return m_blueBits; }
    int getAlphaBits() const { return m_alphaBits; }
    int getDepthBits() const { return m_depthBits; }
    int getStencilBits() const { return m_stencilBits; }
    int getAccumRedBits() const { return m_accumRedBits; }
    int getAccumGreenBits() const { return m_accumGreenBits; }
    int getAccumBlueBits() const { return m_accumBlueBits; }
    int getAccumAlphaBits() const { return m_accumAlphaBits; }
    int getMultisamples() const { return m_multisamples; }
    /// Red + green + blue (alpha not included).
    int getColorBits() const { return m_redBits + m_greenBits + m_blueBits; }
    /// The four accumulation counts added.
    int getAccumBits() const { return m_accumRedBits + m_accumGreenBits + m_accumBlueBits + m_accumAlphaBits; }

    // Switches. useAlpha, useDepth and useStencil switched on raise a count
    // of 0 to 1. The getters give the flag's bit in place (useStereo 0 or
    // 32), except useFullScreen and useTransparentColor (0 or 1).
    void useDoubleBuffer(unsigned char on) { setFlag(KY_FORMAT_DOUBLE_BUFFER, on); }
    void useAccum(unsigned char on) { setFlag(KY_FORMAT_ACCUM, on); }
    void useStereo(unsigned char on) { setFlag(KY_FORMAT_STEREO, on); }
    void useMultisample(unsigned char on) { setFlag(KY_FORMAT_MULTISAMPLE, on); }
    void useFullScreen(unsigned char on) { setFlag(KY_FORMAT_FULL_SCREEN, on); }
    void useTransparentColor(unsigned char on) { setFlag(KY_FORMAT_TRANSPARENT_COLOR, on); }
    void useAlpha(unsigned char on);
    void useDepth(unsigned char on);
    void useStencil(unsigned char on);
    unsigned char useDoubleBuffer() const { return static_cast<unsigned char>(m_flags & KY_FORMAT_DOUBLE_BUFFER); }
    unsigned char useAlpha() const { return static_cast<unsigned char>(m_flags & KY_FORMAT_ALPHA); }
    unsigned char useAccum() const { return static_cast<unsigned char>(m_flags & KY_FORMAT_ACCUM); }
    unsigned char useStencil() const { return static_cast<unsigned char>(m_flags & KY_FORMAT_STENCIL); }
    unsigned char useDepth() const { return static_cast<unsigned char>(m_flags & KY_FORMAT_DEPTH); }
    unsigned char useStereo() const { return static_cast<unsigned char>(m_flags & KY_FORMAT_STEREO); }
    unsigned char useMultisample() const { return static_cast<unsigned char>(m_flags & KY_FORMAT_MULTISAMPLE); }
    unsigned char useFullScreen() const { return (m_flags & KY_FORMAT_FULL_SCREEN) ? 1 : 0; }
    unsigned char useTransparentColor() const { return (m_flags & KY_FORMAT_TRANSPARENT_COLOR) ? 1 : 0; }
    unsigned short getFlags() const { return m_flags; }

    /// Stores the colour and sets the transparent-colour flag.
    void setTransparentColor(const kyRGBA& colour);
    const kyRGBA& getTransparentColor() const { return m_transparentColor; }

    void setFullScreenWidth(int width) { m_fullScreenWidth = width; }
    void setFullScreenHeight(int height) { m_fullScreenHeight = height; }
    void setFullScreenFrequency(int frequency) { m_fullScreenFrequency = frequency; }
    int getFullScreenWidth() const { return m_fullScreenWidth; }
    int getFullScreenHeight() const { return m_fullScreenHeight; }
    int getFullScreenFrequency() const { return m_fullScreenFrequency; }
    KY_PROPERTY(unsigned char, UseFullDesktop, m_useFullDesktop)
    KY_PROPERTY(int, OffsetX, m_offsetX)
    KY_PROPERTY(int, OffsetY, m_offsetY)
    KY_PROPERTY(kyGraphicsFormatScreenPart, ScreenPart, m_screenPart)
    KY_PROPERTY(unsigned char, OnTop, m_onTop)

public:
    /// A new copy of the process-wide default (made with the constructor's
    /// defaults on first use); the caller owns it, and changing it leaves the
    /// default alone.
    static kyGraphicsFormat* getDefault();
    /// Makes this format the process-wide default (referenced; the previous
    /// one is released).
    void setDefault();
    /// Releases the default; the next getDefault makes a new one.
    static void clearDefault();

    /// One DEBUG message with the internal flag:
    /// "Visual Format:(RGBA:%d:%d:%d:%d)(DB:%d)(Z:%d)(S:%d)(SO:%d)(ACCUM:%d:%d:%d:%d)(MS:%d)"
    /// (double buffer 0 or 1, SO the value of useStereo, MS the sample count
    /// only while multisampling is on, else 0).
    void notifyFormat();

private:
    void setFlag(unsigned short bit, unsigned char on)
    {
        m_flags = static_cast<unsigned short>(on ? (m_flags | bit) : (m_flags & ~bit));
    }

    unsigned char m_useFullDesktop;
    int m_offsetX;
    int m_offsetY;
    kyGraphicsFormatScreenPart m_screenPart;
    unsigned char m_onTop;
    unsigned short m_flags;
    int m_redBits;
    int m_greenBits;
    int m_blueBits;
    int m_alphaBits;
    int m_depthBits;
    int m_stencilBits;
    int m_accumRedBits;
    int m_accumGreenBits;
    int m_accumBlueBits;
    int m_accumAlphaBits;
    int m_fullScreenWidth;
    int m_fullScreenHeight;
    int m_fullScreenFrequency;
    int m_multisamples;
    kyRGBA m_transparentColor;
};

#endif
