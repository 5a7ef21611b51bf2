// KeybRemapFrameUnitQt: the toolkit's key events as the virtual-key codes of the key maps, and the
// row editor of the "Keys Remapping" page.
#include "input/KeybRemapFrameUnitQt.h"

#include "input/QtText.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>
#include <QWheelEvent>

#include <array>

namespace quillon {

namespace {

// Pairs a key identifier with a virtual-key code. In kFixedKeys and kUsCharacters the first field
// is a toolkit key. In kKeyPositions and kSidedKeyCodes it is an X key code, and in kSidedKeysyms
// it is an X keysym.
struct QtToVk {
    int qtKey;
    std::uint16_t code;
};

// Keys that are the same wherever they are typed.
// clang-format off
constexpr auto kFixedKeys = std::to_array<QtToVk>({
    {Qt::Key_Backspace, vk::Back},    {Qt::Key_Tab, vk::Tab},          {Qt::Key_Backtab, vk::Tab},
    {Qt::Key_Clear, vk::Clear},       {Qt::Key_Return, vk::Return},    {Qt::Key_Enter, vk::Return},
    {Qt::Key_Pause, vk::Pause},       {Qt::Key_CapsLock, vk::Capital}, {Qt::Key_Escape, vk::Escape},
    {Qt::Key_Space, vk::Space},       {Qt::Key_PageUp, vk::Prior},     {Qt::Key_PageDown, vk::Next},
    {Qt::Key_End, vk::End},           {Qt::Key_Home, vk::Home},        {Qt::Key_Left, vk::Left},
    {Qt::Key_Up, vk::Up},             {Qt::Key_Right, vk::Right},      {Qt::Key_Down, vk::Down},
    {Qt::Key_Print, vk::Snapshot},    {Qt::Key_SysReq, vk::Snapshot},  {Qt::Key_Insert, vk::Insert},
    {Qt::Key_Delete, vk::Delete},     {Qt::Key_Menu, vk::Apps},        {Qt::Key_Sleep, vk::Sleep},
    {Qt::Key_NumLock, vk::NumLock},   {Qt::Key_ScrollLock, vk::Scroll},
    {Qt::Key_Shift, vk::Shift},       {Qt::Key_Control, vk::Control},  {Qt::Key_Alt, vk::Menu},
    {Qt::Key_AltGr, vk::Menu},        {Qt::Key_Meta, vk::LWin},        {Qt::Key_Super_L, vk::LWin},
    {Qt::Key_Super_R, vk::RWin},
});

// The characters of the number row with Shift and of the punctuation keys on a US layout: used
// only when the key's position is unknown.
constexpr auto kUsCharacters = std::to_array<QtToVk>({
    {Qt::Key_Exclam, 0x31},           {Qt::Key_At, 0x32},              {Qt::Key_NumberSign, 0x33},
    {Qt::Key_Dollar, 0x34},           {Qt::Key_Percent, 0x35},         {Qt::Key_AsciiCircum, 0x36},
    {Qt::Key_Ampersand, 0x37},        {Qt::Key_Asterisk, 0x38},        {Qt::Key_ParenLeft, 0x39},
    {Qt::Key_ParenRight, 0x30},       {Qt::Key_Semicolon, vk::Oem1},   {Qt::Key_Colon, vk::Oem1},
    {Qt::Key_Equal, vk::OemPlus},     {Qt::Key_Plus, vk::OemPlus},     {Qt::Key_Comma, vk::OemComma},
    {Qt::Key_Less, vk::OemComma},     {Qt::Key_Minus, vk::OemMinus},   {Qt::Key_Underscore, vk::OemMinus},
    {Qt::Key_Period, vk::OemPeriod},  {Qt::Key_Greater, vk::OemPeriod}, {Qt::Key_Slash, vk::Oem2},
    {Qt::Key_Question, vk::Oem2},     {Qt::Key_QuoteLeft, vk::Oem3},   {Qt::Key_AsciiTilde, vk::Oem3},
    {Qt::Key_BracketLeft, vk::Oem4},  {Qt::Key_BraceLeft, vk::Oem4},   {Qt::Key_Backslash, vk::Oem5},
    {Qt::Key_Bar, vk::Oem5},          {Qt::Key_BracketRight, vk::Oem6}, {Qt::Key_BraceRight, vk::Oem6},
    {Qt::Key_Apostrophe, vk::Oem7},   {Qt::Key_QuoteDbl, vk::Oem7},
});

// X key codes (evdev code + 8) of the number row and the punctuation keys, by position.
constexpr auto kKeyPositions = std::to_array<QtToVk>({
    {10, 0x31}, {11, 0x32}, {12, 0x33}, {13, 0x34}, {14, 0x35}, {15, 0x36}, {16, 0x37}, {17, 0x38},
    {18, 0x39}, {19, 0x30}, {20, vk::OemMinus}, {21, vk::OemPlus}, {34, vk::Oem4}, {35, vk::Oem6},
    {47, vk::Oem1}, {48, vk::Oem7}, {49, vk::Oem3}, {51, vk::Oem5}, {59, vk::OemComma},
    {60, vk::OemPeriod}, {61, vk::Oem2}, {94, vk::Oem102},
});

// X keysyms of the sided modifiers.
constexpr auto kSidedKeysyms = std::to_array<QtToVk>({
    {0xFFE1, vk::LShift},  {0xFFE2, vk::RShift}, {0xFFE3, vk::LControl}, {0xFFE4, vk::RControl},
    {0xFFE9, vk::LMenu},   {0xFFEA, vk::RMenu},  {0xFE03, vk::RMenu},    {0xFFE7, vk::LMenu},
    {0xFFEB, vk::LWin},    {0xFFEC, vk::RWin},
});
// clang-format on

// X key codes of the sided modifiers, for platforms that give no keysym.
constexpr auto kSidedKeyCodes = std::to_array<QtToVk>({
    {50, vk::LShift},
    {62, vk::RShift},
    {37, vk::LControl},
    {105, vk::RControl},
    {64, vk::LMenu},
    {108, vk::RMenu},
    {133, vk::LWin},
    {134, vk::RWin},
});

// Scans the table in order and returns the code of the first entry whose first field equals key.
// It returns 0 when no entry matches, and callers read 0 as "no code". For example,
// lookUp(kSidedKeyCodes, 62) gives vk::RShift.
template <std::size_t N> std::uint16_t lookUp(const std::array<QtToVk, N>& table, int key) {
    for (const QtToVk& entry : table)
        if (entry.qtKey == key)
            return entry.code;
    return 0;
}

// The numeric pad with Num Lock on; 0 for its other keys.
std::uint16_t keypadCode(int qtKey) {
    // Digits are mapped by their offset from Qt::Key_0, so Qt::Key_7 gives vk::Numpad0 + 7. Both
    // period and comma give vk::Decimal, so either decimal character counts as the pad's decimal
    // key.
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return std::uint16_t(vk::Numpad0 + (qtKey - Qt::Key_0));
    switch (qtKey) {
    case Qt::Key_Asterisk:
        return vk::Multiply;
    case Qt::Key_Plus:
        return vk::Add;
    case Qt::Key_Minus:
        return vk::Subtract;
    case Qt::Key_Period:
    case Qt::Key_Comma:
        return vk::Decimal;
    case Qt::Key_Slash:
        return vk::Divide;
    default:
        return 0;
    }
}

// These are the codes in kFixedKeys that pcKeyFromQt gives a side to. vk::Menu stands for both Alt
// and AltGr here.
bool isModifier(std::uint16_t code) {
    return code == vk::Shift || code == vk::Control || code == vk::Menu || code == vk::LWin ||
           code == vk::RWin;
}

} // namespace

// keyMap may be null. Expiring timers then do nothing, and changed is called only when the key map
// reports that an expiry altered something.
void QtKeyMapTimers::setKeyMap(KeyMap* keyMap, std::function<void()> changed) {
    m_keyMap = keyMap;
    m_changed = std::move(changed);
}

// Each id gets one QTimer, made on first use and owned by m_timerParent. Starting an id that is
// already running restarts its interval. The timeout handler captures the id, not the key map, so
// it uses whichever key map is set when it fires.
void QtKeyMapTimers::startTimer(int id, int intervalMs) {
    QTimer*& timer = m_timers[id];
    if (timer == nullptr) {
        timer = new QTimer(&m_timerParent);
        QObject::connect(timer, &QTimer::timeout, &m_timerParent, [this, id] {
            if (m_keyMap != nullptr && m_keyMap->timerExpired(id) && m_changed)
                m_changed();
        });
    }
    timer->start(intervalMs);
}

// Stopping an id that was never started, or was already stopped, does nothing.
void QtKeyMapTimers::stopTimer(int id) {
    const auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    it->second->stop();
    // Later: an entry's own expiry stops it, from inside the timer's signal.
    it->second->deleteLater();
    // Dropping the entry makes the next startTimer for this id create a fresh timer. The old one
    // is deleted by the event loop.
    m_timers.erase(it);
}

// The timer polls every kPollMs but stays idle until a release cannot be settled at once.
TapReleases::TapReleases(Frames frames, Apply apply, QObject* parent)
    : QObject(parent), m_frames(std::move(frames)), m_apply(std::move(apply)), m_timer(new QTimer(this)) {
    m_timer->setInterval(kPollMs);
    connect(m_timer, &QTimer::timeout, this, &TapReleases::poll);
}

// A press is recorded only when a frame count is available. Without one, the press is not tracked.
void TapReleases::pressed(std::uint32_t physicalKey) {
    if (const auto frames = m_frames())
        m_holds.pressed(physicalKey, *frames);
}

// A true result means m_holds settled the release now. A false result means it is held back, and
// poll hands it to m_apply once m_holds reports it due.
bool TapReleases::release(const KeyTapHolds::Release& release) {
    const auto frames = m_frames();
    if (m_holds.release(release, frames.value_or(0), frames.has_value()))
        return true;
    // Polling starts only if it is not already running. The count of unchanged polls is reset, and
    // the current frame count becomes the baseline.
    if (!m_timer->isActive()) {
        m_stillPolls = 0;
        m_lastFrames = *frames;
        m_timer->start();
    }
    return false;
}

// Pending holds are dropped and polling stops. Nothing held back is applied.
void TapReleases::clear() {
    m_holds.clear();
    m_timer->stop();
}

void TapReleases::poll() {
    const auto frames = m_frames();
    // Counts consecutive polls in which the frame count did not change, where two empty results
    // also count as unchanged. Any change resets the count to 0.
    m_stillPolls = frames == m_lastFrames ? m_stillPolls + 1 : 0;
    m_lastFrames = frames.value_or(m_lastFrames);
    // Frames are treated as running only while a count is available and it has changed within the
    // last kPollsWithoutFrame polls. m_holds.due gets this flag along with the count.
    const bool running = frames && m_stillPolls < kPollsWithoutFrame;
    for (const KeyTapHolds::Release& r : m_holds.due(frames.value_or(0), running))
        m_apply(r);
    // Polling stops by itself once no release is waiting.
    if (!m_holds.waiting())
        m_timer->stop();
}

// Checks run from most to least specific: keypad, letters, F-keys, digits, fixed keys, key
// position, then US characters. A key that matches nothing gets code 0. The keypad check must come
// first, or pad digits would become vk::Key0 to vk::Key9.
PcKey pcKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t nativeScanCode,
                  std::uint32_t nativeVirtualKey) {
    PcKey key;
    // A keypad key that keypadCode does not cover, such as Home with Num Lock off, falls through
    // to the fixed keys below.
    if (modifiers & Qt::KeypadModifier) {
        if (const std::uint16_t code = keypadCode(qtKey)) {
            key.code = code;
            return key;
        }
    }
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        key.code = std::uint16_t(vk::KeyA + (qtKey - Qt::Key_A));
        return key;
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
        // Key_F5 gives vk::fn(5). The range covers F1 to F24.
        key.code = vk::fn(qtKey - Qt::Key_F1 + 1);
        return key;
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        key.code = std::uint16_t(vk::Key0 + (qtKey - Qt::Key_0));
        return key;
    }
    if (const std::uint16_t code = lookUp(kFixedKeys, qtKey)) {
        key.code = code;
        if (isModifier(code)) {
            // On X, the native virtual key carries the keysym. For example, 0xFFE2 gives
            // vk::RShift. If that finds nothing, the X key code is tried, so 62 also gives
            // vk::RShift.
            key.sided = lookUp(kSidedKeysyms, int(nativeVirtualKey));
            if (key.sided == 0)
                key.sided = lookUp(kSidedKeyCodes, int(nativeScanCode));
            // Only Shift gets a default side. Control and Alt keep a side of 0 when neither table
            // knows the key.
            if (key.sided == 0 && code == vk::Shift)
                key.sided = vk::LShift;
            // AltGr is always the right Alt, whatever the tables returned.
            if (qtKey == Qt::Key_AltGr)
                key.sided = vk::RMenu;
            if (code == vk::LWin || code == vk::RWin)
                key.code = key.sided == vk::RWin ? vk::RWin : vk::LWin;
        }
        return key;
    }
    // Digits typed with Shift and punctuation: by position when known.
    if (const std::uint16_t code = lookUp(kKeyPositions, int(nativeScanCode))) {
        // The physical key decides, not the character. Shift+1 arrives as Key_Exclam with X key
        // code 10, which gives 0x31 on any layout.
        key.code = code;
        return key;
    }
    // This fallback runs only when the key code is not in kKeyPositions. It gives 0 for characters
    // absent from the table.
    key.code = lookUp(kUsCharacters, qtKey);
    return key;
}

