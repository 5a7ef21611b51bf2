// ConfigUnit: the "Configuration" dialog on the offscreen platform: colour maps and the R/G/B
// fields, the key map rows, the Press Single Key dialog, the joystick page. Set
// QUILLON_PICTURES_DIR to write a picture of each page (cfg-page0.png ... cfg-page4.png) there.
#include "core/MapMemBanXunit.h"
#include "input/ConfigUnit.h"
#include "input/EnterPCKeyUnit.h"
#include "input/KeybRemapFrameUnitQt.h"
#include "testsupport/BlankMachine.h"
#include "testsupport/QtTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace quillon {
namespace {

// Registers the Qt application environment once for the test binary, so every test can build
// widgets; the pointer is kept only for this side effect.
[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new test::QtApplicationEnvironment("input_ui_tests"));

// Meets KeyMap's timer interface with calls that do nothing, so no timer is ever started in these
// tests.
class NoTimers final : public KeyMapTimers {
  public:
    void startTimer(int, int) override {}
    void stopTimer(int) override {}
};

// The main window's side, as plain values.
struct Rig : test::BlankPorts, ConfigHost {
    // keyMap is built from timers, so timers must be declared first; members are initialised in
    // declaration order.
    NoTimers timers;
    // ports comes from the test::BlankPorts base, and bases are built before any member.
    KeyMap keyMap{ports, timers};

    JoystickSettings joystick;
    std::optional<JoystickSettings> joystickDefaults;
    // The device count the host reports; 0 makes the joystick page disable its Enable Joystick
    // box.
    int devices = 2;
    bool joystickIsOn = false;
    // Starts as the built-in palette; tests overwrite entries to see whether the dialog replaces
    // them.
    Palette colours = kDefaultPalette;
    // Counts setPalette calls, so a refused load can be shown to have changed nothing at all.
    int paletteChanges = 0;
    // Empty until the dialog hands a palette to storeColors.
    std::optional<Palette> storedColors;
    std::string pkunzip;
    int saves = 0;
    bool fastBlockOn = true;
    // The answer pickSpectrumKey gives; empty until a test sets it.
    std::optional<std::uint16_t> pickedSpectrumKey;
    int fullScreenLeft = 0;
    // The path every chooseFile call returns, whatever was asked for.
    QString chosenFile;
    // Every file request the dialog made, in order, so tests can check captions, filters, suffixes
    // and start directories.
    std::vector<ConfigDialog::FileRequest> requests;
    // Every message the dialog showed, in order, collected instead of shown in a box.
    std::vector<QString> messages;
    // Made last, in the constructor body, after all the fields it reads through ConfigHost exist.
    std::unique_ptr<ConfigDialog> dialog;

    // The rig itself is the dialog's host; the dialog has no parent widget.
    Rig() { dialog = std::make_unique<ConfigDialog>(keyMap, *this, nullptr); }
    // Drops the dialog in the destructor body, before any member or base of the rig is torn down,
    // since the dialog refers to keyMap and to the rig as its host.
    ~Rig() override { dialog.reset(); }

