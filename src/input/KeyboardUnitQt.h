// KeyboardUnitQt: the on-screen keyboard window. A picture of the Spectrum keyboard and a Kempston
// joystick, drawn once at start; every key that is down in the matrix, whoever pressed it, is shown
// inverted. Mouse buttons on a key press it (OnScreenKeyboard's rules); the left button on the rest
// of the window drags it, any other button opens its menu. Shown modally, it picks a Spectrum key
// for the key map editor.
//
// Threads: UI thread only. The matrix bytes it flips are read by the emulation thread as single
// atomic bytes, without a lock.
#pragma once

#include "input/KeyboardUnit.h"

#include <QImage>
#include <QPoint>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QAction;
class QEventLoop;
class QKeyEvent;
class QMenu;

namespace quillon {

class TapReleases;

class KeyboardWindow final : public QWidget {
    Q_OBJECT
  public:
    struct Hooks {
        // The machine's ports: the matrix and the joystick byte it shows and presses.
        Peripherals& ports;
        // The user hid the window ("&Hide", the close button): activate the main window and clear
        // its "&Keyboard" mark.
        std::function<void()> hiddenByUser;
        // A mouse button changed the matrix (optional).
        std::function<void()> keysChanged;
        // Called before every show: full screen is left (optional).
        std::function<void()> leaveFullScreen;
        // Key presses and releases typed here go to the emulated keyboard as the main window's own
        // do; true when handled (optional). During a pick only releases are passed on.
        std::function<bool(QKeyEvent*)> keyEvent;
        // The frames the machine has started, nullopt while paused (optional). With it, a click too
        // short for the machine's keyboard scan (a touchpad tap) keeps its keys down until the
        // machine has seen them (TapReleases).
        std::function<std::optional<std::uint32_t>()> runningFrames;
    };

    // Created hidden. The main window is the parent: the window is placed below it and owned by it.
    KeyboardWindow(Hooks hooks, QWidget* mainWindow);

    // Leaves full screen, places the window below the main window, shows it and redraws.
    void showKeyboard();
    // Redraws the keys that changed since the last drawing; does nothing while hidden. Called after
    // every change of the matrix and by the main window's repaint timer.
    void refresh();
    // Shows the window modally until a key is clicked, and returns that key's first code;
    // kNoSpectrumKey when the window was closed (or Esc pressed) instead. A window that was hidden before
    // is hidden again.
    std::uint16_t pickSpectrumKey();
    bool picking() const { return m_keyboard.picking(); }

    // The stored settings.
    bool onTop() const { return m_onTop; }
    void setOnTop(bool on);
    bool transparent() const { return m_transparent; }
    void setTransparent(bool on);
    bool smallSize() const { return m_keyboard.divisor() == 2; }
    void setSmallSize(bool small);

    // Moves the window's frame below the given frame of the main window, inside the work area.
    void placeBelow(const QRect& mainFrame, const QRect& workArea);

    // The drawn picture, without and with the pressed keys inverted, at the normal size.
    const QImage& artwork() const { return m_artwork; }
    const QImage& picture() const { return m_picture; }
    QMenu* menu() const { return m_menu; }
    QAction* onTopAction() const { return m_onTopAction; }
    QAction* transparentAction() const { return m_transparentAction; }
    QAction* normalAction() const { return m_normalAction; }
    QAction* smallAction() const { return m_smallAction; }
    QAction* hideAction() const { return m_hideAction; }

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void buildMenu();
    void hideByUser();
    void keysChanged();
    // Redraws the changed entries into the picture; with invalidate, asks for their repaint.
    void redrawChanged(bool invalidate);
    // Hides and shows again around a change that needs it, without ending a pick.
    void hideQuietly();

    Hooks m_hooks;
    OnScreenKeyboard m_keyboard;
    QImage m_artwork;
    QImage m_picture;
    QImage m_smallPicture; // m_picture scaled for the small size
    bool m_onTop = false;
    bool m_transparent = false;
    bool m_quietHide = false;
    bool m_dragging = false;
    // A button's release that waits for its press to be seen, and where it happened.
    void buttonUp(KeyboardButton button, QPoint at);
    TapReleases* m_taps = nullptr;
    std::array<QPoint, 3> m_upAt{};
    QPoint m_dragOffset;
    QEventLoop* m_pickLoop = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_onTopAction = nullptr;
    QAction* m_transparentAction = nullptr;
    QAction* m_normalAction = nullptr;
    QAction* m_smallAction = nullptr;
    QAction* m_hideAction = nullptr;
};

} // namespace quillon
