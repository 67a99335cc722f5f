#include "kyCompress.h"

#include "kySerializeBinary.h"

#include <zlib.h>

#include <cstring>

using namespace kyCompressImplementation;

namespace {

/// Deflate cannot expand data by more than about 1032:1; a declared length
/// beyond this bound cannot come from the payload at hand.
constexpr unsigned long long MAX_INFLATE_RATIO = 1032;

template <class E>
unsigned char* bytesOf(kyDynamicArray<E>& array, unsigned int index)
{
    static_assert(sizeof(E) == 1, "byte arrays only");
    return reinterpret_cast<unsigned char*>(&array[index]);
}
template <class E>
const unsigned char* bytesOf(const kyArray<E>& array)
{
    static_assert(sizeof(E) == 1, "byte arrays only");
    return array.getSize() ? reinterpret_cast<const unsigned char*>(&array.get(0)) : nullptr;
}
template <class E>
const unsigned char* bytesOf(const kyDynamicArray<E>& array)
{
    static_assert(sizeof(E) == 1, "byte arrays only");
    return array.getSize() ? reinterpret_cast<const unsigned char*>(&array.get(0)) : nullptr;
}

/// The storage grown into is left unset: every caller writes the bytes it
/// keeps and cuts the size to them, and a block's room of n bytes (of which
/// deflate may fill a tenth) is then never touched, nor paged in, for nothing.
template <class E>
void growTo(kyDynamicArray<E>& array, unsigned int size)
{
    const unsigned int capacity = array.getCapacity();
    if (size > capacity) {
        unsigned long long want = capacity + capacity / 2ull;
        if (want < size)
            want = size;
        const unsigned long long chunk = array.getChunk();
        want = (want + chunk - 1) / chunk * chunk;
        if (want > 0xFFFFFFFFull)
            want = size;
        array.setSizeUninitialised(static_cast<unsigned int>(want));
    }
    array.setSize(size);
}

/// Reads one variable-length integer at pos; false when the bytes end first
/// (incomplete) or when it runs past ten bytes (corrupt, told by corrupt).
bool decodeVar(const unsigned char* data, unsigned int size, unsigned int& pos, unsigned long long& value,
               bool& corrupt)
{
    value = 0;
    for (unsigned int i = 0; i < kyVarUInt64::MAX_BYTES; ++i) {
        if (pos >= size)
            return false;
        const unsigned char b = data[pos++];
        value |= static_cast<unsigned long long>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0)
            return true;
    }
    corrupt = true;
    return false;
}

/// Appends one block of n bytes at source to out, whose element type is one byte.
template <class E>
void appendBlockTo(const unsigned char* source, unsigned int n, kyDynamicArray<E>& out)
{
    unsigned char header[2 * kyVarUInt64::MAX_BYTES];
    unsigned int h = kyVarUInt64(n).encode(header);
    const unsigned int methodPos = h++;
    const unsigned int base = out.getSize();
    if (static_cast<unsigned long long>(base) + h + n > 0xFFFFFFFFull)
        kyExceptionThrows::kyThrowFatal("kyCompress: block of %d bytes exceeds 4 GiB", n);
    growTo(out, base + h + n);
    unsigned char method = 0;
    unsigned int produced = n;
    if (n != 0) {
        uLongf destLength = n;
        // The stream may use at most n bytes: a longer one fails here and the
        // data is stored instead.
        if (compress2(bytesOf(out, base + h), &destLength, source, n, Z_DEFAULT_COMPRESSION) == Z_OK) {
            method = 1;
            produced = static_cast<unsigned int>(destLength);
        } else {
            std::memcpy(bytesOf(out, base + h), source, n);
        }
    }
    header[methodPos] = method;
    std::memcpy(bytesOf(out, base), header, h);
    out.setSize(base + h + produced);
}

