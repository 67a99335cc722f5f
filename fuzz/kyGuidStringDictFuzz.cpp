// libFuzzer target: the stream reader of GUID dictionaries and the text form
// of GUIDs. Reading arbitrary bytes must end cleanly; a dictionary that was
// read writes exactly getDataSize bytes, and those bytes read back to a
// dictionary that writes them again unchanged. A GUID parsed from text
// prints to a text that parses back to it.
//
// Input layout: byte 0 bit 0 selects GUID text parsing instead of the
// dictionary reader, bit 1 reads the dictionary from a queue instead of a
// memory block; the rest is the data.
#include "kyFuzzSupport.h"
#include "kyError.h"
#include "kyGUID.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyThreadDeallocator.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kyFuzzSupport::Silence;
using kyFuzzSupport::check;

std::vector<unsigned char> written(kyGuidStringDict& dict)
{
    const unsigned int n = dict.getDataSize(nullptr);
    std::vector<unsigned char> bytes(n + 1);
    kySerializeAdapterMemory out(bytes.data(), n + 1);
    dict.write(&out);
    check(out.getCurrentPos() == n);
    bytes.resize(n);
    return bytes;
}

void readDictionary(const unsigned char* data, unsigned int size, bool queued)
{
    std::vector<unsigned char> copy(data, data + size);
    kyRefPointer<kyGuidStringDict> dict(new kyGuidStringDict);
    try {
        if (queued) {
            kyRefPointer<kySerializeAdapterQueue> in(new kySerializeAdapterQueue(KY_QUEUE_FIFO, 16));
            in->write(copy.data(), size);
            dict->read(in.get());
        } else {
            kySerializeAdapterMemory in(copy.data(), size);
            dict->read(&in);
        }
    } catch (const kyBaseError&) {
    }
    {
        // A single GUID from the same bytes.
        kySerializeAdapterMemory in(copy.data(), size);
        kyGUID guid;
        kySerializeGUID single(guid);
        try {
            single.read(&in);
        } catch (const kyBaseError&) {
        }
    }
    const std::vector<unsigned char> bytes = written(*dict);

    std::vector<unsigned char> again(bytes);
    kyRefPointer<kyGuidStringDict> back(new kyGuidStringDict);
    kySerializeAdapterMemory in(again.data(), static_cast<unsigned int>(again.size()));
    back->read(&in);
    check(!in.hasError() && in.getCurrentPos() == again.size());
    check(back->entries() == dict->entries());
    check(back->getPrefix() == dict->getPrefix());
    check(written(*back) == bytes);
}

void parseText(const unsigned char* data, unsigned int size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kyGUID narrow(text.c_str(), size);
    // Lengths of 0 measure to the terminating zero.
    const kyGUID measured(text.c_str());
    if (size > 0 && text.find('\0') == std::string::npos)
        check(measured == narrow);

    std::u16string wide16(text.begin(), text.end());
    check(kyGUID(wide16.c_str(), size) == narrow);
    std::wstring wide(text.begin(), text.end());
    check(kyGUID(wide.c_str(), size) == narrow);

    if (size < 0xffff) {
        const kyString asText(text.c_str(), static_cast<unsigned short>(size));
        kyGUID fromString(asText);
        (void)fromString;
    }

    const kyString printed = narrow.asString();
    check(printed.length() == 38);
    check(kyGUID(printed) == narrow);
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
    if (data[0] & 1)
        parseText(data + 1, static_cast<unsigned int>(size - 1));
    else
        readDictionary(data + 1, static_cast<unsigned int>(size - 1), (data[0] & 2) != 0);
    // Texts of destroyed dictionaries wait on the deallocation thread.
    kyThreadDeallocator::trigger();
    kyThreadDeallocator::stopDeallocator();
    return 0;
}
