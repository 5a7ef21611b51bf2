// IconsQt: the pictures of the tool bar buttons and the program's icon, drawn at start-up.
#include "shell/IconsQt.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>

namespace quillon {

namespace {

constexpr int kSize = 24;

QPixmap blank(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void drawSpeaker(QPainter& p) {
    QPainterPath speaker;
    speaker.moveTo(3, 9);
    speaker.lineTo(7, 9);
    speaker.lineTo(12, 4);
    speaker.lineTo(12, 20);
    speaker.lineTo(7, 15);
    speaker.lineTo(3, 15);
    speaker.closeSubpath();
    p.setPen(QPen(QColor(40, 40, 40), 1.2));
    p.setBrush(QColor(90, 90, 90));
    p.drawPath(speaker);
}

QPixmap draw(ButtonImage image) {
    QPixmap pixmap = blank(kSize);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (image) {
    case ButtonImage::Open: {
        p.setPen(QPen(QColor(120, 90, 20), 1.2));
        p.setBrush(QColor(230, 190, 80));
        p.drawRect(QRectF(2.5, 6.5, 18, 13));
        p.drawRect(QRectF(2.5, 4.5, 7, 3));
        p.setBrush(QColor(250, 215, 110));
        QPainterPath flap;
        flap.moveTo(5.5, 10.5);
        flap.lineTo(22.5, 10.5);
        flap.lineTo(19.5, 19.5);
        flap.lineTo(2.5, 19.5);
        flap.closeSubpath();
        p.drawPath(flap);
        break;
    }
    case ButtonImage::Save: {
        p.setPen(QPen(QColor(20, 40, 90), 1.2));
        p.setBrush(QColor(60, 100, 180));
        p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 1.5, 1.5);
        p.setBrush(QColor(235, 235, 235));
        p.drawRect(QRectF(6.5, 3.5, 11, 7));
        p.setBrush(QColor(40, 40, 40));
        p.drawRect(QRectF(7.5, 14.5, 9, 6));
        break;
    }
    case ButtonImage::DisplaySize: {
        p.setPen(QPen(QColor(40, 40, 40), 1.2));
        p.setBrush(QColor(205, 205, 205));
        p.drawRect(QRectF(2.5, 3.5, 19, 14));
        p.setBrush(QColor(30, 30, 160));
        p.drawRect(QRectF(5.5, 6.5, 13, 8));
        p.drawLine(QPointF(12, 17.5), QPointF(12, 20.5));
        p.drawLine(QPointF(7, 20.5), QPointF(17, 20.5));
        break;
    }
    case ButtonImage::Pause:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(50, 50, 50));
        p.drawRoundedRect(QRectF(6, 4, 4, 16), 1, 1);
        p.drawRoundedRect(QRectF(14, 4, 4, 16), 1, 1);
        break;
    case ButtonImage::Speed: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 130, 40));
        for (const int x : {3, 12}) {
            QPainterPath chevron;
            chevron.moveTo(x, 5);
            chevron.lineTo(x + 9, 12);
            chevron.lineTo(x, 19);
            chevron.closeSubpath();
            p.drawPath(chevron);
        }
        break;
    }
    case ButtonImage::SoundOn:
        drawSpeaker(p);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(40, 40, 40), 1.4));
        p.drawArc(QRectF(10, 7, 6, 10), -50 * 16, 100 * 16);
        p.drawArc(QRectF(10, 4, 11, 16), -50 * 16, 100 * 16);
        break;
    case ButtonImage::SoundOff:
        drawSpeaker(p);
        p.setPen(QPen(QColor(190, 30, 30), 2));
        p.drawLine(QPointF(15, 8), QPointF(21, 16));
        p.drawLine(QPointF(21, 8), QPointF(15, 16));
        break;
    case ButtonImage::Keyboard: {
        p.setPen(QPen(QColor(40, 40, 40), 1.2));
        p.setBrush(QColor(50, 50, 50));
        p.drawRoundedRect(QRectF(1.5, 6.5, 21, 11), 1.5, 1.5);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(220, 220, 220));
        for (int row = 0; row < 2; ++row)
            for (int key = 0; key < 6; ++key)
                p.drawRect(QRectF(3.5 + 3 * key + row, 8.5 + 4 * row, 2, 2));
        break;
    }
    case ButtonImage::Pokes:
        p.setPen(QPen(QColor(40, 40, 40), 1.2));
        p.setBrush(QColor(250, 240, 170));
        p.drawRect(QRectF(5.5, 2.5, 13, 19));
        p.drawLine(QPointF(8, 7.5), QPointF(16, 7.5));
        p.drawLine(QPointF(8, 11.5), QPointF(16, 11.5));
        p.drawLine(QPointF(8, 15.5), QPointF(13, 15.5));
        break;
    case ButtonImage::PlayTape: {
        p.setPen(QPen(QColor(40, 40, 40), 1.2));
        p.setBrush(QColor(70, 70, 70));
        p.drawRoundedRect(QRectF(1.5, 5.5, 21, 13), 1.5, 1.5);
        p.setBrush(QColor(230, 230, 230));
        p.drawEllipse(QRectF(5, 9, 5, 5));
        p.drawEllipse(QRectF(14, 9, 5, 5));
        break;
    }
    case ButtonImage::None:
        break;
    }
    return pixmap;
}

} // namespace

QIcon toolbarIcon(ButtonImage image) {
    return QIcon(draw(image));
}

QIcon programIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        QPixmap pixmap = blank(size);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const double s = size / 64.0;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(24, 24, 24));
        p.drawRoundedRect(QRectF(2 * s, 2 * s, 60 * s, 60 * s), 8 * s, 8 * s);
        // The four stripes of the Spectrum's corner: red, yellow, green, cyan.
        static const std::array<QColor, 4> kStripes = {QColor(215, 0, 0), QColor(215, 215, 0),
                                                       QColor(0, 200, 0), QColor(0, 200, 215)};
        for (int i = 0; i < 4; ++i) {
            QPainterPath stripe;
            const double x = (30 + 7 * i) * s;
            stripe.moveTo(x, 58 * s);
            stripe.lineTo(x + 7 * s, 58 * s);
            stripe.lineTo(x + 26 * s, 30 * s);
            stripe.lineTo(x + 19 * s, 30 * s);
            stripe.closeSubpath();
            p.setClipRect(QRectF(2 * s, 2 * s, 60 * s, 60 * s));
            p.setBrush(kStripes[std::size_t(i)]);
            p.drawPath(stripe);
        }
        p.setClipping(false);
        p.setPen(QPen(QColor(240, 240, 240), 5 * s));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(10 * s, 8 * s, 26 * s, 26 * s));
        p.drawLine(QPointF(27 * s, 28 * s), QPointF(36 * s, 37 * s));
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace quillon
