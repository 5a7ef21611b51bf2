// OpenUnitQt: the open window on the offscreen platform: its file types, the folder listing,
// archives browsed like folders, previews of a .z80 and of a .zip with a screen member, bad
// folders and archives; and the wait window.
#include "snapshot/OpenUnitQt.h"

#include "machine/MainZXS.h"
#include "testsupport/QtTestSupport.h"
#include "testsupport/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <unistd.h>
#include <zip.h>

namespace quillon {
namespace {

[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new test::QtApplicationEnvironment("snapshot_ui_tests"));

std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes a ZIP archive; members named with a leading '!' are encrypted.
void writeZip(const std::filesystem::path& path,
              const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& members) {
    std::filesystem::remove(path);
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    std::vector<std::vector<std::uint8_t>> keep;
    keep.reserve(members.size());
    for (const auto& [name, bytes] : members) {
        keep.push_back(bytes);
        const bool secret = name[0] == '!';
        zip_source_t* source = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
        const zip_int64_t index = zip_file_add(z, (secret ? name.substr(1) : name).c_str(), source, ZIP_FL_OVERWRITE);
        if (secret)
            zip_file_set_encryption(z, zip_uint64_t(index), ZIP_EM_AES_256, "secret");
    }
    ASSERT_EQ(zip_close(z), 0);
}

class OpenWindow : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quillon-open-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_host.scan(test::binDir());
        if (!m_host.loaderFor(".Z80"))
            GTEST_SKIP() << "Mallow.so is not built in " << test::binDir();
        // A 48K state whose screen has the top-left pixel set in blue ink on white paper.
        RomImage rom;
        rom.is16k = true;
        Spectrum spectrum(rom);
        BankedMemory& memory = spectrum.memory();
        for (int i = 0; i < 768; ++i)
            memory.writeByte(std::uint16_t(0x5800 + i), 0x39);
        memory.writeByte(0x4000, 0x80);
        auto snapshot = std::make_unique<PluginSnapshot>();
        fillRecord(spectrum, snapshot->record);
        std::string error;
        ASSERT_TRUE(m_host.save(m_dir / "game.z80", *snapshot, &error)) << error;
        std::filesystem::create_directories(m_dir / "sub");
        std::ofstream(m_dir / "notes.txt") << "not a snapshot";
        // A screen file: the top-left pixel set in red ink on yellow paper.
        std::vector<std::uint8_t> scr(6912, 0);
        scr[0] = 0x80;
        for (int i = 0; i < 768; ++i)
            scr[std::size_t(6144 + i)] = 0x32;
        writeZip(m_dir / "pack.zip", {{"readme.txt", {'h', 'i'}}, {"PACK.SCR", scr}, {"game.z80", readAll(m_dir / "game.z80")}});
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
    PluginHost m_host;
    std::array<std::uint8_t, 0x8000> m_rom{};
};

QRgb colour(int index) {
    return rgb32(kDefaultPalette[std::size_t(index)]) | 0xFF000000u;
}

TEST_F(OpenWindow, TypesListingAndPreviews) {
    OpenDialog dialog(m_host, m_rom, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Select File To Open");
    // The types: all supported first, the own format, one per plug-in.
    QComboBox* types = dialog.typeList();
    ASSERT_GE(types->count(), 3);
    EXPECT_TRUE(types->itemText(0).startsWith("All supported file types ("));
    EXPECT_EQ(types->itemData(0).toInt(), -1);
    EXPECT_EQ(types->findText("Quillon snaphot (*.QSN)"), types->findData(-2));
    EXPECT_GE(types->findData(0), 0) << "the first plug-in has its own entry";

    ASSERT_TRUE(dialog.setFolder(m_dir));
    EXPECT_EQ(dialog.listedNames(), (QStringList{"..", "sub", "game.z80", "pack.zip"}));
    types->setCurrentIndex(types->findData(-2));
    EXPECT_EQ(dialog.listedNames(), (QStringList{"..", "sub", "pack.zip"})) << "archives are always offered";
    types->setCurrentIndex(0);

    // A .z80's screen, as the display draws it.
    dialog.selectName("game.z80");
    EXPECT_EQ(dialog.fileNameEdit()->text(), "game.z80");
    ASSERT_FALSE(dialog.previewImage().isNull());
    EXPECT_EQ(dialog.previewImage().size(), QSize(256, 192));
    EXPECT_EQ(dialog.previewImage().pixel(0, 0), colour(1));
    EXPECT_EQ(dialog.previewImage().pixel(1, 0), colour(7));
    dialog.previewBox()->setChecked(false);
    EXPECT_TRUE(dialog.previewImage().isNull()) << "unticking clears the preview at once";
    dialog.previewBox()->setChecked(true);
    EXPECT_FALSE(dialog.previewImage().isNull());

    // An archive shows its .scr member named like it; browsed, it lists its loadable members.
    dialog.selectName("pack.zip");
    ASSERT_FALSE(dialog.previewImage().isNull());
    EXPECT_EQ(dialog.previewImage().pixel(0, 0), colour(2));
    EXPECT_EQ(dialog.previewImage().pixel(1, 0), colour(6));
    dialog.activateName("pack.zip");
    ASSERT_TRUE(dialog.inArchive());
    EXPECT_EQ(dialog.listedNames(), (QStringList{"..", "game.z80"}));
    dialog.selectName("game.z80");
    EXPECT_EQ(dialog.previewImage().pixel(0, 0), colour(1));
    dialog.activateName("game.z80");
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenPath(), m_dir / "pack.zip");
    EXPECT_EQ(dialog.chosenMember(), "game.z80");
    dialog.activateName("..");
    EXPECT_FALSE(dialog.inArchive());

    // Folders are entered by a double click; ".." goes up.
    dialog.activateName("sub");
    EXPECT_EQ(dialog.folder(), m_dir / "sub");
    EXPECT_EQ(dialog.listedNames(), (QStringList{".."}));
    dialog.activateName("..");
    EXPECT_EQ(dialog.folder(), m_dir);
}

TEST_F(OpenWindow, BadFoldersAndArchivesChangeNothing) {
    OpenDialog dialog(m_host, m_rom, nullptr);
    ASSERT_TRUE(dialog.setFolder(m_dir));
    const QStringList listed = dialog.listedNames();
    EXPECT_FALSE(dialog.setFolder(m_dir / "absent"));
    EXPECT_TRUE(dialog.folderLine().contains("cannot be read")) << dialog.folderLine().toStdString();
    EXPECT_EQ(dialog.folder(), m_dir);
    EXPECT_EQ(dialog.listedNames(), listed);

    // A damaged archive cannot be entered; an encrypted member cannot be previewed or loaded.
    std::ofstream(m_dir / "broken.zip") << "PK not really";
    writeZip(m_dir / "locked.zip", {{"!locked.z80", readAll(m_dir / "game.z80")}});
    ASSERT_TRUE(dialog.setFolder(m_dir));
    EXPECT_FALSE(dialog.enterArchive(m_dir / "broken.zip"));
    EXPECT_FALSE(dialog.inArchive());
    dialog.selectName("broken.zip");
    EXPECT_TRUE(dialog.previewImage().isNull());
    dialog.selectName("locked.zip");
    EXPECT_TRUE(dialog.previewImage().isNull());
    std::string error;
    LoadOptions options;
    EXPECT_FALSE(loadSnapshotFile(m_host, m_dir / "locked.zip", m_rom, options, &error));
    EXPECT_FALSE(error.empty());

    // A typed name that is no file keeps the window open.
    dialog.fileNameEdit()->setText("nothing.z80");
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.folderLine().contains("has no file"));
}