PcKey pcKeyOf(const QKeyEvent& event) {
    return pcKeyFromQt(event.key(), event.modifiers(), event.nativeScanCode(), event.nativeVirtualKey());
}

// A message counts as a system message when Alt is held, when the key is Alt itself, or when the
// key is F10. For example, Alt+A pressed gives SysKeyDown, F10 released gives SysKeyUp, and A
// alone gives KeyDown.
KeyMessage keyMessageFrom(bool press, int qtKey, Qt::KeyboardModifiers modifiers) {
    const bool system = (modifiers & Qt::AltModifier) || qtKey == Qt::Key_Alt || qtKey == Qt::Key_F10;
    if (press)
        return system ? KeyMessage::SysKeyDown : KeyMessage::KeyDown;
    return system ? KeyMessage::SysKeyUp : KeyMessage::KeyUp;
}

KeyMessage keyMessageOf(const QKeyEvent& event) {
    // Only QEvent::KeyPress counts as a press. Every other event type is treated as a release.
    return keyMessageFrom(event.type() == QEvent::KeyPress, event.key(), event.modifiers());
}

KeyLinkLabel::KeyLinkLabel(RowLink link, QWidget* parent)
    : QLabel(qs(linkLabel(link)), parent), m_link(link) {
    setCursor(Qt::PointingHandCursor);
    // Applies the not-hovered look from the start, so the label does not show the toolkit's
    // default font and colour.
    setHovered(false);
}

