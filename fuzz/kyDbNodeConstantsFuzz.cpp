// libFuzzer target: the node-constants XML binding. Byte 0 chooses the type
// name ("LatPos", "CartPos", "UTMPos", "DBSize"), the rest is the contents
// of one "kyDyn" element of that type. Any contents must read without a
// crash; a value read as a node constant has its type's data size, and the
// text the binding writes for it reads back as a value of the same type.
#include "kyFuzzSupport.h"
#include "kyNodeConstantsManager.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterString.h"
#include "kyXmlSax.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kyFuzzSupport::check;

class Recorder : public kyXmlSax
{
public:
    std::vector<kyDynamicType> values;
    Recorder() { useProgress(0); }
    bool onDynamicType(const kyDynamicType& value, const kyString&, unsigned int) override
    {
        values.push_back(value);
        return true;
    }
};

bool readDocument(std::string document, std::vector<kyDynamicType>& values)
{
    Recorder reader;
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(&document[0], static_cast<unsigned int>(document.size())));
    try {
        reader.read(adapter.get());
    } catch (...) {
        return false;
    }
    values = reader.values;
    return !reader.hasError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static kyRefPointer<kyNodeConstantsManager> manager;
    kyFuzzSupport::prepareOnce([] { manager = new kyNodeConstantsManager(); });
    if (size < 1 || size > 4096)
        return 0;
    static const char* const names[] = {"LatPos", "CartPos", "UTMPos", "DBSize"};
    static const unsigned int sizes[] = {24, 24, 29, 48};
    const unsigned int kind = data[0] & 3;
    const std::string type = names[kind];
    const std::string contents(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<kyDynamicType> values;
    if (!readDocument("<r><kyDyn name=\"v\" type=\"" + type + "\">" + contents + "</kyDyn></r>", values))
        return 0;
    if (values.size() != 1 || !values[0].is(type.c_str()) || values[0].getDynamicDataSize() != sizes[kind])
        return 0;

    kyXmlSax writer;
    kyRefPointer<kySerializeAdapterString> out(new kySerializeAdapterString());
    writer.setAdapter(out.get());
    writer.writeElementStart("r");
    writer.writeDynamicType(values[0], "v", "kyDyn");
    writer.writeElementEnd();
    writer.setAdapter(nullptr);
    std::string written;
    while (out->length() > 0)
        written += static_cast<char>(out->read());
    std::vector<kyDynamicType> again;
    check(readDocument(written, again));
    check(again.size() == 1 && again[0].is(type.c_str()) && again[0].getDynamicDataSize() == sizes[kind]);
    return 0;
}
