// X KeySyms to the virtual-key codes the window messages carry.
#include "platform/kyPlatformWindow.h"

#include <X11/keysym.h>

// Maps one X KeySym to a Windows virtual-key code: contiguous ranges are computed, the rest goes
// through a table, and a key in neither gives 0. No state is kept.
unsigned int kyPlatformVirtualKeyOfKeySym(unsigned long keysym)
{
    // Small letters share the code of the capital: XK_b gives 1 + 'A', which is 0x42.
    if (keysym >= XK_a && keysym <= XK_z)
        return static_cast<unsigned int>(keysym - XK_a + 'A');
    // These KeySyms equal their ASCII codes, as the virtual keys do.
    if ((keysym >= XK_A && keysym <= XK_Z) || (keysym >= XK_0 && keysym <= XK_9))
        return static_cast<unsigned int>(keysym);
    // XK_F5 gives 0x70 + 4 = 0x74; F13 and above fall through to 0.
    if (keysym >= XK_F1 && keysym <= XK_F12)
        return static_cast<unsigned int>(0x70 + (keysym - XK_F1));
    // Keypad digits keep codes of their own: XK_KP_7 gives 0x67, XK_7 gives 0x37.
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return static_cast<unsigned int>(0x60 + (keysym - XK_KP_0));
    switch (keysym) {
    case XK_BackSpace: return 0x08;
    case XK_Tab: return 0x09;
    case XK_Return: case XK_KP_Enter: return 0x0D;
    // Left and right modifiers become one code, so the side is lost.
    case XK_Shift_L: case XK_Shift_R: return 0x10;
    case XK_Control_L: case XK_Control_R: return 0x11;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return 0x12;
    case XK_Pause: return 0x13;
    case XK_Caps_Lock: return 0x14;
    case XK_Escape: return 0x1B;
    case XK_space: return 0x20;
    // The keypad sends its navigation KeySyms while Num Lock is off.
    case XK_Page_Up: case XK_KP_Page_Up: return 0x21;
    case XK_Page_Down: case XK_KP_Page_Down: return 0x22;
    case XK_End: case XK_KP_End: return 0x23;
    case XK_Home: case XK_KP_Home: return 0x24;
    case XK_Left: case XK_KP_Left: return 0x25;
    case XK_Up: case XK_KP_Up: return 0x26;
    case XK_Right: case XK_KP_Right: return 0x27;
    case XK_Down: case XK_KP_Down: return 0x28;
    case XK_Insert: case XK_KP_Insert: return 0x2D;
    case XK_Delete: case XK_KP_Delete: return 0x2E;
    case XK_KP_Multiply: return 0x6A;
    case XK_KP_Add: return 0x6B;
    case XK_KP_Separator: return 0x6C;
    case XK_KP_Subtract: return 0x6D;
    case XK_KP_Decimal: return 0x6E;
    case XK_KP_Divide: return 0x6F;
    case XK_semicolon: return 0xBA;
    case XK_equal: case XK_plus: return 0xBB;
    case XK_comma: return 0xBC;
    case XK_minus: return 0xBD;
    case XK_period: return 0xBE;
    case XK_slash: return 0xBF;
    case XK_grave: return 0xC0;
    case XK_bracketleft: return 0xDB;
    case XK_backslash: return 0xDC;
    case XK_bracketright: return 0xDD;
    case XK_apostrophe: return 0xDE;
    case XK_less: case XK_greater: case XK_bar: return 0xE2;
    default: return 0;
    }
}
