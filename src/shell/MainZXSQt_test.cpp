// MainZXSQt: the main window on the offscreen platform: start-up, settings, command line,
// captions, pause and resume.
#include "assembler/AsmUnitQt.h"
#include "debugger/BreakPropsUnit.h"
#include "debugger/BreakPropsUnitQt.h"
#include "debugger/LoadCompareDataUnit.h"
#include "debugger/SaveDataUnit.h"
#include "debugger/SearchUnitQt.h"
#include "input/ConfigUnit.h"
#include "input/KeyboardUnitQt.h"
#include "shell/MainZXSQt.h"
#include "shell/SettingsQt.h"
#include "testsupport/QtTestSupport.h"
#include "testsupport/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <unistd.h>
#include <zip.h>

namespace quillon {
namespace {

[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new test::QtApplicationEnvironment("shell_ui_tests"));

using test::waitFor;

class MainWindow : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillon-ui-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::filesystem::copy_file(test::binDir() / "SPECTRUM.ROM", m_dir / "SPECTRUM.ROM");
    }
    void TearDown() override {
        m_window.reset();
        std::filesystem::remove_all(m_dir);
    }

    QString settingsFile() const { return QString::fromStdString((m_dir / "settings.ini").string()); }

    Form1& start(std::vector<std::string> arguments = {}, bool show = true,
                 const std::function<void(Form1Options&)>& adjust = {}) {
        Form1Options options;
        options.arguments = std::move(arguments);
        options.programDir = m_dir;
        options.settingsFile = settingsFile();
        options.quietMessages = true;
        options.openSound = false;
        options.registerFileType = false;
        if (adjust)
            adjust(options);
        m_window = std::make_unique<Form1>(std::move(options));
        if (show && m_window->startedOk()) {
            m_window->show();
            EXPECT_TRUE(waitFor([this] { return m_window->firstShowDone() && m_window->lateInitDone(); }));
        }
        return *m_window;
    }

    std::filesystem::path m_dir;
    std::unique_ptr<Form1> m_window;
};

TEST_F(MainWindow, MissingRomEndsTheProgramWithItsMessage) {
    std::filesystem::remove(m_dir / "SPECTRUM.ROM");
    Form1& window = start({}, false);
    EXPECT_FALSE(window.startedOk());
    EXPECT_EQ(window.messages(), QStringList{kMsgRomNotFound});
}

TEST_F(MainWindow, FirstStartOnACleanSystem) {
    Form1& window = start();
    ASSERT_TRUE(window.startedOk());
    EXPECT_EQ(window.areaSize(), QSize(320, 256));
    EXPECT_FALSE(window.paused());
    EXPECT_EQ(window.captions().title, "Quillon v2.1 [128K]");
    EXPECT_EQ(window.windowTitle(), "Quillon v2.1 [128K]");
    EXPECT_TRUE(window.entry(Form1::BorderNone + 3)->isChecked()) << "Medium marked, 32 pixels used";
    EXPECT_TRUE(window.entry(Form1::Speed50 + 2)->isChecked());
    EXPECT_FALSE(window.button(Form1::SpeedButton)->isChecked());
    EXPECT_TRUE(window.entry(Form1::AutoPause)->isChecked());
    EXPECT_TRUE(window.entry(Form1::Toolbar)->isChecked());
    EXPECT_TRUE(window.entry(Form1::RefreshMaximum)->isChecked());
    EXPECT_TRUE(window.entry(Form1::NormalPriority)->isChecked());
    EXPECT_TRUE(window.entry(Form1::Spectrum128)->isEnabled());
    EXPECT_EQ(window.entry(Form1::Open)->text(), "&Open\tF3");
    EXPECT_EQ(window.entry(Form1::PauseMinimize)->text(), "Pause And &Minimize To Tray\tEsc");
    EXPECT_EQ(window.entry(Form1::Speed50 + 2)->text(), "100% (3.5MHz) \tNUM[ * ] to fast switch");
    EXPECT_EQ(window.button(Form1::SpeedButton)->toolTip(), "Normal/Double Speed (NUM[ * ])");

    window.close();
    EXPECT_EQ(window.settingsWrites(), 1);
    QSettings ini(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("Settings/DisplayBorder").toInt(), 32);
    EXPECT_EQ(ini.value("Settings/Speed").toInt(), 3500);
    EXPECT_EQ(ini.value("Settings/Width").toInt(), 320);
    EXPECT_EQ(ini.value("Settings/Height").toInt(), 256);
    EXPECT_EQ(ini.value("Settings/NoAutoPause").toString(), "0");
    EXPECT_FALSE(ini.contains("Settings/Colors"));
    window.shutdown();
    EXPECT_EQ(window.settingsWrites(), 1) << "settings are saved once";
}

TEST_F(MainWindow, StoredSettingsAreApplied) {
    struct Case {
        const char* name;
        int value;
        int borderEntry;  // checked border entry, index into the sizes
        int speedEntry;   // checked speed entry
        bool speedButton; // pressed
        int refreshEntry; // checked refresh mode
        QSize area;
    };
    static constexpr std::array cases{
        Case{"DisplayBorder", 8, 1, 2, false, 0, QSize(272, 208)},
        Case{"DisplayBorder", 1, 0, 2, false, 0, QSize(256, 192)},
        Case{"Speed", 7000, 3, 4, true, 0, QSize(320, 256)},
        Case{"RefreshRate", 7, 3, 2, false, 0, QSize(320, 256)},
        Case{"RefreshRate", 3, 3, 2, false, 2, QSize(320, 256)},
    };
    // A first start shows the picture at the largest whole scale that fits half the screen.
    const int screenHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " = " << c.value);
        std::filesystem::remove(m_dir / "settings.ini");
        {
            QSettings ini(settingsFile(), QSettings::IniFormat);
            ini.setValue(QString("Settings/") + c.name, c.value);
        }
        Form1& window = start();
        EXPECT_TRUE(window.entry(Form1::BorderNone + c.borderEntry)->isChecked());
        EXPECT_TRUE(window.entry(Form1::Speed50 + c.speedEntry)->isChecked());
        EXPECT_EQ(window.button(Form1::SpeedButton)->isChecked(), c.speedButton);
        EXPECT_TRUE(window.entry(Form1::RefreshMaximum + c.refreshEntry)->isChecked());
        EXPECT_EQ(window.areaSize(), c.area * firstStartScale(screenHeight, (c.area.height() - 192) / 2));
        m_window.reset();
    }
}

// Stored sizes beyond the screen and positions at the ends of what a setting holds: the windows
// come up on the screen, no larger than it.
TEST_F(MainWindow, ExtremeStoredPlacementsFitTheScreen) {
    {
        QSettings ini(settingsFile(), QSettings::IniFormat);
        for (const char* prefix : {"", "Debugger"}) {
            ini.setValue(QString("Settings/%1Width").arg(prefix), 16384);
            ini.setValue(QString("Settings/%1Height").arg(prefix), 16384);
            ini.setValue(QString("Settings/%1Left").arg(prefix), 2147483647);
            ini.setValue(QString("Settings/%1Top").arg(prefix), 2147483647);
        }
    }
    Form1& window = start();
    const QRect work = window.screen()->availableGeometry();
    window.showDebugger();
    for (QWidget* w :
         {static_cast<QWidget*>(&window), static_cast<QWidget*>(window.existingDebuggerWindow())}) {
        SCOPED_TRACE(w->metaObject()->className());
        EXPECT_LE(w->width(), work.width());
        EXPECT_LE(w->height(), work.height());
        EXPECT_TRUE(work.contains(w->frameGeometry().topLeft())) << w->frameGeometry().x();
    }
}

// The fast block option of the Configuration dialog reaches the core, except while the debugger
// shows (it steps block instructions one repetition at a time).
TEST_F(MainWindow, FastBlockOptionFollowsTheDebugger) {
    Form1& window = start({"/PAUSED"});
    ConfigDialog* config = window.configDialog();
    ASSERT_TRUE(config);
    if (!config->fastBlockBox()->isChecked())
        config->fastBlockBox()->click();
    EXPECT_TRUE(window.spectrum().machine().fastBlockMode());
    window.showDebugger();
    ASSERT_TRUE(waitFor([&] { return window.existingDebuggerWindow()->isVisible(); }));
    EXPECT_FALSE(window.spectrum().machine().fastBlockMode());
    config->fastBlockBox()->click();
    config->fastBlockBox()->click();
    EXPECT_TRUE(config->fastBlockBox()->isChecked());
    EXPECT_FALSE(window.spectrum().machine().fastBlockMode());
    window.existingDebuggerWindow()->close();
    ASSERT_TRUE(waitFor([&] { return !window.existingDebuggerWindow()->isVisible(); }));
    EXPECT_TRUE(window.spectrum().machine().fastBlockMode());
}

// A settings file that can not be written is left as it was, and the user hears of it.
TEST_F(MainWindow, UnwritableSettingsAreReported) {
    std::filesystem::create_directory(m_dir / "settings.ini");
    Form1& window = start({"/PAUSED"});
    window.saveSettings();
    EXPECT_EQ(window.statusBar()->currentMessage(),
              "The settings could not be written to '" + settingsFile() + "'; it keeps what it had.");
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "settings.ini"));
}

TEST_F(MainWindow, ColorsAre32RawBytes) {
    Palette palette{};
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = std::uint16_t(0x0841 * i);
    {
        QSettingsStore store(settingsFile());
        store.writeBinary("Colors", paletteBytes(palette));
        EXPECT_EQ(store.readBinary("Colors"), paletteBytes(palette));
        EXPECT_EQ(store.readInt("Colors"), 0);
    }
    Form1& window = start();
    EXPECT_EQ(window.spectrum().video().palette(), palette);
}

TEST_F(MainWindow, PausedStartWithASnapshot) {
    const std::filesystem::path snapshot = m_dir / "saved state.qsn";
    {
        Form1& first = start();
        ASSERT_TRUE(first.saveTo(snapshot));
        EXPECT_EQ(first.captions().title, "Quillon v2.1 [128K]: saved state.qsn") << "the name, not the path";
        m_window.reset();
    }
    Form1& window = start({"/PAUSED", "/nonexistent/FAST/game.tap", snapshot.string()});
    EXPECT_TRUE(window.paused());
    EXPECT_TRUE(window.emulation().parked());
    EXPECT_EQ(window.currentFile(), snapshot);
    EXPECT_EQ(window.windowTitle().toStdString(),
              "Quillon v2.1 [128K]: saved state.qsn - Paused (any key to resume)");
    EXPECT_TRUE(window.button(Form1::PauseButton)->isChecked());
    EXPECT_TRUE(window.messages().isEmpty());
}

