// Fuzz driver of the tape-file conversion. The first byte picks the extension, the double-pilot
// request and nothing else; the rest is the file. Aborts when a conversion fails without a reason
// or produces a stream the tape stream's validation refuses.
#include "plugins/tape/Spool.h"
#include "tape/TapeUnit.h"

#include <cstdio>
#include <cstdlib>

using namespace quillon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static constexpr const char* kExtensions[] = {".tap", ".tzx", ".pzx", ".csw",
                                                  ".spc", ".sta", ".ltp", ".tzx"};
    SpoolOptions options;
    options.doublePilot = data[0] & 8;
    options.maxEdges = 2'000'000;
    options.maxStreamBytes = std::size_t(8) << 20;
    std::string error;
    const auto stream =
        convertTapeFile(std::span(data + 1, size - 1), kExtensions[data[0] & 7], options, &error);
    if (!stream) {
        if (error.empty()) {
            std::fprintf(stderr, "failed without a reason\n");
            std::abort();
        }
        return 0;
    }
    if (!validateTapeStream(*stream, &error)) {
        std::fprintf(stderr, "the converted stream is malformed: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
