// KeyboardUnitQt: the on-screen keyboard window and its picture.
#include "input/KeyboardUnitQt.h"

#include "input/KeybRemapFrameUnit.h"
#include "input/KeybRemapFrameUnitQt.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <array>
#include <string_view>

namespace quillon {
namespace {

// Builds the QString from an explicit UTF-8 length, so the view needs no terminating null; the
// legends hold multi-byte characters such as the arrows, ≤ and £.
QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Converts field by field, as does toRect below; the two turn geometry between the shared layout
// code and Qt in both directions.
QRect toQRect(const KeyboardRect& r) {
    return {r.x, r.y, r.width, r.height};
}

KeyboardRect toRect(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

// ---- The picture ----

// The legends of the character keys: the key, its keyword (or the cursor and editing function of
// a digit) under it, and its Symbol Shift character or word in the top right corner.
struct Legend {
    // Matched against the first character of a single-character key name in drawArtwork; a
    // character key with no legend here still gets a blank cap.
    char key;
    std::string_view keyword;
    std::string_view symbol;
};
// clang-format off
constexpr std::array<Legend, 36> kLegends{{
    {'1', "EDIT", "!"},   {'2', "CAPS LK", "@"}, {'3', "TRUE VID", "#"}, {'4', "INV VID", "$"},
    {'5', "←", "%"},      {'6', "↓", "&"},        {'7', "↑", "'"},         {'8', "→", "("},
    {'9', "GRAPH", ")"},  {'0', "DELETE", "_"},
    {'Q', "PLOT", "≤"},   {'W', "DRAW", "≠"},     {'E', "REM", "≥"},       {'R', "RUN", "<"},
    {'T', "RAND", ">"},   {'Y', "RETURN", "AND"}, {'U', "IF", "OR"},       {'I', "INPUT", "AT"},
    {'O', "POKE", ";"},   {'P', "PRINT", "\""},
    {'A', "NEW", "STOP"}, {'S', "SAVE", "NOT"},   {'D', "DIM", "STEP"},    {'F', "FOR", "TO"},
    {'G', "GOTO", "THEN"},{'H', "GOSUB", "↑"},    {'J', "LOAD", "-"},      {'K', "LIST", "+"},
    {'L', "LET", "="},
    {'Z', "COPY", ":"},   {'X', "CLEAR", "£"},    {'C', "CONT", "?"},      {'V', "CLS", "/"},
    {'B', "BORDER", "*"}, {'N', "NEXT", ","},     {'M', "PAUSE", "."},
}};
// clang-format on

const QColor kBodyTop(0x2A, 0x2A, 0x2E), kBodyBottom(0x15, 0x15, 0x18);
const QColor kKeyTop(0x86, 0x86, 0x8C), kKeyBottom(0x52, 0x52, 0x58);
const QColor kStickTop(0x5A, 0x5E, 0x6A), kStickBottom(0x34, 0x37, 0x40);
const QColor kFireTop(0xD8, 0x3A, 0x2E), kFireBottom(0x8E, 0x1E, 0x16);
const QColor kOutline(0x10, 0x10, 0x12);
const QColor kLegend(0xFF, 0xFF, 0xFF), kKeyword(0xEE, 0xEE, 0xEE), kSymbol(0xFF, 0xD0, 0x40),
    kSymbolShift(0xFF, 0x4A, 0x3C);
const QColor kShadow(0x00, 0x00, 0x00, 0xA0);

// The pixel size is truncated to an int; the style hint lets Qt pick another sans serif face when
// the named one is not installed.
QFont legendFont(qreal pixels, bool bold) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(int(pixels));
    font.setBold(bold);
    return font;
}

// Text centred in the box (or as aligned), in the largest size up to maxPixels that fits its width.
void drawFitted(QPainter& p, const QRectF& box, const QString& s, qreal maxPixels, bool bold,
                const QColor& colour, Qt::Alignment align = Qt::AlignCenter) {
    // Tries sizes downward from maxPixels and keeps the first whose width fits; only the width is
    // checked. If nothing fits, the loop leaves the font at 6 px. For example, maxPixels 9 tries
    // 9, 8, 7 and 6, then stops.
    QFont font = legendFont(maxPixels, bold);
    for (int px = int(maxPixels); px > 5; --px) {
        font.setPixelSize(px);
        if (QFontMetricsF(font).horizontalAdvance(s) <= box.width())
            break;
    }
    p.setFont(font);
    // A shadow keeps light legends readable on the grey caps (and dark ones on inverted caps).
    p.setPen(kShadow);
    // The shadow is offset one pixel down and right and drawn first, so the coloured text lands on
    // top of it.
    p.drawText(box.translated(1, 1), int(align), s);
    p.setPen(colour);
    p.drawText(box, int(align), s);
}

// A key cap filling the shape, lit from above.
void drawCap(QPainter& p, const QPainterPath& shape, const QColor& top, const QColor& bottom) {
    const QRectF r = shape.boundingRect();
    // The gradient runs over at most the top 40 px. A taller cap, such as a joined one, is filled
    // below that with the bottom colour, because the gradient pads past its end.
    QLinearGradient fill(r.topLeft(), QPointF(r.left(), r.top() + std::min(r.height(), 40.0)));
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(QPen(kOutline, 1));
    p.setBrush(fill);
    p.drawPath(shape);
    // A highlight along the top edge.
    p.setPen(QPen(top.lighter(125), 1));
    // Inset 4 px at each end to clear the rounded corners, and half a pixel below the outline's
    // row so the highlight stays inside the cap.
    p.drawLine(QPointF(r.left() + 4, r.top() + 1.5), QPointF(r.right() - 4, r.top() + 1.5));
}

QPainterPath capShape(const KeyboardRect& r) {
    QPainterPath path;
    // Insetting 1.5 px on every side leaves a 3 px gap between neighbouring caps. With integer
    // coordinates, the 1-pixel outline is centred on pixel centres, so it stays sharp.
    path.addRoundedRect(QRectF(r.x + 1.5, r.y + 1.5, r.width - 3, r.height - 3), 4, 4);
    return path;
}

// Enter and fire are drawn over two rectangles each: one cap joined from both.
QPainterPath joinedCap(const KeyboardRect& upper, const KeyboardRect& lower) {
    QPainterPath top, bottom;
    // The upper part is 9 px taller than a plain cap and runs 7.5 px below its own rectangle. When
    // the lower rectangle starts right beneath it, the two overlap, so the united path has no
    // seam.
    top.addRoundedRect(QRectF(upper.x + 1.5, upper.y + 1.5, upper.width - 3, upper.height + 6), 4, 4);
    bottom.addRoundedRect(QRectF(lower.x + 1.5, lower.y + 1.5, lower.width - 3, lower.height - 3), 4, 4);
    return top.united(bottom);
}

void drawArrow(QPainter& p, const KeyboardRect& r, int dx, int dy) {
    // The triangle's tip lies 9 px from the centre along (dx, dy). Its base lies 5.4 px behind the
    // centre, and its half-width of 8 px lies along the perpendicular (-dy, dx). For example,
    // dx=1, dy=0 gives a right-pointing arrow 14.4 px long and 16 px wide.
    const QPointF c(r.x + r.width / 2.0, r.y + r.height / 2.0);
    const qreal len = 9, half = 8;
    const QPointF tip = c + QPointF(dx * len, dy * len);
    const QPointF base = c - QPointF(dx * len * 0.6, dy * len * 0.6);
    const QPointF side(-dy * half, dx * half);
    const std::array<QPointF, 3> points{tip, base + side, base - side};
    p.setPen(Qt::NoPen);
    p.setBrush(kLegend);
    p.drawPolygon(points.data(), int(points.size()));
}

// Paints the unpressed keyboard once, choosing keys by entry index: 10 Delete, 30 and 31 Enter, 32
// Caps Shift, 40 Symbol Shift, 41 Space, 42 to 45 the stick, and 46 and 47 fire. The pressed look
// is made later by inverting copies of this image.
QImage drawArtwork() {
    const auto& e = keyboardEntries();
    QImage image(kKeyboardPictureWidth, kKeyboardPictureHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient body(0, 0, 0, kKeyboardPictureHeight);
    body.setColorAt(0, kBodyTop);
    body.setColorAt(1, kBodyBottom);
    p.fillRect(image.rect(), body);

    const auto box = [](const KeyboardRect& r, qreal dx, qreal dy, qreal w, qreal h) {
        return QRectF(r.x + dx, r.y + dy, w, h);
    };

    // The character keys: 0-9, 11-29 and 33-39.
    for (std::size_t i = 0; i < e.size(); ++i) {
        const std::string_view name = spectrumKeyName(e[i].first);
        // Entry 10 has its own legends below, so it is skipped here whatever its name. Entries
        // with a second code press two keys and are also left out, as are names longer than one
        // character.
        if (i == 10 || name.size() != 1 || e[i].second != kNoSpectrumKey)
            continue;
        const KeyboardRect& r = e[i].rect;
        drawCap(p, capShape(r), kKeyTop, kKeyBottom);
        // The legend table is scanned for the matching key. The letter sits top left at up to 16
        // px, the symbol top right at up to 9 px, and the keyword across the bottom at up to 8 px.
        for (const Legend& l : kLegends) {
            if (l.key != name[0])
                continue;
            drawFitted(p, box(r, 5, 3, 16, 20), QString(QChar(l.key)), 16, true, kLegend,
                       Qt::AlignLeft | Qt::AlignVCenter);
            drawFitted(p, box(r, 18, 4, 20, 14), text(l.symbol), 9, true, kSymbol,
                       Qt::AlignRight | Qt::AlignVCenter);
            drawFitted(p, box(r, 2, 23, r.width - 4, 13), text(l.keyword), 8, true, kKeyword);
        }
    }

    const KeyboardRect& del = e[10].rect;
    drawCap(p, capShape(del), kKeyTop, kKeyBottom);
    drawFitted(p, box(del, 2, 5, del.width - 4, 16), QStringLiteral("DELETE"), 9, true, kLegend);
    drawFitted(p, box(del, 2, 21, del.width - 4, 13), QStringLiteral("CAPS+0"), 8, false, kKeyword);

    // Entry 31 is passed as the upper part and 30 as the lower. The label is drawn only in 30's
    // rectangle, while a press of either entry inverts both.
    drawCap(p, joinedCap(e[31].rect, e[30].rect), kKeyTop, kKeyBottom);
    drawFitted(p, box(e[30].rect, 4, 4, e[30].rect.width - 8, e[30].rect.height - 8), QStringLiteral("ENTER"),
               13, true, kLegend);

    const KeyboardRect& caps = e[32].rect;
    drawCap(p, capShape(caps), kKeyTop, kKeyBottom);
    drawFitted(p, box(caps, 2, 5, caps.width - 4, 14), QStringLiteral("CAPS"), 10, true, kLegend);
    drawFitted(p, box(caps, 2, 19, caps.width - 4, 14), QStringLiteral("SHIFT"), 10, true, kLegend);

    const KeyboardRect& sym = e[40].rect;
    drawCap(p, capShape(sym), kKeyTop, kKeyBottom);
    drawFitted(p, box(sym, 3, 5, sym.width - 6, 14), QStringLiteral("SYMBOL"), 10, true, kSymbolShift);
    drawFitted(p, box(sym, 3, 19, sym.width - 6, 14), QStringLiteral("SHIFT"), 10, true, kSymbolShift);

    const KeyboardRect& space = e[41].rect;
    drawCap(p, capShape(space), kKeyTop, kKeyBottom);
    drawFitted(p, box(space, 3, 4, space.width - 6, 12), QStringLiteral("BREAK"), 9, true, kKeyword);
    drawFitted(p, box(space, 3, 16, space.width - 6, 17), QStringLiteral("SPACE"), 13, true, kLegend);

    // The joystick: left, right, up, down, then fire.
    const std::array<QPoint, 4> directions{QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)};
    // The order of the directions must match entries 42 to 45: left, right, up and then down.
    for (std::size_t i = 0; i < directions.size(); ++i) {
        const KeyboardRect& r = e[42 + i].rect;
        drawCap(p, capShape(r), kStickTop, kStickBottom);
        drawArrow(p, r, directions[i].x(), directions[i].y());
    }
    drawCap(p, joinedCap(e[46].rect, e[47].rect), kFireTop, kFireBottom);
    // The fire label is drawn in both halves, so each half still reads as fire when only that half
    // is redrawn inverted.
    for (const std::size_t i : {std::size_t(46), std::size_t(47)}) {
        const KeyboardRect& r = e[i].rect;
        drawFitted(p, box(r, 3, 3, r.width - 6, r.height - 6), QStringLiteral("FIRE"), 11, true, kLegend);
    }
    return image;
}

// The middle button and every other button, such as the extra side buttons, map to Middle.
KeyboardButton buttonOf(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return KeyboardButton::Left;
    case Qt::RightButton:
        return KeyboardButton::Right;
    default:
        return KeyboardButton::Middle;
    }
}

} // namespace

