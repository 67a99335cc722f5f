// Resampling and filtered sampling of kyImage: reSample (copy, box and
// separable cubic paths), sample and the Catmull-Rom kernel.
//
// Every pixel goes through the rules of getPixel and setPixel. Images of the
// plain classes in 8-bit RGB, RGBA, BGR or BGRA are read and written
// straight from the array by the same conversions (kyImageResampleBytes),
// which gives the very bytes the virtual calls would, without their checks
// per pixel; every other image goes through the virtual calls.
#include "kyImage.h"

#include "kyMath.h"
#include "kyProgress.h"
#include "kyRefImage.h"
#include "kyRefPointer.h"
#include "kyVideo.h"

#include <cmath>
#include <typeinfo>
#include <utility>
#include <vector>

namespace {

/// Pixel access through the virtual getPixel and setPixel.
struct kyImageResampleVirtual
{
    kyImage* image;

    kyRGBA get(unsigned int x, unsigned int y) const { return image->getPixel(x, y, 0); }
    void set(unsigned int x, unsigned int y, const kyRGBA& colour) const { image->setPixel(x, y, colour, 0); }
};

/// The byte layouts whose component offsets are fixed.
enum { kImageResampleRgba, kImageResampleRgb, kImageResampleBgra, kImageResampleBgr, kImageResampleOtherLayout };

/// Reads red, green, blue, alpha of a pixel at fixed offsets (-1: 255).
template <int R, int G, int B, int A>
struct kyImageResampleLoad
{
    void operator()(const unsigned char* p, unsigned int v[4]) const
    {
        v[0] = R < 0 ? 255u : p[R < 0 ? 0 : R];
        v[1] = G < 0 ? 255u : p[G < 0 ? 0 : G];
        v[2] = B < 0 ? 255u : p[B < 0 ? 0 : B];
        v[3] = A < 0 ? 255u : p[A < 0 ? 0 : A];
    }
};

/// The colour arithmetic of kyRGBA that the averages use (add, mul,
/// mulAlpha, divAlpha, clamp and the byte reads), inline for the straight
/// byte access: components are integers or floats alike, the same operations
/// in the same order, so that the results are the very bits kyRGBA gives.
class kyImageResampleColour
{
public:
    kyImageResampleColour() = default;
    kyImageResampleColour(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
    {
        m_c[0].i = r, m_c[1].i = g, m_c[2].i = b, m_c[3].i = a;
        m_integer = 15;
    }

    void resetByte()
    {
        for (Component& c : m_c)
            c.i = 0;
        m_integer = 15;
    }
    bool isAlphaNonZero() const { return integer(3) ? m_c[3].i != 0 : m_c[3].f != 0.0f; }
    void add(const kyImageResampleColour& other)
    {
        for (unsigned int c = 0; c < 4; ++c) {
            if (other.integer(c)) {
                if (integer(c))
                    m_c[c].i += other.m_c[c].i;
                else
                    m_c[c].f += other.peek(c);
            } else {
                m_c[c].f = component(c) + other.m_c[c].f;
            }
        }
    }
    void mul(float f)
    {
        if (f < 0.0f) {
            for (unsigned int c = 0; c < 4; ++c)
                m_c[c].f = component(c) * f;
            return;
        }
        if (f == 1.0f)
            return;
        if (f == 0.0f) {
            for (Component& c : m_c)
                c.i = 0;
            return;
        }
        const unsigned int shift = f == 0.25f ? 2 : f == 0.5f ? 1 : 0;
        for (unsigned int c = 0; c < 4; ++c) {
            if (!integer(c))
                m_c[c].f *= f;
            else if (shift)
                m_c[c].i >>= shift;
            else
                m_c[c].i = static_cast<unsigned int>(truncate(static_cast<float>(m_c[c].i) * f));
        }
    }
    void mulAlpha()
    {
        if (integer(3) && m_c[3].i == 255)
            return;
        const float alpha = component(3);
        for (unsigned int c = 0; c < 3; ++c)
            m_c[c].f = component(c) * alpha;
    }
    void divAlpha()
    {
        if (integer(3) && m_c[3].i == 255)
            return;
        const float alpha = component(3);
        if (alpha == 0.0f)
            return;
        const float reciprocal = 1.0f / alpha;
        for (unsigned int c = 0; c < 3; ++c)
            m_c[c].f = component(c) * reciprocal;
    }
    void clamp()
    {
        for (unsigned int c = 0; c < 4; ++c) {
            const float v = component(c);
            if (v >= 1.0f || v != v)
                m_c[c].f = 1.0f;
            else if (v <= 0.0f)
                m_c[c].f = 0.0f;
        }
    }
    unsigned char byte(unsigned int c) const
    {
        if (integer(c))
            return static_cast<unsigned char>(m_c[c].i);
        const float t = m_c[c].f * 255.0f;
        if (!(t > 0.0f))
            return 0;
        if (t >= 255.0f)
            return 255;
        return static_cast<unsigned char>(static_cast<int>(t));
    }

private:
    union Component
    {
        float f;
        unsigned int i;
    };

    static long long truncate(float v)
    {
        if (!(v > -9223372036854775808.0f && v < 9223372036854775808.0f))
            return static_cast<long long>(0x8000000000000000ull);
        return static_cast<long long>(v);
    }
    bool integer(unsigned int c) const { return (m_integer >> c) & 1; }
    float peek(unsigned int c) const { return integer(c) ? static_cast<float>(m_c[c].i) * kyRGBA::K : m_c[c].f; }
    float component(unsigned int c)
    {
        if (integer(c)) {
            m_c[c].f = static_cast<float>(m_c[c].i) * kyRGBA::K;
            m_integer = static_cast<unsigned char>(m_integer & ~(1u << c));
        }
        return m_c[c].f;
    }

    Component m_c[4];
    unsigned char m_integer = 0;
};

/// Straight access to 8-bit RGB(A)/BGR(A) pixels with getPixel's and
/// setPixel's conversions: integer components, a component the layout does
/// not hold reads as 255.
struct kyImageResampleBytes
{
    unsigned char* data = nullptr;
    unsigned int rowSize = 0;
    unsigned int stride = 0;
    /// Byte offset of red, green, blue, alpha in a pixel; -1 reads 255.
    int offset[4] = {-1, -1, -1, -1};
    /// Whether each component is stored by set.
    bool stored[4] = {false, false, false, false};
    /// kImageResampleRgba ... for the layouts with fixed offsets.
    int layout = kImageResampleOtherLayout;

