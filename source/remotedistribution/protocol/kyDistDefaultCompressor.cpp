#include "kyDistDefaultCompressor.h"

#include "kyCompress.h"

#include <zlib.h>

kyDistDefaultCompressor::kyDistDefaultCompressor(kyDistEncoderInterface* next) : kyDistEncoderInterface(next)
{
}

kyDistDefaultCompressor::~kyDistDefaultCompressor()
{
}

unsigned int kyDistDefaultCompressor::encode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out)
{
    const unsigned int n = static_cast<unsigned int>(length);
    // Room for the default level's stream (at most n + 10 bytes are taken)
    // and for the stored stream that replaces a longer one.
    const unsigned int room = static_cast<unsigned int>(compressBound(n));
    out.setSizeUninitialised(room > n + 10 ? room : n + 10);
    unsigned char* o = &out[0];
    unsigned int produced = n + 10;
    if (kyCompress(data, n, o, produced))
        return produced;
    uLongf stored = out.getSize();
    if (compress2(o, &stored, data, n, Z_NO_COMPRESSION) != Z_OK)
        return 0;
    return static_cast<unsigned int>(stored);
}

unsigned int kyDistDefaultCompressor::decode_imp(const unsigned char* data, int length, kyArray<unsigned char>& out)
{
    if (out.getSize() < MAX_DECODED)
        out.setSizeUninitialised(MAX_DECODED);
    unsigned int produced = MAX_DECODED;
    if (!kyUnCompress(data, static_cast<unsigned int>(length), &out[0], produced))
        return 0;
    return produced;
}
