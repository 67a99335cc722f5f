#ifndef KYPIXELFORMATCHOOSER_H
#define KYPIXELFORMATCHOOSER_H

#include "kySystemExport.h"

#include <vector>

class kyContext;
class kyGraphicsFormat;

/// The attributes of a pixel-format request, sent as pairs of attribute and
/// value ended by a single KY_PIXEL_END. A platform maps each to its own
/// (GLX, EGL) or answers that it has no such configuration.
enum kyPixelAttribute : int {
    KY_PIXEL_END = 0,
    KY_PIXEL_DRAW_TO_WINDOW = 0x2001,
    KY_PIXEL_ACCELERATION = 0x2003,
    KY_PIXEL_SUPPORT_OPENGL = 0x2010,
    KY_PIXEL_DOUBLE_BUFFER = 0x2011,
    KY_PIXEL_STEREO = 0x2012,
    KY_PIXEL_PIXEL_TYPE = 0x2013,
    KY_PIXEL_RED_BITS = 0x2015,
    KY_PIXEL_GREEN_BITS = 0x2017,
    KY_PIXEL_BLUE_BITS = 0x2019,
    KY_PIXEL_ALPHA_BITS = 0x201B,
    KY_PIXEL_ACCUM_RED_BITS = 0x201E,
    KY_PIXEL_ACCUM_GREEN_BITS = 0x201F,
    KY_PIXEL_ACCUM_BLUE_BITS = 0x2020,
    KY_PIXEL_ACCUM_ALPHA_BITS = 0x2021,
    KY_PIXEL_DEPTH_BITS = 0x2022,
    KY_PIXEL_STENCIL_BITS = 0x2023,
    KY_PIXEL_SAMPLE_BUFFERS = 0x2041,
    KY_PIXEL_SAMPLES = 0x2042,
};
/// The values of KY_PIXEL_ACCELERATION and KY_PIXEL_PIXEL_TYPE.
constexpr int KY_PIXEL_FULL_ACCELERATION = 0x2027;
constexpr int KY_PIXEL_TYPE_RGBA = 0x202B;

/// What a platform's look-up of a configuration found.
enum kyPixelFormatOutcome : int {
    /// A configuration matches; it is the chosen one.
    KY_PIXEL_FORMAT_FOUND,
    /// None matches: the request is lowered and tried again.
    KY_PIXEL_FORMAT_NONE,
    /// The look-up itself failed: no further lowering.
    KY_PIXEL_FORMAT_FAILED,
};

/// The properties of the chosen configuration, each read from its own
/// attribute of the platform.
struct kyPixelFormatCounts
{
    int doubleBuffer = 0;
    int stereo = 0;
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
    int depth = 0;
    int stencil = 0;
    int accumRed = 0;
    int accumGreen = 0;
    int accumBlue = 0;
    int accumAlpha = 0;
    int sampleBuffers = 0;
    int samples = 0;
};

/// The classic request of a pixel format: what is wanted, and after the
/// platform's choice what was found. Flags as KY_DESCRIPTOR_*.
struct kyPixelDescriptor
{
    unsigned int flags = 0;
    int colorBits = 0;
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
    int accumBits = 0;
    int accumRed = 0;
    int accumGreen = 0;
    int accumBlue = 0;
    int accumAlpha = 0;
    int depth = 0;
    int stencil = 0;
};
constexpr unsigned int KY_DESCRIPTOR_DOUBLE_BUFFER = 0x1;
constexpr unsigned int KY_DESCRIPTOR_STEREO = 0x2;
constexpr unsigned int KY_DESCRIPTOR_DRAW_TO_WINDOW = 0x4;
constexpr unsigned int KY_DESCRIPTOR_SUPPORT_OPENGL = 0x20;
constexpr unsigned int KY_DESCRIPTOR_GENERIC_ACCELERATED = 0x1000;
constexpr unsigned int KY_DESCRIPTOR_SUPPORT_COMPOSITION = 0x8000;

