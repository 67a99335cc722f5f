#ifndef KYKEYVALUE_H
#define KYKEYVALUE_H

/// A key or mouse button as windows deliver it to input interfaces. A
/// printable key is its character code (letters in lower case while shift
/// is not held: 97 for the A key); special keys and mouse buttons are the
/// named values from 4096 on.
enum kyKeyValue : int
{
    KY_KEY_F1 = 4096,
    KY_KEY_F2 = 4097,
    KY_KEY_F3 = 4098,
    KY_KEY_F4 = 4099,
    KY_KEY_F5 = 4100,
    KY_KEY_F6 = 4101,
    KY_KEY_F7 = 4102,
    KY_KEY_F8 = 4103,
    KY_KEY_F9 = 4104,
    KY_KEY_F10 = 4105,
    KY_KEY_F11 = 4106,
    KY_KEY_F12 = 4107,
    KY_KEY_LEFT = 4108,
    KY_KEY_UP = 4109,
    KY_KEY_RIGHT = 4110,
    KY_KEY_DOWN = 4111,
    KY_KEY_PAGE_UP = 4112,
    KY_KEY_PAGE_DOWN = 4113,
    KY_KEY_HOME = 4114,
    KY_KEY_END = 4115,
    KY_KEY_INSERT = 4116,
    KY_KEY_DELETE = 4117,
    KY_KEY_ALT = 4118,
    KY_KEY_LEFT_CONTROL = 4119,
    KY_KEY_RIGHT_CONTROL = 4120,
    KY_KEY_LEFT_MOUSE = 4121,
    KY_KEY_MIDDLE_MOUSE = 4122,
    KY_KEY_RIGHT_MOUSE = 4123,
    /// Keypad keys; add and subtract also stand for the plus and minus keys.
    KY_KEY_MULTIPLY = 4124,
    KY_KEY_ADD = 4125,
    KY_KEY_SEPARATOR = 4126,
    KY_KEY_SUBTRACT = 4127,
    KY_KEY_DECIMAL = 4128,
    KY_KEY_DIVIDE = 4129
};

/// What happened to a key (bit values). Mouse buttons are pressed and
/// released only.
enum kyKeyState : int
{
    /// Went down.
    KY_KEY_PRESSED = 1,
    /// Went up.
    KY_KEY_RELEASED = 2,
    /// Auto-repeat while already down.
    KY_KEY_REPEATED = 4
};

#endif
