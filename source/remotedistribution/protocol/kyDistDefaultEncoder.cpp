/*
 * Scrambles bytes by chaining each output byte to the previous one and to a 32-bit state;
 * encode_imp feeds its output into that state and decode_imp its input, both being the scrambled
 * bytes, so the two stay in step as long as they start from the same key.
 */
#include "kyDistDefaultEncoder.h"

namespace {

/// The XOR of the four bytes of s.
inline unsigned int foldedBytes(unsigned int s)
{
    return (s ^ (s >> 8) ^ (s >> 16) ^ (s >> 24)) & 0xFF;
}

/// Sizes out for n bytes; its first byte, null when n is 0.
inline unsigned char* outputOf(kyArray<unsigned char>& out, unsigned int n)
{
    out.setSizeUninitialised(n);
    return n ? &out[0] : nullptr;
}

} // namespace

kyDistDefaultEncoder::kyDistDefaultEncoder(unsigned int key, kyDistEncoderInterface* next)
    : kyDistEncoderInterface(next), m_key(key)
{
}

kyDistDefaultEncoder::~kyDistDefaultEncoder()
{
}

unsigned int kyDistDefaultEncoder::encode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out)
{
    const unsigned int n = static_cast<unsigned int>(length);
    unsigned char* o = outputOf(out, n);
    unsigned int s = m_key;
    unsigned int c = 0;
    for (unsigned int i = 0; i < n; ++i) {
        // With key 1 and input 0x41 0x41, s folds to 1 and c becomes 0x40; then s is 0x50 and c
        // becomes 0x51.
        c = (c ^ data[i] ^ foldedBytes(s)) & 0xFF;
        o[i] = static_cast<unsigned char>(c);
        s = s * 16u + c;
    }
    return n;
}

unsigned int kyDistDefaultEncoder::decode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out)
{
    const unsigned int n = static_cast<unsigned int>(length);
    unsigned char* o = outputOf(out, n);
    unsigned int s = m_key;
    unsigned int p = 0;
    for (unsigned int i = 0; i < n; ++i) {
        const unsigned int z = data[i];
        o[i] = static_cast<unsigned char>(z ^ p ^ foldedBytes(s));
        p = z;
        s = s * 16u + z;
    }
    return n;
}