// A tape file goes into the window's tape deck through Spool.so; a .qsn saved then carries the
// tape, and opening it in another window puts the same tape into that window's deck.
TEST_F(MainWindow, TapesGoIntoTheDeckAndIntoSnapshots) {
    if (!std::filesystem::exists(test::binDir() / "Spool.so"))
        GTEST_SKIP() << "Spool.so is not built";
    std::filesystem::copy_file(test::binDir() / "Spool.so", m_dir / "Spool.so");
    // Two ROM blocks in TAP form: a 2-byte length, flag, data, XOR checksum.
    const std::vector<std::uint8_t> tap = {3, 0, 0x00, 0x5A, 0x5A, 4, 0, 0xFF, 1, 2, 0xFC};
    const std::filesystem::path tape = m_dir / "game.tap";
    std::ofstream(tape, std::ios::binary)
        .write(reinterpret_cast<const char*>(tap.data()), std::streamsize(tap.size()));
    const std::filesystem::path snapshot = m_dir / "with tape.qsn";
    std::vector<std::uint8_t> stream;
    {
        Form1& first = start({"/PAUSED", tape.string()});
        ASSERT_TRUE(first.messages().isEmpty()) << first.messages().join("; ").toStdString();
        EXPECT_EQ(first.tapeDeck().catalogue().size(), 2u);
        stream.assign(first.tapeDeck().stream().begin(), first.tapeDeck().stream().end());
        EXPECT_TRUE(first.currentFile().empty()) << "a tape is no place to save a state to";
        ASSERT_TRUE(first.saveTo(snapshot));
        m_window.reset();
    }
    Form1& second = start({"/PAUSED", snapshot.string()});
    EXPECT_EQ(std::vector<std::uint8_t>(second.tapeDeck().stream().begin(), second.tapeDeck().stream().end()),
              stream);
}

// A tape opened in the window goes into the deck and leaves the machine as it was; with
// "Auto-load Tapes" (the default) the machine is reset and the load command is being typed.
TEST_F(MainWindow, OpeningATapeKeepsTheMachineOrLoadsIt) {
    if (!std::filesystem::exists(test::binDir() / "Spool.so"))
        GTEST_SKIP() << "Spool.so is not built";
    std::filesystem::copy_file(test::binDir() / "Spool.so", m_dir / "Spool.so");
    const std::vector<std::uint8_t> tap = {3, 0, 0x00, 0x5A, 0x5A, 4, 0, 0xFF, 1, 2, 0xFC};
    const std::filesystem::path tape = m_dir / "game.tap";
    std::ofstream(tape, std::ios::binary)
        .write(reinterpret_cast<const char*>(tap.data()), std::streamsize(tap.size()));
    for (bool autoLoad : {false, true}) {
        SCOPED_TRACE(autoLoad);
        std::filesystem::remove(m_dir / "settings.ini");
        {
            QSettings ini(settingsFile(), QSettings::IniFormat);
            ini.setValue("Settings/NoAutoLoadTapes", autoLoad ? 0 : 1);
        }
        Form1& window = start({"/PAUSED"});
        EXPECT_EQ(window.entry(Form1::AutoLoadTapes)->isChecked(), autoLoad);
        Spectrum& spectrum = window.spectrum();
        spectrum.memory().writeByte(0x8000, 0x77);
        spectrum.machine().setPc(0x8123);
        ASSERT_TRUE(window.openFile(tape));
        EXPECT_EQ(window.tapeDeck().catalogue().size(), 2u);
        EXPECT_EQ(spectrum.typer().busy(), autoLoad);
        EXPECT_EQ(spectrum.machine().pc(), autoLoad ? 0x0000 : 0x8123);
        if (!autoLoad)
            EXPECT_EQ(spectrum.memory().readByte(0x8000), 0x77);
        // Reset stops the tape and the typing.
        window.tapeDeck().start();
        window.reset();
        EXPECT_FALSE(window.tapeDeck().running());
        EXPECT_EQ(window.tapeDeck().blockNumber(), 0);
        EXPECT_FALSE(spectrum.typer().busy());
        m_window.reset();
    }
}

TEST_F(MainWindow, F9PausesAndResumesAndOtherKeysResume) {
    Form1& window = start();
    QWidget* area = window.screenArea();
    ASSERT_FALSE(window.paused());
    QTest::keyClick(area, Qt::Key_F9);
    EXPECT_TRUE(window.paused());
    EXPECT_EQ(window.statusText(), kStatusPaused);
    QTest::keyClick(area, Qt::Key_F9);
    EXPECT_FALSE(window.paused());
    EXPECT_EQ(window.windowTitle(), "Quillon v2.1 [128K]");
    // Pausing twice changes nothing; any ordinary key resumes.
    window.pause();
    window.pause();
    EXPECT_TRUE(window.paused());
    QTest::keyClick(area, Qt::Key_A);
    EXPECT_FALSE(window.paused());
    // A right click toggles pause.
    QTest::mouseClick(area, Qt::RightButton);
    EXPECT_TRUE(window.paused());
}

// A key pressed while a menu is open is not the Spectrum's; Esc closes the menu and the keys go
// back to the screen. Numeric-pad "/" switches Fast Load. Esc in the debugger pauses and minimises
// as in the main window (no tray here: the windows are minimised and the status line says why).
TEST_F(MainWindow, MenusNumericPadAndEscape) {
    Form1& window = start();
    Peripherals& ports = window.spectrum().ports();
    QMenuBar* bar = window.menuBar();
    QAction* view = window.entry(Form1::ViewMenu);
    ASSERT_TRUE(view && view->menu());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(view).center());
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    QTest::keyPress(QApplication::activePopupWidget(), Qt::Key_Z);
    EXPECT_EQ(ports.keys[0].load() & 0x02, 0x02) << "Z is not pressed behind the menu";
    QTest::keyRelease(QApplication::activePopupWidget(), Qt::Key_Z);
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_TRUE(waitFor([&] { return window.focusWidget() == window.screenArea(); }))
        << "the menu bar kept the keyboard";
    EXPECT_EQ(ports.keys[0].load() & 0x02, 0x02);

    const bool fastLoad = window.entry(Form1::FastLoad)->isChecked();
    QTest::keyClick(window.screenArea(), Qt::Key_Slash, Qt::KeypadModifier);
    EXPECT_NE(window.entry(Form1::FastLoad)->isChecked(), fastLoad);

    window.showDebugger();
    DebuggerWindow* debugger = window.existingDebuggerWindow();
    ASSERT_TRUE(debugger);
    window.resume();
    debugger->activateWindow();
    debugger->listingView()->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == debugger->listingView(); }));
    QTest::keyClick(debugger->listingView(), Qt::Key_Escape);
    EXPECT_TRUE(window.paused());
    EXPECT_TRUE(waitFor([&] { return window.isMinimized() && debugger->isMinimized(); }));
    EXPECT_EQ(window.statusBar()->currentMessage(), kNoTrayMessage);
    // Back from the task bar, the debugger comes back with the main window; F12 brings back a
    // debugger minimised on its own.
    window.showNormal();
    EXPECT_TRUE(waitFor([&] { return !debugger->isMinimized(); }));
    debugger->showMinimized();
    ASSERT_TRUE(waitFor([&] { return debugger->isMinimized(); }));
    QTest::keyClick(window.screenArea(), Qt::Key_F12);
    EXPECT_TRUE(waitFor([&] { return !debugger->isMinimized(); }));
}

// "Above Normal" refused (no privilege): the mark stays on Normal and the status line says why.
TEST_F(MainWindow, RefusedPriorityKeepsItsMark) {
    Form1& window = start({}, true, [](Form1Options& options) {
        options.setPriority = [](int, int nice) { return nice >= 0; };
    });
    window.entry(Form1::AboveNormal)->trigger();
    EXPECT_TRUE(window.entry(Form1::NormalPriority)->isChecked());
    EXPECT_EQ(window.statusBar()->currentMessage(), kPriorityRefused);
}

