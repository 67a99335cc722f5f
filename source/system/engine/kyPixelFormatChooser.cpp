// The pixel-format choice shared by the GLX and EGL render contexts: the
// attribute list, the lowering of a request that nothing matches and the
// read-back of the chosen configuration.
#include "kyPixelFormatChooser.h"

#include "kyContext.h"
#include "kyError.h"
#include "kyGraphicsFormat.h"

kyPixelFormatChooser::~kyPixelFormatChooser() = default;

// Sample attributes depend on withSamples alone, not on the format's own multisample switch, so
// the caller must keep the two in step.
std::vector<int> kyPixelFormatChooser::buildAttributes(const kyGraphicsFormat& format, bool withSamples)
{
    std::vector<int> list = {KY_PIXEL_DRAW_TO_WINDOW, 1, KY_PIXEL_SUPPORT_OPENGL, 1,
                             KY_PIXEL_ACCELERATION, KY_PIXEL_FULL_ACCELERATION, KY_PIXEL_PIXEL_TYPE,
                             KY_PIXEL_TYPE_RGBA};
    const auto add = [&list](int attribute, int value) {
        list.push_back(attribute);
        list.push_back(value);
    };
    if (format.useStereo())
        add(KY_PIXEL_STEREO, 1);
    if (format.useDepth())
        add(KY_PIXEL_DEPTH_BITS, format.getDepthBits());
    if (format.useDoubleBuffer())
        add(KY_PIXEL_DOUBLE_BUFFER, 1);
    // Red, green and blue have no switch in the format, so their sizes are sent even when they are
    // zero.
    add(KY_PIXEL_RED_BITS, format.getRedBits());
    add(KY_PIXEL_GREEN_BITS, format.getGreenBits());
    add(KY_PIXEL_BLUE_BITS, format.getBlueBits());
    if (format.useAlpha())
        add(KY_PIXEL_ALPHA_BITS, format.getAlphaBits());
    if (format.useStencil())
        add(KY_PIXEL_STENCIL_BITS, format.getStencilBits());
    if (format.useAccum()) {
        add(KY_PIXEL_ACCUM_RED_BITS, format.getAccumRedBits());
        add(KY_PIXEL_ACCUM_GREEN_BITS, format.getAccumGreenBits());
        add(KY_PIXEL_ACCUM_BLUE_BITS, format.getAccumBlueBits());
        add(KY_PIXEL_ACCUM_ALPHA_BITS, format.getAccumAlphaBits());
    }
    if (withSamples) {
        add(KY_PIXEL_SAMPLE_BUFFERS, 1);
        add(KY_PIXEL_SAMPLES, format.getMultisamples());
    }
    // The end mark stands alone, without a value. A reader has to step in pairs and test the
    // attribute position only, because a value such as zero depth bits equals KY_PIXEL_END too.
    list.push_back(KY_PIXEL_END);
    return list;
}

bool kyPixelFormatChooser::chooseFormat(kyContext* context, kyGraphicsFormat& format, bool hasMultisample)
{
    return chooseLowering(context, format, hasMultisample);
}

