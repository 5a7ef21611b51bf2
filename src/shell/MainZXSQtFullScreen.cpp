// MainZXSQtFullScreen: the main window's part for full screen: entering and leaving it with the
// window restored exactly, the scale and interlacing while in it.
#include "shell/MainZXSQtParts.h"

#include <QAction>
#include <QCursor>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace quillon {

using namespace form1;

// Queued onto the window rather than run at once. It toggles the same way as the Full Screen menu
// item, including checking GUI mode again when entering fails.
void Form1::postFullScreenToggle() {
    queueOnWindow(this, [this] {
        if (m_fullScreen) {
            leaveFullScreen();
        } else if (!enterFullScreen()) {
            entry(GuiMode)->setChecked(true);
        }
    });
}

// Returns true if already in full screen, and false while another entry is under way or during
// termination. m_preparingFullScreen blocks re-entry, and the area does not move the window while
// it is set. Entering needs a parked machine, a non-empty screen and a depth of 8, 16, 24 or 32.
// The geometry, the area size and the bar states are saved for leaveFullScreen.
bool Form1::enterFullScreen() {
    if (m_fullScreen)
        return true;
    if (m_preparingFullScreen || m_terminating)
        return false;
    m_preparingFullScreen = true;
    m_area->setMovesWindow(false);
    bool entered = false;
    {
        PauseGuard guard(*this);
        QScreen* display = screen();
        if (!guard.parked()) {
            // The machine did not stop: nothing changes.
        } else if (display == nullptr || display->geometry().isEmpty()) {
            backendLog().write("Full screen: there is no screen to cover");
        } else if (const int depth = display->depth(); depth != 8 && depth != 16 && depth != 24 && depth != 32) {
            backendLog().write("Only 8, 16 or 32 bits per pixel supported");
        } else {
            // The maximized state is undone first, so the geometry saved is that of the normal
            // window.
            if (isMaximized())
                showNormal();
            m_savedGeometry = geometry();
            m_savedAreaSize = m_area->size();
            m_savedToolbarShown = m_toolbar->isVisible();
            m_savedStatusShown = statusBar()->isVisible();
            menuBar()->hide();
            m_toolbar->hide();
            statusBar()->hide();
            m_area->startFullScreen(display->geometry().size(), m_settings.fullScreenScale,
                                    m_settings.fullScreenInterlaced);
            setGeometry(display->geometry());
            showFullScreen();
            m_fullScreen = true;
            entry(FullScreenMode)->setChecked(true);
            // A machine that was paused draws no new frame of its own, so the whole frame is
            // rendered and taken here.
            if (!guard.wasRunning()) {
                m_spectrum->video().renderWholeFrame();
                takeFrameNow();
            }
            const QRect covered = display->geometry();
            // Places the pointer 36 pixels in from the bottom-right corner of the covered screen.
            QCursor::setPos(covered.x() + covered.width() - 36, covered.y() + covered.height() - 36);
            // The windowed mode is remembered. With NormalInFullScreen set, the video switches to
            // Normal refresh while m_settings.refreshMode keeps the user's choice, which
            // leaveFullScreen puts back.
            m_savedRefreshMode = m_settings.refreshMode;
            if (m_settings.fullScreenNormalRefresh && m_settings.refreshMode != int(RefreshMode::Normal)) {
                m_spectrum->video().setRefreshMode(RefreshMode::Normal);
                entry(RefreshMaximum + int(RefreshMode::Normal))->setChecked(true);
            }
            entered = true;
        }
    }
    m_preparingFullScreen = false;
    m_area->setMovesWindow(true);
    m_area->setFocus();
    return entered;
}

// Undoes enterFullScreen: the bars return to their saved visibility, then the saved geometry and
// the saved area size are restored. The video refresh mode is reset to m_settings.refreshMode if
// full screen changed it. m_leavingFullScreen is true throughout.
void Form1::leaveFullScreen() {
    if (!m_fullScreen)
        return;
    m_leavingFullScreen = true;
    PauseGuard guard(*this);
    m_fullScreen = false;
    m_area->stopFullScreen();
    showNormal();
    menuBar()->show();
    m_toolbar->setVisible(m_savedToolbarShown);
    statusBar()->setVisible(m_savedStatusShown);
    setGeometry(m_savedGeometry);
    setAreaSize(m_savedAreaSize);
    if (m_spectrum->video().refreshMode() != RefreshMode(m_settings.refreshMode))
        m_spectrum->video().setRefreshMode(RefreshMode(m_settings.refreshMode));
    entry(RefreshMaximum + m_settings.refreshMode)->setChecked(true);
    entry(GuiMode)->setChecked(true);
    if (!guard.wasRunning()) {
        m_spectrum->video().renderWholeFrame();
        takeFrameNow();
    }
    m_area->update();
    m_area->setFocus();
    m_leavingFullScreen = false;
}

void Form1::setInterlaced(bool on) {
    m_settings.fullScreenInterlaced = on;
    entry(Interlaced)->setChecked(on);
    if (m_fullScreen) {
        m_area->fullScreenPicture().setInterlaced(on);
        redrawFullScreen();
    }
}

// Takes a frame from the video only in full screen, while paused and not terminating.
void Form1::redrawFullScreen() {
    if (m_fullScreen && m_paused && !m_terminating) {
        m_area->takeFrame(m_spectrum->video());
    }
}

} // namespace quillon