// The initialisers rely on the declaration order. m_keyboard takes the ports from m_hooks after
// the move, and m_picture starts as a copy of m_artwork, so no key shows as pressed. Reordering
// these fields in the header would break both.
KeyboardWindow::KeyboardWindow(Hooks hooks, QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool), m_hooks(std::move(hooks)), m_keyboard(m_hooks.ports),
      m_artwork(drawArtwork()), m_picture(m_artwork) {
    setWindowTitle(QStringLiteral("Keyboard"));
    // The tap tracker exists only with the runningFrames hook. Its delayed release replays
    // buttonUp at the position stored when the button really went up, and it is owned by this
    // window as its Qt parent.
    if (m_hooks.runningFrames)
        m_taps = new TapReleases(
            m_hooks.runningFrames,
            [this](const KeyTapHolds::Release& r) {
                buttonUp(KeyboardButton(r.physicalKey), m_upAt[r.physicalKey]);
            },
            this);
    // paintEvent copies every exposed pixel, so Qt can skip erasing the background. StrongFocus
    // lets the window receive the key events handled in event().
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    buildMenu();
    // Must come after buildMenu, because it checks m_normalAction. It also fixes the initial
    // window size.
    setSmallSize(false);
}

void KeyboardWindow::buildMenu() {
    m_menu = new QMenu(this);
    m_onTopAction = m_menu->addAction(text(kKeyboardOnTopText));
    m_onTopAction->setCheckable(true);
    connect(m_onTopAction, &QAction::triggered, this, [this](bool on) { setOnTop(on); });
    // The window system decides whether the opacity shows; asking costs nothing.
    m_transparentAction = m_menu->addAction(text(kKeyboardTransparentText));
    m_transparentAction->setCheckable(true);
    connect(m_transparentAction, &QAction::triggered, this, [this](bool on) { setTransparent(on); });
    QMenu* size = m_menu->addMenu(text(kKeyboardSizeText));
    // A QActionGroup is exclusive by default, so Normal and Small behave as radio items.
    auto* group = new QActionGroup(size);
    m_normalAction = size->addAction(text(kKeyboardNormalText));
    m_smallAction = size->addAction(text(kKeyboardSmallText));
    for (QAction* a : {m_normalAction, m_smallAction}) {
        a->setCheckable(true);
        group->addAction(a);
    }
    connect(m_normalAction, &QAction::triggered, this, [this] { setSmallSize(false); });
    connect(m_smallAction, &QAction::triggered, this, [this] { setSmallSize(true); });
    // Alt+K is the main window's key (typed here it reaches it through the key hook): the menu
    // only names it.
    m_hideAction = m_menu->addAction(text(kKeyboardHideText) + QStringLiteral("\tAlt+K"));
    connect(m_hideAction, &QAction::triggered, this, [this] { hideByUser(); });
}

