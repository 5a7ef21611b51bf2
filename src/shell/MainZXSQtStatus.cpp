// MainZXSQtStatus: the main window's part for captions, the status panel, messages, the about box and the
// tray.
#include "assembler/AsmUnitQt.h"
#include "input/KeyboardUnitQt.h"
#include "shell/MainZXSQtParts.h"
#include "shell/SettingsQt.h"
#include "tape/ReportNewSignatureUnitQt.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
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

namespace quillon {

using namespace form1;

void Form1::buildStatusPanel() {
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(120);
    m_progress->setMaximumHeight(14);
    m_tapeLabel = new QLabel("Tape", this);
    m_tapeLabel->setCursor(Qt::PointingHandCursor);
    m_tapeLabel->setToolTip("Show or hide the tape window");
    // The filter lets eventFilter turn a left click on the label into tapeLabelClicked.
    m_tapeLabel->installEventFilter(this);
    // Permanent: status messages (breakpoints, sound) do not hide them.
    statusBar()->addPermanentWidget(m_progress);
    statusBar()->addPermanentWidget(m_tapeLabel);
    statusBar()->setSizeGripEnabled(true);
}

void Form1::updateCaptions() {
    // Without a Spectrum the model part of the captions is empty.
    m_captions = makeCaptions(m_spectrum ? m_spectrum->modelText() : "", m_fileText, m_statusText);
    setWindowTitle(qs(m_captions.caption));
    m_tray->setToolTip(qs(m_captions.trayTip));
    // Captions follow pauses and resumes; so does the tape window's status line.
    tapeStatusFollows();
}

void Form1::pauseAndMinimizeToTray() {
    // Full screen is left first, so that the window can be hidden or minimised. The on-screen
    // keyboard is closed rather than carried along, and the pause state from before is kept in
    // m_wasPausedBeforeTray.
    leaveFullScreen();
    if (m_keyboard && m_keyboard->isVisible())
        toggleKeyboard();
    m_wasPausedBeforeTray = m_paused;
    pause();
    // The program's other windows go with the main window.
    m_hiddenForTray.clear();
    for (QWidget* window : {static_cast<QWidget*>(m_debugger.data()), static_cast<QWidget*>(m_assembler),
                            static_cast<QWidget*>(m_tapeWindow.data())}) {
        if (window != nullptr && window->isVisible())
            m_hiddenForTray.emplace_back(window);
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        for (const QPointer<QWidget>& window : m_hiddenForTray)
            window->hide();
        hide();
        m_tray->show();
    } else {
        // No tray on this desktop: the task bar keeps the windows.
        for (const QPointer<QWidget>& window : m_hiddenForTray)
            window->showMinimized();
        showMinimized();
        statusBar()->showMessage(kNoTrayMessage, 10000);
    }
}

void Form1::restoreFromTray() {
    // The QPointer entries are null for windows destroyed meanwhile, and those are skipped. The
    // machine stays paused after the restore whatever it was before.
    for (const QPointer<QWidget>& window : m_hiddenForTray)
        if (window)
            window->showNormal();
    m_hiddenForTray.clear();
    showNormal();
    raise();
    activateWindow();
    m_tray->hide();
    pause();
}

void Form1::onTapeProgress(std::size_t position, std::size_t size) {
    // A size of 0 shows 0 rather than dividing by zero. For example, position 150 of size 600
    // gives 150 * 100 / 600 = 25 percent.
    m_progress->setValue(size == 0 ? 0 : int(position * 100 / size));
    updateTapeCommands();
}

void Form1::onUnknownLoader(std::uint16_t address) {
    // A loader found while the report dialog is already open is dropped, so reports never nest.
    if (m_reportOpen || m_terminating)
        return;
    SignatureDump dump{};
    {
        PauseGuard guard(*this);
        // Only for a tape that runs, and not once reports are off.
        if (!guard.parked() || !m_tape->running() || m_spectrum->machine().reportSuppression())
            return;
        dump = signatureDump(m_spectrum->memory(), address);
    }
    const std::filesystem::path list = quillonDataDir() / kIgnoredSignaturesFile;
    if (signatureIgnored(list, dump))
        return;
    const std::string reportAddress = m_store->readString(kReportAddressSetting);
    m_reportOpen = true;
    ReportSignatureDialog dialog(
        reportAddress, signatureReportText(reportAddress, m_fileText, address, dump),
        [](const QString& link) { return QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode)); }, this);
    // m_reportDialog points at the dialog only while exec runs; it is cleared before the dialog
    // goes out of scope.
    m_reportDialog = &dialog;
    dialog.exec();
    m_reportDialog = nullptr;
    m_reportOpen = false;
    const ReportOutcome outcome = reportOutcome(dialog.exit(), dialog.neverReportTicked());
    if (outcome.neverReport)
        m_store->writeInt("NeverReport", *outcome.neverReport);
    // The signature is added to the ignore list only once, even if it was listed during the
    // dialog.
    if (dialog.neverAlertTicked() && !signatureIgnored(list, dump))
        ignoreSignature(list, dump);
    if (outcome.result < 0) {
        // A negative outcome suppresses further reports in the machine, set with it parked; if it
        // cannot park, nothing is set.
        PauseGuard guard(*this);
        if (guard.parked())
            m_spectrum->machine().setReportSuppression(true);
    }
}

void Form1::showMessage(const QString& text) {
    // In quiet mode messages are only collected in m_messages and never shown. Otherwise the box
    // is parented to the window only while it is visible.
    if (m_options.quietMessages) {
        m_messages << text;
        return;
    }
    QMessageBox::information(isVisible() ? this : nullptr, "Quillon", text);
}

void Form1::aboutBox() {
    // The machine stays paused while the about box is open.
    PauseGuard guard(*this);
    QMessageBox::about(this, "About Quillon",
                       "Quillon v2.1\nA ZX Spectrum 48K/128K emulator.\n\nLicensed under the GNU GPL, "
                       "version 3 or later.");
}

} // namespace quillon