    JoystickSettings joystickSettings() const override { return joystick; }
    void setJoystickSettings(const JoystickSettings& s) override { joystick = s; }
    void storeJoystickDefaults(const JoystickSettings& s) override { joystickDefaults = s; }
    int joystickDevices() const override { return devices; }
    bool joystickOn() const override { return joystickIsOn; }
    void setJoystickOn(bool on) override { joystickIsOn = on; }
    Palette palette() const override { return colours; }
    // Stores the palette and counts the change.
    void setPalette(const Palette& p) override {
        colours = p;
        ++paletteChanges;
    }
    void storeColors(const Palette& p) override { storedColors = p; }
    std::string pkunzipPath() const override { return pkunzip; }
    void setPkunzipPath(const std::string& path) override { pkunzip = path; }
    void saveAll() override { ++saves; }
    bool fastBlock() const override { return fastBlockOn; }
    void setFastBlock(bool on) override { fastBlockOn = on; }
    // Always allows picking, so the ZX key links reach pickSpectrumKey.
    bool canPickSpectrumKey() const override { return true; }
    std::optional<std::uint16_t> pickSpectrumKey() override { return pickedSpectrumKey; }
    // Counted, so a test can see that full screen is left when the dialog is shown.
    void leaveFullScreen() override { ++fullScreenLeft; }
    // Records the request and answers with chosenFile without showing any file dialog.
    QString chooseFile(QWidget*, const ConfigDialog::FileRequest& r) override {
        requests.push_back(r);
        return chosenFile;
    }
    // Collects the text instead of showing a message box.
    void showMessage(QWidget*, const QString& text) override { messages.push_back(text); }
};

// Writes bytes to name inside dir and returns its path; a failed open is reported as a test
// failure, and the path is returned all the same.
QString writeFile(const QTemporaryDir& dir, const char* name, const std::vector<std::uint8_t>& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // QFile::write takes char data and a qint64 length, hence both casts.
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return path;
}

// Loads two entries, opens on the Colors page, then checks the tab captions, the rows, the texts,
// a picture of each page and that OK only hides the dialog.
TEST(ConfigDialog, PagesAndTexts) {
    Rig r;
    KeyMapEntry a{.pcKey = 0x41, .zxKey1 = 0x02FE};
    // A joystick fire key with two ZX keys and the AutoUp style; its row names it "Joystick1
    // Fire".
    KeyMapEntry fire{
        .pcKey = 0x053A, .zxKey1 = 0x07FE, .zxKey2 = 0x07FD, .style = KeyStyle::AutoUp, .hold = 50};
    // Loads the entries through the same byte form that .ekm files hold.
    r.keyMap.load(writeKeyMapBytes(std::vector{a, fire}));
    r.dialog->showPage(ConfigPage::Colors);
    EXPECT_TRUE(r.dialog->isVisible());
    EXPECT_EQ(r.fullScreenLeft, 1) << "full screen is left before the dialog shows";
    EXPECT_FALSE(r.dialog->isModal());
    EXPECT_EQ(r.dialog->windowTitle(), "Configuration");
    const QStringList captions{"Keys Remapping", "Joystick Configuration", "Colors Mapping",
                               "Path To PKUNZIP", "Emulation"};
    ASSERT_EQ(r.dialog->tabs()->count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(r.dialog->tabs()->tabText(i), captions[i]);
    // showPage(ConfigPage::Colors) selects tab 2, the enum's value.
    EXPECT_EQ(r.dialog->tabs()->currentIndex(), 2);
    // The rows are the key map's entries followed by one empty row for a new entry.
    ASSERT_EQ(r.dialog->rowsView()->rowCount(), 3u) << "two entries and the empty row";
    EXPECT_EQ(r.dialog->rowsView()->row(1).pcKey->text(), "Joystick1 Fire");
    EXPECT_EQ(r.dialog->remappingBox()->text(), "Remapping On    ");
    EXPECT_TRUE(r.dialog->remappingBox()->isChecked());
    EXPECT_EQ(r.dialog->enableJoystickBox()->text(), "Enable Joystick    ");
    EXPECT_EQ(r.dialog->twoJoysticksGroup()->title(), " Two Joysticks");
    EXPECT_EQ(r.dialog->restoreAllStandardAction()->text(), "Restore All Standard");
    EXPECT_EQ(r.dialog->fastBlockBox()->text(), "Fast LDIR/LDDR/CPIR/CPDR emulation On");
    EXPECT_TRUE(r.dialog->fastBlockBox()->isChecked());
    // The PKUNZIP page says that archives need no unpacker.
    bool noted = false;
    // Tab 3 is the PKUNZIP page; any of its labels may carry the note.
    for (const QLabel* label : r.dialog->tabs()->widget(3)->findChildren<QLabel*>())
        noted = noted || label->text().contains("ZIP archives are opened by the program itself");
    EXPECT_TRUE(noted);

    // With QUILLON_PICTURES_DIR unset, each page is still grabbed and checked but not saved.
    const char* pictures = std::getenv("QUILLON_PICTURES_DIR");
    for (int i = 0; i < 5; ++i) {
        r.dialog->tabs()->setCurrentIndex(i);
        // grab renders the dialog offscreen; a null pixmap would mean the page could not be drawn.
        const QPixmap picture = r.dialog->grab();
        EXPECT_FALSE(picture.isNull());
        if (pictures)
            picture.save(QDir(pictures).filePath(QStringLiteral("cfg-page%1.png").arg(i)));
    }
    // OK hides; the dialog is kept.
    for (QPushButton* b : r.dialog->findChildren<QPushButton*>())
        if (b->text() == "OK")
            b->click();
    // The OK buttons are found by text across all pages; after the click the dialog is hidden but
    // still owned by the rig.
    EXPECT_FALSE(r.dialog->isVisible());
}

// A 33-byte file is refused with the size message and no palette change; a 32-byte one replaces
// the palette, and Save writes the same 32 bytes back.
TEST(ConfigDialog, ColorMapOfWrongSizeIsRefused) {
    Rig r;
    QTemporaryDir dir;
    // A marked entry that shows the refused load left the palette as it was.
    r.colours[3] = 0x1234;
    // One byte more than the 32 a colour map must have.
    r.chosenFile = writeFile(dir, "big.qcm", std::vector<std::uint8_t>(33, 0xFF));
    // The action asks chooseFile, which answers chosenFile, and the dialog then reads that file.
    r.dialog->colorOpenAction()->trigger();
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(r.requests[0].caption, "Select Quil Color Map file to open");
    EXPECT_EQ(r.requests[0].filter, "Quil Color Map (*.qcm)");
    EXPECT_EQ(r.requests[0].defaultSuffix, "qcm");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0], "Load failed: size of color map file must be 32 bytes.");
    // setPalette was never called, not merely called with the same values.
    EXPECT_EQ(r.paletteChanges, 0);
    EXPECT_EQ(r.colours[3], 0x1234);