TEST_F(MainWindow, HotKeysAndMenuCommands) {
    Form1& window = start();
    QWidget* area = window.screenArea();
    QTest::keyClick(area, Qt::Key_Asterisk, Qt::KeypadModifier);
    EXPECT_EQ(window.settings().speed, 7000);
    EXPECT_TRUE(window.entry(Form1::Speed50 + 4)->isChecked());
    EXPECT_TRUE(window.button(Form1::SpeedButton)->isChecked());
    QTest::keyClick(area, Qt::Key_Asterisk, Qt::KeypadModifier | Qt::AltModifier);
    EXPECT_EQ(window.settings().speed, 1750);
    window.entry(Form1::Speed50 + 10)->trigger();
    EXPECT_EQ(window.settings().speed, 28000);
    QTest::keyClick(area, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(window.areaSize(), QSize(640, 512));
    QTest::keyClick(area, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(window.areaSize(), QSize(320, 256));
    window.entry(Form1::BorderNone + 1)->trigger();
    EXPECT_EQ(window.areaSize(), QSize(272, 208));
    window.entry(Form1::Spectrum48)->trigger();
    EXPECT_EQ(window.captions().title, "Quillon v2.1 [48K]");
    EXPECT_FALSE(window.paused()) << "a command resumes what was running";
    QTest::keyClick(area, Qt::Key_F11);
    EXPECT_EQ(window.captions().title, "Quillon v2.1 [48K]");
    window.entry(Form1::Toolbar)->trigger();
    EXPECT_FALSE(window.entry(Form1::Toolbar)->isChecked());
    EXPECT_EQ(window.areaSize(), QSize(272, 208)) << "the screen area keeps its size";
}

TEST_F(MainWindow, CustomRomMessagesLeaveTheMachineAlone) {
    Form1& window = start();
    std::ofstream(m_dir / "short.rom", std::ios::binary) << std::string(1000, '\0');
    EXPECT_FALSE(window.loadRom(m_dir / "short.rom"));
    EXPECT_FALSE(window.loadRom(m_dir / "absent.rom"));
    ASSERT_EQ(window.messages().size(), 2);
    EXPECT_EQ(window.messages()[0], kMsgRomWrongSize);
    EXPECT_TRUE(window.messages()[1].startsWith("Can not load file "));
    EXPECT_EQ(window.captions().title, "Quillon v2.1 [128K]");
    // A 16 KB ROM: 48K only.
    std::ofstream(m_dir / "48.rom", std::ios::binary) << std::string(16384, '\0');
    EXPECT_TRUE(window.loadRom(m_dir / "48.rom"));
    EXPECT_EQ(window.captions().title, "Quillon v2.1 [48K]");
    EXPECT_FALSE(window.entry(Form1::Spectrum128)->isEnabled());
}

// The Spectrum keys the matrix holds down, by name.
std::string pressedKeys(Peripherals& ports) {
    std::string out;
    for (int row = 0; row < 8; ++row)
        for (int bit = 0; bit < 5; ++bit)
            if (!(ports.keys[std::size_t(row)].load() & (1 << bit))) {
                if (!out.empty())
                    out += '+';
                out += spectrumKeyName(std::uint16_t(row << 8 | (0xFF & ~(1 << bit))));
            }
    return out;
}

// Whatever order Shift and the key it shifted go up in, each release lets go of exactly what its
// press pressed: Shift + ' is Symbol Shift + P, ' alone Symbol Shift + 7, Shift alone Symbol Shift.
TEST_F(MainWindow, ReleasedKeysLetGoOfWhatTheyPressed) {
    Form1& window = start();
    QWidget* area = window.screenArea();
    Peripherals& ports = window.spectrum().ports();
    // X key codes: 50 left Shift, 48 the quote key, 38 A.
    struct Step {
        bool press;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        std::uint32_t scanCode;
        const char* pressedAfter;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"Shift up first",
         {{true, Qt::Key_Shift, none, 50, "Symbol Shift"},
          {true, Qt::Key_QuoteDbl, shift, 48, "P+Symbol Shift"},
          {false, Qt::Key_Shift, shift, 50, "P+Symbol Shift"},
          {false, Qt::Key_Apostrophe, none, 48, ""}}},
        {"quote up first",
         {{true, Qt::Key_Shift, none, 50, "Symbol Shift"},
          {true, Qt::Key_QuoteDbl, shift, 48, "P+Symbol Shift"},
          {false, Qt::Key_QuoteDbl, shift, 48, "Symbol Shift"},
          {false, Qt::Key_Shift, shift, 50, ""}}},
        {"Shift pressed while the quote is down",
         {{true, Qt::Key_Apostrophe, none, 48, "7+Symbol Shift"},
          {true, Qt::Key_Shift, none, 50, "7+Symbol Shift"},
          {false, Qt::Key_QuoteDbl, shift, 48, "Symbol Shift"},
          {false, Qt::Key_Shift, shift, 50, ""}}},
        {"a letter under Shift",
         {{true, Qt::Key_Shift, none, 50, "Symbol Shift"},
          {true, Qt::Key_A, shift, 38, "A+Symbol Shift"},
          {false, Qt::Key_Shift, shift, 50, "A"},
          {false, Qt::Key_A, none, 38, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Step& step : c.steps) {
            QKeyEvent event(step.press ? QEvent::KeyPress : QEvent::KeyRelease, step.qtKey, step.modifiers,
                            step.scanCode, 0, 0);
            QApplication::sendEvent(area, &event);
            // A release may wait until the machine has seen the press (two frame starts).
            waitFor([&] { return pressedKeys(ports) == step.pressedAfter; });
            EXPECT_EQ(pressedKeys(ports), step.pressedAfter) << step.qtKey;
        }
    }
}

// A tap shorter than a frame (xdotool, a paste) stays down until two frames have started, so that
// the program's keyboard scan in its interrupt sees it; paused, a release applies at once.
TEST_F(MainWindow, AQuickTapStaysDownUntilTheMachineHasSeenIt) {
    Form1& window = start();
    QWidget* area = window.screenArea();
    Peripherals& ports = window.spectrum().ports();
    ASSERT_TRUE(waitFor([&] { return window.frames().framesStarted() > 5; }));
    const std::uint32_t pressed = window.frames().framesStarted();
    QTest::keyClick(area, Qt::Key_A);
    EXPECT_EQ(pressedKeys(ports), "A") << "still down just after the release";
    ASSERT_TRUE(waitFor([&] { return pressedKeys(ports).empty(); }));
    EXPECT_GE(window.frames().framesStarted() - pressed, KeyTapHolds::kFramesDown);

    QTest::keyPress(area, Qt::Key_S);
    window.pause();
    QTest::keyRelease(area, Qt::Key_S);
    EXPECT_EQ(pressedKeys(ports), "");
}

// The menu as the window builds it, entry by entry: number, the submenu it is in, the caption with
// its shortcut text, and its mark after a start on a clean system ('v' checked, 'o' unchecked, '*'
// the selected radio, '.' another radio, '-' no mark, 'h' hidden). Separators have no caption.
TEST_F(MainWindow, MenuAsBuilt) {
    struct Row {
        int number, parent;
        char mark;
        const char* caption;
    };
    // clang-format off
    const Row rows[] = {
        {0, -1, '-', "&File"}, {1, 0, '-', "&Open\tF3"}, {2, 0, '-', "Open &Pokes..."},
        {3, 0, '-', "&Save\tF2"}, {4, 0, '-', "Save &As\tAlt+F2"}, {5, 0, '-', "&New"},
        {6, 5, '-', "Spectrum-&128"}, {7, 5, '-', "Spectrum-&48"}, {8, 5, '-', "Custom &ROM Image..."},
        {9, 0, '-', ""}, {10, 0, '-', "&Reset\tF11"}, {11, 0, '-', ""}, {12, 0, '-', "Path To PKUN&ZIP"},
        {13, 0, '-', ""}, {14, 0, '-', "E&xit"},
        {15, -1, '-', "&Control"}, {16, 15, '-', "&Pause/Resume\tF9"},
        {17, 15, '-', "Pause And &Minimize To Tray\tEsc"}, {18, 15, 'v', "&Auto Pause"}, {19, 15, '-', ""},
        {20, 15, 'o', "&Joystick On\tAlt+J"}, {21, 15, '-', "Joystick Configuration"},
        {22, 15, '-', "&Keyboard Remapping"}, {23, 15, '-', ""}, {24, 15, '-', "&Speed"},
        {25, 24, '.', "50% (1.75MHz)\tAlt+Num[ * ] to fast switch"}, {26, 24, '.', "70% (2.45MHz)"},
        {27, 24, '*', "100% (3.5MHz) \tNUM[ * ] to fast switch"}, {28, 24, '.', "150% (5.25MHz)"},
        {29, 24, '.', "200% (7MHz)\tNUM[ * ] to fast switch"}, {30, 24, '.', "300% (10.5MHz)"},
        {31, 24, '.', "400% (14MHz)"}, {32, 24, '.', "500% (17.5MHz)"}, {33, 24, '.', "600% (21MHz)"},
        {34, 24, '.', "700% (24.5MHz)"}, {35, 24, '.', "800% (28MHz)\tAlt+Num[ * ] to fast switch"},
        {36, 15, '-', ""}, {37, 15, 'h', "Int 50Hz &Emulated"}, {38, 15, 'h', "Int 40Hz Fixed"},
        {39, 15, 'h', "Int 50Hz Fixed"}, {40, 15, 'h', "Int 60Hz Fixed"}, {41, 15, '-', "Priorit&y"},
        {42, 41, '.', "&Above Normal"}, {43, 41, '*', "&Normal"}, {44, 15, '-', "S&ound"},
        {45, 44, 'o', "Sound &On"}, {46, 44, '-', ""}, {47, 44, '*', "&Direct Sound"}, {48, 44, '.', "&PC Speaker"},
        {49, 15, '-', "&Tape"}, {50, 49, '-', "&Play/Stop\tAlt+P"}, {51, 49, 'v', "&Auto Play/Stop"},
        {52, 49, '-', ""}, {53, 49, 'v', "&Fast Load\t/"}, {54, 49, 'v', "F&lash Load"},
        {55, 49, 'v', "&Double Pilot"}, {93, 49, 'v', "Auto-load &Tapes"}, {56, 49, '-', ""},
        {57, 49, '-', "&Catalog Show\tAlt+T"},
        {58, -1, '-', "&View"}, {59, 58, 'v', "&Toolbar"}, {60, 58, '-', "&Debug Window\tF12"},
        {61, 58, '-', "&Assembler"}, {62, 58, 'o', "&Keyboard\tAlt+K"}, {63, 58, '-', "&Pokes\tAlt+O"},
        {64, 58, '-', "Adjust &Colors"}, {65, 58, '-', ""}, {66, 58, '-', "Display &Mode"},
        {67, 66, '.', "&DirectX Full-Screen\tAlt+Enter"}, {68, 66, '*', "&GUI\tAlt+Enter"},
        {69, 58, 'o', "&Interlaced in Full Screen\tAlt+I"}, {70, 58, '-', "Display &Size"},
        {71, 70, '-', "1:1 (256x192 main screen)"}, {72, 70, '-', "2:1 (512x384 main screen)"},
        {73, 70, '-', "3:1 (768x576 main screen)"}, {74, 70, '-', ""}, {75, 70, '-', "&Reduce\tNUM[ - ]"},
        {76, 70, '-', "&Increase\tNUM[ + ]"}, {77, 58, 'o', "Pr&oportional Size"}, {78, 58, '-', "Display &Border"},
        {79, 78, '.', "&None"}, {80, 78, '.', "&Thin (8 pts)"}, {81, 78, '.', "&Small (16 pts)"},
        {82, 78, '*', "&Medium (24 pts)"}, {83, 78, '.', "Thic&k (40 pts)"}, {84, 58, '-', "Refresh &Rate"},
        {85, 84, '*', "&Maximum (50 frames/emulated sec)"}, {86, 84, '.', "&Normal (50 frames/sec)"},
        {87, 84, '.', "&Slower (25 frames/sec)"}, {88, 84, '.', "&Rare (10 frames/sec)"}, {89, 58, '-', ""},
        {90, 58, 'v', "Normal in &Full Screen"}, {91, 58, 'h', "Emulation IN &FF"},
        {92, -1, '-', "&About"},
    };
    // clang-format on
    Form1& window = start();
    // Walk the menu bar as built: each action with the submenu it is in, in order.
    struct Seen {
        QAction* action;
        QAction* parent;
    };
    std::vector<Seen> seen;
    const std::function<void(QWidget*, QAction*)> walk = [&](QWidget* menu, QAction* parent) {
        for (QAction* action : menu->actions()) {
            seen.push_back({action, parent});
            if (action->menu() != nullptr)
                walk(action->menu(), action);
        }
    };
    walk(window.menuBar(), nullptr);
    ASSERT_EQ(seen.size(), std::size(rows));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.number);
        QAction* action = seen[i].action;
        ASSERT_EQ(action, window.entry(row.number)) << "the entry's place in the list";
        EXPECT_EQ(seen[i].parent, row.parent < 0 ? nullptr : window.entry(row.parent));
        EXPECT_EQ(action->isSeparator(), *row.caption == '\0');
        if (!action->isSeparator())
            EXPECT_EQ(action->text().toStdString(), row.caption);
        EXPECT_EQ(action->isVisible(), row.mark != 'h');
        const bool radio = row.mark == '*' || row.mark == '.';
        EXPECT_EQ(action->actionGroup() != nullptr, radio);
        if (row.mark == 'v' || row.mark == 'o' || radio)
            EXPECT_EQ(action->isChecked(), row.mark == 'v' || row.mark == '*');
        else if (row.mark == '-')
            EXPECT_FALSE(action->isCheckable() && action->isChecked());
    }
}

// Num * toggles 100 % and 200 %; with Alt, 50 % and 800 %. The speed button is pressed except at
// 100 % and 50 %.
TEST_F(MainWindow, FastSpeedSwitches) {
    Form1& window = start();
    QWidget* area = window.screenArea();
    struct Step {
        Qt::KeyboardModifiers modifiers;
        int speed;
    };
    const Step steps[] = {
        {Qt::KeypadModifier, 7000},
        {Qt::KeypadModifier, 3500},
        {Qt::KeypadModifier, 7000},
        {Qt::KeypadModifier | Qt::AltModifier, 1750},
        {Qt::KeypadModifier | Qt::AltModifier, 28000},
        {Qt::KeypadModifier | Qt::AltModifier, 1750},
        {Qt::KeypadModifier, 3500},
        {Qt::KeypadModifier | Qt::AltModifier, 1750},
    };
    for (const Step& step : steps) {
        QTest::keyClick(area, Qt::Key_Asterisk, step.modifiers);
        ASSERT_EQ(window.settings().speed, step.speed);
        const int index = int(std::find(kSpeeds.begin(), kSpeeds.end(), step.speed) - kSpeeds.begin());
        EXPECT_TRUE(window.entry(Form1::Speed50 + index)->isChecked()) << step.speed;
        EXPECT_EQ(window.button(Form1::SpeedButton)->isChecked(), step.speed != 3500 && step.speed != 1750);
    }
}

TEST_F(MainWindow, BorderAndProportionalSizes) {
    Form1& window = start();
    // A new border keeps the 2:1 scale (the first start's border is 32 pixels).
    window.entry(Form1::Size1 + 1)->trigger();
    ASSERT_EQ(window.areaSize(), QSize(640, 512));
    window.entry(Form1::BorderNone + 1)->trigger(); // Thin, 8 pixels
    EXPECT_EQ(window.areaSize(), QSize(544, 416));
    window.entry(Form1::BorderNone + 3)->trigger(); // Medium, 24 pixels
    ASSERT_EQ(window.areaSize(), QSize(608, 480));
    window.entry(Form1::Proportional)->trigger();
    ASSERT_TRUE(window.settings().proportional);
    // Dragging the right edge to a 560-pixel wide area makes it 560 / 304 x 240 = 442 high.
    window.resize(window.size() + QSize(560 - 608, 0));
    EXPECT_TRUE(waitFor([&] { return window.areaSize() == QSize(560, 442); }))
        << window.areaSize().width() << "x" << window.areaSize().height();
}

// Full screen on the offscreen platform's screen: the window covers it without its bars, the
// picture is at the largest whole scale, and leaving brings back the window as it was.
TEST_F(MainWindow, FullScreenAndBack) {
    Form1& window = start({"/PAUSED"});
    ASSERT_TRUE(window.paused());
    window.entry(Form1::Size1 + 1)->trigger();
    const QRect before = window.geometry();
    const QSize areaBefore = window.areaSize();
    window.entry(Form1::RefreshMaximum + 2)->trigger(); // Slower
    ASSERT_TRUE(window.enterFullScreen());
    EXPECT_TRUE(window.inFullScreen());
    EXPECT_TRUE(window.entry(Form1::FullScreenMode)->isChecked());
    EXPECT_FALSE(window.menuBar()->isVisible());
    EXPECT_TRUE(window.paused()) << "a paused machine stays paused";
    EXPECT_EQ(window.spectrum().video().refreshMode(), RefreshMode::Normal) << "Normal in Full Screen";
    const QSize screen = window.screen()->geometry().size();
    FullScreenPicture& picture = window.screenArea()->fullScreenPicture();
    const int largest = FullScreenPicture::largestScale(screen.width(), screen.height(), 24);
    ASSERT_GE(largest, 1);
    EXPECT_EQ(picture.scale(), largest);
    // The picture is there at once: the border colour at the picture's corner, black outside.
    const QImage shown = window.screenArea()->fullScreenImage();
    const FullScreenPicture::Placement at = picture.placement();
    const std::uint32_t border = window.spectrum().video().colour32(window.spectrum().ports().border & 7);
    EXPECT_EQ(shown.pixel(at.x, at.y) & 0xFFFFFF, border);
    if (at.x > 0)
        EXPECT_EQ(shown.pixel(at.x - 1, at.y) & 0xFFFFFF, 0u);
    // Increase at the largest scale changes nothing; Reduce steps down to 1 and no further.
    QTest::keyClick(window.screenArea(), Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(picture.scale(), largest);
    for (int i = 0; i < largest + 1; ++i)
        QTest::keyClick(window.screenArea(), Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(picture.scale(), 1);
    EXPECT_EQ(window.settings().fullScreenScale, 1);
    // Alt+I interlaces and draws at once while paused.
    QTest::keyClick(window.screenArea(), Qt::Key_I, Qt::AltModifier);
    EXPECT_TRUE(window.entry(Form1::Interlaced)->isChecked());
    EXPECT_TRUE(picture.interlaced());
    EXPECT_EQ(picture.frameCounter(), -1);
    // Alt+Enter leaves: the window, its bars, its size and the refresh mode are back.
    QTest::keyClick(window.screenArea(), Qt::Key_Return, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return !window.inFullScreen(); }));
    EXPECT_TRUE(window.entry(Form1::GuiMode)->isChecked());
    EXPECT_TRUE(window.menuBar()->isVisible());
    EXPECT_TRUE(waitFor([&] { return window.geometry() == before; }))
        << window.geometry().x() << "," << window.geometry().y() << " " << window.geometry().width() << "x"
        << window.geometry().height() << " before " << before.x() << "," << before.y() << " "
        << before.width() << "x" << before.height();
    EXPECT_EQ(window.areaSize(), areaBefore);
    EXPECT_EQ(window.spectrum().video().refreshMode(), RefreshMode::Slower);
    EXPECT_TRUE(window.entry(Form1::RefreshMaximum + 2)->isChecked());
    EXPECT_TRUE(window.paused());
    EXPECT_FALSE(window.screenArea()->fullScreen());
}

TEST_F(MainWindow, FullScreenWhileRunningAndAtExit) {
    Form1& window = start();
    ASSERT_FALSE(window.paused());
    const QSize areaBefore = window.areaSize();
    window.entry(Form1::FullScreenMode)->trigger();
    ASSERT_TRUE(window.inFullScreen());
    EXPECT_FALSE(window.paused()) << "a running machine runs on";
    FullScreenPicture& picture = window.screenArea()->fullScreenPicture();
    EXPECT_TRUE(waitFor([&] { return picture.frameCounter() > 5; })) << "frames reach the picture";
    // The hot keys work while the menu bar holds the keyboard (after Esc closed a menu).
    QTest::keyClick(window.menuBar(), Qt::Key_Return, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return !window.inFullScreen(); }));
    QTest::keyClick(window.menuBar(), Qt::Key_Return, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return window.inFullScreen(); }));
    window.close();
    QSettings stored(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("Settings/Width").toInt(), areaBefore.width())
        << "the size from before full screen";
    EXPECT_EQ(stored.value("Settings/Height").toInt(), areaBefore.height());
}

