#ifndef KYIMAGEBLOCKSUPPORT_H
#define KYIMAGEBLOCKSUPPORT_H

// Block data for the compressed-image tests: images over given blocks,
// seeded random blocks, and the ETC2 mode of a block worked out from the
// block's own bits (so that a test can ask for every mode).

#include "kyImage.h"

#include <random>
#include <vector>

namespace kyImageBlockSupport {

typedef std::vector<unsigned char> Blocks;

/// A preset image of width x height over the given block bytes.
inline kyRefPointer<kyImage> image(kyImageType type, unsigned int width, unsigned int height, const Blocks& blocks)
{
    kyRefPointer<kyImage> made = kyImage::createImage(type);
    made->setSize(width, height, 1);
    made->setArray(blocks.data(), static_cast<unsigned int>(blocks.size()));
    return made;
}

inline void putBig64(Blocks& out, unsigned long long w)
{
    for (int i = 7; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(w >> (8 * i)));
}

inline void putLittle64(Blocks& out, unsigned long long w)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(w >> (8 * i)));
}

inline unsigned long long big64(const unsigned char* p)
{
    unsigned long long w = 0;
    for (int i = 0; i < 8; ++i)
        w = (w << 8) | p[i];
    return w;
}

/// Modes of an ETC2 colour block.
enum EtcMode { ETC_INDIVIDUAL, ETC_DIFFERENTIAL, ETC_T, ETC_H, ETC_PLANAR };

/// The mode a decoder picks for word w: individual when the differential
/// bit (33) is clear (never for punch-through, where the bit is the opaque
/// flag), else by which of the red, green and blue sums of base and delta
/// leaves 0..31.
inline EtcMode etcMode(unsigned long long w, bool punchThrough)
{
    if (!punchThrough && !((w >> 33) & 1))
        return ETC_INDIVIDUAL;
    const auto sum = [w](unsigned int high) {
        const int base = static_cast<int>((w >> (high - 4)) & 31);
        int delta = static_cast<int>((w >> (high - 7)) & 7);
        if (delta >= 4)
            delta -= 8;
        return base + delta;
    };
    const int r = sum(63);
    const int g = sum(55);
    const int b = sum(47);
    if (r < 0 || r > 31)
        return ETC_T;
    if (g < 0 || g > 31)
        return ETC_H;
    if (b < 0 || b > 31)
        return ETC_PLANAR;
    return ETC_DIFFERENTIAL;
}

/// Seeded random 64-bit words.
class Words
{
public:
    explicit Words(unsigned int seed) : m_engine(seed) {}
    unsigned long long next() { return (static_cast<unsigned long long>(m_engine()) << 32) | m_engine(); }

private:
    std::mt19937 m_engine;
};

/// count ETC2 colour words of the given mode (and, for punch-through, the
/// given opaque flag), drawn from seeded random words.
inline std::vector<unsigned long long> etcWords(EtcMode mode, bool punchThrough, bool opaque, unsigned int count,
                                                unsigned int seed)
{
    Words words(seed);
    std::vector<unsigned long long> found;
    while (found.size() < count) {
        unsigned long long w = words.next();
        if (mode != ETC_INDIVIDUAL || punchThrough)
            w |= 1ull << 33;
        else
            w &= ~(1ull << 33);
        if (punchThrough && !opaque)
            w &= ~(1ull << 33);
        if (etcMode(w, punchThrough) == mode)
            found.push_back(w);
    }
    return found;
}

} // namespace kyImageBlockSupport

#endif
