// The OpenGL 1.1 entries of the graphics layer, the error texts and the
// range-drawing fallback.
#include "kyOpenGL11Entries.h"

#include "kyMessage.h"
#include "kyGraphicsEntryTable.h"
#include "platform/kyPlatformOpenGL11.h"

#include <cstring>

unsigned int kyInstallOpenGL11Entries()
{
    unsigned int entryCount = 0;
    const kyGraphicsEntry* entries = kyPlatformGraphicsEntries(entryCount);
    unsigned int functionCount = 0;
    const kyPlatformOpenGLFunction* functions = kyPlatformOpenGL11Functions(functionCount);
    unsigned int filled = 0;
    // Pairs the two tables by exact name: each library function goes into the first slot of that
    // name. A function without a matching slot is skipped and not counted, so the result can be
    // lower than functionCount.
    for (unsigned int f = 0; f < functionCount; ++f) {
        for (unsigned int e = 0; e < entryCount; ++e) {
            if (std::strcmp(entries[e].name, functions[f].name) == 0) {
                *entries[e].slot = functions[f].address;
                ++filled;
                break;
            }
        }
    }
    kyGraphicsAbstractionLayer::imp_kyGraphicsErrorDescription = &kyGraphicsErrorText;
    return filled;
}

kyString kyGraphicsErrorText(unsigned int code)
{
    // Stays null for a code outside the switch, which selects the numbered text at the end.
    const char* text = nullptr;
    switch (code) {
    case 0x0500: text = "Invalid kyEnum"; break;
    case 0x0501: text = "Invalid value"; break;
    case 0x0502: text = "Invalid operation"; break;
    case 0x0503: text = "Stack overflow"; break;
    case 0x0504: text = "Stack underflow"; break;
    case 0x0505: text = "Out of memory"; break;
    case 0x0506: text = "Invalid framebuffer operation"; break;
    default: break;
    }
    const kyString sender("TolvaneSDK");
    if (text)
        return kyMessage::translate(sender, kyString(text));
    // Only the prefix goes through translation; the number is appended afterwards. Code 0x0507
    // gives the translated prefix followed directly by 1287.
    return kyMessage::translate(sender, kyString("Unknown Error:")) + kyString::str("%u", code);
}

void kyDrawRangeElementsFallback(kyEnum mode, unsigned int, unsigned int, int count, kyEnum type,
                                 const void* indices)
{
    // The slot is read at each call, so imp_kyDrawElements must be filled before the first draw.
    kyGraphicsAbstractionLayer::imp_kyDrawElements(mode, count, type, indices);
}