    /// Sets up access to image when its class and layout allow it.
    bool attach(kyImage* image)
    {
        const std::type_info& type = typeid(*image);
        if (type != typeid(kyImage) && type != typeid(kyRefImage) && type != typeid(kyVideo))
            return false;
        if (image->isCompressed() || !image->hasCreatedArray() ||
            image->getComponentType() != KY_COMPONENT_TYPE_UNSIGNED_BYTE || image->getDepth() == 0)
            return false;
        const unsigned int components = image->getComponents();
        switch (image->getFormat()) {
        case KY_IMAGE_FORMAT_RGB:
        case KY_IMAGE_FORMAT_RGBA:
            if (components == 0)
                return false;
            for (unsigned int c = 0; c < 4 && c < components; ++c)
                offset[c] = static_cast<int>(c);
            break;
        case KY_IMAGE_FORMAT_BGR:
            if (components < 3)
                return false;
            offset[0] = 2, offset[1] = 1, offset[2] = 0;
            break;
        case KY_IMAGE_FORMAT_BGRA:
            if (components < 4)
                return false;
            offset[0] = 2, offset[1] = 1, offset[2] = 0, offset[3] = 3;
            break;
        default:
            return false;
        }
        for (unsigned int c = 0; c < 4; ++c)
            stored[c] = offset[c] >= 0;
        if (offset[0] == 0 && offset[1] == 1 && offset[2] == 2)
            layout = offset[3] == 3  ? kImageResampleRgba
                     : offset[3] < 0 ? kImageResampleRgb
                                     : kImageResampleOtherLayout;
        else if (offset[0] == 2 && offset[1] == 1 && offset[2] == 0)
            layout = offset[3] == 3 ? kImageResampleBgra : kImageResampleBgr;
        rowSize = image->getRowSize(image->getWidth());
        stride = components;
        // The whole first slice must lie inside the array.
        const unsigned long long need = static_cast<unsigned long long>(rowSize) * image->getHeight();
        const unsigned long long row = static_cast<unsigned long long>(image->getWidth()) * components;
        if (need > image->getArray().getSize() || row > rowSize)
            return false;
        data = reinterpret_cast<unsigned char*>(image->getArray().getData());
        return true;
    }

