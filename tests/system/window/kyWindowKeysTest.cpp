// The key translation as pure functions, then keys, buttons and wheel turns
// pressed through XTest and delivered by the server to a shown window.
#include "kyWindowKeys.h"

#include "kyApplication.h"
#include "kyInputInterface.h"
#include "kyWindow.h"
#include "kyMessageQueue.h"
#include "kyWindowTestSupport.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <vector>

namespace {

using kyWindowTestSupport::pumpUntil;
using kyWindowTestSupport::xWindow;

// One key code with the modifier flags held at that moment, and the value the translation should
// give: a KY_KEY constant or a character code.
struct TranslationCase
{
    const char* name;
    unsigned int code;
    bool shift;
    bool control;
    int expected;
};

// Letters arrive as their capital's code whatever the case, so 0x41 gives 'a' without shift and
// 'A' with it. For 0xE2 control outranks shift, giving '|' even when both are held. A code with no
// translation of its own, such as 0xBE, comes back unchanged.
const TranslationCase s_translations[] = {
    {"Alt", 0x12, false, false, KY_KEY_ALT},
    {"PageUp", 0x21, false, false, KY_KEY_PAGE_UP},
    {"PageDown", 0x22, false, false, KY_KEY_PAGE_DOWN},
    {"End", 0x23, false, false, KY_KEY_END},
    {"Home", 0x24, false, false, KY_KEY_HOME},
    {"Left", 0x25, false, false, KY_KEY_LEFT},
    {"Up", 0x26, false, false, KY_KEY_UP},
    {"Right", 0x27, false, false, KY_KEY_RIGHT},
    {"Down", 0x28, false, false, KY_KEY_DOWN},
    {"Insert", 0x2D, false, false, KY_KEY_INSERT},
    {"Delete", 0x2E, false, false, KY_KEY_DELETE},
    {"KeypadMultiply", 0x6A, false, false, KY_KEY_MULTIPLY},
    {"KeypadAdd", 0x6B, false, false, KY_KEY_ADD},
    {"PlusKey", 0xBB, false, false, KY_KEY_ADD},
    {"KeypadSeparator", 0x6C, false, false, KY_KEY_SEPARATOR},
    {"KeypadSubtract", 0x6D, false, false, KY_KEY_SUBTRACT},
    {"MinusKey", 0xBD, false, false, KY_KEY_SUBTRACT},
    {"KeypadDecimal", 0x6E, false, false, KY_KEY_DECIMAL},
    {"KeypadDivide", 0x6F, false, false, KY_KEY_DIVIDE},
    {"F1", 0x70, false, false, KY_KEY_F1},
    {"F7", 0x76, false, false, KY_KEY_F7},
    {"F12", 0x7B, true, true, KY_KEY_F12},
    {"LeftControl", 0xA2, false, false, KY_KEY_LEFT_CONTROL},
    {"RightControl", 0xA3, false, false, KY_KEY_RIGHT_CONTROL},
    {"AngleBracket", 0xE2, false, false, '<'},
    {"AngleBracketShift", 0xE2, true, false, '>'},
    {"AngleBracketControl", 0xE2, false, true, '|'},
    {"AngleBracketControlShift", 0xE2, true, true, '|'},
    {"LetterA", 0x41, false, false, 'a'},
    {"LetterAShift", 0x41, true, false, 'A'},
    {"Escape", 0x1B, false, false, 27},
    {"Return", 0x0D, false, false, 13},
    {"Digit7", 0x37, false, false, '7'},
    {"Space", 0x20, false, false, ' '},
    {"PeriodKeyAsItsCode", 0xBE, false, false, 0xBE},
};

class WindowKeyTranslationTest : public ::testing::TestWithParam<TranslationCase>
{
};

TEST_P(WindowKeyTranslationTest, GivesTheKeyValueAndLeavesTheFlags)
{
    const TranslationCase& row = GetParam();
    // translate takes the flags by reference and may write to them, so each state starts from
    // fresh copies of the row's values and the copies are compared afterwards.
    for (const kyKeyState state : {KY_KEY_PRESSED, KY_KEY_REPEATED, KY_KEY_RELEASED}) {
        bool shift = row.shift;
        bool control = row.control;
        EXPECT_EQ(kyWindowKeys::translate(row.code, state, shift, control), row.expected);
        EXPECT_EQ(shift, row.shift);
        EXPECT_EQ(control, row.control);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowKeyTranslationTest, ::testing::ValuesIn(s_translations),
                         [](const ::testing::TestParamInfo<TranslationCase>& info) { return info.param.name; });

TEST(kyWindowKeys, ShiftAndControlKeepTheirFlags)
{
    for (const unsigned int code : {0x10u, 0x11u}) {
        bool shift = false;
        bool control = false;
        // Names the flag that belongs to the code under test: 0x10 is shift, 0x11 control.
        bool& flag = code == 0x10 ? shift : control;
        EXPECT_EQ(kyWindowKeys::translate(code, KY_KEY_PRESSED, shift, control), static_cast<int>(code));
        EXPECT_TRUE(flag);
        EXPECT_EQ(kyWindowKeys::translate(code, KY_KEY_REPEATED, shift, control), static_cast<int>(code));
        EXPECT_TRUE(flag) << "a repeat leaves it";
        EXPECT_EQ(kyWindowKeys::translate(code, KY_KEY_RELEASED, shift, control), static_cast<int>(code));
        EXPECT_FALSE(flag);
        // Also catches a translation that set the other key's flag and left it on.
        EXPECT_FALSE(shift || control);
    }
}

// The value is laid out like the lParam of a Windows key message: a repeat count in the low bits,
// bit 30 for a key that was already down, bit 31 for a release. Bit 31 decides first, so it means
// released with or without bit 30. The LL suffix keeps the shift by 31 out of the sign bit of an
// int.
TEST(kyWindowKeys, StateComesFromBits31And30)
{
    EXPECT_EQ(kyWindowKeys::stateOf(1), KY_KEY_PRESSED);
    EXPECT_EQ(kyWindowKeys::stateOf(1 | (1LL << 30)), KY_KEY_REPEATED);
    EXPECT_EQ(kyWindowKeys::stateOf(1 | (1LL << 30) | (1LL << 31)), KY_KEY_RELEASED);
    EXPECT_EQ(kyWindowKeys::stateOf(1LL << 31), KY_KEY_RELEASED);
}

// Several keysyms share one code: XK_a and XK_A both give 0x41, because the case comes from the
// shift flag later, and less, greater and bar all give 0xE2. A keysym without a key gives 0.
TEST(kyWindowKeys, KeySymsBecomeVirtualKeys)
{
    const struct
    {
        unsigned long keysym;
        unsigned int code;
    } rows[] = {{XK_a, 0x41},      {XK_z, 0x5A},         {XK_A, 0x41},       {XK_5, 0x35},         {XK_Escape, 0x1B},
                {XK_Return, 0x0D}, {XK_Shift_L, 0x10},   {XK_Control_R, 0x11}, {XK_Alt_L, 0x12},  {XK_Page_Up, 0x21},
                {XK_Down, 0x28},   {XK_Delete, 0x2E},    {XK_F1, 0x70},      {XK_F12, 0x7B},       {XK_KP_Add, 0x6B},
                {XK_KP_Divide, 0x6F}, {XK_plus, 0xBB},   {XK_minus, 0xBD},   {XK_less, 0xE2},      {XK_greater, 0xE2},
                {XK_bar, 0xE2},    {XK_space, 0x20},     {XK_VoidSymbol, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(kyWindowKeys::virtualKeyOfKeySym(row.keysym), row.code) << "keysym 0x" << std::hex << row.keysym;
}

/// Keeps every key, button and wheel event the window delivers.
class RecordingInput : public kyInputInterface
{
public:
    struct Key
    {
        int key;
        int state;
    };
    bool onKey(kyKeyValue key, kyKeyState state, const kyXY<int>&, const kyXY<int>&, kyTypeInterface*) override
    {
        keys.push_back({key, state});
        return true;
    }
    void onMouseWheel(const int& delta, const kyXY<int>&, const kyXY<int>&, kyTypeInterface*) override
    {
        wheel.push_back(delta);
    }
    // Kept in order of delivery, so the tests can address events by index; they clear the list
    // before a new sequence.
    std::vector<Key> keys;
    std::vector<int> wheel;
};

// Shows a real window and drives it through the X server, so a faked event takes the same way as
// one from a device. Keys go to the window with the focus and buttons to the one under the
// pointer, which is why SetUp arranges both.
class WindowInputTest : public kyWindowTestSupport::WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Without a display no window is made and m_window stays empty; TearDown checks for that.
        if (!m_display)
            return;
        kyRefPointer<kyGraphicsFormat> format(new kyGraphicsFormat);
        m_window = new kyWindow(kyString("input"), nullptr, format.get(), true);
        m_window->addInputInterface(&m_input);
        m_window->doQuitOnClose(false);
        // The pointer over the window, the keyboard's focus on it.
        kyWindowTestSupport::pumpFor(0.02);
        // The X server answers with BadMatch when the focus is set on a window that is not
        // viewable yet, so events are pumped before this call.
        XSetInputFocus(m_display, xWindow(m_window->getHandle()), RevertToParent, CurrentTime);
        // The button test expects this same position, 100 and 120, from getMousePosition.
        XTestFakeMotionEvent(m_display, DefaultScreen(m_display), 100, 120, CurrentTime);
        XSync(m_display, False);
    }
    void TearDown() override
    {
        if (m_window.valid()) {
            // m_input is declared after m_window and is therefore destroyed first, so the window
            // must have let go of it by then.
            m_window->removeInputInterface(&m_input);
            m_window->deleteContext();
        }
        WindowTest::TearDown();
    }
    // A keysym is turned into the physical key that carries it, so a capital needs shift pressed
    // as a separate key. XSync waits until the server has handled the request.
    void key(KeySym keysym, bool press)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, keysym), press ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    // Counts what has arrived since the list was last cleared. Further events may come along with
    // the awaited ones, hence the test for at least count.
    bool keysArrive(std::size_t count)
    {
        return pumpUntil([&] { return m_input.keys.size() >= count; });
    }

    kyRefPointer<kyWindow> m_window;
    RecordingInput m_input;
};

TEST_F(WindowInputTest, APressedHeldAndShiftedArrivesAs97ThenRepeatsThen65)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    // The server's auto-repeat, made quick for the test: a held key
    // repeats as presses alone.
    unsigned int delay = 0;
    unsigned int interval = 0;
    // Reads the present rate so that it can be put back; the setting belongs to the server and
    // outlives this test.
    ASSERT_TRUE(XkbGetAutoRepeatRate(m_display, XkbUseCoreKbd, &delay, &interval));
    XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, 30, 30);
    key(XK_a, true);
    // The result is stored and asserted later: returning here would leave the key held down and
    // the quick rate set on the server.
    const bool repeated = keysArrive(2);
    key(XK_a, false);
    XkbSetAutoRepeatRate(m_display, XkbUseCoreKbd, delay, interval);
    XSync(m_display, False);
    ASSERT_TRUE(repeated);
    ASSERT_TRUE(pumpUntil([&] { return m_input.keys.back().state == KY_KEY_RELEASED; }));
    EXPECT_EQ(m_input.keys[0].key, 97);
    EXPECT_EQ(m_input.keys[0].state, KY_KEY_PRESSED);
    EXPECT_EQ(m_input.keys[1].key, 97);
    EXPECT_EQ(m_input.keys[1].state, KY_KEY_REPEATED);
    EXPECT_EQ(m_input.keys.back().key, 97);

    m_input.keys.clear();
    key(XK_Shift_L, true);
    key(XK_a, true);
    key(XK_a, false);
    key(XK_Shift_L, false);
    // Four events in order: shift down, A down, A up, shift up. Index 1 is thus the shifted letter
    // with value 65, and index 3 the release of shift.
    ASSERT_TRUE(keysArrive(4));
    EXPECT_EQ(m_input.keys[0].key, 16);
    EXPECT_EQ(m_input.keys[1].key, 65);
    EXPECT_EQ(m_input.keys[1].state, KY_KEY_PRESSED);
    EXPECT_EQ(m_input.keys[3].key, 16);
    EXPECT_EQ(m_input.keys[3].state, KY_KEY_RELEASED);
}

