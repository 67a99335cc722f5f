// Writes the built-in font set: the eight built-in fonts rasterised from the
// faces this machine offers, as the compressed records the font dictionary
// reads beside the library (kyFont::BUILT_IN_FONT_FILE). The build runs it
// once after linking the library:
//
//   kyGraphFontsWriter <output file>

#include "kyFont.h"
#include "kySerializeAdapter.h"
#include "kySerializeAdapterCompress.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kyGraphFontsWriter <output file>\n");
        return 2;
    }
    kyRefPointer<kySerializeAdapter> file(kySerializeAdapter::getURLAdapter(
        kyString(argv[1]), KY_SERIALIZE_OUTPUT, KY_ADAPTER_FLAG_REPLACE_WHOLE, kyString()));
    if (!file || file->hasError()) {
        std::fprintf(stderr, "kyGraphFontsWriter: cannot write %s\n", argv[1]);
        return 1;
    }
    unsigned int written = 0;
    {
        kyRefPointer<kySerializeAdapterCompress> stream(new kySerializeAdapterCompress(file.get()));
        written = kyFont::writeBuiltInFonts(stream.get());
        stream->flush();
        if (stream->hasError())
            written = 0;
    }
    file->flush();
    if (written != 8 || file->hasError()) {
        std::fprintf(stderr, "kyGraphFontsWriter: writing %s failed after %u fonts\n", argv[1], written);
        return 1;
    }
    return 0;
}
