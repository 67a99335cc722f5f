// libFuzzer target: the readers of received remote traffic.
//
// The first byte chooses the path:
// - even: the rest is a datagram decoded through a chain of the compressor
//   over the scrambler (the key from the next four bytes), as a channel
//   decodes what it receives. Decoding must end cleanly, never produce more
//   than the 2,048-byte receive buffer, and whatever decodes must encode and
//   decode back to itself.
// - odd: the rest is cut into a fragment list (each piece: one byte for its
//   used length over 8, then that many bytes of data, the remaining bytes of
//   the 1,024 filled with a marker), read through the fragment adapter with
//   header size 29: a session prefix, a server payload and then every byte
//   left, with jumps to positions taken from the data. Everything read must
//   be exactly the fragments' bytes between the gap and the used length.
#include "kyArray.h"
#include "kyDistDefaultCompressor.h"
#include "kyDistDefaultEncoder.h"
#include "kyDistRemoteMessageServer.h"
#include "kyDistRemoteMessageSession.h"
#include "kyDistSerializeAdapterMemory.h"
#include "kyDistSerializeMemoryData.h"
#include "kyFuzzSupport.h"
#include "kyRefList.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using kyFuzzSupport::check;

constexpr unsigned int kGap = 29;
constexpr unsigned char kMarker = 0xE7;

void decodeDatagram(const uint8_t* data, size_t size)
{
    if (size < 4)
        return;
    unsigned int key;
    std::memcpy(&key, data, 4);
    kyDistDefaultEncoder scrambler(key);
    kyDistDefaultCompressor compressor(&scrambler);
    kyArray<unsigned char> out;
    const unsigned int n = compressor.decode(data + 4, static_cast<int>(size - 4), out);
    check(n <= kyDistDefaultCompressor::MAX_DECODED && n <= out.getSize());
    if (n == 0)
        return;
    const std::vector<unsigned char> plain(&out.get(0), &out.get(0) + n);
    kyArray<unsigned char> encoded;
    const unsigned int m = compressor.encode(plain.data(), static_cast<int>(n), encoded);
    check(m > 0);
    kyArray<unsigned char> again;
    check(compressor.decode(&encoded.get(0), static_cast<int>(m), again) == n);
    check(std::memcmp(&again.get(0), plain.data(), n) == 0);
}

void readFragments(const uint8_t* data, size_t size)
{
    kyRefList<kyDistSerializeMemoryData> list;
    std::vector<unsigned char> payload;
    size_t pos = 0;
    while (pos < size && list.getSize() < 12) {
        const unsigned int lengthByte = data[pos++];
        const unsigned int used = std::min(lengthByte * 8u + (lengthByte & 7u), 1024u);
        const unsigned int take = static_cast<unsigned int>(std::min<size_t>(used, size - pos));
        kyDistSerializeMemoryData* fragment = new kyDistSerializeMemoryData;
        std::memset(fragment->getData(), kMarker, kyDistSerializeMemoryData::SIZE);
        std::memcpy(fragment->getData(), data + pos, take);
        fragment->setUsedLength(used);
        list.append(fragment);
        if (used > kGap)
            payload.insert(payload.end(), fragment->getData() + kGap, fragment->getData() + used);
        pos += take;
    }
    if (list.isEmpty())
        return;

    kyDistSerializeAdapterMemory adapter;
    adapter.setHeaderSize(kGap);
    adapter.setStore(&list);
    check(adapter.length() == payload.size());
    kyDistRemoteMessageSession session;
    session.readPrefix(adapter);
    if (!adapter.hasError()) {
        // The body position leads back to where the prefix ended.
        const unsigned int left = adapter.length();
        adapter.setStore(&list);
        check(adapter.setPosition(session.getBodyPosition()));
        check(adapter.length() == left);
    }

    // Every byte from the start, one at a time and in blocks, equals the payload.
    adapter.setStore(&list);
    std::vector<unsigned char> got(payload.size() + 3);
    const unsigned int n = adapter.read(got.data(), static_cast<unsigned int>(got.size()));
    check(n == payload.size());
    check(n == 0 || std::memcmp(got.data(), payload.data(), n) == 0);
    check(adapter.hasError());
    adapter.setStore(&list);
    for (size_t i = 0; i < payload.size(); ++i)
        check(adapter.read() == payload[i]);
    check(!adapter.hasData(1));

    // Positions from the data: wherever one is accepted, what follows is
    // the rest of the payload from that point.
    adapter.setStore(&list);
    kyDistRemoteMessageServer server;
    server.readPayload(adapter);
    for (size_t i = 0; i + 1 < size && i < 16; i += 2) {
        adapter.setStore(&list);
        const unsigned int position = (static_cast<unsigned int>(data[i]) << 8 | data[i + 1]) % (13 * 1024);
        if (!adapter.setPosition(position))
            continue;
        const unsigned int rest = adapter.length();
        check(rest <= payload.size());
        std::vector<unsigned char> tail(rest + 1);
        check(adapter.read(tail.data(), rest + 1) == rest);
        check(rest == 0 || std::memcmp(tail.data(), payload.data() + payload.size() - rest, rest) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {});
    if (size == 0)
        return 0;
    if (data[0] & 1)
        readFragments(data + 1, size - 1);
    else
        decodeDatagram(data + 1, size - 1);
    return 0;
}
