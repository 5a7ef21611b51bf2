// The program's main window under a real X server (run by xvfb-run): it boots the default ROM and
// shows the Spectrum's screen (the window is grabbed from the X server and its pixels checked),
// takes keys typed through the X test extension as a keyboard delivers them, loads a tape given on
// its command line by itself, and the program closes cleanly on SIGTERM.
#include "shell/MainZXSQt.h"
#include "tape/TapeTestSupport.h"
#include "testsupport/QtTestSupport.h"
#include "testsupport/TestSupport.h"
#include "video_sound/ScreenText.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace quillon {
namespace {

using test::waitFor;

// The palette's colour as the window draws it.
QRgb rgbOf(std::uint16_t colour) {
    return rgb32(colour) & 0xFFFFFF;
}

// The application lives from before the first test to after the last one, on the X server.
[[maybe_unused]] const bool kXcbPlatform = [] {
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}();
[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new test::QtApplicationEnvironment("shell_xvfb_tests", true));

#define QUILLON_REQUIRE_DISPLAY()                                                                            \
    if (std::getenv("DISPLAY") == nullptr)                                                                   \
    GTEST_SKIP() << "no X display (run under xvfb-run)"

// The picture at 1:1, as the pictures below are measured (a first start would pick a larger scale).
void storeOneToOne(const std::filesystem::path& dir) {
    std::ofstream(dir / "settings.ini") << "[Settings]\nWidth=320\nHeight=256\n";
}

Form1Options windowOptions(const std::filesystem::path& dir, std::vector<std::string> arguments = {}) {
    Form1Options options;
    options.arguments = std::move(arguments);
    options.programDir = test::binDir();
    options.settingsFile = QString::fromStdString((dir / "settings.ini").string());
    options.quietMessages = true;
    options.openSound = false;
    options.registerFileType = false;
    return options;
}

std::filesystem::path makeTempDir() {
    char pattern[] = "/tmp/quillon-xvfb-XXXXXX";
    return ::mkdtemp(pattern) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// Shows the window and waits until the ROM has drawn its start-up screen (three emulated seconds),
// then pauses and lets the X server show the picture.
void bootAndPause(Form1& window) {
    ASSERT_TRUE(window.startedOk()) << window.messages().join('\n').toStdString();
    window.show();
    ASSERT_TRUE(waitFor([&] { return window.firstShowDone(); }, 10000));
    ASSERT_TRUE(waitFor([&] { return window.spectrum().video().frameNumber() >= 150; }, 30000));
    ASSERT_TRUE(window.pause());
    window.screenArea()->repaint();
    waitFor([] { return false; }, 300);
}

// The screen area as the X server shows it.
QImage grabArea(Form1& window) {
    QWidget* area = window.screenArea();
    const QPoint origin = area->mapToGlobal(QPoint(0, 0));
    return window.screen()
        ->grabWindow(0, origin.x(), origin.y(), area->width(), area->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

TEST(MainWindowOnX, ShowsTheBootedSpectrum) {
    QUILLON_REQUIRE_DISPLAY();

    const std::filesystem::path dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    storeOneToOne(dir);
    {
        Form1 window(windowOptions(dir));
        bootAndPause(window);
        if (testing::Test::HasFatalFailure())
            return;
        QWidget* area = window.screenArea();
        const QImage grab = grabArea(window);
        ASSERT_EQ(grab.size(), QSize(320, 256));

        // The border (32 pixels at 1:1) in the colour the ROM chose: white after start-up.
        const Palette& palette = window.spectrum().video().palette();
        const int borderColour = window.spectrum().ports().border & 7;
        EXPECT_EQ(borderColour, 7);
        for (const QPoint p :
             {QPoint(4, 4), QPoint(315, 4), QPoint(4, 251), QPoint(315, 251), QPoint(160, 10)})
            EXPECT_EQ(grab.pixel(p) & 0xFFFFFF, rgbOf(palette[std::size_t(borderColour)]) & 0xFFFFFF)
                << p.x() << "," << p.y();

        // The paper area is not blank: the start-up message is there, ink on paper.
        std::set<QRgb> colours;
        for (int y = 32; y < 224; ++y)
            for (int x = 32; x < 288; ++x)
                colours.insert(grab.pixel(x, y) & 0xFFFFFF);
        EXPECT_GE(colours.size(), 2u);
        EXPECT_TRUE(colours.count(rgbOf(palette[0]) & 0xFFFFFF)) << "black ink";

        // What the X server shows is what the window drew.
        const QImage drawn = area->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int differing = 0;
        for (int y = 0; y < grab.height(); ++y)
            for (int x = 0; x < grab.width(); ++x)
                differing += (grab.pixel(x, y) & 0xFFFFFF) != (drawn.pixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(differing, 0);
        window.close();
    }
    std::filesystem::remove_all(dir);
}

// Keys as the keyboard sends them: X test extension events through the server to the window.
class XKeyboard {
  public:
    XKeyboard() : m_display(XOpenDisplay(nullptr)) {}
    ~XKeyboard() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool usable() const {
        int event = 0, error = 0, major = 0, minor = 0;
        return m_display && XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }
    void focus(QWidget& window) {
        XSetInputFocus(m_display, Window(window.winId()), RevertToParent, CurrentTime);
        XFlush(m_display);
        settle();
    }
    void down(KeySym key) { send(key, true); }
    void up(KeySym key) { send(key, false); }
    void tap(KeySym key) {
        down(key);
        up(key);
    }

  private:
    void send(KeySym key, bool press) {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), press ? True : False, CurrentTime);
        XFlush(m_display);
        settle();
    }
    // The Spectrum reads the keyboard at its interrupts: keep each change for a few frames.
    static void settle() {
        waitFor([] { return false; }, 90);
    }
    Display* m_display;
};

// PRINT "HI" on the 48K ROM as a PC keyboard types it: P is the keyword, Shift + ' the quote (Shift
// let go before the quote key, as fast typists do), Ctrl the Caps Shift of the capitals.
TEST(MainWindowOnX, TypedKeysReachTheSpectrumAndComeUpAgain) {
    QUILLON_REQUIRE_DISPLAY();
    QUILLON_REQUIRE_SHARED(rom, "testdata/roms/48.rom");
    XKeyboard keyboard;
    if (!keyboard.usable())
        GTEST_SKIP() << "the X server has no XTEST extension";
    const std::filesystem::path dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    {
        Form1 window(windowOptions(dir, {"--rom=" + rom.string()}));
        ASSERT_TRUE(window.startedOk()) << window.messages().join('\n').toStdString();
        window.show();
        ASSERT_TRUE(waitFor([&] { return window.firstShowDone(); }, 10000));
        ASSERT_TRUE(waitFor([&] { return window.spectrum().video().frameNumber() >= 150; }, 30000));
        window.activateWindow();
        keyboard.focus(window);

        keyboard.tap(XK_p);
        keyboard.down(XK_Shift_L);
        keyboard.down(XK_apostrophe);
        keyboard.up(XK_Shift_L);
        keyboard.up(XK_apostrophe);
        keyboard.down(XK_Control_L);
        keyboard.tap(XK_h);
        keyboard.tap(XK_i);
        keyboard.up(XK_Control_L);
        keyboard.down(XK_Shift_L);
        keyboard.tap(XK_apostrophe);
        keyboard.up(XK_Shift_L);
        keyboard.tap(XK_Return);
        waitFor([] { return false; }, 1000);
        ASSERT_TRUE(window.pause());
        const auto rows = screenText(window.spectrum().memory());
        EXPECT_EQ(rows[0].substr(0, 3), "HI ") << joinRows(rows);
        EXPECT_NE(joinRows(rows).find("0 OK, 0:1"), std::string::npos) << joinRows(rows);
        // Every key is up again.
        for (int row = 0; row < 8; ++row)
            EXPECT_EQ(window.spectrum().ports().keys[std::size_t(row)].load(), 0xFF) << row;
        window.close();
    }
    std::filesystem::remove_all(dir);
}

// A tape given on the command line resets the machine and types its load command: the program on
// it loads and runs with no key pressed.
TEST(MainWindowOnX, ATapeOnTheCommandLineLoadsByItself) {
    QUILLON_REQUIRE_DISPLAY();
    if (!std::filesystem::exists(test::binDir() / "Spool.so"))
        GTEST_SKIP() << "Spool.so is not built";
    const std::filesystem::path dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    // 8000: LD A,42h; LD (9000h),A; RET, started by RANDOMIZE USR 32768.
    const tapetest::ProgramTape tape =
        tapetest::programTape({0x3E, 0x42, 0x32, 0x00, 0x90, 0xC9}, 0x8000, 0x8000);
    const tapetest::Bytes tap = tapetest::tapFile(tape.blocks);
    const std::filesystem::path file = dir / "marker.tap";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(tap.data()), std::streamsize(tap.size()));
    {
        Form1 window(windowOptions(dir, {file.string()}));
        ASSERT_TRUE(window.startedOk()) << window.messages().join('\n').toStdString();
        window.show();
        ASSERT_TRUE(waitFor([&] { return window.firstShowDone(); }, 10000));
        // The machine is looked at only while it is parked.
        bool ran = false;
        for (int i = 0; i < 120 && !ran; ++i) {
            waitFor([] { return false; }, 500);
            ASSERT_TRUE(window.pause());
            ran = window.spectrum().memory().readByte(0x9000) == 0x42;
            window.resume();
        }
        EXPECT_TRUE(ran);
        ASSERT_TRUE(window.pause());
        EXPECT_NE(joinRows(screenText(window.spectrum().memory())).find("OK, 10:"), std::string::npos);
        window.close();
    }
    std::filesystem::remove_all(dir);
}

// Runs the program with its settings under dir/config for a few seconds, then sends SIGTERM as a
// desktop session does at logout; the exit status as waitpid gives it, or -1.
int runProgramUntilSigterm(const std::filesystem::path& program, const std::filesystem::path& dir) {
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Running for a while: the window is up and the machine has started.
    waitFor([] { return false; }, 3000);
    if (::kill(pid, SIGTERM) != 0)
        return -1;
    int status = -1;
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 15000))
        return -1;
    return status;
}

