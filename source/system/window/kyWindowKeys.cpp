// The key translation of the window messages.
#include "kyWindowKeys.h"

#include "platform/kyPlatformWindow.h"

#include <cctype>

namespace {

/// The named keys: virtual-key code and key value.
struct kyNamedVirtualKey
{
    unsigned int code;
    kyKeyValue key;
};

// translate scans this table from the top and takes the first match. Several codes may share one
// value, as 0x6B and 0xBB both give KY_KEY_ADD. Shift, Control, the function keys and 0xE2 are
// absent because translate treats them itself.
const kyNamedVirtualKey s_namedVirtualKeys[] = {
    {0x12, KY_KEY_ALT},       {0x21, KY_KEY_PAGE_UP},   {0x22, KY_KEY_PAGE_DOWN},   {0x23, KY_KEY_END},
    {0x24, KY_KEY_HOME},      {0x25, KY_KEY_LEFT},      {0x26, KY_KEY_UP},          {0x27, KY_KEY_RIGHT},
    {0x28, KY_KEY_DOWN},      {0x2D, KY_KEY_INSERT},    {0x2E, KY_KEY_DELETE},      {0x6A, KY_KEY_MULTIPLY},
    {0x6B, KY_KEY_ADD},       {0xBB, KY_KEY_ADD},       {0x6C, KY_KEY_SEPARATOR},   {0x6D, KY_KEY_SUBTRACT},
    {0xBD, KY_KEY_SUBTRACT},  {0x6E, KY_KEY_DECIMAL},   {0x6F, KY_KEY_DIVIDE},      {0xA2, KY_KEY_LEFT_CONTROL},
    {0xA3, KY_KEY_RIGHT_CONTROL},
};

void keepHeld(kyKeyState state, bool& held)
{
    if (state == KY_KEY_PRESSED)
        held = true;
    else if (state == KY_KEY_RELEASED)
        held = false;
}

} // namespace

kyKeyValue kyWindowKeys::translate(unsigned int code, kyKeyState state, bool& shiftHeld, bool& controlHeld)
{
    if (code == 0x10) {
        keepHeld(state, shiftHeld);
        return static_cast<kyKeyValue>(code);
    }
    if (code == 0x11) {
        keepHeld(state, controlHeld);
        return static_cast<kyKeyValue>(code);
    }
    // The offset from 0x70 is added to KY_KEY_F1, so the function keys must stay consecutive in
    // kyKeyValue: 0x74 gives KY_KEY_F1 + 4, the fifth of them.
    if (code >= 0x70 && code <= 0x7B)
        return static_cast<kyKeyValue>(KY_KEY_F1 + static_cast<int>(code - 0x70));
    for (const kyNamedVirtualKey& named : s_namedVirtualKeys)
        if (named.code == code)
            return named.key;
    // Control is tested first, so it wins when both flags are set.
    if (code == 0xE2)
        return static_cast<kyKeyValue>(controlHeld ? '|' : shiftHeld ? '>' : '<');
    // The runtime's tolower is defined for unsigned char values only.
    if (!shiftHeld && code <= 0xFF)
        return static_cast<kyKeyValue>(std::tolower(static_cast<int>(code)));
    // Reached with shift held or for a code above 0xFF. Code 0x41 therefore comes out as 'A' here
    // and as 'a' from the branch above.
    return static_cast<kyKeyValue>(code);
}

kyKeyState kyWindowKeys::stateOf(long long lParam)
{
    // The release bit has to be tested first, because a release message carries bit 30 as well:
    // 0xC0000001 is a release, 0x40000001 a repeat and 0x00000001 a first press.
    if (lParam & (1LL << 31))
        return KY_KEY_RELEASED;
    if (lParam & (1LL << 30))
        return KY_KEY_REPEATED;
    return KY_KEY_PRESSED;
}

unsigned int kyWindowKeys::virtualKeyOfKeySym(unsigned long keysym)
{
    return kyPlatformVirtualKeyOfKeySym(keysym);
}