void KeyboardWindow::setOnTop(bool on) {
    m_onTop = on;
    m_onTopAction->setChecked(on);
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) != on) {
        // A new window flag hides the window; show it again where it was.
        const bool visible = isVisible();
        const QPoint at = pos();
        // Suppresses hideEvent's work while the flag change hides the window, so held keys stay
        // down and a running pick continues.
        m_quietHide = true;
        setWindowFlag(Qt::WindowStaysOnTopHint, on);
        m_quietHide = false;
        if (visible) {
            move(at);
            show();
        }
    }
    // The window is raised even when the flag was already set, so choosing the item again brings
    // it to the front.
    if (on && isVisible())
        raise();
}

void KeyboardWindow::setTransparent(bool on) {
    m_transparent = on;
    m_transparentAction->setChecked(on);
    // The setting is given as an alpha out of 255, while Qt wants a fraction from 0 to 1.
    setWindowOpacity(on ? kKeyboardTransparentAlpha / 255.0 : 1.0);
}

void KeyboardWindow::setSmallSize(bool small) {
    m_keyboard.setDivisor(small ? 2 : 1);
    (small ? m_smallAction : m_normalAction)->setChecked(true);
    // Integer division: the small size rounds down an odd picture dimension.
    setFixedSize(kKeyboardPictureWidth / m_keyboard.divisor(), kKeyboardPictureHeight / m_keyboard.divisor());
    // Draws pending key changes into the picture without asking for repaints; the update() below
    // repaints the whole window, since its size changed.
    redrawChanged(false);
    update();
}

