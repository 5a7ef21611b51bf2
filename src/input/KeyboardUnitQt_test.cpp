// KeyboardUnitQt: the on-screen keyboard window on the offscreen platform: mouse clicks press keys
// and invert them in the picture, a pick returns the clicked key, the menu changes opacity and size.
#include "core/MapMemBanXunit.h"
#include "input/KeybRemapFrameUnit.h"
#include "input/KeyboardUnitQt.h"
#include "testsupport/BlankMachine.h"
#include "testsupport/QtTestSupport.h"

#include <QAction>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace quillon {
namespace {

[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new test::QtApplicationEnvironment("keyboard_ui_tests"));

struct Rig : test::BlankPorts {
    int changes = 0;
    int hidden = 0;
    KeyboardWindow window{
        KeyboardWindow::Hooks{ports, [this] { ++hidden; }, [this] { ++changes; }, {}, {}, {}}, nullptr};

    Rig() { ports.releaseAllKeys(); }
    bool down(const char* name) const {
        const std::uint16_t code = parseSpectrumKey(name);
        return (ports.keys[code >> 8].load() & ~code & 0xFF) == 0;
    }
    static QPoint centre(int entry, int divisor = 1) {
        const KeyboardRect r = keyboardEntries()[std::size_t(entry)].rect;
        return QPoint(r.x + r.width / 2, r.y + r.height / 2) / divisor;
    }
    bool drawnInverted(int entry) const {
        const QPoint at = centre(entry);
        return window.picture().pixel(at) == (window.artwork().pixel(at) ^ 0x00FFFFFFu);
    }
};

TEST(KeyboardUnitQt, ClicksPressKeysAndShowThem) {
    Rig r;
    r.window.showKeyboard();
    ASSERT_TRUE(r.window.isVisible());
    EXPECT_EQ(r.window.size(), QSize(kKeyboardPictureWidth, kKeyboardPictureHeight));

    QTest::mouseClick(&r.window, Qt::RightButton, {}, Rig::centre(40)); // Symbol Shift stays down
    QTest::mousePress(&r.window, Qt::LeftButton, {}, Rig::centre(20));  // P while held
    EXPECT_TRUE(r.down("Symbol Shift"));
    EXPECT_TRUE(r.down("P"));
    EXPECT_TRUE(r.drawnInverted(40));
    EXPECT_TRUE(r.drawnInverted(20));
    QTest::mouseRelease(&r.window, Qt::LeftButton, {}, Rig::centre(20));
    EXPECT_FALSE(r.down("P"));
    EXPECT_FALSE(r.drawnInverted(20));
    EXPECT_TRUE(r.down("Symbol Shift"));
    EXPECT_EQ(r.changes, 3);

    // The second Enter rectangle presses Enter, and both rectangles show it.
    QTest::mousePress(&r.window, Qt::LeftButton, {}, Rig::centre(31));
    EXPECT_TRUE(r.down("Enter"));
    EXPECT_TRUE(r.drawnInverted(30));
    EXPECT_TRUE(r.drawnInverted(31));
    QTest::mouseRelease(&r.window, Qt::LeftButton, {}, Rig::centre(31));

    // A key pressed elsewhere (the joystick) shows at the next refresh.
    pressSpectrumKey(r.ports, parseSpectrumKey("Up"));
    EXPECT_FALSE(r.drawnInverted(44));
    r.window.refresh();
    EXPECT_TRUE(r.drawnInverted(44));

    r.window.hideAction()->trigger();
    EXPECT_FALSE(r.window.isVisible());
    EXPECT_EQ(r.hidden, 1);
}

// A click shorter than the machine's keyboard scan (a touchpad tap) keeps the key down until two
// frames have started; paused, it lets go at once.
TEST(KeyboardUnitQt, AQuickClickStaysDownUntilTheMachineHasSeenIt) {
    test::BlankPorts blank;
    blank.ports.releaseAllKeys();
    std::optional<std::uint32_t> frames = 10;
    KeyboardWindow window{KeyboardWindow::Hooks{blank.ports, {}, {}, {}, {}, [&] { return frames; }},
                          nullptr};
    window.showKeyboard();
    const auto pDown = [&] { return (blank.ports.keys[5].load() & 0x01) == 0; };
    QTest::mouseClick(&window, Qt::LeftButton, {}, Rig::centre(20));
    EXPECT_TRUE(pDown()) << "still down after the release";
    frames = 11;
    test::waitFor([] { return false; }, 30);
    EXPECT_TRUE(pDown());
    frames = 12;
    EXPECT_TRUE(test::waitFor([&] { return !pDown(); }));

    frames = std::nullopt;
    QTest::mouseClick(&window, Qt::LeftButton, {}, Rig::centre(20));
    EXPECT_FALSE(pDown()) << "paused: at once";
}

TEST(KeyboardUnitQt, PickReturnsTheClickedKey) {
    Rig r;
    QTimer::singleShot(0, &r.window, [&r] {
        QTest::mousePress(&r.window, Qt::LeftButton, {}, Rig::centre(10));
        QTest::mouseRelease(&r.window, Qt::LeftButton, {}, Rig::centre(10));
    });
    // Should the click go astray, the pick ends empty instead of hanging.
    QTimer::singleShot(5000, &r.window, [&r] { r.window.hide(); });
    EXPECT_EQ(r.window.pickSpectrumKey(), parseSpectrumKey("0"));
    EXPECT_FALSE(r.window.picking());
    EXPECT_FALSE(r.window.isVisible());
    EXPECT_FALSE(r.down("0"));
    EXPECT_FALSE(r.down("Caps Shift"));
    EXPECT_EQ(r.hidden, 0);
}

TEST(KeyboardUnitQt, MenuSetsOpacitySizeAndOnTop) {
    Rig r;
    r.window.showKeyboard();
    r.window.transparentAction()->trigger();
    EXPECT_TRUE(r.window.transparent());
    EXPECT_NEAR(r.window.windowOpacity(), 160.0 / 255.0, 0.01);
    r.window.transparentAction()->trigger();
    EXPECT_DOUBLE_EQ(r.window.windowOpacity(), 1.0);

    r.window.smallAction()->trigger();
    EXPECT_TRUE(r.window.smallSize());
    EXPECT_EQ(r.window.size(), QSize(273, 81));
    QTest::mousePress(&r.window, Qt::LeftButton, {}, Rig::centre(25, 2));
    EXPECT_TRUE(r.down("G"));
    QTest::mouseRelease(&r.window, Qt::LeftButton, {}, Rig::centre(25, 2));
    r.window.normalAction()->trigger();
    EXPECT_EQ(r.window.size(), QSize(kKeyboardPictureWidth, kKeyboardPictureHeight));

    r.window.onTopAction()->trigger();
    EXPECT_TRUE(r.window.onTop());
    EXPECT_TRUE(r.window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(r.window.isVisible());
}

} // namespace
} // namespace quillon
