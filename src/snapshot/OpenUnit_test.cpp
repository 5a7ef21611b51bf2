/*
 * Tests the snapshot open unit without a window. The own QSN format is written with writeQsn, read
 * back with readQsn and applied to a fresh Spectrum with applySnapshot, and the two machines are
 * then compared field by field. Plug-ins come from a PluginHost that scans either the build's
 * binary folder or a folder of fake plug-ins; tests that need the real ones skip when they are not
 * built. ZIP archives are made through libzip or written byte by byte to check which member is
 * chosen, the size limit on members and the screen previews. States come from makeRom and
 * makeInteresting, and files are written under a folder named by the process id.
 */
#include "machine/MainZXS.h"
#include "snapshot/OpenUnit.h"
#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <iostream>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

namespace quillon {
namespace {

// A synthetic 32 KB ROM: both ROMs full of NOPs, told apart by their last byte.
RomImage makeRom(bool is16k) {
    // The ROM bytes not set here are left at their initial values. Only the last byte of each 16
    // KB half is set, so the full readByte comparison in expectSameState tells which ROM is paged
    // in.
    RomImage rom;
    // Callers pass !is128, so the 48K cases run with is16k set and the 128K cases with it clear.
    rom.is16k = is16k;
    rom.bytes[0x3FFF] = 0xAA;
    rom.bytes[0x7FFF] = 0xBB;
    return rom;
}

// A machine in a state where every field the record carries differs from power-on. For the
// plug-in formats only what they can hold: no MEMPTR, no EI block, AY only on a 128K machine.
void makeInteresting(Spectrum& s, bool is128, bool pluginFormat = false) {
    // Each register gets a distinct value, so a swapped or dropped pair in a format's reader or
    // writer shows up when registers() are compared.
    Z80Registers r;
    r.af = 0x1234;
    r.bc = 0x2345;
    r.de = 0x3456;
    r.hl = 0x4567;
    r.af2 = 0x5678;
    r.bc2 = 0x6789;
    r.de2 = 0x789A;
    r.hl2 = 0x89AB;
    r.ix = 0x9ABC;
    r.iy = 0xABCD;
    r.sp = 0xBCDE;
    r.pc = 0xCDEF;
    r.memptr = 0x7E00;
    r.i = 0x3F;
    r.r = 0xA5;
    r.iff1 = 1;
    r.iff2 = 1;
    r.im = 2;
    // The plug-in formats hold no MEMPTR, so it is zeroed for them. Otherwise the round-trip
    // comparison of registers would fail on a field the file cannot carry.
    if (pluginFormat)
        r.memptr = 0;
    s.machine().setRegisters(r);
    // The EI block is set only for the own format, for the same reason as MEMPTR.
    s.machine().setInterruptBlocked(!pluginFormat);
    for (int bank = 0; bank < 8; ++bank) {
        // On a 48K machine only banks 5, 2 and 7 are filled, and the others keep their power-on
        // contents.
        if (!is128 && bank != 5 && bank != 2 && bank != 7)
            continue;
        MemoryCell* cells = s.memory().blockCells(ramBlock(bank));
        for (int i = 0; i < kBlockCells; ++i)
            cells[i].value = std::uint8_t(i * 7 + bank * 31);
    }
    // Paging away from the defaults (RAM bank 3, ROM 1, screen 1) is done only on a 128K machine.
    if (is128) {
        s.memory().setRamBank(3);
        s.memory().setRom(1);
        s.memory().setScreen(1);
    }
    s.ports().border = 4;
    s.ports().speaker = 1;
    s.ports().ayRegister = 9;
    // The AY registers are filled unless a 48K plug-in format is tested, since that format cannot
    // hold them. In that case the selected AY register is reset to 0 as well, so both machines
    // agree.
    if (is128 || !pluginFormat)
        for (int i = 0; i < 16; ++i)
            s.ports().ay[std::size_t(i)] = std::uint8_t(0x10 + i);
    else
        s.ports().ayRegister = 0;
    // Frame position 12345, flash phase 1 with counter 9, palette entry 3 and the fast block
    // setting are what the QSN round trip checks beyond the record.
    s.video().setFramePosition(s.machine(), 12345);
    s.video().setFlash(1, 9);
    Palette p = kDefaultPalette;
    p[3] = 0x1234;
    s.video().setPalette(p);
    s.setFastBlockSetting(true);
}

// Compares registers, the EI block, 48K mode, paging, border and AY state, then all 64 KB as the
// CPU sees them. On a 128K machine it also samples every 97th cell of all eight banks, unless
// memoryOnlyAsHeld is set.
void expectSameState(Spectrum& a, Spectrum& b, bool memoryOnlyAsHeld = false) {
    EXPECT_EQ(a.machine().registers(), b.machine().registers());
    EXPECT_EQ(a.machine().interruptBlocked(), b.machine().interruptBlocked());
    EXPECT_EQ(a.is48k(), b.is48k());
    EXPECT_EQ(a.memory().rom(), b.memory().rom());
    EXPECT_EQ(a.memory().ramBank(), b.memory().ramBank());
    EXPECT_EQ(a.memory().screen(), b.memory().screen());
    EXPECT_EQ(a.ports().border, b.ports().border);
    EXPECT_EQ(a.ports().ayRegister, b.ports().ayRegister);
    EXPECT_EQ(a.ports().ay, b.ports().ay);
    // ASSERT_EQ stops at the first differing address and prints it, so one bad bank does not
    // produce thousands of failures.
    for (unsigned address = 0; address < 0x10000; ++address)
        ASSERT_EQ(a.memory().readByte(std::uint16_t(address)), b.memory().readByte(std::uint16_t(address)))
            << address;
    // Banks paged out are invisible to readByte, so they are compared directly through blockCells.
    if (!a.is48k() && !memoryOnlyAsHeld)
        for (int bank = 0; bank < 8; ++bank)
            for (int i = 0; i < kBlockCells; i += 97)
                ASSERT_EQ(a.memory().blockCells(ramBlock(bank))[i].value,
                          b.memory().blockCells(ramBlock(bank))[i].value);
}

// Scans the build's binary folder. Tests that need Mallow.so or Thimble.so check the plug-in count
// or a loader and skip.
struct PluginsFixture {
    PluginHost host;
    PluginsFixture() { host.scan(test::binDir()); }
};

// Declared here because its definition comes after the archive tests, while earlier tests already
// call it.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// All test files share one folder per process id, so concurrent test processes never write the
// same path. The folder is created on each call and never removed here.
std::filesystem::path tempPath(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / ("quillon-snap-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir / name;
}

// Runs once as a 48K machine and once as a 128K machine.
TEST(OpenUnit, QsnRoundTripKeepsTheWholeMachine) {
    for (bool is128 : {false, true}) {
        SCOPED_TRACE(is128);
        const RomImage rom = makeRom(!is128);
        Spectrum a(rom);
        makeInteresting(a, is128);
        SnapshotExtras extras;
        auto snapshot = std::make_unique<PluginSnapshot>();
        fillRecord(a, snapshot->record);
        const auto file = writeQsn(snapshot->record, extras, a.video().palette(), a.fastBlockSetting());
        // No tape, pokes, key map or joystick: the record, "COLR" and "LDIR".
        EXPECT_EQ(file.size(), kSnapshotRecordSize + 40 + 9);
        std::string error;
        const auto loaded = readQsn(file, false, &error);
        ASSERT_TRUE(loaded) << error;
        Spectrum b(rom);
        SnapshotExtras extrasB;
        // A null error pointer is passed where the test only needs the result.
        ASSERT_TRUE(applySnapshot(b, *loaded, extrasB, nullptr));
        expectSameState(a, b);
        EXPECT_EQ(b.video().framePosition(b.machine()), 12345);
        EXPECT_EQ(b.video().flashPhase(), 1);
        EXPECT_EQ(b.video().flashCounter(), 9);
        EXPECT_EQ(b.video().palette(), a.video().palette());
        EXPECT_TRUE(b.fastBlockSetting());
        EXPECT_EQ(b.ports().speaker, 1);
    }
}

// The one way into the machine: a snapshot is applied and says whether pokes came with it; a
// file that fails leaves the machine as it was.
TEST(OpenUnit, OpenIntoMachineAppliesAndSaysWhatCame) {
    PluginsFixture f;
    const RomImage rom = makeRom(false);
    Spectrum a(rom);
    makeInteresting(a, true);
    auto snapshot = std::make_unique<PluginSnapshot>();
    fillRecord(a, snapshot->record);
    SnapshotExtras plain;
    SnapshotExtras withPokes;
    // A POK text with CRLF line ends, stored as the pokes chunk so that the QSN file carries it.
    const std::string pokes = "NLives\r\nZ 8 30000 9 0\r\nY\r\n";
    withPokes.restoreChunk(kChunkPokes,
                           std::span(reinterpret_cast<const std::uint8_t*>(pokes.data()), pokes.size()));
    for (const bool bringPokes : {false, true}) {
        SCOPED_TRACE(bringPokes);
        const auto path = tempPath("state.qsn");
        // The same record is written with and without the pokes chunk, and pokesBrought must
        // follow which one was written.
        writeBytes(path,
                   writeQsn(snapshot->record, bringPokes ? withPokes : plain, a.video().palette(), false));
        Spectrum b(rom);
        SnapshotExtras extras;
        std::string error;
        // The empty braces are the default options.
        const auto opened = openIntoMachine(b, f.host, extras, path, {}, &error);
        ASSERT_TRUE(opened) << error;
        EXPECT_FALSE(opened->tapeOnly);
        EXPECT_TRUE(opened->ownFormat);
        EXPECT_EQ(opened->pokesBrought, bringPokes);
        expectSameState(a, b);

        // A file cut short changes nothing.
        std::filesystem::resize_file(path, kSnapshotRecordSize - 1);
        // The file is cut to one byte less than the record, so the read fails before anything is
        // applied. The untouched PC of a fresh machine proves c was left as it was.
        Spectrum c(rom);
        const std::uint16_t pc = c.machine().pc();
        EXPECT_FALSE(openIntoMachine(c, f.host, extras, path, {}, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(c.machine().pc(), pc);
        std::filesystem::remove(path);
    }
}

TEST(OpenUnit, A48kStateLoadsAsA48kMachineInto128k) {
    const RomImage rom = makeRom(false);
    Spectrum a(rom);
    // A 128K ROM running in 48K mode. The record must carry is48k so that a machine still in 128K
    // mode switches when the state is applied.
    a.setSpectrum48();
    makeInteresting(a, false);
    SnapshotExtras extras;
    auto snapshot = std::make_unique<PluginSnapshot>();
    fillRecord(a, snapshot->record);
    EXPECT_EQ(snapshot->record.is48k, 1);
    std::string error;
    const auto loaded =
        readQsn(writeQsn(snapshot->record, extras, a.video().palette(), false), false, &error);
    ASSERT_TRUE(loaded) << error;
    Spectrum b(rom);
    ASSERT_FALSE(b.is48k());
    ASSERT_TRUE(applySnapshot(b, *loaded, extras, nullptr));
    EXPECT_TRUE(b.is48k());
    expectSameState(a, b);
}

// A file built chunk by chunk must survive a load and a save byte for byte, chunks without an
// owner in the machine included, and in the same order.
TEST(OpenUnit, QsnKeepsChunksWithoutOwnersAcrossALoadAndASave) {
    const RomImage rom = makeRom(false);
    Spectrum a(rom);
    auto snapshot = std::make_unique<PluginSnapshot>();
    fillRecord(a, snapshot->record);
    // These record fields are set by hand, so the byte comparison at the end also checks that they
    // survive the round trip.
    snapshot->record.tapePosition = 7;
    snapshot->record.tapeRunning = 1;
    snapshot->record.chunkBuffer = std::uint32_t(kSnapshotRecordSize);
    snapshot->record.chunkSize = 6;
    std::vector<std::uint8_t> file(kSnapshotRecordSize);
    // A QSN file starts with the raw record, and the chunks are appended after it.
    std::memcpy(file.data(), &snapshot->record, kSnapshotRecordSize);
    const std::vector<std::uint8_t> tape = {0, 3, 0, 0xFF, 1, 0xFE};
    const std::vector<std::uint8_t> calls = {1, 0, 0, 0};
    const std::string pokes = "NGame\r\nMInfinite lives\r\nZ 8 40000 0 0\r\nY\r\n";
    appendChunk(file, kChunkTape, tape);
    appendChunk(file, kChunkTapeCalls, calls);
    appendChunk(file, kChunkPokes,
                std::span(reinterpret_cast<const std::uint8_t*>(pokes.data()), pokes.size()));
    appendChunk(file, kChunkKeys, std::vector<std::uint8_t>{9, 9, 9});
    std::vector<std::uint8_t> colours(32, 0x55);
    appendChunk(file, kChunkColours, colours);
    appendChunk(file, kChunkFastLdir, std::vector<std::uint8_t>{0});
    appendChunk(file, kChunkJoystick, std::vector<std::uint8_t>{16, 1, 2, 0, 1});
    std::string error;
    const auto loaded = readQsn(file, false, &error);
    ASSERT_TRUE(loaded) << error;
    Spectrum b(rom);
    SnapshotExtras extras;
    ASSERT_TRUE(applySnapshot(b, *loaded, extras, nullptr));
    auto again = std::make_unique<PluginSnapshot>();
    fillRecord(b, again->record);
    const auto saved = writeQsn(again->record, extras, b.video().palette(), b.fastBlockSetting());
    // The sizes are checked first, so a missing or extra chunk fails here instead of at an offset
    // further on.
    ASSERT_EQ(saved.size(), file.size());
    for (std::size_t i = 0; i < file.size(); ++i)
        ASSERT_EQ(saved[i], file[i]) << "offset " << i;
}

// A load empties the tape and replaces the other chunks only when it brings them: a key map, pokes
// or joystick set-up stay across snapshots that have none. A plug-in's buffer never sets the
// colours or the fast block mode, which only the own format carries.
TEST(OpenUnit, LoadsReplaceOnlyTheChunksTheyBring) {
    const RomImage rom = makeRom(false);
    Spectrum a(rom);
    auto snapshot = std::make_unique<PluginSnapshot>();
    fillRecord(a, snapshot->record);
    std::vector<std::uint8_t> bare(kSnapshotRecordSize);
    std::memcpy(bare.data(), &snapshot->record, kSnapshotRecordSize);
    std::vector<std::uint8_t> withKeys = bare;
    appendChunk(withKeys, kChunkKeys, std::vector<std::uint8_t>{1, 2, 3});

    Spectrum b(rom);
    SnapshotExtras extras;
    // Extras held from before the load: a key map, a joystick set-up and a tape.
    extras.restoreChunk(kChunkKeys, std::vector<std::uint8_t>{9, 9});
    extras.restoreChunk(kChunkJoystick, std::vector<std::uint8_t>{16, 1, 2, 0, 1});
    extras.restoreChunk(kChunkTape, std::vector<std::uint8_t>{2});
    std::string error;
    auto loaded = readQsn(bare, false, &error);
    ASSERT_TRUE(loaded) << error;
    ASSERT_TRUE(applySnapshot(b, *loaded, extras, &error)) << error;
    // The bare file brings no keys or joystick chunk, so the earlier ones stay, but the tape is
    // emptied.
    EXPECT_EQ(extras.chunkToSave(kChunkKeys), (std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(extras.chunkToSave(kChunkJoystick), (std::vector<std::uint8_t>{16, 1, 2, 0, 1}));
    EXPECT_FALSE(extras.chunkToSave(kChunkTape)) << "every load empties the tape";
    // A file that does bring a key map replaces the old one.
    loaded = readQsn(withKeys, false, &error);
    ASSERT_TRUE(loaded) << error;
    ASSERT_TRUE(applySnapshot(b, *loaded, extras, &error)) << error;
    EXPECT_EQ(extras.chunkToSave(kChunkKeys), (std::vector<std::uint8_t>{1, 2, 3}));

    // A plug-in's chunk buffer with colours and the fast block mode: ignored.
    LoadedSnapshot plugin;
    // A plug-in result is built by hand, with colours and fast LDIR in its chunk buffer, to show
    // that these are not taken from it.
    plugin.snapshot = std::make_unique<PluginSnapshot>();
    fillRecord(a, plugin.snapshot->record);
    appendChunk(plugin.chunks, kChunkColours, std::vector<std::uint8_t>(32, 0x55));
    appendChunk(plugin.chunks, kChunkFastLdir, std::vector<std::uint8_t>{1});
    // The setting and the palette are fixed before the apply, so any change made by the plug-in's
    // chunks would be seen.
    b.setFastBlockSetting(false);
    const Palette before = b.video().palette();
    ASSERT_TRUE(applySnapshot(b, plugin, extras, &error)) << error;
    EXPECT_EQ(b.video().palette(), before);
    EXPECT_FALSE(b.fastBlockSetting());
}

// A chunk that a later version adds is passed over: the rest of the file loads as without it.
TEST(OpenUnit, QsnPassesOverChunksOfLaterVersions) {
    const RomImage rom = makeRom(false);
    Spectrum a(rom);
    auto snapshot = std::make_unique<PluginSnapshot>();
    fillRecord(a, snapshot->record);
    std::vector<std::uint8_t> file(kSnapshotRecordSize);
    std::memcpy(file.data(), &snapshot->record, kSnapshotRecordSize);
    appendChunk(file, kChunkColours, std::vector<std::uint8_t>(32, 0x55));
    // The unknown chunks sit between two known ones, so both the chunk before and the chunk after
    // must still take effect. NEW2 is empty to cover a zero-length chunk.
    appendChunk(file, {'N', 'E', 'W', '1'}, std::vector<std::uint8_t>{1, 2, 3});
    appendChunk(file, {'N', 'E', 'W', '2'}, std::vector<std::uint8_t>{});
    appendChunk(file, kChunkFastLdir, std::vector<std::uint8_t>{1});
    std::string error;
    const auto loaded = readQsn(file, false, &error);
    ASSERT_TRUE(loaded) << error;
    Spectrum b(rom);
    SnapshotExtras extras;
    ASSERT_TRUE(applySnapshot(b, *loaded, extras, nullptr));
    // Thirty-two bytes of 0x55 make sixteen 16-bit entries of 0x5555, so entry 3 reads 0x5555.
    EXPECT_EQ(b.video().palette()[3], 0x5555);
    EXPECT_TRUE(b.fastBlockSetting());
}

TEST(OpenUnit, MalformedQsnFilesFailWithAReason) {
    const RomImage rom = makeRom(false);
    Spectrum a(rom);
    auto snapshot = std::make_unique<PluginSnapshot>();
    fillRecord(a, snapshot->record);
    std::vector<std::uint8_t> good(kSnapshotRecordSize);
    std::memcpy(good.data(), &snapshot->record, kSnapshotRecordSize);
    appendChunk(good, kChunkColours, std::vector<std::uint8_t>(32, 0));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    // One thousand bytes is less than a full record.
    cases.push_back({"short record", std::vector<std::uint8_t>(good.begin(), good.begin() + 1000)});
    auto wrongMagic = good;
    wrongMagic[0] = 'X';
    cases.push_back({"wrong signature", wrongMagic});
    // Removing 5 bytes cuts the 32 data bytes of the final COLR chunk.
    cases.push_back({"cut inside a chunk", std::vector<std::uint8_t>(good.begin(), good.end() - 5)});
    // Removing 37 bytes takes away the 32 data bytes and 5 bytes of COLR's 8-byte header.
    cases.push_back({"cut inside a chunk header", std::vector<std::uint8_t>(good.begin(), good.end() - 37)});
    auto damagedTag = good;
    // A tag with control and high bytes in it must be refused, not passed over like an unknown
    // chunk.
    appendChunk(damagedTag, {'W', '\x01', 'A', '\xFF'}, std::vector<std::uint8_t>{1});
    cases.push_back({"tag that is no text", damagedTag});
    auto shortColours = std::vector<std::uint8_t>(good.begin(), good.begin() + kSnapshotRecordSize);
    // Thirty-one bytes is one short of sixteen 2-byte palette entries.
    appendChunk(shortColours, kChunkColours, std::vector<std::uint8_t>(31, 0));
    cases.push_back({"COLR of 31 bytes", shortColours});
    auto oddMarks = good;
    appendChunk(oddMarks, kChunkTapeMarks, std::vector<std::uint8_t>(5, 0));
    cases.push_back({"TAPM of 5 bytes", oddMarks});
    auto badIm = good;
    // Interrupt modes run from 0 to 2.
    badIm[offsetof(SnapshotRecord, im)] = 3;
    cases.push_back({"interrupt mode 3", badIm});
    auto badPage = good;
    // RAM pages run from 0 to 7.
    badPage[offsetof(SnapshotRecord, ramPage)] = 8;
    cases.push_back({"RAM page 8", badPage});
    auto badPosition = good;
    // Writing 0x10 into the field's third byte adds 0x100000 on a little-endian host, a T-state
    // far past the end of any frame.
    badPosition[offsetof(SnapshotRecord, frameTState) + 2] = 0x10;
    cases.push_back({"frame position past the frame", badPosition});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(readQsn(c.file, false, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(OpenUnit, PluginsAreFoundAndListed) {
    PluginsFixture f;
    if (f.host.plugins().size() < 2)
        GTEST_SKIP() << "Mallow.so and Thimble.so are not built in " << test::binDir();
    const std::string all = f.host.allTypesMask();
    // rfind with position 0 tests that the mask begins with "*.QSN".
    EXPECT_EQ(all.rfind("*.QSN", 0), 0u);
    EXPECT_TRUE(masksClaim(all, ".z80"));
    EXPECT_TRUE(masksClaim(all, ".SNA"));
    // The mask must match a whole extension, so ".tap.z80x" is not taken for a .z80 file.
    EXPECT_FALSE(masksClaim(all, ".tap.z80x"));
    const auto types = f.host.openFileTypes();
    ASSERT_GE(types.size(), 4u);
    // The own format is listed first with data -2, and all supported types follow with data -1.
    EXPECT_EQ(types[0].text, kQsnDescription);
    EXPECT_EQ(types[0].data, -2);
    EXPECT_EQ(types[1].data, -1);
    EXPECT_EQ(f.host.saveFilter(false).rfind(kQsnSaveFilter, 0), 0u);
    EXPECT_NE(f.host.saveFilter(false).find("*.Z80"), std::string::npos);

    PluginHost fakes;
    fakes.scan(QUILLON_TEST_PLUGIN_DIR);
    ASSERT_EQ(fakes.plugins().size(), 1u); // OnlyRegister.so is not a plug-in
    EXPECT_EQ(fakes.plugins()[0].description, "Fake test format");
}

// A library that is no plug-in is closed at once; the plug-ins are closed with their host.
TEST(OpenUnit, PluginLibrariesAreClosedWithTheirOwners) {
    // With RTLD_NOLOAD, dlopen returns a handle only when the library is already loaded. The extra
    // reference it takes is dropped at once, so the probe leaves the load count unchanged.
    const auto loaded = [](const char* name) {
        const std::string path = std::string(QUILLON_TEST_PLUGIN_DIR) + "/" + name;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr)
            dlclose(handle);
        return handle != nullptr;
    };
    {
        PluginHost fakes;
        fakes.scan(QUILLON_TEST_PLUGIN_DIR);
        ASSERT_EQ(fakes.plugins().size(), 1u);
        EXPECT_TRUE(loaded("FakePlugin.so"));
        EXPECT_FALSE(loaded("OnlyRegister.so")) << "not a plug-in";
        // The library is opened directly by its path rather than through a scan, to test ownership
        // on a move.
        PluginLibrary moved = PluginLibrary(std::string(QUILLON_TEST_PLUGIN_DIR) + "/OnlyRegister.so");
        PluginLibrary owner = std::move(moved);
        // The moved-from object no longer owns the handle, so its destruction must not close it.
        EXPECT_FALSE(moved.isOpen());
        EXPECT_TRUE(owner.symbol("RegisterLoadSpectrum"));
        // Assigning an empty library drops the last owner, which must close the handle.
        owner = PluginLibrary();
        EXPECT_FALSE(loaded("OnlyRegister.so")) << "closed once, by its last owner";
    }
    // The host went out of scope with the block, and its plug-ins with it.
    EXPECT_FALSE(loaded("FakePlugin.so"));
}

TEST(OpenUnit, PluginRoundTripsThroughZ80AndSna) {
    PluginsFixture f;
    if (f.host.plugins().size() < 2)
        GTEST_SKIP() << "Mallow.so and Thimble.so are not built in " << test::binDir();
    struct Case {
        const char* name;
        bool is128;
    };
    for (const Case c :
         {Case{"a.z80", true}, Case{"b.z80", false}, Case{"c.sna", true}, Case{"d.sna", false}}) {
        SCOPED_TRACE(c.name);
        const RomImage rom = makeRom(!c.is128);
        Spectrum a(rom);
        makeInteresting(a, c.is128, true);
        // The ending decides the format, and so also which fields the original machine may hold.
        if (std::string(c.name).ends_with(".sna")) {
            // SNA holds no AY registers.
            a.ports().ay.fill(0);
            a.ports().ayRegister = 0;
        }
        if (std::string(c.name).ends_with(".sna") && !c.is128) {
            // A 48K SNA file keeps PC on the machine's stack, in the two bytes below SP.
            const std::uint16_t sp = a.machine().sp();
            // The low byte goes first. With SP 0xBCDE and PC 0xCDEF, 0xEF is written to 0xBCDC and
            // 0xCD to 0xBCDD.
            a.memory().writeByte(std::uint16_t(sp - 2), std::uint8_t(a.machine().pc()));
            a.memory().writeByte(std::uint16_t(sp - 1), std::uint8_t(a.machine().pc() >> 8));
        }
        SnapshotExtras extras;
        const auto path = tempPath(c.name);
        std::string error;
        ASSERT_TRUE(saveSnapshotFile(a, f.host, extras, path, &error)) << error;
        // The loader gets the ROM image and default options.
        const auto loaded = loadSnapshotFile(f.host, path, rom.bytes, {}, &error);
        ASSERT_TRUE(loaded) << error;
        Spectrum b(rom);
        ASSERT_TRUE(applySnapshot(b, *loaded, extras, nullptr));
        expectSameState(a, b);
    }
}

TEST(OpenUnit, BadPluginResultsLeaveNothingApplied) {
    PluginHost fakes;
    fakes.scan(QUILLON_TEST_PLUGIN_DIR);
    ASSERT_EQ(fakes.plugins().size(), 1u);
    const RomImage rom = makeRom(false);
    const std::vector<std::uint8_t> bytes(100, 0);
    struct Case {
        const char* name;
        bool loads;
    };
    // Each extension selects one behaviour of the fake plug-in. Only .fok loads, and a name no
    // plug-in claims must fail too.
    for (const Case c : {Case{"x.fok", true}, Case{"x.ffl", false}, Case{"x.fbg", false},
                         Case{"x.fov", false}, Case{"x.fim", false}, Case{"x.unknown", false}}) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto loaded = loadSnapshotBytes(fakes, bytes, c.name, rom.bytes, {}, &error);
        EXPECT_EQ(bool(loaded), c.loads) << error;
        if (!c.loads)
            EXPECT_FALSE(error.empty());
        else
            EXPECT_EQ(loaded->chunks.size(), 11u);
    }
    // Every buffer the plug-in returned was handed back, loaded or not.
    using Releases = int (*)();
    // The fake plug-in exports a counter of the buffers given back to it.
    const auto releases = fakes.plugins()[0].library.function<Releases>("FakePluginReleases");
    ASSERT_TRUE(releases);
    EXPECT_EQ(releases(), 4);
}

// A ZIP archive made in the test from named members.
std::vector<std::uint8_t>
makeZip(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& members) {
    const auto path = tempPath("archive.zip");
    std::filesystem::remove(path);
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // The member bytes are kept in vectors that outlive the loop, because libzip reads the buffers
    // given to zip_source_buffer only when zip_close writes the archive.
    std::vector<std::vector<std::uint8_t>> keep;
    for (const auto& [name, bytes] : members) {
        keep.push_back(bytes);
        zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
        zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    // The archive is written to disk and then read back as bytes for the loaders that take bytes.
    zip_close(z);
    return test::readFile(path);
}

TEST(OpenUnit, ArchivesLoadTheirFirstLoadableMemberAndItsPokes) {
    PluginsFixture f;
    const RomImage rom = makeRom(false);
    Spectrum a(rom);
    makeInteresting(a, true);
    SnapshotExtras extras;
    auto snapshot = std::make_unique<PluginSnapshot>();
    fillRecord(a, snapshot->record);
    const auto qsn = writeQsn(snapshot->record, extras, a.video().palette(), false);
    const std::string pokes = "NLives\r\nZ 8 30000 9 0\r\nY\r\n";
    // The POK member differs from the snapshot in case and in ending, and archivePokes still finds
    // it.
    const auto zip = makeZip({{"readme.txt", {'h', 'i'}},
                              {"game.qsn", qsn},
                              {"GAME.POK", std::vector<std::uint8_t>(pokes.begin(), pokes.end())}});
    std::string error;
    const auto loaded = loadSnapshotBytes(f.host, zip, "game.zip", rom.bytes, {}, &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_TRUE(loaded->ownFormat);
    EXPECT_EQ(loaded->archivePokes, pokes);
    Spectrum b(rom);
    SnapshotExtras extrasB;
    ASSERT_TRUE(applySnapshot(b, *loaded, extrasB, nullptr));
    expectSameState(a, b);
    EXPECT_TRUE(extrasB.chunkToSave(kChunkPokes));

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string member;
    };
    // Each of these must fail with a reason: no loadable member, a named member that is absent, an
    // archive nested in the archive, bytes that are no archive, and an archive cut in half.
    const Case bad[] = {
        {"nothing loadable", makeZip({{"readme.txt", {'h', 'i'}}}), ""},
        {"named member missing", zip, "other.qsn"},
        {"archive in an archive", makeZip({{"inner.zip", zip}}), "inner.zip"},
        {"not an archive", std::vector<std::uint8_t>(200, 0x41), ""},
        {"cut off", std::vector<std::uint8_t>(zip.begin(), zip.begin() + long(zip.size() / 2)), ""},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        LoadOptions options;
        options.member = c.member;
        EXPECT_FALSE(loadSnapshotBytes(f.host, c.bytes, "bad.zip", rom.bytes, options, &error));
        EXPECT_FALSE(error.empty());
    }
}

// A ZIP archive written field by field, every member stored: the members given, then `padding`
// zero bytes stored as the member "padding.sna". The padding is a hole in the file, so an archive
// of many megabytes takes no room on the disk.
void writeStoredZipWithPadding(const std::filesystem::path& path,
                               const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& members,
                               std::uint32_t padding) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // ZIP fields are little-endian: the low byte is written first.
    const auto put16 = [&](unsigned v) { out.put(char(v & 0xFF)).put(char(v >> 8 & 0xFF)); };
    const auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    struct Entry {
        std::string name;
        std::uint32_t crc, size, offset;
    };
    std::vector<Entry> entries;
    // Local (0x04034B50) and central (0x02014B50) headers share their middle fields. The central
    // one adds "made by" before them and the offset of the local header at the end.
    const auto header = [&](const Entry& e, bool central) {
        put32(central ? 0x02014B50 : 0x04034B50);
        if (central)
            put16(20); // made by
        put16(20);     // needed to extract
        put16(0);      // flags
        put16(0);      // stored
        put16(0);      // time
        put16(0x21);   // date: 1 January 1980
        put32(e.crc);
        put32(e.size);
        // Stored members have equal compressed and uncompressed sizes.
        put32(e.size);
        put16(unsigned(e.name.size()));
        put16(0); // extra field
        if (central) {
            put16(0); // comment
            put16(0); // disk
            put16(0); // internal attributes
            put32(0); // external attributes
            put32(e.offset);
        }
        out.write(e.name.data(), std::streamsize(e.name.size()));
    };
    for (const auto& [name, bytes] : members) {
        const Entry e{name, std::uint32_t(crc32_z(0, bytes.data(), bytes.size())),
                      std::uint32_t(bytes.size()), std::uint32_t(out.tellp())};
        header(e, false);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        entries.push_back(e);
    }
    const std::vector<std::uint8_t> zeros(1 << 20, 0);
    uLong crc = 0;
    // The CRC of the padding is built in 1 MiB steps of zeros. For 67108865 bytes that is 64 full
    // steps and one step of a single byte.
    for (std::uint32_t done = 0; done < padding; done += std::uint32_t(zeros.size()))
        crc = crc32_z(crc, zeros.data(), std::min<std::size_t>(zeros.size(), padding - done));
    const Entry pad{"padding.sna", std::uint32_t(crc), padding, std::uint32_t(out.tellp())};
    header(pad, false);
    // Seeking past the end leaves a hole, which reads back as zeros when the file is closed with
    // the directory after it.
    out.seekp(std::streamoff(padding), std::ios::cur); // the hole
    entries.push_back(pad);
    const auto directory = std::uint32_t(out.tellp());
    for (const Entry& e : entries)
        header(e, true);
    const auto directorySize = std::uint32_t(out.tellp()) - directory;
    // The end-of-central-directory record: no disk numbers, the entry count twice, then the
    // directory's size and offset, and no comment.
    put32(0x06054B50);
    put16(0);
    put16(0);
    put16(unsigned(entries.size()));
    put16(unsigned(entries.size()));
    put32(directorySize);
    put32(directory);
    put16(0);
}

// An archive is read from the disk member by member: one of any size opens, and only a member is
// limited (to 64 MiB, far beyond anything a Spectrum reads).
TEST(OpenUnit, ArchivesOfAnySizeOpenAndOnlyTheirMembersAreLimited) {
    PluginsFixture f;
    const RomImage rom = makeRom(false);
    Spectrum a(rom);
    makeInteresting(a, true);
    SnapshotExtras extras;
    auto snapshot = std::make_unique<PluginSnapshot>();
    fillRecord(a, snapshot->record);
    const auto qsn = writeQsn(snapshot->record, extras, a.video().palette(), false);
    const std::string pokes = "NLives\r\nZ 8 30000 9 0\r\n";
    const auto path = tempPath("big.zip");
    writeStoredZipWithPadding(path, {{"big.qsn", qsn}, {"big.pok", {pokes.begin(), pokes.end()}}},
                              (64u << 20) + 1);
    ASSERT_GT(std::filesystem::file_size(path), 64u << 20);

    std::string error;
    const auto members = zipMembers(path, &error);
    ASSERT_TRUE(members) << error;
    // Members are listed in the order they were written.
    EXPECT_EQ(*members, (std::vector<std::string>{"big.qsn", "big.pok", "padding.sna"}));
    const auto loaded = loadSnapshotFile(f.host, path, rom.bytes, {}, &error);
    ASSERT_TRUE(loaded) << error;
    EXPECT_TRUE(loaded->ownFormat);
    EXPECT_EQ(loaded->archivePokes, pokes);
    Spectrum b(rom);
    SnapshotExtras extrasB;
    ASSERT_TRUE(applySnapshot(b, *loaded, extrasB, &error)) << error;
    expectSameState(a, b);
    // A preview of the small member must still work with the oversized member in the same archive.
    EXPECT_TRUE(previewFile(f.host, path, "big.qsn", rom.bytes, -1, &error)) << error;

    LoadOptions options;
    options.member = "padding.sna";
    EXPECT_FALSE(loadSnapshotFile(f.host, path, rom.bytes, options, &error));
    // The loader refuses the oversized member and gives its exact size in the message.
    EXPECT_EQ(error, "Archive member 'padding.sna' is 67108865 bytes; too large for a snapshot or tape.");
    EXPECT_FALSE(zipMember(path, "padding.sna", &error));
    EXPECT_FALSE(error.empty());
    std::filesystem::remove(path);
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that can not be read is refused with the system's reason, whatever its kind.
TEST(OpenUnit, UnreadableFilesSayWhy) {
    PluginsFixture f;
    const RomImage rom = makeRom(false);
    // Root ignores permission bits, so the unreadable-file case would read fine and is skipped.
    const bool root = ::geteuid() == 0;
    if (root)
        std::cout << "[ NOTE ] run as root: only folders are tried, not files without permissions\n";
    for (const char* name : {"locked.sna", "locked.zip"}) {
        for (const bool folder : {true, false}) {
            if (!folder && root)
                continue;
            const auto path = tempPath(name);
            if (folder) {
                // A folder under a snapshot's or an archive's name must be refused with its own
                // reason.
                std::filesystem::create_directory(path);
            } else {
                writeBytes(path, std::vector<std::uint8_t>(49179));
                std::filesystem::permissions(path, std::filesystem::perms::none);
            }
            // Both the snapshot loader and the archive lister must give the same message for a
            // path.
            const std::string expected = "Can not read '" + path.string() +
                                         "': " + (folder ? "it is a folder." : "Permission denied.");
            std::string error;
            EXPECT_FALSE(loadSnapshotFile(f.host, path, rom.bytes, {}, &error));
            EXPECT_EQ(error, expected);
            EXPECT_FALSE(zipMembers(path, &error));
            EXPECT_EQ(error, expected);
            std::filesystem::remove(path);
        }
    }
}

// The open dialog's preview: a snapshot's visible screen (RAM 7 when the record shows it), an
// archive's ".scr" member named like the archive or the chosen member, and the picture drawn as
// the display draws it.
TEST(OpenUnit, PreviewsShowTheScreenBeforeLoading) {
    PluginsFixture f;
    const RomImage rom = makeRom(false);
    auto snapshot = std::make_unique<PluginSnapshot>();
    Spectrum a(rom);
    fillRecord(a, snapshot->record);
    // The record's memory is indexed by recordRamPage, not by bank number.
    auto& ram5 = snapshot->record.memory[std::size_t(recordRamPage(5))];
    auto& ram7 = snapshot->record.memory[std::size_t(recordRamPage(7))];
    ram5[0] = 0x80;       // top-left pixel set
    // This is the attribute of the first character cell.
    ram5[6144] = 0x87;    // FLASH, white ink on black paper
    ram7[0] = 0x01;
    // Flash phase 1 with the FLASH bit set gives flashInverted, so ink and paper swap in the drawn
    // picture.
    snapshot->record.flashPhase = 1;
    SnapshotExtras extras;
    const auto qsn = writeQsn(snapshot->record, extras, kDefaultPalette, false);
    const auto qsnPath = tempPath("preview.qsn");
    writeBytes(qsnPath, qsn);

    std::string error;
    const auto shown = previewFile(f.host, qsnPath, "", rom.bytes, -1, &error);
    ASSERT_TRUE(shown) << error;
    EXPECT_EQ(shown->screen[0], 0x80);
    EXPECT_TRUE(shown->flashInverted);
    const auto pixels = screenPixels(*shown, kDefaultPalette);
    ASSERT_EQ(pixels.size(), 256u * 192u);
    // FLASH in its inverted phase: the set pixel in paper (black), the others in ink (white).
    EXPECT_EQ(pixels[0], rgb32(kDefaultPalette[0]));
    EXPECT_EQ(pixels[1], rgb32(kDefaultPalette[7]));
    // Bitmap byte 32 is the first byte of pixel line 8 (the next character row).
    ScreenPreview lines;
    // These lines fill the attributes with black ink on white paper. Bytes 32 and 256 are then
    // set.
    std::fill(lines.screen.begin() + 6144, lines.screen.end(), 0x38); // black ink on white paper
    lines.screen[32] = 0xFF;
    lines.screen[256] = 0xFF; // pixel line 1
    const auto drawn = screenPixels(lines, kDefaultPalette);
    EXPECT_EQ(drawn[8 * 256], rgb32(kDefaultPalette[0]));
    EXPECT_EQ(drawn[1 * 256], rgb32(kDefaultPalette[0]));
    EXPECT_EQ(drawn[2 * 256], rgb32(kDefaultPalette[7]));

    // Screen page 1 makes the preview read RAM 7, whose first byte was set to 0x01.
    snapshot->record.screenPage = 1;
    EXPECT_EQ(snapshotScreen(snapshot->record).screen[0], 0x01);

    // An archive: the .scr member named like it wins (a short one fills what it has); a member
    // named by the user brings its own .scr.
    std::vector<std::uint8_t> scr(100, 0x55);
    // "pics/GAME.SCR" matches "game.zip" although it sits in a folder and differs in case.
    // "Level2.scr" belongs to the member "level2.qsn".
    auto zip = makeZip({{"game.qsn", qsn}, {"pics/GAME.SCR", scr}, {"level2.qsn", qsn}, {"Level2.scr", {0x77}}});
    const auto zipPath = tempPath("game.zip");
    writeBytes(zipPath, zip);
    auto fromZip = previewFile(f.host, zipPath, "", rom.bytes, -1, &error);
    ASSERT_TRUE(fromZip) << error;
    // The 100-byte screen member fills only its first 100 bytes, and the rest stays zero.
    EXPECT_EQ(fromZip->screen[99], 0x55);
    EXPECT_EQ(fromZip->screen[100], 0x00);
    fromZip = previewFile(f.host, zipPath, "level2.qsn", rom.bytes, -1, &error);
    ASSERT_TRUE(fromZip) << error;
    EXPECT_EQ(fromZip->screen[0], 0x77);
    // Without a screen member the first loadable member is previewed.
    writeBytes(zipPath, makeZip({{"readme.txt", {'h'}}, {"other.qsn", qsn}}));
    fromZip = previewFile(f.host, zipPath, "", rom.bytes, -1, &error);
    ASSERT_TRUE(fromZip) << error;
    // 0x80 is the first byte of the snapshot's RAM 5, so the preview came from other.qsn.
    EXPECT_EQ(fromZip->screen[0], 0x80);
    // Nothing to show: a reason, no picture.
    writeBytes(zipPath, makeZip({{"readme.txt", {'h'}}}));
    EXPECT_FALSE(previewFile(f.host, zipPath, "", rom.bytes, -1, &error));
    EXPECT_FALSE(error.empty());
    // A path that does not exist gives no picture either.
    EXPECT_FALSE(previewFile(f.host, tempPath("absent.qsn"), "", rom.bytes, -1, &error));
}

} // namespace
} // namespace quillon
