// MainZXSQt: the main window on the offscreen platform: start-up, settings, command line,
// captions, pause and resume.
#include "shell/MainZXSQt.h"
#include "shell/SettingsQt.h"
#include "testsupport/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <unistd.h>

namespace quillon {
namespace {

// The application lives from before the first test to after the last one, and ends before the
// program's static objects do.
class QtEnvironment final : public testing::Environment {
  public:
    void SetUp() override { m_app = std::make_unique<QApplication>(m_argc, m_argv); }
    void TearDown() override { m_app.reset(); }

  private:
    int m_argc = 1;
    char m_name[16] = "shell_ui_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};
[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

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

    Form1& start(std::vector<std::string> arguments = {}, bool show = true) {
        Form1Options options;
        options.arguments = std::move(arguments);
        options.programDir = m_dir;
        options.settingsFile = settingsFile();
        options.quietMessages = true;
        options.openSound = false;
        options.registerFileType = false;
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
        EXPECT_EQ(window.areaSize(), c.area);
        m_window.reset();
    }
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
        EXPECT_EQ(first.captions().title, "Quillon v2.1 [128K]: " + snapshot.string());
        m_window.reset();
    }
    Form1& window = start({"/PAUSED", "/nonexistent/FAST/game.tap", snapshot.string()});
    EXPECT_TRUE(window.paused());
    EXPECT_TRUE(window.emulation().parked());
    EXPECT_EQ(window.currentFile(), snapshot);
    EXPECT_EQ(window.windowTitle().toStdString(),
              "Quillon v2.1 [128K]: " + snapshot.string() + " - Paused (any key to resume)");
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
            EXPECT_EQ(pressedKeys(ports), step.pressedAfter) << step.qtKey;
        }
    }
}

} // namespace
} // namespace quillon