// Enter and OK act on the entry highlighted in the list: a folder or an archive is entered, ".."
// goes up, a file is chosen. Highlighting a folder or an archive empties the name box, so that the
// file highlighted before is not loaded instead.
TEST_F(OpenWindow, EnterActsOnTheHighlightedEntry) {
    OpenDialog dialog(m_host, m_rom, nullptr);
    ASSERT_TRUE(dialog.setFolder(m_dir));
    dialog.show();
    QListWidget* list = dialog.fileList();
    ASSERT_EQ(dialog.listedNames(), (QStringList{"..", "sub", "game.z80", "pack.zip"}));
    list->setCurrentRow(2);
    EXPECT_EQ(dialog.fileNameEdit()->text(), "game.z80");
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(list->currentItem()->text(), "sub");
    EXPECT_EQ(dialog.fileNameEdit()->text(), "") << "a folder's name is no file to load";
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.folder(), m_dir / "sub");
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(dialog.folder(), m_dir / "sub") << "nothing highlighted: Enter does nothing";
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentItem()->text(), "..");
    QTest::keyClick(list, Qt::Key_Enter);
    EXPECT_EQ(dialog.folder(), m_dir);

    // An archive highlighted shows its screen; Enter browses it, and Enter on a member chooses it.
    list->setCurrentRow(3);
    EXPECT_EQ(dialog.fileNameEdit()->text(), "");
    EXPECT_FALSE(dialog.previewImage().isNull());
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(dialog.inArchive());
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(dialog.fileNameEdit()->text(), "game.z80");
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenPath(), m_dir / "pack.zip");
    EXPECT_EQ(dialog.chosenMember(), "game.z80");

    // OK with a folder highlighted enters it too.
    dialog.setResult(QDialog::Rejected);
    ASSERT_TRUE(dialog.setFolder(m_dir));
    list->setCurrentRow(1);
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
        if (button->text() == "OK")
            button->click();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.folder(), m_dir / "sub");
}

