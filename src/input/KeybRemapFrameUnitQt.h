// KeybRemapFrameUnitQt: the toolkit's key events as the virtual-key codes of the key maps, and the
// row editor of the "Keys Remapping" page.
//
// Qt names keys by the character they type (Shift+1 is Qt::Key_Exclam), the key maps by the key
// itself (Shift+1 is still 0x31). Letters follow the keyboard layout, as virtual keys do; digits and
// punctuation come from the key's position (the X key code) when the platform gives it, else from
// the unshifted character of a US layout. The numeric pad keeps its own codes (0x60-0x6F) while Num
// Lock is on and gives the cursor block's codes while it is off.
#pragma once

#include "input/KeybRemapFrameUnit.h"

#include <QLabel>
#include <QWidget>
#include <QtCore/Qt>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLineEdit;
class QScrollBar;
class QTimer;

namespace quillon {

// The waiting releases of KeyTapHolds, polled every 5 ms on the window's thread. frames() gives the
// frames started so far, or nullopt while the machine is paused; a waiting release is handed to
// apply() once it is due. A machine that starts no frame for 250 ms without being paused (a modal
// dialog, a slow host) lets the releases go too, so that no key sticks.
class TapReleases final : public QObject {
  public:
    using Frames = std::function<std::optional<std::uint32_t>()>;
    using Apply = std::function<void(const KeyTapHolds::Release&)>;
    TapReleases(Frames frames, Apply apply, QObject* parent);
    void pressed(std::uint32_t physicalKey);
    // true: the release applies now, by the caller; false: it waits and comes through apply().
    bool release(const KeyTapHolds::Release& release);
    // Every waiting release forgotten (every key was let go).
    void clear();

  private:
    void poll();
    static constexpr int kPollMs = 5;
    static constexpr int kPollsWithoutFrame = 50;
    Frames m_frames;
    Apply m_apply;
    KeyTapHolds m_holds;
    QTimer* m_timer = nullptr;
    int m_stillPolls = 0;
    std::uint32_t m_lastFrames = 0;
};

// The key map's entry timers: one repeating timer per running entry, on the thread that made this
// object, each freed when it stops (an Auto Up entry starts one at every press). The timers belong
// to this object alone, through a parent object it holds: whoever holds it (the main window) holds
// them, and they go with it, stopped ones still waiting to be freed included.
class QtKeyMapTimers final : public KeyMapTimers {
  public:
    QtKeyMapTimers() = default;
    QtKeyMapTimers(const QtKeyMapTimers&) = delete;
    QtKeyMapTimers& operator=(const QtKeyMapTimers&) = delete;
    // changed: an expiry changed the matrix.
    void setKeyMap(KeyMap* keyMap, std::function<void()> changed);

    void startTimer(int id, int intervalMs) override;
    void stopTimer(int id) override;

    // The timers' parent, for tests that count them.
    const QObject& timerParent() const { return m_timerParent; }

  private:
    QObject m_timerParent;
    KeyMap* m_keyMap = nullptr;
    std::function<void()> m_changed;
    // The running timers by entry id.
    std::map<int, QTimer*> m_timers;
};

struct PcKey {
    // The code a key message carries: generic for modifiers (0x10 Shift, 0x11 Ctrl, 0x12 Alt).
    std::uint16_t code = 0;
    // The side of a modifier (0xA0-0xA5, 0x5B/0x5C); 0 when the key has no side or it is unknown.
    std::uint16_t sided = 0;
    bool operator==(const PcKey&) const = default;
};

// qtKey and modifiers as QKeyEvent gives them; nativeScanCode is the X key code (0 when unknown),
// nativeVirtualKey the X keysym (0 when unknown).
PcKey pcKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t nativeScanCode,
                  std::uint32_t nativeVirtualKey);
PcKey pcKeyOf(const QKeyEvent& event);

// A press while Alt is held (and the Alt key itself, and F10) is a system key message.
KeyMessage keyMessageFrom(bool press, int qtKey, Qt::KeyboardModifiers modifiers);
KeyMessage keyMessageOf(const QKeyEvent& event);