    // 32 bytes replace the palette; Save writes them back.
    Palette loaded{};
    // Each entry is 0xF800: red 31, green and blue 0, as componentOf splits it.
    loaded.fill(0xF800);
    r.chosenFile = writeFile(dir, "red.qcm", paletteBytes(loaded));
    r.dialog->colorOpenAction()->trigger();
    EXPECT_EQ(r.colours, loaded);
    // Entry 0 is selected by default, so its red slider now shows 31.
    EXPECT_EQ(r.dialog->componentSlider(ColorComponent::Red)->value(), 31);
    // A name not yet on disk, so Save has to create it.
    r.chosenFile = dir.filePath("saved.qcm");
    r.dialog->colorSaveAction()->trigger();
    EXPECT_EQ(r.requests.back().caption, "Save Color Map as");
    QFile saved(r.chosenFile);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    // The saved file is byte for byte what paletteBytes makes of the loaded palette.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), paletteBytes(loaded));
}

// A component field or slider rewrites only the selected palette entry, and Restore Standard puts
// that one entry back.
TEST(ConfigDialog, FieldsAndSlidersMakeTheEntry) {
    Rig r;
    r.dialog->showPage(ConfigPage::Colors);
    EXPECT_EQ(r.dialog->selectedColor(), 0) << "the page selects black";
    // Clicking swatch 2 selects entry 2, whose red field then shows 24.
    QTest::mouseClick(r.dialog->swatch(2), Qt::LeftButton);
    ASSERT_EQ(r.dialog->selectedColor(), 2);
    EXPECT_EQ(r.dialog->componentField(ColorComponent::Red)->text(), "24") << "red is 0xC000";
    QLineEdit* red = r.dialog->componentField(ColorComponent::Red);
    red->clear();
    // The field is taken at each keystroke: after "40" the slider holds 40 & 31 = 8, and 8 << 11
    // is 0x4000, since entry 2's green and blue stay 0.
    QTest::keyClicks(red, "40");
    EXPECT_EQ(r.dialog->componentSlider(ColorComponent::Red)->value(), 8);
    EXPECT_EQ(componentOf(r.colours[2], ColorComponent::Red), 8);
    EXPECT_EQ(r.colours[2], 0x4000);
    // The field then shows what the colour took.
    QTest::keyClick(red, Qt::Key_Return);
    EXPECT_EQ(red->text(), "8");

    // A slider writes its field and the entry.
    r.dialog->componentSlider(ColorComponent::Green)->setValue(63);
    EXPECT_EQ(r.dialog->componentField(ColorComponent::Green)->text(), "63");
    EXPECT_EQ(r.colours[2], 0x47E0);
    EXPECT_EQ(r.colours[1], kDefaultPalette[1]) << "only the selected entry";

    // Restore Standard takes kDefaultPalette's value for the selected entry only and refreshes
    // that entry's fields.
    r.dialog->restoreStandardAction()->trigger();
    EXPECT_EQ(r.colours[2], kDefaultPalette[2]);
    EXPECT_EQ(r.dialog->componentField(ColorComponent::Red)->text(), "24");
}

// Restore All Standard resets every entry to kDefaultPalette; Set As Default then hands that
// palette to storeColors.
TEST(ConfigDialog, RestoreAllStandardThenSetAsDefaultStoresBuiltInPalette) {
    Rig r;
    // Every entry differs from the default, so a restore that missed any entry would show.
    for (std::uint16_t& c : r.colours)
        c = 0x1111;
    r.dialog->showPage(ConfigPage::Colors);
    r.dialog->restoreAllStandardAction()->trigger();
    EXPECT_EQ(r.colours, kDefaultPalette);
    r.dialog->colorDefaultAction()->trigger();
    ASSERT_TRUE(r.storedColors);
    // Compared in the 32-byte form the palette is stored in.
    EXPECT_EQ(paletteBytes(*r.storedColors), paletteBytes(kDefaultPalette));
}

