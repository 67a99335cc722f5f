/*
 * Holds a requested pixel format as plain bit counts plus a word of flags, and keeps one such
 * format as the process-wide default. Counts and flags are separate: the constructor derives the
 * alpha, depth and stencil flags from their counts, while the count setters leave the flags as
 * they are. The default lives behind one accessor, which getDefault, setDefault and clearDefault
 * share without a lock.
 */
#include "kyGraphicsFormat.h"

#include "kyMessage.h"
#include "kyRefPointer.h"

KY_DEFINE_TYPE(kyGraphicsFormat, kyReference);

namespace {

/// The process-wide default format; null until first asked for.
kyRefPointer<kyGraphicsFormat>& kyGraphicsFormatDefault()
{
    static kyRefPointer<kyGraphicsFormat> s_default;
    return s_default;
}

} // namespace

// With the default arguments the flags come out as 0x011: double buffer 0x001 plus depth 0x010,
// because depth is 32 while alpha and stencil are 0. Accumulation counts set no flag, and the
// sample count of 2 is reported by notifyFormat only once useMultisample is switched on.
kyGraphicsFormat::kyGraphicsFormat(int red, int green, int blue, int alpha, int stencil, int depth, int accumRed,
                                   int accumGreen, int accumBlue, int accumAlpha)
    : m_useFullDesktop(0), m_offsetX(0), m_offsetY(0), m_screenPart(15), m_onTop(0), m_flags(KY_FORMAT_DOUBLE_BUFFER),
      m_redBits(red), m_greenBits(green), m_blueBits(blue), m_alphaBits(alpha), m_depthBits(depth),
      m_stencilBits(stencil), m_accumRedBits(accumRed), m_accumGreenBits(accumGreen), m_accumBlueBits(accumBlue),
      m_accumAlphaBits(accumAlpha), m_fullScreenWidth(1024), m_fullScreenHeight(0), m_fullScreenFrequency(0),
      m_multisamples(2), m_transparentColor(static_cast<unsigned char>(0), 0, 0, 0)
{
    if (alpha != 0)
        m_flags |= KY_FORMAT_ALPHA;
    if (depth != 0)
        m_flags |= KY_FORMAT_DEPTH;
    if (stencil != 0)
        m_flags |= KY_FORMAT_STENCIL;
}

kyGraphicsFormat::~kyGraphicsFormat() = default;

void kyGraphicsFormat::setRGBBits(int red, int green, int blue)
{
    m_redBits = red;
    m_greenBits = green;
    m_blueBits = blue;
}

void kyGraphicsFormat::setAccumBits(int red, int green, int blue, int alpha)
{
    m_accumRedBits = red;
    m_accumGreenBits = green;
    m_accumBlueBits = blue;
    m_accumAlphaBits = alpha;
}

// Switching off clears just the flag; the count survives, so 8 alpha bits are still 8 after off
// and on again.
void kyGraphicsFormat::useAlpha(unsigned char on)
{
    setFlag(KY_FORMAT_ALPHA, on);
    if (on && m_alphaBits == 0)
        m_alphaBits = 1;
}

void kyGraphicsFormat::useDepth(unsigned char on)
{
    setFlag(KY_FORMAT_DEPTH, on);
    if (on && m_depthBits == 0)
        m_depthBits = 1;
}

void kyGraphicsFormat::useStencil(unsigned char on)
{
    setFlag(KY_FORMAT_STENCIL, on);
    if (on && m_stencilBits == 0)
        m_stencilBits = 1;
}

void kyGraphicsFormat::setTransparentColor(const kyRGBA& colour)
{
    m_transparentColor = colour;
    m_flags |= KY_FORMAT_TRANSPARENT_COLOR;
}

kyGraphicsFormat* kyGraphicsFormat::getDefault()
{
    kyRefPointer<kyGraphicsFormat>& current = kyGraphicsFormatDefault();
    if (!current)
        current = new kyGraphicsFormat();
    return new kyGraphicsFormat(*current);
}

void kyGraphicsFormat::setDefault()
{
    // The object itself is kept, not a copy, so later changes to it show up in the formats
    // getDefault hands out afterwards.
    kyGraphicsFormatDefault() = this;
}

void kyGraphicsFormat::clearDefault()
{
    kyGraphicsFormatDefault() = nullptr;
}

void kyGraphicsFormat::notifyFormat()
{
    kyMessage::message(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL,
                       "Visual Format:(RGBA:%d:%d:%d:%d)(DB:%d)(Z:%d)(S:%d)(SO:%d)(ACCUM:%d:%d:%d:%d)(MS:%d)",
                       m_redBits, m_greenBits, m_blueBits, m_alphaBits, useDoubleBuffer() ? 1 : 0, m_depthBits,
                       m_stencilBits, static_cast<int>(useStereo()), m_accumRedBits, m_accumGreenBits,
                       m_accumBlueBits, m_accumAlphaBits, useMultisample() ? m_multisamples : 0);
}
