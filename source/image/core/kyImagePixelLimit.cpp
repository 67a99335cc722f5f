#include "kyImagePixelLimit.h"

#include "kyMessage.h"

#include <atomic>

namespace {

std::atomic<unsigned long long>& pixelLimitValue()
{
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

bool kyImagePixelLimit::allows(unsigned int width, unsigned int height, const kyString& name)
{
    const unsigned long long limit = get();
    if (static_cast<unsigned long long>(width) * height <= limit)
        return true;
    kyMessage::message(KY_MESSAGE_WARNING, "Image size (%u x %u) of '%s' is over the pixel limit (%llu)", width, height,
                       name, limit);
    return false;
}