    const unsigned char* at(unsigned int x, unsigned int y) const
    {
        return data + static_cast<std::size_t>(y) * rowSize + static_cast<std::size_t>(x) * stride;
    }
    unsigned char component(const unsigned char* p, unsigned int c) const
    {
        return offset[c] < 0 ? 255 : p[offset[c]];
    }
    kyImageResampleColour get(unsigned int x, unsigned int y) const
    {
        const unsigned char* p = at(x, y);
        return kyImageResampleColour(component(p, 0), component(p, 1), component(p, 2), component(p, 3));
    }
    void set(unsigned int x, unsigned int y, const kyImageResampleColour& colour) const
    {
        unsigned char* p = data + static_cast<std::size_t>(y) * rowSize + static_cast<std::size_t>(x) * stride;
        for (unsigned int c = 0; c < 4; ++c)
            if (stored[c])
                p[offset[c]] = colour.byte(c);
    }
};

/// The byte that an integer component v (0..255) of a box average becomes:
/// the average is clamped as a float and stored as trunc(f x 255).
const unsigned char* imageResampleByteTable()
{
    static const std::vector<unsigned char> table = [] {
        std::vector<unsigned char> t(256);
        for (unsigned int v = 0; v < 256; ++v) {
            kyRGBA colour(static_cast<unsigned char>(v), 0, 0, 255);
            colour.clamp();
            t[v] = colour.getRedByte();
        }
        return t;
    }();
    return table.data();
}

/// One alpha-weighted sample added to a sum: nothing for alpha 0.
template <class Colour>
void imageResampleAddWeighted(Colour& sum, Colour sample)
{
    if (!sample.isAlphaNonZero())
        return;
    sample.mulAlpha();
    sum.add(sample);
}

/// The end of every average: back from premultiplied, limited to 0..1.
template <class Colour>
void imageResampleFinish(Colour& sum)
{
    if (sum.isAlphaNonZero())
        sum.divAlpha();
    sum.clamp();
}

/// The positions and factors of a box pass: output j reads x = j x step
/// (trunc(j x ratio) when the ratio is below 1) and x + half when half is not 0.
struct kyImageResampleBoxAxis
{
    float ratio;
    unsigned int step;
    unsigned int half;

