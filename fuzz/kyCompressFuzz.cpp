// libFuzzer target: the decoders of compressed blocks and the reading side of
// the byte filters. Whatever the input, decoding must end with data or a
// failure (never a crash, a hang or an allocation far beyond the input);
// a block made by kyCompress must decode to the bytes it was made from.
//
// Input layout: byte 0 selects the path (low three bits) and, for the
// filters, whether the parent is a queue fed in pieces (bit 3) and the piece
// size (high nibble); for the filters byte 1 holds options (bit 0: the parent
// carries 16-bit text; bit 1: bytes are written through the filter and
// flushed before reading). The rest is the data.
#include "kyFuzzSupport.h"
#include "kyCompress.h"
#include "kyError.h"
#include "kyMessage.h"
#include "kySerializeAdapterCompress.h"
#include "kySerializeAdapterEncoder.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using kyFuzzSupport::Silence;
using kyFuzzSupport::check;

template <class A>
A toArray(const unsigned char* data, unsigned int size)
{
    A a;
    a.setSize(size);
    for (unsigned int i = 0; i < size; ++i)
        a[i] = data[i];
    return a;
}

template <class A>
std::vector<unsigned char> fromArray(A& a)
{
    std::vector<unsigned char> v(a.getSize());
    for (unsigned int i = 0; i < a.getSize(); ++i)
        v[i] = static_cast<unsigned char>(a[i]);
    return v;
}

/// Every form of the block decoder; the forms that read other methods as
/// stored data agree with each other.
void uncompressAll(const unsigned char* data, unsigned int size)
{
    kyArray<unsigned char> plainOut;
    const bool plainOk = kyUnCompress(toArray<kyArray<unsigned char>>(data, size), plainOut);
    check(plainOk || plainOut.getSize() == 0);

    kyArray<kyQuadWordAligned<unsigned char>> alignedOut;
    const bool alignedOk =
        kyUnCompress(toArray<kyArray<kyQuadWordAligned<unsigned char>>>(data, size), alignedOut);
    check(alignedOk == plainOk);
    if (plainOk)
        check(fromArray(alignedOut) == fromArray(plainOut));

    kyDynamicArray<unsigned char> dynamicOut;
    const bool dynamicOk = kyUnCompress(toArray<kyDynamicArray<unsigned char>>(data, size), dynamicOut);
    check(dynamicOk || dynamicOut.getSize() == 0);
    if (dynamicOk)
        check(plainOk && fromArray(dynamicOut) == fromArray(plainOut));

    kyDynamicArray<kyQuadWordAligned<unsigned char>> dynamicAlignedOut;
    const bool dynamicAlignedOk =
        kyUnCompress(toArray<kyDynamicArray<kyQuadWordAligned<unsigned char>>>(data, size), dynamicAlignedOut);
    check(dynamicAlignedOk == plainOk);
    if (plainOk)
        check(fromArray(dynamicAlignedOut) == fromArray(plainOut));
}

/// The raw zlib form with a few capacities.
void uncompressRaw(const unsigned char* data, unsigned int size)
{
    static const unsigned int capacities[] = {0, 1, 64, 65536};
    for (unsigned int capacity : capacities) {
        std::vector<unsigned char> out(capacity + 1);
        unsigned int length = capacity;
        if (kyUnCompress(data, size, out.data(), length))
            check(length <= capacity);
    }
}

/// Compress then decode with every form: the input comes back.
void roundTrip(const unsigned char* data, unsigned int size)
{
    kyArray<unsigned char> packed;
    check(kyCompress(toArray<kyArray<unsigned char>>(data, size), packed));
    kyArray<unsigned char> unpacked;
    check(kyUnCompress(packed, unpacked));
    check(fromArray(unpacked) == std::vector<unsigned char>(data, data + size));

    kyDynamicArray<unsigned char> dynamicPacked;
    check(kyCompress(toArray<kyDynamicArray<unsigned char>>(data, size), dynamicPacked));
    check(fromArray(dynamicPacked) == fromArray(packed));
    kyDynamicArray<unsigned char> dynamicUnpacked;
    check(kyUnCompress(dynamicPacked, dynamicUnpacked));
    check(fromArray(dynamicUnpacked) == std::vector<unsigned char>(data, data + size));

    kyArray<kyQuadWordAligned<unsigned char>> alignedPacked;
    check(kyCompress(toArray<kyArray<kyQuadWordAligned<unsigned char>>>(data, size), alignedPacked));
    kyArray<kyQuadWordAligned<unsigned char>> alignedUnpacked;
    check(kyUnCompress(alignedPacked, alignedUnpacked));
    check(fromArray(alignedUnpacked) == std::vector<unsigned char>(data, data + size));

    // The raw stream form with an exact capacity.
    std::vector<unsigned char> stream(size + size / 10 + 64);
    unsigned int streamLength = static_cast<unsigned int>(stream.size());
    check(kyCompress(data, size, stream.data(), streamLength));
    std::vector<unsigned char> raw(size + 1);
    unsigned int rawLength = size;
    check(kyUnCompress(stream.data(), streamLength, raw.data(), rawLength));
    check(rawLength == size && std::memcmp(raw.data(), data, size) == 0);
}