void KeyboardWindow::placeBelow(const QRect& mainFrame, const QRect& workArea) {
    const QRect frame = frameGeometry();
    // Uses the frame size, decorations included, because move() positions the frame.
    const KeyboardRect r =
        placeBelowMainWindow(toRect(mainFrame), frame.width(), frame.height(), toRect(workArea));
    move(r.x, r.y);
}

void KeyboardWindow::showKeyboard() {
    if (m_hooks.leaveFullScreen)
        m_hooks.leaveFullScreen();
    if (QWidget* main = parentWidget()) {
        main = main->window();
        const QScreen* screen = main->screen();
        // Without a screen, the main window's own frame serves as the work area.
        placeBelow(main->frameGeometry(), screen ? screen->availableGeometry() : main->frameGeometry());
    }
    show();
    raise();
    refresh();
}

void KeyboardWindow::refresh() {
    if (!isVisible())
        return;
    // The window is re-raised on every refresh while on top.
    if (m_onTop)
        raise();
    redrawChanged(true);
}

void KeyboardWindow::redrawChanged(bool invalidate) {
    // Only entries reported since the last call are redrawn; with none, neither picture nor window
    // is touched.
    const std::vector<int> changed = m_keyboard.takeChanges();
    if (changed.empty())
        return;
    const auto& entries = keyboardEntries();
    {
        QPainter p(&m_picture);
        // Source mode replaces the pixels outright instead of blending them over the old state.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        for (const int i : changed) {
            const QRect r = toQRect(entries[std::size_t(i)].rect);
            QImage key = m_artwork.copy(r);
            // A pressed key is a copy of its artwork with the colour channels inverted and alpha
            // kept.
            if (m_keyboard.drawnPressed(i))
                key.invertPixels();
            p.drawImage(r.topLeft(), key);
        }
    }
    const int divisor = m_keyboard.divisor();
    // The whole small picture is rescaled after any change, because smooth scaling mixes pixels
    // across key edges.
    if (divisor == 2)
        m_smallPicture = m_picture.scaled(kKeyboardPictureWidth / 2, kKeyboardPictureHeight / 2,
                                          Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Without invalidate, only the images are updated and no repaint is asked for.
    if (!invalidate)
        return;
    for (const int i : changed) {
        // Smooth scaling blends a key's edge into its neighbours' pixels.
        const QRect r = toQRect(entries[std::size_t(i)].rect.divided(divisor));
        // At half size the repaint area grows by one pixel on every side to cover the blended
        // edge.
        update(divisor == 2 ? r.adjusted(-1, -1, 1, 1) : r);
    }
}