void KeyLinkLabel::setHovered(bool hovered) {
    m_hovered = hovered;
    const LinkLook look = linkLook(hovered);
    // The label's current font is copied and adjusted, so only underline and italic change.
    QFont f = font();
    f.setUnderline(look.underline);
    f.setItalic(look.italic);
    setFont(f);
    setForegroundRole(look.highlightColour ? QPalette::Highlight : QPalette::WindowText);
}

void KeyLinkLabel::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QLabel::enterEvent(event);
}

void KeyLinkLabel::leaveEvent(QEvent* event) {
    setHovered(false);
    QLabel::leaveEvent(event);
}

void KeyLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // The click is emitted only when the left button is released inside the label. Pressing on the
    // label and releasing outside it does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

// Rows are virtualised. There is one editor per visible slot, and the scroll bar's value is
// m_first, the index of the row shown in the first editor. Editors are inserted ahead of the
// stretch, which keeps them packed at the top.
KeyMapRowsView::KeyMapRowsView(KeyMap& keyMap, QWidget* parent) : QWidget(parent), m_keyMap(keyMap) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_area = new QWidget(this);
    auto* rows = new QVBoxLayout(m_area);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    rows->addStretch(1);
    layout->addWidget(m_area, 1);
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    layout->addWidget(m_scrollBar);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        // Rebinds only on a real change of the first row. layOutRows blocks this signal while it
        // sets the value itself.
        if (std::size_t(value) != m_first) {
            m_first = std::size_t(value);
            bindEditors();
        }
    });
    // One editor measures the height of a row.
    m_editors.push_back(makeEditor(0));
    rows->insertWidget(0, m_editors[0].box);
    // The spacing is included so that the height covers a whole slot. The minimum of 1 keeps the
    // division in fitEditors from dividing by zero.
    m_editorHeight = std::max(1, m_editors[0].box->sizeHint().height() + rows->spacing());
    layOutRows();
}

