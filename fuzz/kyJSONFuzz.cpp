// libFuzzer target: the JSON reader. Any bytes must read without a crash and
// without an exception reaching the caller; a document that reads gives a
// value whose JSON text reads again without an error, and from the second
// round on reading and writing give the same value and text.
//
// Input layout: byte 0 chooses the settings (bit 0 the input is UTF-16
// little-endian, bit 1 a nesting bound of 20), the rest is the document.
#include "kyFuzzSupport.h"
#include "kyJSON.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kyFuzzSupport::Silence;
using kyFuzzSupport::check;

kyDynamicType readText(const std::string& text, unsigned int depth, bool wide, bool& failed)
{
    std::string copy = text;
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(copy.empty() ? nullptr : &copy[0], static_cast<unsigned int>(copy.size())));
    if (wide)
        adapter->setAdapterFlags(KY_ADAPTER_FLAG_WIDE_TEXT);
    kyJSON json;
    json.useProgress(0);
    json.setMaxDepth(depth);
    json.read(adapter.get());
    check(json.getAdapter() == nullptr);
    failed = json.hasError() != 0;
    return json.getData();
}

std::string writeText(const kyDynamicType& value)
{
    kyRefPointer<kySerializeAdapterQueue> adapter(new kySerializeAdapterQueue(KY_QUEUE_FIFO, 4096));
    kyJSON json;
    json.setData(value);
    json.write(adapter.get());
    kyArray<unsigned char> bytes;
    adapter->getQueueData(bytes);
    return bytes.getSize() ? std::string(reinterpret_cast<const char*>(&bytes[0]), bytes.getSize()) : std::string();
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
    const unsigned char settings = data[0];
    const std::string document(reinterpret_cast<const char*>(data + 1), size - 1);
    const unsigned int depth = (settings & 2) ? 20 : kyJSON::DEFAULT_MAX_DEPTH;
    bool failed = false;
    const kyDynamicType value = readText(document, depth, (settings & 1) != 0, failed);
    if (failed || value.is(kyDynTagError))
        return 0;
    // Bytes that are no UTF-8 come back as the characters of their \u00XX
    // escapes, so the text settles after the first round.
    const std::string once = writeText(value);
    const kyDynamicType again = readText(once, depth, false, failed);
    check(!failed);
    const std::string twice = writeText(again);
    const kyDynamicType third = readText(twice, depth, false, failed);
    check(!failed);
    check(third == again);
    check(writeText(third) == twice);
    return 0;
}
