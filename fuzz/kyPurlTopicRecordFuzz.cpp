// libFuzzer target: the topic records of purl frames (data, request and
// availability notice) read from the bytes a peer sends. Each record is read
// from a memory adapter over the input: no crash, nothing read past the
// data (the sanitizer sees every byte touched), a short value fails only as
// a reported error. Where wholeSize finds a whole record at the front of the
// input, reading exactly those bytes takes all of them (unless a text is
// longer than a string holds, which the adapter reports), and the record writes back to the same bytes (also after pushBack).
#include "kyFuzzSupport.h"
#include "kyPurlCommandData.h"

#include <cstdint>
#include <vector>

namespace {

using kyFuzzSupport::check;

template <class Record>
void topicRecordFuzzRead(const std::vector<unsigned char>& input)
{
    std::vector<unsigned char> bytes(input);
    const unsigned int size = static_cast<unsigned int>(bytes.size());
    {
        kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(bytes.data(), size));
        Record record;
        try {
            record.read(adapter.get());
        } catch (const kyBaseError&) {
            // A value cut short: the adapter reports it; the fields read so far stay.
        }
        check(adapter->length() <= size);
    }

    Record probe;
    const unsigned int whole = probe.wholeSize(bytes.data(), size);
    check(whole <= size);
    if (whole == 0)
        return;
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(bytes.data(), whole));
    Record record;
    try {
        record.read(adapter.get());
    } catch (const kyBaseError&) {
        // A whole record whose value its reader refuses (a length beyond 32
        // bits): no rewrite to check.
        return;
    }
    // A topic or tag text beyond 65,535 bytes is cut by the text reader,
    // which says so in the adapter: such a record is not rewritten.
    if (adapter->hasError())
        return;
    check(adapter->length() == 0);
    kyFuzzSupport::checkRecordRewrite(record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {});
    if (size > (1u << 20))
        return 0;
    const std::vector<unsigned char> input(data, data + size);
    topicRecordFuzzRead<kyPurlCommandData>(input);
    topicRecordFuzzRead<kyPurlCommandRequestData>(input);
    topicRecordFuzzRead<kyPurlCommandAvailableData>(input);
    return 0;
}