// Typing into a row and pressing Return commits it to the key map and adds an empty row; the links
// capture PC and ZX keys; a row left with no keys loses its entry.
TEST(ConfigDialog, KeyMapRowsReachTheKeyMap) {
    Rig r;
    r.dialog->showPage(ConfigPage::Keys);
    KeyMapRowsView* rows = r.dialog->rowsView();
    ASSERT_EQ(rows->rowCount(), 1u);
    // Typed text is read as key names: "q" becomes ZX key 0x02FE and "gray-" PC key 0x6D, as the
    // checks below show.
    QTest::keyClicks(rows->row(0).zxKey1, "q");
    QTest::keyClicks(rows->row(0).pcKey, "gray-");
    QTest::keyClick(rows->row(0).pcKey, Qt::Key_Return);
    ASSERT_EQ(r.keyMap.entries().size(), 1u);
    EXPECT_EQ(r.keyMap.entries()[0].pcKey, 0x6D);
    EXPECT_EQ(r.keyMap.entries()[0].zxKey1, 0x02FE);
    EXPECT_EQ(rows->row(0).pcKey->text(), "Gray-") << "rewritten with the key's name";
    EXPECT_EQ(rows->row(0).zxKey1->text(), "Q");
    // The new empty row appears later, so the test waits for it instead of checking at once.
    ASSERT_TRUE(test::waitFor([&] { return rows->rowCount() == 2; })) << "a new empty row";

    // "PC Key:" of the new row: a joystick event answers the Press Single Key dialog.
    QTimer::singleShot(0, [&] {
        // Runs from the zero-time timer, after followLink has opened the Press Single Key dialog
        // and entered its event loop.
        EXPECT_TRUE(r.dialog->capturingKey());
        // Answers the dialog with joystick key 0x033B; if that is refused, rejects the dialog so
        // followLink returns instead of waiting for ever.
        if (!r.dialog->takeJoystickKey(0x033B) && r.dialog->keyDialog()) {
            ADD_FAILURE() << "the joystick key was not taken";
            r.dialog->keyDialog()->reject();
        }
    });
    // Blocks until the Press Single Key dialog closes, which the queued lambda brings about.
    rows->followLink(1, RowLink::PcKey);
    // Capture has ended by the time followLink returns.
    EXPECT_FALSE(r.dialog->capturingKey());
    ASSERT_EQ(r.keyMap.entries().size(), 2u);
    EXPECT_EQ(r.keyMap.entries()[1].pcKey, 0x033B);
    EXPECT_EQ(rows->row(1).pcKey->text(), "Joystick2 Left");

    // "ZX Key2:": the on-screen keyboard's pick.
    r.pickedSpectrumKey = 0x07FE;
    // The ZX Key2 link asks the host's pickSpectrumKey instead of opening the key dialog.
    rows->followLink(1, RowLink::ZxKey2);
    EXPECT_EQ(r.keyMap.entries()[1].zxKey2, 0x07FE);
    EXPECT_EQ(rows->row(1).zxKey2->text(), "Space");
    ASSERT_TRUE(test::waitFor([&] { return rows->rowCount() == 3; }));

    // The style list commits when chosen; an entry left without keys goes with its row.
    rows->row(0).style->setCurrentIndex(int(KeyStyle::AutoUp));
    // setCurrentIndex alone emits no activated signal, so the test emits it, as a user's pick
    // would, to make the row commit.
    emit rows->row(0).style->activated(int(KeyStyle::AutoUp));
    EXPECT_EQ(r.keyMap.entries()[0].style, KeyStyle::AutoUp);
    rows->row(0).pcKey->clear();
    rows->row(0).zxKey1->clear();
    // Typing x and erasing it leaves the PC Key field empty but edited before Return commits the
    // row.
    QTest::keyClicks(rows->row(0).pcKey, "x");
    QTest::keyClick(rows->row(0).pcKey, Qt::Key_Backspace);
    QTest::keyClick(rows->row(0).pcKey, Qt::Key_Return);
    // The entry left with no keys goes, and its row with it, so one entry and the empty row
    // remain.
    ASSERT_TRUE(test::waitFor([&] { return rows->rowCount() == 2; }));
    ASSERT_EQ(r.keyMap.entries().size(), 1u);
    // The former row 1 has moved up to row 0.
    EXPECT_EQ(rows->row(0).pcKey->text(), "Joystick2 Left");

    // The check box writes straight to the key map's remapping flag.
    r.dialog->remappingBox()->setChecked(false);
    EXPECT_FALSE(r.keyMap.remappingOn());
}

// Load reads an .ekm file into the key map and its rows; Save writes the map back out.
TEST(ConfigDialog, KeyMapFilesLoadAndSave) {
    Rig r;
    QTemporaryDir dir;
    KeyMapEntry a;
    a.pcKey = 0x41;
    a.zxKey1 = 0x02FE;
    // A one-entry file; after loading, the rows are that entry and the empty row.
    r.chosenFile = writeFile(dir, "map.ekm", writeKeyMapBytes(std::vector{a}));
    r.dialog->keyMapLoadAction()->trigger();
    EXPECT_EQ(r.requests.back().caption, "Select Emulator Key Map for load");
    EXPECT_EQ(r.requests.back().filter, "Emulator Key Map (*.ekm)");
    ASSERT_EQ(r.keyMap.entries().size(), 1u);
    ASSERT_EQ(r.dialog->rowsView()->rowCount(), 2u);
    EXPECT_EQ(r.dialog->rowsView()->row(0).pcKey->text(), "A");

    r.chosenFile = dir.filePath("out.ekm");
    r.dialog->keyMapSaveAction()->trigger();
    EXPECT_EQ(r.requests.back().caption, "Save Emulator Key Map as");
    EXPECT_TRUE(r.requests.back().save);
    // The saved file of one entry holds exactly kShortKeyRecord bytes.
    EXPECT_EQ(QFileInfo(r.chosenFile).size(), qint64(kShortKeyRecord));
}

