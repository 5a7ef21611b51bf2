// MainZXSQtKeys: the main window's part for the keyboard: hot keys, the keys that reach the Spectrum, focus
// loss.
#include "assembler/AsmUnitQt.h"
#include "input/ConfigUnit.h"
#include "input/KeybRemapFrameUnitQt.h"
#include "input/KeyboardUnitQt.h"
#include "shell/MainZXSQtParts.h"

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

namespace quillon {

using namespace form1;

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tapeLabel && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        emit tapeLabelClicked();
        return true;
    }
    if (!m_started || m_terminating)
        return false;
    const QEvent::Type type = event->type();
    // An open menu hands the keys it does not use to the menu bar, whence they reach the window; its
    // releases stay with the menu. So a key pressed while a menu is open is nobody's.
    if (type == QEvent::KeyPress && QApplication::activePopupWidget() != nullptr &&
        (watched == m_area || watched == this))
        return true;
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && (watched == m_area || watched == this))
        return keyEvent(static_cast<QKeyEvent*>(event));
    // Esc in the program's other windows (not dialogs: Esc closes those) as in the main window.
    if (type == QEvent::KeyPress && watched->isWidgetType()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = static_cast<QWidget*>(watched);
        QWidget* window = widget->window();
        const bool target = widget == QApplication::focusWidget() ||
                            (QApplication::focusWidget() == nullptr && widget == window);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !key->isAutoRepeat() &&
            target && QApplication::activePopupWidget() == nullptr &&
            QApplication::activeModalWidget() == nullptr &&
            (window == m_debugger || window == m_tapeWindow ||
             (m_assembler && window == static_cast<QWidget*>(m_assembler)))) {
            pauseAndMinimizeToTray();
            return true;
        }
    }
    // The menu bar keeps the keyboard after a menu is closed with Esc; the hot keys still work
    // there, everything else (arrows, mnemonics, Esc) is the menu bar's.
    if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && watched == menuBar()) {
        auto* key = static_cast<QKeyEvent*>(event);
        return !key->isAutoRepeat() && key->key() != Qt::Key_Escape && hotKey(*key);
    }
    if (type == QEvent::FocusOut && watched == m_area) {
        tapReleases().clear();
        m_keyPresses.releaseAll(m_spectrum->ports());
        if (m_keyMap)
            m_keyMap->stopEntries();
        m_spectrum->ports().releaseAllKeys();
        keysChanged();
    }
    return false;
}

// The keys the window handles itself, on their key-down (their key-up is swallowed too); false for
// every other key.
bool Form1::hotKey(const QKeyEvent& event) {
    const bool down = event.type() == QEvent::KeyPress;
    const PcKey key = pcKeyOf(event);
    const bool alt = event.modifiers() & Qt::AltModifier;
    switch (key.code) {
    case vk::fn(2):
        if (down) {
            if (alt)
                saveAsDialog();
            else
                entry(Save)->trigger();
        }
        return true;
    case vk::fn(3):
        // The dialog comes up in the window, not over the full-screen picture.
        if (down) {
            leaveFullScreen();
            openDialog();
        }
        return true;
    case vk::fn(9):
        // While the Configuration dialog shows, F9 only pauses: its changes are made paused.
        if (down && m_config && m_config->isVisible())
            pause();
        else if (down)
            togglePause();
        return true;
    case vk::fn(11):
        if (down)
            reset();
        return true;
    case vk::fn(12):
        if (down)
            showDebugger();
        return true;
    case vk::Escape:
        if (down)
            pauseAndMinimizeToTray();
        return true;
    case vk::Pause:
        if (down)
            pause();
        return true;
    case vk::Multiply:
        if (down)
            setSpeed(fastSwitchSpeed(m_settings.speed, alt));
        return true;
    case vk::Add:
        if (down)
            increaseDisplay();
        return true;
    case vk::Subtract:
        if (down)
            reduceDisplay();
        return true;
    case vk::Divide:
        if (down)
            entry(FastLoad)->trigger();
        return true;
    default:
        break;
    }
    if (alt) {
        switch (key.code) {
        case vk::Return:
            if (down)
                postFullScreenToggle();
            return true;
        case 'I':
            if (down)
                setInterlaced(!m_settings.fullScreenInterlaced);
            return true;
        case 'P':
            if (down && button(PlayTapeButton)->isEnabled())
                playStopTape();
            return true;
        case 'O':
            if (down && entry(PokesEntry)->isEnabled())
                showPokes();
            return true;
        case 'T':
            if (down)
                showTapeWindow();
            return true;
        case 'J':
            if (down)
                setJoystickOn(!joystickOn());
            return true;
        case 'K':
            if (down)
                toggleKeyboard();
            return true;
        default:
            break;
        }
    }
    return false;
}

bool Form1::keyEvent(QKeyEvent* event) {
    // Held keys stay pressed on the Spectrum; the toolkit's repeats reach neither it nor the hot keys.
    if (event->isAutoRepeat())
        return true;
    const bool down = event->type() == QEvent::KeyPress;
    // While the on-screen keyboard picks a key, the keyboard is not the Spectrum's.
    if (down && m_keyboard && m_keyboard->picking())
        return true;
    if (hotKey(*event))
        return true;
    const PcKey key = pcKeyOf(*event);
    // A modifier alone does not resume: it may be the start of a hot key such as Alt+Enter.
    const bool modifier = key.code == vk::Shift || key.code == vk::Control || key.code == vk::Menu ||
                          (key.code >= vk::LShift && key.code <= vk::RMenu) || key.code == vk::LWin ||
                          key.code == vk::RWin;
    // Nor does a key while the Configuration dialog shows.
    if (down && m_paused && !modifier && !(m_config && m_config->isVisible()))
        resume();
    // The release lets go of what the press pressed, by the physical key.
    const std::uint32_t physical = event->nativeScanCode() ? event->nativeScanCode() : 0x10000u | key.code;
    const KeyMessage message = keyMessageOf(*event);
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if ((message == KeyMessage::KeyUp || message == KeyMessage::SysKeyUp) &&
        !tapReleases().release({physical, message, key.code, shift}))
        return true;
    applyKeyMessage(physical, message, key.code, shift);
    if (message == KeyMessage::KeyDown)
        tapReleases().pressed(physical);
    return true;
}

void Form1::applyKeyMessage(std::uint32_t physical, KeyMessage message, std::uint16_t virtualKey,
                            bool shift) {
    const Remap remap = m_keyMap ? m_keyMap->remapKeyMessage(message, virtualKey) : Remap{};
    m_keyPresses.message(m_spectrum->ports(), physical, message, virtualKey, shift, remap);
    keysChanged();
}

std::optional<std::uint32_t> Form1::runningFrames() const {
    if (m_paused)
        return std::nullopt;
    return m_frames->framesStarted();
}

TapReleases& Form1::tapReleases() {
    if (m_tapReleases == nullptr)
        m_tapReleases =
            new TapReleases([this] { return runningFrames(); },
                            [this](const KeyTapHolds::Release& r) {
                                applyKeyMessage(r.physicalKey, r.message, r.virtualKey, r.shiftDown);
                            },
                            this);
    return *m_tapReleases;
}

} // namespace quillon
