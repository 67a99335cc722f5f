#ifndef KYWINDOWKEYS_H
#define KYWINDOWKEYS_H

#include "kyKeyValue.h"
#include "kySystemExport.h"

/// The key translation of the windows, as pure functions: what a key
/// message's virtual-key code and parameter become for onKey.
namespace kyWindowKeys
{
/// The key value of virtual-key code in state. Shift (0x10) and Control
/// (0x11) deliver themselves and keep shiftHeld and controlHeld: a press sets
/// the flag, a release clears it, a repeat leaves it. The named keys
/// (Alt, paging, arrows, Insert, Delete, the keypad operators, 0xBB and 0xBD,
/// F1 to F12, left and right Control) give their kyKeyValue; 0xE2 gives '|'
/// while control is held, else '>' while shift is held, else '<'; every other
/// code is itself, lower-cased while shift is not held.
KYSYSTEM_EXPORT kyKeyValue translate(unsigned int code, kyKeyState state, bool& shiftHeld, bool& controlHeld);
/// The state of a key message's parameter: bit 31 released, else bit 30
/// repeated, else pressed.
KYSYSTEM_EXPORT kyKeyState stateOf(long long lParam);
/// The virtual-key code of an X KeySym (0 when it has none): letters as
/// their upper-case code, Escape 0x1B, the angle-bracket key's less,
/// greater and bar 0xE2, and so on.
KYSYSTEM_EXPORT unsigned int virtualKeyOfKeySym(unsigned long keysym);
} // namespace kyWindowKeys

#endif