// A game's pokes file is found next to it or below after it is opened; the trainers switch on and
// off in the machine's memory; a .qsn carries them; a reboot of the program drops them.
TEST_F(MainWindow, PokesOfAnOpenedGame) {
    const std::filesystem::path game = m_dir / "game.qsn";
    const std::filesystem::path withPokes = m_dir / "with pokes.qsn";
    {
        Form1& first = start();
        ASSERT_TRUE(first.saveTo(game));
        m_window.reset();
    }
    std::filesystem::create_directories(m_dir / "cheats");
    std::ofstream(m_dir / "cheats" / "GAME.POK") << "NInfinite lives\r\nM 8 40000 0 53\r\nZ 8 40001 7 0\r\n"
                                                 << "garbage line\r\nNAmmo\r\nZ 8 40002 256 0\r\nY\r\n";
    Form1& window = start({"/PAUSED", game.string()});
    ASSERT_TRUE(waitFor([&] { return !window.pokes().empty(); }));
    ASSERT_EQ(window.pokes().trainers().size(), 2u);
    EXPECT_TRUE(window.entry(Form1::PokesEntry)->isEnabled());
    EXPECT_TRUE(window.button(Form1::PokesButton)->isVisible());

    BankedMemory& memory = window.spectrum().memory();
    memory.writeByte(40000, 53);
    memory.writeByte(40001, 0);
    window.showPokes();
    PokesWindow* pokes = window.pokesWindow();
    ASSERT_TRUE(pokes && pokes->isVisible());
    EXPECT_TRUE(window.paused());
    ASSERT_TRUE(pokes->trainerItem(0) && pokes->trainerItem(1));
    EXPECT_EQ(pokes->trainerItem(0)->icon(PokesWindow::Name).isNull(), false) << "lives have their icon";
    EXPECT_FALSE(pokes->trainerChecked(0));
    pokes->trainerItem(0)->setCheckState(PokesWindow::Name, Qt::Checked);
    EXPECT_EQ(memory.readByte(40000), 0);
    EXPECT_EQ(memory.readByte(40001), 7);
    EXPECT_EQ(pokes->pokeItem(0, 1)->text(PokesWindow::Now), "7");
    pokes->setHex(true);
    EXPECT_EQ(pokes->pokeItem(0, 1)->text(PokesWindow::Value), "07");
    // The user's value: the steps stay within 0-255 and write at once.
    pokes->stepValue(1, 0, -1);
    EXPECT_EQ(memory.readByte(40002), 0);
    pokes->setValueText(1, 0, "FE");
    EXPECT_EQ(memory.readByte(40002), 0xFE);
    pokes->stepValue(1, 0, +1);
    pokes->stepValue(1, 0, +1);
    EXPECT_EQ(memory.readByte(40002), 0xFF);
    EXPECT_TRUE(pokes->trainerChecked(1));
    // The game writes one of the bytes back: neither on nor off.
    memory.writeByte(40001, 0);
    pokes->refresh();
    EXPECT_FALSE(pokes->trainerChecked(0));
    EXPECT_TRUE(pokes->trainerMixed(0));
    pokes->setTrainerOn(0, true);
    pokes->setTrainerOn(0, false);
    EXPECT_EQ(memory.readByte(40000), 53);

    // A .qsn keeps the pokes text; opened again it brings them without the search.
    ASSERT_TRUE(window.saveTo(withPokes));
    std::filesystem::remove_all(m_dir / "cheats");
    window.clearPokes();
    EXPECT_FALSE(window.button(Form1::PokesButton)->isVisible());
    ASSERT_TRUE(window.openFile(withPokes));
    QCoreApplication::processEvents();
    ASSERT_EQ(window.pokes().trainers().size(), 2u);
    EXPECT_EQ(window.pokes().trainers()[0].name, "Infinite lives");

    // The program's reboot (DI at 0 after Reset) drops them.
    window.resume();
    QTest::keyClick(window.screenArea(), Qt::Key_F11);
    EXPECT_TRUE(waitFor([&] { return window.pokes().empty(); }));
    EXPECT_FALSE(window.entry(Form1::PokesEntry)->isEnabled());
}

