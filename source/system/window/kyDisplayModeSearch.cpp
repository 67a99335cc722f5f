// The full-screen mode choice.
#include "kyDisplayModeSearch.h"

#include "kyMessage.h"

namespace {

/// -1, 0 or 1 as a is worse than, equal to or better than b, by frequency,
/// bits per pixel, width and height in that order.
int compareModes(const kyDisplayMode& a, const kyDisplayMode& b)
{
    // The keys run from most to least important and the first difference decides, so 75 Hz at 16
    // bits beats 60 Hz at 32 bits whatever the sizes.
    const int keysA[] = {a.frequency, a.bitsPerPixel, a.width, a.height};
    const int keysB[] = {b.frequency, b.bitsPerPixel, b.width, b.height};
    for (int i = 0; i < 4; ++i)
        if (keysA[i] != keysB[i])
            return keysA[i] < keysB[i] ? -1 : 1;
    return 0;
}

} // namespace

int kyDisplayModeSearch::choose(const kyDisplayMode* modes, unsigned int count, int width, int height, int frequency,
                                int colorBits, const std::function<bool(const kyDisplayMode&)>& test)
{
    int best = -1;
    kyDisplayMode bestMode{0, 0, 0, 0};
    for (unsigned int i = 0; modes && i < count; ++i) {
        // Works on a copy, so the table keeps its frequency of 1; a caller that reads the chosen
        // entry has to turn it into 0 itself.
        kyDisplayMode mode = modes[i];
        if (mode.frequency == 1)
            mode.frequency = 0;
        kyMessage::message(KY_MESSAGE_DEBUG | KY_MESSAGE_INTERNAL, "OpenGL: Fullscreen avail : (%d,x%d) @ %d(hz) %d(bits)",
                           mode.width, mode.height, mode.frequency, mode.bitsPerPixel);
        if ((frequency != 0 && frequency != mode.frequency) || (width != 0 && width != mode.width) ||
            (height != 0 && height != mode.height) || mode.bitsPerPixel < colorBits)
            continue;
        // Equal modes pass on, so of two identical entries that both pass the test the later index
        // wins.
        if (best >= 0 && compareModes(mode, bestMode) < 0)
            continue;
        // The test runs last, just for modes that could still win; an empty test accepts nothing
        // and leaves the answer at -1.
        if (test && test(mode)) {
            best = static_cast<int>(i);
            bestMode = mode;
        }
    }
    return best;
}