// Saving over an existing key map or colour map that cannot be written whole (a full disk, here a
// file size limit) keeps the old file and says so.
TEST(ConfigDialog, FailedSaveKeepsTheOldFile) {
    Rig r;
    QTemporaryDir dir;
    KeyMapEntry a{.pcKey = 0x41, .zxKey1 = 0x02FE};
    // Twenty entries, well over the 20-byte file size limit set below; a colour map's 32 bytes
    // exceed it too.
    r.keyMap.load(writeKeyMapBytes(std::vector<KeyMapEntry>(20, a)));
    // The old file's content, written before each save and compared after it.
    const std::vector<std::uint8_t> old = writeKeyMapBytes(std::vector{a});
    for (QAction* save : {r.dialog->keyMapSaveAction(), r.dialog->colorSaveAction()}) {
        SCOPED_TRACE(save->text().toStdString());
        // Rewritten each round, so both saves start from the same old file.
        r.chosenFile = writeFile(dir, "old.map", old);
        r.messages.clear();
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // process.
        auto* const handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        // Only the soft limit is lowered, so the earlier limit can be set again afterwards.
        small.rlim_cur = 20;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        save->trigger();
        ::setrlimit(RLIMIT_FSIZE, &before);
        // Limit and handler are put back straight after the save, before any ASSERT can leave the
        // loop, so later code writes files normally.
        std::signal(SIGXFSZ, handler);
        QFile file(r.chosenFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray kept = file.readAll();
        // The old content survives the failed save byte for byte.
        EXPECT_EQ(std::vector<std::uint8_t>(kept.begin(), kept.end()), old);
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_TRUE(r.messages[0].startsWith("'old.map' was not saved: ")) << r.messages[0].toStdString();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "no temporary left";
    }
}

// A cut-off or damaged key map, or one that cannot be read, is refused with a message that names
// the file and the fault; the map in use and its rows stay.
TEST(ConfigDialog, DamagedKeyMapFileIsRefused) {
    Rig r;
    QTemporaryDir dir;
    KeyMapEntry a{.pcKey = 0x41, .zxKey1 = 0x02FE};
    r.keyMap.load(writeKeyMapBytes(std::vector{a}));
    r.dialog->showPage(ConfigPage::Keys);
    std::vector<std::uint8_t> cut = writeKeyMapBytes(std::vector{a, a});
    cut.pop_back();
    std::vector<std::uint8_t> badStyle = writeKeyMapBytes(std::vector{a});
    badStyle[9] = 9;
    struct Case {
        QString path;
        QString message;
    };
    // Three faults: a record one byte short, a style byte outside 0 to 3, and a file that does not
    // exist.
    const std::vector<Case> cases = {
        {writeFile(dir, "cut.ekm", cut),
         "Key map 'cut.ekm' was not loaded: record 2 at byte 18 is cut short: 17 "
         "of its 18 bytes are there. The key map in use is kept."},
        {writeFile(dir, "style.ekm", badStyle),
         "Key map 'style.ekm' was not loaded: record 1 at byte 0 has style "
         "9; styles are 0 to 3. The key map in use is kept."},
        {dir.filePath("gone.ekm"),
         "Key map 'gone.ekm' was not loaded: No such file or directory. The key map in "
         "use is kept."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        r.messages.clear();
        r.chosenFile = c.path;
        r.dialog->keyMapLoadAction()->trigger();
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], c.message);
        // After each refusal the earlier map, its one entry and its rows are still there.
        ASSERT_EQ(r.keyMap.entries().size(), 1u);
        EXPECT_EQ(r.keyMap.entries()[0].zxKey1, 0x02FE);
        ASSERT_EQ(r.dialog->rowsView()->rowCount(), 2u);
        EXPECT_EQ(r.dialog->rowsView()->row(0).zxKey1->text(), "Q");
    }
}

// The key map's Load and Save dialogs start where the last map was chosen, at first in the user's
// data directory.
TEST(ConfigDialog, KeyMapDialogsStartWhereTheLastMapWas) {
    // XDG_DATA_HOME points into the temporary directory before the rig is made, and its old value
    // is put back at the end.
    QTemporaryDir dir;
    // Kept as read, so the code below can tell an unset variable from a set one.
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    Rig r;
    // With no map chosen yet, Load starts in the data home's Quillon folder, which the dialog
    // creates.
    r.dialog->keyMapLoadAction()->trigger();
    const QString dataDir = dir.filePath("data/Quillon");
    EXPECT_EQ(r.requests.back().directory, dataDir);
    EXPECT_TRUE(QFileInfo(dataDir).isDir()) << "made, so that the dialog can start there";

    ASSERT_TRUE(QDir(dir.path()).mkpath("maps"));
    // An empty file; what matters here is the folder it lies in.
    r.chosenFile = writeFile(dir, "maps/one.ekm", {});
    r.dialog->keyMapLoadAction()->trigger();
    r.chosenFile.clear();
    r.dialog->keyMapSaveAction()->trigger();
    // Save starts in the folder where the last Load picked its file.
    EXPECT_EQ(r.requests.back().directory, dir.filePath("maps"));
    r.chosenFile = dir.filePath("saved.ekm");
    // A save to the temporary directory's root makes that the start directory of the next Load.
    r.dialog->keyMapSaveAction()->trigger();
    r.chosenFile.clear();
    r.dialog->keyMapLoadAction()->trigger();
    EXPECT_EQ(r.requests.back().directory, dir.path());
    // Removes XDG_DATA_HOME or sets it back as it was, so later tests see the original
    // environment.
    if (oldDataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldDataHome);
}

