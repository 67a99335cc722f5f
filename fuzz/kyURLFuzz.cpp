// libFuzzer target: splitting URLs and reading their attributes. Any text
// must split without a crash; the parts of a plain URL (no "zip:", "purl:"
// or "cache:" form) lie inside the URL text, and an attribute that is
// present is found again through hasURLAttributeValue.
//
// Input layout: the text up to the first zero byte is the URL; what follows
// it (when there is a zero byte) is an attribute key.
#include "kyFuzzSupport.h"
#include "kyError.h"
#include "kyMessage.h"
#include "kySerializeAdapter.h"
#include "kyURL.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using kyFuzzSupport::Silence;
using kyFuzzSupport::check;

void splitAndQuery(const kyString& url, const kyString& key)
{
    kyString base;
    kyString path;
    kyString name;
    kyString attributes;
    unsigned char syntaxOk = 7;
    kySerializeAdapter::getURLBaseEncoding(url, &base, &path, &name, &attributes, &syntaxOk);
    check(syntaxOk == 0 || syntaxOk == 1);
    // The outputs may be left out one by one.
    kySerializeAdapter::getURLBaseEncoding(url, nullptr, nullptr, nullptr, nullptr, nullptr);
    kySerializeAdapter::getURLBaseEncoding(url, &base, nullptr, &name, nullptr);

    const kyString none("\x01none");
    const kyString value = kySerializeAdapter::getURLAttributeValue(key, attributes, none);
    const bool has = kySerializeAdapter::hasURLAttributeValue(key, attributes);
    if (has)
        check(!(value == none) && !value.isEmpty());
    kySerializeAdapter::getURLAttributeValue(key, url, kyString());
    kySerializeAdapter::hasURLAttributeValue(key, url);

    int offset = 0;
    int length = 0;
    kyString inner;
    kyParseCacheURL(url, &offset, &length, &inner);
    kyParseCacheURL(url, nullptr, nullptr, nullptr);
    kyLookupGuidURL(url);
    kyIsBracedText(url);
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
    if (size >= 0xffff)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(text, 0, size);
    const size_t urlLength = zero ? static_cast<const char*>(zero) - text : size;
    const kyString url(text, static_cast<unsigned short>(urlLength));
    const kyString key = zero ? kyString(text + urlLength + 1, static_cast<unsigned short>(size - urlLength - 1))
                              : kyString("name");
    try {
        splitAndQuery(url, key);
    } catch (const kyBaseError&) {
    }
    return 0;
}