// Either picker may be empty, in which case clicking its link does nothing.
void KeyMapRowsView::setPickers(Picker pcKey, Picker spectrumKey) {
    m_pickPcKey = std::move(pcKey);
    m_pickSpectrumKey = std::move(spectrumKey);
}

// editor is a slot position, not a row. Each handler computes its row as m_first + editor when it
// fires, so the same widgets serve whichever row has scrolled into that slot.
KeyMapRowsView::RowWidgets KeyMapRowsView::makeEditor(std::size_t editor) {
    RowWidgets r;
    r.box = new QWidget(m_area);
    auto* grid = new QGridLayout(r.box);
    grid->setContentsMargins(0, 2, 0, 2);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(1);
    auto field = [&](int width) {
        auto* edit = new QLineEdit(r.box);
        edit->setFixedWidth(width);
        connect(edit, &QLineEdit::editingFinished, this, [this, editor] {
            // Commits are skipped while fillEditor is writing the row's values into the fields.
            if (!m_filling)
                commitRow(m_first + editor);
        });
        return edit;
    };
    for (const RowLink link : {RowLink::PcKey, RowLink::ZxKey1, RowLink::ZxKey2}) {
        auto* label = new KeyLinkLabel(link, r.box);
        r.links[std::size_t(link)] = label;
        // Queued: the picker runs modally, after the click has left the label.
        connect(label, &KeyLinkLabel::clicked, this, [this, editor, link] {
            // The row index is taken when the click happens, so the queued call targets the
            // clicked row even if the view scrolls before it runs.
            const std::size_t index = m_first + editor;
            QMetaObject::invokeMethod(
                this, [this, index, link] { followLink(index, link); }, Qt::QueuedConnection);
        });
    }
    // Field widths are in pixels.
    r.pcKey = field(130);
    r.zxKey1 = field(100);
    r.zxKey2 = field(100);
    r.style = new QComboBox(r.box);
    for (const std::string_view name : kKeyStyleNames)
        r.style->addItem(qs(name));
    // activated is emitted only for a choice made by the user. fillEditor's setCurrentIndex
    // therefore does not commit.
    connect(r.style, &QComboBox::activated, this, [this, editor] {
        if (!m_filling)
            commitRow(m_first + editor);
    });
    r.timer = field(70);
    r.hold = field(70);
    const std::array<QWidget*, 6> fields{r.pcKey, r.zxKey1, r.zxKey2, r.style, r.timer, r.hold};
    // Each link label is stored at the index of its RowLink value, so these three take the first
    // three columns above their fields.
    const std::array<QWidget*, 6> labels{r.links[0],
                                         r.links[1],
                                         r.links[2],
                                         new QLabel(qs(kLabelStyle), r.box),
                                         new QLabel(qs(kLabelTimer), r.box),
                                         new QLabel(qs(kLabelHold), r.box)};
    for (int c = 0; c < 6; ++c) {
        grid->addWidget(labels[std::size_t(c)], 0, c);
        grid->addWidget(fields[std::size_t(c)], 1, c);
    }
    // The empty seventh column takes all spare width, which keeps the six columns at their fixed
    // widths on the left.
    grid->setColumnStretch(6, 1);
    // Tab at the last field in sight and Shift+Tab at the first move the rows along.
    r.pcKey->installEventFilter(this);
    r.hold->installEventFilter(this);
    return r;
}

