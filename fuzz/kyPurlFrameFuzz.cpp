// libFuzzer target: the purl frames of remote files. The input is the byte
// stream a peer sends (junk, sync words, headers, records, raw data); it is
// read as the pipe URL server and the purl client read it, frame after frame
// over a memory adapter, with a time-out of 0 so that a frame cut short ends
// the run at once. Every record read must write back to exactly the bytes
// getDataSize announced, read again to the same bytes (also after pushBack),
// and wholeSize must find the whole record in those bytes. Raw data is taken
// whole or not at all. Seeds: the frames the purl tests write with
// KY_FUZZ_SEED_DIR set (kyBaseTests_net, kyPurlCommand.FuzzSeeds).
#include "kyFuzzSupport.h"
#include "kyPurlCommand.h"

#include <cstdint>
#include <vector>

namespace {

using kyFuzzSupport::check;

/// The most frames taken from one input.
constexpr int PURL_FRAME_FUZZ_FRAMES = 64;

/// Reads the record of a frame of length bytes, checks it and returns the
/// bytes of raw data that follow it (the server's rule); -1 when the record
/// could not be read.
template <class Record>
long long purlFrameFuzzRecord(kySerializeAdapter* adapter, unsigned int length)
{
    Record record;
    if (!kyReceivePurlPayload(adapter, &record, 0, nullptr, length))
        return -1;
    kyFuzzSupport::checkRecordRewrite(record);
    const std::vector<unsigned char> bytes = kyFuzzSupport::recordBytes(record);
    check(record.wholeSize(bytes.data(), static_cast<unsigned int>(bytes.size())) == bytes.size());
    const unsigned int recordSize = record.getDataSize(adapter);
    return length > recordSize ? length - recordSize : 0;
}

void purlFrameFuzzRun(const unsigned char* data, unsigned int size)
{
    std::vector<unsigned char> bytes(data, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(bytes.data(), size));
    for (int i = 0; i < PURL_FRAME_FUZZ_FRAMES; ++i) {
        kyPurlCommand command = KY_PURL_COMMAND_REQUEST_FILE;
        unsigned int length = 0;
        const unsigned int before = adapter->length();
        kyString error;
        if (!kyReceivePurlCommand(adapter.get(), &command, &length, 0, &error))
            return;
        check(before - adapter->length() >= KY_PURL_HEADER_SIZE);
        long long raw = length;
        switch (command) {
        case KY_PURL_COMMAND_REQUEST_FILE: raw = purlFrameFuzzRecord<kyPurlCommandRequestFile>(adapter.get(), length); break;
        case KY_PURL_COMMAND_SAVE_FILE: raw = purlFrameFuzzRecord<kyPurlCommandSaveFile>(adapter.get(), length); break;
        case KY_PURL_COMMAND_REQUEST_SAVE_FILE:
            raw = purlFrameFuzzRecord<kyPurlCommandRequestSaveFile>(adapter.get(), length);
            break;
        case KY_PURL_COMMAND_ERROR: raw = purlFrameFuzzRecord<kyPurlCommandError>(adapter.get(), length); break;
        case KY_PURL_COMMAND_OK: raw = 0; break;
        default: break;
        }
        if (raw < 0)
            return;
        // The raw data arrives whole or the frame is lost.
        kyRefPointer<kySerializeAdapterQueue> content(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
        const unsigned int left = adapter->length();
        const bool whole = kyReceivePurlPayload(adapter.get(), content.get(), static_cast<unsigned int>(raw), 0,
                                                nullptr, nullptr);
        if (!whole) {
            check(left < raw);
            return;
        }
        check(content->length() == raw);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {});
    if (size > (1u << 20))
        return 0;
    purlFrameFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