/// Inflates one zlib stream at source (size bytes available) into out,
/// expecting exactly length bytes. The output grows with what inflate really
/// produces, never to the declared length up front.
kyBlockResult inflateInto(const unsigned char* source, unsigned int size, unsigned long long length,
                          kyDynamicArray<unsigned char>& out, unsigned int& consumed)
{
    const unsigned int base = out.getSize();
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    if (inflateInit(&stream) != Z_OK)
        return KY_BLOCK_CORRUPT;
    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = size;

    // Room for one byte beyond the declared length, so that a stream that
    // yields too much is caught.
    const unsigned long long limit = length + 1;
    unsigned long long room = size * MAX_INFLATE_RATIO + 1024;
    if (room > limit)
        room = limit;
    unsigned long long produced = 0;
    kyBlockResult result = KY_BLOCK_CORRUPT;
    for (;;) {
        growTo(out, base + static_cast<unsigned int>(room));
        stream.next_out = bytesOf(out, base) + produced;
        stream.avail_out = static_cast<uInt>(room - produced);
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced = room - stream.avail_out;
        if (status == Z_STREAM_END) {
            result = produced == length ? KY_BLOCK_OK : KY_BLOCK_CORRUPT;
            break;
        }
        if (status != Z_OK && status != Z_BUF_ERROR)
            break; // data, memory or stream error
        if (stream.avail_out == 0) {
            if (room == limit)
                break; // more than declared
            room = room * 2 < limit ? room * 2 : limit;
            continue;
        }
        if (stream.avail_in == 0) {
            result = KY_BLOCK_INCOMPLETE;
            break;
        }
    }
    consumed = size - stream.avail_in;
    inflateEnd(&stream);
    out.setSize(result == KY_BLOCK_OK ? base + static_cast<unsigned int>(produced) : base);
    return result;
}

template <class A, class E>
bool compressArrays(const A& input, A& output, kyDynamicArray<E>* work)
{
    kyDynamicArray<E> local;
    kyDynamicArray<E>& block = work ? *work : local;
    block.setSize(0);
    appendBlockTo(bytesOf(input), input.getSize(), block);
    const unsigned int size = block.getSize();
    output.setSize(size);
    for (unsigned int i = 0; i < size; ++i)
        output[i] = block[i];
    return true;
}

/// Decodes into a byte array, then moves the bytes to the output.
template <class A>
bool unCompressArrays(const A& input, A& output, bool strict)
{
    kyDynamicArray<unsigned char> data;
    unsigned int consumed = 0;
    const kyBlockResult result = decodeBlock(bytesOf(input), input.getSize(), data, consumed, strict);
    if (result != KY_BLOCK_OK) {
        output.setSize(0);
        return false;
    }
    const unsigned int size = data.getSize();
    output.setSize(size);
    for (unsigned int i = 0; i < size; ++i)
        output[i] = data[i];
    return true;
}

} // namespace

namespace kyCompressImplementation {

void growArray(kyDynamicArray<unsigned char>& array, unsigned int size) { growTo(array, size); }

void appendBlock(const unsigned char* source, unsigned int n, kyDynamicArray<unsigned char>& out)
{
    appendBlockTo(source, n, out);
}

kyBlockResult decodeBlock(const unsigned char* source, unsigned int size, kyDynamicArray<unsigned char>& out,
                          unsigned int& consumed, bool strict)
{
    consumed = 0;
    unsigned int pos = 0;
    unsigned long long length = 0;
    unsigned long long method = 0;
    bool corrupt = false;
    if (!decodeVar(source, size, pos, length, corrupt) || !decodeVar(source, size, pos, method, corrupt))
        return corrupt ? KY_BLOCK_CORRUPT : KY_BLOCK_INCOMPLETE;
    if (length > 0xFFFFFFFFull - out.getSize())
        return KY_BLOCK_CORRUPT;

    if (method == 1) {
        unsigned int used = 0;
        const kyBlockResult result = inflateInto(source + pos, size - pos, length, out, used);
        if (result == KY_BLOCK_OK)
            consumed = pos + used;
        return result;
    }
    if (method != 0 && strict)
        return KY_BLOCK_CORRUPT;
    // Stored data: the declared length must be there.
    if (size - pos < length)
        return KY_BLOCK_INCOMPLETE;
    const unsigned int base = out.getSize();
    growTo(out, base + static_cast<unsigned int>(length));
    if (length)
        std::memcpy(bytesOf(out, base), source + pos, static_cast<std::size_t>(length));
    consumed = pos + static_cast<unsigned int>(length);
    return KY_BLOCK_OK;
}

} // namespace kyCompressImplementation