// "PC Key:", "ZX Key1:" and "ZX Key2:" over their fields: links that open a picker. Under the
// pointer underlined, italic and in the highlight colour (linkLook).
class KeyLinkLabel final : public QLabel {
    Q_OBJECT
  public:
    KeyLinkLabel(RowLink link, QWidget* parent);
    RowLink link() const { return m_link; }
    bool hovered() const { return m_hovered; }
    void setHovered(bool hovered);

  signals:
    void clicked();

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    RowLink m_link;
    bool m_hovered = false;
};

// The rows of the key map, one under another in a scrolling list: the six fields of each entry and
// an empty row at the bottom for a new one. A row is committed to the key map when a text field's
// editing ends (Enter, or the focus leaves it) and when a style is chosen, then rewritten with what
// the map made of it; afterwards entries left without keys go and the rows are laid out again.
// Text fields commit at the end of editing rather than at every keystroke: a name such as "Gray-"
// passes through texts that name another key ("G") or none ("Gr"), which would rewrite the field
// under the user's cursor and could drop the entry.
//
// Only the rows in sight have widgets: as many row editors as the height shows are bound to the
// map's rows from the scroll bar's place, so that a map of thousands of entries costs what a small
// one does. Tab and Shift+Tab at the ends of the rows in sight move the rows along.
class KeyMapRowsView final : public QWidget {
    Q_OBJECT
  public:
    // A picker: the key chosen, nothing when cancelled. An empty picker leaves its link inert.
    using Picker = std::function<std::optional<std::uint16_t>()>;

    struct RowWidgets {
        QWidget* box = nullptr;
        std::array<KeyLinkLabel*, 3> links{}; // by RowLink
        QLineEdit* pcKey = nullptr;
        QLineEdit* zxKey1 = nullptr;
        QLineEdit* zxKey2 = nullptr;
        QComboBox* style = nullptr;
        QLineEdit* timer = nullptr;
        QLineEdit* hold = nullptr;
    };

    KeyMapRowsView(KeyMap& keyMap, QWidget* parent);

    // pcKey: the Press Single Key dialog; spectrumKey: the on-screen keyboard in picking mode.
    void setPickers(Picker pcKey, Picker spectrumKey);
    // The editors follow the key map's rows (after a load, a clear, a tidy).
    void layOutRows();
    std::size_t rowCount() const { return m_keyMap.rows().size(); }
    // The editor that shows a row, scrolled into sight first.
    const RowWidgets& row(std::size_t index);
    // The first row in sight, and how many editors there are.
    std::size_t firstRow() const { return m_first; }
    std::size_t editorCount() const { return m_editors.size(); }
    void scrollToRow(std::size_t index);

    // What the row's widgets hold into the key map, and the row rewritten from it.
    void commitRow(std::size_t index);
    // A link clicked: the picker runs, then its key is written into the row and committed.
    void followLink(std::size_t index, RowLink link);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    RowWidgets makeEditor(std::size_t editor);
    // As many editors as the height shows (at least one).
    void fitEditors();
    // The editors show the rows from m_first on; an edit in progress is committed first.
    void bindEditors();
    void fillEditor(std::size_t editor);
    // The editor showing a row, or the number of editors when it is out of sight.
    std::size_t editorOf(std::size_t index) const;
    KeyMapRowFields fieldsOf(std::size_t editor) const;
    // Entries without keys go, the rows are laid out again: once, after the events at hand.
    void postTidy();

    KeyMap& m_keyMap;
    Picker m_pickPcKey;
    Picker m_pickSpectrumKey;
    QWidget* m_area = nullptr;
    QScrollBar* m_scrollBar = nullptr;
    std::vector<RowWidgets> m_editors;
    std::size_t m_first = 0;
    int m_editorHeight = 0;
    // The widgets are being written from the key map, not by the user.
    bool m_filling = false;
    bool m_tidyPosted = false;
};

} // namespace quillon