bool kyPixelFormatChooser::chooseLowering(kyContext* context, kyGraphicsFormat& format, bool hasMultisample)
{
    // Each pass either returns or takes something away from the request, and that is what ends the
    // loop. The format itself carries the lowered state from one pass to the next.
    for (;;) {
        // Must come before withSamples is read, so that the attribute list, the lowering and the
        // read-back all see multisampling as off.
        if (format.useMultisample() && !hasMultisample)
            format.useMultisample(0);
        const bool withSamples = format.useMultisample() != 0;
        const std::vector<int> attributes = buildAttributes(format, withSamples);
        const kyPixelFormatOutcome outcome = choose(attributes.data());
        // The same withSamples goes to the read-back, so sample values are queried only for a
        // configuration that was requested with them.
        if (outcome == KY_PIXEL_FORMAT_FOUND)
            return finish(context, format, withSamples);
        // The format keeps whatever lowering was done up to here; it is not put back to the
        // caller's request.
        if (outcome == KY_PIXEL_FORMAT_FAILED)
            return false;

        // One change per attempt, the first that applies.
        if (format.useStereo()) {
            format.useStereo(0);
        } else if (format.useAlpha()) {
            format.useAlpha(0);
        } else if (format.useAccum()) {
            format.useAccum(0);
        } else if (format.getDepthBits() > 24) {
            // Goes down in one step: a 32-bit request becomes 24. Depths of 24 or less fall
            // through to the next branches.
            format.setDepthBits(24);
        } else if (format.useMultisample()) {
            // A request for 4 samples is retried with 3, then 2, then with multisampling off, so
            // it costs up to three further attempts.
            if (format.getMultisamples() > 2)
                format.setMultisamples(format.getMultisamples() - 1);
            else
                format.useMultisample(0);
        } else {
            // Red, green and blue only: with alpha counted, a request with
            // alpha bits left over would never drop to 16 bits and the
            // 5-6-5 attempt would call itself without end.
            if (format.getColorBits() > 16) {
                // Saved first because the nested run works on this same format object and the
                // 5-6-5 sizes overwrite the originals. An 8-8-8 request has 24 colour bits and
                // enters here; 5-6-5 has 16 and does not, which keeps the nesting to one level.
                const int red = format.getRedBits();
                const int green = format.getGreenBits();
                const int blue = format.getBlueBits();
                format.setRGBBits(5, 6, 5);
                // On success the nested run has already read the configuration back into format
                // and made the context, so nothing may be changed after it.
                if (chooseLowering(context, format, hasMultisample))
                    return true;
                format.setRGBBits(red, green, blue);
            }
            if (format.useStencil())
                format.useStencil(0);
            else if (format.useDepth())
                format.useDepth(0);
            else if (format.useDoubleBuffer())
                format.useDoubleBuffer(0);
            else
                return false;
        }
    }
}

bool kyPixelFormatChooser::finish(kyContext* context, kyGraphicsFormat& format, bool withSamples)
{
    kyPixelFormatCounts counts;
    // The counts are copied only after the whole query succeeds, so a failure leaves format
    // holding the request that matched.
    if (!describe(counts, withSamples))
        return false;
    format.useDoubleBuffer(counts.doubleBuffer ? 1 : 0);
    format.useStereo(counts.stereo ? 1 : 0);
    format.setRedBits(counts.red);
    format.setGreenBits(counts.green);
    format.setBlueBits(counts.blue);
    format.setAlphaBits(counts.alpha);
    format.setDepthBits(counts.depth);
    format.setStencilBits(counts.stencil);
    // Has to precede the useAccum line below, which derives its switch from the accumulation total
    // just stored.
    format.setAccumBits(counts.accumRed, counts.accumGreen, counts.accumBlue, counts.accumAlpha);
    format.useAlpha(counts.alpha > 0 ? 1 : 0);
    format.useStencil(counts.stencil > 0 ? 1 : 0);
    format.useAccum(format.getAccumBits() > 0 ? 1 : 0);
    format.useDepth(counts.depth > 0 ? 1 : 0);
    // Without samples the two sample counts were not asked for, so copying them would overwrite
    // the format's sample number with a value nobody queried.
    if (withSamples) {
        format.useMultisample(counts.sampleBuffers ? 1 : 0);
        format.setMultisamples(counts.samples);
    }
    return complete(context, format);
}

bool kyPixelFormatChooser::complete(kyContext* context, const kyGraphicsFormat& format)
{
    // The configuration is applied before the context is made on it. The kyContext is updated in
    // between, so it keeps the new mask and stereo flag even if createContext then fails.
    if (!apply())
        return false;
    if (context) {
        const int stencil = format.getStencilBits();
        // 8 stencil bits give (1 << 8) - 1 = 255 and 0 bits give 0. From 32 bits on the mask is
        // written out, because shifting a 32-bit value by its full width is undefined.
        context->setStencilMask(stencil >= 32 ? 0xFFFFFFFFu : (1u << (stencil > 0 ? stencil : 0)) - 1u);
        context->setStereoBuffers(format.useStereo() ? 1 : 0);
    }
    return createContext();
}

// A platform that does not override this makes chooseClassic return false before format is
// touched.
kyPixelFormatOutcome kyPixelFormatChooser::chooseDescriptor(kyPixelDescriptor&)
{
    return KY_PIXEL_FORMAT_FAILED;
}