// An archive holding a tape and its pokes: the tape goes into the deck and the archive's own pokes
// come with it (no pokes file lies on the disk).
TEST_F(MainWindow, PokesOfATapeFromAnArchive) {
    if (!std::filesystem::exists(test::binDir() / "Spool.so"))
        GTEST_SKIP() << "Spool.so is not built";
    std::filesystem::copy_file(test::binDir() / "Spool.so", m_dir / "Spool.so");
    const std::vector<std::uint8_t> tap = {3, 0, 0x00, 0x5A, 0x5A, 4, 0, 0xFF, 1, 2, 0xFC};
    const std::string pok = "NInfinite lives\r\nM 8 40000 0 53\r\nY\r\n";
    int err = 0;
    zip_t* zip = zip_open((m_dir / "game.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(zip, nullptr);
    zip_file_add(zip, "game.tap", zip_source_buffer(zip, tap.data(), tap.size(), 0), 0);
    zip_file_add(zip, "game.pok", zip_source_buffer(zip, pok.data(), pok.size(), 0), 0);
    ASSERT_EQ(zip_close(zip), 0);

    Form1& window = start({"/PAUSED"});
    ASSERT_TRUE(window.openFile(m_dir / "game.zip"));
    EXPECT_EQ(window.tapeDeck().catalogue().size(), 2u);
    QCoreApplication::processEvents();
    ASSERT_EQ(window.pokes().trainers().size(), 1u);
    EXPECT_EQ(window.pokes().trainers()[0].name, "Infinite lives");
    EXPECT_TRUE(window.entry(Form1::PokesEntry)->isEnabled());

    // The tape window appends the archive's tape as Open reads it, and says why a folder is no tape.
    window.showTapeWindow();
    TapeWindow* tapeWindow = window.existingTapeWindow();
    ASSERT_TRUE(tapeWindow);
    tapeWindow->appendFile(m_dir / "game.zip");
    EXPECT_EQ(window.tapeDeck().catalogue().size(), 5u); // the blocks, a separator, the blocks
    std::filesystem::create_directory(m_dir / "folder.tap");
    QString reason;
    QTimer::singleShot(0, tapeWindow, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            reason = box->informativeText();
            box->accept();
        }
    });
    tapeWindow->appendFile(m_dir / "folder.tap");
    EXPECT_EQ(reason.toStdString(),
              "Can not read '" + (m_dir / "folder.tap").string() + "': it is a folder.");
    EXPECT_EQ(window.tapeDeck().catalogue().size(), 5u);
}

// The open window starts in the folder of the file opened last, here from the command line; its
// drop-down list shows the folder one is in, and the folder is kept among the recent ones.
TEST_F(MainWindow, TheOpenWindowStartsWhereTheLastFileCameFrom) {
    const std::filesystem::path games = m_dir / "games";
    std::filesystem::create_directories(games);
    {
        Form1& first = start();
        ASSERT_TRUE(first.saveTo(games / "game.qsn"));
        m_window.reset();
    }
    Form1& window = start({"/PAUSED", (games / "game.qsn").string()});
    std::filesystem::path startFolder;
    QString shownAtStart, shownAfterGoingUp;
    QTimer::singleShot(0, window.openDialogWindow(), [&] {
        OpenDialog* dialog = window.openDialogWindow();
        startFolder = dialog->folder();
        shownAtStart = dialog->recentList()->currentText();
        dialog->activateName("..");
        shownAfterGoingUp = dialog->recentList()->currentText();
        dialog->reject();
    });
    window.entry(Form1::Open)->trigger();
    EXPECT_EQ(startFolder, games);
    EXPECT_EQ(shownAtStart.toStdString(), games.string());
    EXPECT_EQ(shownAfterGoingUp.toStdString(), m_dir.string());
    m_window.reset(); // the settings are written at the end
    QSettings ini(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("Settings/FormOpenFolder1").toString().toStdString(), games.string());
}

// The tape window's stored placement: taken only with a width above 0, moved inside the desktop
// with its size kept; Alt+T shows it, closing hides it, the status label's click toggles it.
TEST_F(MainWindow, TapeWindowPlacement) {
    struct Case {
        int left, top, width, height;
        bool stored;
    };
    for (const Case c :
         {Case{300, 40, 0, 300, false}, Case{5000, 5000, 520, 260, true}, Case{-900, 30, 600, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.left << "," << c.top << " " << c.width << "x" << c.height);
        std::filesystem::remove(m_dir / "settings.ini");
        {
            QSettings ini(settingsFile(), QSettings::IniFormat);
            ini.setValue("Settings/FormTapeLeft", c.left);
            ini.setValue("Settings/FormTapeTop", c.top);
            ini.setValue("Settings/FormTapeWidth", c.width);
            ini.setValue("Settings/FormTapeHeight", c.height);
        }
        Form1& window = start();
        QTest::keyClick(window.screenArea(), Qt::Key_T, Qt::AltModifier);
        TapeWindow* tape = window.existingTapeWindow();
        ASSERT_TRUE(tape && tape->isVisible());
        const QRect desktop = window.screen()->geometry();
        if (!c.stored) {
            EXPECT_EQ(tape->geometry(), QRect(69, 371, 506, 248)) << "width 0: the defaults stay";
        } else {
            EXPECT_EQ(tape->width(), c.width);
            EXPECT_EQ(tape->height(), c.height > 0 ? c.height : 248);
            EXPECT_TRUE(desktop.contains(tape->geometry()))
                << "moved inside the desktop " << tape->x() << "," << tape->y() << " " << desktop.width()
                << "x" << desktop.height();
        }
        tape->close();
        EXPECT_FALSE(tape->isVisible());
        emit window.tapeLabelClicked();
        EXPECT_TRUE(tape->isVisible());
        emit window.tapeLabelClicked();
        EXPECT_FALSE(tape->isVisible());
        m_window.reset();
    }
}

// The tape window's status line belongs to the debugger: empty while only paused; once the
// debugger's window exists it shows the signal while the machine is held and empties as it runs.
TEST_F(MainWindow, TapeStatusLineFollowsTheDebugger) {
    Form1& window = start({"/PAUSED"});
    const std::vector<std::uint8_t> tape = {0x00, 0x03, 0x00, 0xFF, 0x01, 0xFE}; // a standard block
    ASSERT_TRUE(window.tapeDeck().loadStream(tape, nullptr));
    window.showTapeWindow();
    TapeWindow* tapeWindow = window.existingTapeWindow();
    ASSERT_TRUE(tapeWindow);
    auto status = [&] {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        return tapeWindow->statusText().toStdString();
    };
    ASSERT_TRUE(window.paused());
    EXPECT_EQ(status(), "") << "paused, no debugger";
    window.showDebugger();
    EXPECT_EQ(status().substr(0, 7), "Blk: 1 ");
    window.resume();
    EXPECT_EQ(status(), "") << "running";
    window.pause();
    EXPECT_EQ(status().substr(0, 7), "Blk: 1 ");
}

// An unknown loader while the tape runs: the report comes up, with no address to mail it to until
// "ReportAddress" is set; "Never Alert This Signature" puts the code on the ignore list (in the
// user's data directory), so it is not offered again; Cancel writes NeverReport; the close box stops
// reports until the program ends.
TEST_F(MainWindow, UnknownLoaderReport) {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(m_dir.string()));
    Form1& window = start({"/PAUSED"});
    ASSERT_TRUE(window.tapeDeck().loadStream(std::vector<std::uint8_t>{0x0A, 0x00, 'h', 'i', 0}, nullptr));
    window.tapeDeck().start();
    // Two different pieces of loader code.
    for (int i = 0; i < 128; ++i) {
        window.spectrum().memory().writeByte(std::uint16_t(0x7FC0 + i), std::uint8_t(i));
        window.spectrum().memory().writeByte(std::uint16_t(0x8FC0 + i), std::uint8_t(255 - i));
    }
    int shown = 0;
    // Answers the dialog when it comes up: ticks the boxes given and leaves as told.
    const auto answer = [&](bool neverAlert, bool neverReport, bool closeBox) {
        QTimer::singleShot(50, &window, [&, neverAlert, neverReport, closeBox] {
            QDialog* dialog = window.reportDialog();
            ASSERT_TRUE(dialog);
            ++shown;
            const auto buttons = dialog->findChildren<QPushButton*>();
            EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(),
                                    [](QPushButton* b) { return b->text() == "Copy to clipboard"; }));
            const auto boxes = dialog->findChildren<QCheckBox*>();
            for (QCheckBox* box : boxes) {
                if (box->text().startsWith("Never Alert"))
                    box->setChecked(neverAlert);
                else
                    box->setChecked(neverReport);
            }
            if (closeBox)
                dialog->close();
            else
                dialog->reject();
        });
    };
    answer(true, false, false);
    window.onUnknownLoader(0x8000);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(std::filesystem::exists(m_dir / "Quillon" / "ignoresignatures.list"));
    QSettings stored(settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(stored.value("Settings/NeverReport").toInt(), 0) << "Cancel writes NeverReport";
    window.onUnknownLoader(0x8000); // the same code: ignored, no dialog
    EXPECT_EQ(shown, 1);
    answer(false, false, true);
    window.onUnknownLoader(0x9000);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(window.spectrum().machine().reportSuppression()) << "the close box stops reports";
    window.onUnknownLoader(0xA000);
    EXPECT_EQ(shown, 2);
    qunsetenv("XDG_DATA_HOME");
}