// A name typed while an archive is browsed is one of its members; an absolute path is a path, to a
// file or a folder, wherever one is.
TEST_F(OpenWindow, ATypedPathIsAPathInsideAnArchiveToo) {
    OpenDialog dialog(m_host, m_rom, nullptr);
    ASSERT_TRUE(dialog.setFolder(m_dir / "sub"));
    ASSERT_TRUE(dialog.enterArchive(m_dir / "pack.zip"));
    dialog.fileNameEdit()->setText(QString::fromStdString((m_dir / "game.z80").string()));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenPath(), m_dir / "game.z80");
    EXPECT_EQ(dialog.chosenMember(), "");

    dialog.setResult(QDialog::Rejected);
    dialog.fileNameEdit()->setText("missing.z80");
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.inArchive());
    EXPECT_TRUE(dialog.folderLine().contains("has no member 'missing.z80'"))
        << dialog.folderLine().toStdString();

    dialog.fileNameEdit()->setText(QString::fromStdString((m_dir / "sub").string()));
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.inArchive());
    EXPECT_EQ(dialog.folder(), m_dir / "sub");
}

// The window starts in the first recent folder that can still be read (the folder of the file
// opened last), else in the working folder; the drop-down list shows the folder one is in.
TEST_F(OpenWindow, TheRecentListFollowsTheFolderOneIsIn) {
    OpenDialog dialog(m_host, m_rom, nullptr);
    const QString sub = QString::fromStdString((m_dir / "sub").string());
    const QString top = QString::fromStdString(m_dir.string());
    dialog.setRecentFolders({(m_dir / "gone").string(), sub.toStdString(), top.toStdString()});
    dialog.enterStartFolder();
    EXPECT_EQ(dialog.folder(), m_dir / "sub");
    QComboBox* recent = dialog.recentList();
    EXPECT_EQ(recent->count(), 3);
    EXPECT_EQ(recent->currentText(), sub);
    dialog.activateName("..");
    EXPECT_EQ(recent->currentText(), top);
    EXPECT_EQ(recent->count(), 3);

    // A folder that is not a recent one stands above them while one is in it.
    std::filesystem::create_directories(m_dir / "sub" / "deeper");
    ASSERT_TRUE(dialog.setFolder(m_dir / "sub" / "deeper"));
    EXPECT_EQ(recent->count(), 4);
    EXPECT_EQ(recent->currentIndex(), 0);
    EXPECT_EQ(recent->currentText().toStdString(), (m_dir / "sub" / "deeper").string());
    emit recent->activated(2);
    EXPECT_EQ(dialog.folder(), m_dir / "sub");
    EXPECT_EQ(recent->count(), 3);
    EXPECT_EQ(recent->currentText(), sub);

    dialog.setRecentFolders({});
    dialog.enterStartFolder();
    EXPECT_EQ(dialog.folder(), std::filesystem::current_path());
}

using test::waitFor;

// The wait window comes up once a call has run 1500 ms; Cancel is the call's cancel request.
TEST(WaitWindowTest, ShowsAfterALongCallAndCancels) {
    WaitWindow wait(nullptr);
    wait.start();
    EXPECT_FALSE(wait.progress());
    EXPECT_FALSE(wait.isVisible());
    ASSERT_TRUE(waitFor([&] { return !wait.progress() && wait.isVisible(); }, 5000));
    wait.findChild<QPushButton*>()->click();
    EXPECT_TRUE(wait.progress());
    EXPECT_FALSE(wait.isVisible());
    wait.start();
    EXPECT_FALSE(wait.cancelled());
    wait.finish();
    EXPECT_FALSE(wait.isVisible());
}

} // namespace
} // namespace quillon