// Enter in a field takes what was typed into it; the dialog stays. On a button it presses that
// button, also on the tool bars' buttons.
TEST(ConfigDialog, EnterInAFieldKeepsTheDialog) {
    Rig r;
    r.dialog->showPage(ConfigPage::Keys);
    KeyMapRowsView* rows = r.dialog->rowsView();
    // Focus first, so the key events reach the field the way a user's would.
    rows->row(0).pcKey->setFocus();
    QTest::keyClicks(rows->row(0).pcKey, "a");
    QTest::keyClick(rows->row(0).pcKey, Qt::Key_Return);
    EXPECT_TRUE(r.dialog->isVisible());
    ASSERT_EQ(r.keyMap.entries().size(), 1u) << "the row committed";
    rows->row(0).style->setFocus();
    // Enter from the keypad on the style list must not close the dialog either.
    QTest::keyClick(rows->row(0).style, Qt::Key_Enter);
    EXPECT_TRUE(r.dialog->isVisible());
    r.dialog->tabs()->setCurrentIndex(int(ConfigPage::Colors));
    QLineEdit* blue = r.dialog->componentField(ColorComponent::Blue);
    blue->setFocus();
    // Selecting all first makes the typed 7 replace the field's text.
    blue->selectAll();
    QTest::keyClicks(blue, "7");
    QTest::keyClick(blue, Qt::Key_Return);
    EXPECT_TRUE(r.dialog->isVisible());
    // Entry 0 is selected and black, so blue 7 with red and green 0 gives 7.
    EXPECT_EQ(r.colours[0], 7);
}

// The action's parent must be the QToolBar showing it; otherwise the cast gives null.
QWidget* buttonOf(QAction* action) {
    return qobject_cast<QToolBar*>(action->parent())->widgetForAction(action);
}

// Every tool bar button and every colour swatch is reached with Tab; Space or Enter presses the
// button or chooses the colour.
TEST(ConfigDialog, ToolBarButtonsAndSwatchesTakeTheKeyboard) {
    Rig r;
    r.dialog->showPage(ConfigPage::Colors);
    for (QAction* action :
         {r.dialog->keyMapLoadAction(), r.dialog->keyMapSaveAction(), r.dialog->colorOpenAction(),
          r.dialog->colorSaveAction(), r.dialog->restoreStandardAction(),
          r.dialog->restoreAllStandardAction(), r.dialog->colorDefaultAction()}) {
        SCOPED_TRACE(action->text().toStdString());
        // Tab focus has to be part of each tool button's focus policy.
        EXPECT_TRUE(buttonOf(action)->focusPolicy() & Qt::TabFocus);
    }
    QWidget* restoreAll = buttonOf(r.dialog->restoreAllStandardAction());
    // Space and Return each press the focused Restore All Standard button.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        // Each round marks entry 5 again, so each key's press has something to restore.
        r.colours[5] = 0x1234;
        restoreAll->setFocus();
        QTest::keyClick(restoreAll, key);
        EXPECT_EQ(r.colours, kDefaultPalette);
        EXPECT_TRUE(r.dialog->isVisible());
    }
    // All sixteen swatches, one for each palette entry.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(r.dialog->swatch(i)->focusPolicy() & Qt::TabFocus) << i;
    r.dialog->swatch(5)->setFocus();
    QTest::keyClick(r.dialog->swatch(5), Qt::Key_Space);
    EXPECT_EQ(r.dialog->selectedColor(), 5);
    r.dialog->swatch(9)->setFocus();
    QTest::keyClick(r.dialog->swatch(9), Qt::Key_Return);
    EXPECT_EQ(r.dialog->selectedColor(), 9);
    EXPECT_TRUE(r.dialog->isVisible());
}

