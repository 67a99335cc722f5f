#include "kyDistEncoderInterface.h"

kyDistEncoderInterface::kyDistEncoderInterface(kyDistEncoderInterface* next) : m_next(next)
{
}

kyDistEncoderInterface::~kyDistEncoderInterface()
{
}

unsigned int kyDistEncoderInterface::encode(const unsigned char* data, int length, kyArray<unsigned char>& out)
{
    if (length < 0 || (length > 0 && !data))
        return 0;
    if (!m_next)
        return encode_imp(data, length, out);
    // The rest of the chain first, then this step on its result. A failed
    // inner step fails the whole encoding rather than encoding nothing.
    kyArray<unsigned char> inner;
    const unsigned int n = m_next->encode(data, length, inner);
    if (n == 0 && length > 0)
        return 0;
    return encode_imp(n ? &inner.get(0) : nullptr, static_cast<int>(n), out);
}

unsigned int kyDistEncoderInterface::decode(const unsigned char* data, int length, kyArray<unsigned char>& out)
{
    if (length < 0 || (length > 0 && !data))
        return 0;
    if (!m_next)
        return decode_imp(data, length, out);
    kyArray<unsigned char> inner;
    const unsigned int n = decode_imp(data, length, inner);
    if (n == 0 && length > 0)
        return 0;
    return m_next->decode(n ? &inner.get(0) : nullptr, static_cast<int>(n), out);
}