kyPixelDescriptor kyPixelFormatChooser::buildDescriptor(const kyGraphicsFormat& format)
{
    kyPixelDescriptor descriptor;
    descriptor.flags = KY_DESCRIPTOR_DRAW_TO_WINDOW | KY_DESCRIPTOR_SUPPORT_OPENGL;
    if (format.useDoubleBuffer())
        descriptor.flags |= KY_DESCRIPTOR_DOUBLE_BUFFER;
    descriptor.flags |= format.useStereo() ? KY_DESCRIPTOR_STEREO : KY_DESCRIPTOR_GENERIC_ACCELERATED;
    if (format.useTransparentColor())
        descriptor.flags |= KY_DESCRIPTOR_SUPPORT_COMPOSITION;
    descriptor.colorBits = format.getColorBits();
    descriptor.red = format.getRedBits();
    descriptor.green = format.getGreenBits();
    descriptor.blue = format.getBlueBits();
    // A size left in the format while its switch is off must not reach the request, so it is sent
    // as 0; depth and stencil follow the same rule, and the accumulation fields keep their zero
    // initialisers.
    descriptor.alpha = format.useAlpha() ? format.getAlphaBits() : 0;
    descriptor.depth = format.useDepth() ? format.getDepthBits() : 0;
    if (format.useAccum()) {
        descriptor.accumBits = format.getAccumBits();
        descriptor.accumRed = format.getAccumRedBits();
        descriptor.accumGreen = format.getAccumGreenBits();
        descriptor.accumBlue = format.getAccumBlueBits();
        descriptor.accumAlpha = format.getAccumAlphaBits();
    }
    descriptor.stencil = format.useStencil() ? format.getStencilBits() : 0;
    return descriptor;
}

bool kyPixelFormatChooser::chooseClassic(kyContext* context, kyGraphicsFormat& format)
{
    kyPixelDescriptor descriptor = buildDescriptor(format);
    // The descriptor is both request and answer: after this call its fields hold what was found,
    // and the write-back below reads them from there. No describe call is involved, and the
    // format's multisample settings stay as they were.
    if (chooseDescriptor(descriptor) != KY_PIXEL_FORMAT_FOUND)
        return false;
    format.useDoubleBuffer((descriptor.flags & KY_DESCRIPTOR_DOUBLE_BUFFER) ? 1 : 0);
    format.useStereo((descriptor.flags & KY_DESCRIPTOR_STEREO) ? 1 : 0);
    format.useAlpha(descriptor.alpha != 0 ? 1 : 0);
    format.useStencil(descriptor.stencil != 0 ? 1 : 0);
    format.useAccum(descriptor.accumBits != 0 ? 1 : 0);
    format.useDepth(descriptor.depth != 0 ? 1 : 0);
    format.setRGBBits(descriptor.red, descriptor.green, descriptor.blue);
    format.setAlphaBits(descriptor.alpha);
    format.setDepthBits(descriptor.depth);
    format.setAccumBits(descriptor.accumRed, descriptor.accumGreen, descriptor.accumBlue, descriptor.accumAlpha);
    format.setStencilBits(descriptor.stencil);
    return complete(context, format);
}

// Works from a fixed list instead of a kyGraphicsFormat, so there is no lowering, no read-back and
// no kyContext to update.
void kyPixelFormatChooser::chooseDefault()
{
    const int attributes[] = {KY_PIXEL_DRAW_TO_WINDOW, 1, KY_PIXEL_SUPPORT_OPENGL, 1, KY_PIXEL_DOUBLE_BUFFER, 1,
                              KY_PIXEL_PIXEL_TYPE, KY_PIXEL_TYPE_RGBA, KY_PIXEL_RED_BITS, 1, KY_PIXEL_GREEN_BITS, 1,
                              KY_PIXEL_BLUE_BITS, 1, KY_PIXEL_DEPTH_BITS, 1, KY_PIXEL_END};
    // Each step needs the one before it, and the sequence relies on kyThrowFatal leaving by
    // exception.
    if (choose(attributes) != KY_PIXEL_FORMAT_FOUND)
        kyExceptionThrows::kyThrowFatal("Failed to create default pixel format for OpenGL extension");
    if (!apply())
        kyExceptionThrows::kyThrowFatal("Failed to set default pixel format for OpenGL extension");
    if (!createContext())
        kyExceptionThrows::kyThrowFatal("Failed to create render context for default pixel format for OpenGL extension");
}