void KeyboardWindow::paintEvent(QPaintEvent* event) {
    // A writer of the matrix that did not refresh: catch up, and repaint what lies outside this area.
    if (m_keyboard.changedSinceDrawn())
        redrawChanged(true);
    QPainter p(this);
    const QImage& image = m_keyboard.divisor() == 2 ? m_smallPicture : m_picture;
    // The exposed area is copied from the image of the current size, whose coordinates equal the
    // window's.
    p.drawImage(event->rect(), image, event->rect());
}

void KeyboardWindow::keysChanged() {
    refresh();
    if (m_hooks.keysChanged)
        m_hooks.keysChanged();
}

// A press that changes the matrix is told to the tap tracker before anyone is notified. An ignored
// press is simply consumed, and only a press off the keys goes on to the menu or a drag.
void KeyboardWindow::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const KeyboardButton button = buttonOf(event->button());
    switch (m_keyboard.buttonDown(button, at.x(), at.y())) {
    case OnScreenKeyboard::Press::Changed:
        if (m_taps)
            m_taps->pressed(std::uint32_t(button));
        keysChanged();
        return;
    case OnScreenKeyboard::Press::Ignored:
        return;
    case OnScreenKeyboard::Press::OffKeys:
        break;
    }
    if (event->button() != Qt::LeftButton) {
        m_menu->popup(event->globalPosition().toPoint());
        return;
    }
    // The window manager moves it where it can; elsewhere the moves below do.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragging = true;
    // The offset is taken from the frame's top-left because move() places the frame; this keeps
    // the grab point under the pointer.
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void KeyboardWindow::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging)
        move(event->globalPosition().toPoint() - m_dragOffset);
}