// The debugger: F12 stops the machine and shows it; Step Into moves PC by one instruction; a
// breakpoint set at the address box stops Run there; Step Over of a CALL comes back after it.
TEST_F(MainWindow, DebuggerStepsAndStopsAtBreakpoints) {
    Form1& window = start();
    ASSERT_FALSE(window.paused());
    QTest::keyClick(window.screenArea(), Qt::Key_F12);
    DebuggerWindow* debugger = window.existingDebuggerWindow();
    ASSERT_TRUE(debugger && debugger->isVisible());
    EXPECT_TRUE(window.paused());
    EXPECT_EQ(debugger->windowTitle(), "Debug Window");
    Z80Machine& m = window.spectrum().machine();
    BankedMemory& memory = window.spectrum().memory();
    // A program of our own at 8000h: CALL 8010h; INC A; JR 8003h ... 8010h: INC B; RET.
    const std::uint8_t code[] = {0xCD, 0x10, 0x80, 0x3C, 0x18, 0xFD};
    for (std::size_t i = 0; i < sizeof code; ++i)
        memory.writeByte(std::uint16_t(0x8000 + i), code[i]);
    memory.writeByte(0x8010, 0x04);
    memory.writeByte(0x8011, 0xC9);
    Z80Registers r = m.registers();
    r.pc = 0x8000;
    r.sp = 0xFF00;
    r.iff1 = r.iff2 = 0;
    m.setRegisters(r);
    debugger->refresh();
    ASSERT_FALSE(debugger->listing().empty());
    EXPECT_EQ(debugger->listing()[0].address, 0x8000);
    EXPECT_EQ(debugger->registerEdit("PC")->text(), "8000");

    debugger->stepInto(); // into the CALL
    EXPECT_EQ(m.pc(), 0x8010);
    EXPECT_EQ(debugger->registerEdit("PC")->text(), "8010");
    EXPECT_EQ(debugger->registerEdit("SP")->text(), "FEFE");
    EXPECT_EQ(debugger->registerEdit("Elapsed")->text(), "17") << "a CALL takes 17 T-states";
    debugger->stepInto(); // INC B
    debugger->stepInto(); // RET
    EXPECT_EQ(m.pc(), 0x8003);

    // Step Over of the CALL: the machine runs and stops after it, its breakpoints gone.
    r = m.registers();
    r.pc = 0x8000;
    m.setRegisters(r);
    debugger->refresh();
    debugger->stepOver();
    ASSERT_TRUE(waitFor([&] { return window.paused() && !debugger->running(); }));
    EXPECT_EQ(m.pc(), 0x8003);
    EXPECT_TRUE(m.breakpoints().empty()) << "Step Over's own breakpoints are gone";

    // A breakpoint at 8004h (the JR): Run stops there.
    debugger->ShowListingAt(0x8004);
    debugger->toggleBreakpoint();
    EXPECT_TRUE(memory.hasBreakpoint(0x8004));
    debugger->run();
    ASSERT_TRUE(waitFor([&] { return window.paused() && !debugger->running(); }));
    EXPECT_EQ(m.pc(), 0x8004);
    // Typing a register writes the machine's.
    QLineEdit* bc = debugger->registerEdit("BC");
    bc->setFocus();
    bc->setText("1234");
    bc->setModified(true);
    emit bc->editingFinished();
    EXPECT_EQ(m.bc(), 0x1234);
    debugger->setDecimal(true);
    EXPECT_EQ(bc->text(), "04660");
    EXPECT_EQ(debugger->listingView()->item(0)->text().left(5), "32772");
}

// The debugger follows the machine: a run that stops at once at the next breakpoint shows that
// stop; the main window's Resume, Pause and Reset show in it. A trace ends when the program
// closes, so that it can end.
TEST_F(MainWindow, DebuggerFollowsTheMachineAndTracesEnd) {
    Form1& window = start({"/PAUSED"});
    window.showDebugger();
    DebuggerWindow* debugger = window.existingDebuggerWindow();
    ASSERT_TRUE(debugger);
    Z80Machine& m = window.spectrum().machine();
    for (std::uint16_t a = 0x8000; a < 0x8010; ++a)
        window.spectrum().memory().writeByte(a, 0x00); // NOPs
    Z80Registers r = m.registers();
    r.pc = 0x8000;
    r.iff1 = r.iff2 = 0;
    m.setRegisters(r);
    m.addBreakpoint(0x8000);
    m.addBreakpoint(0x8001);
    debugger->refresh();
    debugger->run();
    ASSERT_TRUE(waitFor([&] { return window.paused() && !debugger->running(); }));
    EXPECT_EQ(m.pc(), 0x8001);
    EXPECT_EQ(debugger->registerEdit("PC")->text(), "8001");
    EXPECT_TRUE(debugger->action(DebuggerCommand::StepInto)->isEnabled());
    EXPECT_EQ(m.findBreakpoint(0x8001)->passCount, 1u) << "the stop was judged and counted";

    m.removeBreakpoint(0x8000);
    m.removeBreakpoint(0x8001);
    window.resume();
    ASSERT_TRUE(waitFor([&] { return debugger->running(); }));
    EXPECT_FALSE(debugger->action(DebuggerCommand::StepInto)->isEnabled());
    window.pause();
    ASSERT_TRUE(waitFor([&] { return !debugger->running(); }));
    EXPECT_EQ(debugger->registerEdit("PC")->text().toUInt(nullptr, 16), m.pc());
    window.reset();
    ASSERT_TRUE(waitFor([&] { return debugger->registerEdit("PC")->text() == "0000"; }));

    QTimer::singleShot(50, debugger, [] {
        auto* dialog = qobject_cast<BreakPropsDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        dialog->accept();
    });
    debugger->trace();
    ASSERT_TRUE(debugger->tracing());
    window.close();
    EXPECT_FALSE(debugger->tracing());
    EXPECT_FALSE(window.isVisible());
}

// The breakpoint properties dialog: a stop count writes the cell's counter word at once,
// conditions are added and deleted with their texts, closing takes the counter and the
// conditions (then every pass stops for them to decide).
TEST_F(MainWindow, BreakpointPropertiesDialog) {
    EXPECT_EQ(breakpointCaption(0x8000, 6), "Break Point At 8000 (RAM 2)");
    EXPECT_EQ(breakpointCaption(0x0100, 1), "Break Point At 0100 (ROM 1)");
    BreakpointRecord record;
    std::vector<std::uint16_t> words;
    BreakPropsDialog dialog(
        record, "Break Point At 8000 (RAM 2)", [&](std::uint16_t w) { words.push_back(w); }, 1, false,
        nullptr);
    EXPECT_FALSE(dialog.stopCountEdit()->isEnabled());
    dialog.stopWhenBox()->setChecked(true);
    QTest::keyClicks(dialog.stopCountEdit(), "3x");
    EXPECT_EQ(record.stopCount, 3u);
    EXPECT_EQ(dialog.stopCountEdit()->text(), "3") << "the text as read";
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.back(), 6) << "the core counts 3 passes down";
    EXPECT_FALSE(dialog.addButton()->isEnabled());
    dialog.conditionsBox()->setChecked(true);
    dialog.sourceList()->setCurrentIndex(int(BreakSource::D));
    dialog.valueEdit()->setText("AB");
    dialog.addButton()->click();
    dialog.sourceList()->setCurrentIndex(int(BreakSource::Tacts));
    dialog.valueEdit()->setText("100");
    dialog.addButton()->click();
    ASSERT_EQ(dialog.conditionList()->count(), 2);
    EXPECT_EQ(dialog.conditionList()->item(0)->text(), "D = AB");
    EXPECT_EQ(dialog.conditionList()->item(1)->text(), "Tacts = 64");
    EXPECT_FALSE(dialog.deleteButton()->isEnabled());
    dialog.conditionList()->setCurrentRow(1);
    dialog.deleteButton()->click();
    EXPECT_EQ(record.conditions.size(), 1u);
    dialog.counterEdit()->setText("12");
    dialog.accept();
    EXPECT_EQ(record.passCount, 12u);
    EXPECT_TRUE(record.conditionsActive);
    EXPECT_EQ(words.back(), 7) << "conditions in force: every pass comes to them";
}