/// Chooses a platform configuration for a kyGraphicsFormat and makes the
/// render context on it. A platform (GLX, EGL; a test's script) derives and
/// answers the four steps; the choice itself, the same for every platform,
/// lives here:
///
/// chooseFormat builds the attribute list from the format and asks choose;
/// while none matches it lowers the request one change at a time (stereo
/// off, alpha off, accumulation off, depth 24, one sample fewer down to 2,
/// then multisampling off; colour above 16 bits: red, green and blue 5, 6
/// and 5 with the rest of the lowering run on them, restored when that
/// fails; then stencil, depth and double buffering off in turn) and gives up
/// when nothing is left to lower. Every attempt goes to the same object, so
/// the window or surface of the first attempt serves them all. The chosen
/// configuration is read back into the format and, with a kyContext, the
/// stencil limit and stereo flag are set there.
class KYSYSTEM_EXPORT kyPixelFormatChooser
{
public:
    virtual ~kyPixelFormatChooser();

    /// Looks for a configuration matching attributes (pairs ended by
    /// KY_PIXEL_END); on KY_PIXEL_FORMAT_FOUND it is the chosen one.
    virtual kyPixelFormatOutcome choose(const int* attributes) = 0;
    /// Reads the chosen configuration's properties (sample values only when
    /// withSamples); false when the query fails.
    virtual bool describe(kyPixelFormatCounts& counts, bool withSamples) = 0;
    /// Sets the chosen configuration on the drawable (for EGL: makes the
    /// surface); false on failure.
    virtual bool apply() = 0;
    /// Makes the render context on the chosen configuration; false on failure.
    virtual bool createContext() = 0;
    /// The classic choice: the platform's closest match to descriptor, which
    /// it then describes in place; KY_PIXEL_FORMAT_FOUND when there is one.
    /// The base has none (KY_PIXEL_FORMAT_FAILED).
    virtual kyPixelFormatOutcome chooseDescriptor(kyPixelDescriptor& descriptor);

    /// The whole choice for format (changed in place to describe the chosen
    /// configuration) and, with a context, its stencil limit
    /// (2^stencil bits - 1) and stereo flag. Multisampling asked while
    /// hasMultisample is false is switched off and no sample attributes are
    /// sent. True when a render context was made.
    bool chooseFormat(kyContext* context, kyGraphicsFormat& format, bool hasMultisample);
    /// The classic choice, without lowering (the platform's choice is its
    /// closest match): the descriptor of format (double buffering and stereo
    /// when asked, else generic acceleration; composition for a transparent
    /// colour; alpha, depth, accumulation and stencil bits when asked), its
    /// description written back into format, then apply, the kyContext's
    /// stencil limit and stereo flag, and createContext. True when a render
    /// context was made.
    bool chooseClassic(kyContext* context, kyGraphicsFormat& format);
    /// The descriptor chooseClassic sends for format.
    static kyPixelDescriptor buildDescriptor(const kyGraphicsFormat& format);
    /// The default configuration (RGBA, one bit of red, green, blue and
    /// depth, double buffered): throws the fatal error "Failed to create
    /// default pixel format for OpenGL extension" when none is found, "Failed
    /// to set default pixel format for OpenGL extension" when apply fails and
    /// "Failed to create render context for default pixel format for OpenGL
    /// extension" when createContext fails.
    void chooseDefault();

    /// The attribute list of format, in the order the platforms expect:
    /// window, OpenGL, acceleration, RGBA, then stereo, depth, double buffer,
    /// red, green, blue, alpha, stencil, accumulation and samples (each
    /// optional one when asked), ended by KY_PIXEL_END.
    static std::vector<int> buildAttributes(const kyGraphicsFormat& format, bool withSamples);

private:
    /// One attempt and the lowering after it; the 5-6-5 step recurses once.
    bool chooseLowering(kyContext* context, kyGraphicsFormat& format, bool hasMultisample);
    /// Reads back, applies and makes the context for the chosen configuration.
    bool finish(kyContext* context, kyGraphicsFormat& format, bool withSamples);
    /// Applies, sets the kyContext's stencil limit and stereo flag and makes
    /// the context.
    bool complete(kyContext* context, const kyGraphicsFormat& format);
};

#endif