    unsigned int position(unsigned int j) const
    {
        return step ? j * step : static_cast<unsigned int>(static_cast<float>(j) * ratio);
    }
};

template <class Source, class Target>
void imageResampleBoxRows(const Source& source, const Target& target, unsigned int width, unsigned int height,
                          const kyImageResampleBoxAxis& ax, const kyImageResampleBoxAxis& ay, bool progress,
                          const kyString& text)
{
    const float factor = ax.half && ay.half ? 0.25f : 0.5f;
    for (unsigned int i = 0; i < height; ++i) {
        const unsigned int y = ay.position(i);
        for (unsigned int j = 0; j < width; ++j) {
            const unsigned int x = ax.position(j);
            decltype(source.get(0, 0)) sum;
            sum.resetByte();
            imageResampleAddWeighted(sum, source.get(x, y));
            if (ax.half)
                imageResampleAddWeighted(sum, source.get(x + ax.half, y));
            if (ay.half) {
                if (ax.half)
                    imageResampleAddWeighted(sum, source.get(x + ax.half, y + ay.half));
                imageResampleAddWeighted(sum, source.get(x, y + ay.half));
            }
            sum.mul(factor);
            imageResampleFinish(sum);
            target.set(j, i, sum);
        }
        if (progress)
            kyProgress::progress(static_cast<unsigned char>(static_cast<unsigned long long>(i) * 100 / height),
                                 text.getString());
    }
}

/// The box pass between two byte images: opaque samples are averaged as
/// integers (the same shifts kyRGBA::mul makes) and stored through the
/// table; any other pixel takes the colour arithmetic.
void imageResampleBoxBytes(const kyImageResampleBytes& source, const kyImageResampleBytes& target,
                           unsigned int width, unsigned int height, const kyImageResampleBoxAxis& ax,
                           const kyImageResampleBoxAxis& ay, bool progress, const kyString& text)
{
    const unsigned char* table = imageResampleByteTable();
    const unsigned int count = ax.half && ay.half ? 4 : 2;
    const unsigned int shift = count == 4 ? 2 : 1;
    const float factor = count == 4 ? 0.25f : 0.5f;
    const int alphaOffset = source.offset[3];
    for (unsigned int i = 0; i < height; ++i) {
        const unsigned int y = ay.position(i);
        for (unsigned int j = 0; j < width; ++j) {
            const unsigned int x = ax.position(j);
            const unsigned char* p[4];
            p[0] = source.at(x, y);
            if (count == 4) {
                p[1] = source.at(x + ax.half, y);
                p[2] = source.at(x + ax.half, y + ay.half);
                p[3] = source.at(x, y + ay.half);
            } else {
                p[1] = ax.half ? source.at(x + ax.half, y) : source.at(x, y + ay.half);
            }
            bool opaque = true;
            if (alphaOffset >= 0)
                for (unsigned int k = 0; k < count; ++k)
                    opaque = opaque && p[k][alphaOffset] == 255;
            if (opaque) {
                unsigned int sums[4] = {0, 0, 0, 0};
                for (unsigned int c = 0; c < 3; ++c) {
                    const int o = source.offset[c];
                    if (o < 0) {
                        sums[c] = 255u * count;
                        continue;
                    }
                    for (unsigned int k = 0; k < count; ++k)
                        sums[c] += p[k][o];
                }
                unsigned char* q = target.data + static_cast<std::size_t>(i) * target.rowSize +
                                   static_cast<std::size_t>(j) * target.stride;
                for (unsigned int c = 0; c < 3; ++c)
                    if (target.stored[c])
                        q[target.offset[c]] = table[sums[c] >> shift];
                if (target.stored[3])
                    q[target.offset[3]] = table[255];
                continue;
            }
            kyImageResampleColour sum;
            sum.resetByte();
            for (unsigned int k = 0; k < count; ++k)
                imageResampleAddWeighted(sum, kyImageResampleColour(source.component(p[k], 0),
                                                                    source.component(p[k], 1),
                                                                    source.component(p[k], 2),
                                                                    source.component(p[k], 3)));
            sum.mul(factor);
            imageResampleFinish(sum);
            target.set(j, i, sum);
        }
        if (progress)
            kyProgress::progress(static_cast<unsigned char>(static_cast<unsigned long long>(i) * 100 / height),
                                 text.getString());
    }
}

/// Truncation to 64 bits as kyRGBA does it: NaN and values out of range give
/// the lowest value.
inline long long imageResampleTruncate(float v)
{
    if (!(v > -9223372036854775808.0f && v < 9223372036854775808.0f))
        return static_cast<long long>(0x8000000000000000ull);
    return static_cast<long long>(v);
}

/// The course kyRGBA::mul takes with a weight on integer components.
enum : unsigned char {
    kImageResampleNegative, // everything becomes float
    kImageResampleZero,
    kImageResampleOne,
    kImageResampleQuarter,
    kImageResampleHalf,
    kImageResampleScale // trunc(i x w)
};

/// The largest reach of the separable passes: taps farther than 2 pixels
/// have the weight 0.
constexpr int kImageResampleMaxReach = 64;
constexpr unsigned int kImageResampleMaxTaps = 2 * kImageResampleMaxReach;

unsigned char imageResampleKind(float w)
{
    if (w < 0.0f)
        return kImageResampleNegative;
    if (w == 0.0f)
        return kImageResampleZero;
    if (w == 1.0f)
        return kImageResampleOne;
    if (w == 0.25f)
        return kImageResampleQuarter;
    if (w == 0.5f)
        return kImageResampleHalf;
    return kImageResampleScale;
}

/// The weights and positions of every output position along one axis.
struct kyImageResampleAxis
{
    unsigned int taps = 0;
    std::vector<unsigned int> base;
    std::vector<unsigned int> position;
    std::vector<float> weight;
    /// What kyRGBA::mul does with each weight (kImageResampleNegative ...).
    std::vector<unsigned char> kind;
    std::vector<float> inverse;
    std::vector<unsigned char> inverseKind;