// Trace: the Trace record's dialog (here: stop after 5 instructions, log with registers), then
// instruction after instruction, each logged to Trace.log in the user's data directory.
TEST_F(MainWindow, TraceLogsEveryInstruction) {
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(m_dir.string()));
    Form1& window = start({"/PAUSED"});
    window.showDebugger();
    DebuggerWindow* debugger = window.existingDebuggerWindow();
    ASSERT_TRUE(debugger);
    Z80Machine& m = window.spectrum().machine();
    for (std::uint16_t a = 0x8000; a < 0x8010; ++a)
        window.spectrum().memory().writeByte(a, 0x00); // NOPs
    Z80Registers r = m.registers();
    r.pc = 0x8000;
    r.iff1 = r.iff2 = 0;
    m.setRegisters(r);
    QTimer::singleShot(50, debugger, [] {
        auto* dialog = qobject_cast<BreakPropsDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "Trace Until Condition(s) Satisfied");
        dialog->stopWhenBox()->setChecked(true);
        QTest::keyClicks(dialog->stopCountEdit(), "5");
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
            if (box->text().startsWith("Log"))
                box->setChecked(true);
        dialog->accept();
    });
    debugger->trace();
    ASSERT_TRUE(waitFor([&] { return !debugger->tracing(); }));
    EXPECT_EQ(m.pc(), 0x8005);
    std::ifstream log(m_dir / "Quillon" / "Trace.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].substr(0, 8), "8000 AF=");
    EXPECT_EQ(lines[4].substr(0, 4), "8004");
    EXPECT_NE(lines[0].find(" SP="), std::string::npos);
    qunsetenv("XDG_DATA_HOME");
}

// The debugger's memory search: a masked hex pattern and a text without regard to case, from the
// address given, the match shown in the listing.
TEST_F(MainWindow, DebuggerFindsMemory) {
    Form1& window = start({"/PAUSED"});
    window.showDebugger();
    DebuggerWindow* debugger = window.existingDebuggerWindow();
    ASSERT_TRUE(debugger);
    BankedMemory& memory = window.spectrum().memory();
    for (unsigned a = 0x8000; a < 0xB000; ++a)
        memory.writeByte(std::uint16_t(a), 0);
    const std::uint8_t code[] = {0x3E, 0x42, 0xC9};
    for (std::size_t i = 0; i < 3; ++i)
        memory.writeByte(std::uint16_t(0x9000 + i), code[i]);
    for (std::size_t i = 0; i < 4; ++i)
        memory.writeByte(std::uint16_t(0xA000 + i), std::uint8_t("Load"[i]));
    const auto answer = [&](std::function<void(SearchDialog*)> fill) {
        QTimer::singleShot(50, debugger, [fill] {
            auto* dialog = qobject_cast<SearchDialog*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            fill(dialog);
            dialog->accept();
        });
    };
    answer([](SearchDialog* dialog) {
        dialog->setFrom(0x8000);
        dialog->hexField()->setEditText("3E 00 C9");
        dialog->maskField()->setText("FF 00 FF");
    });
    debugger->find();
    EXPECT_EQ(debugger->lastMatch(), 0x9000);
    EXPECT_EQ(debugger->listingAddress(), 0x9000);
    answer([](SearchDialog* dialog) {
        dialog->setFrom(0x8000);
        dialog->hexField()->setEditText("");
        dialog->maskField()->clear();
        dialog->caseSensitiveBox()->setChecked(false);
        dialog->textField()->setText("load");
    });
    debugger->find();
    EXPECT_EQ(debugger->lastMatch(), 0xA000);
}