std::string settingsText(const std::filesystem::path& dir) {
    std::ifstream settings(dir / "config" / "Quillon" / "2.1.ini");
    return std::string((std::istreambuf_iterator<char>(settings)), std::istreambuf_iterator<char>());
}

// SIGTERM, as a desktop session sends it at logout, closes the program as its close box does:
// exit status 0 and the window's placement stored.
TEST(MainWindowOnX, SigtermClosesTheProgramCleanly) {
    QUILLON_REQUIRE_DISPLAY();
    const std::filesystem::path program = test::binDir() / "quillon";
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "the program is not built";
    const std::filesystem::path dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    const int status = runProgramUntilSigterm(program, dir);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = settingsText(dir);
    for (const char* name : {"Left=", "Top=", "Width=", "Height="})
        EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
    std::filesystem::remove_all(dir);
}

// Under a window manager that frames the window, the stored position (the frame's corner) comes
// back as it was: a start must not move the window by its title bar.
TEST(MainWindowOnX, StoredPositionComesBackUnderAWindowManager) {
    QUILLON_REQUIRE_DISPLAY();
    const std::filesystem::path program = test::binDir() / "quillon";
    if (!std::filesystem::exists(program))
        GTEST_SKIP() << "the program is not built";
    const std::filesystem::path manager = "/usr/bin/openbox";
    if (!std::filesystem::exists(manager))
        GTEST_SKIP() << "openbox is not installed (scripts/install-deps.sh installs it)";
    const std::filesystem::path dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    std::filesystem::create_directories(dir / "config" / "Quillon");
    std::ofstream(dir / "config" / "Quillon" / "2.1.ini") << "[Settings]\nLeft=200\nTop=150\n";
    const pid_t wm = ::fork();
    ASSERT_GE(wm, 0);
    if (wm == 0) {
        ::execl(manager.c_str(), manager.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    waitFor([] { return false; }, 1000);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const int status = runProgramUntilSigterm(program, dir);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string text = settingsText(dir);
        EXPECT_NE(text.find("Left=200\n"), std::string::npos) << text;
        EXPECT_NE(text.find("Top=150\n"), std::string::npos) << text;
    }
    ::kill(wm, SIGTERM);
    ::waitpid(wm, nullptr, 0);
    std::filesystem::remove_all(dir);
}

// Full screen entered and left while paused: the screen shows the picture at once, at the largest
// whole scale and centred, and afterwards the window shows what it showed before.
TEST(MainWindowOnX, FullScreenWhilePausedShowsAndRestoresThePicture) {
    QUILLON_REQUIRE_DISPLAY();

    const std::filesystem::path dir = makeTempDir();
    ASSERT_FALSE(dir.empty());
    storeOneToOne(dir);
    {
        Form1 window(windowOptions(dir));
        bootAndPause(window);
        if (testing::Test::HasFatalFailure())
            return;
        const QImage before = grabArea(window);
        const QRect geometry = window.geometry();

        ASSERT_TRUE(window.enterFullScreen());
        const QRect screen = window.screen()->geometry();
        ASSERT_TRUE(waitFor([&] { return window.geometry() == screen; }, 5000));
        window.repaint();
        waitFor([] { return false; }, 300);
        const QImage during = window.screen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(window.paused());
        // 1280 x 1024 with a border of 32: scale min(1280 / 320, 1024 / 256) = 4, 1280 x 1024 at 0, 0.
        const FullScreenPicture& picture = window.screenArea()->fullScreenPicture();
        EXPECT_EQ(picture.scale(), 4);
        const FullScreenPicture::Placement at = picture.placement();
        ASSERT_EQ(at, (FullScreenPicture::Placement{0, 0, 1280, 1024}));
        // Each Spectrum pixel of the window's 1:1 picture is a 4 x 4 block on the screen.
        int differing = 0;
        for (int y = 0; y < before.height(); y += 3)
            for (int x = 0; x < before.width(); x += 3)
                differing +=
                    (during.pixel(x * 4 + 1, y * 4 + 2) & 0xFFFFFF) != (before.pixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(differing, 0);

        window.leaveFullScreen();
        ASSERT_TRUE(waitFor([&] { return window.geometry() == geometry; }, 5000))
            << window.geometry().x() << "," << window.geometry().y() << " " << window.geometry().width()
            << "x" << window.geometry().height();
        window.screenArea()->repaint();
        waitFor([] { return false; }, 300);
        const QImage after = grabArea(window);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after, before);
        EXPECT_TRUE(window.paused());
        window.close();
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quillon
