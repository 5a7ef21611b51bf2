// ScreenAreaQt: the main window's screen area, the Spectrum's picture scaled to its size.
#pragma once

#include "shell/Settings.h"
#include "video_sound/VideoOutUnit.h"

#include <QImage>
#include <QPoint>
#include <QSize>
#include <QWidget>

namespace quillon {

// The screen area: the picture scaled to the area's size. Cells are drawn into a 32-bit image only
// while the emulation thread is parked or waits for the window (takeFrame); painting copies the
// image. In full screen the area covers the screen and shows the full-screen picture instead: a
// whole-number scale, centred, drawn into the picture's pair of buffers.
class ScreenArea final : public QWidget {
    Q_OBJECT
  public:
    explicit ScreenArea(QWidget* parent);

    void setBorder(int border);
    int border() const { return m_border; }
    // Takes what changed in the frame store and draws it (everything after a size or border change).
    void takeFrame(const VideoOut& video);
    const QImage& image() const { return m_image; }
    bool pictureCurrent() const { return !m_stale; }

    // Full screen on a surface of the given size (the screen's); scale 0 is the largest that fits.
    void startFullScreen(QSize surface, int scale, bool interlaced);
    void stopFullScreen();
    bool fullScreen() const { return m_fullScreen.active(); }
    FullScreenPicture& fullScreenPicture() { return m_fullScreen; }
    // The picture in full screen as the screen shows it (surface size).
    QImage fullScreenImage() const;
    // Whether a left-button drag moves the window (not in full screen or while it is prepared).
    void setMovesWindow(bool on) { m_movesWindow = on; }

    QSize sizeHint() const override;
    void setPreferredSize(QSize size) { m_preferred = size; }

  signals:
    // The size changed: the picture needs a frame to be redrawn.
    void pictureStale();
    void rightPressed();
    void doubleClicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    ScreenPicture m_picture;
    QImage m_image;
    int m_border = kDefaultBorder;
    bool m_stale = true;
    QSize m_preferred{256 + 2 * kDefaultBorder, 192 + 2 * kDefaultBorder};
    // Dragging the window by hand when the window manager does not move it.
    bool m_pressed = false;
    bool m_dragging = false;
    QPoint m_pressAt;
    bool m_movesWindow = true;
    FullScreenPicture m_fullScreen;
    QPoint m_dragOffset;
};

} // namespace quillon
