// Writes seed corpora for the tape fuzz drivers: <dir>/tape-stream (tape streams of every block
// kind) and <dir>/tape-file (TAP, TZX, PZX and CSW files, each after the driver's selector byte).
#include "plugins/tape/TapeFileSamples.h"
#include "tape/TapeTestSupport.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace quillon;

namespace {

void save(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> withSelector(std::uint8_t selector, std::vector<std::uint8_t> file) {
    file.insert(file.begin(), selector);
    return file;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_tape_seeds <corpus dir>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir / "tape-stream");
    std::filesystem::create_directories(dir / "tape-file");

    const tapetest::ProgramTape program = tapetest::programTape(tapetest::patternBytes(64, 1), 0x8000);
    save(dir / "tape-stream" / "standard", tapetest::standardStream(program.blocks));
    tapetest::StreamBuilder s;
    const std::size_t call = s.offsetBlock(TapeBlockKind::Call);
    s.loop(2);
    s.tone(500, 12, tapetest::Bytes{0xF0, 0x50});
    s.simple(TapeBlockKind::LoopEnd);
    s.pure(400, 800, 11, tapetest::Bytes{0xA5, 0x40});
    const std::size_t if48 = s.offsetBlock(TapeBlockKind::If48);
    s.text("text");
    s.menu({{0, "a"}, {-5, "b"}});
    s.message(3, "msg");
    s.simple(TapeBlockKind::Wait);
    const std::size_t sub = s.standard(tapetest::romBlock(0xFF, tapetest::Bytes{1, 2, 3}));
    s.simple(TapeBlockKind::Return);
    s.simple(TapeBlockKind::Stop);
    s.target(call, sub);
    s.target(if48, 0);
    save(dir / "tape-stream" / "kinds", s.bytes());

    const auto tap = tapetest::tapFile(program.blocks);
    save(dir / "tape-file" / "tap", withSelector(0, tap));
    tapefiles::Tzx tzx;
    tzx.group("g").rom(program.blocks[0]).turbo(program.blocks[1], {1400, 400, 450, 560, 1120, 301, 6}, 10);
    tzx.tone(700, 30)
        .pulses({100, 200, 300})
        .pureData({0xA5, 0xF0}, 600, 1200, 5, 2)
        .raw(79, {0xC7, 0x01}, 8, 1);
    tzx.generalised(2000, 30, 500, 1000, {0x5A}, 1).pause(3).loop(2).tone(300, 4).loopEnd().jump(1);
    tzx.select({{1, "x"}, {-2, "y"}}).stop48().signalLevel(1).comment("c").message(2, "m");
    tzx.archive({{0, "t"}, {0xFF, "z"}}).pause(0).groupEnd();
    save(dir / "tape-file" / "tzx", withSelector(1, tzx.bytes()));
    tapefiles::Pzx pzx;
    pzx.pulses({{40, 2168}, {1, 667}, {1, 735}}).data({0xFF, 0x0F}, 16, false, 945, {855, 855}, {1710, 1710});
    pzx.pause(7000, true).browse("b").stop(true).stop(false);
    save(dir / "tape-file" / "pzx", withSelector(2, pzx.bytes()));
    save(dir / "tape-file" / "csw",
         withSelector(3, tapefiles::csw1(44100, {27, 27, 27, 8, 9, 11, 11, 22, 22, 300})));
    return 0;
}