bool KeyMapRowsView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && !m_editors.empty()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // shown is the number of editors that hold a row. With 10 rows, m_first 7 and 5 editors,
        // shown is 3.
        const std::size_t shown = std::min(m_editors.size(), rowCount() - std::min(rowCount(), m_first));
        if (key == Qt::Key_Tab && shown > 0 && watched == m_editors[shown - 1].hold &&
            m_first + shown < rowCount()) {
            const std::size_t next = m_first + shown;
            scrollToRow(next);
            m_editors[editorOf(next)].pcKey->setFocus(Qt::TabFocusReason);
            return true;
        }
        // Shift+Tab in the first field of the first editor scrolls up by one row and focuses that
        // row's hold field, which is now in editor 0.
        if (key == Qt::Key_Backtab && watched == m_editors[0].pcKey && m_first > 0) {
            const std::size_t previous = m_first - 1;
            scrollToRow(previous);
            m_editors[editorOf(previous)].hold->setFocus(Qt::BacktabFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KeyMapRowsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitEditors();
}

// Each step is one 120-unit wheel notch. Smaller deltas round to 0 and are ignored. Scrolling up
// gives a positive delta and lowers the first row, and the scroll bar clamps the value to its
// range.
void KeyMapRowsView::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 120;
    if (steps != 0)
        m_scrollBar->setValue(m_scrollBar->value() - steps);
    event->accept();
}

