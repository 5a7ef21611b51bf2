// The program's entry: the command line's --help and --version, then the main window.
#include "machine/MainZXS.h"
#include "shell/CommandLine.h"
#include "shell/MainZXSQt.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// SIGINT and SIGTERM close the window as its close box does. The handler only writes a byte into a
// pipe; the UI thread reads it and does the rest.
int g_signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

bool installTerminationSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

constexpr const char* kNoDisplayHint =
    "quillon: the desktop program needs a display, and none could be opened.\n"
    "Run it in a desktop session (X11 or Wayland), or use the machine without a display:\n"
    "    quillon-headless --help\n"
    "    quillon-headless --autoload --frames=3000 --screenshot=shot.png game.tzx\n";

// The toolkit ends the program with a fatal message when it cannot open a display or find a platform
// plug-in; say what is missing and leave with status 1 instead of a core dump.
void toolkitMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    if (type == QtFatalMsg) {
        std::fputs(kNoDisplayHint, stderr);
        std::_Exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace quillon;
    auto exists = [](const std::filesystem::path& path) {
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec);
    };
    // --help and --version need no display.
    const CommandLine early =
        parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), programDirectory(), exists);
    if (early.help) {
        std::cout << commandLineHelp();
        return 0;
    }
    if (early.version) {
        std::cout << versionText();
        return 0;
    }
    if (!early.error.empty()) {
        std::cerr << "quillon: " << early.error << '\n';
        return 2;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fputs(kNoDisplayHint, stderr);
        return 1;
    }

    qInstallMessageHandler(toolkitMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(nullptr);
    QApplication::setApplicationName("Quillon");
    QApplication::setOrganizationName("Quillon");
    QApplication::setApplicationVersion("2.1");

    // The toolkit has taken its own options (-platform, -display, ...) out of argv.
    Form1Options options;
    options.arguments.assign(argv + 1, argv + argc);
    Form1 window(std::move(options));
    if (!window.startedOk())
        return 1;

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (installTerminationSignals()) {
        signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &window, [&window] {
            char bytes[16];
            while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            // Settings saved, sound stopped, the emulation thread joined; then the event loop ends
            // even when the window sits in the tray.
            window.close();
            window.shutdown();
            QCoreApplication::quit();
        });
    }
    window.show();
    return QApplication::exec();
}
