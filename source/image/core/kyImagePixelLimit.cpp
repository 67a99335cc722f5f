/*
 * Keeps one process-wide pixel limit in an atomic and tests picture sizes against it, with a
 * warning on refusal in allows.
 */
#include "kyImagePixelLimit.h"

#include "kyMessage.h"

#include <atomic>

namespace {

std::atomic<unsigned long long>& pixelLimitValue()
{
    // A function-local static is initialised on first use, so static initialisers elsewhere can
    // already call get and set.
    static std::atomic<unsigned long long> s_limit(kyImagePixelLimit::DEFAULT_PIXELS);
    return s_limit;
}

} // namespace

unsigned long long kyImagePixelLimit::get()
{
    return pixelLimitValue().load(std::memory_order_relaxed);
}

void kyImagePixelLimit::set(unsigned long long pixels)
{
    pixelLimitValue().store(pixels, std::memory_order_relaxed);
}

bool kyImagePixelLimit::fits(unsigned int width, unsigned int height)
{
    const unsigned long long limit = get();
    // The 64-bit product of two 32-bit sides cannot overflow. At the default of 268435456, 0 x
    // 300000000 has product 0 but fails on its height.
    return width <= limit && height <= limit && static_cast<unsigned long long>(width) * height <= limit;
}

bool kyImagePixelLimit::allows(unsigned int width, unsigned int height, const kyString& name)
{
    if (fits(width, height))
        return true;
    const unsigned long long limit = get();
    kyMessage::message(KY_MESSAGE_WARNING, "Image size (%u x %u) of '%s' is over the pixel limit (%llu)", width, height,
                       name, limit);
    return false;
}