void KeyMapRowsView::fitEditors() {
    // The view gets as many editors as whole rows fit, and always at least one. An area 250 pixels
    // high with m_editorHeight 48 gets 5.
    const std::size_t wanted = std::size_t(std::max(1, m_area->height() / m_editorHeight));
    if (wanted == m_editors.size())
        return;
    auto* layout = static_cast<QVBoxLayout*>(m_area->layout());
    while (m_editors.size() > wanted) {
        QWidget* box = m_editors.back().box;
        m_editors.pop_back();
        box->hide();
        // Later: the editor's own signal may be on the stack (a field that lost the focus).
        box->deleteLater();
    }
    while (m_editors.size() < wanted) {
        m_editors.push_back(makeEditor(m_editors.size()));
        // A new editor goes at index size - 1, just before the stretch.
        layout->insertWidget(int(m_editors.size()) - 1, m_editors.back().box);
    }
    layOutRows();
}

void KeyMapRowsView::layOutRows() {
    const std::size_t count = rowCount();
    // lastFirst is the highest first row that still fills every editor. With 12 rows and 5 editors
    // it is 7, and with fewer rows than editors it is 0. Clamping m_first keeps rows in view after
    // rows are removed.
    const std::size_t lastFirst = count > m_editors.size() ? count - m_editors.size() : 0;
    m_first = std::min(m_first, lastFirst);
    const QSignalBlocker block(m_scrollBar);
    m_scrollBar->setRange(0, int(lastFirst));
    m_scrollBar->setPageStep(int(m_editors.size()));
    m_scrollBar->setValue(int(m_first));
    bindEditors();
    // Tab goes row by row through the editors in sight.
    QWidget* previous = nullptr;
    // The six fields of each editor are chained into one tab order, running from editor to editor
    // down the view.
    for (const RowWidgets& r : m_editors)
        for (QWidget* field : {static_cast<QWidget*>(r.pcKey), static_cast<QWidget*>(r.zxKey1),
                               static_cast<QWidget*>(r.zxKey2), static_cast<QWidget*>(r.style),
                               static_cast<QWidget*>(r.timer), static_cast<QWidget*>(r.hold)}) {
            if (previous)
                setTabOrder(previous, field);
            previous = field;
        }
}

// Each editor's "row" property holds the row it showed last. That is where any unsaved typing is
// written before the editor is given a new row.
void KeyMapRowsView::bindEditors() {
    // A field being typed into keeps what it holds: into its row before the editor shows another.
    for (std::size_t e = 0; e < m_editors.size(); ++e) {
        const RowWidgets& r = m_editors[e];
        const bool edited = r.pcKey->isModified() || r.zxKey1->isModified() || r.zxKey2->isModified() ||
                            r.timer->isModified() || r.hold->isModified();
        if (edited && r.box->property("row").isValid()) {
            const std::size_t row = r.box->property("row").toULongLong();
            // The row is checked against rowCount because rows may have been removed since it was
            // shown. Typing for a row that no longer exists is dropped.
            if (row < rowCount())
                m_keyMap.commitRow(row, fieldsOf(e));
        }
    }
    // Every editor is refilled for the current m_first, whether or not it was committed above.
    for (std::size_t e = 0; e < m_editors.size(); ++e)
        fillEditor(e);
}

void KeyMapRowsView::fillEditor(std::size_t editor) {
    const RowWidgets& r = m_editors[editor];
    const std::size_t index = m_first + editor;
    // An editor with no row is hidden and loses its "row" property, so bindEditors never commits
    // from it.
    if (index >= rowCount()) {
        r.box->setVisible(false);
        r.box->setProperty("row", QVariant());
        return;
    }
    const KeyMapRowFields& f = m_keyMap.rows()[index].fields;
    m_filling = true;
    // Text that already matches is left untouched. setModified(false) marks the field as matching
    // the row, so bindEditors sees it as unedited.
    const auto put = [](QLineEdit* edit, const std::string& text) {
        const QString value = QString::fromStdString(text);
        if (edit->text() != value)
            edit->setText(value);
        edit->setModified(false);
    };
    put(r.pcKey, f.pcKey);
    put(r.zxKey1, f.zxKey1);
    put(r.zxKey2, f.zxKey2);
    r.style->setCurrentIndex(f.style);
    put(r.timer, f.timer);
    put(r.hold, f.hold);
    r.box->setProperty("row", QVariant::fromValue<qulonglong>(index));
    r.box->setVisible(true);
    m_filling = false;
}

