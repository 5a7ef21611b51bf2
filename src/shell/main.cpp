// The program's entry: the command line's --help and --version, then the main window.
#include "shell/CommandLine.h"
#include "shell/MainZXS.h"
#include "shell/MainZXSQt.h"

#include <QApplication>

#include <iostream>
#include <string>
#include <vector>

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

    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillon");
    QApplication::setOrganizationName("Quillon");
    QApplication::setApplicationVersion("2.1");

    // The toolkit has taken its own options (-platform, -display, ...) out of argv.
    Form1Options options;
    options.arguments.assign(argv + 1, argv + argc);
    Form1 window(std::move(options));
    if (!window.startedOk())
        return 1;
    window.show();
    return QApplication::exec();
}