// --- Raw zlib streams -------------------------------------------------------------

bool kyCompress(const unsigned char* source, unsigned int sourceLength, unsigned char* dest,
                unsigned int& destLength)
{
    uLongf length = destLength;
    const bool ok = compress2(dest, &length, source, sourceLength, Z_DEFAULT_COMPRESSION) == Z_OK;
    destLength = static_cast<unsigned int>(length);
    return ok;
}

bool kyUnCompress(const unsigned char* source, unsigned int sourceLength, unsigned char* dest,
                  unsigned int& destLength)
{
    uLongf length = destLength;
    const bool ok = uncompress(dest, &length, source, sourceLength) == Z_OK;
    destLength = static_cast<unsigned int>(length);
    return ok;
}

// --- Blocks ---------------------------------------------------------------------

bool kyCompress(const kyArray<unsigned char>& input, kyArray<unsigned char>& output,
                kyDynamicArray<unsigned char>* work)
{
    return compressArrays(input, output, work);
}

bool kyCompress(const kyArray<kyQuadWordAligned<unsigned char>>& input,
                kyArray<kyQuadWordAligned<unsigned char>>& output,
                kyDynamicArray<kyQuadWordAligned<unsigned char>>* work)
{
    return compressArrays(input, output, work);
}

bool kyCompress(const kyDynamicArray<unsigned char>& input, kyDynamicArray<unsigned char>& output,
                kyDynamicArray<unsigned char>* work)
{
    if (&input == &output)
        return compressArrays(input, output, work);
    // Straight into the output: no copy of the block.
    output.setSize(0);
    appendBlockTo(bytesOf(input), input.getSize(), output);
    return true;
}

bool kyCompress(const kyDynamicArray<kyQuadWordAligned<unsigned char>>& input,
                kyDynamicArray<kyQuadWordAligned<unsigned char>>& output,
                kyDynamicArray<kyQuadWordAligned<unsigned char>>* work)
{
    return compressArrays(input, output, work);
}

bool kyUnCompress(const kyArray<unsigned char>& input, kyArray<unsigned char>& output)
{
    return unCompressArrays(input, output, false);
}

bool kyUnCompress(const kyArray<kyQuadWordAligned<unsigned char>>& input,
                  kyArray<kyQuadWordAligned<unsigned char>>& output)
{
    return unCompressArrays(input, output, false);
}

bool kyUnCompress(const kyDynamicArray<unsigned char>& input, kyDynamicArray<unsigned char>& output)
{
    if (&input == &output)
        return unCompressArrays(input, output, true);
    output.setSize(0);
    unsigned int consumed = 0;
    if (decodeBlock(bytesOf(input), input.getSize(), output, consumed, true) != KY_BLOCK_OK) {
        output.setSize(0);
        return false;
    }
    return true;
}

bool kyUnCompress(const kyDynamicArray<kyQuadWordAligned<unsigned char>>& input,
                  kyDynamicArray<kyQuadWordAligned<unsigned char>>& output)
{
    return unCompressArrays(input, output, false);
}

unsigned int kyCRC32(unsigned int crc, const unsigned char* data, unsigned int length)
{
    return static_cast<unsigned int>(crc32(crc, data, length));
}
