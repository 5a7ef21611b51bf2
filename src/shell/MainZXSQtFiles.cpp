// MainZXSQtFiles: the main window's part for opening and saving files, the file dialogs, the custom ROM,
// files dropped on the window.
#include "shell/MainZXSQtParts.h"
#include "shell/SettingsQt.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <cctype>

namespace quillon {

using namespace form1;

bool Form1::canSaveTo(const std::filesystem::path& path) const {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".qsn")
        return true;
    for (const PluginEntry& plugin : m_plugins.plugins())
        if (plugin.save && masksClaim(plugin.saveMasks, extension))
            return true;
    return false;
}

bool Form1::openFile(const std::filesystem::path& path, const std::string& member, int chosenPlugin) {
    PauseGuard guard(*this);
    if (!guard.parked())
        return false;
    std::string error;
    LoadOptions options;
    options.doublePilot = m_settings.doublePilot;
    options.member = member;
    options.chosenPlugin = chosenPlugin;
    m_waitWindow->start();
    const auto opened = openIntoMachine(*m_spectrum, m_plugins, *m_extras, path, options, &error);
    m_waitWindow->finish();
    if (!opened) {
        if (!error.empty())
            statusBar()->showMessage(qs(error), 10000);
        showMessage(kMsgLoadFailed);
        return false;
    }
    if (opened->tapeOnly) {
        // The tape is in the deck and the machine keeps running; with Auto-load Tapes the machine
        // is reset and the tape's load command typed, for its own model. A tape from an archive
        // brings the archive's pokes; the reboot that starts its loader keeps them.
        clearPokes();
        if (!opened->tapePokes.empty())
            loadPokesText(opened->tapePokes);
        m_keepPokesAtReboot = m_settings.autoLoadTapes;
        if (m_settings.autoLoadTapes) {
            m_spectrum->typer().clear(m_spectrum->ports());
            m_spectrum->reset();
            m_spectrum->typer().type(m_spectrum->tapeLoaderKeys());
        }
    } else {
        // Pokes that came with the file replaced the old ones; any file but a .qsn drops them
        // otherwise. The reset notification's own clearing of the pokes is done here, now.
        if (!opened->ownFormat && !opened->pokesBrought)
            clearPokes();
        m_keepPokesAtReboot = !opened->ownFormat;
    }
    // Else a pokes file named like the file, from its folder down.
    if (!opened->pokesBrought)
        loadAutomaticPokes(path);
    tapeReplaced();
    // A tape or an archive is no place to save a state to: Save then asks for a name.
    m_currentFile = canSaveTo(path) ? path : std::filesystem::path();
    m_fileText = fileTextFor(path);
    // The file's folder heads the recent folders: the open window starts there next time.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec).lexically_normal();
    OpenDialog& dialog = makeOpenDialog(); // the recent folders are read with it
    m_recentFolders = withRecentFolder(m_recentFolders, absolute.parent_path().string());
    dialog.setRecentFolders(m_recentFolders);
    refreshAfterMachineChange();
    return true;
}

bool Form1::saveTo(const std::filesystem::path& path) {
    PauseGuard guard(*this);
    if (!guard.parked())
        return false;
    std::string error;
    m_waitWindow->start();
    const bool saved = saveSnapshotFile(*m_spectrum, m_plugins, *m_extras, path, &error);
    m_waitWindow->finish();
    if (!saved) {
        showMessage(qs(error.empty() ? "Can not save '" + path.string() + "'." : error));
        return false;
    }
    m_currentFile = path;
    m_fileText = fileTextFor(path);
    updateCaptions();
    return true;
}

OpenDialog& Form1::makeOpenDialog() {
    if (!m_openDialog) {
        // Kept from here on; its recent folders are written at the end.
        m_openDialog = new OpenDialog(m_plugins, m_spectrum->rom().bytes, this);
        m_recentFolders = readRecentFolders(*m_store);
        m_openDialog->setRecentFolders(m_recentFolders);
        const StoredBounds bounds = readStoredBounds(*m_store, "FormOpen");
        if (bounds.size)
            resizeWithinScreen(*m_openDialog, bounds.size->first, bounds.size->second);
        if (bounds.position && screen() != nullptr) {
            // Kept on the screen.
            const QRect work = screen()->availableGeometry();
            const auto [x, y] = placeInWorkArea(
                {bounds.position->first, bounds.position->second, m_openDialog->width(), m_openDialog->height()},
                {work.x(), work.y(), work.width(), work.height()});
            m_openDialog->move(x, y);
        }
    }
    return *m_openDialog;
}

void Form1::openDialog() {
    PauseGuard guard(*this);
    if (!guard.parked())
        return;
    OpenDialog& dialog = makeOpenDialog();
    // It opens where the last file came from (the dialog, the command line or a drop).
    dialog.enterStartFolder();
    dialog.setPalette(m_spectrum->video().palette());
    dialog.setRomImage(m_spectrum->rom().bytes);
    menuBar()->setEnabled(false);
    m_toolbar->setEnabled(false);
    const bool chosen = dialog.exec() == QDialog::Accepted;
    m_openDialogShown = true;
    menuBar()->setEnabled(true);
    m_toolbar->setEnabled(true);
    if (!chosen)
        return;
    const int type = dialog.chosenPlugin();
    openFile(dialog.chosenPath(), dialog.chosenMember(), type >= 0 ? type : -1);
}

void Form1::saveAsDialog() {
    leaveFullScreen();
    PauseGuard guard(*this);
    if (!guard.parked())
        return;
    QFileDialog dialog(this, "Select File To Save State");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(saveFilters(m_plugins.saveFilter(!m_spectrum->is48k())));
    dialog.setDefaultSuffix("qsn");
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        // The default extension follows the chosen type: its first pattern.
        const qsizetype open = filter.indexOf("(*.");
        if (open >= 0)
            dialog.setDefaultSuffix(filter.mid(open + 3).section(QRegularExpression("[ )]"), 0, 0).toLower());
    });
    if (!m_currentFile.empty())
        dialog.selectFile(qs(m_currentFile.string()));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        saveTo(dialog.selectedFiles().first().toStdString());
}

void Form1::customRomDialog() {
    PauseGuard guard(*this);
    if (!guard.parked())
        return;
    const QString file =
        QFileDialog::getOpenFileName(this, "Select ROM Image", qs(m_options.programDir.string()),
                                     "Spectrum ROM Image 16K or 32K (*.rom *.ROM);;Any file 16K or 32K (*)");
    if (!file.isEmpty())
        loadRom(file.toStdString());
}

bool Form1::loadRom(const std::filesystem::path& path) {
    PauseGuard guard(*this);
    if (!guard.parked())
        return false;
    RomLoadError error;
    const auto rom = loadRomImage(path, &error);
    if (!rom) {
        showMessage(qs(customRomMessage(error)));
        return false;
    }
    m_spectrum->setRom(*rom);
    entry(Spectrum128)->setEnabled(!rom->is16k);
    m_fileText.clear();
    refreshAfterMachineChange();
    return true;
}

void Form1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText())
        event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent* event) {
    QString file;
    if (event->mimeData()->hasUrls() && !event->mimeData()->urls().isEmpty())
        file = event->mimeData()->urls().first().toLocalFile();
    else if (event->mimeData()->hasText())
        file = event->mimeData()->text().section('\n', 0, 0).trimmed();
    if (file.size() >= 2 && file.startsWith('"') && file.endsWith('"'))
        file = file.mid(1, file.size() - 2);
    event->acceptProposedAction();
    if (!file.isEmpty() && isRegularFile(file.toStdString()))
        openFile(file.toStdString());
}

} // namespace quillon