std::size_t KeyMapRowsView::editorOf(std::size_t index) const {
    // Returns the slot showing the row, or m_editors.size() when the row is out of view. With
    // m_first 3 and 5 editors, row 5 gives 2, while rows 1 and 9 both give 5.
    return index >= m_first && index - m_first < m_editors.size() ? index - m_first : m_editors.size();
}

void KeyMapRowsView::scrollToRow(std::size_t index) {
    if (editorOf(index) < m_editors.size())
        return;
    // A row above the view becomes the top row, and a row below becomes the bottom row. With
    // m_first 0 and 5 editors, row 8 sets the value to 4, showing rows 4 to 8. The valueChanged
    // handler then rebinds the editors.
    m_scrollBar->setValue(int(index < m_first ? index : index + 1 - m_editors.size()));
}

const KeyMapRowsView::RowWidgets& KeyMapRowsView::row(std::size_t index) {
    scrollToRow(index);
    // If the row cannot be brought into view, at throws std::out_of_range.
    return m_editors.at(editorOf(index));
}

// Reads the values straight from the widgets, including text the user has not yet confirmed.
KeyMapRowFields KeyMapRowsView::fieldsOf(std::size_t editor) const {
    const RowWidgets& r = m_editors[editor];
    KeyMapRowFields f;
    f.pcKey = r.pcKey->text().toStdString();
    f.zxKey1 = r.zxKey1->text().toStdString();
    f.zxKey2 = r.zxKey2->text().toStdString();
    f.style = r.style->currentIndex();
    f.timer = r.timer->text().toStdString();
    f.hold = r.hold->text().toStdString();
    return f;
}

void KeyMapRowsView::commitRow(std::size_t index) {
    const std::size_t editor = editorOf(index);
    // Rows that are out of view or past the end are ignored.
    if (editor >= m_editors.size() || index >= rowCount())
        return;
    m_keyMap.commitRow(index, fieldsOf(editor));
    // Refilling shows the row as the key map now holds it after the commit.
    fillEditor(editor);
    postTidy();
}

void KeyMapRowsView::followLink(std::size_t index, RowLink link) {
    if (index >= rowCount())
        return;
    // The PC link uses the PC-key picker, and both Spectrum links share the other picker.
    const Picker& picker = link == RowLink::PcKey ? m_pickPcKey : m_pickSpectrumKey;
    if (!picker)
        return;
    // The entry id is read before the picker runs. An id of 0 marks the row that has no entry.
    const int entryId = m_keyMap.rows()[index].entryId;
    const std::optional<std::uint16_t> code = picker();
    if (!code)
        return;
    // The rows may have been tidied meanwhile: find the row again by its entry; a row without one
    // is the empty row at the bottom.
    const std::vector<KeyMapRow>& rows = m_keyMap.rows();
    std::size_t at = rows.size();
    if (entryId == 0) {
        // If the bottom row has gained an entry in the meantime, the pick is dropped.
        if (rows.back().entryId == 0)
            at = rows.size() - 1;
    } else {
        // The scan keeps the last row with a matching id. If none matches, at stays at rows.size()
        // and the pick is dropped.
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].entryId == entryId)
                at = i;
    }
    if (at >= rows.size())
        return;
    if (link == RowLink::PcKey)
        m_keyMap.pickPcKey(at, *code);
    else if (*code != kNoSpectrumKey)
        m_keyMap.pickSpectrumKey(at, link, *code);
    if (const std::size_t editor = editorOf(at); editor < m_editors.size())
        fillEditor(editor);
    postTidy();
}

// Commits made before the event loop runs share one queued tidy. The flag is cleared before
// tidyRows runs, so later commits can post again. The layout is redone only when tidyRows reports
// a change.
void KeyMapRowsView::postTidy() {
    if (m_tidyPosted)
        return;
    m_tidyPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_tidyPosted = false;
            if (m_keyMap.tidyRows())
                layOutRows();
        },
        Qt::QueuedConnection);
}

} // namespace quillon