// Memory edited digit by digit (a ROM byte stays), a block saved wrapping past FFFFh and loaded
// back after a change, the differing row found, the memory panel's stored height, the page keys.
TEST_F(MainWindow, DebuggerEditsSavesAndLoadsMemory) {
    {
        QSettings ini(settingsFile(), QSettings::IniFormat);
        ini.setValue("Settings/DebuggerLeft", 40);
        ini.setValue("Settings/DebuggerTop", 40);
        ini.setValue("Settings/DebuggerWidth", 700);
        ini.setValue("Settings/DebuggerHeight", 700);
        ini.setValue("Settings/DebuggerDataHeight", 150);
    }
    Form1& window = start({"/PAUSED"});
    window.showDebugger();
    DebuggerWindow* debugger = window.existingDebuggerWindow();
    ASSERT_TRUE(debugger);
    EXPECT_NEAR(debugger->dataHeight(), 150, 8);
    BankedMemory& memory = window.spectrum().memory();
    memory.writeByte(0x8000, 0x00);
    const std::uint8_t rom0 = memory.readByte(0x0000);

    QTest::keyClick(debugger, Qt::Key_F4);
    ASSERT_TRUE(debugger->editMode());
    debugger->setMemoryCursor({0x8000, 0});
    QTest::keyClicks(debugger, "a5");
    EXPECT_EQ(memory.readByte(0x8000), 0xA5);
    EXPECT_EQ(debugger->memoryCursor(), (MemoryCursor{0x8001, 0}));
    QTest::keyClick(debugger, Qt::Key_Backspace);
    QTest::keyClick(debugger, Qt::Key_F2);
    EXPECT_FALSE(memory.hasBreakpoint(debugger->listingAddress())) << "no breakpoint keys in edit mode";
    QTest::keyClicks(debugger, "7");
    EXPECT_EQ(memory.readByte(0x8000), 0xA7);
    debugger->setMemoryCursor({0x0000, 0});
    QTest::keyClicks(debugger, "ff");
    EXPECT_EQ(memory.readByte(0x0000), rom0) << "ROM is not written";
    QTest::keyClick(debugger, Qt::Key_Return);
    EXPECT_FALSE(debugger->editMode());

    // Save FFF0h + 20h: the block wraps to 0000h.
    SaveDataDialog* save = debugger->saveDialog();
    QTest::keyClicks(save->fromField(), "fff0");
    QTest::keyClicks(save->lengthField(), "20");
    EXPECT_EQ(save->toField()->text(), "000F");
    EXPECT_TRUE(save->saveButton()->isEnabled());
    save->toField()->clear();
    QTest::keyClicks(save->toField(), "FFFF");
    EXPECT_EQ(save->lengthField()->text(), "0010");
    save->toField()->clear();
    QTest::keyClicks(save->toField(), "000F");
    EXPECT_EQ(save->lengthField()->text(), "0020");
    for (unsigned a = 0xFFF0; a < 0x10000; ++a)
        memory.writeByte(std::uint16_t(a), std::uint8_t(a));
    const std::filesystem::path file = m_dir / "FFF0-000F.mem";
    ASSERT_TRUE(save->saveTo(QString::fromStdString(file.string())));
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> saved{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(saved.size(), 0x20u);
    EXPECT_EQ(saved[0x0F], 0xFF);
    EXPECT_EQ(saved[0x10], rom0);
    QString error;
    EXPECT_FALSE(save->saveTo(QString::fromStdString((m_dir / "no" / "such.mem").string()), &error));
    EXPECT_FALSE(error.isEmpty());

    // Loaded back after a change: the changed row differs until the load.
    memory.writeByte(0xFFF9, 0x00);
    LoadCompareDialog* load = debugger->loadDialog();
    ASSERT_TRUE(load->openFile(QString::fromStdString(file.string())));
    EXPECT_EQ(load->start(), 0xFFF0) << "from the file's name";
    ASSERT_EQ(load->rowCount(), 4);
    EXPECT_FALSE(load->rowDiffers(0));
    EXPECT_TRUE(load->rowDiffers(1));
    load->nextDifference();
    EXPECT_EQ(load->selectedRow(), 1);
    load->load();
    EXPECT_EQ(memory.readByte(0xFFF9), 0xF9);
    EXPECT_EQ(memory.readByte(0x0000), rom0);
    EXPECT_FALSE(load->rowDiffers(1));
    load->nextDifference();
    EXPECT_EQ(load->selectedRow(), 1) << "nothing differs: the selection stays";
    EXPECT_FALSE(load->openFile(QString::fromStdString((m_dir / "missing.mem").string())));

    // The paging fields are for 128K paging; the page keys move the listing.
    EXPECT_EQ(debugger->registerEdit("RAM")->isReadOnly(), !memory.isPaged());
    if (memory.isPaged()) {
        QLineEdit* ram = debugger->registerEdit("RAM");
        ram->setFocus();
        ram->selectAll();
        QTest::keyClicks(ram, "-5");
        QTest::keyClick(ram, Qt::Key_Return);
        EXPECT_EQ(memory.ramBank(), 3) << "-5 modulo 8";
    }
    debugger->setFocus();
    debugger->ShowListingAt(0x1000);
    QTest::keyClick(debugger, Qt::Key_PageDown);
    const std::uint16_t below = debugger->listingAddress();
    EXPECT_GT(below, 0x1000);
    QTest::keyClick(debugger, Qt::Key_PageUp);
    EXPECT_LT(debugger->listingAddress(), below);

    // The pop-up menu's entries act as their buttons.
    QStringList texts;
    QAction* setBreakpoint = nullptr;
    for (QAction* item : debugger->popupMenu()->actions()) {
        if (item->isSeparator())
            continue;
        texts << item->text();
        if (item->text() == "Set &Break Point\tF2")
            setBreakpoint = item;
    }
    EXPECT_EQ(texts.join('|'), "Sto&p\tF12|&Previous Break Point\t.|Set &Break Point\tF2|&Next Break Point|"
                               "Step &Into\tF7|Step &Over\tF8|&Run\tF9|&Trace\tF10|&Decimal View|"
                               "&Find\tShift+F3|Find Ne&xt\tF3|&Edit\tF4|&Save\tF5|&Load/Compare\tF6");
    ASSERT_TRUE(setBreakpoint);
    debugger->ShowListingAt(0x8000);
    setBreakpoint->trigger();
    EXPECT_TRUE(memory.hasBreakpoint(0x8000));
}

// The key map plays through the window's keys and travels in a .qsn; a reboot ends it. The
// joysticks act only while "Joystick On"; Alt+K shows the on-screen keyboard; the configuration
// dialog opens on the page asked for.
TEST_F(MainWindow, KeyMapJoysticksKeyboardAndConfiguration) {
    Form1& window = start();
    // Past the power-on's DI at 0, which would end the key map.
    ASSERT_TRUE(waitFor([&] { return window.frames().framesStarted() > 5; }));
    window.pause();
    Peripherals& ports = window.spectrum().ports();
    KeyMapEntry entry;
    entry.pcKey = 'Q';
    entry.zxKey1 = parseSpectrumKey("P");
    const std::vector<KeyMapEntry> entries{entry};
    ASSERT_TRUE(window.keyMap().load(writeKeyMapBytes(entries)));
    QTest::keyPress(window.screenArea(), Qt::Key_Q);
    EXPECT_EQ(ports.keys[5].load() & 0x01, 0) << "Q plays P";
    EXPECT_EQ(ports.keys[2].load() & 0x01, 0x01) << "and not Q";
    QTest::keyRelease(window.screenArea(), Qt::Key_Q);
    EXPECT_TRUE(waitFor([&] { return (ports.keys[5].load() & 0x01) == 0x01; }));
    window.pause();

    const std::filesystem::path file = m_dir / "mapped.qsn";
    ASSERT_TRUE(window.saveTo(file));
    window.keyMap().clear();
    ASSERT_TRUE(window.openFile(file));
    ASSERT_EQ(window.keyMap().entries().size(), 1u) << "the KEYS chunk brought it back";
    EXPECT_EQ(window.keyMap().entries()[0].zxKey1, parseSpectrumKey("P"));
    ASSERT_TRUE(window.existingConfigDialog()) << "a snapshot's key map creates the dialog";

    // Joystick fire: nothing while the joysticks are off, the Kempston bit once on.
    const std::vector<JoystickEvent> fire{JoystickEvent{1, kJoyEventFire, true}};
    EXPECT_FALSE(window.joystickOn()) << "off at every start";
    window.joystickEvents(window.joystickPoller().poll(1, JoystickReading{0, 0, 1}));
    EXPECT_EQ(ports.joystick() & 0x10, 0x10);
    QTest::keyClick(window.screenArea(), Qt::Key_J, Qt::AltModifier);
    EXPECT_TRUE(window.joystickOn());
    EXPECT_TRUE(window.entry(Form1::JoystickOn)->isChecked());
    window.joystickEvents(window.joystickPoller().poll(1, JoystickReading{0, 0, 1}));
    EXPECT_EQ(ports.joystick() & 0x10, 0) << "fire pressed";
    window.setJoystickOn(false);
    EXPECT_EQ(ports.joystick() & 0x10, 0x10) << "switching off lets go";

    QTest::keyClick(window.screenArea(), Qt::Key_K, Qt::AltModifier);
    ASSERT_TRUE(window.keyboardWindow());
    EXPECT_TRUE(window.keyboardWindow()->isVisible());
    EXPECT_TRUE(window.entry(Form1::KeyboardEntry)->isChecked());
    QTest::keyClick(window.screenArea(), Qt::Key_K, Qt::AltModifier);
    EXPECT_FALSE(window.keyboardWindow()->isVisible());

    window.entry(Form1::ColorsEntry)->trigger();
    ConfigDialog* config = window.existingConfigDialog();
    EXPECT_TRUE(config->isVisible());
    EXPECT_EQ(config->tabs()->currentIndex(), int(ConfigPage::Colors));
    EXPECT_TRUE(window.paused());
    // While it shows, a key does not resume and F9 only pauses.
    QTest::keyClick(window.screenArea(), Qt::Key_A);
    QTest::keyClick(window.screenArea(), Qt::Key_F9);
    EXPECT_TRUE(window.paused());
    config->hide();

    // The program's reboot (DI at 0 after Reset) ends the key map.
    window.resume();
    QTest::keyClick(window.screenArea(), Qt::Key_F11);
    EXPECT_TRUE(waitFor([&] { return window.keyMap().empty(); }));
}

// Losing the focus, and switching "Remapping On" off, let go of what the key map's entries hold and
// stop their timers: no key stays latched or pulsing while nobody plays.
TEST_F(MainWindow, FocusLossAndRemappingOffStopTheKeyMapsEntries) {
    Form1& window = start();
    // Past the power-on's DI at 0, which would end the key map.
    ASSERT_TRUE(waitFor([&] { return window.frames().framesStarted() > 5; }));
    window.pause();
    Peripherals& ports = window.spectrum().ports();
    KeyMapEntry loop;
    loop.pcKey = 'Q';
    loop.zxKey1 = parseSpectrumKey("P");
    loop.style = KeyStyle::Loop;
    loop.timer = 100;
    loop.hold = 60;
    ASSERT_TRUE(window.keyMap().load(writeKeyMapBytes(std::vector{loop})));
    const auto pDown = [&] { return (ports.keys[5].load() & 0x01) == 0; };
    const auto latchLoop = [&] {
        QTest::keyPress(window.screenArea(), Qt::Key_Q);
        QTest::keyRelease(window.screenArea(), Qt::Key_Q);
        return pDown() && window.keyMap().entries()[0].latched;
    };
    ASSERT_TRUE(latchLoop());
    QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(window.screenArea(), &focusOut);
    EXPECT_FALSE(pDown());
    EXPECT_FALSE(window.keyMap().entries()[0].latched);
    EXPECT_FALSE(window.keyMap().entries()[0].timerRunning);

    ASSERT_TRUE(latchLoop());
    window.configDialog()->remappingBox()->setChecked(false);
    EXPECT_FALSE(window.keyMap().remappingOn());
    EXPECT_FALSE(pDown());
    EXPECT_FALSE(window.keyMap().entries()[0].latched);
    EXPECT_FALSE(window.keyMap().entries()[0].timerRunning);
}

// The joystick page follows what changes while it shows: "&Joystick On" (Alt+J), devices plugged
// in and out, a snapshot's "JOY " chunk.
TEST_F(MainWindow, JoystickPageFollowsAltJDevicesAndSnapshots) {
    Form1& window = start({"/PAUSED"});
    window.showConfig(int(ConfigPage::Joystick));
    ConfigDialog* config = window.existingConfigDialog();
    ASSERT_TRUE(config && config->isVisible());
    EXPECT_FALSE(config->enableJoystickBox()->isChecked());
    QTest::keyClick(window.screenArea(), Qt::Key_J, Qt::AltModifier);
    ASSERT_TRUE(window.joystickOn());
    EXPECT_TRUE(config->enableJoystickBox()->isChecked());
    QTest::keyClick(window.screenArea(), Qt::Key_J, Qt::AltModifier);
    EXPECT_FALSE(config->enableJoystickBox()->isChecked());

    if (window.joystickDeviceCount() != 0)
        GTEST_SKIP() << "a joystick is plugged in";
    EXPECT_FALSE(config->enableJoystickBox()->isEnabled());
    // Device indexes: the last one attached goes first.
    struct VirtualSticks {
        std::vector<int> indexes;
        ~VirtualSticks() { detachAll(); }
        bool attach() {
            const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 0);
            if (index >= 0)
                indexes.push_back(index);
            return index >= 0;
        }
        void detachAll() {
            for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
                SDL_JoystickDetachVirtual(*it);
            indexes.clear();
        }
    } sticks;
    if (!sticks.attach())
        GTEST_SKIP() << "no virtual joystick: " << SDL_GetError();
    EXPECT_TRUE(waitFor([&] { return config->enableJoystickBox()->isEnabled(); }));

    // With two sticks the set-up travels in a snapshot.
    ASSERT_TRUE(sticks.attach()) << SDL_GetError();
    ASSERT_TRUE(waitFor([&] { return window.joystickDeviceCount() == 2; }));
    config->bothJoysticksButton()->click();
    config->joystickTypeList(1)->setCurrentIndex(int(JoystickType::Cursor));
    const std::filesystem::path file = m_dir / "joysticks.qsn";
    ASSERT_TRUE(window.saveTo(file));
    config->joystickTypeList(1)->setCurrentIndex(int(JoystickType::Kempston));
    ASSERT_TRUE(window.openFile(file));
    EXPECT_EQ(window.joystickSettings().type[0], JoystickType::Cursor);
    EXPECT_EQ(config->joystickTypeList(1)->currentIndex(), int(JoystickType::Cursor));

    sticks.detachAll();
    EXPECT_TRUE(waitFor([&] { return !config->enableJoystickBox()->isEnabled(); }));
}

// The assembler from the menu and from the debugger's button: a compile writes the paused
// machine's memory and the debugger's listing shows the new code.
TEST_F(MainWindow, AssemblerCompilesIntoTheMachine) {
    Form1& window = start({"/PAUSED"});
    window.showDebugger();
    DebuggerWindow* debugger = window.existingDebuggerWindow();
    ASSERT_TRUE(debugger);
    QAction* button = debugger->action(DebuggerCommand::Assembler);
    ASSERT_TRUE(button && button->isEnabled());
    button->trigger();
    AssemblerForm* assembler = window.existingAssemblerWindow();
    ASSERT_TRUE(assembler && assembler->isVisible());
    EXPECT_EQ(assembler->windowTitle(), "ZX Assembler");
    assembler->hide();
    window.entry(Form1::AssemblerEntry)->trigger();
    EXPECT_TRUE(assembler->isVisible()) << "the menu shows the same window";

    // The listing shows PC's code: PC at 8000h, where the program goes.
    Z80Registers registers = window.spectrum().machine().registers();
    registers.pc = 0x8000;
    window.spectrum().machine().setRegisters(registers);
    debugger->refresh();
    assembler->editor()->setPlainText(" ORG 8000H\nSTART LD A,42\n JR START\n");
    assembler->compile();
    BankedMemory& memory = window.spectrum().memory();
    EXPECT_EQ(memory.readByte(0x8000), 0x3E);
    EXPECT_EQ(memory.readByte(0x8001), 42);
    EXPECT_EQ(memory.readByte(0x8002), 0x18);
    EXPECT_EQ(memory.readByte(0x8003), 0xFC);
    ASSERT_EQ(assembler->messageList()->topLevelItemCount(), 1);
    EXPECT_TRUE(assembler->messageList()->topLevelItem(0)->text(0).startsWith("*** Compiled"));
    ASSERT_FALSE(debugger->listing().empty());
    EXPECT_EQ(debugger->listing()[0].text, "LD   A,2AH");

    // A compile on a running machine leaves it paused.
    window.resume();
    ASSERT_FALSE(window.paused());
    assembler->compile();
    EXPECT_TRUE(window.paused());
}

} // namespace
} // namespace quillon
