// OpenUnitQt: the program's own open window, "Select File To Open". A folder's loadable files with
// their icons, ZIP archives browsed like folders, the file types of the plug-ins, recent folders,
// and a picture of the selected file's Spectrum screen before it is loaded. Also the wait window
// shown while a plug-in call takes long.
#pragma once

#include "snapshot/OpenUnit.h"

#include <QDialog>
#include <QImage>
#include <QStringList>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFileIconProvider;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace quillon {

class OpenDialog final : public QDialog {
    Q_OBJECT
  public:
    OpenDialog(const PluginHost& host, const std::array<std::uint8_t, 0x8000>& romImage, QWidget* parent);
    ~OpenDialog() override;

    // Recent folders, most recent first (the folder of the file opened last heads them). The
    // drop-down list shows them with the folder one is in picked, above them when it is not one.
    void setRecentFolders(const std::vector<std::string>& folders);
    const std::vector<std::string>& recentFolders() const { return m_recent; }
    // Enters the first recent folder that can be read, else the working folder.
    void enterStartFolder();
    // Enters a folder (an unreadable one is refused with a message in the folder line).
    bool setFolder(const std::filesystem::path& folder);
    const std::filesystem::path& folder() const { return m_folder; }
    // Browses an archive's members; false when it cannot be read.
    bool enterArchive(const std::filesystem::path& archive);
    bool inArchive() const { return !m_archive.empty(); }
    void setPalette(const std::array<std::uint16_t, 16>& palette) { m_palette = palette; }
    // The ROM image the plug-ins preset their records with.
    void setRomImage(const std::array<std::uint8_t, 0x8000>& romImage) { m_rom = romImage; }

    // What was chosen on OK: a file, or an archive and one of its members (empty: its first
    // loadable one), and the plug-in of the type list (-1 none).
    const std::filesystem::path& chosenPath() const { return m_chosenPath; }
    const std::string& chosenMember() const { return m_chosenMember; }
    int chosenPlugin() const { return m_chosenPlugin; }

    // The names listed now, in order (folders first, ".." at the top).
    QStringList listedNames() const;
    // As a click on a listed name: a file's name fills the name box, a folder or an archive
    // empties it (Enter and OK then act on the highlighted entry); the preview is drawn.
    void selectName(const QString& name);
    // As a double click or Enter: folders and archives are entered, ".." goes up, a file is chosen.
    void activateName(const QString& name);
    QListWidget* fileList() const { return m_list; }
    QComboBox* recentList() const { return m_recentList; }
    QComboBox* typeList() const { return m_types; }
    QCheckBox* previewBox() const { return m_previewBox; }
    QLineEdit* fileNameEdit() const { return m_fileName; }
    // The preview as drawn (null when there is none).
    const QImage& previewImage() const { return m_preview; }
    const QString& folderLine() const { return m_folderText; }

  public slots:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Entry {
        QString name;
        enum Kind { Parent, Folder, Archive, File, Member } kind;
    };
    void refill();
    void showFolderInRecentList();
    // OK with a typed name: a member of the archive browsed, or a path (absolute, or from the folder).
    bool chooseTyped(const QString& typed);
    void showPreview();
    void clearPreview();
    void browse();
    bool matchesType(const std::string& fileName) const;
    const Entry* entryNamed(const QString& name) const;
    std::vector<std::string> loadableMembers(const std::vector<std::string>& members) const;

    const PluginHost& m_host;
    std::array<std::uint8_t, 0x8000> m_rom;
    std::array<std::uint16_t, 16> m_palette{};
    std::filesystem::path m_folder;
    std::filesystem::path m_archive;
    std::vector<std::string> m_recent;
    std::vector<Entry> m_entries;
    std::filesystem::path m_chosenPath;
    std::string m_chosenMember;
    int m_chosenPlugin = -1;
    QString m_folderText;
    QImage m_preview;
    // The entry the preview shows (a file, a member or an archive), and the one last drawn.
    QString m_selected;
    QString m_previewed;

    QLabel* m_folderLine = nullptr;
    QComboBox* m_recentList = nullptr;
    QListWidget* m_list = nullptr;
    QComboBox* m_types = nullptr;
    QLineEdit* m_fileName = nullptr;
    QCheckBox* m_previewBox = nullptr;
    QLabel* m_previewArea = nullptr;
    QFileIconProvider* m_icons = nullptr;
};

// The wait window of long plug-in calls: "Loading. Please, wait ..." with "Cancel". The plug-in
// host's progress callback asks progress(): the window comes up once a call has run 1500 ms, and a
// click on Cancel is reported as the call's cancel request, after which the window goes.
class WaitWindow final : public QDialog {
    Q_OBJECT
  public:
    explicit WaitWindow(QWidget* parent);
    // The call began (the clock restarts, the cancel flag clears).
    void start();
    // From the progress callback: true when the user asked to cancel.
    bool progress();
    // The call ended: the window goes.
    void finish();
    bool cancelled() const { return m_cancelled; }

  private:
    qint64 m_started = 0;
    bool m_cancelled = false;
};

} // namespace quillon
