// quillon-headless: the Spectrum from the command line.
#include "headless/HeadlessRunner.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // argv[0] holds the program's name, so only the arguments that follow it reach the option
    // parser.
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    // A failed parse gives no options and fills error; exit status 2 keeps usage errors apart from
    // the runner's own result.
    const auto options = quillon::parseHeadlessOptions(args, &error);
    if (!options) {
        std::cerr << "quillon-headless: " << error << '\n';
        return 2;
    }
    if (options->help) {
        std::cout << quillon::headlessHelp();
        return 0;
    }
    return quillon::runHeadless(*options, std::cout, std::cerr);
}