void KeyboardWindow::mouseReleaseEvent(QMouseEvent* event) {
    // A left release ends a manual drag and is never treated as a key release.
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        return;
    }
    const KeyboardButton button = buttonOf(event->button());
    const QPoint at = event->position().toPoint();
    // When the tracker holds the release back until the machine has seen the press, the position
    // is stored per button for the delayed buttonUp.
    if (m_taps && !m_taps->release({std::uint32_t(button)})) {
        m_upAt[std::size_t(button)] = at;
        return;
    }
    buttonUp(button, at);
}

void KeyboardWindow::buttonUp(KeyboardButton button, QPoint at) {
    switch (m_keyboard.buttonUp(button, at.x(), at.y())) {
    case OnScreenKeyboard::Release::Released:
        keysChanged();
        break;
    case OnScreenKeyboard::Release::Picked:
        // A pick ends by leaving its event loop; pickSpectrumKey then reads the picked key.
        if (m_pickLoop)
            m_pickLoop->quit();
        break;
    case OnScreenKeyboard::Release::Nothing:
        break;
    }
}

bool KeyboardWindow::event(QEvent* event) {
    const QEvent::Type type = event->type();
    // Key events are caught here, before QWidget dispatches them, so the hook sees both presses
    // and releases.
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
        return QWidget::event(event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (picking()) {
        // Key-downs do not reach the Spectrum during a pick; Esc gives up.
        if (type == QEvent::KeyPress && key->key() == Qt::Key_Escape)
            hide();
        else if (type == QEvent::KeyRelease && m_hooks.keyEvent)
            m_hooks.keyEvent(key);
        // During a pick every key event is consumed, whether or not it was passed on.
        return true;
    }
    const bool handled = m_hooks.keyEvent && m_hooks.keyEvent(key);
    // A see-through window is only looked at: typing goes back to the main window.
    if (type == QEvent::KeyPress && m_transparent && isActiveWindow() && parentWidget()) {
        // On a see-through window, each key press hands focus back to the main window.
        parentWidget()->window()->activateWindow();
        if (m_onTop)
            raise();
    }
    return handled || QWidget::event(event);
}

void KeyboardWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Quiet hides come from flag changes and picks, which restore the window themselves.
    if (m_quietHide)
        return;
    m_dragging = false;
    // Keys held by a button the window no longer sees would stay down.
    if (m_keyboard.releaseHeld() && m_hooks.keysChanged)
        m_hooks.keysChanged();
    if (m_pickLoop)
        m_pickLoop->quit();
}

void KeyboardWindow::closeEvent(QCloseEvent* event) {
    // The close is ignored, so the window is only hidden and survives to be shown again.
    event->ignore();
    if (m_pickLoop)
        hide();
    else
        hideByUser();
}

void KeyboardWindow::hideByUser() {
    // During a pick the Hide item is disabled as well; Esc or the close button end the pick
    // instead.
    if (picking())
        return;
    hide();
    if (m_hooks.hiddenByUser)
        m_hooks.hiddenByUser();
}

void KeyboardWindow::hideQuietly() {
    m_quietHide = true;
    hide();
    m_quietHide = false;
}

std::uint16_t KeyboardWindow::pickSpectrumKey() {
    // A nested pick is refused at once.
    if (m_pickLoop)
        return kNoSpectrumKey;
    const bool wasVisible = isVisible();
    m_keyboard.setPicking(true);
    m_hideAction->setEnabled(false);
    // Modality is taken at show time.
    if (wasVisible)
        hideQuietly();
    setWindowModality(Qt::ApplicationModal);
    showKeyboard();
    QEventLoop loop;
    m_pickLoop = &loop;
    // If showKeyboard left the window hidden, the loop is skipped, so the call cannot block with
    // nothing to click.
    if (isVisible())
        loop.exec(QEventLoop::DialogExec);
    m_pickLoop = nullptr;
    // Hidden quietly so the held keys and the loop state survive until the non-modal window is
    // shown again below.
    hideQuietly();
    setWindowModality(Qt::NonModal);
    m_keyboard.setPicking(false);
    m_hideAction->setEnabled(true);
    if (wasVisible)
        showKeyboard();
    return m_keyboard.picked();
}

} // namespace quillon
