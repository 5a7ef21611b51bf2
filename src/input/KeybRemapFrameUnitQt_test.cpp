// KeybRemapFrameUnitQt: the toolkit's key events as virtual-key codes, as a table.
#include "input/KeybRemapFrameUnitQt.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>

#include <vector>

namespace quillon {
namespace {

// Each case goes through pcKeyFromQt alone, with no widget or event. The rows show the rules at
// work. Shift+1 arrives as Key_Exclam but must give 0x31, whether found from X key code 10 or,
// with both native values 0, from a US layout. Pad keys carry KeypadModifier: Key_7 gives 0x67
// (Num Lock on), while Key_Home from the same key code 79 gives Home. Shift+8's "*" off the pad
// gives 0x38, the 8 key, not Multiply.
TEST(KeybRemapFrameUnitQt, QtKeysAsVirtualKeys) {
    struct Case {
        const char* what;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        std::uint32_t scanCode; // X key code, 0 = unknown
        std::uint32_t keysym;   // 0 = unknown
        PcKey expected;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    // KeypadModifier is what tells pad keys from their twins on the main block; without it,
    // Key_Plus or Key_Slash would give the main block's codes.
    const Qt::KeyboardModifiers pad = Qt::KeypadModifier;
    // clang-format off
    const std::vector<Case> cases = {
        {"letter",                 Qt::Key_A,          none,  38,  0x61,   {0x41, 0}},
        {"letter with Shift",      Qt::Key_Z,          shift, 52,  0x5A,   {0x5A, 0}},
        {"digit",                  Qt::Key_1,          none,  10,  0x31,   {0x31, 0}},
        {"Shift+1 by position",    Qt::Key_Exclam,     shift, 10,  0x21,   {0x31, 0}},
        {"Shift+1, no position",   Qt::Key_Exclam,     shift, 0,   0,      {0x31, 0}},
        {"comma",                  Qt::Key_Comma,      none,  59,  0x2C,   {vk::OemComma, 0}},
        {"Shift+comma",            Qt::Key_Less,       shift, 59,  0x3C,   {vk::OemComma, 0}},
        {"quote, no position",     Qt::Key_Apostrophe, none,  0,   0,      {vk::Oem7, 0}},
        {"quote by position",      Qt::Key_Apostrophe, none,  48,  0x27,   {vk::Oem7, 0}},
        {"F2",                     Qt::Key_F2,         none,  68,  0,      {0x71, 0}},
        {"F12",                    Qt::Key_F12,        none,  96,  0,      {0x7B, 0}},
        {"Escape",                 Qt::Key_Escape,     none,  9,   0,      {vk::Escape, 0}},
        {"Backspace",              Qt::Key_Backspace,  none,  22,  0,      {vk::Back, 0}},
        {"Return",                 Qt::Key_Return,     none,  36,  0,      {vk::Return, 0}},
        {"pad Enter",              Qt::Key_Enter,      pad,   104, 0,      {vk::Return, 0}},
        {"cursor left",            Qt::Key_Left,       none,  113, 0,      {vk::Left, 0}},
        {"Pause",                  Qt::Key_Pause,      none,  127, 0,      {vk::Pause, 0}},
        {"left Shift",             Qt::Key_Shift,      shift, 50,  0xFFE1, {vk::Shift, vk::LShift}},
        {"right Shift",            Qt::Key_Shift,      shift, 62,  0xFFE2, {vk::Shift, vk::RShift}},
        {"right Shift, code only", Qt::Key_Shift,      shift, 62,  0,      {vk::Shift, vk::RShift}},
        {"left Ctrl",              Qt::Key_Control,    none,  37,  0,      {vk::Control, vk::LControl}},
        {"right Ctrl",             Qt::Key_Control,    none,  105, 0,      {vk::Control, vk::RControl}},
        {"left Alt",               Qt::Key_Alt,        none,  64,  0,      {vk::Menu, vk::LMenu}},
        {"right Alt",              Qt::Key_Alt,        none,  108, 0,      {vk::Menu, vk::RMenu}},
        {"AltGr",                  Qt::Key_AltGr,      none,  108, 0xFE03, {vk::Menu, vk::RMenu}},
        {"pad 7, Num Lock on",     Qt::Key_7,          pad,   79,  0,      {0x67, 0}},
        {"pad 0",                  Qt::Key_0,          pad,   90,  0,      {0x60, 0}},
        {"pad 7, Num Lock off",    Qt::Key_Home,       pad,   79,  0,      {vk::Home, 0}},
        {"pad *",                  Qt::Key_Asterisk,   pad,   63,  0,      {vk::Multiply, 0}},
        {"pad +",                  Qt::Key_Plus,       pad,   86,  0,      {vk::Add, 0}},
        {"pad -",                  Qt::Key_Minus,      pad,   82,  0,      {vk::Subtract, 0}},
        {"pad /",                  Qt::Key_Slash,      pad,   106, 0,      {vk::Divide, 0}},
        {"pad decimal point",      Qt::Key_Period,     pad,   91,  0,      {vk::Decimal, 0}},
        {"main *, not the pad",    Qt::Key_Asterisk,   shift, 17,  0x2A,   {0x38, 0}},
        {"unknown",                Qt::Key_Launch0,    none,  0,   0,      {0, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // One test runs all the cases, so the trace names the failing row in the output.
        SCOPED_TRACE(c.what);
        // PcKey's defaulted == compares code and sided together. A modifier must get both its
        // generic and its sided code, and every other key must give sided 0.
        EXPECT_EQ(pcKeyFromQt(c.qtKey, c.modifiers, c.scanCode, c.keysym), c.expected);
    }
}

// A press with Alt held is a system key-down. The Alt key's own release is a system key-up even
// with no modifier flag left. F10 on its own also counts as a system key.
TEST(KeybRemapFrameUnitQt, KeyMessageKinds) {
    struct Case {
        bool press;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        KeyMessage expected;
    };
    const std::vector<Case> cases = {
        {true, Qt::Key_A, Qt::NoModifier, KeyMessage::KeyDown},
        {false, Qt::Key_A, Qt::NoModifier, KeyMessage::KeyUp},
        {true, Qt::Key_A, Qt::AltModifier, KeyMessage::SysKeyDown},
        {false, Qt::Key_Alt, Qt::NoModifier, KeyMessage::SysKeyUp},
        {true, Qt::Key_F10, Qt::NoModifier, KeyMessage::SysKeyDown},
    };
    // There is no SCOPED_TRACE here, so the Qt key number is streamed into the failure message
    // instead.
    for (const Case& c : cases)
        EXPECT_EQ(keyMessageFrom(c.press, c.qtKey, c.modifiers), c.expected) << c.qtKey;
}

// An entry's timer is freed when it stops: Auto Up entries start one at every press. Those left
// go with the timers' owner, running or stopped and not yet freed, each once.
TEST(QtKeyMapTimers, TimersAreFreedWhenStoppedAndWithTheirOwner) {
    // QPointer turns null when its QTimer is deleted. This lets the test see, after the owner's
    // scope ends, that the timers went without touching freed memory.
    std::vector<QPointer<QTimer>> left;
    {
        QtKeyMapTimers timers;
        // This counts the QTimer children of the owner's timer parent, that is, the timers not yet
        // freed.
        const auto live = [&] { return timers.timerParent().findChildren<QTimer*>(); };
        for (int id = 1; id <= 3; ++id) {
            timers.startTimer(id, 20);
            // A second start of the same id must reuse its timer. A new timer per start would
            // leave two alive here.
            timers.startTimer(id, 50); // restarted with a new interval: the same timer
            EXPECT_EQ(live().size(), 1);
            timers.stopTimer(id);
            // A stopped timer is freed by a deferred delete. Delivering the posted DeferredDelete
            // events here makes the freeing happen now, so the count must drop to zero.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_TRUE(live().empty());
        }
        timers.startTimer(4, 20);
        // Stopping an id with no timer must leave timer 4 running.
        timers.stopTimer(99); // never started
        EXPECT_EQ(live().size(), 1);
        timers.startTimer(5, 20);
        // Timer 5's deferred delete is posted but not delivered, so it still counts as a child
        // alongside the running timer 4.
        timers.stopTimer(5); // its freeing still to come
        for (QTimer* timer : live())
            left.emplace_back(timer);
        // Asserting here stops the test if fewer than two were found, so the null checks below
        // cannot pass on an empty list.
        ASSERT_EQ(left.size(), 2u);
    }
    // Destroying the owner destroys its timer parent and, with it, both children: running timer 4
    // and stopped timer 5.
    for (const QPointer<QTimer>& timer : left)
        EXPECT_TRUE(timer.isNull());
    // This delivers the deferred delete still posted for timer 5. It must not free that timer a
    // second time, since it already went with its parent.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace quillon