    /// Output j of size outputs over a source of sourceSize: centre j x
    /// (sourceSize - 1) / (size - 1), or the source's centre for size 1.
    void build(unsigned int sourceSize, unsigned int size, int reach, bool filter, float (*kernel)(float))
    {
        taps = filter ? static_cast<unsigned int>(2 * reach) : 0;
        base.resize(size);
        position.resize(static_cast<std::size_t>(size) * taps);
        weight.resize(static_cast<std::size_t>(size) * taps);
        kind.resize(static_cast<std::size_t>(size) * taps);
        inverse.resize(size);
        inverseKind.resize(size);
        const float scale = size > 1 ? static_cast<float>(sourceSize - 1) / static_cast<float>(size - 1) : 0.0f;
        const long long last = static_cast<long long>(sourceSize) - 1;
        for (unsigned int j = 0; j < size; ++j) {
            const float c = size > 1 ? static_cast<float>(j) * scale : static_cast<float>(sourceSize - 1) * 0.5f;
            const long long x0 = static_cast<long long>(c);
            base[j] = static_cast<unsigned int>(x0 < 0 ? 0 : x0 > last ? last : x0);
            float sum = 0.0f;
            for (unsigned int t = 0; t < taps; ++t) {
                const long long p = x0 + 1 - reach + static_cast<long long>(t);
                const float w = kernel(static_cast<float>(p) - c);
                position[static_cast<std::size_t>(j) * taps + t] =
                    static_cast<unsigned int>(p < 0 ? 0 : p > last ? last : p);
                weight[static_cast<std::size_t>(j) * taps + t] = w;
                kind[static_cast<std::size_t>(j) * taps + t] = imageResampleKind(w);
                sum += w;
            }
            // The weights of the cubic kernel never sum to 0 over a reach
            // of at least 1; the guard keeps a division by 0 out anyway.
            inverse[j] = sum != 0.0f ? 1.0f / sum : 1.0f;
            inverseKind[j] = imageResampleKind(inverse[j]);
        }
    }
};

/// One output pixel of a separable pass: the taps of j along the axis,
/// read through read(position).
template <class Read>
auto imageResampleFilter(const kyImageResampleAxis& axis, unsigned int j, Read read)
{
    decltype(read(0u)) sum;
    sum.resetByte();
    const std::size_t at = static_cast<std::size_t>(j) * axis.taps;
    for (unsigned int t = 0; t < axis.taps; ++t) {
        auto sample = read(axis.position[at + t]);
        if (!sample.isAlphaNonZero())
            continue;
        sample.mulAlpha();
        sample.mul(axis.weight[at + t]);
        sum.add(sample);
    }
    sum.mul(axis.inverse[j]);
    imageResampleFinish(sum);
    return sum;
}

/// A colour component limited to 0..1 (NaN gives 1) and stored as a byte,
/// as kyRGBA::clamp and the byte read do it.
inline unsigned char imageResampleClampByte(float v)
{
    // Without branches: the clamped value times 255 lies in 0..255, where
    // the conversion is the byte read's trunc.
    float c = v >= 1.0f ? 1.0f : v;
    c = c <= 0.0f ? 0.0f : c;
    c = v != v ? 1.0f : c;
    return static_cast<unsigned char>(static_cast<int>(c * 255.0f));
}

/// One filtered pixel of byte samples, the colour arithmetic run once for
/// the four components. That is possible because a sample's components all
/// take the same course: a transparent sample is skipped; an opaque one
/// skips the alpha weighting, and mul then gives integers (kept, shifted,
/// truncated products, or 0) or, for a negative weight, floats; any other
/// is premultiplied into floats and stays float. add keeps integers while
/// both sides are.
template <class Load>
inline void imageResampleBytePixel(const Load& load, const unsigned char* const* pixels,
                                   const float* weights, const unsigned char* kinds, unsigned int taps, float inverse,
                                   unsigned char inverseKind, unsigned char bytes[4])
{
    const float k = kyRGBA::K;
    bool integer = true;
    unsigned int si[4] = {0, 0, 0, 0};
    float sf[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (unsigned int t = 0; t < taps; ++t) {
        const unsigned char* p = pixels[t];
        unsigned int v[4];
        load(p, v);
        if (v[3] == 0)
            continue;
        const float w = weights[t];
        const unsigned char kind = kinds[t];
        // Both courses are computed and one is taken, so that the mix of
        // opaque and translucent samples costs no mispredicted branches.
        const bool opaque = v[3] == 255;
        const bool floating = !opaque || kind == kImageResampleNegative;
        const float alpha = static_cast<float>(v[3]) * k;
        float f[4];
        unsigned int ti[4];
        for (unsigned int c = 0; c < 4; ++c) {
            // Opaque with a negative weight: converted, then multiplied.
            const float negative = static_cast<float>(v[c]) * k * w;
            // Translucent: mulAlpha makes all four floats; mul multiplies
            // them (1 keeps, 0 clears them).
            const float premultiplied = c < 3 ? static_cast<float>(v[c]) * k * alpha : alpha;
            const float translucent = kind == kImageResampleZero  ? 0.0f
                                      : kind == kImageResampleOne ? premultiplied
                                                                  : premultiplied * w;
            f[c] = opaque ? negative : translucent;
            // Opaque with a weight of at least 0: trunc(v x w) is what mul
            // gives for 0, 1, the two shifts and any other factor alike
            // (0 <= w < 2, v <= 255: a plain conversion truncates).
            ti[c] = static_cast<unsigned int>(static_cast<int>(static_cast<float>(v[c]) * (w < 0.0f ? 0.0f : w)));
        }
        if (integer) {
            if (floating) {
                for (unsigned int c = 0; c < 4; ++c)
                    sf[c] = static_cast<float>(si[c]) * k + f[c];
                integer = false;
            } else {
                for (unsigned int c = 0; c < 4; ++c)
                    si[c] += ti[c];
            }
        } else {
            for (unsigned int c = 0; c < 4; ++c)
                sf[c] += floating ? f[c] : static_cast<float>(ti[c]) * k;
        }
    }

    // sum.mul(inverse).
    switch (inverseKind) {
    case kImageResampleNegative:
        for (unsigned int c = 0; c < 4; ++c)
            sf[c] = (integer ? static_cast<float>(si[c]) * k : sf[c]) * inverse;
        integer = false;
        break;
    case kImageResampleZero:
        for (unsigned int c = 0; c < 4; ++c)
            si[c] = 0, sf[c] = 0.0f;
        break;
    case kImageResampleOne:
        break;
    default:
        if (integer) {
            for (unsigned int c = 0; c < 4; ++c) {
                if (inverseKind == kImageResampleQuarter)
                    si[c] >>= 2;
                else if (inverseKind == kImageResampleHalf)
                    si[c] >>= 1;
                else
                    si[c] = static_cast<unsigned int>(imageResampleTruncate(static_cast<float>(si[c]) * inverse));
            }
        } else {
            for (unsigned int c = 0; c < 4; ++c)
                sf[c] *= inverse;
        }
        break;
    }

    // divAlpha, unless alpha is the integer 255 or 0; then clamp and store.
    float value[4];
    for (unsigned int c = 0; c < 4; ++c)
        value[c] = integer ? static_cast<float>(si[c]) * k : sf[c];
    if (!(integer && si[3] == 255) && value[3] != 0.0f) {
        const float reciprocal = 1.0f / value[3];
        for (unsigned int c = 0; c < 3; ++c)
            value[c] *= reciprocal;
    }
    for (unsigned int c = 0; c < 4; ++c)
        bytes[c] = imageResampleClampByte(value[c]);
}

/// One filtered output pixel (x, y) through the pixel calls; tap t reads
/// the source at place(position of t).
template <class Source, class Target, class Place>
void imageResampleFiltered(const Source& source, const Target& target, const kyImageResampleAxis& axis, unsigned int j,
                           unsigned int x, unsigned int y, Place place)
{
    target.set(x, y, imageResampleFilter(axis, j, [&](unsigned int p) {
                   const std::pair<unsigned int, unsigned int> at = place(p);
                   return source.get(at.first, at.second);
               }));
}

/// The same between byte images.
template <class Place>
void imageResampleFiltered(const kyImageResampleBytes& source, const kyImageResampleBytes& target,
                           const kyImageResampleAxis& axis, unsigned int j, unsigned int x, unsigned int y, Place place)
{
    const std::size_t first = static_cast<std::size_t>(j) * axis.taps;
    const unsigned char* pixels[kImageResampleMaxTaps];
    for (unsigned int t = 0; t < axis.taps; ++t) {
        const std::pair<unsigned int, unsigned int> at = place(axis.position[first + t]);
        pixels[t] = source.at(at.first, at.second);
    }
    unsigned char* out = target.data + static_cast<std::size_t>(y) * target.rowSize +
                         static_cast<std::size_t>(x) * target.stride;
    unsigned char bytes[4];
    const float* weights = &axis.weight[first];
    const unsigned char* kinds = &axis.kind[first];
    // The common layouts with their offsets known to the compiler.
    switch (source.layout) {
    case kImageResampleRgba:
        imageResampleBytePixel(kyImageResampleLoad<0, 1, 2, 3>(), pixels, weights, kinds, axis.taps, axis.inverse[j],
                               axis.inverseKind[j], bytes);
        break;
    case kImageResampleRgb:
        imageResampleBytePixel(kyImageResampleLoad<0, 1, 2, -1>(), pixels, weights, kinds, axis.taps, axis.inverse[j],
                               axis.inverseKind[j], bytes);
        break;
    case kImageResampleBgra:
        imageResampleBytePixel(kyImageResampleLoad<2, 1, 0, 3>(), pixels, weights, kinds, axis.taps, axis.inverse[j],
                               axis.inverseKind[j], bytes);
        break;
    case kImageResampleBgr:
        imageResampleBytePixel(kyImageResampleLoad<2, 1, 0, -1>(), pixels, weights, kinds, axis.taps, axis.inverse[j],
                               axis.inverseKind[j], bytes);
        break;
    default:
        imageResampleBytePixel([&](const unsigned char* p, unsigned int v[4]) {
            for (unsigned int c = 0; c < 4; ++c)
                v[c] = source.component(p, c);
        }, pixels, weights, kinds, axis.taps, axis.inverse[j], axis.inverseKind[j], bytes);
        break;
    }
    for (unsigned int c = 0; c < 4; ++c)
        if (target.stored[c])
            out[target.offset[c]] = bytes[c];
}

template <class Source, class Target>
void imageResampleHorizontal(const Source& source, const Target& target, unsigned int sourceHeight,
                             unsigned int width, const kyImageResampleAxis& axis, bool filter, bool progress,
                             unsigned int share, const kyString& text)
{
    for (unsigned int y = 0; y < sourceHeight; ++y) {
        for (unsigned int j = 0; j < width; ++j) {
            if (filter)
                imageResampleFiltered(source, target, axis, j, j, y,
                                      [&](unsigned int p) { return std::make_pair(p, y); });
            else
                target.set(j, y, source.get(axis.base[j], y));
        }
        if (progress)
            kyProgress::progress(static_cast<unsigned char>(static_cast<unsigned long long>(y) * share / sourceHeight),
                                 text.getString());
    }
}

template <class Source, class Target>
void imageResampleVertical(const Source& source, const Target& target, unsigned int width, unsigned int height,
                           const kyImageResampleAxis& axis, bool filter, bool progress, const kyString& text)
{
    auto one = [&](unsigned int x, unsigned int j) {
        if (filter)
            imageResampleFiltered(source, target, axis, j, x, j, [&](unsigned int p) { return std::make_pair(x, p); });
        else
            target.set(x, j, source.get(x, axis.base[j]));
    };
    if (!progress) {
        // Row by row: the same pixels as the column walk below, in the order the memory holds them.
        for (unsigned int j = 0; j < height; ++j)
            for (unsigned int x = 0; x < width; ++x)
                one(x, j);
        return;
    }
    for (unsigned int x = 0; x < width; ++x) {
        for (unsigned int j = 0; j < height; ++j)
            one(x, j);
        kyProgress::progress(static_cast<unsigned char>(50 + static_cast<unsigned long long>(x) * 50 / width),
                             text.getString());
    }
}

/// Runs pass with the straight access of both images when they allow it,
/// else with the virtual calls.
template <class Pass>
void imageResampleDispatch(kyImage* source, kyImage* target, Pass pass)
{
    kyImageResampleBytes sourceBytes, targetBytes;
    if (sourceBytes.attach(source) && targetBytes.attach(target)) {
        pass(sourceBytes, targetBytes);
        // setPixel would have counted each write.
        target->updateID(KY_IMAGE_FEATURE_CONTENT);
        return;
    }
    pass(kyImageResampleVirtual{source}, kyImageResampleVirtual{target});
}

} // namespace

float kyImage::sampleFunction(float d)
{
    const float a = std::fabs(d);
    if (a >= 2.0f)
        return 0.0f;
    if (a >= 1.0f)
        return ((-4.0f - (0.5f * a - 2.5f) * a) * a) + 2.0f;
    return (1.5f * a - 2.5f) * a * a + 1.0f;
}

kyImage* kyImage::reSample(unsigned int width, unsigned int height, kyImage* target, bool filter, int reach,
                           bool progress)
{
    // The target is the caller's hand-over, released after its last use;
    // this image is never released here, even as the target.
    auto releaseTarget = [&]() {
        if (target && target != this)
            target->checkDelete();
    };
    if (width == 0 || height == 0) {
        releaseTarget();
        return nullptr;
    }
    kyImage* templateImage = target ? target : this;

    if (!m_createdArray || (width == m_width && height == m_height)) {
        kyImage* result = templateImage->cloneImageType();
        result->copyFrom(this, 0x8421, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f);
        if (!m_createdArray)
            result->setSize(width, height, 1);
        static_cast<kyObject&>(*result) = *this;
        releaseTarget();
        return result;
    }

    kyString text;
    if (progress)
        text = kyString::formatString(kyString("Resampling image '%s'"), getName());
    const float rx = static_cast<float>(m_width) / static_cast<float>(width);
    const float ry = static_cast<float>(m_height) / static_cast<float>(height);
    const unsigned int hx = static_cast<unsigned int>(rx * 0.5f);
    const unsigned int hy = static_cast<unsigned int>(ry * 0.5f);

    kyImage* result;
    if ((hx || hy) && kyIsDoublePowerOfTwo(rx) && kyIsDoublePowerOfTwo(ry))
        result = reSampleBox(width, height, templateImage, rx, ry, progress, text);
    else
        result = reSampleSeparable(width, height, target, templateImage, filter,
                                   reach < 1 ? 1 : reach > kImageResampleMaxReach ? kImageResampleMaxReach : reach,
                                   progress, text);
    releaseTarget();
    if (progress)
        kyProgress::progress(100, text.getString());
    return result;
}

kyImage* kyImage::reSampleBox(unsigned int width, unsigned int height, kyImage* templateImage, float rx, float ry,
                              bool progress, const kyString& text)
{
    kyImage* result = templateImage->cloneImageType();
    result->setHeight(height);
    result->setWidth(width);
    result->createArray(false);
    const kyImageResampleBoxAxis ax{rx, static_cast<unsigned int>(rx), static_cast<unsigned int>(rx * 0.5f)};
    const kyImageResampleBoxAxis ay{ry, static_cast<unsigned int>(ry), static_cast<unsigned int>(ry * 0.5f)};

    // The last sample of a row and of a column must lie inside the source;
    // sizes too large for exact float ratios go through the checked calls.
    const unsigned long long lastX = static_cast<unsigned long long>(ax.position(width - 1)) + ax.half;
    const unsigned long long lastY = static_cast<unsigned long long>(ay.position(height - 1)) + ay.half;
    kyImageResampleBytes sourceBytes, targetBytes;
    if (lastX < m_width && lastY < m_height && sourceBytes.attach(this) && targetBytes.attach(result)) {
        imageResampleBoxBytes(sourceBytes, targetBytes, width, height, ax, ay, progress, text);
        result->updateID(KY_IMAGE_FEATURE_CONTENT);
    } else {
        imageResampleBoxRows(kyImageResampleVirtual{this}, kyImageResampleVirtual{result}, width, height, ax, ay,
                             progress, text);
    }
    return result;
}

kyImage* kyImage::reSampleSeparable(unsigned int width, unsigned int height, kyImage* target,
                                    kyImage* templateImage, bool filter, int reach, bool progress,
                                    const kyString& text)
{
    kyImage* first = this;
    if (width != m_width) {
        first = templateImage->cloneImageType();
        first->setSize(width, m_height, 1);
        first->createArray(false);
        static_cast<kyObject&>(*first) = *this;
        kyImageResampleAxis axis;
        axis.build(m_width, width, reach, filter, &kyImage::sampleFunction);
        const unsigned int share = height != m_height ? 50 : 100;
        const unsigned int sourceHeight = m_height;
        imageResampleDispatch(this, first, [&](const auto& source, const auto& into) {
            imageResampleHorizontal(source, into, sourceHeight, width, axis, filter, progress, share, text);
        });
    }

    kyImage* result = first;
    if (height != m_height) {
        result = (target ? first : this)->cloneImageType();
        result->setSize(first->getWidth(), height, 1);
        result->createArray(false);
        static_cast<kyObject&>(*result) = *this;
        kyImageResampleAxis axis;
        axis.build(m_height, height, reach, filter, &kyImage::sampleFunction);
        const unsigned int resultWidth = first->getWidth();
        imageResampleDispatch(first, result, [&](const auto& source, const auto& into) {
            imageResampleVertical(source, into, resultWidth, height, axis, filter, progress, text);
        });
    }

    if (first != this && first != result)
        first->checkDelete();
    return result;
}

kyRGBA kyImage::sample(float x, float y, unsigned int z)
{
    if (x < 0.0f || y < 0.0f || x >= static_cast<float>(m_width) || y >= static_cast<float>(m_height))
        return kyRGBA(static_cast<unsigned char>(0), 0, 0, 0);
    const unsigned int ix = static_cast<unsigned int>(x);
    const unsigned int iy = static_cast<unsigned int>(y);
    const float fx = x - static_cast<float>(ix);
    const float fy = y - static_cast<float>(iy);
    if (fx == 0.0f && fy == 0.0f)
        return getPixel(ix, iy, z);

    const float wx[4] = {sampleFunction(fx + 1.0f), sampleFunction(fx), sampleFunction(1.0f - fx),
                         sampleFunction(2.0f - fx)};
    const float wy[4] = {sampleFunction(fy + 1.0f), sampleFunction(fy), sampleFunction(1.0f - fy),
                         sampleFunction(2.0f - fy)};
    // Neighbours outside the image repeat the nearest one that exists.
    auto neighbours = [](unsigned int i, unsigned int size, unsigned int out[4]) {
        out[0] = i >= 1 ? i - 1 : i;
        out[1] = i;
        out[2] = i + 1 < size ? i + 1 : i;
        out[3] = i + 2 < size ? i + 2 : out[2];
    };
    unsigned int columns[4], rows[4];
    neighbours(ix, m_width, columns);
    neighbours(iy, m_height, rows);

    float total[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (unsigned int r = 0; r < 4; ++r) {
        float line[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (unsigned int c = 0; c < 4; ++c) {
            const kyVec4_<float> colour = getPixel(columns[c], rows[r], z).getColor();
            const float v[4] = {colour.x, colour.y, colour.z, colour.w};
            for (unsigned int k = 0; k < 4; ++k)
                line[k] += v[k] * wx[c];
        }
        for (unsigned int k = 0; k < 4; ++k)
            total[k] += line[k] * wy[r];
    }
    return kyRGBA(total[0], total[1], total[2], total[3]);
}