TEST_F(WindowInputTest, EscapeStopsTheApplicationOrReachesTheInterfacesAs27)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    kyRefPointer<kyApplication> application(new kyApplication(kyString("kyWindowKeysTest")));
    key(XK_Escape, true);
    key(XK_Escape, false);
    ASSERT_TRUE(pumpUntil([&] { return application->isStopping(); }));
    // Pumps a little longer, so that a key delivered late would be recorded before the list is
    // checked for being empty.
    kyWindowTestSupport::pumpFor(0.02);
    EXPECT_TRUE(m_input.keys.empty()) << "no interface sees the key";
    kyApplication::clearTolvaneApplication();

    // With the stop switched off, the press and the release of Escape both reach the interface,
    // which makes two events.
    m_window->setStopApplicationOnESC(false);
    key(XK_Escape, true);
    key(XK_Escape, false);
    ASSERT_TRUE(keysArrive(2));
    EXPECT_EQ(m_input.keys[0].key, 27);
    EXPECT_EQ(m_input.keys[1].key, 27);
}

TEST_F(WindowInputTest, ButtonsArriveAsMouseKeysAndWheelTurnsAsNotches)
{
    KY_REQUIRE_X_DISPLAY(m_display);
    // X numbers the buttons left, middle, right from 1 to 3; 4 and 5 stand for one wheel step up
    // and down, each sent as a press and release.
    for (const unsigned int button : {1u, 2u, 3u}) {
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    }
    XTestFakeButtonEvent(m_display, 4, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 4, False, CurrentTime);
    XTestFakeButtonEvent(m_display, 5, True, CurrentTime);
    XTestFakeButtonEvent(m_display, 5, False, CurrentTime);
    XSync(m_display, False);
    // Keys and wheel turns are recorded in separate lists, so the wait has to cover both.
    ASSERT_TRUE(pumpUntil([&] { return m_input.keys.size() >= 6 && m_input.wheel.size() >= 2; }));
    const int expected[][2] = {{KY_KEY_LEFT_MOUSE, KY_KEY_PRESSED},   {KY_KEY_LEFT_MOUSE, KY_KEY_RELEASED},
                               {KY_KEY_MIDDLE_MOUSE, KY_KEY_PRESSED}, {KY_KEY_MIDDLE_MOUSE, KY_KEY_RELEASED},
                               {KY_KEY_RIGHT_MOUSE, KY_KEY_PRESSED},  {KY_KEY_RIGHT_MOUSE, KY_KEY_RELEASED}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m_input.keys[i].key, expected[i][0]) << i;
        EXPECT_EQ(m_input.keys[i].state, expected[i][1]) << i;
    }
    EXPECT_EQ(m_window->getMousePosition().x, 100);
    EXPECT_EQ(m_window->getMousePosition().y, 120);
    EXPECT_EQ(m_input.wheel[0], 1);
    EXPECT_EQ(m_input.wheel[1], -1);

    // Deltas other than one notch, as other wheels send them.
    m_input.wheel.clear();
    // The delta travels in the high 16 bits of the message value. Casting to unsigned short first
    // keeps a negative delta within them: -240 becomes 65296 and is read back as -240.
    for (const int delta : {-240, 100, 360})
        kyMessageQueue::postMessage(m_window->getHandle(), KY_WM_MOUSEWHEEL,
                                    static_cast<unsigned long long>(static_cast<unsigned short>(delta)) << 16, 0);
    ASSERT_TRUE(pumpUntil([&] { return m_input.wheel.size() >= 3; }));
    // A notch is 120, and the division drops the remainder: -240 gives -2, 100 gives 0, 360 gives
    // 3. The turn of less than a notch is still delivered, as 0.
    EXPECT_EQ(m_input.wheel, (std::vector<int>{-2, 0, 3}));
}

} // namespace
