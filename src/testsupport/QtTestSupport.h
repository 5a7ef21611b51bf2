// QtTestSupport: what the tests of windows share: one QApplication from before the first test to
// after the last (it must end before the program's static objects do), and waiting for a condition
// while the event loop runs. Header only: the core's tests do not link Qt.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace quillon::test {

// Registered once per test program: QT_QPA_PLATFORM picks the platform (offscreen for most, xcb
// under Xvfb); with xcb and no display the application is not made and the tests skip.
class QtApplicationEnvironment final : public testing::Environment {
  public:
    explicit QtApplicationEnvironment(const char* name, bool needsDisplay = false)
        : m_needsDisplay(needsDisplay) {
        std::snprintf(m_name, sizeof m_name, "%s", name);
    }
    void SetUp() override {
        if (m_needsDisplay && std::getenv("DISPLAY") == nullptr)
            return;
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

  private:
    bool m_needsDisplay;
    int m_argc = 1;
    char m_name[32] = {};
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};

// Runs the event loop until condition holds or ms have passed; true when it held.
inline bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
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

} // namespace quillon::test
