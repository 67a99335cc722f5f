// libFuzzer target: the XML reader. Any bytes must read without a crash and
// without an exception reaching the caller; a read that ends without an
// error text and without a stopping callback has left every element it
// entered, the levels handed to callbacks never pass the nesting bound, and
// every text fits a kyString.
//
// Input layout: byte 0 chooses the settings (bits 0-1 the notify mask: the
// initial one, everything, elements only, nothing; bit 2 a small token history
// of 64 characters; bit 3 a nesting bound of 20; bit 4 a callback answering
// false at the callback numbered by byte 1; bits 5-7 zero read the document,
// otherwise one production is called on its own), byte 1 the stopping
// callback, the rest is the document.
#include "kyFuzzSupport.h"
#include "kyError.h"
#include "kyMessage.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterMemory.h"
#include "kyXmlSax.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using kyFuzzSupport::Silence;
using kyFuzzSupport::check;

class Checker : public kyXmlSax
{
public:
    unsigned int callbacks = 0;
    unsigned int stopAt = 0;
    bool stopped = false;

    bool seen(unsigned int level, const kyString& text)
    {
        check(level <= getMaxElementDepth());
        check(text.length() <= kyString::MAX_LENGTH);
        ++callbacks;
        if (stopAt && callbacks == stopAt) {
            stopped = true;
            return false;
        }
        return true;
    }
    bool onElementStart(const kyString& name, unsigned int level) override
    {
        check(level == getCurrentElementLevel() && level >= 1);
        check(!name.isEmpty());
        return seen(level, name);
    }
    bool onElementEnd(const kyString& name, unsigned int level) override
    {
        check(name == getElementName(level));
        return seen(level, name);
    }
    bool onAttribute(const kyString& name, const kyString& value, unsigned int level) override
    {
        check(hasCurrentAttribute(name));
        return seen(level, value);
    }
    bool onElementAttributeEnd(const kyString& name, unsigned int level) override { return seen(level, name); }
    bool onElementContents(const kyString&, const kyString& contents, unsigned int level) override
    {
        return seen(level, contents);
    }
    bool onElementContentsStart(const kyString& name, unsigned int level) override { return seen(level, name); }
    bool onElementContentsEnd(const kyString& name, unsigned int level) override { return seen(level, name); }
    bool onCharData(const kyString& text, unsigned int level) override
    {
        check(!text.isEmpty());
        return seen(level, text);
    }
    bool onEntityReference(const kyString& name, unsigned int level, bool) override { return seen(level, name); }
    bool onProcessingInstruction(const kyString& target, const kyString&, unsigned int level) override
    {
        return seen(level, target);
    }
    bool onCDATA(const kyString& text, unsigned int level) override { return seen(level, text); }
    bool onComment(const kyString& text, unsigned int level) override { return seen(level, text); }
    bool onVersion(const kyString& version) override { return seen(0, version); }
    bool onEncoding(const kyString& encoding) override { return seen(0, encoding); }
    bool onStandalone(bool) override { return seen(0, kyString()); }
};

typedef kyParseResult (kyXmlSax::*Production)();

// Called on their own when bits 5-7 of byte 0 are 1 to 7.
const Production productions[] = {
    &kyXmlSax::XML_read_30, &kyXmlSax::XML_read_31, &kyXmlSax::XML_read_28, &kyXmlSax::XML_read_63,
    &kyXmlSax::XML_read_09, &kyXmlSax::XML_read_33, &kyXmlSax::XML_read_39,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Silence silence;
    static bool installed = false;
    if (!installed) {
        kyMessage::addMessageReceiver(&silence);
        installed = true;
    }
    if (size < 2 || size > 1u << 20)
        return 0;
    const unsigned char settings = data[0];
    std::vector<unsigned char> document(data + 2, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(new kySerializeAdapterMemory(
        document.empty() ? nullptr : document.data(), static_cast<unsigned int>(document.size())));
    Checker reader;
    static const unsigned int masks[] = {0x3F5u, 0xFFFu, KY_XML_ELEMENT, 0};
    reader.disableNotifyItemType(0xFFFu);
    reader.enableNotifyItemType(masks[settings & 3]);
    if (settings & 4)
        reader.setMaxBufferSize(64);
    if (settings & 8)
        reader.setMaxElementDepth(20);
    if (settings & 16)
        reader.stopAt = data[1] + 1u;
    try {
        const unsigned int production = settings >> 5;
        if (production == 0) {
            reader.read(adapter.get());
            check(reader.getAdapter() == nullptr);
            if (!reader.hasError() && !reader.stopped)
                check(reader.getCurrentElementLevel() == 0);
        } else {
            reader.setMaxBufferSize(50000);
            reader.setAdapter(adapter.get());
            try {
                (reader.*productions[production - 1])();
            } catch (kyBasicParseException) {
                // Productions called on their own pass the end of the input up.
            }
            reader.setAdapter(nullptr);
        }
    } catch (...) {
        check(false); // nothing may reach the caller
    }
    check(adapter->getRef() == 1);
    return 0;
}
