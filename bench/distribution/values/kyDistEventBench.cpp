// An event of eight attributes (four numbers, four texts) written in its
// stored form to a memory buffer and read back into a fresh event, as the
// session server does for every event that crosses to another instance.
// Peer: the same names and values in a std::unordered_map of std::variant,
// packed by hand into the same layout (u16 count, then per attribute the
// name, a tag byte and the value) and unpacked into a fresh map.
#include "kyBenchPair.h"
#include "kyDistEvent.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace {

// Times two benchmarks over the same eight names and values, each turning its container into bytes
// and back once a round. The library side uses one memory adapter for both directions, so it is
// reset before storing and again before restoring. The peer side walks a raw pointer through a
// pack and an unpack function, which must agree byte for byte on the layout. Both add up the
// attribute counts read back and, once the timer has stopped, report an error if the sum is not
// eight a round.
const char* const kEventBenchNames[8] = {"position.x", "position.y", "speed",  "heading",
                                          "callsign",   "kind",       "status", "operator"};
const char* const kEventBenchTexts[4] = {"ALPHA-7", "vehicle", "moving", "station 3"};

void BM_kyDistEvent_StoreRestore(benchmark::State& state)
{
    kyRefPointer<kyDistEvent> event(new kyDistEvent());
    for (int i = 0; i < 4; ++i)
        event->setAttributeValue(kyString(kEventBenchNames[i]), kyDynamicType(100.5 * (i + 1)));
    for (int i = 0; i < 4; ++i)
        event->setAttributeValue(kyString(kEventBenchNames[4 + i]), kyDynamicType(kEventBenchTexts[i]));
    std::vector<unsigned char> buffer(event->getDataSize() + 64);
    kySerializeAdapterMemory adapter(buffer.data(), static_cast<unsigned int>(buffer.size()));
    unsigned long long attributes = 0;
    kyBenchPairTimer timer(state, "Event: 8 attributes stored and restored", kyBenchSide::Ours);
    for (auto _ : state) {
        adapter.reset(buffer.data(), static_cast<unsigned int>(buffer.size()));
        event->store(&adapter);
        // The position after storing is the stored length. Passing it to the second reset limits
        // the restore to the bytes of this round instead of the whole buffer with its slack.
        const unsigned int size = adapter.getCurrentPos();
        adapter.reset(buffer.data(), size);
        kyRefPointer<kyDistEvent> read(new kyDistEvent());
        read->restore(&adapter);
        attributes += read->getNumberOfAttributes();
    }
    timer.stop();
    if (attributes != 8ULL * state.iterations())
        state.SkipWithError("wrong event");
}
BENCHMARK(BM_kyDistEvent_StoreRestore);

typedef std::variant<double, std::string> PeerEventValue;
typedef std::unordered_map<std::string, PeerEventValue> PeerEvent;

// Writes without a bounds check, so the caller's buffer must hold the whole event: here 2 count
// bytes, 66 for the names, 8 tags, 32 for the numbers and 33 for the texts, 141 in all against the
// 512 provided. Returns the position just past the last byte written.
unsigned char* packPeerEvent(const PeerEvent& event, unsigned char* p)
{
    *p++ = static_cast<unsigned char>(event.size() >> 8);
    *p++ = static_cast<unsigned char>(event.size());
    for (const auto& [name, value] : event) {
        // The extra byte copies the terminating zero, the only mark of where a name ends, so a
        // name must not contain a zero itself.
        std::memcpy(p, name.c_str(), name.size() + 1);
        p += name.size() + 1;
        if (const double* number = std::get_if<double>(&value)) {
            *p++ = 1;
            unsigned long long bits = 0;
            std::memcpy(&bits, number, 8);
            // Going from shift 56 down to 0 puts the highest byte first whatever the machine's own
            // byte order, and unpackPeerEvent shifts the bytes back in that order.
            for (int shift = 56; shift >= 0; shift -= 8)
                *p++ = static_cast<unsigned char>(bits >> shift);
        } else {
            const std::string& text = std::get<std::string>(value);
            *p++ = 2;
            std::memcpy(p, text.c_str(), text.size() + 1);
            p += text.size() + 1;
        }
    }
    return p;
}

PeerEvent unpackPeerEvent(const unsigned char* p)
{
    PeerEvent event;
    const unsigned int count = static_cast<unsigned int>(p[0]) << 8 | p[1];
    p += 2;
    for (unsigned int i = 0; i < count; ++i) {
        std::string name(reinterpret_cast<const char*>(p));
        // The length is taken before the name is moved into the map, because a moved-from string
        // no longer has a dependable size.
        p += name.size() + 1;
        if (*p++ == 1) {
            unsigned long long bits = 0;
            for (int k = 0; k < 8; ++k)
                bits = bits << 8 | *p++;
            double number = 0;
            std::memcpy(&number, &bits, 8);
            event.emplace(std::move(name), number);
        } else {
            std::string text(reinterpret_cast<const char*>(p));
            p += text.size() + 1;
            event.emplace(std::move(name), std::move(text));
        }
    }
    return event;
}

void BM_handPackedMap_StoreRestore(benchmark::State& state)
{
    PeerEvent event;
    for (int i = 0; i < 4; ++i)
        event.emplace(kEventBenchNames[i], 100.5 * (i + 1));
    for (int i = 0; i < 4; ++i)
        event.emplace(kEventBenchNames[4 + i], std::string(kEventBenchTexts[i]));
    std::vector<unsigned char> buffer(512);
    unsigned long long attributes = 0;
    kyBenchPairTimer timer(state, "Event: 8 attributes stored and restored", kyBenchSide::Peer);
    for (auto _ : state) {
        packPeerEvent(event, buffer.data());
        benchmark::ClobberMemory();
        attributes += unpackPeerEvent(buffer.data()).size();
    }
    timer.stop();
    if (attributes != 8ULL * state.iterations())
        state.SkipWithError("wrong event");
}
BENCHMARK(BM_handPackedMap_StoreRestore);

} // namespace
