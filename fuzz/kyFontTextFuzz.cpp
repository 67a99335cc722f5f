// libFuzzer target: font streams, single font records and text-node
// records. The first byte chooses the reader (0 a compressed font stream read
// record by record as the installation reads it, 1 one font record, 2 a
// text-node record at adapter version 11, 3 the same at version 10); the rest
// is the data. Whatever the input, reading must never read past the data or
// allocate beyond it (glyph and span counts are checked against the bytes
// left), the stream loop must end, and every font or node read must write
// back exactly getDataSize bytes.
#include "kyError.h"
#include "kyFont.h"
#include "kyFuzzSupport.h"
#include "kyGraphLibrary.h"
#include "kyRefPointer.h"
#include "kySerializeAdapterCompress.h"
#include "kySerializeAdapterMemory.h"
#include "kySerializeAdapterQueue.h"
#include "kyText.h"

#include <cstdint>
#include <vector>

namespace {

void fontTextFuzzFonts(kySerializeAdapter* stream, bool once)
{
    while (stream->length() >= 1) {
        const unsigned int before = stream->length();
        kyRefPointer<kyFont> font(new kyFont(kyFontInfo(), false));
        font->read(stream);
        kyFuzzSupport::recordBytes(*font);
        if (once || stream->hasError() || stream->length() >= before)
            break;
    }
}

void fontTextFuzzRun(const unsigned char* data, unsigned int size)
{
    if (size < 1)
        return;
    std::vector<unsigned char> bytes(data + 1, data + size);
    kyRefPointer<kySerializeAdapterMemory> adapter(
        new kySerializeAdapterMemory(bytes.data(), static_cast<unsigned int>(bytes.size())));
    try {
        switch (data[0] & 3) {
        case 0: {
            kyRefPointer<kySerializeAdapterCompress> stream(new kySerializeAdapterCompress(adapter.get()));
            fontTextFuzzFonts(stream.get(), false);
            break;
        }
        case 1:
            fontTextFuzzFonts(adapter.get(), true);
            break;
        default: {
            adapter->setAdapterVersion((data[0] & 3) == 2 ? 11 : 10);
            kyRefPointer<kyText> text(kyText::newPrototype());
            text->read(adapter.get());
            kyRefPointer<kySerializeAdapterQueue> out(new kySerializeAdapterQueue(KY_QUEUE_FIFO));
            out->setAdapterVersion(adapter->getAdapterVersion());
            const unsigned int expected = text->getDataSize(out.get());
            text->write(out.get());
            kyFuzzSupport::check(out->length() == expected);
            break;
        }
        }
    } catch (const kyBaseError&) {
        return;
    }
    // Descriptions read from text records enter the dictionary: keep it small.
    if (kyFont::getFontDictionarySize() > 64)
        kyFont::clearFontDictionary();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kyFuzzSupport::prepareOnce([] {
        kyRegisterGraphFactoryObjects();
        kyObject::setMaxStreamIdentifier(1u << 16);
    });
    if (size > (1u << 20))
        return 0;
    fontTextFuzzRun(data, static_cast<unsigned int>(size));
    return 0;
}
