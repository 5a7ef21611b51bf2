// ScreenAreaQt: the main window's screen area.
#include "shell/ScreenAreaQt.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>

#include <algorithm>

namespace quillon {

// StrongFocus lets the area take keyboard focus by click or Tab. WA_OpaquePaintEvent holds because
// every branch of paintEvent fills or draws the whole rectangle it is asked for, so Qt need not
// erase the background first.
ScreenArea::ScreenArea(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(1, 1);
}

// Defaults to the Spectrum's 256x192 plus the default border on each side, until setPreferredSize
// replaces it.
QSize ScreenArea::sizeHint() const {
    return m_preferred;
}

// Marking the picture stale makes the next takeFrame rebuild its geometry and image. In full
// screen the new border reaches the full-screen picture at once.
void ScreenArea::setBorder(int border) {
    m_border = std::clamp(border, 0, kMaxBorder);
    m_stale = true;
    if (m_fullScreen.active())
        m_fullScreen.setBorder(m_border);
}

// Any window drag in progress ends, and a whole-area repaint is queued so that the surround is
// painted as well as the picture.
void ScreenArea::startFullScreen(QSize surface, int scale, bool interlaced) {
    SurfacePixelFormat format;
    format.fixed = 0xFF000000u; // the image format's opaque alpha
    m_fullScreen.start(surface.width(), surface.height(), m_border, scale, interlaced, format);
    m_dragging = false;
    update();
}

// Frames drawn during full screen went only to the full-screen picture, so the windowed image must
// be rebuilt and redrawn by the next takeFrame.
void ScreenArea::stopFullScreen() {
    m_fullScreen.stop();
    m_stale = true;
    update();
}

// The QImage wraps the shown buffer's memory without copying it. It is valid only while that
// buffer is unchanged. Rows are packed at 4 bytes per pixel; outside full screen the image is
// null.
QImage ScreenArea::fullScreenImage() const {
    if (!m_fullScreen.active())
        return {};
    const int w = m_fullScreen.surfaceWidth();
    const int h = m_fullScreen.surfaceHeight();
    return QImage(reinterpret_cast<const uchar*>(m_fullScreen.shown()), w, h, qsizetype(w) * 4,
                  QImage::Format_RGB32);
}

// The frame counter is read before draw. Values 0 and 1 mean one of the first draws, which repaint
// the whole area; later draws repaint only the picture rectangle, shifted by the origin that
// centres the surface in the area.
void ScreenArea::takeFrame(const VideoOut& video) {
    if (m_fullScreen.active()) {
        const int counter = m_fullScreen.frameCounter();
        m_fullScreen.draw(video);
        // Outside the picture the surface stays black: after the first draws only the picture
        // needs painting.
        const FullScreenPicture::Placement at = m_fullScreen.placement();
        const QPoint origin((width() - m_fullScreen.surfaceWidth()) / 2, (height() - m_fullScreen.surfaceHeight()) / 2);
        if (counter <= 1)
            update();
        else
            update(QRect(origin.x() + at.x, origin.y() + at.y, at.width, at.height));
        return;
    }
    const int w = std::max(1, width());
    const int h = std::max(1, height());
    // Besides a stale flag, any mismatch with the widget's size forces a rebuild. The size is at
    // least 1x1, so the QImage always gets valid dimensions.
    if (m_stale || m_image.size() != QSize(w, h)) {
        m_picture.setGeometry(w, h, m_border);
        m_image = QImage(w, h, QImage::Format_RGB32);
        m_stale = false;
    }
    auto* pixels = reinterpret_cast<std::uint32_t*>(m_image.bits());
    // The stride is in pixels. It comes from bytesPerLine rather than the width because rows may
    // be padded.
    const int stride = int(m_image.bytesPerLine() / 4);
    for (const ScreenPicture::Rect& r : m_picture.takeChanges(video)) {
        m_picture.paint(video, pixels, stride, r);
        // The picture is 0x00RRGGBB; the image format wants the top byte set.
        for (int y = r.y; y < r.y + r.height; ++y) {
            std::uint32_t* row = pixels + std::size_t(y) * std::size_t(stride) + r.x;
            for (int x = 0; x < r.width; ++x)
                row[x] |= 0xFF000000u;
        }
        // Only each changed rectangle is repainted, not the whole area.
        update(QRect(r.x, r.y, r.width, r.height));
    }
}

void ScreenArea::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (m_fullScreen.active()) {
        // The surface centred on the area (they match once the window covers the screen).
        const QImage surface = fullScreenImage();
        const QPoint origin((width() - surface.width()) / 2, (height() - surface.height()) / 2);
        // A surface smaller than the area leaves a margin, which is filled black. The exposed
        // rectangle is clipped to the surface, then moved by -origin to pick the matching source
        // pixels.
        if (surface.size() != size())
            painter.fillRect(event->rect(), Qt::black);
        const QRect exposed = event->rect() & QRect(origin, surface.size());
        painter.drawImage(exposed.topLeft(), surface, exposed.translated(-origin));
        return;
    }
    if (m_image.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // At equal sizes only the exposed part is copied one to one. Otherwise the old image is
    // stretched over the whole area.
    if (m_image.size() == size())
        painter.drawImage(event->rect(), m_image, event->rect());
    else
        painter.drawImage(rect(), m_image); // until the next frame draws it at the new size
}

// Resizes are ignored in full screen. Otherwise the picture goes stale, and pictureStale asks for
// a frame to redraw it.
void ScreenArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_fullScreen.active())
        return;
    m_stale = true;
    emit pictureStale();
}

// A right press emits rightPressed in every mode, including full screen.
void ScreenArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        emit rightPressed();
        return;
    }
    if (event->button() == Qt::LeftButton && m_movesWindow && !m_fullScreen.active()) {
        // A drag starts once the pointer moves, so that a double click stays a double click.
        m_pressed = true;
        m_pressAt = event->globalPosition().toPoint();
        // The pointer's offset from the frame's top-left keeps the window from jumping when the
        // drag begins.
        m_dragOffset = m_pressAt - window()->frameGeometry().topLeft();
    }
}

void ScreenArea::mouseMoveEvent(QMouseEvent* event) {
    // A move without the left button, with dragging off, or in full screen cancels both the press
    // and any drag.
    if (!(event->buttons() & Qt::LeftButton) || !m_movesWindow || m_fullScreen.active()) {
        m_pressed = m_dragging = false;
        return;
    }
    const QPoint at = event->globalPosition().toPoint();
    // The drag begins once the pointer has moved the platform's start-drag distance, measured as a
    // Manhattan length. Only when the window manager will not move the window does each later move
    // reposition it here.
    if (m_pressed && !m_dragging && (at - m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        m_pressed = false;
        // The window manager moves the window when it can; otherwise it follows the pointer.
        QWindow* handle = window()->windowHandle();
        if (handle == nullptr || !handle->startSystemMove())
            m_dragging = true;
    }
    if (m_dragging)
        window()->move(at - m_dragOffset);
}

void ScreenArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_pressed = m_dragging = false;
}

void ScreenArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
}

} // namespace quillon
