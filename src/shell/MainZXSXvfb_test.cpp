// The program's main window under a real X server (run by xvfb-run): it boots the default ROM and
// shows the Spectrum's screen. The window is grabbed from the X server and its pixels checked.
#include "shell/MainZXSQt.h"
#include "testsupport/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <unistd.h>

namespace quillon {
namespace {

bool waitFor(const std::function<bool()>& condition, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// The palette's colour as the window draws it.
QRgb rgbOf(std::uint16_t colour) {
    return rgb32(colour) & 0xFFFFFF;
}

TEST(MainWindowOnX, ShowsTheBootedSpectrum) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    qputenv("QT_QPA_PLATFORM", "xcb");
    static int argc = 1;
    static char name[] = "shell_xvfb_tests";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    char pattern[] = "/tmp/quillon-xvfb-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    Form1Options options;
    options.programDir = test::binDir();
    options.settingsFile = QString::fromStdString((dir / "settings.ini").string());
    options.quietMessages = true;
    options.openSound = false;
    options.registerFileType = false;
    {
        Form1 window(options);
        ASSERT_TRUE(window.startedOk()) << window.messages().join('\n').toStdString();
        window.show();
        ASSERT_TRUE(waitFor([&] { return window.firstShowDone(); }, 10000));
        // Three emulated seconds: the ROM has drawn its start-up screen.
        ASSERT_TRUE(waitFor([&] { return window.spectrum().video().frameNumber() >= 150; }, 30000));
        ASSERT_TRUE(window.pause());
        window.screenArea()->repaint();
        waitFor([] { return false; }, 300);

        QWidget* area = window.screenArea();
        const QPoint origin = area->mapToGlobal(QPoint(0, 0));
        const QImage grab = window.screen()
                                ->grabWindow(0, origin.x(), origin.y(), area->width(), area->height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(grab.size(), QSize(320, 256));

        // The border (32 pixels at 1:1) in the colour the ROM chose: white after start-up.
        const Palette& palette = window.spectrum().video().palette();
        const int borderColour = window.spectrum().ports().border & 7;
        EXPECT_EQ(borderColour, 7);
        for (const QPoint p :
             {QPoint(4, 4), QPoint(315, 4), QPoint(4, 251), QPoint(315, 251), QPoint(160, 10)})
            EXPECT_EQ(grab.pixel(p) & 0xFFFFFF, rgbOf(palette[std::size_t(borderColour)]) & 0xFFFFFF)
                << p.x() << "," << p.y();

        // The paper area is not blank: the start-up message is there, ink on paper.
        std::set<QRgb> colours;
        for (int y = 32; y < 224; ++y)
            for (int x = 32; x < 288; ++x)
                colours.insert(grab.pixel(x, y) & 0xFFFFFF);
        EXPECT_GE(colours.size(), 2u);
        EXPECT_TRUE(colours.count(rgbOf(palette[0]) & 0xFFFFFF)) << "black ink";

        // What the X server shows is what the window drew.
        const QImage drawn = area->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int differing = 0;
        for (int y = 0; y < grab.height(); ++y)
            for (int x = 0; x < grab.width(); ++x)
                differing += (grab.pixel(x, y) & 0xFFFFFF) != (drawn.pixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(differing, 0);
        window.close();
    }
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace quillon