// The widget Tab goes to from `from`.
QWidget* nextTabStop(QWidget* from) {
    // Walks the focus chain from the widget after from, skipping widgets that do not take Tab, are
    // hidden or are disabled.
    for (QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
            return w;
    // Comes back to from when no other widget in the chain qualifies.
    return from;
}

// Tab goes through the key map's rows one after the other, field by field, also through rows added
// after the page was built.
// A key map of the most entries there may be loads at once: only the rows in sight have
// editors, and Tab past the last of them moves the rows along. One entry more is refused.
TEST(ConfigDialog, LargeKeyMapShowsOnlyTheRowsInSight) {
    Rig r;
    QTemporaryDir dir;
    // kMaxKeyMapEntries copies of one entry, the most a key map may hold.
    const std::vector<KeyMapEntry> entries(kMaxKeyMapEntries, KeyMapEntry{.pcKey = 0x41, .zxKey1 = 0x02FE});
    r.chosenFile = writeFile(dir, "big.ekm", writeKeyMapBytes(entries));
    r.dialog->showPage(ConfigPage::Keys);
    // Shown, so the rows view has a real height to fit rows into.
    r.dialog->show();
    r.dialog->keyMapLoadAction()->trigger();
    KeyMapRowsView* rows = r.dialog->rowsView();
    ASSERT_EQ(rows->rowCount(), kMaxKeyMapEntries + 1);
    // Fewer than 40 rows have editors, although the view has one row per entry plus the empty row.
    EXPECT_LT(rows->editorCount(), 40u);
    // The whole dialog stays under 250 line edits, however many rows there are.
    EXPECT_LT(r.dialog->findChildren<QLineEdit*>().size(), 250);
    // The index of the last row that has editors.
    const std::size_t last = rows->firstRow() + rows->editorCount() - 1;
    rows->row(last).hold->setFocus();
    // Tab from that row's last field, hold, scrolls by one row and moves focus to the next row's
    // PC Key field.
    QTest::keyClick(rows->row(last).hold, Qt::Key_Tab);
    EXPECT_EQ(rows->firstRow(), 1u);
    EXPECT_EQ(r.dialog->focusWidget(), rows->row(last + 1).pcKey);
    EXPECT_EQ(rows->row(kMaxKeyMapEntries - 1).pcKey->text(), "A") << "the last entry, scrolled to";

    r.messages.clear();
    r.chosenFile =
        writeFile(dir, "bigger.ekm", writeKeyMapBytes(std::vector(kMaxKeyMapEntries + 1, entries[0])));
    r.dialog->keyMapLoadAction()->trigger();
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_NE(r.messages[0].indexOf("more than the 4096 entries"), -1) << r.messages[0].toStdString();
    // The refused file leaves the loaded rows as they were.
    EXPECT_EQ(rows->rowCount(), kMaxKeyMapEntries + 1) << "the map in use stays";
}

TEST(ConfigDialog, TabGoesThroughTheRowsInOrder) {
    Rig r;
    r.dialog->showPage(ConfigPage::Keys);
    KeyMapRowsView* rows = r.dialog->rowsView();
    // Adds two entries through the empty row, each time waiting for the next empty row before
    // typing into it.
    for (const char* name : {"a", "b"}) {
        // The empty row is the last one.
        const std::size_t last = rows->rowCount() - 1;
        QTest::keyClicks(rows->row(last).pcKey, name);
        // Commits the row directly instead of pressing Return.
        rows->commitRow(last);
        ASSERT_TRUE(test::waitFor([&] { return rows->rowCount() == last + 2; }));
    }
    std::vector<QWidget*> order;
    for (std::size_t i = 0; i < rows->rowCount(); ++i) {
        const KeyMapRowsView::RowWidgets& w = rows->row(i);
        // Six fields per row, in the order Tab should visit them.
        order.insert(order.end(), {w.pcKey, w.zxKey1, w.zxKey2, w.style, w.timer, w.hold});
    }
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        EXPECT_EQ(nextTabStop(order[i]), order[i + 1]) << "row " << i / 6 << ", field " << i % 6;
    // Tab from the widget before the first row's PC Key reaches that field, so the rows are
    // entered at their start.
    EXPECT_EQ(nextTabStop(order[0]->previousInFocusChain()), order[0]);
}

TEST(PressSingleKeyDialog, AnswersWithTheFirstKey) {
    PressSingleKeyDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Press Single Key");
    EXPECT_EQ(dialog.cancelButton()->text(), "Cancel");
    // takeJoystickKey refuses while the dialog is not shown.
    EXPECT_FALSE(dialog.takeJoystickKey(0x013A)) << "not waiting while hidden";
    // Queued to run inside exec's event loop, once the dialog is shown.
    QTimer::singleShot(0, [&] { QTest::keyClick(dialog.cancelButton(), Qt::Key_Escape); });
    // Escape is taken as key 0x1B and accepts the dialog instead of cancelling it.
    EXPECT_EQ(dialog.exec(), QDialog::Accepted) << "Esc is a key like the others";
    EXPECT_EQ(dialog.key(), std::optional<std::uint16_t>(0x1B));

    PressSingleKeyDialog second(nullptr);
    // Return sent to the focused Cancel button is taken as key 0x0D, not as a press of Cancel.
    QTimer::singleShot(0, [&] { QTest::keyClick(second.cancelButton(), Qt::Key_Return); });
    second.exec();
    EXPECT_EQ(second.key(), std::optional<std::uint16_t>(0x0D));

    PressSingleKeyDialog cancelled(nullptr);
    // Clicking Cancel rejects the dialog and leaves it with no key.
    QTimer::singleShot(0, [&] { cancelled.cancelButton()->click(); });
    EXPECT_EQ(cancelled.exec(), QDialog::Rejected);
    EXPECT_FALSE(cancelled.key());
}

TEST(ConfigDialog, JoystickPageChangesTheSettings) {
    Rig r;
    // No device: Enable Joystick is disabled, single mode is checked and the two-joystick group is
    // disabled.
    r.devices = 0;
    r.dialog->showPage(ConfigPage::Joystick);
    EXPECT_FALSE(r.dialog->enableJoystickBox()->isEnabled()) << "no device";
    EXPECT_TRUE(r.dialog->singleJoystickButton()->isChecked());
    EXPECT_FALSE(r.dialog->twoJoysticksGroup()->isEnabled());
    // Without any change the types are Kempston and Sinclair II.
    EXPECT_EQ(r.dialog->joystickTypeList(1)->currentText(), "Kempston");
    EXPECT_EQ(r.dialog->joystickTypeList(2)->currentText(), "Sinclair II (1234 5)");

    r.devices = 2;
    // Showing the page again reads the device count from the host anew.
    r.dialog->showPage(ConfigPage::Joystick);
    ASSERT_TRUE(r.dialog->enableJoystickBox()->isEnabled());
    // click() toggles the box, which reaches setJoystickOn.
    r.dialog->enableJoystickBox()->click();
    EXPECT_TRUE(r.joystickIsOn);
    r.dialog->bothJoysticksButton()->click();
    EXPECT_FALSE(r.joystick.single);
    EXPECT_TRUE(r.dialog->twoJoysticksGroup()->isEnabled());
    // setCurrentIndex writes the type at once; unlike the key map's style list, no activated
    // signal is needed.
    r.dialog->joystickTypeList(1)->setCurrentIndex(int(JoystickType::Fuller));
    r.dialog->invertYBox(2)->click();
    JoystickSettings expected;
    expected.single = false;
    expected.type = {JoystickType::Fuller, JoystickType::SinclairII};
    expected.invertY = {false, true};
    EXPECT_EQ(r.joystick, expected);
    // Changes store no defaults until the Default button is clicked.
    EXPECT_FALSE(r.joystickDefaults);
    r.dialog->joystickDefaultButton()->click();
    EXPECT_EQ(r.joystickDefaults, expected);
}

// A control of the joystick page writes only its own part of the set-up, so values changed behind
// the page (a snapshot's "JOY ") are not written back; told of a change, the page shows it.
TEST(ConfigDialog, JoystickPageFollowsTheSetUp) {
    Rig r;
    r.dialog->showPage(ConfigPage::Joystick);
    JoystickSettings behind;
    behind.type = {JoystickType::Cursor, JoystickType::Fuller};
    behind.invertY = {true, false};
    // Changed on the host without the page being told.
    r.joystick = behind;
    // Clicking Both writes only single = false, so the types and invertY set on the host remain.
    r.dialog->bothJoysticksButton()->click();
    behind.single = false;
    EXPECT_EQ(r.joystick, behind);

    r.joystick.invertY[1] = true;
    r.joystickIsOn = true;
    r.devices = 0;
    // joystickChanged reads everything from the host again, the device count included.
    r.dialog->joystickChanged();
    EXPECT_EQ(r.dialog->joystickTypeList(1)->currentText(), "Cursor (5678 0)");
    EXPECT_EQ(r.dialog->joystickTypeList(2)->currentText(), "Fuller Box");
    EXPECT_TRUE(r.dialog->invertYBox(1)->isChecked());
    EXPECT_TRUE(r.dialog->invertYBox(2)->isChecked());
    EXPECT_TRUE(r.dialog->enableJoystickBox()->isChecked());
    // devices is now 0, so the box shows on but is disabled.
    EXPECT_FALSE(r.dialog->enableJoystickBox()->isEnabled());
    EXPECT_EQ(r.joystick.invertY[1], true) << "showing writes nothing";
}

TEST(ConfigDialog, PkunzipAndEmulationPages) {
    Rig r;
    // The path the file request answers with.
    r.chosenFile = "/usr/bin/unzip";
    r.dialog->browseButton()->click();
    EXPECT_EQ(r.requests.back().caption, "Select PKNZIP.EXE Loacation");
    EXPECT_EQ(r.requests.back().initialName, "PKUNZIP.EXE");
    EXPECT_EQ(r.pkunzip, "/usr/bin/unzip");
    EXPECT_EQ(r.dialog->pkunzipField()->text(), "/usr/bin/unzip");
    // Browsing stores the path, shows it in the field and saves all settings once.
    EXPECT_EQ(r.saves, 1);

    // The option goes to the host, which decides what the core does with it.
    r.dialog->fastBlockBox()->click();
    // Each click hands the new state to setFastBlock.
    EXPECT_FALSE(r.fastBlockOn);
    r.dialog->fastBlockBox()->click();
    EXPECT_TRUE(r.fastBlockOn);
    // The Emulation page's Default button saves all settings, the second save.
    r.dialog->emulationDefaultButton()->click();
    EXPECT_EQ(r.saves, 2);
}

} // namespace
} // namespace quillon