/// Decodes block after block from the front of the data (blocks follow each
/// other without a separator, as the compressing filter writes them).
void decodeBlocks(unsigned int selector, const unsigned char* data, unsigned int size)
{
    const bool strict = (selector & 8) != 0;
    kyDynamicArray<unsigned char> out(1 + (selector >> 4));
    unsigned int at = 0;
    while (at < size) {
        unsigned int consumed = 0;
        const unsigned int before = out.getSize();
        const kyCompressImplementation::kyBlockResult result =
            kyCompressImplementation::decodeBlock(data + at, size - at, out, consumed, strict);
        if (result != kyCompressImplementation::KY_BLOCK_OK) {
            check(out.getSize() == before);
            break;
        }
        check(consumed > 0 && consumed <= size - at);
        at += consumed;
    }
    // The decoded data packs into a block that decodes back to it.
    kyDynamicArray<unsigned char> packed;
    kyCompressImplementation::appendBlock(out.getData(), out.getSize(), packed);
    kyDynamicArray<unsigned char> again;
    unsigned int consumed = 0;
    check(kyCompressImplementation::decodeBlock(packed.getData(), packed.getSize(), again, consumed) ==
          kyCompressImplementation::KY_BLOCK_OK);
    check(consumed == packed.getSize() && again.getSize() == out.getSize());
    check(out.getSize() == 0 || std::memcmp(again.getData(), out.getData(), out.getSize()) == 0);
}

/// Reads everything the filter gives, in blocks of a few sizes.
void drain(kySerializeAdapter& filter)
{
    unsigned char buffer[97];
    unsigned int total = 0;
    unsigned int step = 1;
    for (unsigned int round = 0; round < 100000 && filter.hasData(1); ++round) {
        const unsigned int got = filter.read(buffer, step);
        check(got <= step);
        if (got == 0)
            break;
        total += got;
        step = (step + 6) % sizeof(buffer) + 1;
    }
    (void)total;
}

/// Reads the data through one of the filters over a memory adapter or a
/// queue that is filled in pieces between reads.
void throughFilter(unsigned int which, bool queued, unsigned int piece, unsigned int options,
                   const unsigned char* data, unsigned int size)
{
    std::vector<unsigned char> copy(data, data + size);
    kyRefPointer<kySerializeAdapter> parent;
    kySerializeAdapterQueue* queue = nullptr;
    if (queued) {
        queue = new kySerializeAdapterQueue(KY_QUEUE_FIFO, 16);
        parent = queue;
    } else {
        parent = new kySerializeAdapterMemory(copy.data(), size);
    }
    if (options & 1)
        parent->setAdapterFlags(KY_ADAPTER_FLAG_WIDE_TEXT);
    kyRefPointer<kySerializeAdapter> filter;
    switch (which) {
    case 0:
        filter = new kySerializeAdapterCompress(parent.get());
        break;
    case 1:
        filter = new kySerializeAdapterBase64Encoder(parent.get());
        break;
    case 2:
        filter = new kySerializeAdapterBCDEncoder(parent.get());
        break;
    default:
        filter = new kySerializeAdapterEncoder(parent.get(), 0x0123456789abcdefull ^ size);
        break;
    }
    if ((options & 2) && queued) {
        // What was written comes back through the same filter.
        filter->write(copy.data(), size / 2);
        filter->flush();
        drain(*filter);
    }
    if (!queued) {
        filter->length();
        drain(*filter);
        return;
    }
    for (unsigned int at = 0; at < size; at += piece) {
        const unsigned int n = size - at < piece ? size - at : piece;
        queue->write(copy.data() + at, n);
        filter->length();
        drain(*filter);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Silence silence;
    static bool installed = false;
    if (!installed) {
        kyMessage::addMessageReceiver(&silence);
        installed = true;
    }
    if (size < 1 || size > 1u << 20)
        return 0;
    const unsigned int selector = data[0];
    const unsigned char* rest = data + 1;
    const unsigned int n = static_cast<unsigned int>(size - 1);
    try {
        switch (selector & 7) {
        case 0:
            uncompressAll(rest, n);
            break;
        case 1:
            uncompressRaw(rest, n);
            break;
        case 2:
            roundTrip(rest, n);
            break;
        case 7:
            decodeBlocks(selector, rest, n);
            break;
        default:
            if (n < 1)
                break;
            throughFilter((selector & 7) - 3, (selector & 8) != 0, (selector >> 4) + 1, rest[0], rest + 1, n - 1);
            break;
        }
    } catch (const kyBaseError&) {
    }
    return 0;
}
