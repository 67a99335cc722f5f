#include "kyDistDefaultCompressor.h"

#include "kyCompress.h"

#include <zlib.h>

#include <cstring>

namespace {

/// The zlib stream that stores n bytes (at most 65,535) in one block, as
/// deflate at level 0 writes it, without setting up a deflate stream: the
/// header of a 32 KiB window at the fastest level, one final stored block
/// (its length and the length's complement, least significant byte first),
/// the bytes and their Adler-32, most significant byte first. n + 11 bytes.
unsigned int storedStream(const unsigned char* data, unsigned int n, unsigned char* out)
{
    out[0] = 0x78;
    out[1] = 0x01;
    out[2] = 0x01;
    out[3] = static_cast<unsigned char>(n);
    out[4] = static_cast<unsigned char>(n >> 8);
    out[5] = static_cast<unsigned char>(~n);
    out[6] = static_cast<unsigned char>(~n >> 8);
    if (n)
        std::memcpy(out + 7, data, n);
    const unsigned long sum = adler32(adler32(0, nullptr, 0), data, n);
    unsigned char* tail = out + 7 + n;
    tail[0] = static_cast<unsigned char>(sum >> 24);
    tail[1] = static_cast<unsigned char>(sum >> 16);
    tail[2] = static_cast<unsigned char>(sum >> 8);
    tail[3] = static_cast<unsigned char>(sum);
    return n + 11;
}

} // namespace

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
    // and for the stored stream that replaces a longer one (n + 11 bytes up
    // to 65,535, compressBound covers longer ones).
    const unsigned int room = static_cast<unsigned int>(compressBound(n));
    out.setSizeUninitialised(room > n + 10 ? room : n + 10);
    unsigned char* o = &out[0];
    unsigned int produced = n + 10;
    if (kyCompress(data, n, o, produced))
        return produced;
    if (n <= 0xFFFF)
        return storedStream(data, n, o);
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
